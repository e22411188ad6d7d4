-- The device transactions of the teller cash recyclers: the journal (two day tables, the control row
-- that names the current one, history), the devices, the card BINs of the bank's own cards, and the
-- cash account of each device with the log of its bookings. Amounts are BIGINT in the currency's
-- minor unit.

-- The current journal table and its day; one row, CTL_ID 1.
CREATE TABLE TRANREC_CTL (
    CTL_ID    INTEGER     NOT NULL,
    CUR_TABLE VARCHAR(20) NOT NULL,
    CUR_DATE  CHAR(8)     NOT NULL,  -- YYYYMMDD, '00000000' before the first transaction
    PRIMARY KEY (CTL_ID),
    CHECK (CTL_ID = 1),
    CHECK (CUR_TABLE IN ('TRANREC_A', 'TRANREC_B'))
);
INSERT INTO TRANREC_CTL (CTL_ID, CUR_TABLE, CUR_DATE) VALUES (1, 'TRANREC_A', '00000000');

-- One journal row per device request; a second request with the same device, date, trace number
-- and transaction code is refused by the key. No PIN block, track or key is kept.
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

-- The rows of a day table that a new day replaced, with the day they were moved.
CREATE TABLE TRANREC_HIS (
    MOVED_DATE     CHAR(8)     NOT NULL,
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
    PRIMARY KEY (MOVED_DATE, DEV_ID, DEV_DATE, DEV_TRACE, TRN_CODE)
);

-- The devices; only one in service ('0') may transact.
CREATE TABLE ATM_DEVICE (
    DEV_ID    VARCHAR(8)  NOT NULL,
    BRANCH_ID VARCHAR(3)  NOT NULL,
    STATUS    CHAR(1)     NOT NULL,
    PRIMARY KEY (DEV_ID),
    CHECK (STATUS IN ('0', '1'))
);

-- The BINs (6 to 10 leading digits) of the bank's own cards; another card goes to the card network.
CREATE TABLE CARD_BIN (
    BIN       VARCHAR(10) NOT NULL,
    CARD_NAME VARCHAR(40) NOT NULL,
    PRIMARY KEY (BIN)
);

-- The cash in a device, per unit (the device id) and currency.
CREATE TABLE CASH_ACCOUNT (
    UNIT_ID VARCHAR(8) NOT NULL,
    CCY     VARCHAR(3) NOT NULL,
    BALANCE BIGINT     NOT NULL,
    PRIMARY KEY (UNIT_ID, CCY)
);

-- One row per booking, keyed by the device, its date, its trace number and the transaction code: a
-- booking asked for again finds its row and books nothing.
CREATE TABLE CASH_BOOKING (
    UNIT_ID   VARCHAR(8)  NOT NULL,
    DEV_DATE  VARCHAR(10) NOT NULL,
    DEV_TRACE VARCHAR(12) NOT NULL,
    TRN_CODE  VARCHAR(10) NOT NULL,
    CCY       VARCHAR(3)  NOT NULL,
    KIND      CHAR(2)     NOT NULL,  -- '00' cash out, '01' cash in
    AMOUNT    BIGINT      NOT NULL,
    BAL_AFTER BIGINT      NOT NULL,
    BOOKED_AT CHAR(14)    NOT NULL,
    PRIMARY KEY (UNIT_ID, DEV_DATE, DEV_TRACE, TRN_CODE),
    FOREIGN KEY (UNIT_ID, CCY) REFERENCES CASH_ACCOUNT (UNIT_ID, CCY),
    CHECK (KIND IN ('00', '01')),
    CHECK (AMOUNT > 0)
);
