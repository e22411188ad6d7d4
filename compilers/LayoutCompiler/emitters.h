// emitters.h - the layout functions of a channel, one emitter per family of pack types:
//
//   pack type 0, 5   DCC bodies                      dccemit.cpp
//   pack type 1      XML, flat tagged text           xmlemit.cpp  (libzevxml, zevxml.h)
//   pack type 7      XML2, a document tree           xmlemit.cpp  (libzevxml2, zevxml2.h), UTF-8, root "Vuvavar"
//   pack type 8      XML3, as XML2 with the encoding from sgnote1 and the root from sgnote2, names
//                    and ordinals composed at run time from the counters INT1 and INT2
//   pack type 2      fixed positions                 fixedemit.cpp
//   pack type 3      separator-delimited records     sepemit.cpp
//
// An ISO 8583 channel (pack type 4) has no emitter: its layouts are the ISO 8583 layout library's
// (isoemit.h). An emitter writes one layout function _FunFMT<id> per script of type spt_type: 9 or less
// packs pgCommArea's tagged fields into pgNewCommArea's body, more than 9 unpacks pgCommArea's body
// into tagged fields of pgNewCommArea. A line that cannot become sound C ends the run naming it.
#pragma once

#include <cstdio>

namespace layoutc {

struct Emitter {
    int (*writer)(FILE *fp, long id, short chnl, int spt_type);  // one layout function
    const char *done;  // written on standard error once every script of the channel is
};

extern const Emitter kDccEmitter;
extern const Emitter kXmlEmitter;
extern const Emitter kXml2Emitter;
extern const Emitter kXml3Emitter;
extern const Emitter kFixedEmitter;
extern const Emitter kSeparatorEmitter;

// The emitter of a pack type; a pack type without one ends the run ("*********无效渠道参数，不能预编译**********"
// and the failure exit).
const Emitter &EmitterOf(short pack);
// The layout function of every script of the channel but script 1, then the emitter's done line; -1
// when a writer fails.
int EachScript(FILE *fp, short chnl, const Emitter &emitter);

}  // namespace layoutc
