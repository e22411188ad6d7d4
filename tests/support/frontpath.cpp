#include "frontpath.h"

#include "cxx/zevdb.hpp"
#include "peer.h"

#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace zevtest {

namespace {

constexpr int kUpMs = 30000;

std::string Num(long v) { return std::to_string(v); }

// n ports of 127.0.0.1 nobody listens on just now, all different: each is held until all are found.
std::vector<int> FreeLocalPorts(size_t n) {
    std::vector<std::unique_ptr<LocalListener>> held;
    std::vector<int> ports;
    while (held.size() < n) {
        held.push_back(std::make_unique<LocalListener>());
        ports.push_back(held.back()->port());
    }
    return ports;
}

void Rows(const std::string &sql) {
    zevdb::Connection c;
    if (c.Open("zevdb") != 0 || c.ExecScript(sql) != 0 || c.Commit() != 0)
        throw std::runtime_error("front path rows: " + std::string(c.LastError()));
}

}  // namespace

void FrontPath::AddMailboxes(std::vector<MailboxRow> &rows) {
    rows.push_back({kPortMailbox, "PORT" + Num(kPortMailbox)});
    rows.push_back({kApMailbox, "AP" + Num(kApMailbox)});
}

FrontPath::FrontPath(Node &node, const FrontPathOptions &options) : node_(node), o_(options) {
    env_.push_back(std::make_unique<EnvVar>("ZEV_COMBAL_ID", Num(o_.front_no)));
    env_.push_back(std::make_unique<EnvVar>("BRANCH_CODE", std::nullopt));
    std::filesystem::create_directories(node_.home().path("etc/BalComm"));
    const std::vector<int> ports = FreeLocalPorts(4);
    const int front = ports[0], ap_in = ports[1], ap_out = ports[2];
    port_ = ports[3];
    // The front node, its device port (host type 1: to the application nodes that signed in), the
    // application node with its mailbox on the front node and the address it links from, and the log
    // level of the devices on 127.0.0.x (DBG_SEP 1: in the server's own file).
    Rows("INSERT INTO M02_ComBalance VALUES (" + Num(o_.front_no) + ", NULL, '127.0.0.1', " + Num(front) + ");" +
         "INSERT INTO M02_TcpSrv_PortCfg (DEV_PORT, MQ_ID, HOSTTYPE, CHNL_FLAG, PORT_CHNL, DEV_TYPE, COMHEADTYPE, "
         "PACKTYPE, MSG_TYPE, MSG_MAXLEN, PARANUM, TRNOVTM, BACK_PORT, ITRACEFLAG, ITRACEBTW, ITRACEBGTIME, COMMKEY) "
         "VALUES (" + Num(port_) + ", " + Num(kPortMailbox) + ", 1, 1, " + Num(o_.answers) + ", '" + o_.kind + "', '" +
         o_.framing + "', 1, 0, 8192, " + Num(o_.paranum) + ", " + Num(o_.timeout) + ", 0, 0, 60, 0, '0');" +
         "INSERT INTO M02_AP_InFo VALUES (" + Num(o_.ap_no) + ", NULL, " + Num(ap_in) + ", 1, " + Num(ap_out) + ", 1, " +
         Num(kApMailbox) + ", 50, 0);" +
         "INSERT INTO M02_AP_Link VALUES (" + Num(o_.ap_no) + ", '127.0.0.1');" +
         "INSERT INTO M02_Debug_Config VALUES ('127.0.0.255', " + Num(o_.level) + ", 1)");
    // The secret of the link between the two nodes (one home holds both nodes' copy).
    std::filesystem::create_directories(node_.home().path("etc/linkkey"));
    WriteFile(node_.home().path("etc/linkkey/front" + Num(o_.front_no) + "-ap" + Num(o_.ap_no) + ".key"),
              RandomHex(64) + "\n", 0600);
    const std::string level = Num(o_.level);
    try {
        // LbIngress first: it makes the shared state the others attach to.
        ingress_ = node_.Start("LbIngress", {"-l", level}, "LbIngress.debug");
        if (ingress_ <= 0 || !node_.WaitLog("LbIngress.debug.Srv_AL", "端口进行侦听", kUpMs))
            throw std::runtime_error("LbIngress did not start");
        StartServers();
        link_ = node_.Start("ApLink", {"-a", Num(o_.ap_no), "-b", Num(o_.front_no), "-f", Num(o_.answers), "-r",
                                       Num(o_.route), "-l", level},
                            "ApLink.debug", "启动成功");
        // Signed in: the front node runs a forwarder for the node, which connects back to ApLink.
        if (link_ <= 0 || !node_.WaitLog("LbIngress.debug.Cli_AL", "连接到AP[" + Num(o_.ap_no) + "]", kUpMs))
            throw std::runtime_error("ApLink did not sign in");
    } catch (...) {
        Stop();
        throw;
    }
}

FrontPath::~FrontPath() { Stop(); }

void FrontPath::StartServers() {
    int status = -1;
    servers_ = node_.StartLeaving("LbFrontSrv", {"-p", Num(port_), "-l", Num(o_.level)}, &status);
    const size_t want = o_.kind == '3' || o_.kind == '4' ? static_cast<size_t>(o_.paranum) + 1 : 1;
    if (status != 0 || servers_.size() != want || !node_.WaitLog("LbFrontSrv.debug", "建立监听端口", kUpMs))
        throw std::runtime_error("LbFrontSrv (exit " + Num(status) + ") left " + Num(static_cast<long>(servers_.size())) +
                                 " processes, not a listening server:\n" + node_.Debug("LbFrontSrv.debug"));
}

std::string FrontPath::Logs() const {
    std::string out;
    for (const char *f : {"LbIngress.debug.Srv_AL", "LbIngress.debug.Cli_AL", "LbFrontSrv.debug", "ApLink.debug",
                          "ApLink.debug.FrontIn", "ApLink.debug.FrontOut"})
        out += std::string("---- ") + f + "\n" + node_.Debug(f);
    return out;
}

void FrontPath::Stop() {
    // LbIngress first, its whole tree stopped at once: were ApLink ended first, the link server would
    // end on the lost link by itself and hand its forwarder to this process, out of LbIngress's tree.
    if (ingress_ > 0) node_.End(ingress_);
    for (pid_t p : servers_) EndTree(p);
    if (link_ > 0) node_.End(link_);
    if (ingress_ > 0) node_.Exec("LbIngress", {"-u"});
    link_ = ingress_ = -1;
    servers_.clear();
    while (!env_.empty()) env_.pop_back();
}

}  // namespace zevtest
