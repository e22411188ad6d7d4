// A front node in front of an application node, both on this machine in one node's home, as
// docs/front-node.md starts them: the rows of the front node, its device port, the application node and the link
// between them in the platform database, the link's secret; LbIngress; LbFrontSrv for the port; the application node's
// ApLink, signed in. Every program is held by pid and ended with every process below it; the front
// node's shared state is removed (LbIngress -u). The application node's engines are the test's.
//
//   zevtest::NodeOptions o = zevnode::SampleOptions();
//   zevtest::FrontPath::AddMailboxes(o.mailboxes);
//   zevnode::AppNode node(o);
//   node.StartFlow(); node.StartRoute();
//   zevtest::FrontPath front(node);                   // kind '2', framing '2', 10 s for an answer
//   zevtest::Device d(front.port(), '2');              // frontpeers.h: a device on the port
//   front.Stop();                                     // or at its end
//
// Mailboxes on the front node: the port's (601) and the application node's (603); ApLink hands the
// requests to route queue 990 and sends what comes to 992 back to the front node. ZEV_COMBAL_ID is set
// and BRANCH_CODE unset while the object lives. Debug files: LbIngress.debug.Srv_AL and .Cli_AL,
// LbFrontSrv.debug, ApLink.debug.FrontIn and .FrontOut; a device of 127.0.0.x is logged at `level`
// into the front server's own file, and its requests carry that level on.
#pragma once

#include "node.h"
#include "queues.h"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zevtest {

struct FrontPathOptions {
    char kind = '2';        // DEV_TYPE of the device port ('1' to '4')
    char framing = '2';     // COMHEADTYPE: the device frame type
    short timeout = 10;     // TRNOVTM: seconds a front server waits for the answer
    short paranum = 2;      // PARANUM
    short front_no = 1;     // ZEV_COMBAL_ID
    short ap_no = 1;        // the application node's number (ApLink -a)
    short route = kRoute;   // ApLink -r: where requests and notices from the front node go
    short answers = kChannel;  // ApLink -f: the mailbox whose answers go to the front node
    int level = 1;          // -l of the three programs and the device's log level
};

class FrontPath {
public:
    static constexpr short kPortMailbox = 601, kApMailbox = 603;
    // Adds the front node's mailboxes to a node's mailbox rows.
    static void AddMailboxes(std::vector<MailboxRow> &rows);

    // Writes the rows and starts LbIngress, LbFrontSrv and ApLink; throws when one does not come up.
    explicit FrontPath(Node &node, const FrontPathOptions &options = FrontPathOptions());
    ~FrontPath();
    FrontPath(const FrontPath &) = delete;
    FrontPath &operator=(const FrontPath &) = delete;

    int port() const { return port_; }  // the device port
    pid_t ingress() const { return ingress_; }
    const std::vector<pid_t> &servers() const { return servers_; }  // what LbFrontSrv left running
    pid_t link() const { return link_; }
    // What the three programs logged so far, each file after a line naming it.
    std::string Logs() const;

    // Ends LbIngress, the port's processes and ApLink with everything below them, and removes the
    // front node's shared state. Safe to call twice.
    void Stop();

private:
    void StartServers();

    Node &node_;
    FrontPathOptions o_;
    std::vector<std::unique_ptr<EnvVar>> env_;
    int port_ = 0;
    pid_t ingress_ = -1, link_ = -1;
    std::vector<pid_t> servers_;
};

}  // namespace zevtest
