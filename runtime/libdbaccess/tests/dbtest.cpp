/*
 * Runs code or a whole program and collects what it prints, and prepares keys and environment
 * settings for such runs. In-process output is caught by pointing descriptors 1 and 2 at a
 * temporary file, while a child program gets three pipes, is read to the end and only then waited
 * for.
 */
#include "dbtest.h"

#include "zevtest.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <signal.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace dbtest {

std::string CaptureOutput(const std::function<void()> &fn) {
    char path[] = "/tmp/dbtest-out.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    // The open descriptor keeps the file alive after its name is gone, so nothing stays behind in
    // /tmp.
    unlink(path);
    // Text still buffered from before fn would otherwise be flushed into the file and count as its
    // output.
    fflush(stdout);
    fflush(stderr);
    int out = dup(STDOUT_FILENO), err = dup(STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    fn();
    fflush(stdout);
    fflush(stderr);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    close(out);
    close(err);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The duplicated descriptors share one file offset, which the writes left at the end; without
    // the rewind read finds nothing.
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

namespace {
std::string Drain(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}
}  // namespace

Run RunProgram(const std::string &path, const std::vector<std::string> &args, const std::string &input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        // A copy of in[1] left open here would keep the program from ever seeing the end of its
        // input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    // Drain ends when the last write end closes, so the parent's copies must go before it reads.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Small inputs fit the pipe, so writing before reading cannot block.
    signal(SIGPIPE, SIG_IGN);
    if (!input.empty()) (void)!write(in[1], input.data(), input.size());
    close(in[1]);
    Run r;
    r.out = Drain(out[0]);
    r.err = Drain(err[0]);
    r.status = zevtest::WaitChild(pid, 30000);
    return r;
}

std::string RandomKey() {
    std::random_device rd;
    static const char digits[] = "0123456789ABCDEF";
    std::string k;
    for (int i = 0; i < 32; ++i) k += digits[rd() % 16];
    return k;
}

void WriteKey(const std::string &path, const std::string &key, int mode) { zevtest::WriteFile(path, key + "\n", mode); }

EnvVar::EnvVar(const char *name, const char *value) : name_(name) {
    // The old value is copied before setenv, which may invalidate the pointer from getenv; had_
    // tells an unset variable from an empty one.
    const char *old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

EnvVar::~EnvVar() {
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

}  // namespace dbtest
