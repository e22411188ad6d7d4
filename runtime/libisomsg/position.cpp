// The codec position of the process, for layouts that unpack from a position set beforehand.
#include "globle_zev30.h"
#include "isomsg.h"

extern "C" int _FunSet8583UnPackPos(int iCurPos) {
    igPosition = iCurPos - 1;
    return 0;
}
