// Pack and unpack of a typical 0200 financial request (message type, 16-byte bitmap, 22 fields) with
// PackBuf / UnpackBuf and the bitmap walk, beside a plain coder of the same bytes that neither
// escapes values nor checks anything (the reference).
#include "isomsg.h"
#include "kolstr.h"
#include "zev30.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The type, maxlen and fill values go straight into PackBuf and UnpackBuf, and the plain coder
// switches on the same numbers, so a row with a new type needs a case in both plain functions too.
struct Field {
    int number, type, maxlen, fill;
    std::string value;
};

// Rows must stay in ascending field number: PlainPackRequest writes them in list order, while
// PackRequest follows the bitmap, and BM_Pack0200 compares the two results byte for byte.
const std::vector<Field> &Request() {
    static const std::vector<Field> f = {
        {2, 9, 19, 4, "6222021234567890123"},
        {3, 4, 6, 1, "10"},
        {4, 4, 12, 1, "100"},
        {7, 4, 10, 1, "0612153045"},
        {11, 4, 6, 1, "4711"},
        {12, 4, 6, 1, "153045"},
        {13, 4, 4, 1, "0612"},
        {14, 4, 4, 1, "2812"},
        {18, 4, 4, 1, "6011"},
        {22, 4, 3, 1, "21"},
        {25, 4, 2, 1, "2"},
        {32, 9, 11, 4, "01020000"},
        {35, 9, 37, 4, "6222021234567890123=28121011234"},
        {37, 4, 12, 1, "615315304711"},
        {41, 4, 8, 4, "ATM1"},
        {42, 4, 15, 4, "BANK00001"},
        {43, 4, 40, 4, "Branch 1 Main Street"},
        {49, 4, 3, 4, "156"},
        {52, 3, 16, 4, "9AB3C40D15E6F708"},
        {55, 21, 255, 4, "9F2608010203040506070895050000000000"},
        {60, 10, 100, 4, "22000001"},
        {128, 3, 16, 4, "0011223344556677"},
    };
    return f;
}

// Indexed by field number, with entries pointing into the static vector of Request(). It stays
// null until S() first runs; the unpack functions don't call S() themselves, so a pack must come
// before them.
const Field *ByNumber[129];

struct Setup {
    char map[16] = {};
    char escaped_map[33];
    Setup() {
        // Bit 0 announces the second 8 bytes of the bitmap, which field 128 needs. Positions count
        // from 0, so field n sets bit n - 1.
        SetBit(map, 0);
        for (const Field &f : Request()) {
            SetBit(map, f.number - 1);
            ByNumber[f.number] = &f;
        }
        _Transfer(map, 16, escaped_map);
    }
};
const Setup &S() {
    static Setup s;
    return s;
}

int Fields() { return static_cast<int>(Request().size()) + 2; }  // with message type and bitmap

void ResetBody(char *m) {
    reinterpret_cast<MSGHEAD *>(m)->iBodylen = 0;
}

// PackBuf moves pos forward through the pointer, so the calls must run in wire order: message
// type, bitmap, then the fields. The first refusal ends the pack and leaves a partial body.
bool PackRequest(char *m) {
    ResetBody(m);
    int pos = iMSGHEADLEN;
    char type[] = "0200";
    if (PackBuf(m, &pos, 4, 4, 1, type) != 0) return false;
    if (PackBuf(m, &pos, 128, 1, 0, const_cast<char *>(S().escaped_map)) != 0) return false;
    char value[64];
    char *map = const_cast<char *>(S().map);
    // Starting from 1 passes over the extension bit, which has no row in ByNumber; 129 marks the
    // end of the bitmap.
    for (int f = GetBitmapIndex(map, 1); f != 129; f = GetBitmapIndex(map, f)) {
        const Field &row = *ByNumber[f];
        // The longest value, field 55 with 36 characters, fits the 64 bytes with its terminator; a
        // row of 64 or more characters would overrun the copy.
        memcpy(value, row.value.c_str(), row.value.size() + 1);
        if (PackBuf(m, &pos, static_cast<short>(row.maxlen), static_cast<short>(row.type),
                    static_cast<short>(row.fill), value) != 0)
            return false;
    }
    return true;
}

bool UnpackRequest(char *m, char *value) {
    int pos = iMSGHEADLEN;
    if (UnpackBuf(m, &pos, 4, 4, 1, value) != 0) return false;
    char map[16];
    memcpy(map, m + pos, 16);
    // The bitmap is read raw, so pos is advanced by hand, by 16 bytes with the extension and by 8
    // without.
    pos += _FunExtent(map) ? 16 : 8;
    for (int f = GetBitmapIndex(map, 1); f != 129; f = GetBitmapIndex(map, f)) {
        const Field &row = *ByNumber[f];
        if (UnpackBuf(m, &pos, static_cast<short>(row.maxlen), static_cast<short>(row.type),
                      static_cast<short>(row.fill), value) != 0)
            return false;
        benchmark::DoNotOptimize(value);
    }
    return true;
}

// ---- the plain reference: the same bytes, no escaping, no checks ----

inline int Nib(char c) { return c <= '9' ? c - '0' : (c & 0x0F) + 9; }

// Two hex digits make one byte, high half first, and an odd last digit gets a zero low half: "9AB"
// becomes 9A B0 and returns 2.
int PlainPackHex(const std::string &v, char *out) {  // left-aligned, even or odd
    size_t n = v.size();
    for (size_t i = 0; i < n; i += 2)
        out[i / 2] = static_cast<char>(Nib(v[i]) << 4 | (i + 1 < n ? Nib(v[i + 1]) : 0));
    return static_cast<int>((n + 1) / 2);
}

int PlainPackRequest(char *m) {
    char *p = m + iMSGHEADLEN;
    memcpy(p, "0200", 4), p += 4;
    memcpy(p, S().map, 16), p += 16;
    for (const Field &f : Request()) {
        const std::string &v = f.value;
        int n = static_cast<int>(v.size());
        switch (f.type) {
            case 4: {
                // Field 4 puts "100" into 12 places with fill 1, giving nine zeros and then 100;
                // field 41 with fill 4 gives "ATM1" and four blanks. A value longer than maxlen
                // would make gap negative.
                int gap = f.maxlen - n;
                char pad = f.fill <= 2 ? '0' : ' ';
                if (f.fill == 1 || f.fill == 3) memset(p, pad, gap), memcpy(p + gap, v.data(), n);
                else memcpy(p, v.data(), n), memset(p + n, pad, gap);
                p += f.maxlen;
                break;
            }
            // The terminator from snprintf lands where the value starts and is overwritten by the
            // memcpy.
            case 9: p += snprintf(p, 3, "%02d", n); memcpy(p, v.data(), n); p += n; break;
            case 10: p += snprintf(p, 4, "%03d", n); memcpy(p, v.data(), n); p += n; break;
            case 3: p += PlainPackHex(v, p); break;
            // The length prefix counts packed bytes, not digits: the 36 digits of field 55 give
            // "018" and 18 bytes.
            case 21: p += snprintf(p, 4, "%03d", (n + 1) / 2); p += PlainPackHex(v, p); break;
        }
    }
    int len = static_cast<int>(p - (m + iMSGHEADLEN));
    reinterpret_cast<MSGHEAD *>(m)->iBodylen = static_cast<short>(len);
    return len;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Takes the 16-byte bitmap for granted and skips the message type unread.
void PlainUnpackRequest(const char *m, char *value) {
    const char *p = m + iMSGHEADLEN + 4;
    char map[16];
    memcpy(map, p, 16);
    p += 16;
    for (int f = GetBitmapIndex(map, 1); f != 129; f = GetBitmapIndex(map, f)) {
        const Field &row = *ByNumber[f];
        int n = 0;
        switch (row.type) {
            case 4: memcpy(value, p, row.maxlen), value[row.maxlen] = '\0', p += row.maxlen; break;
            case 9: case 10: {
                int w = row.type == 9 ? 2 : 3;
                for (int i = 0; i < w; ++i) n = n * 10 + (p[i] - '0');
                memcpy(value, p + w, n), value[n] = '\0', p += w + n;
                break;
            }
            case 3: case 21: {
                int w = row.type == 21 ? 3 : 0;
                if (w) for (int i = 0; i < 3; ++i) n = n * 10 + (p[i] - '0');
                else n = (row.maxlen + 1) / 2;
                // Type 3 carries no length, so n comes from maxlen (16 digits, 8 bytes) and its
                // value must always have full length.
                for (int i = 0; i < n; ++i) {
                    auto b = static_cast<unsigned char>(p[w + i]);
                    value[2 * i] = kHex[b >> 4], value[2 * i + 1] = kHex[b & 15];
                }
                value[2 * n] = '\0', p += w + n;
                break;
            }
        }
        benchmark::DoNotOptimize(value);
    }
}

void Rates(benchmark::State &state) {
    state.counters["msgs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fields/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * Fields(), benchmark::Counter::kIsRate);
}

void BM_Pack0200(benchmark::State &state) {
    std::vector<char> m(iMSGBUFSIZE, '\0');
    std::vector<char> ref(iMSGBUFSIZE, '\0');
    int len = PlainPackRequest(ref.data());
    // One byte past the body is compared as well, so PackBuf must leave a zero there, as in the
    // zeroed reference buffer.
    if (!PackRequest(m.data()) || memcmp(m.data() + iMSGHEADLEN, ref.data() + iMSGHEADLEN, len + 1) != 0) {
        state.SkipWithError("PackBuf and the reference disagree");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(PackRequest(m.data()));
        benchmark::ClobberMemory();
    }
    Rates(state);
    // Body length without the message head, 267 for this request.
    state.counters["bytes"] = len;
}

void BM_PlainPack0200(benchmark::State &state) {
    std::vector<char> m(iMSGBUFSIZE, '\0');
    for (auto _ : state) {
        benchmark::DoNotOptimize(PlainPackRequest(m.data()));
        benchmark::ClobberMemory();
    }
    Rates(state);
}

void BM_Unpack0200(benchmark::State &state) {
    std::vector<char> m(iMSGBUFSIZE, '\0');
    // Besides building the message, this fills ByNumber before the first unpack.
    PackRequest(m.data());
    char value[4097];
    if (!UnpackRequest(m.data(), value)) {
        state.SkipWithError("UnpackBuf refused the request");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(UnpackRequest(m.data(), value));
    Rates(state);
}

void BM_PlainUnpack0200(benchmark::State &state) {
    std::vector<char> m(iMSGBUFSIZE, '\0');
    PlainPackRequest(m.data());
    char value[4097];
    for (auto _ : state) {
        PlainUnpackRequest(m.data(), value);
        benchmark::ClobberMemory();
    }
    Rates(state);
}

BENCHMARK(BM_Pack0200);
BENCHMARK(BM_PlainPack0200);
BENCHMARK(BM_Unpack0200);
BENCHMARK(BM_PlainUnpack0200);

}  // namespace

BENCHMARK_MAIN();
