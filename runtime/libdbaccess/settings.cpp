// Readers of key-value settings files with bracketed sections.
//
// GetParameter reads the database settings file ($HOME/etc/dbconfig.ini):
//     # comment
//     [CONFIG]
//     username = 0123...        (the key, any run of blanks and '=', the value up to the line end)
// GetConfigByFile reads files whose lines are trimmed first, whose comments begin with '/', ';' or
// '#', and whose values end at the first of those characters.
#include "dbaccess.h"
#include "internal.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace dbaccess {

bool NextLine(std::FILE *f, char *buf, std::size_t size) {
    for (;;) {
        if (fgets(buf, static_cast<int>(size), f) == nullptr) return false;
        std::size_t n = strlen(buf);
        if (n > 0 && buf[n - 1] == '\n') {
            buf[n - 1] = '\0';
            return true;
        }
        int c = fgetc(f);
        if (c == EOF || c == '\n') return true;  // the last line, or a line of exactly size - 1
        while (c != EOF && c != '\n') c = fgetc(f);  // too long: skip the rest of it, then the line
    }
}

}  // namespace dbaccess

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool Starts(const char *line, const char *prefix, std::size_t n) { return strncmp(line, prefix, n) == 0; }

bool IsComment(char c) { return c == '/' || c == ';' || c == '#'; }

// "[section]" into out; false when it does not fit.
bool SectionLine(const char *section, char *out, std::size_t size) {
    int n = snprintf(out, size, "[%s]", section);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

namespace dbaccess {

int ReadParameter(std::FILE *f, const char *section, const char *key, char *value, int len) {
    constexpr std::size_t kLine = 400;
    if (f == nullptr || section == nullptr || key == nullptr || *key == '\0' || value == nullptr) return 1;
    char head[kLine];
    if (!SectionLine(section, head, sizeof head)) return 1;
    std::size_t head_len = strlen(head), key_len = strlen(key);
    std::size_t room = (len > 0 ? static_cast<std::size_t>(len) : kLine) - 1;

    rewind(f);
    Secret<kLine> line;  // the line may hold a credential
    bool in_section = false;
    while (NextLine(f, line.buf, kLine)) {
        if (line.buf[0] == '#') continue;
        if (Starts(line.buf, head, head_len)) {
            in_section = true;
            continue;
        }
        if (!in_section) continue;
        if (line.buf[0] == '[') return 1;
        if (!Starts(line.buf, key, key_len)) continue;
        const char *p = line.buf + key_len;
        while (*p == ' ' || *p == '\t' || *p == '=') ++p;
        std::size_t n = strlen(p);
        if (n == 0 || n > room) return 1;
        memcpy(value, p, n);
        return 0;
    }
    return 1;
}

}  // namespace dbaccess

extern "C" int GetParameter(const char *path, const char *section, const char *key, char *value, int len) {
    if (path == nullptr || section == nullptr || key == nullptr || *key == '\0' || value == nullptr) return 1;
    File f(fopen(path, "r"));
    if (!f) {
        printf("open file=[%s] error", path);
        fflush(stdout);
        return 1;
    }
    return dbaccess::ReadParameter(f.get(), section, key, value, len);
}

extern "C" int GetConfigByFile(const char *path, const char *section, const char *key, char *value) {
    constexpr std::size_t kLine = 2048;
    if (path == nullptr || section == nullptr || key == nullptr || *key == '\0' || value == nullptr) return 0;
    File f(fopen(path, "r"));
    if (!f) return 0;
    char head[kLine];
    if (!SectionLine(section, head, sizeof head)) return 0;
    std::size_t head_len = strlen(head), key_len = strlen(key);

    std::unique_ptr<char[]> line(new char[kLine]);
    bool in_section = false;
    while (dbaccess::NextLine(f.get(), line.get(), kLine)) {
        char *l = line.get();
        dbaccess::Trim(l, true, true);
        if (IsComment(l[0])) continue;
        if (!in_section) {
            in_section = Starts(l, head, head_len);
            continue;
        }
        if (l[0] == '[') return 0;
        if (!Starts(l, key, key_len)) continue;
        char *rest = l + key_len;
        dbaccess::Trim(rest, true, true);
        if (rest[0] != '=') continue;
        for (char stop : {'\n', '\r'})
            if (char *p = strrchr(rest, stop)) *p = '\0';
        for (char stop : {'/', ';', '#'})
            if (char *p = strchr(rest, stop)) *p = '\0';
        strcpy(value, rest + 1);
        dbaccess::Trim(value, true, true);
        return 1;
    }
    return 0;
}
