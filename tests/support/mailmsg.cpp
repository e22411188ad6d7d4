// Messages through mailboxes (mailbox.h): the part of the mailbox helpers that checks what it reads
// as a platform message (libzevsys30).
#include "mailbox.h"

#include "globle_zev30.h"

namespace zevtest {

static_assert(kWorkLog == iMBWORKREV);

namespace {
// One read of mailbox mb; *taken tells whether a message was taken out (sound or not).
Message Read(short mb, int wait_seconds, bool *taken) {
    Message m;
    *taken = false;
    m.rc = ZEVMBattach(mb);
    if (m.rc != 0) return m;
    m.len = iMAXMSGLEN;
    m.rc = ZEVMBreadnw(m.data(), &m.len, &m.src, &m.pri, &m.cls, &m.type, wait_seconds);
    *taken = m.rc == 0;
    if (m.rc == 0 && ZevMsgAccept(m.data(), m.len) != 0) m.rc = -1;
    ZEVMBdetach();
    return m;
}
}  // namespace

Message Take(short mb, int wait_seconds) {
    bool taken;
    return Read(mb, ScaledSeconds(wait_seconds), &taken);
}

std::vector<Message> Drain(short mb) {
    std::vector<Message> all;
    for (;;) {
        bool taken;
        Message m = Read(mb, 0, &taken);
        if (!taken) return all;
        all.push_back(std::move(m));
    }
}

int Send(const Message &m, short mb, short pri, short cls, int type) {
    return ZEVMBwrite(m.data(), m.length(), mb, pri, cls, type);
}

int Command(short mb, long code) {
    Message m;
    m.head().iMsgClass = MSGCLASS_COMMAND;
    m.head().lCode = code;
    return Send(m, mb);
}

}  // namespace zevtest
