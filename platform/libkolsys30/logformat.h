// logformat.h - the message part of a debug log line (inside libkolsys30).
#pragma once

#include <cstdarg>
#include <string>

namespace kolsys {

// Formats fmt with ap as vsnprintf does, masks card numbers and track data by value
// (StrValueMask) and escapes the control characters that the arguments brought in (%s, %c and the
// like: StrLogEscape), and appends the result to line. Control characters of fmt itself stay: they
// are the caller's layout. With a file, " [file:line]" follows the message, masked and escaped as
// if the format ended in " [%s:%d]" with file and line behind the other arguments.
void AppendMessage(std::string &line, const char *fmt, va_list ap, const char *file = nullptr, int at_line = 0);

// Masks by name and by value and escapes len bytes of a body for a text dump; a NUL shows as '.'.
std::string ShownBody(const char *buf, int len);

}  // namespace kolsys
