-- Application node 2 of the scenario on a PostgreSQL server: like node 1, its mailbox on the front
-- node is 103 and it takes at most 100 pending requests; scripts/stack.sh puts its ports in place of
-- the @NAME@ marks. The front node's, the outbound node's and the application nodes' databases get it.
INSERT INTO M02_AP_InFo (AP_NO, BRANCH_CODE, AP_INPORT, AP_INPARNUM, AP_OUTPORT, AP_OUTPARNUM, AP_MQ,
    AP_MAXTRN, AP_VALUE)
    VALUES (2, '010000000', @AP2_IN_PORT@, 2, @AP2_OUT_PORT@, 2, 103, 100, 0);
INSERT INTO M02_AP_Link (AP_NO, AP_IP) VALUES (2, '127.0.0.1');
