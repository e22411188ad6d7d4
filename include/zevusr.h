/*
 * zevusr.h - what generated plug-in code compiles against besides kol.h, zev30.h and globle_zev30.h:
 * the field accessors, the step engine, the ISO 8583 codec, the XML helpers, the database bracket,
 * the logic functions of the conditions and the few values the generated loops use.
 */
#ifndef ZEVUSR_H
#define ZEVUSR_H

#include "kol.h"
#include "zev30.h"
#include "globle_zev30.h"
#include "zevplat.h"
#include "zevfml.h"
#include "zevsys.h"
#include "isomsg.h"
#include "zevxml.h"
#include "dbaccess.h"
#include "logic.h"

#define PACK          0       /* direction flags of the layouts: 0 packs, any other value unpacks */
#define UNPACK        1
#define iFLDVALUELEN  32767   /* size of the value buffers of the generated ISO 8583 layouts */

#endif /* ZEVUSR_H */
