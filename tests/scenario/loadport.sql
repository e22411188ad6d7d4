-- The load runs' rows (scripts/load.sh), over those of stack.sql.
--
-- The device port: the same kind '1' port (a short connection per request, frame '8') with 64
-- workers instead of 4. A kind '1' worker serves one connection at a time, so 64 workers serve 64
-- devices at once; with 4 the others wait in the listen queue. (Kind '2' keeps at most 16
-- connections and kind '5' at most 20.)
UPDATE M02_TcpSrv_PortCfg SET PARANUM = 64 WHERE DEV_TYPE = '1' AND MQ_ID = 101;
-- The core-banking host's link: kept connections (kind '2'), 16 workers instead of 4. A synchronous
-- worker is busy for the host's whole round trip; 16 keep the link from ever being what 64 devices
-- wait for.
UPDATE M02_TcpCli_PortCfg SET PARANUM = 16 WHERE MQ_ID = 406 AND COMMTYPE = '2';
