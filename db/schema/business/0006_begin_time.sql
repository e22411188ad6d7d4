-- The begin time of the transaction that made each journal row and each booking: lBegintime, the
-- second (since the epoch) its front server stamped the device's request with, carried unchanged by
-- every step of the transaction, also by a step run again. The platform trace number (ZEV_TRACE, the
-- serial lTrnid) alone does not tell a transaction: serials start again when a front node's control
-- block is made anew, and two front nodes given one id draw the same ones. A row is a transaction's
-- own only when its trace number, date and begin time are all the transaction's. Rows made before
-- this version keep 0 and stand for no transaction that asks again.
-- The three journal tables keep the same columns in the same order: the archive copies whole rows.
ALTER TABLE TRANREC_A ADD COLUMN BEGIN_TIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE TRANREC_B ADD COLUMN BEGIN_TIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE TRANREC_HISTROY ADD COLUMN BEGIN_TIME BIGINT NOT NULL DEFAULT 0;
ALTER TABLE CASH_BOOKING ADD COLUMN BEGIN_TIME BIGINT NOT NULL DEFAULT 0;
