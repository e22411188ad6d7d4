// layoutrows.h - what the layout compiler's emitters share with its driver (layoutcompiler.cpp): the
// reading of configuration rows, the translation of script expressions and the control lines.
//
// Every helper that reads or checks a row ends the run through Refuse when the row cannot become
// sound C: a line naming the row on standard error, " PreCompile Fail", exit status -1, no output.
#pragma once

#include "cxx/zevdb.hpp"

#include <cstdio>
#include <string>

namespace layoutc {

// Ends the run naming where (the row) and why.
[[noreturn]] void Refuse(const std::string &where, const std::string &why);

// Text column col (room bytes with the NUL), trimmed; NULL reads as the empty text, a longer text
// ends the run.
std::string Text(zevdb::Stmt &st, int col, std::size_t room, const std::string &where);
// Number column col inside lo..hi; NULL reads as 0.
long Number(zevdb::Stmt &st, int col, const std::string &where, long lo, long hi);
// Prepares sql with one or two bound numbers (binds 0, 1 or 2).
void Open(zevdb::Stmt &st, zevdb::Sql sql, const char *cursor, long a, int binds, long b);
// The next row: true with a row, false at the end; a failed fetch ends the run.
bool Next(zevdb::Stmt &st, const char *cursor);

// The body of a C string literal holding s.
std::string Lit(const std::string &s);
// A script expression rewritten into C; an empty or refused expression ends the run.
std::string Translated(const std::string &raw, const std::string &where);

// How the control lines of an emitter are written.
enum class Style { Fixed, Separator, Dcc };

// A control line: true when the keyword k is one (its text written), false for a field line.
bool Control(FILE *fp, const std::string &k, const std::string &raw, const std::string &where, Style style);

// Writes one layout function per script of the channel but script 1 with desc, then done on standard
// error; -1 when desc fails.
int EachScript(FILE *fp, short chnl, int (*desc)(FILE *, long, short, int), const char *done);

}  // namespace layoutc
