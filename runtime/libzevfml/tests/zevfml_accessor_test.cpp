// The field accessors of generated code: results, clipping, escaping and the shared buffers.
#include "globle_zev30.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevtest.h"
#include "fmltest.h"

#include <gtest/gtest.h>

#include <climits>
#include <dlfcn.h>
#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace fmltest;

using namespace std::string_literals;

// A text result: never a null pointer.
std::string R(const char *p) {
    // A failed EXPECT does not stop the test, so null is replaced below before a std::string is
    // built from it.
    EXPECT_NE(p, nullptr);
    return p != nullptr ? p : "<null>";
}

// Gives each test empty bodies in both message buffers, an empty sgZevPath and log level 0, at
// which trace lines stay out of the log while error lines still reach it. Log reads back the debug
// file named in SetUp.
class Accessors : public ::testing::Test {
protected:
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "fml.debug");
        igLogLevel = 0;
        sgZevPath[0] = '\0';
        SetBody(pgCommArea, "");
        SetBody(pgNewCommArea, "");
    }
    std::string Log() { return zevtest::ReadFile(home_.debug("fml.debug")); }
    zevtest::TempHome home_;
};

// The accessor call is kept as a function because it may run only after RunTable has put the row's
// body in place.
struct TextCase {
    const char *what;
    std::string body;  // of pgCommArea
    std::function<char *()> call;
    std::string want;
};

void RunTable(const std::vector<TextCase> &cases) {
    for (const auto &c : cases) {
        // Only pgCommArea is reset for a row. pgNewCommArea keeps what the test put there before
        // the table.
        SetBody(pgCommArea, c.body);
        // R copies the text at once, since the next row may reuse the same static buffer.
        EXPECT_EQ(R(c.call()), c.want) << c.what;
    }
}

// Stretch offsets count from 0: offset 2 and length 3 of ABCDEFG give CDE, and offset -2 with
// length 4 covers -2 to 1, of which only AB exists. The rows with names built in alFmlTmp or held
// in a getter's buffer work because Name copies the name before any buffer is written.
TEST_F(Accessors, NamedGettersAsText) {
    // Holds a different value for A than the pgCommArea rows, so a getter reading the wrong buffer
    // is noticed.
    SetBody(pgNewCommArea, "<A>new</A>");
    RunTable({
        {"missing field is the empty text", "<A>1</A>", [] { return _FunFmlGet(C("B")); }, ""},
        {"escaped value stays escaped", "<A>a^0^^</A>", [] { return _FunFmlGet(C("A")); }, "a^0^^"},
        {"empty value", "<A></A>", [] { return _FunFmlGet(C("A")); }, ""},
        {"_CvFmlGet", "<A>xyz</A>", [] { return _CvFmlGet(C("A")); }, "xyz"},
        {"_CvFmlGet missing", "<A>xyz</A>", [] { return _CvFmlGet(C("B")); }, ""},
        {"_CvFmlGet of a name built in alFmlTmp", "<AMT3>12</AMT3>", [] { return _CvFmlGet(_ZEVGERNAME(C("AMT"), 3)); },
         "12"},
        {"_FunFmlGet of a name built in alFmlTmp", "<AMT3>12</AMT3>",
         [] { return _FunFmlGet(_ZEVGERNAME(C("AMT"), 3)); }, "12"},
        {"_FunFmlGet of a name held in a field", "<P>Q</P><Q>deep</Q>", [] { return _FunFmlGet(_FunFmlGet(C("P"))); },
         "deep"},
        {"_FunNewFmlGet reads pgNewCommArea", "<A>old</A>", [] { return _FunNewFmlGet(C("A")); }, "new"},
        {"_FunNewFmlGet missing", "<B>old</B>", [] { return _FunNewFmlGet(C("B")); }, ""},
        {"name too long is missing", "<A>1</A>", [] { return _FunFmlGet(C(std::string(300, 'A').c_str())); }, ""},
        {"null name is missing", "<A>1</A>", [] { return _FunFmlGet(nullptr); }, ""},
        {"stretch of a value", "<A>ABCDEFG</A>", [] { return _FunFmlGetNSP(C("A"), 2, 3); }, "CDE"},
        {"stretch past the value end", "<A>ABCDEFG</A>", [] { return _FunFmlGetNSP(C("A"), 5, 10); }, "FG"},
        {"stretch from a negative offset", "<A>ABCDEFG</A>", [] { return _FunFmlGetNSP(C("A"), -2, 4); }, "AB"},
        {"stretch with a negative length", "<A>ABCDEFG</A>", [] { return _FunFmlGetNSP(C("A"), 1, -4); }, ""},
        {"stretch of a missing field", "<A>ABCDEFG</A>", [] { return _FunFmlGetNSP(C("B"), 0, 3); }, ""},
        {"stretch escapes the stored text again", "<A>x^0</A>", [] { return _FunFmlGetNSP(C("A"), 0, 3); }, "x^^0"},
        {"stretch of pgNewCommArea", "<A>old</A>", [] { return _FunFmlGetNSPFromNew(C("A"), 1, 2); }, "ew"},
    });
}

// A field not found because the body breaks before it is logged as a broken body, not taken for a
// missing field in silence; a field missing from a sound body logs nothing.
TEST_F(Accessors, AFieldBehindABrokenBodyIsLogged) {
    // The first element takes bytes 0 to 7, so the body breaks at byte 8; 8 + 4 + 8 bytes make the
    // 20 in the log line.
    SetBody(pgCommArea, "<A>1</A>junk<B>2</B>");
    // The body is checked only after a failed lookup, so a field in front of the break is still
    // read normally.
    EXPECT_EQ(R(_FunFmlGet(C("A"))), "1");
    EXPECT_EQ(R(_FunFmlGet(C("B"))), "");
    EXPECT_EQ(_FunFmlGetInt(C("B")), -1);
    EXPECT_EQ(R(_FunNewFmlGet(C("B"))), "");  // pgNewCommArea is sound
    std::string log = Log();
    EXPECT_NE(log.find("field [B] not read: body malformed at byte [8] of [20]"), std::string::npos) << log;
    // Searching again behind the first hit proves two lines, one from the text getter and one from
    // the number getter.
    size_t first = log.find("not read: body malformed");
    EXPECT_NE(log.find("not read: body malformed", first + 1), std::string::npos);  // both getters
    SetBody(pgCommArea, "<A>1</A>");
    std::string before = Log();
    EXPECT_EQ(R(_FunFmlGet(C("B"))), "");
    EXPECT_EQ(Log(), before);
}

TEST_F(Accessors, NameGettersLeaveTheNameInAlFmlTmp) {
    SetBody(pgCommArea, "<A>1</A>");
    _FunFmlGet(C("A"));
    EXPECT_STREQ(alFmlTmp, "A");
    // A known text is planted first, so a number getter that copied its name into alFmlTmp would
    // be caught.
    _FunSetVal(C("before"));
    _FunFmlGetInt(C("A"));
    EXPECT_STREQ(alFmlTmp, "before") << "number getters keep alFmlTmp";
}

TEST_F(Accessors, OwnBuffersAndTheSharedOne) {
    SetBody(pgCommArea, "<A>1</A><B>2</B>");
    // The second call overwrites what the first pointer shows, so a holds 2 afterwards. A caller
    // must use or copy a result before calling the same getter again.
    char *a = _FunFmlGet(C("A"));
    char *b = _FunFmlGet(C("B"));
    EXPECT_EQ(a, b) << "one static buffer per getter";
    EXPECT_STREQ(a, "2");
    char *nsp = _FunNSP(1, 3);
    EXPECT_EQ(nsp, alFmlTmp);
    EXPECT_STREQ(_FunFmlGet(C("missing")), "");
    // A missing field answers the shared zerobuf, not the getter's own buffer.
    EXPECT_EQ(_FunFmlGet(C("missing")), zerobuf);
}

TEST_F(Accessors, NamedGettersAsNumbers) {
    SetBody(pgCommArea, "<I>42</I><N>-1</N><S>70000</S><F>1.5</F><X>abc</X>");
    EXPECT_EQ(_FunFmlGetInt(C("I")), 42);
    EXPECT_EQ(_FunFmlGetInt(C("missing")), -1);
    EXPECT_EQ(_FunFmlGetInt(C("N")), -1) << "a stored -1 reads like a missing field";
    // Text without leading digits converts to 0, so 0 does not prove that a number was stored,
    // while -1 may mean a missing field.
    EXPECT_EQ(_FunFmlGetInt(C("X")), 0);
    // Cut to 16 bits, 70000 becomes 70000 - 65536 = 4464.
    EXPECT_EQ(_FunFmlGetShort(C("S")), static_cast<short>(70000));
    EXPECT_EQ(_FunFmlGetShort(C("missing")), -1);
    EXPECT_FLOAT_EQ(_FunFmlGetFloat(C("F")), 1.5f);
    EXPECT_FLOAT_EQ(_FunFmlGetFloat(C("missing")), -1.0f);
    // sscanf converts nothing here, so the 0.0 set before it stays.
    EXPECT_FLOAT_EQ(_FunFmlGetFloat(C("X")), 0.0f);
}

// Positions count from 1, so position 0 with length 3 covers offsets -1 to 1 and yields the two
// bytes AB, and position -3 with length 5 yields only A. The extreme rows depend on 64-bit sums in
// the clipping: INT_MIN with INT_MAX ends at offset -2, in front of the body, where 32-bit
// arithmetic would overflow.
TEST_F(Accessors, BodyStretchesByPosition) {
    const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
    // The literals are split because a hex escape takes every hex digit that follows, and A, B and
    // C are hex digits. Item 1 starts at offset 0, item 2 at offset 4, and an item 3 would start
    // at offset 7, which is the body length, so it is refused. The same end stops the walk for
    // item INT_MAX.
    const std::string items = "\x03" "ABC" "\x02" "DE";
    RunTable({
        {"whole body", twenty, [] { return _FunNSP(1, 9999); }, twenty},
        {"position behind the body", twenty, [] { return _FunNSP(21, 5); }, ""},
        {"cut at the body end", twenty, [] { return _FunNSP(20, 5); }, "T"},
        {"_FunNSP1 keeps the last byte", twenty, [] { return _FunNSP1(18, 10); }, "RST"},
        {"_FunNSP1 inside", twenty, [] { return _FunNSP1(2, 3); }, "BCD"},
        {"NUL and ^ escaped", "a\0b^c"s, [] { return _FunNSP(1, 5); }, "a^0b^^c"},
        {"_FunNSPHEX", twenty, [] { return _FunNSPHEX(3, 4); }, "CDEF"},
        {"_FunNSPHEX escapes", "\0^"s, [] { return _FunNSPHEX(1, 2); }, "^0^^"},
        // hostile positions and lengths: nothing outside the body is read
        {"position 0 takes from the body start", twenty, [] { return _FunNSP(0, 3); }, "AB"},
        {"position far below 1", twenty, [] { return _FunNSP(-100, 3); }, ""},
        {"negative length", twenty, [] { return _FunNSP(5, -1); }, ""},
        {"zero length", twenty, [] { return _FunNSP(5, 0); }, ""},
        {"largest position and length", twenty, [] { return _FunNSP(INT_MAX, INT_MAX); }, ""},
        {"smallest position, largest length", twenty, [] { return _FunNSP(INT_MIN, INT_MAX); }, ""},
        {"length that would overflow", twenty, [] { return _FunNSP(2, INT_MAX); }, twenty.substr(1)},
        {"_FunNSP1 below 1", twenty, [] { return _FunNSP1(-3, 5); }, "A"},
        {"_FunNSPHEX past the body is cut", twenty, [] { return _FunNSPHEX(18, 10); }, "RST"},
        {"_FunNSPHEX below 1", twenty, [] { return _FunNSPHEX(-1, 3); }, "A"},
        {"_FunNSPHEX negative length", twenty, [] { return _FunNSPHEX(1, -3); }, ""},
        {"empty body", "", [] { return _FunNSP(1, 1); }, ""},
        // one-byte-length items: 03 'A' 'B' 'C' 02 'D' 'E'
        {"item 2 bytes", items, [] { return _FunNSPHEXCPR(1, 2, 0); }, "DE"},
        {"item 2 length", items, [] { return _FunNSPHEXCPR(1, 2, 1); }, "2"},
        {"item 2 other flag", items, [] { return _FunNSPHEXCPR(1, 2, 5); }, ""},
        {"item 1 bytes", items, [] { return _FunNSPHEXCPR(1, 1, 0); }, "ABC"},
        {"item 3 is behind the body", items, [] { return _FunNSPHEXCPR(1, 3, 0); }, ""},
        {"run inside the body", "XX" + items, [] { return _FunNSPHEXCPR(3, 2, 0); }, "DE"},
        {"item running past the body", "\x05" "AB", [] { return _FunNSPHEXCPR(1, 1, 0); }, ""},
        {"item length of 0", "\x00" "\x01" "Z"s, [] { return _FunNSPHEXCPR(1, 2, 0); }, "Z"},
        {"length byte 0x80", "\x80" "AB", [] { return _FunNSPHEXCPR(1, 1, 0); }, ""},
        {"length byte 0xFF on the way", "\x03" "ABC" "\xff" "DE", [] { return _FunNSPHEXCPR(1, 2, 1); }, ""},
        {"items at position 0", items, [] { return _FunNSPHEXCPR(0, 1, 0); }, ""},
        {"items at a negative position", items, [] { return _FunNSPHEXCPR(-7, 1, 0); }, ""},
        {"items at the largest position", items, [] { return _FunNSPHEXCPR(INT_MAX, 1, 0); }, ""},
        {"largest item number", items, [] { return _FunNSPHEXCPR(1, INT_MAX, 0); }, ""},
    });
}

TEST_F(Accessors, ItemPositions) {
    struct {
        const char *what;
        std::string body;
        // want is the position just behind the item, counted from 1 at the start of the run and
        // not of the body. Item 2 starts at index 4 with 2 bytes, so 4 + 2 + 2 = 8. For the run at
        // position 3 the answer 5 means body position 3 + 5 - 1 = 7. The smallest answer for a
        // found item is 2, so 0 can stand for failure.
        int pos, n, want;
    } cases[] = {
        {"after item 2", "\x03" "ABC" "\x02" "DE", 1, 2, 8},
        {"after item 1", "\x03" "ABC" "\x02" "DE", 1, 1, 5},
        {"item 3 missing", "\x03" "ABC" "\x02" "DE", 1, 3, 0},
        {"counted from pos", "XX\x03" "ABC", 3, 1, 5},
        {"length byte 0x80", "\x80" "AB", 1, 1, 0},
        {"position 0", "\x01" "A", 0, 1, 0},
        {"position behind the body", "\x01" "A", 3, 1, 0},
    };
    for (const auto &c : cases) {
        SetBody(pgCommArea, c.body);
        EXPECT_EQ(_FunNSPHEXCPRPOS(c.pos, c.n), c.want) << c.what;
    }
}

TEST_F(Accessors, BodyLengthOutsideTheBufferReadsNothing) {
    // A negative length, the first one above the largest body, and the largest 16-bit value.
    for (short bad : {static_cast<short>(-5), static_cast<short>(iMAXBODYLEN + 1), static_cast<short>(32767)}) {
        // The bytes are a valid stretch and a valid item of length 1, so only the bad body length
        // can empty the results.
        SetBody(pgCommArea, "\x01" "ABCDEF");
        // Must follow SetBody, which writes the true length.
        Head(pgCommArea)->iBodylen = bad;
        EXPECT_STREQ(_FunNSP(1, 5), "") << bad;
        EXPECT_STREQ(_FunNSP1(1, 5), "") << bad;
        EXPECT_STREQ(_FunNSPHEX(1, 5), "") << bad;
        EXPECT_STREQ(_FunNSPHEXCPR(1, 1, 0), "") << bad;
        EXPECT_EQ(_FunNSPHEXCPRPOS(1, 1), 0) << bad;
    }
    EXPECT_NE(Log().find("iBodylen [-5] lies outside 0..31663"), std::string::npos);
}

TEST_F(Accessors, EscapedResultsAreCutToTheirBuffer) {
    // A NUL byte escapes to two characters, so the largest body needs about twice the room of any
    // result buffer.
    SetBody(pgCommArea, std::string(iMAXBODYLEN, '\0'));
    std::string all = _FunNSP(1, iMAXBODYLEN);
    // A 17th thousand is never reached: 16383 pairs take 32766 characters and the NUL fills the
    // 32767-byte buffer.
    EXPECT_EQ(all.size(), 32766u);  // 16383 bytes, two characters each, and the NUL
    EXPECT_EQ(all.substr(0, 4), "^0^0");
    // The buffer has 8196 bytes. 4097 pairs take 8194 characters; one more pair would leave no
    // byte for the NUL, and half an escape is never written.
    EXPECT_EQ(strlen(_FunNSP1(1, iMAXBODYLEN)), 8194u);
    EXPECT_EQ(strlen(_FunNSPHEX(1, iMAXBODYLEN)), 32766u);
    EXPECT_NE(Log().find("_FunNSP: 31663 bytes escaped do not fit the 32767-byte result, cut after 16383 bytes"),
              std::string::npos);
    SetBody(pgCommArea, std::string(8000, 'x'));
    EXPECT_EQ(strlen(_FunNSP1(1, 8000)), 8000u) << "what fits is not cut";
}

TEST_F(Accessors, HeadValuesByKeyword) {
    MSGHEAD *h = Head(pgCommArea);
    snprintf(h->aTrncode, sizeof h->aTrncode, "040001");
    snprintf(h->Dev_IP, sizeof h->Dev_IP, "10.1.2.3");
    h->iSrcMQ = 805;
    h->iDestMQ = 406;
    h->iBegin_MQ_id = 205;
    h->lTrnid = 123;
    struct {
        const char *keyword;
        const char *want;
    } cases[] = {
        {"TRANCODE", "040001"}, {"LENGTH", "0"},     {"PRENAME", "805"}, {"DESTNAME", "406"},
        {"BEGNAME", "205"},     {"IP", "10.1.2.3"},  {"TRANID", "123"},  {"length", ""},
        {"TRANCODE ", ""},      {"TRAN", ""},        {"", ""},
    };
    for (const auto &c : cases) {
        // Leaves old text in alFmlTmp, so an unknown keyword passes only if the call really
        // empties the buffer.
        _FunSetVal(C("left over"));
        EXPECT_EQ(R(_FunGetMSGHEAD(C(c.keyword))), c.want) << c.keyword;
    }
    EXPECT_STREQ(_FunGetMSGHEAD(nullptr), "");
    memset(h->aTrncode, '7', sizeof h->aTrncode);  // no NUL: the text ends with the field
    // The copy is bounded by the 11 bytes of the field, so it does not run on into the head
    // members behind it.
    EXPECT_EQ(R(_FunGetMSGHEAD(C("TRANCODE"))), std::string(11, '7'));
    h->iBodylen = -3;
    // The head value is printed as it stands, without the range check that the body getters apply
    // to it.
    EXPECT_STREQ(_FunGetMSGHEAD(C("LENGTH")), "-3");
}

TEST_F(Accessors, IndexedNamesAndLiterals) {
    EXPECT_EQ(R(_ZEVGERNAME(C("AMT"), 3)), "AMT3");
    EXPECT_EQ(R(_ZEVGERNAME(C("AMT"), -1)), "AMT-1");
    // The inner result A1 is already in alFmlTmp when the outer call copies its name there, which
    // is why the copy must allow overlap. The number is then added behind it.
    EXPECT_EQ(R(_ZEVGERNAME(_ZEVGERNAME(C("A"), 1), 2)), "A12");
    EXPECT_EQ(R(_FunSetVal(C("literal"))), "literal");
    EXPECT_EQ(_FunSetVal(C("x")), alFmlTmp);
    EXPECT_EQ(R(_FunSetVal(_FunSetVal(C("same")))), "same");
}

TEST_F(Accessors, Setters) {
    SetBody(pgCommArea, "<A>1</A><B>2</B>");
    EXPECT_EQ(_ZEVFmlSet(C("A"), C("new")), 0);
    // The replaced field moves to the end of the body, so the order of the elements changes with
    // each set.
    EXPECT_EQ(Body(pgCommArea), "<B>2</B><A>new</A>");
    EXPECT_EQ(_ZEVFunFmlSet(C("B"), C("")), 0);
    EXPECT_EQ(Body(pgCommArea), "<A>new</A><B></B>");
    EXPECT_EQ(Body(pgNewCommArea), "");
    // The escaped text goes in as given; a setter that escaped again would store a^^0.
    EXPECT_EQ(_ZEVNewFmlSet(C("N"), C("a^0")), 0);
    EXPECT_EQ(_ZEVNewFmlSetInt(C("I"), -42), 0);
    EXPECT_EQ(Body(pgNewCommArea), "<N>a^0</N><I>-42</I>");

    // A set that would pass 32767 bytes fails and leaves the body as it was.
    std::string big(iMAXBODYLEN - 7, 'v');  // "<A>" + big + "</A>" is one byte too long
    EXPECT_EQ(_ZEVFmlSet(C("A"), C(big.c_str())), -1);
    EXPECT_EQ(Body(pgCommArea), "<A>new</A><B></B>");
    // As a signed 16-bit count 40000 would turn into -25536, so the setter has to refuse the value
    // before it narrows the length.
    std::string huge(40000, 'v');  // longer than a 16-bit count
    EXPECT_EQ(_ZEVFmlSet(C("A"), C(huge.c_str())), -1);
    EXPECT_EQ(_ZEVNewFmlSet(C("A"), C(huge.c_str())), -1);
    EXPECT_EQ(Body(pgCommArea), "<A>new</A><B></B>");
    // Emptied so that no other field takes room: 31655 value bytes and 7 tag bytes make a body of
    // 31662.
    SetBody(pgCommArea, "");
    EXPECT_EQ(_ZEVFmlSet(C("A"), C(std::string(iMAXBODYLEN - 8, 'v').c_str())), 0) << "the largest that fits";
    // Null names and values are refused before the message is touched.
    EXPECT_EQ(_ZEVFmlSet(nullptr, C("x")), -1);
    EXPECT_EQ(_ZEVFmlSet(C("A"), nullptr), -1);
}

// Each row sets the body, appends, and then reads field A. The size rows sit at the edge of the
// 8196-byte buffers, which hold 8195 characters and the NUL: 8190 stored characters and 6 appended
// make 8196, one too many. Every refusal must leave the old value in place. In the row with a^0b
// the stored value un-escapes to a, NUL, b, and the join stops at that NUL, which gives ax.
TEST_F(Accessors, Appending) {
    struct {
        const char *what;
        std::string body;
        std::function<int()> call;
        int rc;
        std::string want;  // value of A afterwards
    } cases[] = {
        {"absent field", "", [] { return _FunFmlCat(C("A"), C("xyz")); }, 0, "xyz"},
        {"field holding 12", "<A>12</A>", [] { return _FunFmlCat(C("A"), C("xyz")); }, 0, "12xyz"},
        {"escapes of the value are resolved", "<A>a^^b</A>", [] { return _FunFmlCat(C("A"), C("x")); }, 0, "a^bx"},
        {"value up to its first NUL", "<A>a^0b</A>", [] { return _FunFmlCat(C("A"), C("x")); }, 0, "ax"},
        {"text held in alFmlTmp", "<A>12</A>", [] { return _FunFmlCat(C("A"), _FunSetVal(C("xyz"))); }, 0, "12xyz"},
        {"text held in the getter's buffer", "<A>12</A><B>34</B>",
         [] { return _FunFmlCat(C("A"), _FunFmlGet(C("B"))); }, 0, "1234"},
        {"name held in alFmlTmp", "<A1>12</A1>",
         [] {
             // The append works on A1, but the table reads A, so the result is copied over. The
             // code of the append is kept in rc because the set that follows has its own.
             int rc = _FunFmlCat(_ZEVGERNAME(C("A"), 1), C("x"));
             _ZEVFmlSet(C("A"), _FunFmlGet(C("A1")));
             return rc;
         },
         0, "12x"},
        {"value of 8195 bytes and more", "<A>" + std::string(8190, 'v') + "</A>",
         [] { return _FunFmlCat(C("A"), C("123456")); }, -1, std::string(8190, 'v')},
        {"stored value of 8196 bytes", "<A>" + std::string(8196, 'v') + "</A>",
         [] { return _FunFmlCat(C("A"), C("")); }, -1, std::string(8196, 'v')},
        {"appended text of 8196 bytes", "<A>1</A>",
         [] { return _FunFmlCat(C("A"), C(std::string(8196, 't').c_str())); }, -1, "1"},
    };
    for (const auto &c : cases) {
        SetBody(pgCommArea, c.body);
        EXPECT_EQ(c.call(), c.rc) << c.what;
        EXPECT_EQ(R(_FunFmlGet(C("A"))), c.want) << c.what;
    }
    // _FunFmlCat writes this line for the refused rows above; _FunNewFmlCat does not write it.
    EXPECT_NE(Log().find("FML set is FAIL "), std::string::npos);

    SetBody(pgNewCommArea, "<A>12</A>");
    EXPECT_EQ(_FunNewFmlCat(C("A"), C("xyz")), 0);
    // A missing field reads as empty text, so appending to it creates the field.
    EXPECT_EQ(_FunNewFmlCat(C("B"), C("q")), 0);
    EXPECT_EQ(Body(pgNewCommArea), "<A>12xyz</A><B>q</B>");
}

// The list bytes of one entry: name, NUL, 16-bit length in host order, value.
std::string Entry(const std::string &name, const std::string &value) {
    // An entry takes the name, 3 bytes for NUL and length, and the value: AB with xyz is 2 + 3 + 3
    // = 8 bytes.
    auto len = static_cast<short>(value.size());
    return name + '\0' + std::string(reinterpret_cast<const char *>(&len), 2) + value;
}

TEST_F(Accessors, BinaryNameLengthValueList) {
    std::vector<char> list(32767, '\0');
    short len = 0;
    // The value goes in with an explicit byte count, so it may contain NUL bytes.
    auto Set = [&](const char *name, const std::string &v) {
        return ZEVSetFmlVal(list.data(), &len, C(name), static_cast<short>(v.size()), C(v.data()));
    };
    auto Bytes = [&] { return std::string(list.data(), static_cast<size_t>(len)); };

    EXPECT_EQ(Set("AB", "xyz"), 0);
    EXPECT_EQ(len, 8);
    EXPECT_EQ(Bytes(), Entry("AB", "xyz"));
    EXPECT_EQ(Set("CD", "1"), 0);
    EXPECT_EQ(Set("AB", "q"), 0) << "shrink";
    // Here an entry keeps its place when its value changes and the entries behind it shift, unlike
    // a message field, which moves to the end.
    EXPECT_EQ(Bytes(), Entry("AB", "q") + Entry("CD", "1"));
    EXPECT_EQ(len, 12);
    EXPECT_EQ(Set("AB", "12345"), 0) << "grow";
    EXPECT_EQ(Bytes(), Entry("AB", "12345") + Entry("CD", "1"));
    EXPECT_EQ(Set("CD", ""), 0);
    EXPECT_EQ(Bytes(), Entry("AB", "12345") + Entry("CD", ""));
    EXPECT_EQ(Set("A", "n\0ul"s), 0) << "values are bytes";
    EXPECT_EQ(Bytes(), Entry("AB", "12345") + Entry("CD", "") + Entry("A", "n\0ul"s));

    // A value that lies inside the list itself.
    EXPECT_EQ(ZEVSetFmlVal(list.data(), &len, C("CD"), 5, list.data() + 5), 0);
    EXPECT_EQ(Bytes(), Entry("AB", "12345") + Entry("CD", "12345") + Entry("A", "n\0ul"s));

    // Nothing may pass 32767 bytes: neither an append nor a replacement.
    const std::string before = Bytes();
    // The 3 covers the NUL and the length, the 1 the name Z.
    std::string fill(32767 - len - 3 - 1, 'f');  // a name of one character fills the list exactly
    EXPECT_EQ(Set("Z", fill), 0);
    EXPECT_EQ(len, 32767);
    std::string full = Bytes();
    // Even an empty value needs 4 more bytes, and the next line needs one, but the list is full.
    EXPECT_EQ(Set("Y", ""), -1);
    EXPECT_EQ(Set("AB", "123456"), -1);
    EXPECT_EQ(Bytes(), full);
    EXPECT_EQ(Set("AB", "1234"), 0) << "a shorter value still fits";
    EXPECT_NE(Log().find("报文长度超出最大值！"), std::string::npos);
    // AB lost one byte, so the old content now ends one earlier. The old AB entry took 2 + 3 + 5 =
    // 10 bytes, hence the substr from 10.
    EXPECT_EQ(Bytes().substr(0, before.size() - 1), Entry("AB", "1234") + before.substr(10));

    // Lists whose entries do not lie inside their length are refused untouched.
    struct {
        const char *what;
        std::string bytes;
    } broken[] = {
        {"value length past the end", Entry("AB", "xyz").substr(0, 7)},
        {"negative value length", "AB\0\xff\xff"s},
        {"name without NUL", "ABC"s},
        {"length cut off", "AB\0\x01"s},
    };
    for (const auto &b : broken) {
        // Bytes of the earlier list remain behind the copied ones, so len alone marks where the
        // broken list ends.
        memcpy(list.data(), b.bytes.data(), b.bytes.size());
        len = static_cast<short>(b.bytes.size());
        EXPECT_EQ(Set("Q", "1"), -1) << b.what;
        EXPECT_EQ(len, static_cast<short>(b.bytes.size())) << b.what;
    }
    // A negative list length is refused as well. It is reset to 0 below so that the next refusal
    // can come only from the negative value length.
    len = -1;
    EXPECT_EQ(Set("Q", "1"), -1);
    len = 0;
    EXPECT_EQ(ZEVSetFmlVal(list.data(), &len, C("Q"), -1, C("")), -1);
    // A null value is accepted when its length is 0 and stores an empty entry.
    EXPECT_EQ(ZEVSetFmlVal(list.data(), &len, C("Q"), 0, nullptr), 0);
    EXPECT_EQ(Bytes(), Entry("Q", ""));
}

TEST_F(Accessors, DataFiles) {
    snprintf(sgZevPath, sizeof sgZevPath, "%s", home_.dir().c_str());
    EXPECT_EQ(_FunSaveDATA(C("d1.txt"), C("hello world")), 0);
    EXPECT_EQ(zevtest::ReadFile(home_.path("log/data/d1.txt")), "hello world");
    EXPECT_EQ(_FunSaveDATA(C("d1.txt"), C("hi")), 0);
    EXPECT_EQ(zevtest::ReadFile(home_.path("log/data/d1.txt")), "hi") << "emptied first";

    // The file has 14 bytes: 11 of text, a NUL, a caret and an x. The table expects a range that
    // leaves the file to read as empty, not cut as _FunNSP does: position 7 with length 9 would
    // reach byte 15, and position 0 lies before the first byte.
    zevtest::WriteFile(home_.path("log/data/rec"), "hello world\0^x"s);
    struct {
        int pos, len;
        const char *want;
    } reads[] = {
        {7, 5, "world"}, {1, 14, "hello world^0^^x"}, {7, 9, ""}, {12, 3, "^0^^x"},
        {1, 0, ""},      {0, 3, ""},                  {-5, 3, ""}, {2, -1, ""},
        {INT_MAX, INT_MAX, ""},
    };
    for (const auto &r : reads)
        EXPECT_EQ(R(_FunFileNSP(C("rec"), r.pos, r.len)), r.want) << r.pos << "," << r.len;
    EXPECT_STREQ(_FunFileNSP(C("absent"), 1, 1), "");

    // Only plain names, and only under the data directory.
    for (const char *bad : {"../d2", "a/b", "..", ".", "", "x..y"}) {
        EXPECT_EQ(_FunSaveDATA(C(bad), C("x")), -1) << bad;
        EXPECT_STREQ(_FunFileNSP(C(bad), 1, 1), "") << bad;
    }
    EXPECT_EQ(_FunSaveDATA(nullptr, C("x")), -1);
    // From log/data the name ../d2 would lead to log/d2, so that is where a stray file would
    // appear.
    EXPECT_FALSE(zevtest::FileExists(home_.path("log/d2")));
    EXPECT_NE(Log().find("data file name [../d2] refused, not a plain file name"), std::string::npos);

    // Without sgZevPath the data directory comes from ZEV_DIR.
    sgZevPath[0] = '\0';
    EXPECT_EQ(_FunSaveDATA(C("d3"), C("env")), 0);
    EXPECT_EQ(zevtest::ReadFile(home_.path("log/data/d3")), "env");
    EXPECT_EQ(R(_FunFileNSP(C("d3"), 1, 3)), "env");
    // With both sources of the home gone no path can be built, so even d3, which is still on disk,
    // reads as empty. This stands last because it changes the environment of the process.
    unsetenv("ZEV_DIR");
    EXPECT_EQ(_FunSaveDATA(C("d4"), C("x")), -1);
    EXPECT_STREQ(_FunFileNSP(C("d3"), 1, 3), "");
}

TEST(Library, ExportsEveryAccessorByItsCName) {
    // RTLD_NOLOAD answers a handle only if the library is already in the process, so this inspects
    // the copy the tests are linked with and fails instead of loading another.
    void *lib = dlopen(zevtest::BuildPath("lib/libzevfml.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name :
         {"alFmlTmp", "zerobuf", "_ZEVFmlSet", "_ZEVNewFmlSet", "_ZEVFunFmlSet", "_ZEVNewFmlSetInt", "_FunFmlCat",
          "_FunNewFmlCat", "ZEVSetFmlVal", "_FunSaveDATA", "_FunFmlGet", "_CvFmlGet", "_FunNewFmlGet",
          "_FunFmlGetNSP", "_FunFmlGetNSPFromNew", "_FunFmlGetInt", "_FunFmlGetShort", "_FunFmlGetFloat", "_FunNSP",
          "_FunNSP1", "_FunNSPHEX", "_FunNSPHEXCPR", "_FunNSPHEXCPRPOS", "_FunFileNSP", "_FunGetMSGHEAD",
          "_FunSetVal", "_ZEVGERNAME"})
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // Gives back the reference that dlopen added; the library stays loaded for the process.
    dlclose(lib);
}

}  // namespace
