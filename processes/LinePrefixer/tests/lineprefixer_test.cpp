// LinePrefixer: arguments in, one line out.
#include "zevtest.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(LinePrefixer, Table) {
    const std::string long_word(60000, 'w');  // far longer than any line buffer (one argument holds 128 KiB)
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-I", "/a:/b", "/c"}, "-I/a -I/b -I/c\n"},
        {{"-L", "::: \t"}, "\n"},                      // separators only
        {{"-L"}, ""},                                  // no list: not even a line end
        {{}, ""},
        {{"-L", "", "/x"}, "-L/x\n"},                  // an empty list prints nothing of its own
        {{"", "a b"}, "a b\n"},                        // an empty prefix
        {{"-D", "a::b\r\nc\td"}, "-Da -Db -Dc -Dd\n"}, // every separator, adjacent ones too
        {{"p", ":lead", "trail:"}, "plead ptrail\n"},
        {{"%s", "%d"}, "%s%d\n"},                      // prefix and words are text, not formats
        {{"-I", long_word + ":" + long_word, "x"}, "-I" + long_word + " -I" + long_word + " -Ix\n"},
    };
    for (const Case &c : cases) {
        zevtest::Run r = zevtest::RunProgram(zevtest::BuildPath("bin/LinePrefixer"), c.args);
        std::string args;
        for (const std::string &a : c.args) args += "[" + a.substr(0, 20) + "]";
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_TRUE(r.out == c.out) << args << " printed " << r.out.size() << " bytes: " << r.out.substr(0, 80);
        EXPECT_EQ(r.err, "") << args;
    }
}

}  // namespace
