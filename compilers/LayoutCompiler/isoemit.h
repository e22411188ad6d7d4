// isoemit.h - the ISO 8583 layout library (LayoutCompiler -t): one layout function
// _FunFMT_<chnl>_8583 per channel of the field table (at most 128), behind the checks they share, with
// the channel's field table for the codec's dump (IsoDumpTable_<chnl>); the dispatcher _FunFMT8583
// that a channel process binds, and _FunFMT8583Dump, the debug-file dump of a channel's messages.
//
// A field row reaches the generated code only when the codec takes it as it stands; a row outside,
// a channel without its field 1 row, or more than 128 channels end the run naming it.
#pragma once

#include <cstdio>

namespace layoutc {

void IsoLibrary(FILE *fp);

}  // namespace layoutc
