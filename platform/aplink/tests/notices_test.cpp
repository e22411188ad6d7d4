// The ring of the front node's notices between ApLink's front receivers (writers, each a process) and
// its front sender (the reader, which keeps every answer it wrote until the answer's notice comes):
// a notice the reader passes over while its writer is still at it, or loses because the ring went
// round between two reads, leaves an answer kept that the front node has answered for, and the next
// link break sends it again. Each case: answer A has the notice under test, answer B a notice written
// whole after it, answer C none; then the link breaks.
#include "notices.h"

#include "mailbox.h"
#include "message.h"
#include "zevplat.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr short kFront = 992;  // the front sender's mailbox

long g_now_ms = 0;
long Clock() { return g_now_ms; }

zevtest::Message Answer(int trnid) {
    zevtest::Message m;
    m.head().iMsgClass = MSGCLASS_STEP;
    m.head().iEndflag = ENDFLAG_FINAL;
    m.head().lTrnid = trnid;
    m.head().lBegintime = 1700000000;
    m.set("RESP", "000");
    return m;
}

void Keep(aplink::KeptAnswers &kept, int trnid) {
    zevtest::Message m = Answer(trnid);
    kept.Keep(m.buf.data(), iMSGHEADLEN + m.head().iBodylen, 0, 0, trnid);
}

void Notice(int trnid) {
    zevtest::Message m = Answer(trnid);
    m.head().iMsgClass = MSGCLASS_FINISHED;
    aplink::NoteNotice(&m.head());
}

// A front receiver in a process of its own that stops itself between claiming its entry and writing
// it; its pid once it has stopped, -1 when it did not get there.
pid_t StoppedWriter(int trnid) {
    ZevFaultArm("aplink-notice-claimed", 1, 0);
    pid_t pid = zevtest::Spawn([trnid] {
        Notice(trnid);
        return 0;
    });
    ZevFaultReset();
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return -1;
    return pid;
}

enum class ANotice {
    kHalfWritten,  // its writer is stopped half way through while the reader reads, then goes on
    kWriterDied,   // its writer is killed half way through
    kOverrun,      // written whole, then more notices than the ring holds come before the next read
};

struct Case {
    const char *what;
    ANotice how;
    bool a_sent_again;  // what the reader cannot know was answered for stays kept: the safe side
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class NoticeRing : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        g_now_ms = 1700000000000L;
        ZevClockSetHook(Clock);
        ASSERT_TRUE(aplink::MakeRing());
    }
    void TearDown() override { ZevClockSetHook(nullptr); }
    zevtest::AreaHome area_{{{kFront, "FRONT992"}}};
};

TEST_P(NoticeRing, AnAnswerIsSentAgainAfterALinkBreakOnlyWhenItsNoticeWasNotSeen) {
    const Case &c = GetParam();
    aplink::KeptAnswers kept;
    for (int trnid : {1, 2, 3}) Keep(kept, trnid);

    pid_t writer = -1;
    if (c.how == ANotice::kOverrun) {
        Notice(1);
        for (uint32_t i = 0; i < aplink::kRing; ++i) Notice(1000 + static_cast<int>(i));
    } else {
        writer = StoppedWriter(1);
        ASSERT_GT(writer, 0);
    }
    Notice(2);
    kept.Settle();
    if (writer > 0) {
        if (c.how == ANotice::kHalfWritten) {
            kill(writer, SIGCONT);
            EXPECT_EQ(zevtest::WaitChild(writer), 0);
        } else {
            kill(writer, SIGKILL);
            zevtest::WaitChild(writer);
        }
        kept.Settle();
        g_now_ms += 60000;  // an entry whose writer died is given up in time, and nothing waits on it
        kept.Settle();
    }

    kept.Requeue(kFront);
    std::set<int> again;
    for (const zevtest::Message &m : zevtest::Drain(kFront)) again.insert(m.head().lTrnid);
    std::set<int> want{3};
    if (c.a_sent_again) want.insert(1);
    EXPECT_EQ(again, want);
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeRing,
                         ::testing::Values(Case{"HalfWritten", ANotice::kHalfWritten, false},
                                           Case{"WriterDied", ANotice::kWriterDied, true},
                                           Case{"Overrun", ANotice::kOverrun, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.what); });

}  // namespace
