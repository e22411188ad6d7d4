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

Noticed *g_noticed = nullptr;

bool MakeRing() {
    void *ring = mmap(nullptr, sizeof(Noticed), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED) {
        KOL_DEBUGERR("mmap(%zu)失败[%d][%s]", sizeof(Noticed), errno, strerror(errno));
        return false;
    }
    g_noticed = new (ring) Noticed{};
    return true;
}

void NoteNotice(const MSGHEAD *h) {
    if (g_noticed == nullptr) return;
    uint32_t i = g_noticed->next.fetch_add(1, std::memory_order_relaxed) % kRing;
    // A stop point between the claim of the entry and its writing, for the tests.
    if (ZEV_FAULT("aplink-notice-claimed") != 0) raise(SIGSTOP);
    g_noticed->e[i].trnid = h->lTrnid;
    g_noticed->e[i].begintime = static_cast<int32_t>(h->lBegintime);
}

void KeptAnswers::Keep(const char *buf, int len, short pri, short cls, int type) {
    Kept k{time(nullptr), pri, cls, type, std::vector<char>(buf, buf + len)};
    kept_[KeyOf(reinterpret_cast<const MSGHEAD *>(buf))] = std::move(k);
}

void KeptAnswers::Settle() {
    if (g_noticed == nullptr) return;
    uint32_t end = g_noticed->next.load(std::memory_order_relaxed);
    if (end - read_ > kRing) read_ = end - kRing;
    for (; read_ != end; ++read_) {
        const auto &e = g_noticed->e[read_ % kRing];
        kept_.erase(TrnKey{e.trnid, e.begintime});
    }
    long now = time(nullptr);
    for (auto it = kept_.begin(); it != kept_.end();) {
        if (it->second.at + kKeepAnswers >= now) {
            ++it;
            continue;
        }
        KOL_DEBUGERR("交易[%d]的应答发出[%ld]秒未收到前置通知, 不再保留", it->first.first, kKeepAnswers);
        it = kept_.erase(it);
    }
}

void KeptAnswers::Requeue(short mailbox) {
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
