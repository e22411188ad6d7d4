// gate.h - the gatekeeper of a kind-'1' port (gate.cpp): the process that holds the connections
// whose request is not whole yet, so that they occupy no worker; and the look at a connection that
// tells whether its whole next request waits in its socket, for the workers of kind '1' and the
// server of kind '2'. A worker that accepts a connection whose request is not all there yet (behind a
// front proxy: the proxy's 16-byte head and the whole request behind it) passes it to the gatekeeper,
// which waits for all such connections at once, each counted from the connection's arrival, and
// hands each one whose request has become whole back to the workers. When no worker takes what waits
// in the kernel's queue (all are busy), the gatekeeper takes it itself, so that such connections
// cannot fill that queue either.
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

// The time a device has for its whole request once it has begun (kind '2': from its first byte) or
// from its connection's arrival (kind '1'): the time the request's read would have had, read_s seconds
// (kind '1': 5; kind '2': the port's TRNOVTM), at most kRequestMsMax; kRequestMsMax when read_s is 0.
constexpr int kRequestMsMax = 5000;
int RequestMs(int read_s);

// The address a proxy put in front of the connection (16 bytes of text, in place): IPv4 dotted text,
// blanks or NULs behind it; false when it is none.
bool ProxyAddress(char *text);

// What waits of the next request on a device's connection, by the port's framing (TCPFrameSize):
// whole, when its read ends at once (the whole request is there, or a length the read refuses, or the
// socket cannot be looked at; with frame type '0', whose request ends where its device ends its
// writing, once the device has done so behind some bytes); else have, the bytes there, and need, the
// bytes the socket must hold before another look can find more (the whole request, or as much as it
// takes to tell its size).
// With head, the proxy's 16-byte head is still unread in front of the request and counts in both.
struct RequestLook {
    bool whole = false;
    int have = 0;
    int need = 1;
};
RequestLook LookAtRequest(int fd, const BalPortCfg *port, bool head);
// Whether the peer of fd has ended its writing (half-closed, closed or reset), without waiting.
bool WritingEnded(int fd);
// Makes fd readable to poll and epoll only once it holds bytes bytes, or its peer closed (its low
// mark; 1, the system's own, before a reader takes it).
void ReadableAt(int fd, int bytes);

// The gatekeeper's loop: takes the connections the workers pass on intake, and those the kernel's
// queue of listener (non-blocking) holds when it looks (at least every 100 ms); hands each whose
// request has become whole to the workers over hand and closes the others when their wait is over.
// Never returns; ends the process when its wait fails.
[[noreturn]] void Gatekeeper(const BalPortCfg *port, int listener, int intake, int hand);

// Sends connection fd with h over channel (one end of a sequenced-packet pair) without waiting;
// closes fd here either way. False when it could not go (the channel is full or broken).
bool PassConnection(int channel, int fd, const HandOver &h);
// Takes the next connection from channel without waiting: its descriptor with *h filled, or -1
// (errno EAGAIN: none waits; any other: the channel failed).
int TakeConnection(int channel, HandOver *h);

}  // namespace lbserver
