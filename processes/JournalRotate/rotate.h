// One journal rotation on the business database (rotate.cpp).
#pragma once

#include <cstdio>

namespace journal {

// Connects (ZEVDbopenbusi), archives the table that is not current into the history table, empties it
// and makes it the current one, all in one unit of work, printing its progress on out. The exit code:
// 0 done, 255 after the message of any failure (nothing changed then).
int Rotate(FILE *out);

}  // namespace journal
