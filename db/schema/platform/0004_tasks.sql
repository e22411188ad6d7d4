-- The platform's tasks: the programs of each application node that the operator console lists and
-- starts or stops through task control. MQ_ID is the mailbox the task serves (the route queue of a
-- RouteEngine, the business mailbox of a FlowEngine).
CREATE TABLE ZEV_TASK (
    AP_NO        INTEGER     NOT NULL,
    TASK_NAME    VARCHAR(32) NOT NULL,
    START_FLAG   INTEGER     NOT NULL,
    MAX_PROC_NUM INTEGER     NOT NULL,
    PROC_NUM     INTEGER     NOT NULL,
    TYPE         VARCHAR(2)  NOT NULL,
    MQ_ID        VARCHAR(5)  NOT NULL,
    PRIMARY KEY (AP_NO, TASK_NAME, MQ_ID)
);
