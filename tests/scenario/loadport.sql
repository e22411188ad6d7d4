-- The device port of the load runs (scripts/load.sh), over the rows of stack.sql: the same kind '1'
-- port (a short connection per request, frame '8') with 64 workers instead of 4. A kind '1' worker
-- serves one connection at a time, so 64 workers serve 64 devices at once; with 4 the others wait
-- in the listen queue. (Kind '2' keeps at most 16 connections and kind '5' at most 20.)
UPDATE M02_TcpSrv_PortCfg SET PARANUM = 64 WHERE DEV_TYPE = '1' AND MQ_ID = 101;
