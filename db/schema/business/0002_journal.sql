-- The transaction journal of the device transactions, in two tables that take turns: one is the
-- current journal (named in TRANREC_CURRENT), which the user functions write; the other holds the
-- period before until JournalRotate archives it into TRANREC_HISTROY, empties it and makes it current.
-- The three tables have the same columns in the same order (the archive copies whole rows) and the
-- same key, so a row cannot be archived twice.

-- One journal row per device request, keyed by the device, its date, its trace number and the
-- transaction code: a second request with the same key is refused. No PIN block, track or key is kept.
CREATE TABLE TRANREC_A (
    DEV_ID         VARCHAR(8)  NOT NULL,
    DEV_DATE       VARCHAR(10) NOT NULL,
    DEV_TRACE      VARCHAR(12) NOT NULL,
    TRN_CODE       VARCHAR(10) NOT NULL,  -- inner transaction code (aTrncode)
    DEV_TIME       VARCHAR(6)  NOT NULL,
    ZEV_DATE       CHAR(8)     NOT NULL,
    ZEV_TIME       CHAR(6)     NOT NULL,
    ZEV_TRACE      VARCHAR(12) NOT NULL,
    ACC_NO         VARCHAR(19) NOT NULL,
    CCY            VARCHAR(3)  NOT NULL,
    TRAN_AMT       BIGINT      NOT NULL,
    TELLER         VARCHAR(6)  NOT NULL,
    TRAN_STA       CHAR(1)     NOT NULL,  -- '9' open, '0' done, '1' failed
    ACC_COMP_FLAG  CHAR(1)     NOT NULL,  -- '0' cash account booked, '1' booking failed, ' ' none
    ZEV_RESP       VARCHAR(8)  NOT NULL,
    HOST_RESP      VARCHAR(8)  NOT NULL,
    HOST_DATE      VARCHAR(8)  NOT NULL,
    HOST_TRACE     VARCHAR(12) NOT NULL,
    AVAIL_BAL      VARCHAR(16) NOT NULL,
    PRIMARY KEY (DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE)
);
CREATE INDEX TRANREC_A_TRACE ON TRANREC_A (DEV_TRACE, DEV_TIME, DEV_ID);

CREATE TABLE TRANREC_B (
    DEV_ID         VARCHAR(8)  NOT NULL,
    DEV_DATE       VARCHAR(10) NOT NULL,
    DEV_TRACE      VARCHAR(12) NOT NULL,
    TRN_CODE       VARCHAR(10) NOT NULL,
    DEV_TIME       VARCHAR(6)  NOT NULL,
    ZEV_DATE       CHAR(8)     NOT NULL,
    ZEV_TIME       CHAR(6)     NOT NULL,
    ZEV_TRACE      VARCHAR(12) NOT NULL,
    ACC_NO         VARCHAR(19) NOT NULL,
    CCY            VARCHAR(3)  NOT NULL,
    TRAN_AMT       BIGINT      NOT NULL,
    TELLER         VARCHAR(6)  NOT NULL,
    TRAN_STA       CHAR(1)     NOT NULL,
    ACC_COMP_FLAG  CHAR(1)     NOT NULL,
    ZEV_RESP       VARCHAR(8)  NOT NULL,
    HOST_RESP      VARCHAR(8)  NOT NULL,
    HOST_DATE      VARCHAR(8)  NOT NULL,
    HOST_TRACE     VARCHAR(12) NOT NULL,
    AVAIL_BAL      VARCHAR(16) NOT NULL,
    PRIMARY KEY (DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE)
);
CREATE INDEX TRANREC_B_TRACE ON TRANREC_B (DEV_TRACE, DEV_TIME, DEV_ID);

CREATE TABLE TRANREC_HISTROY (
    DEV_ID         VARCHAR(8)  NOT NULL,
    DEV_DATE       VARCHAR(10) NOT NULL,
    DEV_TRACE      VARCHAR(12) NOT NULL,
    TRN_CODE       VARCHAR(10) NOT NULL,
    DEV_TIME       VARCHAR(6)  NOT NULL,
    ZEV_DATE       CHAR(8)     NOT NULL,
    ZEV_TIME       CHAR(6)     NOT NULL,
    ZEV_TRACE      VARCHAR(12) NOT NULL,
    ACC_NO         VARCHAR(19) NOT NULL,
    CCY            VARCHAR(3)  NOT NULL,
    TRAN_AMT       BIGINT      NOT NULL,
    TELLER         VARCHAR(6)  NOT NULL,
    TRAN_STA       CHAR(1)     NOT NULL,
    ACC_COMP_FLAG  CHAR(1)     NOT NULL,
    ZEV_RESP       VARCHAR(8)  NOT NULL,
    HOST_RESP      VARCHAR(8)  NOT NULL,
    HOST_DATE      VARCHAR(8)  NOT NULL,
    HOST_TRACE     VARCHAR(12) NOT NULL,
    AVAIL_BAL      VARCHAR(16) NOT NULL,
    PRIMARY KEY (DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE)
);

-- One row: the name of the current journal table. A new database starts with TRANREC_A; the empty
-- name is seen only inside a rotation that found no row and inserts one.
CREATE TABLE TRANREC_CURRENT (
    CTL_ID     INTEGER     NOT NULL,
    TABLE_NAME VARCHAR(10) NOT NULL,
    PRIMARY KEY (CTL_ID),
    CHECK (CTL_ID = 1),
    CHECK (TABLE_NAME IN ('', 'TRANREC_A', 'TRANREC_B'))
);
INSERT INTO TRANREC_CURRENT (CTL_ID, TABLE_NAME) VALUES (1, 'TRANREC_A');
