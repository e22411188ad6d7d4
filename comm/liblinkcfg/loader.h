// loader.h - the steps every configuration loader shares: one connection per call, the choice of the
// branch or the plain form, a single-row select or a cursor, and the copying of fetched columns into
// a record by a column table.
#pragma once

#include "cxx/zevdb.hpp"

#include <cstddef>
#include <initializer_list>

// The shared steps stay inside the library: only the loaders of linkcfg.h are exported.
#pragma GCC visibility push(hidden)
namespace linkcfg {

// How a fetched column is stored into its field.
enum class Kind {
    Short,      // 16-bit value into a 16-bit field
    PortLow16,  // 32-bit value, its low 16 bits into a 16-bit unsigned field
    Int,        // 32-bit value into a 32-bit field
    IntTo64,    // 32-bit value widened with its sign into a 64-bit field
    Char,       // one character into a char
    Text,       // text into a char[size], whole
    Address,    // text trimmed at both ends into a char[size]
    Float,      // number into a float
};

struct Column {
    const char *name;  // column name, for the refusal line
    Kind kind;
    std::size_t offset;
    std::size_t size;  // field size (texts)
};

// What a loader runs and logs. The messages take the SQLCODE; the log call adds the source position.
struct Query {
    const char *table;   // the table named by the refusal line
    const char *cursor;  // cursor name for the fetch failure line
    const Column *columns;
    int count;
    bool null_row;          // a row holding a NULL counts as found (its NULL columns read as 0 or "")
    const char *open_msg;   // cursor open, or the single-row select
    const char *fetch_msg;  // cursor fetch (nullptr for a select)
};

// Open the platform database for one call and close it at the end. ok() false: logged already.
class Session {
public:
    Session();
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_;
};

// The branch code of a branch form: BRANCH_CODE cut to 9 characters, "010000000" when unset.
void BranchCode(char (&code)[10]);
// BRANCH_CODE holds exactly 9 characters: the public name tries the branch form first.
bool BranchChosen();

// Runs a single-row select with the inputs bound in order (branch code last when given) into rec (size
// bytes; left whole on a failure). 0 or -1 (logged).
int SelectOne(zevdb::Sql sql, const Query &q, std::initializer_list<long> inputs, const char *branch, void *rec,
              std::size_t size);

// Runs a cursor with the inputs (and branch code) bound into rows (stride bytes apart, capacity rows); *loaded gets
// the number copied. 0 (the end, or the table full with a warning when rows remain) or -1 (logged; *loaded
// untouched).
int Cursor(zevdb::Sql sql, const Query &q, std::initializer_list<long> inputs, const char *branch, void *rows,
           std::size_t stride, int capacity, int *loaded, void (*each)(int index, const void *row) = nullptr);

// A public name with two forms: one connection, the branch form when chosen, else or on its failure
// the plain form.
template <class Branch, class Plain>
int Choose(Branch branch, Plain plain) {
    Session s;
    if (!s.ok()) return -1;
    if (BranchChosen()) {
        char code[10];
        BranchCode(code);
        if (branch(code) == 0) return 0;
    }
    return plain();
}

// One form called on its own: its own connection.
template <class Form>
int Alone(Form form) {
    Session s;
    if (!s.ok()) return -1;
    return form();
}

template <class Form>
int AloneBranch(Form form) {
    Session s;
    if (!s.ok()) return -1;
    char code[10];
    BranchCode(code);
    return form(code);
}

}  // namespace linkcfg
#pragma GCC visibility pop

#define LINKCFG_COL(rec, field, name, kind) \
    linkcfg::Column { name, linkcfg::Kind::kind, offsetof(rec, field), sizeof(rec::field) }
