// What the libcardconv tests share: the two message buffers of the process as a test fills and reads
// them, and the debug file of a private home.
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

#include <cstring>
#include <initializer_list>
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

inline long Pack(short chnl, const char *bitmap) { return _FunFMT8583(chnl, PACK, const_cast<char *>(bitmap)); }
inline long Unpack(short chnl) { return _FunFMT8583(chnl, UNPACK, const_cast<char *>("")); }

// A private home with the debug file cardconv.debug, at level 2 unless a test says otherwise.
class CardConv : public ::testing::Test {
protected:
    void SetUp() override {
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
