-- The one-machine scenario: front node 1, application node 1 and outbound node 1 on 127.0.0.1, one
-- device port and the core-banking host's link (mailbox 406). Every node's platform database gets
-- these rows; scripts/stack.sh puts the ports it found free in place of the @NAME@ marks.

INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (101, 'device port');
INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (406, 'core host');

-- Front node 1 listens for application nodes.
INSERT INTO M02_ComBalance (COMBAL_ID, BRANCH_CODE, COMBAL_IP, COMBAL_PORT)
    VALUES (1, '010000000', '127.0.0.1', @FRONT_NODE_PORT@);

-- The device port: ATM server kind '1' (a short connection per request), frame '8', mailbox 101,
-- requests to application nodes as channel 205, 4 workers, @TRNOVTM@ s time-out.
INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, BRANCH_CODE, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE,
    COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW,
    ITRACEBGTIME, COMMKEY)
    VALUES (@DEVICE_PORT@, '010000000', 101, 1, 1, 205, '1', '8', 1, 0, 4096, 4, @TRNOVTM@, 0, 0, 60, 0, '0');

-- Application node 1: its mailbox on the front node is 102, at most 100 pending requests.
INSERT INTO M02_AP_InFo (AP_NO, BRANCH_CODE, AP_INPORT, AP_INPARNUM, AP_OUTPORT, AP_OUTPARNUM, AP_MQ,
    AP_MAXTRN, AP_VALUE)
    VALUES (1, '010000000', @AP_IN_PORT@, 2, @AP_OUT_PORT@, 2, 102, 100, 0);
INSERT INTO M02_AP_Link (AP_NO, AP_IP) VALUES (1, '127.0.0.1');

-- Outbound node 1 and its link to the core-banking host: kind '2' (synchronous, each worker keeps
-- its connection from one request to the next), frame '8' (4-digit length), 4 workers.
INSERT INTO M02_ComOut (COMOUT_ID, BRANCH_CODE, COMOUT_IP, COMOUT_PORT)
    VALUES (1, '010000000', '127.0.0.1', @OUT_NODE_PORT@);
INSERT INTO M02_TcpCli_PortCfg (MQ_ID, COMOUT_ID, LINK_NO, BRANCH_CODE, TCP_IP, TCP_PORT, COMMTYPE,
    PARANUM, COMHEADTYPE, MSG_TYPE, MSG_MAXLEN, ANS_PORT, COMMKEY)
    VALUES (406, 1, 1, '010000000', '127.0.0.1', @HOST_PORT@, '2', 4, '8', 0, 4096, 0, '0');
