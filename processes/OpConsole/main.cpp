// OpConsole: the operator's console of an application node. T lists the node's tasks and starts or
// stops one through task control; S shows the platform segment (its semaphores, the transaction slots,
// a transaction's saved message, the free list of pack memory); Q ends. Screens go to standard error,
// answers come from standard input. It changes nothing in shared memory.
#include "console.h"
#include "kol.h"
#include "zevplat.h"

#include <cstdio>

int main() {
    ZevNoCoreFiles();
    snprintf(sgDebugFile, sizeof sgDebugFile, "OpConsole.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "OpConsole.debug");
    igLogLevel = igLogLevel_src = 2;

    for (;;) {
        console::Clear();
        fprintf(stderr, "\n\t\t--------Corvale 交易交换平台ZEV3.0 主控台v3.0 --------\n\n");
        fprintf(stderr, "\n\t\t    T/t-任务管理");
        fprintf(stderr, "\n\t\t    S/s-系统监控");
        fprintf(stderr, "\n\t\t    Q/q-退出");
        fprintf(stderr, "\n\n\n\t\t\t[请输入[T/t、S/s、Q/q]: ");
        switch (console::ReadChar()) {
            case 'Q':
            case 'q': return 0;
            case 'T':
            case 't': console::Tasks(); break;
            case 'S':
            case 's': console::Monitor(); break;
            default: break;
        }
    }
}
