// Internal helpers of libdbaccess shared by its units and its enciphering tool. Not a public header.
#pragma once

#include "cxx/trim.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

namespace dbaccess {

// Overwrites n bytes at p so that the compiler cannot drop it (keys and clear credentials).
void Wipe(void *p, std::size_t n);

// A zeroed work buffer that is wiped when it goes out of scope.
template <std::size_t N>
struct Secret {
    char buf[N] = {};
    Secret() = default;
    Secret(const Secret &) = delete;
    Secret &operator=(const Secret &) = delete;
    ~Secret() { Wipe(buf, N); }
};

// Trims in place; the library's own trimming, whatever StrTrim the program resolves first.
using zevtext::Trim;

int HexDigit(char c);  // 0..15, or -1
bool IsHexText(const char *text, std::size_t n);

// GetParameter on an open settings file, read from its start: 0 found, 1 not.
int ReadParameter(std::FILE *f, const char *section, const char *key, char *value, int len);

// Reads the next line of f into buf (room size) without its line feed. A line longer than size - 1
// characters is skipped whole, so no tail of it can pose as a line of its own. false at end of file.
bool NextLine(std::FILE *f, char *buf, std::size_t size);

// ---- the deciphering key --------------------------------------------------------------------------

// Whether the open file fd (named what in the reason, e.g. "key file=[<path>]") may hold the node's
// credentials: a regular file owned by the node's user (the effective uid) that neither group nor
// others may write, nor read when readable_by_owner_only. false with the reason in why.
bool OwnerOnlyFile(int fd, const std::string &what, bool readable_by_owner_only, std::string &why);

// Where the key file is: $ZEV_DBKEY_FILE, or $ZEV_DIR/etc/dbkey. false (why set) when neither is set.
bool KeyPath(std::string &path, std::string &why);
// Reads the key (32 hexadecimal digits, one line feed may follow) into key, terminated. The file must
// be a regular file of the node's user that neither group nor others may read or write
// (OwnerOnlyFile). 0, or -1 with the reason in why (the path and the fault, never the content).
int ReadKey(char (&key)[33], std::string &why);

// Clear values of the settings file are at most 16 bytes (one triple-DES block pair).
inline constexpr std::size_t kClearMax = 16;
inline constexpr std::size_t kCipherDigits = 32;

// Enciphers clear (1..16 bytes, padded with NUL bytes) into 32 upper-case hexadecimal digits
// (cipher, terminated). 0, or -1.
int EncipherValue(const char *key, const char *clear, std::size_t len, char (&cipher)[33]);
// Deciphers 32 hexadecimal digits into the clear value (up to its first NUL byte, terminated).
// 0, or -1 (DataDES has reported the reason on standard output).
int DecipherValue(const char *key, const char *cipher, char (&clear)[kClearMax + 1]);

}  // namespace dbaccess
