// What the libcardconv tests share: the library under test (the generated libcardconv or the
// hand-written libcardconv_hand it is checked against, loaded into this process), the two message
// buffers of the process as a test fills and reads them, and the debug file of a private home.
#pragma once

#include "cardconv.h"
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevtest.h"
#include "zevusr.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

namespace cardconvtest {

inline MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

// Bytes from hex digits ("9AB3" -> "\x9A\xB3").
inline std::string Bytes(const std::string &hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The tagged fields a PACK reads, in pgCommArea (names and values as the user functions set them).
inline void Source(std::initializer_list<std::pair<const char *, std::string>> fields) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    for (const auto &[name, value] : fields) {
        std::string v = value;
        ASSERT_EQ(FmlSet(const_cast<char *>(name), v.data(), pgCommArea), 0) << name;
    }
}

// A host message as received: its bytes as the body of pgCommArea. What lies behind the body in the
// buffer (stale bytes of an earlier message) is left as it is unless clear is set.
inline void Received(const std::string &body, bool clear = true) {
    if (clear) memset(pgCommArea, 0, sizeof pgCommArea);
    memcpy(pgCommArea + iMSGHEADLEN, body.data(), body.size());
    Head(pgCommArea)->iBodylen = static_cast<short>(body.size());
}

// The converted body: iBodylen bytes of pgNewCommArea.
inline std::string Converted() {
    short n = Head(pgNewCommArea)->iBodylen;
    return n < 0 ? std::string("<negative>") : std::string(pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(n));
}

// A tagged field of the converted body (UNPACK); "<missing>" when it is not there.
inline std::string NewField(const char *name) {
    static char value[iMSGBUFSIZE];
    if (FmlGet(const_cast<char *>(name), value, pgNewCommArea) != 0) return "<missing>";
    return value;
}

// The library files the suites run over, and the test name suffix of each.
inline const char *const kLibraries[] = {"libcardconv.so", "libcardconv_hand.so"};
inline std::string LibraryName(const ::testing::TestParamInfo<const char *> &info) {
    return std::string(info.param).find("_hand") != std::string::npos ? "hand" : "generated";
}

using Dispatcher = long (*)(short, short, char *);
using Layout = long (*)(short, char *);

// The entry points of one library, loaded once (RTLD_LOCAL: each keeps its own functions).
struct Library {
    Dispatcher dispatch = nullptr;
    Layout layout406 = nullptr, layout407 = nullptr, layout440 = nullptr;
};

inline const Library &Load(const std::string &file) {
    static std::map<std::string, Library> loaded;
    auto found = loaded.find(file);
    if (found != loaded.end()) return found->second;
    Library lib;
    void *handle = dlopen(zevtest::BuildPath("lib/" + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        ADD_FAILURE() << file << ": " << dlerror();
    } else {
        lib.dispatch = reinterpret_cast<Dispatcher>(dlsym(handle, "_FunFMT8583"));
        lib.layout406 = reinterpret_cast<Layout>(dlsym(handle, "_FunFMT_406_8583"));
        lib.layout407 = reinterpret_cast<Layout>(dlsym(handle, "_FunFMT_407_8583"));
        lib.layout440 = reinterpret_cast<Layout>(dlsym(handle, "_FunFMT_440_8583"));
        EXPECT_TRUE(lib.dispatch && lib.layout406 && lib.layout407 && lib.layout440) << file;
    }
    return loaded.emplace(file, lib).first->second;
}

// The library of the running test.
inline const Library *&Current() {
    static const Library *lib = nullptr;
    return lib;
}

// The layout function of a channel of the library under test.
inline Layout LayoutOf(short chnl) {
    const Library &lib = *Current();
    return chnl == 406 ? lib.layout406 : chnl == 407 ? lib.layout407 : lib.layout440;
}

inline long Pack(short chnl, const char *bitmap) { return Current()->dispatch(chnl, PACK, const_cast<char *>(bitmap)); }
inline long Unpack(short chnl) { return Current()->dispatch(chnl, UNPACK, const_cast<char *>("")); }

// A private home with the debug file cardconv.debug, at level 2 unless a test says otherwise; the
// library under test is the parameter.
class CardConv : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        Current() = &Load(GetParam());
        ASSERT_NE(Current()->dispatch, nullptr);
        snprintf(sgDebugFile, sizeof sgDebugFile, "cardconv.debug");
        igLogLevel = 2;
        memset(pgNewCommArea, 0, sizeof pgNewCommArea);
    }
    void TearDown() override {
        igLogLevel = 0;
        sgDebugFile[0] = '\0';
    }
    std::string Log() { return zevtest::ReadFile(home_.debug("cardconv.debug")); }
    void ClearLog() { zevtest::WriteFile(home_.debug("cardconv.debug"), ""); }

    zevtest::TempHome home_;
};

}  // namespace cardconvtest
