// Task management: the node's tasks from the platform database, and the operator's START, STOP and
// QUIT commands. A command line is read into a bounded buffer and split into its words; the task name
// goes to task control, which starts only the programs it knows.
#include "console.h"
#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "jobctl.h"
#include "kol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <unistd.h>

namespace console {

namespace {

constexpr size_t kLineMax = 255;

// START or STOP node task: shown, carried out by task control, its result shown.
void Command(const std::string &line) {
    std::istringstream in(line);
    std::string cmd, ap, task;
    in >> cmd >> ap >> task;
    bool start = cmd.compare(0, 5, "START") == 0;
    int ap_no = atoi(ap.c_str());
    if (task.size() > 32) task.resize(32);
    fprintf(stderr, "\n\t\t---------------%s ap号为[%d],进程名为[%s]的任务---------\n", start ? "正在启动" : "正在停止",
            ap_no, task.c_str());
    if (!start)
        kolDebug("slInputCommand = %s,slInputApNo = %s,slInputTaskName = %s", cmd.c_str(), ap.c_str(), task.c_str());
    int rc = start ? StartTask(task.data(), ap_no) : StopTask(task.data(), ap_no);
    fprintf(stderr, "\n\t\t---------------%s----------\n",
            start ? (rc == 0 ? "该任务启动成功！" : "该任务启动失败！") : (rc == 0 ? "该任务停止成功！" : "该任务停止失败！"));
    sleep(2);
}

enum class Word { kQuit, kStart, kStop, kOther };

Word FirstWord(const std::string &line) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    if (w.compare(0, 4, "QUIT") == 0) return Word::kQuit;
    if (w.compare(0, 5, "START") == 0) return Word::kStart;
    if (w.compare(0, 4, "STOP") == 0) return Word::kStop;
    return Word::kOther;
}

// One row of the task cursor, its texts trimmed.
void ShowRow(zevdb::Stmt &cur) {
    short ap = 0, flag = 0, max = 0, num = 0;
    char name[33] = "", type[3] = "", mq[6] = "";
    cur.Get(1, ap);
    cur.Get(2, name);
    cur.Get(3, flag);
    cur.Get(4, max);
    cur.Get(5, num);
    cur.Get(6, type);
    cur.Get(7, mq);
    StrTrim(name, 'B');
    StrTrim(type, 'B');
    StrTrim(mq, 'B');
    fprintf(stderr, "\t%-5d %-20s %-8d %-6d %6d %8s %5s \n", ap, name, flag, max, num, type, mq);
}

}  // namespace

void Tasks() {
    ReadLine(kLineMax);  // the rest of the menu's answer
    Clear();
    fprintf(stderr, "\n\t\t-----------需要管理的任务列表及情况--------\n\n");
    int rc = ZEVDbopen();
    if (rc != 0) {
        fprintf(stderr, "busi open database error,sqlcode=[%d]\n", rc);
        return;
    }
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Stmt cur;
    rc = db.Prepare(cur, "SELECT AP_NO, TASK_NAME, START_FLAG, MAX_PROC_NUM, PROC_NUM, TYPE, MQ_ID FROM ZEV_TASK "
                         "ORDER BY AP_NO, TASK_NAME, MQ_ID");
    if (rc != 0) {
        fprintf(stderr, "Delcare TASK_CUR Error!,SQLCODE=[%d]\n", rc);
        ZEVDbclose();
        return;
    }
    fprintf(stderr, "\tAP_NO TASK_NAME    START_FLAG MAX_PROC_NUM PROC_NUM   TYPE   MQ_ID    \n");
    int rows = 0;
    bool first = true;
    while ((rc = cur.Fetch()) == 0) {
        first = false;
        ShowRow(cur);
        if (++rows % 20 != 0) continue;
        fprintf(stderr, "\n\n\t[请输入{START|STOP|QUIT} AP_NO TaskName]: ");
        std::string line = ReadLine(kLineMax);
        Word w = FirstWord(line);
        if (w == Word::kQuit) {
            ZEVDbclose();
            return;
        }
        if (w != Word::kOther) Command(line);
    }
    if (first && rc < 0) fprintf(stderr, "Open TASK_CUR Error!,SQLCODE=[%d]\n", rc);
    cur.Reset();
    for (;;) {
        fprintf(stderr, "\n\n\t[请输入[START{STOP|QUIT} AP_NO TaskName]: ");
        std::string line = ReadLine(kLineMax);
        Word w = FirstWord(line);
        if (w == Word::kOther) continue;
        if (w == Word::kStart) sleep(2);
        if (w != Word::kQuit) Command(line);
        break;
    }
    ZEVDbclose();
}

}  // namespace console
