// The link statistics segment: create or attach, initialise, show, remove, and the channel and node
// entries read and written in it.
#include "kol.h"
#include "kolmem.h"
#include "kolsys.h"
#include "linkmeter.h"
#include "zevipc.h"
#include "zevplat.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

OUT_CHNL_STAT *out_chnl_stat = nullptr;
OUT_CHNL_INFO *out_chnl_info = nullptr;
OUT_NODE_STAT *out_node_stat = nullptr;

namespace {

constexpr size_t kInfoOffset = sizeof(OUT_CHNL_STAT);
constexpr size_t kNodeOffset = kInfoOffset + LINKMETER_CHNLS * sizeof(OUT_CHNL_INFO);
static_assert(kInfoOffset == 904 && kNodeOffset == 4104, "the parts of the segment lie at 904 and 4104");

char *attached = nullptr;  // the segment this process attached last

// The segment's key from the node's table, its key file's path into path; -1 (errno set) when it
// cannot be derived.
key_t SegmentKey(char *path, size_t room) {
    if (ZevIpcKeyFile(ZEV_IPC_LINK_METER, path, room) != 0) return -1;
    return ZevIpcKey(ZEV_IPC_LINK_METER, nullptr, 0);
}

int FtokId() { return ZevIpcObjectOf(ZEV_IPC_LINK_METER)->iFtokId; }

// The segment is of its own size and passes the node's owner rule (zevipc.h); anything else under the
// key belongs to someone else (or another layout) and must not be read or written.
bool OwnSegment(int id, char *why, size_t room) {
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0) {
        snprintf(why, room, "shmctl(shmid=%d, IPC_STAT) failed: %s", id, strerror(errno));
        return false;
    }
    if (ds.shm_segsz != LINKMETER_SHM_SIZE) {
        snprintf(why, room, "segment shmid %d is %lu bytes, not %d", id, static_cast<unsigned long>(ds.shm_segsz),
                 LINKMETER_SHM_SIZE);
        return false;
    }
    return ZevIpcCheckOwner(ZEV_IPC_LINK_METER, id, why, room) == 0;
}

// Age of a status set at t, by the platform clock.
bool Fresh(time_t t) { return ZevClockNow() - t <= LINKMETER_MAX_AGE; }

bool ChannelIndex(short chnl, int *index) {
    if (chnl < LINKMETER_CHNL_BASE || chnl >= LINKMETER_CHNL_BASE + LINKMETER_CHNLS) return false;
    *index = chnl - LINKMETER_CHNL_BASE;
    return true;
}

}  // namespace

extern "C" int LinkMeterGetShm(void) {
    char path[PATH_MAX];
    key_t key = SegmentKey(path, sizeof path);
    if (key == -1) {
        KOL_DEBUGERR("ftok失败: path=%s id=%d", path, FtokId());
        return -1;
    }
    int id = -1;
    char *base = CreateShm(key, &id, LINKMETER_SHM_SIZE);
    if (base == nullptr) {
        KOL_DEBUGERR("CreateShm失败: error[%s]", strerror(errno));
        return -1;
    }
    char why[512];
    if (!OwnSegment(id, why, sizeof why)) {
        shmdt(base);
        KOL_DEBUGERR("CreateShm失败: error[%s] %s", strerror(EACCES), why);
        return -1;
    }
    if (attached != nullptr) shmdt(attached);  // a second call: one attachment per process
    attached = base;
    out_chnl_stat = reinterpret_cast<OUT_CHNL_STAT *>(base);
    out_chnl_info = reinterpret_cast<OUT_CHNL_INFO *>(base + kInfoOffset);
    out_node_stat = reinterpret_cast<OUT_NODE_STAT *>(base + kNodeOffset);
    return 0;
}

extern "C" int LinkMeterDelShm(void) {
    char path[PATH_MAX];
    key_t key = SegmentKey(path, sizeof path);
    if (key == -1) {
        KOL_DEBUGERR("ftok: error=[%s],path=%s,id=%d", strerror(errno), path, FtokId());
        return -1;
    }
    int id = shmget(key, 0, 0);
    if (id < 0) {
        KOL_DEBUGERR("shmget: error=[%s]", strerror(errno));
        return -1;
    }
    return DeleteShm(id) == KOL_SUCCESS ? 0 : -1;
}

extern "C" int LinkMeterInitShm(void) {
    if (LinkMeterGetShm() != 0) return -1;
    const char *own = getenv("ZEV_COMOUT_ID");
    out_chnl_stat->node_id = static_cast<short>(own != nullptr ? atoi(own) : 0);
    memset(out_chnl_stat->chnl_stat, '0', sizeof out_chnl_stat->chnl_stat);
    for (time_t &t : out_chnl_stat->chnl_time) t = 0;
    for (int i = 0; i < LINKMETER_CHNLS; ++i) {
        out_chnl_info[i].chnl_id = static_cast<short>(LINKMETER_CHNL_BASE + i);
        memset(out_chnl_info[i].chnl_nodes, '0', sizeof out_chnl_info[i].chnl_nodes);
    }
    for (int n = 0; n < LINKMETER_NODES; ++n) {
        out_node_stat[n].node_id = static_cast<short>(n + 1);
        out_node_stat[n].node_load = 0;
        out_node_stat[n].node_stat = 0;
        out_node_stat[n].node_time = 0;
    }
    return 0;
}

// The texts in the segment are fixed-width and carry no NUL of their own: every one is printed with
// its width as the bound.
extern "C" void LinkMeterShowShm(FILE *fp, int all, int own) {
    if (all) {
        for (int n = 0; n < LINKMETER_NODES; ++n) fprintf(fp, "%02d|%03d|\n", n + 1, out_node_stat[n].node_load);
        for (int i = 0; i < LINKMETER_CHNLS; ++i)
            fprintf(fp, "%03d|%.*s|\n", LINKMETER_CHNL_BASE + i, LINKMETER_NODES, out_chnl_info[i].chnl_nodes);
    }
    if (own)
        fprintf(fp, "%02d|%.*s|\n", out_chnl_stat->node_id, LINKMETER_CHNLS, out_chnl_stat->chnl_stat);
}

extern "C" int LinkMeterSetChnl(short chnl, char stat) {
    int i;
    if (!ChannelIndex(chnl, &i)) return -1;
    out_chnl_stat->chnl_stat[i] = stat;
    out_chnl_stat->chnl_time[i] = ZevClockNow();
    return 0;
}

extern "C" char *LinkMeterGetChnl(char *buf) {
    for (int i = 0; i < LINKMETER_CHNLS; ++i)
        buf[i] = Fresh(out_chnl_stat->chnl_time[i]) ? out_chnl_stat->chnl_stat[i] : '0';
    buf[LINKMETER_CHNLS] = '\0';
    return buf;
}

extern "C" int LinkMeterUpdNode(short node, short load, char *stat) {
    out_node_stat[node - 1].node_load = load;
    for (int i = 0; i < LINKMETER_CHNLS; ++i) out_chnl_info[i].chnl_nodes[node - 1] = stat[i];
    return 0;
}

extern "C" short LinkMeterSelectNode(short chnl) {
    int i;
    if (!ChannelIndex(chnl, &i)) return -1;
    short best = 0, best_load = 100;
    for (int n = 0; n < LINKMETER_NODES; ++n) {
        if (out_chnl_info[i].chnl_nodes[n] == '1' && out_node_stat[n].node_load < best_load) {
            best = static_cast<short>(n + 1);
            best_load = out_node_stat[n].node_load;
        }
    }
    return best;
}
