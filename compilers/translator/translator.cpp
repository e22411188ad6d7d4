// The expression translator of the configuration compilers (translator.h).
#include "translator.h"

#include "cgen.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace zevcmp {

// The values are positional and follow the field order of Variant, so a field added there must be
// added at the same place in all four tables. The two numbers are simple_buf and name_buf; both
// tests refuse at equality, so here a name may have at most 99 characters and a simple result 511.
// The negated text has no closing parenthesis because the argument text put into it still carries
// one.
const Variant kLayoutVariant = {"ZEVfmtFun.c", "ZEVfmtFun.h", "ZEVfmt.Fun", "ZEVfmt.Dec", 512, 100,
                                false, false, false, false, true, "//%s\n", "\tvertmp%d=!%s(%s;\n",
                                "FUN LIB1 [%s]没有记录出错[%d][%s]\n", "FUN LIB2 [%s]没有记录出错[%d][%s]\n",
                                false};
// Of the four tables this one alone trims names on the simple path, traces the result and drops
// leading carriage returns.
const Variant kRouteVariant = {"ZEVcrout.c", "ZEVroutFun.h", "ZEVrout.Fun", "ZEVrout.Dec", 512, 512,
                               true, true, true, true, false, "/*%s*/ \n", "vertmp%d=!%s(%s;\n",
                               "FUN LIB [%s]没有记录出错[%d][%s]\n", "FUN LIB [%s]没有记录出错[%d][%s]\n",
                               true};
// With 129 for both widths, a simple result ends at 128 characters, although lifting takes
// expressions of up to 499.
const Variant kGuardVariant = {"ZEVsecuFun.c", "ZEVsecuFun.h", "ZEVsecu.Fun", "ZEVsecu.Dec", 129, 129,
                               false, false, false, true, false, "//%s\n", "\tvertmp%d=!%s(%s;\n",
                               "FUN LIB [%s]没有记录出错[%d][%s]\n", "FUN LIB [%s]没有记录出错[%d][%s]\n",
                               false};
const Variant kFlowVariant = {"ZEVbusiFun.c", "ZEVbusiFun.h", "ZEVbusi.Fun", "ZEVbusi.Dec", 512, 256,
                              false, false, true, false, false, "//%s\n", "\tvertmp%d=!%s(%s;\n",
                              "FUN LIB [%s]没有记录出错[%d][%s]\n", "FUN LIB [%s]没有记录出错[%d][%s]\n",
                              false};

namespace {

// Tested with >=, so 499 characters is the longest expression or rebuilt text that passes, and 99
// the longest name or argument under the next limit.
constexpr std::size_t kExprRoom = 500;  // the expression and the rebuilt text
constexpr std::size_t kPartRoom = 100;  // a call name, an argument text

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string Format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// Formats twice: the first pass only measures, the second writes into a string of that size. The
// argument list is started again because the first pass used it up. The extra byte is the string's
// own terminator.
std::string Format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    va_start(ap, fmt);
    vsnprintf(out.data(), out.size() + 1, fmt, ap);
    va_end(ap);
    return out;
}

// Indexes the table unchecked, so code must be 0 to 5; the lookup in FunStrAnalyse refuses other
// values first. The order must match TypeName, since one code picks both the temporary and the
// return type.
const char *Decl(int code) {
    static const char *const decl[] = {"\tchar vertmp%d;\n", "\tshort vertmp%d;\n", "\tchar vertmp%d[2048];\n",
                                       "\tlong vertmp%d;\n", "\tfloat vertmp%d;\n", "\tdouble vertmp%d;\n"};
    return decl[code];
}

const char *TypeName(int code) {
    static const char *const type[] = {"char ", "short ", "char * ", "long ", "float ", "double "};
    return type[code];
}

// A string result copied into its temporary without passing its room: at most 2047 characters, a
// null pointer read as the empty text.
std::string CopyString(int k, const std::string &call) {
    // The braces give each copy its own vp and vl, so several string calls can stand in one
    // generated function. Holding the result in vp makes the call run once. The sizeof works only
    // because the temporary is declared as an array.
    return Format("\t{\n\t\tconst char *vp = %s;\n\t\tsize_t vl = vp != NULL ? strnlen(vp, sizeof vertmp%d - 1) : 0;\n"
                  "\t\tmemcpy(vertmp%d, vp != NULL ? vp : \"\", vl);\n\t\tvertmp%d[vl] = '\\0';\n\t}\n",
                  call.c_str(), k, k, k);
}

// Closes the stream on each early return of FunStrAnalyse. Code that closes f itself must set it
// to null, or it would be closed twice.
struct File {
    FILE *f = nullptr;
    ~File() {
        if (f != nullptr) fclose(f);
    }
};

}  // namespace

// The end is searched only down to b, so a text of blanks alone becomes empty instead of running
// below the start.
int TTrim(std::string &s, bool trim_cr) {
    std::size_t b = 0;
    while (b < s.size() && (Blank(s[b]) || (trim_cr && s[b] == '\r'))) ++b;
    std::size_t e = s.size();
    while (e > b && Blank(s[e - 1])) --e;
    s = s.substr(b, e - b);
    return 0;
}

// Only totals are compared, not order: ")(" gives 1. Parentheses inside literals do not count,
// because the blanked copy is scanned.
int CheckScriptFun(const std::string &text) {
    int open = 0, close = 0;
    for (char c : cgen::Blanked(text)) {
        if (c == '(') ++open;
        if (c == ')') ++close;
    }
    if (open == close) return open;
    return close > open ? -2 : -3;
}

// Hands rc back so that a caller can record the reason, print it and return in one statement.
int Translator::Refuse(int rc, const std::string &why) {
    why_ = why;
    fprintf(stderr, "%s\n", why.c_str());
    return rc;
}

// Tries lifting first and falls back to Simple when that answers 0. Other results, such as a
// lookup's SQLCODE 100, become -1 here. expr is assigned only on success.
int Translator::GetFuncToken(std::string &expr) {
    why_.clear();
    std::string lifted;
    int rc = FunStrAnalyse(expr, lifted);
    if (rc == 1) {
        expr = lifted;
        return 0;
    }
    if (rc != 0) {
        if (why_.empty()) why_ = Format("the expression cannot be translated (%d)", rc);
        return -1;
    }
    return Simple(expr);
}

int Translator::Simple(std::string &expr) {
    std::size_t at = 0;
    while (at < expr.size() && (expr[at] == ' ' || expr[at] == '\t')) ++at;
    if (at == expr.size() || expr[at] == '\n') return 1;
    if (expr.compare(at, 2, "//") == 0) return 2;
    // Leading "(" and "!" go straight to the result so that the lookup sees a bare name: "!F(a)"
    // with target G leaves "F(a)" to work on and ends as "!G(a)". A plain "(a+b)" then has no "("
    // left and passes through without a lookup.
    std::string result;
    while (at < expr.size() && (expr[at] == '(' || expr[at] == '!')) result += expr[at++];
    std::string work = expr.substr(at);
    std::size_t open;
    while ((open = cgen::Blanked(work).find('(')) != std::string::npos) {
        std::string name = work.substr(0, open);
        if (v_.trim_simple_name) TTrim(name, v_.trim_cr);
        if (name.size() >= v_.name_buf) return Refuse(-1, "a function name too long: " + name);
        std::string target;
        int sqlcode = db_.Name(name, target);
        TTrim(target);
        // SQLCODE 100 means no row and is no failure here: an empty target is judged by the test
        // further down.
        if (sqlcode != 0 && sqlcode != 100)
            return Refuse(-1, Format("the name lookup of [%s] failed [%d]", name.c_str(), sqlcode));
        // The target is written into C source, so table text that is not an identifier must stop
        // here.
        if (!target.empty() && !cgen::Ident(target))
            return Refuse(-1, "the script-function table names no C function for [" + name + "]: " + target);
        // A name the table does not hold may stand only in front of a grouping parenthesis: text that
        // ends in a name, a ")" or a "]" before "(" is a call, and a call of anything but a script
        // function (a C library function, a misspelt name, a call not at the front, a parenthesised or
        // indexed callee) is never built in.
        if (target.empty()) {
            std::string called = name;
            TTrim(called);
            // For "1+(b)" the last character is "+", so the parenthesis only groups and the text
            // is kept; for "foo(b)" it is "o", a call, which is refused.
            char last = called.empty() ? '\0' : called.back();
            if (isalnum(static_cast<unsigned char>(last)) || last == '_' || last == ')' || last == ']')
                return Refuse(-1, "[" + called + "] is no script function: the call cannot be translated");
        }
        result += target.empty() ? name : target;
        result += '(';
        work = work.substr(open + 1);
    }
    if (result.size() + work.size() >= v_.simple_buf) return Refuse(-1, "the translated expression is too long");
    if (v_.trace_simple) fprintf(stderr, "result=[%s%s]\n", result.c_str(), work.c_str());
    expr = result + work;
    return 0;
}

// Works from the inside out: each turn replaces one innermost call by a temporary until one pair
// is left. "A(B(x),C(y))" becomes "A(vertmp0,C(y))", then "A(vertmp0,vertmp1)", and the outermost
// call fills vertmp2, which is returned.
int Translator::FunStrAnalyse(const std::string &src, std::string &dst) {
    if (src.size() >= kExprRoom) return Refuse(-4, "an expression of 500 or more characters");
    std::size_t lead = src.find_first_not_of(" \t");
    if (lead == std::string::npos || src[lead] == '\n' || src.compare(lead, 2, "//") == 0) {
        dst = src;  // empty, or a comment: the simple path tells which
        return 0;
    }
    std::string why;
    if (!cgen::Expression(src, &why)) return Refuse(-4, "the expression is refused: " + why);
    std::string work = src, backup = src;
    int n = CheckScriptFun(work);
    if (n == 0 || n == 1) {
        dst = src;
        return 0;
    }
    if (n < 0) return Refuse(n, "unbalanced parentheses in [" + src + "]");

    // Each file is opened only if the one before it opened, so testing decls.f covers all four. A
    // refusal during the lookups leaves the scratch files emptied but adds nothing to the
    // accumulated ones.
    File funcs, protos, stmts, decls;
    funcs.f = fopen(v_.funcs, "a+");
    if (funcs.f != nullptr) protos.f = fopen(v_.protos, "a+");
    if (protos.f != nullptr) stmts.f = fopen(v_.scratch_fun, "w");
    if (stmts.f != nullptr) decls.f = fopen(v_.scratch_dec, "w");
    if (decls.f == nullptr) {
        fprintf(stderr, "Can't Open Tmp File\n");
        why_ = "Can't Open Tmp File";
        return -1;
    }

    // Takes name by value: the "!" and blanks are removed from the copy, while the caller still
    // needs the original length to find the rest of the expression.
    auto lookup = [&](std::string name, bool outer, std::string &target, int &code, bool &negated) -> int {
        negated = !name.empty() && name[0] == '!';
        if (negated) name.erase(0, 1);
        if (v_.trim_lift_name) TTrim(name);
        if (name.size() >= kPartRoom) return Refuse(-4, "a function name too long: " + name);
        // Starting from -1 makes a lookup that sets no type fail the range test below.
        code = -1;
        int sqlcode = db_.Typed(name, target, code);
        TTrim(target);
        if (sqlcode != 0) {
            // Both variant texts must take a string, an int and a string, in this order.
            fprintf(stderr, outer ? v_.fail_outer : v_.fail_nested, name.c_str(), sqlcode, src.c_str());
            why_ = Format("no script function [%s] [%d]", name.c_str(), sqlcode);
            return sqlcode;
        }
        if (!cgen::Ident(target)) return Refuse(-4, "the script function [" + name + "] names no C function: " + target);
        if (code < 0 || code > 5) return Refuse(-4, Format("the script function [%s] has the return type %d", name.c_str(), code));
        return 0;
    };

    int k = 0, code = 0;
    std::string body, declarations;
    // Each turn removes one pair of parentheses, so n falls by one and the loop ends.
    while (n != 1) {
        // Parentheses and commas are looked for in the blanked copy: a literal's are text.
        const std::string shape = cgen::Blanked(work);
        // The first ")" and the last "(" before it enclose an innermost call. Offsets found in
        // shape are used on work, so both must have the same length.
        std::size_t close = shape.find(')');
        std::string text = work.substr(0, close);
        std::size_t open = shape.substr(0, text.size()).rfind('(');
        if (open == std::string::npos) return Refuse(-2, "unbalanced parentheses in [" + src + "]");
        std::string arg = text.substr(open + 1);
        text.resize(open);
        std::size_t sep = 0;
        // Walks back to the "(" or "," in front of the name. Index 0 is not tested because sep
        // already starts there, which serves an expression that opens with "(".
        for (std::size_t i = open; i-- > 1;) {
            if (shape[i] == '(' || shape[i] == ',') {
                sep = i;
                break;
            }
        }
        if (text.empty()) return Refuse(-4, "a parenthesis without a call in [" + src + "]");
        char sep_char = text[sep];
        std::string name = text.substr(sep + 1);
        std::string prefix = text.substr(0, sep);
        if (arg.size() >= kPartRoom) return Refuse(-4, "an argument text too long in [" + src + "]");
        std::string target;
        bool negated = false;
        int rc = lookup(name, false, target, code, negated);
        if (rc != 0) return rc;
        std::string call = target + "(" + arg + ")";
        if (code == 2)
            body += CopyString(k, call);
        else
            body += Format(negated ? "\tvertmp%d=!%s;\n" : "\tvertmp%d=%s;\n", k, call.c_str());
        declarations += Format(Decl(code), k);
        // The 3 counts the separator and the call's two parentheses. For "A(B(x),C(y))" it is
        // 1+1+1+3=6, where ",C(y))" begins.
        std::size_t rest = prefix.size() + name.size() + arg.size() + 3;
        std::string rebuilt = prefix + Format(sep_char == '(' ? "(vertmp%d" : ",vertmp%d", k) +
                              (rest <= backup.size() ? backup.substr(rest) : std::string());
        if (rebuilt.size() >= kExprRoom) return Refuse(-4, "the rebuilt expression is too long");
        ++k;
        work = backup = rebuilt;
        n = CheckScriptFun(work);
    }

    int result = k;
    bool string_result = false;
    // In "(B(x))" the outer pair only groups: the loop leaves "(vertmp0)", there is no outer call
    // to look up, and the last temporary is the result. code still holds that call's type, which
    // becomes the function's return type.
    if (src[0] == '(') {
        result = k - 1;
        string_result = code == 2;
    } else {
        const std::string shape = cgen::Blanked(work);
        std::size_t open = shape.rfind('(');
        std::string arg = work.substr(open + 1);
        std::string name = work.substr(0, open);
        // A comma before the last call means a list at the top level: "x,A(B(y))" is refused here.
        if (shape.substr(0, open).find_first_of("(,") != std::string::npos)
            return Refuse(-4, "the expression is not one nest of calls: [" + src + "]");
        std::string target;
        bool negated = false;
        int rc = lookup(name, true, target, code, negated);
        if (rc != 0) return rc;
        // arg runs to the end of the text and includes the closing parenthesis, so none is added,
        // unlike in the loop.
        std::string call = target + "(" + arg;
        if (code == 2)
            body += CopyString(k, call);
        else if (negated)
            body += Format(v_.negated_outer, k, target.c_str(), arg.c_str());
        else
            body += Format("\tvertmp%d=%s;\n", k, call.c_str());
        // A string handed back must outlive the function: the route, security and flow compilers'
        // string result is a static temporary; the layout compiler's is copied into the caller's buffer.
        declarations += (code == 2 && !v_.layout_strings) ? Format("\tstatic char vertmp%d[2048];\n", k)
                                                         : Format(Decl(code), k);
        string_result = code == 2;
    }
    bool buf_result = string_result && v_.layout_strings;
    if (buf_result)
        body += Format("\tstrcpy(buf, vertmp%d);\n\treturn buf;\n}\n", result);
    else
        body += Format("\treturn vertmp%d;\n}\n", result);
    if (string_result && !v_.layout_strings && src[0] == '(') {
        // Form B: the last temporary is an automatic one; make it outlive the function too.
        std::string automatic = Format("\tchar vertmp%d[2048];\n", result);
        // The search needs the exact text Decl produces for code 2; changing one without the other
        // would leave the returned array automatic.
        std::size_t at = declarations.find(automatic);
        if (at != std::string::npos) declarations.replace(at, automatic.size(), Format("\tstatic char vertmp%d[2048];\n", result));
    }

    fputs(declarations.c_str(), decls.f);
    fputs(body.c_str(), stmts.f);
    // Both scratch files must be closed before CatFile reads them, or buffered text could be
    // missing from the copy.
    fclose(decls.f);
    decls.f = nullptr;
    fclose(stmts.f);
    stmts.f = nullptr;

    // One head serves the definition and the prototype, so the two cannot differ.
    std::string head = Format("%s%s_Fun_Num_%d(%s)", v_.storage_static ? "static " : "", TypeName(code), fun_num_,
                              buf_result ? "char *buf" : "");
    fprintf(funcs.f, v_.comment, cgen::CommentText(src).c_str());
    fprintf(funcs.f, "%s\n{\n", head.c_str());
    fflush(funcs.f);
    // Declarations go in before statements, since the statements use them. The closing brace is
    // part of the statement text.
    if (CatFile(v_.scratch_dec, funcs.f) != 0 || CatFile(v_.scratch_fun, funcs.f) != 0)
        return Refuse(-1, "Can't Open Tmp File");
    fprintf(protos.f, "%s;\n\n", head.c_str());
    // The string form expects a buffer named tmpstr2 in scope where the call is placed.
    dst = Format(buf_result ? "_Fun_Num_%d(tmpstr2)" : "_Fun_Num_%d()", fun_num_);
    // Advanced only after success, so a refused expression uses up no number.
    ++fun_num_;
    return 1;
}

int CatFile(const char *path, FILE *fp) {
    if (path == nullptr || path[0] == '\0') return 0;
    FILE *in = fopen(path, "r");
    if (in == nullptr) return -1;
    // A line longer than the buffer is copied in several reads, so nothing is cut.
    char line[1024];
    while (fgets(line, sizeof line, in) != nullptr) fputs(line, fp);
    fclose(in);
    return 0;
}

}  // namespace zevcmp
