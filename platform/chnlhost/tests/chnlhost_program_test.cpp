// ChnlHost, the small channel process: one message through libconv205 from standard input.
#include "chnlfixture.h"

#include <string>

using namespace chnltest;

namespace {

class ChnlHostProgram : public ChnlTest {
protected:
    // The plug-in option goes before the test's own arguments. A test that needs another plug-in
    // path calls RunProgram directly.
    zevtest::Run Host(const std::vector<std::string> &args, const std::string &input) {
        std::vector<std::string> all = {"-l", zevtest::BuildPath("lib/libconv205.so")};
        all.insert(all.end(), args.begin(), args.end());
        return zevtest::RunProgram(zevtest::BuildPath("bin/ChnlHost"), all, input);
    }
};

TEST_F(ChnlHostProgram, ConvertsARequestAndAReply) {
    // The pieces add up to 579 bytes, the record length of unpack layout 4020102, which serves
    // inner code 405200.
    std::string record = std::string("TINQ00") + "ATM00017" + "101" + "000123" + "2026121614" + "T00009" + "051" +
                         "001" + "501" + std::string(40, ' ') + std::string(19, '1') + std::string(16, 'P') +
                         std::string(37, '2') + std::string(104, '3') + "156" + std::string(256, ' ') +
                         std::string(40, ' ') + std::string(16, 'M');
    zevtest::Run in = Host({"-i"}, record);
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_NE(in.err.find("aTrncode=[405200] BusiNum=[10007] switch_mq=[806]"), std::string::npos) << in.err;
    // rfind with position 0 can match only at the start, so this checks that the output begins
    // with these two elements in this order.
    EXPECT_EQ(in.out.rfind("<sTranCode>TINQ00</sTranCode><sDevID>ATM00017</sDevID>", 0), 0u) << in.out;
    EXPECT_NE(in.out.find("<sMac>MMMMMMMMMMMMMMMM</sMac>"), std::string::npos);

    zevtest::Run out = Host({"-o", "-B", "10007", "-T", "405200"}, "<sTranCode>TINQ00</sTranCode><sCurrency>156</sCurrency>");
    ASSERT_EQ(out.status, 0) << out.err;
    // Only two fields are supplied, yet the record has the full 599 bytes of pack layout 4020101,
    // because absent fields still take their width.
    ASSERT_EQ(out.out.size(), 599u);
    EXPECT_EQ(out.out.substr(0, 6), "TINQ00");
    // Offset 260 counts from 0, so the currency takes record positions 261 to 263.
    EXPECT_EQ(out.out.substr(260, 3), "156");
}

TEST_F(ChnlHostProgram, RefusalsAndUsage) {
    zevtest::Run unknown = Host({"-i", "-e", "NOPE00"}, "NOPE00");
    EXPECT_EQ(unknown.status, 1);
    // Code 040003 of business 10006 has an unpack layout but no pack layout, so the outgoing
    // direction finds no row.
    zevtest::Run no_layout = Host({"-o", "-B", "10006", "-T", "040003"}, "<a>1</a>");
    EXPECT_EQ(no_layout.status, 1);
    // Both directions at once, or -o without -T, are usage errors with status 2, while a failed
    // conversion or load gives 1.
    EXPECT_EQ(Host({"-i", "-o"}, "").status, 2);
    EXPECT_EQ(Host({"-o", "-B", "10007"}, "").status, 2);
    zevtest::Run missing = zevtest::RunProgram(zevtest::BuildPath("bin/ChnlHost"), {"-l", "/nonexistent/libx.so", "-i"}, "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot load the plug-in"), std::string::npos);
}

}  // namespace
