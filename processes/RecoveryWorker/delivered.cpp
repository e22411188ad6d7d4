// The delivered record: the transactions whose answer reached the device (class 70), kept far longer
// than the step table's end marks (which a full table gives up first and the scan frees after 120
// seconds), so that a class 80 for a second copy of that answer never records it undelivered, however
// late the copy's notice comes: the application node's link program keeps an answer without a notice
// for at most 300 seconds and sends it again at a link break, the front node answers the copy's 80
// within the port's time limit, and the record lasts kLife seconds past the transaction's own time
// limit.
//
// It is the file "$ZEV_DIR/log/delivered" (0600) that every process of the worker reads and writes
// with pread and pwrite (never a mapping: a file someone truncates, or one without its blocks on a full
// file system, would end a process that touched it with SIGBUS). It survives a kill or a restart of any
// process and of the node, with no flush of its own (a power loss may take the last writes with it).
// The file is ours, so it starts with a header; a file whose header is not this one is refused with an
// error line, and the worker goes on with the end marks alone. Its blocks are reserved when it is made
// (posix_fallocate), and a file of before without them is given them at its opening: a write to it
// never needs a block of a log file system that the pack-log files fill. One that cannot have them
// (the file system is full or too small) is refused with one line. The scan process opens it before it
// forks the message processes, which share it; a process that finds it of another size later (someone
// truncated it) says so once and no longer uses it.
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
// handled meanwhile by another process is either seen or waits. A slot is written whole with one
// pwrite of its 16 bytes (inside one page), so a process killed half way leaves the slot as it was or
// as it is meant to be, never a wrong key.
#include "steptab.h"

#include "kol.h"
#include "zevplat.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long kLife = 1800;         // seconds a slot lasts past its transaction's time limit
constexpr uint32_t kSlots = 1u << 21;
constexpr uint32_t kWindow = worklog::DeliveredRecord::kWindowSlots;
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

// The record's file in this process, opened at its first use and again when ZEV_DIR changes.
struct File {
    std::string path;
    int fd = -1;
    void Close() {
        if (fd >= 0) close(fd);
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

// Makes the header of a new file and gives every slot its blocks, or gives them to a file of ours
// that lacks them; false (logged) when the file is not ours or cannot have them. blank: the file has
// no header yet (new, or made by a process killed before it wrote one).
bool Make(int fd, const std::string &path, const struct stat &st, bool blank, const Header &want) {
    if (blank || st.st_blocks * 512L < kSize) {
        int rc = posix_fallocate(fd, 0, kSize);
        if (rc != 0) {
            KOL_DEBUGERR("posix_fallocate(%s, 0, %ld) failed: %s; 送达记录不可用, 仅凭结束标记", path.c_str(),
                         static_cast<long>(kSize), strerror(rc));
            return false;
        }
    }
    if (blank && pwrite(fd, &want, sizeof want, 0) != static_cast<ssize_t>(sizeof want)) {
        KOL_DEBUGERR("pwrite(%s, %zu, 0) failed: %s; 送达记录不可用, 仅凭结束标记", path.c_str(), sizeof want,
                     strerror(errno));
        return false;
    }
    return true;
}

// Opens path, making it when it is new; false (logged) when it cannot or the file is not one of ours.
bool Open(File &f, const std::string &path) {
    f.fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f.fd < 0) {
        KOL_DEBUGERR("open(%s, O_RDWR|O_CREAT, 0600) failed: %s; 送达记录不可用, 仅凭结束标记", path.c_str(),
                     strerror(errno));
        return false;
    }
    f.path = path;
    if (!Lock(f.fd, F_WRLCK, 0, sizeof(Header))) return false;
    bool ok = false;
    struct stat st {};
    const Header none{};
    Header head{}, want{};
    memcpy(want.magic, kMagic, sizeof kMagic);
    want.version = kVersion;
    want.slots = kSlots;
    ssize_t got = fstat(f.fd, &st) == 0 ? pread(f.fd, &head, sizeof head, 0) : -1;
    if (got < 0) {
        KOL_DEBUGERR("fstat/pread(%s) failed: %s", path.c_str(), strerror(errno));
    } else if (st.st_size == kSize && got == static_cast<ssize_t>(sizeof head) &&
               memcmp(&head, &want, sizeof head) == 0) {
        ok = Make(f.fd, path, st, false, want);
    } else if (st.st_size <= kSize && memcmp(&head, &none, sizeof head) == 0) {
        ok = Make(f.fd, path, st, true, want);  // new, or its maker was killed before its header
    } else if (st.st_size != kSize) {
        KOL_DEBUGERR("送达记录文件[%s]不是本版本的格式(长度[%ld]), 不使用; 停止工作进程后删除它即可重建", path.c_str(),
                     static_cast<long>(st.st_size));
    } else {
        KOL_DEBUGERR("送达记录文件[%s]不是本版本的格式(文件头不符), 不使用; 停止工作进程后删除它即可重建",
                     path.c_str());
    }
    Lock(f.fd, F_UNLCK, 0, sizeof(Header));
    return ok;
}

// The record of this process; nullptr when it cannot be had (logged once per ZEV_DIR).
File *TheFile() {
    static File f;
    static std::string tried;
    const char *home = getenv("ZEV_DIR");
    std::string path = home != nullptr && *home != '\0' ? std::string(home) + "/log/delivered" : std::string();
    if (path != tried) {
        f.Close();
        tried = path;
        if (!path.empty() && !Open(f, path)) f.Close();
    }
    return f.fd >= 0 ? &f : nullptr;
}

// The file is still of its size (the caller holds a lock in it). When someone has cut it (or changed
// it otherwise), this process says so once and uses it no more: a read finds nothing where the slots
// were, a write would make a file without its header.
bool Whole(File &f) {
    struct stat st {};
    if (fstat(f.fd, &st) == 0 && st.st_size == kSize) return true;
    KOL_DEBUGERR("送达记录文件[%s]长度变为[%ld](应为[%ld]), 本进程不再使用, 仅凭结束标记; 停止工作进程后删除它即可重建",
                 f.path.c_str(), static_cast<long>(st.st_size), static_cast<long>(kSize));
    return false;
}

uint32_t WindowOf(int32_t trnid, int32_t begintime) {
    uint64_t k = (static_cast<uint64_t>(static_cast<uint32_t>(trnid)) << 32) | static_cast<uint32_t>(begintime);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    return static_cast<uint32_t>(k & (kSlots - 1));
}

// Where the window that starts at slot first lies in the file, and its length.
off_t WindowAt(uint32_t first) { return static_cast<off_t>(sizeof(Header) + first * sizeof(Slot)); }
constexpr off_t kWindowBytes = static_cast<off_t>(kWindow * sizeof(Slot));

}  // namespace

namespace worklog {

void OpenDeliveredRecord() { TheFile(); }

DeliveredRecord::DeliveredRecord(int trnid, long begintime)
    : trnid_(trnid), begintime_(static_cast<int32_t>(begintime)) {
    File *f = TheFile();
    if (f == nullptr) return;
    first_ = WindowOf(trnid_, begintime_);
    if (!Lock(f->fd, F_WRLCK, WindowAt(first_), kWindowBytes)) return;
    fd_ = f->fd;
    if (!Whole(*f)) {
        f->Close();  // the lock goes with it
        fd_ = -1;
        return;
    }
    if (pread(fd_, window_, sizeof window_, WindowAt(first_)) != static_cast<ssize_t>(sizeof window_)) {
        KOL_DEBUGERR("pread(%s, %zu, %ld) failed: %s", f->path.c_str(), sizeof window_,
                     static_cast<long>(WindowAt(first_)), strerror(errno));
        return;
    }
    read_ = true;
}

DeliveredRecord::~DeliveredRecord() {
    if (fd_ >= 0) Lock(fd_, F_UNLCK, WindowAt(first_), kWindowBytes);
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

int DeliveredRecord::Noted() const {
    if (read_) {
        int i = Find(true);
        if (i >= 0) return static_cast<int>(window_[i].state);
    }
    steptab::TabLock lock;  // the end mark: all there is when the record cannot be had
    int i = steptab::FindEndMark(trnid_, begintime_);
    return i != MAXTRNPROCLOG && steptab::Rec(i)->Proc_status == MSGCLASS_FINISHED ? MSGCLASS_FINISHED : 0;
}

bool DeliveredRecord::Delivered() const { return Noted() == MSGCLASS_FINISHED; }

void DeliveredRecord::Note(short cls, short overtime) {
    if (!read_) return;
    const uint32_t now = static_cast<uint32_t>(ZevClockNow());
    const uint32_t until = now + static_cast<uint32_t>(kLife + (overtime > 0 ? overtime : 0));
    int at = Find(false);
    if (at >= 0 && window_[at].state == MSGCLASS_UNDELIVERED && cls == MSGCLASS_FINISHED)
        KOL_DEBUGERR("交易[%d]已记为应答未送达, 其后收到送达通知(class 70)", trnid_);
    for (uint32_t i = 0; i < kWindow && at < 0; ++i)
        if (window_[i].state == 0 || window_[i].until < now) at = static_cast<int>(i);
    if (at < 0) {  // a full window: the slot that expires first gives way
        at = 0;
        for (uint32_t i = 1; i < kWindow; ++i)
            if (window_[i].until < window_[at].until) at = static_cast<int>(i);
        KOL_DEBUGERR("送达记录已满: 交易[%d]的记录提前让位给交易[%d]", window_[at].trnid, trnid_);
    }
    Slot &s = window_[at];
    s = Slot{trnid_, begintime_, until, static_cast<uint32_t>(cls)};
    const off_t off = WindowAt(first_) + static_cast<off_t>(at) * static_cast<off_t>(sizeof(Slot));
    if (pwrite(fd_, &s, sizeof s, off) != static_cast<ssize_t>(sizeof s))
        KOL_DEBUGERR("pwrite(送达记录, %zu, %ld) failed: %s; 交易[%d]的class %d仅凭结束标记", sizeof s,
                     static_cast<long>(off), strerror(errno), trnid_, cls);
}

}  // namespace worklog
