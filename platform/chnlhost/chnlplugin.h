// The channel process's end of a channel-layout plug-in (libchnlhost): loading the plug-in of a
// channel and running a message through it as the plug-in's contract asks of its loader.
//
//   auto plugin = chnlhost::LayoutPlugin::Open(path, &error);   // dlopen, immediate binding
//   plugin->LoadAttributes();                                    // _FunFMTLoadd: attributes, notes
//   chnlhost::ConvertRequest(*plugin, "TCWD00", "", record);     // class 11: record -> tagged fields
//   chnlhost::ConvertReply(*plugin, "10007", "312600", body);    // class 12: tagged fields -> record
//
// The plug-in works on the process buffers pgCommArea and pgNewCommArea; after a conversion that
// answers 0 the converted message is in pgNewCommArea. Everything the plug-in calls must resolve in
// this process: the runtime core, the debug log, ZEVMsgsend, _FunFillbuf (this library) and the
// channel's pre- and after-functions (the loading program).
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace chnlhost {

class LayoutPlugin {
public:
    // Loads the plug-in (RTLD_NOW | RTLD_LOCAL) and finds its entry points; nullptr with *error
    // naming the file and the missing symbol or the loader's reason.
    static std::unique_ptr<LayoutPlugin> Open(const std::string &path, std::string *error);
    ~LayoutPlugin();
    LayoutPlugin(const LayoutPlugin &) = delete;
    LayoutPlugin &operator=(const LayoutPlugin &) = delete;

    int Chnl() const { return get_chnl_(); }
    void LoadAttributes() const { load_(); }
    long Pre() const { return pre_(); }
    long Aft() const { return aft_(); }
    int UpdataTrncode() const { return updata_(); }
    int Format() const { return fmt_(); }
    // Another export of the plug-in (a layout function, a global); nullptr when there is none.
    void *Symbol(const char *name) const;

private:
    explicit LayoutPlugin(void *handle) : handle_(handle) {}
    void *handle_;
    int (*get_chnl_)(void) = nullptr;
    long (*load_)(void) = nullptr;
    long (*pre_)(void) = nullptr;
    long (*aft_)(void) = nullptr;
    int (*updata_)(void) = nullptr;
    int (*fmt_)(void) = nullptr;
};

// A device request (class 11): the record as body of pgCommArea under the outer code and the branch
// (three characters at offset 26 of aMemo2), UpdataTrncode, then a head for pgNewCommArea (the head
// of pgCommArea with class 11, switch number 1 and an empty body) and doFunFMT. Answers FAIL (-1)
// when the record does not fit a message or no code row matches, else the result of doFunFMT.
int ConvertRequest(const LayoutPlugin &plugin, std::string_view ext_code, std::string_view branch,
                   std::string_view record);
// A reply to the device (class 12): the tagged body as body of pgCommArea, pgNewCommArea with a head
// of class 12, the business number, the inner code and switch number 1; the result of doFunFMT, or
// FAIL when the body does not fit or a code does not fit its head field.
int ConvertReply(const LayoutPlugin &plugin, std::string_view busi_num, std::string_view trn_code,
                 std::string_view body);

}  // namespace chnlhost
