// libzevxml2: values set by path, ordinal and attribute read back after a trip through a body; the
// refusals; the room of values and bodies; bodies that try to load outside text; encodings; and every
// value and name the layer accepts coming back from the written body as it went in.
#include "globle_zev30.h"
#include "kolsys.h"
#include "zevtest.h"
#include "zevxml2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A document with a root, released at the end.
struct Doc {
    xmlDocPtr doc = nullptr;
    xmlNodePtr root = nullptr;
    ~Doc() { kolEndXml2(doc); }
};

std::string Get(xmlNodePtr root, const char *path, const char *ord, int attr = 0, const char *name = "") {
    static char buf[_VALSIZE];
    kolGetXml2NodeValue(root, path, ord, buf, attr, name);
    return buf;
}

TEST(Xml2, ValuesByPathOrdinalAndAttributeSurviveABody) {
    struct Set {
        const char *path, *ord, *value;
        int attr;
        const char *name;
    };
    const std::vector<Set> sets = {
        {"Head/Code", "", "0100", 0, ""},
        {"Body/Item", "2", "third", 0, ""},   // the first two are created empty
        {"Body/Item", "0", "first", 0, ""},
        {"Body/Item", "0", "A&B <c> \"d\"", 1, "note"},
        {"/Body//Amt/", "", "12.50", 0, ""},  // empty steps skipped
        {"", "", "root text", 1, "ver"},      // the root itself
        {"Name", "", "\xe4\xb8\xad\xe6\x96\x87", 0, ""},
        {"Head/Code", "", "0200", 0, ""},     // set twice: the last value
        {"Esc", "", "</Esc><x>&amp;", 0, ""},
    };
    char *body = pgNewCommArea + iMSGHEADLEN;
    {
        Doc d;
        ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 1, "", "Vuvavar"), 0);
        for (const Set &s : sets)
            EXPECT_EQ(kolSetXml2NodeValue(d.root, s.path, s.ord, s.value, s.attr, s.name), 0) << s.path;
        ASSERT_EQ(kolGetXml2Msg(body, "UTF-8", d.doc), 0);
    }
    EXPECT_EQ(std::string(body).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Vuvavar ver=\"root text\">", 0), 0u)
        << body;
    Doc d;
    ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 0, "UTF-8", body), 0);
    EXPECT_EQ(Get(d.root, "Head/Code", ""), "0200");
    EXPECT_EQ(Get(d.root, "Body/Item", "0"), "first");
    EXPECT_EQ(Get(d.root, "Body/Item", "1"), "");
    EXPECT_EQ(Get(d.root, "Body/Item", "2"), "third");
    EXPECT_EQ(Get(d.root, "Body/Item", "", 1, "note"), "A&B <c> \"d\"");
    EXPECT_EQ(Get(d.root, "Body/Amt", "0"), "12.50");
    EXPECT_EQ(Get(d.root, "", "", 1, "ver"), "root text");
    EXPECT_EQ(Get(d.root, "Name", ""), "\xe4\xb8\xad\xe6\x96\x87");
    EXPECT_EQ(Get(d.root, "Esc", ""), "</Esc><x>&amp;");
    // Missing elements and attributes read as empty, with -1.
    char buf[_VALSIZE] = "stale";
    EXPECT_EQ(kolGetXml2NodeValue(d.root, "Body/Item", "3", buf, 0, ""), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(Get(d.root, "Head/Code", "", 1, "none"), "");
}

TEST(Xml2, RefusedArgumentsChangeNothing) {
    Doc d;
    ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 1, "", "R"), 0);
    struct Bad {
        const char *what, *path, *ord, *value;
        int attr;
        const char *name;
    };
    for (const Bad &b : {Bad{"name with a blank", "a b", "", "v", 0, ""}, Bad{"name with markup", "a<b", "", "v", 0, ""},
                         Bad{"ordinal not a number", "a", "x", "v", 0, ""}, Bad{"ordinal too large", "a", "10000", "v", 0, ""},
                         Bad{"negative ordinal", "a", "-1", "v", 0, ""}, Bad{"attribute without a name", "a", "", "v", 1, ""},
                         Bad{"attribute name not a name", "a", "", "v", 1, "x=\"y"},
                         Bad{"value not UTF-8", "a", "", "\xd6\xd0", 0, ""}}) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(kolSetXml2NodeValue(d.root, b.path, b.ord, b.value, b.attr, b.name), -1);
    }
    char *body = pgNewCommArea + iMSGHEADLEN;
    ASSERT_EQ(kolGetXml2Msg(body, "", d.doc), 0);
    EXPECT_STREQ(body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R/>\n");
    // No document: nothing to set, read or write.
    Doc none;
    EXPECT_EQ(kolInitXml2(&none.doc, &none.root, 0, "UTF-8", "<a><b></a>"), -1);
    EXPECT_EQ(none.doc, nullptr);
    EXPECT_EQ(none.root, nullptr);
    EXPECT_EQ(kolInitXml2(&none.doc, &none.root, 1, "", "not a name"), -1);
    EXPECT_EQ(kolSetXml2NodeValue(none.root, "a", "", "v", 0, ""), -1);
    EXPECT_EQ(kolGetXml2Msg(body, "UTF-8", none.doc), -1);
    EXPECT_STREQ(body, "");
}

TEST(Xml2, ValuesAndBodiesStayInsideTheirRoom) {
    Doc d;
    ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 1, "", "R"), 0);
    const std::string fits(_VALSIZE - 1, 'v'), over(_VALSIZE, 'w');
    ASSERT_EQ(kolSetXml2NodeValue(d.root, "a", "", fits.c_str(), 0, ""), 0);
    ASSERT_EQ(kolSetXml2NodeValue(d.root, "b", "", over.c_str(), 0, ""), 0);
    static char buf[_VALSIZE];
    EXPECT_EQ(kolGetXml2NodeValue(d.root, "a", "", buf, 0, ""), 0);
    EXPECT_EQ(std::string(buf), fits);
    EXPECT_EQ(kolGetXml2NodeValue(d.root, "b", "", buf, 0, ""), -1);
    EXPECT_STREQ(buf, "");
    // A body near the end of the message buffer: the document does not fit, nothing past it is written.
    char *late = pgNewCommArea + iMAXMSGLEN - 100;
    pgNewCommArea[iMAXMSGLEN] = 'x';
    EXPECT_EQ(kolGetXml2Msg(late, "UTF-8", d.doc), -1);
    EXPECT_STREQ(late, "");
    EXPECT_EQ(pgNewCommArea[iMAXMSGLEN], 'x');
    // A received body is read only up to its room: an unterminated buffer end is not read past.
    memset(pgCommArea, 'a', iMSGBUFSIZE);
    Doc r;
    EXPECT_EQ(kolInitXml2(&r.doc, &r.root, 0, "UTF-8", pgCommArea + iMSGHEADLEN), -1);
}

TEST(Xml2, BodiesLoadNothingFromOutside) {
    const char *bodies[] = {
        "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/hostname\">]><r><a>&x;</a></r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r><a>in</a></r>",
    };
    for (const char *b : bodies) {
        SCOPED_TRACE(b);
        Doc d;
        if (kolInitXml2(&d.doc, &d.root, 0, "UTF-8", b) != 0) continue;  // refusing the body is as good
        std::string v = Get(d.root, "a", "");
        EXPECT_TRUE(v.empty() || v == "in") << v;
    }
}

TEST(Xml2, TheBodyEncodingAppliesToTheBodyOnly) {
    // GBK bytes of two Chinese characters.
    const std::string gbk = "\xd6\xd0\xce\xc4", utf8 = "\xe4\xb8\xad\xe6\x96\x87";
    const std::string received = "<?xml version=\"1.0\"?><r><a>" + gbk + "</a></r>";
    Doc d;
    ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 0, "GBK", received.c_str()), 0);
    EXPECT_EQ(Get(d.root, "a", ""), utf8);
    char *body = pgNewCommArea + iMSGHEADLEN;
    ASSERT_EQ(kolGetXml2Msg(body, "GBK", d.doc), 0);
    EXPECT_NE(std::string(body).find("<a>" + gbk + "</a>"), std::string::npos) << body;
    EXPECT_EQ(kolGetXml2Msg(body, "no-such-code", d.doc), -1);
    EXPECT_STREQ(body, "");
}

// What a set refused left behind: the body written before and after is the same.
std::string Written(xmlDocPtr doc, const char *encoding = "UTF-8") {
    static char body[iMSGBUFSIZE];
    return kolGetXml2Msg(body, encoding, doc) == 0 ? std::string(body) : std::string("<refused>");
}

// The three kinds of text that were written raw into bodies no parser takes, each refused with -1,
// an error line and nothing changed; written again without them, the bodies parse.
TEST(Xml2, TextThatCannotBeWellFormedIsRefused) {
    zevtest::TempHome home;
    setenv("ZEV_DEBUG_PATH", home.dir().c_str(), 1);
    snprintf(sgDebugFile, sizeof sgDebugFile, "xml2.debug");
    Doc d;
    ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 1, "", "R"), 0);
    ASSERT_EQ(kolSetXml2NodeValue(d.root, "a", "", "kept", 0, ""), 0);
    const std::string before = Written(d.doc);
    struct Bad {
        const char *what, *path, *value;
        int attr;
        const char *name;
    };
    const std::vector<Bad> bad = {
        {"control character in a value", "a", "x\x01y", 0, ""},
        {"escape character in an attribute", "a", "\x1b[2J", 1, "n"},
        {"form feed", "a", "\x0c", 0, ""},
        {"overlong '\\x12'", "a", "\xc0\x92", 0, ""},
        {"overlong '/'", "a", "\xe0\x80\xaf", 0, ""},
        {"surrogate", "a", "\xed\xa0\x80", 0, ""},
        {"U+FFFE", "a", "\xef\xbf\xbe", 0, ""},
        {"truncated sequence", "a", "\xe4\xb8", 0, ""},
        {"above U+10FFFF", "a", "\xf4\x90\x80\x80", 0, ""},
        {"path step not UTF-8", "b\xff", "v", 0, ""},
        {"path step with an overlong byte", "b/\xc0\xaf", "v", 0, ""},
        {"attribute name not UTF-8", "a", "v", 1, "n\xff"},
    };
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(kolSetXml2NodeValue(d.root, b.path, "", b.value, b.attr, b.name), -1);
        EXPECT_EQ(Written(d.doc), before);
    }
    // A name the body's encoding cannot hold: the body would carry a character reference in a tag.
    Doc n;
    ASSERT_EQ(kolInitXml2(&n.doc, &n.root, 1, "", "R"), 0);
    ASSERT_EQ(kolSetXml2NodeValue(n.root, "\xc3\xa9", "", "v", 0, ""), 0);  // U+00E9
    ASSERT_EQ(kolSetXml2NodeValue(n.root, "b", "", "\xc3\xbf", 1, "\xe4\xb8\xad"), 0);  // a value is referenced
    char *body = pgNewCommArea + iMSGHEADLEN;
    EXPECT_EQ(kolGetXml2Msg(body, "ASCII", n.doc), -1);
    EXPECT_STREQ(body, "");
    EXPECT_EQ(kolGetXml2Msg(body, "ISO-8859-1", n.doc), -1);  // holds U+00E9, not U+4E2D
    EXPECT_EQ(kolGetXml2Msg(body, "GBK", n.doc), 0);
    EXPECT_EQ(kolGetXml2Msg(body, "UTF-8", n.doc), 0);
    // Each refusal is an error line that names the call and never shows the value.
    const std::string log = zevtest::ReadFile(home.dir() + "/xml2.debug");
    EXPECT_NE(log.find("kolSetXml2NodeValue: [a] refused: the value is no UTF-8 text of XML characters (byte 1)"),
              std::string::npos) << log;
    EXPECT_NE(log.find("kolSetXml2NodeValue: [?] refused: the path or ordinal is refused"), std::string::npos) << log;
    EXPECT_NE(log.find("kolGetXml2Msg: [ASCII] refused: the document is no well-formed XML"), std::string::npos) << log;
    EXPECT_EQ(log.find("[2J"), std::string::npos) << log;
    sgDebugFile[0] = '\0';
    unsetenv("ZEV_DEBUG_PATH");
}

// Random text of the kinds that matter: plain and markup characters, white space, C0 and C1 controls,
// characters of two to four bytes, surrogates, non-characters, overlong and truncated sequences and
// stray bytes.
std::string RandomText(std::mt19937 &rng, std::size_t units) {
    static const std::vector<std::string> pieces = {
        "a", "Z", "0", "_", "-", ".", ":", " ", "<", ">", "&", "\"", "'", "]]>", "&amp;", "\t", "\n", "\r",
        "\x01", "\x1f", "\x7f", "\xc2\x80", "\xc2\x9f", "\xc3\xa9", "\xc3\xbf", "\xe4\xb8\xad",
        "\xf0\x9f\x98\x80", "\xed\xa0\x80", "\xef\xbf\xbe", "\xef\xbf\xbd", "\xc0\x92", "\xe0\x80\xaf",
        "\xe4\xb8", "\x80", "\xff", "\xf5\x80\x80\x80"};
    std::string s;
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    for (std::size_t i = 0; i < units; ++i) s += pieces[pick(rng)];
    return s;
}

// Every value and name a set accepts comes back from the body written in each encoding that writes
// it, as element text and as attribute, by the same name.
TEST(Xml2, EveryAcceptedValueAndNameComesBackFromTheBody) {
    zevtest::TempHome home;  // the refusals' error lines
    setenv("ZEV_DEBUG_PATH", home.dir().c_str(), 1);
    snprintf(sgDebugFile, sizeof sgDebugFile, "xml2.debug");
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<std::size_t> length(0, 12);
    int accepted_values = 0, accepted_names = 0, written = 0;
    static char got[_VALSIZE];
    char *body = pgNewCommArea + iMSGHEADLEN;
    for (int round = 0; round < 3000; ++round) {
        const std::string value = RandomText(rng, length(rng));
        std::string name = "n" + RandomText(rng, length(rng) / 3);
        SCOPED_TRACE("round " + std::to_string(round));
        Doc d;
        ASSERT_EQ(kolInitXml2(&d.doc, &d.root, 1, "", "R"), 0);
        const int text = kolSetXml2NodeValue(d.root, "e", "", value.c_str(), 0, "");
        const int attr = kolSetXml2NodeValue(d.root, "e", "", value.c_str(), 1, "v");
        EXPECT_EQ(text, attr);  // the same value is taken or refused in both places
        const int named = kolSetXml2NodeValue(d.root, name.c_str(), "", "x", 0, "");
        const int named_attr = kolSetXml2NodeValue(d.root, "e", "", "y", 1, name.c_str());
        EXPECT_EQ(named, named_attr);
        accepted_values += text == 0;
        accepted_names += named == 0;
        for (const char *enc : {"UTF-8", "ISO-8859-1", "GBK"}) {
            if (kolGetXml2Msg(body, enc, d.doc) != 0) continue;  // refused whole: nothing written
            ++written;
            Doc back;
            ASSERT_EQ(kolInitXml2(&back.doc, &back.root, 0, "", body), 0) << enc << ": " << body;
            if (text == 0) {
                EXPECT_EQ(kolGetXml2NodeValue(back.root, "e", "", got, 0, ""), 0);
                EXPECT_EQ(std::string(got), value) << enc;
                EXPECT_EQ(kolGetXml2NodeValue(back.root, "e", "", got, 1, "v"), 0);
                EXPECT_EQ(std::string(got), value) << enc;
            }
            if (named == 0) {
                EXPECT_EQ(kolGetXml2NodeValue(back.root, name.c_str(), "", got, 0, ""), 0) << enc;
                EXPECT_STREQ(got, "x");
                EXPECT_EQ(kolGetXml2NodeValue(back.root, "e", "", got, 1, name.c_str()), 0) << enc;
                EXPECT_STREQ(got, "y");
            }
        }
    }
    // The cases are not all refused: the property speaks of values and names that were taken.
    EXPECT_GT(accepted_values, 100);
    EXPECT_GT(accepted_names, 100);
    EXPECT_GT(written, 1000);
    sgDebugFile[0] = '\0';
    unsetenv("ZEV_DEBUG_PATH");
}

}  // namespace
