-- Routing rules by transaction code: the channel mailbox a front port with CHNL_FLAG 0 sends a
-- request to when its body names the code (libuserflow loads the table once per process).
CREATE TABLE M02_TranRule (
    BRANCH_F  VARCHAR(9)  NOT NULL DEFAULT '',
    TRNCODE   VARCHAR(10) NOT NULL,
    PORT_CHNL SMALLINT    NOT NULL,
    AP_LIST   VARCHAR(40) NOT NULL DEFAULT '',
    ERR_CODE  VARCHAR(40) NOT NULL DEFAULT '',
    ERR_MAX   SMALLINT    NOT NULL DEFAULT 0,
    ERR_TIME  INTEGER     NOT NULL DEFAULT 0,
    PRIMARY KEY (BRANCH_F, TRNCODE)
);
