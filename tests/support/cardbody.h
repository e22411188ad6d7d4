// An ISO 8583 card-network message that carries card data, and the check that a debug file shows none
// of it in any form a dump could take, for the tests that no program writes card data to a log:
//
//   const zevtest::CardBody card = zevtest::IsoCardBody();
//   ... card.body goes through the program under test at levels 0 to 2 ...
//   EXPECT_EQ(zevtest::ShownSecret(log, card.secrets), "") << log;
#pragma once

#include <string>
#include <vector>

namespace zevtest {

struct CardBody {
    std::string body;                  // the message as the host channels' layout (406) reads it
    std::vector<std::string> secrets;  // the card number, track 2, its part behind '=', the PIN block
};

// A message of type type (4 characters) with a primary bitmap (8 bytes) and fields 2 (card number),
// 3, 4, 11, 35 (track 2), 41 and 52 (a PIN block of 8 binary bytes), in ASCII as channel 406 codes
// them.
CardBody IsoCardBody(const std::string &type = "0200");

// The forms in which a dump could show bytes: as they are, as a log line escapes them (\n, \r, \t,
// \xNN), and as hexadecimal digits in upper or lower case, joined or one blank apart; of 8 bytes or
// more the hexadecimal forms of each half too (a hex dump breaks its rows every 16 bytes).
std::vector<std::string> DumpForms(const std::string &bytes);

// The first of secrets that text shows in any of its DumpForms, as "<secret's index>: <form>"; ""
// when it shows none.
std::string ShownSecret(const std::string &text, const std::vector<std::string> &secrets);

}  // namespace zevtest
