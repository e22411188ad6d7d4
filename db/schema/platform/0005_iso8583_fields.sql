-- Field rows of the ISO 8583 channels, read by the layout compiler in its ISO 8583 mode: one row per
-- ISO 8583 field number that a channel knows. FLD_ID 1 stands for the message type and the bitmap
-- behind it. FLD_TYPE, FLD_ATTR and FLD_LEN are the codec type, fill mode and length handed to
-- PackBuf / UnpackBuf (the length is exact for the fixed types, the largest accepted for the
-- variable ones). NULLNOTPACK '1': an empty value leaves the field out of a packed message.
-- DEALAFTFLAG 1 stores an unpacked field from the expression FUNNAME; BEFOREFLAG 1 packs from the
-- expression BEFORENAME. Expressions become code on the nodes: write access to this table is
-- code execution there.
CREATE TABLE M03_8583_Fld (
    MQ_ID       SMALLINT     NOT NULL,
    FLD_ID      SMALLINT     NOT NULL CHECK (FLD_ID BETWEEN 1 AND 128),
    FLD_NAME    VARCHAR(64)  NOT NULL,
    FLD_TYPE    SMALLINT     NOT NULL,
    FLD_ATTR    SMALLINT     NOT NULL,
    FLD_LEN     SMALLINT     NOT NULL CHECK (FLD_LEN >= 0),
    NULLNOTPACK CHAR(1)      NOT NULL,
    DEALAFTFLAG SMALLINT     NOT NULL,
    FUNNAME     VARCHAR(512),
    BEFOREFLAG  SMALLINT     NOT NULL,
    BEFORENAME  VARCHAR(512),
    PRIMARY KEY (MQ_ID, FLD_ID)
);
