// The rule file of the host stand-in (docs/outbound-node.md, "Host stand-in", has the format).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hostsim {

// One edit or test of a body: a tagged field (name=value) or the bytes at an offset (@off=text).
struct Item {
    bool at = false;  // by offset
    int off = 0;
    std::string name, value;
};

struct Answer {
    bool copy = false;         // start from the request's body
    std::vector<Item> edits;   // then set these
    std::string body;          // or this body (body=...)
    bool has_body = false;
    int delay_ms = 0;
    bool none = false;         // no answer
    bool close = false;        // close the connection after the answer
    bool other = false;        // on the answer-to connection
    int times = 1;             // sent this many times
};

struct Rule {
    std::vector<Item> match;   // all must hold; empty: every message
    Answer answer;
    int line = 0;
};

struct Config {
    bool listen = true;
    int port = 0;
    std::string host = "127.0.0.1";
    char frame = '4';
    bool raw = false;
    std::string answer_host;   // answer-to
    int answer_port = 0;
    std::vector<Answer> greet; // send
    std::vector<Rule> rules;
};

// Parses the text of a rule file; false with *error naming the line when it is not understood.
bool Parse(const std::string &text, Config *cfg, std::string *error);
// The first rule that matches the body, or nullptr.
const Rule *Match(const Config &cfg, const std::string &body);
// The answer's body for the request body (empty request for a greeting).
std::string Build(const Config &cfg, const Answer &a, const std::string &request);

}  // namespace hostsim
