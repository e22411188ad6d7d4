// notices.cpp - the front notices' ring and the answers kept until their notices come (notices.h).
#include "notices.h"

#include "kol.h"
#include "wyn.h"
#include "zev30.h"
#include "zevplat.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/mman.h>

namespace aplink {

// Null until MakeRing succeeds. While it is null, NoteNotice and Settle return at once, so kept
// answers are then dropped neither by notice nor by age.
Noticed *g_noticed = nullptr;

bool MakeRing() {
    void *ring = mmap(nullptr, sizeof(Noticed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED) {
        KOL_DEBUGERR("mmap(%zu)失败[%d][%s]", sizeof(Noticed), errno, strerror(errno));
        return false;
    }
    // Zeroed entries count as unwritten: number 0 is ready only when its seq is 1.
    g_noticed = new (ring) Noticed{};
    return true;
}

void NoteNotice(const MSGHEAD *h) {
    if (g_noticed == nullptr) return;
    // The atomic add gives each writer its own number, even across processes. Number 8195 goes to
    // place 3, over number 3.
    uint64_t n = g_noticed->next.fetch_add(1, std::memory_order_relaxed);
    Noticed::Entry &e = g_noticed->e[n % kRing];
    // A stop point between the claim of the entry and its writing, for the tests.
    if (ZEV_FAULT("aplink-notice-claimed") != 0) raise(SIGSTOP);
    e.seq.store(0, std::memory_order_relaxed);  // being written: a reader of an earlier round sees it changed
    std::atomic_thread_fence(std::memory_order_release);
    e.trnid.store(h->lTrnid, std::memory_order_relaxed);
    e.begintime.store(static_cast<int32_t>(h->lBegintime), std::memory_order_relaxed);
    e.seq.store(n + 1, std::memory_order_release);
}

void KeptAnswers::Keep(const char *buf, int len, short pri, short cls, int type) {
    Kept k{ZevClockNow(), pri, cls, type, std::vector<char>(buf, buf + len)};
    // An answer with the same key replaces the kept one and starts its time anew. buf must begin
    // with a whole MSGHEAD.
    kept_[KeyOf(reinterpret_cast<const MSGHEAD *>(buf))] = std::move(k);
}

bool KeptAnswers::Take(uint64_t n, bool *lapped) {
    Noticed::Entry &e = g_noticed->e[n % kRing];
    // For n = 8195, a seq of 8196 is ready, 0 or 4 (the earlier round) is not yet written, and
    // 16388 means lapped.
    uint64_t seq = e.seq.load(std::memory_order_acquire);
    *lapped = seq > n + 1;
    if (seq != n + 1) return false;
    TrnKey key{e.trnid.load(std::memory_order_relaxed), e.begintime.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    if (e.seq.load(std::memory_order_relaxed) != n + 1) {  // a writer a round ahead took the place meanwhile
        *lapped = true;
        return false;
    }
    // A notice whose answer is not kept erases nothing, yet its entry counts as read.
    kept_.erase(key);
    return true;
}

// Numbers passed over earlier are tried again first, then the new ones are read. Ageing comes
// last, so an answer whose notice is already readable is not logged as unanswered.
void KeptAnswers::Settle() {
    if (g_noticed == nullptr) return;
    const long now = ZevClockNow();
    for (auto it = unfinished_.begin(); it != unfinished_.end();) {
        bool lapped = false;
        if (Take(it->first, &lapped)) {
            it = unfinished_.erase(it);
        } else if (lapped || it->second + kUnfinished < now) {
            KOL_DEBUGERR("前置通知环第[%lu]项%s, 不再等待; 其应答仍保留", static_cast<unsigned long>(it->first),
                         lapped ? "已被后来的通知覆盖" : "写入未完成(写入进程已终止?)");
            it = unfinished_.erase(it);
        } else {
            ++it;
        }
    }
    for (;;) {
        const uint64_t end = g_noticed->next.load(std::memory_order_acquire);
        // With next at 10000 and read_ at 100, 1708 notices are lost and reading goes on at 1808.
        if (end - read_ > kRing) {
            KOL_DEBUGERR("前置通知环已转过一圈: [%lu]个通知未读到, 其应答仍保留, 链路中断时可能重发",
                         static_cast<unsigned long>(end - kRing - read_));
            read_ = end - kRing;
        }
        if (read_ == end) break;
        bool lapped = false;
        // Filing the number lets read_ move on, so one stalled writer does not hold up later
        // notices.
        if (!Take(read_, &lapped) && !lapped) unfinished_.emplace(read_, now);  // its writer is at it: later
        if (lapped) continue;  // the ring went round meanwhile: the check above moves on
        ++read_;
    }
    for (auto it = kept_.begin(); it != kept_.end();) {
        // An answer kept at 1000 stays through 1300 and goes at 1301.
        if (it->second.at + kKeepAnswers >= now) {
            ++it;
            continue;
        }
        KOL_DEBUGERR("交易[%d]的应答发出[%ld]秒未收到前置通知, 不再保留", it->first.first, kKeepAnswers);
        it = kept_.erase(it);
    }
}

void KeptAnswers::Requeue(short mailbox) {
    // Reads the last notices first, so that answers already reported on are not sent again.
    Settle();
    int back = 0;
    for (const auto &[key, k] : kept_)
        if (ZEVMBwrite(k.msg.data(), static_cast<int>(k.msg.size()), mailbox, k.pri, k.cls, k.type) == 0) ++back;
        else KOL_DEBUGERR("交易[%d]的应答放回队列[%d]失败", key.first, mailbox);
    if (!kept_.empty())
        KOL_DEBUGERR("链路中断, [%zu]个未收到前置通知的应答放回队列[%d]([%d]个), 随下一链路重发", kept_.size(), mailbox,
                     back);
    kept_.clear();
}

}  // namespace aplink
