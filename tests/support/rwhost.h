// The host behind link mailbox 993 of a whole node (zevnode.h), as the recovery worker's tests play it.
#pragma once

#include "zevnode.h"

#include "zev30.h"

namespace rwtest {

// The host's answer to a message it got at the link mailbox, as the outbound side writes it: to the
// route queue for a step (class 11), to the work log for a reversal (class 21). The write's result.
inline int HostAnswers(zevnode::AppNode &node, zevnode::Message m, short cls, long lcode) {
    MSGHEAD &h = m.head();
    short to = cls == MSGCLASS_REQUEST ? zevnode::kRoute : iMBWORKREV;
    h.iMsgClass = cls;
    h.lCode = lcode;
    h.iSrcMQ = zevnode::kLink;
    h.iDestMQ = to;
    return node.Write(m, to);
}

}  // namespace rwtest
