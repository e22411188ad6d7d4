// The second build of libpeerwire never consults the hand-over page: the card-network key keeps
// field 37 and the page stays where it was.
#include "globle_zev30.h"
#include "isobody.h"
#include "zev30.h"
#include "zevmatch.h"

#include <cstring>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

TEST(HandOver, SecondBuildIgnoresThePage) {
    std::string body = keytest::IsoBody("0210", keytest::CardReplyFields());
    memset(pgCommArea, 0, iMSGBUFSIZE);
    memcpy(pgCommArea + iMSGHEADLEN, body.data(), body.size());
    reinterpret_cast<MSGHEAD *>(pgCommArea)->iBodylen = (short)body.size();
    char key[kZevMatchKeyRoom];
    for (bool page : {false, true}) {
        SCOPED_TRACE(page ? "ECJT handed over" : "no page");
        if (page) {
            ASSERT_EQ(setShMem((char *)"ECJT"), 0);
        }
        EXPECT_EQ(_FunGetKey('U', (char *)"YL", key, pgCommArea), 0);
        EXPECT_STREQ(key, keytest::kCardKey);
    }
    EXPECT_NE(shmget(kZevHandOverKey, 0, 0), -1) << "the page is still there";
    char code[5] = "";
    EXPECT_EQ(getShMem(code), 0);  // the test's own page, removed
    EXPECT_STREQ(code, "ECJT");
}

}  // namespace
