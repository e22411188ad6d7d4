-- The application node's business rows for the scenario: the device TCR00001 of branch 001 in
-- service, the bank's own card BIN 622200, and the device's cash account in CNY (CCY 'CNY') with 10000.00.
INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES ('TCR00001', '001', '0');
INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622200', 'own debit card');
INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES ('TCR00001', 'CNY', 1000000);
