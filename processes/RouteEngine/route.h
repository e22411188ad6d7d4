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

}  // namespace route
