// The mailbox configuration unit: client and server files, settings, the MAC, the key, stored mail
// descriptors and the node's file serial.
#include "kolsys.h"
#include "mbox.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace {

// Fixture that gives each test its own home directory, with WYN_DIR pointing at it and a debug
// file that Log() reads back. Init() runs before and after each test because the settings and the
// mailbox list are globals that would otherwise carry over.
class Conf : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "conf.debug");
        setenv("WYN_DIR", home.dir().c_str(), 1);
        Init();
    }
    // Init() comes first, while WYN_DIR still names the home. The home member itself goes only
    // when the fixture is destroyed, after this method.
    void TearDown() override {
        Init();
        unsetenv("WYN_DIR");
        sgDebugFile[0] = '\0';
    }
    std::string Log() { return zevtest::ReadFile(home.debug("conf.debug")); }
    zevtest::TempHome home;
};

TEST_F(Conf, ClientFileCases) {
    struct Case {
        const char *text;
        const char *hostIp, *hostPort, *frmSize;
    } cases[] = {
        {"HostIp = 10.1.1.1 ; server\nHostPort = 7000\n[END]\nFrmSize = 99\n", "10.1.1.1", "7000", "keep"},
        {"HostIp=10.1.1.1\n", "keep", "keep", "keep"},  // no white space after the key: nothing set
        {"[CLIENTCFG]\n\n   ; a comment\n  FrmSize =4096  \nUnknown = 1\n", "keep", "keep", "4096"},
        {"HostPort = 1234567\n", "keep", "keep", "keep"},  // longer than its field: refused
        {"HostIp 10.1.1.1\nHostPort =\n", "keep", "", "keep"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        zevtest::WriteFile(home.path("client.cfg"), c.text);
        CLIENTCFG cfg;
        memset(&cfg, 0, sizeof cfg);
        strcpy(cfg.HostIp, "keep");
        strcpy(cfg.HostPort, "keep");
        strcpy(cfg.FrmSize, "keep");
        // A refused or unknown line does not fail the load; the result is still 1. In the first
        // row reading stops at [END], so FrmSize stays "keep" and not "99".
        EXPECT_EQ(Wyn_CliCfg_Load(home.path("client.cfg").c_str(), &cfg), 1);
        EXPECT_STREQ(cfg.HostIp, c.hostIp);
        EXPECT_STREQ(cfg.HostPort, c.hostPort);
        EXPECT_STREQ(cfg.FrmSize, c.frmSize);
    }
    CLIENTCFG cfg = {};
    EXPECT_EQ(Wyn_CliCfg_Load(home.path("missing.cfg").c_str(), &cfg), 0);
    EXPECT_NE(Log().find("No this file [" + home.path("missing.cfg") + "]"), std::string::npos);
}

// The key runs up to the first white space and the value up to the next white space, so
// "MaxMail=500" is all key with an empty value, and "trailing" is dropped.
TEST_F(Conf, ItemGetSplitsKeyAndValue) {
    struct Case {
        const char *line, *key, *value;
    } cases[] = {
        {"MaxMail = 500", "MaxMail", "500"},   {"  MaxMail\t=\t500  ; limit", "MaxMail", "500"},
        {"MaxMail =500 trailing", "MaxMail", "500"}, {"MaxMail=500", "MaxMail=500", ""},
        {"[END]", "[END]", ""},                {"", "", ""},
    };
    // Each file holds one line, so the first call returns 1, even for a blank line, and the second
    // returns 0 at the end of the file.
    for (const Case &c : cases) {
        zevtest::WriteFile(home.path("item.cfg"), std::string(c.line) + "\n");
        FILE *f = fopen(home.path("item.cfg").c_str(), "r");
        char key[512], val[512];
        EXPECT_EQ(Wyn_Item_Get(f, key, val), 1);
        EXPECT_STREQ(key, c.key) << c.line;
        EXPECT_STREQ(val, c.value) << c.line;
        EXPECT_EQ(Wyn_Item_Get(f, key, val), 0);
        fclose(f);
    }
}

// Two [END] lines in a row do no harm. Of the four mailbox rows two are refused, which leaves
// WORKREV and ROUTE800 in file order.
TEST_F(Conf, ServerFileFillsTheLimitsAndTheMailboxList) {
    zevtest::WriteFile(home.path("etc/srv.cfg"),
                       "; node file\n[SHARECFG]\nMaxMail = 1000\nMaxApp = 64\nMailShmSize = 2048\nBlockSize = 1024\n"
                       "[END]\n[END]\n[MAILBOXCFG]\n\n11 WORKREV 1 500 0 0 1 0 0\n"
                       "12 TOOFEW 1 500 0 0 1 0\n"             // eight columns: refused
                       "13 NAMETOOLONG 1 500 0 0 1 0 0\n"      // name wider than its field: refused
                       "800 ROUTE800 1 500 0 0 1 30 11 ; route\n[END]\nTmpMbNum = 9\n");
    ASSERT_EQ(Wyn_SrvCfg_Load("srv.cfg", &shacfg, &mailboxcfg), 1);
    EXPECT_STREQ(shacfg.MaxMail, "1000");
    EXPECT_STREQ(shacfg.MaxApp, "64");
    // The key in the file is MailShmSize, but the field it fills is MailShmNum.
    EXPECT_STREQ(shacfg.MailShmNum, "2048");
    EXPECT_STREQ(shacfg.BlockSize, "1024");
    EXPECT_STREQ(shacfg.TmpMbNum, "");  // outside its section
    // 'm' counts the mailbox rows held, 's' gives MaxMail as a number, and an unknown letter gives
    // 0.
    EXPECT_EQ(TakeCount('m'), 2);
    EXPECT_EQ(TakeCount('s'), 1000);
    EXPECT_EQ(TakeCount('x'), 0);
    // The global mailboxcfg is the list's head and holds no row itself: the first row hangs on its
    // next and points back to it through pre.
    const MAILBOXCFG *a = mailboxcfg.next;
    ASSERT_NE(a, nullptr);
    const MAILBOXCFG *b = a->next;
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->pre, &mailboxcfg);
    EXPECT_EQ(b->pre, a);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_STREQ(a->MailBoxName, "WORKREV");
    EXPECT_STREQ(b->MailBoxId, "800");
    EXPECT_STREQ(b->MailTimeOut, "30");
    EXPECT_STREQ(b->DieMqId, "11");
    std::string log = Log();
    EXPECT_NE(log.find("row refused"), std::string::npos);

    // A second load appends behind the rows already there; a missing file changes nothing.
    ASSERT_EQ(Wyn_SrvCfg_Load("srv.cfg", &shacfg, &mailboxcfg), 1);
    // Rows are not matched against those already held, so the same two come in again and 2 becomes
    // 4.
    EXPECT_EQ(TakeCount('m'), 4);
    EXPECT_EQ(Wyn_SrvCfg_Load("nothere.cfg", &shacfg, &mailboxcfg), 0);
    // This path leads to the file that has just loaded, so the 0 comes from the form of the name
    // and not from a missing file.
    EXPECT_EQ(Wyn_SrvCfg_Load("../etc/srv.cfg", &shacfg, &mailboxcfg), 0);
    EXPECT_EQ(TakeCount('m'), 4);
    EXPECT_STREQ(shacfg.MaxMail, "1000");
    Init();
    EXPECT_EQ(TakeCount('m'), 0);
    EXPECT_STREQ(shacfg.MaxMail, "");
}

// The line is 9 + 600 = 609 characters long. Its tail must not be read as a line of its own, and
// MaxMail behind it must still be taken.
TEST_F(Conf, AnOverlongLineIsSkippedWhole) {
    std::string longLine = "MaxApp = " + std::string(600, '9') + "\n";
    zevtest::WriteFile(home.path("etc/long.cfg"), "[SHARECFG]\n" + longLine + "MaxMail = 7\n[END]\n");
    ASSERT_EQ(Wyn_SrvCfg_Load("long.cfg", &shacfg, &mailboxcfg), 1);
    EXPECT_STREQ(shacfg.MaxApp, "");
    EXPECT_STREQ(shacfg.MaxMail, "7");
    EXPECT_NE(Log().find("longer than 511 characters"), std::string::npos);
}

// Covers the check value, the key and the stored descriptor in turn. The expected check value
// draws on the second pair of data bytes: 0x55 ^ 0x3C = 0x69 and 0xAA & 0x0F = 0x0A.
TEST_F(Conf, CheckValueKeyAndStoredDescriptor) {
    const unsigned char data[4] = {0xF0, 0x0F, 0x55, 0xAA}, key[2] = {0x3C, 0x0F};
    unsigned char mac[2] = {0xEE, 0xEE};
    CreatMAC(data, 4, key, 2, mac, 2);
    EXPECT_EQ(mac[0], 0x55 ^ 0x3C);  // data byte 2, XOR, key byte 0
    EXPECT_EQ(mac[1], 0xAA & 0x0F);  // data byte 3, AND, key byte 1
    EXPECT_EQ(CheckMAC(data, 4, key, 2, mac, 2), 1);
    mac[1] ^= 1;
    EXPECT_EQ(CheckMAC(data, 4, key, 2, mac, 2), 0);
    // With length 0 nothing is compared, so the value altered above still passes.
    EXPECT_EQ(CheckMAC(data, 4, key, 2, mac, 0), 1);
    CreatMAC(data, 4, key, 0, mac, 2);  // no key: an empty value, nothing read
    EXPECT_EQ(mac[0], 0);

    // The key's clock, CLOCK_REALTIME: time() reads a coarser clock that may still show the second
    // before when the key's clock has passed into the next.
    auto now = [] {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    };
    char k[12];
    int64_t before = now();
    // A 12-byte key is the 8 bytes of the seconds followed by the same bytes from the start again,
    // so bytes 8 to 11 equal bytes 0 to 3.
    ASSERT_EQ(CreatKey(k, sizeof k), k);
    int64_t got;
    // Copied out because a char array need not be aligned for an int64_t.
    memcpy(&got, k, 8);
    EXPECT_GE(got, before);
    EXPECT_LE(got, now());
    EXPECT_EQ(memcmp(k + 8, k, 4), 0);

    Wyn_Mail_Tab d = {};
    d.iDstMbId = 810;
    d.iMailSize = 1234;
    d.iNextMail = 77;
    // Bytes behind a whole descriptor are ignored; a file that ends before the descriptor does is
    // refused.
    zevtest::WriteFile(home.path("mail.dsc"), std::string(reinterpret_cast<char *>(&d), sizeof d) + "tail");
    zevtest::WriteFile(home.path("empty.dsc"), "");
    zevtest::WriteFile(home.path("short.dsc"), std::string(reinterpret_cast<char *>(&d), 40));
    Wyn_Mail_Tab out = {};
    EXPECT_EQ(ReadMailDsc(home.path("mail.dsc").c_str(), &out), 0);
    EXPECT_EQ(memcmp(&out, &d, sizeof d), 0);
    // A marker: the three failing reads below must leave the caller's descriptor as it was.
    out.iDstMbId = 5;
    EXPECT_EQ(ReadMailDsc(home.path("empty.dsc").c_str(), &out), -1);
    EXPECT_EQ(ReadMailDsc(home.path("short.dsc").c_str(), &out), -1);
    EXPECT_EQ(ReadMailDsc(home.path("missing.dsc").c_str(), &out), -1);
    EXPECT_EQ(out.iDstMbId, 5);
}

// A public descriptor with its semaphore in a private segment, as the mailbox layer keeps it.
struct PubArea {
    PubArea() {
        id = shmget(IPC_PRIVATE, sizeof(Wyn_Pub_Tab), IPC_CREAT | 0600);
        pgPubDsc = static_cast<Wyn_Pub_Tab *>(shmat(id, nullptr, 0));
        // Marked for removal while attached, the segment lives until its last detach, so none is
        // left behind even if the test dies.
        shmctl(id, IPC_RMID, nullptr);
        memset(pgPubDsc, 0, sizeof *pgPubDsc);
        pgPubDsc->iPubSemId = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        // The value 1 means free; at 0 the first process to lock would wait for ever.
        semctl(pgPubDsc->iPubSemId, 0, SETVAL, 1);
    }
    ~PubArea() {
        // The semaphore goes first because its number is read from the segment that is detached
        // next.
        semctl(pgPubDsc->iPubSemId, 0, IPC_RMID);
        shmdt(pgPubDsc);
        pgPubDsc = nullptr;
        igBusId = 0;
    }
    int id = -1;
};

// A serial is the node number times 1000000000 plus a count from 1 to 999999999. On node 1 the
// count 999999999 is followed by 1, so 1999999999 gives way to 1000000001 and the count 0 is
// skipped.
TEST_F(Conf, FileSerialsStartFromTheNodeNumberAndWrap) {
    PubArea area;
    struct Case {
        short bus;
        unsigned start, first, second;
    } cases[] = {
        {2, 0, 2000000001u, 2000000002u},
        {0, 999999999u, 1u, 2u},
        {1, 1999999998u, 1999999999u, 1000000001u},
    };
    for (const Case &c : cases) {
        igBusId = c.bus;
        pgPubDsc->iReqFileSer = c.start;
        unsigned a = 0, b = 0;
        EXPECT_EQ(ReqFileSer(&a), MBOX_DONE);
        EXPECT_EQ(ReqFileSer(&b), MBOX_DONE);
        EXPECT_EQ(a, c.first);
        EXPECT_EQ(b, c.second);
    }
    // Kept because the destructor of area reads the semaphore number through pgPubDsc.
    Wyn_Pub_Tab *keep = pgPubDsc;
    pgPubDsc = nullptr;
    unsigned x = 0;
    EXPECT_EQ(ReqFileSer(&x), MBOX_NOTDONE);
    pgPubDsc = keep;
}

// The area starts zeroed, so 8 times 250 draws on node 3 must yield exactly 3000000001 to
// 3000002000.
TEST_F(Conf, EightProcessesGetDistinctGapFreeSerials) {
    PubArea area;
    igBusId = 3;
    const int kEach = 250;
    std::vector<pid_t> kids;
    for (int k = 0; k < 8; ++k) {
        std::string file = home.path("serials." + std::to_string(k));
        kids.push_back(zevtest::Spawn([file, kEach] {
            std::vector<unsigned> got(kEach);
            for (unsigned &v : got)
                if (ReqFileSer(&v) != MBOX_DONE) return 1;
            // The child's vector is in its own memory, so the numbers come back through a file.
            zevtest::WriteFile(file, std::string(reinterpret_cast<char *>(got.data()), got.size() * sizeof(unsigned)));
            return 0;
        }));
    }
    for (pid_t p : kids) ASSERT_EQ(zevtest::WaitChild(p), 0);
    std::vector<unsigned> all;
    for (int k = 0; k < 8; ++k) {
        std::string s = zevtest::ReadFile(home.path("serials." + std::to_string(k)));
        const auto *v = reinterpret_cast<const unsigned *>(s.data());
        all.insert(all.end(), v, v + s.size() / sizeof(unsigned));
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 8u * kEach);
    // After sorting, a serial given twice or left out moves the rest off their places and fails
    // here.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], 3000000001u + i);
}

}  // namespace
