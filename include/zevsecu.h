/*
 * zevsecu.h - what the generated security plug-ins include (the guard compiler's -i header): the C
 * library calls of the generated text, the platform's field accessors, debug log and logic functions
 * (zevusr.h), the security-module calls and the account check the security scripts use.
 */
#ifndef ZEVSECU_H
#define ZEVSECU_H

#include <stdlib.h>
#include <string.h>

#include "zevusr.h"
#include "logic.h"
#include "hsmcall.h"
#include "txnfun.h"

#endif /* ZEVSECU_H */
