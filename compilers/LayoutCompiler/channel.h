// channel.h - the channel-level functions of a channel's layout plug-in, in the order the output
// holds them: the prototypes of the layout functions, _FunFMTLoadd (the channel's attributes) with
// doFunPRE and doFunAFT, UpdataTrncode (outer codes to inner ones), _FunFMT1 and the dispatcher
// doFunFMT. Each answers 0, or -1 when the channel's row cannot be read; a row that cannot become
// sound C ends the run naming it.
//
// doFunFMT refuses a dispatch row that could never be taken or would not build: of class 0, with the
// key of an earlier row, naming a layout script the channel does not have, and in an ISO 8583 channel
// one of a class other than 12 and 22 or without a bitmap the library takes. An ISO 8583 channel's
// plug-in reaches the library through its pointer _FunFMT8583, which the channel process binds: the
// plug-in declares it (also without a script row 8583) and answers FAIL with an error line while it
// is not bound.
#pragma once

#include <cstdio>

namespace layoutc {

constexpr short kIsoPackType = 4;  // an ISO 8583 channel: its layouts are the ISO 8583 layout library's

// The channel's pack type, known once SetFunLoadChannel has read the channel's row.
extern short g_pack_type;

int SetFunDesc(FILE *fp, short chnl);
int SetFunLoadChannel(FILE *fp, short chnl);
int SetFunUpdataTrncode(FILE *fp, short chnl);
int SetFunFMT1(FILE *fp, short chnl);
int SetFundoFunFMT(FILE *fp, short chnl);

}  // namespace layoutc
