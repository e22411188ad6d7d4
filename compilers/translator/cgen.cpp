// The validating helper of the compilers (cgen.h).
#include "cgen.h"

#include <cstdio>
#include <vector>

namespace cgen {

namespace {

// The ranges are spelled out in ASCII, so the answer does not depend on the locale, and '_' counts
// as a letter for names.
bool Alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

// The loop variable is unsigned, so bytes from 0x80 up compare as large values and take the octal
// branch. format changes the treatment of '%' alone.
std::string Escaped(std::string_view text, bool format) {
    std::string out;
    for (unsigned char c : text) {
        // An escaped '?' keeps two of them in a row from starting a C trigraph.
        if (c == '"' || c == '\\' || c == '?') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '%' && format) {
            out += "%%";
        } else if (c < 0x20 || c >= 0x7f) {
            char oct[8];
            // Three digits are written each time because C ends an octal escape after at most
            // three. A line end followed by "1" becomes \0121, which reads back as byte 10 and
            // then '1'; a shorter escape could absorb the digit.
            snprintf(oct, sizeof oct, "\\%03o", c);
            out += oct;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Reads a literal that starts at text[at] (the quote) and ends with the same quote; at moves past it.
bool Literal(std::string_view text, std::size_t &at, std::string *why) {
    char quote = text[at++];
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        // Only the quote that opened the literal closes it; the other kind is plain text here.
        if (c == static_cast<unsigned char>(quote)) {
            ++at;
            return true;
        }
        if (c < 0x20 || c == 0x7f) {
            *why = "a control character inside a literal";
            return false;
        }
        if (c == '\\') {
            // Stepping onto the character behind the backslash lets the increment at the loop's
            // end skip it, so an escaped quote does not close the literal. A backslash at the very
            // end leaves the loop and is reported as a missing quote.
            if (++at >= text.size()) break;
            char e = text[at];
            static const std::string_view simple = "'\"?\\abfnrtv01234567x";
            if (simple.find(e) == std::string_view::npos) {
                *why = "an unknown escape inside a literal";
                return false;
            }
        }
        ++at;
    }
    *why = "a literal without its closing quote";
    return false;
}

// "<:" ":>" "<%" "%>" "%:", which C reads as "[" "]" "{" "}" "#".
bool Digraph(char a, char b) {
    return (a == '<' && (b == ':' || b == '%')) || (b == '>' && (a == ':' || a == '%')) || (a == '%' && b == ':');
}

}  // namespace

bool Ident(std::string_view text, std::size_t max) {
    // Testing the first character on its own rules out a leading digit, which the loop would let
    // through.
    if (text.empty() || text.size() > max || !Alpha(text[0])) return false;
    for (char c : text)
        if (!Alpha(c) && !Digit(c)) return false;
    return true;
}

bool IdentPart(std::string_view text, std::size_t max) {
    // A leading digit is fine, since the piece lands behind other identifier characters: "040900"
    // passes.
    if (text.empty() || text.size() > max) return false;
    for (char c : text)
        if (!Alpha(c) && !Digit(c)) return false;
    return true;
}

std::string StringBody(std::string_view text) { return Escaped(text, false); }

std::string FormatBody(std::string_view text) { return Escaped(text, true); }

std::string CommentText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Each control byte gives exactly one blank, so a line end cannot cut a // comment short.
        // Bytes from 0x80 up are kept.
        if (c < 0x20 || c == 0x7f) {
            out += ' ';
        } else if (c == '\\') {
            out += '/';
        } else if ((c == '*' && i + 1 < text.size() && text[i + 1] == '/') ||
                   (c == '/' && i + 1 < text.size() && text[i + 1] == '*')) {
            out += static_cast<char>(c);
            out += ' ';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

bool Number(std::string_view text, long lo, long hi, long *value) {
    std::size_t at = 0;
    bool negative = false;
    if (!text.empty() && text[0] == '-') {
        negative = true;
        at = 1;
    }
    // Ten digits at most, leading zeros included, keep the sum within 9999999999, which fits a
    // 64-bit long, before the range is tested. A lone "-" ends here too. *value is written only on
    // success.
    if (at >= text.size() || text.size() - at > 10) return false;
    long v = 0;
    for (; at < text.size(); ++at) {
        if (!Digit(text[at])) return false;
        v = v * 10 + (text[at] - '0');
    }
    if (negative) v = -v;
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

// This filters tokens and does not parse: unbalanced parentheses and empty text pass, so a caller
// that needs more must test for it.
bool Expression(std::string_view text, std::string *why) {
    std::string ignored;
    // With a stand-by string in place of a null pointer, Literal and the refusals below can write
    // the reason without testing.
    if (why == nullptr) why = &ignored;
    static const std::string_view operators = "()[],.!~+-*/%<>=&|^?:";
    for (std::size_t at = 0; at < text.size();) {
        char c = text[at];
        if (c == ' ' || c == '\t') {
            ++at;
        } else if (c == '"' || c == '\'') {
            // Literal moves at behind the closing quote, so a ';' or '{' inside the literal is
            // never held against the operator list.
            if (!Literal(text, at, why)) return false;
        } else if (Alpha(c) || Digit(c)) {
            while (at < text.size() && (Alpha(text[at]) || Digit(text[at]) || text[at] == '.')) ++at;
        } else if ((c == '/' && at + 1 < text.size() && (text[at + 1] == '/' || text[at + 1] == '*')) ||
                   (c == '*' && at + 1 < text.size() && text[at + 1] == '/')) {
            *why = "a comment inside an expression";
            return false;
        } else if (at + 1 < text.size() && Digraph(c, text[at + 1])) {
            // The C compiler reads these pairs as brackets and "#": a call could stand behind them.
            *why = "the digraph " + std::string(text.substr(at, 2)) + " inside an expression";
            return false;
        } else if (operators.find(c) != std::string_view::npos) {
            // The pair tests have to come first, because '/', '*', '<', ':' and '%' are each
            // accepted here on their own.
            ++at;
        } else {
            // Control bytes are shown in hexadecimal, so a line end appears as \x0a and the
            // message stays on one line.
            char shown[16];
            snprintf(shown, sizeof shown, unsigned(static_cast<unsigned char>(c)) < 0x20 ? "\\x%02x" : "'%c'",
                     static_cast<unsigned char>(c));
            *why = std::string("the character ") + shown + " cannot stand in an expression";
            return false;
        }
    }
    return true;
}

std::string Blanked(std::string_view text) {
    std::string out(text);
    std::string ignored;
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] != '"' && text[at] != '\'') {
            ++at;
            continue;
        }
        std::size_t from = at;
        bool whole = Literal(text, at, &ignored);
        // After a complete literal at is one past the closing quote, so at - 1 keeps that quote.
        // In F("a,b") the literal runs from 2 to 6, at is 7, and positions 3 to 5 become blanks.
        std::size_t inner_end = whole ? at - 1 : text.size();
        for (std::size_t i = from + 1; i < inner_end; ++i) out[i] = ' ';
        if (!whole) break;
    }
    return out;
}

// One pass from left to right tracks whether the text just read could be called and where it
// began. For "1 + t.f[2] (3)", t sets callee to 4, the member and the index keep it, and the last
// "(" returns "t.f[2]".
std::string FirstCall(std::string_view text) {
    // What stands right before a "(": a name or a closing bracket makes it a call of the postfix
    // expression that ends there (a name, a group, an index, a member).
    enum class Last { Other, Callee, Member };
    Last last = Last::Other;
    std::size_t callee = 0;               // where the postfix expression before the next "(" starts
    std::vector<std::size_t> open_start;  // per open bracket: where its postfix expression starts
    std::string ignored;
    for (std::size_t at = 0; at < text.size();) {
        char c = text[at];
        // Blanks leave last alone, so "getpid ()" still counts as a call.
        if (c == ' ' || c == '\t') {
            ++at;
        } else if (c == '"' || c == '\'') {
            // A broken literal gives the same "" as text without a call, so the text should have
            // passed Expression first, as ReplaceFun ensures.
            if (!Literal(text, at, &ignored)) return "";
            last = Last::Other;
        } else if (Alpha(c)) {
            std::size_t b = at;
            while (at < text.size() && (Alpha(text[at]) || Digit(text[at]))) ++at;
            // A name behind '.' or "->" extends the expression already begun, so its start is
            // kept.
            if (last != Last::Member) callee = b;
            last = Last::Callee;
        } else if (Digit(c)) {
            while (at < text.size() && (Alpha(text[at]) || Digit(text[at]) || text[at] == '.')) ++at;
            last = Last::Other;
        } else if (c == '(' && last == Last::Callee) {
            std::string_view name = text.substr(callee, at - callee);
            while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
            return std::string(name);
        } else if (c == '(' || c == '[') {
            // An index continues the expression before it and remembers that start; a group starts
            // at its own bracket. That is why "(abort)()" yields "(abort)".
            open_start.push_back(c == '[' && last == Last::Callee ? callee : at);
            last = Last::Other;
            ++at;
        } else if (c == ')' || c == ']') {
            if (!open_start.empty()) {
                callee = open_start.back();
                open_start.pop_back();
                last = Last::Callee;
            } else {
                last = Last::Other;
            }
            ++at;
        } else if (c == '.' || (c == '-' && at + 1 < text.size() && text[at + 1] == '>')) {
            last = last == Last::Callee ? Last::Member : Last::Other;
            at += c == '.' ? 1 : 2;
        } else {
            last = Last::Other;
            ++at;
        }
    }
    return "";
}

}  // namespace cgen
