// A small host for route plug-ins: it loads one with immediate binding and defines, in place of
// RouteEngine's libraries, what a plug-in calls (the step engine, _FunFmlGet, the logic functions,
// the debug log, pgCommArea, igLogLevel), each recording its call. Fields of the message are set
// with Host::fields; the step engine's results with the *_rc members.
#pragma once

#include "plugin.h"
#include "zev30.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace routehost {

// One call of the step engine, with the position the message held when it was made.
struct StepCall {
    std::string fn;  // "Begin", "Busi", "Link", "POST"
    int a = 0, b = 0, c = 0, d = 0;
    int posi = 0;
    bool operator==(const StepCall &) const = default;
};
std::string Show(const StepCall &c);

struct Host {
    std::map<std::string, std::string> fields;  // the message body as _FunFmlGet reads it
    std::vector<StepCall> steps;
    std::vector<std::string> logic;  // "get <field>", "SEQ <len> <value> <literal> = r", "NOT x = r", ...
    std::vector<std::string> debug;  // the plug-in's debug lines
    int begin_rc = 0;                // ZEVTrnBegin's result for a new request (a step answer: -1)
    int busi_rc = 0, link_rc = 0, post_rc = 0;

    void Clear() {
        steps.clear();
        logic.clear();
        debug.clear();
    }
};

Host &Current();
MSGHEAD &Head();

// A message as the channel sends it: Proc_step 1, position 0, the business number and the code.
void NewRequest(const std::string &busi, const std::string &code);

// A route plug-in of the build, loaded with RTLD_NOW for the test's life.
class Plugin {
public:
    explicit Plugin(const std::string &file);
    // SwitchDeal(pgCommArea), with the recordings cleared first.
    int Deal();
    bool loaded() const { return deal_ != nullptr; }

private:
    zevtest::Plugin lib_;
    int (*deal_)(char *);
};

}  // namespace routehost
