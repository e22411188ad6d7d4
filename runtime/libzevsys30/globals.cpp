// The process globals: one copy per process, shared by the runtime libraries and every plug-in.
#include "globle_zev30.h"

extern "C" {
char pgCommArea[iMSGBUFSIZE];
char pgNewCommArea[iMSGBUFSIZE];

short igSwitch_mq = 0;
short igPri = 0;
short igClass = 0;
int igType = 0;

short igchnlattr = 0, igcomm_mq = 0, igSecu_mq = 0, igpacktype = 0, igunpack_sectype = 0, igpack_sectype = 0,
      igpreflag = 0, igaftflag = 0, igOutCom_id = 0;
char sgprefun[256];
char sgaftfun[256];

char sgZevPath[256];
int igPosition = 0;

ZEVShare *pgShare = nullptr;
char *ptrFile = nullptr;
char *ptrTrnStart = nullptr;
char *ptrPackStart = nullptr;
TABLE_SWAP *pgTableSwap = nullptr;
}
