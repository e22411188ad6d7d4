// The delivered record ($ZEV_DIR/log/delivered) never takes a message process down: not when the log
// file system is full (it also holds the pack-log files), not when someone truncates the file while
// the worker runs. Without a usable record the worker goes on with the step table's end marks.
#include "rwnode.h"

#include "kol.h"
#include "wyn.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace rwtest;

namespace {

constexpr int kPlain = 9000;  // a transaction whose device did not get its answer (no 70 ever)

// A tmpfs of its own on $ZEV_DIR/log for the object's life, mounted in a mount namespace of this test
// process (made private), so that nothing of it outlives the test however the test ends.
class LogFs {
public:
    LogFs(const std::string &log, const char *size) : log_(log) {
        std::string opts = std::string("size=") + size + ",mode=0700";
        if (unshare(CLONE_NEWNS) != 0) {
            why_ = std::string("unshare(CLONE_NEWNS): ") + strerror(errno);
        } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            why_ = std::string("mount(/, MS_REC|MS_PRIVATE): ") + strerror(errno);
        } else if (mount("tmpfs", log.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
            why_ = "mount(tmpfs, " + log + ", " + opts + "): " + strerror(errno);
        } else {
            mounted_ = true;
            for (const char *sub : {"/trnlog", "/data"}) mkdir((log + sub).c_str(), 0700);
        }
    }
    ~LogFs() {
        if (mounted_) umount2(log_.c_str(), MNT_DETACH);
    }
    LogFs(const LogFs &) = delete;
    LogFs &operator=(const LogFs &) = delete;
    bool mounted() const { return mounted_; }
    const std::string &why() const { return why_; }

    // Takes every free byte with a file of its own: true once a write found no room.
    bool Fill() const {
        int fd = open((log_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::vector<char> chunk(65536, 'x');
        bool full = false;
        for (size_t n = chunk.size(); n > 0 && !full;) {
            ssize_t w = write(fd, chunk.data(), n);
            if (w < 0 && errno == ENOSPC) {
                n /= 2;  // down to the last byte
                full = n == 0;
            } else if (w < 0) {
                break;
            }
        }
        close(fd);
        return full;
    }

private:
    std::string log_, why_;
    bool mounted_ = false;
};

// The front node's notice (the head alone) of a transaction of reversal mode 0.
int Notice(int trnid, short cls) {
    Step s;
    s.trnid = trnid;
    s.revmode = 0;
    s.step = 3;
    s.cls = cls;
    s.body = "";
    return Post(s);
}

// A file of the record's layout whose slots have no blocks (made with ftruncate), as the worker made
// it before it reserved them.
void SparseRecord(const std::string &path) {
    constexpr long kSlots = 1L << 21, kWindow = 64;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const unsigned char head[16] = {'Z', 'E', 'V', 'D', 'L', 'V', 'R', '1', 1, 0, 0, 0, 0, 0, 0x20, 0};
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(16 + (kSlots + kWindow) * 16)), 0);
    ASSERT_EQ(pwrite(fd, head, sizeof head, 0), static_cast<ssize_t>(sizeof head));
    close(fd);
}

// The notices the worker handles once its record is of no use or full: class 70s of many transactions
// (each touches another part of the file), the 80 of a copy of transaction 1's answer (its 70 came
// first), the 80 of an answer its device did not get. Checked: each of the procs message processes
// still serves mailbox 11, nothing is recorded for transaction 1, the other's record stands.
void NoticesAreStillHandled(Node &node, const Running &rw, unsigned procs) {
    for (int trnid = 2; trnid < 300; ++trnid) ASSERT_EQ(Notice(trnid, MSGCLASS_FINISHED), 0);
    ASSERT_EQ(Notice(1, MSGCLASS_UNDELIVERED), 0);
    ASSERT_EQ(Notice(kPlain, MSGCLASS_UNDELIVERED), 0);
    EXPECT_TRUE(zevtest::WaitFor([&] { return node.RowOf(kPlain, PROCSTEP_UNDELIVERED).state == STORE_UNDELIVERED; },
                                 20000, 20))
        << zevtest::Alive(rw.messages()) << " of " << procs << " message processes alive, mailbox 11 holds "
        << zevtest::MailboxStat(iMBWORKREV).iDepth;
    EXPECT_TRUE(WorkLogIdle(procs));
    EXPECT_EQ(zevtest::Alive(rw.messages()), procs);
    EXPECT_TRUE(node.Rows(1).empty());
}

}  // namespace

// A full log file system: the record's blocks are reserved when the file is made, so its use never
// needs a block; a file system too small for it, and a file without its blocks that cannot have them
// now, are refused with a line and the worker goes on with the end marks.
TEST(DeliveredRecord, AFullLogFileSystemTakesNoProcessDown) {
    struct Case {
        const char *what;
        const char *size;
        bool sparse;       // the file is there, without its blocks, before the worker starts
        const char *said;  // the refusal ("" none)
    } cases[] = {
        {"the record made, then the file system fills", "48m", false, ""},
        {"the file system is too small for the record", "512k", false, "送达记录不可用"},
        {"a record of before without its blocks, on a full file system", "48m", true, "送达记录不可用"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node node;
        LogFs fs(node.home().path("log"), c.size);
        if (!fs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << fs.why();
        if (c.sparse) {
            SparseRecord(node.home().path("log/delivered"));
            ASSERT_TRUE(fs.Fill());
        }
        Running rw({"-p", "2"}, 2);
        ASSERT_TRUE(rw.started());
        ASSERT_EQ(Notice(1, MSGCLASS_FINISHED), 0);
        ASSERT_TRUE(WorkLogIdle(2));
        if (!c.sparse) {
            ASSERT_TRUE(fs.Fill());
        }
        NoticesAreStillHandled(node, rw, 2);
        std::string log;
        for (const char *file : {"WorkLog.debug", "WorkLog.debug_MbDeal", "WorkLog.debug_MsgDeal"})
            log += node.Debug(file);
        EXPECT_EQ(zevtest::Count(log, *c.said != '\0' ? c.said : "送达记录"), *c.said != '\0' ? 1 : 0) << log;
    }
}

// A log clean-up truncates the file while the worker runs: no process touches what is gone, the
// process says once that the record is of no use, and the end marks answer. One message process, so
// that the process that handles the notices after the cut is the one that had the file before it.
TEST(DeliveredRecord, ATruncatedFileTakesNoProcessDown) {
    Node node;
    Running rw({"-p", "1"}, 1);
    ASSERT_TRUE(rw.started());
    ASSERT_EQ(Notice(1, MSGCLASS_FINISHED), 0);
    ASSERT_TRUE(WorkLogIdle(1));
    const std::string path = node.home().path("log/delivered");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    NoticesAreStillHandled(node, rw, 1);
    EXPECT_EQ(node.CountLog("WorkLog.debug_MsgDeal", "送达记录文件[" + path + "]长度变为[0]"), 1)
        << node.Debug("WorkLog.debug_MsgDeal");
}
