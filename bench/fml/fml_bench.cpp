// FmlGet and FmlSet on a typical 40-field body, beside a plain memmem lookup of the same field.
#include "kol.h"
#include "zev30.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<char> TypicalMessage() {
    std::vector<char> m(32768, '\0');
    for (int i = 0; i < 40; ++i) {
        std::string name = "FIELD_" + std::to_string(i);
        std::string value = std::string(8 + (i * 7) % 24, static_cast<char>('a' + i % 26));
        FmlSet(name.data(), value.data(), m.data());
    }
    return m;
}

const char *const kNames[] = {"FIELD_0", "FIELD_20", "FIELD_39", "MISSING"};

void BM_FmlGet(benchmark::State &state) {
    auto m = TypicalMessage();
    const char *name = kNames[state.range(0)];
    char out[32768];
    for (auto _ : state) {
        benchmark::DoNotOptimize(FmlGet(const_cast<char *>(name), out, m.data()));
        benchmark::ClobberMemory();
    }
}

// The plain reference: the first "<name>" by memmem, then the first "</name>" after it.
int PlainGet(const char *name, char *out, const char *buf) {
    const auto *h = reinterpret_cast<const MSGHEAD *>(buf);
    const char *body = buf + iMSGHEADLEN;
    char open[260], close[260];
    int ol = snprintf(open, sizeof open, "<%s>", name);
    int cl = snprintf(close, sizeof close, "</%s>", name);
    const char *o = static_cast<const char *>(memmem(body, h->iBodylen, open, ol));
    if (o == nullptr) {
        out[0] = '\0';
        return -1;
    }
    const char *v = o + ol;
    const char *c = static_cast<const char *>(memmem(v, body + h->iBodylen - v, close, cl));
    if (c == nullptr) {
        out[0] = '\0';
        return -1;
    }
    memcpy(out, v, c - v);
    out[c - v] = '\0';
    return 0;
}

void BM_PlainMemmemGet(benchmark::State &state) {
    auto m = TypicalMessage();
    const char *name = kNames[state.range(0)];
    char out[32768];
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainGet(name, out, m.data()));
        benchmark::ClobberMemory();
    }
}

// Set a field that exists (it moves to the end) or a new one (deleted again outside the timing).
void BM_FmlSet(benchmark::State &state) {
    auto m = TypicalMessage();
    const char *name = kNames[state.range(0)];
    char value[] = "0000012345";
    for (auto _ : state) {
        benchmark::DoNotOptimize(FmlSet(const_cast<char *>(name), value, m.data()));
        if (state.range(0) == 3) {
            state.PauseTiming();
            FmlDel(const_cast<char *>(name), m.data());
            state.ResumeTiming();
        }
    }
}

// A flow step's field work on one message: the message arrives (copied into the buffer, as a
// mailbox read writes it), then 30 fields are read (spread over the body, two of them missing) and 10
// set, reads and sets mixed as a step's user functions do.
void BM_StepFieldWork(benchmark::State &state) {
    std::vector<char> arrived(32768, '\0');
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) {
        names.push_back("sField" + std::to_string(i));
        std::string value = std::string(4 + (i * 7) % 24, static_cast<char>('a' + i % 26));
        FmlSet(names.back().data(), value.data(), arrived.data());
    }
    names.push_back("sMissing1");
    names.push_back("sMissing2");
    const int len = iMSGHEADLEN + reinterpret_cast<const MSGHEAD *>(arrived.data())->iBodylen + 1;
    std::vector<char> m(32768, '\0');
    char out[32768];
    char value[] = "000000012345";
    for (auto _ : state) {
        memcpy(m.data(), arrived.data(), static_cast<size_t>(len));
        for (int i = 0; i < 40; ++i) {
            const std::string &name = names[static_cast<size_t>((i * 37) % 102)];
            if (i % 4 == 3)
                FmlSet(const_cast<char *>(name.c_str()), value, m.data());
            else
                benchmark::DoNotOptimize(FmlGet(const_cast<char *>(name.c_str()), out, m.data()));
        }
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_FmlGet)->DenseRange(0, 3)->ArgName("first_mid_last_missing");
BENCHMARK(BM_StepFieldWork);
BENCHMARK(BM_PlainMemmemGet)->DenseRange(0, 3)->ArgName("first_mid_last_missing");
BENCHMARK(BM_FmlSet)->DenseRange(0, 3)->ArgName("first_mid_last_new");

}  // namespace

BENCHMARK_MAIN();
