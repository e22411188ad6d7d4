// The translator's side files, the work file and the output (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

#include <cstdlib>
#include <unistd.h>

namespace zevcmp {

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

FILE *OpenWork(const std::string &output, bool failure_exit) {
    std::string work_path = output + ".tmp";
    FILE *work = fopen(work_path.c_str(), "w+");
    if (work == nullptr) {
        fprintf(stderr, "Open file %s for write error!", work_path.c_str());
        if (!failure_exit) exit(-1);
        CMP_ShutDown(nullptr);
    }
    g_work = work;
    return work;
}

namespace {

void CloseWork(const std::string &output) {
    FILE *work = g_work;
    g_work = nullptr;
    if (fclose(work) != 0) Refuse(output + ".tmp", "cannot be written");
}

}  // namespace

void OutputUnwritten(const std::string &output) {
    fprintf(stderr, "%s: %s cannot be written\n", g_program->name, output.c_str());
}

void WriteOutput(const std::string &output, const std::string &head, std::initializer_list<const char *> files) {
    CloseWork(output);
    FILE *out = fopen(output.c_str(), "w+");
    if (out == nullptr) {
        fprintf(stderr, "Open file %s for write error!", output.c_str());
        CMP_ShutDown(nullptr);
    }
    fputs(head.c_str(), out);
    // A failure while the output is written leaves no half output behind to be built.
    for (const char *file : files) {
        if (CatFile(file, out) != 0) {
            if (g_program->append_failed != nullptr) g_program->append_failed(output);
            unlink(output.c_str());
            CMP_ShutDown(out);
        }
    }
    if (fclose(out) != 0) {
        OutputUnwritten(output);
        unlink(output.c_str());
        CMP_ShutDown(nullptr);
    }
}

void RowComment(FILE *fp, const std::string &text) {
    if (text.size() > 1) fprintf(fp, "\t//%s\n", cgen::CommentText(text).c_str());
}

}  // namespace zevcmp
