// What the common transaction functions share: the message's device key, checked texts and amounts.
#pragma once

#include "cxx/txnuser.hpp"

#include <cstddef>
#include <string>

namespace comtxn {

using txnuser::Field;
using txnuser::Set;

// Whether text holds 1 to max characters.
inline bool Fits(const std::string &text, std::size_t max) { return !text.empty() && text.size() <= max; }
bool Digits(const std::string &text);

// An amount in the minor unit: 1 to 12 decimal digits (0 is refused when positive is set). Never
// through floating point.
bool Amount(const std::string &text, long &value, bool positive);

// The key of the device's request: device, its date, its trace number, the inner transaction code.
struct DeviceKey {
    std::string dev, date, trace, code;
};
// The key from the message; false (and an error line naming the field, by fn) when a part is empty
// or longer than its column.
bool KeyOf(const char *fn, DeviceKey &key);

// The local date YYYYMMDD and time hhmmss of the platform clock.
void Today(std::string &date, std::string &time);

// The trimmed value of a field.
std::string Trimmed(const char *name);

}  // namespace comtxn
