// hostsim: a host stand-in driven by a rule file. It listens (or connects) on a TCP port, reads
// messages in one frame type, answers each by the first rule that matches it, and logs every message
// it took and sent. docs/outbound-node.md, "Host stand-in", describes the rule file.
//
//   hostsim -f rules [-r readyfile] [-l logfile]
//
// The ready file gets the listening port (or "connected") once the stand-in serves; the log gets one
// line per message: "recv <len> <body>" or "send <len> <body>" (bytes outside printable ASCII as
// \xHH), and "close" when a connection ends. A listening stand-in runs until SIGTERM (exit 0); a
// connecting one ends when its connection does, or is ended by SIGTERM. Exit codes: 0, 1 for bad arguments or rules, 2 when it cannot listen or connect.
//
// One process serves every connection (poll over the listening socket and the connections), so a
// host under load costs what its answers cost, not a fork per connection; the log stays open. Each
// connection is served in order, as a host of its own: its next message is read only after the
// answer to the one before has gone out, so an answer's delay holds up that connection alone. A
// frame whose first bytes came must be whole within kFrameSeconds, or its connection is closed;
// SIGTERM is taken between messages.
#include "rules.h"

#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevsock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr short kFrameSeconds = 10;  // the bound of one frame's read once it has begun

hostsim::Config g_cfg;
int g_log = STDERR_FILENO;
volatile sig_atomic_t g_stop = 0;
sigset_t g_wait_mask;  // the signal mask while waiting: SIGTERM is blocked everywhere else

void OnTerm(int) { g_stop = 1; }

void Log(const std::string &what, const std::string &body) {
    std::string line = what;
    if (!body.empty() || what == "recv" || what == "send") {
        line += ' ';
        line += std::to_string(body.size());
        line += ' ';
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
    ssize_t w = write(g_log, line.data(), line.size());
    (void)w;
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

// An answer (or a greeting) waiting for its delay, with the request it answers.
struct Due {
    const hostsim::Answer *answer;
    std::string request;
};

// A connection being served: its answer-to connection (made at first use, kept with it) and the
// answers still to send, in order; the first is sent at `at` (monotonic ms).
struct Conn {
    int fd = -1;
    int other = -1;
    std::deque<Due> queue;
    long at = 0;
};

long NowMs() { return ZevSockNowMs(); }

void Close(Conn &c) {
    Log("close", "");
    close(c.fd);
    if (c.other >= 0) close(c.other);
    c.fd = c.other = -1;
}

// Sends an answer (or a greeting) on the connection or on the answer-to connection; false when the
// connection is to end.
bool Answer(Conn &c, const hostsim::Answer &a, const std::string &request) {
    if (a.none) return !a.close;
    std::string body = hostsim::Build(g_cfg, a, request);
    int to = c.fd;
    if (a.other) {
        if (c.other < 0) c.other = Connect(g_cfg.answer_host, g_cfg.answer_port);
        to = c.other;
        if (to < 0) Log("answer-to-failed", "");
    }
    for (int i = 0; i < a.times && to >= 0; i++)
        if (!Send(to, body) && to == c.fd) return false;
    return !a.close;
}

void Queue(Conn &c, const hostsim::Answer &a, const std::string &request) {
    if (c.queue.empty()) c.at = NowMs() + a.delay_ms;
    c.queue.push_back({&a, request});
}

// Sends the connection's answers that are due, each delay counted from the one before; false when
// the connection is to end.
bool SendDue(Conn &c) {
    while (!c.queue.empty() && NowMs() >= c.at) {
        Due d = std::move(c.queue.front());
        c.queue.pop_front();
        if (!Answer(c, *d.answer, d.request)) return false;
        if (!c.queue.empty()) c.at = NowMs() + c.queue.front().answer->delay_ms;
    }
    return true;
}

// Takes the next message off a readable connection and queues its answer; false when the connection
// is to end.
bool TakeMessage(Conn &c) {
    static char buf[iMSGBUFSIZE];
    short len = 0;
    if (TCPRead(g_cfg.frame, iMAXBODYLEN - 1, c.fd, &len, buf, kFrameSeconds) == -1 || len < 0) return false;
    std::string body(buf, (size_t)len);
    if (len == 0) {
        char ch;
        // A peer that closed after a prefix, or a keep-alive.
        return g_cfg.frame != '0' && recv(c.fd, &ch, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }
    Log("recv", body);
    const hostsim::Rule *r = hostsim::Match(g_cfg, body);
    if (r == nullptr) {
        Log("no-rule", "");
        return true;
    }
    Queue(c, r->answer, body);
    return true;
}

void Greet(Conn &c) {
    for (const auto &g : g_cfg.greet) Queue(c, g, "");
}

// Serves the connections (and, when ls >= 0, new ones from the listening socket) until SIGTERM or,
// without a listening socket, until the last connection has ended.
void Serve(int ls, std::list<Conn> &conns) {
    std::vector<pollfd> fds;
    std::vector<Conn *> of;
    while (!g_stop && (ls >= 0 || !conns.empty())) {
        // Answers that are due first; a connection waiting for one is not read meanwhile.
        long wait = -1;
        for (auto it = conns.begin(); it != conns.end();) {
            if (!SendDue(*it)) {
                Close(*it);
                it = conns.erase(it);
                continue;
            }
            if (!it->queue.empty()) {
                long left = std::max(0L, it->at - NowMs());
                wait = wait < 0 ? left : std::min(wait, left);
            }
            ++it;
        }
        if (ls < 0 && conns.empty()) break;
        fds.clear();
        of.clear();
        if (ls >= 0) {
            fds.push_back({ls, POLLIN, 0});
            of.push_back(nullptr);
        }
        for (Conn &c : conns)
            if (c.queue.empty()) {
                fds.push_back({c.fd, POLLIN, 0});
                of.push_back(&c);
            }
        // SIGTERM is let in only while waiting here, so it cannot slip in between the test of g_stop
        // and the wait.
        timespec ts{wait / 1000, (wait % 1000) * 1000000};
        int n = ppoll(fds.data(), fds.size(), wait < 0 ? nullptr : &ts, &g_wait_mask);
        if (n <= 0) continue;  // a time-out, or SIGTERM (EINTR)
        for (size_t i = 0; i < fds.size(); i++) {
            if (fds[i].revents == 0) continue;
            if (of[i] == nullptr) {
                char peer[64];
                int fd = TCPAccept(ls, peer);
                if (fd < 0) continue;
                conns.push_back({});
                conns.back().fd = fd;
                Greet(conns.back());
                continue;
            }
            if (!TakeMessage(*of[i])) {
                Close(*of[i]);
                of[i]->fd = -1;
            }
        }
        conns.remove_if([](const Conn &c) { return c.fd < 0; });
    }
    for (Conn &c : conns) Close(c);
    conns.clear();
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
    std::string rules, ready, log;
    int c;
    while ((c = getopt(argc, argv, "f:r:l:")) != -1) {
        if (c == 'f') rules = optarg;
        else if (c == 'r') ready = optarg;
        else if (c == 'l') log = optarg;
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
    if (!log.empty()) {
        g_log = open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (g_log < 0) {
            fprintf(stderr, "hostsim: cannot open the log %s: %s\n", log.c_str(), strerror(errno));
            return 1;
        }
    }
    signal(SIGPIPE, SIG_IGN);
    sigprocmask(SIG_SETMASK, nullptr, &g_wait_mask);
    std::list<Conn> conns;
    if (!g_cfg.listen) {
        // A connection is served to its end or until SIGTERM ends the process.
        int fd = Connect(g_cfg.host, g_cfg.port);
        if (fd < 0) {
            fprintf(stderr, "hostsim: cannot connect to %s:%d\n", g_cfg.host.c_str(), g_cfg.port);
            return 2;
        }
        Ready(ready, "connected");
        conns.push_back({});
        conns.back().fd = fd;
        Greet(conns.back());
        Serve(-1, conns);
        return 0;
    }
    struct sigaction sa {};
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int ls = TCPServer(g_cfg.port);
    if (ls < 0) {
        fprintf(stderr, "hostsim: cannot listen on port %d\n", g_cfg.port);
        return 2;
    }
    Ready(ready, std::to_string(BoundPort(ls)));
    Serve(ls, conns);
    close(ls);
    return 0;
}
