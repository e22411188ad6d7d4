// Message queues: KolMsg records of a type and at most 512 bytes of text, created 0600.
#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"

#include <cerrno>
#include <cstring>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

namespace {

// Wraps System V message queues: a queue is created or opened by key, then used by its id to send,
// receive, drain and remove. Lengths count the text alone, without the type in front of it. System
// call failures become KOL_ codes, and a receive can be bounded by an alarm.
constexpr int kTextRoom = static_cast<int>(sizeof(KolMsg::mtext));
constexpr int kMaxWait = 120;  // seconds

}  // namespace

extern "C" int CreateMsg(key_t msgkey, int *msgid) {
    if (msgid == nullptr) {
        KOL_DEBUGERR("CreateMsg: no place for the id (msgid == NULL)");
        return KOL_NOARG;
    }
    // IPC_EXCL makes an existing queue show up as EEXIST; its id is then taken, with whatever
    // messages it still holds.
    int id = msgget(msgkey, IPC_CREAT | IPC_EXCL | 0600);
    if (id < 0 && errno == EEXIST) id = msgget(msgkey, 0600);
    if (id < 0) {
        kolDebugerr("ERROR:CreateMsg Fail,errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    *msgid = id;
    return KOL_SUCCESS;
}

extern "C" int DeleteMsg(int msgid) {
    if (msgctl(msgid, IPC_RMID, nullptr) < 0) {
        kolDebugerr("ERROR:DeleteMsg Fail errno=%s\n", strerror(errno));
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}

extern "C" int SendMsg(int iMsgId, KolMsg *sMsg, int iLen) {
    if (sMsg == nullptr) {
        KOL_DEBUGERR("SendMsg: no message (sMsg == NULL)");
        return KOL_NOARG;
    }
    // A length beyond the record would send bytes that do not belong to it.
    int rc = (iLen < 0 || iLen > kTextRoom) ? (errno = EINVAL, -1)
                                              : msgsnd(iMsgId, sMsg, static_cast<size_t>(iLen), 0);
    // A refused length, such as 513, also arrives here as -1, with errno EINVAL set for the log.
    if (rc < 0) {
        kolDebugerr("ERROR:SendMsg errno=%s\n", strerror(errno));
        kolDebugerr("ERROR:Type =[%ld] ilLen =[%d]\n", sMsg->mtype, iLen);
        return KOL_FAIL;
    }
    return KOL_SUCCESS;
}

extern "C" int RcvMsg(int iMsgId, KolMsg *sMsg, int *iLen, int iTimeOut) {
    if (sMsg == nullptr || iLen == nullptr) {
        KOL_DEBUGERR("RcvMsg: sMsg or iLen is NULL");
        return KOL_NOARG;
    }
    // The kernel writes at most this many bytes: never more than the record holds.
    size_t room = static_cast<size_t>(*iLen < 0 ? 0 : (*iLen > kTextRoom ? kTextRoom : *iLen));
    // The caller sets sMsg->mtype beforehand to choose what to receive (0 takes the first message
    // of any type), and *iLen goes in as the room and comes back as the bytes received.
    if (iTimeOut == -1) {
        ssize_t n = msgrcv(iMsgId, sMsg, room, sMsg->mtype, 0);
        if (n < 0) {
            kolDebugerr("ERROR:RecvMsg errno=%s\n", strerror(errno));
            return KOL_FAIL;
        }
        *iLen = static_cast<int>(n);
        return KOL_SUCCESS;
    }
    if (iTimeOut < 0 || iTimeOut > kMaxWait) {
        KOL_DEBUGERR("超时参数异常, 使用缺省值120秒 iSeconds=%u", static_cast<unsigned>(iTimeOut));
        iTimeOut = kMaxWait;
    }
    // The handler must be in place before the alarm starts, because SIGALRM by default ends the
    // process.
    Signal(SIGALRM, t_catch);
    alarm(static_cast<unsigned>(iTimeOut));
    ssize_t n = msgrcv(iMsgId, sMsg, room, sMsg->mtype, 0);
    // Cancels what is left of the alarm, so it cannot go off later in the caller's code.
    alarm(0);
    if (n < 0) return KOL_TIMEOUT;
    *iLen = static_cast<int>(n);
    return KOL_SUCCESS;
}

extern "C" int ClearMsg(int MsgQueID, long lType) {
    KolMsg msg;
    // MSG_NOERROR cuts a text longer than the record, which would otherwise fail with E2BIG and
    // stay queued. IPC_NOWAIT ends the loop with ENOMSG once nothing matches.
    while (msgrcv(MsgQueID, &msg, sizeof msg.mtext, lType, IPC_NOWAIT | MSG_NOERROR) >= 0) {
    }
    if (errno == ENOMSG) return KOL_SUCCESS;
    KOL_DEBUGERR("ClearMsg: msgrcv(msqid=%d, type=%ld) failed: %s", MsgQueID, lType, strerror(errno));
    return KOL_FAIL;
}
