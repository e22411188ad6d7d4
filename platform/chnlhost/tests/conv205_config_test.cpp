// libconv205 against its configuration rows (db/config/chnl205.sql over the platform schema) and
// against the summary of its 31 layouts: record lengths, line counts, names, widths and positions,
// fill preparation, the conversion rows and the dispatch rows.
#include "chnlfixture.h"

#include "globle_zev30.h"
#include "kol.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

using namespace chnltest;

namespace {

// One configured line of a layout. The width is what the line takes in the record, while prepared
// is the length the fill brings the value to beforehand; Expected applies the two one after the
// other.
struct Line {
    std::string field;  // of a fill line: the field the expression prepares
    int width = 0;
    bool fill = false;
    char fill_char = 0, side = 0;
    int prepared = 0;
};

// A layout with its lines in SERINO order. The order matters because a field's position is the sum
// of the widths before it. A type above 9 means unpack.
struct Script {
    int type = 0;
    std::vector<Line> lines;
};

// Each instance builds its own in-memory database, so no test sees the state of another. The
// constructor uses EXPECT because GoogleTest's ASSERT macros return from the function, which a
// constructor does not allow.
class ConfigDb {
public:
    ConfigDb() {
        EXPECT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
        // The schema has to run first, since the configuration rows need its tables.
        Exec(zevtest::ReadFile(zevtest::SchemaFile(std::string(ZEV_SOURCE_DIR) + "/db/schema/platform", "layout_config")));
        Exec(zevtest::ReadFile(std::string(ZEV_SOURCE_DIR) + "/db/config/chnl205.sql"));
    }
    ~ConfigDb() { sqlite3_close(db_); }

    // Returns every column as text, so callers compare strings or convert with stoi and stol
    // themselves.
    std::vector<std::vector<std::string>> Rows(const char *sql) {
        std::vector<std::vector<std::string>> rows;
        sqlite3_stmt *st = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db_);
        // Any result other than SQLITE_ROW ends the loop, whether it is the normal end or an
        // error.
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                // A NULL column has a null text pointer and becomes an empty string, so NULL and
                // '' look the same to the callers.
                row.emplace_back(t != nullptr ? reinterpret_cast<const char *>(t) : "");
            }
            rows.push_back(row);
        }
        // The statement is finalized before the database closes, because sqlite3_close refuses
        // while statements are still open.
        sqlite3_finalize(st);
        return rows;
    }

    // Works in two passes: the first creates an entry with its type for each script row, the
    // second appends the lines. A line whose script row is absent would create an extra entry of
    // type 0, which the size checks against kSummary can reveal.
    std::map<long, Script> Scripts() {
        std::map<long, Script> scripts;
        for (auto &r : Rows("SELECT FMTSPT_ID, SPT_TYPE FROM M03_FmtScript WHERE CHNL_ID = 205"))
            scripts[std::stol(r[0])].type = std::stoi(r[1]);
        // The four groups are field, fill character, side and prepared length. The delimiter re is
        // needed because the pattern itself contains a parenthesis followed by a quote, which
        // would end a plain raw string. Being static, the expression is compiled once.
        static const std::regex fillbuf(R"re(_FunFillbuf\("(\w+)",'(.)','([lr])',(\d+),tmpstr\))re");
        for (auto &r : Rows("SELECT FMTSPT_ID, FLD_NAME, FLD_LEN, DEAL_AFT_FLAG, FUN_NAME FROM M03_FmtLine "
                            "WHERE CHNL_ID = 205 ORDER BY FMTSPT_ID, SERINO")) {
            Line line;
            line.field = r[1];
            line.width = std::stoi(r[2]);
            // A line with a non-zero flag has the placeholder name BlackSpace in FLD_NAME, and its
            // real field stands only inside the expression. The field is therefore replaced by the
            // first group, so later code can look it up like that of a plain line.
            if (r[3] != "0") {
                std::smatch m;
                EXPECT_EQ(r[1], "BlackSpace");
                EXPECT_TRUE(std::regex_match(r[4], m, fillbuf)) << r[4];
                line.fill = true;
                line.field = m[1];
                line.fill_char = m[2].str()[0];
                line.side = m[3].str()[0];
                line.prepared = std::stoi(m[4]);
            }
            scripts[std::stol(r[0])].lines.push_back(line);
        }
        return scripts;
    }

private:
    void Exec(const std::string &sql) {
        char *err = nullptr;
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        // On failure SQLite allocates the message and the caller must free it; after success err
        // is null and freeing it does nothing.
        sqlite3_free(err);
    }
    sqlite3 *db_ = nullptr;
};

// The expected size of one layout: bytes is the record length and lines the number of configured
// lines, both checked against the database rows.
struct Summary {
    long id;
    bool pack;
    int bytes, lines;
};

// The 31 layouts as the channel's record formats describe them.
const std::vector<Summary> kSummary = {
    {4000101, true, 599, 19},  {4000102, false, 599, 22}, {4000201, true, 257, 13},  {4000202, false, 447, 19},
    {4000302, false, 290, 17}, {4000401, true, 599, 19},  {4000402, false, 603, 23}, {4010101, true, 288, 12},
    {4010102, false, 1246, 29}, {4010201, true, 396, 18}, {4010202, false, 725, 16}, {4020101, true, 599, 19},
    {4020102, false, 579, 20}, {4020301, true, 3268, 17}, {4020302, false, 299, 20}, {4021401, true, 369, 15},
    {4021402, false, 280, 17}, {4090101, true, 257, 15},  {4090102, false, 103, 14}, {4090201, true, 256, 14},
    {4090202, false, 103, 14}, {4090501, true, 289, 16},  {4090502, false, 91, 13},  {409301, true, 244, 13},
    {409302, false, 246, 16},  {409401, true, 391, 15},   {409402, false, 96, 13},   {800101, true, 541, 13},
    {800102, false, 88, 12},   {860501, true, 241, 12},   {860502, false, 576, 19},
};

// A value of n bytes that differs from line to line: a letter for the line, then digits.
std::string Value(size_t line, size_t n) {
    std::string v;
    for (size_t i = 0; i < n; ++i) v += i == 0 ? char('A' + line % 26) : char('0' + (line + i) % 10);
    return v;
}

// What a pack line makes of value: prepared by the fill, then brought to the width.
std::string Expected(const Line &l, std::string v) {
    // Cutting keeps the first n bytes whatever the side is. Padding goes on the left only for a
    // fill line of side l, otherwise on the right.
    auto fit = [&](std::string s, size_t n, char pad) {
        if (s.size() >= n) return s.substr(0, n);
        return l.fill && l.side == 'l' ? std::string(n - s.size(), pad) + s : s + std::string(n - s.size(), pad);
    };
    // The order counts when the two lengths differ. With fill '0', side l, prepared 6 and width 4,
    // the value A first becomes 00000A and is then cut to 0000, while a single step to width 4
    // would give 000A.
    if (l.fill) v = fit(v, l.prepared, l.fill_char);
    return fit(v, l.width, l.fill ? l.fill_char : ' ');
}

// Gives these tests a suite name of their own, which CONV205_SUITE instantiates once for each file
// in kConv205Files.
class Conv205Config : public Conv205Test {};
CONV205_SUITE(Conv205Config);

TEST_P(Conv205Config, ChannelRowMatchesTheAttributes) {
    ConfigDb db;
    auto rows = db.Rows("SELECT CHNL_ATTR, COMM_MQ, SECU_MQ, PACK_TYPE, UNPACK_SECTYPE, PACK_SECTYPE, PRE_FLAG, PRE_FUN, "
                        "AFT_FLAG, AFT_FUN, NOTE1, NOTE2, NOTE3 FROM M03_Chnl WHERE CHNL_ID = 205");
    ASSERT_EQ(rows.size(), 1u);
    // Fills the globals that the next statement reads, so it has to run first.
    Conv205().LoadAttributes();
    // The entries follow the column order of the SELECT. Numbers are turned into text because Rows
    // returns text, so the comparison is exact and 01 would not equal 1.
    std::vector<std::string> plugin = {std::to_string(igchnlattr), std::to_string(igcomm_mq),
                                       std::to_string(igSecu_mq), std::to_string(igpacktype),
                                       std::to_string(igunpack_sectype), std::to_string(igpack_sectype),
                                       std::to_string(igpreflag), sgprefun, std::to_string(igaftflag), sgaftfun,
                                       static_cast<char *>(Conv205().Symbol("sgnote1")),
                                       static_cast<char *>(Conv205().Symbol("sgnote2")),
                                       static_cast<char *>(Conv205().Symbol("sgnote3"))};
    EXPECT_EQ(rows[0], plugin);
}

TEST_P(Conv205Config, ConversionRowsMatchThePlugin) {
    ConfigDb db;
    auto rows = db.Rows("SELECT EXT_CODE, BRANCH, TRN_CODE, BUSI_NUM, TRN_REVMODE, SWITCH_MQ, CLEAR_FLAG "
                        "FROM M03_ChnlTrnCode WHERE CHNL_ID = 205 ORDER BY SERINO");
    ASSERT_EQ(rows.size(), 24u);
    auto *head = reinterpret_cast<MSGHEAD *>(pgCommArea);
    for (const auto &r : rows) {
        SCOPED_TRACE(r[0]);
        // Clearing the head for each row keeps the results of the previous row from satisfying the
        // checks below.
        std::memset(pgCommArea, 0, iMSGHEADLEN);
        std::snprintf(head->aExtCode, sizeof head->aExtCode, "%s", r[0].c_str());
        ASSERT_EQ(Conv205().UpdataTrncode(), SUCCESS);
        // Checks the configuration row alone: this value is not compared with anything the plug-in
        // writes.
        EXPECT_EQ(r[1], "ZZZ");
        EXPECT_EQ(head->aTrncode, r[2]);
        EXPECT_EQ(head->BusiNum, r[3]);
        EXPECT_EQ(head->iTrnRevmode, std::stoi(r[4]));
        EXPECT_EQ(head->switch_mq, std::stoi(r[5]));
        // The flag is stored as a byte value, so a configured 1 means byte 1 and not the character
        // '1'.
        EXPECT_EQ(head->aMemo2[0], std::stoi(r[6]));
    }
}

// Every dispatch row of the configuration reaches, through doFunFMT, the layout it names, and that
// layout has the listed record length.
TEST_P(Conv205Config, DispatchRowsReachTheirLayouts) {
    ConfigDb db;
    std::map<long, int> bytes;
    for (const auto &s : kSummary) bytes[s.id] = s.bytes;
    auto rows = db.Rows("SELECT MSG_CLASS, BUSI_NUM, TRN_CODE, PROC_STEP, FMTSPT_ID FROM M03_FmtDispatch "
                        "WHERE CHNL_ID = 205 ORDER BY SERINO");
    ASSERT_EQ(rows.size(), 46u);
    for (const auto &r : rows) {
        SCOPED_TRACE(r[0] + " " + r[1] + " " + r[2] + " " + r[4]);
        short cls = static_cast<short>(std::stoi(r[0]));
        long id = std::stol(r[4]);
        ASSERT_EQ(r[3], "1");
        ASSERT_EQ(bytes.count(id), 1u);
        // At 4000 bytes the record is longer than any unpack layout in kSummary, the longest being
        // 1246. The output therefore shows the layout's own length and not that of the input.
        if (cls == 11) PutRecord(std::string(4000, 'R'));
        else PutFields({});
        PrepareNew(cls, r[1].c_str(), r[2].c_str());
        ASSERT_EQ(Conv205().Format(), SUCCESS);
        // Copies the whole buffer, because the second PrepareNew below wipes it.
        std::string converted(pgNewCommArea, sizeof pgNewCommArea);
        if (cls == 11) {
            std::string joined;
            // An unpacked body also holds the element names, so iBodylen is not the record length;
            // the joined values are.
            for (const auto &[name, value] : BodyFields(pgNewCommArea)) joined += value;
            EXPECT_EQ(joined.size(), static_cast<size_t>(bytes[id]));
        } else {
            EXPECT_EQ(reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen, bytes[id]);
        }
        // Rebuilds the same head and calls the layout function directly, without the dispatch.
        // Equal buffers then show that the dispatch chose this layout and added nothing of its
        // own.
        PrepareNew(cls, r[1].c_str(), r[2].c_str());
        ASSERT_EQ(RunLayout(id), SUCCESS);
        EXPECT_EQ(std::string(pgNewCommArea, sizeof pgNewCommArea), converted);
    }
}

// Each of the 31 layouts against its summary and its configured lines: an unpack layout appends one
// element per line, named and cut as configured, whose values put together are the record; a pack
// layout puts each line's value at its configured position and width, prepared by its fill.
TEST_P(Conv205Config, EveryLayoutAgreesWithItsLines) {
    ConfigDb db;
    auto scripts = db.Scripts();
    ASSERT_EQ(scripts.size(), kSummary.size());
    for (const auto &s : kSummary) {
        SCOPED_TRACE(s.id);
        ASSERT_EQ(scripts.count(s.id), 1u);
        const Script &script = scripts[s.id];
        EXPECT_EQ(script.type > 9, !s.pack);
        ASSERT_EQ(script.lines.size(), static_cast<size_t>(s.lines));
        int total = 0;
        for (const auto &l : script.lines) total += l.width;
        // Ties the two sources together: the configured widths must add up to the record length in
        // the summary.
        EXPECT_EQ(total, s.bytes);

        if (!s.pack) {
            std::string record;
            // Neighbouring lines get different text, so values that were swapped or shifted by a
            // byte would show up.
            for (size_t i = 0; i < script.lines.size(); ++i) record += Value(i, script.lines[i].width);
            PutRecord(record);
            // RunLayout calls the function by id, so business number and inner code play no part
            // in the choice and may stay empty.
            PrepareNew(11, "", "");
            ASSERT_EQ(RunLayout(s.id), SUCCESS);
            Fields f = BodyFields(pgNewCommArea);
            ASSERT_EQ(f.size(), script.lines.size());
            size_t pos = 0;
            for (size_t i = 0; i < f.size(); ++i) {
                EXPECT_EQ(f[i].first, script.lines[i].field);
                EXPECT_EQ(f[i].second, record.substr(pos, script.lines[i].width)) << f[i].first;
                pos += script.lines[i].width;
            }
            continue;
        }
        // Pack: once with full-length values, once with one-byte values that need filling.
        for (bool full : {true, false}) {
            Fields fields;
            std::vector<std::string> values;
            for (size_t i = 0; i < script.lines.size(); ++i) {
                const Line &l = script.lines[i];
                // The full value of a fill line has the prepared length, not the width, so the
                // fill step has nothing to add and only the step to the width can change it. The
                // one-byte value makes both steps work.
                values.push_back(full ? Value(i, l.fill ? l.prepared : l.width) : Value(i, 1));
                fields.emplace_back(l.field, values.back());
            }
            PutFields(fields);
            PrepareNew(12, "", "");
            ASSERT_EQ(RunLayout(s.id), SUCCESS);
            std::string r = Body(pgNewCommArea);
            ASSERT_EQ(r.size(), static_cast<size_t>(s.bytes));
            size_t pos = 0;
            for (size_t i = 0; i < script.lines.size(); ++i) {
                const Line &l = script.lines[i];
                // The message adds 1 to the offset because the record formats count positions from
                // 1.
                EXPECT_EQ(r.substr(pos, l.width), Expected(l, values[i])) << l.field << " at " << pos + 1;
                pos += l.width;
            }
        }
    }
}

// The generated plug-in against the hand-written one: every layout, given the same message, leaves
// the same bytes in pgNewCommArea (head and body). Pack layouts take full, one-byte, escaped, missing
// and overlong values; unpack layouts take a full record, a short one, and one with a NUL, '^' and a
// '<' in it.
class Conv205Differential : public ChnlTest {};

TEST_F(Conv205Differential, GeneratedAndHandWrittenLayoutsGiveTheSameBytes) {
    ConfigDb db;
    auto scripts = db.Scripts();
    ASSERT_EQ(scripts.size(), kSummary.size());
    // Runs one layout of one plug-in on a saved source message and returns the bytes to compare.
    auto run = [](const char *file, long id, short cls, const std::vector<char> &source) {
        // Copied in again for each run, so both plug-ins start from identical bytes even if a
        // layout changes its source.
        std::memcpy(pgCommArea, source.data(), source.size());
        PrepareNew(cls, "", "");
        EXPECT_EQ(RunLayoutOf(file, id), SUCCESS) << file;
        // A negative iBodylen counts as 0, since it would otherwise shorten the copy below the
        // head. The extra byte brings the one right after the body into the comparison.
        return std::string(pgNewCommArea, iMSGHEADLEN + std::max<short>(reinterpret_cast<MSGHEAD *>(pgNewCommArea)->iBodylen, 0) + 1);
    };
    for (const auto &[id, script] : scripts) {
        SCOPED_TRACE(id);
        const short cls = script.type > 9 ? 11 : 12;
        std::vector<std::vector<char>> sources;
        if (cls == 12) {
            for (int variant = 0; variant < 5; ++variant) {
                Fields fields;
                // Variant 3 adds no fields at all, so its message has an empty body.
                for (size_t i = 0; i < script.lines.size() && variant != 3; ++i) {
                    const Line &l = script.lines[i];
                    const size_t full = static_cast<size_t>(l.fill ? l.prepared : l.width);
                    // The index is the variant: full, one byte, escaped, missing, overlong. The
                    // empty string only keeps slot 3 occupied. In the overlong variant the first
                    // field gets 9000 bytes and the others three more than they take.
                    const std::string values[] = {Value(i, full), Value(i, 1), "a^0b^^c^3", "",
                                                  std::string(i == 0 ? 9000 : full + 3, 'v')};
                    fields.emplace_back(l.field, values[variant]);
                }
                PutFields(fields);
                // Saves the complete buffer, so the later copy back replaces every byte of
                // pgCommArea.
                sources.emplace_back(pgCommArea, pgCommArea + sizeof pgCommArea);
            }
        } else {
            std::string record;
            for (size_t i = 0; i < script.lines.size(); ++i) record += Value(i, script.lines[i].width);
            std::string odd = record;
            // The three odd bytes land in different places even in the shortest unpack record:
            // with 88 bytes they go to offsets 1, 44 and 86.
            odd[1] = '\0';
            odd[odd.size() / 2] = '^';
            odd[odd.size() - 2] = '<';
            // The short record is half the length, so it ends before the later lines have their
            // data; 88 bytes become 44.
            for (const std::string &r : {record, record.substr(0, record.size() / 2), odd}) {
                PutRecord(r);
                sources.emplace_back(pgCommArea, pgCommArea + sizeof pgCommArea);
            }
        }
        for (size_t v = 0; v < sources.size(); ++v)
            EXPECT_EQ(run(kConv205Files[0], id, cls, sources[v]), run(kConv205Files[1], id, cls, sources[v])) << v;
    }
}

// Positions the record formats fix, read from the configured lines.
TEST_P(Conv205Config, AnchorPositions) {
    ConfigDb db;
    auto scripts = db.Scripts();
    // Adds up the widths before the first line with this field, starting from 1: behind lines of 6
    // and 8 bytes a field is at 15. An unknown field, or an id without lines, gives -1.
    auto position = [&](long id, const std::string &field) {
        int pos = 1;
        for (const auto &l : scripts[id].lines) {
            if (l.field == field) return pos;
            pos += l.width;
        }
        return -1;
    };
    struct Anchor {
        long id;
        const char *field;
        int pos;
    };
    // Several anchors can be checked against the record length: sMac at 584 of 599, at 275 of 290,
    // at 1231 of 1246 and at 561 of 576 each leaves 16 bytes to the end of the record.
    for (const Anchor &a : std::vector<Anchor>{{4000101, "sAvailBal", 276}, {4000101, "sMac", 584},
                                               {4000102, "sPinBlock", 108}, {4000302, "sDevDate", 24},
                                               {4000302, "sTellerNum", 44}, {4000302, "sMac", 275},
                                               {4010102, "sOldPinBlock", 1000}, {4010102, "sMac", 1231},
                                               {4010202, "sTrack2", 590}, {4020301, "sDetaDateThr", 2254},
                                               {4021401, "sAvailBal", 338}, {4090101, "sflag", 257},
                                               {4090501, "sMACKey", 266}, {860502, "sMac", 561}})
        EXPECT_EQ(position(a.id, a.field), a.pos) << a.id << " " << a.field;
}

}  // namespace
