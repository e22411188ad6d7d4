// Merging an answer into a saved context in one pass gives byte for byte what setting the answer's
// fields one by one gives, on hand-picked bodies and on random ones.
#include "../trnunion.h"

#include "globle_zev30.h"
#include "kol.h"
#include "kolpack.h"
#include "kolsys.h"
#include "zev30.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

// A whole message whose body is the given text (not checked: it may be broken on purpose).
std::vector<char> Message(const std::string &body) {
    std::vector<char> m(iMSGBUFSIZE, '\0');
    reinterpret_cast<MSGHEAD *>(m.data())->iBodylen = static_cast<short>(body.size());
    memcpy(m.data() + iMSGHEADLEN, body.data(), body.size());
    return m;
}

std::string Body(const std::vector<char> &m) {
    return std::string(m.data() + iMSGHEADLEN, static_cast<size_t>(reinterpret_cast<const MSGHEAD *>(m.data())->iBodylen));
}

// The merged body both ways; fails the test when they differ.
std::string Merged(const std::string &context, const std::string &answer, const std::string &trace) {
    std::vector<char> one = Message(context), ref = Message(context), ans = Message(answer);
    trn::union_fields(one.data(), ans.data());
    trn::union_by_fields(ref.data(), ans.data());
    EXPECT_EQ(Body(one), Body(ref)) << trace;
    EXPECT_EQ(one[iMSGHEADLEN + Body(one).size()], '\0') << trace;
    return Body(one);
}

struct Home : zevtest::TempHome {
    Home() { snprintf(sgDebugFile, sizeof sgDebugFile, "union.debug"); }
    std::string log() const { return zevtest::ReadFile(debug("union.debug")); }
};

TEST(FieldUnion, WhatSettingFieldByFieldGives) {
    Home home;
    const std::string big(20000, 'x');
    struct Case {
        const char *what;
        std::string context, answer, merged;
    } cases[] = {
        {"changed fields move to the end in answer order", "<A>1</A><B>2</B><K>k</K>", "<B>3</B><A>4</A>",
         "<K>k</K><B>3</B><A>4</A>"},
        {"a field twice in the answer: its last value, at its last place", "<A>1</A><C>0</C>",
         "<A>2</A><B>x</B><A>3</A>", "<C>0</C><B>x</B><A>3</A>"},
        {"a name twice in the context: each set takes the first one left", "<A>1</A><A>2</A><C>0</C>",
         "<A>3</A>", "<A>2</A><C>0</C><A>3</A>"},
        {"... and a second set the next", "<A>1</A><A>2</A>", "<A>3</A><A>4</A>", "<A>3</A><A>4</A>"},
        {"a value holding tags stays one value", "<K>k</K>", "<C><K>x</K></C>", "<K>k</K><C><K>x</K></C>"},
        {"a name that is no field name is skipped", "<K>k</K>", "<a<b>v</a<b><C>c</C>", "<K>k</K><C>c</C>"},
        {"the answer's broken tail is not read", "<K>k</K>", "<C>c</C><D>unclosed", "<K>k</K><C>c</C>"},
        {"a field that does not fit is skipped, a later one that fits is not", "<CTX>" + big + "</CTX>",
         "<HUGE>" + std::string(15000, 'h') + "</HUGE><S>s</S>", "<CTX>" + big + "</CTX><S>s</S>"},
        {"replacing a large field makes room", "<CTX>" + big + "</CTX>", "<CTX>y</CTX><HUGE>" + big + "</HUGE>",
         "<CTX>y</CTX><HUGE>" + big + "</HUGE>"},
        {"a broken context merges field by field", "<K>k</K><U>open", "<C>c</C>", "<K>k</K><U>open<C>c</C>"},
        {"an empty answer leaves the context", "<K>k</K>", "", "<K>k</K>"},
    };
    for (const Case &c : cases) EXPECT_EQ(Merged(c.context, c.answer, c.what), c.merged) << c.what;
    std::string log = home.log();
    EXPECT_NE(log.find("ZEVFmlUnion: 字段[a<b]长度[1]无法并入现场"), std::string::npos);
    EXPECT_NE(log.find("ZEVFmlUnion: 字段[HUGE]长度[15000]无法并入现场"), std::string::npos);
}

// Random bodies over a few names (so fields repeat in both), values with tag-like text, now and then
// a value large enough to hit the size limit, a name that is no field name, a NUL or a broken tail.
std::string RandomBody(std::mt19937 &rng, int elements) {
    static const char *names[] = {"A", "B", "AB", "AMT", "KEEP", "sZevRespCode", "a<b", "N1", "N2", "N3"};
    static const char *pieces[] = {"x", "12", "<A>", "</B>", "<", ">", "/", "</AB", "abc", " "};
    std::string body;
    for (int i = 0; i < elements; ++i) {
        std::string name = names[rng() % 10];
        std::string value;
        if (rng() % 12 == 0) value.assign(2000 + rng() % 10000, 'v');
        for (unsigned k = rng() % 6; k > 0; --k) value += pieces[rng() % 10];
        body += "<" + name + ">" + value + "</" + name + ">";
    }
    switch (rng() % 30) {
        case 0: body += "<OPEN>tail"; break;
        case 1: body.insert(body.size() / 2, 1, '\0'); break;
        case 2: body += "garbage"; break;
    }
    if (body.size() > static_cast<size_t>(iMAXBODYLEN)) body.resize(iMAXBODYLEN);
    return body;
}

TEST(FieldUnion, OnePassEqualsFieldByFieldOnRandomBodies) {
    Home home;
    std::mt19937 rng(20240518);
    for (int round = 0; round < 1500; ++round) {
        std::string context = RandomBody(rng, static_cast<int>(rng() % 30));
        std::string answer = RandomBody(rng, static_cast<int>(rng() % 30));
        Merged(context, answer, "round " + std::to_string(round));
        if (HasFailure()) break;
    }
}

}  // namespace
