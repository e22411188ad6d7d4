// Error lines about the node's IPC objects (the table in zevipc.h), for the modules that make or
// attach them: the reason a key could not be made, an object that fails the owner rule, and the detail
// of a failed call. All keep errno.
#pragma once

#include "kolsys.h"
#include "zevipc.h"

#include <cerrno>
#include <cstddef>

namespace zevipc {

// Room for the detail of an error line: a key-file path or a failed call.
inline constexpr std::size_t kWhy = 1200;

// The key of obj, or -1 after "<text> <why> [file:line]" with the caller's file and line.
inline key_t KeyOrLog(int obj, const char *text, const char *file, int line) {
    char why[kWhy];
    key_t key = ZevIpcKey(obj, why, sizeof why);
    if (key == -1) {
        int err = errno;
        kolDebugerrAt(file, line, "%s %s", text, why);
        errno = err;
    }
    return key;
}

// True when obj (the object id, or what its key holds when id is -1) passes the owner rule
// (ZevIpcCheckOwner); else false after "<call>: <why> [file:line]" with the caller's file and line,
// errno as the check left it (EACCES when the object is another user's or open to others).
inline bool OwnedOrLog(const char *call, int obj, int id, const char *file, int line) {
    char why[kWhy];
    if (ZevIpcCheckOwner(obj, id, why, sizeof why) == 0) return true;
    kolDebugerrAt(file, line, "%s: %s", call, why);
    return false;
}

// The detail of a failed call on obj.
struct Failed {
    char text[kWhy];
    Failed(const char *call, int obj, key_t key) {
        int err = errno;
        ZevIpcFailText(text, sizeof text, call, obj, key, err);
        errno = err;
    }
};

}  // namespace zevipc
