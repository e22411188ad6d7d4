// The translator's side files, the work file and the output (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

#include <cstdlib>
#include <unistd.h>

namespace zevcmp {

namespace {

// Joins the head text, the caller's files and the work file into the output. WriteOutput closes
// g_work before it opens the output, so that buffered text has reached the work file when that
// file is read back by name as the last piece. Once the output is open, a failed append or close
// removes it before CMP_ShutDown ends the run.
void CloseWork(const std::string &output) {
    FILE *work = g_work;
    // Cleared before the close: Refuse hands g_work to CMP_ShutDown, which would otherwise close
    // the same stream a second time.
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
    const std::string work_path = output + ".tmp";
    std::vector<const char *> all(files);
    all.push_back(work_path.c_str());
    for (const char *file : all) {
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

int PrototypesDone(FILE *fp) {
    fprintf(fp, "\n");
    fprintf(stderr, "脚本函数定义申明完成!\n");
    return 0;
}

void RowComment(FILE *fp, const std::string &text) {
    if (text.size() > 1) fprintf(fp, "\t//%s\n", cgen::CommentText(text).c_str());
}

}  // namespace zevcmp
