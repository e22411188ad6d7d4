// DbCreate: creates a node's databases and brings their schema up to date.
//
//   DbCreate [-s schema-folder]
//
// The platform database (named by BASESERV) gets the schema files of <schema-folder>/platform, the
// business database (named by BASESERVBUSI, when it is set) those of <schema-folder>/business; each is
// the file $ZEV_DIR/data/<name>.db, made with mode 0600 when missing, or, for a name
// "<database>@<server>" whose server the node's server file names, the database on that PostgreSQL
// server, reached with the login of dbconfig.ini ([CONFIG], [CONFIG_BUSI]) and made when missing
// (the login then needs the right to create databases). The schema folder defaults to
// share/db/schema beside the folder of the program (the build copies db/schema there).
//
// A schema file is named NNNN_what.sql, NNNN its version (0001 upwards, each number once in a set).
// The table ZEV_SCHEMA_VERSION of each database records the versions applied, per set; DbCreate
// applies the missing ones in order, each file and its version row in one unit of work, so a failing
// file leaves nothing of itself behind. A run on an up-to-date database changes nothing. It refuses a
// set whose applied versions no longer match its files, or a new version below an applied one.
// It says one line per database: the files it applied (the first and the last, and how many) and the
// version the database is at, or that it was up to date; a refusal goes to standard error.
// Exit status 0, 1 when a database or a file is refused, 2 for a usage error.
#include "dbaccess.h"
#include "cxx/zevdb.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kFileMax = 1 << 20;  // a schema file of more than 1 MiB is a mistake

struct SchemaFile {
    int version = 0;
    std::string name;
    fs::path path;
};

int Fail(const std::string &why) {
    fprintf(stderr, "DbCreate: %s\n", why.c_str());
    return 1;
}

// NNNN_what.sql: four digits, '_', letters, digits and '_', ".sql".
int VersionOf(const std::string &name) {
    if (name.size() < 10 || name.compare(name.size() - 4, 4, ".sql") != 0 || name[4] != '_') return -1;
    for (std::size_t i = 0; i < name.size() - 4; ++i) {
        char c = name[i];
        bool ok = i < 4 ? (c >= '0' && c <= '9') : (isalnum(static_cast<unsigned char>(c)) || c == '_');
        if (!ok) return -1;
    }
    int v = std::stoi(name.substr(0, 4));
    return v > 0 ? v : -1;
}

// The schema files of a set, by version. A missing folder is a set without files.
bool ListSet(const fs::path &dir, std::vector<SchemaFile> &files, std::string &why) {
    std::error_code ec;
    if (!fs::exists(dir, ec)) return true;
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (entry.path().extension() != ".sql") continue;
        int v = VersionOf(name);
        if (v < 0 || !entry.is_regular_file()) {
            why = "schema file " + entry.path().string() + " is not a file named NNNN_what.sql";
            return false;
        }
        files.push_back({v, name, entry.path()});
    }
    if (ec) {
        why = "cannot read " + dir.string() + ": " + ec.message();
        return false;
    }
    std::sort(files.begin(), files.end(), [](const auto &a, const auto &b) { return a.version < b.version; });
    for (std::size_t i = 1; i < files.size(); ++i)
        if (files[i].version == files[i - 1].version) {
            why = "version " + std::to_string(files[i].version) + " twice in " + dir.string() + ": " +
                  files[i - 1].name + ", " + files[i].name;
            return false;
        }
    return true;
}

bool ReadScript(const fs::path &path, std::string &text, std::string &why) {
    std::error_code ec;
    if (fs::file_size(path, ec) > kFileMax || ec) {
        why = path.string() + (ec ? ": " + ec.message() : ": larger than 1 MiB");
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    text = ss.str();
    if (!in.good() && !in.eof()) {
        why = "cannot read " + path.string();
        return false;
    }
    return true;
}

std::string Now() {
    char date[9], hms[7];
    return std::string(getSystemYYYYMMDD(date)) + getSystemHHMMSS(hms);
}

int Refused(zevdb::Connection &db, const std::string &why) {
    db.Rollback();
    return Fail(why);
}

// Applies the missing versions of one set to the open database.
int Apply(zevdb::Connection &db, const std::string &set, const std::vector<SchemaFile> &files) {
    const std::string label = std::string("database ") + db.Database() + " (" + set + ")";
    if (db.ExecScript("CREATE TABLE IF NOT EXISTS ZEV_SCHEMA_VERSION ("
                      " SCHEMA_SET VARCHAR(16) NOT NULL,"
                      " VERSION INTEGER NOT NULL,"
                      " FILE_NAME VARCHAR(128) NOT NULL,"
                      " APPLIED_AT CHAR(14) NOT NULL,"
                      " PRIMARY KEY (SCHEMA_SET, VERSION))") != zevdb::kOk ||
        db.Commit() != zevdb::kOk)
        return Refused(db, label + ": version table: " + db.LastError());

    std::map<int, std::string> applied;
    zevdb::Stmt sel;
    int rc = db.Prepare(sel, "SELECT VERSION, FILE_NAME FROM ZEV_SCHEMA_VERSION WHERE SCHEMA_SET = ?");
    if (rc == zevdb::kOk) rc = sel.Bind(1, set);
    while (rc == zevdb::kOk && (rc = sel.Fetch()) == zevdb::kOk) {
        int v = 0;
        std::string name;
        if ((rc = sel.Get(1, v)) == zevdb::kOk) rc = sel.Get(2, name);
        applied[v] = name;
    }
    if (rc != zevdb::kNotFound) return Refused(db, label + ": reading the applied versions: " + db.LastError());

    int top = applied.empty() ? 0 : applied.rbegin()->first;
    for (const auto &[v, name] : applied) {
        auto f = std::find_if(files.begin(), files.end(), [v = v](const auto &s) { return s.version == v; });
        if (f == files.end() || f->name != name)
            return Fail(label + ": version " + std::to_string(v) + " was applied from " + name +
                        ", which the schema folder no longer holds");
    }
    std::vector<std::string> done;
    // The one line of the database: what this run applied (also when a later file was refused).
    auto say = [&] {
        if (done.empty()) return;
        std::string what = done.front();
        if (done.size() > 1) what += " to " + done.back() + " (" + std::to_string(done.size()) + " files)";
        printf("%s: applied %s, at version %d\n", label.c_str(), what.c_str(), top);
        fflush(stdout);
    };
    for (const auto &f : files) {
        if (applied.count(f.version) != 0) continue;
        if (f.version < top) {
            say();
            return Fail(label + ": " + f.name + " is below the applied version " + std::to_string(top));
        }
        std::string text, why;
        if (!ReadScript(f.path, text, why)) {
            say();
            return Fail(label + ": " + why);
        }
        if (db.ExecScript(text) != zevdb::kOk) {
            say();
            return Refused(db, label + ": " + f.name + ": " + db.LastError());
        }
        zevdb::Stmt ins;
        rc = db.Prepare(ins, "INSERT INTO ZEV_SCHEMA_VERSION (SCHEMA_SET, VERSION, FILE_NAME, APPLIED_AT) "
                             "VALUES (?, ?, ?, ?)");
        if (rc == zevdb::kOk) rc = ins.Bind(1, set);
        if (rc == zevdb::kOk) rc = ins.Bind(2, f.version);
        if (rc == zevdb::kOk) rc = ins.Bind(3, f.name);
        if (rc == zevdb::kOk) rc = ins.Bind(4, Now());
        if (rc == zevdb::kOk) rc = ins.Exec();
        if (rc == zevdb::kOk) rc = db.Commit();
        if (rc != zevdb::kOk) {
            say();
            return Refused(db, label + ": " + f.name + ": " + db.LastError());
        }
        done.push_back(f.name);
        top = f.version;
    }
    if (done.empty())
        printf("%s: up to date at version %d\n", label.c_str(), top);
    else
        say();
    return 0;
}

int CreateOne(const char *env, const std::string &set, const fs::path &schema) {
    const char *name = getenv(env);
    if (name == nullptr || *name == '\0') return Fail(std::string(env) + " is not set");
    std::vector<SchemaFile> files;
    std::string why;
    if (!ListSet(schema / set, files, why)) return Fail(why);
    zevdb::Connection db;
    zevdb::OpenOptions options;
    options.create = true;
    options.any_schema = true;  // the schema it is here to bring up
    int rc = zevdb::OnServer(name) ? zevdb::OpenFromSettings(db, set == "business", options) : db.Open(name, options);
    if (rc != zevdb::kOk)
        return Fail(std::string("database ") + name + " (" + env + "): " + db.LastError());
    rc = Apply(db, set, files);
    if (db.Close() != zevdb::kOk && rc == 0) rc = Fail(std::string("database ") + name + ": " + db.LastError());
    return rc;
}

fs::path DefaultSchema() {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "share/db/schema";
    self[n] = '\0';
    return fs::path(self).parent_path().parent_path() / "share" / "db" / "schema";
}

}  // namespace

int main(int argc, char **argv) {
    fs::path schema;
    int opt;
    while ((opt = getopt(argc, argv, "s:")) != -1) {
        if (opt != 's') {
            fprintf(stderr, "usage: %s [-s schema-folder]\n"
                            "  creates $ZEV_DIR/data/$BASESERV.db (and $BASESERVBUSI.db) and applies the schema files\n",
                    argv[0]);
            return 2;
        }
        schema = optarg;
    }
    if (optind != argc) {
        fprintf(stderr, "usage: %s [-s schema-folder]\n", argv[0]);
        return 2;
    }
    if (schema.empty()) schema = DefaultSchema();
    int rc = CreateOne("BASESERV", "platform", schema);
    if (rc == 0 && getenv("BASESERVBUSI") != nullptr) rc = CreateOne("BASESERVBUSI", "business", schema);
    return rc;
}
