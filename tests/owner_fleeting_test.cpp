// A case whose peer serves for about a millisecond: the bus program run in
// the foreground and ended as soon as it names its port. The check that
// nothing a test program starts outlives it (owner_test.cpp) sees it as
// surely as a peer that serves for a minute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Fleeting, PeerServesForAMoment)
{
    const char* canbus = std::getenv("CANBUS");
    ASSERT_TRUE(canbus && *canbus) << "CANBUS names no program";
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        execl(canbus, canbus, "run", "--port", "0", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    // The program prints its port once it listens.
    std::string line;
    for (char c = 0; read(out[0], &c, 1) == 1 && c != '\n';)
        line += c;
    close(out[0]);
    EXPECT_FALSE(line.empty()) << "the bus program named no port";
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
