// The wire forms of the framing's records built by hand (big-endian), for scripts of the test kit's
// scripted peer (peer.h).
#pragma once

#include "peer.h"

#include <cstdint>
#include <string>

namespace wiretest {

using zevtest::Be16;
using zevtest::Be32;
using zevtest::Hex;

// Msg_Request: FileName[10], 2 bytes padding, iMsgLength.
inline std::string Request(const std::string &name, uint32_t len) {
    std::string r = name;
    r.resize(12, '\0');
    return r + Be32(len);
}
inline std::string Return(uint32_t pos) { return Be32(pos); }
// Msg_Body and its data: iCurDataPosi, iCurSize, cEndFlag, sMacCheck[8], 3 bytes padding.
inline std::string Frame(uint32_t pos, const std::string &data, char flag) {
    return Be32(pos) + Be32(static_cast<uint32_t>(data.size())) + flag + std::string(11, '\0') + data;
}
inline std::string FrameHead(uint32_t pos, uint32_t size, char flag) {
    return Be32(pos) + Be32(size) + flag + std::string(11, '\0');
}

}  // namespace wiretest
