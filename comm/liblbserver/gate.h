// gate.h - the gatekeeper of a kind-'1' port (gate.cpp): the process that holds the connections
// that have said nothing yet, so that they occupy no worker. A worker that accepts a connection
// whose device has sent nothing yet (behind a front proxy: not yet its 16-byte head and a byte)
// passes it to the gatekeeper, which waits for every such connection's first byte in one wait, each
// counted from the connection's arrival, and hands each one whose device has sent something back to
// the workers. When no worker takes what waits in the kernel's queue (all are busy), the gatekeeper
// takes it itself, so silent connections cannot fill that queue either.
#pragma once

#include "lbserver.h"

namespace lbserver {

// What comes with a connection passed between the workers and the gatekeeper: the device's address
// and, behind a front proxy, the proxy's (the device's then once the head is read), and when the
// connection arrived (ZevSockNowMs).
struct HandOver {
    char ip[32];
    char proxy[32];
    long arrived;
};

// ZEV_DEVICE_FIRST_BYTE_MS (100 to 30000, default 2000): how long a new connection may wait for its
// first byte, from its arrival.
int FirstByteMs();

// The address a proxy put in front of the connection (16 bytes of text, in place): IPv4 dotted text,
// blanks or NULs behind it; false when it is none.
bool ProxyAddress(char *text);

// The gatekeeper's loop: takes the connections the workers pass on intake, and those the kernel's
// queue of listener (non-blocking) holds when it looks (at least every 100 ms); hands each whose
// device has sent something to the workers over hand and closes the others when their wait is over.
// Never returns; ends the process when its wait fails.
[[noreturn]] void Gatekeeper(const BalPortCfg *port, int listener, int intake, int hand);

// Sends connection fd with h over channel (one end of a sequenced-packet pair) without waiting;
// closes fd here either way. False when it could not go (the channel is full or broken).
bool PassConnection(int channel, int fd, const HandOver &h);
// Takes the next connection from channel without waiting: its descriptor with *h filled, or -1
// (errno EAGAIN: none waits; any other: the channel failed).
int TakeConnection(int channel, HandOver *h);

}  // namespace lbserver
