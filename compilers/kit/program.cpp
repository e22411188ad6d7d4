// The command line of a compiler, its end line, its refusals and its failure exit (compilerkit.h).
#include "compilerkit.h"

#include "cgen.h"

#include "dbaccess.h"

#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace zevcmp {

// Turns the command line into a Command and holds the exits that end a run early. Start stores the
// Program in g_program, which Usage, End and Refuse read without a null check, so it has to run
// before them. Refuse prints its message and passes g_work to CMP_ShutDown, which skips the close
// when that is null.
const Program *g_program = nullptr;
FILE *g_work = nullptr;
int g_lib_level = 0;

namespace {

// The first blank-delimited word of an option value.
std::string FirstWord(const char *value) {
    std::string s = value;
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_first_of(" \t", b);
    // For " ab cd" b is 1 and e is 3, so two bytes, "ab", are taken; without a later blank the
    // rest of the value is.
    return s.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

void Usage() {
    fprintf(stderr, "%s", g_program->usage);
    exit(-1);
}

Command Start(const Program &p, int argc, char **argv,
              const std::function<bool(int letter, const char *value)> &other) {
    g_program = &p;
    const char *level = getenv("LIBLEVEL");
    // Read before the options, so that an -l on the command line overrides the environment.
    if (level != nullptr) g_lib_level = atoi(level);
    if (argc < p.min_argc) {
        fprintf(stderr, "%s", p.first_usage);
        exit(-1);
    }
    Command cmd;
    auto word = [&](const char *value) { return p.first_word ? FirstWord(value) : std::string(value); };
    auto take = [&](int c, const char *value) {
        switch (c) {
        case 'm': {
            long n = 0;
            const bool taken = cgen::Number(word(value), p.number_lo, p.number_hi, &n);
            cmd.has_number = true;
            // The cast keeps the value only while number_lo and number_hi lie within a short.
            cmd.number = static_cast<short>(n);
            return taken;
        }
        case 'i':
            cmd.header = word(value);
            return p.header_room == 0 || cmd.header.size() <= p.header_room;
        case 'o':
            cmd.output = word(value);
            return p.output_room == 0 || cmd.output.size() <= p.output_room;
        case 'l':
            g_lib_level = atoi(value);
            return true;
        default:
            // getopt answers '?' or ':' for a bad option; these and 'h' lead to Usage without
            // other being asked.
            return c != 'h' && c != '?' && c != ':' && other != nullptr && other(c, value);
        }
    };
    int c;
    while ((c = getopt(argc, argv, p.options)) != -1) {
        // Measures the whole value, before FirstWord shortens it: a room of 10 takes at most 9
        // bytes.
        if (p.arg_room != 0 && optarg != nullptr && strlen(optarg) >= p.arg_room) Usage();
        if (!take(c, optarg)) Usage();
    }
    // A required number of 0 counts as missing, even when the range admits it.
    if ((p.number_required && cmd.number == 0) || cmd.header.empty() || cmd.output.empty()) Usage();
    if (!HeaderName(cmd.header)) {
        fprintf(stderr, "%s: the header name [%s] is refused\n", p.name, cgen::CommentText(cmd.header).c_str());
        Usage();
    }
    return cmd;
}

void End() { fprintf(stderr, "%s", g_program->end); }

void CMP_ShutDown(FILE *fp) {
    printf(" PreCompile Fail\n");
    fflush(stdout);
    if (ZEVDbclose() != 0) fprintf(stderr, "CloseDb Error!!\n");
    if (fp != nullptr) fclose(fp);
    exit(-1);
}

void Refuse(const std::string &where, const std::string &why) {
    fprintf(stderr, "%s: %s: %s\n", g_program->name, where.c_str(), why.c_str());
    CMP_ShutDown(g_work);
}

}  // namespace zevcmp
