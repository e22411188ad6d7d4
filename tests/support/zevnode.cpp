/*
 * Builds messages for the sample business, starts its two engines and reads or prepares its
 * database rows for a test. A test makes an AppNode, adds the accounts it needs, starts the
 * engines and then writes messages from NewRequest or BusinessStep to their mailboxes. The
 * database calls share one connection, opened on first use and kept until CloseBusiness or the
 * node's end. Database failures come back as exceptions carrying the connection's last error.
 */
#include "zevnode.h"

#include "cxx/zevdb.hpp"
#include "globle_zev30.h"
#include "kol.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace zevnode {

namespace {

// The question marks are filled by position, counted from 1, in the Bind calls below.
constexpr zevdb::Sql kAddAccount = "INSERT INTO SAMPLE_ACCOUNT (ACCT_NO, ACCT_NAME) VALUES (?, ?)";
constexpr zevdb::Sql kRowsOf = "SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = ?";
constexpr zevdb::Sql kRowsOfStatus = "SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = ? AND STATUS = ?";

}  // namespace

zevtest::NodeOptions SampleOptions() {
    zevtest::NodeOptions o;
    o.limits.store_kb = 16384;
    o.limits.block_size = 2048;
    o.segment = zevtest::Segment::ShareAdmin;
    o.databases = zevtest::Databases::Both;
    return o;
}

Message NewRequest(int trnid, const std::string &trncode, const Fields &fields) {
    Message m;
    MSGHEAD &h = m.head();
    h.lTrnid = trnid;
    h.Proc_step = 1;
    h.iMsgClass = MSGCLASS_REQUEST;
    h.cBusiFlag = BUSIFLAG_NEWREQ;
    snprintf(h.BusiNum, sizeof h.BusiNum, "%s", zevtest::kBusiNum);
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", trncode.c_str());
    snprintf(h.aExtCode, sizeof h.aExtCode, "%s", trncode.c_str());
    h.lBegintime = time(nullptr);
    h.iTrnOverTime = 30;
    h.iTrnRevmode = 1;
    h.iBegin_MQ_id = kChannel;
    h.switch_mq = kRoute;
    h.iSrcMQ = kChannel;
    h.iDestMQ = kRoute;
    for (const auto &f : fields) m.set(f.first.c_str(), f.second);
    // The length is taken after the fields are set, since they are part of what it measures.
    m.len = m.length();
    return m;
}

Message BusinessStep(int trnid, const std::string &trncode, const Fields &fields) {
    // Only header values are changed after this, so the length NewRequest worked out still holds.
    Message m = NewRequest(trnid, trncode, fields);
    MSGHEAD &h = m.head();
    h.iMsgClass = MSGCLASS_STEP;
    h.Proc_step = 2;
    h.cBusiFlag = BUSIFLAG_BUSINESS;
    h.iSrcMQ = kRoute;
    h.iDestMQ = kFlow;
    h.iProcChannel = kFlow;
    h.iSwitch_num = 1;
    h.iStepRevmode = 1;
    h.iStepOverTime = 10;
    return m;
}

AppNode::AppNode(const zevtest::NodeOptions &options) : zevtest::Node(options) {}

// Defined here because the header only declares zevdb::Connection, and unique_ptr needs the
// complete type to delete it.
AppNode::~AppNode() = default;

pid_t AppNode::StartFlow(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"-q", std::to_string(kFlow)};
    args.insert(args.end(), extra.begin(), extra.end());
    // The text is the line that marks a finished start in the engine's log; it must match what
    // FlowEngine writes.
    return Start("FlowEngine", args, kFlowLog, "事务处理模块启动成功");
}

pid_t AppNode::StartRoute(const std::vector<std::string> &extra) {
    std::vector<std::string> args{"-m", std::to_string(kRoute)};
    args.insert(args.end(), extra.begin(), extra.end());
    return Start("RouteEngine", args, kRouteLog, "启动成功");
}

zevdb::Connection &AppNode::Business() {
    if (!business_) {
        business_ = std::make_unique<zevdb::Connection>();
        if (zevdb::OpenFromSettings(*business_, true) != 0)
            throw std::runtime_error(std::string("business database: ") + business_->LastError());
    }
    return *business_;
}

// A reference taken from Business() earlier is invalid after this; the next call opens a new
// connection.
void AppNode::CloseBusiness() { business_.reset(); }

void AppNode::AddAccount(const std::string &acct, const std::string &name) {
    zevdb::Connection &db = Business();
    zevdb::Stmt st;
    int rc = db.Prepare(st, kAddAccount);
    // Each step runs only while rc is 0, so the first failure skips the rest, the commit included.
    if (rc == 0) rc = st.Bind(1, acct);
    if (rc == 0) rc = st.Bind(2, name);
    if (rc == 0) rc = st.Exec();
    // Without the commit, the engines, which have connections of their own, would not see the
    // account.
    if (rc == 0) rc = db.Commit();
    if (rc != 0) throw std::runtime_error(std::string("AddAccount: ") + db.LastError());
}

int AppNode::JournalRows(int trnid, const char *status) {
    zevdb::Connection &db = Business();
    zevdb::Stmt st;
    // A null status counts the rows in any state; the second parameter exists only in the other
    // query, so it is bound under the same condition.
    int rc = status != nullptr ? db.Prepare(st, kRowsOfStatus) : db.Prepare(st, kRowsOf);
    if (rc == 0) rc = st.Bind(1, trnid);
    if (rc == 0 && status != nullptr) rc = st.Bind(2, status);
    int n = -1;
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, n);
    if (rc != 0) throw std::runtime_error(std::string("JournalRows: ") + db.LastError());
    return n;
}

}  // namespace zevnode
