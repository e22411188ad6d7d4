// ChnlHost: a small channel process for one channel-layout plug-in. It loads the plug-in, takes its
// attributes and converts one message read from standard input:
//
//   ChnlHost -l <plug-in> -i [-e <outer code>] [-b <branch>]   a device request: the record in, the
//            tagged body of the converted message out (the outer code defaults to the record's first
//            six bytes)
//   ChnlHost -l <plug-in> -o -B <business number> -T <inner code>   a reply: the tagged body in, the
//            device record out
//
// The inner code, business number and route queue of a request go to standard error as
// "aTrncode=[..] BusiNum=[..] switch_mq=[..]". Exit code 0 when converted, 1 when not, 2 on a usage
// error. Trace and error lines go to the debug file ChnlHost.debug under ZEV_DEBUG_PATH.
#include "chnlhost.h"
#include "chnlplugin.h"
#include "globle_zev30.h"
#include "kol.h"
#include "zev30.h"
#include "zevplat.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

// The pre-function of channel 205: this process has nothing to check before a message.
extern "C" int _FunChnlPre_QMHODI(void) { return 0; }

namespace {

const char kUsage[] =
    "Usage: ChnlHost -l <plug-in> -i [-e <outer code>] [-b <branch>]\n"
    "       ChnlHost -l <plug-in> -o -B <business number> -T <inner code>\n";

// Standard input, at most limit bytes; false when there is more.
bool ReadInput(std::string &data, size_t limit) {
    char chunk[4096];
    ssize_t n;
    while ((n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0) {
        data.append(chunk, static_cast<size_t>(n));
        if (data.size() > limit) return false;
    }
    return n == 0;
}

bool WriteOutput(const char *data, size_t len) { return ZevWriteAll(STDOUT_FILENO, data, len) == 0; }

}  // namespace

int main(int argc, char **argv) {
    std::string path, ext_code, branch, busi, trncode;
    bool in = false, out = false, have_ext = false;
    int c;
    while ((c = getopt(argc, argv, "l:ioe:b:B:T:")) != -1) {
        switch (c) {
        case 'l': path = optarg; break;
        case 'i': in = true; break;
        case 'o': out = true; break;
        case 'e': ext_code = optarg; have_ext = true; break;
        case 'b': branch = optarg; break;
        case 'B': busi = optarg; break;
        case 'T': trncode = optarg; break;
        default: std::fputs(kUsage, stderr); return 2;
        }
    }
    if (path.empty() || in == out || optind != argc || (out && (busi.empty() || trncode.empty()))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ZevNoCoreFiles();
    std::snprintf(sgDebugFile, sizeof sgDebugFile, "%s", "ChnlHost.debug");
    std::snprintf(sgDebugFile_src, sizeof sgDebugFile_src, "%s", "ChnlHost.debug");

    std::string error;
    auto plugin = chnlhost::LayoutPlugin::Open(path, &error);
    if (!plugin) {
        std::fprintf(stderr, "ChnlHost: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    plugin->LoadAttributes();

    std::string data;
    if (!ReadInput(data, static_cast<size_t>(iMAXBODYLEN))) {
        std::fprintf(stderr, "ChnlHost: input unreadable or longer than %d bytes\n", iMAXBODYLEN);
        return 1;
    }
    int rc;
    if (in) {
        if (!have_ext) ext_code = data.substr(0, 6);
        rc = chnlhost::ConvertRequest(*plugin, ext_code, branch, data);
        const auto *head = reinterpret_cast<const MSGHEAD *>(pgCommArea);
        if (rc == SUCCESS)
            std::fprintf(stderr, "aTrncode=[%.*s] BusiNum=[%.*s] switch_mq=[%d]\n", (int)sizeof head->aTrncode,
                         head->aTrncode, (int)sizeof head->BusiNum, head->BusiNum, head->switch_mq);
    } else {
        rc = chnlhost::ConvertReply(*plugin, busi, trncode, data);
    }
    if (rc != SUCCESS) {
        std::fprintf(stderr, "ChnlHost: nothing converted (result %d)\n", rc);
        return 1;
    }
    const auto *head = reinterpret_cast<const MSGHEAD *>(pgNewCommArea);
    return WriteOutput(pgNewCommArea + iMSGHEADLEN, static_cast<size_t>(head->iBodylen)) ? 0 : 1;
}
