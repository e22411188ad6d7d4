// The recovery worker's statements on M07_Trn_Proc_Log. Texts are constants with bound values.
#include "procdb.h"

#include "cxx/zevdb.hpp"

#include <cstdio>

namespace procdb {

namespace {

// Each statement below goes through this one connection of the process, which is why Begin, Commit
// and Rollback bracket whatever is called between them.
zevdb::Connection &Db() { return zevdb::ProcessConnection(); }

// Prepares sql and binds the values in order.
template <typename... V>
int Run(zevdb::Stmt &st, zevdb::Sql sql, V... values) {
    int rc = Db().Prepare(st, sql);
    // Parameters count from 1. The fold runs left to right and leaves rc alone after the first
    // failure, so the caller gets the code of the prepare or bind that went wrong.
    int pos = 0;
    ((rc = rc == 0 ? st.Bind(++pos, values) : rc), ...);
    return rc;
}

// For statements without a result set. An update whose WHERE matches no row comes back as
// kNotFound, which callers can use to tell "nothing changed" from success.
template <typename... V>
int Exec(zevdb::Sql sql, V... values) {
    zevdb::Stmt st;
    int rc = Run(st, sql, values...);
    return rc == 0 ? st.Exec() : rc;
}

// Expects a select list of transaction, step and state, in that order. Rows are appended to what
// the vector already holds, and those read before an error stay in it. Running out of rows is the
// normal end and gives 0, also when there were none.
int Fetch(zevdb::Stmt &st, std::vector<Key> &rows) {
    int rc;
    while ((rc = st.Fetch()) == 0) {
        Key k{};
        if ((rc = st.Get(1, k.trnid)) != 0 || (rc = st.Get(2, k.step)) != 0 || (rc = st.Get(3, k.state)) != 0)
            return rc;
        rows.push_back(k);
    }
    return rc == zevdb::kNotFound ? 0 : rc;
}

// Widens the integer fields, so that int and short values alike are bound as long.
long L(int v) { return v; }
long L(short v) { return v; }

}  // namespace

int Begin() { return Db().Begin(); }
int Commit() { return Db().Commit(); }
int Rollback() { return Db().Rollback(); }
const char *LastError() { return Db().LastError(); }

int Insert(const TrnProcRow &r) {
    // The one-character fields have no terminator of their own; a two-byte array makes each a
    // string that can be bound.
    const char dev_type[2] = {r.Dev_type, '\0'};
    const char rev_flag[2] = {r.cRevFlag, '\0'};
    zevdb::Stmt st;
    int rc = Db().Prepare(st,
                          "INSERT INTO M07_Trn_Proc_Log (LTRNID, SBANKNO, AP_NODE, CREVFLAG, ICOMMQ, DEV_PORT, "
                          "DEV_TYPE, BACK_PORT, IBEGIN_MQ_ID, BUSINUM, ATRNCODE, AEXTCODE, LBEGINTIME, ITRNOVERTIME, "
                          "ISTORESTATE, ITRNREVMODE, PROC_STEP, PROC_BEGIN, ISTEPOVERTIME, IPROCCHANNEL, ISAF_NUM, "
                          "ISTEPREVMODE, PROC_STATUS, SLSTOREPOSI) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Binding goes by position: the calls below must keep the order of the column list above, 24
    // of each. A column added there needs its question mark and its bind at the same place.
    int pos = 0;
    auto bind = [&](auto v) {
        if (rc == 0) rc = st.Bind(++pos, v);
    };
    bind(L(r.lTrnid));
    bind(static_cast<const char *>(r.sBankno));
    bind(L(r.AP_node));
    bind(static_cast<const char *>(rev_flag));
    bind(L(r.iComMQ));
    bind(L(r.Dev_port));
    bind(static_cast<const char *>(dev_type));
    bind(L(r.Back_port));
    bind(L(r.iBegin_MQ_id));
    bind(static_cast<const char *>(r.BusiNum));
    bind(static_cast<const char *>(r.aTrncode));
    bind(static_cast<const char *>(r.aExtCode));
    bind(L(r.lBegintime));
    bind(L(r.iTrnOverTime));
    bind(L(r.iStoreState));
    bind(L(r.iTrnRevmode));
    bind(L(r.Proc_step));
    bind(L(r.Proc_begin));
    bind(L(r.iStepOverTime));
    bind(L(r.iProcChannel));
    bind(L(r.iSaf_num));
    bind(L(r.iStepRevmode));
    bind(L(r.Proc_status));
    bind(static_cast<const char *>(r.slStorePosi));
    return rc == 0 ? st.Exec() : rc;
}

// Restarts the row's redo interval, since the Due queries measure from PROC_BEGIN. Only states 0
// and 4 are open; a row in another state keeps its time.
int Stamp(int trnid, short step, int now) {
    return Exec("UPDATE M07_Trn_Proc_Log SET PROC_BEGIN = ? "
                "WHERE LTRNID = ? AND PROC_STEP = ? AND ISTORESTATE IN (0, 4)",
                L(now), L(trnid), L(step));
}

// Changes an open row only, so a step that has already been closed is not given a second outcome.
int SetState(int trnid, short step, short state) {
    return Exec("UPDATE M07_Trn_Proc_Log SET ISTORESTATE = ? "
                "WHERE LTRNID = ? AND PROC_STEP = ? AND ISTORESTATE IN (0, 4)",
                L(state), L(trnid), L(step));
}

// Gives kNotFound for a closed row as well as for a missing one; StateOf is the one that also sees
// closed rows.
int OpenRow(int trnid, short step, short &state, short &saf) {
    zevdb::Stmt st;
    int rc = Run(st,
                 "SELECT ISTORESTATE, ISAF_NUM FROM M07_Trn_Proc_Log "
                 "WHERE LTRNID = ? AND PROC_STEP = ? AND ISTORESTATE IN (0, 4)",
                 L(trnid), L(step));
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, state);
    if (rc == 0) rc = st.Get(2, saf);
    return rc;
}

// Uses up one send and restarts the interval in the same update. The condition ISAF_NUM > 0 keeps
// the count from going negative: 1 becomes 0 and saf_left is 0, while a row already at 0 is not
// matched and saf_left stays as it was.
int CountDown(int trnid, short step, int now, short &saf_left) {
    int rc = Exec("UPDATE M07_Trn_Proc_Log SET ISAF_NUM = ISAF_NUM - 1, PROC_BEGIN = ? "
                  "WHERE LTRNID = ? AND PROC_STEP = ? AND ISTORESTATE IN (0, 4) AND ISAF_NUM > 0",
                  L(now), L(trnid), L(step));
    if (rc != 0) return rc;
    short state = 0;
    return OpenRow(trnid, step, state, saf_left);
}

// MAX without GROUP BY yields one row even when nothing matches, so the fetch succeeds and the
// empty case shows only when the NULL is read.
int MaxReversing(int trnid, short &step) {
    zevdb::Stmt st;
    int rc = Run(st, "SELECT MAX(PROC_STEP) FROM M07_Trn_Proc_Log WHERE LTRNID = ? AND ISTORESTATE = 4", L(trnid));
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, step);  // -305 when no row is under reversal
    return rc;
}

namespace {

// Open rows of the node past their redo interval, with sends left or without; a reversal row only
// while no higher step of its transaction is under reversal.
int Due(zevdb::Sql sql, short node, short interval, int now, std::vector<Key> &rows) {
    // The bind order is node, interval, now for both queries. The comparison is strict: with
    // PROC_BEGIN 1000 and interval 30, a row is not yet due at 1030 but is at 1031.
    zevdb::Stmt st;
    int rc = Run(st, sql, L(node), L(interval), L(now));
    return rc == 0 ? Fetch(st, rows) : rc;
}

}  // namespace

// Reversal goes from the highest step down: with steps 1, 2 and 3 in state 4 only step 3 is
// returned, and step 2 follows once 3 has left that state. A row in state 0 is never held back,
// because the inner select tests R's own state too.
int DueForResend(short node, short interval, int now, std::vector<Key> &rows) {
    return Due("SELECT R.LTRNID, R.PROC_STEP, R.ISTORESTATE FROM M07_Trn_Proc_Log R "
               "WHERE R.AP_NODE = ? AND R.ISTORESTATE IN (0, 4) AND R.ISAF_NUM > 0 AND R.PROC_BEGIN + ? < ? "
               "AND NOT EXISTS (SELECT 1 FROM M07_Trn_Proc_Log H WHERE R.ISTORESTATE = 4 AND "
               "H.LTRNID = R.LTRNID AND H.ISTORESTATE = 4 AND H.PROC_STEP > R.PROC_STEP) "
               "ORDER BY R.LTRNID, R.PROC_STEP",
               node, interval, now, rows);
}

// Takes the rows DueForResend leaves out for lack of sends. As CountDown also stamps PROC_BEGIN,
// the last send still gets a full interval before its row appears here.
int DueForGiveUp(short node, short interval, int now, std::vector<Key> &rows) {
    return Due("SELECT R.LTRNID, R.PROC_STEP, R.ISTORESTATE FROM M07_Trn_Proc_Log R "
               "WHERE R.AP_NODE = ? AND R.ISTORESTATE IN (0, 4) AND R.ISAF_NUM <= 0 AND R.PROC_BEGIN + ? < ? "
               "AND NOT EXISTS (SELECT 1 FROM M07_Trn_Proc_Log H WHERE R.ISTORESTATE = 4 AND "
               "H.LTRNID = R.LTRNID AND H.ISTORESTATE = 4 AND H.PROC_STEP > R.PROC_STEP) "
               "ORDER BY R.LTRNID, R.PROC_STEP",
               node, interval, now, rows);
}

// Appends the steps in ascending order without clearing the vector; no other open step is a
// success that adds nothing.
int OtherOpenSteps(int trnid, short step, std::vector<short> &steps) {
    zevdb::Stmt st;
    int rc = Run(st,
                 "SELECT PROC_STEP FROM M07_Trn_Proc_Log "
                 "WHERE LTRNID = ? AND PROC_STEP <> ? AND ISTORESTATE IN (0, 4) ORDER BY PROC_STEP",
                 L(trnid), L(step));
    if (rc != 0) return rc;
    while ((rc = st.Fetch()) == 0) {
        short s = 0;
        if ((rc = st.Get(1, s)) != 0) return rc;
        steps.push_back(s);
    }
    return rc == zevdb::kNotFound ? 0 : rc;
}

// One update closes both kinds, the CASE seeing the state before the change: 4 becomes 12 and 0
// becomes 10. The given step itself is left as it is.
int CloseOthers(int trnid, short step) {
    int rc = Exec("UPDATE M07_Trn_Proc_Log SET ISTORESTATE = CASE WHEN ISTORESTATE = 4 THEN 12 ELSE 10 END "
                  "WHERE LTRNID = ? AND PROC_STEP <> ? AND ISTORESTATE IN (0, 4)",
                  L(trnid), L(step));
    return rc == zevdb::kNotFound ? 0 : rc;  // no other open step: nothing to close
}

// Takes the lowest step flagged '1', whatever its state, so a closed row is found too. The begin
// time must match as well as the number, which keeps out another transaction with the same number.
int AnswerRow(int trnid, int begintime, short &step, short &state) {
    zevdb::Stmt st;
    int rc = Run(st,
                 "SELECT PROC_STEP, ISTORESTATE FROM M07_Trn_Proc_Log "
                 "WHERE LTRNID = ? AND LBEGINTIME = ? AND CREVFLAG = '1' ORDER BY PROC_STEP",
                 L(trnid), L(begintime));
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, step);
    if (rc == 0) rc = st.Get(2, state);
    return rc;
}

int StateOf(int trnid, int begintime, short step, short &state) {
    zevdb::Stmt st;
    int rc = Run(st,
                 "SELECT ISTORESTATE FROM M07_Trn_Proc_Log WHERE LTRNID = ? AND LBEGINTIME = ? AND PROC_STEP = ?",
                 L(trnid), L(begintime), L(step));
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, state);
    return rc;
}

// Moves the row only if it is still in the state the caller expects. When two processes try the
// same move, one changes the row and the other gets kNotFound, so the result tells who owns the
// next action.
int Move(int trnid, int begintime, short step, short from, short to, int now) {
    return Exec("UPDATE M07_Trn_Proc_Log SET ISTORESTATE = ?, PROC_BEGIN = ? "
                "WHERE LTRNID = ? AND LBEGINTIME = ? AND PROC_STEP = ? AND ISTORESTATE = ?",
                L(to), L(now), L(trnid), L(begintime), L(step), L(from));
}

// All four states are always bound; a caller with fewer can repeat one, as duplicates in an IN
// list do not duplicate rows. Here the time limit is inclusive, unlike in the Due queries.
int RowsIn(short node, const short (&states)[4], int before, std::vector<Item> &rows) {
    zevdb::Stmt st;
    int rc = Run(st,
                 "SELECT LTRNID, LBEGINTIME, PROC_STEP, ISTORESTATE, PROC_STATUS, ISAF_NUM, PROC_BEGIN, "
                 "IBEGIN_MQ_ID, CREVFLAG, ATRNCODE FROM M07_Trn_Proc_Log "
                 "WHERE AP_NODE = ? AND ISTORESTATE IN (?, ?, ?, ?) AND PROC_BEGIN <= ? ORDER BY LTRNID, PROC_STEP",
                 L(node), L(states[0]), L(states[1]), L(states[2]), L(states[3]), L(before));
    if (rc != 0) return rc;
    while ((rc = st.Fetch()) == 0) {
        Item r;
        std::string flag, code;
        if ((rc = st.Get(1, r.trnid)) != 0 || (rc = st.Get(2, r.begintime)) != 0 || (rc = st.Get(3, r.step)) != 0 ||
            (rc = st.Get(4, r.state)) != 0 || (rc = st.Get(5, r.status)) != 0 || (rc = st.Get(6, r.saf)) != 0 ||
            (rc = st.Get(7, r.proc_begin)) != 0 || (rc = st.Get(8, r.dest)) != 0 || (rc = st.Get(9, flag)) != 0 ||
            (rc = st.Get(10, code)) != 0)
            return rc;
        // An empty flag column reads as '0', which is not the '1' that marks an answer row; the
        // code below is cut to its field and always terminated.
        r.revflag = flag.empty() ? '0' : flag[0];
        snprintf(r.trncode, sizeof r.trncode, "%s", code.c_str());
        rows.push_back(r);
    }
    return rc == zevdb::kNotFound ? 0 : rc;
}

// COUNT gives a row even for no match, so "not answered" is rc 0 with false. A failure also leaves
// answered false, so rc has to be looked at first.
int Answered(int trnid, int begintime, bool &answered) {
    zevdb::Stmt st;
    long n = 0;
    int rc = Run(st,
                 "SELECT COUNT(*) FROM M07_Trn_Proc_Log WHERE LTRNID = ? AND LBEGINTIME = ? AND CREVFLAG = '1'",
                 L(trnid), L(begintime));
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, n);
    answered = n > 0;
    return rc;
}

}  // namespace procdb
