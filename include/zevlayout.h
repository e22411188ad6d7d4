/*
 * zevlayout.h - what the generated channel-layout plug-ins and the generated ISO 8583 layout library
 * include beside kol.h, zev30.h and zevusr.h (the layout compiler's -i header): the C library calls
 * of the generated text, the message buffers and channel attributes, the tagged-field accessors, the
 * ISO 8583 codec, the script functions of the layouts, the separator, hex and DCC helpers, the log
 * masking and the channel process's pre-function.
 */
#ifndef ZEVLAYOUT_H
#define ZEVLAYOUT_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chnlhost.h"
#include "custfun30.h"
#include "globle_zev30.h"
#include "isomsg.h"
#include "kolpack.h"
#include "kolstr.h"
#include "kolsys.h"
#include "strlayout.h"
#include "zevfml.h"
#include "zevplat.h"

#endif /* ZEVLAYOUT_H */
