// The link statistics segment and the link status report: channel ages by an injected clock, node
// choice, the refusals of a received report, and a report sent and stored over a socket pair.
#include "kol.h"
#include "linkmeter.h"
#include "message.h"
#include "sockpair.h"
#include "zevipc.h"
#include "zevplat.h"
#include "zevtest.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

// Drives the library through real System V segments and sockets while folder, processor counters
// and clock are faked. Each test starts with a Meter, whose constructor initialises the segment
// and thereby points out_chnl_stat, out_chnl_info and out_node_stat into it; the tests then read
// these globals directly. Status data takes one path: LinkMeterSetChnl, the report,
// LinkMeterUnpack, LinkMeterSelectNode. The clock is a global in milliseconds shared by the tests,
// and the constructor sets it anew, so no test depends on an earlier one.
long fake_ms = 0;
long FakeClock() { return fake_ms; }

// A private home with an initialised segment (node 7), a fake /proc at 97 % idle and the clock in the
// test's hand. The segment is removed at the end.
struct Meter {
    // Members go after the destructor's body has run, so the folder with the key file is still
    // there while ~Meter removes the segment.
    zevtest::TempHome home;
    // LinkMeterInitShm reads this variable for the node's own number, so it must be set before the
    // constructor's body runs.
    zevtest::EnvVar own{"ZEV_COMOUT_ID", "7"};
    Meter() {
        snprintf(sgDebugFile, sizeof sgDebugFile, "linkmeter_test.debug");
        snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "linkmeter_test.debug");
        std::filesystem::create_directories(home.path("proc"));
        // 2 + 0 + 1 + 97 makes 100 ticks with 97 idle, a load of 3. The file does not change
        // between two readings, so the share since boot is taken.
        zevtest::WriteFile(home.path("proc/stat"), "cpu  2 0 1 97 0 0 0 0 0 0\n");
        LinkMeterSetCpuSource(home.dir().c_str(), 0);
        // In seconds this is 1,800,000,000. Initialised channels carry time 0, so the clock has to
        // stand more than 119 s above zero for them to count as aged.
        fake_ms = 1'800'000'000'000L;
        ZevClockSetHook(FakeClock);
        EXPECT_EQ(LinkMeterInitShm(), 0);
    }
    ~Meter() {
        ZevClockSetHook(nullptr);
        LinkMeterSetCpuSource(nullptr, 200);
        // Fails when no segment is under the key, so a test that removes the segment must make it
        // again before it ends.
        EXPECT_EQ(LinkMeterDelShm(), 0);
        // Size 0 without IPC_CREAT only looks the key up; a failure shows that the key is free
        // again.
        EXPECT_LT(shmget(key(), 0, 0), 0);
    }
    key_t key() const { return ZevIpcKey(ZEV_IPC_LINK_METER, nullptr, 0); }
    std::string log() const { return zevtest::ReadFile(home.debug("linkmeter_test.debug")); }
};

std::string Chnl() {
    char buf[LINKMETER_CHNLS + 1];
    return LinkMeterGetChnl(buf);
}

TEST(LinkMeter, SegmentIsPrivateAndInitialised) {
    Meter m;
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shmget(m.key(), 0, 0), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, static_cast<size_t>(LINKMETER_SHM_SIZE));
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(out_chnl_stat->node_id, 7);
    EXPECT_EQ(Chnl(), std::string(100, '0'));
    // The last entry of each table, which catches a wrong count or base: channel 700 + 99 = 799,
    // and below it node 19 + 1 = 20.
    EXPECT_EQ(out_chnl_info[99].chnl_id, 799);
    EXPECT_EQ(out_node_stat[19].node_id, 20);
    // Initialising a segment in use overwrites what is there.
    ASSERT_EQ(LinkMeterSetChnl(700, '1'), 0);
    out_node_stat[0].node_load = 55;
    // This attaches the segment again and detaches the earlier attachment, so pointers taken from
    // the out_ globals before the call are no longer valid.
    ASSERT_EQ(LinkMeterInitShm(), 0);
    EXPECT_EQ(Chnl(), std::string(100, '0'));
    EXPECT_EQ(out_node_stat[0].node_load, 0);
}

TEST(LinkMeter, RefusesASegmentThatIsNotItsOwn) {
    Meter m;
    // The key must be free first, because IPC_EXCL below fails while a segment holds it.
    ASSERT_EQ(LinkMeterDelShm(), 0);
    // Another program's segment under the key: smaller, larger, then open to everyone.
    for (auto [size, mode] : {std::pair{100, 0600}, std::pair{8192, 0600}, std::pair{LINKMETER_SHM_SIZE, 0666}}) {
        int id = shmget(m.key(), static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | mode);
        ASSERT_GE(id, 0);
        EXPECT_EQ(LinkMeterGetShm(), -1) << size << " " << mode;
        shmctl(id, IPC_RMID, nullptr);
    }
    EXPECT_NE(m.log().find("CreateShm失败: error["), std::string::npos);
    EXPECT_EQ(LinkMeterGetShm(), 0);  // made anew, for the fixture to remove
}

TEST(LinkMeter, NoKeyFile) {
    Meter m;
    // Renamed and not deleted: ftok builds the key from the inode number, which a rename keeps, so
    // the old key comes back with the file.
    std::filesystem::rename(m.home.path("etc/ipckey/comm"), m.home.path("etc/ipckey/comm.keep"));
    EXPECT_EQ(LinkMeterGetShm(), -1);
    EXPECT_EQ(LinkMeterDelShm(), -1);
    std::string log = m.log();
    // The message proper ends with the id; the bracket is added behind it in the log. Matching it
    // too pins the whole number, so id=80 would not pass.
    EXPECT_NE(log.find("ftok失败: path=" + m.home.path("etc/ipckey/comm") + " id=8 ["), std::string::npos) << log;
    EXPECT_NE(log.find("ftok: error=["), std::string::npos) << log;
    // Has to happen before m goes, as ~Meter derives the key again and would otherwise leave the
    // segment in the system.
    std::filesystem::rename(m.home.path("etc/ipckey/comm.keep"), m.home.path("etc/ipckey/comm"));
}

TEST(LinkMeter, ChannelStatusAgesOutAfter119Seconds) {
    Meter m;
    EXPECT_EQ(LinkMeterSetChnl(699, '1'), -1);
    EXPECT_EQ(LinkMeterSetChnl(800, '1'), -1);
    ASSERT_EQ(LinkMeterSetChnl(700, '1'), 0);
    ASSERT_EQ(LinkMeterSetChnl(799, 'x'), 0);  // any other character is reported as it is
    long set_at = fake_ms;
    // The limit is inclusive: an age of 119 s is fresh and 120 s is not. A clock set back by 5 s
    // gives the age -5, which is below the limit and so also fresh.
    struct Case {
        long after_s;
        char first, last;
    } cases[] = {{0, '1', 'x'}, {119, '1', 'x'}, {120, '0', '0'}, {-5, '1', 'x'}};
    for (const Case &c : cases) {
        // Counted from set_at, not from the case before. The last case shows the '1' again after
        // the '0' at 120 s, because ageing changes the copy LinkMeterGetChnl builds and not the
        // stored status.
        fake_ms = set_at + c.after_s * 1000;
        std::string s = Chnl();
        ASSERT_EQ(s.size(), 100u);
        EXPECT_EQ(s[0], c.first) << c.after_s;
        EXPECT_EQ(s[99], c.last) << c.after_s;
        EXPECT_EQ(s.substr(1, 98), std::string(98, '0'));
    }
}

TEST(LinkMeter, SelectNode) {
    Meter m;
    std::string up(100, '0');
    up[50] = '1';  // channel 750
    // The search starts with best_load 100 and takes a node only when its load is strictly lower.
    // With 40 and 20 node 3 is taken first, then node 5; with 40 and 40 node 5 does not replace
    // node 3. 0 means no node fits, -1 a channel outside 700..799.
    struct Case {
        int load3, load5;
        bool up3, up5;
        short chnl, best;
    } cases[] = {
        {40, 40, true, true, 750, 3},  // equal loads: the lower number
        {40, 20, true, true, 750, 5},
        {100, 99, true, true, 750, 5},  // a node at 100 is never chosen
        {100, 100, true, true, 750, 0},
        {10, 10, false, false, 750, 0},  // no node has the channel up
        {10, 10, true, true, 751, 0},
        {10, 10, true, true, 800, -1},
        {10, 10, true, true, 699, -1},
    };
    std::string down(100, '0');
    for (const Case &c : cases) {
        // An update replaces the load and all 100 statuses of the node, so nothing carries over
        // between cases. The other nodes keep the '0' from initialisation and cannot win.
        ASSERT_EQ(LinkMeterUpdNode(3, static_cast<short>(c.load3), (c.up3 ? up : down).data()), 0);
        ASSERT_EQ(LinkMeterUpdNode(5, static_cast<short>(c.load5), (c.up5 ? up : down).data()), 0);
        EXPECT_EQ(LinkMeterSelectNode(c.chnl), c.best) << c.load3 << " " << c.load5 << " " << c.chnl;
    }
}

// A report as another node would send it.
zevtest::Message Report(const std::string &id, const std::string &load, const std::string &stat) {
    zevtest::Message r;
    r.head().iMsgClass = 40;
    // An empty text leaves the field out of the message, which makes the rows with a missing
    // value.
    if (!id.empty()) r.set("node_id", id);
    if (!load.empty()) r.set("node_load", load);
    if (!stat.empty()) r.set("node_stat", stat);
    return r;
}

TEST(LinkMeter, UnpackRefusesWhatDoesNotFit) {
    Meter m;
    std::string good(100, '1');
    // Each row spoils one value of a good report. 65541 is 65536 + 5 and would pass as load 5 if
    // it were cut to a short before the range check. 101 statuses cut to the 100 that fit would
    // look valid, so a value that does not fit whole is refused.
    struct Case {
        const char *why;
        std::string id, load, stat;
        short bodylen;  // 0: as built
    } cases[] = {
        {"node 0", "0", "5", good, 0},
        {"node 21", "21", "5", good, 0},
        {"node not a number", "3x", "5", good, 0},
        {"node missing", "", "5", good, 0},
        {"99 statuses", "3", "5", std::string(99, '1'), 0},
        {"101 statuses", "3", "5", std::string(101, '1'), 0},
        {"statuses far too long", "3", "5", std::string(3000, '1'), 0},
        {"statuses missing", "3", "5", "", 0},
        {"load above 100", "3", "101", good, 0},
        {"load that wraps a short", "3", "65541", good, 0},
        {"load negative", "3", "-1", good, 0},
        {"body length negative", "3", "5", good, -1},
        {"body length beyond the message", "3", "5", good, 31664},
    };
    for (const Case &c : cases) {
        zevtest::Message r = Report(c.id, c.load, c.stat);
        if (c.bodylen != 0) r.head().iBodylen = c.bodylen;
        // The values are checked before LinkMeterUpdNode is called, so a refused report changes
        // neither load nor statuses.
        EXPECT_EQ(LinkMeterUnpack(r.data()), -1) << c.why;
    }
    // Nothing was stored by any of them.
    for (int i = 0; i < LINKMETER_CHNLS; ++i)
        ASSERT_EQ(std::string(out_chnl_info[i].chnl_nodes, 20), std::string(20, '0')) << i;
    for (int n = 0; n < LINKMETER_NODES; ++n) EXPECT_EQ(out_node_stat[n].node_load, 0);

    // The highest node and load still accepted. A load of 100 is stored, though
    // LinkMeterSelectNode will not choose such a node.
    zevtest::Message ok = Report("20", "100", good);
    EXPECT_EQ(LinkMeterUnpack(ok.data()), 0);
    EXPECT_EQ(out_node_stat[19].node_load, 100);
    EXPECT_EQ(out_chnl_info[42].chnl_nodes[19], '1');
    EXPECT_NE(m.log().find("node_id=20 node_load=100 buf=" + good), std::string::npos);
}

TEST(LinkMeter, ReportRoundTripOverASocketPair) {
    Meter m;
    ASSERT_EQ(LinkMeterSetChnl(705, '1'), 0);
    // 30 s is within the 119 s a status lasts, so channel 705 still goes out as '1'.
    fake_ms += 30'000;
    Pair p;
    static char out[iMSGBUFSIZE];
    // Filled with rubbish so that the zero lTrnid and empty aMemo1 below prove that LinkMeterSend
    // clears the header itself.
    memset(out, 'Z', sizeof out);
    ASSERT_EQ(LinkMeterSend(p.a, 2, out), 0);

    zevtest::Message in;
    short got = 0;
    ASSERT_GT(TCPRead('9', iMAXMSGLEN, p.b, &got, in.data(), 2), 0);
    const MSGHEAD &h = in.head();
    EXPECT_EQ(h.AP_node, 2);
    EXPECT_EQ(h.iMsgClass, 40);
    EXPECT_EQ(h.cBusiFlag, '0');
    EXPECT_EQ(h.iLogFlag, 1);
    EXPECT_EQ(h.iTrnOverTime, 30);
    EXPECT_EQ(h.lBegintime, fake_ms / 1000);
    EXPECT_EQ(h.lTrnid, 0);
    EXPECT_EQ(h.aMemo1[0], '\0');
    std::string stat(100, '0');
    stat[5] = '1';
    EXPECT_EQ(in.body(), "<node_id>7</node_id><node_load>3</node_load><node_stat>" + stat + "</node_stat>");

    // The receiving node stores it under node 7.
    ASSERT_EQ(LinkMeterUnpack(in.data()), 0);
    // Sender and receiver share one segment here; the report of node 7 lands at index 7 - 1 = 6,
    // and channel 705 at index 5.
    EXPECT_EQ(out_node_stat[6].node_load, 3);
    EXPECT_EQ(out_chnl_info[5].chnl_nodes[6], '1');
    EXPECT_EQ(out_chnl_info[6].chnl_nodes[6], '0');
    EXPECT_EQ(LinkMeterSelectNode(705), 7);
}

TEST(LinkMeter, AReportThatCannotBeWrittenEndsTheProcess) {
    Meter m;
    Pair p;
    // With the other end closed, the write in LinkMeterSend fails.
    close(p.b);
    p.b = -1;
    // LinkMeterSend calls exit(1) on a failed write, which would end the whole test program, so it
    // runs in a child; its log line is read from the shared home folder.
    int code = zevtest::RunInChild([&] {
        static char out[iMSGBUFSIZE];
        LinkMeterSend(p.a, 3, out);
        return 0;  // not reached
    });
    EXPECT_EQ(code, 1);
    EXPECT_NE(m.log().find("OUT[7]向AP[3]发送状态信息失败[-1] 进程异常退出 ["), std::string::npos) << m.log();
}

}  // namespace
