// The sample business on a whole node (zevtest::Node): route queue 990 with libroute990, business
// mailbox 991 with libflow991, channel 992, link 993, business number 990001, and the sample
// journal in the business database. For multi-process tests and the engines benchmark.
//
//   zevnode::AppNode node;                                   // home, mailboxes, ShareAdmin -i, DbCreate
//   node.AddAccount("ACC001");                               // a row of the sample business
//   pid_t flow = node.StartFlow();                           // FlowEngine -q 991, waits for its start line
//   pid_t route = node.StartRoute();                         // RouteEngine -m 990
//   node.Write(zevnode::NewRequest(1, "BUSI01", {{"AMT", "5.00"}, {"sAccNo", "ACC001"}}), zevnode::kRoute);
//   zevnode::Message answer = node.Read(zevnode::kChannel, 10);
//   EXPECT_EQ(node.Stop(route, zevnode::kRoute), 0);       // command 410003, then its exit code
#pragma once

#include "node.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace zevdb {
class Connection;
}

namespace zevnode {

using zevtest::kChannel;
using zevtest::kFlow;
using zevtest::kLink;
using zevtest::kPost;
using zevtest::kRoute;
using zevtest::kWorkLog;
using zevtest::Message;
using zevtest::Run;

constexpr const char *kFlowLog = "bu991.debug";       // FlowEngine -q 991
constexpr const char *kRouteLog = "switch990.debug";  // RouteEngine -m 990

using Fields = std::vector<std::pair<std::string, std::string>>;

// The sample node: its mailboxes in a store of 16 MB (blocks of 2048 bytes), the platform segment
// made by ShareAdmin, both databases.
zevtest::NodeOptions SampleOptions();

// A new request of the sample business as a channel process hands it to route queue 990: class 11,
// Proc_step 1, cBusiFlag '5', reversal mode 1, time-out 30 s, begun now, channel 992, with fields.
Message NewRequest(int trnid, const std::string &trncode, const Fields &fields = {});
// A business step of the sample business as the step engine sends it to mailbox 991: class 12, step 2,
// cBusiFlag '1', from route queue 990, switch number 1, step reversal mode 1, step time-out 10 s.
Message BusinessStep(int trnid, const std::string &trncode, const Fields &fields = {});

class AppNode : public zevtest::Node {
public:
    explicit AppNode(const zevtest::NodeOptions &options = SampleOptions());
    ~AppNode();

    pid_t StartFlow(const std::vector<std::string> &extra = {});   // FlowEngine -q 991
    pid_t StartRoute(const std::vector<std::string> &extra = {});  // RouteEngine -m 990

    // ---- business database (opened on first use) ----
    zevdb::Connection &Business();
    void CloseBusiness();  // before forking a child that opens the database itself
    void AddAccount(const std::string &acct, const std::string &name = "sample account");
    // SELECT COUNT(*) FROM SAMPLE_JOURNAL WHERE TRN_ID = trnid [AND STATUS = status]
    int JournalRows(int trnid, const char *status = nullptr);

private:
    std::unique_ptr<zevdb::Connection> business_;
};

}  // namespace zevnode
