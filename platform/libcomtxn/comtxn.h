// What the common transaction functions share: the message's device key, checked texts and amounts.
#pragma once

#include "cxx/txnuser.hpp"

#include <cstddef>
#include <initializer_list>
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

// Binds texts to the markers from at on (at moves past them) while rc is 0; the SQLCODE.
inline int BindTexts(zevdb::Stmt &st, int &at, std::initializer_list<const std::string *> texts, int rc = 0) {
    for (const std::string *t : texts)
        if (rc == 0) rc = st.Bind(at++, *t);
    return rc;
}

// The trimmed value of a field.
std::string Trimmed(const char *name);

}  // namespace comtxn
