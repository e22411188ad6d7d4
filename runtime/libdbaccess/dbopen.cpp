// The open functions: read the enciphered credentials of a section of $HOME/etc/dbconfig.ini (a
// regular file of the node's user that neither group nor others may write), decipher them with the
// node's key and connect the process connection to the database named in the
// environment. They log nothing: refusals of the settings file, the key file and the cipher text are
// reported on standard output (never a value), and the reason is kept for ProcessConnection().LastError().
//
// The database must hold the schema this build was made with: the platform database (BASESERV) the
// newest file of db/schema/platform, the business database (BASESERVBUSI) that of db/schema/business,
// as DbCreate records them in ZEV_SCHEMA_VERSION. An older one is refused (-818) with one line that
// names the database, the version it holds, the version needed and DbCreate, on standard output and
// to the process's reporter (SetReporter: a daemon's debug file), and the connection is closed: a
// program would otherwise fail statement by statement on the columns and tables it lacks. A newer
// schema is taken (files only add), and so is any schema by DbCreate, which brings it up.
#include "dbaccess.h"
#include "internal.h"
#include "layer.h"
#include "zevschema.h"
#include "cxx/zevdb.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr std::size_t kWork = 128;   // work buffers of the open functions: texts of at most 127
constexpr std::size_t kArgMax = 39;  // open_database cuts each text to 39 characters
constexpr std::size_t kConnNameMax = 19;

// The connection the open in progress is for: the process connection, or the caller's own.
zevdb::Connection *g_target = nullptr;

zevdb::Connection &Target() { return g_target != nullptr ? *g_target : zevdb::ProcessConnection(); }

int Refuse(const std::string &why) { return zevdb::detail::NoteOn(Target(), zevdb::kSettings, why); }

int Report(const std::string &why) {
    printf("%s\n", why.c_str());
    fflush(stdout);
    return Refuse(why);
}

// Copies at most max characters of text (NULL reads as "") into out, terminated.
void Cut(const char *text, char *out, std::size_t max) {
    std::size_t n = text != nullptr ? strnlen(text, max) : 0;
    memcpy(out, text != nullptr ? text : "", n);
    out[n] = '\0';
}

// Deciphers the cipher text of one credential (exactly 32 hexadecimal digits) into clear.
int Decipher(const char *section, const char *name, const char *cipher, const char *key,
             char (&clear)[dbaccess::kClearMax + 1]) {
    if (strlen(cipher) != dbaccess::kCipherDigits || !dbaccess::IsHexText(cipher, dbaccess::kCipherDigits))
        return Report(std::string("[") + section + "] " + name + ": 密文必须为32位十六进制数字");
    if (dbaccess::DecipherValue(key, cipher, clear) != 0)
        return Refuse(std::string("[") + section + "] " + name + " cannot be deciphered");
    return 0;
}

const zevdb::OpenOptions *g_options = nullptr;

// The newest schema version the open database c holds of set: 0 when it holds none (no version table:
// a database DbCreate never made), or the failure of the read.
int SchemaVersion(zevdb::Connection &c, const char *set, int &version) {
    version = 0;
    zevdb::Stmt st;
    int rc = c.Prepare(st, "SELECT VERSION FROM ZEV_SCHEMA_VERSION WHERE SCHEMA_SET = ? ORDER BY VERSION DESC");
    if (rc == zevdb::kBadStatement) return zevdb::kOk;  // the one constant text: the table is missing
    if (rc == zevdb::kOk) rc = st.Bind(1, set);
    if (rc == zevdb::kOk) rc = st.Fetch();
    if (rc == zevdb::kOk) rc = st.Get(1, version);
    return rc == zevdb::kNotFound ? zevdb::kOk : rc;
}

// Refuses the open database c when its schema is older than this build's (c is closed then).
int CheckSchema(zevdb::Connection &c, const char *env, bool business) {
    const char *set = business ? "business" : "platform";
    const int needed = business ? kZevSchemaBusiness : kZevSchemaPlatform;
    const std::string name = c.Database();
    int found = 0;
    int rc = SchemaVersion(c, set, found);
    if (rc == zevdb::kOk && found >= needed) return zevdb::kOk;
    std::string why;
    if (rc != zevdb::kOk) {
        why = "database " + name + " (" + env + "): its schema version cannot be read: " + c.LastError();
    } else {
        rc = zevdb::kSchemaBehind;
        why = "database " + name + " (" + env + ") holds " + set + " schema version " + std::to_string(found) +
              ", this build needs " + std::to_string(needed) + ": bring it up to date with DbCreate";
    }
    c.Close();
    printf("%s\n", why.c_str());
    fflush(stdout);
    zevdb::detail::Report(why);
    return zevdb::detail::NoteOn(c, rc, why);
}

int OpenWith(const char *section, const char *env, const char *conn_name, bool sysmaster) {
    const char *home = getenv("HOME");
    if (home == nullptr || *home == '\0') return Refuse("HOME is not set");
    char path[kWork];
    int n = snprintf(path, sizeof path, "%s/etc/dbconfig.ini", home);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path) return Refuse("settings file path longer than 127 characters");

    // The file is checked and read through one descriptor: the one checked is the one read.
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> settings(fopen(path, "r"), fclose);
    if (!settings) {
        printf("open file=[%s] error", path);
        fflush(stdout);
        return Refuse(std::string("no username in [") + section + "] of " + path);
    }
    std::string why;
    if (!dbaccess::OwnerOnlyFile(fileno(settings.get()), std::string("settings file=[") + path + "]", false, why))
        return Report(why);
    dbaccess::Secret<kWork> user_cipher, password_cipher;
    if (dbaccess::ReadParameter(settings.get(), section, "username", user_cipher.buf, kWork) != 0)
        return Refuse(std::string("no username in [") + section + "] of " + path);
    if (dbaccess::ReadParameter(settings.get(), section, "password", password_cipher.buf, kWork) != 0)
        return Refuse(std::string("no password in [") + section + "] of " + path);
    settings.reset();

    dbaccess::Secret<dbaccess::kCipherDigits + 1> key;
    if (dbaccess::ReadKey(key.buf, why) != 0) return Report(why);
    dbaccess::Secret<dbaccess::kClearMax + 1> user, password;
    if (Decipher(section, "username", user_cipher.buf, key.buf, user.buf) != 0) return zevdb::kSettings;
    if (Decipher(section, "password", password_cipher.buf, key.buf, password.buf) != 0) return zevdb::kSettings;

    const char *db = getenv(env);
    if (db == nullptr) return Refuse(std::string(env) + " is not set");
    if (strlen(db) >= kWork) return Refuse(std::string(env) + " longer than 127 characters");
    char database[kWork];
    if (sysmaster) {
        const char *at = strchr(db, '@');
        if (at == nullptr) return Refuse(std::string(env) + " holds no '@'");
        n = snprintf(database, sizeof database, "%s@%s", "sysmaster", at + 1);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof database) return Refuse("sysmaster database name too long");
    } else {
        Cut(db, database, kWork - 1);
    }
    const bool business = strcmp(section, "CONFIG_BUSI") == 0;
    if (g_target == nullptr) {
        int rc = open_database(user.buf, password.buf, database, conn_name);
        if (rc == 0 && !sysmaster) rc = CheckSchema(zevdb::ProcessConnection(), env, business);
        // After a loss the connection is opened again the same way: the settings and the key read anew.
        if (rc == 0)
            zevdb::ProcessConnection().SetReopen(
                [section = std::string(section), env = std::string(env), name = std::string(conn_name),
                 sysmaster](zevdb::Connection &) { return OpenWith(section.c_str(), env.c_str(), name.c_str(), sysmaster); });
        return rc;
    }
    zevdb::Credentials cred{user.buf, password.buf};
    int rc = g_target->Open(database, *g_options, &cred);
    if (rc == 0 && !g_options->any_schema) rc = CheckSchema(*g_target, env, business);
    return rc;
}

}  // namespace

extern "C" int open_database(const char *user, const char *password, const char *database, const char *name) {
    dbaccess::Secret<kArgMax + 1> u, p;
    char d[kArgMax + 1], c[kArgMax + 1];
    Cut(user, u.buf, kArgMax);
    Cut(password, p.buf, kArgMax);
    Cut(database, d, kArgMax);
    Cut(name, c, kArgMax);
    zevdb::Connection &db = zevdb::ProcessConnection();
    zevdb::Credentials cred{u.buf, p.buf};
    int rc = db.Open(d, {}, &cred);
    if (rc == zevdb::kOk) db.SetName(c);
    return rc;
}

extern "C" int close_database(void) { return zevdb::ProcessConnection().Close(); }

extern "C" int begin_work(void) {
    zevdb::Connection &db = zevdb::ProcessConnection();
    if (db.IsOpen() || db.Lost())  // a lost connection is opened again by the unit's first statement
        db.Begin();
    else
        zevdb::detail::NoteOn(db, zevdb::kOk, "");
    return 0;
}

extern "C" int commit_work(void) { return zevdb::ProcessConnection().Commit(); }
extern "C" int rollback_work(void) { return zevdb::ProcessConnection().Rollback(); }
extern "C" void ZEVDbFlushLater(int on) { zevdb::ProcessConnection().FlushLater(on != 0); }
extern "C" int ZEVDbOwesFlush(void) { return zevdb::ProcessConnection().OwesFlush() ? 1 : 0; }
extern "C" int ZEVDbFlushOwed(void) { return zevdb::ProcessConnection().FlushOwed(); }

extern "C" int ZEVDbopen(void) { return OpenWith("CONFIG", "BASESERV", "zevdb", false); }
extern "C" int ZEVDbopenbusi(void) { return OpenWith("CONFIG_BUSI", "BASESERVBUSI", "busidb", false); }
extern "C" int ZEVDbopenSysmaster(void) { return OpenWith("CONFIG", "BASESERV", "sysma", true); }

extern "C" int ZEVDbopenas(const char *name) {
    char conn[kConnNameMax + 1];
    Cut(name, conn, kConnNameMax);
    return OpenWith("CONFIG", "BASESERV", conn, false);
}

extern "C" int ZEVDbclose(void) { return close_database(); }

int zevdb::OpenFromSettings(Connection &c, bool business, const OpenOptions &options) {
    zevdb::Connection *outer_target = g_target;  // a reopen from inside another open (none today)
    const zevdb::OpenOptions *outer_options = g_options;
    g_target = &c;
    g_options = &options;
    int rc = business ? OpenWith("CONFIG_BUSI", "BASESERVBUSI", "busidb", false) : OpenWith("CONFIG", "BASESERV", "zevdb", false);
    g_target = outer_target;
    g_options = outer_options;
    if (rc == kOk) {
        c.SetName(business ? "busidb" : "zevdb");
        c.SetReopen([business, options](Connection &again) { return OpenFromSettings(again, business, options); });
    }
    return rc;
}

extern "C" void ZEVDbSetReporter(void (*report)(const char *line)) { zevdb::SetReporter(report); }
