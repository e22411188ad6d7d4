-- Routing configuration, read by the route compiler to write the route plug-in of a route queue: the
-- script-function table that the expression translator of every compiler reads, the business numbers,
-- the route scripts of each queue (one per business number and inner transaction code, compared in the
-- order of SERINO) and their lines in line order. Text widths are those of the compilers' host values.
-- Write access to these tables is code execution on the nodes: the compilers turn them into plug-ins.

-- Script functions: the name a script calls, the C function it stands for, and that function's
-- return type (0 char, 1 short, 2 string, 3 long, 4 float, 5 double).
CREATE TABLE M04_ScriptFun (
    FUN_NAME    VARCHAR(99) NOT NULL PRIMARY KEY,
    TARGET_NAME VARCHAR(99) NOT NULL,
    RET_TYPE    SMALLINT    NOT NULL CHECK (RET_TYPE BETWEEN 0 AND 5)
);

-- The business numbers of the configuration: every route plug-in dispatches on all of them.
CREATE TABLE M04_BusiNum (
    BUSI_NUM VARCHAR(6) NOT NULL PRIMARY KEY
);

-- The route scripts of a route queue (SWITCH_MQ), one per business number and inner code.
CREATE TABLE M04_RouteTrn (
    SWITCH_MQ SMALLINT    NOT NULL,
    BUSI_NUM  VARCHAR(6)  NOT NULL REFERENCES M04_BusiNum (BUSI_NUM),
    TRN_CODE  VARCHAR(10) NOT NULL,
    SERINO    SMALLINT    NOT NULL,
    PRIMARY KEY (SWITCH_MQ, BUSI_NUM, TRN_CODE),
    UNIQUE (SWITCH_MQ, SERINO)
);

-- The lines of a route script in line order: the keyword, the expression (a condition, or the switch
-- number of LINK, BUSI and POST), the mailbox, the first integer (reversal mode; the destination of
-- END and ROLLBACK), the second integer (step time-out) and the text (post count).
CREATE TABLE M04_RouteLine (
    SWITCH_MQ SMALLINT     NOT NULL,
    BUSI_NUM  VARCHAR(6)   NOT NULL,
    TRN_CODE  VARCHAR(10)  NOT NULL,
    SERINO    SMALLINT     NOT NULL,
    KEYWORD   VARCHAR(32),
    EXPR      VARCHAR(512),
    MAILBOX   SMALLINT,
    INT1      INTEGER,
    INT2      INTEGER,
    TEXT      VARCHAR(64),
    PRIMARY KEY (SWITCH_MQ, BUSI_NUM, TRN_CODE, SERINO),
    FOREIGN KEY (SWITCH_MQ, BUSI_NUM, TRN_CODE) REFERENCES M04_RouteTrn (SWITCH_MQ, BUSI_NUM, TRN_CODE)
);
