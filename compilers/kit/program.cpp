// The start and the end of a compiler's run, and its failure exit (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

#include "dbaccess.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zevcmp {

const char *const kEndLines = "*****************预编译结束****************\n"
                              "****预编译完成，居然没有报错！恭喜！*******\n"
                              "***********就看下面的编译结果了!!!*********\n";

const Program *g_program = nullptr;
FILE *g_work = nullptr;
int g_lib_level = 0;

void Start(const Program &program, int argc) {
    g_program = &program;
    const char *level = getenv("LIBLEVEL");
    if (level != nullptr) g_lib_level = atoi(level);
    if (argc < program.min_argc) {
        fprintf(stderr, "%s", program.first_usage);
        exit(-1);
    }
}

void Usage() {
    fprintf(stderr, "%s", g_program->usage);
    exit(-1);
}

void Options(int argc, char **argv, const std::function<bool(int letter, const char *value)> &take) {
    int c;
    while ((c = getopt(argc, argv, g_program->options)) != -1) {
        if (g_program->arg_room != 0 && optarg != nullptr && strlen(optarg) >= g_program->arg_room) Usage();
        if (c == 'l')
            g_lib_level = atoi(optarg);
        else if (c == 'h' || c == '?' || c == ':' || !take(c, optarg))
            Usage();
    }
}

void CheckHeader(const std::string &header) {
    if (HeaderName(header)) return;
    fprintf(stderr, "%s: the header name [%s] is refused\n", g_program->name, cgen::CommentText(header).c_str());
    Usage();
}

void Begin() { fprintf(stderr, "%s", g_program->begin); }

void OpenDatabase() {
    int rc = ZEVDbopen();
    if (rc == 0) return;
    fprintf(stderr, "Open Database Error\n! ErrCode=%d\n", rc);
    if (g_program->plain_db_failure) exit(-1);
    CMP_ShutDown(g_work);
}

void End() { fprintf(stderr, "%s", g_program->end); }

void CMP_ShutDown(FILE *fp) {
    printf(" PreCompile Fail\n");
    fflush(stdout);
    if (ZEVDbclose() != 0) fprintf(stderr, "CloseDb Error!!\n");
    if (fp != nullptr) fclose(fp);
    exit(-1);
}

void Refuse(const std::string &where, const std::string &why) {
    fprintf(stderr, "%s: %s: %s\n", g_program->name, where.c_str(), why.c_str());
    CMP_ShutDown(g_work);
}

}  // namespace zevcmp
