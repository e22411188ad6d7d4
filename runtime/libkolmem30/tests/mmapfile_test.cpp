// The shared mapped file: exact size, zero fill, contents kept, racing creators.
#include "ipchome.h"
#include "kolmem.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using kolmemtest::IpcHome;

// Only an exact size match keeps the old bytes: ten bytes mapped at 10 survive, while three mapped
// at 8 and sixteen mapped at 4 both come back as zeros.
TEST(MappedFile, SizesAndContents) {
    struct Case {
        const char *name;
        const char *before;  // nullptr: no file
        size_t size;
        std::string after;   // the file's contents once mapped
    } cases[] = {
        {"missing: created zero-filled", nullptr, 36, std::string(36, '\0')},
        {"right size: kept", "0123456789", 10, "0123456789"},
        {"shorter: zero-filled to the size", "abc", 8, std::string(8, '\0')},
        {"longer: zero-filled and cut", "0123456789abcdef", 4, std::string(4, '\0')},
    };
    // With the mask cleared the kernel strips no permission bits, so the 0600 expected below has
    // to come from the call itself.
    const mode_t umask_before = umask(0);  // the mode must not depend on the umask
    for (const auto &c : cases) {
        IpcHome home;
        std::string path = home.path("etc/shmBalComm");
        if (c.before != nullptr) zevtest::WriteFile(path, c.before, 0660);
        char *p = CreateMmapShm(path.c_str(), nullptr, c.size);
        ASSERT_NE(p, nullptr) << c.name;
        EXPECT_EQ(std::string(p, c.size), c.after) << c.name;
        p[0] = 'W';  // shared: the write reaches the file
        // The whole file is compared, so its length is checked too: the ten digits must read back
        // as W123456789, and the cut file as just four bytes.
        EXPECT_EQ(zevtest::ReadFile(path), "W" + c.after.substr(1)) << c.name;
        munmap(p, c.size);
        if (c.before == nullptr) {
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << c.name;  // the node's user's only
        }
    }
    umask(umask_before);
}

TEST(MappedFile, FailuresAnswerNull) {
    IpcHome home;
    std::string missing_dir = home.path("no/such/dir/file");
    EXPECT_EQ(CreateMmapShm(missing_dir.c_str(), nullptr, 36), nullptr);
    EXPECT_TRUE(home.logged("open() " + missing_dir + " errno=[2][No such file or directory]"));
    if (getuid() != 0) {  // root reads and writes any file
        std::string locked = home.path("etc/locked");
        zevtest::WriteFile(locked, "x", 0);
        // The failed open above has already written to the log, so silence is shown by comparing
        // the log before and after, not by expecting it to be empty.
        std::string before = home.log();
        EXPECT_EQ(CreateMmapShm(locked.c_str(), nullptr, 1), nullptr);
        EXPECT_EQ(home.log(), before) << "an inaccessible file is refused without a log line";
    }
}

// The creators block on a pipe until all eight have been started, then race for the same missing
// file. Each adds one to the first int of the mapping, so a final count of 8 shows that no creator
// cleared the bytes after another had written.
TEST(MappedFile, CreatorsRacingForANewFileAllSucceedAndWipeNothing) {
    IpcHome home;
    constexpr int kCreators = 8;
    constexpr size_t kSize = 1 << 20;  // large enough that creating it takes a while
    for (int round = 0; round < 10; ++round) {
        std::string path = home.path("etc/race" + std::to_string(round));
        int go[2];
        ASSERT_EQ(pipe(go), 0);
        // A process that found the file at a partial size would take it for an old file and zero-fill it.
        pid_t watcher = zevtest::Spawn([&] {
            // Polls until the file appears and judges the first size it sees: 1048576 bytes exits
            // with 0, anything else, such as a still empty file, with 5.
            for (;;) {
                struct stat st;
                if (stat(path.c_str(), &st) < 0) continue;
                return static_cast<size_t>(st.st_size) == kSize ? 0 : 5;
            }
        });
        std::vector<pid_t> kids;
        for (int i = 0; i < kCreators; ++i) {
            kids.push_back(zevtest::Spawn([&] {
                char c;
                if (read(go[0], &c, 1) != 1) return 3;
                char *p = CreateMmapShm(path.c_str(), nullptr, kSize);
                if (p == nullptr) return 2;
                // The processes share this int; a plain increment could lose one of two
                // simultaneous additions, which would look like a wipe.
                __atomic_fetch_add(reinterpret_cast<int *>(p), 1, __ATOMIC_SEQ_CST);
                return 0;
            }));
        }
        ASSERT_EQ(write(go[1], std::string(kCreators, 'g').data(), kCreators), kCreators);
        for (pid_t k : kids) EXPECT_EQ(zevtest::WaitChild(k), 0) << "round " << round;
        EXPECT_EQ(zevtest::WaitChild(watcher, 5000), 0) << "the file showed up before it was whole, round " << round;
        close(go[0]);
        close(go[1]);
        std::string file = zevtest::ReadFile(path);
        ASSERT_EQ(file.size(), kSize);
        int count = 0;
        memcpy(&count, file.data(), sizeof count);
        EXPECT_EQ(count, kCreators) << "a late creator wiped what an early one wrote, round " << round;
    }
}

}  // namespace
