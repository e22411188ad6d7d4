// The monitor menu: views of the platform segment, read without a lock (a screen may show a slot in
// the middle of a change). Texts of the slots are printed within their widths: a slot's fields carry
// no terminator of their own.
#include "console.h"
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "zevplat.h"
#include "zevsys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace console {

namespace {

const ZEVTrnLog *Slot(int i) { return reinterpret_cast<const ZEVTrnLog *>(ptrTrnStart) + i; }

void ShowShare() {
    fprintf(stderr, "\n\n**********************ZEVSHARE*******************\n\n");
    fprintf(stderr, "本共享内存PV操作信号量    iShareSemid   = [%d]\n", pgShare->iShareSemid);
    fprintf(stderr, "交易存储空间控制信号量    iTrnSemid     = [%d]\n", pgShare->iTrnSemid);
    fprintf(stderr, "报文体存储空间控制信号量  iPackSemid    = [%d]\n", pgShare->iPackSemid);
    fprintf(stderr, "************************END*******************\n");
    fprintf(stderr, "按任意键返回上一层!\n");
    WaitKeys(2);
}

void ShowSlot(int i) {
    const ZEVTrnLog *s = Slot(i);
    char begin[15] = "";
    kolChgDateTime(s->lBegintime, begin);
    fprintf(stderr, "%5d%s %9d %4d %6.*s %10.*s %14s %4d %13lu\n", s->iBlockId, s->iFlagUsed ? " USED " : " UNUSD",
            s->lTrnid, s->InChnl_MQ, static_cast<int>(sizeof s->BusiNum), s->BusiNum,
            static_cast<int>(sizeof s->aTrncode), s->aTrncode, begin, s->iTrn_ovtm, s->iPackPosi);
}

// Slots in pages of 20: b goes back a page, q leaves, anything else goes on.
void ShowSlots() {
    fprintf(stderr, "   Id UdFlg Trn_id    InMq BsiNum     TrnCde   BegTime      OvTm       iPackPosi\n");
    for (int i = 0; i < MAXTRNLOG;) {
        ShowSlot(i++);
        if (i % 20 != 0 && i != MAXTRNLOG - 1) continue;
        fprintf(stderr, "b-backup, f-foreward q-quit:");
        char word[16];
        ReadWord(word, sizeof word);
        if (word[0] == 'q') return;
        if (word[0] == 'b') i = std::max(0, i - 40);
        Clear();
        fprintf(stderr, "   Id UdFlg Trn_id    InMq BsiNum     TrnCde   BegTime        OvTm     iPackPosi\n");
    }
}

// The saved message of every used slot that holds the transaction id the operator types.
void ShowTransaction() {
    fprintf(stderr, "流水号 或 q：");
    char word[16];
    ReadWord(word, sizeof word);
    if (word[0] == 'q') return;
    int trnid = atoi(word);
    bool found = false;
    for (int i = 0; i < MAXTRNLOG; ++i) {
        const ZEVTrnLog *s = Slot(i);
        if (s->iFlagUsed == 0 || s->lTrnid != trnid) continue;
        found = true;
        DisPackDetail(ptrPackStart, s->iPackPosi);
        fprintf(stderr, "\n按任意键退出\n");
        WaitKeys(2);
    }
    if (!found) {
        fprintf(stderr, "找不到该记录!trid[%d]\n", trnid);
        WaitKeys(1);
    }
}

}  // namespace

void Monitor() {
    if (pgShare == nullptr && Get_Zev() != 0) {  // attached once, for the life of the console
        fprintf(stderr, "Get_ZEV FAIL error[%s]\n", strerror(errno));
        exit(-1);
    }
    for (;;) {
        Clear();
        fprintf(stderr, "\t\t\t 1、显示ZEVSHARE\n");
        fprintf(stderr, "\t\t\t 2、显示TRN_LOG\n");
        fprintf(stderr, "\t\t\t 3、显示PACK_LOG\n");
        fprintf(stderr, "\t\t\t 4、显示未用PACK_LOG\n");
        fprintf(stderr, "\t\t\t q、退出\n");
        fprintf(stderr, "\t请选择：");
        char word[16];
        ReadWord(word, sizeof word);
        if (strcmp(word, "1") == 0) {
            ShowShare();
        } else if (strcmp(word, "2") == 0) {
            ShowSlots();
        } else if (strcmp(word, "3") == 0) {
            ShowTransaction();
        } else if (strcmp(word, "4") == 0) {
            DisUnUsedPackMem(ptrPackStart);
        } else if (strcmp(word, "q") == 0) {
            return;
        }
    }
}

}  // namespace console
