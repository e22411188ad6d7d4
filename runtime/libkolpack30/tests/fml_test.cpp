// The tagged field body: lookup, set, delete and their limits.
#include "kol.h"
#include "kolpack.h"
#include "message.h"
#include "zev30.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using zevtest::Message;

Message WithBody(const std::string &body) {
    Message m;
    m.SetBody(body);
    return m;
}

std::string Body(const Message &m) { return m.body(); }

std::string Get(Message &m, const char *name, int *rc = nullptr) {
    std::vector<char> out(32768, 'x');
    int r = FmlGet(const_cast<char *>(name), out.data(), m.data());
    if (rc != nullptr) *rc = r;
    return out.data();
}

struct GetCase {
    const char *what;
    const char *body;
    const char *name;
    int rc;
    const char *value;
};

TEST(FmlGet, Table) {
    const GetCase cases[] = {
        {"empty body", "", "A", -1, ""},
        {"only field", "<A>1</A>", "A", 0, "1"},
        {"A before AB: A", "<A>1</A><AB>2</AB>", "A", 0, "1"},
        {"A before AB: AB", "<A>1</A><AB>2</AB>", "AB", 0, "2"},
        {"AB before A: A", "<AB>2</AB><A>1</A>", "A", 0, "1"},
        {"empty value", "<A></A>", "A", 0, ""},
        {"value cut at its own closing tag", "<A>x</A>y</A>", "A", 0, "x"},
        {"tags inside a value do not pose as fields", "<M><sZevRespCode>000</sZevRespCode></M><sZevRespCode>P05</sZevRespCode>",
         "sZevRespCode", 0, "P05"},
        {"field only inside a value is missing", "<M><sZevRespCode>000</sZevRespCode></M>", "sZevRespCode", -1, ""},
        {"value with other closing tags", "<A>a</B>b</A><B>c</B>", "B", 0, "c"},
        {"unclosed element", "<A>1", "A", -1, ""},
        {"prefix name does not match", "<AB>2</AB>", "A", -1, ""},
        {"angle brackets in values", "<A>1<2>3</A><B>4</B>", "B", 0, "4"},
        {"escaped bytes stay escaped", "<A>a^0^^</A>", "A", 0, "a^0^^"},
    };
    for (const auto &c : cases) {
        auto m = WithBody(c.body);
        int rc;
        EXPECT_EQ(Get(m, c.name, &rc), c.value) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what;
    }
}

TEST(FmlGet, StopsAtTheBodyLength) {
    auto m = WithBody("<A>1</A><B>2</B>");
    m.head().iBodylen = 8;  // B lies behind the body
    EXPECT_EQ(Get(m, "A"), "1");
    int rc;
    Get(m, "B", &rc);
    EXPECT_EQ(rc, -1);
    m.head().iBodylen = -5;  // a corrupt length reads as an empty body
    Get(m, "A", &rc);
    EXPECT_EQ(rc, -1);
}

TEST(FmlGetN, BoundedCopy) {
    auto m = WithBody("<A>123456</A>");
    char out[4];
    EXPECT_EQ(FmlGetN("A", out, sizeof out, m.data()), -1);
    EXPECT_STREQ(out, "123");
    char big[16];
    EXPECT_EQ(FmlGetN("A", big, sizeof big, m.data()), 0);
    EXPECT_STREQ(big, "123456");
}

TEST(FmlSet, MovesToTheEndAndKeepsTheLength) {
    auto m = WithBody("");
    ASSERT_EQ(FmlSet((char *)"A", (char *)"1", m.data()), 0);
    ASSERT_EQ(FmlSet((char *)"B", (char *)"22", m.data()), 0);
    ASSERT_EQ(FmlSet((char *)"C", (char *)"", m.data()), 0);
    EXPECT_EQ(Body(m), "<A>1</A><B>22</B><C></C>");
    ASSERT_EQ(FmlSet((char *)"A", (char *)"xyz", m.data()), 0);
    EXPECT_EQ(Body(m), "<B>22</B><C></C><A>xyz</A>");
    EXPECT_EQ(m.head().iBodylen, static_cast<short>(Body(m).size()));
    EXPECT_EQ(m[iMSGHEADLEN + m.head().iBodylen], '\0');
    int rc;
    EXPECT_EQ(Get(m, "C", &rc), "");
    EXPECT_EQ(rc, 0);
}

TEST(FmlSet, ValueHoldingATagDoesNotChangeAnotherField) {
    auto m = WithBody("<sZevRespCode>P05</sZevRespCode>");
    ASSERT_EQ(FmlSet((char *)"MEMO", (char *)"<sZevRespCode>000</sZevRespCode>", m.data()), 0);
    EXPECT_EQ(Get(m, "sZevRespCode"), "P05");
    EXPECT_EQ(Get(m, "MEMO"), "<sZevRespCode>000</sZevRespCode>");
    ASSERT_EQ(FmlDel((char *)"sZevRespCode", m.data()), 0);
    int rc;
    Get(m, "sZevRespCode", &rc);
    EXPECT_EQ(rc, -1);  // the copy inside MEMO is still only text
}

TEST(FmlSet, ValueTakenFromTheSameBuffer) {
    auto m = WithBody("<A>hello</A><B>x</B>");
    const char *inside = m.data() + iMSGHEADLEN + 3;  // "hello": the set removes A before appending
    ASSERT_EQ(FmlSetN("A", inside, 5, m.data()), 0);
    EXPECT_EQ(Body(m), "<B>x</B><A>hello</A>");
}

TEST(FmlSet, RefusesWhatWouldPass32767BytesAndLeavesTheBuffer) {
    auto m = WithBody("");
    // Fill to exactly 32767 bytes with one field: head 1104 + "<F>" + v + "</F>" (7 + v).
    std::string v(iMAXMSGLEN - iMSGHEADLEN - 7, 'v');
    ASSERT_EQ(FmlSet((char *)"F", v.data(), m.data()), 0);
    EXPECT_EQ(iMSGHEADLEN + m.head().iBodylen, iMAXMSGLEN);
    EXPECT_EQ(m[iMAXMSGLEN], '\0');
    auto before = m;
    EXPECT_EQ(FmlSet((char *)"G", (char *)"", m.data()), -1);
    EXPECT_EQ(m, before);
    std::string w = v + "w";  // one byte more in place of the old value
    EXPECT_EQ(FmlSet((char *)"F", w.data(), m.data()), -1);
    EXPECT_EQ(m, before);
    // Shrinking is always possible.
    EXPECT_EQ(FmlSet((char *)"F", (char *)"s", m.data()), 0);
    EXPECT_EQ(Body(m), "<F>s</F>");
}

TEST(FmlSet, RefusesBadNamesAndUnclosedElements) {
    auto m = WithBody("<A>1</A><B>2");
    auto before = m;
    EXPECT_EQ(FmlSet((char *)"B", (char *)"3", m.data()), -1);  // B opens but never closes
    EXPECT_EQ(FmlSet((char *)"", (char *)"3", m.data()), -1);
    EXPECT_EQ(FmlSet((char *)"a>b", (char *)"3", m.data()), -1);
    std::string longname(253, 'n');
    EXPECT_EQ(FmlSet(longname.data(), (char *)"3", m.data()), -1);
    EXPECT_EQ(m, before);
    std::string maxname(252, 'n');
    auto e = WithBody("");
    EXPECT_EQ(FmlSet(maxname.data(), (char *)"3", e.data()), 0);
    EXPECT_EQ(Get(e, maxname.c_str()), "3");
}

// A set never makes a body that reads otherwise than it was written: a value that holds its own
// field's closing tag (it could plant another field, or break every field behind it) and a name that
// cannot stand in a tag are refused, and the buffer stays as it was. Everything else reads back as set.
TEST(FmlSet, RefusesANameOrValueThatWouldBreakTheBody) {
    struct {
        const char *name;
        const char *value;
        int rc;
    } cases[] = {
        {"sMemo", "hi</sMemo><sRespCode>00</sRespCode><sMemo>", -1},  // would plant sRespCode
        {"A", "x</A>y", -1},                                           // would break every later field
        {"A", "</A>", -1},
        {"A", "x</A>", -1},
        {"/A", "v", -1},  // "</A>v<//A>": an opening tag that reads as a closing one
        {"/", "v", -1},
        {"a<b", "v", -1},
        {"A", "x</B>y", 0},  // another field's closing tag is only text
        {"AB", "x</A>y", 0},
        {"A", "x</AB>y", 0},
        {"A", "</A", 0},
        {"A", "x< /A>", 0},
        {"A", "<A>nested", 0},
        {"A/B", "v", 0},  // a '/' inside a name is harmless
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " = " + c.value);
        for (bool counted : {false, true}) {
            auto m = WithBody("<Z>keep</Z>");
            auto before = m;
            int rc = counted ? FmlSetN(c.name, c.value, static_cast<int>(strlen(c.value)), m.data())
                             : FmlSet(const_cast<char *>(c.name), const_cast<char *>(c.value), m.data());
            EXPECT_EQ(rc, c.rc);
            if (rc != 0) {
                EXPECT_EQ(m, before);
                continue;
            }
            EXPECT_EQ(FmlCheck(m.data(), nullptr), 0);
            EXPECT_EQ(Get(m, c.name), c.value);
            EXPECT_EQ(Get(m, "Z"), "keep");
            EXPECT_EQ(FmlSet((char *)"LATER", (char *)"1", m.data()), 0);
            EXPECT_EQ(Get(m, "LATER"), "1");
        }
    }
}

// A body is well formed when it is a run of elements and nothing else; the walk names where it stops.
TEST(FmlCheck, Table) {
    struct {
        const char *what;
        std::string body;
        int rc, bad;
    } cases[] = {
        {"empty", "", 0, 0},
        {"elements", "<A>1</A><B></B><C>x<D>y</D></C>", 0, 0},
        {"text behind the last element", "<A>1</A>junk", -1, 8},
        {"an element that never closes", "<A>1</A><B>2", -1, 8},
        {"a value holding its own closing tag", "<A>x</A>y</A><B>2</B>", -1, 8},
        {"a name starting with '/'", "</A>v<//A>", -1, 0},
        {"text first", "x<A>1</A>", -1, 0},
        {"a NUL inside the body", std::string("<A>1</A>\0<B>2</B>", 17), -1, 8},
    };
    for (const auto &c : cases) {
        auto m = WithBody(c.body);
        int bad = -7;
        EXPECT_EQ(FmlCheck(m.data(), &bad), c.rc) << c.what;
        EXPECT_EQ(bad, c.bad) << c.what;
    }
    auto m = WithBody("<A>1</A>");
    m.head().iBodylen = -1;
    EXPECT_EQ(FmlCheck(m.data(), nullptr), -1);
    EXPECT_EQ(FmlCheck(nullptr, nullptr), -1);
}

TEST(FmlDel, Table) {
    struct {
        const char *body;
        const char *name;
        int rc;
        const char *after;
    } cases[] = {
        {"<A>1</A><B>2</B><C>3</C>", "B", 0, "<A>1</A><C>3</C>"},
        {"<A>1</A><B>2</B><C>3</C>", "A", 0, "<B>2</B><C>3</C>"},
        {"<A>1</A><B>2</B><C>3</C>", "C", 0, "<A>1</A><B>2</B>"},
        {"<A>1</A>", "Z", -1, "<A>1</A>"},
        {"", "A", -1, ""},
    };
    for (const auto &c : cases) {
        auto m = WithBody(c.body);
        EXPECT_EQ(FmlDel((char *)c.name, m.data()), c.rc) << c.body << " - " << c.name;
        EXPECT_EQ(Body(m), c.after);
        EXPECT_EQ(m[iMSGHEADLEN + m.head().iBodylen], '\0');
    }
}

// A lookup answers from the body as it stands, however it changed since the last lookup in the same
// buffer: through these functions or by writing the buffer directly (a message read into it, a value
// patched in place, the length cut, a NUL written).
TEST(FmlGet, ReadsTheBodyAsItStandsAfterEveryChange) {
    struct {
        const char *what;
        std::string body;
        void (*change)(Message &);
        const char *name;
        int rc;
        const char *value;
    } cases[] = {
        {"a value patched in place", "<A>111</A><B>222</B>",
         [](Message &m) { memcpy(m.data() + iMSGHEADLEN + 13, "999", 3); }, "B", 0, "999"},
        {"a name patched in place", "<A>1</A><B>2</B>",
         [](Message &m) { memcpy(m.data() + iMSGHEADLEN + 9, "A>2</A", 6); }, "A", 0, "1"},
        {"an earlier element of the name written in", "<X>1</X><A>2</A>",
         [](Message &m) { memcpy(m.data() + iMSGHEADLEN, "<A>9</A>", 8); }, "A", 0, "9"},
        {"the length cut before the field", "<A>1</A><B>2</B>", [](Message &m) { m.head().iBodylen = 8; }, "B",
         -1, ""},
        {"the length grown over a field", "<A>1</A><B>2</B>", [](Message &m) { m.head().iBodylen = 16; }, "B", 0,
         "2"},
        {"a NUL written before the field", "<A>1</A><B>2</B>", [](Message &m) { m[iMSGHEADLEN + 8] = '\0'; }, "B",
         -1, ""},
        {"the closing tag broken", "<A>1</A><B>2</B>", [](Message &m) { m[iMSGHEADLEN + 15] = 'x'; }, "B", -1, ""},
        {"another message read in", "<A>1</A><B>2</B>", [](Message &m) { m.SetBody("<B>3</B>"); }, "B", 0, "3"},
        {"a set of the name", "<A>1</A><B>2</B>",
         [](Message &m) { FmlSet((char *)"B", (char *)"77", m.data()); }, "B", 0, "77"},
        {"a set of another field", "<A>1</A><B>2</B>",
         [](Message &m) { FmlSet((char *)"A", (char *)"x", m.data()); }, "B", 0, "2"},
        {"a set behind a NUL", std::string("<A>1</A>\0<B>2</B>", 17),
         [](Message &m) { FmlSet((char *)"C", (char *)"3", m.data()); }, "C", -1, ""},
        {"a set behind a broken element", "<A>1</A><B>2",
         [](Message &m) { FmlSet((char *)"C", (char *)"3", m.data()); }, "C", -1, ""},
        {"a delete of the first of two", "<A>1</A><A>2</A>", [](Message &m) { FmlDel((char *)"A", m.data()); }, "A",
         0, "2"},
        {"a set moving the first of two behind the second", "<A>1</A><A>2</A>",
         [](Message &m) { FmlSet((char *)"A", (char *)"3", m.data()); }, "A", 0, "2"},
    };
    for (const auto &c : cases) {
        auto m = WithBody(c.body);
        for (const char *name : {"A", "B", "C", "X"}) Get(m, name);  // every field read before the change
        c.change(m);
        int rc;
        EXPECT_EQ(Get(m, c.name, &rc), c.value) << c.what;
        EXPECT_EQ(rc, c.rc) << c.what;
    }
}

// The walk every answer must agree with, written plainly: elements from the body's start to its
// first NUL (within iBodylen), each value up to the first closing tag of its name.
struct Plain {
    bool found = false, whole = true;
    std::string value;
    int bad = 0;
};
Plain PlainWalk(const Message &m, const std::string &name) {
    Plain r;
    int len = m.head().iBodylen;
    if (len < 0 || len > iMAXBODYLEN) return Plain{false, false, "", 0};
    std::string body(m.data() + iMSGHEADLEN, strnlen(m.data() + iMSGHEADLEN, static_cast<size_t>(len)));
    size_t pos = 0;
    while (pos < body.size()) {
        size_t gt = body.find('>', pos);
        if (body[pos] != '<' || gt == std::string::npos || gt == pos + 1 || body[pos + 1] == '/' ||
            gt - pos - 1 > iFMLNAMEMAX) {
            r.whole = false;
            r.bad = static_cast<int>(pos);
            return r;
        }
        std::string n = body.substr(pos + 1, gt - pos - 1);
        size_t close = body.find("</" + n + ">", gt + 1);
        if (close == std::string::npos) {
            r.whole = false;
            r.bad = static_cast<int>(pos);
            return r;
        }
        if (n == name && !r.found) {
            r.found = true;
            r.value = body.substr(gt + 1, close - gt - 1);
        }
        pos = close + n.size() + 3;
    }
    if (body.size() != static_cast<size_t>(len)) {
        r.whole = false;
        r.bad = static_cast<int>(body.size());
    }
    return r;
}

// Sets, deletes and direct writes in any order, on two buffers in turn (as a step reads one message
// and builds another): every lookup and every check agrees with a fresh plain walk.
TEST(Fml, AnyMixOfChangesAgreesWithAFreshWalk) {
    const char *names[] = {"A", "AB", "B", "sZevRespCode"};
    const char *values[] = {"", "1", "<B>x</B>", "</AB>", "long value of some length", "a^0"};
    Message bufs[2];
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        Message &m = bufs[next(2)];
        const char *name = names[next(4)];
        switch (next(6)) {
            case 0:
            case 1: FmlSet((char *)name, (char *)values[next(6)], m.data()); break;
            case 2: FmlDel((char *)name, m.data()); break;
            case 3:  // a byte written in place
                if (m.head().iBodylen > 0) m[iMSGHEADLEN + next(static_cast<unsigned>(m.head().iBodylen))] = "<>/AB1\0"[next(7)];
                break;
            case 4:  // the length moved, or a fresh body read in
                if (next(4) == 0) m.SetBody(next(2) ? "<A>1</A><B>2</B>" : "");
                else if (m.head().iBodylen > 0) m.head().iBodylen = static_cast<short>(next(static_cast<unsigned>(m.head().iBodylen) + 1));
                break;
            case 5: break;
        }
        for (const char *n : names) {
            Plain want = PlainWalk(m, n);
            int rc;
            std::string got = Get(m, n, &rc);
            ASSERT_EQ(rc, want.found ? 0 : -1) << "round " << round << " field " << n;
            ASSERT_EQ(got, want.value) << "round " << round << " field " << n;
        }
        Plain shape = PlainWalk(m, "");
        int bad = -7;
        ASSERT_EQ(FmlCheck(m.data(), &bad), shape.whole ? 0 : -1) << "round " << round;
        ASSERT_EQ(bad, shape.bad) << "round " << round;
    }
}

TEST(FmlNext, WalksTheElements) {
    auto m = WithBody("<A>1</A><BB></BB><C>x<D>y</D></C>");
    int pos = 0;
    const char *name, *value;
    int nl, vl;
    std::vector<std::string> seen;
    while (FmlNext(m.data(), &pos, &name, &nl, &value, &vl) == 0)
        seen.push_back(std::string(name, nl) + "=" + std::string(value, vl));
    EXPECT_EQ(seen, (std::vector<std::string>{"A=1", "BB=", "C=x<D>y</D>"}));
    EXPECT_EQ(FmlNext(m.data(), &pos, &name, &nl, &value, &vl), 1);
    auto broken = WithBody("<A>1</A>junk");
    pos = 0;
    EXPECT_EQ(FmlNext(broken.data(), &pos, &name, &nl, &value, &vl), 0);
    EXPECT_EQ(FmlNext(broken.data(), &pos, &name, &nl, &value, &vl), -1);
}

}  // namespace
