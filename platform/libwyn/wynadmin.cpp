// wynadmin: creates a node's mailbox area from its server file, removes it, and shows its mailboxes.
//
//   wynadmin -c [file]   create the area from $WYN_DIR/etc/<file> (default wynsrv.cfg)
//   wynadmin -d [-f]     remove it; -f even while processes are attached
//   wynadmin -s          show the area and, per mailbox, its depth, readers and counters
//
// Errors are written to standard error (or to the debug file named by the environment's debug path
// when the tool is given one); the exit code is 0 on success and 1 otherwise.
#include "mbox.h"
#include "wyn.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

int Usage() {
    fprintf(stderr,
            "usage: wynadmin -c [server file]   create the node's mailbox area from $WYN_DIR/etc/<file>\n"
            "                                   (default wynsrv.cfg)\n"
            "       wynadmin -d [-f]            remove the area (-f: even with processes attached)\n"
            "       wynadmin -s                 show the area and every mailbox\n");
    return 2;
}

int Show() {
    Wyn_Area_Info info;
    std::vector<Wyn_Mb_Info> rows(65535);
    int rc = Wyn_Area_Stat(&info, rows.data(), static_cast<int>(rows.size()));
    if (rc != WYN_OK) {
        fprintf(stderr, "wynadmin: no usable mailbox area (result %d)\n", rc);
        return 1;
    }
    printf("mailbox area: segment %d, semaphores %d %d, node %u, group %u\n", info.iShmId, info.iPubSemId,
           info.iMailSemId, info.iNodeId, info.iGroup);
    printf("  mailboxes %u/%u  processes %u/%u  messages %u/%u  store %u of %u blocks free (%u bytes each)"
           "  file serial %u\n",
           info.iMbCount, info.iMbMax, info.iAttached, info.iProcMax, info.iMailUsed, info.iMailMax,
           info.iBlocksFree, info.iBlocksMax, info.iBlockSize, info.iFileSer);
    printf("%6s %5s %-9s %7s %7s %9s %7s %7s %10s %12s %10s %12s %7s\n", "MBID", "GROUP", "NAME", "DEPTH", "LIMIT",
           "BYTES", "READERS", "WAITING", "IN", "IN-BYTES", "OUT", "OUT-BYTES", "OLDEST");
    unsigned n = info.iMbCount < rows.size() ? info.iMbCount : static_cast<unsigned>(rows.size());
    for (unsigned i = 0; i < n; ++i) {
        const Wyn_Mb_Info &r = rows[i];
        char oldest[24] = "-";
        if (r.lOldest >= 0) snprintf(oldest, sizeof oldest, "%lds", r.lOldest);
        printf("%6u %5u %-9s %7u %7u %9u %7u %7u %10u %12u %10u %12u %7s\n", r.iMbId, r.iGrpId, r.sName, r.iDepth,
               r.iMaxMail, r.iBytes, r.iReaders, r.iWaiting, r.iInNum, r.iInBytes, r.iOutNum, r.iOutBytes, oldest);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return Usage();
    if (strcmp(argv[1], "-c") == 0 && argc <= 3) {
        const char *file = argc == 3 ? argv[2] : "wynsrv.cfg";
        int rc = Wyn_Area_Create(file);
        if (rc != WYN_OK) {
            fprintf(stderr, "wynadmin: the mailbox area was not created (result %d)\n", rc);
            return 1;
        }
        printf("mailbox area created from %s\n", file);
        return 0;
    }
    if (strcmp(argv[1], "-d") == 0 && (argc == 2 || (argc == 3 && strcmp(argv[2], "-f") == 0))) {
        int rc = Wyn_Area_Remove(argc == 3);
        if (rc != WYN_OK) {
            fprintf(stderr, "wynadmin: the mailbox area was not removed (result %d)\n", rc);
            return 1;
        }
        printf("mailbox area removed\n");
        return 0;
    }
    if (strcmp(argv[1], "-s") == 0 && argc == 2) return Show();
    return Usage();
}
