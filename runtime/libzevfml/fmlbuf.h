// fmlbuf.h - what the accessors of libzevfml share inside the library: buffer sizes, range
// clipping, escaping bounded by a result buffer, trace helpers and data-file paths.
//
// Every accessor keeps inside the message body and inside its result buffer whatever positions and
// lengths it is given: a range is cut to the part that lies in the body (or value, or file), and an
// escaped result that would not fit its buffer is cut before the first byte whose escape does not
// fit, with an error line.
#pragma once

#include <cstddef>

namespace zevfml {

constexpr int kTmpRoom = 32767;    // alFmlTmp
constexpr int kValueRoom = 32767;  // a field value read or set
constexpr int kNsp1Room = 8196;    // _FunNSP1's own result
constexpr int kCatRoom = 8196;     // each text of the appending setters
constexpr int kFileRoom = 8196;    // the bytes of a data file that are read

// A field name taken from the caller before any result buffer is touched, so a name that lives in
// alFmlTmp or in a getter's own buffer survives the call. Names longer than 252 characters are
// never found.
struct Name {
    char text[256];
    explicit Name(const char *name);
};

// Trace lines of the accessors are written at level 2.
bool Tracing();

// The empty result: zerobuf, zeroed.
char *Nothing();

// Copies the field name into alFmlTmp, as the name-based getters do before they look it up.
void NameToTmp(const Name &name);

// iBodylen of the message in buf, or -1 (with an error line naming who) when it lies outside
// 0..31663.
int BodyLen(const char *buf, const char *who);

// The part of [start, start + len) that lies inside [0, limit); count 0 when nothing does.
struct Range {
    int off;
    int count;
};
Range Clip(long long start, long long len, long long limit);

// Escapes n bytes of src into out (room bytes, NUL included) as _Transfer does; answers out.
char *EscapeInto(const char *src, int n, char *out, int room, const char *who);

// The text a trace line shows for the value of a named field (masked by name and by value). The
// result lives in a buffer that the next call overwrites.
const char *Shown(const char *name, const char *value);

// The text a trace line shows for a stretch of a body taken by position (a fixed-position record
// carries no names of its own): the values of protected tagged fields in it masked by name, and the
// rest failing closed as StrOpaqueMask shows a body no layout walks. The slices themselves are traced
// the same way (kolDebugOpaque), never in hex.
const char *ShownBody(const char *text);

// Hex dump of n bytes that belong to the named data (a data file): masked as a value of that name
// when the name is protected.
void DumpNamed(const char *name, const char *bytes, int n);

// text with control characters replaced by '.', bounded by room (terminated); answers out.
char *Printable(const char *text, char *out, size_t room);

// The path "<home>/log/data/<name>" of a data file, home being sgZevPath or, when that is empty,
// ZEV_DIR. false (with an error line naming who) when the name is not a plain file name, the home is
// unknown or the path does not fit.
bool DataPath(const char *name, char *out, size_t room, const char *who);

}  // namespace zevfml
