// Two-key triple DES (FIPS 46-3, keying option 2) in ECB mode on hexadecimal text, over libcrypto.
//
// The key is 32 hexadecimal digits: DES key 1 then DES key 2. Enciphering a block is E(k1) D(k2)
// E(k1), deciphering D(k1) E(k2) D(k1). Each 8-byte block is processed alone; a last half block of 4
// bytes is filled up with zero bytes. Data is at most 128 digits (64 bytes).
#include "dbaccess.h"
#include "internal.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr std::size_t kMaxDigits = 128;

void Say(const char *text) {
    fputs(text, stdout);
    fflush(stdout);
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

// Runs the cipher over n bytes (a multiple of 8) in place.
bool Run(const unsigned char (&key)[16], unsigned char *buf, int n, bool encipher) {
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    if (EVP_CipherInit_ex(ctx.get(), EVP_des_ede_ecb(), nullptr, key, nullptr, encipher ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    unsigned char out[kMaxDigits / 2];
    int done = 0;
    bool ok = EVP_CipherUpdate(ctx.get(), out, &done, buf, n) == 1 && done == n;
    if (ok) memcpy(buf, out, static_cast<std::size_t>(n));
    dbaccess::Wipe(out, sizeof out);
    return ok;
}

}  // namespace

extern "C" int DataDES(const char *key, const char *data, char *out, char mode) {
    if (key == nullptr || data == nullptr || out == nullptr) return -1;
    std::size_t key_len = strlen(key), data_len = strlen(data);
    if (key_len == 0 || key_len % 8 != 0 || data_len == 0 || data_len % 8 != 0) {
        Say("密钥、密文长度必须为8的倍数且大于0\n");
        return -1;
    }
    if (key_len != 32) {
        Say("密钥长度应为32位");
        return -1;
    }
    if (data_len > kMaxDigits) {
        Say("数据长度不得超过128位\n");
        return -1;
    }
    if (!dbaccess::IsHexText(key, key_len) || !dbaccess::IsHexText(data, data_len)) {
        Say("密钥、数据必须为十六进制数字\n");
        return -1;
    }
    if (mode != '0' && mode != '1') {
        Say("无效处理方式");
        return -1;
    }
    unsigned char k[16];
    unsigned char buf[kMaxDigits / 2] = {};
    Asc2Hex(key, k, 32);
    Asc2Hex(data, buf, static_cast<int>(data_len));
    int n = static_cast<int>((data_len / 2 + 7) / 8 * 8);
    bool ok = Run(k, buf, n, mode == '0');
    if (ok) Hex2Asc(buf, out, n);
    dbaccess::Wipe(k, sizeof k);
    dbaccess::Wipe(buf, sizeof buf);
    return ok ? 0 : -1;
}

extern "C" int decrypt_3des(const char *key, const char *data, char *out) { return DataDES(key, data, out, '1'); }
