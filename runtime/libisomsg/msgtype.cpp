// The message type of the current message, as reversal handling needs it.
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolstr.h"
#include "zevfml.h"

#include <cstring>

extern "C" char *_nAutoRevSetMsgValue(void) {
    static char type[5];
    char name[] = "sMsgType";
    const char *v = _FunFmlGet(name);
    memset(type, 0, sizeof type);
    strncpy(type, v != nullptr ? v : "", 4);
    StrTrim(type, 'b');
    if (reinterpret_cast<const MSGHEAD *>(pgCommArea)->iMsgClass == MSGCLASS_REVERSAL) {
        char reversal[] = "0420";
        _ZEVFmlSet(name, reversal);
        memcpy(type, reversal, sizeof type);
    }
    return type;
}
