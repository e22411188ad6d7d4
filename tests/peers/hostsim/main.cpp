// hostsim: a host stand-in driven by a rule file. It listens (or connects) on a TCP port, reads
// messages in one frame type, answers each by the first rule that matches it, and logs every message
// it took and sent. README, "Host stand-in", describes the rule file.
//
//   hostsim -f rules [-r readyfile] [-l logfile]
//
// The ready file gets the listening port (or "connected") once the stand-in serves; the log gets one
// line per message: "recv <len> <body>" or "send <len> <body>" (bytes outside printable ASCII as
// \xHH), and "close" when a connection ends. A listening stand-in runs until SIGTERM (exit 0); a
// connecting one ends when its connection does, or is ended by SIGTERM. Exit codes: 0, 1 for bad arguments or rules, 2 when it cannot listen or connect.
#include "rules.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

hostsim::Config g_cfg;
std::string g_log;
volatile sig_atomic_t g_stop = 0;

void OnTerm(int) { g_stop = 1; }

void Log(const std::string &what, const std::string &body) {
    std::string line = what;
    if (!body.empty() || what == "recv" || what == "send") {
        line += " " + std::to_string(body.size()) + " ";
        for (unsigned char c : body) {
            char hex[8];
            if (c >= 0x20 && c < 0x7f && c != '\\') line += (char)c;
            else {
                snprintf(hex, sizeof hex, "\\x%02X", c);
                line += hex;
            }
        }
    }
    line += "\n";
    int fd = g_log.empty() ? 2 : open(g_log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ssize_t w = write(fd, line.data(), line.size());
    (void)w;
    if (fd != 2) close(fd);
}

bool Send(int fd, const std::string &body) {
    static char buf[iMSGBUFSIZE];
    memcpy(buf, body.data(), body.size());
    if (TCPWrite(g_cfg.frame, fd, buf, (short)body.size()) != 0) {
        Log("send-failed", body);
        return false;
    }
    Log("send", body);
    return true;
}

int Connect(const std::string &host, int port) {
    for (int i = 0; i < 100; i++) {
        int fd = TCPConnect((char *)host.c_str(), port);
        if (fd >= 0) return fd;
        usleep(50000);
    }
    return -1;
}

// Sends an answer (or a greeting) on the connection or on the answer-to connection; false when the
// connection is to end.
bool Answer(int fd, int *other, const hostsim::Answer &a, const std::string &request) {
    if (a.delay_ms > 0) usleep((useconds_t)a.delay_ms * 1000);
    if (!a.none) {
        std::string body = hostsim::Build(g_cfg, a, request);
        int to = fd;
        if (a.other) {
            if (*other < 0) *other = Connect(g_cfg.answer_host, g_cfg.answer_port);
            to = *other;
            if (to < 0) Log("answer-to-failed", "");
        }
        for (int i = 0; i < a.times && to >= 0; i++)
            if (!Send(to, body) && to == fd) return false;
    }
    return !a.close;
}

void Serve(int fd) {
    int other = -1;
    bool go = true;
    for (const auto &g : g_cfg.greet) go = go && Answer(fd, &other, g, "");
    static char buf[iMSGBUFSIZE];
    while (go && !g_stop) {
        short len = 0;
        if (TCPRead(g_cfg.frame, iMAXBODYLEN - 1, fd, &len, buf, 0) == -1 || len < 0) break;
        std::string body(buf, (size_t)len);
        if (len == 0) {
            char c;
            if (g_cfg.frame == '0' || recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
            continue;  // a keep-alive
        }
        Log("recv", body);
        const hostsim::Rule *r = hostsim::Match(g_cfg, body);
        if (r == nullptr) {
            Log("no-rule", "");
            continue;
        }
        go = Answer(fd, &other, r->answer, body);
    }
    Log("close", "");
    close(fd);
    if (other >= 0) close(other);
}

void Ready(const std::string &path, const std::string &text) {
    if (path.empty()) return;
    std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp);
        f << text << "\n";
    }
    rename(tmp.c_str(), path.c_str());
}

int BoundPort(int fd) {
    sockaddr_in a{};
    socklen_t l = sizeof a;
    getsockname(fd, (sockaddr *)&a, &l);
    return ntohs(a.sin_port);
}

}  // namespace

int main(int argc, char **argv) {
    std::string rules, ready;
    int c;
    while ((c = getopt(argc, argv, "f:r:l:")) != -1) {
        if (c == 'f') rules = optarg;
        else if (c == 'r') ready = optarg;
        else if (c == 'l') g_log = optarg;
        else {
            fprintf(stderr, "usage: hostsim -f rules [-r readyfile] [-l logfile]\n");
            return 1;
        }
    }
    std::ifstream in(rules);
    if (rules.empty() || !in) {
        fprintf(stderr, "usage: hostsim -f rules [-r readyfile] [-l logfile]\n");
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!hostsim::Parse(text.str(), &g_cfg, &error)) {
        fprintf(stderr, "hostsim: %s: %s\n", rules.c_str(), error.c_str());
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);  // no restart: a blocked accept or read returns

    if (!g_cfg.listen) {
        signal(SIGTERM, SIG_DFL);  // a connection is served to its end or until SIGTERM ends it
        int fd = Connect(g_cfg.host, g_cfg.port);
        if (fd < 0) {
            fprintf(stderr, "hostsim: cannot connect to %s:%d\n", g_cfg.host.c_str(), g_cfg.port);
            return 2;
        }
        Ready(ready, "connected");
        Serve(fd);
        return 0;
    }
    int ls = TCPServer(g_cfg.port);
    if (ls < 0) {
        fprintf(stderr, "hostsim: cannot listen on port %d\n", g_cfg.port);
        return 2;
    }
    Ready(ready, std::to_string(BoundPort(ls)));
    std::vector<pid_t> children;
    while (!g_stop) {
        char peer[64];
        int fd = TCPAccept(ls, peer);
        for (pid_t p; (p = waitpid(-1, nullptr, WNOHANG)) > 0;) std::erase(children, p);
        if (fd < 0) continue;
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, SIG_DFL);
            close(ls);
            Serve(fd);
            _exit(0);
        }
        close(fd);
        if (pid > 0) children.push_back(pid);
    }
    for (pid_t p : children) kill(p, SIGTERM);
    for (pid_t p : children) waitpid(p, nullptr, 0);
    close(ls);
    return 0;
}
