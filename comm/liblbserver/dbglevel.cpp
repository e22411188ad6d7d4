// Per-device log levels: the row of the device's address, else the most specific pattern row whose
// trailing components are 255, else level 3 (logging off).
//
// The component patterns apply to a dotted IPv4 address of four components of one to three digits;
// the row 255.255.255.255 applies to every device. Every text is read within its width: the address at most 15 characters, a row's DbgIP at most its
// 16 bytes. Rows are compared with their blanks trimmed, without writing the shared table: the table
// is read by every front server without a lock, and a trim in place would let a reader see a row
// half moved.
#include "kol.h"
#include "lbserver.h"
#include "rules.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr size_t kAddressMax = 15;  // a dotted IPv4 address
constexpr size_t kFileNameRoom = 100;

std::string_view Trimmed(const char *text, size_t width) {
    std::string_view v(text, strnlen(text, width));
    while (!v.empty() && isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
    while (!v.empty() && isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
    return v;
}

// The first row whose trimmed DbgIP is text; nullptr when none is.
const DbgCfg *RowOf(const DbgStruct &dbg, std::string_view text) {
    for (int i = 0, n = lbserver::DbgRows(dbg); i < n; ++i)
        if (Trimmed(dbg.dbgcfg[i].DbgIP, sizeof dbg.dbgcfg[i].DbgIP) == text) return &dbg.dbgcfg[i];
    return nullptr;
}

// Four components of one to three digits: the form the pattern rows describe.
bool DottedQuad(std::string_view ip) {
    int parts = 0;
    size_t digits = 0;
    for (char c : ip) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (isdigit(static_cast<unsigned char>(c)) && digits < 3) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 3 && digits > 0;
}

std::string Component(const char *ip, short n) {
    char part[5] = {};
    GetIPNum(ip, n, part);
    return std::string(part, strnlen(part, sizeof part));
}

}  // namespace

extern "C" int GetIPNum(const char *sIp, short iNum, char *sNum) {
    if (iNum < 1 || iNum > 4) return -1;
    std::string_view ip(sIp, strnlen(sIp, 16));
    short current = 1;
    size_t start = 0;
    for (size_t i = 0; i <= ip.size(); ++i) {
        if (i < ip.size() && ip[i] != '.') continue;
        if (current == iNum) {
            std::string_view part = ip.substr(start, i - start);
            memcpy(sNum, part.data(), part.size() < 4 ? part.size() : 4);  // sNum holds 5 bytes, cleared
            return 0;
        }
        ++current;
        start = i + 1;
    }
    return 0;  // fewer components: sNum stays as it was
}

extern "C" int GetDbgCfg(DbgStruct *dbg, const char *sIp, short *piLevel, short *piSep, char *sFileName) {
    std::string address(sIp, strnlen(sIp, kAddressMax));
    std::string file = address;
    for (char &c : file)
        if (c == '.') c = '_';
    snprintf(sFileName, kFileNameRoom, "%s", file.c_str());

    if (const DbgCfg *row = RowOf(*dbg, address)) {
        if (igLogLevel >= 2) {
            kolDebug("dbg->dbgcfg[i].DbgSep=[%d]\n", row->DbgSep);
            kolDebug("dbg->dbgcfg[i].DbgLevel=[%d]\n", row->DbgLevel);
        }
        *piLevel = row->DbgLevel;
        *piSep = row->DbgSep;
        return 0;
    }
    std::vector<std::string> patterns;
    if (DottedQuad(address)) {
        const char *ip = address.c_str();
        std::string a = Component(ip, 1), b = Component(ip, 2), c = Component(ip, 3);
        patterns = {a + "." + b + "." + c + ".255", a + "." + b + ".255.255", a + ".255.255.255"};
    }
    patterns.push_back("255.255.255.255");  // any device, whatever the form of its address
    for (const std::string &pattern : patterns) {
        if (const DbgCfg *row = RowOf(*dbg, pattern)) {
            *piLevel = row->DbgLevel;
            *piSep = row->DbgSep;
            return 0;
        }
    }
    *piLevel = 3;
    *piSep = 0;
    return 0;
}
