-- Business-flow configuration of mailboxes 102, 107 and 108 for the flow compiler: the user functions
-- the scripts call, each mailbox's scripts (one line calling one user function, whose result the
-- script drops: the step's outcome travels in the message) and its flow script table (business
-- number 10007, switch number 1, class 12). Mailboxes 103 and 104 have no rows: their plug-ins refuse
-- every message. The build generates libflow102, 107, 108, 103 and 104 (the plug-ins FlowEngine loads)
-- from these rows.

INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES
    ('p0409_sorp_out', '_p0409_sorp_out', 3),
    ('p4093_sorp_out', '_p4093_sorp_out', 3),
    ('p4094_sorp_out', '_p4094_sorp_out', 3),
    ('p4092_sorp_out', '_p4092_sorp_out', 3),
    ('P3124_hodi_out', '_P3124_hodi_out', 3),
    ('P3126_hodi_out', '_P3126_hodi_out', 3),
    ('P3134_hodi_out', '_P3134_hodi_out', 3),
    ('P3300_hodi_out', '_P3300_hodi_out', 3),
    ('P4020_hodi_out', '_P4020_hodi_out', 3),
    ('P8000_hodi_out', '_P8000_hodi_out', 3),
    ('P8001_hodi_out', '_P8001_hodi_out', 3),
    ('P8605_hodi_out', '_P8605_hodi_out', 3),
    ('P3124_cups_in', '_P3124_cups_in', 3),
    ('P3126_cups_in', '_P3126_cups_in', 3),
    ('P3300_cups_in', '_P3300_cups_in', 3),
    ('P4020_cups_in', '_P4020_cups_in', 3),
    ('P3124_cups_out', '_P3124_cups_out', 3),
    ('P3126_cups_out', '_P3126_cups_out', 3),
    ('P3300_cups_out', '_P3300_cups_out', 3),
    ('P4020_cups_out', '_P4020_cups_out', 3);

-- Mailbox 102.
INSERT INTO M04_FlowScript (MAILBOX, SCRIPT_NUM) VALUES
    (102, 4090),
    (102, 4093),
    (102, 4094),
    (102, 4092),
    (102, 3124),
    (102, 3126),
    (102, 3134),
    (102, 3300),
    (102, 4020),
    (102, 8000),
    (102, 8001),
    (102, 8605);
INSERT INTO M04_FlowLine (MAILBOX, SCRIPT_NUM, SERINO, KEYWORD, EXPR, COMMENT) VALUES
    (102, 4090, 1, 'RUNFUN', 'p0409_sorp_out()', NULL),
    (102, 4093, 1, 'RUNFUN', 'p4093_sorp_out()', NULL),
    (102, 4094, 1, 'RUNFUN', 'p4094_sorp_out()', NULL),
    (102, 4092, 1, 'RUNFUN', 'p4092_sorp_out()', NULL),
    (102, 3124, 1, 'RUNFUN', 'P3124_hodi_out()', NULL),
    (102, 3126, 1, 'RUNFUN', 'P3126_hodi_out()', NULL),
    (102, 3134, 1, 'RUNFUN', 'P3134_hodi_out()', NULL),
    (102, 3300, 1, 'RUNFUN', 'P3300_hodi_out()', NULL),
    (102, 4020, 1, 'RUNFUN', 'P4020_hodi_out()', NULL),
    (102, 8000, 1, 'RUNFUN', 'P8000_hodi_out()', NULL),
    (102, 8001, 1, 'RUNFUN', 'P8001_hodi_out()', NULL),
    (102, 8605, 1, 'RUNFUN', 'P8605_hodi_out()', NULL);
INSERT INTO M04_FlowTrn (MAILBOX, SERINO, TRN_CODE, BUSI_NUM, SWITCH_NUM, MSG_CLASS, SCRIPT_NUM) VALUES
    (102, 1, '040900', '10007', 1, 12, 4090),
    (102, 2, '040903', '10007', 1, 12, 4093),
    (102, 3, '040904', '10007', 1, 12, 4094),
    (102, 4, '140902', '10007', 1, 12, 4092),
    (102, 5, '312400', '10007', 1, 12, 3124),
    (102, 6, '312600', '10007', 1, 12, 3126),
    (102, 7, '313400', '10007', 1, 12, 3134),
    (102, 8, '330000', '10007', 1, 12, 3300),
    (102, 9, '405200', '10007', 1, 12, 4020),
    (102, 10, '800000', '10007', 1, 12, 8000),
    (102, 11, '800001', '10007', 1, 12, 8001),
    (102, 12, '860500', '10007', 1, 12, 8605);

-- Mailbox 107.
INSERT INTO M04_FlowScript (MAILBOX, SCRIPT_NUM) VALUES
    (107, 3124),
    (107, 3126),
    (107, 3300),
    (107, 4020);
INSERT INTO M04_FlowLine (MAILBOX, SCRIPT_NUM, SERINO, KEYWORD, EXPR, COMMENT) VALUES
    (107, 3124, 1, 'RUNFUN', 'P3124_cups_in()', NULL),
    (107, 3126, 1, 'RUNFUN', 'P3126_cups_in()', NULL),
    (107, 3300, 1, 'RUNFUN', 'P3300_cups_in()', NULL),
    (107, 4020, 1, 'RUNFUN', 'P4020_cups_in()', NULL);
INSERT INTO M04_FlowTrn (MAILBOX, SERINO, TRN_CODE, BUSI_NUM, SWITCH_NUM, MSG_CLASS, SCRIPT_NUM) VALUES
    (107, 1, '312400', '10007', 1, 12, 3124),
    (107, 2, '312600', '10007', 1, 12, 3126),
    (107, 3, '330000', '10007', 1, 12, 3300),
    (107, 4, '405200', '10007', 1, 12, 4020);

-- Mailbox 108.
INSERT INTO M04_FlowScript (MAILBOX, SCRIPT_NUM) VALUES
    (108, 3124),
    (108, 3126),
    (108, 3300),
    (108, 4020);
INSERT INTO M04_FlowLine (MAILBOX, SCRIPT_NUM, SERINO, KEYWORD, EXPR, COMMENT) VALUES
    (108, 3124, 1, 'RUNFUN', 'P3124_cups_out()', NULL),
    (108, 3126, 1, 'RUNFUN', 'P3126_cups_out()', NULL),
    (108, 3300, 1, 'RUNFUN', 'P3300_cups_out()', NULL),
    (108, 4020, 1, 'RUNFUN', 'P4020_cups_out()', NULL);
INSERT INTO M04_FlowTrn (MAILBOX, SERINO, TRN_CODE, BUSI_NUM, SWITCH_NUM, MSG_CLASS, SCRIPT_NUM) VALUES
    (108, 1, '312400', '10007', 1, 12, 3124),
    (108, 2, '312600', '10007', 1, 12, 3126),
    (108, 3, '330000', '10007', 1, 12, 3300),
    (108, 4, '405200', '10007', 1, 12, 4020);
