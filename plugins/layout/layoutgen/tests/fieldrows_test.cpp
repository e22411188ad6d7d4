// The layouts agree with the channels' field rows of the configuration database (the schema and the
// delivered rows under db/): for every field number of every channel, a field with a row packs and
// unpacks by that row's name, codec type, fill mode, length and optional flag, and a field without
// a row is refused.
#include "cardconvtest.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

namespace {

using namespace cardconvtest;

struct Row {
    std::string name;
    int type = 0, fill = 0, len = 0;
    std::string nullnotpack;
    int aft = 0, before = 0;
};

// The rows of every channel, read from the schema and the delivered configuration.
std::map<int, std::map<int, Row>> LoadRows() {
    std::map<int, std::map<int, Row>> rows;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    for (const std::string &file : {zevtest::SchemaFile(CARDCONV_DB_DIR "/schema/platform", "iso8583_fields"),
                                    std::string(CARDCONV_DB_DIR "/config/chnl8583.sql")}) {
        const std::string sql = zevtest::ReadFile(file);
        EXPECT_FALSE(sql.empty()) << file;
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << file << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    sqlite3_stmt *st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT MQ_ID, FLD_ID, FLD_NAME, FLD_TYPE, FLD_ATTR, FLD_LEN, NULLNOTPACK, DEALAFTFLAG,"
                                 " BEFOREFLAG FROM M03_8583_Fld",
                                 -1, &st, nullptr),
              SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
        Row r;
        r.name = reinterpret_cast<const char *>(sqlite3_column_text(st, 2));
        r.type = sqlite3_column_int(st, 3);
        r.fill = sqlite3_column_int(st, 4);
        r.len = sqlite3_column_int(st, 5);
        r.nullnotpack = reinterpret_cast<const char *>(sqlite3_column_text(st, 6));
        r.aft = sqlite3_column_int(st, 7);
        r.before = sqlite3_column_int(st, 8);
        rows[sqlite3_column_int(st, 0)][sqlite3_column_int(st, 1)] = r;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::string Map(int field, bool set = true) {
    char map[16] = {};
    if (field > 64) SetBit(map, 0);
    if (set) SetBit(map, field - 1);
    return std::string(map, field > 64 ? 16 : 8);
}

std::string MapText(int field) {
    std::string text;
    char hex[3];
    for (char c : Map(field)) {
        snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(c));
        text += hex;
    }
    return text;
}

std::string Digits(int count, int width) {
    char buf[32];
    snprintf(buf, sizeof buf, "%0*d", width, count);
    return buf;
}

// A value of n characters that shows where each one lands.
std::string Pattern(int n, const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789") {
    std::string v;
    for (int i = 0; i < n; ++i) v += alphabet[i % strlen(alphabet)];
    return v;
}

// The value a row carries at its full length, and the element that holds it on the wire.
std::pair<std::string, std::string> Full(const Row &r) {
    switch (r.type) {
        case 3: { std::string v = Pattern(r.len, "0123456789ABCDEF"); return {v, Bytes(v)}; }
        case 4: { std::string v = Pattern(r.len); return {v, v}; }
        case 9: { std::string v = Pattern(r.len); return {v, Digits(r.len, 2) + v}; }
        case 10: { std::string v = Pattern(r.len); return {v, Digits(r.len, 3) + v}; }
        case 21: { std::string v = Pattern(2 * r.len, "0123456789ABCDEF"); return {v, Digits(r.len, 3) + Bytes(v)}; }
    }
    ADD_FAILURE() << r.name << ": codec type " << r.type << " is not one the tables use";
    return {};
}

// What a row writes for a value of one character (fixed: filled; variable: as it is).
std::string One(const Row &r) {
    switch (r.type) {
        case 4:
            if (r.fill == 1) return std::string(static_cast<size_t>(r.len - 1), '0') + "7";
            if (r.fill == 3) return std::string(static_cast<size_t>(r.len - 1), ' ') + "7";
            if (r.fill == 4) return "7" + std::string(static_cast<size_t>(r.len - 1), ' ');
            break;
        case 9: return "017";
        case 10: return "0017";
    }
    return "";
}

std::string Empty(const Row &r) {
    switch (r.type) {
        case 4: return std::string(static_cast<size_t>(r.len), r.fill == 1 ? '0' : ' ');
        case 9: return "00";
        case 10: case 21: return "000";
    }
    return "";
}

class FieldRows : public CardConv {};
INSTANTIATE_TEST_SUITE_P(Libraries, FieldRows, ::testing::ValuesIn(kLibraries), LibraryName);

TEST_P(FieldRows, LayoutsFollowTheChannelsFieldRows) {
    igLogLevel = 0;
    const auto rows = LoadRows();
    const std::map<int, size_t> counts = {{406, 62}, {407, 59}, {440, 59}};
    ASSERT_EQ(rows.size(), counts.size());
    for (const auto &[chnl, table] : rows) {
        ASSERT_TRUE(counts.count(chnl)) << chnl;
        EXPECT_EQ(table.size(), counts.at(chnl)) << chnl;
        ASSERT_TRUE(table.count(1)) << chnl;
        const Row &head = table.at(1);
        EXPECT_EQ(head.name, "CS_mestypeid");
        EXPECT_EQ(head.type * 1000 + head.fill * 100 + head.len, 4104) << chnl;  // type 4, fill 1, length 4

        for (int f = 2; f <= 128; ++f) {
            SCOPED_TRACE("channel " + std::to_string(chnl) + " field " + std::to_string(f));
            const short ch = static_cast<short>(chnl);
            const std::string map = MapText(f);
            if (!table.count(f)) {
                Received("0200" + Map(f) + "0123456789");
                ClearLog();
                EXPECT_EQ(Unpack(ch), -1);
                char line[64];
                snprintf(line, sizeof line, "****严重错误 未找到该打解包配置项[%03d]", f);
                EXPECT_NE(Log().find(line), std::string::npos);
                Source({{"CS_mestypeid", "0200"}});
                EXPECT_EQ(Pack(ch, map.c_str()), -1);
                continue;
            }
            const Row &r = table.at(f);
            EXPECT_EQ(r.aft, 0);
            EXPECT_EQ(r.before, 0);
            const char *name = r.name.c_str();
            const auto [value, element] = Full(r);

            // PACK: the full value, one character, and the empty value.
            Source({{"CS_mestypeid", "0200"}, {name, value}});
            ASSERT_EQ(Pack(ch, map.c_str()), 0) << Log();
            EXPECT_EQ(Converted(), "0200" + Map(f) + element);
            if (r.type == 4 || r.type == 9 || r.type == 10) {
                Source({{"CS_mestypeid", "0200"}, {name, "7"}});
                ASSERT_EQ(Pack(ch, map.c_str()), 0);
                EXPECT_EQ(Converted(), "0200" + Map(f) + One(r));
            }
            Source({{"CS_mestypeid", "0200"}, {"CS_other", "1"}});
            ASSERT_EQ(Pack(ch, map.c_str()), 0);
            if (r.nullnotpack == "1")
                EXPECT_EQ(Converted(), "0200" + Map(f, false));
            else if (r.type == 3)  // packed digits: only the size is the row's
                EXPECT_EQ(Converted().size(), 4 + Map(f).size() + static_cast<size_t>((r.len + 1) / 2));
            else
                EXPECT_EQ(Converted(), "0200" + Map(f) + Empty(r));

            // UNPACK: the full element gives the value under the row's name.
            Received("0200" + Map(f) + element);
            ASSERT_EQ(Unpack(ch), 0) << Log();
            EXPECT_EQ(NewField(name), value);

            // One more than the row's maximum is refused in both directions.
            if (r.type == 9 || r.type == 10 || r.type == 21) {
                const int width = r.type == 9 ? 2 : 3;
                if (r.len + 1 < (width == 2 ? 100 : 1000)) {
                    const std::string longer = r.type == 21 ? value + "AB" : value + "Z";
                    const std::string wire = r.type == 21 ? Bytes(longer) : longer;
                    Received("0200" + Map(f) + Digits(r.len + 1, width) + wire);
                    EXPECT_EQ(Unpack(ch), -1);
                    Source({{"CS_mestypeid", "0200"}, {name, longer}});
                    EXPECT_EQ(Pack(ch, map.c_str()), -1);
                }
            }
        }
    }
}

// The generated library against the hand-written one: for every field row of every channel, the same
// source packs to the same bytes (or is refused by both) and the same received bytes, whole or cut
// short, unpack to the same tagged body (or are refused by both).
class CardConvDifferential : public ::testing::Test {
protected:
    zevtest::TempHome home_;
    void SetUp() override {
        snprintf(sgDebugFile, sizeof sgDebugFile, "cardconv.debug");
        igLogLevel = 0;
    }
    void TearDown() override { sgDebugFile[0] = '\0'; }
    // The result and the bytes of pgNewCommArea's body that a call of each library leaves.
    std::pair<std::vector<long>, std::vector<std::string>> Both(const std::vector<char> &source, short chnl,
                                                                 const std::string &bitmap) {
        std::pair<std::vector<long>, std::vector<std::string>> out;
        for (const char *file : kLibraries) {
            memcpy(pgCommArea, source.data(), source.size());
            memset(pgNewCommArea, 0, sizeof pgNewCommArea);
            Current() = &Load(file);
            out.first.push_back(bitmap.empty() ? Unpack(chnl) : Pack(chnl, bitmap.c_str()));
            out.second.push_back(Converted());
        }
        return out;
    }
};

TEST_F(CardConvDifferential, GeneratedAndHandWrittenGiveTheSameBytes) {
    for (const auto &[chnl, table] : LoadRows())
        for (const auto &[f, r] : table) {
            if (f == 1) continue;
            SCOPED_TRACE("channel " + std::to_string(chnl) + " field " + std::to_string(f));
            const auto [full, element] = Full(r);
            for (const std::string &v : {std::string(), std::string("7"), full, full + "AB", std::string("^0^^x"),
                                         std::string(600, '9')}) {
                Source({{"CS_mestypeid", "0210"}, {r.name.c_str(), v}});
                const auto got = Both(std::vector<char>(pgCommArea, pgCommArea + sizeof pgCommArea), static_cast<short>(chnl),
                                      MapText(f));
                EXPECT_EQ(got.first[0], got.first[1]) << v.size();
                EXPECT_EQ(got.second[0], got.second[1]) << v.size();
            }
            const std::string wire = "0210" + Map(f) + element;
            // Cut inside the type, the bitmap (8 or 16 bytes), the length digits and the value.
            for (size_t n : {size_t(0), size_t(3), size_t(4), size_t(11), size_t(12), size_t(13), size_t(19), size_t(20),
                             size_t(21), size_t(22), wire.size() - 1, wire.size()}) {
                if (n > wire.size()) continue;
                Received(wire.substr(0, n) + "<x>");  // bytes behind the cut stay in the buffer
                Head(pgCommArea)->iBodylen = static_cast<short>(n);
                const auto got = Both(std::vector<char>(pgCommArea, pgCommArea + sizeof pgCommArea), static_cast<short>(chnl), "");
                EXPECT_EQ(got.first[0], got.first[1]) << n;
                EXPECT_EQ(got.second[0], got.second[1]) << n;
            }
        }
}

// The library names no library of the platform and exports only the dispatcher and the layouts.
class CardConvLibrary : public ::testing::TestWithParam<const char *> {};
INSTANTIATE_TEST_SUITE_P(Libraries, CardConvLibrary, ::testing::ValuesIn(kLibraries), LibraryName);

TEST_P(CardConvLibrary, NamesNoPlatformLibraryAndExportsTheLayouts) {
    const std::string lib = zevtest::BuildPath(std::string("lib/") + GetParam());
    ASSERT_TRUE(zevtest::FileExists(lib)) << lib;
    zevtest::Run dyn = zevtest::RunProgram("/usr/bin/readelf", {"-dW", lib});
    ASSERT_EQ(dyn.status, 0) << dyn.err;
    std::vector<std::string> needed;
    size_t at = 0;
    while ((at = dyn.out.find("Shared library: [", at)) != std::string::npos) {
        at += strlen("Shared library: [");
        needed.push_back(dyn.out.substr(at, dyn.out.find(']', at) - at));
    }
    for (const std::string &n : needed) {
        // The C runtime and the sanitizers' runtimes only; nothing of the build's own lib folder.
        EXPECT_FALSE(zevtest::FileExists(zevtest::BuildPath("lib/" + n))) << n;
        EXPECT_TRUE(n.rfind("libc.", 0) == 0 || n.rfind("libasan.", 0) == 0 || n.rfind("libubsan.", 0) == 0 ||
                    n.rfind("libm.", 0) == 0 || n.rfind("libgcc_s.", 0) == 0 || n.rfind("libstdc++.", 0) == 0)
            << n;
    }

    zevtest::Run syms = zevtest::RunProgram("/usr/bin/readelf", {"--dyn-syms", "-W", lib});
    ASSERT_EQ(syms.status, 0) << syms.err;
    std::vector<std::string> defined;
    std::istringstream in(syms.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream cols(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(cols >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (ndx != "UND" && bind == "GLOBAL" && (type == "FUNC" || type == "OBJECT")) defined.push_back(name);
    }
    std::sort(defined.begin(), defined.end());
    EXPECT_EQ(defined, (std::vector<std::string>{"_FunFMT8583", "_FunFMT8583Dump", "_FunFMT_406_8583",
                                                 "_FunFMT_407_8583", "_FunFMT_440_8583"}));
    EXPECT_NE(syms.out.find(" UND PackBuf"), std::string::npos);
    EXPECT_NE(syms.out.find(" UND pgNewCommArea"), std::string::npos);
}

}  // namespace
