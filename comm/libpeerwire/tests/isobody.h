// ISO 8583 reply bodies for the match-key tests: a message type, a 16-byte bitmap and the fields in
// order, each given as the bytes that go on the wire (length prefix included).
#pragma once

#include "isomsg.h"

#include <map>
#include <string>

namespace keytest {

inline std::string IsoBody(const std::string &type, const std::map<int, std::string> &fields) {
    char bitmap[16] = {};
    SetBit(bitmap, 0);  // a secondary bitmap follows: 16 bytes
    for (auto &[f, v] : fields) SetBit(bitmap, f - 1);
    std::string body = type + std::string(bitmap, sizeof bitmap);
    for (auto &[f, v] : fields) body += v;
    return body;
}

// The reply of the card network used throughout: fields 2, 3, 4, 7, 11, 12, 13, 32, 37, 39 and 41.
inline std::map<int, std::string> CardReplyFields() {
    return {{2, "166222021234567890"}, {3, "000000"},     {4, "000000010000"}, {7, "1216142233"},
            {11, "123456"},           {12, "142233"},     {13, "1216"},         {32, "0812345678"},
            {37, "RRN000000042"},     {39, "00"},         {41, "TERM0001"}};
}
inline const char *kCardKey = "TERM00011216142233123456RRN000000042";

}  // namespace keytest
