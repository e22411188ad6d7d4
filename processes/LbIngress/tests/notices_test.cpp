// The notices LbIngress's forwarder keeps for a node whose link may have taken them unread (notices.h):
// how long one is kept (from the time the node's end took it, on a link whose node went silent), how
// they go to the node's next link through the notice file, which a forwarder killed halfway leaves
// whole, and, without the file, how much of the mailbox they take and which go.
#include "notices.h"

#include "kolsys.h"
#include "mailbox.h"
#include "message.h"
#include "peer.h"
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <filesystem>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using lbingress::NoticeKeep;

constexpr short kNode = 3, kBox = 103;

long g_now_ms = 0;
long Clock() { return g_now_ms; }

zevtest::Message Notice(int trnid, short cls = MSGCLASS_FINISHED) {
    zevtest::Message m;
    m.head().iMsgClass = cls;
    m.head().AP_node = kNode;
    m.head().lTrnid = trnid;
    m.head().lBegintime = 1700000000;
    return m;
}

class ForwarderNotices : public ::testing::Test {
protected:
    void SetUp() override {
        g_now_ms = 1700000000000L;
        ZevClockSetHook(Clock);
        std::filesystem::create_directories(area_.home.path("etc/BalComm"));
        snprintf(sgDebugFile, sizeof sgDebugFile, "%s", "notices.debug");
    }
    void TearDown() override { ZevClockSetHook(nullptr); }

    // The notice trnid went out over the link, a millisecond after the one before.
    static void Wrote(NoticeKeep &keep, int trnid, short cls = MSGCLASS_FINISHED) {
        ++g_now_ms;
        zevtest::Message m = Notice(trnid, cls);
        keep.Wrote(m.data(), m.length(), 0, 0, trnid);
    }
    // What a keep of the next link takes over, sent (a millisecond apart).
    static std::vector<int> TakeAll(NoticeKeep &keep, size_t most = SIZE_MAX) {
        std::vector<int> sent;
        keep.TakeOver();
        while (keep.HasTaken() && sent.size() < most) {
            ++g_now_ms;
            sent.push_back(keep.NextTaken().head()->lTrnid);
            keep.SentTaken(static_cast<int>(keep.NextTaken().msg.size()));
        }
        return sent;
    }
    std::string Debug() const { return zevtest::ReadFile(area_.home.debug("notices.debug")); }

    zevtest::AreaHome area_{{{kBox, "AP103", 1, 20}}};
};

// A node that stops reading: what its end took ages from then and goes after its time; what waits
// unacknowledged in this end of the link stays kept however long, until the node's end takes it.
TEST_F(ForwarderNotices, ANoticeIsKeptForItsTimeFromWhenTheNodesEndTookIt) {
    zevtest::LocalListener l;
    zevtest::LocalSocket link = zevtest::ConnectLocal(l.port());
    zevtest::LocalSocket node = l.Accept();
    ASSERT_TRUE(link.valid() && node.valid());
    int small = 4096;
    setsockopt(node.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(link.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(link.fd(), F_SETFL, fcntl(link.fd(), F_GETFL) | O_NONBLOCK);
    NoticeKeep keep(kNode, kBox, -1);
    // Written until the link takes no more: the node's end holds some, the rest waits here.
    int sent = 0;
    for (zevtest::Message m = Notice(0); sent < 10000; ++sent) {
        m.head().lTrnid = sent;
        if (send(link.fd(), m.data(), static_cast<size_t>(m.length()), MSG_NOSIGNAL) != m.length()) break;
        keep.Wrote(m.data(), m.length(), 0, 0, sent);
    }
    ASSERT_GT(sent, 2);
    // Whatever the kernel moves over meanwhile, a look finds some taken and some not yet.
    ASSERT_TRUE(zevtest::WaitFor([&] {
        int queued = 0;
        return ioctl(link.fd(), SIOCOUTQ, &queued) == 0 && queued > 0;
    }, 5000));
    keep.Look(link.fd());
    g_now_ms += lbingress::kKeepMs + 1;
    keep.Look(link.fd());
    const size_t waiting = keep.kept();
    EXPECT_GT(waiting, 0u) << "notices that never reached the node's end went for their age";
    EXPECT_LT(waiting, static_cast<size_t>(sent)) << "notices the node's end took did not age";
    g_now_ms += 10 * lbingress::kKeepMs;
    keep.Look(link.fd());
    EXPECT_EQ(keep.kept(), waiting);

    // The node reads again: the rest is taken now and goes after its time.
    char buf[65536];
    fcntl(node.fd(), F_SETFL, fcntl(node.fd(), F_GETFL) | O_NONBLOCK);
    ASSERT_TRUE(zevtest::WaitFor([&] {
        while (read(node.fd(), buf, sizeof buf) > 0) {
        }
        int queued = 0;
        return ioctl(link.fd(), SIOCOUTQ, &queued) == 0 && queued == 0;
    }, 5000));
    keep.Look(link.fd());
    g_now_ms += lbingress::kKeepMs;
    keep.Look(link.fd());
    EXPECT_EQ(keep.kept(), waiting);
    g_now_ms += 1;
    keep.Look(link.fd());
    EXPECT_EQ(keep.kept(), 0u);
}

// The notice file: a link hands on, the next takes over and sends, the newest first (one sent again
// keeps the place of its first sending); notices it took stay in the file until it sent them all, so a forwarder killed
// halfway leaves them whole to the one after it (which sends some again, as the node can take).
// Notices handed on meanwhile by a link that ended late stay behind them, and a record cut short by a
// writer that died is dropped with a line.
TEST_F(ForwarderNotices, HandedOnNoticesReachTheNextLinkAlsoPastAForwarderKilledHalfway) {
    {
        NoticeKeep first(kNode, kBox, -1);
        for (int trnid : {1, 2, 3, 4, 5}) Wrote(first, trnid, trnid == 5 ? MSGCLASS_UNDELIVERED : MSGCLASS_FINISHED);
        first.HandOn();
    }
    {
        NoticeKeep killed(kNode, kBox, -1);  // sends two and is gone: no hand-on
        EXPECT_EQ(TakeAll(killed, 2), (std::vector<int>{5, 4}));
    }
    NoticeKeep next(kNode, kBox, -1);
    next.TakeOver();
    ASSERT_TRUE(next.HasTaken());
    {
        NoticeKeep late(kNode, kBox, -1);  // an older link of the node that ends only now
        Wrote(late, 6);
        late.HandOn();
    }
    EXPECT_EQ(TakeAll(next), (std::vector<int>{5, 4, 3, 2, 1}));
    EXPECT_EQ(TakeAll(next), (std::vector<int>{6}));  // the first five out of the file, the late one behind
    EXPECT_FALSE(next.HasTaken());
    EXPECT_EQ(next.kept(), 6u);
    Wrote(next, 7);
    next.HandOn();

    // A writer that died in the middle of its record.
    const std::string file = NoticeKeep::FilePath(kNode);
    const std::string whole = zevtest::ReadFile(file);
    zevtest::WriteFile(file, whole + whole.substr(0, 30), 0600);
    NoticeKeep last(kNode, kBox, -1);
    EXPECT_EQ(TakeAll(last), (std::vector<int>{7, 6, 5, 4, 3, 2, 1}));
    EXPECT_NE(Debug().find("不是完整的通知记录"), std::string::npos) << Debug();
    last.TakeOver();
    EXPECT_FALSE(last.HasTaken());
    EXPECT_EQ(zevtest::ReadFile(file), "");
    EXPECT_TRUE(zevtest::Drain(kBox).empty()) << "nothing goes through the mailbox";
}

// A transaction's notices keep their order however many links take them over and break: the 70 of an
// answer the device got and the 80 of a copy of it, taken over by a link that sends the 70 and breaks
// before the 80 went, reach the next link 70 first again, and so on, link after link.
TEST_F(ForwarderNotices, ATransactionsNoticesKeepTheirOrderAcrossLinksThatSendSomeAndBreak) {
    using Sent = std::vector<std::pair<int, short>>;  // transaction, class
    {
        NoticeKeep first(kNode, kBox, -1);
        Wrote(first, 9, MSGCLASS_FINISHED);
        Wrote(first, 8);
        Wrote(first, 9, MSGCLASS_UNDELIVERED);
        first.HandOn();
    }
    const Sent order = {{9, MSGCLASS_FINISHED}, {9, MSGCLASS_UNDELIVERED}, {8, MSGCLASS_FINISHED}};
    for (size_t link = 1; link <= order.size(); ++link) {
        SCOPED_TRACE("link " + std::to_string(link) + " after the first");
        NoticeKeep keep(kNode, kBox, -1);
        keep.TakeOver();
        Sent sent;
        while (keep.HasTaken() && sent.size() < link) {  // each link sends one more before it breaks
            ++g_now_ms;
            const MSGHEAD *h = keep.NextTaken().head();
            sent.emplace_back(h->lTrnid, h->iMsgClass);
            keep.SentTaken(static_cast<int>(keep.NextTaken().msg.size()));
        }
        EXPECT_EQ(sent, Sent(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(link)));
        keep.HandOn();
    }
}

// Without the notice file the notices go back into the mailbox, but into half of its free room only:
// the newest first, each with the older notices of its transaction (the end notice of a transaction
// whose later undelivered notice goes) ahead of the next; a line names those left behind.
TEST_F(ForwarderNotices, WithoutTheFileTheNewestGoIntoHalfTheMailboxWithTheirTransactions) {
    std::filesystem::create_directory(NoticeKeep::FilePath(kNode));  // in the file's place
    ASSERT_EQ(zevtest::Send(Notice(99, MSGCLASS_REQUEST), kBox), 0);  // a device's request waits: 19 free
    NoticeKeep keep(kNode, kBox, -1);
    Wrote(keep, 100);  // the end notice of transaction 100
    for (int trnid = 1; trnid <= 12; ++trnid) Wrote(keep, trnid);
    Wrote(keep, 100, MSGCLASS_UNDELIVERED);  // and, newest, its undelivered notice (of a second copy)
    keep.HandOn();

    std::vector<std::pair<int, short>> back;
    for (const zevtest::Message &m : zevtest::Drain(kBox)) back.emplace_back(m.head().lTrnid, m.head().iMsgClass);
    // Room for 9: transaction 100's two notices and the seven newest others.
    const std::vector<std::pair<int, short>> want = {
        {99, MSGCLASS_REQUEST},  {100, MSGCLASS_FINISHED}, {100, MSGCLASS_UNDELIVERED}, {12, MSGCLASS_FINISHED},
        {11, MSGCLASS_FINISHED}, {10, MSGCLASS_FINISHED},  {9, MSGCLASS_FINISHED},      {8, MSGCLASS_FINISHED},
        {7, MSGCLASS_FINISHED},  {6, MSGCLASS_FINISHED}};
    EXPECT_EQ(back, want);
    EXPECT_NE(Debug().find("的[5]个通知未能放回, 不会重发: 交易/类型[5/70,4/70,3/70,2/70,1/70]"), std::string::npos)
        << Debug();
}

}  // namespace
