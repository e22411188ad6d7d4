// tcpcount.cpp - the established TCP connections of a local port, read from the kernel's tables
// (/proc/net/tcp and /proc/net/tcp6): only connections whose own port is exactly the one asked.
//
// The kernel writes these tables a piece per read and picks up where the last piece ended by
// position, so a table that changes meanwhile (other connections opening and closing) can show a
// connection twice in one reading. Each connection is counted once, by its pair of addresses.
#include "frontsrv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

constexpr int kEstablished = 1;

// Rows of one table: "sl local_address rem_address st ...", addresses as HEXADDR:HEXPORT. -1 when
// the file cannot be read.
int CountIn(const std::string &path, unsigned short port) {
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return -1;
    char line[512];
    std::set<std::string> seen;
    bool head = true;
    while (fgets(line, sizeof line, f)) {
        if (head) {  // the column names
            head = false;
            continue;
        }
        char local[80], remote[80];
        unsigned st = 0;
        if (sscanf(line, " %*[^:]: %79s %79s %x", local, remote, &st) != 3) continue;
        const char *colon = strrchr(local, ':');
        if (colon == nullptr) continue;
        char *end = nullptr;
        unsigned long p = strtoul(colon + 1, &end, 16);
        if (end == colon + 1 || *end != '\0') continue;
        if (p == port && st == kEstablished) seen.insert(std::string(local) + ' ' + remote);
    }
    fclose(f);
    return static_cast<int>(seen.size());
}

}  // namespace

extern "C" int LbCountEstablished(const char *root, unsigned short port) {
    std::string dir = (root && *root) ? root : "/proc/net";
    int a = CountIn(dir + "/tcp", port);
    int b = CountIn(dir + "/tcp6", port);
    if (a < 0 && b < 0) return -1;
    return (a > 0 ? a : 0) + (b > 0 ? b : 0);
}
