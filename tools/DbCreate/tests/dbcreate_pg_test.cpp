// DbCreate on a PostgreSQL server: the node's own schema files, with the login of dbconfig.ini; the
// database is made when missing, each version applied once, a failing file leaves nothing behind.
#include "credential.h"
#include "cxx/zevdb.hpp"
#include "dbaccess.h"
#include "pgenv.h"
#include "schemaversions.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace {

using zevtest::Encipher;
using zevtest::EnvVar;

// Runs during static initialization, so the environment is registered before the test runner
// starts. Googletest takes ownership of the object, which must not be deleted here; the pointer
// exists to give the call a place at namespace scope.
const auto *const g_server = ::testing::AddGlobalTestEnvironment(new zevtest::PgEnvironment);

// Runs the built program as a child process against the server, then reads the outcome back over a
// connection of its own.
class DbCreatePg : public ::testing::Test {
protected:
    // One random key goes into etc/dbkey and enciphers both values, so key file and settings must
    // be written as a pair. Both sections get the same login, since the platform and business sets
    // each read their own.
    void SetUp() override {
        std::string key = zevtest::RandomHex(32);
        zevtest::WriteFile(home_.path("etc/dbkey"), key + "\n");
        std::string u = Encipher(key, zevtest::Pg()->user()), p = Encipher(key, zevtest::Pg()->password());
        zevtest::WriteFile(home_.path("etc/dbconfig.ini"), "[CONFIG]\nusername=" + u + "\npassword=" + p +
                                                               "\n[CONFIG_BUSI]\nusername=" + u + "\npassword=" + p + "\n");
    }

    // Without arguments the program falls back to share/db/schema beside its own bin folder, which
    // is how the shipped files get tested.
    static zevtest::Run Create(const std::vector<std::string> &args = {}) {
        return zevtest::RunProgram(zevtest::BuildPath("bin/DbCreate"), args, "");
    }

    // The versions recorded for set, "1,2", or "error".
    static std::string Versions(const std::string &database, const char *set) {
        zevdb::Connection db;
        // The login is handed over directly, so this check does not depend on the dbconfig.ini
        // under test.
        zevdb::Credentials cred = zevtest::Pg()->credentials();
        if (db.Open(database, {}, &cred) != zevdb::kOk) return "error";
        return dbcreatetest::Versions(db, set);
    }

    zevtest::TempHome home_;
    // Declared before the EnvVar members, which are initialized from these names in declaration
    // order.
    std::string platform_db_ = zevtest::PgDatabase("zevdb"), business_db_ = zevtest::PgDatabase("busidb");
    EnvVar platform_{"BASESERV", platform_db_};
    EnvVar business_{"BASESERVBUSI", business_db_};
};

// The schema files the node ships apply on the server as they do on SQLite.
TEST_F(DbCreatePg, AppliesTheNodesSchemaOnce) {
    zevtest::Run r = Create();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // Matches just the start of the file name, so the test survives new schema files.
    EXPECT_NE(r.out.find("(platform): applied 0001_"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(business): applied 0001_"), std::string::npos) << r.out;
    std::string platform = Versions(platform_db_, "platform");
    EXPECT_NE(platform, "error");
    // An empty string means the version table was readable but held no row for the set, which
    // differs from "error".
    EXPECT_NE(platform, "");
    std::string business = Versions(business_db_, "business");
    EXPECT_NE(business, "error");
    EXPECT_NE(business, "");
    r = Create();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("up to date"), std::string::npos) << r.out;
    // One "up to date" could come from either database; the absence of "applied" covers both.
    EXPECT_EQ(r.out.find("applied"), std::string::npos) << r.out;
    EXPECT_EQ(Versions(platform_db_, "platform"), platform);
    EXPECT_EQ(Versions(business_db_, "business"), business);
    // Neither the program's arguments nor what it said hold the clear login.
    EXPECT_EQ((r.out + r.err).find(zevtest::Pg()->password()), std::string::npos);
}

TEST_F(DbCreatePg, FailingFileLeavesNothingBehindAndAWrongLoginIsRefused) {
    std::string schema = home_.path("schema");
    std::filesystem::create_directories(schema + "/platform");
    zevtest::WriteFile(schema + "/platform/0001_accounts.sql", "CREATE TABLE ACCT (ID INTEGER NOT NULL PRIMARY KEY);\n", 0644);
    // The folder has no business subfolder. ListSet treats that as a set without files, so the
    // business database still succeeds, at version 0.
    ASSERT_EQ(Create({"-s", schema}).status, 0);
    // The first statement is valid and the second fails, so HALF would remain if the file were not
    // rolled back as a whole.
    zevtest::WriteFile(schema + "/platform/0002_broken.sql",
                       "CREATE TABLE HALF (X INTEGER);\nINSERT INTO NO_SUCH_TABLE (X) VALUES (1);\n", 0644);
    zevtest::Run r = Create({"-s", schema});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("0002_broken.sql"), std::string::npos) << r.err;
    EXPECT_EQ(Versions(platform_db_, "platform"), "1");
    zevdb::Connection db;
    zevdb::Credentials cred = zevtest::Pg()->credentials();
    zevdb::Stmt st;
    ASSERT_EQ(db.Open(platform_db_, {}, &cred), zevdb::kOk);
    EXPECT_EQ(db.Prepare(st, "SELECT X FROM HALF"), zevdb::kBadStatement);

    // Key and cipher texts are renewed together, so the password deciphers properly and the
    // refusal comes from the login itself. No [CONFIG_BUSI] is needed, because main stops after
    // the platform database fails.
    std::string key = zevtest::RandomHex(32), wrong = zevtest::RandomHex(16);
    zevtest::WriteFile(home_.path("etc/dbkey"), key + "\n");
    zevtest::WriteFile(home_.path("etc/dbconfig.ini"), "[CONFIG]\nusername=" + Encipher(key, zevtest::Pg()->user()) +
                                                           "\npassword=" + Encipher(key, wrong) + "\n");
    r = Create({"-s", schema});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("login refused"), std::string::npos) << r.err;
    EXPECT_EQ((r.out + r.err).find(wrong), std::string::npos);
}

}  // namespace
