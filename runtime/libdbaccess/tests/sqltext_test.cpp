// What the layer reads of statement texts and how it writes them for the server: quotes and comments
// are never taken for statement ends, placeholders or type names.
#include "sqltext.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zevdb::detail;

// Pieces keep their text as it stands, such as the blank before the second CREATE, but lose the
// semicolon. Pieces with nothing but blanks or comments are dropped, so a script of comments gives
// an empty list. A doubled quote does not end a literal, and an unclosed one takes in the rest of
// the script.
TEST(SqlText, ScriptsSplitOnlyAtSemicolonsOutsideQuotesAndComments) {
    struct {
        const char *script;
        std::vector<std::string> pieces;
    } cases[] = {
        {"CREATE TABLE A (X INTEGER); CREATE TABLE B (Y INTEGER)", {"CREATE TABLE A (X INTEGER)", " CREATE TABLE B (Y INTEGER)"}},
        {"INSERT INTO A (X) VALUES ('a;b'); -- c;d\n", {"INSERT INTO A (X) VALUES ('a;b')"}},
        {"INSERT INTO \"A;B\" (X) VALUES ('it''s; here')", {"INSERT INTO \"A;B\" (X) VALUES ('it''s; here')"}},
        {"/* x; y */ SELECT 1;;  ;", {"/* x; y */ SELECT 1"}},
        {"-- only a comment;\n /* and ; more */", {}},
        {"SELECT 'open; quote", {"SELECT 'open; quote"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> got;
        for (std::string_view p : SplitScript(c.script)) got.emplace_back(p);
        EXPECT_EQ(got, c.pieces) << c.script;
    }
}

// Placeholders are numbered from $1 in the order they appear. Type names are matched as whole
// words in either case: real is widened, while INTEGER_COL and the literal 'INTEGER' stay.
TEST(SqlText, ServerTextNumbersPlaceholdersAndWidensTypes) {
    struct {
        const char *sql;
        const char *server;
        int params;
    } cases[] = {
        {"SELECT A FROM T WHERE B = ? AND C = ?", "SELECT A FROM T WHERE B = $1 AND C = $2", 2},
        {"UPDATE T SET M = '?' WHERE A = ? -- ?\n", "UPDATE T SET M = '?' WHERE A = $1 -- ?\n", 1},
        {"CREATE TABLE T (A INTEGER, B real, INTEGER_COL INTEGER, C SMALLINT, D VARCHAR(9) DEFAULT 'INTEGER')",
         "CREATE TABLE T (A BIGINT, B DOUBLE PRECISION, INTEGER_COL BIGINT, C SMALLINT, D VARCHAR(9) DEFAULT 'INTEGER')", 0},
        {"SELECT CAST(? AS INTEGER) FROM T", "SELECT CAST($1 AS BIGINT) FROM T", 1},
    };
    for (const auto &c : cases) {
        // Starting at -1 shows that the count is written even when it is 0.
        int params = -1;
        EXPECT_EQ(ServerText(c.sql, &params), c.server) << c.sql;
        EXPECT_EQ(params, c.params) << c.sql;
    }
}

// In a WITH statement a changing word counts wherever it stands, even inside the parentheses, but
// not in a literal or comment. The other two kinds here follow from the kind given.
TEST(SqlText, WithStatementsWriteWhenTheyChangeData) {
    EXPECT_FALSE(Writes("WITH X AS (SELECT 1) SELECT * FROM X", Kind::kWith));
    EXPECT_FALSE(Writes("WITH X AS (SELECT 'DELETE') SELECT * FROM X -- UPDATE", Kind::kWith));
    EXPECT_TRUE(Writes("WITH X AS (DELETE FROM T RETURNING A) SELECT * FROM X", Kind::kWith));
    EXPECT_FALSE(Writes("SELECT 1", Kind::kQuery));
    EXPECT_TRUE(Writes("INSERT INTO T (A) VALUES (1)", Kind::kChange));
}

}  // namespace
