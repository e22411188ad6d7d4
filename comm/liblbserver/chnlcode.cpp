// chnlcode.cpp - the channel of a request chosen by its transaction code: the first jydm element of
// the body names the code, the routing rule of the code (libuserflow) names the channel.
#include "frontsrv.h"
#include "globle_zev30.h"
#include "userflow.h"
#include "zev30.h"

#include <cstring>
#include <string_view>

namespace {
constexpr const char kOpen[] = "<jydm>";
constexpr const char kClose[] = "</jydm>";
constexpr std::size_t kCodeMax = 10;
}  // namespace

extern "C" int Bal_Get_TranInfo(char *trancode, char *brancode) {
    (void)brancode;
    const char *body = pgCommArea + iMSGHEADLEN;
    // The body is NUL-terminated within the buffer (the framing leaves it so); search only inside it.
    std::size_t room = iMSGBUFSIZE - iMSGHEADLEN;
    std::size_t n = strnlen(body, room);
    std::string_view text(body, n);
    std::size_t open = text.find(kOpen);
    std::size_t close = text.find(kClose);
    if (open == std::string_view::npos || close == std::string_view::npos) return -1;
    std::size_t from = open + sizeof kOpen - 1;
    // A closing tag in front of the opening one, or a code longer than its buffer: no code.
    if (close < from || close - from > kCodeMax) return -1;
    std::memcpy(trancode, body + from, close - from);
    trancode[close - from] = '\0';
    return 0;
}

extern "C" short Bal_Get_Port_Chnl(BalPortCfg *plPortCur) {
    short chnl = plPortCur->port_chnl;
    if (plPortCur->chnl_flag != 0) return chnl;
    char code[kCodeMax + 1] = {0};
    char branch[10] = {0};
    if (Bal_Get_TranInfo(code, branch) != 0) return chnl;
    TRANRULE rule{};
    if (FindTranruleInShm(&rule, code, branch) == 0) chnl = rule.port_chnl;
    return chnl;
}
