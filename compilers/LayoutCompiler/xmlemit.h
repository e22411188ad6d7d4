// xmlemit.h - the layout functions of channels whose body is XML.
//
//   pack type 1 (XML)   flat tagged text through the tag helpers of libzevxml (zevxml.h)
//   pack type 7 (XML2)  a document tree through libzevxml2 (zevxml2.h), UTF-8, root "Vuvavar"
//   pack type 8 (XML3)  as XML2 with the encoding from sgnote1 and the root from sgnote2; names and
//                       ordinals composed at run time from the counters INT1 and INT2
//
// Each variant has a script loop (every script of the channel but script 1) and a function writer
// (one _FunFMT<id>), called by the driver as the other emitters are. Lines are read from
// M03_XmlLine; a row that cannot become sound C ends the run naming it.
#pragma once

#include <cstdio>

namespace layoutc {

int SetFunFmlDesc_XML(FILE *fp, short chnl);
int SetFunFmlDesc_XML2(FILE *fp, short chnl);
int SetFunFmlDesc_XML3(FILE *fp, short chnl);
int SetFunFmlDesc_XML_desc(FILE *fp, long id, short chnl, int spt_type);
int SetFunFmlDesc_XML2_desc(FILE *fp, long id, short chnl, int spt_type);
int SetFunFmlDesc_XML3_desc(FILE *fp, long id, short chnl, int spt_type);

}  // namespace layoutc
