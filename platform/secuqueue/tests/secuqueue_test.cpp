// The security queue on a whole node with the delivered security plug-ins and the software security
// module on keys the test makes: device requests checked and their PIN blocks translated on their way
// to the route queue, refusals answered to the channel or rolled back, replies given their MAC, and
// the security module asked once per PIN operation. Each case runs on the plug-ins generated from
// configuration (libguard<queue>.so, what the security queue loads) and on the hand-written reference
// ones (libguard<queue>_hand.so, installed into the node under the loaded name).
#include "node.h"

#include "globle_zev30.h"
#include "hsmcall.h"
#include "zev30.h"
#include "zevfml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <dlfcn.h>
#include <string>
#include <utility>
#include <vector>
#include <sys/stat.h>

namespace {

constexpr short kSecu = 841, kRoute = 806, kChannel = zevtest::kChannel, kOnward = 205;
const char *kPan = "6222021234567890123";

zevtest::NodeOptions Options() {
    zevtest::NodeOptions o;
    o.segment = zevtest::Segment::ShareAdmin;
    o.mailboxes = {
        {zevtest::kWorkLog, "WORKREV"}, {kSecu, "SECU841"},    {847, "SECU847"},    {851, "SECU851"}, {861, "SECU861"},
        {kRoute, "ROUTE806"},           {kChannel, "CHNL992"}, {kOnward, "CHNL205"}};
    return o;
}

// The message into pgCommArea and back: the test computes MACs with the security functions.
void Load(const zevtest::Message &m) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    memcpy(pgCommArea, m.buf.data(), static_cast<size_t>(m.length()));
}
zevtest::Message Store() {
    zevtest::Message m;
    const MSGHEAD *h = reinterpret_cast<const MSGHEAD *>(pgCommArea);
    // A body the message buffer cannot hold is a fault of the functions under test, not read past it.
    const long len = iMSGHEADLEN + static_cast<long>(h->iBodylen);
    EXPECT_TRUE(h->iBodylen >= 0 && len < static_cast<long>(sizeof pgCommArea)) << "body length " << h->iBodylen;
    m.buf.assign(pgCommArea, pgCommArea + std::clamp<long>(len, iMSGHEADLEN, sizeof pgCommArea - 1));
    m.buf.resize(iMSGBUFSIZE, '\0');
    return m;
}

// The parameter is the file-name suffix of the plug-ins under test: "" generated, "_hand" hand-written.
class SecuQueue : public ::testing::TestWithParam<const char *> {
protected:
    static std::string File(short queue) { return "libguard" + std::to_string(queue) + GetParam() + ".so"; }
    void SetUp() override {
        // The node's programs find the kind under test first under the name they load.
        if (GetParam()[0] != '\0')
            for (short q : {841, 847, 851, 861}) node_.InstallLib(File(q), "libguard" + std::to_string(q) + ".so");
        // The node's home is ZEV_DIR for this process and the programs it starts: the keys go into
        // its key file, under a master key file of the test's own.
        mkdir(node_.home().path("etc").c_str(), 0700);
        std::string master = node_.home().path("etc/hsm-master.key");
        zevtest::WriteFile(master, zevtest::RandomHex(32), 0600);
        master_ = std::make_unique<zevtest::EnvVar>("ZEV_HSM_MASTER_KEY_FILE", master);
        char kcv[7];
        for (const char *name : {"TAK.D0001", "TPK.D0001", "ZPK.HOST"})
            ASSERT_EQ(HsmImportKey(name, zevtest::RandomHex(32).c_str(), kcv), 0);
        ASSERT_EQ(HsmEncryptPin("TPK.D0001", kPan, "8642", block_), 0);
    }
    // A device request of code 1004 to the security queue, with its MAC unless told otherwise.
    zevtest::Message Request(int trnid, short secu_num, bool with_mac = true) {
        zevtest::Message m;
        MSGHEAD &h = m.head();
        h.lTrnid = trnid;
        h.Proc_step = 1;
        h.iMsgClass = MSGCLASS_REQUEST;
        h.cBusiFlag = BUSIFLAG_NEWREQ;
        snprintf(h.BusiNum, sizeof h.BusiNum, "10002");
        snprintf(h.aTrncode, sizeof h.aTrncode, "1004");
        h.iBegin_MQ_id = kChannel;
        h.switch_mq = kRoute;
        h.iSrcMQ = kChannel;
        h.iDestMQ = kSecu;
        h.iSwitch_num = 1;
        h.iSecu_num = secu_num;
        m.set("sDevID", "D0001").set("sAccNo", kPan).set("sPinBlock", block_).set("sTranAmt", "000000020000");
        if (!with_mac) return m;
        Load(m);
        EXPECT_EQ(_FunProMac_Frt(), 0);
        return Store();
    }

    zevtest::Node node_{Options()};
    std::unique_ptr<zevtest::EnvVar> master_;
    char block_[17] = {};
};
INSTANTIATE_TEST_SUITE_P(GeneratedAndHandWritten, SecuQueue, ::testing::Values("", "_hand"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param[0] == '\0' ? "Generated" : "HandWritten");
                         });

TEST_P(SecuQueue, RequestsAreCheckedAndRefusalsGoNoFurther) {
    pid_t pid = node_.Start("SecuQueue", {"-q", "841", "-o", "205", "-l", "2"}, "secu841.debug",
                            "security queue [841] started");
    ASSERT_GT(pid, 0) << node_.Debug("secu841.debug");

    // A good request: on to the route queue with "000" and the PIN block under the host's key.
    ASSERT_EQ(node_.Write(Request(1, 2), kSecu), 0);
    zevtest::Message a = node_.Read(kRoute, 15);
    ASSERT_EQ(a.rc, 0);
    EXPECT_EQ(a.field("sZevRespCode"), "000");
    EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, a.field("PASSWORD").c_str(), "8642"), 0);
    EXPECT_EQ(a.head().iMsgClass, MSGCLASS_REQUEST);

    // Refused to the channel, nothing to the route queue: one changed byte, no MAC, no row (security
    // number 1), a PIN block that is not one under the device's key.
    zevtest::Message changed = Request(2, 2);
    changed.set("sTranAmt", "000000020001");
    zevtest::Message bad_pin = Request(5, 2, false);
    bad_pin.set("sPinBlock", "0000000000000000");
    Load(bad_pin);
    ASSERT_EQ(_FunProMac_Frt(), 0);
    bad_pin = Store();
    struct Refused {
        zevtest::Message m;
        const char *code;
    } refused[] = {{changed, "P12"}, {Request(3, 2, false), "P12"}, {Request(4, 1), "P12"}, {bad_pin, "P13"}};
    for (const Refused &c : refused) {
        const zevtest::Message &m = c.m;
        SCOPED_TRACE(m.head().lTrnid);
        ASSERT_EQ(node_.Write(m, kSecu), 0);
        zevtest::Message r = node_.Read(kChannel, 15);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.field("sZevRespCode"), c.code);
        EXPECT_EQ(r.head().iEndflag, 1);
        EXPECT_EQ(r.head().iDestMQ, kChannel);
        EXPECT_EQ(r.field("PASSWORD"), "");
    }
    EXPECT_EQ(node_.Read(kRoute, 0).rc == 0, false);

    // A reply step (class 12) gets its MAC and goes on; one no row matches rolls back; a reversal
    // passes untouched.
    zevtest::Message reply = Request(5, 1, false);
    reply.head().iMsgClass = MSGCLASS_STEP;
    reply.head().Proc_step = 3;
    ASSERT_EQ(node_.Write(reply, kSecu), 0);
    zevtest::Message out = node_.Read(kOnward, 15);
    ASSERT_EQ(out.rc, 0);
    Load(out);
    EXPECT_EQ(_FunCheckMac_Bhd(), 0);
    reply.head().iSecu_num = 2;
    snprintf(reply.head().aTrncode, sizeof reply.head().aTrncode, "1005");
    ASSERT_EQ(node_.Write(reply, kSecu), 0);
    zevtest::Message notice = node_.Read(kRoute, 15);
    ASSERT_EQ(notice.rc, 0);
    EXPECT_EQ(notice.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(notice.head().iBodylen, 0);
    // A step answer on its way to the route queue that no row matches rolls back as well.
    zevtest::Message answer = Request(6, 1, false);
    answer.head().Proc_step = 3;
    ASSERT_EQ(node_.Write(answer, kSecu), 0);
    notice = node_.Read(kRoute, 15);
    ASSERT_EQ(notice.rc, 0);
    EXPECT_EQ(notice.head().iMsgClass, MSGCLASS_ROLLBACK);
    EXPECT_EQ(notice.head().lTrnid, 6);
    zevtest::Message reversal = reply;
    reversal.head().iMsgClass = MSGCLASS_REVERSAL;
    ASSERT_EQ(node_.Write(reversal, kSecu), 0);
    zevtest::Message passed = node_.Read(kOnward, 15);
    ASSERT_EQ(passed.rc, 0);
    EXPECT_EQ(passed.buf, reversal.buf);

    // Nothing secret in the debug file, at the highest level.
    std::string debug = node_.Debug("secu841.debug");
    EXPECT_EQ(debug.find(block_), std::string::npos);
    EXPECT_EQ(debug.find(a.field("PASSWORD")), std::string::npos);
    EXPECT_EQ(node_.Stop(pid, kSecu), 0);
}

TEST_P(SecuQueue, EveryDeliveredPluginLoads) {
    for (short q : {841, 847, 851, 861}) {
        SCOPED_TRACE(q);
        std::string debug = "secu" + std::to_string(q) + ".debug";
        pid_t pid = node_.Start("SecuQueue", {"-q", std::to_string(q), "-o", "205"}, debug,
                                "security queue [" + std::to_string(q) + "] started");
        ASSERT_GT(pid, 0) << node_.Debug(debug);
        EXPECT_EQ(node_.Stop(pid, q), 0);
    }
}

TEST_P(SecuQueue, OptionsItRefuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{"-q", "841"}, 1},                   // no onward mailbox
        {{"-o", "205"}, 1},                   // no queue
        {{"-q", "84x", "-o", "205"}, 255},    // not a mailbox number
        {{"-q", "841", "-o", "40000"}, 255},  // out of range
        {{"-h"}, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        zevtest::Run r = node_.Exec("SecuQueue", c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find("Usage: SecuQueue -q <security queue> -o <onward mailbox>"), std::string::npos);
    }
    // A queue without a plug-in: the load fails and the program ends with 1.
    int starter = 0;
    EXPECT_EQ(node_.Start("SecuQueue", {"-q", "842", "-o", "205"}, "secu842.debug", "", &starter), -1);
    EXPECT_EQ(starter, 1);  // its starter is told
    EXPECT_TRUE(node_.WaitLog("secu842.debug", "security queue: plug-in [libguard842.so] not loaded"));
}

// libguard841 in this process on the security module: one translation per PIN, one MAC check.
TEST_P(SecuQueue, ThePinTransactionAsksTheModuleOncePerPinOperation) {
    std::string path = zevtest::BuildDir() + "/lib/" + File(841);
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    auto secu = reinterpret_cast<int (*)()>(dlsym(h, "doFunSecu"));
    ASSERT_NE(secu, nullptr);
    char new_block[17];
    ASSERT_EQ(HsmEncryptPin("TPK.D0001", kPan, "97531", new_block), 0);
    struct Case {
        const char *tran_code;
        long translations;
    } cases[] = {{"WDRL", 1}, {"TPIN", 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tran_code);
        zevtest::Message m = Request(9, 2, false);
        m.set("sTranCode", c.tran_code).set("sNewPin", new_block);
        Load(m);
        ASSERT_EQ(_FunProMac_Frt(), 0);
        HsmResetCalls();
        EXPECT_EQ(secu(), 0);
        EXPECT_EQ(std::string(_FunFmlGet(const_cast<char *>("sZevRespCode"))), "000");
        EXPECT_EQ(HsmCalls(HSM_OP_PIN_TRANSLATE), c.translations);
        EXPECT_EQ(HsmCalls(HSM_OP_MAC), 1);
    }
    EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, _FunFmlGet(const_cast<char *>("NEW_PASSWORD")), "97531"), 0);
    dlclose(h);
}

// Each delivered plug-in in this process on the security module: what each MAC and PIN case leaves in
// the message (the response code, the PIN blocks under the host's key, the MAC of link 440 and its
// status), and a message no row matches refused untouched.
TEST_P(SecuQueue, MacAndPinOutcomesOfEachPluginOnTheModule) {
    char kcv[7], new_block[17];
    ASSERT_EQ(HsmImportKey("ZAK.440", zevtest::RandomHex(32).c_str(), kcv), 0);
    ASSERT_EQ(HsmEncryptPin("TPK.D0001", kPan, "97531", new_block), 0);
    enum class Mac { None, Device, Link, LinkWrong };
    struct Case {
        const char *what;
        short queue, cls;
        const char *code;
        short secu;
        std::vector<std::pair<const char *, std::string>> fields;  // set before the MAC
        Mac mac;
        bool tamper;  // the amount changed after the MAC
        int result;
        const char *resp, *pin, *new_pin, *status;  // "" / nullptr: not set
        bool authn_is_mac;                          // CS_msg_authncode holds the link-440 MAC
    } cases[] = {
        {"841 PIN translated", 841, 11, "1004", 2, {}, Mac::Device, false, 0, "000", "8642", nullptr, "", false},
        {"841 changed after its MAC", 841, 11, "1004", 2, {}, Mac::Device, true, 0, "P12", nullptr, nullptr, "", false},
        {"841 without a MAC", 841, 11, "1004", 2, {}, Mac::None, false, 0, "P12", nullptr, nullptr, "", false},
        {"841 PIN block not under the device's key", 841, 11, "1004", 2, {{"sPinBlock", "0000000000000000"}},
         Mac::Device, false, 0, "P13", nullptr, nullptr, "", false},
        {"841 PIN change", 841, 11, "1004", 2, {{"sTranCode", "TPIN"}, {"sNewPin", new_block}}, Mac::Device, false,
         0, "000", "8642", "97531", "", false},
        {"841 PIN change, new block not under the device's key", 841, 11, "1004", 2,
         {{"sTranCode", "TPIN"}, {"sNewPin", "0000000000000000"}}, Mac::Device, false, 0, "P14", "8642", nullptr, "",
         false},
        {"841 chip card: no PIN translated", 841, 11, "1004", 2, {{"sCardEntryMode", "052"}}, Mac::Device, false, 0,
         "000", nullptr, nullptr, "", false},
        {"841 MAC only", 841, 11, "1012", 2, {}, Mac::Device, false, 0, "000", nullptr, nullptr, "", false},
        {"841 MAC only, changed", 841, 11, "1014", 2, {}, Mac::Device, true, 0, "P12", nullptr, nullptr, "", false},
        {"861 chip card: PIN translated all the same", 861, 11, "5003", 2, {{"sCardEntryMode", "052"}}, Mac::Device,
         false, 0, "000", "8642", nullptr, "", false},
        {"861 PIN change", 861, 11, "5010", 2, {{"sTranCode", "TPIN"}, {"sNewPin", new_block}}, Mac::Device, false, 0,
         "000", "8642", "97531", "", false},
        {"861 changed after its MAC", 861, 11, "5004", 2, {}, Mac::Device, true, 0, "P12", nullptr, nullptr, "", false},
        {"861 MAC only, without a MAC", 861, 11, "5009", 2, {}, Mac::None, false, 0, "P12", nullptr, nullptr, "", false},
        {"851 request to the link given its MAC", 851, 12, "1004", 1, {}, Mac::None, false, 0, "", nullptr, nullptr,
         "", true},
        {"851 answer with its MAC", 851, 11, "2003", 2, {}, Mac::Link, false, 0, "", nullptr, nullptr, "000", true},
        {"851 answer changed after its MAC", 851, 11, "2003", 2, {}, Mac::Link, true, 0, "", nullptr, nullptr, "001",
         false},
        {"851 answer with another MAC", 851, 11, "1006", 2, {}, Mac::LinkWrong, false, 0, "", nullptr, nullptr, "001",
         false},
        {"847 refuses a request", 847, 11, "1004", 2, {}, Mac::Device, false, ZEV_NO_SCRIPT, "", nullptr, nullptr, "",
         false},
        {"847 refuses a step", 847, 12, "1004", 1, {}, Mac::None, false, ZEV_NO_SCRIPT, "", nullptr, nullptr, "",
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        void *h = dlopen((zevtest::BuildDir() + "/lib/" + File(c.queue)).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(h, nullptr) << dlerror();
        auto secu = reinterpret_cast<int (*)()>(dlsym(h, "doFunSecu"));
        ASSERT_NE(secu, nullptr);
        zevtest::Message m = Request(10, c.secu, false);
        m.head().iMsgClass = c.cls;
        snprintf(m.head().aTrncode, sizeof m.head().aTrncode, "%s", c.code);
        if (c.queue == 851) m.set("CS_mestypeid", c.cls == 12 ? "0200" : "0210").set("CS_msg_authncode", "-");
        for (const auto &[name, value] : c.fields) m.set(name, value);
        Load(m);
        if (c.mac == Mac::Device) {
            ASSERT_EQ(_FunProMac_Frt(), 0);
        }
        if (c.mac == Mac::Link) {
            ASSERT_EQ(MacDeal(const_cast<char *>("0210")), 0);
        }
        m = Store();
        if (c.mac == Mac::Link) m.set("CS_msg_authncode", m.field("Mac_Out"));
        if (c.mac == Mac::LinkWrong) m.set("CS_msg_authncode", "0123456789ABCDEF");
        if (c.tamper) m.set("sTranAmt", "000000020001");
        Load(m);
        EXPECT_EQ(secu(), c.result);
        zevtest::Message out = Store();
        if (c.result == ZEV_NO_SCRIPT) {
            EXPECT_EQ(out.buf, m.buf);
        }
        EXPECT_EQ(out.field("sZevRespCode"), c.resp);
        EXPECT_EQ(out.field("iSecuStatus"), c.status);
        for (const auto &[field, pin] : {std::pair{"PASSWORD", c.pin}, std::pair{"NEW_PASSWORD", c.new_pin}}) {
            SCOPED_TRACE(field);
            if (pin == nullptr) {
                EXPECT_EQ(out.field(field), "");
            } else {
                EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, out.field(field).c_str(), pin), 0);
            }
        }
        if (c.authn_is_mac) {
            EXPECT_NE(out.field("Mac_Out"), "");
            EXPECT_EQ(out.field("CS_msg_authncode"), out.field("Mac_Out"));
        }
        dlclose(h);
    }
}

}  // namespace
