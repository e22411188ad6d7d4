/*
 * jobctl.h - task control (libjobctl): starts and stops a program of the node on the operator's word.
 *
 * A task is a row of the task table (ZEV_TASK: application node, task name, mailbox MQ_ID) whose name
 * is one of the programs task control knows; nothing else can be started, and a task name is never
 * handed to a shell. Known programs, each started with its mailbox and stopped through the pid file
 * it reports in $ZEV_DIR/run:
 *
 *   task name     started as                     pid file
 *   RouteEngine   <bin>/RouteEngine -m <MQ_ID>   switch<MQ_ID as %03d>.pid
 *   FlowEngine    <bin>/FlowEngine -q <MQ_ID>    bu<MQ_ID as %03d>.pid
 *
 * <bin> is ZEV_BIN_DIR, or $ZEV_DIR/bin. The row is read on the process connection, which must be
 * open (ZEVDbopen). A start runs the program with fork and exec and waits (10 s at most) for its
 * starter to end with 0 after the program made itself a daemon; it is refused while the task runs.
 * A stop sends SIGTERM to the pid of the pid file, when that process is the task's program, and waits
 * (10 s at most) for it to end. Every start and stop is written to the caller's debug file.
 *
 * Results: 0 done; -1 refused or failed (the reason in the debug file).
 */
#ifndef JOBCTL_H
#define JOBCTL_H

#ifdef __cplusplus
extern "C" {
#endif

int StartTask(char *sTaskName, int iApNo);
int StopTask(char *sTaskName, int iApNo);

#ifdef __cplusplus
}
#endif

#endif /* JOBCTL_H */
