// compilernode.h - the fixture of a compiler test: a private node with its platform database, the
// working directory the compiler runs in, statements on the configuration tables, a run of the
// compiler, its refusals and usage errors, and the output compiled as the build compiles a plug-in's
// source.
#pragma once

#include "configrows.h"
#include "node.h"

#include "cxx/zevdb.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace zevtest {

constexpr int kFailExit = 255;  // exit(-1)

// Runs sql on the SQLite database file db as a loader that does not enforce foreign keys writes it
// (the sqlite3 shell's default): rows that name rows which are not there. 0, or the SQLite code.
inline int SqliteUnchecked(const std::string &db, const std::string &sql) {
    sqlite3 *h = nullptr;
    int rc = sqlite3_open(db.c_str(), &h);
    if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(h, 10000);
    if (rc == SQLITE_OK) rc = sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return rc;
}

// The text of out from the first from up to and including the next to after it ("" when absent).
inline std::string Between(const std::string &out, const std::string &from, const std::string &to) {
    std::size_t at = out.find(from);
    if (at == std::string::npos) return "";
    std::size_t end = out.find(to, at);
    return end == std::string::npos ? out.substr(at) : out.substr(at, end + to.size() - at);
}

// Each of pieces in out, in their order.
inline void ExpectInOrder(const std::string &out, const std::vector<std::string> &pieces) {
    std::size_t at = 0;
    for (const std::string &piece : pieces) {
        std::size_t found = out.find(piece, at);
        EXPECT_NE(found, std::string::npos) << piece;
        if (found != std::string::npos) at = found;
    }
}

class CompilerNodeTest : public ::testing::Test {
protected:
    static NodeOptions Options() {
        NodeOptions o;
        o.mailboxes.clear();
        o.databases = Databases::Platform;
        return o;
    }
    // The compiler program run with args by default; rows are written before each case, and clear
    // removes the scripts a case wrote (Clear).
    CompilerNodeTest(std::string program, std::vector<std::string> args, std::string rows = "", std::string clear = "")
        : node_(Options()), program_(std::move(program)), args_(std::move(args)), rows_(std::move(rows)),
          clear_(std::move(clear)) {}

    void SetUp() override {
        std::filesystem::create_directories(node_.home().path("obj"));
        std::filesystem::create_directories(node_.home().path("work"));
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(node_.home().path("work").c_str()), 0);
        ASSERT_EQ(db_.Open("zevdb"), 0) << db_.LastError();
        if (!rows_.empty()) Exec(rows_);
    }
    void TearDown() override {
        db_.Close();
        ASSERT_EQ(chdir(old_), 0);
    }

    void Clear() { Exec(clear_); }
    void Exec(const std::string &sql) {
        ASSERT_EQ(db_.ExecScript(sql), 0) << db_.LastError() << "\n" << sql;
        ASSERT_EQ(db_.Commit(), 0);
    }
    // Rows that break a reference, written past the foreign keys (compilernode.h SqliteUnchecked).
    void ExecUnchecked(const std::string &sql) {
        ASSERT_EQ(SqliteUnchecked(node_.home().path("data/zevdb.db"), sql), SQLITE_OK) << sql;
    }
    zevtest::Run Compile() { return node_.Exec(program_, args_); }
    zevtest::Run Compile(const std::vector<std::string> &args) { return node_.Exec(program_, args); }
    std::string Output() { return ReadFile(node_.home().path("work/out.c")); }
    bool HasOutput() { return FileExists(node_.home().path("work/out.c")); }

    // A run that the configuration ends: exit status -1, " PreCompile Fail", a line holding says (and,
    // when named, "<program>: "), no output. Answers the run.
    zevtest::Run ExpectRefused(const std::string &says, bool named = true) {
        std::filesystem::remove(node_.home().path("work/out.c"));
        zevtest::Run r = Compile();
        EXPECT_EQ(r.status, kFailExit) << r.err;
        if (named) {
            EXPECT_NE(r.err.find(program_ + ": "), std::string::npos) << r.err;
        }
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(" PreCompile Fail"), std::string::npos) << r.out;
        EXPECT_FALSE(HasOutput());
        return r;
    }

    // A command line refused with the usage text usage: exit status -1, neither output nor work file.
    void ExpectUsage(const std::vector<std::string> &args, const std::string &usage) {
        zevtest::Run r = Compile(args);
        EXPECT_EQ(r.status, kFailExit);
        EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
        EXPECT_FALSE(HasOutput());
        EXPECT_FALSE(FileExists(node_.home().path("work/out.c.tmp")));
    }

    // The output compiled as the build compiles a plug-in's source, warnings_ as errors.
    zevtest::Run CompileC() {
        std::vector<std::string> args = {"-fsyntax-only", "-std=gnu17"};
        args.insert(args.end(), warnings_.begin(), warnings_.end());
        args.insert(args.end(), {"-Werror", "-Werror=implicit-function-declaration", "-Werror=int-conversion", "-I",
                                 ZEV_SOURCE_DIR "/include", node_.home().path("work/out.c")});
        return zevtest::RunProgram(ZEV_C_COMPILER, args);
    }

    // The output out as the build takes it: its braces balance, it compiles, and a second run in the
    // same folder writes it again (the translator's side files start empty in every run).
    void ExpectBuildsAndRepeats(const std::string &out) {
        long depth = 0;
        for (char c : out) depth += c == '{' ? 1 : c == '}' ? -1 : 0;
        EXPECT_EQ(depth, 0);
        zevtest::Run c = CompileC();
        EXPECT_EQ(c.status, 0) << c.err << out;
        ASSERT_EQ(Compile().status, 0);
        EXPECT_EQ(Output(), out);
    }

    Node node_;
    zevdb::Connection db_;
    std::string program_;
    std::vector<std::string> args_;
    std::string rows_, clear_;
    std::vector<std::string> warnings_ = {"-Wall", "-Wextra", "-Wno-unused-parameter"};
    char old_[4096] = {};
};

}  // namespace zevtest
