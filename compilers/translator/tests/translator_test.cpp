// The expression translator and the validating helper: the cases of the script language for each
// compiler variant, the worked example against its golden text, and hostile text refused or rendered
// harmless.
#include "cgen.h"
#include "translator.h"

#include "zevtest.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>

using namespace zevcmp;

namespace {

struct Fun {
    std::string target;
    int type;
};

// The script-function table of the tests.
class TableLookups : public Lookups {
public:
    std::map<std::string, Fun> funs = {
        {"F", {"_FunSEQ", 1}},  {"G", {"_FunFmlGet", 2}}, {"H", {"_FunNOT", 1}},
        {"L", {"_FunLong", 3}}, {"S", {"_FunStr", 2}},    {"Bad", {"x; y", 1}},
    };
    std::vector<std::string> asked;
    int Name(const std::string &name, std::string &target) override {
        asked.push_back(name);
        auto it = funs.find(name);
        if (it == funs.end()) return 100;
        target = it->second.target;
        return 0;
    }
    int Typed(const std::string &name, std::string &target, int &type) override {
        asked.push_back(name);
        auto it = funs.find(name);
        if (it == funs.end()) return 100;
        target = it->second.target;
        type = it->second.type;
        return 0;
    }
};

// Each case in a working directory of its own, where the side files land.
class InDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(home_.dir().c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(old_), 0); }
    std::string Side(const char *name) { return zevtest::FileExists(name) ? zevtest::ReadFile(name) : ""; }
    zevtest::TempHome home_;
    char old_[4096] = {};
    TableLookups db_;
};

struct SimpleCase {
    const char *in;
    int rc;
    const char *out;
};

TEST_F(InDir, SimpleExpressionsInEveryVariant) {
    const SimpleCase cases[] = {
        {"", 1, ""},
        {" \t ", 1, " \t "},
        {"  // a note", 2, "  // a note"},
        {"F(x,\"000\")", 0, "_FunSEQ(x,\"000\")"},
        {"!F(x)", 0, "!_FunSEQ(x)"},
        {"(!F(x) == 1", -1, "(!F(x) == 1"},  // unbalanced
        {"  F(x) == 1", 0, "_FunSEQ(x) == 1"},
        // A call of a name the table does not hold is refused, wherever it stands; a parenthesis
        // behind an operator only groups.
        {"Z(x)", -1, "Z(x)"},
        {"system(\"id\")", -1, "system(\"id\")"},
        {"!strlen(x) == 0", -1, "!strlen(x) == 0"},
        {"a + F(x)", -1, "a + F(x)"},
        {"a *(b + 1)", 0, "a *(b + 1)"},
        {"(a + 1) * 2", 0, "(a + 1) * 2"},
        {"a + 1", 0, "a + 1"},
        {"Bad(x)", -1, "Bad(x)"},             // the table names no C function
        {"F(x); exit(1)", -1, "F(x); exit(1)"},
        // A parenthesis behind a closing bracket calls what the bracket ends.
        {"x[0](1)", -1, "x[0](1)"},
        {"!x[F](1)", -1, "!x[F](1)"},
        // Parentheses inside a literal are text, not calls or groups.
        {"F(x,\"(\")", 0, "_FunSEQ(x,\"(\")"},
        {"F(x,\"a(b\") == 1", 0, "_FunSEQ(x,\"a(b\") == 1"},
        {"F(x,')') == 1", 0, "_FunSEQ(x,')') == 1"},
    };
    for (const Variant *v : {&kLayoutVariant, &kRouteVariant, &kGuardVariant, &kFlowVariant}) {
        Translator t(*v, db_);
        for (const SimpleCase &c : cases) {
            SCOPED_TRACE(std::string(v->funcs) + ": " + c.in);
            std::string e = c.in;
            EXPECT_EQ(t.GetFuncToken(e), c.rc);
            EXPECT_EQ(e, c.out);
        }
        EXPECT_EQ(t.FunNum(), 0);
        EXPECT_EQ(Side(v->funcs), "");
    }
}

TEST_F(InDir, NameTrimmedBeforeTheLookupOnlyWhereTheVariantSaysSo) {
    for (const Variant *v : {&kLayoutVariant, &kRouteVariant}) {
        Translator t(*v, db_);
        std::string e = "F (x)";
        // Untrimmed, "F " is no script function: the call is refused, not built in as written.
        EXPECT_EQ(t.GetFuncToken(e), v->trim_simple_name ? 0 : -1);
        EXPECT_EQ(e, v->trim_simple_name ? "_FunSEQ(x)" : "F (x)");
    }
}

// The worked example: F(G("sZevRespCode"),"000") with F _FunSEQ (short) and G _FunFmlGet (string),
// in the security compiler's variant (where the example stands) and the route compiler's.
TEST_F(InDir, WorkedExampleAgainstItsGolden) {
    const std::string body =
        "static short _Fun_Num_0()\n{\n"
        "\tchar vertmp0[2048];\n"
        "\tshort vertmp1;\n"
        "\t{\n"
        "\t\tconst char *vp = _FunFmlGet(\"sZevRespCode\");\n"
        "\t\tsize_t vl = vp != NULL ? strnlen(vp, sizeof vertmp0 - 1) : 0;\n"
        "\t\tmemcpy(vertmp0, vp != NULL ? vp : \"\", vl);\n"
        "\t\tvertmp0[vl] = '\\0';\n"
        "\t}\n"
        "\tvertmp1=_FunSEQ(vertmp0,\"000\");\n"
        "\treturn vertmp1;\n}\n";
    const std::pair<const Variant *, std::string> variants[] = {
        {&kGuardVariant, "//F(G(\"sZevRespCode\"),\"000\")\n"},
        {&kRouteVariant, "/*F(G(\"sZevRespCode\"),\"000\")*/ \n"},
    };
    for (const auto &[v, comment] : variants) {
        SCOPED_TRACE(v->funcs);
        Translator t(*v, db_);
        std::string e = "F(G(\"sZevRespCode\"),\"000\")";
        ASSERT_EQ(t.GetFuncToken(e), 0);
        EXPECT_EQ(e, "_Fun_Num_0()");
        EXPECT_EQ(t.FunNum(), 1);
        EXPECT_EQ(Side(v->funcs), comment + body);
        EXPECT_EQ(Side(v->protos), "static short _Fun_Num_0();\n\n");

        // Form B: the same calls in one more pair of parentheses; both lifted, no further lookup.
        db_.asked.clear();
        std::string b = "(F(G(\"sZevRespCode\"),\"000\"))";
        ASSERT_EQ(t.GetFuncToken(b), 0);
        EXPECT_EQ(b, "_Fun_Num_1()");
        EXPECT_EQ(db_.asked, (std::vector<std::string>{"G", "F"}));
        std::string f = Side(v->funcs);
        EXPECT_NE(f.find("static short _Fun_Num_1()\n{\n"), std::string::npos);
        EXPECT_NE(f.find("\tvertmp1=_FunSEQ(vertmp0,\"000\");\n\treturn vertmp1;\n}\n"), std::string::npos);
    }
}

struct LiftCase {
    const char *in;
    std::vector<std::string> lookups;  // the typed lookups, in order
    std::vector<std::string> pieces;   // texts the function holds, in order
};

TEST_F(InDir, LiftingCases) {
    const LiftCase cases[] = {
        {"F(G())", {"G", "F"}, {"vertmp0[2048]", "_FunFmlGet()", "vertmp1=_FunSEQ(vertmp0)", "return vertmp1;"}},
        {"F(G(x),H(y))", {"G", "H", "F"},
         {"_FunFmlGet(x)", "vertmp1=_FunNOT(y)", "vertmp2=_FunSEQ(vertmp0,vertmp1)", "return vertmp2;"}},
        {"!F(G(x),1)", {"G", "F"}, {"vertmp1=!_FunSEQ(vertmp0,1)"}},
        {"F(!H(x), 2) == 1", {"H", "F"}, {"vertmp0=!_FunNOT(x)", "vertmp1=_FunSEQ(vertmp0, 2) == 1;"}},
        {"F(, G(x))", {"G", "F"}, {"vertmp0", "_FunSEQ(,vertmp0)"}},  // blank before G trimmed
        {"H(L(F(x,y)))", {"F", "L", "H"}, {"\tlong vertmp1;\n", "vertmp2=_FunNOT(vertmp1)"}},
        // Parentheses and commas inside literals are text.
        {"F(G(x),\"(\")", {"G", "F"}, {"_FunFmlGet(x)", "vertmp1=_FunSEQ(vertmp0,\"(\")"}},
        {"F(G(\")\"),\",(\")", {"G", "F"}, {"_FunFmlGet(\")\")", "vertmp1=_FunSEQ(vertmp0,\",(\")"}},
        {"F(G(\"a,b(\"),')')", {"G", "F"}, {"_FunFmlGet(\"a,b(\")", "vertmp1=_FunSEQ(vertmp0,')')"}},
    };
    for (const LiftCase &c : cases) {
        SCOPED_TRACE(c.in);
        unlink("ZEVcrout.c");
        db_.asked.clear();
        Translator t(kRouteVariant, db_);
        std::string e = c.in;
        ASSERT_EQ(t.GetFuncToken(e), 0) << t.Why();
        EXPECT_EQ(e, "_Fun_Num_0()");
        EXPECT_EQ(db_.asked, c.lookups);
        std::string f = Side("ZEVcrout.c");
        std::size_t at = 0;
        for (const std::string &p : c.pieces) {
            std::size_t found = f.find(p, at);
            EXPECT_NE(found, std::string::npos) << p << "\nin\n" << f;
            if (found != std::string::npos) at = found;
        }
    }
}

TEST_F(InDir, RefusedExpressionsWriteNothingAndKeepTheNumbering) {
    const char *refused[] = {
        "F(G(x)",          // unbalanced
        "F(G(x)))",        // unbalanced
        "F(x),G(y)",       // two calls side by side: no nest
        "F(Q(x),1)",       // Q is no script function
        "F(G(\"a\");exit(1),1)",
        "F(G(x),\"abc\n\")",
        "F(G(x)) /* c */",
        "F(G(x)) // c",
        "F(G(x),1) # 1",
        "F(G(x),{1})",
    };
    Translator t(kRouteVariant, db_);
    for (const char *in : refused) {
        SCOPED_TRACE(in);
        std::string e = in;
        EXPECT_EQ(t.GetFuncToken(e), -1);
        EXPECT_EQ(e, in);
        EXPECT_FALSE(t.Why().empty());
    }
    EXPECT_EQ(t.FunNum(), 0);
    EXPECT_EQ(Side("ZEVcrout.c"), "");
    EXPECT_EQ(Side("ZEVroutFun.h"), "");
    std::string e = "F(G(x),1)";
    ASSERT_EQ(t.GetFuncToken(e), 0);
    std::string second = "H(F(x,1))";
    ASSERT_EQ(t.GetFuncToken(second), 0);
    EXPECT_EQ(e, "_Fun_Num_0()");
    EXPECT_EQ(second, "_Fun_Num_1()");
}

TEST_F(InDir, LimitsAreRefusedNotCut) {
    Translator t(kRouteVariant, db_);
    std::string long_arg = "F(G(\"" + std::string(120, 'a') + "\"),1)";
    std::string long_expr = "F(G(x)," + std::string(500, '1') + ")";
    for (std::string e : {long_arg, long_expr}) {
        std::string before = e;
        EXPECT_EQ(t.GetFuncToken(e), -1);
        EXPECT_EQ(e, before);
    }
    EXPECT_EQ(t.FunNum(), 0);
}

TEST_F(InDir, VariantsDifferInStorageCommentAndStringResults) {
    struct Want {
        const Variant *v;
        const char *call, *head, *comment, *ret;
    };
    const Want wants[] = {
        {&kLayoutVariant, "_Fun_Num_0(tmpstr2)", "char * _Fun_Num_0(char *buf)\n{\n", "//S(G(x))\n",
         "\tstrcpy(buf, vertmp1);\n\treturn buf;\n}\n"},
        {&kRouteVariant, "_Fun_Num_0()", "static char * _Fun_Num_0()\n{\n", "/*S(G(x))*/ \n", "\treturn vertmp1;\n}\n"},
        {&kGuardVariant, "_Fun_Num_0()", "static char * _Fun_Num_0()\n{\n", "//S(G(x))\n", "\treturn vertmp1;\n}\n"},
        {&kFlowVariant, "_Fun_Num_0()", "char * _Fun_Num_0()\n{\n", "//S(G(x))\n", "\treturn vertmp1;\n}\n"},
    };
    for (const Want &w : wants) {
        SCOPED_TRACE(w.v->funcs);
        Translator t(*w.v, db_);
        std::string e = "S(G(x))";
        ASSERT_EQ(t.GetFuncToken(e), 0);
        EXPECT_EQ(e, w.call);
        std::string f = Side(w.v->funcs);
        EXPECT_EQ(f.rfind(std::string(w.comment) + w.head, 0), 0u) << f;
        EXPECT_NE(f.find(w.ret), std::string::npos) << f;
        // The string handed back outlives the function wherever it is returned itself.
        EXPECT_EQ(f.find("static char vertmp1[2048]") != std::string::npos, !w.v->layout_strings) << f;
    }
}

TEST(Cgen, ChecksAndEscapes) {
    EXPECT_TRUE(cgen::Ident("_FunSEQ"));
    for (const char *bad : {"", "1a", "a b", "a;", "a\"", "a/*"}) EXPECT_FALSE(cgen::Ident(bad)) << bad;
    EXPECT_TRUE(cgen::IdentPart("040900", 10));
    EXPECT_FALSE(cgen::IdentPart("04 09", 10));
    EXPECT_FALSE(cgen::IdentPart("12345678901", 10));
    EXPECT_EQ(cgen::StringBody("a\"b\\c\n%?"), "a\\\"b\\\\c\\012%\\?");
    EXPECT_EQ(cgen::FormatBody("50%"), "50%%");
    EXPECT_EQ(cgen::CommentText("a*/b/*c\nd\\"), "a* /b/ *c d/");
    long v = 0;
    EXPECT_TRUE(cgen::Number("-12", -20, 20, &v));
    EXPECT_EQ(v, -12);
    for (const char *bad : {"", "-", "1x", "21", "99999999999"}) EXPECT_FALSE(cgen::Number(bad, -20, 20, &v)) << bad;
    std::string why;
    EXPECT_TRUE(cgen::Expression("_FunSEQ(a, \"x\\\"y);{}\") != 'c' && b[1] % 2", &why)) << why;
    for (const char *bad : {"a;b", "a{", "#x", "a\\b", "\"open", "a\nb", "a /* x */", "a */ b", "'\\q'"})
        EXPECT_FALSE(cgen::Expression(bad, &why)) << bad;
    // Digraphs: the C compiler reads "<:" ":>" as brackets, so a call could hide behind them.
    for (const char *bad : {"fp<:0:>(1)", "(&system)<:0:>(\"id\")", "a <% b", "b %> c", "x%:y"})
        EXPECT_FALSE(cgen::Expression(bad, &why)) << bad;
    for (const char *good : {"i<j?a:b%2", "s == \"<:\" || c == '%'"}) EXPECT_TRUE(cgen::Expression(good, &why)) << good;
}

// Calls in text written as configured: a "(" behind a name, a ")" or a "]" calls what stands before
// it; a "(" behind an operator or a comma only groups, and nothing inside a literal counts.
TEST(Cgen, FirstCallFindsEveryCallee) {
    const std::pair<const char *, const char *> cases[] = {
        {"INT1 < 3 && (INT2 + 1) > 0", ""},
        {"\"f(x)\" == s", ""},
        {"s == \")(\" || c == '('", ""},
        {"a[(1)] + (b)", ""},
        {"INT1 < getpid ()", "getpid"},
        {"!system(\"id\")", "system"},
        {"(abort)()", "(abort)"},
        {"(*fp)(1)", "(*fp)"},
        {"x[0](1)", "x[0]"},
        {"1 + t.f[2] (3)", "t.f[2]"},
        {"((g))(\"(\")", "((g))"},
        {"(long)(a + b)", "(long)"},  // a cast before a group reads as a call, and is refused too
    };
    for (const auto &[text, callee] : cases) EXPECT_EQ(cgen::FirstCall(text), callee) << text;
}

}  // namespace
