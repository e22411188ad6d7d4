// The ISO 8583 layouts of channels 406, 407 and 440: the bytes a PACK writes, the tagged fields an
// UNPACK builds, the differences between the channels, every refusal, and the trace lines.
#include "cardconvtest.h"

#include <vector>

namespace {

using namespace cardconvtest;

INSTANTIATE_TEST_SUITE_P(Libraries, CardConv, ::testing::ValuesIn(kLibraries), LibraryName);

// ---- the withdrawal request to host 440 ----

const char kBitmap0200[] = "F238048128E09A100000000000000001";  // 1 (secondary), 2-4, 7, 11-13, 22, 25, 32,
                                                                 // 35, 37, 41-43, 49, 52, 53, 55, 60, 128
const char kName43[] = "BANK BRANCH 1, MAIN STREET     SHANGHAI ";  // 40 characters

void Source0200() {
    Source({{"CS_mestypeid", "0200"},
            {"CS_primary_act_num", "6222021234567890123"},
            {"CS_processing_code", "010000"},
            {"CS_amt_trans", "000000010000"},
            {"CS_tran_date_time", "1216142300"},
            {"CS_systrc_audit_num", "000123"},
            {"CS_time_local_trans", "142300"},
            {"CS_date_local_trans", "1216"},
            {"CS_posentry_mod_cod", "021"},
            {"CS_pos_cond_code", "00"},
            {"CS_acq_inst_id_code", "01020000"},
            {"CS_track_2_data", "6222021234567890123=28121011234"},
            {"CS_retrivl_refnum", "615314230012"},
            {"CS_cardacpt_termid", "ATM00001"},
            {"CS_card_accptrid", "BANK00000000001"},
            {"CS_cardacpt_nameadd", kName43},
            {"CS_currcy_codetrans", "156"},
            {"CS_pin_data", "9AB3C40D15E6F708"},
            {"CS_sec_ctrlinfo", "2600000000000000"},
            {"CS_ICC_data", "9F2608A1B2C3D4E5F60718"},
            {"CS_reserved", "22000001"},
            {"CS_msg_authncode", "0011223344556677"}});
}

// The message as the host expects it, element by element.
std::string Wire0200() {
    return std::string("0200") + Bytes("F238048128E09A100000000000000001") +
           "19" "6222021234567890123" + "010000" + "000000010000" + "1216142300" + "000123" + "142300" + "1216" +
           "021" + "00" + "08" "01020000" + "31" "6222021234567890123=28121011234" + "615314230012" + "ATM00001" +
           "BANK00000000001" + kName43 + "156" + Bytes("9AB3C40D15E6F708") + "2600000000000000" +
           "011" + Bytes("9F2608A1B2C3D4E5F60718") + "008" "22000001" + Bytes("0011223344556677");
}

TEST_P(CardConv, Withdrawal0200On440PacksByteForByteAndUnpacksBack) {
    Source0200();
    const std::string source(pgCommArea + iMSGHEADLEN, static_cast<size_t>(Head(pgCommArea)->iBodylen));
    ASSERT_EQ(LayoutOf(440)(PACK, const_cast<char *>(kBitmap0200)), 0) << Log();
    const std::string wire = Converted();
    EXPECT_EQ(wire, Wire0200());
    EXPECT_EQ(wire.substr(0, 4), "0200");                               // message type at 0
    EXPECT_EQ(wire.substr(4, 16), Bytes(kBitmap0200));                  // 16-byte bitmap at 4
    EXPECT_EQ(wire.substr(20, 21), "196222021234567890123");            // field 2 at 20
    EXPECT_EQ(wire.substr(wire.size() - 8), Bytes("0011223344556677"));  // field 128 last
    // The source is only read.
    EXPECT_EQ(std::string(pgCommArea + iMSGHEADLEN, source.size()), source);

    // The host's bytes come back as the same tagged values, in ascending field order after the type.
    const std::vector<char> request(pgCommArea, pgCommArea + iMSGBUFSIZE);
    Received(wire);
    ASSERT_EQ(LayoutOf(440)(UNPACK, const_cast<char *>("")), 0) << Log();
    const std::string body = Converted();
    EXPECT_EQ(body.rfind("<CS_mestypeid>0200</CS_mestypeid><CS_primary_act_num>", 0), 0u) << body;
    EXPECT_EQ(strlen(pgNewCommArea + iMSGHEADLEN), body.size());  // NUL-terminated
    int at = 0, fields = 0;
    const char *name, *value;
    int namelen, vallen;
    while (FmlNext(pgNewCommArea, &at, &name, &namelen, &value, &vallen) == 0) {
        const std::string n(name, static_cast<size_t>(namelen));
        char want[iMSGBUFSIZE];
        ASSERT_EQ(FmlGet(const_cast<char *>(n.c_str()), want, const_cast<char *>(request.data())), 0) << n;
        EXPECT_EQ(std::string(value, static_cast<size_t>(vallen)), want) << n;
        ++fields;
    }
    EXPECT_EQ(fields, 22);
}

// ---- the answer 0210: an 8-byte bitmap and the optional field 44 ----

TEST_P(CardConv, Answer0210ClearsTheEmptyOptionalFieldOn440Only) {
    // 2-4, 7, 11-13, 32, 37, 39, 41, 44; CS_addtnl_respcode is empty.
    const char bitmap[] = "723800010A900000";
    struct {
        short chnl;
        std::string map, field44;
    } cases[] = {
        {406, Bytes("723800010A900000"), "00"},
        {407, Bytes("723800010A900000"), "00"},
        {440, Bytes("723800010A800000"), ""},
    };
    for (const auto &c : cases) {
        Source({{"CS_mestypeid", "0210"},
                {"CS_primary_act_num", "6222021234567894"},
                {"CS_processing_code", "12"},
                {"CS_amt_trans", "100"},
                {"CS_tran_date_time", "1216142300"},
                {"CS_systrc_audit_num", "123"},
                {"CS_time_local_trans", "142300"},
                {"CS_date_local_trans", "1216"},
                {"CS_acq_inst_id_code", "010"},
                {"CS_retrivl_refnum", "615314230012"},
                {"CS_resp_code", "0"},
                {"CS_cardacpt_termid", "ATM0000123"},
                {"CS_addtnl_respcode", ""}});
        ASSERT_EQ(Pack(c.chnl, bitmap), 0) << c.chnl << Log();
        EXPECT_EQ(Converted(), "0210" + c.map + "16" "6222021234567894" + "000012" + "000000000100" + "1216142300" +
                                   "000123" + "142300" + "1216" + "03" "010" + "615314230012" + "0 " + "ATM00001" +
                                   c.field44)
            << c.chnl;
        EXPECT_EQ(Head(pgNewCommArea)->iBodylen, static_cast<short>(Converted().size()));
    }
}

// Fields the bitmap asks for but the tagged body lacks: written from the empty value, or left out
// when optional.
TEST_P(CardConv, MissingTaggedFieldsPackFromTheEmptyValue) {
    Source({{"CS_mestypeid", "0200"}, {"CS_processing_code", "310000"}});
    ASSERT_EQ(Pack(406, "7000000000000000"), 0) << Log();  // 2, 3, 4
    EXPECT_EQ(Converted(), "0200" + Bytes("6000000000000000") + "00" + "310000");
}

// ---- channel differences (UNPACK of one element behind "0200" and its bitmap) ----

std::string Message(int field, const std::string &element) {
    char map[16] = {};
    if (field > 64) SetBit(map, 0);
    SetBit(map, field - 1);
    return "0200" + std::string(map, field > 64 ? 16 : 8) + element;
}

TEST_P(CardConv, ChannelsDifferAsTheirTablesSay) {
    const std::string b150(150, 'x'), b201(201, 'y'), b101(101, 'z');
    const std::string icc255 = std::string(254, '\x9F') + '\x01';
    std::string hex510;
    for (int i = 0; i < 254; ++i) hex510 += "9F";
    hex510 += "01";
    struct Case {
        const char *what;
        int field;
        std::string element;
        const char *name;
        std::string value[3];  // 406, 407, 440; "" = refused
    } cases[] = {
        {"PAN of 20", 2, "20" + std::string(20, '1'), "CS_primary_act_num", {"", "", ""}},
        {"PAN of 19", 2, "19" + std::string(19, '2'), "CS_primary_act_num", {"", std::string(19, '2'), std::string(19, '2')}},
        {"PAN of 18", 2, "18" + std::string(18, '3'), "CS_primary_act_num", {std::string(18, '3'), std::string(18, '3'), std::string(18, '3')}},
        {"acquirer of 11", 32, "11" "01020000000", "CS_acq_inst_id_code", {"", "01020000000", "01020000000"}},
        {"currency of 16", 51, "ABCDEFGHIJKLMNOP", "CS_currcycode_usracc", {"ABC", "ABCDEFGHIJKLMNOP", "ABC"}},
        {"field 60 of 150", 60, "150" + b150, "CS_reserved", {b150, "", ""}},
        {"field 61 of 201", 61, "201" + b201, "CS_ch_authinfo", {b201, "", ""}},
        {"field 62 of 201", 62, "201" + b201, "CS_switching_data", {b201, "", ""}},
        {"field 121 of 101", 121, "101" + b101, "CS_national_swresved", {b101, "", ""}},
        {"field 122 of 101", 122, "101" + b101, "CS_acq_instresvd", {b101, "", ""}},
        {"field 46", 46, "003abc", "CS_filed46", {"abc", "", ""}},
        {"field 104", 104, "006123456", "CS_Filed104", {"123456", "", ""}},
        {"field 120", 120, "002ok", "CS_ResField120", {"ok", "", ""}},
        {"chip data of 255 bytes", 55, "255" + icc255, "CS_ICC_data", {icc255, icc255, hex510}},
        {"chip data of 256 bytes", 55, "256" + icc255 + '\x02', "CS_ICC_data", {"", "", ""}},
        {"PIN block", 52, Bytes("9AB3C40D15E6F708"), "CS_pin_data", {"9AB3C40D15E6F708", "9AB3C40D15E6F708", "9AB3C40D15E6F708"}},
        {"terminal with blanks", 41, "ATM1    ", "CS_cardacpt_termid", {"ATM1    ", "ATM1    ", "ATM1    "}},
    };
    const short chnls[3] = {406, 407, 440};
    for (const Case &c : cases)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::string(c.what) + " on " + std::to_string(chnls[i]));
            Received(Message(c.field, c.element));
            const long rc = Unpack(chnls[i]);
            if (c.value[i].empty()) {
                EXPECT_EQ(rc, -1);
                EXPECT_EQ(NewField(c.name), "<missing>");
            } else {
                EXPECT_EQ(rc, 0) << Log();
                EXPECT_EQ(NewField(c.name), c.value[i]);
            }
        }
}

// ---- refusals ----

TEST_P(CardConv, PackRefusesShortSourcesAndBadBitmaps) {
    // A tagged body of 17 bytes: -1, the new body emptied, no line.
    memset(pgNewCommArea + iMSGHEADLEN, 'q', 64);
    Head(pgNewCommArea)->iBodylen = 64;
    Source({{"a", "0123456789"}});
    ASSERT_EQ(Head(pgCommArea)->iBodylen, 17);
    ClearLog();
    EXPECT_EQ(Pack(440, "7000000000000000"), -1);
    EXPECT_EQ(Head(pgNewCommArea)->iBodylen, 0);
    EXPECT_EQ(pgNewCommArea[iMSGHEADLEN], '\0');
    EXPECT_EQ(Log(), "");

    Source0200();
    for (const char *bad : {"", "7238", "723800010892000", "72380001089200001", "7238000108920G00",
                            "F238048128E09A10",                    // the first bit asks for 32 digits
                            "7238048128E09A100000000000000001",    // 32 digits without the first bit
                            "F238048128E09A10000000000000000100"}) {
        ClearLog();
        EXPECT_EQ(Pack(440, bad), -1) << bad;
        EXPECT_EQ(Head(pgNewCommArea)->iBodylen, 0) << bad;
        EXPECT_NE(Log().find("bitmap text"), std::string::npos) << bad;
    }
    EXPECT_EQ(Pack(440, nullptr), -1);

    // A source body length outside the buffer.
    Head(pgCommArea)->iBodylen = static_cast<short>(iMAXBODYLEN + 1);
    EXPECT_EQ(Pack(440, kBitmap0200), -1);
    EXPECT_NE(Log().find("source body length"), std::string::npos);
}

TEST_P(CardConv, PackRefusesValuesAboveTheRowMaximum) {
    std::string hex512;
    for (int i = 0; i < 256; ++i) hex512 += "A5";
    struct {
        short chnl;
        const char *bitmap, *name;
        std::string value;
        bool refused;
    } cases[] = {
        {440, "4000000000000000", "CS_primary_act_num", std::string(20, '4'), true},
        {406, "4000000000000000", "CS_primary_act_num", std::string(19, '4'), true},
        {407, "4000000000000000", "CS_primary_act_num", std::string(19, '4'), false},
        {440, "4000000000000200", "CS_ICC_data", hex512, true},             // 256 bytes
        {440, "4000000000000200", "CS_ICC_data", hex512.substr(2), false},  // 255 bytes
        {407, "4000000000000200", "CS_ICC_data", std::string(256, 'c'), true},
        {407, "4000000000000200", "CS_ICC_data", std::string(253, 'c') + "^0^^", false},  // 255 once un-escaped
        {406, "4000000000010000", "CS_addtnl_datapriv", std::string(513, 'k'), true},
        {406, "4000000000010000", "CS_addtnl_datapriv", std::string(5000, 'k'), true},
        {406, "4000000000010000", "CS_addtnl_datapriv", std::string(512, 'k'), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.value.size()) + " on " + std::to_string(c.chnl));
        Source({{"CS_mestypeid", "0200"}, {"CS_primary_act_num", "6222021234567894"}, {c.name, c.value}});
        ClearLog();
        EXPECT_EQ(Pack(c.chnl, c.bitmap), c.refused ? -1 : 0) << Log();
        if (c.refused) {
            EXPECT_NE(Log().find(std::string(c.name) + " of "), std::string::npos) << Log();
        }
    }
}

TEST_P(CardConv, UnpackRefusesEveryTruncatedMessage) {
    // The whole request stays in the buffer behind the shortened body: only iBodylen says where the
    // received message ends, and nothing behind it may be read.
    const std::string wire = Wire0200();
    for (size_t n = 0; n < wire.size(); ++n) {
        Received(wire);
        Head(pgCommArea)->iBodylen = static_cast<short>(n);
        ClearLog();
        ASSERT_EQ(Unpack(440), -1) << n;
        EXPECT_NE(Log().find("refused"), std::string::npos) << n;
        EXPECT_EQ(Head(pgNewCommArea)->iBodylen, static_cast<short>(strlen(pgNewCommArea + iMSGHEADLEN))) << n;
    }
    Received(wire);
    EXPECT_EQ(LayoutOf(440)(UNPACK, nullptr), 0);  // UNPACK does not need the bitmap text

    for (short len : {static_cast<short>(-1), static_cast<short>(iMAXBODYLEN + 1)}) {
        Received(wire);
        Head(pgCommArea)->iBodylen = len;
        EXPECT_EQ(Unpack(440), -1) << len;
    }
}

TEST_P(CardConv, UnpackRefusalsAndTheirLines) {
    struct {
        const char *what;
        short chnl;
        std::string body, line;
    } cases[] = {
        {"field 8 has no row", 406, Message(8, "x"), "****严重错误 未找到该打解包配置项[008]"},
        {"field 64 has no row", 440, Message(64, "12345678"), "****严重错误 未找到该打解包配置项[064]"},
        {"field 46 unknown to 407", 407, Message(46, "003abc"), "****严重错误 未找到该打解包配置项[046]"},
        {"length digits not digits", 440, Message(2, "1x6222021234567"), "UNPACK [002] refused"},
        {"length above the maximum", 406, Message(2, "19" + std::string(19, '5')), "UNPACK [002] refused"},
        {"value holding its closing tag", 440, Message(48, "024</CS_addtnl_datapriv>xxx"),
         "CS_addtnl_datapriv cannot be set"},
        {"no bitmap", 440, "0200" + Bytes("72380001"), "the bitmap runs past"},
        {"half a secondary bitmap", 440, "0200" + Bytes("F238048128E09A100000"), "the bitmap runs past"},
    };
    for (const auto &c : cases) {
        Received(c.body);
        ClearLog();
        EXPECT_EQ(Unpack(c.chnl), -1) << c.what;
        EXPECT_NE(Log().find(c.line), std::string::npos) << c.what << "\n" << Log();
    }
}

TEST_P(CardConv, UnknownChannelIsRefusedAndLoggedFromLevel2) {
    Source0200();
    EXPECT_EQ(Pack(405, kBitmap0200), -1);
    EXPECT_NE(Log().find("未找到[405]该渠道8583打解包函数"), std::string::npos);
    ClearLog();
    igLogLevel = 1;
    EXPECT_EQ(Unpack(405), -1);
    EXPECT_EQ(Log(), "");
}

// ---- chip data in binary on 407 ----

TEST_P(CardConv, ChipDataRoundTripsAsBinaryOn407) {
    const std::string icc("\x9F\x26\x00\x5E\x01\x5E\x5E\x00\x00\x41", 10);
    const std::string wire = "0200" + Bytes("0000000000000200") + "010" + icc;
    Received(wire);
    ASSERT_EQ(LayoutOf(407)(UNPACK, const_cast<char *>("")), 0) << Log();
    const std::string tagged = NewField("CS_ICC_data");
    EXPECT_EQ(tagged, "\x9F\x26^0^^\x01^^^^^0^0A");

    Source({{"CS_mestypeid", "0200"}, {"CS_ICC_data", tagged}});
    ASSERT_EQ(LayoutOf(407)(PACK, const_cast<char *>("0000000000000200")), 0) << Log();
    EXPECT_EQ(Converted(), wire);
}

// ---- trace lines ----

TEST_P(CardConv, Level2TraceShowsNoSecret) {
    // A card number that fails the Luhn check and keys in hex: the log's own masking by value does
    // not know them, so only the layout's masking by field keeps them out.
    const std::string pan = "6222021234567890125", track2 = "6222021234567890125=28121011234567";
    const std::string track3 = "996222021234567890125=1561560000000000000003000000214000049120=000000000000";
    const std::string track1 = "B6222021234567890125^ZHANG/SAN^2812101";
    const std::string keys = "K1C3A2F09B8D7E6F5A4B3C2D1E0F9A8B7";
    const std::string pin = "9AB3C40D15E6F708", icc = "9F2608A1B2C3D4E5F60718";
    Source({{"CS_mestypeid", "0200"}, {"CS_primary_act_num", pan}, {"CS_track_2_data", track2},
            {"CS_track_3data", track3}, {"CS_track_1_data", track1}, {"CS_addtnl_datapriv", keys},
            {"CS_pin_data", pin}, {"CS_ICC_data", icc}});
    ASSERT_EQ(Pack(440, "4000000030091200"), 0) << Log();  // 2, 35, 36, 45, 48, 52, 55
    Received(Converted());
    ASSERT_EQ(Unpack(440), 0) << Log();
    const std::string log = Log();
    for (const std::string &secret : {pan, track2, track3, track1, keys, pin, icc, std::string("1234567890125"),
                                      std::string("2812101"), std::string("C3A2F09B8D7E"), std::string("C40D15E6")})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
    EXPECT_NE(log.find("PACK [035][" + std::string(track2.size(), '*') + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("UNPACK [052][" + std::string(16, '*') + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("PACK [036][" + std::string(track3.size(), '*') + "]"), std::string::npos) << log;
    EXPECT_NE(log.find("UNPACK BITMAP[4000000030091200]"), std::string::npos) << log;
    EXPECT_NE(log.find("UNPACK [001][0200]"), std::string::npos) << log;
}

}  // namespace
