// Getters of a named field of pgCommArea or pgNewCommArea, as text or as a number.
//
// Text getters copy the field name into alFmlTmp first and return the stored value unchanged (still
// escaped) in a static buffer of their own, or in alFmlTmp for a stretch of the value; a missing
// field reads as the empty text. Number getters keep alFmlTmp as it is and answer -1 for a missing
// field.
#include "fmlbuf.h"

#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zevfml.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

using namespace zevfml;

namespace {

// The value of the field into out (kValueRoom bytes); 0, or -1 with out empty when missing. A field
// not found in a body that is not a run of well-formed elements is not taken for missing in silence:
// the broken body is logged.
int Lookup(const Name &name, char *out, const char *buf) {
    int rc = FmlGetN(name.text, out, kValueRoom, buf);
    int bad = 0;
    if (rc != 0 && FmlCheck(buf, &bad) != 0)
        KOL_DEBUGERR("field [%s] not read: body malformed at byte [%d] of [%d]", name.text, bad,
                     reinterpret_cast<const MSGHEAD *>(buf)->iBodylen);
    return rc;
}

char *GetNamed(char *alParam, const char *buf, char *value, const char *who) {
    Name name(alParam);
    NameToTmp(name);
    int rc = Lookup(name, value, buf);
    if (Tracing()) kolDebug("ilRtncode=[%d];%s(%s)=[%s];", rc, who, name.text, Shown(name.text, value));
    return rc == 0 ? value : Nothing();
}

// len bytes of the stored value from the 0-based offset pos, escaped into alFmlTmp.
char *GetStretch(char *alParam, int pos, int len, const char *buf, const char *who) {
    Name name(alParam);
    NameToTmp(name);
    char value[kValueRoom];
    if (Lookup(name, value, buf) != 0) return Nothing();
    Range r = Clip(pos, len, static_cast<long long>(strlen(value)));
    return EscapeInto(value + r.off, r.count, alFmlTmp, kTmpRoom, who);
}

// Reads the field of pgCommArea as a number: kind "int" and "short" as atoi does (short cut to 16
// bits), "float" with "%f". false when the field is missing. The name is not copied to alFmlTmp.
template <typename T>
bool NumberOf(char *alParam, const char *kind, T *out) {
    Name name(alParam);
    char value[kValueRoom];
    if (Lookup(name, value, pgCommArea) != 0) return false;
    char text[64];
    if constexpr (std::is_same_v<T, float>) {
        *out = 0.0f;
        sscanf(value, "%f", out);
        snprintf(text, sizeof text, "%f", static_cast<double>(*out));
    } else {
        *out = static_cast<int>(strtol(value, nullptr, 10));  // atoi
        if (strcmp(kind, "short") == 0) *out = static_cast<short>(*out);
        snprintf(text, sizeof text, "%d", *out);
    }
    if (Tracing()) kolDebug("_FunFMLGet(%s):%s=[%s]", name.text, kind, Shown(name.text, text));
    return true;
}

}  // namespace

extern "C" char *_FunFmlGet(char *alParam) {
    static char value[kValueRoom];
    return GetNamed(alParam, pgCommArea, value, "_FunFmlGet");
}

extern "C" char *_CvFmlGet(char *alParam) {
    static char value[kValueRoom];
    Name name(alParam);  // taken before the buffers are cleared: it may live in one of them
    memset(alFmlTmp, 0, sizeof alFmlTmp);
    memset(value, 0, sizeof value);
    return GetNamed(name.text, pgCommArea, value, "_CvFmlGet");
}

extern "C" char *_FunNewFmlGet(char *alParam) {
    static char value[kValueRoom];
    Name name(alParam);
    NameToTmp(name);
    if (Tracing()) kolDebug("fmlget begin(%s)", name.text);
    if (Lookup(name, value, pgNewCommArea) != 0) return Nothing();
    if (Tracing()) kolDebug("_FunFMLGet(%s):str=[%s]", name.text, Shown(name.text, value));
    return value;
}

extern "C" char *_FunFmlGetNSP(char *alParam, int pos, int len) {
    return GetStretch(alParam, pos, len, pgCommArea, "_FunFmlGetNSP");
}

extern "C" char *_FunFmlGetNSPFromNew(char *alParam, int pos, int len) {
    return GetStretch(alParam, pos, len, pgNewCommArea, "_FunFmlGetNSPFromNew");
}

extern "C" int _FunFmlGetInt(char *alParam) {
    int n;
    return NumberOf(alParam, "int", &n) ? n : -1;
}

extern "C" short _FunFmlGetShort(char *alParam) {
    int n;
    return NumberOf(alParam, "short", &n) ? static_cast<short>(n) : -1;
}

extern "C" float _FunFmlGetFloat(char *alParam) {
    float f;
    return NumberOf(alParam, "float", &f) ? f : -1.0f;
}
