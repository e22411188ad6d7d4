// ISO 8583 data elements: one element per call, coded by its type code, maxlen and fill mode.
//
// Every element is sized and checked against every limit before anything is written to the
// message or handed to the caller: a refused element changes nothing. Host
// data is outside input: a length prefix is checked digit by digit and against maxlen, the work
// area and the received body before a byte of the value is read.
#include "isomsg.h"
#include "isoelement.h"
#include "kolstr.h"
#include "zev30.h"
#include "zevcode.h"

#include <cstring>

namespace {

constexpr int kWork = 2048;      // the largest decoded value, in bytes
constexpr int kPrefixMax = 3;    // the widest length prefix on the wire

enum class Prefix { None, Ascii, Ebcdic, Bcd1, Bcd2 };
// How the data is coded: as bytes given (bitmap), ASCII or EBCDIC characters, packed digits whose
// count is the length, or packed bytes whose count is the length (two hex digits each).
enum class Data { Bits, Chars, Ebcdic, Digits, HexBytes };

struct Coding {
    bool valid;
    Prefix prefix;
    int width;  // ASCII / EBCDIC prefix digits
    Data data;
};

constexpr Coding kInvalid = {false, Prefix::None, 0, Data::Chars};
constexpr Coding kCodings[22] = {
    kInvalid,
    {true, Prefix::None, 0, Data::Bits},          // 1
    {true, Prefix::None, 0, Data::Ebcdic},        // 2
    {true, Prefix::None, 0, Data::Digits},        // 3
    {true, Prefix::None, 0, Data::Chars},         // 4
    {true, Prefix::Ebcdic, 1, Data::Ebcdic},      // 5
    {true, Prefix::Ebcdic, 2, Data::Ebcdic},      // 6
    {true, Prefix::Ebcdic, 3, Data::Ebcdic},      // 7
    {true, Prefix::Ascii, 1, Data::Chars},        // 8
    {true, Prefix::Ascii, 2, Data::Chars},        // 9
    {true, Prefix::Ascii, 3, Data::Chars},        // 10
    {true, Prefix::Bcd1, 0, Data::Digits},        // 11
    {true, Prefix::Bcd1, 0, Data::Digits},        // 12
    {true, Prefix::Bcd2, 0, Data::Digits},        // 13
    {true, Prefix::Bcd1, 0, Data::Chars},         // 14
    {true, Prefix::Bcd1, 0, Data::Chars},         // 15
    {true, Prefix::Bcd2, 0, Data::Chars},         // 16
    {true, Prefix::Bcd2, 0, Data::HexBytes},      // 17
    kInvalid, kInvalid, kInvalid,                 // 18, 19, 20
    {true, Prefix::Ascii, 3, Data::HexBytes},     // 21
};

inline Coding CodingOf(short type) { return (type >= 0 && type <= 21) ? kCodings[type] : kInvalid; }

int PrefixBytes(const Coding &c) {
    switch (c.prefix) {
        case Prefix::None: return 0;
        case Prefix::Ascii: case Prefix::Ebcdic: return c.width;
        case Prefix::Bcd1: return 1;
        case Prefix::Bcd2: return 2;
    }
    return 0;
}

// The largest length the prefix can express.
int PrefixCapacity(const Coding &c) {
    switch (c.prefix) {
        case Prefix::None: return 0;
        case Prefix::Ascii: case Prefix::Ebcdic: return c.width == 1 ? 9 : c.width == 2 ? 99 : 999;
        case Prefix::Bcd1: return 99;
        case Prefix::Bcd2: return 9999;
    }
    return 0;
}

int PackedBytes(int digits) { return (digits + 1) / 2; }

// Arguments every call must meet, whatever the direction.
bool SoundCall(const char *msg, const int *pos, short maxlen, const Coding &c, const char *value) {
    if (msg == nullptr || pos == nullptr || value == nullptr || !c.valid || maxlen < 0) return false;
    if (c.prefix == Prefix::None && maxlen > kWork) return false;
    if (c.data == Data::Bits && maxlen % 8 != 0) return false;
    return *pos >= iMSGHEADLEN && *pos <= iMAXMSGLEN;
}

// iBodylen of the head, or -1 when it does not describe a body inside the buffer.
int BodyLen(const char *msg) {
    int n = reinterpret_cast<const MSGHEAD *>(msg)->iBodylen;
    return (n < 0 || n > iMAXBODYLEN) ? -1 : n;
}

void WritePrefix(const Coding &c, int count, char *out) {
    switch (c.prefix) {
        case Prefix::None: break;
        case Prefix::Ascii:
        case Prefix::Ebcdic:
            for (int i = c.width - 1; i >= 0; --i, count /= 10) out[i] = static_cast<char>('0' + count % 10);
            if (c.prefix == Prefix::Ebcdic) _AtoE(out, c.width, out);
            break;
        case Prefix::Bcd1: out[0] = static_cast<char>((count / 10) << 4 | count % 10); break;
        case Prefix::Bcd2:
            out[0] = static_cast<char>((count / 1000) << 4 | (count / 100) % 10);
            out[1] = static_cast<char>(((count / 10) % 10) << 4 | count % 10);
            break;
    }
}

// Reads the length prefix at in; -1 when a digit or half-byte is not decimal.
int ReadPrefix(const Coding &c, const char *in) {
    int n = 0;
    switch (c.prefix) {
        case Prefix::None: return 0;
        case Prefix::Ascii:
        case Prefix::Ebcdic: {
            char digits[kPrefixMax];
            if (c.prefix == Prefix::Ebcdic) _EtoA(in, c.width, digits);  // a copy: the message is only read
            else memcpy(digits, in, static_cast<size_t>(c.width));
            for (int i = 0; i < c.width; ++i) {
                if (digits[i] < '0' || digits[i] > '9') return -1;
                n = n * 10 + (digits[i] - '0');
            }
            return n;
        }
        case Prefix::Bcd1:
        case Prefix::Bcd2:
            for (int i = 0; i < (c.prefix == Prefix::Bcd1 ? 1 : 2); ++i) {
                auto b = static_cast<unsigned char>(in[i]);
                if ((b >> 4) > 9 || (b & 0x0F) > 9) return -1;
                n = n * 100 + (b >> 4) * 10 + (b & 0x0F);
            }
            return n;
    }
    return -1;
}

// Where the element at in lies: the prefix bytes, the decoded length (characters, digits, or twice
// the bytes of hex data) and the data bytes. false when it is not sound: a prefix that is not
// decimal or says more than maxlen, a value above the work area, or an element longer than avail.
struct Extent {
    int prefix = 0;
    int len = 0;
    int data = 0;
};

bool Measure(const Coding &c, short maxlen, const char *in, int avail, Extent &x) {
    if (c.prefix == Prefix::None) {
        x.prefix = 0;
        x.len = c.data == Data::Bits ? maxlen / 8 : maxlen;
        x.data = c.data == Data::Digits ? PackedBytes(maxlen) : x.len;
        return x.data <= avail;
    }
    x.prefix = PrefixBytes(c);
    if (x.prefix > avail) return false;
    int count = ReadPrefix(c, in);
    if (count < 0 || count > maxlen) return false;
    x.len = c.data == Data::HexBytes ? 2 * count : count;
    if (x.len > kWork) return false;
    x.data = c.data == Data::Digits ? PackedBytes(count) : count;
    return x.prefix + x.data <= avail;
}

}  // namespace

namespace isomsg {

bool ElementAt(const char *msg, int pos, short maxlen, short type, Element &e) {
    const Coding c = CodingOf(type);
    char probe = 0;  // SoundCall wants a value buffer; nothing is written to it
    if (!SoundCall(msg, &pos, maxlen, c, &probe)) return false;
    const int body = BodyLen(msg);
    if (body < 0 || pos > iMSGHEADLEN + body) return false;
    Extent x;
    if (!Measure(c, maxlen, msg + pos, iMSGHEADLEN + body - pos, x)) return false;
    e.prefix = x.prefix;
    e.data = x.data;
    e.ascii = c.data == Data::Chars;
    return true;
}

}  // namespace isomsg

extern "C" long PackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value) {
    const Coding c = CodingOf(type);
    if (!SoundCall(msg, pos, maxlen, c, value)) return -1;

    // Un-escaping never lengthens a text, and a text of more than 2 * kWork characters cannot
    // shrink to kWork bytes: longer values are refused before they are copied.
    const size_t raw = strnlen(value, 2 * kWork + 1);
    if (raw > 2 * kWork) return -1;
    char work[2 * kWork + 1];
    int n = 0;
    if (memchr(value, '^', raw) == nullptr) {  // nothing escaped: the common case
        memcpy(work, value, raw + 1);
        n = static_cast<int>(raw);
    } else {
        short unescaped = 0;
        _Untransfer(value, work, &unescaped);
        n = unescaped;
    }
    if (n < 0 || n > kWork) return -1;

    // Size the element and check every limit before a byte is written.
    const bool fixed = c.prefix == Prefix::None;
    const bool packed = c.data == Data::Digits || c.data == Data::HexBytes;
    int count = 0;  // what the prefix says
    int taken = 0;  // bytes on the wire
    if (fixed) {
        taken = c.data == Data::Bits ? maxlen / 8 : c.data == Data::Digits ? PackedBytes(maxlen) : maxlen;
    } else {
        count = c.data == Data::HexBytes ? PackedBytes(n) : n;
        if (count > PrefixCapacity(c)) return -1;  // a prefix that cannot say it is never written
        taken = PrefixBytes(c) + (packed ? PackedBytes(n) : n);
    }
    const int body = BodyLen(msg);
    if (body < 0 || body + taken > iMAXBODYLEN || *pos + taken > iMAXMSGLEN) return -1;

    char *out = msg + *pos;
    if (fixed) {
        if (n < maxlen) {  // the rest of the value is zero bytes, or the fill
            memset(work + n, 0, static_cast<size_t>(maxlen - n + 1));
            if (c.data != Data::Bits) ZEVFillZeroSpace(work, fill, maxlen, n);
        }
        switch (c.data) {
            case Data::Ebcdic: _AtoE(work, maxlen, out); break;
            case Data::Digits: ZEVASC2BCD(work, out, maxlen, fill); break;
            default: memcpy(out, work, static_cast<size_t>(taken)); break;
        }
    } else {
        WritePrefix(c, count, out);
        char *data = out + PrefixBytes(c);
        switch (c.data) {
            case Data::Ebcdic: _AtoE(work, n, data); break;
            case Data::Digits: case Data::HexBytes: ZEVASC2BCD(work, data, n, fill); break;
            default: memcpy(data, work, static_cast<size_t>(n)); break;
        }
    }
    *pos += taken;
    reinterpret_cast<MSGHEAD *>(msg)->iBodylen = static_cast<short>(body + taken);
    return 0;
}

extern "C" long UnpackBuf(char *msg, int *pos, short maxlen, short type, short fill, char *value) {
    const Coding c = CodingOf(type);
    if (!SoundCall(msg, pos, maxlen, c, value)) return -1;
    int body = BodyLen(msg);
    if (body < 0) return -1;
    const int end = iMSGHEADLEN + body;  // the received message ends here
    const int at = *pos;
    if (at > end) return -1;
    const char *in = msg + at;

    Extent x;
    if (!Measure(c, maxlen, in, end - at, x)) return -1;
    char work[kWork];
    const char *decoded = work;  // plain bytes are escaped straight from the message
    const int len = x.len;       // decoded bytes
    const int taken = x.prefix + x.data;
    const char *data = in + x.prefix;
    switch (c.data) {
        case Data::Ebcdic: _EtoA(data, len, work); break;
        case Data::Digits:
        case Data::HexBytes: ZEVBCD2ASC(data, work, len, fill); break;
        default: decoded = data; break;
    }
    auto n = static_cast<size_t>(len);
    if (memchr(decoded, '\0', n) == nullptr && memchr(decoded, '^', n) == nullptr) {  // nothing to escape
        memcpy(value, decoded, n);
        value[n] = '\0';
    } else {
        _Transfer(const_cast<char *>(decoded), len, value);
    }
    *pos = at + taken;
    return 0;
}
