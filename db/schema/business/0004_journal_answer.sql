-- Whether the device got the transaction's answer, as the platform heard it: ' ' nothing heard
-- against it, '1' the answer did not reach the device (the front node sent back the undelivered
-- notice, class 80, and the recovery worker marked the row by the transaction's platform trace
-- ZEV_TRACE and its date ZEV_DATE). A booking whose row says '1' was made for a customer who got no
-- answer: unless the transaction's reversal mode reversed it, the reconciliation settles it.
-- The three tables keep the same columns in the same order: the archive copies whole rows.
ALTER TABLE TRANREC_A ADD COLUMN ANS_FLAG CHAR(1) NOT NULL DEFAULT ' ';
ALTER TABLE TRANREC_B ADD COLUMN ANS_FLAG CHAR(1) NOT NULL DEFAULT ' ';
ALTER TABLE TRANREC_HISTROY ADD COLUMN ANS_FLAG CHAR(1) NOT NULL DEFAULT ' ';
CREATE INDEX TRANREC_A_ZEV_TRACE ON TRANREC_A (ZEV_TRACE, ZEV_DATE);
CREATE INDEX TRANREC_B_ZEV_TRACE ON TRANREC_B (ZEV_TRACE, ZEV_DATE);
