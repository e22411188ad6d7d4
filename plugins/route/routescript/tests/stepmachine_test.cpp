// The step machine of the route plug-ins in the recording host: resuming by position, dispatch on
// business number and code, the debug lines, the results it returns, what it does when the step
// engine refuses, and the calls its condition functions make.
#include "routehost.h"

#include "kolsys.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace routehost;

namespace {

using Fields = std::map<std::string, std::string>;
using Calls = std::vector<std::string>;

constexpr int kFail = -1;  // FAIL of kol.h, whose name the test framework takes

const Fields kOk = {{"sZevRespCode", "000"}};
const Fields kFailed = {{"sZevRespCode", "P12"}};

Plugin &Queue(int q) {
    static Plugin p810("libroute810.so"), p806("libroute806.so"), p800("libroute800.so"),
        kinds("testroute_kinds.so");
    return q == 810 ? p810 : q == 806 ? p806 : q == 800 ? p800 : kinds;
}

std::string Begin(int posi = 0) { return Show({"Begin", 0, 0, 0, 0, posi}); }
std::string Busi(int mb, int t, int posi, int sw = 1) { return Show({"Busi", mb, t, 0, sw, posi}); }
std::string Link(int mb, int t, int posi, int sw = 1) { return Show({"Link", mb, t, 0, sw, posi}); }
std::string Post(int mb, int count, int end, int sw, int posi) { return Show({"POST", mb, count, end, sw, posi}); }
std::string End(int posi) { return Post(0, 0, 1, 1, posi); }

// The message at an entry position: 0 is a new request (Proc_step 1), any other value a step answer
// of the transaction in slot 7.
void At(const std::string &busi, const std::string &code, int posi, const Fields &fields) {
    NewRequest(busi, code);
    if (posi != 0) {
        Head().Proc_step = 4;
        Head().iTrnBlockId = 7;
        Head().cBusiFlag = BUSIFLAG_NEWREQ;
    }
    Head().iFlowPosi = static_cast<short>(posi);
    Current().fields = fields;
}

Calls Recorded() {
    Calls out;
    for (const StepCall &c : Current().steps) out.push_back(Show(c));
    return out;
}

void ResetResults() {
    Current().begin_rc = Current().busi_rc = Current().link_rc = Current().post_rc = 0;
}

struct Row {
    int queue;
    const char *busi, *code;
    int posi;
    Fields fields;
    Calls want;
};

void RunRows(const std::vector<Row> &rows) {
    ResetResults();
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.code) + " at " + std::to_string(r.posi));
        At(r.busi, r.code, r.posi, r.fields);
        EXPECT_EQ(Queue(r.queue).Deal(), 0);
        EXPECT_EQ(Recorded(), r.want);
        EXPECT_EQ(Head().iFlowPosi, r.want.empty() ? r.posi : Current().steps.back().posi);
    }
}

// The worked example of the step machine: code 3011 of route queue 810, BEGIN; 1 BUSI 111/5;
// IF OK {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}}; 5 BUSI 114/5; END. Each row runs with
// the step engine answering 0 and again with it failing: the plug-in returns the step's result.
TEST(StepMachine, ResumesBehindTheStepItsPositionNames) {
    struct Case {
        int posi;
        const Fields &fields;
        Calls want;
    } cases[] = {
        {0, kOk, {Begin(), Busi(111, 5, 1)}},
        {1, kOk, {Busi(112, 5, 2)}},
        {1, kFailed, {Busi(114, 5, 5)}},
        {1, {}, {Busi(114, 5, 5)}},
        {2, kOk, {Link(421, 60, 3)}},
        {2, kFailed, {Busi(114, 5, 5)}},
        {3, kFailed, {Busi(113, 5, 4)}},
        {4, kFailed, {Busi(114, 5, 5)}},
        {5, kFailed, {End(5)}},
        {6, kOk, {Begin(6), Busi(111, 5, 1)}},  // the begin is refused: the answer's Proc_step is not 1
        {99, kOk, {Begin(99), Busi(111, 5, 1)}},
        {-1, kOk, {Begin(-1), Busi(111, 5, 1)}},
    };
    for (int failing : {0, 1}) {
        for (const Case &c : cases) {
            SCOPED_TRACE("entry " + std::to_string(c.posi) + (failing ? ", step failing" : ""));
            ResetResults();
            int fail_rc = 0;
            if (failing) {
                const std::string &fn = c.want.back().substr(0, 4);
                fail_rc = fn == "Link" ? 301003 : -1;
                (fn == "Busi" ? Current().busi_rc : fn == "Link" ? Current().link_rc : Current().post_rc) = fail_rc;
            }
            At("10002", "3011", c.posi, c.fields);
            EXPECT_EQ(Queue(810).Deal(), fail_rc);
            EXPECT_EQ(Recorded(), c.want);
            // A sending step stores its position before it is sent, whatever the send gives.
            EXPECT_EQ(Head().iFlowPosi, Current().steps.back().posi);
        }
    }
    ResetResults();
}

// The withdrawal of channel 205 (route queue 806, code 312600) position by position.
TEST(StepMachine, WithdrawalOfRouteQueue806) {
    auto f = [](const char *resp, const char *card, const char *medium) {
        return Fields{{"sZevRespCode", resp}, {"Card_Sig", card}, {"TransMedium", medium}};
    };
    RunRows({
        {806, "10007", "312600", 0, {}, {Begin(), Busi(101, 5, 1)}},
        {806, "10007", "312600", 1, f("P12", "000", "IC"), {Busi(102, 5, 11)}},
        {806, "10007", "312600", 1, f("000", "000", "IC"), {Busi(105, 5, 2)}},
        {806, "10007", "312600", 1, f("000", "001", "IC"), {Busi(107, 5, 6)}},
        {806, "10007", "312600", 2, f("P12", "000", "IC"), {Busi(102, 5, 11)}},
        {806, "10007", "312600", 2, f("000", "000", "IC"), {Link(406, 60, 3, 2)}},
        {806, "10007", "312600", 2, f("000", "000", "TRACK"), {Link(406, 60, 4)}},
        {806, "10007", "312600", 3, f("P12", "", ""), {Busi(106, 5, 5)}},
        {806, "10007", "312600", 4, f("P12", "", ""), {Busi(106, 5, 5)}},
        {806, "10007", "312600", 5, f("P12", "", ""), {Busi(102, 5, 11)}},
        {806, "10007", "312600", 6, f("P12", "001", "TRACK"), {Busi(102, 5, 11)}},
        {806, "10007", "312600", 6, f("000", "001", "TRACK"), {Link(407, 60, 7)}},
        {806, "10007", "312600", 6, f("000", "001", "FALLBACK"), {Link(407, 60, 8, 2)}},
        {806, "10007", "312600", 6, f("000", "001", "IC"), {Link(407, 60, 9, 3)}},
        {806, "10007", "312600", 7, f("P12", "", ""), {Busi(108, 5, 10)}},
        {806, "10007", "312600", 8, f("P12", "", ""), {Busi(108, 5, 10)}},
        {806, "10007", "312600", 9, f("P12", "", ""), {Busi(108, 5, 10)}},
        {806, "10007", "312600", 10, f("P12", "", ""), {Busi(102, 5, 11)}},
        {806, "10007", "312600", 11, f("P12", "", ""), {End(11)}},
        {806, "10007", "312600", 12, f("000", "", ""), {Begin(12), Busi(101, 5, 1)}},
    });
}

// The cases the scripts' texts single out: time-outs and switch numbers that differ between look-alike
// scripts, branches without a link, scripts without a step, and the restart above the last position.
TEST(StepMachine, ScriptsEdgeCases) {
    RunRows({
        {810, "10002", "3005", 0, {}, {Begin(), End(0)}},
        {810, "10002", "5006", 0, {}, {Begin(), End(0)}},
        {810, "10002", "3004", 1, kFailed, {End(1)}},
        {810, "10002", "3001", 2, kFailed, {Busi(113, 600, 3)}},
        {810, "10002", "3002", 2, kFailed, {Busi(113, 5, 3)}},
        {810, "10002", "2002", 2, kOk, {Link(430, 50, 3)}},
        {810, "10002", "5011", 2, kOk, {Link(422, 40, 3)}},
        {810, "10002", "1004", 0, kFailed, {Begin(), End(0)}},
        {810, "10002", "2003", 2, {{"sZevRespCode", "000"}, {"sCflType", "4"}}, {Busi(122, 5, 5)}},
        {810, "10002", "2003", 2, {{"sZevRespCode", "000"}, {"sCflType", "3"}}, {Link(430, 60, 4, 2)}},
        {810, "10002", "2003", 6, {{"sZevRespCode", "000"}}, {Busi(116, 5, 10)}},
        {810, "10002", "2004", 2, {{"sZevRespCode", "000"}, {"oldcompflag", "1"}}, {Busi(114, 5, 9)}},
        {810, "10002", "1016", 2, kOk, {Link(430, 60, 3)}},
        {810, "10002", "1016", 2, {{"sZevRespCode", "000"}, {"oldzevretcode", "000"}}, {Busi(114, 5, 8)}},
        {810, "10002", "5003", 2, kOk, {Link(422, 60, 3)}},
        {810, "10002", "3003", 1, {{"sZevRespCode", "000"}, {"sType", "Delete"}, {"sDevType", "03"}},
         {Link(421, 60, 2)}},
        {810, "10002", "3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "04"}}, {End(1)}},
        {810, "10002", "3003", 1, {{"sZevRespCode", "000"}, {"sType", "Update"}, {"sDevType", "01"}}, {End(1)}},
        {810, "10002", "5001", 1, kOk, {Busi(117, 5, 2, 2)}},
        {810, "10002", "5008", 2, kOk, {Link(422, 60, 3, 2)}},
        {810, "10002", "5004", 1, kOk, {Busi(117, 5, 2)}},
        {810, "10002", "1006", 2, kOk, {Link(430, 60, 3, 2)}},
        {810, "10002", "1006", 5, kOk, {Link(421, 60, 6)}},
        {810, "10002", "1004", 5, kOk, {Link(420, 60, 6)}},
        {810, "10002", "1004", 14, kOk, {Begin(14), Busi(111, 5, 1)}},
        {806, "10007", "313400", 2, {{"sZevRespCode", "000"}, {"TransMedium", "IC"}}, {Link(406, 60, 3)}},
        {806, "10007", "313400", 5, {{"sZevRespCode", "000"}, {"TransMedium", "FALLBACK"}}, {Link(407, 60, 6)}},
        {806, "10007", "860500", 2, kFailed, {Busi(106, 5, 4)}},
        {806, "10007", "800000", 2, kFailed, {Busi(102, 5, 5)}},
        {806, "10007", "040900", 3, kOk, {Begin(3), Busi(101, 5, 1)}},
        {800, "10005", "2001", 0, {}, {Begin(), Busi(103, 5, 1)}},
        {800, "10005", "2009", 1, kOk, {Busi(104, 5, 2)}},
        {800, "10005", "1015", 1, kFailed, {End(1)}},
    });
}

// The statement kinds no delivered script uses: a post step goes out and the script runs on; the end
// forms answer (ENDATONCE keeps the transaction open for what follows), and a failed post ends the call.
TEST(StepMachine, PostRollbackAndEndAtOnce) {
    RunRows({
        {0, "1", "KINDS", 0, {}, {Begin(), Post(700, 3, 0, 2, 0), Busi(111, 5, 1)}},
        {0, "1", "KINDS", 1, kOk, {Post(2, 0, 1, 1, 1), End(1)}},
        {0, "1", "KINDS", 1, {{"sZevRespCode", "P12"}, {"sCflType", "1"}}, {Post(1, 0, 1, 1, 1), End(1)}},
        {0, "1", "KINDS", 1, kFailed, {End(1), End(1)}},
    });
    Current().post_rc = -1;
    At("1", "KINDS", 0, {});
    EXPECT_EQ(Queue(0).Deal(), -1);
    EXPECT_EQ(Recorded(), (Calls{Begin(), Post(700, 3, 0, 2, 0)}));
    At("1", "KINDS", 1, kOk);
    EXPECT_EQ(Queue(0).Deal(), -1);
    EXPECT_EQ(Recorded(), (Calls{Post(2, 0, 1, 1, 1)}));
    ResetResults();
}

// SwitchDeal runs the script of the business number (atoi) and the whole inner code, or gives FAIL
// without a call or a line of its own.
TEST(StepMachine, DispatchOnBusinessNumberAndCode) {
    struct Case {
        int queue;
        const char *busi, *code;
        bool runs;
    } cases[] = {
        {810, "10002", "3011", true},    {810, "10006", "3011", false},  {810, "", "3011", false},
        {810, "abc", "3011", false},     {810, "10002", "3011 ", false}, {810, "10002", "301", false},
        {810, "10002", "30110", false},  {810, "10002", "", false},      {810, "010002", "3003", true},
        {806, "10007", "312600", true},  {806, "10006", "312600", false}, {806, "10007", "3011", false},
        {806, "10002", "3011", false},   {800, "10005", "1001", true},   {800, "10005", "2009", true},
        {800, "10005", "1004", false},   {800, "10002", "1001", false},  {800, "10006", "1001", false},
    };
    ResetResults();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.queue) + " [" + c.busi + "] [" + c.code + "]");
        At(c.busi, c.code, 0, kOk);
        int rc = Queue(c.queue).Deal();
        EXPECT_EQ(rc, c.runs ? 0 : kFail);
        EXPECT_EQ(Current().steps.empty(), !c.runs);
        EXPECT_EQ(Current().debug.empty(), !c.runs);
    }
    // Head fields filled to their whole width, without a NUL: read within the field.
    At("10002", "3011", 0, kOk);
    memcpy(Head().BusiNum, "1000299", sizeof Head().BusiNum);
    EXPECT_EQ(Queue(810).Deal(), kFail);
    At("10002", "3011", 0, kOk);
    memcpy(Head().aTrncode, "30113011301", sizeof Head().aTrncode);
    EXPECT_EQ(Queue(810).Deal(), kFail);
}

TEST(StepMachine, DebugLines) {
    ResetResults();
    for (short level : {0, 1, 2}) {
        SCOPED_TRACE(level);
        igLogLevel = level;
        At("10002", "3011", 2, kOk);
        Queue(810).Deal();
        Calls want{"进入业务类型[10002]\t内部交易码[3011]"};
        if (level == 2) want.push_back("iFlowPosi[2]");
        EXPECT_EQ(Current().debug, want);
    }
    igLogLevel = 1;
}

// A new request that cannot begin sends nothing: no step, no answer, no slot named by the request
// touched. A new request always starts at the top, whatever position it carries.
TEST(StepMachine, NoStepWithoutItsOwnBegin) {
    for (int refusal : {-1, 301003}) {
        for (const char *code : {"3011", "3005", "1004"}) {
            SCOPED_TRACE(std::string(code) + " refused with " + std::to_string(refusal));
            ResetResults();
            Current().begin_rc = refusal;
            At("10002", code, 0, kOk);
            Head().iTrnBlockId = 12;
            EXPECT_EQ(Queue(810).Deal(), refusal);
            EXPECT_EQ(Recorded(), Calls{Begin()});
            EXPECT_EQ(Head().iFlowPosi, 0);
        }
    }
    ResetResults();
    for (int posi : {3, 5, 13}) {
        SCOPED_TRACE(posi);
        At("10002", "3011", 0, kOk);
        Head().iFlowPosi = static_cast<short>(posi);
        EXPECT_EQ(Queue(810).Deal(), 0);
        EXPECT_EQ(Recorded(), (Calls{Begin(posi), Busi(111, 5, 1)}));
    }
}

// What each form of condition hands the logic functions: a fresh copy of the field per comparison,
// then the results in the order of the expression.
TEST(Conditions, CallsOfEachForm) {
    struct Case {
        const char *what, *code;
        int posi;
        Fields fields;
        Calls want;
    } cases[] = {
        {"field equals literal", "3011", 1, {{"sZevRespCode", "P12"}},
         {"get sZevRespCode", "SEQ 3 P12 000 = 0"}},
        {"not", "1016", 2, {{"sZevRespCode", "000"}},
         {"get sZevRespCode", "SEQ 3 000 000 = 1", "get oldzevretcode", "SEQ 0  000 = 0", "NOT 0 = 1"}},
        {"or", "2003", 2, {{"sZevRespCode", "000"}, {"sCflType", "3"}},
         {"get sZevRespCode", "SEQ 3 000 000 = 1", "get sCflType", "SEQ 1 3 1 = 0", "get sCflType", "SEQ 1 3 2 = 0",
          "OR 0 0 = 0", "get sCflType", "SEQ 1 3 3 = 1"}},
        {"or3", "3003", 1, {{"sZevRespCode", "000"}, {"sType", "Delete"}, {"sDevType", "02"}},
         {"get sZevRespCode", "SEQ 3 000 000 = 1", "get sType", "SEQ 6 Delete Insert = 0", "get sType",
          "SEQ 6 Delete Delete = 1", "OR 0 1 = 1", "get sDevType", "SEQ 2 02 01 = 0", "get sDevType",
          "SEQ 2 02 02 = 1", "get sDevType", "SEQ 2 02 03 = 0", "OR3 0 1 0 = 1"}},
    };
    ResetResults();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        At("10002", c.code, c.posi, c.fields);
        Queue(810).Deal();
        EXPECT_EQ(Current().logic, c.want);
    }
}

// The truth of the conditions, seen in the step each sends next.
TEST(Conditions, TruthTables) {
    struct Case {
        const char *code;
        int posi;
        Fields fields;
        bool holds;
    } cases[] = {
        {"3011", 1, {{"sZevRespCode", "000"}}, true},        // OK
        {"3011", 1, {{"sZevRespCode", "P12"}}, false},
        {"3011", 1, {{"sZevRespCode", ""}}, false},
        {"3011", 1, {{"sZevRespCode", "0000"}}, false},
        {"3011", 1, {}, false},
        {"5003", 2, {{"sZevRespCode", "000"}}, true},        // OLD_NOT_OK: oldzevretcode missing
        {"5003", 2, {{"sZevRespCode", "000"}, {"oldzevretcode", ""}}, true},
        {"5003", 2, {{"sZevRespCode", "000"}, {"oldzevretcode", "051"}}, true},
        {"5003", 2, {{"sZevRespCode", "000"}, {"oldzevretcode", "000"}}, false},
        {"2004", 5, {{"sZevRespCode", "000"}, {"oldcompflag", "3"}, {"sCflType", "2"}}, true},  // CFL_1_OR_2
        {"2004", 5, {{"sZevRespCode", "000"}, {"oldcompflag", "3"}, {"sCflType", "1"}}, true},
        {"2004", 5, {{"sZevRespCode", "000"}, {"oldcompflag", "3"}, {"sCflType", "3"}}, false},
        {"2004", 5, {{"sZevRespCode", "000"}, {"oldcompflag", "3"}}, false},
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "01"}}, true},  // DEV_01_03
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "02"}}, true},
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "03"}}, true},
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "04"}}, false},
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "Insert"}, {"sDevType", "1"}}, false},
        {"3003", 1, {{"sZevRespCode", "000"}, {"sType", "insert"}, {"sDevType", "01"}}, false},
        {"1008", 1, {{"sZevRespCode", "000"}, {"Card_Sig", "000"}, {"Credit_Sig", "N"}, {"TransMedium", "IC"}},
         true},  // CARD_OK, CREDIT_N, IC
        {"1008", 1, {{"sZevRespCode", "000"}, {"Card_Sig", "000"}, {"Credit_Sig", "n"}, {"TransMedium", "IC"}},
         false},
    };
    ResetResults();
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.code) + " at " + std::to_string(c.posi));
        At("10002", c.code, c.posi, c.fields);
        Queue(810).Deal();
        // The condition under test is the last one evaluated, in 2004 the one before CFL_3 (its OR).
        std::string last;
        for (const std::string &line : Current().logic)
            if (c.code != std::string("2004") || line.rfind("OR ", 0) == 0) last = line;
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.substr(last.size() - 1), c.holds ? "1" : "0");
    }
}

// A field value longer than a temporary is cut to 2047 characters in its own temporary; one of 2047
// characters fits whole.
TEST(Conditions, LongFieldValuesStayInTheirTemporaries) {
    ResetResults();
    std::string fits(2047, '0'), big = "000" + std::string(4997, '7');
    At("10002", "3011", 1, {{"sZevRespCode", fits}});
    Queue(810).Deal();
    EXPECT_EQ(Current().logic, (Calls{"get sZevRespCode", "SEQ 2047 00000000... 000 = 0"}));
    At("10002", "3011", 1, {{"sZevRespCode", big}});
    Queue(810).Deal();
    EXPECT_EQ(Current().logic, (Calls{"get sZevRespCode", "SEQ 2047 00077777... 000 = 0"}));
    EXPECT_EQ(Recorded(), Calls{Busi(114, 5, 5)});
    At("10002", "3003", 1, {{"sZevRespCode", "000"}, {"sType", big}, {"sDevType", big}});
    Queue(810).Deal();
    EXPECT_EQ(Recorded(), Calls{End(1)});
    for (const std::string &line : Current().logic)
        if (line.rfind("SEQ", 0) == 0 && line.find("000 000") == std::string::npos) {
            EXPECT_EQ(line.substr(0, 9), "SEQ 2047 ");
        }
}

}  // namespace
