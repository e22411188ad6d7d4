// The message type of the current message, and its turn to 0420 on a reversal request.
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolpack.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs one table of cases through _nAutoRevSetMsgValue. For a row, the class goes into the message
// head and the stored text, if there is one, into the field sMsgType. The returned type is then
// compared, and the field is read back to see whether the call rewrote it.
struct Case {
    const char *stored;  // nullptr: no field
    short msg_class;
    const char *type;
    const char *after;  // the field afterwards
};

TEST(IsoMsgType, ReadTrimmedAndTurnedForReversals) {
    zevtest::TempHome home;
    // The cut to four characters comes before the trimming: " 0200" becomes " 020" and then "020",
    // not "0200".
    const Case cases[] = {
        {"0200", MSGCLASS_REQUEST, "0200", "0200"},
        {"0200XYZ", MSGCLASS_REQUEST, "0200", "0200XYZ"},  // the first four characters
        {"02  ", MSGCLASS_REQUEST, "02", "02  "},
        {" 0200", MSGCLASS_REQUEST, "020", " 0200"},
        {nullptr, MSGCLASS_REQUEST, "", nullptr},
        {"0200", MSGCLASS_REVERSAL, "0420", "0420"},
        {"0400", MSGCLASS_REVERSAL, "0420", "0420"},
        {nullptr, MSGCLASS_REVERSAL, "0420", "0420"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stored ? c.stored : "(none)") + " class " + std::to_string(c.msg_class));
        // Without this, a field set by the previous row would still be there in the rows that
        // store none.
        memset(pgCommArea, 0, sizeof pgCommArea);
        auto *head = reinterpret_cast<MSGHEAD *>(pgCommArea);
        head->iMsgClass = c.msg_class;
        char name[] = "sMsgType";
        if (c.stored != nullptr) {
            ASSERT_EQ(FmlSet(name, const_cast<char *>(c.stored), pgCommArea), 0);
        }
        EXPECT_STREQ(_nAutoRevSetMsgValue(), c.type);
        char after[64];
        int rc = FmlGet(name, after, pgCommArea);
        // Asking for the type of a request that has none must not create the field.
        if (c.after == nullptr) {
            EXPECT_EQ(rc, -1);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(after, c.after);
        }
    }
}

}  // namespace
