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

// A compiler as its command line and its run show it. Every compiler takes -m <number> (its mailbox,
// queue or channel), -i <header>, -o <output> and -l <library level>.
struct Program {
    const char *name;          // the head of every refusal ("FlowCompiler")
    const char *options;       // the getopt letters
    int min_argc;              // a command line of fewer words is refused with first_usage
    const char *first_usage;   // the usage text of too short a command line
    const char *usage;         // the usage text of every other bad command line
    std::size_t arg_room;      // an option value of this many characters or more is a usage error (0: none)
    long number_lo, number_hi; // the range of -m
    bool number_required;      // -m must be given, and not 0
    std::size_t header_room;   // the longest -i (0: no limit of its own)
    std::size_t output_room;   // the longest -o (0: no limit of its own)
    bool first_word;           // -m, -i and -o take the first blank-delimited word of their value
    const char *begin;         // written on standard error when the run begins
    const char *end;           // written on standard error when the output is written
    bool plain_db_failure;     // a database that cannot be opened ends with status -1, without the failure exit
    bool trim_cr;              // a carriage return in front of a text column is trimmed with the blanks
    // Writes the line of an output that the side files or the work file cannot be appended to (no
    // line when null).
    void (*append_failed)(const std::string &output);
};

// The command line read.
struct Command {
    long number = 0;  // -m
    bool has_number = false;
    std::string header;  // -i
    std::string output;  // -o
};

// The three lines of a run without error.
extern const char *const kEndLines;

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
// The begin line on standard error.
void Begin();
// Opens the platform database: "Open Database Error\n! ErrCode=%d\n" when it cannot be opened, then
// the failure exit (or exit status -1 alone, for a program with plain_db_failure).
void OpenDatabase();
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

// ---- side files, work file, output ----

// The translator numbers its expression functions from 0 in every run and only appends to its side
// files: a run starts them empty, so that none is defined twice. EmptySideFiles empties all four
// ("Can't Open Tmp File" and exit status -1 when one cannot be opened); EmptyAccumulated the
// accumulated functions and prototypes (one that cannot be created is refused).
void EmptySideFiles(const Variant &v);
void EmptyAccumulated(const Variant &v);
// The work file "<output>.tmp" opened for writing and made the file that the failure exit closes. One
// that cannot be opened: "Open file %s for write error!", then the failure exit (or, without
// failure_exit, exit status -1 alone).
FILE *OpenWork(const std::string &output, bool failure_exit = true);
// Closes the work file (one that cannot be written is refused), then writes the output: head, then
// the files in order. The output that cannot be created takes the failure exit after "Open file %s
// for write error!"; one that cannot be written whole is removed (so no half output is built) after
// the program's line (append_failed, or OutputUnwritten when it cannot be closed).
void WriteOutput(const std::string &output, const std::string &head, std::initializer_list<const char *> files);
// "<program>: <output> cannot be written" on standard error.
void OutputUnwritten(const std::string &output);
// Writes the comment of a row above its line when it has more than one character: "\t//<text>\n".
void RowComment(FILE *fp, const std::string &text);

// ---- the script lines of the flow and security compilers ----

// The script lines of one function: ReplaceFun writes each line's C text; blocks opened by WHILE, IF
// and SWITCH must be closed by the function's end (Close).
class ScriptWriter {
public:
    explicit ScriptWriter(Translator &tr) : tr_(tr) {}
    // Every line of the open cursor st (serino, keyword, expression room expr_room and, when
    // comment_room is not 0, a comment read with that room) as the script func of owner: each line
    // is named "<func> <owner>, line <serino>"; the blocks close by the end.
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
