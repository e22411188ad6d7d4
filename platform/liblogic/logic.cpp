// The logic functions that generated condition functions call (logic.h).
#include "logic.h"

#include <cstring>

extern "C" short _FunSEQ(char *value, char *literal) {
    return std::strcmp(value != nullptr ? value : "", literal != nullptr ? literal : "") == 0 ? 1 : 0;
}

extern "C" short _FunNOT(int x) { return x == 0 ? 1 : 0; }

extern "C" short _FunOR(int x, int y) { return x != 0 || y != 0 ? 1 : 0; }

extern "C" short _FunOR3(int x, int y, int z) { return x != 0 || y != 0 || z != 0 ? 1 : 0; }
