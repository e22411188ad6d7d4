/*
 * kol.h - the base layer: result codes shared by the base libraries and the headers of the debug log,
 * the string helpers and the tagged field body.
 *
 * Base libraries (libkolmem30, libkolstr30) answer 10000 for success, 10001 for failure, 10002 when
 * pack memory has no room, 10003 for a missing argument and 10004 for a timed-out receive. Most other
 * functions answer SUCCESS (0) or FAIL (-1).
 */
#ifndef KOL_H
#define KOL_H

#define SUCCESS 0
#define FAIL    (-1)

#ifndef TRUE
#define TRUE  1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define KOL_SUCCESS   10000  /* done */
#define KOL_FAIL      10001  /* failed */
#define KOL_NOSPACE   10002  /* pack memory has no room */
#define KOL_NOARG     10003  /* an argument is missing */
#define KOL_TIMEOUT   10004  /* a timed receive ended without a message */

#include "kolsys.h"
#include "kolstr.h"
#include "kolpack.h"

#endif /* KOL_H */
