// Small services of the mailbox layer: a message check value under a caller's key, a key from the
// clock, a stored mail descriptor read from a file, and the node-wide file serial.
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"
#include "mbox.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

// Value byte i mod MACSize becomes data byte i AND, OR or XOR (i mod 3 = 0, 1, 2) key byte i mod
// KeySize; each step overwrites its byte. Sizes of 0 or less give an empty value.
extern "C" void CreatMAC(const unsigned char *pData, int DataSize, const unsigned char *pKey, int KeySize,
                         unsigned char *pMAC, int MACSize) {
    if (pMAC == nullptr || MACSize <= 0) return;
    memset(pMAC, 0, static_cast<size_t>(MACSize));
    if (pData == nullptr || pKey == nullptr || KeySize <= 0) return;
    for (int i = 0; i < DataSize; ++i) {
        unsigned char d = pData[i], k = pKey[i % KeySize];
        unsigned char &v = pMAC[i % MACSize];
        switch (i % 3) {
            case 0: v = d & k; break;
            case 1: v = d | k; break;
            default: v = d ^ k; break;
        }
    }
}

extern "C" int CheckMAC(const unsigned char *pData, int DataSize, const unsigned char *pKey, int KeySize,
                        const unsigned char *pMAC, int MACSize) {
    if (MACSize <= 0) return 1;  // an empty value compares equal
    if (pMAC == nullptr) return 0;
    auto *work = static_cast<unsigned char *>(malloc(static_cast<size_t>(MACSize)));
    if (work == nullptr) return -1;
    CreatMAC(pData, DataSize, pKey, KeySize, work, MACSize);
    int same = memcmp(work, pMAC, static_cast<size_t>(MACSize)) == 0 ? 1 : 0;
    free(work);
    return same;
}

// Key byte k is byte k mod 8 of the current time in seconds (64-bit, host byte order).
extern "C" char *CreatKey(char *pKey, int KeySize) {
    if (pKey == nullptr) return nullptr;
    struct timespec ts;
    if (clock_gettime(CLOCK_REALTIME, &ts) != 0) return nullptr;
    int64_t now = ts.tv_sec;
    unsigned char bytes[8];
    memcpy(bytes, &now, sizeof bytes);
    for (int k = 0; k < KeySize; ++k) pKey[k] = static_cast<char>(bytes[k % 8]);
    return pKey;
}

// A file that holds less than a whole descriptor is refused like an empty one; *pMailDsc is then
// left as it was.
extern "C" int ReadMailDsc(const char *ptrFile, Wyn_Mail_Tab *pMailDsc) {
    if (ptrFile == nullptr || pMailDsc == nullptr) return -1;
    int fd = open(ptrFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    Wyn_Mail_Tab d;
    size_t got = 0;
    while (got < sizeof d) {
        ssize_t n = read(fd, reinterpret_cast<char *>(&d) + got, sizeof d - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != sizeof d) return -1;
    *pMailDsc = d;
    return 0;
}

extern "C" unsigned short ReqFileSer(unsigned int *iFileNum) {
    if (pgPubDsc == nullptr || iFileNum == nullptr) return MBOX_NOTDONE;
    kol::SemLock pub(pgPubDsc->iPubSemId);
    if (!pub.held()) return MBOX_NOTDONE;
    uint32_t v = pgPubDsc->iReqFileSer + 1u;
    if (v == 1u || v % 1000000000u == 0u) v = static_cast<uint32_t>(igBusId) * 1000000000u + 1u;
    pgPubDsc->iReqFileSer = v;
    if (pub.unlock() != KOL_SUCCESS) return MBOX_NOTDONE;
    *iFileNum = v;
    return MBOX_DONE;
}
