// RouteEngine's handling of one message read from its route queue (in pgCommArea).
#pragma once

namespace route {

using SwitchDealFn = int (*)(char *);

struct Engine {
    short queue = 12;                    // the route queue (igSwitch_mq)
    SwitchDealFn switch_deal = nullptr;  // SwitchDeal of the loaded plug-in
};

// Handles the message in pgCommArea by its class: roll-back notices, requests and step answers (the
// skeleton takes the commands). Returns only when the process goes on (a failed copy to the work log
// ends it).
void Handle(const Engine &engine);
// A message whose body is not a run of tagged fields (refused with its line): a step answer's open
// transaction is rolled back as by class 60, so that it does not wait for the time-out scan; a new
// request has no transaction yet and is dropped.
void Malformed(const Engine &engine);

}  // namespace route
