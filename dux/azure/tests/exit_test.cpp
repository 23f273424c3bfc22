// A program that made HTTPS requests through one of the REST clients ends
// cleanly: each client's failed request, in a program whose thread pool was
// started first, is followed by a plain exit, many times over. A crash or a
// hang on the way out shows as a signal or a run past its bound.
#include <gtest/gtest.h>
#include <w32/testing.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// How the probe ended: its exit code, or -signal, or 1000 when it was still
// running after bound (it is then killed).
int RunProbe(const std::string& kind, unsigned short port, std::chrono::seconds bound)
{
    const std::string portText = std::to_string(port);
    pid_t pid = fork();
    if (pid == 0) {
        execl(EXIT_PROBE_PROGRAM, EXIT_PROBE_PROGRAM, kind.c_str(), portText.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto end = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 1000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RestClientExit, AProgramEndsCleanlyAfterAFailedHttpsRequest)
{
    const unsigned short port = w32::testing::freeLoopbackPort();
    ASSERT_NE(port, 0);
    for (const char* kind : {"arm", "blob", "ovirt"}) {
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(RunProbe(kind, port, std::chrono::seconds(60)), 0)
                << kind << " run " << i << " (1000: still running after 60 s; below 0: a signal)";
    }
}

} // namespace
