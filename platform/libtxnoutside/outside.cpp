// The outside user functions the delivered flow scripts call: each does the common part of its side
// of the exchange (device reply, card-network request or reply) through the common user functions,
// which resolve in FlowEngine.
#include "txnoutside.h"

#include "txnfun.h"

#define DEVICE_REPLY(name) \
    extern "C" int name(void) { return _pcommon_dask_out(); }
#define CUPS_REQUEST(name) \
    extern "C" int name(void) { return _pcommon_cups_in(); }
#define CUPS_REPLY(name) \
    extern "C" int name(void) { return _pcommon_cups_out(); }

DEVICE_REPLY(_P3124_hodi_out)
DEVICE_REPLY(_P3134_hodi_out)
DEVICE_REPLY(_P3300_hodi_out)
DEVICE_REPLY(_P4020_hodi_out)
DEVICE_REPLY(_P8001_hodi_out)
DEVICE_REPLY(_p4093_sorp_out)
DEVICE_REPLY(_p4094_sorp_out)
CUPS_REQUEST(_P3124_cups_in)
CUPS_REQUEST(_P3300_cups_in)
CUPS_REQUEST(_P4020_cups_in)
CUPS_REPLY(_P3124_cups_out)
CUPS_REPLY(_P3300_cups_out)
CUPS_REPLY(_P4020_cups_out)
