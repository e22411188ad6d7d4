// The script lines of the flow and security compilers (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

namespace zevcmp {

// Writes the rows of a script cursor as C statements. Lines names each row by func, owner and line
// number, and ReplaceFun picks the statement by keyword, passing expressions through Translated
// except for WHILE. blocks_ keeps the place of each open block: opening keywords push, the closing
// ones pop, and Close refuses the script if one is left.
void ScriptWriter::Lines(FILE *fp, zevdb::Stmt &st, const std::string &func, const std::string &owner,
                         std::size_t expr_room, std::size_t comment_room) {
    while (NextRow(st, "funfun_desc_cur")) {
        std::string where = LineWhere(st, 1, func + " " + owner);
        std::string keyword = TextColumn(st, 2, 33, where);
        std::string expr = TextColumn(st, 3, expr_room, where);
        // Column 4 is read only for a nonzero comment_room, so a query without a comment column
        // passes 0.
        if (comment_room != 0) RowComment(fp, TextColumn(st, 4, comment_room, where));
        ReplaceFun(fp, keyword, expr, where);
    }
    Close(func);
}

std::string ScriptWriter::Translated(const std::string &keyword, const std::string &expr, const std::string &where) {
    return Translate(tr_, expr, where, "[" + cgen::CommentText(keyword) + "] without an expression",
                     "a comment in place of the expression of [" + cgen::CommentText(keyword) + "]");
}

void ScriptWriter::ReplaceFun(FILE *fp, std::string k, std::string expr, const std::string &where) {
    TTrim(k);
    TTrim(expr);
    auto close_block = [&]() {
        // With no block open, the brace would end the enclosing function early.
        if (blocks_.empty()) Refuse(where, k + " closes no open block");
        blocks_.pop_back();
    };
    if (k == "BEGIN" || k == "END") {
        return;
    } else if (k == "WHILE") {
        // Written as configured, but only an expression passes.
        std::string why;
        // An empty expression is refused before cgen::Expression runs, so why is then empty in the
        // message.
        if (expr.empty() || !cgen::Expression(expr, &why))
            Refuse(where, "the condition [" + cgen::CommentText(expr) + "] of WHILE is refused: " + why);
        // This text skips Translated, so a call in it would go out under the name the
        // configuration gives.
        if (!cgen::FirstCall(expr).empty())
            Refuse(where, "the condition of WHILE is written as configured and may call nothing: [" +
                              cgen::FirstCall(expr) + "] is called");
        fprintf(fp, "\t%s\n", ("while(" + expr + ")\n\t{").c_str());
        blocks_.push_back(where);
    } else if (k == "ENDIF" || k == "ENDFOR" || k == "ENDSWITCH" || k == "ENDWHILE") {
        close_block();
        fprintf(fp, "\t%s\n", "\t}\n");
    } else if (k == "IF") {
        fprintf(fp, "\tif(%s)\n\t{\n", Translated(k, expr, where).c_str());
        blocks_.push_back(where);
    } else if (k == "ELSEIF") {
        std::string e = Translated(k, expr, where);
        if (blocks_.empty()) Refuse(where, "ELSEIF outside a block");
        // Closes one brace and opens another, so the depth stays the same and blocks_ is left
        // alone.
        fprintf(fp, "\t}else if(%s)\n\t{\n", e.c_str());
    } else if (k == "ELSE") {
        if (blocks_.empty()) Refuse(where, "ELSE outside a block");
        fprintf(fp, "\t%s\n", "}else\n\t{");
    } else if (k == "BREAK") {
        fprintf(fp, "\t%s\n", "\tbreak;");
    } else if (k == "RETURN") {
        fprintf(fp, "\treturn (%s);\n", Translated(k, expr, where).c_str());
    } else if (k == "INT1" || k == "INT2") {
        // The keyword is itself the variable assigned, so the function around these lines must
        // have INT1 and INT2 in scope.
        fprintf(fp, "\t%s = %s;\n", k.c_str(), Translated(k, expr, where).c_str());
    } else if (k == "SWITCH") {
        fprintf(fp, "\tswitch(%s)\n\t{\n", Translated(k, expr, where).c_str());
        blocks_.push_back(where);
    } else if (k == "CASE") {
        fprintf(fp, "\t\tcase %s:\n", Translated(k, expr, where).c_str());
    } else if (k == "DEFAULT") {
        fprintf(fp, "\t\tdefault:\n");
        fprintf(fp, "\t%s\n", "");
    } else {
        // The keyword is not written: RUNFUN, for one, leaves only its translated expression as a
        // statement.
        fprintf(fp, "\t%s;\n", Translated(k, expr, where).c_str());
    }
}

void ScriptWriter::Close(const std::string &where) {
    if (!blocks_.empty()) Refuse(blocks_.back(), "the block this line opens is not closed (" + where + ")");
}

}  // namespace zevcmp
