-- Monitor records that NodeWatch stores from the monitor mailbox: module timing traces, system
-- reports (one row per reporter, item and sub-item, updated in place), mailbox-queue reports and
-- health reports.
CREATE TABLE M09_Module_Time (
    AP_NODE       SMALLINT     NOT NULL,
    BUSI_NUM      VARCHAR(6)   NOT NULL DEFAULT '',
    TRNCODE       VARCHAR(10)  NOT NULL DEFAULT '',
    TRNID         INTEGER      NOT NULL,
    EXT_CODE      VARCHAR(10)  NOT NULL DEFAULT '',
    IN_TIME       CHAR(14)     NOT NULL,
    IN_USEC       INTEGER      NOT NULL,
    COST_USEC     INTEGER      NOT NULL,
    SRC_MQ        SMALLINT     NOT NULL,
    DEST_MQ       SMALLINT     NOT NULL
);
CREATE TABLE M09_System_Report (
    IP            VARCHAR(32)  NOT NULL,
    BIG_CAT_ID    INTEGER      NOT NULL,
    SMALL_CAT_ID  VARCHAR(255) NOT NULL,
    REC_TIME      VARCHAR(14)  NOT NULL DEFAULT '',
    VALUE1        REAL         NOT NULL DEFAULT 0,
    VALUE2        VARCHAR(255) NOT NULL DEFAULT '',
    PRIMARY KEY (IP, BIG_CAT_ID, SMALL_CAT_ID)
);
CREATE TABLE M09_Mq_Report (
    BRANCH_CODE     VARCHAR(9)  NOT NULL DEFAULT '',
    AP_NODE         SMALLINT    NOT NULL,
    MQ_ID           SMALLINT    NOT NULL,
    REPORT_DATETIME VARCHAR(14) NOT NULL DEFAULT '',
    REPORT_DURATION INTEGER     NOT NULL,
    TRANS_PEND      INTEGER     NOT NULL,
    TRANS_RECV      INTEGER     NOT NULL,
    TRANS_SENT      INTEGER     NOT NULL
);
CREATE TABLE M09_Health_Report (
    AP_NODE       SMALLINT     NOT NULL,
    REPORT_SEQ    INTEGER      NOT NULL,
    SYS_CPU       REAL         NOT NULL,
    SYS_MEM       REAL         NOT NULL,
    SYS_DISK      REAL         NOT NULL,
    BRELHSYS_FS   REAL         NOT NULL,
    BRELHDBS_FS   REAL         NOT NULL,
    ULVOZEV_FS    REAL         NOT NULL,
    ULVODBS_FS    REAL         NOT NULL,
    ULVOLOG_FS    REAL         NOT NULL,
    SYS_DBSPACE   REAL         NOT NULL,
    SYS_MEMO      VARCHAR(255) NOT NULL DEFAULT '',
    REPORT_TIME   VARCHAR(14)  NOT NULL DEFAULT ''
);
