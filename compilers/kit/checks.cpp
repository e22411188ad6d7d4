// The checks that refuse what cannot become sound C (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

#include <cctype>

namespace zevcmp {

std::string BusiNumText(const std::string &text, const std::string &where) {
    long v = 0;
    if (text.empty() || text[0] == '0' || !cgen::Number(text, 1, 999999, &v))
        Refuse(where, "the business number [" + cgen::CommentText(text) + "] is not a decimal number of 1 to 6 digits");
    return text;
}

std::string TrnCodeText(const std::string &text, const std::string &where) {
    if (!cgen::IdentPart(text, 10))
        Refuse(where, "the code [" + cgen::CommentText(text) + "] is not 1 to 10 letters, digits or '_'");
    return text;
}

bool HeaderName(const std::string &s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.' && c != '/') return false;
    return true;
}

void DispatchRow(DispatchKeys &seen, std::vector<std::string> key, long msg_class, bool script_known,
                 const std::string &script, const std::string &where) {
    if (msg_class == 0) Refuse(where, "message class 0: no message carries it");
    if (!script_known) Refuse(where, "it names " + script + ", which is not configured");
    if (!seen.insert(std::move(key)).second)
        Refuse(where, "the same key as an earlier row: the earlier row is always taken, this one never");
}

std::string Translate(Translator &tr, const std::string &expr, const std::string &where, const std::string &empty,
                      const std::string &comment) {
    std::string e = expr;
    int rc = tr.GetFuncToken(e);
    if (rc == 1) Refuse(where, empty);
    if (rc == 2) Refuse(where, comment);
    if (rc != 0) Refuse(where, "the expression [" + cgen::CommentText(expr) + "] is refused: " + tr.Why());
    std::string why;
    if (!cgen::Expression(e, &why)) Refuse(where, "the translated expression is refused: " + why);
    return e;
}

}  // namespace zevcmp
