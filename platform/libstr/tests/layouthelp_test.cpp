// The record helpers of generated layouts: separator records written and read back, hex packing, and
// DCC bodies written, read back and never read past their length.
#include "strlayout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(SeparatorRecord, FieldsWrittenAreReadBackEscaped) {
    char msg[64];
    char *pmsg = msg;
    msg[0] = 'x';
    struct {
        const char *value, *sep;
    } fields[] = {{"TCWD00", "|"}, {"a^b", "|"}, {"", "|"}, {"last", "||"}};
    for (const auto &f : fields) SetSep2(const_cast<char *>(f.sep), const_cast<char *>(f.value), &pmsg);
    EXPECT_STREQ(msg, "TCWD00|a^b||last||");
    EXPECT_EQ(pmsg, msg + strlen(msg));

    pmsg = msg;
    const char *want[] = {"TCWD00", "a^^b", "", "last", "", ""};  // then the record's end, again and again
    const char *seps[] = {"|", "|", "|", "||", "|", "|"};
    for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) {
        EXPECT_STREQ(GetSep2(const_cast<char *>(seps[i]), &pmsg), want[i]) << i;
        EXPECT_LE(pmsg, msg + strlen(msg));
    }
    // Without a separator (or an empty one) the field is the rest of the record.
    char rest[] = "no separator here";
    pmsg = rest;
    EXPECT_STREQ(GetSep2(const_cast<char *>(";"), &pmsg), "no separator here");
    EXPECT_EQ(*pmsg, '\0');
    pmsg = rest;
    EXPECT_STREQ(GetSep2(const_cast<char *>(""), &pmsg), "no separator here");
}

TEST(HexHelpers, PackAndUnpackAreInverse) {
    const std::string bytes("\x00\x9F\x26\xFF\x0A", 5);
    unsigned char hex[11] = {};
    StrUnpack(reinterpret_cast<unsigned char *>(const_cast<char *>(bytes.data())), hex, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(hex), 10), "009F26FF0A");
    char back[5];
    StrPack(const_cast<char *>("009f26FF0A"), back, 10);
    EXPECT_EQ(std::string(back, 5), bytes);
}

class DccBody : public ::testing::Test {
protected:
    void SetUp() override {
        _DCCMSG = body_.data();
        InitDccMsg();
    }
    void TearDown() override { _DCCMSG = nullptr; }
    std::vector<char> body_ = std::vector<char>(DCC_BODY_ROOM);
};

TEST_F(DccBody, FieldsWrittenAreReadBack) {
    const std::string binary("\x01\x00\x02", 3);
    struct {
        const char *name;
        std::string value;
        int code;
    } fields[] = {{"Amount", "000000010000", 7}, {"Bin", binary, 8}, {"Empty", "", 6}, {"Amount2", "5", 3}};
    for (const auto &f : fields)
        ASSERT_EQ(DccSet2(const_cast<char *>(f.name), const_cast<char *>(f.value.data()),
                          static_cast<short>(f.value.size()), f.code),
                  0)
            << f.name;
    EXPECT_EQ(_DCCMSG[_DCCMSGLEN], '\0');
    for (const auto &f : fields) {
        short len = -1;
        const char *v = DccGet2(const_cast<char *>(f.name), &len);
        ASSERT_NE(v, nullptr) << f.name;
        EXPECT_EQ(std::string(v, static_cast<size_t>(len)), f.value) << f.name;
    }
    short len = -1;
    EXPECT_EQ(DccGet2(const_cast<char *>("Amoun"), &len), nullptr);  // names match whole
    EXPECT_EQ(len, 0);
}

TEST_F(DccBody, RefusesWhatDoesNotFitAndNeverReadsPastTheBody) {
    const std::string big(30000, 'b');
    ASSERT_EQ(DccSet2(const_cast<char *>("A"), const_cast<char *>(big.data()), 30000, 7), 0);
    const int before = _DCCMSGLEN;
    EXPECT_EQ(DccSet2(const_cast<char *>("B"), const_cast<char *>(big.data()), 2000, 7), -1);  // past the room
    EXPECT_EQ(DccSet2(const_cast<char *>(""), const_cast<char *>("x"), 1, 7), -1);
    EXPECT_EQ(DccSet2(const_cast<char *>("C"), const_cast<char *>("x"), -1, 7), -1);
    EXPECT_EQ(_DCCMSGLEN, before);

    // A received body whose last field claims more than the body holds, in a buffer of exactly its
    // size: the field is not found, nothing behind the body is read.
    InitDccMsg();
    ASSERT_EQ(DccSet2(const_cast<char *>("F"), const_cast<char *>("abcdef"), 6, 7), 0);
    std::vector<char> received(_DCCMSG, _DCCMSG + _DCCMSGLEN);
    received[3] = 0x7F;  // the value length's high byte
    _DCCMSG = received.data();
    _DCCMSGLEN = static_cast<int>(received.size());
    for (int cut = 0; cut <= _DCCMSGLEN; ++cut) {
        short len = -1;
        std::vector<char> part(received.begin(), received.begin() + cut);
        _DCCMSG = part.data();
        _DCCMSGLEN = cut;
        EXPECT_EQ(DccGet2(const_cast<char *>("F"), &len), nullptr) << cut;
        EXPECT_EQ(len, 0);
    }
}

}  // namespace
