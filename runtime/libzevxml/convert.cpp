// Code-set conversion of a text through iconv, for peers that speak GB2312.
#include "zevxml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iconv.h>

namespace {

// MyConvert is not told the size of out, so callers must provide at least this many bytes.
constexpr size_t kOutRoom = 60000;

}  // namespace

extern "C" int MyConvert(char *from, char *to, char *in, char *out) {
    if (from == nullptr || to == nullptr || in == nullptr || out == nullptr) return -1;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        printf("iconv_open -1: %s ==> %s\n", from, to);
        return -1;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char *ip = in, *op = out;
    size_t il = strlen(in), ol = kOutRoom;
    // A positive result counts characters converted irreversibly: it is printed, yet the function
    // still returns 0. Only (size_t)-1 gives -1.
    size_t ret = iconv(cd, &ip, &il, &op, &ol);
    if (ret != 0) {
        int err = errno;
        printf("iconv ret %d errno[%s]\n", static_cast<int>(ret), strerror(err));
        fflush(stdout);
        // perror reads errno, which the printing above may have changed.
        errno = err;
        perror("iconv ");
    }
    iconv_close(cd);
    return ret == static_cast<size_t>(-1) ? -1 : 0;
}
