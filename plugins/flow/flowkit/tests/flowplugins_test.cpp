// The delivered flow plug-ins in a host of the test's own that defines, in place of FlowEngine's
// libraries, what they call (the database bracket, the debug log, ZEVMsgsend and every user function),
// each recording its call.
#include "globle_zev30.h"
#include "kol.h"
#include "txnfun.h"
#include "txnoutside.h"
#include "zev30.h"
#include "plugin.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// One global instance serves all tests of the program. Deal clears calls and debug before each
// step, but rc and commit_rc stay as a test left them, so a test that sets them has to put them
// back.
struct Recorder {
    std::vector<std::string> calls;  // "begin", "commit", "rollback", "send <code>", user functions
    std::vector<std::string> debug;
    std::map<std::string, int> rc;  // a user function's result (0 when not named)
    int commit_rc = 0;
};
Recorder g_rec;

// The call is recorded before the result is looked up, so a function told to fail still shows in
// calls. find is used because operator[] would add an entry for each name asked for.
int User(const char *name) {
    g_rec.calls.push_back(name);
    auto it = g_rec.rc.find(name);
    return it != g_rec.rc.end() ? it->second : 0;
}

}  // namespace

// The plug-ins link against this buffer as the host's message area; Deal fills its head and hands
// the same address to TrnDealSpt.
char pgCommArea[iMSGBUFSIZE];

extern "C" {

int begin_work(void) {
    g_rec.calls.push_back("begin");
    return 0;
}
int commit_work(void) {
    g_rec.calls.push_back("commit");
    return g_rec.commit_rc;
}
int rollback_work(void) {
    g_rec.calls.push_back("rollback");
    return 0;
}
int ZEVMsgsend(long code, const char *text) {
    // A null text adds nothing, so the dispatcher's refusal is recorded as exactly "send 302006".
    g_rec.calls.push_back("send " + std::to_string(code) + (text != nullptr ? text : ""));
    return 0;
}
static int Line(const char *fmt, va_list ap) {
    char line[512];
    // A line longer than 511 characters is cut, and the cut text is what debug holds.
    vsnprintf(line, sizeof line, fmt, ap);
    g_rec.debug.push_back(line);
    return 0;
}
int kolDebug(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Line(fmt, ap);
    va_end(ap);
    return 0;
}
int kolDebugerr(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Line(fmt, ap);
    va_end(ap);
    return 0;
}
static int LineAt(const char *file, int line, const char *fmt, va_list ap) {
    Line(fmt, ap);
    // The place is appended to the entry Line has just pushed, so Line has to run first; on an
    // empty vector back() would be undefined.
    g_rec.debug.back() += " [" + std::string(file) + ":" + std::to_string(line) + "]";
    return 0;
}
int kolDebugAt(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    LineAt(file, line, fmt, ap);
    va_end(ap);
    return 0;
}
int kolDebugerrAt(const char *file, int line, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    LineAt(file, line, fmt, ap);
    va_end(ap);
    return 0;
}

// clang-format off
#define USER(name) \
    int name(void) { return User(#name); }
// Each USER defines a function that records its own name through #name. That spelling is what the
// rows of Delivered() are compared with, so a function a new row calls needs an entry here and the
// same name there.
USER(_p0409_sorp_out) USER(_p4093_sorp_out) USER(_p4094_sorp_out) USER(_p4092_sorp_out)
USER(_P3124_hodi_out) USER(_P3126_hodi_out) USER(_P3134_hodi_out) USER(_P3300_hodi_out)
USER(_P4020_hodi_out) USER(_P8000_hodi_out) USER(_P8001_hodi_out) USER(_P8605_hodi_out)
USER(_P3124_cups_in) USER(_P3126_cups_in) USER(_P3300_cups_in) USER(_P4020_cups_in)
USER(_P3124_cups_out) USER(_P3126_cups_out) USER(_P3300_cups_out) USER(_P4020_cups_out)
// clang-format on

}  // extern "C"

namespace {

using Calls = std::vector<std::string>;

// Loads one plug-in and drives it through its exported entries. lib_ has to be declared before
// chnl_ and deal_: members are initialised in order of declaration, and both pointers are looked
// up in lib_.
class FlowPlugin {
public:
    explicit FlowPlugin(const std::string &file)
        : lib_(file), chnl_(lib_.Entry<int (*)()>("ZEVGetChnl")), deal_(lib_.Entry<int (*)(char *)>("TrnDealSpt")) {
        // doFunTrn is looked up but not called from here; a step reaches it through TrnDealSpt.
        lib_.Entry<void *>("doFunTrn");
    }
    int Mailbox() const { return chnl_(); }
    // TrnDealSpt on a step of these keys, with the recordings cleared first.
    int Deal(const char *code, const char *busi = "10007", short sw = 1, short cls = MSGCLASS_STEP) {
        // Zeroing the whole area first keeps a longer code or any other field of an earlier step
        // from showing through in this one.
        memset(pgCommArea, 0, sizeof pgCommArea);
        MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
        snprintf(h->aTrncode, sizeof h->aTrncode, "%s", code);
        snprintf(h->BusiNum, sizeof h->BusiNum, "%s", busi);
        h->iSwitch_num = sw;
        h->iMsgClass = cls;
        g_rec.calls.clear();
        g_rec.debug.clear();
        // The result is TrnDealSpt's own: 0, the dispatcher's or script's failure, or the SQLCODE
        // of a failed commit.
        return deal_(pgCommArea);
    }

private:
    zevtest::Plugin lib_;
    int (*chnl_)();
    int (*deal_)(char *);
};

// A transaction code and the name of the one user function its script is expected to call.
struct Row {
    const char *code;
    const char *user;
};
struct PluginRows {
    const char *file;  // the mailbox: the plug-in is libflow<file><kind>.so
    int mailbox;
    std::vector<Row> rows;
};

// The expected tables, kept apart from the plug-ins' own. The same code may lead to different
// functions: "312400" runs _P3124_hodi_out in 102, _P3124_cups_in in 107 and _P3124_cups_out in
// 108. Mailboxes 103 and 104 have no rows, so for them the loop over rows does nothing and only
// the mailbox number is checked.
const std::vector<PluginRows> &Delivered() {
    static const std::vector<PluginRows> all = {
        {"102",
         102,
         {{"040900", "_p0409_sorp_out"},
          {"040903", "_p4093_sorp_out"},
          {"040904", "_p4094_sorp_out"},
          {"140902", "_p4092_sorp_out"},
          {"312400", "_P3124_hodi_out"},
          {"312600", "_P3126_hodi_out"},
          {"313400", "_P3134_hodi_out"},
          {"330000", "_P3300_hodi_out"},
          {"405200", "_P4020_hodi_out"},
          {"800000", "_P8000_hodi_out"},
          {"800001", "_P8001_hodi_out"},
          {"860500", "_P8605_hodi_out"}}},
        {"107",
         107,
         {{"312400", "_P3124_cups_in"},
          {"312600", "_P3126_cups_in"},
          {"330000", "_P3300_cups_in"},
          {"405200", "_P4020_cups_in"}}},
        {"108",
         108,
         {{"312400", "_P3124_cups_out"},
          {"312600", "_P3126_cups_out"},
          {"330000", "_P3300_cups_out"},
          {"405200", "_P4020_cups_out"}}},
        {"103", 103, {}},
        {"104", 104, {}},
    };
    return all;
}

// Each case runs on the plug-ins FlowCompiler generates from configuration (libflow<mailbox>.so, what
// FlowEngine loads) and on the hand-written reference ones (libflow<mailbox>_hand.so): the parameter is
// the file-name suffix.
class FlowPlugins : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(GeneratedAndHandWritten, FlowPlugins, ::testing::Values("", "_hand"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             // GoogleTest does not accept an empty name for a parameter, so the
                             // empty suffix needs a word of its own.
                             return std::string(i.param[0] == '\0' ? "Generated" : "HandWritten");
                         });

TEST_P(FlowPlugins, EveryRowRunsItsUserFunctionInOneCommittedUnitOfWork) {
    const std::string kind = GetParam();
    for (const PluginRows &p : Delivered()) {
        SCOPED_TRACE(p.file);
        FlowPlugin plugin(std::string("libflow") + p.file + kind + ".so");
        EXPECT_EQ(plugin.Mailbox(), p.mailbox);
        for (const Row &r : p.rows) {
            SCOPED_TRACE(r.code);
            EXPECT_EQ(plugin.Deal(r.code), 0);
            // Comparing the whole list also fails on an extra call, a second user function or a
            // commit that comes before the script.
            EXPECT_EQ(g_rec.calls, (Calls{"begin", r.user, "commit"}));
        }
    }
}

TEST_P(FlowPlugins, AMessageNoRowMatchesIs302006AndRolledBack) {
    const std::string kind = GetParam();
    struct Case {
        const char *code, *busi;
        short sw, cls;
    } cases[] = {
        {"312600", "10007", 2, MSGCLASS_STEP},      // another switch number
        {"312600", "10006", 1, MSGCLASS_STEP},      // another business number
        {"312600", "10007", 1, MSGCLASS_REVERSAL},  // every row is class 12
        {"3126", "10007", 1, MSGCLASS_STEP},        // a prefix of a code is not the code
        {"3126000", "10007", 1, MSGCLASS_STEP},
    };
    // Only the plug-ins with rows are listed; those without give FAIL and send nothing, which a
    // later test checks.
    for (const char *mb : {"102", "107", "108"}) {
        std::string file = std::string("libflow") + mb + kind + ".so";
        FlowPlugin plugin(file);
        for (const Case &c : cases) {
            SCOPED_TRACE(file + " " + c.code + " " + c.busi + " " + std::to_string(c.sw) + " " +
                         std::to_string(c.cls));
            EXPECT_EQ(plugin.Deal(c.code, c.busi, c.sw, c.cls), ZEV_NO_SCRIPT);
            // The refusal is sent from inside the unit of work, and the nonzero result then makes
            // the bracket roll back instead of commit.
            EXPECT_EQ(g_rec.calls, (Calls{"begin", "send 302006", "rollback"}));
        }
    }
    FlowPlugin plugin("libflow102" + kind + ".so");
    plugin.Deal("312600", "10006", 2, MSGCLASS_STEP);
    // The line shows the keys of the message and not those of a row, here with two of them wrong
    // at once. The space at its end belongs to the expected text.
    EXPECT_EQ(g_rec.debug, (Calls{"doFunTrn notfound aExtCode[312600]BusiNum[10006]iSwitch_num[2]iMsgClass[12] "}));
}

TEST_P(FlowPlugins, ScriptsDropTheUserFunctionsResultAndAFailedCommitFailsTheStep) {
    const std::string kind = GetParam();
    FlowPlugin plugin("libflow102" + kind + ".so");
    // With -1 from the user function the script still gives SUCCESS, so the bracket commits and
    // Deal returns 0.
    g_rec.rc["_P3126_hodi_out"] = -1;  // a failed user function leaves its code in the message
    EXPECT_EQ(plugin.Deal("312600"), 0);
    EXPECT_EQ(g_rec.calls, (Calls{"begin", "_P3126_hodi_out", "commit"}));
    g_rec.rc.clear();

    g_rec.commit_rc = -911;
    // The user function has already run when the commit gives -911; that code comes back unchanged
    // and a rollback follows the commit.
    EXPECT_EQ(plugin.Deal("312600"), -911);
    EXPECT_EQ(g_rec.calls, (Calls{"begin", "_P3126_hodi_out", "commit", "rollback"}));
    // g_rec outlives this test, so a code left here would make the commits of later tests fail.
    g_rec.commit_rc = 0;
}

TEST_P(FlowPlugins, CodesOutsideTheBracketAndPluginsWithoutRows) {
    const std::string kind = GetParam();
    // Plug-in 107 has no row for these codes, so the dispatcher refuses them, yet neither begin
    // nor rollback is recorded. In 103 even the send is absent, which leaves the list empty.
    for (const char *code : {"504003", "504004"}) {
        FlowPlugin plugin("libflow107" + kind + ".so");
        EXPECT_EQ(plugin.Deal(code), ZEV_NO_SCRIPT);
        EXPECT_EQ(g_rec.calls, (Calls{"send 302006"}));
        FlowPlugin none("libflow103" + kind + ".so");
        EXPECT_EQ(none.Deal(code), -1);  // FAIL
        EXPECT_TRUE(g_rec.calls.empty());
    }
    for (const char *mb : {"103", "104"}) {
        FlowPlugin plugin(std::string("libflow") + mb + kind + ".so");
        EXPECT_EQ(plugin.Deal("312600"), -1);  // FAIL
        EXPECT_EQ(g_rec.calls, (Calls{"begin", "rollback"}));
        // An empty debug list tells this FAIL apart from the dispatcher's not-found path, which
        // writes a line.
        EXPECT_TRUE(g_rec.debug.empty());
    }
}

TEST(FlowPluginTable, OfTwoRowsWithTheSameKeysOnlyTheFirstRuns) {
    FlowPlugin plugin("testflow_dup.so");
    // The second pass checks that the choice of row does not depend on an earlier run. If the
    // second row ran, _P8605_hodi_out would be in the list.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(plugin.Deal("800000"), 0);
        EXPECT_EQ(g_rec.calls, (Calls{"begin", "_P8000_hodi_out", "commit"}));
    }
}

}  // namespace
