// The program's plug-in: one dlopen handle, opened with immediate binding through the loader's
// search path, and the addresses of its required entry points.
#include "internal.h"

#include <dlfcn.h>

namespace engineloop {

namespace {

class Plugin {
public:
    Plugin() = default;
    ~Plugin() { Close(); }
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    int Open(const char *file) {  // 0, or -1 with Error()
        if (handle_ != nullptr && Close() != 0) return -1;
        dlerror();
        handle_ = dlopen(file, RTLD_NOW);
        if (handle_ == nullptr) {
            Fail();
            return -1;
        }
        error_.clear();
        return 0;
    }
    int Close() {  // 0 (also when none is open), or -1 with Error()
        if (handle_ == nullptr) return 0;
        void *h = handle_;
        handle_ = nullptr;  // a handle whose close failed is not used again
        dlerror();
        if (dlclose(h) != 0) {
            Fail();
            return -1;
        }
        return 0;
    }
    void *Symbol(const char *name) {  // nullptr with Error() when missing
        dlerror();
        void *p = dlsym(handle_, name);
        if (p == nullptr) Fail();
        return p;
    }
    const char *Error() const { return error_.c_str(); }

private:
    void Fail() {
        const char *e = dlerror();
        error_ = e != nullptr ? e : "unknown loader error";
    }
    void *handle_ = nullptr;
    std::string error_;
};

Plugin g_plugin;
std::vector<void *> g_entries;  // the required entry points of the plug-in loaded, in order

}  // namespace

bool LoadPlugin(const Program &p) {
    const Texts &t = p.text;
    const char *file = p.plugin.c_str();
    Log(t.loading, {{"mb", p.mailbox}, {"file", file}});
    g_entries.assign(p.symbols.size(), nullptr);
    if (g_plugin.Close() != 0) {
        Log(t.close_failed, {{"err", g_plugin.Error()}});
        return false;
    }
    if (g_plugin.Open(file) != 0) {
        Log(t.open_failed, {{"file", file}, {"err", g_plugin.Error()}});
        return false;
    }
    std::vector<void *> found;
    for (const char *name : p.symbols) {
        void *a = g_plugin.Symbol(name);
        if (a == nullptr) {
            Log(t.symbol_failed, {{"sym", name}, {"err", g_plugin.Error()}});
            return false;
        }
        found.push_back(a);
    }
    g_entries = std::move(found);
    return true;
}

void *EntryAddress(std::size_t i) { return i < g_entries.size() ? g_entries[i] : nullptr; }

}  // namespace engineloop
