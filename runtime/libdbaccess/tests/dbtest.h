// Fixtures of the database tests: output capture, running a program with input, test keys, settings.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace dbtest {

// Runs fn with standard output and standard error sent to a file; answers what they received.
std::string CaptureOutput(const std::function<void()> &fn);

struct Run {
    int status = -1;  // exit code, 128 + signal, -1 when it could not run
    std::string out, err;
};
// Runs the program at path with args, writing input to its standard input.
Run RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &input);

// 32 random hexadecimal digits: a key for one test, never a fixed value.
std::string RandomKey();
// Writes key (and a line feed) to path with mode.
void WriteKey(const std::string &path, const std::string &key, int mode = 0600);

// Sets (or, with nullptr, unsets) an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char *name, const char *value);
    ~EnvVar();
    EnvVar(const EnvVar &) = delete;
    EnvVar &operator=(const EnvVar &) = delete;

private:
    std::string name_, old_;
    bool had_ = false;
};

}  // namespace dbtest
