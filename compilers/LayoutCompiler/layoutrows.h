// layoutrows.h - what the layout compiler's emitters share with its driver (layoutcompiler.cpp): the
// kit's row readers (compilerkit.h), the translation of script expressions and the control lines.
//
// Every helper that reads or checks a row ends the run through Refuse when the row cannot become
// sound C: a line naming the row on standard error, " PreCompile Fail", exit status -1, no output.
#pragma once

#include "compilerkit.h"

#include <cstdio>
#include <string>

namespace layoutc {

using zevcmp::NextRow;
using zevcmp::NumberColumn;
using zevcmp::OpenCursor;
using zevcmp::Refuse;
using zevcmp::ShortColumn;
using zevcmp::TextColumn;
using zevcmp::TTrim;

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
