// The mailbox area's own records and the layer's internal calls (see area.cpp for the design).
#pragma once

#include "mbox.h"
#include "wyn.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <pthread.h>

// The kernel units' callbacks and tables live in the program the layer serves. Weak references let a
// program without them still load the layer, which then refuses to work with a clear error.
#pragma weak FindMbBynum
#pragma weak WriteProcdscSpace
#pragma weak AddSubProc
#pragma weak DeleteProcdsc
#pragma weak WriteMbDsc
#pragma weak Init
#pragma weak Wyn_SrvCfg_Load
#pragma weak pgPubDsc
#pragma weak pgMbHead
#pragma weak pgProcHead
#pragma weak igBusId
#pragma weak mailboxcfg
#pragma weak shacfg

namespace wyn {

inline constexpr char kMagic[8] = {'W', 'Y', 'N', 'M', 'B', 'O', 'X', '\0'};
inline constexpr uint32_t kVersion = 2;  // 2: mails held by their reader (kMailHeld, MailX.again)

inline constexpr uint16_t kNone16 = 0xFFFF;
inline constexpr uint32_t kNoMail = 0xFFFFFFFF;  // no mail descriptor (the held one of Local)
inline constexpr uint32_t kMaxMb = 65534;        // indexes are 16-bit; 65535 marks none
inline constexpr uint32_t kMaxProc = 65534;
inline constexpr uint32_t kMaxMail = 4000000;
inline constexpr uint32_t kMinBlock = 64;
inline constexpr uint32_t kMaxBlock = 32768;
inline constexpr uint64_t kMaxArea = 0x7FFFFFFF;  // the public descriptor keeps offsets in 32 bits

enum : uint32_t { kAreaBuilding = 0, kAreaReady = 1, kAreaRemoved = 2 };
// A mail read is held (kMailHeld) by its reader until that reader's next read, its detach or its
// acknowledgement; it is then read (kMailRead): given back to the store in a batch.
enum : char { kMailFree = 0, kMailWriting = 1, kMailQueued = 2, kMailRead = 3, kMailHeld = 4 };
enum : uint32_t { kSlotFree = 0, kSlotRegistering = 1, kSlotAttached = 2, kSlotDetaching = 3, kSlotWriter = 4 };

static_assert(sizeof(pthread_mutex_t) == 40, "the area's layout assumes 40-byte mutexes");

// The head of the area (256 bytes at offset 0). Byte offsets:
//   0 magic "WYNMBOX\0"  8 version  12 headSize  16 areaSize  24 state  28 nodeId  30 defGroup
//  32 nMb  36 nProc  40 nMail  44 nBlocks  48 blockSize  52 shmId  56 pubSemId  60 mailSemId
//  64..135 offsets of the nine tables  136 created  144 (48)  192 storeLock  232 freeBlockHead
// 236 freeBlocks  240 (16)
struct AreaHead {
    char magic[8];
    uint32_t version;
    uint32_t headSize;
    uint64_t areaSize;
    uint32_t state;       // kAreaBuilding until the creator is done; kAreaRemoved before removal
    uint16_t nodeId;      // igBusId of every process of the node
    uint16_t defGroup;    // group of a process without WYN_GROUP_ID
    uint32_t nMb;
    uint32_t nProc;
    uint32_t nMail;
    uint32_t nBlocks;
    uint32_t blockSize;
    int32_t shmId;
    int32_t pubSemId;
    int32_t mailSemId;
    uint64_t offPub, offMb, offProc, offBox, offSlot, offMail, offMailX, offNext, offBlocks;
    int64_t created;
    char reserved1[48];
    pthread_mutex_t storeLock;  // guards the free lists of mail descriptors and blocks
    uint32_t freeBlockHead;     // first free block; nBlocks = none
    uint32_t freeBlocks;
    char reserved2[16];
};
static_assert(sizeof(AreaHead) == 256);
static_assert(offsetof(AreaHead, version) == 8);
static_assert(offsetof(AreaHead, areaSize) == 16);
static_assert(offsetof(AreaHead, state) == 24);
static_assert(offsetof(AreaHead, nodeId) == 28);
static_assert(offsetof(AreaHead, nMb) == 32);
static_assert(offsetof(AreaHead, blockSize) == 48);
static_assert(offsetof(AreaHead, mailSemId) == 60);
static_assert(offsetof(AreaHead, offPub) == 64);
static_assert(offsetof(AreaHead, offBlocks) == 128);
static_assert(offsetof(AreaHead, created) == 136);
static_assert(offsetof(AreaHead, storeLock) == 192);
static_assert(offsetof(AreaHead, freeBlockHead) == 232);
static_assert(offsetof(AreaHead, freeBlocks) == 236);

// The queue of one mailbox (64 bytes), index-aligned with the mailbox descriptors.
//   0 lock  40 head  44 tail  48 seq  56 waitHead  58 nWait  60 lastWriter  62 (2)
struct Box {
    pthread_mutex_t lock;  // guards the queue, the waiters and the descriptor's counters
    uint32_t head;         // first queued mail; nMail = none (mirrored in iFstMail)
    uint32_t tail;
    uint64_t seq;          // commit number of the last queued mail
    uint16_t waitHead;     // first waiting slot; kNone16 = none
    uint16_t nWait;
    uint16_t lastWriter;   // slot + 1 of the process that queued the last mail; 0 = not known
    char pad[2];
};
static_assert(sizeof(Box) == 64);
static_assert(offsetof(Box, head) == 40);
static_assert(offsetof(Box, seq) == 48);
static_assert(offsetof(Box, waitHead) == 56);
static_assert(offsetof(Box, lastWriter) == 60);

// One process slot (128 bytes): the life lock its process holds while it uses the area (attached, or
// writing without an attachment), its wait, and where it runs (what a reader weighs before spinning).
//   0 life  40 pid  44 state  48 mbIdx  50 procPosi  52 wnext  54 wprev  56 waiting  60 wantType
//  64 wake  68 sleeping  72 wantPri  74 wantCls  76 cpu  80 cpuMask  88 (40)
struct Slot {
    pthread_mutex_t life;  // held by the owner for as long as it holds the slot
    int32_t pid;
    uint32_t state;        // kSlot...
    uint16_t mbIdx;        // attached mailbox; kNone16 = none
    uint16_t procPosi;     // its process descriptor; kNone16 = none
    uint16_t wnext, wprev; // waiter list of mailbox mbIdx
    uint32_t waiting;      // 1 while on that list
    int32_t wantType;
    uint32_t wake;         // futex word: advanced by the writer that wakes this slot
    uint32_t sleeping;     // 1 while the owner is (about to be) asleep on wake
    uint16_t wantPri;
    uint16_t wantCls;
    uint32_t cpu;          // CPU + 1 the process last wrote from; 0 = not known
    uint64_t cpuMask;      // CPUs 0..63 it may run on; 0 = not known (or CPUs beyond 63)
    char pad[40];
};
static_assert(sizeof(Slot) == 128);
static_assert(offsetof(Slot, pid) == 40);
static_assert(offsetof(Slot, mbIdx) == 48);
static_assert(offsetof(Slot, waiting) == 56);
static_assert(offsetof(Slot, wake) == 64);
static_assert(offsetof(Slot, wantPri) == 72);
static_assert(offsetof(Slot, cpu) == 76);
static_assert(offsetof(Slot, cpuMask) == 80);

// Per mail descriptor, what only the layer needs (16 bytes).
//   0 seq  8 mbIdx  12 owner  14 again
struct MailX {
    uint64_t seq;    // commit number inside its mailbox: the order of the queue
    uint32_t mbIdx;  // destination mailbox descriptor
    uint16_t owner;  // slot of the process writing it (state writing) or that read it (held, read)
    uint16_t again;  // times it was put back because its reader died holding it
};
static_assert(sizeof(MailX) == 16);
static_assert(offsetof(MailX, mbIdx) == 8);
static_assert(offsetof(MailX, owner) == 12);
static_assert(offsetof(MailX, again) == 14);

// Where the tables lie, computed from the counts alone (so a mapping process can check the head).
struct Layout {
    uint64_t offPub, offMb, offProc, offBox, offSlot, offMail, offMailX, offNext, offBlocks, total;
};
Layout ComputeLayout(uint32_t nMb, uint32_t nProc, uint32_t nMail, uint32_t nBlocks, uint32_t blockSize);

// The mapped area, with typed views of its tables.
struct Area {
    char *base = nullptr;
    AreaHead *h = nullptr;
    Wyn_Pub_Tab *pub = nullptr;
    Wyn_Mb_Tab *mb = nullptr;
    Wyn_Proc_Tab *proc = nullptr;
    Box *box = nullptr;
    Slot *slot = nullptr;
    Wyn_Mail_Tab *mail = nullptr;
    MailX *mailx = nullptr;
    uint32_t *next = nullptr;
    char *blocks = nullptr;
};

// When a process spins instead of sleeping at once: kSpinAuto weighs placement and recent waits
// (spin.cpp); the other two are for benchmarks that compare one way of waiting with another.
enum SpinMode { kSpinAuto = 0, kSpinNever = 1, kSpinAlways = 2 };

// What a process knows of where it runs and of its recent waits (spin.cpp).
struct Placement {
    int mode = kSpinAuto;
    long checkedAt = 0;     // monotonic ns of the last look at the affinity and the machine's load
    uint64_t mask = 0;      // CPUs 0..63 the process may run on; 0 when not known
    int nAllowed = 0;       // how many CPUs it may run on
    bool overloaded = false;  // more runnable tasks than CPUs at the last look
    long online = 0;        // CPUs online, as last read (a file read, so only every kOnlineEvery looks)
    int looks = 0;          // looks since online was read
    long budget = 30000;    // ns a wait spins before it sleeps (0: sleep at once); starts at the most
    long waitAvg = 0;       // smoothed length of the recent waits that a spin could have caught
};

// What one process knows (reset in a forked child).
struct Local {
    Area a;
    uint16_t group = 0;                     // the process's group
    volatile sig_atomic_t busy = 0;         // > 0 while inside a lock operation of the layer
    volatile sig_atomic_t attached = 0;
    volatile sig_atomic_t interrupted = 0;  // Wyn_Interrupt came: reads end at once
    uint16_t slot = kNone16;                // own slot (attached, or writing)
    uint16_t mbIdx = kNone16;
    uint16_t procPosi = kNone16;
    uint32_t ops = 0;                       // writes since the last sweep
    uint32_t pending[16] = {};              // mails read but not yet given back to the store
    uint32_t nPending = 0;
    uint32_t pendingBlocks = 0;
    Placement place;                        // where the process runs and how its waits went (spin.cpp)
    uint32_t held = kNoMail;                // the mail last read, held until the next read or detach
    uint32_t kept[16] = {};                 // held mails kept past the next reads (Wyn_Keep)
    uint32_t nKept = 0;
    uint16_t lastAgain = 0;                 // MailX.again of the mail the last read returned (0: none)
    uint16_t cache[65536] = {};             // mailbox number -> descriptor index + 1, own group
};
extern Local g;

// Marks the process as inside the layer's own work: a signal handler's detach then leaves everything
// to the recovery that the process's exit brings.
struct Busy {
    Busy() { g.busy = g.busy + 1; }
    ~Busy() { g.busy = g.busy - 1; }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;
};

// ---- area.cpp ----
inline constexpr int kIdArea = 1, kIdPubSem = 2, kIdMailSem = 3;  // ftok ids of the segment and semaphores
Area ViewOf(char *base);    // the tables of the area at base, where its head puts them
int KeyPath(char *out, size_t room);  // "$WYN_DIR/etc/ipckey/wyn"; 0, or -1 without WYN_DIR
bool KernelUnitsPresent();
bool ParseNum(const char *s, uint64_t max, uint64_t *out);  // strict decimal text of at most max

// ---- area_map.cpp ----
bool Map();                 // maps the area when needed; false (logged) when there is none usable
void Unmap();

// ---- lock.cpp ----
bool LockBox(uint32_t m);   // false only when the lock is unusable (logged)
void UnlockBox(uint32_t m);
bool LockStore();
void UnlockStore();
void FutexWake(uint32_t *word, int n);
// Waits until s.wake moves from seen (or the deadline, a signal): spins up to spinNs first. True when
// the spin saw the wake.
bool WaitWake(Slot &s, uint32_t seen, const struct timespec *deadline, long spinNs);
long NowNs();
// One round of a spin: tells the CPU the thread is waiting.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield" ::: "memory");
#endif
}

// ---- spin.cpp ----
void PublishPlacement(uint16_t si);  // the process's allowed CPUs into slot si
void NoteWriterCpu(uint16_t si);     // the CPU the writer of slot si writes from
long SpinBudget(uint32_t m);         // ns to spin before sleeping on mailbox m; 0 = sleep at once
void SpinLearn(long waitedNs);       // a wait on the mailbox ended after waitedNs
bool LockSpinPays();                 // whether a taker spins on a held lock before sleeping

// ---- mail states (every queue file) ----
inline char StateOf(const Wyn_Mail_Tab &x) { return __atomic_load_n(&x.cStorageFlag, __ATOMIC_ACQUIRE); }
inline void SetState(Wyn_Mail_Tab &x, char st) { __atomic_store_n(&x.cStorageFlag, st, __ATOMIC_RELEASE); }
// Whether mail x matches a selection (0 = any value).
inline bool Matches(uint16_t pri, uint16_t cls, int32_t type, const Wyn_Mail_Tab &x) {
    return (pri == 0 || pri == x.ipriority) && (cls == 0 || cls == x.iclass) && (type == 0 || type == x.iType);
}

// ---- queue_put.cpp, queue_get.cpp ----
// Queues a message for mailbox m. With ackHeld, the mail this process holds is handled in the same
// step (MarkHandled at the write's commit): should the process die, either the message is queued and
// the held mail is not delivered again, or neither.
int WriteTo(uint32_t m, const char *buf, int len, uint16_t pri, uint16_t cls, int32_t type, bool ackHeld = false);
int ReadOwn(char *buf, int *len, short *src, short *pri, short *cls, int *type, int waitSec);
void ReleaseHeld();             // the mail this process holds is handled: it goes back to the store
uint32_t HeldMail();            // the mail this process holds, kNoMail when none
void RoomToRelease();           // room for one more in the list of read mails (may take the store lock)
void MarkHandled(uint32_t d);   // held mail d is handled; no lock needed, none taken (RoomToRelease first)
bool HeldByMe(uint32_t d);      // mail d is held by this process
void ReleaseKept();             // every kept mail is handled
// Puts the mails that slot si held back into their mailboxes, in commit order; the caller holds its
// life lock (its process died) and no box or store lock. The number put back.
uint32_t RequeueHeldBy(uint16_t si);
uint32_t FindOwn(uint16_t num); // descriptor index of mailbox num of the own group; nMb when none

// ---- queue_wait.cpp (under the box lock of m) ----
void LinkWaiter(uint32_t m, uint16_t si, uint16_t pri, uint16_t cls, int32_t type);
void UnlinkWaiter(uint32_t m, uint16_t s);
// Wakes slot si, which waits on m: at once, or later (outside the lock) through later[] while it has room.
void WakeSlot(uint32_t m, uint16_t si, uint16_t *later, int &nLater, int room);
void WakeAll(uint32_t m);       // every waiter of mailbox m
// Wakes, of the waiters of m, one whose selection the new mail x matches, or every one of them when
// other mails are queued before it (see queue_wait.cpp); later[] as for WakeSlot.
void WakeForMail(uint32_t m, const Wyn_Mail_Tab &x, uint16_t *later, int &nLater, int room);
// Wakes every waiter of m that a queued mail matches: a reader that was woken leaves without taking
// the mail it was woken for.
void WakeForQueued(uint32_t m);

bool SlotOwnerDied(uint16_t si);  // the process of slot si died holding it (procs.cpp)

// ---- mailstore.cpp ----
// Under the store lock: a mail bound for mailbox m with blocks for len bytes, state writing for slot
// owner; nMail when the store has no room.
uint32_t AllocMail(uint32_t m, uint32_t len, uint16_t owner);
void FreeMail(uint32_t d);      // under the store lock
void FlushRead();               // gives the mails this process read back to the store
uint32_t FreeOwnedBy(uint16_t si);  // frees the mails slot si writes or read (the caller holds its life lock;
                                    // the mails it held are put back first, RequeueHeldBy)

// ---- queue_repair.cpp ----
void RepairBox(uint32_t m);     // under the box lock that a dead process held
void RepairStore();             // under the store lock that a dead process held

// ---- procs.cpp ----
uint16_t OwnSlot();             // the process's slot, taken when it has none; kNone16 when all are taken
int Attach(uint16_t num);
int Detach(bool fromSignal);
void Sweep();                   // recovers the slots of processes that died
void ResetAfterFork();

// ---- registration.cpp ----
// Whether a slot in state st may own a process descriptor (it is registering, attached or detaching).
inline bool MayBeRegistered(uint32_t st) {
    return st == kSlotRegistering || st == kSlotAttached || st == kSlotDetaching;
}
// Removes the process descriptor of slot si, whose process died, and mends the process lists; the
// caller holds the slot's life lock.
void ClearRegistration(uint16_t si);

// Test seam: called at the named points of the layer when set (tests make a child die there).
enum TestPoint {
    kTpWriteCopied = 1,    // write: half the message copied
    kTpWriteLinked,        // write: mail linked, counters not yet updated
    kTpStoreAlloc,         // store lock held, blocks half taken
    kTpReadCopied,         // read: message copied, not yet unlinked
    kTpReadFreeing,        // read mails given back: store lock held
    kTpAttachRegistered,   // attach: process descriptor taken, slot not yet attached
    kTpDetachHalf,         // detach: left the mailbox, registration not yet removed
    kTpReadHeld,           // read: message held by the reader, mailbox lock still held
    kTpPutBack,            // sweep: a dead reader's held message relinked, not yet queued again
};

}  // namespace wyn

extern "C" {
extern void (*wyn_test_point)(int point);
}

#define WYN_TP(p) (wyn_test_point != nullptr ? wyn_test_point(p) : (void)0)
