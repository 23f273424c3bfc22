// The host program kvxusb in a process of its own: kvxwin in this process
// reaches its device, and frames cross the simulated bus.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "canbus/bus.h"
#include "canbus/node.h"
#include "kvxwin.h"
#include "support.hpp"

extern char **environ;

namespace {

std::string program;

TEST(Program, ServesTheInterfaceUntilStopped)
{
    kvxtest::isolate("kvxusb_program");
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string port = std::to_string(bus.port());
    char *argv[] = {program.data(), (char *)"--bus-port", port.data(), (char *)"--serial", (char *)"0000321", nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    close(out[1]);
    char line[16] = {};
    ASSERT_GT(read(out[0], line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "ready\n");

    kvxtest::write_ini("[usb]\nInterfaceType=KVX-USB\nSerialNumber=321\n");
    KVX_InitLibrary(static_cast<int>(getpid()));
    int h = KVX_OpenChannel("usb");
    ASSERT_GE(h, 0);
    canbus::Node node;
    ASSERT_TRUE(node.connect(bus.port()));
    KVX_CAN_MSG f{0x55, 1, {7}};
    ASSERT_EQ(KVX_SendMsg(h, 0, &f), 0);
    auto got = node.read_frame(2000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, 0x55u);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    KVX_MSG *m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_REMOVED);
    KVX_CloseChannel(h);
    close(out[0]);
}

}  // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        program = argv[1];
    signal(SIGPIPE, SIG_IGN);
    return RUN_ALL_TESTS();
}
