// The deciphering key of the database credentials and the credential cipher.
//
// The key file ($ZEV_DBKEY_FILE, or $ZEV_DIR/etc/dbkey) holds 32 hexadecimal digits, optionally
// followed by one line feed. It is refused unless it is a regular file of the node's user (the
// effective uid) that neither group nor others may read or write: whoever may write it could set the
// key that the credentials are deciphered with. A credential is the value padded with NUL bytes to 16 bytes, enciphered as one block pair.
#include "dbaccess.h"
#include "internal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbaccess {

bool OwnerOnlyFile(int fd, const std::string &what, bool readable_by_owner_only, std::string &why) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = what + " refused: not a regular file";
        return false;
    }
    if (st.st_uid != geteuid()) {
        why = what + " refused: owned by uid " + std::to_string(st.st_uid) + ", not by the node's user (uid " +
              std::to_string(geteuid()) + ")";
        return false;
    }
    if (readable_by_owner_only && (st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
        why = what + " refused: group or others may read it (chmod 600)";
        return false;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = what + " refused: group or others may write it (chmod 600)";
        return false;
    }
    return true;
}

bool KeyPath(std::string &path, std::string &why) {
    const char *file = getenv("ZEV_DBKEY_FILE");
    if (file != nullptr && *file != '\0') {
        path = file;
    } else {
        const char *home = getenv("ZEV_DIR");
        if (home == nullptr || *home == '\0') {
            why = "neither ZEV_DBKEY_FILE nor ZEV_DIR is set";
            return false;
        }
        path = std::string(home) + "/etc/dbkey";
    }
    if (path.size() >= PATH_MAX) {
        why = "key file path longer than " + std::to_string(PATH_MAX - 1);
        return false;
    }
    return true;
}

int ReadKey(char (&key)[33], std::string &why) {
    key[0] = '\0';
    std::string path;
    if (!KeyPath(path, why)) return -1;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = "key file=[" + path + "] open failed: " + strerror(errno);
        return -1;
    }
    if (!OwnerOnlyFile(fd, "key file=[" + path + "]", true, why)) {
        close(fd);
        return -1;
    }
    Secret<64> text;
    std::size_t n = 0;
    while (n < sizeof text.buf) {
        ssize_t r = read(fd, text.buf + n, sizeof text.buf - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += static_cast<std::size_t>(r);
    }
    close(fd);
    bool ok = (n == kCipherDigits || (n == kCipherDigits + 1 && text.buf[kCipherDigits] == '\n')) &&
              IsHexText(text.buf, kCipherDigits);
    if (!ok) {
        why = "key file=[" + path + "] refused: not 32 hexadecimal digits";
        return -1;
    }
    memcpy(key, text.buf, kCipherDigits);
    key[kCipherDigits] = '\0';
    return 0;
}

int EncipherValue(const char *key, const char *clear, std::size_t len, char (&cipher)[33]) {
    cipher[0] = '\0';
    if (len == 0 || len > kClearMax) return -1;
    unsigned char block[kClearMax] = {};
    memcpy(block, clear, len);
    Secret<kCipherDigits + 1> hex;
    Hex2Asc(block, hex.buf, kClearMax);
    Wipe(block, sizeof block);
    if (DataDES(key, hex.buf, cipher, '0') != 0) return -1;
    cipher[kCipherDigits] = '\0';
    return 0;
}

int DecipherValue(const char *key, const char *cipher, char (&clear)[kClearMax + 1]) {
    Wipe(clear, sizeof clear);
    Secret<kCipherDigits + 1> hex;
    if (DataDES(key, cipher, hex.buf, '1') != 0) return -1;
    unsigned char block[kClearMax];
    Asc2Hex(hex.buf, block, kCipherDigits);
    memcpy(clear, block, kClearMax);  // the value ends at its first NUL, or after 16 bytes
    clear[kClearMax] = '\0';
    Wipe(block, sizeof block);
    return 0;
}

}  // namespace dbaccess
