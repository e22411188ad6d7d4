// The software security module on a key file of the test's own: the master key file's protection,
// keys kept enciphered, PIN blocks translated between keys, the retail MAC and the security functions
// on a message.
#include "hsmcall.h"

#include "globle_zev30.h"
#include "message.h"
#include "zev30.h"
#include "zevfml.h"
#include "zevtest.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class Hsm : public ::testing::Test {
protected:
    Hsm() : master_file_(home_.path("etc/master.key")), master_("ZEV_HSM_MASTER_KEY_FILE", master_file_) {
        mkdir(home_.path("etc").c_str(), 0700);
        zevtest::WriteFile(master_file_, zevtest::RandomHex(32) + "\n", 0600);
        HsmResetCalls();
    }
    // A working key made by the test (a random test key, entered in clear).
    std::string Import(const char *name) {
        std::string clear = zevtest::RandomHex(32);
        char kcv[7];
        EXPECT_EQ(HsmImportKey(name, clear.c_str(), kcv), 0);
        return clear;
    }
    zevtest::TempHome home_;
    std::string master_file_;
    zevtest::EnvVar master_;
};

const char *kPan = "6222021234567890123";

TEST_F(Hsm, TheMasterKeyFileMustBeThisUsersAndMode0600) {
    std::string clear = Import("TAK.A");
    char kcv[7];
    ASSERT_EQ(HsmKeyCheckValue("TAK.A", kcv), 0);
    for (mode_t mode : {0640, 0604, 0644, 0400, 0700}) {
        SCOPED_TRACE(mode);
        chmod(master_file_.c_str(), mode);
        EXPECT_EQ(HsmKeyCheckValue("TAK.A", kcv), -1);
        EXPECT_EQ(HsmGenerateKey("TAK.B", kcv), -1);
    }
    chmod(master_file_.c_str(), 0600);
    EXPECT_EQ(HsmKeyCheckValue("TAK.A", kcv), 0);
    // A link to the file is not the file; no setting, no key.
    std::string link = home_.path("etc/link.key");
    ASSERT_EQ(symlink(master_file_.c_str(), link.c_str()), 0);
    {
        zevtest::EnvVar via_link("ZEV_HSM_MASTER_KEY_FILE", link);
        EXPECT_EQ(HsmKeyCheckValue("TAK.A", kcv), -1);
    }
    zevtest::EnvVar unset("ZEV_HSM_MASTER_KEY_FILE", nullptr);
    EXPECT_EQ(HsmKeyCheckValue("TAK.A", kcv), -1);
}

TEST_F(Hsm, WorkingKeysAreKeptEncipheredAndRefusedUnderAnotherMasterKey) {
    std::string clear = Import("ZPK.HOST");
    char kcv[7], kcv2[7];
    ASSERT_EQ(HsmKeyCheckValue("ZPK.HOST", kcv), 0);
    std::string stored = zevtest::ReadFile(home_.path("etc/hsmkeys"));
    EXPECT_EQ(stored.find(clear), std::string::npos);
    EXPECT_NE(stored.find(std::string("ZPK.HOST ")), std::string::npos);
    EXPECT_NE(stored.find(kcv), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(home_.path("etc/hsmkeys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The same clear key has the same check value; another master key cannot read it.
    ASSERT_EQ(HsmImportKey("ZPK.COPY", clear.c_str(), kcv2), 0);
    EXPECT_STREQ(kcv, kcv2);
    zevtest::WriteFile(master_file_, zevtest::RandomHex(32), 0600);
    EXPECT_EQ(HsmKeyCheckValue("ZPK.HOST", kcv), -1);
    // Names and clear values out of form.
    for (const char *name : {"", "a b", "../x", "K/1", "ABCDEFGHIJABCDEFGHIJABCDEFGHIJABCDEFGHIJK"})
        EXPECT_EQ(HsmGenerateKey(name, kcv), -1) << name;
    for (const char *hex : {"", "0123", "0123456789ABCDEF0123456789ABCDEG", "0123456789ABCDEF0123456789ABCDEF0"})
        EXPECT_EQ(HsmImportKey("K", hex, kcv), -1) << hex;
}

TEST_F(Hsm, PinBlocksRoundTripBetweenKeysAndAWrongKeyIsRefused) {
    Import("TPK.D1");
    Import("ZPK.HOST");
    Import("TPK.OTHER");
    char block[17], out[17];
    ASSERT_EQ(HsmEncryptPin("TPK.D1", kPan, "483920", block), 0);
    ASSERT_EQ(HsmTranslatePin("TPK.D1", "ZPK.HOST", kPan, block, out), 0);
    EXPECT_STRNE(block, out);
    EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, out, "483920"), 0);
    EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, out, "483921"), 1);
    EXPECT_EQ(HsmCalls(HSM_OP_PIN_TRANSLATE), 1);
    // Under another key the block does not decipher to a format-0 PIN field (a wrong key gives one
    // with a chance below 1e-7, so at most one refusal in twenty is allowed to be missed).
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        std::string key = "TPK.R" + std::to_string(i);
        Import(key.c_str());
        refused += HsmTranslatePin(key.c_str(), "ZPK.HOST", kPan, block, out) == -1;
    }
    EXPECT_GE(refused, 19);
    EXPECT_EQ(HsmTranslatePin("TPK.NONE", "ZPK.HOST", kPan, block, out), -1);
    // Values out of form.
    EXPECT_EQ(HsmEncryptPin("TPK.D1", kPan, "123", block), -1);
    EXPECT_EQ(HsmEncryptPin("TPK.D1", kPan, "1234567890123", block), -1);
    EXPECT_EQ(HsmEncryptPin("TPK.D1", "12345678901", "1234", block), -1);
    EXPECT_EQ(HsmEncryptPin("TPK.D1", "12345678901234567890", "1234", block), -1);
    EXPECT_EQ(HsmEncryptPin("TPK.D1", "62220212345678901x", "1234", block), -1);
    EXPECT_EQ(HsmTranslatePin("TPK.D1", "ZPK.HOST", kPan, "0123456789ABCDEFAA", out), -1);
    EXPECT_EQ(HsmTranslatePin("TPK.D1", "ZPK.HOST", kPan, "0123456789ABCDEX", out), -1);
}

// The clear block of format 0, read back with the test's own key outside the module.
TEST_F(Hsm, PinBlocksAreFormat0) {
    std::string clear = Import("TPK.KAT");
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(std::stoi(clear.substr(2 * i, 2), nullptr, 16));
    struct Case {
        const char *pan, *pin, *clear_block;
    } cases[] = {
        {"43219876543210987", "1234", "0412AC89ABCDEF67"},
        {"123456789012", "1234", "041235DCBA9876FE"},  // eleven digits without the check digit
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pan);
        char block[17];
        ASSERT_EQ(HsmEncryptPin("TPK.KAT", c.pan, c.pin, block), 0);
        unsigned char enc[8], out[8];
        for (int i = 0; i < 8; ++i)
            enc[i] = static_cast<unsigned char>(std::stoi(std::string(block + 2 * i, 2), nullptr, 16));
        EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        ASSERT_EQ(EVP_DecryptUpdate(ctx, out, &n, enc, 8), 1);
        EVP_CIPHER_CTX_free(ctx);
        char hex[17];
        for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", out[i]);
        EXPECT_STREQ(hex, c.clear_block);
    }
}

TEST_F(Hsm, RetailMacOfTheStandardsExampleAndOneChangedByte) {
    // ISO/IEC 9797-1 MAC algorithm 3, padding method 1: K 0123456789ABCDEF, K' FEDCBA9876543210,
    // "Now is the time for all " gives A1C72E74EA3FA9B6.
    char kcv[7], mac[17], other[17];
    ASSERT_EQ(HsmImportKey("ZAK.EXAMPLE", "0123456789ABCDEFFEDCBA9876543210", kcv), 0);
    std::string data = "Now is the time for all ";
    ASSERT_EQ(HsmMac("ZAK.EXAMPLE", reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac), 0);
    EXPECT_STREQ(mac, "A1C72E74EA3FA9B6");
    for (size_t i = 0; i < data.size(); ++i) {
        std::string changed = data;
        changed[i] ^= 0x01;
        ASSERT_EQ(HsmMac("ZAK.EXAMPLE", reinterpret_cast<const unsigned char *>(changed.data()), changed.size(), other),
                  0);
        EXPECT_STRNE(mac, other) << i;
    }
    EXPECT_EQ(HsmMac("ZAK.NONE", reinterpret_cast<const unsigned char *>(data.data()), data.size(), mac), -1);
}

// The security functions on the message in pgCommArea.
void Load(const zevtest::Message &m) {
    memset(pgCommArea, 0, sizeof pgCommArea);
    memcpy(pgCommArea, m.buf.data(), static_cast<size_t>(m.length()));
}
std::string Get(const char *name) { return _FunFmlGet(const_cast<char *>(name)); }

TEST_F(Hsm, DeviceMacsAreMadeAndCheckedAndPinBlocksGoToTheHostKey) {
    Import("TAK.D1");
    Import("TPK.D1");
    Import("ZPK.HOST");
    char block[17];
    ASSERT_EQ(HsmEncryptPin("TPK.D1", kPan, "2468", block), 0);
    zevtest::Message m;
    m.set("sDevID", "D1").set("sAccNo", kPan).set("sTranAmt", "000000010000").set("sPinBlock", block);
    Load(m);
    ASSERT_EQ(_FunProMac_Frt(), 0);
    ASSERT_EQ(Get("sMac").size(), 16u);
    EXPECT_EQ(_FunCheckMac_Bhd(), 0);
    // One changed byte of the body, or another MAC, is refused.
    std::string mac = Get("sMac");
    _ZEVFmlSet(const_cast<char *>("sTranAmt"), const_cast<char *>("000000010001"));
    EXPECT_EQ(_FunCheckMac_Bhd(), -1);
    _ZEVFmlSet(const_cast<char *>("sTranAmt"), const_cast<char *>("000000010000"));
    EXPECT_EQ(_FunCheckMac_Bhd(), 0);
    std::string wrong = mac;
    wrong[15] = wrong[15] == '0' ? '1' : '0';
    _ZEVFmlSet(const_cast<char *>("sMac"), wrong.data());
    EXPECT_EQ(_FunCheckMac_Bhd(), -1);
    // A device without keys, or an id out of form, is refused.
    _ZEVFmlSet(const_cast<char *>("sDevID"), const_cast<char *>("D2"));
    EXPECT_EQ(_FunCheckMac_Bhd(), -1);
    _ZEVFmlSet(const_cast<char *>("sDevID"), const_cast<char *>("../D1"));
    EXPECT_EQ(_FunCheckMac_Bhd(), -1);

    HsmResetCalls();
    EXPECT_EQ(
        _FunConvertPINBlock(const_cast<char *>("D1"), const_cast<char *>(kPan), block, const_cast<char *>("PASSWORD")),
        0);
    EXPECT_EQ(HsmCalls(HSM_OP_PIN_TRANSLATE), 1);
    EXPECT_EQ(HsmComparePin("ZPK.HOST", kPan, Get("PASSWORD").c_str(), "2468"), 0);
    EXPECT_EQ(
        _FunConvertPINBlock(const_cast<char *>("D1"), const_cast<char *>(kPan), block, const_cast<char *>("sOther")),
        -1);
    EXPECT_EQ(_FunConvertPINBlock(const_cast<char *>("D2"), const_cast<char *>(kPan), block,
                                  const_cast<char *>("NEW_PASSWORD")),
              -1);
    EXPECT_EQ(Get("NEW_PASSWORD"), "");
}

TEST_F(Hsm, TheLink440MacCoversTheMessageTypeAndTheBody) {
    Import("ZAK.440");
    zevtest::Message m;
    m.set("CS_mestypeid", "0200").set("CS_pri_acct_num", kPan).set("CS_amt_trans", "000000010000");
    Load(m);
    ASSERT_EQ(MacDeal(const_cast<char *>("0200")), 0);
    std::string mac = Get("Mac_Out");
    ASSERT_EQ(mac.size(), 16u);
    _ZEVFmlSet(const_cast<char *>("CS_msg_authncode"), mac.data());
    ASSERT_EQ(MacDeal(const_cast<char *>("0200")), 0);  // the MAC fields are not covered
    EXPECT_EQ(Get("Mac_Out"), mac);
    ASSERT_EQ(MacDeal(const_cast<char *>("0210")), 0);
    EXPECT_NE(Get("Mac_Out"), mac);
    _ZEVFmlSet(const_cast<char *>("CS_amt_trans"), const_cast<char *>("000000010001"));
    ASSERT_EQ(MacDeal(const_cast<char *>("0200")), 0);
    EXPECT_NE(Get("Mac_Out"), mac);
}

}  // namespace
