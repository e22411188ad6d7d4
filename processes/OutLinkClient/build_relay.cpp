// The relay build: kind 'T' hands its requests to the agency relay.
#include "olc.h"

namespace olc {
int ProcessMessage_Tux(ClientCfgDef row);
const Build kBuild = {ProcessMessage_Tux, 0, false};
}  // namespace olc
