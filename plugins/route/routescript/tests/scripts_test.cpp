// Every route script of the plug-ins of route queues 810, 806 and 800 against its text in the
// routing notation: for each transaction code, each combination of the fields its conditions read
// and each pattern of answers ("000" or failed at each step), a whole transaction is run through the
// plug-in (every answer re-entering it at the position its step stored) and through a reading of the
// text, and the two give the same step calls in the same order.
#include "routehost.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace routehost;

namespace {

// One transaction code and its routing. "10 LINK 440/70 sw2" means step 10, a Link to mailbox 440
// with time 70 and switch number 2, and is compared as "Link(440, 70, 0, 2) posi 10". Conditions
// are the names held in Conditions().
struct ScriptText {
    const char *code;
    const char *text;
};

// Route queue 810.
const ScriptText kScripts810[] = {
    {"1001",
     "BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END"},
    {"1002",
     "BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END"},
    {"1003",
     "BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END"},
    {"1004",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}} ELSE {8 BUSI 115/5; IF OK {IF "
     "TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK 440/70 sw3}; 12 BUSI "
     "116/5}}}; 13 BUSI 114/5}; END"},
    {"1005",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END"},
    {"1006",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60 sw2; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}} ELSE {8 BUSI 115/5; IF OK {IF "
     "TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK 440/70 sw3}; 12 BUSI "
     "116/5}}}; 13 BUSI 114/5}; END"},
    {"1007",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END"},
    {"1008",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF CREDIT_N {IF IC {2 BUSI 121/5; IF OK {3 LINK "
     "430/60; 4 BUSI 122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 420/60; 7 BUSI 113/5}}} ELSE {8 BUSI 117/5; "
     "IF OK {9 LINK 422/60; 10 BUSI 118/5}}}}; 11 BUSI 114/5}; END"},
    {"1009",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END"},
    {"1010",
     "BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END"},
    {"1012",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF CREDIT_N {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 "
     "BUSI 113/5}} ELSE {5 BUSI 117/5; IF OK {6 LINK 422/60; 7 BUSI 118/5}}}}; 8 BUSI 114/5}; END"},
    {"1014",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {IF COMP_3 {3 LINK 430/60; "
     "4 BUSI 122/5}}} ELSE {5 BUSI 112/5; IF OK {IF COMP_3 {6 LINK 421/60; 7 BUSI 113/5}}}} ELSE {8 BUSI "
     "115/5; IF OK {IF COMP_3 {IF TRACK {9 LINK 440/70} ELSEIF FALLBACK {10 LINK 440/70 sw2} ELSE {11 LINK "
     "440/70 sw3}; 12 BUSI 116/5}}}}; 13 BUSI 114/5}; END"},
    {"1015",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {3 LINK 430/60; 4 BUSI "
     "122/5}} ELSE {5 BUSI 112/5; IF OK {6 LINK 421/60; 7 BUSI 113/5}}}}; 8 BUSI 114/5}; END"},
    {"1016",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {IF IC {2 BUSI 121/5; IF OK {IF OLD_NOT_OK {3 LINK "
     "430/60; 4 BUSI 122/5}}} ELSE {5 BUSI 112/5; IF OK {IF OLD_NOT_OK {6 LINK 420/60; 7 BUSI 113/5}}}}}; "
     "8 BUSI 114/5}; END"},
    {"2001",
     "BEGIN; 1 BUSI 111/5; 2 LINK 430/60; 3 BUSI 112/5; 4 LINK 420/60; 5 BUSI 113/5; 6 BUSI 114/5; END"},
    {"2002",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {3 LINK 430/50; 4 BUSI 122/5}} "
     "ELSE {5 BUSI 115/5; IF OK {6 LINK 440/70; 7 BUSI 116/5}}}; 8 BUSI 114/5}; END"},
    {"2003",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {IF CFL_1_OR_2 {3 LINK 430/60} "
     "ELSEIF CFL_3 {4 LINK 430/60 sw2}; 5 BUSI 122/5}} ELSE {6 BUSI 115/5; IF OK {IF CFL_1 {7 LINK 440/70} "
     "ELSEIF CFL_2 {8 LINK 440/70 sw2} ELSEIF CFL_3 {9 LINK 440/70 sw3}; 10 BUSI 116/5}}}; 11 BUSI 114/5}; "
     "END"},
    {"2004",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CARD_OK {2 BUSI 121/5; IF OK {IF COMP_3 {3 LINK 430/60; 4 BUSI "
     "122/5}}} ELSE {5 BUSI 115/5; IF OK {IF COMP_3 {IF CFL_1_OR_2 {6 LINK 440/70} ELSEIF CFL_3 {7 LINK "
     "440/70 sw2}; 8 BUSI 116/5}}}}; 9 BUSI 114/5}; END"},
    {"3001",
     "BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/600}; END"},
    {"3002",
     "BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END"},
    {"3003",
     "BEGIN; 1 BUSI 111/5; IF OK {IF INS_OR_DEL {IF DEV_01_03 {2 LINK 421/60; 3 BUSI 113/5}}}; END"},
    {"3004",
     "BEGIN; 1 BUSI 111/5; END"},
    {"3005",
     "BEGIN; END"},
    {"3006",
     "BEGIN; 1 BUSI 111/5; 2 BUSI 114/5; END"},
    {"3007",
     "BEGIN; 1 BUSI 111/5; END"},
    {"3008",
     "BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END"},
    {"3009",
     "BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END"},
    {"3010",
     "BEGIN; 1 BUSI 111/5; END"},
    {"3011",
     "BEGIN; 1 BUSI 111/5; IF OK {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}}; 5 BUSI 114/5; END"},
    {"3012",
     "BEGIN; 1 BUSI 111/5; IF OK {2 LINK 421/60; 3 BUSI 113/5}; END"},
    {"4001",
     "BEGIN; 1 BUSI 125/5; 2 BUSI 126/5; END"},
    {"5001",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 "
     "BUSI 114/5}; END"},
    {"5002",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 "
     "BUSI 114/5}; END"},
    {"5003",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF OLD_NOT_OK {3 LINK 422/60; 4 BUSI "
     "118/5}}}; 5 BUSI 114/5}; END"},
    {"5004",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI "
     "114/5}; END"},
    {"5005",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF COMP_3 {3 LINK 422/60; 4 BUSI 118/5}}}; 5 "
     "BUSI 114/5}; END"},
    {"5006",
     "BEGIN; END"},
    {"5007",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {IF OLD_NOT_OK {3 LINK 422/60; 4 BUSI "
     "118/5}}}; 5 BUSI 114/5}; END"},
    {"5008",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5 sw2; IF OK {3 LINK 422/60 sw2; 4 BUSI 118/5 sw2}}; 5 "
     "BUSI 114/5}; END"},
    {"5009",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {IF CREDIT_N {2 BUSI 112/5; IF OK {3 LINK 421/60; 4 BUSI 113/5}}}; "
     "5 BUSI 114/5}; END"},
    {"5010",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI "
     "114/5}; END"},
    {"5011",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/40; 4 BUSI 118/5}}; 5 BUSI "
     "114/5}; END"},
    {"5012",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI "
     "114/5}; END"},
    {"5015",
     "BEGIN; IF OK {1 BUSI 111/5; IF OK {2 BUSI 117/5; IF OK {3 LINK 422/60; 4 BUSI 118/5}}; 5 BUSI "
     "114/5}; END"},
};

// Route queue 806.
const ScriptText kScripts806[] = {
    {"040900",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"},
    {"040903",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"},
    {"040904",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"},
    {"140902",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"},
    {"312400",
     "BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK "
     "406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {7 LINK 407/60; 8 BUSI 108/5}}}; 9 BUSI 102/5; END"},
    {"312600",
     "BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK "
     "406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK "
     "407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END"},
    {"313400",
     "BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {3 LINK 406/60; 4 BUSI 106/5}} ELSE {5 "
     "BUSI 107/5; IF OK {6 LINK 407/60; 7 BUSI 108/5}}}; 8 BUSI 102/5; END"},
    {"330000",
     "BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK "
     "406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK "
     "407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END"},
    {"405200",
     "BEGIN; 1 BUSI 101/5; IF OK {IF CARD_OK {2 BUSI 105/5; IF OK {IF IC {3 LINK 406/60 sw2} ELSE {4 LINK "
     "406/60}; 5 BUSI 106/5}} ELSE {6 BUSI 107/5; IF OK {IF TRACK {7 LINK 407/60} ELSEIF FALLBACK {8 LINK "
     "407/60 sw2} ELSE {9 LINK 407/60 sw3}; 10 BUSI 108/5}}}; 11 BUSI 102/5; END"},
    {"800000",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 105/5; IF OK {3 LINK 406/60; 4 BUSI 106/5}}; 5 BUSI 102/5; END"},
    {"800001",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"},
    {"860500",
     "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 105/5; IF OK {3 LINK 406/60}; 4 BUSI 106/5}; 5 BUSI 102/5; END"},
};

// ---- the notation, read into a tree ----

struct Stmt {
    // Begin is the default, so an untouched Stmt already stands for BEGIN. Send uses the fields up
    // to sw, If uses branches alone, and End uses nothing more.
    enum Kind { Begin, End, Send, If } kind = Begin;
    std::string fn;  // Send: "Busi" or "Link"
    // sw stays 1 when the text gives no "sw" word.
    int pos = 0, mb = 0, time = 0, sw = 1;
    std::vector<std::pair<std::string, std::vector<Stmt>>> branches;  // If: condition ("" for ELSE), body
};

// A recursive descent reader over a flat list of words: Script calls Block, Block calls Statement,
// and an IF goes through Braced back into Block. Malformed text ends in an exception, from here or
// from std::stoi, which CheckQueue turns into a test failure.
class Reader {
public:
    // Puts blanks around braces and semicolons so that a plain split on blanks finds them: "{1
    // BUSI 111/5;" becomes the words "{", "1", "BUSI", "111/5" and ";".
    explicit Reader(const std::string &text) {
        std::string spaced;
        for (char c : text) {
            if (c == '{' || c == '}' || c == ';') {
                spaced += ' ';
                spaced += c;
                spaced += ' ';
            } else {
                spaced += c;
            }
        }
        size_t at = 0;
        while (at < spaced.size()) {
            while (at < spaced.size() && spaced[at] == ' ') ++at;
            size_t end = spaced.find(' ', at);
            if (end == std::string::npos) end = spaced.size();
            // When the text ends in blanks, at and end both equal the size here; the test keeps an
            // empty word out of the list.
            if (end > at) words_.push_back(spaced.substr(at, end - at));
            at = end;
        }
    }
    std::vector<Stmt> Script() {
        std::vector<Stmt> s = Block();
        // Block also stops at a "}" that closes nothing, so a surplus brace shows up as words left
        // over.
        if (at_ != words_.size()) throw std::runtime_error("text after the script");
        return s;
    }

private:
    // Past the last word this gives an empty string, which matches no keyword, so callers may look
    // ahead without checking for the end. The string is static because a reference to it is
    // returned.
    const std::string &Peek() const {
        static const std::string none;
        return at_ < words_.size() ? words_[at_] : none;
    }
    std::string Take() {
        if (at_ >= words_.size()) throw std::runtime_error("script ends early");
        return words_[at_++];
    }
    void Expect(const std::string &w) {
        if (Take() != w) throw std::runtime_error("expected " + w);
    }
    // Reads statements up to a "}" or the end of the words and leaves the brace for Braced to
    // take. Semicolons are skipped wherever they stand, so "}; 13 BUSI" and an empty body both
    // read correctly.
    std::vector<Stmt> Block() {
        std::vector<Stmt> out;
        while (at_ < words_.size() && Peek() != "}") {
            if (Peek() == ";") {
                Take();
                continue;
            }
            out.push_back(Statement());
        }
        return out;
    }
    std::vector<Stmt> Braced() {
        Expect("{");
        std::vector<Stmt> body = Block();
        Expect("}");
        return body;
    }
    // The first word decides: BEGIN, END and IF are keywords, and anything else has to be a step
    // number, or std::stoi throws.
    Stmt Statement() {
        Stmt s;
        std::string w = Take();
        if (w == "BEGIN") return s;
        if (w == "END") {
            s.kind = Stmt::End;
            return s;
        }
        if (w == "IF") {
            s.kind = Stmt::If;
            std::string cond = Take();
            s.branches.push_back({cond, Braced()});
            // Runs right after a body's closing brace was taken, so an ELSEIF or ELSE belongs to
            // the IF whose body has just ended. Take in the inner test consumes the keyword in
            // both cases.
            while (Peek() == "ELSEIF" || Peek() == "ELSE") {
                if (Take() == "ELSEIF") {
                    cond = Take();
                    s.branches.push_back({cond, Braced()});
                } else {
                    s.branches.push_back({"", Braced()});
                }
            }
            return s;
        }
        s.kind = Stmt::Send;
        s.pos = std::stoi(w);
        std::string kind = Take();
        // The names must be spelled as the host records them, since calls are compared as text. A
        // word other than BUSI or LINK throws.
        s.fn = kind == "BUSI" ? "Busi" : kind == "LINK" ? "Link" : throw std::runtime_error("step " + kind);
        std::string target = Take();
        size_t slash = target.find('/');
        s.mb = std::stoi(target.substr(0, slash));
        s.time = std::stoi(target.substr(slash + 1));
        // rfind with position 0 is a prefix test. The switch number is optional, so the word is
        // taken only if it starts with "sw"; otherwise it is left for Block.
        if (Peek().rfind("sw", 0) == 0) s.sw = std::stoi(Take().substr(2));
        return s;
    }

    std::vector<std::string> words_;
    size_t at_ = 0;
};

// ---- the conditions by name, and the values a scenario gives the fields they read ----

using Fields = std::map<std::string, std::string>;

// A missing field reads as empty, as it does through the host's _FunFmlGet, so both sides judge a
// missing field alike. OLD_NOT_OK, for one, holds when oldzevretcode is absent.
std::string Get(const Fields &f, const std::string &name) {
    auto it = f.find(name);
    return it == f.end() ? "" : it->second;
}

// The field is kept apart from the test on its value so that FieldsRead can collect names without
// evaluating anything.
struct Condition {
    std::string field;
    std::function<bool(const std::string &)> holds;
};

// The meaning of the names used in the texts. A name not listed makes at() throw. A new condition
// on a field other than sZevRespCode also needs an entry for that field in Values.
const std::map<std::string, Condition> &Conditions() {
    static const std::map<std::string, Condition> c = {
        {"OK", {"sZevRespCode", [](const std::string &v) { return v == "000"; }}},
        {"CARD_OK", {"Card_Sig", [](const std::string &v) { return v == "000"; }}},
        {"IC", {"TransMedium", [](const std::string &v) { return v == "IC"; }}},
        {"TRACK", {"TransMedium", [](const std::string &v) { return v == "TRACK"; }}},
        {"FALLBACK", {"TransMedium", [](const std::string &v) { return v == "FALLBACK"; }}},
        {"CREDIT_N", {"Credit_Sig", [](const std::string &v) { return v == "N"; }}},
        {"COMP_3", {"oldcompflag", [](const std::string &v) { return v == "3"; }}},
        {"OLD_NOT_OK", {"oldzevretcode", [](const std::string &v) { return v != "000"; }}},
        {"CFL_1", {"sCflType", [](const std::string &v) { return v == "1"; }}},
        {"CFL_2", {"sCflType", [](const std::string &v) { return v == "2"; }}},
        {"CFL_3", {"sCflType", [](const std::string &v) { return v == "3"; }}},
        {"CFL_1_OR_2", {"sCflType", [](const std::string &v) { return v == "1" || v == "2"; }}},
        {"INS_OR_DEL", {"sType", [](const std::string &v) { return v == "Insert" || v == "Delete"; }}},
        {"DEV_01_03", {"sDevType", [](const std::string &v) { return v == "01" || v == "02" || v == "03"; }}},
    };
    return c;
}

// The values tried for a field (nullopt: the field is missing).
std::vector<std::optional<std::string>> Values(const std::string &field) {
    // For each condition on a listed field there is a value that meets it and one that does not.
    // "MAG" matches none of the medium conditions and so reaches the ELSE; sCflType "4" leaves an
    // IF and ELSEIF chain without ELSE with no branch to run, as in 2003 of queue 810.
    static const std::map<std::string, std::vector<std::optional<std::string>>> v = {
        {"Card_Sig", {"000", "051", std::nullopt}},
        {"TransMedium", {"IC", "TRACK", "FALLBACK", "MAG"}},
        {"Credit_Sig", {"N", "Y"}},
        {"oldcompflag", {"3", "1"}},
        {"oldzevretcode", {"000", "051", std::nullopt}},
        {"sCflType", {"1", "2", "3", "4", std::nullopt}},
        {"sType", {"Insert", "Delete", "Query"}},
        {"sDevType", {"01", "02", "03", "04"}},
    };
    return v.at(field);
}

// Collects the fields from nested bodies as well. sZevRespCode is left out because the answer
// pattern sets it, and ELSE has no condition to look up. Text 1004 of queue 810 gives Card_Sig and
// TransMedium, which makes 3 x 4 = 12 combinations.
void FieldsRead(const std::vector<Stmt> &body, std::set<std::string> &out) {
    for (const Stmt &s : body)
        for (const auto &[cond, inner] : s.branches) {
            if (!cond.empty() && Conditions().at(cond).field != "sZevRespCode") out.insert(Conditions().at(cond).field);
            FieldsRead(inner, out);
        }
}

// Every combination of the values of the fields.
std::vector<Fields> Combinations(const std::set<std::string> &fields) {
    // Starts with one empty set of fields, so a script without field conditions still gets one run
    // per pattern. Each field then multiplies the list by its number of values.
    std::vector<Fields> out{{}};
    for (const std::string &f : fields) {
        std::vector<Fields> next;
        for (const Fields &base : out)
            for (const auto &v : Values(f)) {
                Fields m = base;
                // nullopt leaves the field out of the map, which is not the same input as a field
                // present with some other value.
                if (v) m[f] = *v;
                next.push_back(m);
            }
        out = next;
    }
    return out;
}

// The answer code of the i-th answer (0: the request itself) under a pattern: bit i set fails it.
std::string Answer(unsigned pattern, int i) { return i < 32 && (pattern >> i & 1u) != 0 ? "P12" : "000"; }

// ---- the transaction as the text gives it ----

struct Reading {
    // Changes during the run: each send replaces sZevRespCode with the next answer, so an OK
    // condition judges the latest one.
    Fields fields;
    unsigned pattern = 0;
    // answers counts the steps answered so far. posi is the number of the last step sent, and 0
    // before the first, as in a message fresh from NewRequest.
    int answers = 0, posi = 0;
    bool ended = false;
    std::vector<std::string> calls;

    // Walks the tree and writes down the calls it implies; nested bodies share this object's
    // state. With 3001 of queue 810 and pattern 2, the request is "000" and the first answer
    // "P12", so the calls are Begin at position 0, Busi(111, 5, 0, 1) at 1 and POST(0, 0, 1, 1)
    // still at 1.
    void Run(const std::vector<Stmt> &body) {
        for (const Stmt &s : body) {
            // An END inside a branch also has to stop the bodies around it, and this test does
            // that as each nested Run returns.
            if (ended) return;
            switch (s.kind) {
                case Stmt::Begin:
                    calls.push_back(Show({"Begin", 0, 0, 0, 0, posi}));
                    break;
                case Stmt::End:
                    calls.push_back(Show({"POST", 0, 0, 1, 1, posi}));
                    ended = true;
                    break;
                case Stmt::Send:
                    // Set before the call is written down, because the host records the position
                    // found in the message when the step is made.
                    posi = s.pos;
                    calls.push_back(Show({s.fn, s.mb, s.time, 0, s.sw, posi}));
                    // Counts before asking, so the first send gets bit 1 of the pattern; bit 0
                    // belongs to the request.
                    fields["sZevRespCode"] = Answer(pattern, ++answers);
                    break;
                case Stmt::If:
                    for (const auto &[cond, inner] : s.branches) {
                        // The empty condition of ELSE has to be tested first, since looking up ""
                        // would throw.
                        if (cond.empty() || Conditions().at(cond).holds(Get(fields, Conditions().at(cond).field))) {
                            Run(inner);
                            // Leaves the loop over the branches, not the switch. The body may have
                            // changed sZevRespCode, so going on could let a second branch run.
                            break;
                        }
                    }
                    break;
            }
        }
    }
};

// ---- the transaction through the plug-in ----

std::vector<std::string> ThroughPlugin(Plugin &p, const char *busi, const char *code, const Fields &fields,
                                       unsigned pattern) {
    // Must come before the fields are assigned, because it clears them, and it puts the message
    // back at position 0 for this run.
    NewRequest(busi, code);
    Current().fields = fields;
    Current().fields["sZevRespCode"] = Answer(pattern, 0);
    std::vector<std::string> calls;
    // Each pass is one entry into the plug-in: the first with the request, the later ones with
    // answer 1, 2 and so on. The limit ends the loop for a plug-in that keeps sending steps; the
    // longest path in the texts has six.
    for (int answers = 1; answers < 40; ++answers) {
        int rc = p.Deal();
        EXPECT_EQ(rc, 0);
        // Without a recorded call there is nothing to answer, and back() below needs one. The
        // calls gathered so far are returned and the comparison shows the difference.
        if (rc != 0 || Current().steps.empty()) break;
        // One entry can make several calls: for a text that starts "BEGIN; 1 BUSI" the first entry
        // has to give both Begin and Busi.
        for (const StepCall &c : Current().steps) calls.push_back(Show(c));
        const StepCall &last = Current().steps.back();
        if (last.fn != "Busi" && last.fn != "Link") break;  // the end step: the transaction is over
        Current().fields["sZevRespCode"] = Answer(pattern, answers);
        // The flag is set again for each re-entry, while iFlowPosi stays as the plug-in stored it,
        // since that tells it where to resume.
        Head().cBusiFlag = BUSIFLAG_NEWREQ;
    }
    return calls;
}

// Checks one plug-in file against a table of texts. For each text it runs all field combinations
// times 128 patterns: 1014 of queue 810 reads three fields with 3, 4 and 2 values, so 24 x 128 =
// 3072 transactions.
void CheckQueue(const char *file, const char *busi, const ScriptText *scripts, size_t count, size_t want) {
    // A text added or dropped without changing the expected number stops the test here, before the
    // library is loaded.
    ASSERT_EQ(count, want);
    Plugin p(file);
    ASSERT_TRUE(p.loaded());
    for (size_t i = 0; i < count; ++i) {
        const ScriptText &s = scripts[i];
        SCOPED_TRACE(std::string(busi) + "/" + s.code);
        std::vector<Stmt> tree;
        ASSERT_NO_THROW(tree = Reader(s.text).Script());
        std::set<std::string> read;
        FieldsRead(tree, read);
        int failures = 0;
        for (const Fields &f : Combinations(read)) {
            // Seven bits cover the request and six answers, enough for the longest path, 2001 of
            // queue 810 with its six sends. A script with more sends needs a higher limit, since
            // later answers would all be "000".
            for (unsigned pattern = 0; pattern < 128; ++pattern) {
                Reading r;
                r.fields = f;
                r.pattern = pattern;
                // The request carries a code too, so a leading "IF OK" fails when bit 0 is set.
                // ThroughPlugin gives its request the same one.
                r.fields["sZevRespCode"] = Answer(pattern, 0);
                r.Run(tree);
                // A text that does not reach END would give a call list without the closing POST;
                // the check stops the whole queue.
                ASSERT_TRUE(r.ended);
                std::vector<std::string> got = ThroughPlugin(p, busi, s.code, f, pattern);
                // failures grows on a mismatch alone, and the first three of a script are printed
                // in full. The rest are just counted, and the check after the loops reports the
                // total.
                if (got != r.calls && ++failures <= 3) {
                    std::string fs;
                    for (const auto &[k, v] : f) fs += k + "=" + v + " ";
                    ADD_FAILURE() << "fields " << fs << "answers pattern " << pattern << "\n  text:   "
                                  << ::testing::PrintToString(r.calls) << "\n  plug-in: " << ::testing::PrintToString(got);
                }
            }
        }
        EXPECT_EQ(failures, 0);
    }
}

// Each queue twice: the plug-in the build generates from the routing configuration, and the
// hand-written reference (libroute<q>_hand.so); both must follow the text.
class RouteScripts : public ::testing::TestWithParam<const char *> {
protected:
    // The parameter is the file name's suffix: queue 810 gives "libroute810.so" or
    // "libroute810_hand.so".
    std::string File(int queue) const { return "libroute" + std::to_string(queue) + GetParam() + ".so"; }
};

// The generated plug-in's suffix is empty and cannot serve as a test name, so the names come from
// the first character, which is the terminating zero for an empty suffix.
INSTANTIATE_TEST_SUITE_P(GeneratedAndHandWritten, RouteScripts, ::testing::Values("", "_hand"),
                         [](const auto &info) { return std::string(info.param[0] ? "Hand" : "Generated"); });

TEST_P(RouteScripts, Queue810FollowsItsScripts) {
    // The string from File is a temporary, but it lives until the full expression ends, so the
    // pointer stays good throughout CheckQueue.
    CheckQueue(File(810).c_str(), "10002", kScripts810, std::size(kScripts810), 44);
}

TEST_P(RouteScripts, Queue806FollowsItsScripts) {
    CheckQueue(File(806).c_str(), "10007", kScripts806, std::size(kScripts806), 12);
}

TEST_P(RouteScripts, Queue800FollowsItsScripts) {
    // The entries of scripts point into these strings, so they have to outlive that vector.
    static const std::string codes[] = {"1001", "1002", "1003", "1005", "1006", "1007", "1008", "1009",
                                        "1010", "1011", "1012", "1013", "1014", "1015", "2001", "2002",
                                        "2003", "2004", "2005", "2006", "2007", "2008", "2009"};
    std::vector<ScriptText> scripts;
    // The loop variable must stay a reference: with a copy, c_str() would dangle after each pass.
    // The first digit picks the mailboxes, so "1005" goes to 101 and then 102, and "2001" to 103
    // and then 104.
    for (const std::string &c : codes)
        scripts.push_back({c.c_str(), c[0] == '1' ? "BEGIN; 1 BUSI 101/5; IF OK {2 BUSI 102/5}; END"
                                                  : "BEGIN; 1 BUSI 103/5; IF OK {2 BUSI 104/5}; END"});
    CheckQueue(File(800).c_str(), "10005", scripts.data(), scripts.size(), 23);
}

}  // namespace
