// _vcommon_atm_in with a _FunInitValue_BREL of the test's own that fails: the request gets P02.
#include "txntest.h"

#include "txnfun.h"

using namespace txntest;

extern "C" int _FunInitValue_BREL(void) { return -1; }
extern "C" int _FunFillFmlVar(char *, int, int, int) { return 0; }

namespace {

TEST(VcommonAtmIn, AFailedRequestHeadIsP02) {
    Load("312600", {{"sZevRespCode", "000"}});
    EXPECT_EQ(_vcommon_atm_in(), -1);
    EXPECT_EQ(F("sZevRespCode"), "P02");
}

}  // namespace
