/*
 * Keeps one global Host and one global message buffer, and everything here works on those two. A
 * test fills the buffer and the Host's fields and results, Deal hands the buffer to SwitchDeal,
 * and the extern "C" functions that the plug-in calls back append what they saw to the Host's
 * lists. Deal empties the lists but leaves the message as the last step left it, so repeated Deal
 * calls carry one transaction forward until NewRequest wipes the buffer.
 */
#include "routehost.h"

#include "globle_zev30.h"
#include "kol.h"
#include "logic.h"
#include "zevfml.h"
#include "zevsys.h"
#include "zevtest.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// ---- what RouteEngine would define ----

char pgCommArea[iMSGBUFSIZE];
short igLogLevel = 1;

namespace routehost {

namespace {

Host g_host;
std::string g_value;  // _FunFmlGet's buffer: overwritten by its next call, as the accessor's is

int Record(const char *fn, int a, int b, int c, int d) {
    // The position is read from the message at the moment of the call, so a plug-in has to store
    // iFlowPosi before it calls the step.
    g_host.steps.push_back({fn, a, b, c, d, Head().iFlowPosi});
    return 0;
}

}  // namespace

Host &Current() { return g_host; }
MSGHEAD &Head() { return *reinterpret_cast<MSGHEAD *>(pgCommArea); }

std::string Show(const StepCall &c) {
    char text[128];
    snprintf(text, sizeof text, "%s(%d, %d, %d, %d) posi %d", c.fn.c_str(), c.a, c.b, c.c, c.d, c.posi);
    return text;
}

// Clears the fields too, so a test sets them after this call; the *_rc results stay as they were.
void NewRequest(const std::string &busi, const std::string &code) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    MSGHEAD &h = Head();
    snprintf(h.BusiNum, sizeof h.BusiNum, "%s", busi.c_str());
    snprintf(h.aTrncode, sizeof h.aTrncode, "%s", code.c_str());
    h.Proc_step = 1;
    h.iMsgClass = MSGCLASS_REQUEST;
    h.iTrnBlockId = -1;
    g_host.fields.clear();
}

// lib_ is declared before deal_, so the library is open when its symbol is looked up.
Plugin::Plugin(const std::string &file) : lib_(file), deal_(lib_.Find<int (*)(char *)>("SwitchDeal")) {}

int Plugin::Deal() {
    g_host.Clear();
    return deal_(pgCommArea);
}

}  // namespace routehost

using routehost::Head;

extern "C" {

// The call is recorded before the checks, so a refused Begin shows in steps as well. Sending a
// step raises Proc_step from 1 to 2, and from then on Begin answers -1.
int ZEVTrnBegin(void) {
    routehost::Record("Begin", 0, 0, 0, 0);
    if (Head().Proc_step != 1) return -1;
    if (routehost::g_host.begin_rc != 0) return routehost::g_host.begin_rc;
    Head().iTrnBlockId = 7;
    Head().iSwitch_num = 1;
    return 0;
}

int ZEVTrnBusi(short iDestMbId, short iStepTimeOut, short ilRevMode, short iSwitch_num) {
    routehost::Record("Busi", iDestMbId, iStepTimeOut, ilRevMode, iSwitch_num);
    ++Head().Proc_step;
    return routehost::g_host.busi_rc;
}

int ZEVTrnLink(short iDestMbId, short iTimeOut, short iRevMode, short iSwitch_num) {
    routehost::Record("Link", iDestMbId, iTimeOut, iRevMode, iSwitch_num);
    ++Head().Proc_step;
    return routehost::g_host.link_rc;
}

int ZEVTrnPOST(short iDestMbId, short iPostNum, short iEndFlag, short iSwitch_num) {
    routehost::Record("POST", iDestMbId, iPostNum, iEndFlag, iSwitch_num);
    ++Head().Proc_step;
    return routehost::g_host.post_rc;
}

// A missing field reads as an empty string. The pointer holds one value at a time, so a caller
// comparing two fields must copy the first.
char *_FunFmlGet(char *name) {
    routehost::g_host.logic.push_back(std::string("get ") + name);
    auto it = routehost::g_host.fields.find(name);
    routehost::g_value = it != routehost::g_host.fields.end() ? it->second : "";
    return routehost::g_value.data();
}

// Logs the full length but at most eight characters of the value: "123456789" against "000" gives
// "SEQ 9 12345678... 000 = 0".
short _FunSEQ(char *value, char *literal) {
    short r = strcmp(value, literal) == 0 ? 1 : 0;
    std::string v(value);
    if (v.size() > 8) v = v.substr(0, 8) + "...";
    routehost::g_host.logic.push_back("SEQ " + std::to_string(strlen(value)) + " " + v + " " + literal + " = " +
                                      std::to_string(r));
    return r;
}

short _FunNOT(int x) {
    short r = x == 0 ? 1 : 0;
    routehost::g_host.logic.push_back("NOT " + std::to_string(x) + " = " + std::to_string(r));
    return r;
}

// Being a function, it has both operands evaluated before the call, so field reads in either one
// are logged whatever the other gives.
short _FunOR(int x, int y) {
    short r = x != 0 || y != 0 ? 1 : 0;
    routehost::g_host.logic.push_back("OR " + std::to_string(x) + " " + std::to_string(y) + " = " +
                                      std::to_string(r));
    return r;
}

short _FunOR3(int x, int y, int z) {
    short r = x != 0 || y != 0 || z != 0 ? 1 : 0;
    routehost::g_host.logic.push_back("OR3 " + std::to_string(x) + " " + std::to_string(y) + " " +
                                      std::to_string(z) + " = " + std::to_string(r));
    return r;
}

int kolDebug(const char *fmt, ...) {
    char line[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    routehost::g_host.debug.push_back(line);
    return 0;
}

}  // extern "C"
