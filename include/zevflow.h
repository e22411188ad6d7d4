/*
 * zevflow.h - what the generated flow plug-ins include (the flow compiler's -i header): the C library
 * calls of the generated text, the platform's field accessors, debug log and logic functions
 * (zevusr.h), the units of work (dbaccess.h) and the user functions the flow scripts call.
 */
#ifndef ZEVFLOW_H
#define ZEVFLOW_H

#include <stdlib.h>
#include <string.h>

#include "zevusr.h"
#include "logic.h"
#include "dbaccess.h"
#include "txnfun.h"
#include "txnoutside.h"

#endif /* ZEVFLOW_H */
