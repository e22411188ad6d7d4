// The mailboxes of the mailbox layer's tests, in an area of a private home (zevtest::AreaHome).
#pragma once

#include "mailbox.h"

#include <string>
#include <vector>

namespace wyntest {

// The mailboxes most tests use, all in group 1 with room for 20000 messages.
inline std::vector<zevtest::MailboxRow> StandardRows() {
    return {{11, "WORKREV"}, {16, "MONSYS"}, {17, "OUTRET"}, {610, "PORT610"}, {800, "ROUTE800"}, {900, "RESULT"}};
}

// A private home with an area of the standard mailboxes, or of a server file.
struct Node : zevtest::AreaHome {
    Node() : zevtest::AreaHome(StandardRows()) {}
    explicit Node(const std::string &server_file) : zevtest::AreaHome(server_file) {}
};

}  // namespace wyntest
