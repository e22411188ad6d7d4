-- Configuration of a one-machine deployment: front node 1, application node 1, outbound node 1 and
-- one host link, every address 127.0.0.1. Load it into the platform database once DbCreate has made
-- it (docs/configuration.md). Branch 010000000 is the default branch of the loaders.

-- Mailboxes named by the rows below: 101 the front port's mailbox, 201 the outbound host mailbox.
INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (101, 'front port');
INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (201, 'host link');

-- Front node 1 listens for application nodes on 7101.
INSERT INTO M02_ComBalance (COMBAL_ID, BRANCH_CODE, COMBAL_IP, COMBAL_PORT)
    VALUES (1, '010000000', '127.0.0.1', 7101);

-- Its device port 7001: ATM server kind '1', frame '1', mailbox 101, requests to application nodes,
-- 4 workers, 60 s time-out, answers on 7002.
INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, BRANCH_CODE, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE,
    COMHEADTYPE, PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW,
    ITRACEBGTIME, COMMKEY)
    VALUES (7001, '010000000', 101, 1, 0, 0, '1', '1', 1, 0, 4096, 4, 60, 7002, 0, 60, 0, '0');

-- Application node 1: the front node connects to 7201, the outbound node to 7202; its mailbox on the
-- front node is 102; at most 100 pending requests.
INSERT INTO M02_AP_InFo (AP_NO, BRANCH_CODE, AP_INPORT, AP_INPARNUM, AP_OUTPORT, AP_OUTPARNUM, AP_MQ,
    AP_MAXTRN, AP_VALUE)
    VALUES (1, '010000000', 7201, 2, 7202, 2, 102, 100, 0);

-- Outbound node 1: its ingress server listens on 7301.
INSERT INTO M02_ComOut (COMOUT_ID, BRANCH_CODE, COMOUT_IP, COMOUT_PORT)
    VALUES (1, '010000000', '127.0.0.1', 7301);

-- The host link of mailbox 201 on outbound node 1: the host on 127.0.0.1:7401, kind '1', frame '1',
-- 2 workers, messages up to 4096 bytes, asynchronous answers on 7402.
INSERT INTO M02_TcpCli_PortCfg (MQ_ID, COMOUT_ID, LINK_NO, BRANCH_CODE, TCP_IP, TCP_PORT, COMMTYPE,
    PARANUM, COMHEADTYPE, MSG_TYPE, MSG_MAXLEN, ANS_PORT, COMMKEY)
    VALUES (201, 1, 1, '010000000', '127.0.0.1', 7401, '1', 2, '1', 0, 4096, 7402, '0');

-- Devices of the loopback network log at level 1 into their own files.
INSERT INTO M02_Debug_Config (DBG_IP, DBG_LEVEL, DBG_SEP) VALUES ('127.0.0.255', 1, 0);

-- Application node 1 links to the front node and to the outbound node from 127.0.0.1 only.
INSERT INTO M02_AP_Link (AP_NO, AP_IP) VALUES (1, '127.0.0.1');
