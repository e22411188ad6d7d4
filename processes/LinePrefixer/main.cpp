// LinePrefixer prefix list [list ...]: prints every word of the lists (split at blanks, colons, tabs
// and line ends) behind the prefix, on one line, e.g. "LinePrefixer -I /a:/b /c" prints "-I/a -I/b
// -I/c". The lists are read where they stand: no copy, so a list of any length is neither cut nor
// run into its neighbour.
#include <cstdio>
#include <string_view>

int main(int argc, char **argv) {
    if (argc < 3) return 0;
    constexpr std::string_view kSeparators = " :\t\n\r";
    const char *prefix = argv[1];
    bool first = true;
    for (int i = 2; i < argc; ++i) {
        std::string_view list = argv[i];
        while (!list.empty()) {
            size_t end = list.find_first_of(kSeparators);
            std::string_view word = list.substr(0, end);
            if (!word.empty()) {
                printf(first ? "%s%.*s" : " %s%.*s", prefix, static_cast<int>(word.size()), word.data());
                first = false;
            }
            if (end == std::string_view::npos) break;
            list.remove_prefix(end + 1);
        }
    }
    putchar('\n');
    return 0;
}
