-- The card network's link of the one-machine scenario (mailbox 407), beside the core-banking host's:
-- outbound node 1 carries it to the card network's stand-in, kind '1' (synchronous, a connection per
-- request), frame '8' (4-digit length), 2 workers. Every node's platform database gets these rows;
-- scripts/stack.sh puts the card network's port in place of @CARD_PORT@.
INSERT INTO M01_MQ (MQ_ID, MQ_NAME) VALUES (407, 'card network');
INSERT INTO M02_TcpCli_PortCfg (MQ_ID, COMOUT_ID, LINK_NO, BRANCH_CODE, TCP_IP, TCP_PORT, COMMTYPE,
    PARANUM, COMHEADTYPE, MSG_TYPE, MSG_MAXLEN, ANS_PORT, COMMKEY)
    VALUES (407, 1, 1, '010000000', '127.0.0.1', @CARD_PORT@, '1', 2, '8', 0, 4096, 0, '0');
