// The write gate of a SQLite database (writegate.h).
#include "writegate.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevdb::detail {

namespace {

constexpr std::uint32_t kMagic = 0x3147575a;  // "ZWG1" little-endian
constexpr std::uint32_t kVersion = 1;

static_assert(offsetof(WriteGateRecord, magic) == 0);
static_assert(offsetof(WriteGateRecord, version) == 4);
static_assert(offsetof(WriteGateRecord, size) == 8);
static_assert(offsetof(WriteGateRecord, protocol) == 12);
static_assert(offsetof(WriteGateRecord, mutex) == 16);
static_assert(sizeof(WriteGateRecord) == 16 + sizeof(pthread_mutex_t));

// Sets up the mutex: process-shared, robust, error-checking and plain. A plain mutex is free from
// the moment its holder gives it back: a writer that is running (often the one that just committed,
// with its next unit) takes it at once, and a waiter is woken to try. A priority-inheriting one
// would be handed to its oldest waiter, which owns it while it is still being woken: the lock then
// lies idle for a scheduler's wake-up at every hand-over. A waiter is never left asleep while the
// gate is free, and one that does not win it within the busy time-out answers -911 as before.
bool InitMutex(WriteGateRecord *rec) {
    pthread_mutexattr_t a;
    if (pthread_mutexattr_init(&a) != 0) return false;
    bool ok = pthread_mutexattr_setpshared(&a, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&a, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK) == 0 && pthread_mutex_init(&rec->mutex, &a) == 0;
    pthread_mutexattr_destroy(&a);
    if (ok) rec->protocol = 0;
    return ok;
}

// An fcntl lock on the whole file (open file description locks: per descriptor, never dropped by
// another descriptor of the process closing the same file).
bool LockFile(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    int rc;
    while ((rc = fcntl(fd, F_OFD_SETLKW, &fl)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

}  // namespace

bool WriteGate::Open(const std::string &db_path, std::string *why) {
    Close();
    const std::string path = db_path + "-gate";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = "open(" + path + ", O_RDWR | O_CREAT, 0600) failed: " + strerror(errno);
        return false;
    }
    if (!LockFile(fd, F_WRLCK)) {
        *why = "fcntl(" + path + ", F_OFD_SETLKW) failed: " + strerror(errno);
        close(fd);
        return false;
    }
    void *map = MAP_FAILED;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *why = "fstat(" + path + ") failed: " + strerror(errno);
    } else if (st.st_size != 0 && st.st_size != static_cast<off_t>(sizeof(WriteGateRecord))) {
        *why = path + " is not a write gate (size " + std::to_string(st.st_size) + ")";
    } else if (st.st_size == 0 && ftruncate(fd, sizeof(WriteGateRecord)) != 0) {
        *why = "ftruncate(" + path + ") failed: " + strerror(errno);
    } else {
        map = mmap(nullptr, sizeof(WriteGateRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) *why = "mmap(" + path + ") failed: " + strerror(errno);
    }
    auto *rec = map == MAP_FAILED ? nullptr : static_cast<WriteGateRecord *>(map);
    if (rec != nullptr && __atomic_load_n(&rec->magic, __ATOMIC_ACQUIRE) != kMagic) {
        // New, or its creator died before the magic: nobody uses it yet.
        memset(rec, 0, sizeof *rec);
        rec->version = kVersion;
        rec->size = sizeof *rec;
        if (InitMutex(rec)) {
            __atomic_store_n(&rec->magic, kMagic, __ATOMIC_RELEASE);
        } else {
            *why = path + ": the process-shared robust mutex could not be set up";
        }
    }
    if (rec != nullptr && (rec->magic != kMagic || rec->version != kVersion || rec->size != sizeof *rec)) {
        if (why->empty()) *why = path + " is a write gate of another layout";
        munmap(rec, sizeof *rec);
        rec = nullptr;
    }
    LockFile(fd, F_UNLCK);
    close(fd);  // the mapping stays
    rec_ = rec;
    return rec_ != nullptr;
}

void WriteGate::Close() {
    Give();
    if (rec_ != nullptr) munmap(rec_, sizeof *rec_);
    rec_ = nullptr;
}

int WriteGate::Take(int timeout_ms) {
    if (rec_ == nullptr || held_) return -1;
    struct timespec until {};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    int rc = pthread_mutex_timedlock(&rec_->mutex, &until);
    if (rc == EOWNERDEAD) {
        // Its holder died inside a unit of work; SQLite rolled that unit back on its own (its lock
        // went with the process). The gate guards nothing else.
        pthread_mutex_consistent(&rec_->mutex);
        rc = 0;
    }
    if (rc == 0) {
        held_ = true;
        return 1;
    }
    return rc == ETIMEDOUT ? 0 : -1;
}

void WriteGate::Give() {
    if (!held_) return;
    held_ = false;
    pthread_mutex_unlock(&rec_->mutex);
}

}  // namespace zevdb::detail
