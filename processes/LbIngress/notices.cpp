// notices.cpp - the forwarder's kept notices and their hand-over to the node's next link (notices.h).
#include "notices.h"

#include "kol.h"
#include "wyn.h"
#include "zevplat.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <map>
#include <string_view>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lbingress {
namespace {

// The head of a record of the notice file.
struct RecordHead {
    char magic[4];
    int32_t len;
    int64_t stamp;
    int16_t pri, cls;
    int32_t type;
};
static_assert(sizeof(RecordHead) == 24, "the notice file's record head is 24 bytes");
constexpr char kMagic[4] = {'Z', 'N', 'T', '1'};

// A record head of ours with a length a message may have.
bool Whole(const RecordHead &r) {
    return memcmp(r.magic, kMagic, sizeof kMagic) == 0 && r.len >= iMSGHEADLEN && r.len <= iMAXMSGLEN;
}

// The notice file at path opened and locked; -1 when it is missing (and not to be made) or refused (logged).
int OpenLocked(const std::string &path, bool make) {
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (make ? O_CREAT : 0), 0600);
    if (fd < 0) {
        if (make || errno != ENOENT) KOL_DEBUGERR("通知文件[%s]打开失败[%d:%s]", path.c_str(), errno, strerror(errno));
        return -1;
    }
    char why[160];
    if (ZevOwnFile(fd, why, sizeof why) == 0) {
        KOL_DEBUGERR("通知文件[%s]不是本用户独用的普通文件, 不使用: %s", path.c_str(), why);
        close(fd);
        return -1;
    }
    while (flock(fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        KOL_DEBUGERR("通知文件[%s]加锁失败[%d:%s]", path.c_str(), errno, strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

using TrnKey = std::pair<int, long>;  // lTrnid, lBegintime
TrnKey KeyOf(const Notice &n) { return {n.head()->lTrnid, n.head()->lBegintime}; }

// Puts the notices into the order they go out again: the transaction of the newest notice first (the
// newest are the ones a dead link most likely took unread), each transaction's notices together and
// in the order they went out, so a 70 never comes behind a later 80 of its transaction.
void NewestFirst(std::vector<Notice> &all) {
    std::stable_sort(all.begin(), all.end(), [](const Notice &a, const Notice &b) { return a.stamp < b.stamp; });
    std::map<TrnKey, size_t> last;  // a transaction's newest notice
    for (size_t i = 0; i < all.size(); ++i) last[KeyOf(all[i])] = i;
    std::vector<size_t> rank(all.size());
    for (size_t i = 0; i < all.size(); ++i) rank[i] = last[KeyOf(all[i])];
    std::vector<size_t> order(all.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank[a] > rank[b]; });
    std::vector<Notice> sorted;
    sorted.reserve(all.size());
    for (size_t i : order) sorted.push_back(std::move(all[i]));
    all = std::move(sorted);
}

}  // namespace

bool IsNotice(const MSGHEAD *h) {
    return h->iMsgClass == MSGCLASS_ROLLBACK || h->iMsgClass == MSGCLASS_FINISHED || h->iMsgClass == MSGCLASS_UNDELIVERED;
}

NoticeKeep::NoticeKeep(short ap_no, short mailbox, short group) : ap_no_(ap_no), mailbox_(mailbox), group_(group) {
    long seconds = 0;
    keep_ms_ = ZevNumber(getenv("ZEV_LINK_NOTICE_KEEP"), 1, 3600, &seconds) ? seconds * 1000 : kKeepMs;
}

std::string NoticeKeep::FilePath(short ap_no) {
    const char *dir = getenv("ZEV_DIR");
    return dir != nullptr ? std::string(dir) + "/etc/BalComm/ApNotices." + std::to_string(ap_no) : std::string();
}

void NoticeKeep::Wrote(const char *msg, int len, short pri, short cls, int type) {
    written_ += static_cast<uint64_t>(len);
    if (len < iMSGHEADLEN || !IsNotice(reinterpret_cast<const MSGHEAD *>(msg))) return;
    Notice n;
    n.stamp = ZevClockNowMs();
    n.end = written_;
    n.pri = pri;
    n.cls = cls;
    n.type = type;
    n.msg.assign(msg, msg + len);
    Keep(std::move(n));
}

void NoticeKeep::Keep(Notice n) {
    while (kept_.size() >= kMostKept) {
        kept_.pop_front();
        if (acked_ > 0) --acked_;
        ++dropped_;
    }
    kept_.push_back(std::move(n));
    DroppedLine(false);
}

// The notices dropped for the cap are said at once and then at most every kDroppedLineMs (now: at once).
void NoticeKeep::DroppedLine(bool now) {
    if (dropped_ == 0) return;
    const long at = ZevClockNowMs();
    if (!now && dropped_line_ != 0 && at - dropped_line_ < kDroppedLineMs) return;
    KOL_DEBUGERR("AP[%d]保留的已发通知已达上限[%zu]个, 最早的[%lu]个不再保留, 链路中断时不能重发", ap_no_, kMostKept,
                 dropped_);
    dropped_ = 0;
    dropped_line_ = at;
}

void NoticeKeep::Look(int sock) {
    int queued = 0;
    if (sock >= 0 && ioctl(sock, SIOCOUTQ, &queued) == 0 && queued >= 0) {
        const uint64_t took = written_ > static_cast<uint64_t>(queued) ? written_ - static_cast<uint64_t>(queued) : 0;
        const long now = ZevClockNowMs();
        for (; acked_ < kept_.size() && kept_[acked_].end <= took; ++acked_) kept_[acked_].taken = now;
    }
    const long now = ZevClockNowMs();
    while (acked_ > 0 && kept_.front().taken + keep_ms_ < now) {
        kept_.pop_front();
        --acked_;
    }
    DroppedLine(false);
}

size_t NoticeKeep::TakeOver() {
    const std::string path = FilePath(ap_no_);
    if (!taken_.empty() || path.empty()) return 0;
    if (consumed_ > 0) {  // all sent: out of the file now
        int fd = OpenLocked(path, false);
        if (fd >= 0) {
            Rewrite(fd, path, {});
            close(fd);
        }
        consumed_ = 0;
    }
    // A look before every read of the mailbox: nothing more while the file is empty or missing (and
    // nothing said of one that is refused: the link that hands on says it).
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || st.st_size == 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
        (st.st_mode & 077) != 0)
        return 0;
    int fd = OpenLocked(path, false);
    if (fd < 0) return 0;
    std::vector<char> file;
    char chunk[65536];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            KOL_DEBUGERR("通知文件[%s]读取失败[%d:%s]", path.c_str(), errno, strerror(errno));
            close(fd);
            return 0;
        }
        file.insert(file.end(), chunk, chunk + n);
    }
    std::vector<Notice> got;
    size_t at = 0;
    while (at + sizeof(RecordHead) <= file.size()) {
        RecordHead r{};
        memcpy(&r, file.data() + at, sizeof r);
        if (!Whole(r) || at + sizeof r + static_cast<size_t>(r.len) > file.size()) break;
        Notice one;
        one.msg.assign(file.data() + at + sizeof r, file.data() + at + sizeof r + r.len);
        if (iMSGHEADLEN + one.head()->iBodylen != r.len || !IsNotice(one.head())) break;
        one.stamp = r.stamp;
        one.pri = r.pri;
        one.cls = r.cls;
        one.type = r.type;
        got.push_back(std::move(one));
        at += sizeof r + static_cast<size_t>(r.len);
    }
    // Under the lock no writer is in the middle of its records: what is not whole behind them was left
    // by one that died there, and goes.
    if (at != file.size()) {
        KOL_DEBUGERR("通知文件[%s]第[%zu]字节起不是完整的通知记录(写入进程中途终止?), 其后[%zu]字节删除", path.c_str(), at,
                     file.size() - at);
        if (ftruncate(fd, static_cast<off_t>(at)) != 0)
            KOL_DEBUGERR("通知文件[%s]截断失败[%d:%s]", path.c_str(), errno, strerror(errno));
    }
    close(fd);
    // They stay in the file until they went out (or this link hands them on): a forwarder killed
    // meanwhile leaves them to the next link, which sends them again (the node handles a notice again
    // without harm).
    consumed_ = at;
    consumed_hash_ = std::hash<std::string_view>{}(std::string_view(file.data(), at));
    NewestFirst(got);
    for (Notice &n : got) taken_.push_back(std::move(n));
    if (!got.empty())
        KOL_DEBUGERR("AP[%d]的前一链路交来[%zu]个通知, 先于队列[%d]中的报文发出", ap_no_, got.size(), mailbox_);
    return got.size();
}

// Rewrites the locked file fd as its records behind the ones this link took over (consumed_ bytes at
// its front) followed by add. Only while the front still holds them: an older link of the node that
// took them too (its end came late) and removed them first leaves the front as it is. The new content
// is written over the old from its start and cut after: a kill in between leaves it whole, followed by
// old bytes (notices sent again, or a record cut short, which the next reader drops).
bool NoticeKeep::Rewrite(int fd, const std::string &path, const std::vector<char> &add) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    std::vector<char> file(static_cast<size_t>(st.st_size));
    if (pread(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
        KOL_DEBUGERR("通知文件[%s]读取失败[%d:%s]", path.c_str(), errno, strerror(errno));
        return false;
    }
    size_t from = consumed_;
    if (from > file.size() || std::hash<std::string_view>{}(std::string_view(file.data(), from)) != consumed_hash_) {
        KOL_DEBUGERR("通知文件[%s]的开头已不是本链路取走的通知, 不删除", path.c_str());
        from = 0;
    }
    file.erase(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(from));
    file.insert(file.end(), add.begin(), add.end());
    const bool ok = (file.empty() || pwrite(fd, file.data(), file.size(), 0) == static_cast<ssize_t>(file.size())) &&
                    ftruncate(fd, static_cast<off_t>(file.size())) == 0;
    if (!ok) KOL_DEBUGERR("通知文件[%s]写入失败[%d:%s]", path.c_str(), errno, strerror(errno));
    else consumed_ = 0;
    return ok;
}

void NoticeKeep::SentTaken(int len) {
    Notice n = std::move(taken_.front());
    taken_.pop_front();
    written_ += static_cast<uint64_t>(len);
    // Its stamp stays the one of its first keeping: a notice sent again keeps its place among its
    // transaction's, so a 70 this link sent before it broke never goes behind the 80 it did not send.
    n.taken = 0;
    n.end = written_;
    Keep(std::move(n));
}

void NoticeKeep::Unsent(const char *msg, int len, short pri, short cls, int type) {
    Notice n;
    n.stamp = ZevClockNowMs();
    n.pri = pri;
    n.cls = cls;
    n.type = type;
    n.msg.assign(msg, msg + len);
    taken_.push_back(std::move(n));
}

void NoticeKeep::HandOn() {
    DroppedLine(true);
    std::vector<Notice> all;
    all.reserve(kept_.size() + taken_.size());
    for (Notice &n : taken_) all.push_back(std::move(n));
    for (Notice &n : kept_) all.push_back(std::move(n));
    taken_.clear();
    kept_.clear();
    acked_ = 0;
    if (all.empty() && consumed_ == 0) return;
    std::stable_sort(all.begin(), all.end(), [](const Notice &a, const Notice &b) { return a.stamp < b.stamp; });
    if (all.size() > kMostHanded) {
        KOL_DEBUGERR("AP[%d]链路结束时有[%zu]个通知待交给下一链路, 超过[%zu]个, 最早的[%zu]个不再重发", ap_no_, all.size(),
                     kMostHanded, all.size() - kMostHanded);
        all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(kMostHanded));
    }
    if (ToFile(all)) {
        if (!all.empty())
            KOL_DEBUGERR("链路结束, [%zu]个通知(最近发出的及未发出的)交给AP[%d]的下一链路", all.size(), ap_no_);
        return;
    }
    if (!all.empty()) ToMailbox(std::move(all));
}

bool NoticeKeep::ToFile(const std::vector<Notice> &all) {
    const std::string path = FilePath(ap_no_);
    if (path.empty()) return false;
    int fd = OpenLocked(path, true);
    if (fd < 0) return false;
    std::vector<char> out;
    for (const Notice &n : all) {
        RecordHead r{};
        memcpy(r.magic, kMagic, sizeof kMagic);
        r.len = static_cast<int32_t>(n.msg.size());
        r.stamp = n.stamp;
        r.pri = n.pri;
        r.cls = n.cls;
        r.type = n.type;
        const char *p = reinterpret_cast<const char *>(&r);
        out.insert(out.end(), p, p + sizeof r);
        out.insert(out.end(), n.msg.begin(), n.msg.end());
    }
    bool ok = false;
    if (consumed_ > 0) {  // what this link took over is among all: out of the file's front, in one step
        ok = Rewrite(fd, path, out);
    } else {  // added behind the records of other links; a failure leaves theirs whole
        const off_t at = lseek(fd, 0, SEEK_END);
        ok = at >= 0 && ZevWriteAll(fd, out.data(), out.size()) == 0;
        if (!ok) {
            KOL_DEBUGERR("通知文件[%s]写入失败[%d:%s]", path.c_str(), errno, strerror(errno));
            if (at >= 0 && ftruncate(fd, at) != 0) {}
        }
    }
    close(fd);
    return ok;
}

// Half of what the mailbox and the area have free: the other half stays for the front servers.
size_t NoticeKeep::MailboxRoom() const {
    Wyn_Area_Info info{};
    if (Wyn_Area_Peek(&info, nullptr, 0) != WYN_OK || info.iMbCount == 0) return 0;
    std::vector<Wyn_Mb_Info> rows(info.iMbCount);
    if (Wyn_Area_Peek(&info, rows.data(), static_cast<int>(rows.size())) != WYN_OK) return 0;
    const unsigned group = group_ >= 0 ? static_cast<unsigned>(group_) : info.iGroup;
    for (const Wyn_Mb_Info &r : rows) {
        if (r.iMbId != static_cast<unsigned>(mailbox_) || r.iGrpId != group) continue;
        const size_t box = r.iMaxMail > r.iDepth ? (r.iMaxMail - r.iDepth) / 2 : 0;
        const size_t mails = info.iMailMax > info.iMailUsed ? (info.iMailMax - info.iMailUsed) / 2 : 0;
        const size_t per = info.iBlockSize > 0 ? (iMSGHEADLEN + info.iBlockSize - 1) / info.iBlockSize : 1;
        const size_t blocks = info.iBlocksFree / per / 2;
        return std::min({box, mails, blocks});
    }
    return 0;
}

void NoticeKeep::ToMailbox(std::vector<Notice> all) {
    // The newest first, each with the older notices of its transaction (a 70 never stays behind while a
    // later 80 of its transaction goes), as far as the room goes.
    const size_t room = MailboxRoom();
    NewestFirst(all);
    std::vector<bool> chosen(all.size(), false);
    size_t n = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (n >= room && (i == 0 || KeyOf(all[i]) != KeyOf(all[i - 1]))) break;
        chosen[i] = true;
        ++n;
    }
    int back = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (!chosen[i]) continue;
        const Notice &x = all[i];
        if (ZEVMBwrite(x.msg.data(), static_cast<int>(x.msg.size()), mailbox_, x.pri, x.cls, x.type) == 0) ++back;
        else chosen[i] = false;
    }
    KOL_DEBUGERR("链路结束, [%zu]个通知中的[%d]个放回队列[%d](至多用其空位的一半, 其余留给前置服务)", all.size(), back,
                 mailbox_);
    std::string left;
    size_t missed = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (chosen[i]) continue;
        if (++missed <= 16) {
            char one[48];
            snprintf(one, sizeof one, "%s%d/%d", missed > 1 ? "," : "", all[i].head()->lTrnid, all[i].head()->iMsgClass);
            left += one;
        }
    }
    if (missed > 0)
        KOL_DEBUGERR("AP[%d]的[%zu]个通知未能放回, 不会重发: 交易/类型[%s%s]", ap_no_, missed, left.c_str(),
                     missed > 16 ? ",..." : "");
}

}  // namespace lbingress
