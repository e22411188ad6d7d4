-- The transaction that made each booking: its platform date and trace number (as its journal row's
-- ZEV_DATE and ZEV_TRACE). A booking asked for again under the key of one that stands books nothing
-- and succeeds only for that transaction (a step sent again carries both); another transaction under
-- the same device key (a copy of the request) is refused. Bookings made before this version keep both
-- empty and stand for no transaction that asks again.
ALTER TABLE CASH_BOOKING ADD COLUMN ZEV_DATE VARCHAR(8) NOT NULL DEFAULT '';
ALTER TABLE CASH_BOOKING ADD COLUMN ZEV_TRACE VARCHAR(12) NOT NULL DEFAULT '';
