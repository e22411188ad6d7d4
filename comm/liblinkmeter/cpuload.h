// The load figure of a node from the processor time counters of /proc/stat.
#pragma once

#include <string_view>

namespace linkmeter {

// The counters of the "cpu" line that make up the time of all processors, in clock ticks.
struct CpuTicks {
    unsigned long long idle = 0;
    unsigned long long total = 0;  // user nice system idle iowait irq softirq steal
};

// The "cpu" line of a /proc/stat text; false when there is none or it holds fewer than four counters.
bool ParseCpuLine(std::string_view stat, CpuTicks *ticks);

// The load over the time from a to b: 100 less the idle share in percent, rounded to the nearest.
// When no tick passed between the two the share since boot (b alone) is taken. -1 when b holds no time.
int LoadBetween(const CpuTicks &a, const CpuTicks &b);

}  // namespace linkmeter
