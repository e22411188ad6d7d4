// A node whose database was not brought up to date with the build: every program that opens it
// refuses to start, non-zero, with one line in its debug file that names the database, the version it
// holds, the version this build needs and DbCreate; once DbCreate has brought it up, the program starts.
#include "zevnode.h"
#include "zevschema.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>

using namespace zevnode;

namespace {

namespace fs = std::filesystem;

struct Program {
    const char *set;  // the database it opens: "platform" (BASESERV) or "business" (BASESERVBUSI)
    const char *name;
    std::vector<std::string> args;
    const char *log;
    bool daemon;          // forks away (Start) or stays in the foreground (Launch)
    const char *started;  // its line once it serves
};

void PrintTo(const Program &p, std::ostream *os) { *os << p.name; }

const Program kPrograms[] = {
    // The mailbox engines: the database opened before the read loop.
    {"business", "FlowEngine", {"-q", "991"}, kFlowLog, true, "事务处理模块启动成功"},
    {"platform", "NodeWatch", {"-d", "nw.debug"}, "nw.debug", false, nullptr},
    // The recovery worker's scan process (the one it starts as): its message processes end alike.
    {"platform", "RecoveryWorker", {"-p", "1"}, "WorkLog.debug_MbDeal", false, nullptr},
    // A link program: its link rows read through the configuration loaders.
    {"platform", "OutLinkClient", {"-m", "993", "-n", "link993"}, "OutLinkClient.debug_993", false, nullptr},
};

class SchemaCheck : public ::testing::TestWithParam<Program> {
protected:
    static zevtest::NodeOptions Options() {
        zevtest::NodeOptions o = SampleOptions();
        o.mailboxes.push_back({16, "MONSYS"});  // NodeWatch's
        return o;
    }

    // Makes the node's database of set anew from the build's schema files less the newest of that set:
    // it holds every version of the set but the last, as a node that was not upgraded does.
    void MakeBehind(const std::string &set) {
        const fs::path schema = node.home().path("old-schema");
        fs::copy(zevtest::BuildPath("share/db/schema"), schema, fs::copy_options::recursive);
        fs::path newest;
        for (const auto &f : fs::directory_iterator(schema / set))
            if (newest.empty() || f.path().filename() > newest.filename()) newest = f.path();
        ASSERT_FALSE(newest.empty());
        fs::remove(newest);
        const std::string db = set == "business" ? "busidb" : "zevdb";
        for (const char *ext : {".db", ".db-wal", ".db-shm"}) fs::remove(node.home().path("data/" + db + ext));
        zevtest::Run r = node.Exec("DbCreate", {"-s", schema.string()});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    zevtest::EnvVar node_id{"AP_NODE_ID", "1"};
    zevtest::EnvVar comout{"ZEV_COMOUT_ID", "1"};
    AppNode node{Options()};
};

TEST_P(SchemaCheck, AProgramRefusesADatabaseOneSchemaBehindNamingDbCreate) {
    const Program &p = GetParam();
    ASSERT_NO_FATAL_FAILURE(MakeBehind(p.set));
    const bool business = std::string(p.set) == "business";
    const int needed = business ? kZevSchemaBusiness : kZevSchemaPlatform;
    const std::string line = std::string("database ") + (business ? "busidb (BASESERVBUSI)" : "zevdb (BASESERV)") +
                             " holds " + p.set + " schema version " + std::to_string(needed - 1) +
                             ", this build needs " + std::to_string(needed) + ": bring it up to date with DbCreate";

    // A daemon's starter is told the start failed; a program in the foreground ends.
    int code = 0;
    if (p.daemon) {
        EXPECT_EQ(node.Start(p.name, p.args, p.log, "", &code), -1);
    } else {
        pid_t pid = node.Launch(p.name, p.args);
        ASSERT_GT(pid, 0);
        code = node.Wait(pid, 30000);
    }
    EXPECT_NE(code, 0);
    EXPECT_NE(code, -1) << "still running";
    const std::string log = node.Debug(p.log);
    EXPECT_EQ(zevtest::Count(log, line), 1) << log;
    EXPECT_EQ(zevtest::Count(log, "DbCreate"), 1) << log;
    if (p.started != nullptr) {
        EXPECT_EQ(log.find(p.started), std::string::npos) << log;
    }
    if (std::string(p.name) == "OutLinkClient") {
        EXPECT_EQ(log.find("准备启动侦听进程"), std::string::npos) << log;
    }

    // DbCreate applies the missing file; the program then starts.
    zevtest::Run r = node.Exec("DbCreate", {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (p.started == nullptr) return;
    pid_t pid = node.Start(p.name, p.args, p.log, p.started);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(node.Logged(p.log, p.started)) << node.Debug(p.log);
    EXPECT_EQ(node.Stop(pid, kFlow), 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, SchemaCheck, ::testing::ValuesIn(kPrograms),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
