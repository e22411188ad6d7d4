// Pack-log files: whole messages in files of their own, read back only when sound.
#include "rwnode.h"

#include "kol.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>

using namespace rwtest;

namespace {

MSGHEAD *H() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

}  // namespace

TEST(PackLog, RoundTripAndHeadOnly) {
    Node node;
    Step s;
    s.trnid = 7;
    s.step = 2;
    Load(s);
    std::string sent(pgCommArea, iMSGHEADLEN + H()->iBodylen);
    ASSERT_EQ(WriteFilePack(pgCommArea), 0);
    EXPECT_EQ(zevtest::ReadFile(node.PackFile(7, 2)), sent);
    struct stat st;
    ASSERT_EQ(stat(node.PackFile(7, 2).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // the owner's only

    memset(pgCommArea, 'x', iMSGBUFSIZE);
    ASSERT_EQ(ReadFilePack(7, 2, pgCommArea), 0);
    EXPECT_EQ(std::string(pgCommArea, sent.size()), sent);
    EXPECT_EQ(pgCommArea[sent.size()], '\0');
    EXPECT_EQ(H()->lTrnid, 7);
    EXPECT_EQ(H()->Proc_step, 2);

    // A head without a body is a file of exactly 1104 bytes; writing a pair again replaces it.
    s.body = "";
    Load(s);
    ASSERT_EQ(WriteFilePack(pgCommArea), 0);
    EXPECT_EQ(zevtest::ReadFile(node.PackFile(7, 2)).size(), static_cast<size_t>(iMSGHEADLEN));
    ASSERT_EQ(ReadFilePack(7, 2, pgCommArea), 0);
    EXPECT_EQ(H()->iBodylen, 0);
    EXPECT_EQ(node.PackFiles(), 1);  // no temporary file left behind

    EXPECT_EQ(DelFilePack(7, 2), 0);
    EXPECT_FALSE(node.HasPackFile(7, 2));
    EXPECT_EQ(DelFilePack(7, 2), 0);  // nothing there: still 0
    EXPECT_EQ(ReadFilePack(7, 2, pgCommArea), -1);
}

// A stored step never holds a PIN: its values are left out, the tags and everything else stay, and
// the message passed in is not changed.
TEST(PackLog, StoredCopyHoldsNoPin) {
    Node node;
    Step s;
    s.trnid = 11;
    s.step = 2;
    s.body = "<AMT>1.00</AMT><CS_pin_data>0412AC89ABCDEF12</CS_pin_data><f52>1A2B3C4D5E6F7081</f52>"
             "<TRACK2>6222021234567890=25121010000</TRACK2><X><TPIN>975310</TPIN></X><sBankno>1</sBankno>";
    Load(s);
    std::string sent(pgCommArea, iMSGHEADLEN + H()->iBodylen);
    ASSERT_EQ(WriteFilePack(pgCommArea), 0);
    EXPECT_EQ(std::string(pgCommArea, sent.size()), sent);
    ASSERT_EQ(ReadFilePack(11, 2, pgCommArea), 0);
    const std::string body = "<AMT>1.00</AMT><CS_pin_data></CS_pin_data><f52></f52>"
                             "<TRACK2>6222021234567890=25121010000</TRACK2><X><TPIN></TPIN></X><sBankno>1</sBankno>";
    EXPECT_EQ(H()->iBodylen, static_cast<short>(body.size()));
    EXPECT_EQ(std::string(pgCommArea + iMSGHEADLEN), body);
    std::string head = sent.substr(0, iMSGHEADLEN);  // the head as it was, but for iBodylen
    reinterpret_cast<MSGHEAD *>(head.data())->iBodylen = static_cast<short>(body.size());
    EXPECT_EQ(std::string(pgCommArea, iMSGHEADLEN), head);
    std::string file = zevtest::ReadFile(node.PackFile(11, 2));
    for (const char *pin : {"0412AC89ABCDEF12", "1A2B3C4D5E6F7081", "975310"})
        EXPECT_EQ(file.find(pin), std::string::npos) << pin;
}

TEST(PackLog, UnsoundFilesAreRefused) {
    Node node;
    Step s;
    s.trnid = 8;
    s.step = 3;
    Load(s);
    std::string good(pgCommArea, iMSGHEADLEN + H()->iBodylen);
    struct {
        const char *what;
        std::string content;
    } cases[] = {
        {"larger than a message", good + std::string(iMAXMSGLEN, 'z')},
        {"shorter than its head says", good.substr(0, good.size() - 1)},
        {"shorter than a head", good.substr(0, 100)},
        {"empty", ""},
        {"another step's message", [&] {
             std::string other = good;
             reinterpret_cast<MSGHEAD *>(&other[0])->Proc_step = 4;
             return other;
         }()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::WriteFile(node.PackFile(8, 3), c.content);
        memset(pgCommArea, 'q', 64);
        EXPECT_EQ(ReadFilePack(8, 3, pgCommArea), -1);
        EXPECT_EQ(pgCommArea[0], 'q');  // the buffer is left as it was
    }
}

TEST(PackLog, FailedWritesLeaveNoFile) {
    Node node;
    Step s;
    s.trnid = 9;
    Load(s);
    for (const char *site : {"write", "fsync"}) {
        SCOPED_TRACE(site);
        ZevFaultArm(site, 1, EIO);
        EXPECT_EQ(WriteFilePack(pgCommArea), -1);
        EXPECT_EQ(node.PackFiles(), 0);
    }
    ZevFaultReset();
}
