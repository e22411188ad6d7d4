// Listing and removal of the node's IPC objects, for ShareAdmin -l and -d, and what stops -i.
//
// -l prints, for every object of the table:
//   NAME           KIND KEY       KEY VALUE    IPC ID       SIZE NATTCH  MADE BY
//   segment        shm  trnlog:1  0x0101c2a7    32781  247680012      0  ShareAdmin -i
// SIZE is bytes for a segment and semaphores for a set; NATTCH the processes attached to a segment
// ("-" for a set). An object that does not exist shows "-" and "absent"; one whose size is not the
// table's is marked, since it is not the node's.
#include "objects.h"

#include "zevipc.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>

namespace shareadmin {

namespace {

// The objects -i makes (Init_Zev).
constexpr int kMadeByInit[] = {ZEV_IPC_PLATFORM, ZEV_IPC_SHARE_SEM, ZEV_IPC_TRN_SEM, ZEV_IPC_PACK_SEM, ZEV_IPC_TABLE_SWAP};

// True when the key of every object derives; else one line on standard error per key file that
// fails (the objects of a key file fail together) and false.
bool KeysDerive(const char *opt) {
    bool ok = true;
    std::set<std::string> failed;  // key files reported
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const char *file = ZevIpcObjectOf(obj)->sKeyFile;
        char why[1200] = "";
        if (failed.count(file) != 0 || ZevIpcKey(obj, why, sizeof why) != -1) continue;
        fprintf(stderr, "ShareAdmin %s: %s\n", opt, why);
        failed.insert(file);
        ok = false;
    }
    return ok;
}

}  // namespace

int ListObjects(FILE *out) {
    if (!KeysDerive("-l")) return 255;
    int rc = 0;
    fprintf(out, "%-14s %-4s %-9s %-10s %8s %10s %6s  %s\n", "NAME", "KIND", "KEY", "KEY VALUE", "IPC ID", "SIZE",
            "NATTCH", "MADE BY");
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const ZevIpcObject *o = ZevIpcObjectOf(obj);
        bool shm = o->iKind == ZEV_IPC_SHM;
        std::string keyname = std::string(o->sKeyFile) + ":" + std::to_string(o->iFtokId);
        ZevIpcState st;
        if (ZevIpcStat(obj, &st) != 0) {
            int err = errno;
            fprintf(out, "%-14s %-4s %-9s %-10s %8s %10s %6s  %s  (cannot be read: %s)\n", o->sName, shm ? "shm" : "sem",
                    keyname.c_str(), "-", "-", "-", "-", o->sCreator, strerror(err));
            rc = 255;
            continue;
        }
        char key[16];
        snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(st.lKey));
        if (st.iIpcId < 0) {
            fprintf(out, "%-14s %-4s %-9s %-10s %8s %10s %6s  %s  (absent)\n", o->sName, shm ? "shm" : "sem",
                    keyname.c_str(), key, "-", "-", "-", o->sCreator);
            continue;
        }
        std::string nattch = shm ? std::to_string(st.lAttached) : "-";
        std::string note;
        if (st.lSize != o->lSize) note = "  (not the node's: the table has " + std::to_string(o->lSize) + ")";
        fprintf(out, "%-14s %-4s %-9s %-10s %8d %10lu %6s  %s%s\n", o->sName, shm ? "shm" : "sem", keyname.c_str(), key,
                st.iIpcId, st.lSize, nattch.c_str(), o->sCreator, note.c_str());
    }
    return rc;
}

int RemoveObjects() {
    if (!KeysDerive("-d")) return 255;
    int rc = 0;
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        char why[1200] = "";
        if (ZevIpcRemove(obj, why, sizeof why) != 0) {
            fprintf(stderr, "ShareAdmin -d: %s not removed: %s\n", ZevIpcObjectOf(obj)->sName, why);
            rc = 255;
        }
    }
    return rc;
}

void ReportAttached() {
    for (int obj : {ZEV_IPC_PLATFORM, ZEV_IPC_TABLE_SWAP}) {
        long others = ZevIpcAttachedByOthers(obj);
        ZevIpcState st;
        if (others <= 0 || ZevIpcStat(obj, &st) != 0) continue;
        fprintf(stderr, "ShareAdmin -i: %s segment (shmid %d, key 0x%08x) has %ld attachment(s) by other processes; stop "
                "them first\n",
                ZevIpcObjectOf(obj)->sName, st.iIpcId, static_cast<unsigned>(st.lKey), others);
    }
}

void ReportRefused() {
    for (int obj : kMadeByInit) {
        char why[1200];
        if (ZevIpcCheckOwner(obj, -1, why, sizeof why) != 0) fprintf(stderr, "ShareAdmin -i: %s\n", why);
    }
}

}  // namespace shareadmin
