// notices.h - ApLink's front notices (internal to ApLink): the ring in which the front receivers note
// the transactions whose notice (class 70 delivered, 80 not) the front node sent, and the answers the
// front sender keeps until their notices come.
//
// The ring lives in a shared mapping made before ApLink forks, so that every front receiver's link
// process writes it and the front sender reads it.
#pragma once

#include "globle_zev30.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace aplink {

constexpr uint32_t kRing = 8192;     // notices remembered: far more than answers in flight at once
constexpr long kKeepAnswers = 300;   // seconds an answer without a notice is kept at most

// The transactions whose notice (70 or 80) the front receivers handed on, newest last. An entry read
// while it is being written may be missed: its answer is then only sent again, which the front node
// reports without harm.
struct Noticed {
    std::atomic<uint32_t> next;
    struct {
        int32_t trnid;
        int32_t begintime;
    } e[kRing];
};

// The ring of this process (made by MakeRing, inherited by the processes forked after).
extern Noticed *g_noticed;
// Makes the ring in a shared mapping; false (logged) when it cannot.
bool MakeRing();

using TrnKey = std::pair<int32_t, int32_t>;  // lTrnid, lBegintime (low 32 bits)
inline TrnKey KeyOf(const MSGHEAD *h) { return {h->lTrnid, static_cast<int32_t>(h->lBegintime)}; }

// A front receiver: notes the notice in h.
void NoteNotice(const MSGHEAD *h);

// The answers a front sender wrote and has heard no notice of yet.
class KeptAnswers {
public:
    void Keep(const char *buf, int len, short pri, short cls, int type);
    void Forget(const MSGHEAD *h) { kept_.erase(KeyOf(h)); }
    // Drops the answers whose notice came, and those kept too long (logged).
    void Settle();
    // The link broke: the answers without a notice go back into the mailbox, for the next link.
    void Requeue(short mailbox);

private:
    struct Kept {
        long at;
        short pri, cls;
        int type;
        std::vector<char> msg;
    };
    std::map<TrnKey, Kept> kept_;
    uint32_t read_ = 0;
};

}  // namespace aplink
