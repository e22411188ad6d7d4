// The pairing store on a full store (every one of its 100000 slots holding a head): a hit (the reply
// of a waiting request finds its head, and the next request takes the freed slot again) and a miss
// (a reply that pairs with nothing), each against the head in the last slot, the first slot and one
// in the middle. Beside them, in the same run, the plain reference: a lookup and an insert of the same
// keys in a std::unordered_map of 100000 entries in this process's memory.
#include "globle_zev30.h"
#include "kolsys.h"
#include "outlink.h"
#include "zev30.h"
#include "zevtest.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/shm.h>
#include <unordered_map>
#include <vector>

extern "C" {
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

namespace {

std::string Key(int i) {
    char k[32];
    snprintf(k, sizeof k, "HOST0001%010d%06d", i, i % 1000000);
    return k;
}

struct Full {
    zevtest::TempHome home;
    std::vector<char> buf = std::vector<char>(iMSGBUFSIZE, '\0');

    Full() {
        strcpy(sgDebugFile, "pairing_bench.debug");
        if (Init_OutComm() != 0) abort();
        auto *h = reinterpret_cast<MSGHEAD *>(buf.data());
        h->iStepOverTime = 30;
        h->Proc_begin = time(nullptr) + 3600;  // nothing expires while the benchmark runs
        for (int i = 0; i < iOUTCOMMSLOTS; i++) {
            h->lTrnid = i;
            std::string k = Key(i);
            if (_FunSaveHead(k.data(), buf.data()) != 0) abort();
        }
    }
    ~Full() {
        shmdt(ptrAsCommStart);
        Del_OutComm();
    }
};

Full &TheStore() {
    static Full f;
    return f;
}

int Slot(int which) { return which == 0 ? iOUTCOMMSLOTS - 1 : which == 1 ? 0 : iOUTCOMMSLOTS / 2; }
const char *SlotName(int which) { return which == 0 ? "last" : which == 1 ? "first" : "middle"; }

void BM_StoreHit(benchmark::State &state) {
    Full &f = TheStore();
    std::string k = Key(Slot((int)state.range(0)));
    for (auto _ : state) {
        if (_FunRestoreHead(k.data(), f.buf.data()) != 0 || _FunSaveHead(k.data(), f.buf.data()) != 0)
            state.SkipWithError("hit");
    }
    state.SetLabel(SlotName((int)state.range(0)));
}

void BM_StoreMiss(benchmark::State &state) {
    Full &f = TheStore();
    std::string k = Key(Slot((int)state.range(0))) + "X";
    igLogLevel = 0;
    for (auto _ : state) {
        if (_FunRestoreHead(k.data(), f.buf.data()) != -1) state.SkipWithError("miss");
    }
    state.SetLabel(SlotName((int)state.range(0)));
}

std::unordered_map<std::string, std::vector<char>> &TheMap() {
    static std::unordered_map<std::string, std::vector<char>> m = [] {
        std::unordered_map<std::string, std::vector<char>> m;
        for (int i = 0; i < iOUTCOMMSLOTS; i++) m.emplace(Key(i), std::vector<char>(iMSGHEADLEN, 'h'));
        return m;
    }();
    return m;
}

void BM_MapHit(benchmark::State &state) {
    auto &m = TheMap();
    std::string k = Key(Slot((int)state.range(0)));
    std::vector<char> head(iMSGHEADLEN);
    for (auto _ : state) {
        auto it = m.find(k);
        memcpy(head.data(), it->second.data(), iMSGHEADLEN);
        auto node = m.extract(it);
        m.insert(std::move(node));
        benchmark::DoNotOptimize(head.data());
    }
}

void BM_MapMiss(benchmark::State &state) {
    auto &m = TheMap();
    std::string k = Key(Slot((int)state.range(0))) + "X";
    for (auto _ : state) benchmark::DoNotOptimize(m.find(k));
}

BENCHMARK(BM_MapHit)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_StoreHit)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(BM_MapMiss)->Arg(0);
BENCHMARK(BM_StoreMiss)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
