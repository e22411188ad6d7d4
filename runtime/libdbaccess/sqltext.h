// What the layer reads of a statement text: its first word and whether anything follows it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// The statements of a script, split at the ';' that stand outside quotes and comments; pieces that
// hold nothing but blanks and comments are left out.
std::vector<std::string_view> SplitScript(std::string_view script);
// True when a statement changes data: a change statement, or a WITH whose text holds INSERT, UPDATE
// or DELETE outside quotes and comments.
bool Writes(std::string_view sql, Kind kind);

// A statement in PostgreSQL's dialect of the shared SQL: '?' placeholders become $1, $2, ... and the
// type names INTEGER and REAL become BIGINT and DOUBLE PRECISION, so that columns and casts hold what
// they hold on SQLite (64-bit integers, 8-byte reals). Quotes and comments are kept as they are.
// params gets the number of placeholders.
std::string ServerText(std::string_view sql, int *params);

}  // namespace zevdb::detail
