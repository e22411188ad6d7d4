// Helpers whose result is built in alFmlTmp: head values by keyword, a literal, an indexed name.
#include "fmlbuf.h"

#include "globle_zev30.h"
#include "zev30.h"
#include "zevfml.h"

#include <cstdio>
#include <cstring>

using namespace zevfml;

namespace {

char *TextToTmp(const char *text, size_t width) {
    size_t n = strnlen(text, width < sizeof alFmlTmp ? width : sizeof alFmlTmp - 1);
    memmove(alFmlTmp, text, n);
    alFmlTmp[n] = '\0';
    return alFmlTmp;
}

char *NumberToTmp(long n) {
    snprintf(alFmlTmp, sizeof alFmlTmp, "%ld", n);
    return alFmlTmp;
}

}  // namespace

// Keywords are compared exactly (case and length); any other keyword gives the empty text.
extern "C" char *_FunGetMSGHEAD(char *keyword) {
    const auto *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    const char *k = keyword != nullptr ? keyword : "";
    if (strcmp(k, "TRANCODE") == 0) return TextToTmp(h->aTrncode, sizeof h->aTrncode);
    if (strcmp(k, "LENGTH") == 0) return NumberToTmp(h->iBodylen);
    if (strcmp(k, "PRENAME") == 0) return NumberToTmp(h->iSrcMQ);
    if (strcmp(k, "DESTNAME") == 0) return NumberToTmp(h->iDestMQ);
    if (strcmp(k, "BEGNAME") == 0) return NumberToTmp(h->iBegin_MQ_id);
    if (strcmp(k, "IP") == 0) return TextToTmp(h->Dev_IP, sizeof h->Dev_IP);
    if (strcmp(k, "TRANID") == 0) return NumberToTmp(h->lTrnid);
    alFmlTmp[0] = '\0';
    return alFmlTmp;
}

extern "C" char *_FunSetVal(char *text) {
    return TextToTmp(text != nullptr ? text : "", sizeof alFmlTmp - 1);
}

// "%s%d": the name followed by the number (AMT and 3 give AMT3).
extern "C" char *_ZEVGERNAME(char *name, short n) {
    char number[8];
    int digits = snprintf(number, sizeof number, "%d", n);
    TextToTmp(name != nullptr ? name : "", sizeof alFmlTmp - 1);  // the name may already be in alFmlTmp
    size_t len = strlen(alFmlTmp);
    if (len + static_cast<size_t>(digits) < sizeof alFmlTmp) memcpy(alFmlTmp + len, number, static_cast<size_t>(digits) + 1);
    return alFmlTmp;
}
