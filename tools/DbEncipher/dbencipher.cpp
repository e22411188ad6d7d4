// DbEncipher: enciphers one database user name or password for $HOME/etc/dbconfig.ini.
//
//   DbEncipher < value-file     prints the 32-digit cipher text of the value on standard output
//   DbEncipher                  on a terminal: asks for the value without echoing it
//
// The value (1 to 16 characters on one line) comes from standard input, so it never shows in a
// command line or the process list, and is enciphered under the node's key (the key file named by
// ZEV_DBKEY_FILE, or $ZEV_DIR/etc/dbkey, readable by its owner only). Neither the value nor the key is
// ever printed; both are wiped after use. Exit status 0, 1 when the value or the key is refused, 2 for
// a usage error.
#include "dbaccess.h"
#include "internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr std::size_t kRoom = 64;

int Fail(const std::string &why) {
    fprintf(stderr, "DbEncipher: %s\n", why.c_str());
    return 1;
}

// Reads standard input up to the first line feed (or its end) into buf; false when more than one line
// or more than the room arrives. *n gets the byte count without the line end.
bool ReadValue(char (&buf)[kRoom], std::size_t *n, std::string &why) {
    std::size_t got = 0;
    bool line_end = false;
    while (got < kRoom && !line_end) {
        ssize_t r = read(STDIN_FILENO, buf + got, kRoom - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            why = std::string("read(stdin) failed: ") + strerror(errno);
            return false;
        }
        if (r == 0) break;
        got += static_cast<std::size_t>(r);
        line_end = memchr(buf, '\n', got) != nullptr;
    }
    const char *nl = static_cast<const char *>(memchr(buf, '\n', got));
    std::size_t len = nl != nullptr ? static_cast<std::size_t>(nl - buf) : got;
    bool more = nl != nullptr && len + 1 < got;
    if (!more && !isatty(STDIN_FILENO)) {
        char extra;
        ssize_t r;
        while ((r = read(STDIN_FILENO, &extra, 1)) < 0 && errno == EINTR) {
        }
        more = r > 0;
    }
    if (more || (nl == nullptr && got == kRoom)) {
        why = "give one value of at most 16 characters on one line";
        return false;
    }
    if (len > 0 && buf[len - 1] == '\r') --len;
    *n = len;
    return true;
}

// Turns terminal echo off while the value is typed, and back on at the end of the scope.
class NoEcho {
public:
    NoEcho() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        fputs("database user name or password: ", stderr);
    }
    ~NoEcho() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        fputs("\n", stderr);
    }

private:
    termios saved_{};
    bool active_ = false;
};

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1) {
        fprintf(stderr, "usage: %s < value\n"
                        "  prints the cipher text of one database user name or password (1 to 16 characters)\n"
                        "  under the key in $ZEV_DBKEY_FILE or $ZEV_DIR/etc/dbkey\n",
                argv[0]);
        return 2;
    }
    dbaccess::Secret<kRoom> value;
    std::size_t len = 0;
    std::string why;
    bool read_ok;
    {
        NoEcho quiet;
        read_ok = ReadValue(value.buf, &len, why);
    }
    if (!read_ok) return Fail(why);
    if (len == 0 || len > dbaccess::kClearMax) return Fail("the value must have 1 to 16 characters");
    for (std::size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(value.buf[i]);
        if (c < 0x20 || c == 0x7f) return Fail("the value holds a control character");
    }
    dbaccess::Secret<dbaccess::kCipherDigits + 1> key;
    if (dbaccess::ReadKey(key.buf, why) != 0) return Fail(why);
    char cipher[dbaccess::kCipherDigits + 1];
    if (dbaccess::EncipherValue(key.buf, value.buf, len, cipher) != 0) return Fail("enciphering failed");
    printf("%s\n", cipher);
    return fflush(stdout) == 0 ? 0 : 1;
}
