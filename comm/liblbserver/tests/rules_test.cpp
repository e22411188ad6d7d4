// The decision rules of the front node's state over plain records: serials, the load value, the
// halving, the choice of a node and the counting back.
#include "rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

using lbserver::CountBack;
using lbserver::NextSerial;
using lbserver::SelectSlot;

// Zeroes the whole record before setting the two fields, so a counter of 0 here looks the same as
// one from a zero-filled file.
BalComm Block(int16_t node, int32_t counter) {
    BalComm b;
    memset(&b, 0, sizeof b);
    b.ComBal_id = node;
    b.lTrnid = counter;
    return b;
}

// Draws from one record again and again, since each draw depends on the counter the last one left.
// Node n's block runs from n*100000000+1 to n*100000000+99999999; its round number is never drawn,
// so node 3 goes from 399999999 back to 300000001.
TEST(Serial, BlockOfTheNodeAndItsEnds) {
    struct Case {
        const char *what;
        int16_t node;
        int32_t counter;
        std::vector<int32_t> drawn;
        // The stored counter is the next serial to hand out, not the last one given: after
        // 300000001 and 300000002 it holds 300000003.
        int32_t after;
    };
    const Case cases[] = {
        {"zero-filled file", 3, 0, {300000001, 300000002}, 300000003},
        {"end of the block", 3, 399999998, {399999998, 399999999, 300000001}, 300000002},
        {"node changed: the old block runs on", 3, 500000010, {500000010, 500000011}, 500000012},
        {"old block ends: the new node's starts", 3, 599999999, {599999999, 300000001}, 300000002},
        {"node 0", 0, 0, {1, 2}, 3},
        {"highest node, end of its block", 20, 2099999999, {2099999999, 2000000001}, 2000000002},
        {"damaged: negative", 4, -5, {400000001}, 400000002},
        {"damaged: above every block", 4, std::numeric_limits<int32_t>::max(), {400000001}, 400000002},
        {"damaged: block of no node", 4, 2100000005, {400000001}, 400000002},
    };
    for (const Case &c : cases) {
        BalComm b = Block(c.node, c.counter);
        for (int32_t want : c.drawn) EXPECT_EQ(NextSerial(b), want) << c.what;
        EXPECT_EQ(b.lTrnid, c.after) << c.what;
    }
    // The ids next to the valid range 0 to 20, and the largest an int16_t holds. Block 20 is the
    // last whole one in an int32_t: block 21 would end at 2199999999, past 2147483647.
    for (int16_t node : {int16_t{-1}, int16_t{21}, int16_t{32767}}) {
        BalComm b = Block(node, 7);
        EXPECT_EQ(NextSerial(b), -1) << node;
        EXPECT_EQ(b.lTrnid, 7) << node;  // a damaged node id changes nothing
    }
}

// A table of used slots (flag 1 unless given), weight and factor as the registry sets them.
ApStruct Table(std::vector<APCtrl> slots) {
    // Slots not passed in stay zero, which means flag 0, a free slot. The caller must not pass
    // more slots than ApCfg has, as the copy is not bounded.
    ApStruct t;
    memset(&t, 0, sizeof t);
    t.rownum = LBSERVER_AP_ROWS;
    for (size_t i = 0; i < slots.size(); ++i) t.ApCfg[i] = slots[i];
    return t;
}
// The weight is 500 over the limit, so one pending request weighs 50 at a limit of 10 and 5 at a
// limit of 100. Value and pending count start at 0.
APCtrl Node(int16_t no, int16_t mq, int16_t maxtrn, int16_t flag = 1, int32_t last = 1000) {
    APCtrl s;
    memset(&s, 0, sizeof s);
    s.ilUsdFlag = flag;
    s.ap_no = no;
    s.ap_mq = mq;
    s.ap_MaxTrn = maxtrn;
    s.ap_weight = static_cast<float>(500.0 / maxtrn);
    s.ap_factor = 1.0f;
    s.last_utime = last;
    return s;
}

TEST(Selection, LoadValueRisesSteeplyTowardTheLimit) {
    ApStruct t = Table({Node(1, 301, 10)});
    // With weight 50, the figures fit 50 * pending / (1.11 - pending/10): one pending gives
    // 50/1.01 = 49.5, ten give 500/0.11 = 4545.5.
    const double want[] = {49.5, 109.9, 185.2, 281.7, 409.8, 588.2, 853.7, 1290.3, 2142.9, 4545.5};
    for (double v : want) {
        // Each call adds a pending request to the same slot, so a wrong choice would spoil every
        // later figure; hence the ASSERT.
        ASSERT_EQ(SelectSlot(t, 1000), 0);
        EXPECT_NEAR(t.ApCfg[0].ap_value, v, 0.05);
    }
    EXPECT_EQ(t.ApCfg[0].pend_num, 10);
    EXPECT_EQ(t.ApCfg[0].snd_num, 10);
    EXPECT_EQ(SelectSlot(t, 1000), -1);  // saturated: no candidate, nothing counted
    EXPECT_EQ(t.ApCfg[0].snd_num, 10);
}

TEST(Selection, LowestValueWinsEarlierAmongEquals) {
    ApStruct t = Table({Node(1, 301, 100), Node(2, 302, 100)});
    EXPECT_EQ(SelectSlot(t, 1000), 0);  // equal values 0: the earlier slot
    // One request of a hundred leaves the factor at 1: 5 * 1 * 1.
    EXPECT_NEAR(t.ApCfg[0].ap_value, 5.0, 0.001);
    EXPECT_EQ(SelectSlot(t, 1000), 1);
    // Each answer coming back while the next request is out: the requests alternate.
    int last = 1;
    for (int round = 0; round < 8; ++round) {
        int answered = 1 - last;  // the older of the two requests out
        ASSERT_EQ(CountBack(t, t.ApCfg[answered].ap_no), answered);
        last = SelectSlot(t, 1000);
        EXPECT_EQ(last, answered) << round;
    }
    // Two requests before the loop and one in each of its eight rounds; each round also counts one
    // back, so two stay out.
    EXPECT_EQ(t.ApCfg[0].snd_num + t.ApCfg[1].snd_num, 10);
    EXPECT_EQ(t.ApCfg[0].pend_num + t.ApCfg[1].pend_num, 2);
}

TEST(Selection, WhichSlotsAreCandidates) {
    struct Case {
        const char *what;
        std::vector<APCtrl> slots;
        int16_t rownum;
        // The index of the slot in the table, not the node's number; -1 when there is no
        // candidate.
        int chosen;
    };
    APCtrl full = Node(5, 305, 4);
    full.pend_num = 4;
    APCtrl zero_limit = Node(6, 306, 0);
    zero_limit.ap_weight = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {"free slot", {Node(1, 301, 10, 0)}, 20, -1},
        {"flag 2 never chosen", {Node(1, 301, 10, 2), Node(2, 302, 10)}, 20, 1},
        {"only flag 2", {Node(1, 301, 10, 2)}, 20, -1},
        {"saturated slot skipped", {full, Node(2, 302, 10)}, 20, 1},
        {"every slot saturated", {full, full}, 20, -1},
        {"limit 0 never chosen", {zero_limit}, 20, -1},
        {"beyond rownum", {Node(1, 301, 10, 0), Node(2, 302, 10)}, 1, -1},
        {"damaged rownum: bounded to the table", {Node(1, 301, 10)}, 32000, 0},
        {"negative rownum", {Node(1, 301, 10)}, -3, -1},
    };
    for (const Case &c : cases) {
        ApStruct t = Table(c.slots);
        // Table() sets the full row count, so the case's own count has to go in afterwards.
        t.rownum = c.rownum;
        EXPECT_EQ(SelectSlot(t, 1000), c.chosen) << c.what;
    }
}

TEST(Selection, HalvingOfStaleCounts) {
    struct Case {
        const char *what;
        int32_t last, now;
        // The halved count before the choice adds its own request: 7 becomes 3, then 4 once
        // chosen. Not used in the row that is not yet due.
        int32_t pend_after;
        bool stamped;
    };
    const Case cases[] = {
        {"60 s: not yet", 1000, 1060, 7, false},
        {"61 s: halved", 1000, 1061, 3, true},
        {"clock went back", 1000, 999, 3, true},
    };
    for (const Case &c : cases) {
        APCtrl busy = Node(1, 301, 8, 1, c.last);
        busy.pend_num = 7;
        busy.ap_value = 800.0f;
        // Stamped with the current time, so this slot is never due itself and its 500 stays fixed
        // for the comparison.
        APCtrl other = Node(2, 302, 100, 1, c.now);
        other.ap_value = 500.0f;
        ApStruct t = Table({busy, other});
        // Halved, the busy node's value (400) is below the other's: it is chosen with its halved count.
        int chosen = SelectSlot(t, c.now);
        EXPECT_EQ(chosen, c.stamped ? 0 : 1) << c.what;
        EXPECT_EQ(t.ApCfg[0].pend_num, c.stamped ? c.pend_after + 1 : 7) << c.what;
        EXPECT_EQ(t.ApCfg[0].last_utime, c.stamped ? c.now : c.last) << c.what;
    }
    // Every used slot is halved when due, chosen or not; a free one is left alone.
    APCtrl a = Node(1, 301, 100, 1, 0), b = Node(2, 302, 100, 1, 0), freed = Node(3, 303, 100, 0, 0);
    a.pend_num = 9;
    b.pend_num = 5;
    freed.pend_num = 8;
    ApStruct t = Table({a, b, freed});
    // Which of the two is chosen does not matter here, so the result is dropped and the counts are
    // checked as a sum.
    SelectSlot(t, 500);
    // 9 halves to 4 and 5 to 2, plus the one request just placed. The 500 seconds passed still
    // halve only once.
    EXPECT_EQ(t.ApCfg[0].pend_num + t.ApCfg[1].pend_num, 4 + 2 + 1);
    EXPECT_EQ(t.ApCfg[2].pend_num, 8);
    EXPECT_EQ(t.ApCfg[2].last_utime, 0);
}

// CountBack takes a node number and returns the index of the slot it changed.
TEST(Selection, CountingBack) {
    APCtrl skipped = Node(4, 304, 10, 2);
    skipped.pend_num = 2;
    APCtrl idle = Node(5, 305, 10);
    APCtrl twin1 = Node(6, 306, 10), twin2 = Node(6, 307, 10);
    twin1.pend_num = twin2.pend_num = 3;
    ApStruct t = Table({skipped, idle, twin1, twin2});
    ApStruct before = t;

    EXPECT_EQ(CountBack(t, 99), -1);  // no slot: nothing changes
    // Compares the whole table byte for byte, so a change to any slot or to the row count would
    // show.
    EXPECT_EQ(memcmp(&t, &before, sizeof t), 0);

    EXPECT_EQ(CountBack(t, 4), 0);  // flag 2 still counts back
    EXPECT_EQ(t.ApCfg[0].pend_num, 1);
    EXPECT_EQ(t.ApCfg[0].rcv_num, 1);

    EXPECT_EQ(CountBack(t, 5), 1);  // pending 0 stays 0
    EXPECT_EQ(CountBack(t, 5), 1);
    EXPECT_EQ(t.ApCfg[1].pend_num, 0);
    EXPECT_EQ(t.ApCfg[1].rcv_num, 2);

    EXPECT_EQ(CountBack(t, 6), 2);  // a number in two slots: the first
    EXPECT_EQ(t.ApCfg[2].pend_num, 2);
    EXPECT_EQ(t.ApCfg[3].pend_num, 3);
    // The value is worked out again from the lowered count, so the next selection already sees the
    // lighter load.
    EXPECT_FLOAT_EQ(t.ApCfg[2].ap_value, t.ApCfg[2].ap_weight * 2 * t.ApCfg[2].ap_factor);

    t.ApCfg[1].rcv_num = std::numeric_limits<int32_t>::max();  // counters go round, never overflow
    CountBack(t, 5);
    // Signed overflow is undefined in C++, so a plain increment could not be relied on for this
    // step from 2147483647 to -2147483648.
    EXPECT_EQ(t.ApCfg[1].rcv_num, std::numeric_limits<int32_t>::min());
}

}  // namespace
