/*
 * Body and field access over one fixed buffer: the body calls copy raw bytes counted by the head's
 * iBodylen, while the field calls hand the same buffer to FmlGetN and FmlSetN.
 */
#include "message.h"

#include "kolpack.h"

#include <cstring>
#include <stdexcept>

namespace zevtest {

std::string Message::body() const {
    int n = head().iBodylen;
    // A head with a length outside 0 to iMAXBODYLEN reads as an empty body.
    if (n < 0 || n > iMAXBODYLEN) n = 0;
    return std::string(buf.data() + iMSGHEADLEN, static_cast<size_t>(n));
}

Message &Message::SetBody(const std::string &bytes) {
    if (bytes.size() > static_cast<size_t>(iMAXBODYLEN)) throw std::runtime_error("body too long");
    memcpy(buf.data() + iMSGHEADLEN, bytes.data(), bytes.size());
    // The NUL is not counted: 5 bytes give iBodylen 5 and a NUL at iMSGHEADLEN + 5.
    buf[iMSGHEADLEN + bytes.size()] = '\0';
    head().iBodylen = static_cast<short>(bytes.size());
    return *this;
}

std::string Message::field(const char *name) const {
    std::vector<char> out(iMSGBUFSIZE);
    if (FmlGetN(name, out.data(), static_cast<int>(out.size()), buf.data()) != 0) return "";
    return out.data();
}

bool Message::has(const char *name) const {
    std::vector<char> out(iMSGBUFSIZE);
    return FmlGetN(name, out.data(), static_cast<int>(out.size()), buf.data()) == 0;
}

Message &Message::set(const char *name, const std::string &value) {
    if (FmlSetN(name, value.data(), static_cast<int>(value.size()), buf.data()) != 0)
        throw std::runtime_error(std::string("field does not fit: ") + name);
    return *this;
}

}  // namespace zevtest
