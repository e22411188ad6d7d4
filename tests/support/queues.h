// The queue numbers of the sample node, named once for every test: the sample plug-ins are built for
// them (libroute990: route queue 990, libflow991: business mailbox 991) and the sample business
// number is 990001.
#pragma once

#include <string>
#include <vector>

namespace zevtest {

constexpr short kWorkLog = 11;  // iMBWORKREV: the work log, read by the recovery worker
constexpr short kRoute = 990;   // route queue (RouteEngine -m 990, libroute990)
constexpr short kFlow = 991;    // business mailbox (FlowEngine -q 991, libflow991)
constexpr short kChannel = 992; // the channel that starts transactions and gets their answers
constexpr short kLink = 993;    // the link to the host
constexpr short kPost = 700;    // a store-and-forward destination
constexpr const char *kBusiNum = "990001";

// One row of a mailbox area's server file: the mailbox, its name, group and message limit.
struct MailboxRow {
    int id;
    std::string name;
    int group = 1;
    int limit = 20000;
};

// The mailboxes of the sample node: the work log and the queues above, in group 1.
inline std::vector<MailboxRow> SampleMailboxes(int worklog_limit = 20000) {
    return {{kWorkLog, "WORKREV", 1, worklog_limit}, {kRoute, "ROUTE990"}, {kFlow, "FLOW991"},
            {kChannel, "CHNL992"}, {kLink, "LINK993"}, {kPost, "POST700"}};
}

}  // namespace zevtest
