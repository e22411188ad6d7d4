// Shared by the tests of libconv205 and the channel layer: the plug-ins loaded once into this test
// process (which plays the channel process), a private debug log per test, and helpers that put
// messages into pgCommArea and read what a conversion left in pgNewCommArea.
#pragma once

#include <gtest/gtest.h>
// The platform's FAIL (-1) is the result code these tests compare with, not GoogleTest's FAIL().
#undef FAIL
#include "kol.h"

#include "chnlplugin.h"
#include "zev30.h"
#include "zevtest.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace chnltest {

// The result _FunChnlPre_QMHODI (defined by this process) answers.
extern int pre_result;

// The plug-in of channel 205 the running test converts with: the generated libconv205 or the
// hand-written libconv205_hand that it is checked against (Conv205Test below).
const chnlhost::LayoutPlugin &Conv205();
// The plug-in of channel 205 in the given file of the build's lib folder, loaded once.
const chnlhost::LayoutPlugin &Conv205Of(const char *file);
const chnlhost::LayoutPlugin &Fake8583();

using Fields = std::vector<std::pair<std::string, std::string>>;

// The elements of the tagged body of buf, in order.
Fields BodyFields(const char *buf);
// The body of buf (iBodylen bytes).
std::string Body(const char *buf);
// A fresh pgCommArea of class cls with these (already escaped) fields as its body.
void PutFields(const Fields &fields, short cls = MSGCLASS_STEP);
// A fresh pgCommArea with record as its body; a zeroed pgNewCommArea with an empty body.
void PutRecord(const std::string &record);
// A zeroed pgNewCommArea head of class cls, business number, inner code and switch number.
void PrepareNew(short cls, const char *busi, const char *trncode, short switch_num = 1);
// Runs the layout function _FunFMT<id> of the plug-in of channel 205 (of the given file).
long RunLayout(long id);
long RunLayoutOf(const char *file, long id);

class ChnlTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Log() const;
    bool Logged(const std::string &text) const { return Log().find(text) != std::string::npos; }

    std::unique_ptr<zevtest::TempHome> home_;
};

// The plug-in files of channel 205 the Conv205 suites run over.
inline const char *const kConv205Files[] = {"libconv205.so", "libconv205_hand.so"};

// A suite of channel 205 run over both plug-ins: Conv205() is the parameter's.
class Conv205Test : public ChnlTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override;
};

// The test name suffix of a plug-in file: "generated" or "hand".
std::string Conv205Name(const ::testing::TestParamInfo<const char *> &info);

#define CONV205_SUITE(suite) \
    INSTANTIATE_TEST_SUITE_P(Conv205, suite, ::testing::ValuesIn(kConv205Files), Conv205Name)

}  // namespace chnltest
