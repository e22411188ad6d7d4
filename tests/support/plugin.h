// A plug-in of the build (lib/<file> under the build folder) loaded into the test for the life of the
// object, RTLD_NOW | RTLD_LOCAL: every symbol it names resolves at once (in the test program, which
// exports its own stand-ins), and each plug-in keeps its own functions. Header only; the test links
// the loader (zev_gtest does).
#pragma once

#include "zevtest.h"

#include <dlfcn.h>
#include <stdexcept>
#include <string>

namespace zevtest {

class Plugin {
public:
    // Throws std::runtime_error with the loader's reason when the file cannot be loaded.
    explicit Plugin(const std::string &file) : file_(file) {
        std::string path = BuildDir() + "/lib/" + file;
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~Plugin() { dlclose(handle_); }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // The entry point name as Fn; nullptr when the plug-in has none.
    template <class Fn>
    Fn Find(const char *name) const {
        return reinterpret_cast<Fn>(dlsym(handle_, name));
    }
    // The entry point name as Fn; throws std::runtime_error when the plug-in has none.
    template <class Fn>
    Fn Entry(const char *name) const {
        Fn fn = Find<Fn>(name);
        if (fn == nullptr) throw std::runtime_error(file_ + ": no " + name);
        return fn;
    }

private:
    std::string file_;
    void *handle_ = nullptr;
};

}  // namespace zevtest
