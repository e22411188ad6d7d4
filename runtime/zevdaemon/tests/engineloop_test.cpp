// The skeleton's log texts and its dispatch of a message by class, in-process.
#include "internal.h"

#include "globle_zev30.h"
#include "kol.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

using engineloop::Arg;
using engineloop::Expand;

TEST(EngineloopText, PlaceholdersAreFilledByName) {
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        {"队列[{mb:03}]启动成功 {at}", "队列[007]启动成功 [x.cpp:9]"},
        {"[{mb}] [{mb:5}] [{mb:05}]", "[7] [    7] [00007]"},
        {"rc [{rc:03}]", "rc [-03]"},  // the sign counts in the width, as printf's does
        {"打开[{file}]失败[{err}]", "打开[libx.so]失败[no such file]"},
        {"调用[{sym}] {sym}", "调用[SwitchDeal] SwitchDeal"},  // a value may stand twice
        {"{nosuch} and {file", "{nosuch} and {file"},        // no value, no closing brace: kept
        {"no placeholder\n", "no placeholder\n"},
        {"{mb}{rc}", "7-3"},
        {"{}", "{}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Expand(c.text, {{"mb", 7}, {"rc", -3L}, {"file", "libx.so"}, {"err", "no such file"},
                                  {"sym", "SwitchDeal"}},
                         "[x.cpp:9]"),
                  c.want);
    }
    EXPECT_EQ(Expand("[{err}]", {{"err", static_cast<const char *>(nullptr)}}, ""), "[]");
}

// A line names its caller's position and is written as an error or a trace line; one without
// text is not written.
TEST(EngineloopText, LinesGoToTheDebugFileWithTheCallersPosition) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "text.debug");
    engineloop::Log(engineloop::Err("bad [{rc}] {at}"), {{"rc", 5}});
    engineloop::Log(engineloop::Say("good {at}"));
    engineloop::Log(engineloop::Line{});
    std::string log = zevtest::ReadFile(home.debug("text.debug"));
    EXPECT_NE(log.find("ERROR: bad [5] [engineloop_test.cpp:"), std::string::npos) << log;
    EXPECT_NE(log.find("] good [engineloop_test.cpp:"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);
}

int g_handled[3];
void First() { ++g_handled[0]; }
void Second() { ++g_handled[1]; }
void Other() { ++g_handled[2]; }

// Commands come first, then the class's handler, then the handler of the other classes, else the
// unknown-class line.
TEST(EngineloopDispatch, CommandsThenTheClassHandlerThenTheRest) {
    zevtest::TempHome home;
    snprintf(sgDebugFile, sizeof sgDebugFile, "dispatch.debug");
    engineloop::Program p;
    p.mailbox = 42;
    p.handlers = {{MSGCLASS_STEP, First}, {MSGCLASS_COMMAND, Second}, {MSGCLASS_REVERSAL, Second}};
    p.text.alive = engineloop::Say("alive");
    p.text.unknown_command = engineloop::Err("command [{code}]");
    p.text.unknown_class = engineloop::Err("box [{mb}] class [{msgclass}]");
    MSGHEAD *h = reinterpret_cast<MSGHEAD *>(pgCommArea);
    struct {
        short cls;
        long code;
        bool other;
        int first, second, rest;
        const char *line;
    } cases[] = {
        {MSGCLASS_STEP, 0, false, 1, 0, 0, nullptr},
        {MSGCLASS_REVERSAL, 0, true, 0, 1, 0, nullptr},
        {MSGCLASS_COMMAND, CMD_ALIVE, false, 0, 0, 0, "alive"},  // not the table's class-50 entry
        {MSGCLASS_COMMAND, 4711, false, 0, 0, 0, "command [4711]"},
        {MSGCLASS_FINISHED, 0, true, 0, 0, 1, nullptr},
        {MSGCLASS_FINISHED, 0, false, 0, 0, 0, "box [42] class [70]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cls << " " << c.code);
        memset(g_handled, 0, sizeof g_handled);
        h->iMsgClass = c.cls;
        h->lCode = c.code;
        p.other = c.other ? Other : nullptr;
        size_t before = zevtest::ReadFile(home.debug("dispatch.debug")).size();
        engineloop::Dispatch(p);
        EXPECT_EQ(g_handled[0], c.first);
        EXPECT_EQ(g_handled[1], c.second);
        EXPECT_EQ(g_handled[2], c.rest);
        std::string added = zevtest::ReadFile(home.debug("dispatch.debug")).substr(before);
        if (c.line != nullptr)
            EXPECT_NE(added.find(c.line), std::string::npos) << added;
        else
            EXPECT_EQ(added, "");
    }

    h->iMsgClass = MSGCLASS_COMMAND;
    h->lCode = CMD_EXIT;
    EXPECT_EQ(zevtest::RunInChild([&] {
                  engineloop::Dispatch(p);
                  return 99;
              }),
              0);
}

}  // namespace
