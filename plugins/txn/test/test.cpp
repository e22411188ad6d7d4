// The sample user-function library: one function that does nothing and succeeds.
#include "txnfun.h"

extern "C" int test(void) { return 0; }
