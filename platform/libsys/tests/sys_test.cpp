// The process helpers: the core-file limit of platform processes.
#include "zevplat.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>

namespace {

// A core file of a daemon would hold keys and card data: ZevNoCoreFiles sets the limit to 0, soft and
// hard, and only ZEV_ALLOW_CORE=1 keeps the limits the process had.
TEST(CoreFiles, LimitIsZeroUnlessTheNodeAllowsCores) {
    struct {
        const char *allow;  // ZEV_ALLOW_CORE; nullptr: unset
        bool kept;
    } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"yes", false}, {"11", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.allow != nullptr ? std::string("ZEV_ALLOW_CORE=") + c.allow : "ZEV_ALLOW_CORE unset");
        int rc = zevtest::RunInChild([&] {
            struct rlimit start;
            if (getrlimit(RLIMIT_CORE, &start) != 0) return 10;
            if (start.rlim_max == 0) start.rlim_max = 1 << 20;  // only root can raise it
            start.rlim_cur = start.rlim_max;
            if (setrlimit(RLIMIT_CORE, &start) != 0) return 11;
            if (c.allow != nullptr)
                setenv("ZEV_ALLOW_CORE", c.allow, 1);
            else
                unsetenv("ZEV_ALLOW_CORE");
            if (ZevNoCoreFiles() != 0) return 12;
            struct rlimit after;
            if (getrlimit(RLIMIT_CORE, &after) != 0) return 10;
            if (c.kept) return after.rlim_cur == start.rlim_cur && after.rlim_max == start.rlim_max ? 0 : 1;
            return after.rlim_cur == 0 && after.rlim_max == 0 ? 0 : 1;
        });
        if (rc == 11) GTEST_SKIP() << "the core-file limit cannot be raised above 0 here";
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
