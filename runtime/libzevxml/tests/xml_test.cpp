// XML tag helpers over a flat text, and the code-set conversion.
#include "globle_zev30.h"
#include "zevxml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Passed wherever a call takes an ordinal; the functions in xml.cpp accept that argument but never
// read it.
char kEmpty[] = "";

// The buffer exceeds the 32768 bytes GetXmlNodeValue may write, and the '#' fill means an empty
// result appears only if the call itself wrote the terminator.
std::string Get(const char *text, const char *tag, int *rc = nullptr) {
    std::vector<char> out(40000, '#');
    int r = GetXmlNodeValue(const_cast<char *>(text), const_cast<char *>(tag), kEmpty, out.data());
    if (rc != nullptr) *rc = r;
    return out.data();
}

// SetXmlNodeValue cannot see the size of text: outside the message buffers it assumes 32767
// characters plus the NUL, so a smaller array is the caller's risk.
int Set(char *text, const char *tag, const std::string &value) {
    std::string v = value;
    return SetXmlNodeValue(text, const_cast<char *>(tag), kEmpty, v.data());
}

const std::string kHead = "<?xml version=\"1.0\" encoding = \"GB2312\"?><root>";

TEST(Xml, SetReplacesAtTheEnd) {
    std::vector<char> text(32768, '\0');
    ASSERT_EQ(Set(text.data(), "A", "1"), 0);
    ASSERT_EQ(Set(text.data(), "B", "2"), 0);
    // The old element is cut out and the new one appended: "<B>2</B>" moves down to offset 0 and
    // the new A is written at offset 8, so a replaced element changes its place.
    ASSERT_EQ(Set(text.data(), "A", "3"), 0);
    EXPECT_STREQ(text.data(), "<B>2</B><A>3</A>");
    ASSERT_EQ(Set(text.data(), "C", ""), 0);
    EXPECT_STREQ(text.data(), "<B>2</B><A>3</A><C></C>");
}

TEST(Xml, GetFindsTheWholeOpeningTag) {
    int rc;
    EXPECT_EQ(Get("<A>1</A><B>2</B><A>3</A>", "A", &rc), "1");
    EXPECT_EQ(rc, 0);
    // The search string is "<AB>" including its '>', so a longer tag with the same beginning does
    // not match.
    EXPECT_EQ(Get("<ABC>x</ABC>", "AB", &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Get("<A>open", "A", &rc), "");  // no closing tag
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Get("<root><E></E></root>", "E", &rc), "");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(Get("<A>x</A>", "", &rc), "");  // no tag
    EXPECT_EQ(rc, -1);
    // The longest tag accepted is 249 characters, so 250 is the first length refused.
    EXPECT_EQ(Get("<A>x</A>", std::string(250, 'A').c_str(), &rc), "");
    EXPECT_EQ(rc, -1);
}

TEST(Xml, UnclosedElementIsNotReplaced) {
    char text[64] = "<A>1";
    EXPECT_EQ(Set(text, "A", "2"), -1);
    EXPECT_STREQ(text, "<A>1");
}

TEST(Xml, ValueTakenFromTheTextItself) {
    char text[64] = "<A>hello</A>";
    // The value runs from offset 3 to the NUL, so it is the 9 characters "hello</A>", not just
    // "hello". It is copied before the old element is removed; without that copy the new element
    // would overwrite its own source.
    ASSERT_EQ(SetXmlNodeValue(text, const_cast<char *>("A"), kEmpty, text + 3), 0);
    EXPECT_STREQ(text, "<A>hello</A></A>");
}

TEST(Xml, GlobalTextAndEnvelope) {
    auto *head = reinterpret_cast<MSGHEAD *>(pgNewCommArea);
    _XMLMSG = pgNewCommArea + iMSGHEADLEN;
    strcpy(_XMLMSG, "left over");
    InitXmlMsg();
    EXPECT_STREQ(_XMLMSG, "");
    EndXmlMsg();
    EXPECT_EQ(std::string(_XMLMSG), kHead + "</root>");

    InitXmlMsg();
    EXPECT_EQ(SetXmlNodeValue2(const_cast<char *>("TrnCode"), kEmpty, const_cast<char *>("312600")), 0);
    EXPECT_EQ(SetXmlNodeValue2(const_cast<char *>("Amt"), kEmpty, const_cast<char *>("100")), 0);
    EXPECT_EQ(SetXmlNodeValue2(const_cast<char *>("Bad"), kEmpty, nullptr), 0);  // refused, still 0
    EndXmlMsg();
    head->iBodylen = static_cast<short>(strlen(_XMLMSG));
    EXPECT_EQ(std::string(_XMLMSG), kHead + "<TrnCode>312600</TrnCode><Amt>100</Amt></root>");

    // Read back as an unpack layout does.
    memcpy(pgCommArea, pgNewCommArea, iMSGHEADLEN + head->iBodylen + 1);
    _XMLMSG = pgCommArea + iMSGHEADLEN;
    EXPECT_STREQ(GetXmlNodeValue2(const_cast<char *>("Amt"), kEmpty), "100");
    // The result lives in one static buffer that each call empties first, so the "100" of the
    // previous call does not show through.
    EXPECT_STREQ(GetXmlNodeValue2(const_cast<char *>("Nope"), kEmpty), "");
    _XMLMSG = nullptr;
    EXPECT_STREQ(GetXmlNodeValue2(const_cast<char *>("Amt"), kEmpty), "");
    InitXmlMsg();
    EndXmlMsg();
}

TEST(Xml, Value2IsBoundedByItsBuffer) {
    std::vector<char> text(4096, '\0');
    _XMLMSG = text.data();
    // 1023 characters and the NUL exactly fill the 1024-byte static buffer.
    SetXmlNodeValue2(const_cast<char *>("V"), kEmpty, std::string(1023, 'v').data());
    EXPECT_EQ(strlen(GetXmlNodeValue2(const_cast<char *>("V"), kEmpty)), 1023u);
    SetXmlNodeValue2(const_cast<char *>("V"), kEmpty, std::string(1024, 'v').data());
    EXPECT_STREQ(GetXmlNodeValue2(const_cast<char *>("V"), kEmpty), "");  // too long reads as missing
    _XMLMSG = nullptr;
}

// A text outside the message buffers holds at most 32767 characters.
TEST(Xml, SetKeepsTheTextWithin32767) {
    std::vector<char> text(32768, '\0');
    // An element with a one-character tag costs 2 * 1 + 5 = 7 characters besides its value. Here A
    // takes 32760 and the empty B the last 7.
    std::string big(32767 - 7 - 7, 'x');  // "<A>" big "</A>" + "<B></B>" = 32767 exactly
    ASSERT_EQ(Set(text.data(), "A", big), 0);
    ASSERT_EQ(Set(text.data(), "B", ""), 0);
    EXPECT_EQ(strlen(text.data()), 32767u);
    std::vector<char> before = text;
    EXPECT_EQ(Set(text.data(), "C", ""), -1);
    // The removed element counts as free room: 32767 - 7 + 8 = 32768, one too many.
    EXPECT_EQ(Set(text.data(), "B", "1"), -1);  // replacing grows it by one
    // Comparing the whole buffer, not just the string, shows that a refused call writes nothing:
    // the size check comes before the first move.
    EXPECT_TRUE(text == before);
    ASSERT_EQ(Set(text.data(), "A", "y"), 0);  // replacing shrinks it
    EXPECT_STREQ(text.data(), "<B></B><A>y</A>");

    // A text with no NUL within its room is never read past it.
    std::vector<char> unterminated(32767, 'x');
    int rc;
    EXPECT_EQ(Get(unterminated.data(), "A", &rc), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Set(unterminated.data(), "A", "1"), -1);
}

// A body in a message buffer may only reach byte 32767 of that buffer.
TEST(Xml, SetAndEnvelopeCheckTheRoomOfTheBody) {
    _XMLMSG = pgNewCommArea + iMSGHEADLEN;
    InitXmlMsg();
    const size_t room = iMAXBODYLEN;  // 31663 characters and the NUL at byte 32767
    const size_t envelope = kHead.size() + strlen("</root>");
    // The envelope is 47 + 7 = 54 characters, so the value has 31595 and A takes 31602 of the
    // 31663.
    std::string big(room - 7 - 7 - envelope, 'x');  // leaves room for "<B></B>" and the envelope
    ASSERT_EQ(Set(_XMLMSG, "A", big), 0);
    EXPECT_EQ(Set(_XMLMSG, "B", std::string(envelope + 1, 'y')), -1);
    // B now takes 7 + 54 = 61 characters, and 31602 + 61 = 31663.
    EXPECT_EQ(Set(_XMLMSG, "B", std::string(envelope, 'y')), 0);  // exactly full
    EXPECT_EQ(strlen(_XMLMSG), room);
    EXPECT_EQ(pgNewCommArea[iMAXMSGLEN], '\0');
    std::string full = _XMLMSG;
    EndXmlMsg();  // no room for the envelope: nothing changes
    EXPECT_EQ(std::string(_XMLMSG), full);

    // Emptying B gives back 54 characters, just what the envelope needs.
    EXPECT_EQ(Set(_XMLMSG, "B", ""), 0);
    EndXmlMsg();  // now it fits exactly
    EXPECT_EQ(strlen(_XMLMSG), room);
    EXPECT_EQ(std::string(_XMLMSG).substr(0, kHead.size()), kHead);
    EXPECT_EQ(std::string(_XMLMSG).substr(room - 14), "<B></B></root>");
    // Both the buffer and the pointer are global, so they are reset for whatever runs next.
    InitXmlMsg();
    _XMLMSG = nullptr;
}

TEST(Xml, ConvertsGb2312ToUtf8) {
    std::vector<char> out(60000, '\0');
    char gb[] = "\xD6\xD0\xCE\xC4 ATM";  // "中文 ATM" in GB2312
    ASSERT_EQ(MyConvert(const_cast<char *>("GB2312"), const_cast<char *>("UTF-8"), gb, out.data()), 0);
    EXPECT_STREQ(out.data(), "中文 ATM");

    std::vector<char> back(60000, '\0');
    ASSERT_EQ(MyConvert(const_cast<char *>("UTF-8"), const_cast<char *>("GB2312"), out.data(), back.data()), 0);
    EXPECT_STREQ(back.data(), gb);
}

TEST(Xml, ConvertFailures) {
    std::vector<char> out(60000, '\0');
    char text[] = "abc";
    testing::internal::CaptureStdout();
    EXPECT_EQ(MyConvert(const_cast<char *>("NO-SUCH-SET"), const_cast<char *>("UTF-8"), text, out.data()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "iconv_open -1: NO-SUCH-SET ==> UTF-8\n");

    char broken[] = "\xD6";  // half a character
    testing::internal::CaptureStdout();
    EXPECT_EQ(MyConvert(const_cast<char *>("GB2312"), const_cast<char *>("UTF-8"), broken, out.data()), -1);
    // Only the fixed start of the message is compared, as the errno number after it depends on the
    // platform.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("iconv ret -1 errno["), std::string::npos);

    // 30001 two-byte characters become 90003 UTF-8 bytes: refused, nothing past the 60000 bytes.
    std::string many;
    for (int i = 0; i < 30001; ++i) many += "\xD6\xD0";
    std::vector<char> exact(60000);
    testing::internal::CaptureStdout();
    EXPECT_EQ(MyConvert(const_cast<char *>("GB2312"), const_cast<char *>("UTF-8"), many.data(), exact.data()), -1);
    // The capture must be ended even though its text is not checked, or stdout stays redirected.
    testing::internal::GetCapturedStdout();
}

}  // namespace
