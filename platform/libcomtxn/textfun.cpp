// Text helpers of the user functions: padding a reply field, reformatting the host's switching data.
#include "comtxn.h"

#include "txnfun.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace comtxn {
namespace {

constexpr int kFieldMax = 8192;  // longest padded field
constexpr std::size_t kOutMax = 999;

// text brought to width: cut, or filled with fill on the left (right-aligned) or the right.
std::string Column(const std::string &text, std::size_t width, char fill, bool left) {
    if (text.size() >= width) return text.substr(0, width);
    std::string pad(width - text.size(), fill);
    return left ? pad + text : text + pad;
}

int FillFmlVar(const char *name, int fill, int side, int len) {
    if (name == nullptr || len < 0 || len > kFieldMax || fill <= 0 || fill > 0x7f ||
        (side != 'l' && side != 'r' && side != 'b'))
        return -1;
    Set(name, Column(Field(name), static_cast<std::size_t>(len), static_cast<char>(fill), side == 'l'));
    return 0;
}

int Chgstrbuf(const char *in, char *out) {
    std::string text(in, strnlen(in, kOutMax));
    std::string item[4];
    std::string rest;
    int n = 0;
    for (std::size_t from = 0;;) {
        std::size_t bar = text.find('|', from);
        std::string part = text.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
        if (n < 4)
            item[n++] = part;
        else
            rest += (rest.empty() ? "" : "|") + part;
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    std::string result = Column(item[0], 8, ' ', false) + " " + Column(item[1], 8, ' ', false) + " " +
                         Column(item[2], 23, ' ', false) + Column(item[3], 12, '0', true);
    if (!rest.empty()) result += " " + rest;
    result.resize(std::min(result.size(), kOutMax));
    memcpy(out, result.c_str(), result.size() + 1);
    return 0;
}

}  // namespace
}  // namespace comtxn

extern "C" int _FunFillFmlVar(char *name, int fill, int side, int len) {
    return txnuser::Guard([&] { return comtxn::FillFmlVar(name, fill, side, len); });
}
extern "C" int _FunChgstrbuf(char *in, char *out) {
    if (in == nullptr || out == nullptr) return -1;
    return txnuser::Guard([&] { return comtxn::Chgstrbuf(in, out); });
}
