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
constexpr long kUnfinished = 5;      // seconds an entry may stay claimed and unwritten (its writer died)

// The transactions whose notice (70 or 80) the front receivers handed on, newest last. A writer claims
// the next number (next), marks the entry of that number's place as being written (seq 0), writes it
// and publishes it last: its seq becomes the number + 1 (release), so a reader that finds seq equal to
// the number + 1 (acquire) before and after it read the entry has read it whole. A reader that finds
// an entry not yet published comes back to it; one whose writer died half way is given up after
// kUnfinished seconds. A reader that falls more than kRing behind finds the places taken by later
// numbers: it logs how many notices it missed and goes on with the oldest still there; the answers of
// the notices it missed stay kept and may be sent again, which the front node reports and the node's
// work log ignores (a second copy of an answer delivered).
struct Noticed {
    std::atomic<uint64_t> next;  // numbers claimed so far
    struct Entry {
        std::atomic<uint64_t> seq;  // the entry's number + 1 once written, 0 while being written (or never)
        std::atomic<int32_t> trnid;
        std::atomic<int32_t> begintime;
    } e[kRing];
};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "the ring is shared by processes: no lock behind it");
static_assert(sizeof(Noticed::Entry) == 16 && sizeof(Noticed) == 8 + kRing * 16);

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
    // Reads the entry of number n (its writer done) and forgets its answer; false when not yet written,
    // and with *lapped when its place already holds a later number.
    bool Take(uint64_t n, bool *lapped);

    std::map<TrnKey, Kept> kept_;
    uint64_t read_ = 0;                   // the next number to read
    std::map<uint64_t, long> unfinished_;  // numbers passed over while their writers were at them, since when
};

}  // namespace aplink
