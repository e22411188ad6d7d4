// The reply match key: every kind and field combination, the refusals, and the hand-over page that
// drops field 37 from the next card-network key (this binary links the first build, libpeerwire).
#include "cardbody.h"
#include "debugto.h"
#include "globle_zev30.h"
#include "isobody.h"
#include "kolpack.h"
#include "zev30.h"
#include "zevmatch.h"
#include "zevtest.h"

#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>

using keytest::CardReplyFields;
using keytest::IsoBody;
using keytest::kCardKey;

namespace {

// Clears the whole buffer first, so no byte of an earlier, longer body remains behind a short one.
// An empty body leaves iBodylen 0.
void PutBody(char *buf, const std::string &body) {
    memset(buf, 0, iMSGBUFSIZE);
    memcpy(buf + iMSGHEADLEN, body.data(), body.size());
    reinterpret_cast<MSGHEAD *>(buf)->iBodylen = (short)body.size();
}

struct Key {
    int rc;
    std::string key;
};
// The key buffer starts full of x, so the empty key expected with -1 shows that _FunGetKey ends
// the string itself when it refuses. The second commkey character is read only if the first is not
// NUL, which lets kind F pass an empty string.
Key Make(char kind, const char *commkey) {
    char key[kZevMatchKeyRoom];
    memset(key, 'x', sizeof key);
    char ck[3] = {commkey[0], commkey[0] ? commkey[1] : '\0', '\0'};
    int rc = _FunGetKey(kind, ck, key, pgCommArea);
    return {rc, key};
}

// The key order is fixed by _FunGetKey, not by the order of setting: the map sets sWgxxm_70 before
// sWktermid, yet T1 comes before 101 in the key. sMsgType adds no text; with 0810 and code 101
// together it turns the result into 1. The limit is 99 characters, so 60 + 40 is refused.
TEST(MatchKey, TaggedFieldKindF) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> fields;
        int rc;
        std::string key;
    } cases[] = {
        {"network answer 0810 code 101",
         {{"sMsgType", "0810"}, {"sPriacno", "6222"}, {"dLoctime", "142233"}, {"sTermtrace", "000042"},
          {"sWktermid", "T1"}, {"sWgxxm_70", "101"}},
         1, "6222142233000042T1101"},
        {"financial answer 0210", {{"sMsgType", "0210"}, {"sPriacno", "6222"}, {"sWgxxm_70", "101"}}, 0, "6222101"},
        {"code 101 with another type", {{"sMsgType", "0800"}, {"sWgxxm_70", "101"}}, 0, "101"},
        {"missing fields only shorten it", {{"sMsgType", "0210"}, {"sTermtrace", "000042"}}, 0, "000042"},
        {"no key field at all: no key", {{"sMsgType", "0810"}}, -1, ""},
        {"99 characters fit", {{"sPriacno", std::string(99, '7')}}, 0, std::string(99, '7')},
        {"a longer key is refused, never cut", {{"sPriacno", std::string(60, '7')}, {"dLoctime", std::string(40, '8')}}, -1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Kind F takes its fields from pgNewCommArea, although Make passes pgCommArea. Clearing it
        // for each case keeps the previous case's fields out of the key.
        PutBody(pgNewCommArea, "");
        for (auto &[n, v] : c.fields) ASSERT_EQ(FmlSet((char *)n.c_str(), (char *)v.c_str(), pgNewCommArea), 0);
        Key k = Make('F', "");
        EXPECT_EQ(k.rc, c.rc);
        EXPECT_EQ(k.key, c.key);
    }
}

TEST(MatchKey, CardNetworkAndFourByteKinds) {
    auto fields = CardReplyFields();
    // Works on a copy of the standard reply: drops first, then adds or replaces. The map keeps
    // field numbers ascending, the order in which the fields must follow the bitmap.
    auto with = [&](std::map<int, std::string> extra, std::initializer_list<int> drop = {}) {
        auto f = fields;
        for (int d : drop) f.erase(d);
        for (auto &[n, v] : extra) f[n] = v;
        return IsoBody("0210", f);
    };
    // Fields 37 and 41 are found by stepping over each field before them, so one wrong width in
    // the table would shift both and change the key. The key joins 41, 7, 11 and 37 in that order;
    // without 7 and 37 it is TERM0001 followed by 123456.
    struct Case {
        const char *what;
        char kind;
        const char *commkey;
        std::string body;
        int rc;
        std::string key;
        // Last and with a default, so most rows can leave it out. The standard body is 20 bytes of
        // type and bitmap plus 94 of fields; 114 - 4 = 110 ends in the middle of field 41, which
        // takes up bytes 106 to 113.
        int bodylen = -1;  // iBodylen other than the body's size
    } cases[] = {
        {"fields 41, 7, 11, 37", 'U', "YL", with({}), 0, kCardKey},
        {"fields after 41 are not walked", 'U', "YL", with({{42, "anything at all"}, {48, "x"}}), 0, kCardKey},
        {"every width of the table", 'U', "YL",
         with({{5, "000000000001"}, {6, "000000000002"}, {9, "00000001"}, {10, "00000002"}, {14, "2912"},
               {15, "1216"}, {16, "1216"}, {18, "6011"}, {19, "156"}, {22, "021"}, {23, "001"}, {25, "00"},
               {26, "12"}, {28, "C00000000"}, {33, "04ABCD"}, {35, "05=1234"}, {36, "003XYZ"}, {38, "AUTH01"}}),
         0, kCardKey},
        {"missing fields shorten it", 'U', "YL", with({}, {7, 37}), 0, "TERM0001123456"},
        {"a NUL ends a key part", 'U', "YL", with({{41, std::string("TERM\0\0\0\0", 8)}}), 0, "TERM1216142233123456RRN000000042"},
        {"another commkey", 'U', "CU", with({}), -1, ""},
        {"field 8 is not walkable", 'U', "YL", with({{8, "00000000"}}), -1, ""},
        {"field 40 is not walkable", 'U', "YL", with({{40, "000"}}), -1, ""},
        {"a length prefix that is not digits", 'U', "YL", with({{2, "1x6222"}}), -1, ""},
        {"field 41 past iBodylen", 'U', "YL", with({}), -1, "", (int)with({}).size() - 4},
        {"a length prefix past iBodylen", 'U', "YL", IsoBody("0210", {{2, "99"}}), -1, ""},
        {"a body shorter than type and bitmap", 'U', "YL", "0210", -1, ""},
        {"iBodylen above the room", 'U', "YL", with({}), -1, "", 31664},
        {"four bytes", '7', "wa", "1234ABCD", 0, "1234"},
        {"four-byte kind, another commkey", '7', "YL", "1234ABCD", -1, ""},
        {"an empty body gives no key", '7', "wa", "", -1, ""},
        {"an unknown kind", 'X', "YL", "1234ABCD", -1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        PutBody(pgCommArea, c.body);
        // Has to come after PutBody, which sets iBodylen to the real size.
        if (c.bodylen >= 0) reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = (short)c.bodylen;
        Key k = Make(c.kind, c.commkey);
        EXPECT_EQ(k.rc, c.rc);
        EXPECT_EQ(k.key, c.key);
    }
}

// Size 0 and no flags make shmget look up an existing segment without creating one, so the check
// does not disturb what it tests.
bool HandOverPresent() { return shmget(kZevHandOverKey, 0, 0) != -1; }

// Runs alone among the tests that touch the page (RESOURCE_LOCK zevhandover).
TEST(HandOver, EcjtDropsFieldThirtySevenFromTheNextKeyOnly) {
    // Room for the four characters of a code and the closing NUL.
    char code[5] = "";
    getShMem(code);  // a page left behind by a run that died consumes here
    ASSERT_EQ(getShMem(code), -1) << "no page: -1";
    EXPECT_STREQ(code, "") << "and the code is left alone";

    ASSERT_EQ(setShMem((char *)"ECJT"), 0);
    shmid_ds ds{};
    ASSERT_EQ(shmctl(shmget(kZevHandOverKey, 0, 0), IPC_STAT, &ds), 0);
    // The mask keeps the permission bits and drops status flags that shm_perm.mode can also carry.
    // Only the owner may read or write the page.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_perm.__key, kZevHandOverKey);

    // One body serves both Make calls, so the page alone accounts for the difference: the first
    // key lacks the 12 characters of field 37, the second has them.
    PutBody(pgCommArea, IsoBody("0210", CardReplyFields()));
    Key k = Make('U', "YL");
    EXPECT_EQ(k.rc, 0);
    EXPECT_EQ(k.key, "TERM00011216142233123456");
    EXPECT_FALSE(HandOverPresent()) << "the key consumed the page";
    EXPECT_EQ(Make('U', "YL").key, kCardKey) << "the next key has field 37 again";

    ASSERT_EQ(setShMem((char *)"0200"), 0);
    // The shorter code has to replace the longer one completely; if only two characters were
    // overwritten, AB00 would come back.
    ASSERT_EQ(setShMem((char *)"AB"), 0) << "a second write overwrites";
    ASSERT_EQ(getShMem(code), 0);
    EXPECT_STREQ(code, "AB");
    EXPECT_FALSE(HandOverPresent());

    ASSERT_EQ(setShMem((char *)"LONGER"), 0);
    ASSERT_EQ(getShMem(code), 0);
    EXPECT_STREQ(code, "LONG") << "at most 4 characters";
    // getShMem removed the page when it read the code, so this key keeps field 37.
    EXPECT_EQ(Make('U', "YL").key, kCardKey);
}

}  // namespace

// The four-byte key is the reply's first four bytes as they came: a packed card number there (62 34 56
// 78, "b4Vx") is eight digits, and the key's line shows none of them, at any level.
TEST(MatchKey, TheFourByteKeysLineShowsNoDigitOfItsBytes) {
    zevtest::TempHome home;
    const std::string packed("\x62\x34\x56\x78\x23\x45\x67\x23", 8);
    for (short level : {0, 1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        // A file for each level, so that a line written at one level cannot be found in the check
        // of another.
        const std::string file = "matchkey" + std::to_string(level) + ".debug";
        {
            // The inner block ends the redirection before the log is read, and restores the old
            // file and level even when an assertion leaves the test early.
            peerwiretest::DebugTo debug(file.c_str(), level);
            PutBody(pgCommArea, packed);
            Key k = Make('7', "wa");
            EXPECT_EQ(k.rc, 0);
            EXPECT_EQ(k.key, packed.substr(0, 4)) << "the key itself is the bytes as they came";
        }
        // A level that writes nothing may leave no file at all; that counts as an empty log and
        // passes.
        const std::string log = zevtest::FileExists(home.debug(file)) ? zevtest::ReadFile(home.debug(file)) : "";
        // Two forms are searched for: the sixteen digits of all eight packed bytes, and below them
        // the first four bytes as raw characters.
        EXPECT_EQ(zevtest::ShownRun(log, {"6234567823456723"}), "") << log;
        EXPECT_EQ(log.find("b4Vx"), std::string::npos) << log;
    }
}
