// notices.h - LbIngress's forwarder: the notices it sent to its node (roll backs 60, end notices 70,
// undelivered notices 80, the head alone each) kept for the node's next link, since a link whose node
// died may have taken them into its end unread, and their hand-over to that link.
//
// A notice is kept from its write until kKeepMs (ZEV_LINK_NOTICE_KEEP seconds, 1 to 3600, when set)
// after the node's end took it (its TCP acknowledged the bytes, SIOCOUTQ): one that still waits in this
// end of a link whose node went silent stays kept however long, and the age runs on whether anything
// else is written or not. At most kMostKept are kept: beyond,
// the oldest go, said in a line at once and then at most every kDroppedLineMs with their count.
//
// When the link ends or breaks, the notices go to the node's next link, not into the node's mailbox,
// whose room the front servers need for their devices' requests: they are added, in the order they
// first went out, to the node's notice file ($ZEV_DIR/etc/BalComm/ApNotices.<node>, mode 0600, under an
// exclusive lock), which the next link's forwarder takes as a whole and sends ahead of anything from the
// mailbox (it looks for it before every read): the newest first (the ones a dead link most likely took
// unread), each with the older notices of its transaction in the order they first went out, so that a
// 70 never comes behind a later 80 of its transaction, however many links took them over, sent some and
// broke. Only when the file cannot be written do they go back into the mailbox, in the same order and
// only into half of its free room (and of the area's); a line names what stays behind.
//
// The next link's forwarder removes them from the file only once it sent them all: one killed halfway
// leaves them to the link after it, which sends some again (the node handles a notice again without
// harm). The file: records of a 24-byte head (magic "ZNT1", the notice's length, the time it went out
// in milliseconds since the epoch, its priority, class and type) and the notice, written by this
// program alone; one that is not a regular file of this user closed to others is neither read nor
// written, and a record cut short by a writer that died is dropped with a line.
#pragma once

#include "zev30.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace lbingress {

constexpr long kKeepMs = 30000;         // how long a notice the node's end took is kept, unless set
constexpr size_t kMostKept = 4096;      // the most notices kept at once (some 137 a second for kKeepMs)
constexpr size_t kMostHanded = 16384;   // the most a link hands on (notices it kept and ones it took over unsent)
constexpr long kDroppedLineMs = 10000;  // the least time between two lines of notices dropped for the cap

// A roll back, end notice or undelivered notice: what the forwarder keeps.
bool IsNotice(const MSGHEAD *h);

struct Notice {
    long stamp = 0;     // when it was first kept (written, or read and not sent: ZevClockNowMs), kept by
                        // every link that sends it again: the order of the node's notices
    long taken = 0;     // when the node's end was seen to have taken it, 0 while not: its age
    uint64_t end = 0;   // the link's bytes written up to its end
    short pri = 0, cls = 0;
    int type = 0;
    std::vector<char> msg;
    const MSGHEAD *head() const { return reinterpret_cast<const MSGHEAD *>(msg.data()); }
};

class NoticeKeep {
public:
    // The keep of node ap_no's forwarder; mailbox its mailbox ap_mq (of group, -1 the area's own).
    NoticeKeep(short ap_no, short mailbox, short group);

    // A message of len bytes went out over the link back; a notice is kept.
    void Wrote(const char *msg, int len, short pri, short cls, int type);
    // Looks at the link back sock: what its node's end took ages from now on; what aged out goes.
    void Look(int sock);

    // Takes over what earlier links of the node handed on (the notice file), to go out first; the
    // number taken.
    size_t TakeOver();
    bool HasTaken() const { return !taken_.empty(); }
    const Notice &NextTaken() const { return taken_.front(); }
    // The first notice taken over went out: it is kept as one written now, in its old place.
    void SentTaken(int len);

    // A notice read for the link that did not go out (its end came first): it goes on with the rest.
    void Unsent(const char *msg, int len, short pri, short cls, int type);
    // The link ended or broke: the notices kept and those taken over or read and not sent go on to the
    // node's next link (the notice file, else the mailbox). Clears the keep.
    void HandOn();

    size_t kept() const { return kept_.size(); }
    static std::string FilePath(short ap_no);  // "" without ZEV_DIR

private:
    void Keep(Notice n);
    void DroppedLine(bool now);
    bool ToFile(const std::vector<Notice> &all);
    bool Rewrite(int fd, const std::string &path, const std::vector<char> &add);
    void ToMailbox(std::vector<Notice> all);
    size_t MailboxRoom() const;

    short ap_no_, mailbox_, group_;
    long keep_ms_;               // kKeepMs, or ZEV_LINK_NOTICE_KEEP
    std::deque<Notice> kept_;    // in the order they went out
    std::deque<Notice> taken_;   // taken over (or read, Unsent), not yet sent
    size_t consumed_ = 0;        // the bytes at the notice file's front that taken_ came from
    size_t consumed_hash_ = 0;   // and their hash
    uint64_t written_ = 0;       // bytes written over the link back
    size_t acked_ = 0;           // kept_[0, acked_) were taken by the node's end
    unsigned long dropped_ = 0;  // dropped for the cap since the last line
    long dropped_line_ = 0;      // when that line was written (0 none yet)
};

}  // namespace lbingress
