/*
 * zevroute.h - what the generated route plug-ins include beside kol.h and globle_zev30.h (the route
 * compiler's -i header): the C library calls of the generated text and the platform's step engine,
 * field accessors, debug log and logic functions (zevusr.h).
 */
#ifndef ZEVROUTE_H
#define ZEVROUTE_H

#include <stdlib.h>
#include <string.h>

#include "zevusr.h"

#endif /* ZEVROUTE_H */
