// _FunFillbuf, the value preparation of the pack lines: a field of pgCommArea brought to a length.
#include "chnlfixture.h"

#include "chnlhost.h"
#include "globle_zev30.h"
#include "kolstr.h"

#include <cstring>

#include <string>
#include <vector>

using namespace chnltest;

namespace {

class Fillbuf : public ChnlTest {};

// The prepared bytes (un-escaped) for the field AMT stored as value.
std::string Prepared(const char *value, int fill, int side, int length) {
    Fields fields;
    if (value != nullptr) fields.emplace_back("AMT", value);
    PutFields(fields);
    static char buf[8192];
    std::memset(buf, 'x', sizeof buf);
    char *out = _FunFillbuf(const_cast<char *>("AMT"), fill, side, length, buf);
    EXPECT_EQ(out, buf);
    short len = 0;
    _Untransfer(out, out, &len);
    return std::string(out, static_cast<size_t>(len));
}

TEST_F(Fillbuf, BringsTheValueToItsLength) {
    struct Case {
        const char *value;
        int fill, side, length;
        std::string expected;
    };
    for (const Case &c : std::vector<Case>{
             {"123", '0', 'l', 6, "000123"},
             {"123", ' ', 'r', 6, "123   "},
             {"1234567", '0', 'l', 4, "1234"},       // longer: its first bytes
             {nullptr, ' ', 'r', 5, "     "},          // missing: all fill
             {"ab", '0', 'x', 4, "ab00"},              // another side: on the right
             {"a^0b^^", ' ', 'r', 5, std::string("a\0b^ ", 5)},
             {"7", '0', 'l', -3, ""},
             {"7", ' ', 'r', 9000, "7" + std::string(4094, ' ')},  // at most 4095 bytes
         }) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(Prepared(c.value, c.fill, c.side, c.length), c.expected);
    }
}

// Through a layout of each plug-in of channel 205.
class FillbufLayout : public Conv205Test {};
CONV205_SUITE(FillbufLayout);

// A stored value far longer than the layout's work buffer is cut, never copied past it.
TEST_P(FillbufLayout, LongValuesStayInsideTheWorkBuffers) {
    std::string escaped;
    for (int i = 0; i < 15000; ++i) escaped += "^^";
    PutFields({{"sTranCode", escaped}, {"sDevID", "DDDDDDDDDD"}});
    PrepareNew(12, "10006", "040101");
    ASSERT_EQ(Conv205().Format(), SUCCESS);
    std::string r = Body(pgNewCommArea);
    ASSERT_EQ(r.size(), 288u);
    EXPECT_EQ(r.substr(0, 14), "^^^^^^DDDDDDDD");
    EXPECT_EQ(Prepared(std::string(31000, '9').c_str(), '0', 'l', 4095), std::string(4095, '9'));
}

}  // namespace
