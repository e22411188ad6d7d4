-- Layout configuration of the channels, read by the layout compiler to write a channel-layout
-- plug-in: the channel row, the outer-to-inner transaction-code conversion, the layout scripts with
-- their lines, and the rows that pick a layout for a message. Text widths are those of the compiler's
-- host values. Rows are read in the order of their serial numbers (SERINO).

-- One row per channel: its attributes, pre- and after-function and notes.
CREATE TABLE M03_Chnl (
    CHNL_ID        SMALLINT     NOT NULL PRIMARY KEY,
    CHNL_ATTR      SMALLINT     NOT NULL,
    COMM_MQ        SMALLINT     NOT NULL,
    SECU_MQ        SMALLINT     NOT NULL,
    PACK_TYPE      SMALLINT     NOT NULL,
    UNPACK_SECTYPE SMALLINT     NOT NULL,
    PACK_SECTYPE   SMALLINT     NOT NULL,
    PRE_FLAG       SMALLINT     NOT NULL,
    PRE_FUN        VARCHAR(100),
    AFT_FLAG       SMALLINT     NOT NULL,
    AFT_FUN        VARCHAR(100),
    NOTE1          VARCHAR(32),
    NOTE2          VARCHAR(32),
    NOTE3          VARCHAR(64)
);

-- Outer-to-inner transaction-code conversion; BRANCH "ZZZ" matches any branch.
CREATE TABLE M03_ChnlTrnCode (
    CHNL_ID     SMALLINT    NOT NULL REFERENCES M03_Chnl (CHNL_ID),
    SERINO      SMALLINT    NOT NULL,
    EXT_CODE    VARCHAR(10) NOT NULL,
    BRANCH      VARCHAR(20) NOT NULL,
    TRN_CODE    VARCHAR(10) NOT NULL,
    BUSI_NUM    VARCHAR(6)  NOT NULL,
    TRN_REVMODE SMALLINT    NOT NULL,
    SWITCH_MQ   SMALLINT    NOT NULL,
    CLEAR_FLAG  SMALLINT    NOT NULL CHECK (CLEAR_FLAG BETWEEN 0 AND 255),
    PRIMARY KEY (CHNL_ID, SERINO)
);

-- Layout scripts: SPT_TYPE above 9 unpacks the peer's record, 9 or less packs it.
CREATE TABLE M03_FmtScript (
    CHNL_ID   SMALLINT NOT NULL REFERENCES M03_Chnl (CHNL_ID),
    FMTSPT_ID INTEGER  NOT NULL,
    SPT_TYPE  SMALLINT NOT NULL,
    PRIMARY KEY (CHNL_ID, FMTSPT_ID)
);

-- Lines of a layout script in line order: the field and its width (fixed positions) or separator,
-- and with DEAL_AFT_FLAG set the expression that supplies the value.
CREATE TABLE M03_FmtLine (
    CHNL_ID       SMALLINT     NOT NULL,
    FMTSPT_ID     INTEGER      NOT NULL,
    SERINO        SMALLINT     NOT NULL,
    FLD_NAME      VARCHAR(20)  NOT NULL,
    FLD_LEN       SMALLINT,
    SEP_CHAR      VARCHAR(10),
    DEAL_AFT_FLAG SMALLINT     NOT NULL,
    FUN_NAME      VARCHAR(512),
    LINE_MEMO     VARCHAR(128),
    PRIMARY KEY (CHNL_ID, FMTSPT_ID, SERINO),
    FOREIGN KEY (CHNL_ID, FMTSPT_ID) REFERENCES M03_FmtScript (CHNL_ID, FMTSPT_ID)
);

-- Which layout script converts a message: by class, business number, inner code and switch number
-- (PROC_STEP); BITMAP is the hexadecimal bitmap of an ISO 8583 channel's pack rows.
CREATE TABLE M03_FmtDispatch (
    CHNL_ID   SMALLINT    NOT NULL,
    SERINO    SMALLINT    NOT NULL,
    MSG_CLASS SMALLINT    NOT NULL,
    BUSI_NUM  VARCHAR(6)  NOT NULL,
    TRN_CODE  VARCHAR(10) NOT NULL,
    PROC_STEP SMALLINT    NOT NULL,
    FMTSPT_ID INTEGER     NOT NULL,
    BITMAP    VARCHAR(32),
    PRIMARY KEY (CHNL_ID, SERINO),
    FOREIGN KEY (CHNL_ID, FMTSPT_ID) REFERENCES M03_FmtScript (CHNL_ID, FMTSPT_ID)
);
