// layoutrows.h - what the layout compiler's emitters share: the kit's row readers (compilerkit.h),
// the translation of script expressions, the control lines, the head and end of a layout function and
// the reading of its lines, and the work buffer and traces of a field line.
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
using zevcmp::RowComment;
using zevcmp::ShortColumn;
using zevcmp::TextColumn;
using zevcmp::TTrim;

// The body of a C string literal holding s.
std::string Lit(const std::string &s);
// A script expression rewritten into C; an empty or refused expression ends the run.
std::string Translated(const std::string &raw, const std::string &where);

// How the control lines of an emitter are written.
enum class Style { Fixed, Separator, Dcc };

// A control line: true when the keyword k is one (its text written), false for a field line. The
// separator layouts write no comment line with the raw expression and differ in a few braces; the DCC
// layouts write their loops as the separator ones do.
bool Control(FILE *fp, const std::string &k, const std::string &raw, const std::string &where,
             Style style = Style::Fixed);

// The start of the layout function _FunFMT<id>: its head, the locals, and the two message heads
// plMsgHead (the message received) and pnewMsgHead (the message built).
void LayoutHead(FILE *fp, long id, const std::string &locals);

// Every line of script id of channel chnl that sql reads (its first column the line's number):
// line(st, where), where naming the line "<kind> (channel <chnl>, script <id>, line <n>)".
template <typename Line>
void EachLine(zevdb::Sql sql, const char *kind, short chnl, long id, Line line) {
    zevdb::Stmt st;
    OpenCursor(st, sql, "fmtsptid_cur", {chnl, id});
    while (NextRow(st, "fmtsptid_cur"))
        line(st, std::string(kind) + " (channel " + std::to_string(chnl) + ", script " + std::to_string(id) +
                     ", line " + std::to_string(ShortColumn(st, 1, kind)) + ")");
}

// The end of the layout function _FunFMT<id>, and "<kind>脚本函数 _FunFMT<id> 生成完成!" on standard
// error. Answers 0.
int LayoutEnd(FILE *fp, long id, const char *kind);

// A field of the masked list; a name built at run time ("sTrack2&&INT1") counts by its prefix.
bool Masked(const std::string &name);
// The C text of the name the platform's log masking judges a traced value by: the name the line
// stores under at run time (sfldname), or the field an expression line prepares.
std::string MaskName(const std::string &field, bool runtime);
// The field a line's trace shows: with the after-processing flag the first name in double quotes in
// the expression, else the line's own.
std::string TracedField(const std::string &name, bool after, const std::string &expr);
// A value into the work buffer tmpstr, un-escaped: its text is first cut to what tmpstr holds, so a
// long tagged field or record stretch never runs past the buffer.
void Untransfer(FILE *fp, const std::string &value);

}  // namespace layoutc
