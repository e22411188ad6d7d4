// gate.h - the gatekeeper of a kind-'1' port (gate.cpp): the one process that accepts the port's
// connections. It holds every new connection in one wait for its first byte (behind a front proxy:
// for the proxy's 16-byte head, then the first byte after it), each wait counted from the
// connection's arrival, and hands a connection to the workers only once its device has sent
// something. So connections that say nothing occupy no worker, however many there are.
#pragma once

#include "lbserver.h"

namespace lbserver {

// What comes with a connection handed to a worker: the device's address and, behind a front proxy,
// the proxy's.
struct HandOver {
    char ip[32];
    char proxy[32];
};

// ZEV_DEVICE_FIRST_BYTE_MS (100 to 30000, default 2000): how long a new connection may wait for its
// first byte, from its arrival.
int FirstByteMs();

// The gatekeeper's loop on the listening socket (non-blocking): hands each connection whose device
// has sent something to the workers over hand (one end of a sequenced-packet pair, non-blocking) and
// closes the others when their wait is over. Never returns; ends the process when its wait fails.
[[noreturn]] void Gatekeeper(const BalPortCfg *port, int listener, int hand);

// A worker's wait for the next connection on hand: its descriptor, with *h filled; -1 when a signal
// ended the wait (errno EINTR) or the hand-over failed (any other errno).
int TakeHandOver(int hand, HandOver *h);

}  // namespace lbserver
