// PgEnvironment: the program's private PostgreSQL server (pgserver.h) started before its first test
// and stopped after its last; every test is skipped when the server binaries are missing. A test
// program registers it once, at namespace scope:
//     const auto *const g_server = ::testing::AddGlobalTestEnvironment(new zevtest::PgEnvironment);
// Include it after kol.h: it brings gtest, whose FAIL kol.h would redefine.
#pragma once

#include "pgserver.h"

#include <gtest/gtest.h>

namespace zevtest {

class PgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (PgServer::BinDir().empty()) GTEST_SKIP() << "the PostgreSQL server binaries are not installed";
        std::string why = StartPg();
        if (!why.empty()) FAIL() << why;
    }
    void TearDown() override { StopPg(); }
};

}  // namespace zevtest
