// A node's mailbox area made through the mailbox layer's own API, and the mailbox calls a test makes:
// read one message, take out everything waiting, write a message or a command.
//
//   zevtest::MailArea area(home, zevtest::SampleMailboxes());   // WYN_DIR = home, created, removed at the end
//   zevtest::Send(m, zevtest::kRoute);
//   zevtest::Message got = zevtest::Take(zevtest::kChannel, 15); // got.rc == 0: a message is here
#pragma once

#include "message.h"
#include "queues.h"
#include "wyn.h"
#include "zevtest.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zevtest {

// The [SHARECFG] limits of a server file.
struct AreaLimits {
    int max_mail = 20000;
    int max_app = 64;
    int store_kb = 4096;    // MailShmSize
    int block_size = 1024;
};

// The text of a server file with these limits and mailboxes.
std::string ServerFile(const std::vector<MailboxRow> &rows, const AreaLimits &limits = AreaLimits());

// The mailbox area of a home: WYN_DIR points at the home (WYN_GROUP_ID unset) while the object lives;
// the area is made with Wyn_Area_Create from etc/wynsrv.cfg under a fresh key file etc/ipckey/wyn
// (throws when that fails) and removed, with every attachment, at the end.
class MailArea {
public:
    MailArea(const TempHome &home, const std::string &server_file);
    MailArea(const TempHome &home, const std::vector<MailboxRow> &rows, const AreaLimits &limits = AreaLimits())
        : MailArea(home, ServerFile(rows, limits)) {}
    ~MailArea();
    MailArea(const MailArea &) = delete;
    MailArea &operator=(const MailArea &) = delete;

private:
    EnvVar dir_, group_;
};

// A home with a mailbox area and nothing else, for the mailbox layer's own tests (a whole node:
// node.h).
struct AreaHome {
    explicit AreaHome(const std::string &server_file) : area(home, server_file) {}
    explicit AreaHome(const std::vector<MailboxRow> &rows, const AreaLimits &limits = AreaLimits())
        : area(home, rows, limits) {}
    TempHome home;
    MailArea area;
};

// Reads the next message of mailbox mb, waiting at most ScaledSeconds(wait_seconds) (0: not at all);
// attaches for the read and detaches after it. rc 0 and a sound message (ZevMsgAccept), or the read's result.
Message Take(short mb, int wait_seconds = 0);
// Everything waiting in mb, taken out (also what is no sound message: its rc is -1).
std::vector<Message> Drain(short mb);
// Writes the message (its head and iBodylen bytes of body) to mailbox mb; the write's result.
int Send(const Message &m, short mb, short pri = 0, short cls = 0, int type = 0);
// Writes a command: a class-50 head with lCode code.
int Command(short mb, long code);

// Writes until the mailbox takes the message (a full mailbox is waited out, briefly); the write result.
int WriteWait(const std::string &msg, short mb, short pri = 0, short cls = 0, int type = 0);
// The row of mailbox mb as wynadmin -s shows it (zeroed when there is none).
Wyn_Mb_Info MailboxStat(unsigned short mb);
// Waits (at most 10 s) until n readers of mailbox mb wait in a read.
bool WaitForWaiters(unsigned short mb, unsigned n);

// A message of len bytes (at least 8) whose bytes follow from id: its first 4 bytes are id, the next 4
// its length, the rest a pattern of both.
std::string Payload(uint32_t id, size_t len);
// True when buf[0..len) is a whole Payload; its id in *id.
bool Whole(const char *buf, int len, uint32_t *id);

}  // namespace zevtest
