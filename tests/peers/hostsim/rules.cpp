// Rule files of the host stand-in: parsing, matching and building answers.
#include "rules.h"

#include "kolpack.h"
#include "zev30.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace hostsim {
namespace {

// Undoes the escapes of a value: \s space, \xHH a byte, \\ a backslash.
bool Unescape(const std::string &in, std::string *out) {
    // Clears the output first, so a refused escape leaves only the part decoded before it.
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '\\') {
            *out += in[i];
            continue;
        }
        // A backslash that ends the value has nothing to escape, so the whole value is refused.
        if (i + 1 >= in.size()) return false;
        char c = in[++i];
        // For \x41, i stands on the x, the two digits after it are read as 0x41 and 'A' is added.
        // i then moves to the last digit and the loop steps past it. Fewer than two hex digits
        // after the x is an error, not a shorter number.
        if (c == 's') *out += ' ';
        else if (c == '\\') *out += '\\';
        else if (c == 'x' && i + 2 < in.size() && isxdigit((unsigned char)in[i + 1]) && isxdigit((unsigned char)in[i + 2])) {
            *out += (char)strtol(in.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        } else return false;
    }
    return true;
}

// name=value, @off=text or type=value (sMsgType, or the first 4 bytes of a raw body).
bool ParseItem(const std::string &tok, bool raw, Item *it) {
    // Only the first '=' splits the item, so a value may hold more of them: a=b=c gives the name a
    // and the value b=c. An empty name is refused.
    size_t eq = tok.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string lhs = tok.substr(0, eq);
    if (!Unescape(tok.substr(eq + 1), &it->value)) return false;
    if (lhs == "type") {
        if (raw) {
            it->at = true;
            it->off = 0;
        } else it->name = "sMsgType";
        return true;
    }
    if (lhs[0] == '@') {
        char *end = nullptr;
        long off = strtol(lhs.c_str() + 1, &end, 10);
        if (*end != '\0' || off < 0 || off > iMAXBODYLEN) return false;
        it->at = true;
        it->off = (int)off;
        return true;
    }
    // A raw body has no tagged fields, so only type= and @off= items make sense there.
    if (raw) return false;
    it->name = lhs;
    return true;
}

// Values are split off at white space before Unescape sees them, so a space inside one must be
// written as \s. The keywords are tested before ParseItem, which means a field named body, delay
// or times cannot be set by an edit.
bool ParseAnswer(std::istringstream &in, bool raw, Answer *a) {
    std::string tok;
    while (in >> tok) {
        if (tok == "copy") a->copy = true;
        else if (tok == "none") a->none = true;
        else if (tok == "close") a->close = true;
        else if (tok == "other") a->other = true;
        else if (tok.rfind("delay=", 0) == 0) a->delay_ms = atoi(tok.c_str() + 6);
        else if (tok.rfind("times=", 0) == 0) a->times = atoi(tok.c_str() + 6);
        else if (tok.rfind("body=", 0) == 0) {
            if (!Unescape(tok.substr(5), &a->body)) return false;
            a->has_body = true;
        } else {
            Item it;
            if (!ParseItem(tok, raw, &it)) return false;
            a->edits.push_back(it);
        }
    }
    // atoi gives 0 for text that is not a number, so times=x is refused here just like times=0.
    return a->delay_ms >= 0 && a->times >= 1;
}

}  // namespace

// Fills cfg as it reads, so after a failure cfg still holds what the earlier lines set.
bool Parse(const std::string &text, Config *cfg, std::string *error) {
    std::istringstream lines(text);
    std::string line;
    int n = 0;
    // Captures n and line by reference, so each message shows the line being read at that moment,
    // with its comment.
    auto fail = [&](const char *why) {
        *error = "line " + std::to_string(n) + ": " + why + ": " + line;
        return false;
    };
    while (std::getline(lines, line)) {
        n++;
        size_t hash = line.find('#');
        // The cut comes before any unescaping, so a '#' inside a value has to be written as \x23.
        std::string l = hash == std::string::npos ? line : line.substr(0, hash);
        std::istringstream in(l);
        std::string word;
        if (!(in >> word)) continue;
        if (word == "listen") {
            cfg->listen = true;
            if (!(in >> cfg->port)) return fail("listen needs a port");
        } else if (word == "connect") {
            cfg->listen = false;
            if (!(in >> cfg->host >> cfg->port)) return fail("connect needs an address and a port");
        } else if (word == "frame") {
            std::string t;
            if (!(in >> t) || t.size() != 1) return fail("frame needs one character");
            cfg->frame = t[0];
        } else if (word == "body") {
            std::string t;
            in >> t;
            if (t != "fml" && t != "raw") return fail("body is fml or raw");
            // Items are parsed with the setting in force at their line, so body must stand above
            // the send and rule lines it applies to.
            cfg->raw = t == "raw";
        } else if (word == "answer-to") {
            if (!(in >> cfg->answer_host >> cfg->answer_port)) return fail("answer-to needs an address and a port");
        } else if (word == "send") {
            Answer a;
            if (!ParseAnswer(in, cfg->raw, &a)) return fail("an action is not understood");
            cfg->greet.push_back(a);
        } else if (word == "rule") {
            Rule r;
            r.line = n;
            std::string tok;
            bool arrow = false;
            while (in >> tok) {
                if (tok == "=>") {
                    arrow = true;
                    break;
                }
                // Adds no item, which leaves the match list empty; Match then finds nothing that
                // fails and takes the rule for any message.
                if (tok == "*") continue;
                Item it;
                if (!ParseItem(tok, cfg->raw, &it)) return fail("a match is not understood");
                r.match.push_back(it);
            }
            if (!arrow) return fail("a rule needs =>");
            if (!ParseAnswer(in, cfg->raw, &r.answer)) return fail("an action is not understood");
            cfg->rules.push_back(r);
        } else {
            return fail("unknown directive");
        }
    }
    return true;
}

namespace {

// The body in a message buffer (head zeroed, iBodylen set), for the tagged-field calls.
struct Buffer {
    // Always a full message in size, whatever the body's length, so that a tagged-field call has
    // room to add to it.
    std::vector<char> b = std::vector<char>(iMSGBUFSIZE, '\0');
    explicit Buffer(const std::string &body) {
        // A longer body is cut to iMAXBODYLEN to keep the copy within the buffer.
        size_t n = body.size() < (size_t)iMAXBODYLEN ? body.size() : (size_t)iMAXBODYLEN;
        memcpy(b.data() + iMSGHEADLEN, body.data(), n);
        reinterpret_cast<MSGHEAD *>(b.data())->iBodylen = (short)n;
    }
    std::string Body() const {
        return std::string(b.data() + iMSGHEADLEN, (size_t)reinterpret_cast<const MSGHEAD *>(b.data())->iBodylen);
    }
};

// A test by offset needs its whole range inside the body: @4=AB fails on a body of 5 bytes.
// Checking the length first also keeps compare from throwing on an offset past the end.
bool Holds(const Item &it, const std::string &body) {
    if (it.at)
        return (size_t)it.off + it.value.size() <= body.size() && body.compare((size_t)it.off, it.value.size(), it.value) == 0;
    Buffer buf(body);
    std::vector<char> v(iMSGBUFSIZE);
    if (FmlGetN(it.name.c_str(), v.data(), (int)v.size(), buf.b.data()) != 0) return false;
    // The field is compared as a C string, so a value with \x00 in it never matches.
    return it.value == v.data();
}

}  // namespace

// Rules are tried in file order, so a specific rule must come before a general one. The result
// points into cfg.rules, and queued answers keep such pointers, so the rules must not change while
// connections are served.
const Rule *Match(const Config &cfg, const std::string &body) {
    for (const Rule &r : cfg.rules) {
        bool all = true;
        for (const Item &it : r.match) all = all && Holds(it, body);
        if (all) return &r;
    }
    return nullptr;
}

std::string Build(const Config &cfg, const Answer &a, const std::string &request) {
    // A given body wins over copy; with neither, the edits start from an empty body.
    std::string body = a.has_body ? a.body : a.copy ? request : std::string();
    for (const Item &it : a.edits) {
        if (it.at) {
            // Fills a gap with spaces: @4=XY on the body AB grows it to 6 bytes, AB, two spaces,
            // then XY.
            if (body.size() < (size_t)it.off + it.value.size()) body.resize((size_t)it.off + it.value.size(), ' ');
            body.replace((size_t)it.off, it.value.size(), it.value);
        } else {
            // Each tagged edit takes the body through a fresh buffer and reads it back by the
            // header's length, so later edits, by offset or by name, work on the result of the
            // earlier ones.
            Buffer buf(body);
            FmlSet((char *)it.name.c_str(), (char *)it.value.c_str(), buf.b.data());
            body = buf.Body();
        }
    }
    return body;
}

}  // namespace hostsim
