-- Routing configuration of route queues 810, 806 and 800 for the route compiler: the script functions
-- the conditions call, the business numbers, and the route scripts with their lines. The build
-- generates libroute810, libroute806 and libroute800 from these rows; the route script tests run the
-- generated plug-ins against the scripts' text.
--
-- A condition reads one field (FmlGet), compares it with a literal (StrEq) and combines comparisons
-- (Not, Or, Or3). A LINK or BUSI line carries its mailbox, reversal mode (INT1), time-out (INT2) and,
-- as its expression, a switch number other than 1.

INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES
    ('FmlGet', '_FunFmlGet', 2),
    ('StrEq', '_FunSEQ', 1),
    ('Not', '_FunNOT', 1),
    ('Or', '_FunOR', 1),
    ('Or3', '_FunOR3', 1);

INSERT INTO M04_BusiNum (BUSI_NUM) VALUES ('10002'), ('10005'), ('10006'), ('10007');

-- Route queue 810, business number 10002.
INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES
    (810, '10002', '1001', 1),
    (810, '10002', '1002', 2),
    (810, '10002', '1003', 3),
    (810, '10002', '1004', 4),
    (810, '10002', '1005', 5),
    (810, '10002', '1006', 6),
    (810, '10002', '1007', 7),
    (810, '10002', '1008', 8),
    (810, '10002', '1009', 9),
    (810, '10002', '1010', 10),
    (810, '10002', '1012', 11),
    (810, '10002', '1014', 12),
    (810, '10002', '1015', 13),
    (810, '10002', '1016', 14),
    (810, '10002', '2001', 15),
    (810, '10002', '2002', 16),
    (810, '10002', '2003', 17),
    (810, '10002', '2004', 18),
    (810, '10002', '3001', 19),
    (810, '10002', '3002', 20),
    (810, '10002', '3003', 21),
    (810, '10002', '3004', 22),
    (810, '10002', '3005', 23),
    (810, '10002', '3006', 24),
    (810, '10002', '3007', 25),
    (810, '10002', '3008', 26),
    (810, '10002', '3009', 27),
    (810, '10002', '3010', 28),
    (810, '10002', '3011', 29),
    (810, '10002', '3012', 30),
    (810, '10002', '4001', 31),
    (810, '10002', '5001', 32),
    (810, '10002', '5002', 33),
    (810, '10002', '5003', 34),
    (810, '10002', '5004', 35),
    (810, '10002', '5005', 36),
    (810, '10002', '5006', 37),
    (810, '10002', '5007', 38),
    (810, '10002', '5008', 39),
    (810, '10002', '5009', 40),
    (810, '10002', '5010', 41),
    (810, '10002', '5011', 42),
    (810, '10002', '5012', 43),
    (810, '10002', '5015', 44);

-- 1001: BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1001', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1001', 3, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1001', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 1002: BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1002', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1002', 3, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1002', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 1003: BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1003', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1003', 3, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1003', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 1004: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}} ELSE {8 BUSI 115/5; IF OK {IF TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK 440/70 sw3}; 12 BUSI 116/5}}}; 13 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1004', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1004', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1004', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1004', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1004', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1004', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 15, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '1004', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1004', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 19, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 20, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '1004', 21, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 22, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 23, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '1004', 24, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 25, 'LINK', '2', 440, 0, 70, NULL),
    (810, '10002', '1004', 26, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 27, 'LINK', '3', 440, 0, 70, NULL),
    (810, '10002', '1004', 28, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 29, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '1004', 30, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 31, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 32, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 33, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1004', 34, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1004', 35, 'END', NULL, NULL, 0, NULL, NULL);

-- 1005: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1005', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1005', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1005', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1005', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1005', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1005', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 15, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '1005', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1005', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 21, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1005', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1005', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 1006: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60 sw2; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}} ELSE {8 BUSI 115/5; IF OK {IF TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK 440/70 sw3}; 12 BUSI 116/5}}}; 13 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1006', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1006', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1006', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 9, 'LINK', '2', 430, 0, 60, NULL),
    (810, '10002', '1006', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1006', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1006', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 15, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '1006', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1006', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 19, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 20, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '1006', 21, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 22, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 23, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '1006', 24, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 25, 'LINK', '2', 440, 0, 70, NULL),
    (810, '10002', '1006', 26, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 27, 'LINK', '3', 440, 0, 70, NULL),
    (810, '10002', '1006', 28, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 29, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '1006', 30, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 31, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 32, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 33, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1006', 34, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1006', 35, 'END', NULL, NULL, 0, NULL, NULL);

-- 1007: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1007', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1007', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1007', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1007', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1007', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1007', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 15, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '1007', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1007', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 21, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1007', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1007', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 1008: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF CREDIT_N {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}} ELSE {8 BUSI 117/5; IF OK {9 LINK 422/60; 10 BUSI 118/5}}}}; 11 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1008', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1008', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 6, 'IF', 'StrEq(FmlGet("Credit_Sig"),"N")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 7, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 8, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1008', 9, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 10, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1008', 11, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1008', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 13, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 14, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1008', 15, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 16, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '1008', 17, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1008', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 20, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 21, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '1008', 22, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 23, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '1008', 24, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '1008', 25, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 27, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 28, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 29, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1008', 30, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1008', 31, 'END', NULL, NULL, 0, NULL, NULL);

-- 1009: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1009', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1009', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1009', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1009', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1009', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1009', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 15, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '1009', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1009', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 21, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1009', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1009', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 1010: BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1010', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1010', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1010', 3, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1010', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 1012: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF CREDIT_N {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}} ELSE {5 BUSI 117/5; IF OK {6 LINK 422/60; 7 BUSI 118/5}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1012', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1012', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 6, 'IF', 'StrEq(FmlGet("Credit_Sig"),"N")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 7, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1012', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 9, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '1012', 10, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1012', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 13, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '1012', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 15, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '1012', 16, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '1012', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 21, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1012', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1012', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 1014: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {IF COMP_3 {3 LINK 430/60; 4 BUSI 122/5}}} ELSE {5 BUSI 112/5; IF OK {IF COMP_3 {6 LINK 421/60; 7 BUSI 113/5}}}} ELSE {8 BUSI 115/5; IF OK {IF COMP_3 {IF TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK 440/70 sw3}; 12 BUSI 116/5}}}}; 13 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1014', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1014', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1014', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 9, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 10, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1014', 11, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1014', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 15, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1014', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 17, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 18, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '1014', 19, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1014', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 21, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 23, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 24, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '1014', 25, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 26, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 27, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 28, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '1014', 29, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 30, 'LINK', '2', 440, 0, 70, NULL),
    (810, '10002', '1014', 31, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 32, 'LINK', '3', 440, 0, 70, NULL),
    (810, '10002', '1014', 33, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 34, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '1014', 35, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 36, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 37, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 38, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 39, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1014', 40, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1014', 41, 'END', NULL, NULL, 0, NULL, NULL);

-- 1015: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1015', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1015', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1015', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1015', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1015', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 12, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 13, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1015', 14, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 15, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '1015', 16, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1015', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 21, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1015', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1015', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 1016: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {IF OLD_NOT_OK {3 LINK 430/60; 4 BUSI 122/5}}} ELSE {5 BUSI 112/5; IF OK {IF OLD_NOT_OK {6 LINK 420/60; 7 BUSI 113/5}}}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '1016', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '1016', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 6, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 7, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '1016', 8, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 9, 'IF', 'Not(StrEq(FmlGet("oldzevretcode"),"000"))', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 10, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '1016', 11, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '1016', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 15, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '1016', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 17, 'IF', 'Not(StrEq(FmlGet("oldzevretcode"),"000"))', NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 18, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '1016', 19, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '1016', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 21, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 22, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 23, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 24, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 25, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '1016', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '1016', 27, 'END', NULL, NULL, 0, NULL, NULL);

-- 2001: BEGIN; 1 BUSI 111/5; 2 LINK 430/60; 3 BUSI 112/5; 4 LINK 420/60; 5 BUSI 113/5; 6 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '2001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2001', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '2001', 3, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '2001', 4, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '2001', 5, 'LINK', NULL, 420, 0, 60, NULL),
    (810, '10002', '2001', 6, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '2001', 7, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '2001', 8, 'END', NULL, NULL, 0, NULL, NULL);

-- 2002: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {3 LINK 430/50; 4 BUSI 122/5}} ELSE {5 BUSI 115/5; IF OK {6 LINK 440/70; 7 BUSI 116/5}}}; 8 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '2002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '2002', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 6, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '2002', 7, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 8, 'LINK', NULL, 430, 0, 50, NULL),
    (810, '10002', '2002', 9, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '2002', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 11, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 12, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '2002', 13, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 14, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '2002', 15, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '2002', 16, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 18, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 19, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '2002', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2002', 21, 'END', NULL, NULL, 0, NULL, NULL);

-- 2003: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {IF CFL_1_OR_2 {3 LINK 430/60} ELSEIF CFL_3 {4 LINK 430/60 sw2}; 5 BUSI 122/5}} ELSE {6 BUSI 115/5; IF OK {IF CFL_1 {7 LINK 440/70} ELSEIF CFL_2 {8 LINK 440/70 sw2} ELSEIF CFL_3 {9 LINK 440/70 sw3}; 10 BUSI 116/5}}}; 11 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '2003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '2003', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 6, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '2003', 7, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 8, 'IF', 'Or(StrEq(FmlGet("sCflType"),"1"),StrEq(FmlGet("sCflType"),"2"))', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '2003', 10, 'ELSEIF', 'StrEq(FmlGet("sCflType"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 11, 'LINK', '2', 430, 0, 60, NULL),
    (810, '10002', '2003', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 13, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '2003', 14, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 15, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 16, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '2003', 17, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 18, 'IF', 'StrEq(FmlGet("sCflType"),"1")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 19, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '2003', 20, 'ELSEIF', 'StrEq(FmlGet("sCflType"),"2")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 21, 'LINK', '2', 440, 0, 70, NULL),
    (810, '10002', '2003', 22, 'ELSEIF', 'StrEq(FmlGet("sCflType"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 23, 'LINK', '3', 440, 0, 70, NULL),
    (810, '10002', '2003', 24, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 25, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '2003', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 27, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 28, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 29, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '2003', 30, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2003', 31, 'END', NULL, NULL, 0, NULL, NULL);

-- 2004: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {IF COMP_3 {3 LINK 430/60; 4 BUSI 122/5}}} ELSE {5 BUSI 115/5; IF OK {IF COMP_3 {IF CFL_1_OR_2 {6 LINK 440/70} ELSEIF CFL_3 {7 LINK 440/70 sw2}; 8 BUSI 116/5}}}}; 9 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '2004', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '2004', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 5, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 6, 'BUSI', NULL, 121, 0, 5, NULL),
    (810, '10002', '2004', 7, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 8, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 9, 'LINK', NULL, 430, 0, 60, NULL),
    (810, '10002', '2004', 10, 'BUSI', NULL, 122, 0, 5, NULL),
    (810, '10002', '2004', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 13, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 14, 'BUSI', NULL, 115, 0, 5, NULL),
    (810, '10002', '2004', 15, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 16, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 17, 'IF', 'Or(StrEq(FmlGet("sCflType"),"1"),StrEq(FmlGet("sCflType"),"2"))', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 18, 'LINK', NULL, 440, 0, 70, NULL),
    (810, '10002', '2004', 19, 'ELSEIF', 'StrEq(FmlGet("sCflType"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 20, 'LINK', '2', 440, 0, 70, NULL),
    (810, '10002', '2004', 21, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 22, 'BUSI', NULL, 116, 0, 5, NULL),
    (810, '10002', '2004', 23, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 24, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 25, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 27, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '2004', 28, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '2004', 29, 'END', NULL, NULL, 0, NULL, NULL);

-- 3001: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/600}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3001', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3001', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3001', 4, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3001', 5, 'BUSI', NULL, 113, 0, 600, NULL),
    (810, '10002', '3001', 6, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3001', 7, 'END', NULL, NULL, 0, NULL, NULL);

-- 3002: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3002', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3002', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3002', 4, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3002', 5, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3002', 6, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3002', 7, 'END', NULL, NULL, 0, NULL, NULL);

-- 3003: BEGIN; 1 BUSI 111/5; IF OK {IF INS_OR_DEL {IF DEV_01_03 {2 LINK 421/60; 3 BUSI 113/5}}}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3003', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 4, 'IF', 'Or(StrEq(FmlGet("sType"),"Insert"),StrEq(FmlGet("sType"),"Delete"))', NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 5, 'IF', 'Or3(StrEq(FmlGet("sDevType"),"01"),StrEq(FmlGet("sDevType"),"02"),StrEq(FmlGet("sDevType"),"03"))', NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 6, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3003', 7, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3003', 8, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3003', 11, 'END', NULL, NULL, 0, NULL, NULL);

-- 3004: BEGIN; 1 BUSI 111/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3004', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3004', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3004', 3, 'END', NULL, NULL, 0, NULL, NULL);

-- 3005: BEGIN; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3005', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3005', 2, 'END', NULL, NULL, 0, NULL, NULL);

-- 3006: BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3006', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3006', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3006', 3, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '3006', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 3007: BEGIN; 1 BUSI 111/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3007', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3007', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3007', 3, 'END', NULL, NULL, 0, NULL, NULL);

-- 3008: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3008', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3008', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3008', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3008', 4, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3008', 5, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3008', 6, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3008', 7, 'END', NULL, NULL, 0, NULL, NULL);

-- 3009: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3009', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3009', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3009', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3009', 4, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3009', 5, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3009', 6, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3009', 7, 'END', NULL, NULL, 0, NULL, NULL);

-- 3010: BEGIN; 1 BUSI 111/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3010', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3010', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3010', 3, 'END', NULL, NULL, 0, NULL, NULL);

-- 3011: BEGIN; 1 BUSI 111/5; IF OK {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}}; 5 BUSI 114/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3011', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3011', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3011', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3011', 4, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '3011', 5, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3011', 6, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3011', 7, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3011', 8, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3011', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3011', 10, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '3011', 11, 'END', NULL, NULL, 0, NULL, NULL);

-- 3012: BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '3012', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3012', 2, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '3012', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '3012', 4, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '3012', 5, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '3012', 6, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '3012', 7, 'END', NULL, NULL, 0, NULL, NULL);

-- 4001: BEGIN; 1 BUSI 125/5; 2 BUSI 126/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '4001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '4001', 2, 'BUSI', NULL, 125, 0, 5, NULL),
    (810, '10002', '4001', 3, 'BUSI', NULL, 126, 0, 5, NULL),
    (810, '10002', '4001', 4, 'END', NULL, NULL, 0, NULL, NULL);

-- 5001: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5001', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 5, 'BUSI', '2', 117, 0, 5, NULL),
    (810, '10002', '5001', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 7, 'LINK', '2', 422, 0, 60, NULL),
    (810, '10002', '5001', 8, 'BUSI', '2', 118, 0, 5, NULL),
    (810, '10002', '5001', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5001', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5001', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5002: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5002', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 5, 'BUSI', '2', 117, 0, 5, NULL),
    (810, '10002', '5002', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 7, 'LINK', '2', 422, 0, 60, NULL),
    (810, '10002', '5002', 8, 'BUSI', '2', 118, 0, 5, NULL),
    (810, '10002', '5002', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5002', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5002', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5003: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF OLD_NOT_OK {3 LINK 422/60; 4 BUSI 118/5}}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5003', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5003', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 7, 'IF', 'Not(StrEq(FmlGet("oldzevretcode"),"000"))', NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 8, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5003', 9, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5003', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 13, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5003', 14, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5003', 15, 'END', NULL, NULL, 0, NULL, NULL);

-- 5004: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5004', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5004', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5004', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 7, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5004', 8, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5004', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5004', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5004', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5005: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF COMP_3 {3 LINK 422/60; 4 BUSI 118/5}}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5005', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5005', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5005', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 7, 'IF', 'StrEq(FmlGet("oldcompflag"),"3")', NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 8, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5005', 9, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5005', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 13, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5005', 14, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5005', 15, 'END', NULL, NULL, 0, NULL, NULL);

-- 5006: BEGIN; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5006', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5006', 2, 'END', NULL, NULL, 0, NULL, NULL);

-- 5007: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF OLD_NOT_OK {3 LINK 422/60; 4 BUSI 118/5}}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5007', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5007', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5007', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 7, 'IF', 'Not(StrEq(FmlGet("oldzevretcode"),"000"))', NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 8, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5007', 9, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5007', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 13, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5007', 14, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5007', 15, 'END', NULL, NULL, 0, NULL, NULL);

-- 5008: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5008', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5008', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 5, 'BUSI', '2', 117, 0, 5, NULL),
    (810, '10002', '5008', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 7, 'LINK', '2', 422, 0, 60, NULL),
    (810, '10002', '5008', 8, 'BUSI', '2', 118, 0, 5, NULL),
    (810, '10002', '5008', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5008', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5008', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5009: BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CREDIT_N {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5009', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5009', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 5, 'IF', 'StrEq(FmlGet("Credit_Sig"),"N")', NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 6, 'BUSI', NULL, 112, 0, 5, NULL),
    (810, '10002', '5009', 7, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 8, 'LINK', NULL, 421, 0, 60, NULL),
    (810, '10002', '5009', 9, 'BUSI', NULL, 113, 0, 5, NULL),
    (810, '10002', '5009', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 13, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5009', 14, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5009', 15, 'END', NULL, NULL, 0, NULL, NULL);

-- 5010: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5010', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5010', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5010', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 7, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5010', 8, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5010', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5010', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5010', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5011: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/40; 4 BUSI 118/5}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5011', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5011', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5011', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 7, 'LINK', NULL, 422, 0, 40, NULL),
    (810, '10002', '5011', 8, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5011', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5011', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5011', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5012: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5012', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5012', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5012', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 7, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5012', 8, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5012', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5012', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5012', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- 5015: BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI 114/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (810, '10002', '5015', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 2, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 3, 'BUSI', NULL, 111, 0, 5, NULL),
    (810, '10002', '5015', 4, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 5, 'BUSI', NULL, 117, 0, 5, NULL),
    (810, '10002', '5015', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 7, 'LINK', NULL, 422, 0, 60, NULL),
    (810, '10002', '5015', 8, 'BUSI', NULL, 118, 0, 5, NULL),
    (810, '10002', '5015', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 10, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 11, 'BUSI', NULL, 114, 0, 5, NULL),
    (810, '10002', '5015', 12, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (810, '10002', '5015', 13, 'END', NULL, NULL, 0, NULL, NULL);

-- Route queue 806, business number 10007.
INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES
    (806, '10007', '040900', 1),
    (806, '10007', '040903', 2),
    (806, '10007', '040904', 3),
    (806, '10007', '140902', 4),
    (806, '10007', '312400', 5),
    (806, '10007', '312600', 6),
    (806, '10007', '313400', 7),
    (806, '10007', '330000', 8),
    (806, '10007', '405200', 9),
    (806, '10007', '800000', 10),
    (806, '10007', '800001', 11),
    (806, '10007', '860500', 12);

-- 040900: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '040900', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040900', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '040900', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '040900', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '040900', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040900', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 040903: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '040903', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040903', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '040903', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '040903', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '040903', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040903', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 040904: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '040904', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040904', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '040904', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '040904', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '040904', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '040904', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 140902: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '140902', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '140902', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '140902', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '140902', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '140902', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '140902', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 312400: BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK 406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {7 LINK 407/60; 8 BUSI 108/5}}}; 9 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '312400', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '312400', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 4, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 5, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '312400', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 7, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 8, 'LINK', '2', 406, 0, 60, NULL),
    (806, '10007', '312400', 9, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 10, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '312400', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 12, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '312400', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 15, 'BUSI', NULL, 107, 0, 5, NULL),
    (806, '10007', '312400', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 17, 'LINK', NULL, 407, 0, 60, NULL),
    (806, '10007', '312400', 18, 'BUSI', NULL, 108, 0, 5, NULL),
    (806, '10007', '312400', 19, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 20, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 21, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312400', 22, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '312400', 23, 'END', NULL, NULL, 0, NULL, NULL);

-- 312600: BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK 406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK 407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '312600', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '312600', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 4, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 5, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '312600', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 7, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 8, 'LINK', '2', 406, 0, 60, NULL),
    (806, '10007', '312600', 9, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 10, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '312600', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 12, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '312600', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 15, 'BUSI', NULL, 107, 0, 5, NULL),
    (806, '10007', '312600', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 17, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 18, 'LINK', NULL, 407, 0, 60, NULL),
    (806, '10007', '312600', 19, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 20, 'LINK', '2', 407, 0, 60, NULL),
    (806, '10007', '312600', 21, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 22, 'LINK', '3', 407, 0, 60, NULL),
    (806, '10007', '312600', 23, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 24, 'BUSI', NULL, 108, 0, 5, NULL),
    (806, '10007', '312600', 25, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 27, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '312600', 28, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '312600', 29, 'END', NULL, NULL, 0, NULL, NULL);

-- 313400: BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {3 LINK 406/60; 4 BUSI 106/5}} ELSE {5 BUSI 107/5; IF OK {6 LINK 407/60; 7 BUSI 108/5}}}; 8 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '313400', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '313400', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 4, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 5, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '313400', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 7, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '313400', 8, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '313400', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 10, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 11, 'BUSI', NULL, 107, 0, 5, NULL),
    (806, '10007', '313400', 12, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 13, 'LINK', NULL, 407, 0, 60, NULL),
    (806, '10007', '313400', 14, 'BUSI', NULL, 108, 0, 5, NULL),
    (806, '10007', '313400', 15, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 16, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 17, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '313400', 18, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '313400', 19, 'END', NULL, NULL, 0, NULL, NULL);

-- 330000: BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK 406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK 407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '330000', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '330000', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 4, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 5, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '330000', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 7, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 8, 'LINK', '2', 406, 0, 60, NULL),
    (806, '10007', '330000', 9, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 10, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '330000', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 12, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '330000', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 15, 'BUSI', NULL, 107, 0, 5, NULL),
    (806, '10007', '330000', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 17, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 18, 'LINK', NULL, 407, 0, 60, NULL),
    (806, '10007', '330000', 19, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 20, 'LINK', '2', 407, 0, 60, NULL),
    (806, '10007', '330000', 21, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 22, 'LINK', '3', 407, 0, 60, NULL),
    (806, '10007', '330000', 23, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 24, 'BUSI', NULL, 108, 0, 5, NULL),
    (806, '10007', '330000', 25, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 27, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '330000', 28, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '330000', 29, 'END', NULL, NULL, 0, NULL, NULL);

-- 405200: BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK 406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK 407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '405200', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '405200', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 4, 'IF', 'StrEq(FmlGet("Card_Sig"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 5, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '405200', 6, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 7, 'IF', 'StrEq(FmlGet("TransMedium"),"IC")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 8, 'LINK', '2', 406, 0, 60, NULL),
    (806, '10007', '405200', 9, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 10, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '405200', 11, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 12, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '405200', 13, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 14, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 15, 'BUSI', NULL, 107, 0, 5, NULL),
    (806, '10007', '405200', 16, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 17, 'IF', 'StrEq(FmlGet("TransMedium"),"TRACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 18, 'LINK', NULL, 407, 0, 60, NULL),
    (806, '10007', '405200', 19, 'ELSEIF', 'StrEq(FmlGet("TransMedium"),"FALLBACK")', NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 20, 'LINK', '2', 407, 0, 60, NULL),
    (806, '10007', '405200', 21, 'ELSE', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 22, 'LINK', '3', 407, 0, 60, NULL),
    (806, '10007', '405200', 23, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 24, 'BUSI', NULL, 108, 0, 5, NULL),
    (806, '10007', '405200', 25, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 26, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 27, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '405200', 28, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '405200', 29, 'END', NULL, NULL, 0, NULL, NULL);

-- 800000: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 105/5; IF OK {3 LINK 406/60; 4 BUSI 106/5}}; 5 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '800000', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '800000', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '800000', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '800000', 4, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '800000', 5, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '800000', 6, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '800000', 7, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '800000', 8, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '800000', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '800000', 10, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '800000', 11, 'END', NULL, NULL, 0, NULL, NULL);

-- 800001: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '800001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '800001', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '800001', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '800001', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '800001', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '800001', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 860500: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 105/5; IF OK {3 LINK 406/60}; 4 BUSI 106/5}; 5 BUSI 102/5; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (806, '10007', '860500', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '860500', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (806, '10007', '860500', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '860500', 4, 'BUSI', NULL, 105, 0, 5, NULL),
    (806, '10007', '860500', 5, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (806, '10007', '860500', 6, 'LINK', NULL, 406, 0, 60, NULL),
    (806, '10007', '860500', 7, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '860500', 8, 'BUSI', NULL, 106, 0, 5, NULL),
    (806, '10007', '860500', 9, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (806, '10007', '860500', 10, 'BUSI', NULL, 102, 0, 5, NULL),
    (806, '10007', '860500', 11, 'END', NULL, NULL, 0, NULL, NULL);

-- Route queue 800, business number 10005.
INSERT INTO M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO) VALUES
    (800, '10005', '1001', 1),
    (800, '10005', '1002', 2),
    (800, '10005', '1003', 3),
    (800, '10005', '1005', 4),
    (800, '10005', '1006', 5),
    (800, '10005', '1007', 6),
    (800, '10005', '1008', 7),
    (800, '10005', '1009', 8),
    (800, '10005', '1010', 9),
    (800, '10005', '1011', 10),
    (800, '10005', '1012', 11),
    (800, '10005', '1013', 12),
    (800, '10005', '1014', 13),
    (800, '10005', '1015', 14),
    (800, '10005', '2001', 15),
    (800, '10005', '2002', 16),
    (800, '10005', '2003', 17),
    (800, '10005', '2004', 18),
    (800, '10005', '2005', 19),
    (800, '10005', '2006', 20),
    (800, '10005', '2007', 21),
    (800, '10005', '2008', 22),
    (800, '10005', '2009', 23);

-- 1001: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1001', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1001', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1001', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1001', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1001', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1002: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1002', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1002', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1002', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1002', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1002', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1003: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1003', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1003', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1003', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1003', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1003', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1005: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1005', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1005', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1005', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1005', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1005', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1005', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1006: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1006', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1006', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1006', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1006', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1006', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1006', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1007: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1007', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1007', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1007', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1007', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1007', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1007', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1008: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1008', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1008', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1008', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1008', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1008', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1008', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1009: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1009', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1009', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1009', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1009', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1009', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1009', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1010: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1010', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1010', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1010', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1010', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1010', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1010', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1011: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1011', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1011', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1011', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1011', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1011', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1011', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1012: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1012', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1012', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1012', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1012', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1012', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1012', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1013: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1013', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1013', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1013', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1013', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1013', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1013', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1014: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1014', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1014', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1014', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1014', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1014', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1014', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 1015: BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '1015', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1015', 2, 'BUSI', NULL, 101, 0, 5, NULL),
    (800, '10005', '1015', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '1015', 4, 'BUSI', NULL, 102, 0, 5, NULL),
    (800, '10005', '1015', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '1015', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2001: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2001', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2001', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2001', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2001', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2001', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2001', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2002: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2002', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2002', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2002', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2002', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2002', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2002', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2003: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2003', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2003', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2003', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2003', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2003', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2003', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2004: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2004', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2004', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2004', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2004', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2004', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2004', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2005: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2005', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2005', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2005', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2005', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2005', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2005', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2006: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2006', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2006', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2006', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2006', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2006', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2006', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2007: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2007', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2007', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2007', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2007', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2007', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2007', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2008: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2008', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2008', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2008', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2008', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2008', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2008', 6, 'END', NULL, NULL, 0, NULL, NULL);

-- 2009: BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END
INSERT INTO M04_RouteLine (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO, KEYWORD, EXPR, MAILBOX, INT1, INT2, TEXT) VALUES
    (800, '10005', '2009', 1, 'BEGIN', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2009', 2, 'BUSI', NULL, 103, 0, 5, NULL),
    (800, '10005', '2009', 3, 'IF', 'StrEq(FmlGet("sZevRespCode"),"000")', NULL, NULL, NULL, NULL),
    (800, '10005', '2009', 4, 'BUSI', NULL, 104, 0, 5, NULL),
    (800, '10005', '2009', 5, 'ENDIF', NULL, NULL, NULL, NULL, NULL),
    (800, '10005', '2009', 6, 'END', NULL, NULL, 0, NULL, NULL);
