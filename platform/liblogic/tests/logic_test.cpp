// The truth tables of the logic functions.
#include "logic.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A null pointer counts as an empty text on either side, so null against "" gives 1 and null
// against "0" gives 0.
TEST(Logic, SeqComparesWholeTexts) {
    struct Case {
        const char *value, *literal;
        short want;
    } cases[] = {
        {"000", "000", 1}, {"P12", "000", 0}, {"", "000", 0},   {"0000", "000", 0}, {"00", "000", 0},
        {"IC", "ic", 0},   {"", "", 1},       {nullptr, "", 1}, {nullptr, "0", 0},  {"0", nullptr, 0},
    };
    for (const Case &c : cases) {
        // std::string must not be built from a null pointer, so the trace shows "(null)" instead.
        SCOPED_TRACE(std::string(c.value ? c.value : "(null)") + " / " + (c.literal ? c.literal : "(null)"));
        EXPECT_EQ(_FunSEQ(const_cast<char *>(c.value), const_cast<char *>(c.literal)), c.want);
    }
    std::string big(5000, 'x');
    EXPECT_EQ(_FunSEQ(big.data(), big.data()), 1);
}

TEST(Logic, NotAndOrTruthTables) {
    // 65536 has its low 16 bits clear: an argument cut to a short before the test would read as 0
    // and fail here.
    for (int x : {0, 1, -1, 7, 65536}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(_FunNOT(x), x == 0 ? 1 : 0);
        for (int y : {0, 1, 65536}) {
            EXPECT_EQ(_FunOR(x, y), (x != 0 || y != 0) ? 1 : 0);
            for (int z : {0, 2, 65536})
                EXPECT_EQ(_FunOR3(x, y, z), (x != 0 || y != 0 || z != 0) ? 1 : 0);
        }
    }
}

}  // namespace
