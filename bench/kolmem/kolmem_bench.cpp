// Pack memory: a message written and read back (the read frees the block), with 1,000 or 20,000
// blocks live in an area of the platform's size, beside malloc/free of the same sizes with the same
// blocks live in the same run, the process pinned to one CPU (../benchpin.h). Layout 0 keeps the live
// blocks packed (the free list is one block); layout 1 leaves a 512-byte hole in front of every live
// block (in pack memory and in the malloc heap alike), so a first fit that walked the free list would
// pass all of them on every write. BM_KOLPKOLV is the area's lock alone: a write and a read each take
// and give it back once, so two of it are the floor of a write and read.
#include "kol.h"
#include "kolmem.h"
#include "../benchpin.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <vector>

namespace {

constexpr unsigned long kArea = 245760000;

// One private segment and lock for the whole run.
struct Shared {
    char *area = nullptr;
    int sem = -1;
    Shared() {
        int shm = -1;
        area = CreateShm(IPC_PRIVATE, &shm, kArea);
        if (area == nullptr || CreateSem(IPC_PRIVATE, &sem) != KOL_SUCCESS) abort();
        DeleteShm(shm);  // goes when the process detaches, however it ends
    }
    ~Shared() {
        DeleteSem(sem);
        shmdt(area);
    }
};

Shared &shared() {
    static Shared s;
    return s;
}

void Fill(Shared &s, int size, int live, bool holes) {
    InitPackMem(s.area, kArea);
    std::vector<char> msg(static_cast<size_t>(size), 'm');
    std::vector<unsigned long> gaps;
    unsigned long posi = 0;
    for (int i = 0; i < live; ++i) {
        if (holes) {
            WritePackMem(s.area, s.sem, msg.data(), 512, &posi);
            gaps.push_back(posi);
        }
        if (WritePackMem(s.area, s.sem, msg.data(), size, &posi) != KOL_SUCCESS) abort();
    }
    for (unsigned long g : gaps) DelPackMem(s.area, s.sem, g);
}

void BM_PackWriteRead(benchmark::State &state) {
    if (!benchpin::Pin(benchpin::Cpu(0))) return state.SkipWithError("cannot pin");
    Shared &s = shared();
    const int size = static_cast<int>(state.range(0));
    Fill(s, size, static_cast<int>(state.range(1)), state.range(2) != 0);
    std::vector<char> msg(static_cast<size_t>(size), 'w'), out(iPACKMAXMSG + 1);
    for (auto _ : state) {
        unsigned long posi = 0;
        int n = 0;
        if (WritePackMem(s.area, s.sem, msg.data(), size, &posi) != KOL_SUCCESS ||
            ReadPackMem(s.area, s.sem, out.data(), '0', &n, posi) != KOL_SUCCESS)
            state.SkipWithError("pack memory failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * size);
}

// The reference: the same copy in and out of a block from malloc.
void BM_MallocFree(benchmark::State &state) {
    if (!benchpin::Pin(benchpin::Cpu(0))) return state.SkipWithError("cannot pin");
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<void *> live, holes;
    for (int i = 0; i < state.range(1); ++i) {
        if (state.range(2) != 0) holes.push_back(malloc(512));
        live.push_back(malloc(size));
    }
    for (void *h : holes) free(h);
    std::vector<char> msg(size, 'w'), out(size);
    for (auto _ : state) {
        char *p = static_cast<char *>(malloc(size));
        memcpy(p, msg.data(), size);
        benchmark::DoNotOptimize(p);
        memcpy(out.data(), p, size);
        free(p);
        benchmark::DoNotOptimize(out.data());
    }
    for (void *p : live) free(p);
    state.SetBytesProcessed(state.iterations() * static_cast<long>(size));
}

// The lock alone: a write and a read each take and give it back once.
void BM_KOLPKOLV(benchmark::State &state) {
    if (!benchpin::Pin(benchpin::Cpu(0))) return state.SkipWithError("cannot pin");
    Shared &s = shared();
    for (auto _ : state) {
        KOLP(s.sem);
        KOLV(s.sem);
    }
}

BENCHMARK(BM_PackWriteRead)->ArgNames({"size", "live", "holes"})->ArgsProduct({{1104, 4096}, {1000, 20000}, {0, 1}});
BENCHMARK(BM_MallocFree)->ArgNames({"size", "live", "holes"})->ArgsProduct({{1104, 4096}, {1000, 20000}, {0, 1}});
BENCHMARK(BM_KOLPKOLV);

}  // namespace

BENCHMARK_MAIN();
