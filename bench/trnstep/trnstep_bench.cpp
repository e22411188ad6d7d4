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
#include "node.h"
#include "zevsys.h"
#include "../benchpin.h"
#include "../../runtime/libzevsys30/trnunion.h"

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
