// libzevxml2: values set by path, ordinal and attribute read back after a trip through a body; the
// refusals; the room of values and bodies; bodies that try to load outside text; encodings.
#include "globle_zev30.h"
#include "zevxml2.h"

#include <gtest/gtest.h>

#include <cstring>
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

}  // namespace
