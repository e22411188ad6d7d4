// DbCreate: a node's databases from versioned schema files, applied once, in order, whole or not at all.
#include "cxx/zevdb.hpp"
#include "schemaversions.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

using zevtest::EnvVar;

// Each test gets a small schema folder of its own and runs the built program on it as a child
// process. The tests then compare its exit status and output with what the databases hold when
// opened directly. Tests change the folder between runs to provoke an upgrade or a refusal.
class DbCreate : public ::testing::Test {
protected:
    // Platform starts with two versions and business with one, which gives both forms of the
    // "applied" line. MOVE refers to ACCT, so 0002 builds on 0001.
    void SetUp() override {
        std::filesystem::create_directories(schema_ + "/platform");
        std::filesystem::create_directories(schema_ + "/business");
        Put("platform/0001_accounts.sql", "CREATE TABLE ACCT (ID INTEGER NOT NULL PRIMARY KEY);\n");
        Put("platform/0002_moves.sql",
            "-- moves of an account\n"
            "CREATE TABLE MOVE (ID INTEGER NOT NULL PRIMARY KEY, ACCT_ID INTEGER NOT NULL REFERENCES ACCT (ID));\n"
            "CREATE INDEX MOVE_ACCT ON MOVE (ACCT_ID);\n");
        Put("business/0001_journal.sql", "CREATE TABLE JOURNAL (TRN INTEGER NOT NULL PRIMARY KEY);");
    }

    void Put(const std::string &rel, const std::string &text) { zevtest::WriteFile(schema_ + "/" + rel, text, 0644); }

    // An empty list stands for the test's own folder; a caller that passes arguments must include
    // -s itself if it wants that folder.
    zevtest::Run Create(std::vector<std::string> args = {}) {
        if (args.empty()) args = {"-s", schema_};
        return zevtest::RunProgram(zevtest::BuildPath("bin/DbCreate"), args, "");
    }

    // The versions recorded for set in database, "1,2", or "error".
    static std::string Versions(const char *database, const char *set) {
        zevdb::Connection db;
        if (db.Open(database) != zevdb::kOk) return "error";
        return dbcreatetest::Versions(db, set);
    }

    // Preparing is enough, since a statement that names a missing table or column does not
    // compile. The result is also false when the database cannot be opened, so pair a negative
    // check with one that proves it opens, such as Versions.
    static bool HasTable(const char *database, zevdb::Sql probe) {
        // Declared before the statement so that the statement is destroyed first, while its
        // connection still exists.
        zevdb::Connection db;
        zevdb::Stmt st;
        return db.Open(database) == zevdb::kOk && db.Prepare(st, probe) == zevdb::kOk;
    }

    zevtest::TempHome home_;
    // Built from home_, which therefore has to be declared above it.
    std::string schema_ = home_.path("schema");
    EnvVar platform_{"BASESERV", "zevdb"};
    EnvVar business_{"BASESERVBUSI", "busidb"};
};

TEST_F(DbCreate, CreatesTheDatabasesAndAppliesEachVersionOnce) {
    zevtest::Run r = Create();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "database zevdb (platform): applied 0001_accounts.sql to 0002_moves.sql (2 files), at version 2\n"
              "database busidb (business): applied 0001_journal.sql, at version 1\n");
    for (const char *file : {"data/zevdb.db", "data/busidb.db"}) {
        struct stat st {};
        ASSERT_EQ(stat(home_.path(file).c_str(), &st), 0) << file;
        // The mask drops the file type bits: a regular file's 0100600 becomes 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(Versions("zevdb", "platform"), "1,2");
    EXPECT_EQ(Versions("busidb", "business"), "1");
    EXPECT_TRUE(HasTable("zevdb", "SELECT ACCT_ID FROM MOVE"));
    EXPECT_TRUE(HasTable("busidb", "SELECT TRN FROM JOURNAL"));

    r = Create();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "database zevdb (platform): up to date at version 2\n"
              "database busidb (business): up to date at version 1\n");

    // Version 3 lies above the recorded 2, so the next run skips the first two files and applies
    // just this one.
    Put("platform/0003_names.sql", "ALTER TABLE ACCT ADD COLUMN NAME VARCHAR(40);");
    r = Create();
    ASSERT_EQ(r.status, 0) << r.err;
    // Position 0 ties the text to the start of the output; the line for the business database
    // follows it.
    EXPECT_EQ(r.out.find("database zevdb (platform): applied 0003_names.sql, at version 3\n"), 0u) << r.out;
    EXPECT_EQ(Versions("zevdb", "platform"), "1,2,3");
}

// A file that fails part-way leaves none of its statements and no version row.
TEST_F(DbCreate, FailingFileLeavesNothingBehind) {
    ASSERT_EQ(Create().status, 0);
    // Both files are new to the same run. 0003 is committed with its version row before 0004
    // starts, so the rollback of 0004 cannot reach it.
    Put("platform/0003_good.sql", "CREATE TABLE WHOLE (X INTEGER);\n");
    Put("platform/0004_broken.sql", "CREATE TABLE HALF (X INTEGER);\nINSERT INTO NO_SUCH_TABLE (X) VALUES (1);\n");
    zevtest::Run r = Create();
    EXPECT_EQ(r.status, 1);
    // The file before it stays applied, and its line says so.
    EXPECT_EQ(r.out, "database zevdb (platform): applied 0003_good.sql, at version 3\n");
    EXPECT_NE(r.err.find("0004_broken.sql"), std::string::npos) << r.err;
    EXPECT_EQ(Versions("zevdb", "platform"), "1,2,3");
    EXPECT_TRUE(HasTable("zevdb", "SELECT X FROM WHOLE"));
    EXPECT_FALSE(HasTable("zevdb", "SELECT X FROM HALF"));
}

TEST_F(DbCreate, RefusesWhatItCannotApplySafely) {
    ASSERT_EQ(Create().status, 0);
    namespace fs = std::filesystem;
    // The first two cases fail in ListSet, before a database is opened: "3_x.sql" has 7 characters
    // where VersionOf wants at least 10, and sorting puts the two files of version 2 side by side.
    // The others get as far as Apply.
    struct {
        const char *what;
        const char *add;  // a file to add, "" for none
        const char *text;
        const char *remove;  // a file to remove, "" for none
        const char *said;
    } cases[] = {
        {"bad name", "platform/3_x.sql", "SELECT 1;", "", "NNNN_what.sql"},
        {"version twice", "platform/0002_again.sql", "SELECT 1;", "", "version 2 twice"},
        {"transaction control", "platform/0003_commit.sql", "CREATE TABLE C3 (X INTEGER); COMMIT;", "", "0003_commit"},
        {"engine statement", "platform/0003_pragma.sql", "PRAGMA foreign_keys=OFF;", "", "0003_pragma"},
        {"applied file gone", "", "", "platform/0002_moves.sql", "no longer holds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (*c.add != '\0') Put(c.add, c.text);
        std::string removed;
        if (*c.remove != '\0') {
            // Kept so the same text can be put back after the run; later runs need 0002_moves.sql
            // to match its version row.
            removed = zevtest::ReadFile(schema_ + "/" + c.remove);
            fs::remove(schema_ + "/" + c.remove);
        }
        zevtest::Run r = Create();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Undone before the next case, as a leftover bad file would make the following runs fail
        // for the wrong reason.
        if (*c.add != '\0') fs::remove(schema_ + "/" + c.add);
        if (*c.remove != '\0') Put(c.remove, removed);
    }
    // Checked once after the loop: none of the refused runs may have added a version row.
    EXPECT_EQ(Versions("zevdb", "platform"), "1,2");
    EXPECT_FALSE(HasTable("zevdb", "SELECT X FROM C3"));

    // A new version below one already applied would run out of order.
    Put("platform/0004_later.sql", "SELECT 1;");
    // Gaps are allowed: 4 is accepted straight after 2, because a new version just has to be above
    // the highest applied one.
    ASSERT_EQ(Create().status, 0);
    Put("platform/0003_late.sql", "SELECT 1;");
    zevtest::Run r = Create();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("below the applied version 4"), std::string::npos) << r.err;

    // An unknown option ends main before any database is opened, so 0003_late.sql, still in the
    // folder, plays no part.
    EXPECT_EQ(Create({"-x"}).status, 2);
    // CreateOne looks at the variable before it lists the schema files, so this message comes
    // ahead of the complaint about 0003_late.sql.
    EnvVar unset("BASESERV", nullptr);
    r = Create();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("BASESERV is not set"), std::string::npos);
}

// One database may hold both sets: each keeps its own versions.
TEST_F(DbCreate, BothSetsInOneDatabase) {
    // Replaces the fixture's "busidb" for this test. Both sets then record a version 1 in the same
    // table, which works because the primary key is the pair of set and version, and Apply reads
    // back just the rows of its own set.
    EnvVar same("BASESERVBUSI", "zevdb");
    ASSERT_EQ(Create().status, 0);
    EXPECT_EQ(Versions("zevdb", "platform"), "1,2");
    EXPECT_EQ(Versions("zevdb", "business"), "1");
}

}  // namespace
