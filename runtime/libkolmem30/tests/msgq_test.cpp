// Message queues: typed records, timed receives, clearing.
#include "ipchome.h"
#include "kolmem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/msg.h>
#include <thread>

namespace {

using kolmemtest::IpcHome;

KolMsg Msg(long type, const char *text) {
    KolMsg m{};
    m.mtype = type;
    snprintf(m.mtext, sizeof m.mtext, "%s", text);
    return m;
}

// Counts the messages in the queue without taking one; -1 means the queue could not be queried, so
// it cannot be mistaken for an empty queue.
int Waiting(int msqid) {
    struct msqid_ds ds;
    return msgctl(msqid, IPC_STAT, &ds) == 0 ? static_cast<int>(ds.msg_qnum) : -1;
}

// The mtype set in the record before a receive selects the message: 1 fetches "one" although "two"
// was sent first, and 0 takes whatever is there. The queue is deleted at the end because the
// IpcHome destructor fails the test for any object left under its keys.
TEST(Queues, TheReaderChoosesTheType) {
    IpcHome home;
    int q = -1, again = -1;
    ASSERT_EQ(CreateMsg(home.key(6), &q), KOL_SUCCESS);
    ASSERT_EQ(CreateMsg(home.key(6), &again), KOL_SUCCESS);
    EXPECT_EQ(again, q);
    KolMsg two = Msg(2, "two"), one = Msg(1, "one");
    ASSERT_EQ(SendMsg(q, &two, 3), KOL_SUCCESS);
    ASSERT_EQ(SendMsg(q, &one, 3), KOL_SUCCESS);
    KolMsg in = Msg(1, "");
    int len = 512;
    ASSERT_EQ(RcvMsg(q, &in, &len, -1), KOL_SUCCESS);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(in.mtext, 3), "one");
    in = Msg(0, "");  // any type
    // The previous receive overwrote len with the 3 bytes it got, so the room has to be stated
    // again.
    len = 512;
    ASSERT_EQ(RcvMsg(q, &in, &len, 5), KOL_SUCCESS);
    EXPECT_EQ(in.mtype, 2);
    EXPECT_EQ(std::string(in.mtext, 3), "two");
    EXPECT_EQ(DeleteMsg(q), KOL_SUCCESS);
}

TEST(Queues, TimedReceives) {
    IpcHome home;
    int q = -1;
    ASSERT_EQ(CreateMsg(home.key(6), &q), KOL_SUCCESS);
    KolMsg in = Msg(0, "");
    int len = 512;
    EXPECT_EQ(RcvMsg(q, &in, &len, 1), KOL_TIMEOUT);

    // Out-of-range time-outs become 120 s (a message is waiting, so nothing waits here).
    struct {
        int timeout;
        // The negative value is expected as an unsigned 32-bit number: 4294967296 - 5 =
        // 4294967291. The text stops before the source line number, so edits to msgq.cpp do not
        // break the match.
        const char *line;
    } cases[] = {{500, "超时参数异常, 使用缺省值120秒 iSeconds=500 [msgq.cpp:"},
                 {-5, "超时参数异常, 使用缺省值120秒 iSeconds=4294967291 [msgq.cpp:"}};
    for (const auto &c : cases) {
        KolMsg out = Msg(3, "x");
        ASSERT_EQ(SendMsg(q, &out, 1), KOL_SUCCESS);
        len = 512;
        // The first pass leaves type 3 in the record, which then acts as the selector of the
        // second pass; it still matches because both messages are of type 3.
        EXPECT_EQ(RcvMsg(q, &in, &len, c.timeout), KOL_SUCCESS) << c.timeout;
        EXPECT_TRUE(home.logged(c.line)) << c.timeout;
    }
    // alarm(0) cancels a pending alarm and returns the seconds it had left, so 0 means that none
    // was pending.
    EXPECT_EQ(alarm(0), 0u) << "no alarm stays armed after a receive";

    // Time-out 0 arms no alarm: the receive waits for the message that comes later.
    pid_t reader = zevtest::Spawn([&] {
        KolMsg m = Msg(9, "");
        int n = 512;
        return RcvMsg(q, &m, &n, 0) == KOL_SUCCESS && n == 4 ? 0 : 2;
    });
    // The reader sleeps in its receive before the message is sent.
    EXPECT_TRUE(zevtest::WaitFor([&] { return zevtest::ReadFile("/proc/" + std::to_string(reader) + "/wchan").find("msgrcv") != std::string::npos; }));
    KolMsg late = Msg(9, "late");
    ASSERT_EQ(SendMsg(q, &late, 4), KOL_SUCCESS);
    EXPECT_EQ(zevtest::WaitChild(reader, 5000), 0);
    // The queue may go only after the reader has been waited for; removing it earlier would make a
    // receive that is still blocked fail.
    EXPECT_EQ(DeleteMsg(q), KOL_SUCCESS);
}

TEST(Queues, FailuresAreLogged) {
    IpcHome home;
    int q = -1;
    ASSERT_EQ(CreateMsg(home.key(6), &q), KOL_SUCCESS);
    KolMsg m = Msg(7, "abc");
    EXPECT_EQ(SendMsg(q, &m, 513), KOL_FAIL) << "more than the record holds";
    EXPECT_TRUE(home.logged("ERROR:Type =[7] ilLen =[513]\n"));
    EXPECT_EQ(Waiting(q), 0);
    // From here on q is a stale id, which the kernel answers with EINVAL; that is the "Invalid
    // argument" in the log lines below.
    ASSERT_EQ(DeleteMsg(q), KOL_SUCCESS);
    EXPECT_EQ(SendMsg(q, &m, 3), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:SendMsg errno=Invalid argument\n"));
    EXPECT_TRUE(home.logged("ERROR:Type =[7] ilLen =[3]\n"));
    int len = 512;
    EXPECT_EQ(RcvMsg(q, &m, &len, -1), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:RecvMsg errno=Invalid argument\n"));
    EXPECT_EQ(RcvMsg(q, &m, &len, 3), KOL_TIMEOUT) << "a timed wait reports every failure as a time-out";
    EXPECT_EQ(DeleteMsg(q), KOL_FAIL);
    EXPECT_TRUE(home.logged("ERROR:DeleteMsg Fail errno=Invalid argument\n"));
    // No queue may be left behind by this refused call either, since nobody would have its id and
    // the home's destructor would report it.
    EXPECT_EQ(CreateMsg(home.key(6), nullptr), KOL_NOARG);
    EXPECT_EQ(ClearMsg(q, 0), KOL_FAIL);
}

// The length passed in claims far more room than the record has, and a 1000-byte message is
// waiting. Were that length believed, the B bytes would run over the c bytes placed right behind
// the record.
TEST(Queues, AReceiveNeverWritesBeyondTheRecord) {
    IpcHome home;
    int q = -1;
    ASSERT_EQ(CreateMsg(home.key(6), &q), KOL_SUCCESS);
    struct {
        long mtype;
        char mtext[1000];
    } big{};
    big.mtype = 1;
    memset(big.mtext, 'B', sizeof big.mtext);
    // Sent with msgsnd directly, because SendMsg refuses a length beyond the record.
    ASSERT_EQ(msgsnd(q, &big, sizeof big.mtext, 0), 0);  // another process's oversized message
    struct {
        KolMsg msg;
        char after[1000];
    } in{};
    memset(in.after, 'c', sizeof in.after);
    int len = 100000;
    EXPECT_EQ(RcvMsg(q, &in.msg, &len, -1), KOL_FAIL);
    for (char c : in.after) ASSERT_EQ(c, 'c');
    EXPECT_EQ(Waiting(q), 1) << "a message too long for the record stays in the queue";
    EXPECT_EQ(ClearMsg(q, 0), KOL_SUCCESS);
    EXPECT_EQ(Waiting(q), 0);
    EXPECT_EQ(DeleteMsg(q), KOL_SUCCESS);
}

TEST(Queues, ClearDiscardsOneTypeOrAll) {
    IpcHome home;
    int q = -1;
    ASSERT_EQ(CreateMsg(home.key(6), &q), KOL_SUCCESS);
    for (long type : {1L, 2L, 1L}) {
        KolMsg m = Msg(type, "m");
        ASSERT_EQ(SendMsg(q, &m, 1), KOL_SUCCESS);
    }
    // Both messages of type 1 go, not just the first one: of the types 1, 2, 1 only the 2 remains.
    EXPECT_EQ(ClearMsg(q, 1), KOL_SUCCESS);
    EXPECT_EQ(Waiting(q), 1);
    KolMsg in = Msg(0, "");
    int len = 512;
    ASSERT_EQ(RcvMsg(q, &in, &len, -1), KOL_SUCCESS);
    EXPECT_EQ(in.mtype, 2);
    EXPECT_EQ(DeleteMsg(q), KOL_SUCCESS);
}

}  // namespace
