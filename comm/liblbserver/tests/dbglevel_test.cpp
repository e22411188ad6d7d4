// Per-device log levels and address components over plain tables.
#include "lbserver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Row {
    const char *ip;
    short level, sep;
};

std::unique_ptr<DbgStruct> Table(const std::vector<Row> &rows) {
    auto t = std::make_unique<DbgStruct>();
    memset(t.get(), 0, sizeof *t);
    for (const Row &r : rows) {
        DbgCfg &c = t->dbgcfg[t->rownum++];
        strncpy(c.DbgIP, r.ip, sizeof c.DbgIP);  // 16 characters fill the field without a NUL
        c.DbgLevel = r.level;
        c.DbgSep = r.sep;
    }
    return t;
}

TEST(DbgLevel, ExactRowThenTheMostSpecificPattern) {
    auto t = Table({{"255.255.255.255", 0, 1},
                    {"10.255.255.255", 1, 1},
                    {"10.8.255.255", 1, 0},
                    {"10.8.1.255", 2, 1},
                    {"  10.8.1.7  ", 1, 0},
                    {"10.255.1.7", 0, 0},
                    {"10.8.1.255", 0, 0},
                    {"1234567890123456", 0, 0}});
    struct Case {
        const char *ip;
        short level, sep;
        const char *file;
    } cases[] = {
        {"10.8.1.7", 1, 0, "10_8_1_7"},        // exact, blanks around the row
        {"10.8.1.9", 2, 1, "10_8_1_9"},        // a.b.c.255; the first of two equal rows
        {"10.8.2.9", 1, 0, "10_8_2_9"},        // a.b.255.255
        {"10.9.1.7", 1, 1, "10_9_1_7"},        // a.255.255.255, not 10.255.1.7
        {"11.8.1.7", 0, 1, "11_8_1_7"},        // 255.255.255.255
        {"10.255.1.7", 0, 0, "10_255_1_7"},    // a middle 255 matches only exactly
        {"10.8.1.7.99", 0, 1, "10_8_1_7_99"},  // another form: no component pattern, the catch-all
        {"1234567890123456789", 0, 1, "123456789012345"},  // read within 15: not the 16-byte row
    };
    for (const Case &c : cases) {
        short level = -1, sep = -1;
        char file[100];
        ASSERT_EQ(GetDbgCfg(t.get(), c.ip, &level, &sep, file), 0) << c.ip;
        EXPECT_EQ(level, c.level) << c.ip;
        EXPECT_EQ(sep, c.sep) << c.ip;
        EXPECT_STREQ(file, c.file) << c.ip;
    }
    EXPECT_EQ(memcmp(t->dbgcfg[4].DbgIP, "  10.8.1.7  ", 12), 0);  // the shared row is only read

    auto none = Table({{"10.8.1.255", 2, 1}});
    short level = -1, sep = -1;
    char file[100];
    ASSERT_EQ(GetDbgCfg(none.get(), "10.9.1.1", &level, &sep, file), 0);
    EXPECT_EQ(level, 3);
    EXPECT_EQ(sep, 0);
}

TEST(DbgLevel, AddressComponents) {
    struct Case {
        const char *ip;
        short n;
        int rc;
        const char *part;
    } cases[] = {
        {"10.8.1.7", 1, 0, "10"},   {"10.8.1.7", 4, 0, "7"},   {"192.168.100.254", 3, 0, "100"},
        {"10.8.1.7", 0, -1, "xx"},  {"10.8.1.7", 5, -1, "xx"}, {"10.8", 3, 0, ""},
        {"123456.1.1.1", 1, 0, "1234"},  // at most 4 bytes: the buffer holds 5 with its NUL
    };
    for (const Case &c : cases) {
        char part[5] = {};
        if (c.rc < 0) memcpy(part, "xx", 3);
        EXPECT_EQ(GetIPNum(c.ip, c.n, part), c.rc) << c.ip << " " << c.n;
        EXPECT_EQ(std::string(part, strnlen(part, sizeof part)), c.part) << c.ip << " " << c.n;
    }
}

}  // namespace
