-- Link and node configuration, read by the loaders of liblinkcfg at every start of a front node, an
-- outbound node and an outbound link. BRANCH_CODE (9 characters) names the branch a row belongs to;
-- a loader run with BRANCH_CODE set reads that branch's rows first. Text widths are those of the
-- records the loaders fill, less the terminator; the loaders refuse a longer text. Ports are kept as
-- INTEGER; the records hold their low 16 bits. Columns outside the keys may be NULL: the loaders read
-- NULL as 0 or the empty text.

-- Mailboxes of the node with their display names.
CREATE TABLE M01_MQ (
    MQ_ID   SMALLINT    NOT NULL PRIMARY KEY,
    MQ_NAME VARCHAR(20)
);

-- Links of an outbound mailbox to its host, per outbound node; LINK_NO orders them.
CREATE TABLE M02_TcpCli_PortCfg (
    MQ_ID       SMALLINT    NOT NULL,
    COMOUT_ID   SMALLINT    NOT NULL,
    LINK_NO     SMALLINT    NOT NULL,
    BRANCH_CODE VARCHAR(9),
    TCP_IP      VARCHAR(20),
    TCP_PORT    INTEGER,
    COMMTYPE    CHAR(1),
    PARANUM     SMALLINT,
    COMHEADTYPE CHAR(1),
    MSG_TYPE    SMALLINT,
    MSG_MAXLEN  SMALLINT,
    ANS_PORT    INTEGER,
    COMMKEY     VARCHAR(2),
    PRIMARY KEY (MQ_ID, COMOUT_ID, LINK_NO)
);

-- Outbound nodes: the address and the port of each node's ingress server.
CREATE TABLE M02_ComOut (
    COMOUT_ID   SMALLINT    NOT NULL PRIMARY KEY,
    BRANCH_CODE VARCHAR(9),
    COMOUT_IP   VARCHAR(19),
    COMOUT_PORT INTEGER
);

-- Front nodes: the address and the port on which each listens for application nodes.
CREATE TABLE M02_ComBalance (
    COMBAL_ID   SMALLINT    NOT NULL PRIMARY KEY,
    BRANCH_CODE VARCHAR(9),
    COMBAL_IP   VARCHAR(20),
    COMBAL_PORT INTEGER
);

-- Device ports of a front node (the shared port table).
CREATE TABLE M02_TcpSrv_PortCfg (
    DEV_PORT     INTEGER     NOT NULL PRIMARY KEY,
    BRANCH_CODE  VARCHAR(9),
    MQ_ID        SMALLINT,
    HOSTTYPE     SMALLINT,
    CHNL_FLAG    SMALLINT,
    PORT_CHNL    SMALLINT,
    DEV_TYPE     CHAR(1),
    COMHEADTYPE  CHAR(1),
    PACKTYPE     SMALLINT,
    MSG_TYPE     SMALLINT,
    MSG_MAXLEN   SMALLINT,
    PARANUM      SMALLINT,
    TRNOVTM      SMALLINT,
    BACK_PORT    INTEGER,
    ITRACEFLAG   SMALLINT,
    ITRACEBTW    INTEGER,
    ITRACEBGTIME INTEGER,
    COMMKEY      VARCHAR(2)
);

-- Monitor ports.
CREATE TABLE M02_MonComm_Port (
    DEV_PORT    SMALLINT    NOT NULL PRIMARY KEY,
    DEV_TYPE    CHAR(1),
    COMHEADTYPE CHAR(1),
    PACKTYPE    SMALLINT,
    MSG_TYPE    SMALLINT,
    MSG_MAXLEN  SMALLINT,
    PARANUM     SMALLINT,
    TRNOVTM     SMALLINT,
    BACK_PORT   SMALLINT
);

-- Application nodes: their ports, mailbox on the front node, limit and load value.
CREATE TABLE M02_AP_InFo (
    AP_NO        SMALLINT    NOT NULL PRIMARY KEY,
    BRANCH_CODE  VARCHAR(9),
    AP_INPORT    INTEGER,
    AP_INPARNUM  SMALLINT,
    AP_OUTPORT   INTEGER,
    AP_OUTPARNUM SMALLINT,
    AP_MQ        SMALLINT,
    AP_MAXTRN    SMALLINT,
    AP_VALUE     REAL
);

-- Per-device log levels of a front node: a device address or a pattern ending in "255".
CREATE TABLE M02_Debug_Config (
    DBG_IP    VARCHAR(15) NOT NULL PRIMARY KEY,
    DBG_LEVEL SMALLINT,
    DBG_SEP   SMALLINT
);
