// zevDebugmsghead: a field-by-field dump of a message head, appended to the process's debug file.
//
// Every line starts with the debug log's transaction id and the time without its year
// ("MM-DD hh:mm:ss.uuuuuu"). The dump is written whatever the log level (callers decide when to
// dump) in one append, so dumps of processes that share a file never interleave. Text fields are
// masked by value (aMemo1 and aMemo2 may carry anything) and control characters are escaped, so no
// field can show card data or forge a line.
#include "globle_zev30.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevplat.h"
#include "zevsys.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class Dump {
public:
    Dump() {
        char stamp[64];
        strftimeval(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S.", nullptr, 6);
        time_ = strlen(stamp) > 5 ? stamp + 5 : stamp;
    }

    // One line: "[%09ld] %s " (igTrnid, time), then fmt.
    void Line(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[1024];
        int n = snprintf(buf, sizeof buf, "[%09ld] %s ", igTrnid, time_.c_str());
        text_.append(buf, static_cast<size_t>(n));
        va_list ap;
        va_start(ap, fmt);
        n = vsnprintf(buf, sizeof buf, fmt, ap);
        va_end(ap);
        if (n < 0) n = 0;
        char shown[4 * sizeof buf];
        int m = StrLogEscape(buf, n < static_cast<int>(sizeof buf) ? n : static_cast<int>(sizeof buf) - 1, shown,
                             sizeof shown);
        text_.append(shown, static_cast<size_t>(m));
        text_ += '\n';
    }

    const std::string &Text() const { return text_; }

private:
    std::string time_;
    std::string text_;
};

// A text field of a head, bounded by its width (terminated or not), masked by value.
template <size_t N>
std::string Text(const char (&field)[N]) {
    std::string v(field, strnlen(field, N));
    StrValueMask(v.data(), static_cast<int>(v.size()));
    return v;
}

}  // namespace

extern "C" int zevDebugmsghead(char *bufhead) {
    if (bufhead == nullptr) return -1;
    const char *dir = getenv("ZEV_DEBUG_PATH");
    if (dir == nullptr || *dir == '\0') dir = ".";
    std::string name(sgDebugFile, strnlen(sgDebugFile, sizeof sgDebugFile));
    if (!ZevPlainName(name.c_str())) return -1;  // a name from a head must not become a path

    MSGHEAD h;
    memcpy(&h, bufhead, sizeof h);
    Dump d;
    d.Line("--- 报文头(开始) ---");
    d.Line("ilPri =[%d] ilClass =[%d] ilType =[%d]", h.ilPri, h.ilClass, h.ilType);
    d.Line("iHostType    [%d]", h.iHostType);
    d.Line("iTrnBlockId  [%d]", h.iTrnBlockId);
    d.Line("lTrnid       [%ld]", static_cast<long>(h.lTrnid));
    d.Line("Dev_IP       [%s]", Text(h.Dev_IP).c_str());
    d.Line("lBegintime   [%ld]", h.lBegintime);
    d.Line("lBalBegintime[%ld]", h.lBalBegintime);
    d.Line("lTrnOverTime [%d]", h.iTrnOverTime);
    d.Line("iTrnRevmode  [%d]", h.iTrnRevmode);
    d.Line("AP_node      [%d]", h.AP_node);
    d.Line("BAL_node     [%d]", h.BAL_node);
    d.Line("iComMQ       [%d]", h.iComMQ);
    d.Line("iOutMQ       [%d]", h.iOutMQ);
    d.Line("iBegin_MQ_id [%d]", h.iBegin_MQ_id);
    d.Line("iSrcMQ       [%d]", h.iSrcMQ);
    d.Line("iDestMQ      [%d]", h.iDestMQ);
    d.Line("iProcChannel [%d]", h.iProcChannel);
    d.Line("aTrncode     [%s]", Text(h.aTrncode).c_str());
    d.Line("aExtCode     [%s]", Text(h.aExtCode).c_str());
    d.Line("BusiNum      [%s]", Text(h.BusiNum).c_str());
    d.Line("Proc_step    [%d]", h.Proc_step);
    d.Line("iSwitch_num  [%d]", h.iSwitch_num);
    d.Line("iSecu_num    [%d]", h.iSecu_num);
    d.Line("iStepOverTime[%d]", h.iStepOverTime);
    d.Line("iMsgClass    [%d]", h.iMsgClass);
    d.Line("iMsgFormat   [%d]", h.iMsgFormat);
    d.Line("iFlowPosi    [%d]", h.iFlowPosi);
    d.Line("iBodylen     [%d]", h.iBodylen);
    d.Line("iEndflag     [%d]", h.iEndflag);
    d.Line("iInModuleTime[%ld]", h.iInModuleTime);
    d.Line("iCostTime    [%d]", h.iCostTime);
    d.Line("iTraceFlag   [%d]", h.iTraceFlag);
    d.Line("cBusiFlag    [%c]", h.cBusiFlag);
    d.Line("lCode        [%ld]", h.lCode);
    d.Line("aMemo1       [%s]", Text(h.aMemo1).c_str());
    d.Line("aMemo2       [%s]", Text(h.aMemo2).c_str());
    d.Line("~~~ 报文头(结束) ~~~");

    std::string path = std::string(dir) + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    int rc = ZevWriteAll(fd, d.Text().data(), d.Text().size());
    close(fd);
    return rc;
}

// The body behind a head as the debug file may show it: only a run of tagged fields has the names its
// protected values are masked by; any other body (a device's record, a host's message) could hold a
// PIN block or a card number inside a longer run of digits, so only its length is shown.
extern "C" int zevDebugbody(const char *msg, int hex) {
    if (msg == nullptr) return -1;
    int len = reinterpret_cast<const MSGHEAD *>(msg)->iBodylen;
    if (len < 0 || len > iMAXBODYLEN || FmlCheck(msg, nullptr) != 0) {
        KOL_DEBUG("报文体[%d]字节,不是标签字段,不显示", len);
        return 0;
    }
    return hex != 0 ? kolDebughex(msg + iMSGHEADLEN, len) : kolDebugStr(msg + iMSGHEADLEN, len);
}
