// ShareAdmin: creates (-i) or removes (-d) the platform segment of an application node. Run -i
// before any other platform process of the node starts and -d after they have all stopped; -d also
// removes the recovery worker's step table, and -l lists every IPC object of the node (objects.cpp).
#include "globle_zev30.h"
#include "kol.h"
#include "objects.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int usage() {
    fprintf(stderr, "Usage:程序名称 -i init -d down -h<help> \n");
    return 255;
}

}  // namespace

int main(int argc, char **argv) {
    snprintf(sgDebugFile, sizeof sgDebugFile, "ShareAdmin.debug");
    snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "ShareAdmin.debug");
    igLogLevel = igLogLevel_src = 2;

    opterr = 0;
    int opt = getopt(argc, argv, "idhl");  // only the first option is carried out
    switch (opt) {
        case 'i':
            if (Init_Zev() != 0) {
                int err = errno;
                fprintf(stderr, "Init_Zev FAIL error[%s]\n", strerror(err));
                if (err == EBUSY) shareadmin::ReportAttached();
                if (err == EACCES) shareadmin::ReportRefused();
                return 255;
            }
            return 0;
        case 'd': {
            int rc = Del_Zev();
            if (rc != 0) fprintf(stderr, "Del_Zev FAIL error[%s]\n", strerror(errno));
            int rest = shareadmin::RemoveObjects();  // what Del_Zev does not remove, or left behind
            return rc != 0 ? 255 : rest;
        }
        case 'l':
            return shareadmin::ListObjects(stdout);
        case -1:
            return 255;  // no option: nothing to do
        default:
            return usage();
    }
}
