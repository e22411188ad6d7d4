/*
 * Turns configuration rows and script lines into a C source file, and ends the run at the first
 * one it cannot use. Row values are read and checked one column at a time, and script lines become
 * C text through the translator and the checks of cgen. That text collects in a work file, while
 * functions lifted out of nested expressions collect in the translator's side files; WriteOutput
 * joins them at the end. The side files must therefore be emptied before the first translation,
 * and the work file opened before any script line is written. Failures share g_failure, which
 * supplies the program name and the open work file to the exit path.
 */
#include "scriptgen.h"

#include "cgen.h"

#include <cctype>
#include <cstdlib>
#include <unistd.h>

namespace zevcmp {

// OpenWork sets the work pointer and WriteOutput clears it again, so it refers to a file only
// while that file is open.
RunFailure g_failure;

namespace {
// The name is bound to the '?' and never becomes part of the SQL text.
constexpr zevdb::Sql kFunName = "SELECT TARGET_NAME FROM M04_ScriptFun WHERE FUN_NAME = ?";
constexpr zevdb::Sql kFunTyped = "SELECT TARGET_NAME, RET_TYPE FROM M04_ScriptFun WHERE FUN_NAME = ?";
}  // namespace

// The first nonzero code skips the remaining steps and is returned as it is, with target emptied.
// A caller must look at the code before using target.
int DbLookups::Name(const std::string &name, std::string &target) {
    zevdb::Stmt st;
    int rc = zevdb::ProcessConnection().Prepare(st, kFunName);
    if (rc == 0) rc = st.Bind(1, name);
    if (rc == 0) rc = st.Fetch();
    char out[512] = "";
    short ind = 0;
    if (rc == 0) rc = st.Get(1, out, &ind);
    target = rc == 0 ? out : "";
    return rc;
}

// Both columns must be read for a 0; if the second fails, target is emptied although it was
// already fetched.
int DbLookups::Typed(const std::string &name, std::string &target, int &ret_type) {
    zevdb::Stmt st;
    int rc = zevdb::ProcessConnection().Prepare(st, kFunTyped);
    if (rc == 0) rc = st.Bind(1, name);
    if (rc == 0) rc = st.Fetch();
    char out[100] = "";
    short ind = 0;
    if (rc == 0) rc = st.Get(1, out, &ind);
    if (rc == 0) rc = st.Get(2, ret_type, &ind);
    target = rc == 0 ? out : "";
    return rc;
}

// Being declared as never returning, this relies on CMP_ShutDown ending the process. NextRow, for
// one, has no return behind its call.
void Refuse(const std::string &where, const std::string &why) {
    fprintf(stderr, "%s: %s: %s\n", g_failure.program, where.c_str(), why.c_str());
    CMP_ShutDown(g_failure.work);
}

void OpenCursor(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, const std::vector<int> &binds) {
    int rc = zevdb::ProcessConnection().Prepare(st, sql);
    // Parameters count from 1 while the vector counts from 0, and the loop stops at the first bind
    // that fails.
    for (std::size_t i = 0; rc == 0 && i < binds.size(); ++i) rc = st.Bind(static_cast<int>(i + 1), binds[i]);
    if (rc != 0) Refuse(cursor, "open sql cursor error [" + std::to_string(rc) + "]");
}

bool NextRow(zevdb::Stmt &st, const char *cursor) {
    int rc = st.Fetch();
    if (rc == 0) return true;
    // 100 is the code for no further row, the one nonzero result that is not an error.
    if (rc == 100) return false;
    Refuse(cursor, "fetch failed [" + std::to_string(rc) + "] " + zevdb::ProcessConnection().LastError());
}

// room goes to Get together with buf and is not compared with its size here, so it must not exceed
// 600.
std::string TextColumn(zevdb::Stmt &st, int col, std::size_t room, const std::string &where, bool key) {
    char buf[600] = "";
    short ind = 0;
    int rc = st.Get(col, buf, room, &ind);
    if (rc != 0) Refuse(where, "column " + std::to_string(col) + " cannot be read [" + std::to_string(rc) + "]");
    // A negative indicator means NULL. Outside key columns the row goes on with what buf holds,
    // which starts as an empty string.
    if (ind < 0 && key) Refuse(where, "a NULL key column " + std::to_string(col));
    std::string s = buf;
    TTrim(s, true);
    return s;
}

long NumberColumn(zevdb::Stmt &st, int col, long lo, long hi, const std::string &where) {
    long v = 0;
    short ind = 0;
    int rc = st.Get(col, v, &ind);
    if (rc != 0) Refuse(where, "column " + std::to_string(col) + " cannot be read [" + std::to_string(rc) + "]");
    // The replacement by 0 comes before the range test, so with lo = 1 a NULL is refused as out of
    // range.
    if (ind < 0) v = 0;
    if (v < lo || v > hi)
        Refuse(where, "column " + std::to_string(col) + " out of range: " + std::to_string(v));
    return v;
}

void DispatchRow(DispatchKeys &seen, std::vector<std::string> key, long msg_class, bool script_known,
                 const std::string &script, const std::string &where) {
    if (msg_class == 0) Refuse(where, "message class 0: no message carries it");
    if (!script_known) Refuse(where, "it names " + script + ", which is not configured");
    // The insertion is test and record in one: second is false when an equal key is already in the
    // set.
    if (!seen.insert(std::move(key)).second)
        Refuse(where, "the same key as an earlier row: the earlier row is always taken, this one never");
}

std::string BusiNumText(const std::string &text, const std::string &where) {
    long v = 0;
    // Number alone would read "040" as 40, so the leading zero is refused first and each number
    // has a single spelling. "-5" fails the lower bound. The text itself is returned, not v.
    if (text.empty() || text[0] == '0' || !cgen::Number(text, 1, 999999, &v))
        Refuse(where, "the business number [" + cgen::CommentText(text) + "] is not a decimal number of 1 to 6 digits");
    return text;
}

std::string TrnCodeText(const std::string &text, const std::string &where) {
    // A leading digit is allowed because the code is only a part of an identifier.
    if (!cgen::IdentPart(text, 10))
        Refuse(where, "the code [" + cgen::CommentText(text) + "] is not 1 to 10 letters, digits or '_'");
    return text;
}

// Quotes, angle brackets and blanks are not in the set, so the name cannot end its #include early.
// The cast is needed because isalnum is undefined for negative char values.
bool HeaderName(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '/') return false;
    return true;
}

void EmptySideFiles(const Variant &v) {
    for (const char *side : {v.funcs, v.protos, v.scratch_fun, v.scratch_dec}) {
        // Opening with "w" already truncates the file, so nothing has to be written before it is
        // closed.
        FILE *f = fopen(side, "w");
        if (f == nullptr) {
            fprintf(stderr, "Can't Open Tmp File\n");
            exit(-1);
        }
        fclose(f);
    }
}

FILE *OpenWork(const std::string &output) {
    // WriteOutput builds the same name again to read the file back, so the suffix must be the same
    // in both places.
    std::string work_path = output + ".tmp";
    FILE *work = fopen(work_path.c_str(), "w+");
    if (work == nullptr) {
        fprintf(stderr, "Open file %s for write error!", work_path.c_str());
        CMP_ShutDown(nullptr);
    }
    g_failure.work = work;
    return work;
}

void WriteOutput(FILE *work, const std::string &output, const std::string &head, const Variant &v) {
    std::string work_path = output + ".tmp";
    // fclose gives up the stream even when it fails, so the pointer is cleared first; otherwise
    // Refuse would hand a closed file to the failure exit.
    g_failure.work = nullptr;
    // Closing flushes what is still buffered, which has to happen before CatFile reads the file by
    // name.
    if (fclose(work) != 0) Refuse(work_path, "cannot be written");
    FILE *out = fopen(output.c_str(), "w+");
    if (out == nullptr) {
        fprintf(stderr, "Open file %s for write error!", output.c_str());
        CMP_ShutDown(nullptr);
    }
    // The order matters to C: prototypes precede the functions, and both precede the script code
    // that calls them.
    fputs(head.c_str(), out);
    // A failure while the output is written leaves no half output behind to be built.
    bool ok = CatFile(v.protos, out) == 0 && CatFile(v.funcs, out) == 0 && CatFile(work_path.c_str(), out) == 0;
    // fclose stands first in the condition, so the output is closed even when a copy has failed,
    // and an error in the last flush counts as well.
    if (fclose(out) != 0 || !ok) {
        fprintf(stderr, "%s: %s cannot be written\n", g_failure.program, output.c_str());
        unlink(output.c_str());
        CMP_ShutDown(nullptr);
    }
}

void EndLines() {
    fprintf(stderr, "*****************预编译结束****************\n");
    fprintf(stderr, "****预编译完成，居然没有报错！恭喜！*******\n");
    fprintf(stderr, "***********就看下面的编译结果了!!!*********\n");
}

std::string ScriptWriter::Translated(const std::string &keyword, const std::string &expr, const std::string &where) {
    // GetFuncToken rewrites its argument, so it gets a copy and the refusal can still quote the
    // configured text. A nested F(G("sZevRespCode"),"000") comes back as a call such as
    // _Fun_Num_0().
    std::string e = expr;
    int rc = tr_.GetFuncToken(e);
    if (rc == 1) Refuse(where, "[" + cgen::CommentText(keyword) + "] without an expression");
    if (rc == 2) Refuse(where, "a comment in place of the expression of [" + cgen::CommentText(keyword) + "]");
    if (rc != 0) Refuse(where, "the expression [" + cgen::CommentText(expr) + "] is refused: " + tr_.Why());
    std::string why;
    // The result is checked again because it now holds function names taken from the database.
    if (!cgen::Expression(e, &why)) Refuse(where, "the translated expression is refused: " + why);
    return e;
}

void ScriptWriter::ReplaceFun(FILE *fp, std::string k, std::string expr, const std::string &where) {
    TTrim(k);
    TTrim(expr);
    // blocks_ keeps the place of each opening line and not its keyword, so a closing word ends the
    // innermost open block.
    auto close_block = [&]() {
        if (blocks_.empty()) Refuse(where, k + " closes no open block");
        blocks_.pop_back();
    };
    if (k == "BEGIN" || k == "END") {
        return;
    } else if (k == "WHILE") {
        // Written as configured, but only an expression passes.
        std::string why;
        // Expression accepts empty text, so a missing condition needs its own test.
        if (expr.empty() || !cgen::Expression(expr, &why))
            Refuse(where, "the condition [" + cgen::CommentText(expr) + "] of WHILE is refused: " + why);
        // "INT1 < getpid ()" is refused naming getpid, while "INT1 < 3 && (INT2 + 1) > 0" passes
        // because its parenthesis only groups.
        if (!cgen::FirstCall(expr).empty())
            Refuse(where, "the condition of WHILE is written as configured and may call nothing: [" +
                              cgen::FirstCall(expr) + "] is called");
        fprintf(fp, "\t%s\n", ("while(" + expr + ")\n\t{").c_str());
        blocks_.push_back(where);
    } else if (k == "ENDIF" || k == "ENDFOR" || k == "ENDSWITCH" || k == "ENDWHILE") {
        close_block();
        fprintf(fp, "\t%s\n", "\t}\n");
    } else if (k == "IF") {
        fprintf(fp, "\tif(%s)\n\t{\n", Translated(k, expr, where).c_str());
        blocks_.push_back(where);
    } else if (k == "ELSEIF") {
        std::string e = Translated(k, expr, where);
        if (blocks_.empty()) Refuse(where, "ELSEIF outside a block");
        // One brace is closed and another opened, so blocks_ stays as it is: IF, ELSEIF, ELSE and
        // ENDIF make one push and one pop.
        fprintf(fp, "\t}else if(%s)\n\t{\n", e.c_str());
    } else if (k == "ELSE") {
        if (blocks_.empty()) Refuse(where, "ELSE outside a block");
        fprintf(fp, "\t%s\n", "}else\n\t{");
    } else if (k == "BREAK") {
        fprintf(fp, "\t%s\n", "\tbreak;");
    } else if (k == "RETURN") {
        fprintf(fp, "\treturn (%s);\n", Translated(k, expr, where).c_str());
    } else if (k == "INT1" || k == "INT2") {
        fprintf(fp, "\t%s = %s;\n", k.c_str(), Translated(k, expr, where).c_str());
    } else if (k == "SWITCH") {
        fprintf(fp, "\tswitch(%s)\n\t{\n", Translated(k, expr, where).c_str());
        blocks_.push_back(where);
    } else if (k == "CASE") {
        // A label opens no brace, so a SWITCH with several cases still needs just one closing
        // word.
        fprintf(fp, "\t\tcase %s:\n", Translated(k, expr, where).c_str());
    } else if (k == "DEFAULT") {
        fprintf(fp, "\t\tdefault:\n");
        fprintf(fp, "\t%s\n", "");
    } else {
        // Any other keyword is dropped and its expression becomes a statement of its own.
        fprintf(fp, "\t%s;\n", Translated(k, expr, where).c_str());
    }
}

void ScriptWriter::Close(const std::string &where) {
    // The line named is the innermost block still open. Success means the stack is empty, so the
    // writer can go on to another function.
    if (!blocks_.empty()) Refuse(blocks_.back(), "the block this line opens is not closed (" + where + ")");
}

}  // namespace zevcmp
