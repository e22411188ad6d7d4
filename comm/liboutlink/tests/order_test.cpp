// liboutlink exports a placeholder _FunGetKey. Built twice: libpeerwire linked ahead of liboutlink
// (as the outbound programs link them) and behind it; in both the name gives the real match key.
#include "outlink.h"
#include "zev30.h"
#include "zevmatch.h"

#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <string>
#include <vector>

extern "C" {
// The pairing store code uses this pointer without defining it, so the program that links the
// library supplies it; null means no store is attached.
char *ptrAsCommStart = nullptr;
int pgAsCommSemid = -1;
}

namespace {

// Names come in load order, which for libraries linked at start is also the order symbols are
// searched in.
std::vector<std::string> Loaded() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *arg) {
            static_cast<std::vector<std::string> *>(arg)->push_back(info->dlpi_name);
            // Any value but 0 would end the walk at this object.
            return 0;
        },
        &names);
    return names;
}

// The slash in front of lib ties the match to the start of a file name; -1 when nothing matches.
int Index(const std::vector<std::string> &names, const std::string &lib) {
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].find("/" + lib) != std::string::npos) return (int)i;
    return -1;
}

TEST(PlaceholderKey, GivesTheRealKeyWhateverTheLinkOrder) {
    auto names = Loaded();
    int peerwire = Index(names, "libpeerwire.so"), outlink = Index(names, "liboutlink.so");
    ASSERT_GE(peerwire, 0);
    ASSERT_GE(outlink, 0);
    Dl_info where{};
    // RTLD_DEFAULT searches as an ordinary call would, and dladdr then tells which library won.
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "_FunGetKey"), &where), 0);
#ifdef ZEV_ORDER_PEERWIRE_FIRST
    ASSERT_LT(peerwire, outlink) << "the order of the outbound programs";
    EXPECT_NE(std::string(where.dli_fname).find("libpeerwire.so"), std::string::npos);
#else
    ASSERT_LT(outlink, peerwire) << "the wrong order";
    EXPECT_NE(std::string(where.dli_fname).find("liboutlink.so"), std::string::npos) << "the placeholder is found first";
#endif
    static char buf[iMSGBUFSIZE];
    memcpy(buf + iMSGHEADLEN, "1234ABCD", 8);
    reinterpret_cast<MSGHEAD *>(buf)->iBodylen = 8;
    char key[kZevMatchKeyRoom] = "x";
    EXPECT_EQ(_FunGetKey('7', (char *)"wa", key, buf), 0);
    EXPECT_STREQ(key, "1234");
    // The failed call must also empty key, which still holds 1234 from the call before.
    EXPECT_EQ(_FunGetKey('Q', (char *)"wa", key, buf), -1);
    EXPECT_STREQ(key, "");
}

}  // namespace
