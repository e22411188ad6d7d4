-- The script functions the layout lines of the channels call (table M04_ScriptFun): the layout
-- compiler turns a call of FUN_NAME into a call of TARGET_NAME. Loaded with the channels' rows.

INSERT INTO M04_ScriptFun (FUN_NAME, TARGET_NAME, RET_TYPE) VALUES
    ('_FunFillbuf', '_FunFillbuf', 2);
