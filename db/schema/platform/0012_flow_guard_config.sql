-- Business-flow and security configuration, read by the flow compiler and the guard compiler to write
-- the flow plug-in of a business mailbox and the security plug-in of a security queue. Script lines
-- are read in SERINO order; dispatch rows are tested by the plug-in in SERINO order. Text widths are
-- those of the compilers' host values. Write access to these tables is code execution on the nodes:
-- the compilers turn them into plug-ins.

-- The flow scripts of a mailbox: _FunTrn<SCRIPT_NUM>.
CREATE TABLE M04_FlowScript (
    MAILBOX    SMALLINT NOT NULL,
    SCRIPT_NUM SMALLINT NOT NULL,
    PRIMARY KEY (MAILBOX, SCRIPT_NUM)
);

-- The flow script table of a mailbox: inner code, business number, switch number and message class
-- select the script.
CREATE TABLE M04_FlowTrn (
    MAILBOX    SMALLINT    NOT NULL,
    SERINO     SMALLINT    NOT NULL,
    TRN_CODE   VARCHAR(10) NOT NULL,
    BUSI_NUM   VARCHAR(6)  NOT NULL,
    SWITCH_NUM SMALLINT    NOT NULL,
    MSG_CLASS  SMALLINT    NOT NULL,
    SCRIPT_NUM SMALLINT    NOT NULL,
    PRIMARY KEY (MAILBOX, SERINO),
    FOREIGN KEY (MAILBOX, SCRIPT_NUM) REFERENCES M04_FlowScript (MAILBOX, SCRIPT_NUM)
);

-- The lines of a flow script: keyword, expression and a comment that is not written.
CREATE TABLE M04_FlowLine (
    MAILBOX    SMALLINT NOT NULL,
    SCRIPT_NUM SMALLINT NOT NULL,
    SERINO     SMALLINT NOT NULL,
    KEYWORD    VARCHAR(32),
    EXPR       VARCHAR(512),
    COMMENT    VARCHAR(128),
    PRIMARY KEY (MAILBOX, SCRIPT_NUM, SERINO),
    FOREIGN KEY (MAILBOX, SCRIPT_NUM) REFERENCES M04_FlowScript (MAILBOX, SCRIPT_NUM)
);

-- The security scripts of a security queue: _FunSecu<SCRIPT_A>_<SCRIPT_B>.
CREATE TABLE M04_SecuScript (
    SECU_MQ  SMALLINT NOT NULL,
    SCRIPT_A SMALLINT NOT NULL,
    SCRIPT_B INTEGER  NOT NULL,
    PRIMARY KEY (SECU_MQ, SCRIPT_A, SCRIPT_B)
);

-- The security script table of a queue: message class (nonzero), business number, inner code,
-- switch number and security number select the script. Rows are grouped by class and, within a
-- class, by business number when SERINO is so ordered.
CREATE TABLE M04_SecuTrn (
    SECU_MQ    SMALLINT    NOT NULL,
    SERINO     SMALLINT    NOT NULL,
    MSG_CLASS  SMALLINT    NOT NULL CHECK (MSG_CLASS <> 0),
    BUSI_NUM   VARCHAR(6)  NOT NULL,
    TRN_CODE   VARCHAR(10) NOT NULL,
    SWITCH_NUM SMALLINT    NOT NULL,
    SECU_NUM   SMALLINT    NOT NULL,
    SCRIPT_A   SMALLINT    NOT NULL,
    SCRIPT_B   INTEGER     NOT NULL,
    PRIMARY KEY (SECU_MQ, SERINO),
    FOREIGN KEY (SECU_MQ, SCRIPT_A, SCRIPT_B) REFERENCES M04_SecuScript (SECU_MQ, SCRIPT_A, SCRIPT_B)
);

-- The lines of a security script: keyword, expression and a comment written above the line.
CREATE TABLE M04_SecuLine (
    SECU_MQ  SMALLINT NOT NULL,
    SCRIPT_A SMALLINT NOT NULL,
    SCRIPT_B INTEGER  NOT NULL,
    SERINO   SMALLINT NOT NULL,
    KEYWORD  VARCHAR(32),
    EXPR     VARCHAR(128),
    COMMENT  VARCHAR(128),
    PRIMARY KEY (SECU_MQ, SCRIPT_A, SCRIPT_B, SERINO),
    FOREIGN KEY (SECU_MQ, SCRIPT_A, SCRIPT_B) REFERENCES M04_SecuScript (SECU_MQ, SCRIPT_A, SCRIPT_B)
);
