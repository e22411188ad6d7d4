// devicepeer: a teller cash recycler of channel 205 for the one-machine scenario. It builds the
// device's fixed-position records, sends each on its own connection to a front port (frame type '8', a 4-digit length)
// and prints what came back, as the device sees it:
//
//   devicepeer -p <port> [-t <seconds>] [-w] <label>:<device code>[:<field>=<value>]...
//
// e.g. "withdrawal:TCWD00:sDevTraceNum=000001:sTranAmt=000000010000". Fields left out are blanks,
// except sDevID (TCR00001), sBranchID (001) and sDevDate (today, YYYY-MM-DD). A line per request:
//   <label> answer <record>      or      <label> no-answer
// With -w a request without an answer says why: "<label> no-answer refused" (nothing listened),
// "closed" (the front node closed the connection, or reset it, without an answer) or "timeout" (the
// connection stayed open, silent, for the whole time-out).
// Exit code 0 when every request got an answer, 1 when one did not, 2 on a usage error.
#include "zevsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Layout = std::vector<std::pair<const char *, int>>;

// The 88 bytes that begin every device request of these codes.
const Layout kHead = {{"sTranCode", 6},      {"sDevID", 8},           {"sBranchID", 3},
                      {"sDevTraceNum", 6},   {"sDevDate", 10},        {"sTellerNum", 6},
                      {"sCardEntryMode", 3}, {"sCardSeqNo", 3},       {"sTerminalEntryCap", 1},
                      {"sICCardConditionCode", 1}, {"sICChipSt", 1},  {"sFiller", 40}};
const Layout kCard = {{"sAccNo", 19}, {"sPinBlock", 16}, {"sTrack2", 37}, {"sTrack3", 104}};

Layout Join(std::initializer_list<Layout> parts) {
    Layout out;
    for (const Layout &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The request layouts of the device codes the scenario sends (the channel's unpack layouts).
const std::map<std::string, Layout> &Layouts() {
    static const std::map<std::string, Layout> m = {
        {"TCWD00", Join({kHead, kCard,
                         {{"sCurrency", 3}, {"sTranAmt", 12}, {"sAtmCirNo", 8}, {"sICData", 256},
                          {"sReserve", 40}, {"sMac", 16}}})},
        {"TPCM00", Join({kHead, kCard, {{"sICData", 256}, {"sReserve", 40}, {"sMac", 16}}})},
        {"TRQK00", Join({kHead, {{"SInfoCode", 3}}})},
        {"BCLM00", Join({kHead, {{"sTranAmt", 12}, {"sCurrency", 3}}})},
        {"BADC00", Join({kHead, {{"sTranAmt", 12}, {"sCurrency", 3}}})},
        {"DZJY00", Join({kHead, {{"sCheckDate", 8}, {"sCountNum", 12}, {"sFileSize", 10}, {"sFileName", 128}}})},
    };
    return m;
}

std::string Today() {
    char buf[16] = "";
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    return buf;
}

// "<label>:<code>[:name=value]..." -> the label and the record; false when it does not parse.
bool Build(const std::string &request, std::string *label, std::string *record) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (;;) {
        size_t to = request.find(':', from);
        parts.push_back(request.substr(from, to - from));
        if (to == std::string::npos) break;
        from = to + 1;
    }
    if (parts.size() < 2) return false;
    auto layout = Layouts().find(parts[1]);
    if (layout == Layouts().end()) return false;
    std::map<std::string, std::string> values = {
        {"sTranCode", parts[1]}, {"sDevID", "TCR00001"}, {"sBranchID", "001"}, {"sDevDate", Today()}};
    for (size_t i = 2; i < parts.size(); ++i) {
        size_t eq = parts[i].find('=');
        if (eq == std::string::npos) return false;
        values[parts[i].substr(0, eq)] = parts[i].substr(eq + 1);
    }
    record->clear();
    for (const auto &[name, width] : layout->second) {
        std::string v = values.count(name) ? values[name] : "";
        if (v.size() > static_cast<size_t>(width)) return false;
        v.resize(static_cast<size_t>(width), ' ');
        *record += v;
        values.erase(name);
    }
    if (!values.empty()) return false;  // a field the layout does not know
    *label = parts[0];
    return true;
}

int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv) {
    int port = 0, timeout = 30, c;
    bool why = false;
    while ((c = getopt(argc, argv, "p:t:w")) != -1) {
        switch (c) {
        case 'p': port = atoi(optarg); break;
        case 't': timeout = atoi(optarg); break;
        case 'w': why = true; break;
        default: port = -1;
        }
    }
    if (port <= 0 || port > 65535 || timeout <= 0 || optind >= argc) {
        fputs("Usage: devicepeer -p <port> [-t <seconds>] [-w] <label>:<device code>[:<field>=<value>]...\n", stderr);
        return 2;
    }
    std::vector<std::pair<std::string, std::string>> requests;
    for (int i = optind; i < argc; ++i) {
        std::string label, record;
        if (!Build(argv[i], &label, &record)) {
            fprintf(stderr, "devicepeer: cannot build a record from [%s]\n", argv[i]);
            return 2;
        }
        requests.emplace_back(label, record);
    }
    int missing = 0;
    for (auto &[label, record] : requests) {
        int fd = Connect(port);
        // TCPWrite puts the frame's prefix in front of the body inside the buffer it is given.
        std::vector<char> buf(32768, '\0');
        std::memcpy(buf.data(), record.data(), record.size());
        short len = 0;
        const char *reason = "refused";
        bool got = false;
        if (fd >= 0) {
            reason = "closed";
            if (TCPWrite('8', fd, buf.data(), static_cast<short>(record.size())) == 0) {
                // Whether anything came (an answer, or the end of the connection) within the time.
                pollfd p{fd, POLLIN, 0};
                int seen;
                while ((seen = poll(&p, 1, timeout * 1000)) < 0 && errno == EINTR) {}
                if (seen == 0) reason = "timeout";
                else got = TCPRead('8', 32767, fd, &len, buf.data(), static_cast<short>(timeout)) >= 0 && len > 0;
            }
        }
        if (got) printf("%s answer %.*s\n", label.c_str(), len, buf.data());
        else if (why) printf("%s no-answer %s\n", label.c_str(), reason);
        else printf("%s no-answer\n", label.c_str());
        fflush(stdout);
        missing += got ? 0 : 1;
        if (fd >= 0) close(fd);
    }
    return missing == 0 ? 0 : 1;
}
