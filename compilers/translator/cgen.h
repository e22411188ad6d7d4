// cgen.h - the one way configuration text reaches generated C.
//
// Every value a compiler takes from a configuration row and writes into C source passes one of
// these checks first: identifiers by pattern, string literals escaped, comment text neutralised,
// numbers range-checked, and expression text read token by token so that only an expression (names,
// numbers, literals, operators, parentheses and commas) can come through, never a statement, a block,
// a comment or a preprocessor line. A check that refuses answers false and says why in *why.
#pragma once

#include <string>
#include <string_view>

namespace cgen {

// A C identifier: a letter or '_', then letters, digits and '_'; at most max characters.
bool Ident(std::string_view text, std::size_t max = 99);

// Letters, digits and '_' only, 1 to max characters: a piece that is glued into an identifier
// (a business number or a transaction code in Switch_<busi>_<code>).
bool IdentPart(std::string_view text, std::size_t max);

// The body of a C string literal holding text (without the quotes): '"', '\\' and '?' escaped,
// control and non-ASCII bytes as octal escapes.
std::string StringBody(std::string_view text);

// As StringBody, for the format text of a printf-style call: '%' doubled as well.
std::string FormatBody(std::string_view text);

// Text that may stand inside a /* */ or // comment: line ends and other control bytes become
// blanks, "*/" and "/*" lose their meaning, a backslash becomes '/' (it could continue a // line).
std::string CommentText(std::string_view text);

// A decimal number (an optional '-', digits only) from lo to hi.
bool Number(std::string_view text, long lo, long hi, long *value);

// Whether text is made only of expression tokens: names, numbers, string and character literals
// (complete, with valid escapes, on one line), the operators of C expressions, parentheses, brackets
// and commas, separated by blanks and tabs. Refused: ';', '{', '}', '#', '\\' outside a literal,
// the digraphs that stand for brackets, braces and '#' ("<:" ":>" "<%" "%>" "%:"), comments, line ends
// and any other control byte.
bool Expression(std::string_view text, std::string *why);

// text with the inside of every string and character literal (between its quotes) made blanks, of
// the same length: the parentheses and commas found in it are C's own, never a literal's. A literal
// without its closing quote is blanked to the end.
std::string Blanked(std::string_view text);

// The callee of the first call in text, or "" when it calls nothing: a "(" that follows a name, a ")"
// or a "]" (blanks between allowed) calls what ends there: the name, the parenthesised or indexed
// expression ("(abort)", "(*fp)", "x[0]", "t.f"); a "(" behind an operator, a comma or another "("
// only groups, and nothing inside a literal counts. Text that the compilers write as configured,
// without the translator, must call nothing: only script functions are called.
std::string FirstCall(std::string_view text);

}  // namespace cgen
