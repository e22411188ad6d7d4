-- The sample business of route queue 990 (libtxnsample): accounts and the journal of the amounts
-- its business steps book on them.

CREATE TABLE SAMPLE_ACCOUNT (
    ACCT_NO   VARCHAR(20) NOT NULL,
    ACCT_NAME VARCHAR(40) NOT NULL,
    PRIMARY KEY (ACCT_NO)
);

-- One row per business step: booked ('B'), reversed ('R'), or a reversal that came before its step
-- ('M': the step is refused when it arrives later, so it never books). The account is checked when
-- the unit of work commits: a step for an account that does not exist fails at its commit.
CREATE TABLE SAMPLE_JOURNAL (
    TRN_DATE    CHAR(8)     NOT NULL,  -- local date of the transaction's start (lBegintime), YYYYMMDD
    TRN_ID      INTEGER     NOT NULL,  -- lTrnid
    PROC_STEP   INTEGER     NOT NULL,  -- Proc_step of the business step
    BUSI_NUM    VARCHAR(6)  NOT NULL,
    TRN_CODE    VARCHAR(10) NOT NULL,
    ACCT_NO     VARCHAR(20),           -- empty only on a 'M' row
    AMOUNT      BIGINT      NOT NULL,  -- in cents
    STATUS      CHAR(1)     NOT NULL,
    BOOKED_AT   CHAR(14),              -- YYYYMMDDhhmmss
    REVERSED_AT CHAR(14),
    PRIMARY KEY (TRN_DATE, TRN_ID, PROC_STEP),
    FOREIGN KEY (ACCT_NO) REFERENCES SAMPLE_ACCOUNT (ACCT_NO) DEFERRABLE INITIALLY DEFERRED,
    CHECK (STATUS IN ('B', 'R', 'M')),
    CHECK (STATUS = 'M' OR ACCT_NO IS NOT NULL)
);
