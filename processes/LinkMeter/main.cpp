// LinkMeter: the administration tool of the link statistics segment. -i fills it with its initial
// values, -a prints the node loads and the channels' node flags (the default), -o this node's own
// channel statuses, -u removes it. It prints to standard output and ends.
#include "kol.h"
#include "linkmeter.h"
#include "zevplat.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    ZevNoCoreFiles();
    snprintf(sgDebugFile, sizeof sgDebugFile, "LinkMeter.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "LinkMeter.debug");

    bool all = false, own = false, init = false, remove = false;
    opterr = 0;
    for (int opt; (opt = getopt(argc, argv, "aiou")) != -1;) {
        switch (opt) {
            case 'a': all = true; break;
            case 'i': init = true; break;
            case 'o': own = true; break;
            case 'u': remove = true; break;
            default: fprintf(stderr, "LinkMeter [-aiou]\n"); return 1;
        }
    }
    if (remove) {
        LinkMeterDelShm();
        return 0;
    }
    // Nothing is printed from a segment that could not be attached: the cause is in the debug file.
    if (init) {
        if (LinkMeterInitShm() != 0) return 1;
    } else if (LinkMeterGetShm() != 0) {
        return 1;
    }
    if (!all && !own) all = true;
    LinkMeterShowShm(stdout, all, own);
    return 0;
}
