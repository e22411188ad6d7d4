// owner.h - the owner rule of the node's System V objects (inside libkolmem30).
#pragma once

#include <sys/ipc.h>
#include <sys/types.h>

namespace kolmem {

// An existing segment or semaphore set may be taken only when it is this user's, made by this user,
// and closed to group and others: another local user could otherwise make it first, open, and read
// or hold what the node keeps in it. True when perm (read is false when it could not be read) passes;
// else false, errno EACCES, after "<call>(key=0x..): <what> <id> is owned by uid .. (creator uid ..)
// with mode .., not this user's (uid ..) closed to others: refused".
bool OwnedHere(const ipc_perm &perm, bool read, const char *call, key_t key, const char *what, int id);

}  // namespace kolmem
