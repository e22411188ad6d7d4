// Numbered platform messages: reported into the debug log with their code.
#include "kolsys.h"
#include "zevplat.h"

extern "C" int ZEVMsgsend(long code, const char *text) {
    kolDebugerr("ZEVMsgsend code=[%ld] text=[%s]", code, text != nullptr ? text : "");
    return 0;
}
