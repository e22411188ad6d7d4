/*
 * tuxbridge.h - the hand-off of outbound link workers of kind 'T' to the agency relay (libtuxbridge)
 * and the relay's client call (libagentrpc).
 *
 * ZEV_Tuxedo_Call(length) sends the iBodylen body bytes of pgCommArea through SendRecvMsg and puts
 * the reply behind the head, untouched: iBodylen becomes its length and a NUL follows it. 0 when a
 * reply was stored; -1 when the relay failed (a negative result), the reply would not fit the room
 * behind the head (31662 bytes and the NUL) or iBodylen is outside 0..31663; the body of pgCommArea
 * is then left as it was. length is only logged.
 *
 * SendRecvMsg(buffer, length): buffer holds length request bytes and has room for 32768; the reply
 * comes back in it and the result, taken as a signed 16-bit number, is its length, negative on
 * failure. The relay's transport (a Tuxedo service behind the workstation client) is not on this
 * machine: the libagentrpc built here is a stand-in whose answer a test scripts (AgentRpcScript).
 *
 * The agency tables below are defined by libtuxbridge for the relay library; nothing in this system
 * reads or fills them.
 */
#ifndef TUXBRIDGE_H
#define TUXBRIDGE_H

#ifdef __cplusplus
#define TUXBRIDGE_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define TUXBRIDGE_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define iAGENTWORKBUF 32768

/* 0 aBusiType[11]  11 aSubItemNo[11]  22 aCompanyNo[13] */
typedef struct {
    char aBusiType[11];
    char aSubItemNo[11];
    char aCompanyNo[13];
} AGENT_COMPANY;

/* 0 aOrgTranCode 11 aPayType 22 aItemNo 33 aSubItemNo 44 aBusiType 55 aDesTranCode 66 aFlag (11 each) */
typedef struct {
    char aOrgTranCode[11];
    char aPayType[11];
    char aItemNo[11];
    char aSubItemNo[11];
    char aBusiType[11];
    char aDesTranCode[11];
    char aFlag[11];
} AGENT_TRANCODE;

/* 0 aBusiType[11]  11 aExRespcode[11]  22 aEtsRespcode[3] */
typedef struct {
    char aBusiType[11];
    char aExRespcode[11];
    char aEtsRespcode[3];
} AGENT_RESPCODE;

TUXBRIDGE_ASSERT(sizeof(AGENT_COMPANY) == 35, "AGENT_COMPANY must be 35 bytes");
TUXBRIDGE_ASSERT(sizeof(AGENT_TRANCODE) == 77, "AGENT_TRANCODE must be 77 bytes");
TUXBRIDGE_ASSERT(sizeof(AGENT_RESPCODE) == 25, "AGENT_RESPCODE must be 25 bytes");

extern char           szMsgType[21];
extern char           szCfgFileName[121];
extern char           cMac;
extern char           cList_Separator;
extern char           sBranch_f[10];
extern AGENT_COMPANY  sgAgentCompany[200];
extern AGENT_TRANCODE sgAgentTranCode[100];
extern AGENT_RESPCODE sgAgentRespcode[500];
extern char           sgAgentTranItem[500][32];

int ZEV_Tuxedo_Call(int length);

/* ---- libagentrpc ---- */
int SendRecvMsg(char *buffer, int length);
/*
 * The stand-in's script: the next calls of SendRecvMsg answer result and, when result is 0 or more,
 * put the len bytes of reply into the buffer first. AgentRpcLastRequest gives the bytes of the last
 * request (its length in *len; NULL before the first call).
 */
void AgentRpcScript(int result, const char *reply, int len);
const char *AgentRpcLastRequest(int *len);

#ifdef __cplusplus
}
#endif

#endif /* TUXBRIDGE_H */
