// Listing and removal of the node's IPC objects, for ShareAdmin -l and -d, and what stops -i.
//
// -l prints, for every object of the table:
//   NAME           KIND KEY       KEY VALUE    IPC ID       SIZE NATTCH  MADE BY
//   segment        shm  trnlog:1  0x0101c2a7    32781  247680012      0  ShareAdmin -i
// SIZE is bytes for a segment and semaphores for a set; NATTCH the processes attached to a segment
// ("-" for a set). An object that does not exist shows "-" and "absent", one whose key file is not
// in the home "no key file"; one whose size is not the table's is marked, since it is not the node's.
#include "objects.h"

#include "zevipc.h"

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

namespace shareadmin {

namespace {

// The objects -i makes (Init_Zev).
constexpr int kMadeByInit[] = {ZEV_IPC_PLATFORM, ZEV_IPC_SHARE_SEM, ZEV_IPC_TRN_SEM, ZEV_IPC_PACK_SEM, ZEV_IPC_TABLE_SWAP};

// The key files of the table whose keys do not derive, into *missing. A node holds the key files of
// the programs it runs (an application node etc/ipckey/trnlog, a front node etc/ipckey/comm): the
// objects of a missing one cannot exist there. False, after one line on standard error per key file,
// when no key file derives at all (a wrong ZEV_DIR).
bool KeysDerive(const char *opt, std::set<std::string> *missing) {
    std::set<std::string> files;
    std::vector<std::string> why_lines;
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const char *file = ZevIpcObjectOf(obj)->sKeyFile;
        if (!files.insert(file).second) continue;
        char why[1200] = "";
        if (ZevIpcKey(obj, why, sizeof why) != -1) continue;
        missing->insert(file);
        why_lines.push_back(why);
    }
    if (missing->size() < files.size()) return true;
    for (const std::string &why : why_lines) fprintf(stderr, "ShareAdmin %s: %s\n", opt, why.c_str());
    return false;
}

}  // namespace

int ListObjects(FILE *out) {
    std::set<std::string> missing;
    if (!KeysDerive("-l", &missing)) return 255;
    int rc = 0;
    fprintf(out, "%-14s %-4s %-9s %-10s %8s %10s %6s  %s\n", "NAME", "KIND", "KEY", "KEY VALUE", "IPC ID", "SIZE",
            "NATTCH", "MADE BY");
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        const ZevIpcObject *o = ZevIpcObjectOf(obj);
        bool shm = o->iKind == ZEV_IPC_SHM;
        std::string keyname = std::string(o->sKeyFile) + ":" + std::to_string(o->iFtokId);
        if (missing.count(o->sKeyFile) != 0) {
            fprintf(out, "%-14s %-4s %-9s %-10s %8s %10s %6s  %s  (no key file)\n", o->sName, shm ? "shm" : "sem",
                    keyname.c_str(), "-", "-", "-", "-", o->sCreator);
            continue;
        }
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
    std::set<std::string> missing;
    if (!KeysDerive("-d", &missing)) return 255;
    int rc = 0;
    for (int obj = 0; obj < ZEV_IPC_COUNT; ++obj) {
        if (missing.count(ZevIpcObjectOf(obj)->sKeyFile) != 0) continue;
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
