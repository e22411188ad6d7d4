#include "sqltext.h"

#include <cctype>
#include <cstddef>

namespace zevdb::detail {

namespace {

// Index of the first character after blanks, ';' (when semicolons) and comments.
std::size_t SkipBlanks(std::string_view s, bool semicolons) {
    std::size_t i = 0;
    while (i < s.size()) {
        char c = s[i];
        if (std::isspace(static_cast<unsigned char>(c)) || (semicolons && c == ';')) {
            ++i;
        } else if (s.compare(i, 2, "--") == 0) {
            std::size_t e = s.find('\n', i);
            i = (e == std::string_view::npos) ? s.size() : e + 1;
        } else if (s.compare(i, 2, "/*") == 0) {
            std::size_t e = s.find("*/", i + 2);
            i = (e == std::string_view::npos) ? s.size() : e + 2;
        } else {
            break;
        }
    }
    return i;
}

bool Is(std::string_view word, std::string_view upper) {
    if (word.size() != upper.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(word[i])) != upper[i]) return false;
    return true;
}

}  // namespace

Kind KindOf(std::string_view sql) {
    std::size_t i = SkipBlanks(sql, false), j = i;
    while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
    std::string_view w = sql.substr(i, j - i);
    if (Is(w, "SELECT") || Is(w, "VALUES")) return Kind::kQuery;
    if (Is(w, "INSERT") || Is(w, "UPDATE") || Is(w, "DELETE")) return Kind::kChange;
    if (Is(w, "WITH")) return Kind::kWith;
    if (Is(w, "CREATE") || Is(w, "DROP") || Is(w, "ALTER")) return Kind::kSchema;
    return Kind::kRefused;
}

bool OnlyBlanks(std::string_view text) { return SkipBlanks(text, true) == text.size(); }

}  // namespace zevdb::detail
