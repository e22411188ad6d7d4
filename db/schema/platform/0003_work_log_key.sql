-- One row per step of a transaction. A transaction is known by its id and its begin time (ids come
-- round again), so (LTRNID, LBEGINTIME, PROC_STEP) is unique: the recovery worker may handle a message
-- again after the process that read it died, or finish a move a killed process began, and its insert
-- of a row that is there already fails with a duplicate key and changes nothing.
-- States added by this version (ISTORESTATE):
--    6  the channel's answer claimed, its message in the pack-log file, not yet written (open)
--    7  the channel's answer being written (open)
--   13  a step rolled back without reversal: the transaction has no reversal mode (final)
--   14  the channel's answer not written, or its writer died while writing it (final)
CREATE UNIQUE INDEX M07_TRN_PROC_LOG_KEY ON M07_Trn_Proc_Log (LTRNID, LBEGINTIME, PROC_STEP);
