-- Lines of the layout scripts of DCC channels (pack types 0 and 5), in line order: the tagged field
-- or control keyword, the field's name in the DCC body and its DCC type (the first character picks
-- the conversion), and with DEAL_AFT_FLAG set the expression that supplies the value.
CREATE TABLE M03_DccLine (
    CHNL_ID       SMALLINT     NOT NULL,
    FMTSPT_ID     INTEGER      NOT NULL,
    SERINO        SMALLINT     NOT NULL,
    FLD_NAME      VARCHAR(20)  NOT NULL,
    DEAL_AFT_FLAG SMALLINT     NOT NULL,
    EXT_FLD_NAME  VARCHAR(64),
    FUN_NAME      VARCHAR(512),
    LINE_MEMO     VARCHAR(128),
    FLD_TYPE      CHAR(1),
    PRIMARY KEY (CHNL_ID, FMTSPT_ID, SERINO),
    FOREIGN KEY (CHNL_ID, FMTSPT_ID) REFERENCES M03_FmtScript (CHNL_ID, FMTSPT_ID)
);
