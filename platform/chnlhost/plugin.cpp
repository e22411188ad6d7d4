// Loading a channel-layout plug-in and running messages through it (chnlplugin.h).
#include "chnlplugin.h"

#include "globle_zev30.h"
#include "kol.h"
#include "zev30.h"

#include <cstring>
#include <dlfcn.h>

namespace chnlhost {

namespace {

// Fn is deduced from the member passed in, so the address takes that member's declared signature;
// nothing checks it against the plug-in's own.
template <typename Fn>
bool Find(void *handle, const char *name, Fn *&fn, const std::string &path, std::string *error) {
    fn = reinterpret_cast<Fn *>(dlsym(handle, name));
    if (fn != nullptr) return true;
    if (error != nullptr) *error = path + ": no entry point " + name;
    return false;
}

// Copies text into a head text field with its NUL; false when it does not fit.
bool PutText(char *field, size_t width, std::string_view text) {
    // The strict bound leaves a byte for the NUL: a field of 7 bytes takes at most 6 characters. A
    // NUL inside the text is refused because it would end the field early for whoever reads it as
    // a string.
    if (text.size() >= width || text.find('\0') != std::string_view::npos) return false;
    std::memset(field, 0, width);
    std::memcpy(field, text.data(), text.size());
    return true;
}

bool PutBody(char *buf, std::string_view body) {
    if (body.size() > static_cast<size_t>(iMAXBODYLEN)) return false;
    auto *head = reinterpret_cast<MSGHEAD *>(buf);
    std::memcpy(buf + iMSGHEADLEN, body.data(), body.size());
    // The closing NUL lies one byte past the body and is not counted in iBodylen.
    buf[iMSGHEADLEN + body.size()] = '\0';
    head->iBodylen = static_cast<short>(body.size());
    return true;
}

MSGHEAD &Head(char *buf) { return *reinterpret_cast<MSGHEAD *>(buf); }

}  // namespace

std::unique_ptr<LayoutPlugin> LayoutPlugin::Open(const std::string &path, std::string *error) {
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (error != nullptr) *error = dlerror();
        return nullptr;
    }
    // From here p owns the handle, so the early return below also closes the library through the
    // destructor.
    std::unique_ptr<LayoutPlugin> p(new LayoutPlugin(handle));
    // The chain stops at the first missing symbol, and that is the one *error names.
    if (!Find(handle, "ZEVGetChnl", p->get_chnl_, path, error) || !Find(handle, "_FunFMTLoadd", p->load_, path, error) ||
        !Find(handle, "doFunPRE", p->pre_, path, error) || !Find(handle, "doFunAFT", p->aft_, path, error) ||
        !Find(handle, "UpdataTrncode", p->updata_, path, error) || !Find(handle, "doFunFMT", p->fmt_, path, error))
        return nullptr;
    return p;
}

// The entry points and whatever Symbol returned point into the library, so none of them may be
// used after this.
LayoutPlugin::~LayoutPlugin() { dlclose(handle_); }

void *LayoutPlugin::Symbol(const char *name) const { return dlsym(handle_, name); }

int ConvertRequest(const LayoutPlugin &plugin, std::string_view ext_code, std::string_view branch,
                   std::string_view record) {
    // Only the head is cleared here; PutBody overwrites the body and sets iBodylen, so it has to
    // come after this.
    std::memset(pgCommArea, 0, iMSGHEADLEN);
    MSGHEAD &in = Head(pgCommArea);
    in.iMsgClass = MSGCLASS_REQUEST;
    if (!PutText(in.aExtCode, sizeof in.aExtCode, ext_code) || branch.size() > 3 || !PutBody(pgCommArea, record)) {
        kolDebugerr("ConvertRequest: outer code [%zu bytes], branch [%zu bytes] or record [%zu bytes] does not fit",
                    ext_code.size(), branch.size(), record.size());
        return FAIL;
    }
    // Fills at most bytes 26 to 28 of aMemo2; a shorter or empty branch leaves the rest zero from
    // the memset above.
    std::memcpy(in.aMemo2 + 26, branch.data(), branch.size());
    // Must run before the head is copied, so that whatever it sets in the head of pgCommArea
    // reaches pgNewCommArea too.
    if (plugin.UpdataTrncode() != SUCCESS) return FAIL;

    std::memcpy(pgNewCommArea, pgCommArea, iMSGHEADLEN);
    MSGHEAD &out = Head(pgNewCommArea);
    out.iMsgClass = MSGCLASS_REQUEST;
    out.iSwitch_num = 1;
    // The copied head still carries the record's length; the output has to start out empty.
    out.iBodylen = 0;
    pgNewCommArea[iMSGHEADLEN] = '\0';
    return plugin.Format();
}

int ConvertReply(const LayoutPlugin &plugin, std::string_view busi_num, std::string_view trn_code,
                 std::string_view body) {
    std::memset(pgCommArea, 0, iMSGHEADLEN);
    // The extra byte is the first of the body, so the output starts as an empty string.
    std::memset(pgNewCommArea, 0, iMSGHEADLEN + 1);
    MSGHEAD &in = Head(pgCommArea);
    MSGHEAD &out = Head(pgNewCommArea);
    in.iMsgClass = MSGCLASS_STEP;
    in.iSwitch_num = 1;
    out.iMsgClass = MSGCLASS_STEP;
    out.iSwitch_num = 1;
    // Both heads get the same number and code. A misfit part way leaves the buffers partly filled,
    // but the plug-in is then not called.
    if (!PutBody(pgCommArea, body) || !PutText(in.BusiNum, sizeof in.BusiNum, busi_num) ||
        !PutText(in.aTrncode, sizeof in.aTrncode, trn_code) || !PutText(out.BusiNum, sizeof out.BusiNum, busi_num) ||
        !PutText(out.aTrncode, sizeof out.aTrncode, trn_code)) {
        kolDebugerr("ConvertReply: business number, inner code or body [%zu bytes] does not fit", body.size());
        return FAIL;
    }
    return plugin.Format();
}

}  // namespace chnlhost
