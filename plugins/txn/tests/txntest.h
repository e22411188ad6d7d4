// What the user-function tests share: a private node with the business database open in this
// process, the message in pgCommArea, and rows of the journal and the cash account.
#pragma once

#include "node.h"

#include "dbaccess.h"
#include "globle_zev30.h"
#include "kolsys.h"
#include "zevfml.h"
#include "cxx/zevdb.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace txntest {

using FieldList = std::initializer_list<std::pair<const char *, std::string>>;

// The time the front server stamped the tests' requests with (lBegintime): 2026-12-16 12:00:00 UTC.
constexpr long kBegan = 1797422400;

// A message of inner code trncode with these fields, begun at kBegan.
inline zevtest::Message Make(const char *trncode, FieldList fields, int trnid) {
    zevtest::Message m;
    m.head().lTrnid = trnid;
    m.head().lBegintime = kBegan;
    strncpy(m.head().aTrncode, trncode, sizeof m.head().aTrncode - 1);
    strncpy(m.head().BusiNum, "10007", sizeof m.head().BusiNum - 1);
    for (const auto &[name, value] : fields) m.set(name, value);
    return m;
}

// pgCommArea := a message of inner code trncode with these fields.
inline void Load(const char *trncode, FieldList fields, int trnid = 4711) {
    memcpy(pgCommArea, Make(trncode, fields, trnid).data(), sizeof pgCommArea);
}

inline std::string F(const char *name) { return _FunFmlGet(const_cast<char *>(name)); }
inline bool Has(const char *name) {
    return strstr(pgCommArea + iMSGHEADLEN, (std::string("<") + name + ">").c_str()) != nullptr;
}
inline void Put(const char *name, const std::string &value) {
    _ZEVFmlSet(const_cast<char *>(name), const_cast<char *>(value.c_str()));
}

// A statement prepared on the process connection, with text values bound in order; the SQLCODE.
inline int Prepare(zevdb::Stmt &st, zevdb::Sql sql, std::initializer_list<std::string> values) {
    int rc = zevdb::ProcessConnection().Prepare(st, sql);
    int at = 1;
    for (const std::string &v : values)
        if (rc == 0) rc = st.Bind(at++, v);
    return rc;
}

// One statement on the process connection, with text values bound in order; its SQLCODE.
inline int Sql(zevdb::Sql sql, std::initializer_list<std::string> values = {}) {
    zevdb::Stmt st;
    int rc = Prepare(st, sql, values);
    if (rc == 0) rc = st.Exec();
    return rc;
}

// One number (the first column of the first row) of a query with text values bound; -999 on failure.
inline long Number(zevdb::Sql sql, std::initializer_list<std::string> values = {}) {
    zevdb::Stmt st;
    int rc = Prepare(st, sql, values);
    long n = -999;
    if (rc == 0) rc = st.Fetch();
    if (rc == 0) rc = st.Get(1, n);
    return rc == 0 ? n : -999;
}

inline void Account(const std::string &unit, const std::string &ccy, long balance) {
    zevdb::Stmt st;
    int rc = zevdb::ProcessConnection().Prepare(st, "INSERT INTO CASH_ACCOUNT (UNIT_ID, CCY, BALANCE) VALUES (?, ?, ?)");
    if (rc == 0) rc = st.Bind(1, unit);
    if (rc == 0) rc = st.Bind(2, ccy);
    if (rc == 0) rc = st.Bind(3, balance);
    if (rc == 0) rc = st.Exec();
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
}

inline long Balance(const std::string &unit, const std::string &ccy) {
    return Number("SELECT BALANCE FROM CASH_ACCOUNT WHERE UNIT_ID = ? AND CCY = ?", {unit, ccy});
}

// The withdrawal tests' device and card: BIN 622202 is the bank's own.
constexpr const char *kDev = "ATM00001";
constexpr const char *kCard = "6222020200112233";

// The device's row and the bank's own BIN, committed.
inline void DeviceAndOwnBin() {
    ASSERT_EQ(Sql("INSERT INTO ATM_DEVICE (DEV_ID, BRANCH_ID, STATUS) VALUES (?, '001', '0')", {kDev}), 0);
    ASSERT_EQ(Sql("INSERT INTO CARD_BIN (BIN, CARD_NAME) VALUES ('622202', 'own debit card')"), 0);
    ASSERT_EQ(zevdb::ProcessConnection().Commit(), 0);
}

// pgCommArea := the request of inner code trncode from the tests' device for kCard: its trace and
// amount, and its PIN block when pin is given.
inline void DeviceRequest(const char *trncode, const std::string &trace, const char *amount, int trnid,
                          const char *pin = nullptr) {
    zevtest::Message m = Make(trncode,
                              {{"sDevID", kDev},
                               {"sDevDate", "20261216"},
                               {"sDevTime", "101010"},
                               {"sDevTraceNum", trace},
                               {"sAccNo", kCard},
                               {"sCurrency", "CNY"},
                               {"sTranAmt", amount},
                               {"sAtmCirNo", "CIR1"},
                               {"sTellerNum", "T00001"}},
                              trnid);
    if (pin != nullptr) m.set("sPinBlock", pin);
    memcpy(pgCommArea, m.data(), sizeof pgCommArea);
}

// The host's reply to a withdrawal's link step, put into pgCommArea: resp as its response codes, the
// device's trace as its audit number.
inline void HostReply(const char *resp, const std::string &trace) {
    Put("CS_resp_code", resp);
    Put("CS_addtnl_respcode", resp);
    Put("CS_systrc_audit_num", trace);
    Put("CS_acq_instresvd", "T00001");
    Put("CS_switching_data", "H0000001|20261216|branch 001|000000990000");
}

// A node of its own with the business database (made by DbCreate) open as the process connection:
// SQLite files, or databases on the program's PostgreSQL server when built with ZEV_TEST_PG.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZEVDbopenbusi(), 0);
        igLogLevel = 2;
    }
    void TearDown() override {
        igLogLevel = 0;
        zevdb::ProcessConnection().Rollback();
        ZEVDbclose();
    }
    static zevtest::NodeOptions Options() {
        zevtest::NodeOptions o;
        o.mailboxes = {};
        o.databases = zevtest::Databases::Both;
#ifdef ZEV_TEST_PG
        o.on_server = true;  // the program's private server (it runs zevtest::PgEnvironment)
#endif
        return o;
    }
    zevtest::Node node_{Options()};
};

}  // namespace txntest
