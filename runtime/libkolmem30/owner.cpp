// The owner rule of the node's segments and semaphore sets.
#include "owner.h"

#include "kolsys.h"

#include <cerrno>
#include <unistd.h>

namespace kolmem {

// Compares owner and creator with the effective user and lets no group or other permission bit
// through: mode 0600 passes, 0640 does not. A refusal is logged with the values that caused it.
bool OwnedHere(const ipc_perm &perm, bool read, const char *call, key_t key, const char *what, int id) {
    uid_t me = geteuid();
    if (read && perm.uid == me && perm.cuid == me && (perm.mode & 077) == 0) return true;
    kolDebugerr("%s(key=0x%08x): %s %d is owned by uid %u (creator uid %u) with mode %04o, not this user's (uid %u) "
                "closed to others: refused",
                call, static_cast<unsigned>(key), what, id, static_cast<unsigned>(perm.uid),
                static_cast<unsigned>(perm.cuid), perm.mode & 0777, static_cast<unsigned>(me));
    // Set after the log call, which could change errno.
    errno = EACCES;
    return false;
}

}  // namespace kolmem
