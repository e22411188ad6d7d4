// A credential as dbconfig.ini holds it, made with the public calls of libdbaccess (DataDES, Hex2Asc)
// and not with the library's own helper, so that a test holds the two against each other:
//
//   std::string key = zevtest::RandomHex(32);
//   zevtest::WriteFile(home.path("etc/dbconfig.ini"),
//                      "[CONFIG]\nusername=" + zevtest::Encipher(key, "user") + "\n");
//
// A test that calls it links libdbaccess.
#pragma once

#include <string>

namespace zevtest {

// The value padded with NUL bytes to 16 bytes (a longer one cut to 16), enciphered under key (32
// hexadecimal digits), as 32 hexadecimal digits. Throws when the cipher refuses the key.
std::string Encipher(const std::string &key, const std::string &clear);

}  // namespace zevtest
