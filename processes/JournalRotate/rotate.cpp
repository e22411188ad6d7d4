// The journal rotation. Of the two journal tables one is current (TRANREC_CURRENT): the transaction
// user functions write the table the control row names (_FunCutTranrec) and never change it, so this
// is the journal's one rotation. A rotation copies the other table's rows into TRANREC_HISTROY once,
// empties it and makes it current. All of it is one unit of work that runs beside no other writer
// (BeginAlone) from its first statement: no transaction writes a journal row while the rows are
// copied and removed, and no other rotation runs. A run cut short at any point (an error, a kill, a
// lost connection) leaves the tables as they were, and the next run does the whole rotation, so no
// row is lost or archived twice.
#include "rotate.h"

#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "zevplat.h"

#include <csignal>
#include <cstring>

namespace journal {

namespace {

constexpr const char *kJournalTables[] = {"TRANREC_A", "TRANREC_B"};
constexpr zevdb::TableList kJournal(kJournalTables);

// Where a kill can cut the unit of work; armed by a test only (ZevFaultArm).
void KillPoint(const char *site) {
    if (ZEV_FAULT(site) != 0) raise(SIGKILL);
}

// Ends a failed run: its unit of work rolled back, the connection closed.
int Failed() {
    rollback_work();
    ZEVDbclose();
    return 255;
}

}  // namespace

int Rotate(FILE *out) {
    fprintf(out, "START:开始切表......\n");
    if (ZEVDbopenbusi() != 0) {
        fprintf(out, "\t错误：数据库连接错误! \n");
        return 255;
    }
    zevdb::Connection &db = zevdb::ProcessConnection();
    db.BeginAlone();  // the reading of the current name already runs alone: one rotation at a time

    char current[11] = "";
    zevdb::Stmt sel;
    int rc = db.Prepare(sel, "SELECT TABLE_NAME FROM TRANREC_CURRENT WHERE CTL_ID = 1");
    if (rc == 0) rc = sel.Fetch();
    if (rc == 0) rc = sel.Get(1, current);
    sel.Reset();
    if (rc == 100 || rc == -100) {
        fprintf(out, "\tERROR：当前流水表中没有数据,SQLCODE=[%d]\n", rc);
        zevdb::Stmt ins;
        rc = db.Prepare(ins, "INSERT INTO TRANREC_CURRENT (CTL_ID, TABLE_NAME) VALUES (1, '')");
        if (rc == 0) rc = ins.Exec();
        if (rc != 0) {
            fprintf(out, "\tERROR:没有表的时候插入数据失败,SQLCODE=[%d]\n", rc);
            return Failed();
        }
        current[0] = '\0';
    } else if (rc != 0) {
        fprintf(out, "\tERROR:取当前流水表错误,SQLCODE=[%d]\n", rc);
        return Failed();
    }
    fprintf(out, "\tSHOW:当前表为【%s】\n", current);
    const char *archive = strcmp(current, "TRANREC_A") == 0 ? "TRANREC_B" : "TRANREC_A";

    long count = 0;
    zevdb::Stmt cnt;
    rc = db.PrepareFor(cnt, "SELECT COUNT(*) FROM {table}", kJournal, archive);
    if (rc == 0) rc = cnt.Fetch();
    if (rc == 0) rc = cnt.Get(1, count);
    cnt.Reset();
    if (rc != 0) {
        fprintf(out, "\t查找历史表的记录,SQLCODE=[%d]\n", rc);
        return Failed();
    }

    if (count > 0) {
        zevdb::Stmt copy;
        rc = db.PrepareFor(copy, "INSERT INTO TRANREC_HISTROY  SELECT * FROM {table} ", kJournal, archive);
        if (rc == 0) rc = copy.Exec();
        if (rc != 0 && rc != 100) {
            fprintf(out, "\tERROR:切换原表数据失败:SQLCODE=[%d],sql=[INSERT INTO TRANREC_HISTROY  SELECT * FROM %s ]\n",
                    rc, archive);
            return Failed();
        }
        if (rc == 0) fprintf(out, "\tSHOW:由表【%s】转移数据至表【TRANREC_HISTORY】\n", archive);
    }
    KillPoint("journal-copied");

    zevdb::Stmt del;
    rc = db.PrepareFor(del, "DELETE FROM {table}", kJournal, archive);
    if (rc == 0) rc = del.Exec();
    if (rc != 0 && rc != 100) {
        fprintf(out, "\tERROR:删除表数据失败,SQLCODE=[%d]\n", rc);
        return Failed();
    }
    KillPoint("journal-emptied");

    zevdb::Stmt upd;
    rc = db.Prepare(upd, "UPDATE TRANREC_CURRENT SET TABLE_NAME = ? WHERE CTL_ID = 1");
    if (rc == 0) rc = upd.Bind(1, archive);
    if (rc == 0) rc = upd.Exec();
    KillPoint("journal-switched");
    if (rc == 0) rc = db.Commit();
    if (rc != 0) {
        fprintf(out, "\tERROR:切换流水表失败,SQLCODE=[%d]\n", rc);
        return Failed();
    }
    fprintf(out, "\tSUCCESS:切换表完成,切换至表【%s】\n", archive);
    fprintf(out, "END:切表结束!\n");
    ZEVDbclose();
    return 0;
}

}  // namespace journal
