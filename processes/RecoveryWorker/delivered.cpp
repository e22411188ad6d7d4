// The delivered record: the transactions whose answer reached the device (class 70), kept far longer
// than the step table's end marks (which a full table gives up first and the scan frees after 120
// seconds), so that a class 80 for a second copy of that answer never records it undelivered, however
// late the copy's notice comes: the application node's link program keeps an answer without a notice
// for at most 300 seconds and sends it again at a link break, the front node answers the copy's 80
// within the port's time limit, and the record lasts kLife seconds past the transaction's own time
// limit.
//
// It is the file "$ZEV_DIR/log/delivered" (0600), mapped by every process of the worker: it survives a
// kill or a restart of any of them and of the node, with no flush of its own (a power loss may take
// the last writes with it). The file is ours, so it starts with a header; a file whose header is not
// this one is refused with an error line, and the worker goes on with the end marks alone.
//
//   offset  size  field
//        0     8  magic "ZEVDLVR1"
//        8     4  version (1)
//       12     4  slots (kSlots)
//       16     *  kSlots + kWindow slots of 16 bytes:
//                   0  int32  lTrnid
//                   4  int32  lBegintime (its low 32 bits)
//                   8  uint32 until: the second the slot may be taken again
//                  12  uint32 state: 0 empty, 70 delivered, 80 recorded undelivered
//
// A transaction's slot lies in the window of kWindow slots that its key hashes to; a new one takes an
// empty or expired slot there, or, when the window is full, the one that expires first (logged).
// Whoever reads or writes a window holds a write lock on its bytes (fcntl), which the system gives up
// with its process: the class 80's check and its record are made under one such lock, so a class 70
// handled meanwhile by another process is either seen or waits. A slot is written with its state last
// (after it was cleared), so a process killed half way leaves an empty slot, never a wrong key.
#include "steptab.h"

#include "kol.h"
#include "zevplat.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace worklog {

struct DeliveredSlot {
    int32_t trnid;
    int32_t begintime;
    uint32_t until;
    uint32_t state;
};

}  // namespace worklog

namespace {

constexpr long kLife = 1800;         // seconds a slot lasts past its transaction's time limit
constexpr uint32_t kSlots = 1u << 21;
constexpr uint32_t kWindow = 64;
constexpr char kMagic[8] = {'Z', 'E', 'V', 'D', 'L', 'V', 'R', '1'};
constexpr uint32_t kVersion = 1;

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t slots;
};
using Slot = worklog::DeliveredSlot;
static_assert(sizeof(Header) == 16 && offsetof(Header, version) == 8 && offsetof(Header, slots) == 12);
static_assert(sizeof(Slot) == 16 && offsetof(Slot, begintime) == 4 && offsetof(Slot, until) == 8 &&
              offsetof(Slot, state) == 12);
constexpr off_t kSize = static_cast<off_t>(sizeof(Header) + (kSlots + kWindow) * sizeof(Slot));

// The mapping of this process, opened at its first use and again when ZEV_DIR changes.
struct Map {
    std::string path;
    int fd = -1;
    char *base = nullptr;

    Slot *slots() const { return reinterpret_cast<Slot *>(base + sizeof(Header)); }
    void Close() {
        if (base != nullptr) munmap(base, static_cast<size_t>(kSize));
        if (fd >= 0) close(fd);
        base = nullptr;
        fd = -1;
    }
};

// Locks (F_WRLCK) or unlocks (F_UNLCK) len bytes at off; false (logged) when it fails.
bool Lock(int fd, short type, off_t off, off_t len) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_start = off;
    l.l_len = len;
    while (fcntl(fd, F_SETLKW, &l) != 0)
        if (errno != EINTR) {
            KOL_DEBUGERR("fcntl(F_SETLKW, type=%d, start=%ld, len=%ld) failed: %s", type, static_cast<long>(off),
                         static_cast<long>(len), strerror(errno));
            return false;
        }
    return true;
}

// Opens path and maps it, making its header when the file is new; false (logged) when it cannot or
// the file is not one of ours.
bool Open(Map &m, const std::string &path) {
    m.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m.fd < 0) {
        KOL_DEBUGERR("open(%s, O_RDWR|O_CREAT, 0600) failed: %s; 送达记录不可用, 仅凭结束标记", path.c_str(),
                     strerror(errno));
        return false;
    }
    if (!Lock(m.fd, F_WRLCK, 0, sizeof(Header))) return false;
    bool ok = false;
    struct stat st {};
    const Header none{};
    Header head{}, want{};
    memcpy(want.magic, kMagic, sizeof kMagic);
    want.version = kVersion;
    want.slots = kSlots;
    if (fstat(m.fd, &st) != 0) {
        KOL_DEBUGERR("fstat(%s) failed: %s", path.c_str(), strerror(errno));
    } else if (st.st_size != 0 && (st.st_size != kSize || pread(m.fd, &head, sizeof head, 0) != static_cast<ssize_t>(sizeof head))) {
        KOL_DEBUGERR("送达记录文件[%s]不是本版本的格式(长度[%ld]), 不使用; 停止工作进程后删除它即可重建", path.c_str(),
                     static_cast<long>(st.st_size));
    } else if (st.st_size != 0 && memcmp(&head, &want, sizeof head) == 0) {
        ok = true;
    } else if (st.st_size != 0 && memcmp(&head, &none, sizeof head) != 0) {
        KOL_DEBUGERR("送达记录文件[%s]不是本版本的格式(文件头不符), 不使用; 停止工作进程后删除它即可重建", path.c_str());
    } else {  // new (or made by a process killed before its header): its slots are zeros, that is empty
        ok = ftruncate(m.fd, kSize) == 0 && pwrite(m.fd, &want, sizeof want, 0) == static_cast<ssize_t>(sizeof want);
        if (!ok) KOL_DEBUGERR("ftruncate/pwrite(%s, %ld) failed: %s", path.c_str(), static_cast<long>(kSize), strerror(errno));
    }
    Lock(m.fd, F_UNLCK, 0, sizeof(Header));
    if (!ok) return false;
    void *p = mmap(nullptr, static_cast<size_t>(kSize), PROT_READ | PROT_WRITE, MAP_SHARED, m.fd, 0);
    if (p == MAP_FAILED) {
        KOL_DEBUGERR("mmap(%s, %ld) failed: %s", path.c_str(), static_cast<long>(kSize), strerror(errno));
        return false;
    }
    m.base = static_cast<char *>(p);
    return true;
}

// The record of this process; nullptr when it cannot be had (logged once per ZEV_DIR).
const Map *TheMap() {
    static Map m;
    static std::string tried;
    const char *home = getenv("ZEV_DIR");
    std::string path = home != nullptr && *home != '\0' ? std::string(home) + "/log/delivered" : std::string();
    if (path != tried) {
        m.Close();
        tried = path;
        if (!path.empty() && !Open(m, path)) m.Close();
    }
    return m.base != nullptr ? &m : nullptr;
}

uint32_t WindowOf(int32_t trnid, int32_t begintime) {
    uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(trnid)) << 32) | static_cast<uint32_t>(begintime);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<uint32_t>(k & (kSlots - 1));
}

}  // namespace

namespace worklog {

DeliveredRecord::DeliveredRecord(int trnid, long begintime)
    : trnid_(trnid), begintime_(static_cast<int32_t>(begintime)) {
    const Map *m = TheMap();
    if (m == nullptr) return;
    first_ = WindowOf(trnid_, begintime_);
    const off_t off = static_cast<off_t>(sizeof(Header) + first_ * sizeof(Slot));
    if (!Lock(m->fd, F_WRLCK, off, static_cast<off_t>(kWindow * sizeof(Slot)))) return;
    fd_ = m->fd;
    window_ = m->slots() + first_;
}

DeliveredRecord::~DeliveredRecord() {
    if (fd_ >= 0)
        Lock(fd_, F_UNLCK, static_cast<off_t>(sizeof(Header) + first_ * sizeof(Slot)),
             static_cast<off_t>(kWindow * sizeof(Slot)));
}

int DeliveredRecord::Find(bool live) const {
    const uint32_t now = static_cast<uint32_t>(ZevClockNow());
    for (uint32_t i = 0; i < kWindow; ++i) {
        const Slot &s = window_[i];
        if (s.state != 0 && s.trnid == trnid_ && s.begintime == begintime_ && (!live || s.until >= now))
            return static_cast<int>(i);
    }
    return -1;
}

bool DeliveredRecord::Delivered() const {
    if (window_ != nullptr) {
        int i = Find(true);
        if (i >= 0 && window_[i].state == MSGCLASS_FINISHED) return true;
    }
    steptab::TabLock lock;  // the end mark: all there is when the record cannot be had
    int i = steptab::FindEndMark(trnid_, begintime_);
    return i != MAXTRNPROCLOG && steptab::Rec(i)->Proc_status == MSGCLASS_FINISHED;
}

void DeliveredRecord::Note(short cls, short overtime) {
    if (window_ == nullptr) return;
    const uint32_t now = static_cast<uint32_t>(ZevClockNow());
    const uint32_t until = now + static_cast<uint32_t>(kLife + (overtime > 0 ? overtime : 0));
    int at = Find(false);
    if (at >= 0) {
        Slot &s = window_[at];
        if (s.state == MSGCLASS_UNDELIVERED && cls == MSGCLASS_FINISHED)
            KOL_DEBUGERR("交易[%d]已记为应答未送达, 其后收到送达通知(class 70)", trnid_);
        s.until = until;
        std::atomic_ref<uint32_t>(s.state).store(static_cast<uint32_t>(cls), std::memory_order_release);
        return;
    }
    for (uint32_t i = 0; i < kWindow && at < 0; ++i)
        if (window_[i].state == 0 || window_[i].until < now) at = static_cast<int>(i);
    if (at < 0) {  // a full window: the slot that expires first gives way
        at = 0;
        for (uint32_t i = 1; i < kWindow; ++i)
            if (window_[i].until < window_[at].until) at = static_cast<int>(i);
        KOL_DEBUGERR("送达记录已满: 交易[%d]的记录提前让位给交易[%d]", window_[at].trnid, trnid_);
    }
    Slot &s = window_[at];
    std::atomic_ref<uint32_t> state(s.state);
    state.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);  // cleared before the key changes
    s.trnid = trnid_;
    s.begintime = begintime_;
    s.until = until;
    state.store(static_cast<uint32_t>(cls), std::memory_order_release);
}

}  // namespace worklog
