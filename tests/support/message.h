// One platform message as the tests build and read it: a 32768-byte buffer holding MSGHEAD and a body
// of tagged fields (<name>value</name>), with what a mailbox read told about it.
//
//   zevtest::Message m;                       // a zeroed head, an empty body
//   m.head().iMsgClass = MSGCLASS_REQUEST;
//   m.set("AMT", "5.00").set("sAccNo", "ACC001");
//   m.field("AMT");                            // "5.00"; "" when the field is missing
//   ZEVMBwrite(m.data(), m.length(), ...);     // or zevtest::Send(m, mailbox)
#pragma once

#include "zev30.h"

#include <string>
#include <vector>

namespace zevtest {

class Message {
public:
    Message() : buf(iMSGBUFSIZE, '\0') {}

    MSGHEAD &head() { return *reinterpret_cast<MSGHEAD *>(buf.data()); }
    const MSGHEAD &head() const { return *reinterpret_cast<const MSGHEAD *>(buf.data()); }
    char *data() { return buf.data(); }
    const char *data() const { return buf.data(); }
    size_t size() const { return buf.size(); }
    char &operator[](size_t i) { return buf[i]; }
    char operator[](size_t i) const { return buf[i]; }
    // The bytes a writer sends: the head and iBodylen bytes of body.
    int length() const { return iMSGHEADLEN + head().iBodylen; }

    // The body's bytes (iBodylen of them).
    std::string body() const;
    // Replaces the body with these bytes (and the NUL behind them).
    Message &SetBody(const std::string &bytes);
    // A field's value, "" when it is missing.
    std::string field(const char *name) const;
    bool has(const char *name) const;
    // Sets a field (replacing one of that name); throws when it does not fit.
    Message &set(const char *name, const std::string &value);

    bool operator==(const Message &o) const { return buf == o.buf; }

    // What the read that delivered it said (Take, Node::Read).
    int rc = -1;   // 0: a message is here
    int len = 0;   // its length
    short src = 0, pri = 0, cls = 0;
    int type = 0;

    std::vector<char> buf;
};

}  // namespace zevtest
