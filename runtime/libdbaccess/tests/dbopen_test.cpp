// The open functions with enciphered credentials, the C units of work and the enciphering tool, in a
// private home with a test key. No test lets the key or a clear credential reach an output or a log.
#include "dbaccess.h"
#include "internal.h"
#include "credential.h"
#include "cxx/zevdb.hpp"
#include "zevschema.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using zevtest::Encipher;
using zevtest::EnvVar;

// A clear value of n random printable characters: no credential is written into the tests.
std::string RandomValue(std::size_t n) {
    std::random_device rd;
    // Letters and digits that are easily misread, such as l, I, O, 0 and 1, are left out, and so
    // are blanks, '=', '#' and line ends, which have a meaning in the settings file or in the
    // tool's input. The draw below uses sizeof chars - 1 so that the terminating NUL is never
    // picked.
    static const char chars[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!%+-_";
    std::string s;
    while (s.size() < n) s += chars[rd() % (sizeof chars - 1)];
    return s;
}

// Fixture that gives each test a temporary home with a fresh random key, a settings file
// enciphered with that key, and two databases that hold the table T and the schema versions of
// this build. A test opens the process connection through Said, which collects the printed text in
// said_, and TearDown then searches that text and the logs for the secrets.
class DbOpen : public ::testing::Test {
protected:
    // The key and the two clear values must be drawn before WriteConfig runs, because it enciphers
    // user_ and password_ with key_. The databases must exist before SetVersion, which opens them
    // without the create option.
    void SetUp() override {
        key_ = zevtest::RandomHex(32);
        user_ = RandomValue(12);
        password_ = RandomValue(16);
        zevtest::WriteFile(home_.path("etc/dbkey"), key_ + "\n");
        WriteConfig("=");
        zevdb::OpenOptions create;
        create.create = true;
        for (const char *name : {"zevdb", "busidb"}) {
            zevdb::Connection c;
            ASSERT_EQ(c.Open(name, create), zevdb::kOk) << c.LastError();
            ASSERT_EQ(c.ExecScript("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"), zevdb::kOk);
            ASSERT_EQ(c.Commit(), zevdb::kOk);
        }
        // The schema versions of this build, recorded as DbCreate records them.
        SetVersion("zevdb", "platform", kZevSchemaPlatform);
        SetVersion("busidb", "business", kZevSchemaBusiness);
    }

    // Records version as the newest of set in database (-1: the database holds no version table).
    static void SetVersion(const char *database, const char *set, int version) {
        // The table is dropped first, so a call replaces whatever was recorded, including the rows
        // of another set. Recording "platform" in busidb therefore leaves that database with no
        // business version.
        zevdb::Connection c;
        ASSERT_EQ(c.Open(database), zevdb::kOk) << c.LastError();
        ASSERT_EQ(c.ExecScript("DROP TABLE IF EXISTS ZEV_SCHEMA_VERSION"), zevdb::kOk) << c.LastError();
        // A version of 0 would still create the table but leave it empty, while -1 leaves no table
        // behind.
        if (version >= 0) {
            ASSERT_EQ(c.ExecScript("CREATE TABLE ZEV_SCHEMA_VERSION (SCHEMA_SET VARCHAR(16) NOT NULL, VERSION INTEGER "
                                   "NOT NULL, FILE_NAME VARCHAR(128) NOT NULL, APPLIED_AT CHAR(14) NOT NULL, "
                                   "PRIMARY KEY (SCHEMA_SET, VERSION))"),
                      zevdb::kOk);
            // One row is written for each version up to the newest, as a database upgraded step by
            // step would hold them: version 3 gives the rows 1, 2 and 3.
            for (int v = 1; v <= version; ++v) {
                zevdb::Stmt ins;
                ASSERT_EQ(c.Prepare(ins, "INSERT INTO ZEV_SCHEMA_VERSION VALUES (?, ?, 'x.sql', '20260101000000')"), 0);
                ASSERT_EQ(ins.Bind(1, set), 0);
                ASSERT_EQ(ins.Bind(2, v), 0);
                ASSERT_EQ(ins.Exec(), 0) << c.LastError();
            }
        }
        ASSERT_EQ(c.Commit(), zevdb::kOk);
    }

    // Runs after each test, so the check for leaked secrets also covers tests that do not mention
    // it.
    void TearDown() override {
        // The connection belongs to the process and not to the fixture, so one left open would
        // carry over into the next test.
        ZEVDbclose();
        // Whatever was printed or logged, it holds neither the key nor a clear credential.
        std::string logged = said_;
        // The iterator throws when the folder does not exist, so the home must hold debug even if
        // nothing was logged.
        for (const auto &f : std::filesystem::directory_iterator(home_.path("debug")))
            logged += zevtest::ReadFile(f.path());
        for (const std::string &secret : {key_, user_, password_}) EXPECT_EQ(logged.find(secret), std::string::npos);
        // Hexadecimal digits can be printed in either case, and a search for key_ alone would miss
        // the key in lower case.
        std::string lower = key_;
        for (char &c : lower) c = static_cast<char>(tolower(c));
        EXPECT_EQ(logged.find(lower), std::string::npos);
    }

    // Enciphers the current key_, user_ and password_ on each call, so a test that changes one of
    // them must call this again before it opens. The separator and line_end shape the [CONFIG]
    // section only.
    void WriteConfig(const std::string &separator, bool busi = true, const std::string &line_end = "\n") {
        std::string u = Encipher(key_, user_), p = Encipher(key_, password_);
        std::string text = "# platform database\n[CONFIG]\nusername" + separator + u + line_end + "password" +
                           separator + p + line_end;
        // The business section holds the same credentials and keeps the plain "=" and "\n". With
        // busi false it is left out, which is how a missing section is tested.
        if (busi) text += "[CONFIG_BUSI]\nusername=" + u + "\npassword=" + p + "\n";
        zevtest::WriteFile(home_.path("etc/dbconfig.ini"), text, 0600);
    }

    // Runs fn, keeping what it printed for the secrets check; answers its result.
    int Said(const std::function<int()> &fn, std::string *text = nullptr) {
        // A value that no test expects, so a function that never ran cannot pass for one that
        // answered 0 or -1.
        int rc = -999;
        std::string out = zevtest::CaptureOutput([&] { rc = fn(); });
        // Appended and not assigned, since a test may call this many times and TearDown must see
        // the output of all the calls.
        said_ += out;
        if (text != nullptr) *text = out;
        return rc;
    }

    // Answers the code of the first step that fails, or that of Exec. It does not commit, so the
    // row stays part of the open unit of work until the test ends that unit. ID is the primary
    // key, so a second insert of the same id gives kDuplicateKey.
    static int Insert(long id) {
        zevdb::Stmt st;
        int rc = zevdb::ProcessConnection().Prepare(st, "INSERT INTO T (ID) VALUES (?)");
        if (rc == zevdb::kOk) rc = st.Bind(1, id);
        return rc == zevdb::kOk ? st.Exec() : rc;
    }

    // ID is the primary key, so a good answer is 0 or 1. The -1 for a failed fetch or read keeps
    // an error apart from a row that is not there.
    static long Count(long id) {
        zevdb::Stmt st;
        long n = -1;
        zevdb::ProcessConnection().Prepare(st, "SELECT COUNT(*) FROM T WHERE ID = ?");
        st.Bind(1, id);
        if (st.Fetch() != zevdb::kOk || st.Get(1, n) != zevdb::kOk) return -1;
        return n;
    }

    // Declared before the EnvVar members, so it is built before them and destroyed after them.
    zevtest::TempHome home_;
    EnvVar platform_{"BASESERV", "zevdb"};
    EnvVar business_{"BASESERVBUSI", "busidb"};
    // Unset for the tests, so that a key file named in the environment of whoever runs them does
    // not replace the one in the home.
    EnvVar key_file_{"ZEV_DBKEY_FILE", nullptr};
    std::string key_, user_, password_, said_;
};

TEST_F(DbOpen, OpensThePlatformAndTheBusinessDatabase) {
    // The reference is taken once and stays good across the opens and closes below, because they
    // all work on this one object.
    zevdb::Connection &db = zevdb::ProcessConnection();
    ASSERT_EQ(Said(ZEVDbopen), 0) << db.LastError();
    EXPECT_STREQ(db.Database(), "zevdb");
    EXPECT_STREQ(db.Name(), "zevdb");
    EXPECT_EQ(Said(ZEVDbopenbusi), 0) << db.LastError();  // replaces the connection: no open work
    EXPECT_STREQ(db.Database(), "busidb");
    EXPECT_STREQ(db.Name(), "busidb");
    EXPECT_EQ(ZEVDbclose(), 0);
    // Closing when nothing is open is no error, which lets TearDown close without asking.
    EXPECT_EQ(ZEVDbclose(), 0);
    EXPECT_EQ(Said([] { return ZEVDbopenas("a-connection-name-longer-than-nineteen"); }), 0);
    // The name is cut to its first 19 characters: "a-connection-name-" has 18, and the "l" of
    // "longer" is the last one kept.
    EXPECT_STREQ(db.Name(), "a-connection-name-l");
    EXPECT_EQ(said_, "");  // a good open prints nothing
}

TEST_F(DbOpen, BlanksAroundTheEqualsSignAndANameOfSixteenCharacters) {
    // Sixteen characters is the longest value the cipher takes, and it fills the 32 hexadecimal
    // digits with no room to spare.
    user_ = RandomValue(16);
    // Writes the file again because user_ has changed. The blanks and the tab around "=" must not
    // count as part of the cipher text, which has to be 32 digits exactly.
    WriteConfig(" \t=  ");
    EXPECT_EQ(Said(ZEVDbopen), 0) << zevdb::ProcessConnection().LastError();
}

TEST_F(DbOpen, KeyFileNamedByTheEnvironment) {
    std::string other = home_.path("run/other.key");
    // With the key moved away from etc/dbkey the first open must fail. This shows that the later
    // success comes from the environment variable and not from the usual place.
    std::filesystem::rename(home_.path("etc/dbkey"), other);
    EXPECT_EQ(Said(ZEVDbopen), -1);
    EnvVar named("ZEV_DBKEY_FILE", other.c_str());
    EXPECT_EQ(Said(ZEVDbopen), 0);
}

TEST_F(DbOpen, SysmasterIsTheDatabaseOfTheServerInBaseserv) {
    zevdb::OpenOptions create;
    create.create = true;
    zevdb::Connection c;
    // The database must exist under its full name with the server part, since the open below asks
    // for it by that name.
    ASSERT_EQ(c.Open("sysmaster@node7", create), zevdb::kOk);
    ASSERT_EQ(c.Close(), zevdb::kOk);
    {
        // Only the part from '@' on is used: "zevdb@node7" leads to "sysmaster@node7", whatever
        // database stands before it.
        EnvVar base("BASESERV", "zevdb@node7");
        EXPECT_EQ(Said(ZEVDbopenSysmaster), 0) << zevdb::ProcessConnection().LastError();
        EXPECT_STREQ(zevdb::ProcessConnection().Database(), "sysmaster@node7");
        EXPECT_STREQ(zevdb::ProcessConnection().Name(), "sysma");
    }
    EXPECT_EQ(Said(ZEVDbopenSysmaster), -1);  // BASESERV without '@'
}

// Every refusal of the settings, the key or the environment answers -1 and leaves no connection.
TEST_F(DbOpen, RefusalsAnswerMinusOne) {
    std::string config = home_.path("etc/dbconfig.ini"), key = home_.path("etc/dbkey");
    // 120 letters and the 17 characters of "/etc/dbconfig.ini" make 137, which is past 127 even
    // before the length of the real home is added.
    std::string long_home = home_.dir() + "/" + std::string(120, 'h');
    struct Case {
        const char *what;
        std::function<void()> arrange;
        int (*open)();
        std::string said;  // a part of what is printed, "" for nothing
    } cases[] = {
        {"no [CONFIG_BUSI]", [&] { WriteConfig("=", false); }, ZEVDbopenbusi, ""},
        {"no settings file", [&] { std::filesystem::remove(config); }, ZEVDbopen, "open file=["},
        {"no password", [&] { zevtest::WriteFile(config, "[CONFIG]\nusername=" + Encipher(key_, user_) + "\n"); },
         ZEVDbopen, ""},
        {"CR LF line ends", [&] { WriteConfig("=", true, "\r\n"); }, ZEVDbopen, "密文必须为32位十六进制数字"},
        {"16-digit cipher text",
         [&] { zevtest::WriteFile(config, "[CONFIG]\nusername=0123456789ABCDEF\npassword=0123456789ABCDEF\n"); },
         ZEVDbopen, "[CONFIG] username: 密文必须为32位十六进制数字"},
        {"key readable by others", [&] { chmod(key.c_str(), 0604); }, ZEVDbopen, "group or others may read it"},
        {"key readable by the group", [&] { chmod(key.c_str(), 0640); }, ZEVDbopen, "group or others may read it"},
        {"key writable by the group", [&] { chmod(key.c_str(), 0620); }, ZEVDbopen, "group or others may write it"},
        {"key writable by others", [&] { chmod(key.c_str(), 0602); }, ZEVDbopen, "group or others may write it"},
        {"settings writable by the group", [&] { chmod(config.c_str(), 0620); }, ZEVDbopen,
         "settings file=[" + config + "] refused: group or others may write it (chmod 600)"},
        {"settings writable by others", [&] { chmod(config.c_str(), 0606); }, ZEVDbopenbusi,
         "refused: group or others may write it"},
        {"settings a folder", [&] { std::filesystem::remove(config), std::filesystem::create_directory(config); },
         ZEVDbopen, "refused: not a regular file"},
        {"no key file", [&] { std::filesystem::remove(key); }, ZEVDbopen, "open failed"},
        {"short key", [&] { zevtest::WriteFile(key, key_.substr(1) + "\n"); }, ZEVDbopen, "not 32 hexadecimal digits"},
        {"key with CR LF", [&] { zevtest::WriteFile(key, key_ + "\r\n"); }, ZEVDbopen, "not 32 hexadecimal digits"},
        {"key not hex", [&] { zevtest::WriteFile(key, "G" + key_.substr(1) + "\n"); }, ZEVDbopen, "not 32 hexadecimal digits"},
        {"key a folder", [&] { std::filesystem::remove(key), std::filesystem::create_directory(key); }, ZEVDbopen,
         "not a regular file"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all and not a plain rewrite, because an earlier case may have turned the path
        // into a folder or changed its mode. Both files are rebuilt before each arrange, so a case
        // differs from a good setup in one point only.
        std::filesystem::remove_all(config);
        WriteConfig("=");
        std::filesystem::remove_all(key);
        zevtest::WriteFile(key, key_ + "\n");
        c.arrange();
        std::string text;
        EXPECT_EQ(Said(c.open, &text), -1);
        // Only a part of the line is compared, which spares most cases the paths of the temporary
        // home.
        EXPECT_NE(text.find(c.said), std::string::npos) << text;
        EXPECT_FALSE(zevdb::ProcessConnection().IsOpen());
        // The refusal happens before any connect, yet the code and a text must still be on the
        // process connection, where callers look for them.
        EXPECT_EQ(zevdb::ProcessConnection().LastCode(), -1);
        EXPECT_NE(std::string(zevdb::ProcessConnection().LastError()), "");
    }
    // The last case left a folder in place of the key. Both files are made good again, so that the
    // refusals below can come only from the environment.
    std::filesystem::remove_all(key);
    zevtest::WriteFile(key, key_ + "\n");
    WriteConfig("=");
    {
        EnvVar unset("BASESERV", nullptr);
        EXPECT_EQ(Said(ZEVDbopen), -1);
    }
    {
        EnvVar unset("BASESERVBUSI", nullptr);
        EXPECT_EQ(Said(ZEVDbopenbusi), -1);
    }
    {
        EnvVar unset("HOME", nullptr);
        EXPECT_EQ(Said(ZEVDbopen), -1);
    }
    {
        EnvVar longer("HOME", long_home.c_str());  // the settings path would pass 127 characters
        EXPECT_EQ(Said(ZEVDbopen), -1);
    }
    {
        EnvVar missing("BASESERV", "nosuchdb");  // settings fine, no such database: the connect's code
        EXPECT_EQ(Said(ZEVDbopen), zevdb::kDatabaseNotFound);
    }
    // With the variables restored the same files open, which proves that the settings and the key
    // were not the cause of the refusals above.
    EXPECT_EQ(Said(ZEVDbopen), 0);
}

// A database that holds an older schema than the build is refused with one line that names it, the
// version it holds, the version needed and DbCreate, on standard output and to the reporter; the
// connection is closed. A newer schema is taken; so is an older one by DbCreate (any_schema).
std::vector<std::string> g_reported;
// The reporter is a plain function pointer that is passed nothing but the line, so the lines go
// into a global list. push_back makes a std::string of the text, so the list does not depend on
// the pointer afterwards.
void Reported(const char *line) { g_reported.push_back(line); }

TEST_F(DbOpen, ASchemaOlderThanTheBuildIsRefusedNamingDbCreate) {
    const int platform = kZevSchemaPlatform, business = kZevSchemaBusiness;
    // Both versions must be above 1, so that "one behind" is still a recorded version of at least
    // 1 and stays distinct from the 0 that is reported when nothing is recorded.
    ASSERT_GT(platform, 1);
    ASSERT_GT(business, 1);
    // Builds the full line expected, so a change to the wording of the refusal must be made here
    // too. The variable in brackets is the one that named the database, and found is 0 when the
    // set has no row or the table is missing.
    const auto behind = [](const char *db, const char *env, const char *set, int found, int needed) {
        return std::string("database ") + db + " (" + env + ") holds " + set + " schema version " +
               std::to_string(found) + ", this build needs " + std::to_string(needed) +
               ": bring it up to date with DbCreate";
    };
    struct Case {
        const char *what, *database, *set;
        int version;  // recorded in database (-1: no version table)
        int (*open)();
        int rc;
        std::string line;  // "" when it opens
    } cases[] = {
        {"platform one behind", "zevdb", "platform", platform - 1, ZEVDbopen, zevdb::kSchemaBehind,
         behind("zevdb", "BASESERV", "platform", platform - 1, platform)},
        {"business one behind", "busidb", "business", business - 1, ZEVDbopenbusi, zevdb::kSchemaBehind,
         behind("busidb", "BASESERVBUSI", "business", business - 1, business)},
        {"under another connection name", "zevdb", "platform", platform - 1, [] { return ZEVDbopenas("rw"); },
         zevdb::kSchemaBehind, behind("zevdb", "BASESERV", "platform", platform - 1, platform)},
        {"no version table", "zevdb", "platform", -1, ZEVDbopen, zevdb::kSchemaBehind,
         behind("zevdb", "BASESERV", "platform", 0, platform)},
        {"only the other set's versions", "busidb", "platform", platform, ZEVDbopenbusi, zevdb::kSchemaBehind,
         behind("busidb", "BASESERVBUSI", "business", 0, business)},
        {"platform newer", "zevdb", "platform", platform + 1, ZEVDbopen, 0, ""},
        {"business newer", "busidb", "business", business + 1, ZEVDbopenbusi, 0, ""},
    };
    ZEVDbSetReporter(Reported);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Both databases are first set back to the versions of the build, since the case before
        // may have left one of them older, newer or without a table. Only then is the one under
        // test changed.
        SetVersion("zevdb", "platform", platform);
        SetVersion("busidb", "business", business);
        SetVersion(c.database, c.set, c.version);
        g_reported.clear();
        std::string text;
        EXPECT_EQ(Said(c.open, &text), c.rc);
        zevdb::Connection &db = zevdb::ProcessConnection();
        if (c.rc == 0) {
            EXPECT_TRUE(db.IsOpen());
            EXPECT_EQ(text, "");
            // A newer schema must be accepted in silence, with nothing printed and nothing sent to
            // the reporter.
            EXPECT_TRUE(g_reported.empty());
        } else {
            EXPECT_FALSE(db.IsOpen());
            EXPECT_EQ(db.LastCode(), c.rc);
            EXPECT_EQ(db.LastError(), c.line);
            EXPECT_EQ(text, c.line + "\n");
            // Comparing with a list of one element also proves that the reporter was called
            // exactly once.
            EXPECT_EQ(g_reported, std::vector<std::string>{c.line});
        }
        // The cases that succeed leave the connection open, and it must be gone before SetVersion
        // drops and rebuilds the tables for the next case.
        ZEVDbclose();
    }
    // The reporter is set for the process, so it is taken out before the test goes on to opens
    // that do not look at g_reported.
    ZEVDbSetReporter(nullptr);

    // DbCreate opens whatever version the database holds; everyone else is refused.
    SetVersion("busidb", "business", business - 1);
    // The same database is tried twice, and any_schema is the only difference: first the refusal,
    // then the open.
    for (bool any : {false, true}) {
        zevdb::OpenOptions options;
        options.any_schema = any;
        zevdb::Connection c;
        // The second argument selects the business settings: busidb is the one that is behind
        // here, while zevdb is up to date. The open works on a local connection, not on that of
        // the process.
        EXPECT_EQ(Said([&] { return zevdb::OpenFromSettings(c, true, options); }), any ? 0 : zevdb::kSchemaBehind) << any;
        EXPECT_EQ(c.IsOpen(), any);
    }
}

// Whoever owns the key or the settings could choose the credentials the node connects with.
TEST_F(DbOpen, KeyAndSettingsOfAnotherUserAreRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    // chown takes a bare number, so no account with this uid has to exist.
    const uid_t other = 54321;
    for (const char *file : {"etc/dbkey", "etc/dbconfig.ini"}) {
        SCOPED_TRACE(file);
        std::string path = home_.path(file);
        // A group of -1 leaves the group as it is, so the owner is the only thing that changes.
        ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(-1)), 0);
        std::string text;
        EXPECT_EQ(Said(ZEVDbopen, &text), -1);
        EXPECT_NE(text.find("refused: owned by uid 54321, not by the node's user (uid 0)"), std::string::npos) << text;
        EXPECT_FALSE(zevdb::ProcessConnection().IsOpen());
        // The file goes back to root and the open must then succeed, which shows that the owner
        // alone caused the refusal. It also leaves the first file good while the second one is
        // tried.
        ASSERT_EQ(chown(path.c_str(), 0, static_cast<gid_t>(-1)), 0);
        EXPECT_EQ(Said(ZEVDbopen), 0);
        ZEVDbclose();
    }
}

TEST_F(DbOpen, UnitsOfWorkThroughTheCCalls) {
    // Beginning a unit needs no connection and answers 0, whereas commit and rollback have nothing
    // to end and answer kNoConnection.
    EXPECT_EQ(begin_work(), 0);
    EXPECT_EQ(commit_work(), zevdb::kNoConnection);
    EXPECT_EQ(rollback_work(), zevdb::kNoConnection);
    ASSERT_EQ(Said(ZEVDbopen), 0);
    EXPECT_EQ(begin_work(), 0);
    EXPECT_EQ(zevdb::ProcessConnection().LastCode(), 0);
    ASSERT_EQ(Insert(1), 0);
    EXPECT_EQ(rollback_work(), 0);
    EXPECT_EQ(Count(1), 0);
    ASSERT_EQ(Insert(2), 0);
    EXPECT_EQ(Said(ZEVDbopen), zevdb::kInUnitOfWork);  // no connect inside a unit of work
    // The refused open must leave the unit as it was: the row 2 inserted before it is still there
    // to be committed.
    EXPECT_EQ(commit_work(), 0);
    // The duplicate proves that row 2 was kept. The failed insert does not end the work either, as
    // the insert of row 3 goes through next.
    EXPECT_EQ(Insert(2), zevdb::kDuplicateKey);
    ASSERT_EQ(Insert(3), 0);
    EXPECT_EQ(ZEVDbclose(), 0);  // ends the connection as CONNECT RESET: the open work is committed
    // Another process sees only what reached the database, so the counts cannot come from the
    // state of this connection. Row 1 was rolled back, row 2 committed, and row 3 committed by the
    // close. The code 10 stands for a failed open and 11 for a wrong count.
    int rc = zevtest::RunInChild([] {
        if (ZEVDbopen() != 0) return 10;
        return Count(1) == 0 && Count(2) == 1 && Count(3) == 1 ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
}

// ---- the cipher of the settings file and its tool ---------------------------------------------------

TEST_F(DbOpen, CredentialCipherRoundTrip) {
    // The shortest value, one character short of the limit, and the limit itself.
    for (std::size_t n : {1u, 15u, 16u}) {
        std::string clear = RandomValue(n);
        // 32 hexadecimal digits and the terminating NUL.
        char cipher[33];
        ASSERT_EQ(dbaccess::EncipherValue(key_.c_str(), clear.data(), clear.size(), cipher), 0);
        // The library must give the same text as the helper that writes the settings file. This
        // works because the same key and value always give the same cipher text.
        EXPECT_EQ(cipher, Encipher(key_, clear));
        // At most 16 characters come back, and one more is needed for the NUL.
        char back[17];
        ASSERT_EQ(dbaccess::DecipherValue(key_.c_str(), cipher, back), 0);
        EXPECT_EQ(back, clear);
    }
    char cipher[33];
    // The limits on both sides: an empty value and one of 17 characters are refused, not padded or
    // cut.
    EXPECT_EQ(dbaccess::EncipherValue(key_.c_str(), "", 0, cipher), -1);
    EXPECT_EQ(dbaccess::EncipherValue(key_.c_str(), "seventeen-chars!!", 17, cipher), -1);
}

TEST_F(DbOpen, EncipheringToolWritesTheSettingsForm) {
    std::string tool = zevtest::BuildPath("bin/DbEncipher");
    // The value goes in through standard input and the argument list stays empty.
    zevtest::Run r = zevtest::RunProgram(tool, {}, user_ + "\n");
    said_ += r.out + r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Encipher(key_, user_) + "\n");
    EXPECT_EQ(r.err, "");
    // The last line of the input may lack its line end, and the value must still be taken whole.
    r = zevtest::RunProgram(tool, {}, password_);  // without a line end
    said_ += r.out + r.err;
    ASSERT_EQ(r.status, 0) << r.err;
    // The output of the tool is put in as it came, with its own line end closing the file. The
    // open below therefore tests the way from the tool to a connection, not just the form of the
    // text.
    zevtest::WriteFile(home_.path("etc/dbconfig.ini"),
                       "[CONFIG]\nusername=" + Encipher(key_, user_) + "\npassword=" + r.out, 0600);
    EXPECT_EQ(Said(ZEVDbopen), 0);

    struct {
        const char *what;
        std::string input;
        int status;
    } refused[] = {
        {"empty", "\n", 1},
        {"seventeen characters", RandomValue(17) + "\n", 1},
        {"two lines", user_ + "\n" + password_ + "\n", 1},
        {"control character", "ab\tcd\n", 1},
    };
    // A refused value must leave standard output empty, so a caller who redirects it into the
    // settings does not get half a result. The reason goes to standard error.
    for (const auto &c : refused) {
        r = zevtest::RunProgram(tool, {}, c.input);
        said_ += r.out + r.err;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_NE(r.err, "") << c.what;
    }
    r = zevtest::RunProgram(tool, {"extra"}, "");
    // A wrong call answers 2, which keeps it apart from the 1 for a refused value or key.
    EXPECT_EQ(r.status, 2);
    // The tool applies the same rule to the key file as the open functions do: mode 0644 lets the
    // group and others read it, so a good value is refused as well.
    chmod(home_.path("etc/dbkey").c_str(), 0644);
    r = zevtest::RunProgram(tool, {}, user_ + "\n");
    said_ += r.out + r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("group or others may read it"), std::string::npos) << r.err;
}

}  // namespace
