// Placement for benchmarks: every side of a benchmark runs pinned to a CPU of its own choosing, so a
// figure and its reference in the same run see the same placement. BENCH_CPUS="a,b,..." names the
// CPUs; by default they are the CPUs the process may run on when it starts, in order.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace benchpin {

// The CPUs to place sides on (at least one unless the process's affinity cannot be read).
inline const std::vector<int> &Cpus() {
    static const std::vector<int> cpus = [] {
        std::vector<int> v;
        if (const char *env = getenv("BENCH_CPUS"); env != nullptr && *env != '\0') {
            std::string s = env;
            for (size_t at = 0; at <= s.size();) {
                size_t comma = s.find(',', at);
                if (comma == std::string::npos) comma = s.size();
                if (comma > at) v.push_back(atoi(s.substr(at, comma - at).c_str()));
                at = comma + 1;
            }
            return v;
        }
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int c = 0; c < CPU_SETSIZE; ++c)
                if (CPU_ISSET(c, &set)) v.push_back(c);
        return v;
    }();
    return cpus;
}

// The i-th CPU to place a side on; -1 when there are not that many.
inline int Cpu(size_t i) { return i < Cpus().size() ? Cpus()[i] : -1; }

// Pins the calling process to cpu; false when it cannot be.
inline bool Pin(int cpu) {
    if (cpu < 0) return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Where the two sides of a round trip run: both on the first CPU, or the first and the second.
enum Placement { kSameCpu = 0, kTwoCpus = 1 };
inline int PeerCpu(long placement) { return Cpu(placement == kTwoCpus ? 1 : 0); }
inline const char *PlacementName(long placement) { return placement == kTwoCpus ? "two CPUs" : "one CPU"; }

}  // namespace benchpin
