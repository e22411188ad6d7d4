// The keep-alive builds (ZEV_OLC_KEEPALIVE 1 or 2) and the plain build (ZEV_OLC_PLAIN): no relay;
// a 'T' row gets the generic worker.
#include "olc.h"

#ifndef ZEV_OLC_KEEPALIVE
#define ZEV_OLC_KEEPALIVE 0
#endif
#ifndef ZEV_OLC_PLAIN
#define ZEV_OLC_PLAIN 0
#endif

namespace olc {
const Build kBuild = {nullptr, ZEV_OLC_KEEPALIVE, ZEV_OLC_PLAIN != 0};
}  // namespace olc
