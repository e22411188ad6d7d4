// Reading the operator's answers: every answer is read into a bounded buffer, whatever its length, and
// the end of the input (the terminal closed) ends the program.
#include "console.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace console {

namespace {

int Next() {
    int c = getchar();
    if (c == EOF) {
        fputs("\n", stderr);
        exit(0);
    }
    return c;
}

}  // namespace

void Clear() { fputs("\033[H\033[2J", stderr); }

int ReadChar() {
    int c;
    while ((c = Next()) == ' ' || c == '\t' || c == '\n' || c == '\r') {
    }
    return c;
}

void ReadWord(char *word, size_t room) {
    int c;
    while (isspace(c = Next())) {
    }
    size_t n = 0;
    for (; !isspace(c); c = Next())
        if (n + 1 < room) word[n++] = static_cast<char>(c);
    ungetc(c, stdin);  // the line end stays, as a key press after the word
    word[n] = '\0';
}

std::string ReadLine(size_t max) {
    std::string line;
    for (int c = Next(); c != '\n'; c = Next())
        if (line.size() < max) line += static_cast<char>(c);
    return line;
}

void WaitKeys(int n) {
    for (int i = 0; i < n; ++i) Next();
}

}  // namespace console
