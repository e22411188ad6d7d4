-- The recovery worker's work log: one row per step it must send again, or has closed.
--
-- A row is a step of a transaction (LTRNID, PROC_STEP) moved out of the worker's step table for
-- reversal, a store-and-forward step kept for resending, or the record that the channel has been
-- answered by a reversal (CREVFLAG '1'). The step's message is the pack-log file
-- $ZEV_DIR/log/trnlog/<LTRNID>.<PROC_STEP>; the row carries its state (ISTORESTATE):
--    0  store-and-forward step waiting for delivery (open)
--    4  step of a transaction under reversal (open)
--    5  reversal answered, or first step returned to the channel (final)
--   10  store-and-forward step given up (final)     11  store-and-forward step delivered (final)
--   12  reversal given up (final)
-- ISAF_NUM is the number of sends left; every send takes one, and a row at 0 is given up.
-- Only open rows change; final rows stay as the record of what happened. Transaction ids come round
-- again after a serial block is used up, so (LTRNID, PROC_STEP) is not unique over all time: the
-- statements work on open rows, which the bounded resends always close.
CREATE TABLE M07_Trn_Proc_Log (
    LTRNID        INTEGER     NOT NULL,
    SBANKNO       VARCHAR(9)  NOT NULL,
    AP_NODE       SMALLINT    NOT NULL,
    CREVFLAG      VARCHAR(1)  NOT NULL,
    ICOMMQ        SMALLINT    NOT NULL,
    DEV_PORT      SMALLINT    NOT NULL,
    DEV_TYPE      VARCHAR(1)  NOT NULL,
    BACK_PORT     SMALLINT    NOT NULL,
    IBEGIN_MQ_ID  SMALLINT    NOT NULL,
    BUSINUM       VARCHAR(6)  NOT NULL,
    ATRNCODE      VARCHAR(10) NOT NULL,
    AEXTCODE      VARCHAR(10) NOT NULL,
    LBEGINTIME    INTEGER     NOT NULL,
    ITRNOVERTIME  SMALLINT    NOT NULL,
    ISTORESTATE   SMALLINT    NOT NULL,
    ITRNREVMODE   SMALLINT    NOT NULL,
    PROC_STEP     SMALLINT    NOT NULL,
    PROC_BEGIN    INTEGER     NOT NULL,
    ISTEPOVERTIME SMALLINT    NOT NULL,
    IPROCCHANNEL  SMALLINT    NOT NULL,
    ISAF_NUM      SMALLINT    NOT NULL,
    ISTEPREVMODE  SMALLINT    NOT NULL,
    PROC_STATUS   SMALLINT    NOT NULL,
    SLSTOREPOSI   VARCHAR(20) NOT NULL
);

CREATE INDEX M07_TRN_PROC_LOG_STEP ON M07_Trn_Proc_Log (LTRNID, PROC_STEP);
CREATE INDEX M07_TRN_PROC_LOG_OPEN ON M07_Trn_Proc_Log (AP_NODE, ISTORESTATE, PROC_BEGIN);
