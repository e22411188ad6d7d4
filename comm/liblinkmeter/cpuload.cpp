// LinkMeterGetCPU: the load a node reports is the busy share of its processors, read from the kernel's
// counters in /proc/stat at two instants a short pause apart (no command is run for it).
//
//   cpu  <user> <nice> <system> <idle> <iowait> <irq> <softirq> <steal> <guest> <guest_nice>
//
// guest and guest_nice are already counted in user and nice and stay out of the total. Kernels that
// show fewer counters count what they show.
#include "cpuload.h"
#include "linkmeter.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <time.h>

namespace linkmeter {

bool ParseCpuLine(std::string_view stat, CpuTicks *ticks) {
    if (stat.substr(0, 4) != "cpu ") return false;
    std::string line(stat.substr(0, stat.find('\n')));
    const char *p = line.c_str() + 4;
    unsigned long long v[8] = {};
    int n = 0;
    while (n < 8) {
        char *end;
        errno = 0;
        while (*p == ' ') ++p;
        if (*p < '0' || *p > '9') break;
        v[n] = strtoull(p, &end, 10);
        if (errno != 0) return false;
        p = end;
        ++n;
    }
    if (n < 4) return false;
    CpuTicks t;
    t.idle = v[3];
    for (int i = 0; i < n; ++i) t.total += v[i];
    *ticks = t;
    return true;
}

int LoadBetween(const CpuTicks &a, const CpuTicks &b) {
    unsigned long long idle = b.idle, total = b.total;
    if (b.total > a.total && b.idle >= a.idle && b.idle - a.idle <= b.total - a.total) {
        idle = b.idle - a.idle;
        total = b.total - a.total;
    }
    if (total == 0 || idle > total) return -1;
    return 100 - static_cast<int>((idle * 100 + total / 2) / total);
}

}  // namespace linkmeter

namespace {

std::string proc_root;     // "" for the system's /proc
int pause_ms = 200;

bool ReadTicks(linkmeter::CpuTicks *ticks) {
    std::string path = proc_root + "/proc/stat";
    FILE *f = fopen(path.c_str(), "re");
    if (f == nullptr) return false;
    char line[512];
    bool ok = fgets(line, sizeof line, f) != nullptr && linkmeter::ParseCpuLine(line, ticks);
    fclose(f);
    return ok;
}

}  // namespace

extern "C" void LinkMeterSetCpuSource(const char *root, int interval_ms) {
    proc_root = root != nullptr ? root : "";
    pause_ms = interval_ms < 0 ? 0 : interval_ms;
}

// A figure that cannot be read reports the node fully loaded: no traffic is sent on a guess.
extern "C" int LinkMeterGetCPU(void) {
    linkmeter::CpuTicks a, b;
    if (!ReadTicks(&a)) return 100;
    struct timespec ts = {pause_ms / 1000, (pause_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    if (!ReadTicks(&b)) return 100;
    int load = linkmeter::LoadBetween(a, b);
    return load < 0 ? 100 : load;
}
