// The mailbox configuration unit: the client and server files of the mailbox layer, the records they
// fill, and two helpers on the loaded mailbox rows.
//
// File syntax: a line of at most 511 characters; everything from the first ';' is a comment; the rest
// is trimmed at both ends and an empty line is skipped. A setting is "key = value": the key ends at the
// first white space, then '=' and optional white space, then the value up to the next white space.
// Section markers are the whole lines "[CLIENTCFG]", "[SHARECFG]", "[MAILBOXCFG]" and "[END]".
// A [MAILBOXCFG] row is nine blank-separated columns (MAILBOXCFG in mbox.h).
//
// Every value is copied bounded: a value longer than its field, an overlong line and a row that is not
// nine columns are refused with a log line and leave the records as they were.
#include "kol.h"
#include "mbox.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kLine = 512;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Reads the next line into line (room kLine) without its newline; false at the end of the file. A line
// longer than 511 characters is read to its end and given back empty.
bool ReadLine(FILE *f, char *line) {
    if (fgets(line, kLine, f) == nullptr) return false;
    size_t n = strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[n - 1] = '\0';
    } else if (!feof(f)) {
        int c;
        while ((c = fgetc(f)) != EOF && c != '\n') {
        }
        kolDebugerr("configuration line longer than 511 characters skipped: [%.40s...]", line);
        line[0] = '\0';
    }
    return true;
}

// Cuts the comment and trims.
void Clean(char *line) {
    char *c = strchr(line, ';');
    if (c != nullptr) *c = '\0';
    StrTrim(line, 'b');
}

// Splits a clean line into key and value (each with room kLine). Not a setting: the key is the whole
// line and the value empty, so it can match no key but a section marker.
bool Split(const char *line, char *key, char *val) {
    key[0] = val[0] = '\0';
    size_t k = 0;
    while (line[k] != '\0' && !IsBlank(line[k])) ++k;
    const char *p = line + k;
    while (IsBlank(*p)) ++p;
    if (k == 0 || line[k] == '\0' || *p != '=') {
        snprintf(key, kLine, "%s", line);
        return false;
    }
    snprintf(key, kLine, "%.*s", static_cast<int>(k), line);
    ++p;
    while (IsBlank(*p)) ++p;
    size_t v = 0;
    while (p[v] != '\0' && !IsBlank(p[v])) ++v;
    snprintf(val, kLine, "%.*s", static_cast<int>(v), p);
    return true;
}

// Copies val into a field of width bytes; a value that does not fit is refused.
void Put(char *field, size_t width, const char *key, const char *val) {
    if (strlen(val) >= width) {
        kolDebugerr("configuration value of %s longer than %zu characters refused: [%.40s]", key, width - 1, val);
        return;
    }
    memcpy(field, val, strlen(val) + 1);
}

struct Field {
    const char *key;
    size_t offset;
    size_t width;
};

// Puts a setting into the record whose fields are listed; unknown keys are ignored.
template <size_t N>
void PutKnown(char *record, const Field (&fields)[N], const char *key, const char *val) {
    for (const Field &f : fields) {
        if (strcmp(f.key, key) == 0) Put(record + f.offset, f.width, key, val);
    }
}

#define WYN_FIELD(T, key, member) Field{key, offsetof(T, member), sizeof(T::member)}

const Field kClientFields[] = {
    WYN_FIELD(CLIENTCFG, "HostIp", HostIp),         WYN_FIELD(CLIENTCFG, "HostPort", HostPort),
    WYN_FIELD(CLIENTCFG, "ErrLogPath", ErrLogPath), WYN_FIELD(CLIENTCFG, "SysLogPath", SysLogPath),
    WYN_FIELD(CLIENTCFG, "LogNum", LogNum),         WYN_FIELD(CLIENTCFG, "FrmSize", FrmSize),
};

const Field kShareFields[] = {
    WYN_FIELD(SHARECFG, "MaxMail", MaxMail),        WYN_FIELD(SHARECFG, "MaxApp", MaxApp),
    WYN_FIELD(SHARECFG, "TmpMbNum", TmpMbNum),      WYN_FIELD(SHARECFG, "MailShmSize", MailShmNum),
    WYN_FIELD(SHARECFG, "LogNum", LogNum),          WYN_FIELD(SHARECFG, "BlockSize", BlockSize),
};

// The nine columns of a row in file order.
const Field kRowFields[] = {
    WYN_FIELD(MAILBOXCFG, "MailBoxId", MailBoxId), WYN_FIELD(MAILBOXCFG, "MailBoxName", MailBoxName),
    WYN_FIELD(MAILBOXCFG, "MbGrpId", MbGrpId),     WYN_FIELD(MAILBOXCFG, "MaxMail", MaxMail),
    WYN_FIELD(MAILBOXCFG, "CpsFlag", CpsFlag),     WYN_FIELD(MAILBOXCFG, "CryptFlag", CryptFlag),
    WYN_FIELD(MAILBOXCFG, "ShareFlag", ShareFlag), WYN_FIELD(MAILBOXCFG, "MailTimeOut", MailTimeOut),
    WYN_FIELD(MAILBOXCFG, "DieMqId", DieMqId),
};

// A new row from a clean line of nine columns that fit their fields; nullptr (logged) otherwise.
MAILBOXCFG *ParseRow(const char *line) {
    MAILBOXCFG row = {};
    const char *p = line;
    size_t col = 0;
    for (; *p != '\0'; ++col) {
        size_t n = 0;
        while (p[n] != '\0' && !IsBlank(p[n])) ++n;
        if (col >= 9 || n >= kRowFields[col].width) {
            kolDebugerr("[MAILBOXCFG] row refused (nine columns, each within its width): [%.80s]", line);
            return nullptr;
        }
        memcpy(reinterpret_cast<char *>(&row) + kRowFields[col].offset, p, n);
        p += n;
        while (IsBlank(*p)) ++p;
    }
    if (col != 9) {
        kolDebugerr("[MAILBOXCFG] row refused (nine columns, each within its width): [%.80s]", line);
        return nullptr;
    }
    auto *r = static_cast<MAILBOXCFG *>(calloc(1, sizeof(MAILBOXCFG)));
    if (r != nullptr) *r = row;
    return r;
}

}  // namespace

extern "C" int Wyn_Item_Get(FILE *plFile, char *strlItemName, char *strlItemVar) {
    if (plFile == nullptr || strlItemName == nullptr || strlItemVar == nullptr) return 0;
    char line[kLine];
    if (!ReadLine(plFile, line)) return 0;
    Clean(line);
    Split(line, strlItemName, strlItemVar);
    return 1;
}

extern "C" int Wyn_CliCfg_Load(const char *filename, CLIENTCFG *clientcfg) {
    FILE *f = filename != nullptr && clientcfg != nullptr ? fopen(filename, "r") : nullptr;
    if (f == nullptr) {
        kolDebugerr("No this file [%s]\n", filename != nullptr ? filename : "");
        return 0;
    }
    char line[kLine], key[kLine], val[kLine];
    while (ReadLine(f, line)) {
        Clean(line);
        if (line[0] == '\0' || strcmp(line, "[CLIENTCFG]") == 0) continue;
        if (strcmp(line, "[END]") == 0) break;
        if (Split(line, key, val)) PutKnown(reinterpret_cast<char *>(clientcfg), kClientFields, key, val);
    }
    fclose(f);
    return 1;
}

extern "C" int Wyn_SrvCfg_Load(const char *filename, SHARECFG *sharecfg, MAILBOXCFG *mailboxcfg) {
    const char *dir = getenv("WYN_DIR");
    if (dir == nullptr || filename == nullptr || sharecfg == nullptr || mailboxcfg == nullptr) return 0;
    if (*filename == '\0' || strchr(filename, '/') != nullptr || strstr(filename, "..") != nullptr) {
        kolDebugerr("server file name refused, not a plain name: [%.80s]", filename);
        return 0;
    }
    std::string path = std::string(dir) + "/etc/" + filename;
    FILE *f = fopen(path.c_str(), "r");
    if (f == nullptr) return 0;
    // New rows go behind the last row already on the list.
    MAILBOXCFG *last = mailboxcfg;
    for (int n = 0; last->next != nullptr && n < 1000000; ++n) last = last->next;
    char line[kLine], key[kLine], val[kLine];
    while (ReadLine(f, line)) {
        Clean(line);
        if (strcmp(line, "[SHARECFG]") == 0) {
            while (Wyn_Item_Get(f, key, val) == 1 && strcmp(key, "[END]") != 0)
                PutKnown(reinterpret_cast<char *>(sharecfg), kShareFields, key, val);
        } else if (strcmp(line, "[MAILBOXCFG]") == 0) {
            while (ReadLine(f, line)) {
                Clean(line);
                if (line[0] == '\0') continue;
                if (strcmp(line, "[END]") == 0) break;
                MAILBOXCFG *r = ParseRow(line);
                if (r == nullptr) continue;
                r->pre = last;
                last->next = r;
                last = r;
            }
            last->next = nullptr;
        }
    }
    fclose(f);
    return 1;
}

extern "C" void Init(void) {
    MAILBOXCFG *r = mailboxcfg.next;
    for (int n = 0; r != nullptr && n < 1000000; ++n) {
        MAILBOXCFG *next = r->next;
        free(r);
        r = next;
    }
    memset(&mailboxcfg, 0, sizeof mailboxcfg);
    memset(&shacfg, 0, sizeof shacfg);
}

extern "C" int TakeCount(char Flag) {
    if (Flag != 'm' && Flag != 's') return 0;
    int total = 0;
    const MAILBOXCFG *r = mailboxcfg.next;
    for (int n = 0; r != nullptr && n < 1000000; ++n, r = r->next) {
        if (Flag == 'm') {
            ++total;
        } else {
            char text[sizeof r->MaxMail + 1] = {};
            memcpy(text, r->MaxMail, sizeof r->MaxMail);
            total += atoi(text);
        }
    }
    return total;
}
