// compilerkit.h - what the four configuration compilers share: the start of a run (the command line,
// the header name, the database), the reading of configuration rows and the script-function lookups,
// the refusals (a row that cannot become sound C ends the run naming it), the translator's side files,
// the work file and the output, and the script lines of the flow and security compilers.
//
// A compiler describes itself once as a Program and calls the pieces in the order its run takes. A
// refusal reads "<program>: <where>: <why>" on standard error and takes the failure exit
// (CMP_ShutDown): " PreCompile Fail" on standard output, the database closed, the work file closed,
// exit status -1; the output is then not written.
#pragma once

#include "translator.h"

#include "cxx/zevdb.hpp"

#include <cstdio>
#include <functional>
#include <initializer_list>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace zevcmp {

// ---- the program ----

// The three lines of a run without error.
inline constexpr const char *kEndLines = "*****************预编译结束****************\n"
                                         "****预编译完成，居然没有报错！恭喜！*******\n"
                                         "***********就看下面的编译结果了!!!*********\n";

// "<program>: <output> cannot be written" on standard error.
void OutputUnwritten(const std::string &output);

// The order in which a run opens what it writes, behind its begin line.
enum class RunStart {
    // The database, the translator's four side files emptied ("Can't Open Tmp File" and exit status
    // -1 when one cannot be opened), the work file (flow and security compilers).
    kDatabaseFirst,
    // The database, the work file, the accumulated side files emptied (layout compiler).
    kWorkAfterDatabase,
    // The work file (exit status -1 alone when it cannot be created), the accumulated side files
    // emptied, the database (route compiler).
    kWorkFirst,
};

// A compiler as its command line and its run show it. Every compiler takes -m <number> (its mailbox,
// queue or channel), -i <header>, -o <output> and -l <library level>.
struct Program {
    const char *name;                      // the head of every refusal ("FlowCompiler")
    const char *options = "m:i:o:l:h";     // the getopt letters
    int min_argc;                          // a command line of fewer words is refused with first_usage
    const char *first_usage;               // the usage text of too short a command line
    const char *usage;                     // the usage text of every other bad command line
    std::size_t arg_room = 0;              // an option value of this many characters or more is a usage error
    long number_lo = 1, number_hi = 32767; // the range of -m (a short)
    bool number_required = true;           // -m must be given, and not 0
    std::size_t header_room = 0;           // the longest -i (0: no limit of its own)
    std::size_t output_room = 0;           // the longest -o (0: no limit of its own)
    bool first_word = false;               // -m, -i and -o take the first blank-delimited word of their value
    const Variant *variant;                // the translator's settings and side files
    RunStart start = RunStart::kDatabaseFirst;
    const char *begin = "*****************预编译开始****************\n";  // on standard error as the run begins
    const char *end = kEndLines;           // on standard error once the output is written
    bool plain_db_failure = false;         // a database that cannot be opened ends with status -1 alone
    bool trim_cr = true;                   // a carriage return in front of a text column is trimmed
    // Writes the line of an output that a side file or the work file cannot be appended to (none when
    // null).
    void (*append_failed)(const std::string &output) = OutputUnwritten;
};

// The command line read.
struct Command {
    short number = 0;  // -m: the mailbox, queue or channel
    bool has_number = false;
    std::string header;  // -i
    std::string output;  // -o
};

// The program that runs, and the work file that the failure exit closes (null while none is open).
extern const Program *g_program;
extern FILE *g_work;
// The library level of LIBLEVEL or -l: both levels read the same tables, so it is taken and not used.
extern int g_lib_level;

// The shared start of main: the program named, LIBLEVEL read, the command line read and checked. A
// command line of fewer than min_argc words is refused with the first usage text; any other usage
// error (an option value of arg_room or more characters, a value out of its range or room, a letter
// the program does not take, -h, a missing -i or -o, a missing or 0 -m where it is required) with the
// usage text; a header name that is not letters, digits, '_', '-', '.' and '/' with "<program>: the
// header name [...] is refused" before the usage. -l sets the library level; the letters other than
// m, i, o and l go to other with their value (false: a usage error).
Command Start(const Program &program, int argc, char **argv,
              const std::function<bool(int letter, const char *value)> &other = nullptr);
// The usage text on standard error, exit status -1.
[[noreturn]] void Usage();
// The start of a run: the begin line, then the database, the side files and the work file in the
// program's order (RunStart). Answers the work file.
FILE *StartRun(const Command &cmd);
// The end of a run: the output written (WriteOutput), the database closed, the end line.
void FinishRun(const Command &cmd, const std::string &head, std::initializer_list<const char *> files);
// The end line(s) on standard error.
void End();

// The failure exit: " PreCompile Fail" on standard output, the database connection closed ("CloseDb
// Error!!" when that fails), fp closed, exit status -1.
[[noreturn]] void CMP_ShutDown(FILE *fp);
// A row or a statement that cannot become sound C: "<program>: <where>: <why>", then the failure exit
// with the work file.
[[noreturn]] void Refuse(const std::string &where, const std::string &why);

// ---- rows ----

// The script-function table (M04_ScriptFun) read with bound statements.
class DbLookups : public Lookups {
public:
    int Name(const std::string &name, std::string &target) override;
    int Typed(const std::string &name, std::string &target, int &ret_type) override;
};

// A value bound to a statement: a number or a text.
using Param = std::variant<long, std::string>;

// Prepares sql and binds the values in order; a failure is refused under the cursor's name.
void OpenCursor(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, const std::vector<Param> &binds = {});
// The next row: true for a row, false at the end; any other result is refused.
bool NextRow(zevdb::Stmt &st, const char *cursor);
// A text column (room bytes with the NUL) trimmed; a longer text is refused, and so is NULL in a key
// column (key); NULL elsewhere reads as the empty text.
std::string TextColumn(zevdb::Stmt &st, int col, std::size_t room, const std::string &where, bool key = false);
// A number column from lo to hi (NULL gives 0 when lo <= 0 <= hi); out of range is refused.
long NumberColumn(zevdb::Stmt &st, int col, long lo, long hi, const std::string &where);
// A number column of a short (-32768 to 32767).
long ShortColumn(zevdb::Stmt &st, int col, const std::string &where);
// what, then ", line " and the short column col (the row's line number, read under what).
std::string LineWhere(zevdb::Stmt &st, int col, const std::string &what);
// A business number (a key column of 6 characters, BusiNumText) and a transaction code (a key
// column of 10, TrnCodeText).
std::string BusiNumColumn(zevdb::Stmt &st, int col, const std::string &where);
std::string TrnCodeColumn(zevdb::Stmt &st, int col, const std::string &where);

// ---- refusals ----

// Checks for the texts glued into the generated source.
std::string BusiNumText(const std::string &text, const std::string &where);
std::string TrnCodeText(const std::string &text, const std::string &where);
// A header name for an #include line: letters, digits, '_', '-', '.' and '/'.
bool HeaderName(const std::string &s);

// The keys of a dispatcher's rows so far (the texts and numbers a message is compared with).
using DispatchKeys = std::set<std::vector<std::string>>;
// A dispatch row the plug-in could take: of a message class other than 0, naming a script that is
// there (script_known; script names it), with a key no earlier row has (the first match returns, so
// a second row of one key never runs). Otherwise the row is refused.
void DispatchRow(DispatchKeys &seen, std::vector<std::string> key, long msg_class, bool script_known,
                 const std::string &script, const std::string &where);

// expr translated into C (translator.h) and read again token by token (cgen::Expression); an empty
// expression is refused with empty, a comment with comment, anything else the translator refuses
// with its reason.
std::string Translate(Translator &tr, const std::string &expr, const std::string &where, const std::string &empty,
                      const std::string &comment);

// ---- the output ----

// Closes the work file (one that cannot be written is refused), then writes the output: head, the
// files in order, the work file. The output that cannot be created takes the failure exit after
// "Open file %s for write error!"; one that cannot be written whole is removed (so no half output is
// built) after the program's line (append_failed, or OutputUnwritten when it cannot be closed).
void WriteOutput(const std::string &output, const std::string &head, std::initializer_list<const char *> files);
// The blank line behind the prototypes of the scripts, and "脚本函数定义申明完成!" on standard error.
int PrototypesDone(FILE *fp);
// Writes the comment of a row above its line when it has more than one character: "\t//<text>\n".
void RowComment(FILE *fp, const std::string &text);

// ---- the script lines of the flow and security compilers ----

// The script lines of one function: ReplaceFun writes each line's C text; blocks opened by WHILE, IF
// and SWITCH must be closed by the function's end (Close).
class ScriptWriter {
public:
    explicit ScriptWriter(Translator &tr) : tr_(tr) {}
    // Every line of the open cursor st, read as funfun_desc_cur (serino, keyword, expression of room
    // expr_room and, when comment_room is not 0, a comment of that room), as the script func of owner:
    // each line is named "<func> <owner>, line <serino>"; the blocks close by the end.
    void Lines(FILE *fp, zevdb::Stmt &st, const std::string &func, const std::string &owner, std::size_t expr_room,
               std::size_t comment_room);
    void ReplaceFun(FILE *fp, std::string keyword, std::string expr, const std::string &where);
    void Close(const std::string &where);

private:
    std::string Translated(const std::string &keyword, const std::string &expr, const std::string &where);
    Translator &tr_;
    std::vector<std::string> blocks_;
};

}  // namespace zevcmp
