// scriptgen.h - what the flow and guard compilers share: the script-function lookups from the platform
// database, the reading of configuration rows (a row the compiler cannot use ends the run naming it),
// and ReplaceFun, the C text of one script line.
#pragma once

#include "translator.h"

#include "cxx/zevdb.hpp"

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace zevcmp {

// The script-function table (M04_ScriptFun) read with bound statements.
class DbLookups : public Lookups {
public:
    int Name(const std::string &name, std::string &target) override;
    int Typed(const std::string &name, std::string &target, int &ret_type) override;
};

// The program named in refusals and the work file the failure exit closes.
struct RunFailure {
    const char *program = "";
    FILE *work = nullptr;
};
extern RunFailure g_failure;

// A row or a statement that cannot become sound C: "<program>: <where>: <why>", then the failure exit.
[[noreturn]] void Refuse(const std::string &where, const std::string &why);

// Prepares sql and binds the int values in order; a failure is refused under the cursor's name.
void OpenCursor(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, const std::vector<int> &binds);
// The next row: true for a row, false at the end; any other result is refused.
bool NextRow(zevdb::Stmt &st, const char *cursor);
// A text column trimmed; a NULL key column is refused.
std::string TextColumn(zevdb::Stmt &st, int col, std::size_t room, const std::string &where, bool key);
// A number column from lo to hi (NULL gives 0 when lo <= 0 <= hi); out of range is refused.
long NumberColumn(zevdb::Stmt &st, int col, long lo, long hi, const std::string &where);

// The keys of a dispatcher's rows so far (the texts and numbers a message is compared with).
using DispatchKeys = std::set<std::vector<std::string>>;
// A dispatch row the plug-in could take: of a message class other than 0, naming a script that is
// there (script_known; script names it), with a key no earlier row has (the first match returns, so
// a second row of one key never runs). Otherwise the row is refused.
void DispatchRow(DispatchKeys &seen, std::vector<std::string> key, long msg_class, bool script_known,
                 const std::string &script, const std::string &where);

// Checks for the texts glued into the generated source.
std::string BusiNumText(const std::string &text, const std::string &where);
std::string TrnCodeText(const std::string &text, const std::string &where);
// A header name for an #include line: letters, digits, '_', '-', '.' and '/'.
bool HeaderName(const std::string &s);

// The translator's four side files emptied ("Can't Open Tmp File" and exit status -1 when one cannot
// be opened): it numbers its functions from 0 in every run, so none is defined twice.
void EmptySideFiles(const Variant &v);
// The work file "<output>.tmp" opened for writing (the failure exit when it cannot be) and made the
// file that the failure exit closes.
FILE *OpenWork(const std::string &output);
// Closes the work file, then writes the output: head, the accumulated prototypes, the accumulated
// expression functions and the work file. A failure removes the output and takes the failure exit.
void WriteOutput(FILE *work, const std::string &output, const std::string &head, const Variant &v);
// The three lines of a run without error.
void EndLines();

// The script lines of one function: ReplaceFun writes each line's C text; blocks opened by WHILE, IF
// and SWITCH must be closed by the function's end (Close).
class ScriptWriter {
public:
    explicit ScriptWriter(Translator &tr) : tr_(tr) {}
    void ReplaceFun(FILE *fp, std::string keyword, std::string expr, const std::string &where);
    void Close(const std::string &where);

private:
    std::string Translated(const std::string &keyword, const std::string &expr, const std::string &where);
    Translator &tr_;
    std::vector<std::string> blocks_;
};

}  // namespace zevcmp
