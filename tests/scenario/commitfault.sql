-- The scenario's failed commit, for the application node's business database only (never the
-- delivered schema): the cash booking of the device's trace number 000160 also writes a row whose
-- deferred foreign key names a parent that does not exist. Every statement of the step succeeds; the
-- engine checks the key at COMMIT, which then fails with a constraint error, so the step's whole unit
-- of work (the booking and the journal update) has to be rolled back and reported as failed.
CREATE TABLE COMMIT_FAULT_PARENT (
    ID INTEGER NOT NULL,
    PRIMARY KEY (ID)
);
CREATE TABLE COMMIT_FAULT (
    PARENT_ID INTEGER NOT NULL REFERENCES COMMIT_FAULT_PARENT (ID) DEFERRABLE INITIALLY DEFERRED
);
CREATE TRIGGER COMMIT_FAULT_ON_BOOKING AFTER INSERT ON CASH_BOOKING
    WHEN NEW.UNIT_ID = 'TCR00001' AND NEW.DEV_TRACE = '000160'
BEGIN
    INSERT INTO COMMIT_FAULT (PARENT_ID) VALUES (1);
END;
