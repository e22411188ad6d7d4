// The log file a head may name: only a plain file name within its 100 bytes is taken.
#include "kolsys.h"
#include "nodelink.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(NodeLinkLogFile, OnlyAPlainNameWithinItsFieldIsTaken) {
    zevtest::TempHome home;
    struct Case {
        std::string name;  // the field's bytes (at most 100; 100 leaves no NUL)
        int rc;
        const char *file;
    } cases[] = {
        {"127_0_0_9", 0, "127_0_0_9"},
        {"", 0, "own.debug"},
        {"../x", -1, "own.debug"},
        {"a/b", -1, "own.debug"},
        {"..", -1, "own.debug"},
        {std::string(100, 'a'), -1, "own.debug"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MSGHEAD h;
        memset(&h, 0, sizeof h);
        memcpy(h.sLogFileName, c.name.data(), c.name.size());
        memset(h.aMemo1, 0, sizeof h.aMemo1);
        EXPECT_EQ(NodeLinkLogFile(&h, "own.debug"), c.rc);
        EXPECT_STREQ(sgDebugFile, c.file);
    }
    EXPECT_NE(zevtest::ReadFile(home.debug("own.debug")).find("不是文件名"), std::string::npos);
}

}  // namespace
