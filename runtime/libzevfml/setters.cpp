// Setters of a named field of pgCommArea or pgNewCommArea, and the appending setters.
//
// A setter stores the text it is given unchanged (the caller escapes where a value may hold NUL or
// '^'); the field's element moves to the end of the body. Results are those of FmlSet: 0, or -1
// when the message would pass 32767 bytes (the body stays as it was).
#include "fmlbuf.h"

#include "globle_zev30.h"
#include "kolpack.h"
#include "kolstr.h"
#include "kolsys.h"
#include "zevcode.h"
#include "zevfml.h"

#include <cstdio>
#include <cstring>
#include <string>

using namespace zevfml;

namespace {

// Sets the field in buf; *len gets the value's length. A value of 32767 bytes or more can never fit
// a message and is refused before its length is taken as a 16-bit count.
int SetIn(char *buf, const char *name, const char *value, int *len, const char *who) {
    *len = 0;
    if (name == nullptr || value == nullptr) {
        kolDebugerr("%s: null field name or value, refused", who);
        return -1;
    }
    size_t n = strnlen(value, kValueRoom);
    if (n >= static_cast<size_t>(kValueRoom)) {
        kolDebugerr("%s(%.252s): value of 32767 bytes or more refused", who, name);
        return -1;
    }
    *len = static_cast<int>(n);
    return FmlSetN(name, value, *len, buf);
}

// The appending setters: the current value un-escaped, followed by the text to append, stored as
// it stands (not escaped again).
int Cat(char *psFldName, char *psCatVal, bool in_new, const char *who) {
    Name name(psFldName);
    // The appended text may live in alFmlTmp or in the getter's buffer, which the read below
    // overwrites: take it first.
    char add[kCatRoom];
    size_t add_len = psCatVal != nullptr ? strnlen(psCatVal, sizeof add) : 0;
    if (add_len >= sizeof add) {
        kolDebugerr("%s(%s): text to append longer than %zu bytes, refused", who, name.text, sizeof add - 1);
        return -1;
    }
    memcpy(add, psCatVal != nullptr ? psCatVal : "", add_len);
    add[add_len] = '\0';

    char *current = in_new ? _FunNewFmlGet(name.text) : _FunFmlGet(name.text);
    char plain[kCatRoom];
    if (strlen(current) >= sizeof plain) {
        kolDebugerr("%s(%s): stored value longer than %zu bytes, refused", who, name.text, sizeof plain - 1);
        return -1;
    }
    short plain_len = 0;
    _Untransfer(current, plain, &plain_len);
    if (Tracing()) kolDebug("the data after Untransfer is [%s]", Shown(name.text, plain));

    char joined[kCatRoom];
    int n = snprintf(joined, sizeof joined, "%s%s", plain, add);
    if (n < 0 || static_cast<size_t>(n) >= sizeof joined) {
        kolDebugerr("%s(%s): value and appended text longer than %zu bytes, refused", who, name.text,
                    sizeof joined - 1);
        return -1;
    }
    if (Tracing()) kolDebug("the data after cat is [%s]", Shown(name.text, joined));
    return in_new ? _ZEVNewFmlSet(name.text, joined) : _ZEVFmlSet(name.text, joined);
}

}  // namespace

extern "C" int _ZEVFmlSet(char *FldName, char *FldVal) {
    int len;
    int rc = SetIn(pgCommArea, FldName, FldVal, &len, "_ZEVFmlSet");
    if (Tracing() && FldName != nullptr && FldVal != nullptr)
        kolDebug("ilRtncode=[%d];_ZEVFmlSet(%s)=[%s];len=[%d];", rc, FldName, Shown(FldName, FldVal), len);
    return rc;
}

extern "C" int _ZEVNewFmlSet(char *FldName, char *FldVal) {
    int len;
    int rc = SetIn(pgNewCommArea, FldName, FldVal, &len, "_ZEVNewFmlSet");
    if (Tracing() && FldName != nullptr && FldVal != nullptr) {
        std::string masked = Shown(FldName, FldVal);
        std::string shown(masked.size() + 1, '\0');
        _EtoAO(masked.c_str(), static_cast<int>(masked.size()), shown.data());
        kolDebug("_ZEVFmlSet(%s)=[%s][%s]", FldName, shown.c_str(), masked.c_str());
        kolDebug("FldLen = [%d]", len);
    }
    return rc;
}

extern "C" int _ZEVFunFmlSet(char *FldName, char *FldVal) {
    if (Tracing()) kolDebug("_ZEVFmlSet() continue");
    int len;
    int rc = SetIn(pgCommArea, FldName, FldVal, &len, "_ZEVFunFmlSet");
    if (Tracing() && FldName != nullptr && FldVal != nullptr) {
        kolDebug("_ZEVFunFmlSet(%s)=[%s]", FldName, Shown(FldName, FldVal));
        kolDebug("FldLen = [%d]", len);
    }
    return rc;
}

extern "C" int _ZEVNewFmlSetInt(char *FldName, int IntVal) {
    if (Tracing()) kolDebug("_ZEVFmlSet() continue");
    char text[1024];
    snprintf(text, sizeof text, "%d", IntVal);
    int len;
    int rc = SetIn(pgNewCommArea, FldName, text, &len, "_ZEVNewFmlSetInt");
    if (Tracing() && FldName != nullptr) {
        kolDebug("_ZEVFmlSetInt():%s=[%s]", FldName, Shown(FldName, text));
        kolDebug("FldLen = [%d]", len);
    }
    return rc;
}

extern "C" int _FunFmlCat(char *psFldName, char *psCatVal) {
    int rc = Cat(psFldName, psCatVal, false, "_FunFmlCat");
    if (rc == -1) kolDebugerr("FML set is FAIL ");
    return rc;
}

extern "C" int _FunNewFmlCat(char *psFldName, char *psCatVal) {
    return Cat(psFldName, psCatVal, true, "_FunNewFmlCat");
}
