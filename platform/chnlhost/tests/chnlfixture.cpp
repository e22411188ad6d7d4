/*
 * Loads the channel plug-ins into the test process and works on the two global message buffers,
 * pgCommArea as source and pgNewCommArea as target. A test fills the source with PutFields or
 * PutRecord, writes the target head with PrepareNew, runs a layout, and reads the result with
 * BodyFields or Body. PutRecord also zeroes the target, so PrepareNew has to come after it. The
 * file name held in g_conv205 decides which plug-in Conv205 and RunLayout reach.
 */
#include "chnlfixture.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolsys.h"

#include <cstdio>
#include <cstring>

// Reads pre_result at each call, so a test can change the answer between two calls without
// reloading the plug-in.
extern "C" int _FunChnlPre_QMHODI(void) { return chnltest::pre_result; }

namespace chnltest {

int pre_result = 0;

namespace {

const char *g_conv205 = kConv205Files[0];

std::unique_ptr<chnlhost::LayoutPlugin> Load(const char *file) {
    std::string error;
    auto plugin = chnlhost::LayoutPlugin::Open(zevtest::BuildPath(std::string("lib/") + file), &error);
    if (!plugin) ADD_FAILURE() << error;
    return plugin;
}

}  // namespace

const chnlhost::LayoutPlugin &Conv205Of(const char *file) {
    static std::map<std::string, std::unique_ptr<chnlhost::LayoutPlugin>> plugins;
    // For a new file name operator[] inserts an empty pointer, which is the sign that the plug-in
    // still has to be loaded.
    std::unique_ptr<chnlhost::LayoutPlugin> &plugin = plugins[file];
    if (!plugin) plugin = Load(file);
    return *plugin;
}

const chnlhost::LayoutPlugin &Conv205() { return Conv205Of(g_conv205); }

const chnlhost::LayoutPlugin &Fake8583() {
    static std::unique_ptr<chnlhost::LayoutPlugin> plugin = Load("libchnlfake8583.so");
    return *plugin;
}

Fields BodyFields(const char *buf) {
    Fields out;
    int pos = 0;
    const char *name, *value;
    int namelen, vallen;
    // FmlNext moves pos forward itself, and the first non-zero result ends the loop. Names and
    // values come as pointer and length, so they are not read up to a terminator.
    while (FmlNext(buf, &pos, &name, &namelen, &value, &vallen) == 0)
        out.emplace_back(std::string(name, namelen), std::string(value, vallen));
    return out;
}

std::string Body(const char *buf) {
    const auto *head = reinterpret_cast<const MSGHEAD *>(buf);
    return std::string(buf + iMSGHEADLEN, static_cast<size_t>(head->iBodylen));
}

void PutFields(const Fields &fields, short cls) {
    std::memset(pgCommArea, 0, sizeof pgCommArea);
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iMsgClass = cls;
    for (const auto &[name, value] : fields)
        ASSERT_EQ(FmlSet(const_cast<char *>(name.c_str()), const_cast<char *>(value.c_str()), pgCommArea), 0) << name;
}

void PutRecord(const std::string &record) {
    std::memset(pgCommArea, 0, sizeof pgCommArea);
    std::memset(pgNewCommArea, 0, sizeof pgNewCommArea);
    auto *head = reinterpret_cast<MSGHEAD *>(pgCommArea);
    head->iMsgClass = MSGCLASS_REQUEST;
    std::memcpy(pgCommArea + iMSGHEADLEN, record.data(), record.size());
    // The record has to fit behind the head in pgCommArea and, because iBodylen is a short, stay
    // within 32767 bytes.
    head->iBodylen = static_cast<short>(record.size());
}

void PrepareNew(short cls, const char *busi, const char *trncode, short switch_num) {
    std::memset(pgNewCommArea, 0, sizeof pgNewCommArea);
    auto *head = reinterpret_cast<MSGHEAD *>(pgNewCommArea);
    head->iMsgClass = cls;
    std::snprintf(head->BusiNum, sizeof head->BusiNum, "%s", busi);
    std::snprintf(head->aTrncode, sizeof head->aTrncode, "%s", trncode);
    head->iSwitch_num = switch_num;
}

long RunLayout(long id) { return RunLayoutOf(g_conv205, id); }

long RunLayoutOf(const char *file, long id) {
    // The id becomes part of the export name, so 4000101 looks up _FunFMT4000101.
    std::string name = "_FunFMT" + std::to_string(id);
    auto fn = reinterpret_cast<long (*)(void)>(Conv205Of(file).Symbol(name.c_str()));
    if (fn == nullptr) {
        ADD_FAILURE() << file << " exports no " << name;
        return -999;
    }
    return fn();
}

// These globals belong to the process and outlive a test, so values left by the previous test are
// overwritten here.
void ChnlTest::SetUp() {
    home_ = std::make_unique<zevtest::TempHome>();
    std::snprintf(sgDebugFile, sizeof sgDebugFile, "%s", "chnl.debug");
    std::snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", "chnl.debug");
    igLogLevel = 2;
    igSwitch_mq = 0;
    pre_result = 0;
    std::memset(pgCommArea, 0, sizeof pgCommArea);
    std::memset(pgNewCommArea, 0, sizeof pgNewCommArea);
}

void ChnlTest::TearDown() {
    igLogLevel = 0;
    home_.reset();
}

void Conv205Test::SetUp() {
    // The choice is not put back after the test; a suite that is not parameterised names its file
    // through RunLayoutOf instead.
    g_conv205 = GetParam();
    ChnlTest::SetUp();
}

std::string Conv205Name(const ::testing::TestParamInfo<const char *> &info) {
    return std::string(info.param).find("_hand") != std::string::npos ? "hand" : "generated";
}

std::string ChnlTest::Log() const { return zevtest::ReadFile(home_->debug("chnl.debug")); }

}  // namespace chnltest
