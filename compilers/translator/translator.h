// translator.h - the expression translator of the configuration compilers.
//
// A configuration script line carries a keyword and an expression. The translator rewrites the
// expression into C: a simple expression (at most one pair of parentheses) gets its one call renamed
// to the target name of the script-function table; an expression with two or more pairs is lifted into
// a generated expression function _Fun_Num_<n>, whose text is appended to the compiler's side files
// (accumulated functions and prototypes, and two scratch files truncated at every lifting), and the
// expression becomes "_Fun_Num_<n>()". A call of a name the table does not hold is refused in both
// forms: only script functions are called from the generated source.
//
// Each compiler links the translator with its own Variant (side files, widths, storage class, texts).
// The lookups of the script-function table come through the Lookups interface, so the translator
// holds no statement of its own.
//
// Before anything is translated the whole expression must pass cgen::Expression (cgen.h): only names,
// numbers, literals, operators, parentheses and commas reach the generated source. Expressions of 500
// or more characters, call names or argument texts of 100 or more, and translated texts longer than
// the variant's buffers are refused with a message, never cut.
#pragma once

#include <cstdio>
#include <string>

namespace zevcmp {

// The settings in which the four compilers' translators differ.
struct Variant {
    const char *funcs;       // accumulated expression functions ("ZEVcrout.c")
    const char *protos;      // accumulated prototypes ("ZEVroutFun.h")
    const char *scratch_fun; // scratch statements ("ZEVrout.Fun")
    const char *scratch_dec; // scratch declarations ("ZEVrout.Dec")
    std::size_t simple_buf;  // room of the simple path's working buffers
    std::size_t name_buf;    // room of the name lookup's strings
    bool trim_simple_name;   // the name is trimmed before the name lookup
    bool trace_simple;       // "result=[%s%s]\n" on standard error
    bool trim_lift_name;     // lookup names trimmed in lifting
    bool storage_static;     // expression functions are static
    bool layout_strings;     // a string result is copied into the caller's buffer (layout compiler)
    const char *comment;     // the comment line ("/*%s*/ \n" or "//%s\n")
    const char *negated_outer;  // the negated outermost statement
    const char *fail_nested;    // the typed lookup failed: nested call, outermost call
    const char *fail_outer;
    bool trim_cr;            // TTrim also removes carriage returns at the front
};

extern const Variant kLayoutVariant;
extern const Variant kRouteVariant;
extern const Variant kGuardVariant;
extern const Variant kFlowVariant;

// The two lookups of the script-function table. Each answers the SQLCODE of its select.
class Lookups {
public:
    virtual ~Lookups() = default;
    // The target name of a script function for a simple expression.
    virtual int Name(const std::string &name, std::string &target) = 0;
    // The target name and the return-type code (0 to 5) of a call of a nested expression.
    virtual int Typed(const std::string &name, std::string &target, int &ret_type) = 0;
};

// Removes blanks, tabs and line ends at both ends in place (and carriage returns at the front in
// the variants that ask for it). Answers 0.
int TTrim(std::string &s, bool trim_cr = false);

// The number of "(" when the parentheses of text balance; -2 with more ")" than "(", -3 with more "(".
int CheckScriptFun(const std::string &text);

class Translator {
public:
    Translator(const Variant &variant, Lookups &lookups) : v_(variant), db_(lookups) {}

    // Translates expr in place: 0 rewritten (simple or lifted), 1 empty, 2 a comment ("//"), -1 refused
    // or failed (expr untouched, the reason on standard error and in Why()).
    int GetFuncToken(std::string &expr);
    // Lifts a nested expression: 0 simple (dst a copy), 1 lifted (dst the call text), -1 a side file
    // cannot be opened, -2/-3 unbalanced, -4 over a limit, or the nonzero SQLCODE of a failed lookup.
    int FunStrAnalyse(const std::string &src, std::string &dst);

    int FunNum() const { return fun_num_; }
    const std::string &Why() const { return why_; }

private:
    int Simple(std::string &expr);
    int Refuse(int rc, const std::string &why);

    const Variant &v_;
    Lookups &db_;
    int fun_num_ = 0;
    std::string why_;
};

// Appends the file path to the open stream fp: 0, or -1 when the file cannot be read (an empty path
// appends nothing).
int CatFile(const char *path, FILE *fp);

}  // namespace zevcmp
