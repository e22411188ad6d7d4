// Pack and unpack of the withdrawal request 0200 through the layout of channel 440, per message,
// beside the same fields coded by PackBuf / UnpackBuf called directly (the reference), and beside
// the reference with the tagged-field reads and writes the layout also does. The layout writes one
// trace line per field at every level; the debug file is /dev/null, so the figures hold the
// formatting, masking and write() of those lines but no disk. Every side runs pinned to the same CPU
// (../benchpin.h).
#include "../benchpin.h"
#include "cardconv.h"
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevusr.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Field {
    int number;
    const char *name;
    short type, fill, len;
    const char *value;
};

// The 0200 fixture of the tests: 16-byte bitmap, 21 data elements (the rows of channel 440).
const Field kFields[] = {
    {2, "CS_primary_act_num", 9, 4, 19, "6222021234567890123"},
    {3, "CS_processing_code", 4, 1, 6, "010000"},
    {4, "CS_amt_trans", 4, 1, 12, "000000010000"},
    {7, "CS_tran_date_time", 4, 1, 10, "1216142300"},
    {11, "CS_systrc_audit_num", 4, 1, 6, "000123"},
    {12, "CS_time_local_trans", 4, 1, 6, "142300"},
    {13, "CS_date_local_trans", 4, 1, 4, "1216"},
    {22, "CS_posentry_mod_cod", 4, 1, 3, "021"},
    {25, "CS_pos_cond_code", 4, 1, 2, "00"},
    {32, "CS_acq_inst_id_code", 9, 4, 11, "01020000"},
    {35, "CS_track_2_data", 9, 4, 37, "6222021234567890123=28121011234"},
    {37, "CS_retrivl_refnum", 4, 1, 12, "615314230012"},
    {41, "CS_cardacpt_termid", 4, 4, 8, "ATM00001"},
    {42, "CS_card_accptrid", 4, 4, 15, "BANK00000000001"},
    {43, "CS_cardacpt_nameadd", 4, 4, 40, "BANK BRANCH 1, MAIN STREET     SHANGHAI "},
    {49, "CS_currcy_codetrans", 4, 4, 3, "156"},
    {52, "CS_pin_data", 3, 4, 16, "9AB3C40D15E6F708"},
    {53, "CS_sec_ctrlinfo", 4, 1, 16, "2600000000000000"},
    {55, "CS_ICC_data", 21, 4, 255, "9F2608A1B2C3D4E5F60718"},
    {60, "CS_reserved", 10, 4, 100, "22000001"},
    {128, "CS_msg_authncode", 3, 4, 16, "0011223344556677"},
};
char kBitmapText[] = "F238048128E09A100000000000000001";
const int kElements = static_cast<int>(sizeof kFields / sizeof kFields[0]) + 2;  // with type and bitmap

MSGHEAD *Head(char *m) { return reinterpret_cast<MSGHEAD *>(m); }

struct Setup {
    char map[16];
    std::string tagged;  // the request as tagged fields
    Setup() {
        setenv("ZEV_DEBUG_PATH", "/dev", 1);
        snprintf(sgDebugFile, sizeof sgDebugFile, "null");
        for (int i = 0; i < 16; ++i) map[i] = static_cast<char>(std::stoi(std::string(kBitmapText + 2 * i, 2), nullptr, 16));
        std::vector<char> m(iMSGBUFSIZE, '\0');
        FmlSet(const_cast<char *>("CS_mestypeid"), const_cast<char *>("0200"), m.data());
        for (const Field &f : kFields) FmlSet(const_cast<char *>(f.name), const_cast<char *>(f.value), m.data());
        tagged.assign(m.data() + iMSGHEADLEN, static_cast<size_t>(Head(m.data())->iBodylen));
    }
};
const Setup &S() {
    static Setup s;
    return s;
}

void LoadTagged(char *m) {
    memset(m, 0, iMSGHEADLEN);
    memcpy(m + iMSGHEADLEN, S().tagged.data(), S().tagged.size() + 1);
    Head(m)->iBodylen = static_cast<short>(S().tagged.size());
}

// ---- the reference: PackBuf / UnpackBuf over the same fields, values at hand ----

bool DirectPack(char *m) {
    Head(m)->iBodylen = 0;
    int pos = iMSGHEADLEN;
    char value[64];
    if (PackBuf(m, &pos, 4, 4, 1, strcpy(value, "0200")) != 0) return false;
    memcpy(m + pos, S().map, 16);
    pos += 16;
    Head(m)->iBodylen = static_cast<short>(Head(m)->iBodylen + 16);
    for (const Field &f : kFields)
        if (PackBuf(m, &pos, f.len, f.type, f.fill, strcpy(value, f.value)) != 0) return false;
    return true;
}

bool DirectUnpack(char *m, char *value) {
    int pos = iMSGHEADLEN;
    if (UnpackBuf(m, &pos, 4, 4, 1, value) != 0) return false;
    pos += 16;
    for (const Field &f : kFields) {
        if (UnpackBuf(m, &pos, f.len, f.type, f.fill, value) != 0) return false;
        benchmark::DoNotOptimize(value);
    }
    return true;
}

// The reference with the tagged-field work of a layout: FmlGet from the source before each PackBuf,
// FmlSet into the target after each UnpackBuf.
bool TaggedPack(char *src, char *m, char *value) {
    Head(m)->iBodylen = 0;
    int pos = iMSGHEADLEN;
    FmlGet(const_cast<char *>("CS_mestypeid"), value, src);
    if (PackBuf(m, &pos, 4, 4, 1, value) != 0) return false;
    memcpy(m + pos, S().map, 16);
    pos += 16;
    Head(m)->iBodylen = static_cast<short>(Head(m)->iBodylen + 16);
    for (const Field &f : kFields) {
        FmlGet(const_cast<char *>(f.name), value, src);
        if (PackBuf(m, &pos, f.len, f.type, f.fill, value) != 0) return false;
    }
    return true;
}

bool TaggedUnpack(char *m, char *out, char *value) {
    Head(out)->iBodylen = 0;
    out[iMSGHEADLEN] = '\0';
    int pos = iMSGHEADLEN;
    if (UnpackBuf(m, &pos, 4, 4, 1, value) != 0) return false;
    FmlSet(const_cast<char *>("CS_mestypeid"), value, out);
    pos += 16;
    for (const Field &f : kFields) {
        if (UnpackBuf(m, &pos, f.len, f.type, f.fill, value) != 0) return false;
        if (FmlSet(const_cast<char *>(f.name), value, out) != 0) return false;
    }
    return true;
}

void Rates(benchmark::State &state) {
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fields/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kElements, benchmark::Counter::kIsRate);
}

// The packed request, checked to be the same bytes from the layout and from the reference.
bool Agree(benchmark::State &state) {
    if (!benchpin::Pin(benchpin::Cpu(0))) {
        state.SkipWithError("cannot pin");
        return false;
    }
    static std::vector<char> direct(iMSGBUFSIZE, '\0');
    LoadTagged(pgCommArea);
    if (!DirectPack(direct.data()) || _FunFMT_440_8583(PACK, kBitmapText) != 0 ||
        Head(pgNewCommArea)->iBodylen != Head(direct.data())->iBodylen ||
        memcmp(pgNewCommArea + iMSGHEADLEN, direct.data() + iMSGHEADLEN, static_cast<size_t>(Head(direct.data())->iBodylen)) != 0) {
        state.SkipWithError("the layout and PackBuf disagree");
        return false;
    }
    return true;
}

// The packed request as the body of a message buffer.
void LoadWire(char *m) {
    std::vector<char> direct(iMSGBUFSIZE, '\0');
    DirectPack(direct.data());
    memcpy(m, direct.data(), iMSGBUFSIZE);
}

void BM_LayoutPack440(benchmark::State &state) {
    if (!Agree(state)) return;
    LoadTagged(pgCommArea);
    for (auto _ : state) {
        benchmark::DoNotOptimize(_FunFMT_440_8583(PACK, kBitmapText));
        benchmark::ClobberMemory();
    }
    Rates(state);
    state.counters["bytes"] = Head(pgNewCommArea)->iBodylen;
}

void BM_DirectPack(benchmark::State &state) {
    if (!Agree(state)) return;
    std::vector<char> m(iMSGBUFSIZE, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(DirectPack(m.data()));
        benchmark::ClobberMemory();
    }
    Rates(state);
}

void BM_DirectPackWithFmlGet(benchmark::State &state) {
    if (!Agree(state)) return;
    std::vector<char> src(iMSGBUFSIZE, '\0'), m(iMSGBUFSIZE, '\0'), value(iMSGBUFSIZE, '\0');
    LoadTagged(src.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TaggedPack(src.data(), m.data(), value.data()));
        benchmark::ClobberMemory();
    }
    Rates(state);
}

void BM_LayoutUnpack440(benchmark::State &state) {
    if (!Agree(state)) return;
    LoadWire(pgCommArea);
    if (_FunFMT_440_8583(UNPACK, const_cast<char *>("")) != 0) {
        state.SkipWithError("the layout refused the request");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(_FunFMT_440_8583(UNPACK, const_cast<char *>("")));
        benchmark::ClobberMemory();
    }
    Rates(state);
}

void BM_DirectUnpack(benchmark::State &state) {
    if (!Agree(state)) return;
    std::vector<char> m(iMSGBUFSIZE, '\0'), value(iMSGBUFSIZE, '\0');
    LoadWire(m.data());
    for (auto _ : state) benchmark::DoNotOptimize(DirectUnpack(m.data(), value.data()));
    Rates(state);
}

void BM_DirectUnpackWithFmlSet(benchmark::State &state) {
    if (!Agree(state)) return;
    std::vector<char> m(iMSGBUFSIZE, '\0'), out(iMSGBUFSIZE, '\0'), value(iMSGBUFSIZE, '\0');
    LoadWire(m.data());
    for (auto _ : state) {
        benchmark::DoNotOptimize(TaggedUnpack(m.data(), out.data(), value.data()));
        benchmark::ClobberMemory();
    }
    Rates(state);
}

// The trace lines alone: one per element as the layout writes them (values masked or not alike).
void BM_TraceLinesOnly(benchmark::State &state) {
    if (!Agree(state)) return;
    for (auto _ : state) {
        kolDebug("PACK [%03d][%s]", 1, "0200");
        for (const Field &f : kFields) kolDebug("PACK [%03d][%s]", f.number, f.value);
    }
    Rates(state);
}

BENCHMARK(BM_LayoutPack440);
BENCHMARK(BM_DirectPack);
BENCHMARK(BM_DirectPackWithFmlGet);
BENCHMARK(BM_LayoutUnpack440);
BENCHMARK(BM_DirectUnpack);
BENCHMARK(BM_DirectUnpackWithFmlSet);
BENCHMARK(BM_TraceLinesOnly);

}  // namespace

BENCHMARK_MAIN();
