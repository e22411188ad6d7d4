// The administration command: creating a node's area from its server file, showing, removing; what a
// program built with the kernel units exports for the layer.
#include "mbox.h"
#include "wyn.h"
#include "mailbox.h"
#include "zevtest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

struct Outcome {
    int code;
    std::string out;  // standard output and standard error
};

// Runs the built tool through the shell, so args is split into words there, and 2>&1 puts error
// text into the same string the tests search. The code is the tool's exit status, or -1 when the
// command did not exit normally.
Outcome Admin(const std::string &args) {
    std::string cmd = zevtest::BuildPath("bin/wynadmin") + " " + args + " 2>&1";
    Outcome r{-1, ""};
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // Only after reading to end of file: the output is then complete, and pclose waits for the
    // command and yields its status.
    int status = pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A node home with WYN_DIR and a key file, but no area yet.
class AdminHome : public ::testing::Test {
protected:
    // The settings go into the environment because both this process and the commands started by
    // Admin() must see the same home. The node and group numbers are cleared so that values
    // inherited from the caller's shell cannot change the results. The key file has to exist
    // before Key() can work, as ftok looks the file up.
    void SetUp() override {
        setenv("WYN_DIR", home.dir().c_str(), 1);
        unsetenv("AP_NODE_ID");
        unsetenv("WYN_GROUP_ID");
        zevtest::WriteKeyFile(home.path("etc/ipckey/wyn"));
    }
    // Also runs after a failed ASSERT, so an area left by a half-finished test goes away. This
    // process detaches first, and the removal comes while WYN_DIR still names this home.
    void TearDown() override {
        ZEVMBdetach();
        Wyn_Area_Remove(1);
        unsetenv("WYN_DIR");
        unsetenv("AP_NODE_ID");
    }
    // The tests find the IPC objects by key, independently of the layer: id 1 is the shared memory
    // segment, 2 and 3 are the two semaphore sets.
    key_t Key(int id) { return ftok(home.path("etc/ipckey/wyn").c_str(), id); }
    zevtest::TempHome home;
};

TEST_F(AdminHome, CreateShowAndRemoveANodesArea) {
    std::string sample = zevtest::ReadFile(WYN_SAMPLE_FILE);
    ASSERT_FALSE(sample.empty());
    zevtest::WriteFile(home.path("etc/wynsrv.cfg"), sample);
    Outcome r = Admin("-c");
    ASSERT_EQ(r.code, 0) << r.out;

    // Size 0 and no IPC_CREAT make this a pure lookup, so -1 from the same call further down
    // proves the segment is gone.
    int shmId = shmget(Key(1), 0, 0);
    ASSERT_GE(shmId, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shmId, IPC_STAT, &ds), 0);
    // The mask drops the status bits that Linux keeps in the same mode field.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
    EXPECT_EQ(ds.shm_perm.uid, geteuid());
    for (int id : {2, 3}) {
        int sem = semget(Key(id), 0, 0);
        ASSERT_GE(sem, 0);
        struct semid_ds sds;
        semctl(sem, 0, IPC_STAT, &sds);
        EXPECT_EQ(sds.sem_perm.mode & 0777, 0600u);
    }

    // Attaching makes this process the one reader of 210, while 800 gets a message but no reader;
    // the rows below differ in exactly that.
    ASSERT_EQ(ZEVMBattach(210), 0);
    std::string m = zevtest::Payload(1, 1104);
    ASSERT_EQ(ZEVMBwrite(m.data(), 1104, 210, 0, 12, 0), 0);
    ASSERT_EQ(ZEVMBwrite(m.data(), 1104, 800, 0, 12, 0), 0);
    r = Admin("-s");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("mailboxes 12/28"), std::string::npos) << r.out;
    // The one process is this test: the showing command does not count itself.
    EXPECT_NE(r.out.find("processes 1/256"), std::string::npos) << r.out;
    // The spacing follows the column widths in the tool's printf. Read as: depth 1, limit 1000,
    // 1104 bytes held, 1 reader, 0 waiting, 1 message and 1104 bytes in.
    EXPECT_NE(r.out.find("   210     1 ECHO            1    1000      1104       1       0          1         1104"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   800     1 ROUTE800        1    2000      1104       0       0"), std::string::npos) << r.out;

    r = Admin("-c");  // once only
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("exists"), std::string::npos) << r.out;
    r = Admin("-d");  // this process is still attached
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("1 processes are still attached"), std::string::npos) << r.out;
    ASSERT_EQ(ZEVMBdetach(), 0);
    r = Admin("-d");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(shmget(Key(1), 0, 0), -1);
    EXPECT_EQ(semget(Key(2), 0, 0), -1);
    EXPECT_EQ(semget(Key(3), 0, 0), -1);
    EXPECT_EQ(Admin("-s").code, 1);
    // An unknown option ends in the usage text with code 2, apart from the 1 of a failed
    // operation.
    EXPECT_EQ(Admin("-x").code, 2);
}

TEST_F(AdminHome, AServerFileOutsideItsLimitsMakesNoArea) {
    const std::string good = zevtest::ServerFile({{800, "ROUTE800", 1, 100}});
    // Changes the first match in a valid file, so each case has one fault. If the text is not
    // found, replace throws out_of_range instead of testing an unchanged file.
    auto with = [&good](const std::string &from, const std::string &to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char *name;
        std::string text;
        // Value of AP_NODE_ID for the case, null for unset. The "node" case pairs a bad number
        // with the valid file, so only the environment can cause the refusal.
        const char *env;
        const char *expect;
    } cases[] = {
        {"block size", with("BlockSize = 1024", "BlockSize = 10"), nullptr, "BlockSize must be"},
        {"store", with("MailShmSize = 4096", "MailShmSize = 16"), nullptr, "must hold a 32767-byte message"},
        {"no rows", with("800 ROUTE800 1 100 0 0 1 0 0\n", ""), nullptr, "holds no mailbox"},
        {"twice", with("[END]\n[MAILBOXCFG]\n", "[END]\n[MAILBOXCFG]\n800 AGAIN 1 5 0 0 1 0 0\n"), nullptr,
         "listed twice"},
        {"limit", with("1 100 0 0", "1 99999 0 0"), nullptr, "a mailbox's MaxMail"},
        {"node", good, "7", "AP_NODE_ID must be"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zevtest::WriteFile(home.path("etc/wynsrv.cfg"), c.text);
        if (c.env != nullptr)
            setenv("AP_NODE_ID", c.env, 1);
        else
            unsetenv("AP_NODE_ID");
        Outcome r = Admin("-c");
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
        // A refused file must leave no segment behind; the next case would otherwise fail because
        // an area exists, not for its own reason.
        EXPECT_EQ(shmget(Key(1), 0, 0), -1);
    }
    EXPECT_EQ(Admin("-c missing.cfg").code, 1);
    EXPECT_NE(Admin("-c ../wynsrv.cfg").out.find("must be a plain name"), std::string::npos);
}

TEST_F(AdminHome, TheNodeNumberOfTheAreaStartsItsFileSerials) {
    setenv("AP_NODE_ID", "2", 1);
    zevtest::WriteFile(home.path("etc/wynsrv.cfg"), zevtest::ServerFile({{800, "ROUTE800", 1, 100}}));
    ASSERT_EQ(Admin("-c").code, 0);
    unsetenv("AP_NODE_ID");  // the area keeps it, not the environment of each process
    ASSERT_EQ(ZEVMBattach(800), 0);
    EXPECT_EQ(igBusId, 2);
    unsigned a = 0, b = 0;
    // Node 2 gives serials from 2 * 1000000000 + 1, and each call takes the next one.
    EXPECT_EQ(ReqFileSer(&a), MBOX_DONE);
    EXPECT_EQ(ReqFileSer(&b), MBOX_DONE);
    EXPECT_EQ(a, 2000000001u);
    EXPECT_EQ(b, 2000000002u);
    Outcome r = Admin("-s");
    EXPECT_NE(r.out.find("node 2"), std::string::npos) << r.out;
    // The area shows the last serial handed out, not the next.
    EXPECT_NE(r.out.find("file serial 2000000002"), std::string::npos) << r.out;
}

TEST(AdminProgram, ExportsTheCallbacksAndTablesTheLayerCalls) {
    // Lists only the dynamic symbols the program itself defines, which are those a shared library
    // can bind to at run time.
    FILE *p = popen(("nm -D --defined-only " + zevtest::BuildPath("bin/wynadmin")).c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    // " T " marks a global function in the code section. The space before and the newline after
    // make the whole name match, so a C++-mangled name would fail.
    for (const char *fn : {"FindMbBynum", "FindMbByname", "WriteProcdscSpace", "AddSubProc", "DeleteProcdsc",
                           "ReqFileSer"})
        EXPECT_NE(out.find(std::string(" T ") + fn + "\n"), std::string::npos) << fn;
    // " B " marks zero-initialised data; a table given a nonzero initialiser would be listed as "
    // D " and fail here.
    for (const char *data : {"pgPubDsc", "pgMbHead", "pgProcHead", "mailboxcfg", "shacfg", "igBusId"})
        EXPECT_NE(out.find(std::string(" B ") + data + "\n"), std::string::npos) << data;
}

}  // namespace
