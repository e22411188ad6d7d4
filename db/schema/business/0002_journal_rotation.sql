-- The transaction journal in two tables that take turns: one is the current journal (named in
-- TRANREC_CURRENT), the other holds the period before until JournalRotate archives it into
-- TRANREC_HISTROY, empties it and makes it current. The three tables have the same columns in the
-- same order (the archive copies whole rows); the key keeps a row from being archived twice.

CREATE TABLE TRANREC_A (
    TRN_DATE  CHAR(8)     NOT NULL,  -- YYYYMMDD
    TRN_ID    INTEGER     NOT NULL,
    PROC_STEP INTEGER     NOT NULL,
    BUSI_NUM  VARCHAR(6)  NOT NULL,
    TRN_CODE  VARCHAR(10) NOT NULL,
    ACCT_NO   VARCHAR(20),
    AMOUNT    BIGINT      NOT NULL,  -- in cents
    STATUS    CHAR(1)     NOT NULL,
    TRN_TIME  CHAR(14),              -- YYYYMMDDhhmmss
    PRIMARY KEY (TRN_DATE, TRN_ID, PROC_STEP)
);

CREATE TABLE TRANREC_B (
    TRN_DATE  CHAR(8)     NOT NULL,
    TRN_ID    INTEGER     NOT NULL,
    PROC_STEP INTEGER     NOT NULL,
    BUSI_NUM  VARCHAR(6)  NOT NULL,
    TRN_CODE  VARCHAR(10) NOT NULL,
    ACCT_NO   VARCHAR(20),
    AMOUNT    BIGINT      NOT NULL,
    STATUS    CHAR(1)     NOT NULL,
    TRN_TIME  CHAR(14),
    PRIMARY KEY (TRN_DATE, TRN_ID, PROC_STEP)
);

CREATE TABLE TRANREC_HISTROY (
    TRN_DATE  CHAR(8)     NOT NULL,
    TRN_ID    INTEGER     NOT NULL,
    PROC_STEP INTEGER     NOT NULL,
    BUSI_NUM  VARCHAR(6)  NOT NULL,
    TRN_CODE  VARCHAR(10) NOT NULL,
    ACCT_NO   VARCHAR(20),
    AMOUNT    BIGINT      NOT NULL,
    STATUS    CHAR(1)     NOT NULL,
    TRN_TIME  CHAR(14),
    PRIMARY KEY (TRN_DATE, TRN_ID, PROC_STEP)
);

-- One row: the name of the current journal table ('' until the first rotation names one).
CREATE TABLE TRANREC_CURRENT (
    CTL_ID     INTEGER     NOT NULL,
    TABLE_NAME VARCHAR(10) NOT NULL,
    PRIMARY KEY (CTL_ID),
    CHECK (CTL_ID = 1),
    CHECK (TABLE_NAME IN ('', 'TRANREC_A', 'TRANREC_B'))
);
