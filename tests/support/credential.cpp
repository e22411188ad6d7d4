/*
 * Enciphers a short text as one zero-padded block and returns it in hexadecimal.
 */
#include "credential.h"

#include "dbaccess.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace zevtest {

std::string Encipher(const std::string &key, const std::string &clear) {
    unsigned char block[16] = {};
    memcpy(block, clear.data(), std::min<size_t>(clear.size(), sizeof block));
    // Each holds 32 digits and the NUL that ends them.
    char hex[33] = {}, out[33] = {};
    Hex2Asc(block, hex, 16);
    if (DataDES(key.c_str(), hex, out, '0') != 0) throw std::runtime_error("DataDES failed");
    return out;
}

}  // namespace zevtest
