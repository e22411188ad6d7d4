// The front node's shared state, set up in one place: the control block (a mapped file and its
// System V copy), the port table, the application-node table and the log-level table, each with its
// semaphore, and the front servers' delivered-answer records (a mapped file, answers.h). Keys and
// sizes: the node's IPC table (zevipc.h), ids 1, 2, 3 and 5 of "<ZEV_DIR>/etc/ipckey/comm".
//
// Init_BalComm (LbIngress at each start) refuses an object that breaks the node's owner rule before
// it touches anything, and checks each object again once it holds it; Get_BalComm checks every
// segment and semaphore the control block names before it uses it. Both map the two files only when
// they are the node's user's alone (MapNodeFile). Init_BalComm stops at the first
// failure and leaves what it made: the next start reuses it.
#include "answers.h"
#include "cxx/kolsem.hpp"
#include "kol.h"
#include "kolmem.h"
#include "lbserver.h"
#include "rules.h"
#include "cxx/ipclog.hpp"
#include "zevipc.h"
#include "zevplat.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

BalComm *ptrBalComm = nullptr;
BalPortStruct *ptrBalPortStruct = nullptr;
ApStruct *ptrApStruct = nullptr;
DbgStruct *ptrDbgStruct = nullptr;

namespace {

using zevipc::Failed;
using zevipc::kWhy;

// What this process holds of the state: the mapping of the file and, after Del_BalComm, the copy.
void *g_mapping = nullptr;
void *g_copy = nullptr;

// Gives back what an earlier call of this process attached, so a repeated set-up holds one of each.
void Release() {
    for (void *p : {static_cast<void *>(ptrBalPortStruct), static_cast<void *>(ptrApStruct),
                    static_cast<void *>(ptrDbgStruct), g_copy})
        if (p != nullptr) shmdt(p);
    if (g_mapping != nullptr) munmap(g_mapping, sizeof(BalComm));
    lbserver::UnmapAnswerTable();
    ptrBalComm = nullptr;
    ptrBalPortStruct = nullptr;
    ptrApStruct = nullptr;
    ptrDbgStruct = nullptr;
    g_mapping = g_copy = nullptr;
}

// The control-block file under ZEV_DIR; empty when ZEV_DIR is not set.
std::string BalCommFile() {
    const char *dir = getenv("ZEV_DIR");
    return dir == nullptr ? std::string() : std::string(dir) + "/etc/BalComm/shmBalComm";
}


// True when obj (the object id, or what its key holds when id is -1) passes the owner rule; else
// false after "<call>: <why> [file:line]".
bool Owned(const char *call, int obj, int id, int line) { return zevipc::OwnedOrLog(call, obj, id, ZEV_FILE, line); }

// The segment with id shmid as object obj of the table: it passes the owner rule and has the table's
// size. Attached, or nullptr after "<text>[<reason>] <detail> [file:line]".
void *AttachChecked(int obj, int shmid, const char *text, int line) {
    char why[kWhy];
    if (ZevIpcCheckOwner(obj, shmid, why, sizeof why) != 0) {
        int err = errno;
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(err), why);
        errno = err;
        return nullptr;
    }
    struct shmid_ds ds;
    bool read = shmctl(shmid, IPC_STAT, &ds) == 0;
    if (!read || ds.shm_segsz != ZevIpcObjectOf(obj)->lSize) {
        int err = read ? EINVAL : errno;
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] shmid %d is not the %s segment of %lu bytes", text, strerror(err), shmid,
                      ZevIpcObjectOf(obj)->sName, ZevIpcObjectOf(obj)->lSize);
        errno = err;
        return nullptr;
    }
    void *p = shmat(shmid, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        int err = errno;
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] shmat(shmid=%d) failed", text, strerror(err), shmid);
        errno = err;
        return nullptr;
    }
    return p;
}

// Creates or opens semaphore obj under key (value 1) into *semid: 0, or -1 after "<text> <detail>".
int MakeSem(int obj, key_t key, int32_t *semid, const char *text, int line) {
    int id = -1;
    if (CreateSem(key, &id) != KOL_SUCCESS) {
        Failed f("CreateSem", obj, key);
        kolDebugerrAt(ZEV_FILE, line, "%s %s", text, f.text);
        return -1;
    }
    *semid = id;
    return Owned("Init_BalComm", obj, id, line) ? 0 : -1;
}

// Creates or opens segment obj under key into *shmid: its address, or nullptr after
// "<text>[<reason>] <detail>".
char *MakeShm(int obj, key_t key, int32_t *shmid, const char *text, int line) {
    int id = -1;
    char *p = CreateShm(key, &id, ZevIpcObjectOf(obj)->lSize);
    if (p == nullptr) {
        Failed f("CreateShm", obj, key);
        kolDebugerrAt(ZEV_FILE, line, "%s[%s] %s", text, strerror(errno), f.text);
        return nullptr;
    }
    if (!Owned("Init_BalComm", obj, id, line)) {
        shmdt(p);
        return nullptr;
    }
    *shmid = id;
    return p;
}

// ZEV_COMBAL_ID as a node id of 0 to 20, or -1 after its line: the node's serials are its id times
// 100000000 and must stay positive 32-bit values.
int NodeId() {
    const char *text = getenv("ZEV_COMBAL_ID");
    long id = -1;
    if (!ZevNumber(text, 0, LBSERVER_MAX_NODE_ID, &id)) {
        KOL_DEBUGERR("Init_BalComm ZEV_COMBAL_ID[%.32s] is not a front-node id of 0 to %d", text == nullptr ? "" : text,
                     LBSERVER_MAX_NODE_ID);
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(id);
}

// Maps the control-block file into ptrBalComm, refused when it is not the node's user's alone; -1 after
// "<text>[<reason>] [file:line]".
int MapBalComm(const char *text, int line) {
    char *p = lbserver::MapNodeFile(BalCommFile(), sizeof(BalComm), text, line);
    if (p == nullptr) return -1;
    ptrBalComm = reinterpret_cast<BalComm *>(p);
    g_mapping = p;
    return 0;
}

}  // namespace

extern "C" int Init_ApCtl(ApStruct *ptrAp) {
    memset(ptrAp, 0, sizeof(ApStruct));
    ptrAp->rownum = LBSERVER_AP_ROWS;
    return 0;
}

extern "C" int Init_BalComm(void) {
    int node = NodeId();
    if (node < 0) return -1;
    Release();
    for (int obj = ZEV_IPC_BAL_COMM; obj <= ZEV_IPC_BAL_DBG_SEM; ++obj) {
        char why[kWhy];
        if (ZevIpcKey(obj, why, sizeof why) == -1) {
            KOL_DEBUGERR("获得BalComm Key 出错 %s", why);
            return -1;
        }
        if (!Owned("Init_BalComm", obj, -1, __LINE__)) return -1;  // before anything is touched
    }

    key_t key = zevipc::KeyOrLog(ZEV_IPC_BAL_COMM, "获得BalComm Key 出错", ZEV_FILE, __LINE__);
    if (key == -1) return -1;
    int32_t copyid = -1;
    char *copy = MakeShm(ZEV_IPC_BAL_COMM, key, &copyid, "Init_BalComm shmCreate error", __LINE__);
    if (copy == nullptr) return -1;
    if (MapBalComm("Init_BalComm CreateMmapShm error", __LINE__) != 0) return -1;
    if (lbserver::MapAnswerTable("Init_BalComm answer records", __LINE__) != 0) return -1;
    if (MakeSem(ZEV_IPC_BAL_SHARE_SEM, key, &ptrBalComm->iBalShareSemid, "获得iTrnid出错", __LINE__) != 0) return -1;

    key = zevipc::KeyOrLog(ZEV_IPC_BAL_PORT, "获得BalComm Key 出错", ZEV_FILE, __LINE__);
    if (key == -1) return -1;
    if (MakeSem(ZEV_IPC_BAL_PORT_SEM, key, &ptrBalComm->iPortSemid, "获得iPortSemid出错", __LINE__) != 0) return -1;
    char *p = MakeShm(ZEV_IPC_BAL_PORT, key, &ptrBalComm->iPortShmid, "Init_BalComm iPortShmid Log error", __LINE__);
    if (p == nullptr) return -1;
    ptrBalPortStruct = reinterpret_cast<BalPortStruct *>(p);
    if (LoadBalPortStruct(ptrBalPortStruct) != 0) {
        KOL_DEBUGERR("Init_BalComm LoadBalPortStruct error[%s]", strerror(errno));
        return -1;
    }

    key = zevipc::KeyOrLog(ZEV_IPC_BAL_AP, "获得BalComm Key 出错", ZEV_FILE, __LINE__);
    if (key == -1) return -1;
    if (MakeSem(ZEV_IPC_BAL_AP_SEM, key, &ptrBalComm->iApCtlSemid, "获得iPortSemid出错", __LINE__) != 0) return -1;
    p = MakeShm(ZEV_IPC_BAL_AP, key, &ptrBalComm->iApCtlShmid, "Init_BalComm iPortShmid Log error", __LINE__);
    if (p == nullptr) return -1;
    ptrApStruct = reinterpret_cast<ApStruct *>(p);
    {
        kol::SemLock lock(ptrBalComm->iApCtlSemid);  // a front server of the last run may still select
        Init_ApCtl(ptrApStruct);
    }

    key = zevipc::KeyOrLog(ZEV_IPC_BAL_DBG, "获得BalComm Key 出错", ZEV_FILE, __LINE__);
    if (key == -1) return -1;
    if (MakeSem(ZEV_IPC_BAL_DBG_SEM, key, &ptrBalComm->iDbgCfgSemid, "获得iPortSemid出错", __LINE__) != 0) return -1;
    p = MakeShm(ZEV_IPC_BAL_DBG, key, &ptrBalComm->iDbgCfgShmid, "Init_BalComm DbgStruct Log error", __LINE__);
    if (p == nullptr) return -1;
    ptrDbgStruct = reinterpret_cast<DbgStruct *>(p);
    if (LoadDbgCfg(ptrDbgStruct) != 0) {
        KOL_DEBUGERR("Init_BalComm LoadDbgCfg error[%s]", strerror(errno));
        return -1;
    }

    // The node's own listening port for application-node links: without its row LbIngress would
    // listen on no configured port, so a failed load fails the start.
    uint16_t port = 0;
    if (Get_ComBal_Port(static_cast<int16_t>(node), &port) != 0) {
        KOL_DEBUGERR("Init_BalComm Get_ComBal_Port error ComBal_id[%d]: no port of the front node", node);
        return -1;
    }
    ptrBalComm->ComBal_id = static_cast<int16_t>(node);
    ptrBalComm->ComBal_port = port;

    memcpy(copy, ptrBalComm, sizeof(BalComm));
    shmdt(copy);
    if (igLogLevel >= 2)
        kolDebug("lTrnId=[%d], iMAXSERNNO=[%d], ComBal_id=[%d]", ptrBalComm->lTrnid, iMAXSERNNO, ptrBalComm->ComBal_id);
    return 0;
}

extern "C" int Get_BalComm(void) {
    key_t key = zevipc::KeyOrLog(ZEV_IPC_BAL_COMM, "获得ShareKey出错", ZEV_FILE, __LINE__);
    if (key == -1) return -1;
    int copyid = shmget(key, 0, 0);
    if (copyid < 0) {
        Failed f("shmget", ZEV_IPC_BAL_COMM, key);
        KOL_DEBUGERR("Get_File shmCreate error[%s] %s", strerror(errno), f.text);
        return -1;
    }
    void *copy = AttachChecked(ZEV_IPC_BAL_COMM, copyid, "Get_File shmCreate error", __LINE__);
    if (copy == nullptr) return -1;
    shmdt(copy);  // only checked: the mapped file is the live block
    Release();

    if (MapBalComm("Get_BalComm CreateMmapShm error", __LINE__) != 0) return -1;
    if (lbserver::MapAnswerTable("Get_BalComm answer records", __LINE__) != 0) return -1;
    const BalComm &b = *ptrBalComm;
    for (auto [obj, id] : {std::pair{ZEV_IPC_BAL_SHARE_SEM, b.iBalShareSemid}, std::pair{ZEV_IPC_BAL_PORT_SEM, b.iPortSemid},
                           std::pair{ZEV_IPC_BAL_AP_SEM, b.iApCtlSemid}, std::pair{ZEV_IPC_BAL_DBG_SEM, b.iDbgCfgSemid}})
        if (!Owned("Get_BalComm", obj, id, __LINE__)) return -1;
    void *port = AttachChecked(ZEV_IPC_BAL_PORT, b.iPortShmid, "Get_BalComm shmat error", __LINE__);
    if (port == nullptr) return -1;
    void *ap = AttachChecked(ZEV_IPC_BAL_AP, b.iApCtlShmid, "Get_BalComm shmat error", __LINE__);
    if (ap == nullptr) {
        shmdt(port);
        return -1;
    }
    void *dbg = AttachChecked(ZEV_IPC_BAL_DBG, b.iDbgCfgShmid, "Get_BalComm shmat error", __LINE__);
    if (dbg == nullptr) {
        shmdt(port);
        shmdt(ap);
        return -1;
    }
    ptrBalPortStruct = static_cast<BalPortStruct *>(port);
    ptrApStruct = static_cast<ApStruct *>(ap);
    ptrDbgStruct = static_cast<DbgStruct *>(dbg);
    return 0;
}

extern "C" int Del_BalComm(void) {
    char why[kWhy];
    key_t key = ZevIpcKey(ZEV_IPC_BAL_COMM, why, sizeof why);
    if (key == -1) {
        kolDebug("%s %s", "获得ShareKey出错", why);
        return -1;
    }
    int copyid = shmget(key, 0, 0);
    if (copyid < 0) {
        kolDebug("ERROR Del_BalComm shmget error[%s]!\n", strerror(errno));
        return -1;
    }
    void *copy = shmat(copyid, nullptr, 0);
    if (copy == reinterpret_cast<void *>(-1)) {
        kolDebug("Del_Zev shmat error[%s]", strerror(errno));
        return -1;
    }
    Release();
    ptrBalComm = static_cast<BalComm *>(copy);
    g_copy = copy;
    // By the keys of the table, not by the ids the copy holds: an id kept from an earlier boot could
    // name another program's object now. ZevIpcRemove leaves an object of another size alone.
    for (int obj : {ZEV_IPC_BAL_SHARE_SEM, ZEV_IPC_BAL_PORT_SEM, ZEV_IPC_BAL_AP_SEM, ZEV_IPC_BAL_DBG_SEM,
                    ZEV_IPC_BAL_PORT, ZEV_IPC_BAL_AP, ZEV_IPC_BAL_DBG, ZEV_IPC_BAL_COMM})
        ZevIpcRemove(obj, nullptr, 0);
    return 0;
}

extern "C" int Get_BalPortCfg(BalPortCfg **ppPortCfg, uint16_t port) {
    if (ptrBalPortStruct == nullptr) return -1;
    for (int i = 0, n = lbserver::PortRows(*ptrBalPortStruct); i < n; ++i) {
        if (ptrBalPortStruct->PortCfg[i].dev_port == port) {
            *ppPortCfg = &ptrBalPortStruct->PortCfg[i];
            return 0;
        }
    }
    return -1;
}
