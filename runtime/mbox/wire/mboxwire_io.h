// Whole reads and writes on the socket of a mailbox transfer (inside the mboxwire unit).
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace mboxwire {

// Writes all n bytes; a write interrupted by a signal is reported on standard error and repeated. A
// closed peer gives an error, not SIGPIPE. False on any other error.
bool WriteAll(int fd, const void *buf, size_t n);

// Reads until n bytes have arrived, repeating interrupted reads as WriteAll does. Answers the bytes
// read (fewer than n when the peer closed), or -1 on an error.
ssize_t ReadFull(int fd, void *buf, size_t n);

}  // namespace mboxwire
