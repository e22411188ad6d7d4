-- Lines of the layout scripts of XML channels (pack types 1, 7 and 8), in line order: the tagged field
-- or control keyword, the element's path and ordinal, with DEAL_AFT_FLAG set the expression that
-- supplies the value, and for pack types 7 and 8 whether an attribute is meant (ATTR_FLAG, a number)
-- and its name. Pack type 1 takes names of 20 characters and paths and ordinals of 50.
CREATE TABLE M03_XmlLine (
    CHNL_ID       SMALLINT     NOT NULL,
    FMTSPT_ID     INTEGER      NOT NULL,
    SERINO        SMALLINT     NOT NULL,
    FLD_NAME      VARCHAR(39)  NOT NULL,
    DEAL_AFT_FLAG SMALLINT     NOT NULL,
    XML_PATH      VARCHAR(69),
    XML_ORD       VARCHAR(69),
    FUN_NAME      VARCHAR(512),
    LINE_MEMO     VARCHAR(128),
    ATTR_FLAG     VARCHAR(2),
    ATTR_NAME     VARCHAR(44),
    PRIMARY KEY (CHNL_ID, FMTSPT_ID, SERINO),
    FOREIGN KEY (CHNL_ID, FMTSPT_ID) REFERENCES M03_FmtScript (CHNL_ID, FMTSPT_ID)
);
