// The program's log texts with their named values filled in.
#include "internal.h"

#include "kolsys.h"

#include <cstdio>
#include <cstdlib>

namespace zevdaemon {

namespace {

// Width is the text after the placeholder's colon: a leading 0 pads with zeros, otherwise with
// spaces, so 42 with "05" becomes "00042" and with "5" gets three spaces in front. A width outside
// 0 to 32 counts as none, which keeps the result within buf.
void AppendNumber(std::string &out, long v, std::string_view width) {
    bool zero = !width.empty() && width.front() == '0';
    int w = width.empty() ? 0 : atoi(std::string(width).c_str());
    if (w < 0 || w > 32) w = 0;
    char buf[64];
    snprintf(buf, sizeof buf, zero ? "%0*ld" : "%*ld", w, v);
    out += buf;
}

}  // namespace

// Works in one pass from left to right: inserted values are not scanned again, so braces inside a
// value stay as they are.
std::string Expand(std::string_view text, std::initializer_list<Arg> args, std::string_view at, std::string_view line) {
    std::string out;
    out.reserve(text.size() + 32);
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find('{', i);
        if (open == std::string_view::npos) break;
        size_t close = text.find('}', open + 1);
        // An opening brace without a closing one ends the search; the rest is appended unchanged
        // after the loop.
        if (close == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        std::string_view key = text.substr(open + 1, close - open - 1);
        std::string_view width;
        if (size_t colon = key.find(':'); colon != std::string_view::npos) {
            width = key.substr(colon + 1);
            key = key.substr(0, colon);
        }
        const Arg *found = nullptr;
        // No early exit: of two arguments with the same name, the last one wins.
        for (const Arg &a : args)
            if (key == a.name) found = &a;
        // The built-in name comes before an argument called "at"; "line" does so only when a line
        // number was passed.
        if (key == "at") {
            out.append(at);
        } else if (key == "line" && !line.empty()) {
            out.append(line);
        } else if (found == nullptr) {
            out.append(text.substr(open, close - open + 1));  // left as it is: no such value
        } else if (found->is_text) {
            out += found->str;
        } else {
            AppendNumber(out, found->num, width);
        }
        i = close + 1;
    }
    out.append(text.substr(i));
    return out;
}

// A Line without text logs nothing.
void Log(const Line &line, std::initializer_list<Arg> args, std::source_location where) {
    if (line.text == nullptr) return;
    std::string_view file = where.file_name();
    if (size_t slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    char at[300];
    snprintf(at, sizeof at, "[%.*s:%u]", static_cast<int>(file.size()), file.data(),
             static_cast<unsigned>(where.line()));
    std::string number = std::to_string(where.line());
    // The expanded text is passed on as a "%s" argument, so a percent sign in a value is not read
    // as a format.
    std::string text = Expand(line.text, args, at, number);
    if (line.error)
        kolDebugerr("%s", text.c_str());
    else
        kolDebug("%s", text.c_str());
}

}  // namespace zevdaemon
