-- Security configuration of queues 851 and 847 for the guard compiler: the script functions the
-- scripts call, the scripts of queue 851 (the ISO 8583 link 440: class-12 rows put the MAC of a request
-- into CS_msg_authncode, class-11 rows compare the MAC of an answer with the one it carries and set
-- iSecuStatus) and its security script table, grouped by class. Queue 847 has no rows: its plug-in
-- refuses every message. The build generates libguardgen851 and libguardgen847 from these rows.

INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES
    ('FmlGet', '_FunFmlGet', 2),
    ('FmlSet', '_ZEVFmlSet', 3),
    ('StrEq', '_FunSEQ', 1),
    ('Not', '_FunNOT', 1),
    ('MacDeal', 'MacDeal', 3);

INSERT INTO M04_SecuScript (SECU_MQ, SCRIPT_A, SCRIPT_B) VALUES (851, 440, 85100), (851, 440, 85101);
INSERT INTO M04_SecuLine (SECU_MQ, SCRIPT_A, SCRIPT_B, SERINO, KEYWORD, EXPR, COMMENT) VALUES
    (851, 440, 85100, 1, 'IF', 'Not(MacDeal(FmlGet("CS_mestypeid")))', 'the MAC of the request'),
    (851, 440, 85100, 2, 'RUNFUN', 'FmlSet("CS_msg_authncode",FmlGet("Mac_Out"))', NULL),
    (851, 440, 85100, 3, 'ENDIF', NULL, NULL),
    (851, 440, 85101, 1, 'IF', 'Not(MacDeal(FmlGet("CS_mestypeid")))', 'the MAC of the answer'),
    (851, 440, 85101, 2, 'IF', 'StrEq(FmlGet("Mac_Out"),FmlGet("CS_msg_authncode"))', 'equal to the one it carries'),
    (851, 440, 85101, 3, 'RUNFUN', 'FmlSet("iSecuStatus","000")', NULL),
    (851, 440, 85101, 4, 'ELSE', NULL, NULL),
    (851, 440, 85101, 5, 'RUNFUN', 'FmlSet("iSecuStatus","001")', NULL),
    (851, 440, 85101, 6, 'ENDIF', NULL, NULL),
    (851, 440, 85101, 7, 'ENDIF', NULL, NULL);
INSERT INTO M04_SecuTrn (SECU_MQ, SERINO, MSG_CLASS, BUSI_NUM, TRN_CODE, SWITCH_NUM, SECU_NUM, SCRIPT_A, SCRIPT_B) VALUES
    (851, 1, 11, '10002', '1006', 1, 2, 440, 85101),
    (851, 2, 11, '10002', '2002', 1, 2, 440, 85101),
    (851, 3, 11, '10002', '2003', 1, 2, 440, 85101),
    (851, 4, 11, '10002', '2003', 2, 2, 440, 85101),
    (851, 5, 11, '10002', '2003', 3, 2, 440, 85101),
    (851, 6, 11, '10002', '2004', 1, 2, 440, 85101),
    (851, 7, 11, '10002', '2004', 2, 2, 440, 85101),
    (851, 8, 12, '10002', '1004', 1, 1, 440, 85100),
    (851, 9, 12, '10002', '1004', 2, 1, 440, 85100),
    (851, 10, 12, '10002', '1004', 3, 1, 440, 85100),
    (851, 11, 12, '10002', '1006', 1, 1, 440, 85100),
    (851, 12, 12, '10002', '1006', 2, 1, 440, 85100),
    (851, 13, 12, '10002', '1006', 3, 1, 440, 85100),
    (851, 14, 12, '10002', '1014', 1, 1, 440, 85100),
    (851, 15, 12, '10002', '1014', 2, 1, 440, 85100),
    (851, 16, 12, '10002', '1014', 3, 1, 440, 85100),
    (851, 17, 12, '10002', '2002', 1, 1, 440, 85100),
    (851, 18, 12, '10002', '2003', 1, 1, 440, 85100),
    (851, 19, 12, '10002', '2003', 2, 1, 440, 85100),
    (851, 20, 12, '10002', '2003', 3, 1, 440, 85100),
    (851, 21, 12, '10002', '2004', 1, 1, 440, 85100),
    (851, 22, 12, '10002', '2004', 2, 1, 440, 85100);
