// An ISO 8583 card-network message that carries card data, and the check that a debug file shows none
// of it in any form a dump could take, for the tests that no program writes card data to a log:
//
//   const zevtest::CardBody card = zevtest::IsoCardBody();
//   ... card.body goes through the program under test at levels 0 to 2 ...
//   EXPECT_EQ(zevtest::ShownSecret(log, card.secrets), "") << log;
//
// And bodies no layout walks, each holding card data in another form a host or a file may carry it,
// with the check that a debug file shows no 8 characters in a row of any of it, in any form:
//
//   for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies()) ... b.body is dumped ...
//   for (const zevtest::OpaqueBody &b : zevtest::OpaqueBodies())
//       EXPECT_EQ(zevtest::ShownRun(log, b.secrets), "") << b.what << "\n" << log;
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

struct OpaqueBody {
    std::string what, body;
    std::vector<std::string> secrets;  // card numbers (as written), track data behind the separator, keys
};

// Bodies whose card data no layout names: packed BCD card numbers whose bytes all print (alone, in a
// binary frame, half a byte off), track 2 in packed BCD behind its 'D' and in text behind '=', card
// number and track in EBCDIC, a 19-digit card number written in groups whose first 16 digits pass the
// Luhn check too (in text and in a tagged field), a hex key and a PIN block holding 16 digits that
// pass the check. Each is a whole body of its own.
const std::vector<OpaqueBody> &OpaqueBodies();

// The first run of 8 characters of one of secrets that text shows, as "<secret>: <form>", "" when it
// shows none. A run is taken of each secret as written and of its hexadecimal digits alone (a blank
// or '-' between groups left out), and looked for as ASCII, as EBCDIC and as packed BCD (so half a
// byte off too: runs start at every digit), each as the bytes, as a log line escapes them and as
// hexadecimal digits in upper or lower case, joined or one blank apart.
std::string ShownRun(const std::string &text, const std::vector<std::string> &secrets);

}  // namespace zevtest
