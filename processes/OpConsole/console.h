// The operator console's screens (monitor.cpp, tasks.cpp) and its bounded reading of the operator's
// input (input.cpp). Screens go to standard error, answers come from standard input; the end of the
// input ends the program.
#pragma once

#include <cstddef>
#include <string>

namespace console {

// Clears the terminal (the sequence the "clear" command writes for it).
void Clear();
// The first character of the next answer that is not a blank or a line end.
int ReadChar();
// The next word, at most room - 1 characters of it (the rest of the word is passed over).
void ReadWord(char *word, size_t room);
// The rest of the current line, at most max characters of it (the rest of the line is passed over).
std::string ReadLine(size_t max);
// Waits for n key presses.
void WaitKeys(int n);

// The monitor menu over the platform segment (attached on entry): until the operator leaves with q.
void Monitor();
// The task listing with its START, STOP and QUIT commands.
void Tasks();

}  // namespace console
