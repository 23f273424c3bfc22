// A peer ends with its owner, however the owner ends: a peer program (run,
// start) follows the process that SIMPEER_OWNER names, and a child tied with
// end_with_this_process ends with the process that forked it, also when the
// thread that forked it ended long before. Without the variable a started
// peer serves on after its starter ends, as a person's start from a shell
// does.
#include "simpeer/owner.h"

#include "shell.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A process that waits until it is killed: the owner of a peer in a case.
pid_t StartOwner()
{
    const pid_t pid = fork();
    if (pid == 0) {
        for (;;)
            pause();
    }
    return pid;
}

void EndOwner(pid_t owner)
{
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
}

// Whether the process runs (a zombie has ended).
bool Runs(pid_t pid)
{
    const std::string stat = w32::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to ms for the process to end; true when it did.
bool EndsWithin(pid_t pid, int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Runs(pid) && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Runs(pid);
}

using simpeer_test::Result;
using simpeer_test::Shell;

pid_t PidIn(const std::string& file)
{
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

const char* Canbus() { return std::getenv("CANBUS"); }

// ------------------------------------------------------------ peer programs

TEST(PeerOwner, AStartedPeerEndsWithTheProcessTheVariableNames)
{
    if (!Canbus())
        GTEST_SKIP() << "CANBUS names the program";
    w32::testing::TempDir dir("simpeer-owner");
    const pid_t owner = StartOwner();
    const Result started =
        Shell("SIMPEER_OWNER=" + std::to_string(owner) + " '" + Canbus() + "' start --dir " + dir.root().string());
    ASSERT_EQ(started.status, 0) << started.out;
    const pid_t peer = PidIn(dir.file("canbus.pid"));
    ASSERT_GT(peer, 0);
    // The starter ended; the peer serves while its owner runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Runs(peer));
    EndOwner(owner);
    EXPECT_TRUE(EndsWithin(peer, 1000));
    // It ended as on SIGTERM: the files that said it runs are gone.
    EXPECT_NE(Shell(std::string("'") + Canbus() + "' port --dir " + dir.root().string()).status, 0);
    EXPECT_FALSE(std::ifstream(dir.file("canbus.port")).good());
}

TEST(PeerOwner, APeerStartedWithoutAnOwnerServesOnAfterItsStarter)
{
    if (!Canbus())
        GTEST_SKIP() << "CANBUS names the program";
    w32::testing::TempDir dir("simpeer-owner");
    const std::string tool = std::string("env -u SIMPEER_OWNER '") + Canbus() + "' ";
    // Started by a shell that ends at once, as a person's command does.
    const Result started = Shell("sh -c \"" + tool + "start --dir " + dir.root().string() + "\"");
    ASSERT_EQ(started.status, 0) << started.out;
    const pid_t peer = PidIn(dir.file("canbus.pid"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Runs(peer));
    EXPECT_EQ(Shell(tool + "stop --dir " + dir.root().string()).status, 0);
    EXPECT_TRUE(EndsWithin(peer, 1000));
}

TEST(PeerOwner, AForegroundPeerEndsWithItsOwnerAndAGoneOwnerIsRefused)
{
    if (!Canbus())
        GTEST_SKIP() << "CANBUS names the program";
    const pid_t owner = StartOwner();
    const pid_t peer = fork();
    if (peer == 0) {
        setenv(simpeer::owner_variable, std::to_string(owner).c_str(), 1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(Canbus(), Canbus(), "run", "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Runs(peer));
    EndOwner(owner);
    EXPECT_TRUE(EndsWithin(peer, 1000));
    int status = 0;
    ASSERT_EQ(waitpid(peer, &status, 0), peer);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The owner is gone before the peer starts: it does not serve.
    const Result run = Shell("SIMPEER_OWNER=" + std::to_string(owner) + " '" + Canbus() + "' run --port 0");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("the owner " + std::to_string(owner) + " does not run"), std::string::npos) << run.out;
    EXPECT_EQ(Shell("SIMPEER_OWNER=x '" + std::string(Canbus()) + "' run --port 0").status, 1);
}

// ------------------------------------------------------------ a tied child

struct TieCase {
    const char* name;
    bool ownGroup; // the child leads a process group (with a member of its own)
    bool fromThread; // forked and tied by a thread that ends at once
    bool ignoresSigterm; // SIGKILL half a second later ends it
};

class TiedChild : public ::testing::TestWithParam<TieCase> { };

// The owner forks the child (a shell that starts a member and waits), ties
// it, says the pids and waits to be killed.
TEST_P(TiedChild, EndsWithinASecondOfItsOwnersSigkill)
{
    const TieCase& c = GetParam();
    int says[2];
    ASSERT_EQ(pipe(says), 0);
    const pid_t owner = fork();
    if (owner == 0) {
        close(says[0]);
        auto start = [&] {
            const pid_t child = fork();
            if (child == 0) {
                if (c.ownGroup)
                    setpgid(0, 0);
                const char* script = c.ignoresSigterm ? "trap '' TERM; sleep 1000 & echo M $!; wait; wait"
                                                      : "sleep 1000 & echo M $!; wait";
                dup2(says[1], 1);
                execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
                _exit(127);
            }
            simpeer::end_with_this_process(child);
            const std::string line = "C " + std::to_string(child) + "\n";
            if (write(says[1], line.data(), line.size()) < 0)
                _exit(1);
        };
        if (c.fromThread)
            std::thread(start).join();
        else
            start();
        for (;;)
            pause();
    }
    close(says[1]);
    // The child's pid (C) and its member's (M), in either order.
    std::string text;
    char buf[64];
    while (std::count(text.begin(), text.end(), '\n') < 2) {
        const ssize_t n = read(says[0], buf, sizeof buf);
        ASSERT_GT(n, 0);
        text.append(buf, static_cast<size_t>(n));
    }
    close(says[0]);
    pid_t a = 0, b = 0;
    std::istringstream lines(text);
    for (std::string tag; lines >> tag;)
        (tag == "C" ? lines >> a : lines >> b);
    ASSERT_TRUE(a > 0 && b > 0) << text;
    // The thread that tied the child ended: the child still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(Runs(a) && Runs(b));
    EndOwner(owner);
    EXPECT_TRUE(EndsWithin(a, 1000)) << c.name;
    // The member of the child's own group ends with it.
    if (c.ownGroup) {
        EXPECT_TRUE(EndsWithin(b, 1000)) << c.name;
    }
    for (pid_t p : {a, b})
        if (Runs(p))
            kill(p, SIGKILL);
}

const TieCase kTieCases[] = {
    {"same_group", false, false, false},
    {"own_group", true, false, false},
    {"tied_by_a_thread_that_ended", true, true, false},
    {"ignores_sigterm", true, false, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, TiedChild, ::testing::ValuesIn(kTieCases),
                         [](const ::testing::TestParamInfo<TieCase>& info) { return std::string(info.param.name); });

} // namespace
