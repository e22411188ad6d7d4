// isoemit.h - the layouts of the ISO 8583 layout library (LayoutCompiler -t): one function
// _FunFMT_<chnl>_8583 per channel of the field table, behind the checks they share.
#pragma once

#include <cstdio>
#include <string>

namespace layoutc {

// The static checks every layout calls, written once ahead of the first layout.
void IsoChecks(FILE *fp);
// The layout of channel chnl from its field rows; a row the codec cannot take as it stands, or a
// channel without its field 1 row, ends the run naming it.
int SetFunFmlDesc_ISO(FILE *fp, short chnl);
// The channel's field table as the codec's dump reads it (IsoDumpTable_<chnl>), from rows the layout
// of the channel has already taken.
void SetIsoDumpTable(FILE *fp, short chnl);
// Ends the run naming where when the field row n cannot be coded as it stands.
void IsoFieldRow(long n, const std::string &name, long type, long fill, long len, const std::string &optional,
                 const std::string &where);

}  // namespace layoutc
