// One transaction cycle on the platform segment: begin, a reversible business step (its copy to the
// work log and the step itself through real mailboxes), the answer read back and merged into the
// saved context, and the end. A forked reader empties the work log as the recovery worker would.
// The same with 10,000 other transactions open (the slot search starts at slot 0).
#include "globle_zev30.h"
#include "kol.h"
#include "kolmem.h"
#include "wyn.h"
#include "node.h"
#include "zevsys.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using zevtest::kChannel;
using zevtest::kFlow;
using zevtest::kRoute;

// The sample mailboxes in a store of 64 MB and the platform segment of this process (the test kit's
// node), with a forked reader of the work log.
zevtest::NodeOptions BenchOptions() {
    zevtest::NodeOptions o;
    o.limits.store_kb = 65536;
    o.limits.block_size = 2048;
    o.segment = zevtest::Segment::InProcess;
    o.debug_file = "bench.debug";
    return o;
}

struct Node : zevtest::Node {
    pid_t drainer = -1;
    Node() : zevtest::Node(BenchOptions()) {
        drainer = fork();
        if (drainer == 0) {  // the work log's reader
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
    }
};

MSGHEAD *Head() { return reinterpret_cast<MSGHEAD *>(pgCommArea); }

void NewRequest(int trnid, short revmode) {
    memset(pgCommArea, 0, iMSGHEADLEN);
    MSGHEAD *h = Head();
    h->lTrnid = trnid;
    h->Proc_step = 1;
    h->iMsgClass = MSGCLASS_REQUEST;
    strcpy(h->BusiNum, zevtest::kBusiNum);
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

BENCHMARK(BM_TransactionCycle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TransactionCycle10000Open)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
