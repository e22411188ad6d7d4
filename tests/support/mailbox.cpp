// The mailbox area and the helpers that need the mailbox layer only (libwyn, libwynapi30).
#include "mailbox.h"

#include <chrono>

#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace zevtest {

std::string ServerFile(const std::vector<MailboxRow> &rows, const AreaLimits &lim) {
    std::string s = "[SHARECFG]\n";
    s += "MaxMail = " + std::to_string(lim.max_mail) + "\n";
    s += "MaxApp = " + std::to_string(lim.max_app) + "\n";
    s += "TmpMbNum = 4\n";
    s += "MailShmSize = " + std::to_string(lim.store_kb) + "   ; kilobytes\n";
    s += "BlockSize = " + std::to_string(lim.block_size) + "\n";
    s += "LogNum = 5\n[END]\n[MAILBOXCFG]\n";
    for (const MailboxRow &r : rows)
        s += std::to_string(r.id) + " " + r.name + " " + std::to_string(r.group) + " " + std::to_string(r.limit) +
             " 0 0 1 0 0\n";
    s += "[END]\n";
    return s;
}

// The two environment members are set before this body runs, so the area calls already see the
// home in WYN_DIR. The key file and wynsrv.cfg are written before Wyn_Area_Create, which is given
// the latter by name.
MailArea::MailArea(const TempHome &home, const std::string &server_file)
    : dir_("WYN_DIR", home.dir()), group_("WYN_GROUP_ID", std::nullopt) {
    WriteKeyFile(home.path("etc/ipckey/wyn"));
    WriteFile(home.path("etc/wynsrv.cfg"), server_file);
    int rc = Wyn_Area_Create("wynsrv.cfg");
    if (rc != WYN_OK) throw std::runtime_error("Wyn_Area_Create: " + std::to_string(rc));
}

MailArea::~MailArea() {
    // This process lets go of its own attachment before the area is removed; the environment
    // members are restored only after this body, so both calls still run under the home's WYN_DIR.
    ZEVMBdetach();
    Wyn_Area_Remove(1);
}

int WriteWait(const std::string &msg, short mb, short pri, short cls, int type) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(4000));
    for (;;) {
        int rc = ZEVMBwrite(msg.data(), static_cast<int>(msg.size()), mb, pri, cls, type);
        // Only WYN_EFULL is retried; another result returns at once, and a mailbox still full past
        // the deadline returns WYN_EFULL.
        if (rc != WYN_EFULL || std::chrono::steady_clock::now() > deadline) return rc;
        usleep(200);
    }
}

Wyn_Mb_Info MailboxStat(unsigned short mb) {
    std::vector<Wyn_Mb_Info> rows(64);
    Wyn_Area_Info info;
    if (Wyn_Area_Stat(&info, rows.data(), static_cast<int>(rows.size())) == WYN_OK) {
        // Bounded by both counts, since the area may have more mailboxes than the 64 rows asked
        // for; one beyond them reads as absent.
        for (unsigned r = 0; r < info.iMbCount && r < rows.size(); ++r)
            if (rows[r].iMbId == mb) return rows[r];
    }
    return Wyn_Mb_Info{};
}

bool WaitForWaiters(unsigned short mb, unsigned n) {
    // An absent mailbox counts as zero waiters, so for n above 0 the wait runs on until the
    // timeout.
    return WaitFor([&] { return MailboxStat(mb).iWaiting >= n; }, 10000);
}

std::string Payload(uint32_t id, size_t len) {
    std::string m(len, '\0');
    uint32_t l = static_cast<uint32_t>(len);
    memcpy(&m[0], &id, 4);
    memcpy(&m[4], &l, 4);
    // For id 1, byte 8 is 131 + 56 = 187; for id 2 it is 318 & 0xFF = 62, so mixed messages show.
    for (size_t i = 8; i < len; ++i) m[i] = static_cast<char>((id * 131u + i * 7u) & 0xFF);
    return m;
}

bool Whole(const char *buf, int len, uint32_t *id) {
    if (len < 8) return false;
    uint32_t l;
    // From here *id is written even when the answer is false.
    memcpy(id, buf, 4);
    memcpy(&l, buf + 4, 4);
    if (l != static_cast<uint32_t>(len)) return false;
    for (int i = 8; i < len; ++i)
        if (buf[i] != static_cast<char>((*id * 131u + static_cast<uint32_t>(i) * 7u) & 0xFF)) return false;
    return true;
}

}  // namespace zevtest
