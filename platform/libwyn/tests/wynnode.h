// A private node for mailbox tests: a temporary home, WYN_DIR, a server file and a created area.
#pragma once

#include "wyn.h"
#include "zevtest.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wyntest {

struct MbRow {
    int id;
    const char *name;
    int group;
    int limit;
};

struct Limits {
    int maxMail = 20000;
    int maxApp = 64;
    int storeKb = 4096;
    int blockSize = 1024;
};

// The text of a server file with these limits and mailboxes.
std::string ServerFile(const std::vector<MbRow> &rows, const Limits &lim = Limits());

// The mailboxes most tests use, all in group 1 with room for 20000 messages.
std::vector<MbRow> StandardRows();

// Creates the area from its server file on construction (throws when that fails) and removes it, with
// every process's attachment, when it ends.
class Node {
public:
    explicit Node(const std::string &serverFile = ServerFile(StandardRows()));
    ~Node();
    Node(const Node &) = delete;
    Node &operator=(const Node &) = delete;
    zevtest::TempHome home;

private:
    std::string savedGroup_;
    bool hadGroup_ = false;
};

// A message of len bytes (at least 8) whose bytes follow from id: its first 4 bytes are id, the next 4
// its length, the rest a pattern of both.
std::string Payload(uint32_t id, size_t len);
// True when buf[0..len) is a whole Payload; its id in *id.
bool Whole(const char *buf, int len, uint32_t *id);

// Writes until the mailbox takes the message (a full mailbox is waited out, briefly); the write result.
int WriteWait(const std::string &msg, short mb, short pri = 0, short cls = 0, int type = 0);

// The row of mailbox mb as wynadmin -s shows it (zeroed when there is none).
Wyn_Mb_Info Row(unsigned short mb);
// Waits (polling, at most 10 s) until n readers of mailbox mb wait in a read.
bool WaitForWaiters(unsigned short mb, unsigned n);

}  // namespace wyntest
