// Small fixtures of the accessor tests: message bodies in the process buffers.
#pragma once

#include "zev30.h"

#include <cstring>
#include <string>

namespace fmltest {

inline MSGHEAD *Head(char *buf) { return reinterpret_cast<MSGHEAD *>(buf); }

// Clears the message buffer and gives it the body bytes.
inline void SetBody(char *buf, const std::string &body) {
    memset(buf, 0, iMSGBUFSIZE);
    memcpy(buf + iMSGHEADLEN, body.data(), body.size());
    Head(buf)->iBodylen = static_cast<short>(body.size());
}

inline std::string Body(char *buf) {
    return std::string(buf + iMSGHEADLEN, static_cast<size_t>(Head(buf)->iBodylen));
}

// The accessors take char * as generated C code passes its literals.
inline char *C(const char *s) { return const_cast<char *>(s); }

}  // namespace fmltest
