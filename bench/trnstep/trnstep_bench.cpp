// One transaction cycle on the platform segment: begin, a reversible business step (its copy to the
// work log and the step itself through real mailboxes), the answer read back and merged into the
// saved context, and the end. A forked reader empties the work log as the recovery worker would.
// The same with 10,000 other transactions open (the slot search starts at slot 0, and pack memory
// holds their 10,000 contexts). The process runs on the first CPU of ../benchpin.h, the work log's
// reader on the second. And the merge of an answer into its context alone, in one pass beside the
// field-by-field merge it replaced.
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "zevsys.h"
#include "../benchpin.h"
#include "../../runtime/libzevsys30/trnunion.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr short kRoute = 990, kFlow = 991, kChannel = 992;

struct Node {
    std::string dir;
    pid_t drainer = -1;
    Node() {
        char tmpl[] = "/tmp/zevbench.XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/etc/ipckey");
        for (const char *k : {"trnlog", "wyn"}) std::ofstream(dir + "/etc/ipckey/" + k) << k << "\n";
        std::ofstream(dir + "/etc/bench.cfg")
            << "[SHARECFG]\nMaxMail = 20000\nMaxApp = 16\nTmpMbNum = 4\nMailShmSize = 65536\nBlockSize = 2048\n"
               "LogNum = 5\n[END]\n[MAILBOXCFG]\n"
               "11 WORKREV 1 20000 0 0 1 0 0\n990 ROUTE990 1 20000 0 0 1 0 0\n"
               "991 FLOW991 1 20000 0 0 1 0 0\n992 CHNL992 1 20000 0 0 1 0 0\n[END]\n";
        setenv("ZEV_DIR", dir.c_str(), 1);
        setenv("WYN_DIR", dir.c_str(), 1);
        setenv("ZEV_DEBUG_PATH", dir.c_str(), 1);
        unsetenv("WYN_GROUP_ID");
        snprintf(sgDebugFile, sizeof sgDebugFile, "bench.debug");
        if (Wyn_Area_Create("bench.cfg") != 0 || Init_Zev() != 0) {
            fprintf(stderr, "cannot set up the node in %s\n", dir.c_str());
            exit(1);
        }
        benchpin::Pin(benchpin::Cpu(0));
        drainer = fork();
        if (drainer == 0) {  // the work log's reader
            benchpin::Pin(benchpin::Cpu(benchpin::Cpus().size() > 1 ? 1 : 0));
            ZEVMBattach(iMBWORKREV);
            static char buf[iMSGBUFSIZE];
            for (;;) {
                int len = iMAXMSGLEN, type = 0;
                short src, pri = 0, cls = 0;
                ZEVMBread(buf, &len, &src, &pri, &cls, &type);
            }
        }
        igSwitch_mq = kRoute;
        ZEVMBattach(kFlow);
    }
    ~Node() {
        kill(drainer, SIGKILL);
        waitpid(drainer, nullptr, 0);
        ZEVMBdetach();
        Del_Zev();
        Wyn_Area_Remove(1);
        std::filesystem::remove_all(dir);
    }
};

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

void NewRequest(int trnid, short revmode) {
    memset(pgCommArea, 0, iMSGHEADLEN);
    MSGHEAD *h = Head();
    h->lTrnid = trnid;
    h->Proc_step = 1;
    h->iMsgClass = MSGCLASS_REQUEST;
    strcpy(h->BusiNum, "990001");
    strcpy(h->aTrncode, "BUSI01");
    h->lBegintime = time(nullptr);
    h->iTrnOverTime = 30;
    h->iTrnRevmode = revmode;
    h->iBegin_MQ_id = kChannel;
    for (int i = 0; i < 20; ++i) {
        std::string name = "FIELD" + std::to_string(i);
        FmlSet(name.data(), (char *)"0123456789abcdef", pgCommArea);
    }
}

void Cycle(benchmark::State &state, int open) {
    Node node;
    for (int i = 0; i < open; ++i) {
        NewRequest(1000000 + i, 0);
        if (ZEVTrnBegin() != 0) state.SkipWithError("cannot open the background transactions");
    }
    int trnid = 1;
    for (auto _ : state) {
        NewRequest(trnid++, 1);
        ZEVTrnBegin();
        ZEVTrnBusi(kFlow, 10, 1, 1);
        int len = iMAXMSGLEN, type = 0;
        short src, pri = 0, cls = 0;
        ZEVMBread(pgCommArea, &len, &src, &pri, &cls, &type);
        pgCommArea[len] = '\0';
        FmlSet((char *)"sZevRespCode", (char *)"000", pgCommArea);
        Head()->iMsgClass = MSGCLASS_REQUEST;
        if (ZEVFmlUnion(pgCommArea) != 0) state.SkipWithError("merge failed");
        ZEVTrnPOST(1, 0, 1, 2);
    }
}

void BM_TransactionCycle(benchmark::State &state) { Cycle(state, 0); }
void BM_TransactionCycle10000Open(benchmark::State &state) { Cycle(state, 10000); }

// The merge alone, in one pass beside field by field (its reference): a context of n fields of 16
// bytes and an answer that changes every fourth of them and adds as many.
void BM_FieldUnion(benchmark::State &state) {
    const int n = static_cast<int>(state.range(0));
    static char context[iMSGBUFSIZE], answer[iMSGBUFSIZE], work[iMSGBUFSIZE];
    memset(context, 0, iMSGHEADLEN + 1);
    memset(answer, 0, iMSGHEADLEN + 1);
    for (int i = 0; i < n; ++i) {
        std::string name = "FIELD" + std::to_string(i);
        FmlSet(name.data(), (char *)"0123456789abcdef", context);
        if (i % 4 == 0) FmlSet(name.data(), (char *)"fedcba9876543210", answer);
        if (i % 4 == 1) FmlSet(("NEW" + std::to_string(i)).data(), (char *)"0123456789abcdef", answer);
    }
    const size_t whole = iMSGHEADLEN + static_cast<size_t>(reinterpret_cast<MSGHEAD *>(context)->iBodylen) + 1;
    const bool one_pass = state.range(1) != 0;
    for (auto _ : state) {
        memcpy(work, context, whole);
        if (one_pass) trn::union_fields(work, answer);
        else trn::union_by_fields(work, answer);
        benchmark::DoNotOptimize(work);
    }
}

BENCHMARK(BM_TransactionCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransactionCycle10000Open)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FieldUnion)->ArgsProduct({{20, 200}, {1, 0}})->ArgNames({"fields", "onepass"})->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
