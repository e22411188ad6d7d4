// txnclient: stands in for a channel process of an application node.
//
//   txnclient -r <route queue> -c <channel mailbox> [-w seconds] [-t first lTrnid] CODE:ACCOUNT:AMOUNT ...
//       Writes one new request of business "990001" per argument (aTrncode CODE, fields sAccNo and
//       AMT) to the route queue, as class 11 with reversal mode 1 and a 30-second time-out, answered
//       to the channel mailbox, which it reads until every request has had its final answer or the
//       wait (default 5 s) has passed. Prints each request and everything that comes back, masked as
//       the debug log masks (values of protected fields by name, card numbers and track data by
//       value, control characters escaped); a request without any answer is listed at the end.
//   txnclient -k <mailbox>   asks the process that reads the mailbox to end (command 410003)
//   txnclient -a <mailbox>   sends it the alive test (command 410001)
//
// Runs in the node's environment (WYN_DIR, and ZEV_DEBUG_PATH for its debug file txnclient.debug).
// Exit code 0; 1 when a request or command could not be written; 2 for a usage error.
#include "globle_zev30.h"
#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int Usage() {
    fprintf(stderr,
            "usage: txnclient -r <route queue> -c <channel mailbox> [-w seconds] [-t first lTrnid]\n"
            "                 CODE:ACCOUNT:AMOUNT ...\n"
            "       txnclient -k <mailbox>    command 410003: the process reading <mailbox> ends\n"
            "       txnclient -a <mailbox>    command 410001: alive test\n");
    return 2;
}

MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

int Command(short mailbox, long code) {
    static char buf[iMSGBUFSIZE];
    memset(buf, 0, iMSGHEADLEN);
    Head(buf)->iMsgClass = MSGCLASS_COMMAND;
    Head(buf)->lCode = code;
    int rc = ZEVMBwrite(buf, iMSGHEADLEN, mailbox, 0, 0, 0);
    if (rc != 0) {
        fprintf(stderr, "txnclient: command %ld to mailbox %d not written (result %d)\n", code, mailbox, rc);
        return 1;
    }
    printf("command %ld sent to mailbox %d\n", code, mailbox);
    return 0;
}

struct Request {
    std::string code, acct, amount;
};

bool ParseRequest(const std::string &arg, Request *r) {
    size_t a = arg.find(':');
    size_t b = a == std::string::npos ? a : arg.find(':', a + 1);
    if (b == std::string::npos) return false;
    r->code = arg.substr(0, a);
    r->acct = arg.substr(a + 1, b - a - 1);
    r->amount = arg.substr(b + 1);
    return !r->code.empty() && r->code.size() <= 10;
}

// Text as the debug log shows it: masked by value, control characters escaped (a NUL shows as '.').
std::string Shown(std::string text) {
    StrValueMask(text.data(), static_cast<int>(text.size()));
    for (char &c : text)
        if (c == '\0') c = '.';
    std::string out(4 * text.size() + 1, '\0');
    out.resize(static_cast<size_t>(StrLogEscape(text.data(), static_cast<int>(text.size()), out.data(),
                                                static_cast<int>(out.size()))));
    return out;
}

// The body masked by name and by value.
std::string Masked(const char *buf) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    static char out[iMSGBUFSIZE];
    StrBodyMask(buf + iMSGHEADLEN, h->iBodylen, out);
    return Shown(std::string(out, static_cast<size_t>(h->iBodylen)));
}

void Show(const char *arrow, const char *buf) {
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(buf);
    std::string code = Shown(std::string(h->aTrncode, strnlen(h->aTrncode, sizeof h->aTrncode)));
    printf("%s trn %-4d %-10.10s class %d end flag %d  %s\n", arrow, h->lTrnid, code.c_str(), h->iMsgClass, h->iEndflag,
           Masked(buf).c_str());
}

int Push(short route, short channel, int wait, long first, const std::vector<Request> &reqs) {
    int rc = ZEVMBattach(channel);
    if (rc != 0) {
        fprintf(stderr, "txnclient: channel mailbox %d not attached (result %d)\n", channel, rc);
        return 1;
    }
    static char buf[iMSGBUFSIZE];
    std::map<int, std::string> open;  // lTrnid -> aTrncode, until its final answer
    int failed = 0;
    for (size_t i = 0; i < reqs.size(); ++i) {
        memset(buf, 0, iMSGHEADLEN + 1);
        MSGHEAD *h = Head(buf);
        h->lTrnid = static_cast<int>(first + static_cast<long>(i));
        h->Proc_step = 1;
        h->iMsgClass = MSGCLASS_REQUEST;
        h->cBusiFlag = BUSIFLAG_NEWREQ;
        snprintf(h->BusiNum, sizeof h->BusiNum, "990001");
        snprintf(h->aTrncode, sizeof h->aTrncode, "%s", reqs[i].code.c_str());
        snprintf(h->aExtCode, sizeof h->aExtCode, "%s", reqs[i].code.c_str());
        h->lBegintime = time(nullptr);
        h->iTrnOverTime = 30;
        h->iTrnRevmode = 1;
        h->iBegin_MQ_id = channel;
        h->switch_mq = route;
        h->iSrcMQ = channel;
        h->iDestMQ = route;
        if (FmlSetN("sAccNo", reqs[i].acct.data(), static_cast<int>(reqs[i].acct.size()), buf) != 0 ||
            FmlSetN("AMT", reqs[i].amount.data(), static_cast<int>(reqs[i].amount.size()), buf) != 0) {
            fprintf(stderr, "txnclient: request %zu does not fit a message\n", i + 1);
            ++failed;
            continue;
        }
        rc = ZEVMBwrite(buf, iMSGHEADLEN + h->iBodylen, route, 0, 0, 0);
        if (rc != 0) {
            fprintf(stderr, "txnclient: request %d not written to route queue %d (result %d)\n", h->lTrnid, route, rc);
            ++failed;
            continue;
        }
        Show("->", buf);
        open[h->lTrnid] = reqs[i].code;
    }

    auto deadline = Clock::now() + std::chrono::seconds(wait);
    while (!open.empty() && Clock::now() < deadline) {
        int len = iMAXMSGLEN, type = 0;
        short src = 0, pri = 0, cls = 0;
        rc = ZEVMBreadnw(buf, &len, &src, &pri, &cls, &type, 1);
        if (rc == WYN_TIMEOUT) continue;
        if (rc != 0 || ZevMsgAccept(buf, len) != 0) {
            fprintf(stderr, "txnclient: read from mailbox %d failed (result %d)\n", channel, rc);
            continue;
        }
        Show("<-", buf);
        if (Head(buf)->iEndflag == ENDFLAG_FINAL) open.erase(Head(buf)->lTrnid);
    }
    for (const auto &[trnid, code] : open)
        printf("   trn %-4d %-10s no final answer within %d s\n", trnid, Shown(code).c_str(), wait);
    ZEVMBdetach();
    return failed == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "txnclient.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "txnclient.debug");
    long route = 0, channel = 0, wait = 5, first = 1, target = 0, code = 0;
    int opt;
    while ((opt = getopt(argc, argv, "r:c:w:t:k:a:")) != -1) {
        switch (opt) {
            case 'r': if (!ZevNumber(optarg, 1, 32767, &route)) return Usage(); break;
            case 'c': if (!ZevNumber(optarg, 1, 32767, &channel)) return Usage(); break;
            case 'w': if (!ZevNumber(optarg, 0, 3600, &wait)) return Usage(); break;
            case 't': if (!ZevNumber(optarg, 1, 2000000000, &first)) return Usage(); break;
            case 'k': if (!ZevNumber(optarg, 1, 32767, &target)) return Usage(); code = CMD_EXIT; break;
            case 'a': if (!ZevNumber(optarg, 1, 32767, &target)) return Usage(); code = CMD_ALIVE; break;
            default: return Usage();
        }
    }
    if (code != 0) return optind == argc ? Command(static_cast<short>(target), code) : Usage();
    if (route == 0 || channel == 0 || optind == argc) return Usage();
    std::vector<Request> reqs;
    for (int i = optind; i < argc; ++i) {
        Request r;
        if (!ParseRequest(argv[i], &r)) return Usage();
        reqs.push_back(r);
    }
    return Push(static_cast<short>(route), static_cast<short>(channel), static_cast<int>(wait), first, reqs);
}
