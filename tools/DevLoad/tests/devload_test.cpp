// DevLoad: its records, answer check and percentiles, then the program against peers on 127.0.0.1:
// a device server that answers every connection (counts, distinct keys, the progress line), a scripted
// single-device peer with known delays (percentiles), one that misbehaves (time-out, wrong answers, a
// close), and a port nobody listens on.
#include "devload.h"
#include "frontpeers.h"
#include "peer.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace zevtest::peer;

// ---- records, answers, figures ----

TEST(DevLoadRecords, StampPutsDeviceTraceAndDateIntoTheKeyOnly) {
    // The trace number 1000007 lies above the six-digit range on purpose and must appear as
    // 000007. Branch 101 sits between the device and the trace number and has to survive both
    // replacements, as does everything from position 33 on.
    std::string base = devload::SampleWithdrawal();
    ASSERT_EQ(base.size(), 599u);
    std::string r = devload::Stamp(base, "ATM00042", 1000007, "2026121718");
    ASSERT_EQ(r.size(), base.size());
    EXPECT_EQ(r.substr(0, 33), "TCWD00ATM00042101000007" "2026121718");
    EXPECT_EQ(r.substr(33), base.substr(33));
}

// Covers the zero fill, an empty prefix that leaves all 8 positions to the number, and the two
// ways an id does not fit, both reported as an empty string.
TEST(DevLoadRecords, DeviceIds) {
    struct {
        const char *prefix;
        long first;
        int i;
        const char *id;
    } cases[] = {
        {"ATM", 1, 0, "ATM00001"}, {"ATM", 1, 63, "ATM00064"}, {"", 0, 5, "00000005"},
        {"ATM", 99999, 1, ""},     // 100000 does not fit behind the prefix
        {"ATMATMAT", 1, 0, ""},    // no room for a number
    };
    for (const auto &c : cases) EXPECT_EQ(devload::DeviceId(c.prefix, c.first, c.i), c.id) << c.prefix << c.first;
}

TEST(DevLoadRecords, AnAnswerMustCarryTheRequestsDeviceAndTrace) {
    std::string req = devload::Stamp(devload::SampleWithdrawal(), "ATM00001", 17, "2026121718");
    // 33 positions of key and 34 of filler put the code at offset 67, where AnswerCode looks for
    // it; the whole is 73 positions, the shortest answer that yields a code.
    std::string mine = req.substr(0, 33) + std::string(34, ' ') + "000000";
    struct {
        std::string answer;
        devload::Outcome want;
    } cases[] = {
        {mine, devload::kAnswered},
        {req.substr(0, 33), devload::kAnswered},  // the key alone: no answer code
        {devload::Stamp(mine, "ATM00002", 17, "2026121718"), devload::kWrong},
        {devload::Stamp(mine, "ATM00001", 18, "2026121718"), devload::kWrong},
        {"NOT DATA !", devload::kWrong},
    };
    // The two stamped cases differ from the request in one field each, the device or the trace
    // number, so each comparison in CheckAnswer is proved on its own.
    for (const auto &c : cases) EXPECT_EQ(devload::CheckAnswer(req, c.answer), c.want) << c.answer;
    EXPECT_EQ(devload::AnswerCode(mine), "000000");
    // An answer can be accepted and still have no code: CheckAnswer needs 33 positions, AnswerCode
    // 73.
    EXPECT_EQ(devload::AnswerCode(req.substr(0, 33)), "");
}

// Ten values show the rounding up (p95 is rank 9.5, so the 10th value); a hundred values show
// ranks that come out whole, where a floating-point error in the product would give the next value
// instead.
TEST(DevLoadRecords, NearestRankPercentiles) {
    std::vector<int64_t> ten, hundred;
    for (int i = 1; i <= 10; ++i) ten.push_back(i);
    for (int i = 1; i <= 100; ++i) hundred.push_back(i);
    struct {
        const std::vector<int64_t> *v;
        double p;
        int64_t want;
    } cases[] = {
        {&ten, 50, 5}, {&ten, 95, 10}, {&ten, 99, 10}, {&ten, 100, 10}, {&hundred, 50, 50},
        {&hundred, 95, 95}, {&hundred, 99, 99}, {&hundred, 1, 1},
    };
    for (const auto &c : cases) EXPECT_EQ(devload::Percentile(*c.v, c.p), c.want) << c.v->size() << " p" << c.p;
    EXPECT_EQ(devload::Percentile({}, 50), 0);
    // With one value the rank is 0.99 rounded up to 1, so any percentile is that value.
    EXPECT_EQ(devload::Percentile({7}, 99), 7);
}

TEST(DevLoadRecords, RecordFile) {
    zevtest::TempHome home;
    std::string req = devload::SampleWithdrawal();
    std::vector<std::string> got;
    std::string why;
    // One file covers the dropped '\r', the skipped empty line and records of different lengths:
    // 40 positions are enough, as only the 33 of the key are required.
    zevtest::WriteFile(home.path("two.rec"), req + "\r\n\n" + req.substr(0, 40) + "\n");
    ASSERT_TRUE(devload::ReadRecords(home.path("two.rec"), got, why)) << why;
    EXPECT_EQ(got, (std::vector<std::string>{req, req.substr(0, 40)}));
    // The second record has 9 positions, fewer than the key, and the reason must name its line.
    zevtest::WriteFile(home.path("short.rec"), req + "\nTCWD00ATM\n");
    EXPECT_FALSE(devload::ReadRecords(home.path("short.rec"), got, why));
    EXPECT_NE(why.find("line 2"), std::string::npos) << why;
    // A file of empty lines opens and reads without trouble, so the failure comes from the final
    // check for at least one record.
    zevtest::WriteFile(home.path("empty.rec"), "\n\n");
    EXPECT_FALSE(devload::ReadRecords(home.path("empty.rec"), got, why));
    EXPECT_FALSE(devload::ReadRecords(home.path("none.rec"), got, why));
}

// ---- the program ----

std::string Frame(const std::string &body) { return zevtest::Be16(static_cast<uint16_t>(body.size())) + body; }

// The answer a node gives to device dev's request with trace number trace: its key and code 000000.
std::string Answer(const std::string &dev, long trace) {
    return devload::Stamp(devload::SampleWithdrawal(), dev, trace, "2026121718").substr(0, 33) + std::string(34, ' ') +
           "000000";
}

zevtest::Run DevLoad(const std::vector<std::string> &args) {
    return zevtest::RunProgram(zevtest::BuildPath("bin/DevLoad"), args, "", 60000);
}

// Loops because recv on a stream may return fewer bytes than asked for. False means the peer
// closed or the read failed before n bytes had come; what was read until then is lost to the
// caller, which drops the connection.
bool RecvAll(int fd, char *p, size_t n) {
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// A device port that answers every request of every connection at once (frame type '2') with its key
// and code 000000, and writes a line to its log for each connection ("connection") and each request
// (its key). Ended by pid.
class DeviceServer {
public:
    explicit DeviceServer(const std::string &log) {
        int lfd = listener_.fd();
        // The server runs in a child process, so it can block in its own loop while the test waits
        // for DevLoad to end. The descriptor number and the path are captured by value and do not
        // depend on this object.
        pid_ = zevtest::Spawn([lfd, log] {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // Entry 0 is the listening socket and stays in place; connections follow from index 1.
            std::vector<pollfd> fds = {{lfd, POLLIN, 0}};
            for (;;) {
                if (poll(fds.data(), fds.size(), -1) < 0) continue;
                // Runs from the last connection down to index 1, so erasing an entry moves only
                // entries already handled. The listener at index 0 is never reached here.
                for (size_t i = fds.size(); i-- > 1;) {
                    if (fds[i].revents == 0) continue;
                    char len[2], body[4096];
                    size_t n = 0;
                    bool ok = RecvAll(fds[i].fd, len, 2);
                    // The casts keep a byte of 0x80 or more from being sign-extended. A
                    // 599-position request has the length bytes 2 and 87: 2 * 256 + 87 = 599.
                    if (ok) n = (static_cast<unsigned char>(len[0]) << 8) | static_cast<unsigned char>(len[1]);
                    // The length is checked before the body is read: at least 33 so that a key can
                    // be cut from it, at most the size of the buffer so that the read stays inside
                    // it.
                    ok = ok && n >= 33 && n <= sizeof body && RecvAll(fds[i].fd, body, n);
                    if (ok) {
                        std::string key(body, 33);
                        std::string line = key + "\n";
                        // The key is logged before the answer is sent, so once DevLoad has counted
                        // an answer its line is already in the log. The tests rely on this when
                        // they read the log right after the program ends.
                        if (write(out, line.data(), line.size()) < 0) return 1;
                        std::string a = Frame(key + std::string(34, ' ') + "000000");
                        ok = send(fds[i].fd, a.data(), a.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(a.size());
                    }
                    // The normal end of a connection also comes through here: when the device
                    // closes, poll reports the descriptor, the read of the length fails and the
                    // entry is removed.
                    if (!ok) {
                        close(fds[i].fd);
                        fds.erase(fds.begin() + static_cast<long>(i));
                    }
                }
                // New connections are taken after the loop, so the list does not grow while it is
                // walked; their first request is read after the next poll. The "connection" line
                // is therefore written before any key that arrives on that connection.
                if (fds[0].revents & POLLIN) {
                    int c = accept(lfd, nullptr, nullptr);
                    if (c >= 0) fds.push_back({c, POLLIN, 0});
                    if (c >= 0 && write(out, "connection\n", 11) < 0) return 1;
                }
            }
        });
        // The parent gives up its copy of the listening socket; the child goes on accepting on its
        // own.
        listener_.Close();
    }
    // The child's loop ends by itself only when its log cannot be written, so it is killed, then
    // waited for so that it does not outlive the test.
    ~DeviceServer() {
        kill(pid_, SIGKILL);
        zevtest::WaitChild(pid_, 5000);
    }
    int port() const { return port_; }

private:
    zevtest::LocalListener listener_;
    // Taken while the listener is still open, because the constructor body closes it; port() then
    // returns the saved number. Members are initialised in the order declared, so listener_ must
    // stay above port_.
    int port_ = listener_.port();
    pid_t pid_ = -1;
};

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(DevLoad, DevicesSendDistinctKeysAndEveryAnswerCounts) {
    zevtest::TempHome home;
    DeviceServer server(home.path("server.log"));
    // Starting at 999998 makes five requests per device cross the end of the six-digit range, so
    // the wrap is tested through the program and not just in Stamp.
    zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(server.port()), "-n", "4", "-c", "5", "-s", "999998"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("devices 4, requests 20: answered 20, errors 0, time-outs 0, wrong answers 0\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("answer codes: [000000] 20\n"), std::string::npos) << r.out;
    std::vector<std::string> keys = Lines(zevtest::ReadFile(home.path("server.log")));
    // The server logs one such line per accepted connection, so a device that connected anew
    // between requests would raise the count above 4.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "connection"), 4);  // one each: the devices keep theirs
    keys.erase(std::remove(keys.begin(), keys.end(), "connection"), keys.end());
    // Stops the test when the count is off, since the checks below take each remaining line to be
    // a key.
    ASSERT_EQ(keys.size(), 20u);
    std::set<std::string> distinct(keys.begin(), keys.end()), devices, traces;
    // All devices use the same five trace numbers, so 20 distinct keys show that the device id is
    // what keeps them apart: 4 ids times 5 traces.
    EXPECT_EQ(distinct.size(), 20u);
    for (const std::string &k : keys) {
        EXPECT_EQ(k.substr(0, 6), "TCWD00");
        devices.insert(k.substr(6, 8));
        traces.insert(k.substr(17, 6));
    }
    EXPECT_EQ(devices, (std::set<std::string>{"ATM00001", "ATM00002", "ATM00003", "ATM00004"}));
    // Each device counts from -s, round past 999999.
    EXPECT_EQ(traces, (std::set<std::string>{"999998", "999999", "000000", "000001", "000002"}));
}

// The counterpart of the test above: with -o the device closes after each answer, so 2 devices
// with 3 requests each make 6 connections. The answered count shows that closing is not taken for
// a failure.
TEST(DevLoad, ShortConnectionsConnectForEveryRequest) {
    zevtest::TempHome home;
    DeviceServer server(home.path("server.log"));
    zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(server.port()), "-n", "2", "-c", "3", "-o"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("requests 6: answered 6, errors 0"), std::string::npos) << r.out;
    std::vector<std::string> lines = Lines(zevtest::ReadFile(home.path("server.log")));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "connection"), 6);
}

// Each frame type a device port may use: the request goes out whole behind its prefix, and the answer
// is checked against the request as it was sent. The digit prefixes are put in front of the body in the
// write buffer itself, so a request sent from its own record must not be overrun or shifted by them.
TEST(DevLoad, EveryFrameTypeSendsTheRecordWholeAndChecksItsAnswer) {
    zevtest::TempHome home;
    // Cut at 23 positions, just before the date, because the program stamps the current hour and
    // the test cannot know it in advance.
    const std::string key = devload::Stamp(devload::SampleWithdrawal(), "ATM00001", 100, "").substr(0, 23);
    const std::string key2 = devload::Stamp(devload::SampleWithdrawal(), "ATM00001", 101, "").substr(0, 23);
    struct {
        const char *frame;
        std::string prefix;  // of a 599-byte request
        std::string (*framed)(const std::string &);
    } cases[] = {
        {"2", zevtest::Be16(599), [](const std::string &b) { return Frame(b); }},
        {"6", "0603", [](const std::string &b) { return std::to_string(b.size() + 4 + 10000).substr(1) + b; }},
        {"7", "00000599", [](const std::string &b) { return std::to_string(b.size() + 100000000).substr(1) + b; }},
        {"8", "0599", [](const std::string &b) { return std::to_string(b.size() + 10000).substr(1) + b; }},
    };
    // Type '6' counts its own four digits, so 599 becomes 0603; types '7' and '8' count the body
    // alone, in eight and four digits. Adding a power of ten and dropping the leading 1 keeps the
    // zeros: 10603 becomes "0603". The second request, trace 101, goes over the same connection
    // and shows that the first one left the record unchanged.
    for (const auto &c : cases) {
        zevtest::ScriptedPeer peer(zevtest::Listen{},
                                   {ExpectPrefix(c.prefix + key, c.prefix.size() + 599),
                                    Send(c.framed(Answer("ATM00001", 100))),
                                    ExpectPrefix(c.prefix + key2, c.prefix.size() + 599),
                                    Send(c.framed(Answer("ATM00001", 101))), Eof()});
        zevtest::Run r =
            DevLoad({"-a", "127.0.0.1:" + std::to_string(peer.port()), "-c", "2", "-s", "100", "-f", c.frame});
        EXPECT_EQ(peer.Finish(), "") << "frame " << c.frame;
        EXPECT_EQ(r.status, 0) << "frame " << c.frame << r.out << r.err;
        EXPECT_NE(r.out.find("requests 2: answered 2, errors 0, time-outs 0, wrong answers 0\n"), std::string::npos)
            << "frame " << c.frame << r.out << r.err;
    }
}

TEST(DevLoad, RunsForATimeWithAProgressLine) {
    zevtest::TempHome home;
    DeviceServer server(home.path("server.log"));
    // Two seconds leave room for the progress line due one second after the start. The number of
    // requests depends on the machine, so the checks below ask only that some were answered and
    // none failed.
    zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(server.port()), "-n", "2", "-t", "2"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A progress line a second while it runs (which second the first one names depends on the load).
    size_t progress = r.err.find("DevLoad ");
    ASSERT_NE(progress, std::string::npos) << r.err;
    EXPECT_NE(r.err.find("s: answered ", progress), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/s\n", progress), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("errors 0, time-outs 0, wrong answers 0\n"), std::string::npos) << r.out;
    // The comma keeps the search to a count of exactly 0; a count such as 10 has a different digit
    // in front of it and does not match.
    EXPECT_EQ(r.out.find("answered 0,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("transactions/s\n"), std::string::npos) << r.out;
}

// The value behind label (" p95 ") in a report, in milliseconds.
double Figure(const std::string &out, const std::string &label) {
    size_t at = out.find(label);
    return at == std::string::npos ? -1 : atof(out.c_str() + at + label.size());
}

TEST(DevLoad, PercentilesComeFromTheMeasuredAnswers) {
    zevtest::TempHome home;  // the program's debug file
    // 20 requests: ten answered at once, nine after 200 ms, the last after 600 ms. p95 is the 19th
    // value, p99 the 20th; an answer can come later than its pause, never earlier.
    zevtest::Script script;
    // The expected length is the two bytes of the frame prefix plus the 599 of the record. The
    // answer's trace number runs along with the device's own, 100 + k from -s 100; otherwise the
    // answers would count as wrong and leave no latency.
    for (int k = 0; k < 20; ++k) {
        script.push_back(ExpectLength(2 + 599));
        if (k >= 10) script.push_back(Pause(k == 19 ? 600 : 200));
        script.push_back(Send(Frame(Answer("ATM00001", 100 + k))));
    }
    script.push_back(Eof());
    zevtest::ScriptedPeer peer(zevtest::Listen{}, script);
    zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(peer.port()), "-c", "20", "-s", "100"});
    EXPECT_EQ(peer.Finish(), "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("requests 20: answered 20, errors 0"), std::string::npos) << r.out;
    // Ranks for 20 values: 0.95 * 20 = 19 and 0.99 * 20 = 19.8, rounded up to 20. Only lower
    // bounds are checked, as a busy machine can add time to any answer.
    EXPECT_GE(Figure(r.out, " p95 "), 200.0) << r.out;
    EXPECT_GE(Figure(r.out, " p99 "), 600.0) << r.out;
    EXPECT_GE(Figure(r.out, " max "), 600.0) << r.out;
}

TEST(DevLoad, FailuresAreCountedApartAndFailTheRun) {
    zevtest::TempHome home;
    const std::string first = Frame(Answer("ATM00001", 100));
    struct {
        const char *name;
        zevtest::Script after_first;  // the peer's steps once the first request is answered
        const char *tally;
    } cases[] = {
        {"silent", {ExpectLength(2 + 599), Drain()}, "answered 1, errors 0, time-outs 1, wrong answers 0"},
        {"another trace", {ExpectLength(2 + 599), Send(Frame(Answer("ATM00001", 100))), Drain()},
         "answered 1, errors 0, time-outs 0, wrong answers 1"},
        {"not data", {ExpectLength(2 + 599), Send(Frame("NOT DATA !")), Drain()},
         "answered 1, errors 0, time-outs 0, wrong answers 1"},
        {"closed", {ExpectLength(2 + 599), Close()}, "answered 1, errors 1, time-outs 0, wrong answers 0"},
    };
    // Each case lets the first request succeed and spoils the second, which is also the last of -c
    // 2. The device closes its connection after a failure and would connect anew for a third
    // request, for which the script has no steps. The replayed answer with trace 100 is wrong only
    // because the second request carries 101.
    for (const auto &c : cases) {
        zevtest::Script script = {ExpectLength(2 + 599), Send(first)};
        script.insert(script.end(), c.after_first.begin(), c.after_first.end());
        zevtest::ScriptedPeer peer(zevtest::Listen{}, script);
        // A wait of 1 second keeps the silent case short; the other cases end as soon as the peer
        // answers or closes.
        zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(peer.port()), "-c", "2", "-s", "100", "-w", "1"});
        EXPECT_EQ(peer.Finish(), "") << c.name;
        // One failed request is enough for exit code 1, even though the other was answered.
        EXPECT_EQ(r.status, 1) << c.name << r.out << r.err;
        EXPECT_NE(r.out.find(std::string("requests 2: ") + c.tally + "\n"), std::string::npos) << c.name << r.out;
    }
}

TEST(DevLoad, ARefusedConnectionIsAnError) {
    zevtest::TempHome home;
    int port = zevtest::FreePort();
    ASSERT_GT(port, 0);
    // Each failed connection uses up one request of the count, so 2 devices with 2 requests each
    // end after 4 errors instead of trying for ever.
    zevtest::Run r = DevLoad({"-a", "127.0.0.1:" + std::to_string(port), "-n", "2", "-c", "2"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("devices 2, requests 4: answered 0, errors 4, time-outs 0, wrong answers 0\n"),
              std::string::npos)
        << r.out;
}

TEST(DevLoad, Usage) {
    zevtest::TempHome home;
    zevtest::WriteFile(home.path("short.rec"), "TCWD00\n");
    // In order: no address, an address without a port, -t together with -c, a device count below
    // 1, an id of 5 + 4 = 9 positions, and a record of 6 positions. All are refused while the
    // options are parsed, before a device process is started, so port 1 is never contacted.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, {"-a", "127.0.0.1"}, {"-a", "127.0.0.1:1", "-t", "1", "-c", "1"},
          {"-a", "127.0.0.1:1", "-n", "0"}, {"-a", "127.0.0.1:1", "-D", "ATMAT", "-i", "1000"},
          {"-a", "127.0.0.1:1", "-r", home.path("short.rec")}}) {
        zevtest::Run r = DevLoad(args);
        EXPECT_EQ(r.status, 2) << r.err;
    }
}

}  // namespace
