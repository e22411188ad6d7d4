// What the layer reads of a statement text: its first word and whether anything follows it.
#pragma once

#include <string_view>

namespace zevdb::detail {

enum class Kind {
    kQuery,    // SELECT, VALUES
    kChange,   // INSERT, UPDATE, DELETE
    kWith,     // WITH: a query or a change, as the engine tells
    kSchema,   // CREATE, DROP, ALTER
    kRefused,  // anything else: transaction control, PRAGMA, ATTACH, engine statements, empty text
};

// The kind of a statement by its first word (after blanks and comments, in any case).
Kind KindOf(std::string_view sql);
// True when text holds nothing but blanks, ';' and comments.
bool OnlyBlanks(std::string_view text);

}  // namespace zevdb::detail
