// The reply match key of the asynchronous links and the one-shot hand-over page that the
// card-network key consults (zevmatch.h has the kinds). Every length taken from a reply is checked
// against its iBodylen before a byte is read, and a key is never cut: a key that would not fit, or
// that comes out empty, is no key (-1), so two requests never pair on one.
#include "zevmatch.h"

#include "globle_zev30.h"
#include "isomsg.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevplat.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

constexpr int kValueRoom = 512;            // a tagged value: 511 characters and the NUL
constexpr int kIsoFieldsAt = 20;           // message type (4) and bitmap (16)
constexpr int kLastKeyField = 41;
constexpr int kBodyMax = iMAXMSGLEN - iMSGHEADLEN;  // 31663

#ifdef ZEV_KEY_NO_HANDOVER
constexpr bool kConsultHandOver = false;
#else
constexpr bool kConsultHandOver = true;
#endif

int Bodylen(const char *buf) {
    short v;
    memcpy(&v, buf + offsetof(MSGHEAD, iBodylen), sizeof v);
    return v;
}

bool Finish(const std::string &key, char *sKey) {
    if (key.empty() || key.size() >= (size_t)kZevMatchKeyRoom) return false;
    memcpy(sKey, key.data(), key.size());
    sKey[key.size()] = '\0';
    return true;
}

// The tagged-field key of kind 'F'.
int TaggedKey(char *sKey) {
    static const char *const kParts[] = {"sPriacno", "dLoctime", "sTermtrace", "sWktermid", "sWgxxm_70"};
    char type[kValueRoom], value[kValueRoom], code[kValueRoom] = "";
    FmlGetN("sMsgType", type, sizeof type, pgNewCommArea);
    std::string key;
    for (const char *name : kParts) {
        FmlGetN(name, value, sizeof value, pgNewCommArea);
        key += value;
        if (strcmp(name, "sWgxxm_70") == 0) memcpy(code, value, sizeof code);
    }
    if (key.size() >= (size_t)kZevMatchKeyRoom) {
        KOL_DEBUGERR("_FunGetKey 匹配键长[%zu]超过[%d], 不配对", key.size(), kZevMatchKeyRoom - 1);
        return -1;
    }
    if (!Finish(key, sKey)) return -1;
    if (igLogLevel > 1) KOL_DEBUG("_FunGetKey = [%s]", sKey);
    return std::string(type) + code == "0810101" ? 1 : 0;
}

// Width of ISO 8583 field fld at body position pos: fixed, or a decimal length prefix and its
// value. -1 for a field the walk does not know or a prefix that is not all digits.
int FieldWidth(int fld, const char *body, int pos, int bodylen) {
    auto prefixed = [&](int digits) {
        if (pos + digits > bodylen) return -1;
        int v = 0;
        for (int i = 0; i < digits; i++) {
            char c = body[pos + i];
            if (c < '0' || c > '9') return -1;
            v = v * 10 + (c - '0');
        }
        return digits + v;
    };
    switch (fld) {
        case 2: case 32: case 33: case 35: return prefixed(2);
        case 36: return prefixed(3);
        case 3: case 11: case 12: case 38: return 6;
        case 4: case 5: case 6: case 37: return 12;
        case 7: return 10;
        case 9: case 10: case 41: return 8;
        case 13: case 14: case 15: case 16: case 18: return 4;
        case 19: case 22: case 23: return 3;
        case 25: case 26: case 39: return 2;
        case 28: return 9;
        default: return -1;
    }
}

std::string Text(const char *p, int n) { return std::string(p, strnlen(p, (size_t)n)); }

// The card-network key of kind 'U'.
int CardKey(char *sKey, char *pCommArea) {
    char handover[5] = "";
    if (kConsultHandOver) getShMem(handover);
    kolDebug("_FunGetKey*********************1********");
    int bodylen = Bodylen(pCommArea);
    if (bodylen < kIsoFieldsAt || bodylen > kBodyMax) {
        KOL_DEBUGERR("_FunGetKey 报文长度[%d]不足以取键", bodylen);
        return -1;
    }
    const char *body = pCommArea + iMSGHEADLEN;
    char bitmap[16];
    memcpy(bitmap, body + 4, sizeof bitmap);
    std::string part[4];
    int pos = kIsoFieldsAt;
    for (int fld = GetBitmapIndex(bitmap, 1); fld <= kLastKeyField; fld = GetBitmapIndex(bitmap, fld)) {
        kolDebug("fldnum=[%d]", fld);
        int w = FieldWidth(fld, body, pos, bodylen);
        if (w < 0 || pos + w > bodylen) {
            KOL_DEBUGERR("_FunGetKey 域[%d]在位置[%d]无法取出, 报文长度[%d]", fld, pos, bodylen);
            return -1;
        }
        const char *at = body + pos;
        if (fld == 41) part[0] = Text(at, w);
        if (fld == 7) part[1] = Text(at, w);
        if (fld == 11) part[2] = Text(at, w);
        if (fld == 37) {
            const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
            kolDebug("plMsgHead->aTrncode=[%.*s], aExtCode=[%s]", (int)sizeof h->aTrncode, h->aTrncode, handover);
            if (strcmp(handover, "ECJT") != 0) {
                part[3] = Text(at, w);
                kolDebug("执行key4=[%s],pos=[%d]", part[3].c_str(), pos);
            }
        }
        pos += w;
    }
    std::string key = part[0] + part[1] + part[2] + part[3];
    if (!Finish(key, sKey)) return -1;
    kolDebug("%s%s%s%s", part[0].c_str(), part[1].c_str(), part[2].c_str(), part[3].c_str());
    if (igLogLevel > 1) KOL_DEBUG("sKey=[%s]", sKey);
    return 0;
}

// The key of kind '7': the first 4 bytes of the body.
int FourByteKey(char *sKey, char *pCommArea) {
    kolDebug("_FunGetKey*****************************");
    int bodylen = Bodylen(pCommArea);
    if (bodylen < 0 || bodylen > kBodyMax) return -1;
    int n = bodylen < 4 ? bodylen : 4;
    if (!Finish(Text(pCommArea + iMSGHEADLEN, n), sKey)) return -1;
    // The reply's first bytes as they came, which no layout names (packed digits of a card number,
    // say): shown as an opaque body is.
    char shown[8];
    kolDebug("sKey=[%s]", StrOpaqueMask(sKey, static_cast<int>(strlen(sKey)), shown));
    return 0;
}

}  // namespace

extern "C" int ZevMatchKey(char commtype, char *sCommKey, char *sKey, char *pCommArea) {
    sKey[0] = '\0';
    kolDebug("_FunGetKey begin. commtype =[%c]", commtype);
    kolDebug("begin. switch");
    int rc = -1;
    if (commtype == 'F') rc = TaggedKey(sKey);
    else if (commtype == 'U' && strncmp(sCommKey, "YL", 2) == 0) rc = CardKey(sKey, pCommArea);
    else if (commtype == '7' && strncmp(sCommKey, "wa", 2) == 0) rc = FourByteKey(sKey, pCommArea);
    if (rc < 0) sKey[0] = '\0';
    return rc;
}

extern "C" int _FunGetKey(char commtype, char *sCommKey, char *sKey, char *pCommArea) {
    return ZevMatchKey(commtype, sCommKey, sKey, pCommArea);
}

// ---- the hand-over page ----

extern "C" int setShMem(char *sTrncode) {
    long page = sysconf(_SC_PAGESIZE);
    int id = shmget(kZevHandOverKey, (size_t)page, IPC_CREAT | 0600);
    if (id == -1) {
        kolDebugerr("创建共享内存失败 shmget(key=%d, size=%ld, 0600): %s", kZevHandOverKey, page, strerror(errno));
        return -1;
    }
    kolDebug("创建共享内存成功");
    void *p = shmat(id, nullptr, 0);
    if (p == (void *)-1) {
        kolDebugerr("绑定共享内存失败 shmat(id=%d): %s", id, strerror(errno));
        return -1;
    }
    size_t n = strnlen(sTrncode, (size_t)page - 1);
    memcpy(p, sTrncode, n);
    static_cast<char *>(p)[n] = '\0';
    kolDebug("绑定共享内存成功,写入信息【%s】", static_cast<char *>(p));
    if (shmdt(p) == -1) {
        kolDebugerr("脱离共享内存失败: %s", strerror(errno));
        return -1;
    }
    kolDebug("脱离共享内存成功");
    return 0;
}

extern "C" int getShMem(char *sTrncode) {
    int id = shmget(kZevHandOverKey, 0, 0);
    if (id == -1) {
        kolDebug("获取共享内存失败");
        return -1;
    }
    kolDebug("获取共享内存成功");
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == (void *)-1) {
        kolDebugerr("绑定共享内存失败 shmat(id=%d): %s", id, strerror(errno));
        return -1;
    }
    size_t n = strnlen(static_cast<const char *>(p), 4);
    memcpy(sTrncode, p, n);
    sTrncode[n] = '\0';
    kolDebug("绑定共享内存成功，读取数据【%s】", sTrncode);
    if (shmdt(p) == -1) kolDebugerr("脱离共享内存失败: %s", strerror(errno));
    else kolDebug("脱离共享内存成功");
    if (shmctl(id, IPC_RMID, nullptr) == -1) {
        kolDebugerr("获取共享内存失败 shmctl(id=%d, IPC_RMID): %s", id, strerror(errno));
        return -1;
    }
    kolDebug("释放共享内存成功");
    return 0;
}
