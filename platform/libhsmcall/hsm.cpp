// The software security module: the master key from its protected file, working keys enciphered under
// it in the key file, PIN blocks and MACs on libcrypto (hsmcall.h). Key bytes live only in this file's
// buffers and are wiped after each operation.
#include "hsmcall.h"

#include "kolsys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Block = std::array<unsigned char, 8>;

// A double-length key, wiped when it goes.
struct Key {
    unsigned char b[16] = {};
    ~Key() { OPENSSL_cleanse(b, sizeof b); }
};

// Indexed by operation code. Each operation counts itself on entry, so refused calls are counted
// too.
long g_calls[HSM_OP_COUNT];

int Count(int op) {
    ++g_calls[op];
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Exactly 2 x n hex digits into n bytes.
bool FromHex(const char *hex, unsigned char *out, size_t n) {
    // The bound of 2n + 1 finds a longer string without reading to its end: for n = 8 at most 17
    // characters are looked at. When a digit is bad, the bytes before it are already in out.
    if (hex == nullptr || strnlen(hex, 2 * n + 1) != 2 * n) return false;
    for (size_t i = 0; i < n; ++i) {
        int hi = HexValue(hex[2 * i]), lo = HexValue(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// out must hold 2n + 1 characters, the last one for the NUL.
void ToHex(const unsigned char *in, size_t n, char *out) {
    static const char digits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    out[2 * n] = '\0';
}

// The names go into a file whose fields are split at white space, so a blank or line break must
// not get in. The limit of 40 also stays below the 63 characters ReadEntries takes for a name.
bool ValidName(const char *name) {
    size_t n = name != nullptr ? strnlen(name, 41) : 0;
    if (n == 0 || n > 40) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = name[i];
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
                  c == '-';
        if (!ok) return false;
    }
    return true;
}

// Triple DES (EDE, two keys) in ECB over whole blocks; a single-DES key k is the double key k|k.
bool Ede(const unsigned char key[16], bool encrypt, const unsigned char *in, unsigned char *out, size_t len) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n1 = 0, n2 = 0;
    // Padding is off so that the output is as long as the input. len must therefore be a multiple
    // of 8, otherwise the final step fails.
    bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &n1, in, static_cast<int>(len)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + n1, &n2) == 1 && static_cast<size_t>(n1 + n2) == len;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// With equal halves the first encryption and the decryption of EDE cancel out, which leaves one
// single DES. HsmMac builds its chain on this.
bool Des(const unsigned char half[8], bool encrypt, const unsigned char in[8], unsigned char out[8]) {
    Key k;
    memcpy(k.b, half, 8);
    memcpy(k.b + 8, half, 8);
    return Ede(k.b, encrypt, in, out, 8);
}

// The check value is the first three bytes of a zero block enciphered under the key: six hex
// digits and the NUL fill kcv.
bool CheckValue(const unsigned char key[16], char kcv[7]) {
    unsigned char zero[8] = {}, out[8];
    if (!Ede(key, true, zero, out, 8)) return false;
    ToHex(out, 3, kcv);
    return true;
}

// ---- the master key ----

bool MasterKey(Key &master) {
    // The file is read anew for each operation that needs the master key, so a changed file or
    // setting counts from the next call. The caller's Key wipes the bytes when it leaves scope.
    const char *file = getenv("ZEV_HSM_MASTER_KEY_FILE");
    if (file == nullptr || *file == '\0') {
        KOL_DEBUGERR("hsm: ZEV_HSM_MASTER_KEY_FILE names no master key file");
        return false;
    }
    int fd = open(file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        KOL_DEBUGERR("hsm: master key file [%s] cannot be opened: %s", file, strerror(errno));
        return false;
    }
    struct stat st;
    // The checks are made on the open descriptor, so they hold for the very file that is read
    // below, even if the path is changed meanwhile. The mode must be exactly 0600; a stricter 0400
    // is refused as well.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 || st.st_uid != geteuid()) {
        KOL_DEBUGERR("hsm: master key file [%s] refused: it must be a file of this user with mode 0600", file);
        close(fd);
        return false;
    }
    char text[64] = {};
    // The buffer is larger than a key so that excess text shows up in n and is refused, not cut
    // off. 32 digits and a newline give n = 33, which the trimming brings to 32.
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = '\0';
    bool ok = n == 32 && FromHex(text, master.b, 16);
    OPENSSL_cleanse(text, sizeof text);
    if (!ok) KOL_DEBUGERR("hsm: master key file [%s] holds no key of 32 hex digits", file);
    return ok;
}

// ---- the key file ----

std::string KeyFile() {
    const char *dir = getenv("ZEV_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/etc/hsmkeys";
}

struct Entry {
    std::string name, enciphered, kcv;
};

// A key file that cannot be opened reads as an empty list, which lets StoreKey create the first
// one.
std::vector<Entry> ReadEntries() {
    std::vector<Entry> all;
    FILE *f = fopen(KeyFile().c_str(), "re");
    if (f == nullptr) return all;
    char name[64], enc[64], kcv[16];
    while (fscanf(f, "%63s %63s %15s", name, enc, kcv) == 3) all.push_back({name, enc, kcv});
    fclose(f);
    return all;
}

bool WriteEntries(const std::vector<Entry> &all) {
    std::string file = KeyFile(), tmp = file + ".new";
    // The list is written to a second file beside the key file and renamed over it at the end, so
    // a reader finds either the old list or the new one, not a half-written one.
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        KOL_DEBUGERR("hsm: key file [%s] cannot be written: %s", tmp.c_str(), strerror(errno));
        return false;
    }
    std::string text;
    for (const Entry &e : all) text += e.name + " " + e.enciphered + " " + e.kcv + "\n";
    // The data is forced to disk before the rename, so that the name does not come to stand for a
    // file whose contents were lost in a crash.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    // close comes first in the expression so that the descriptor is closed even when the write
    // failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        KOL_DEBUGERR("hsm: key file [%s] not written", file.c_str());
        unlink(tmp.c_str());
    }
    return ok;
}

// Enciphers the key under the master key and rewrites the whole key file with it. An entry of the
// same name is replaced in place, so a name written here occurs once.
bool StoreKey(const char *name, const Key &key, char kcv[7]) {
    Key master;
    if (!ValidName(name) || !MasterKey(master)) return false;
    unsigned char enc[16];
    char hex[33], check[7];
    if (!Ede(master.b, true, key.b, enc, 16) || !CheckValue(key.b, check)) return false;
    ToHex(enc, 16, hex);
    std::vector<Entry> all = ReadEntries();
    bool replaced = false;
    for (Entry &e : all)
        if (e.name == name) {
            e = {name, hex, check};
            replaced = true;
        }
    if (!replaced) all.push_back({name, hex, check});
    if (!WriteEntries(all)) return false;
    // The check value is handed out only after the file is written. A caller that does not want it
    // passes null.
    if (kcv != nullptr) memcpy(kcv, check, 7);
    return true;
}

// The working key of that name, deciphered under the master key and checked against its check value.
bool LoadKey(const char *name, Key &key) {
    if (!ValidName(name)) {
        KOL_DEBUGERR("hsm: a key name out of form");
        return false;
    }
    Key master;
    if (!MasterKey(master)) return false;
    for (const Entry &e : ReadEntries()) {
        if (e.name != name) continue;
        unsigned char enc[16];
        char check[7];
        // Deciphering under a wrong master key still yields 16 bytes, so only the check value
        // tells a good key from a bad one. The comparison is of text, and the stored value must be
        // in the upper case ToHex writes.
        if (FromHex(e.enciphered.c_str(), enc, 16) && Ede(master.b, false, enc, key.b, 16) &&
            CheckValue(key.b, check) && e.kcv == check)
            return true;
        KOL_DEBUGERR("hsm: key [%s] does not decipher to its check value", name);
        return false;
    }
    KOL_DEBUGERR("hsm: no key [%s]", name);
    return false;
}

// ---- PIN blocks (ISO 9564 format 0) ----

// The account field: 0000 and the 12 rightmost digits without the check digit (a shorter number
// right-aligned behind zeros).
bool PanField(const char *pan, Block &out) {
    size_t n = pan != nullptr ? strnlen(pan, 20) : 0;
    if (n < 12 || n > 19) return false;
    for (size_t i = 0; i < n; ++i)
        if (pan[i] < '0' || pan[i] > '9') return false;
    // For the 17 digits 43219876543210987 used is 12 and digits starts at index 4, giving
    // 987654321098 and the field 0000987654321098. For a 12-digit number used is 11 and the first
    // digit lands in nibble 5.
    size_t used = n - 1 < 12 ? n - 1 : 12;  // digits taken, without the check digit
    const char *digits = pan + n - 1 - used;
    out = {};
    for (size_t i = 0; i < used; ++i) {
        size_t nib = 16 - used + i;
        int d = digits[i] - '0';
        out[nib / 2] |= static_cast<unsigned char>(nib % 2 == 0 ? d << 4 : d);
    }
    return true;
}

bool PinField(const char *pin, Block &out) {
    size_t n = pin != nullptr ? strnlen(pin, 13) : 0;
    if (n < 4 || n > 12) return false;
    // The F filler goes in first, and the digits then replace it nibble by nibble. PIN 12345 gives
    // 0512345FFFFFFFFF: the last digit changes only the high half of its byte.
    out.fill(0xFF);
    out[0] = static_cast<unsigned char>(n);
    for (size_t i = 0; i < n; ++i) {
        if (pin[i] < '0' || pin[i] > '9') return false;
        size_t nib = i + 2;
        unsigned char d = static_cast<unsigned char>(pin[i] - '0');
        out[nib / 2] = nib % 2 == 0 ? static_cast<unsigned char>((d << 4) | (out[nib / 2] & 0x0F))
                                    : static_cast<unsigned char>((out[nib / 2] & 0xF0) | d);
    }
    return true;
}

// A PIN field in format: control 0, length 4 to 12, that many digits, the rest F.
bool PinFieldValid(const Block &f) {
    if ((f[0] >> 4) != 0) return false;
    int n = f[0] & 0x0F;
    if (n < 4 || n > 12) return false;
    for (int nib = 2; nib < 16; ++nib) {
        int v = nib % 2 == 0 ? f[nib / 2] >> 4 : f[nib / 2] & 0x0F;
        // Nibbles 2 to n + 1 must be decimal digits and the rest F. With n = 4, nibbles 2 to 5 are
        // digits and 6 to 15 filler.
        if (nib < n + 2 ? v > 9 : v != 15) return false;
    }
    return true;
}

// The clear PIN field of block under key, checked for its format.
bool OpenPin(const char *key, const char *pan, const char *block, Block &field) {
    Key k;
    Block enc, pf;
    if (!PanField(pan, pf) || !FromHex(block, enc.data(), 8) || !LoadKey(key, k)) return false;
    if (!Ede(k.b, false, enc.data(), field.data(), 8)) return false;
    // A second XOR with the account field undoes the one made in ClosePin. An account number that
    // differs under the filler nibbles leaves something other than F there, and the format check
    // refuses it.
    for (int i = 0; i < 8; ++i) field[i] ^= pf[i];
    if (PinFieldValid(field)) return true;
    OPENSSL_cleanse(field.data(), field.size());
    KOL_DEBUGERR("hsm: the PIN block is not in format 0 under key [%s]", key);
    return false;
}

// field is a copy, so the XOR and the wipe leave the caller's block as it was. out is written only
// on success.
bool ClosePin(const char *key, const char *pan, Block field, char out[17]) {
    Key k;
    Block pf, enc;
    bool ok = PanField(pan, pf) && LoadKey(key, k);
    if (ok) {
        for (int i = 0; i < 8; ++i) field[i] ^= pf[i];
        ok = Ede(k.b, true, field.data(), enc.data(), 8);
    }
    OPENSSL_cleanse(field.data(), field.size());
    if (ok) ToHex(enc.data(), 8, out);
    return ok;
}

int Result(bool ok) { return ok ? 0 : -1; }

}  // namespace

extern "C" {

// An operation code out of range reads as 0.
long HsmCalls(int op) { return op >= 0 && op < HSM_OP_COUNT ? g_calls[op] : 0; }

void HsmResetCalls(void) { memset(g_calls, 0, sizeof g_calls); }

// The clear key does not leave this function; the caller learns only its check value. An existing
// key of that name is replaced.
int HsmGenerateKey(const char *name, char kcv[7]) {
    Count(HSM_OP_KEY_GENERATE);
    Key k;
    return Result(RAND_bytes(k.b, sizeof k.b) == 1 && StoreKey(name, k, kcv));
}

int HsmImportKey(const char *name, const char *clear_hex, char kcv[7]) {
    Count(HSM_OP_KEY_IMPORT);
    Key k;
    return Result(FromHex(clear_hex, k.b, 16) && StoreKey(name, k, kcv));
}

// Unlike in the two functions above, kcv must not be null here, as CheckValue writes to it
// directly.
int HsmKeyCheckValue(const char *name, char kcv[7]) {
    Count(HSM_OP_KEY_CHECK);
    Key k;
    return Result(LoadKey(name, k) && CheckValue(k.b, kcv));
}

int HsmEncryptPin(const char *key, const char *pan, const char *pin, char block[17]) {
    Count(HSM_OP_PIN_ENCRYPT);
    Block field;
    if (!PinField(pin, field)) return -1;
    return Result(ClosePin(key, pan, field, block));
}

// The PIN is clear only inside field, between the two steps. Both use the same pan, so the account
// binding is kept and only the key changes.
int HsmTranslatePin(const char *from, const char *to, const char *pan, const char *block, char out[17]) {
    Count(HSM_OP_PIN_TRANSLATE);
    Block field;
    if (!OpenPin(from, pan, block, field)) return -1;
    return Result(ClosePin(to, pan, field, out));
}

// Returns 0 for the same PIN, 1 for another one and -1 when the comparison could not be made, so a
// caller must not treat every nonzero result as a wrong PIN.
int HsmComparePin(const char *key, const char *pan, const char *block, const char *pin) {
    Count(HSM_OP_PIN_COMPARE);
    Block field, want;
    if (!PinField(pin, want) || !OpenPin(key, pan, block, field)) return -1;
    // CRYPTO_memcmp takes the same time wherever the fields differ, so timing does not tell how
    // many digits matched.
    int differ = CRYPTO_memcmp(field.data(), want.data(), 8) != 0 ? 1 : 0;
    OPENSSL_cleanse(field.data(), field.size());
    OPENSSL_cleanse(want.data(), want.size());
    return differ;
}

int HsmMac(const char *key, const unsigned char *data, size_t len, char mac[17]) {
    Count(HSM_OP_MAC);
    Key k;
    // Null data is accepted with len 0 and gives the MAC of one zero block.
    if (data == nullptr && len > 0) return -1;
    if (!LoadKey(key, k)) return -1;
    // Single DES in CBC under the left half over the zero-padded data (one zero block when empty),
    // then the last block deciphered under the right half and enciphered under the left one.
    Block h{}, x;
    // Rounds up to whole blocks: 24 bytes make 3 blocks and 25 make 4, the last with seven zero
    // bytes.
    size_t blocks = len == 0 ? 1 : (len + 7) / 8;
    for (size_t b = 0; b < blocks; ++b) {
        for (size_t i = 0; i < 8; ++i) {
            size_t at = b * 8 + i;
            x[i] = static_cast<unsigned char>(h[i] ^ (at < len ? data[at] : 0));
        }
        if (!Des(k.b, true, x.data(), h.data())) return -1;
    }
    // If both halves of the key are equal, these two steps cancel out and the result is the plain
    // single DES CBC MAC.
    if (!Des(k.b + 8, false, h.data(), x.data()) || !Des(k.b, true, x.data(), h.data())) return -1;
    ToHex(h.data(), 8, mac);
    return 0;
}

}  // extern "C"
