// The mailbox layer: a node's message transport between its processes, in one shared area.
//
// AREA. One System V segment (mode 0600, key ftok("$WYN_DIR/etc/ipckey/wyn", 1)) made by wynadmin from
// the server file and laid out from the counts of [SHARECFG] and [MAILBOXCFG]; every table starts on a
// 64-byte boundary, blocks on a page:
//
//   AreaHead       256 bytes: magic "WYNMBOX\0", layout version, head size, area size, state, node
//                  number, default group, the counts, the offsets of every table below, the store lock
//                  and the free block list (wynint.h pins each byte)
//   Wyn_Pub_Tab    the public descriptor (pgPubDsc): limits, process lists, counters, file serial
//   Wyn_Mb_Tab     nMb mailbox descriptors (pgMbHead): number, group, name, limit, counters
//   Wyn_Proc_Tab   nProc process descriptors (pgProcHead): the registrations of attached processes
//   Box            nMb queue records: the mailbox's lock, first and last mail, commit number, waiters
//   Slot           nProc process slots: life lock, pid, attached mailbox, wait selection, wake word
//   Wyn_Mail_Tab   nMail mail descriptors: a message's values, length, first block, next mail, state
//   MailX          nMail: commit number, destination, owning slot and times put back of each mail
//   next           nBlocks block links (u32): the chain of a message's blocks, or the free list
//   blocks         nBlocks x blockSize bytes: the body store
//
// A process maps the area on its first call and refuses it unless the magic, the version, the sizes,
// every offset (recomputed from the counts), the owner (its own user) and the mode (0600) are right.
// The segment and its two semaphores outlive every process; only wynadmin -d removes them.
//
// TABLES AND CALLBACKS. The public, mailbox and process descriptors are the mailbox kernel's tables:
// the layer sets pgPubDsc, pgMbHead, pgProcHead and igBusId in each process and calls the process's
// own FindMbBynum, WriteProcdscSpace, AddSubProc and DeleteProcdsc (and WriteMbDsc when it builds the
// area). Those take the area's two semaphores iMailSemId and iPubSemId with undo, so they stay sound
// when a process dies inside them.
//
// LOCKS. Everything else is guarded by process-shared robust mutexes inside the area: one per mailbox
// (its queue, its waiters, its counters) and one for the store (the free lists of mail descriptors and
// blocks). A mailbox lock may be held while the store lock is taken, never the other way round, and
// no code holds two mailbox locks. A taker spins briefly on a held lock before it sleeps on it (when
// the holder can be running on another CPU: spin.cpp). A
// process that dies holding a lock leaves it to the next taker with EOWNERDEAD, which repairs what it
// guards (RepairBox, RepairStore) and marks it consistent; a repair cut off in turn is simply run again.
//
// MESSAGES. A mail descriptor's state changes in an order that keeps it true at every instant:
//   free -> writing     taken with its block chain under the store lock, owned by the writer's slot;
//                       the writer copies the message in with no lock held
//   writing -> queued   linked at the tail under the mailbox lock once the whole message is in
//   queued -> held      copied out and unlinked under the mailbox lock, owned by the reader's slot:
//                       the reader is handling it
//   held -> read        the reader's next read, its detach or Wyn_Ack (a kept one: Wyn_AckKept or
//                       the detach): the message is handled
//   held -> queued      the reader died holding it: the sweep links it back at its place in commit
//                       order (the head, unless older mails no reader took are there), counts it as
//                       put back once more (MailX.again, which the next reader sees through
//                       Wyn_Redelivered) and wakes the mailbox's waiters
//   read -> free        given back under the store lock, a batch at a time (at the latest when the
//                       reader finds nothing to read, so an idle reader holds nothing back)
// A repaired mailbox relinks its queued mails in commit order and nothing else; a repaired store
// rebuilds both free lists from the mails that are not free. Mails being written, held or read belong
// to the slot of their process: the recovery of a dead process puts the held ones back and frees the
// others. So a half-written message is never delivered, a read cut off inside the mailbox lock leaves
// its message queued, a message whose reader dies before it is handled is delivered again, and nothing
// leaks. A process holds the mail it read last and those it kept (Wyn_Keep, at most 16). A mail
// caught by a process that died inside a mailbox lock comes back when that lock is next taken: the
// next write, read or sweep that touches the mailbox.
//
// WAITING. A reader that finds no matching mail links its slot onto the mailbox's waiter list with its
// selection and reads its slot's wake word before it lets the mailbox lock go. A writer that queues a
// mail unlinks every waiter the mail matches, advances its wake word and, when the waiter said it
// sleeps, wakes it with FUTEX_WAKE. The reader may spin a while on its wake word (up to 30 us, only
// where a spin can pay: the last writer can run on another CPU, the machine has a CPU to spare, and
// its recent waits were short; spin.cpp), then sleeps in FUTEX_WAIT on it; a signal or a spurious wake
// only sends it round again, so a read never ends with a false message. No syscall is made on a path
// that finds work.
//
// PROCESSES AND CRASHES. A process that attaches, or writes, owns a slot by holding its robust life
// lock for as long as it uses the area (an attached one is also registered through WriteProcdscSpace).
// When it dies the kernel marks the lock owner-dead; the next sweep (run by every attach, by every
// 1024th write of a process, when the store is full, and by wynadmin -s) takes such locks, takes the
// slot off its mailbox's waiter list, puts back the mail the slot held and frees the others it owned
// (taking one mailbox lock at a time, then the store lock), clears the registration through
// DeleteProcdsc, with any descriptor no process owns, and puts back on the free list any descriptor
// a process killed inside the kernel's list changes left on neither list (registration.cpp), and
// frees the slot; it also takes every lock left owner-dead, which repairs it and wakes the mailbox's
// waiters. A process killed at any instant therefore never wedges the others.
//
// SIGNALS. Wyn_Detach and Wyn_Detach_Async may run in a handler: when the signal came while the
// process was inside one of the layer's locks or between taking a mail and queueing it, they touch
// nothing (the exit that follows hands everything to the recovery above); otherwise they detach
// normally. A forked child starts without its parent's slot and attachment (pthread_atfork) and keeps
// the mapping.
//
// This file: the area's layout and the names every part of the layer shares. Creation is in
// area_create.cpp, mapping into a process in area_map.cpp, removal in area_remove.cpp.
#include "wynint.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
void (*wyn_test_point)(int point) = nullptr;
}

namespace wyn {

namespace {

uint64_t Align(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

}  // namespace

// Strict decimal text of at most max; false for anything else.
bool ParseNum(const char *s, uint64_t max, uint64_t *out) {
    if (s == nullptr || *s == '\0') return false;
    uint64_t v = 0;
    for (const char *p = s; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > max) return false;
    }
    *out = v;
    return true;
}

Area ViewOf(char *base) {
    Area a;
    a.base = base;
    a.h = reinterpret_cast<AreaHead *>(base);
    a.pub = reinterpret_cast<Wyn_Pub_Tab *>(base + a.h->offPub);
    a.mb = reinterpret_cast<Wyn_Mb_Tab *>(base + a.h->offMb);
    a.proc = reinterpret_cast<Wyn_Proc_Tab *>(base + a.h->offProc);
    a.box = reinterpret_cast<Box *>(base + a.h->offBox);
    a.slot = reinterpret_cast<Slot *>(base + a.h->offSlot);
    a.mail = reinterpret_cast<Wyn_Mail_Tab *>(base + a.h->offMail);
    a.mailx = reinterpret_cast<MailX *>(base + a.h->offMailX);
    a.next = reinterpret_cast<uint32_t *>(base + a.h->offNext);
    a.blocks = base + a.h->offBlocks;
    return a;
}

Layout ComputeLayout(uint32_t nMb, uint32_t nProc, uint32_t nMail, uint32_t nBlocks, uint32_t blockSize) {
    Layout l{};
    uint64_t o = sizeof(AreaHead);
    // Places a table of bytes at o and moves o past it, to the next multiple of align.
    auto place = [&o](uint64_t bytes, uint64_t align) {
        uint64_t at = o;
        o = Align(o + bytes, align);
        return at;
    };
    l.offPub = place(sizeof(Wyn_Pub_Tab), 64);
    l.offMb = place(uint64_t{nMb} * sizeof(Wyn_Mb_Tab), 64);
    l.offProc = place(uint64_t{nProc} * sizeof(Wyn_Proc_Tab), 64);
    l.offBox = place(uint64_t{nMb} * sizeof(Box), 64);
    l.offSlot = place(uint64_t{nProc} * sizeof(Slot), 64);
    l.offMail = place(uint64_t{nMail} * sizeof(Wyn_Mail_Tab), 64);
    l.offMailX = place(uint64_t{nMail} * sizeof(MailX), 64);
    l.offNext = place(uint64_t{nBlocks} * sizeof(uint32_t), 4096);
    l.offBlocks = o;
    l.total = o + uint64_t{nBlocks} * blockSize;
    return l;
}

int KeyPath(char *out, size_t room) {
    const char *dir = getenv("WYN_DIR");
    if (dir == nullptr || *dir == '\0') return -1;
    int n = snprintf(out, room, "%s/etc/ipckey/wyn", dir);
    return n > 0 && static_cast<size_t>(n) < room ? 0 : -1;
}

bool KernelUnitsPresent() {
    return &FindMbBynum != nullptr && &WriteProcdscSpace != nullptr && &AddSubProc != nullptr &&
           &DeleteProcdsc != nullptr && &WriteMbDsc != nullptr && &Init != nullptr && &Wyn_SrvCfg_Load != nullptr &&
           &pgPubDsc != nullptr && &pgMbHead != nullptr && &pgProcHead != nullptr && &igBusId != nullptr &&
           &mailboxcfg != nullptr && &shacfg != nullptr;
}

}  // namespace wyn
