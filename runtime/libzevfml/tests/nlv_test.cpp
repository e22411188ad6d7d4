// Name-length-value lists: appending, reading, and lists that peers cut or garble.
#include "zevnlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Appends through NlvAdd in a buffer sized for the old list, both items, 9 bytes for the two
// lengths and the NUL, and 16 spare. The zero fill terminates the copied list.
int Add(std::string &list, const std::string &name, const std::string &value) {
    std::vector<char> buf(list.size() + name.size() + value.size() + 9 + 16, '\0');
    memcpy(buf.data(), list.data(), list.size());
    std::string n = name, v = value;
    int rc = NlvAdd(n.data(), v.data(), buf.data());
    list = buf.data();
    return rc;
}

// The result buffer starts full of '#', so a value that NlvGet failed to empty or terminate would
// show up in the comparison.
int Get(const std::string &list, const std::string &name, std::string &value) {
    std::vector<char> buf(list.begin(), list.end());
    buf.push_back('\0');
    std::vector<char> out(10001, '#');
    std::string n = name;
    int rc = NlvGet(n.data(), out.data(), buf.data());
    value = out.data();
    return rc;
}

TEST(Nlv, AppendAndRead) {
    std::string list;
    ASSERT_EQ(Add(list, "AB", "123"), 0);
    // Name length 0002, AB, value length 0003, 123.
    EXPECT_EQ(list, "0002AB0003123");
    ASSERT_EQ(Add(list, "EMPTY", ""), 0);
    ASSERT_EQ(Add(list, "AB", "second"), 0);
    EXPECT_EQ(list, "0002AB00031230005EMPTY00000002AB0006second");

    struct Case {
        const char *name;
        int rc;
        const char *value;
    };
    for (const Case &c : {Case{"AB", 0, "123"},        // a name twice: the first entry
                          Case{"EMPTY", 0, ""},        // an empty value is found
                          Case{"A", -1, ""},           // a prefix of a stored name is not
                          Case{"ABC", -1, ""}, Case{"ab", -1, ""}, Case{"", -1, ""}}) {
        std::string v;
        EXPECT_EQ(Get(list, c.name, v), c.rc) << c.name;
        EXPECT_EQ(v, c.value) << c.name;
    }
    std::string v = "x";
    EXPECT_EQ(Get("", "AB", v), -1);
    EXPECT_EQ(v, "");
}

TEST(Nlv, LongestItems) {
    std::string list;
    // 9999 is the largest length that four digits can hold.
    std::string big(9999, 'v');
    ASSERT_EQ(Add(list, "N", big), 0);
    EXPECT_EQ(list.substr(0, 9), "0001N9999");
    std::string v;
    ASSERT_EQ(Get(list, "N", v), 0);
    EXPECT_EQ(v, big);

    std::string before = list;
    // Add reads the list back from the buffer even after a refusal, so the comparison below also
    // proves that nothing was written.
    EXPECT_EQ(Add(list, "N", big + "v"), -1);
    EXPECT_EQ(Add(list, std::string(10000, 'n'), "1"), -1);
    EXPECT_EQ(list, before);
}

// Peer lists cut inside an entry or with lengths that are not four digits end the walk with -1;
// entries in front of the damage are still found.
TEST(Nlv, DamagedListsEndTheWalk) {
    struct Case {
        const char *what;
        std::string list;
        const char *name;
        int rc;
        const char *value;
    };
    const std::string good = "0001A00011";
    // Every case starts with the sound entry A=1. In the first one B claims 9 value bytes where 3
    // are left, so the walk stops with -1; looking for A in the same list succeeds, because NlvGet
    // returns at the match and never reads the damaged entry.
    const Case cases[] = {
        {"cut in the value", good + "0001B0009xyz", "B", -1, ""},
        {"cut in the name", good + "0009B", "B", -1, ""},
        {"cut in a length", good + "00", "B", -1, ""},
        {"cut in the value length", good + "0001B00", "B", -1, ""},
        {"found before the cut", good + "0001B0009xyz", "A", 0, "1"},
        {"letters for a length", good + "00x1B00011", "B", -1, ""},
        {"signed length", good + "-001B00011", "B", -1, ""},
        {"blank in a length", good + "0001B 0011", "B", -1, ""},
        {"length past the end", "9999A", "A", -1, ""},
        {"a run of NUL-free junk", "hello world", "hello", -1, ""},
    };
    for (const Case &c : cases) {
        std::string v = "x";
        EXPECT_EQ(Get(c.list, c.name, v), c.rc) << c.what;
        EXPECT_EQ(v, c.value) << c.what;
    }
}

TEST(Nlv, SetAndDelDoNothing) {
    char buf[32] = "0001A00011";
    EXPECT_EQ(NlvSet(const_cast<char *>("A"), const_cast<char *>("2"), buf), 0);
    EXPECT_EQ(NlvDel(const_cast<char *>("A"), buf), 0);
    EXPECT_STREQ(buf, "0001A00011");
    // buf is also the value buffer here and is emptied by the call, so the list had to be compared
    // before this line.
    EXPECT_EQ(NlvGet(nullptr, buf, buf), -1);
    EXPECT_EQ(NlvAdd(nullptr, buf, buf), -1);
}

}  // namespace
