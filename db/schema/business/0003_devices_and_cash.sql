-- The device transactions of the teller cash recyclers, beside their journal: the devices, the card
-- BINs of the bank's own cards, and the cash account of each device with the log of its bookings.
-- Amounts are BIGINT in the currency's minor unit.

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
