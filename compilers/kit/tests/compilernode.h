// compilernode.h - the fixture of a compiler test: a private node with its platform database, the
// working directory the compiler runs in, statements on the configuration tables, a run of the
// compiler and the output compiled as the build compiles a plug-in's source.
#pragma once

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

// A SQL text literal.
inline std::string Quote(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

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

class CompilerNodeTest : public ::testing::Test {
protected:
    static NodeOptions Options() {
        NodeOptions o;
        o.mailboxes.clear();
        o.databases = Databases::Platform;
        return o;
    }
    CompilerNodeTest(std::string program, std::vector<std::string> args)
        : node_(Options()), program_(std::move(program)), args_(std::move(args)) {}

    void SetUp() override {
        std::filesystem::create_directories(node_.home().path("obj"));
        std::filesystem::create_directories(node_.home().path("work"));
        ASSERT_NE(getcwd(old_, sizeof old_), nullptr);
        ASSERT_EQ(chdir(node_.home().path("work").c_str()), 0);
        ASSERT_EQ(db_.Open("zevdb"), 0) << db_.LastError();
    }
    void TearDown() override {
        db_.Close();
        ASSERT_EQ(chdir(old_), 0);
    }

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

    zevtest::Run CompileC() {
        return zevtest::RunProgram(ZEV_C_COMPILER, {"-fsyntax-only", "-std=gnu17", "-Wall", "-Wextra", "-Wno-unused-parameter",
                                           "-Werror", "-Werror=implicit-function-declaration",
                                           "-Werror=int-conversion", "-I", ZEV_SOURCE_DIR "/include",
                                           node_.home().path("work/out.c")});
    }

    Node node_;
    zevdb::Connection db_;
    std::string program_;
    std::vector<std::string> args_;
    char old_[4096] = {};
};

}  // namespace zevtest
