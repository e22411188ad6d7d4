// RouteEngine's handling of one message read from its route queue (in pgCommArea).
#pragma once

namespace route {

using SwitchDealFn = int (*)(char *);

struct Engine {
    short queue = 12;                    // the route queue (igSwitch_mq)
    SwitchDealFn switch_deal = nullptr;  // SwitchDeal of the loaded plug-in
};

// Handles the message in pgCommArea by its class: commands, roll-back notices, requests and step
// answers. Returns only when the process goes on (410003 and a failed copy to the work log end it).
void Handle(const Engine &engine);

}  // namespace route
