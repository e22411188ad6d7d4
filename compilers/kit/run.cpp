// The start and the end of a compiler's run: the database, the translator's side files, the work
// file (compilerkit.h).
#include "compilerkit.h"

#include "dbaccess.h"

#include <cstdlib>

namespace zevcmp {

namespace {

// Opens the platform database: "Open Database Error\n! ErrCode=%d\n" when it cannot be opened, then
// the failure exit (or exit status -1 alone, for a program with plain_db_failure).
void OpenDatabase() {
    int rc = ZEVDbopen();
    if (rc == 0) return;
    fprintf(stderr, "Open Database Error\n! ErrCode=%d\n", rc);
    if (g_program->plain_db_failure) exit(-1);
    CMP_ShutDown(g_work);
}

// The translator numbers its expression functions from 0 in every run and only appends to its side
// files: a run starts them empty, so that none is defined twice. All four ("Can't Open Tmp File" and
// exit status -1 when one cannot be opened), or the accumulated functions and prototypes (one that
// cannot be created is refused).
void EmptySideFiles(const Variant &v) {
    for (const char *side : {v.funcs, v.protos, v.scratch_fun, v.scratch_dec}) {
        FILE *f = fopen(side, "w");
        if (f == nullptr) {
            fprintf(stderr, "Can't Open Tmp File\n");
            exit(-1);
        }
        fclose(f);
    }
}

void EmptyAccumulated(const Variant &v) {
    for (const char *side : {v.funcs, v.protos}) {
        FILE *f = fopen(side, "w");
        if (f == nullptr) Refuse(side, "cannot be created");
        fclose(f);
    }
}

FILE *OpenWork(const std::string &output) {
    std::string work_path = output + ".tmp";
    FILE *work = fopen(work_path.c_str(), "w+");
    if (work == nullptr) {
        fprintf(stderr, "Open file %s for write error!", work_path.c_str());
        // Before the database is open there is nothing for the failure exit to close.
        if (g_program->start == RunStart::kWorkFirst) exit(-1);
        CMP_ShutDown(nullptr);
    }
    g_work = work;
    return work;
}

}  // namespace

FILE *StartRun(const Command &cmd) {
    const Program &p = *g_program;
    fprintf(stderr, "%s", p.begin);
    if (p.start != RunStart::kWorkFirst) OpenDatabase();
    if (p.start == RunStart::kDatabaseFirst) EmptySideFiles(*p.variant);
    FILE *work = OpenWork(cmd.output);
    if (p.start != RunStart::kDatabaseFirst) EmptyAccumulated(*p.variant);
    if (p.start == RunStart::kWorkFirst) OpenDatabase();
    return work;
}

void FinishRun(const Command &cmd, const std::string &head, std::initializer_list<const char *> files) {
    WriteOutput(cmd.output, head, files);
    ZEVDbclose();
    End();
}

}  // namespace zevcmp
