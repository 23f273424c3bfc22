// The host program kvxusb in a process of its own: kvxwin in this process
// reaches its device, and frames cross the simulated bus.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include <canbus/bus.h>
#include <canbus/node.h>
#include "kvxwin.h"
#include "support.hpp"

namespace {

// The host program, built beside the test; a peer that goes away while it is
// written to gives an error, not the end of the test program.
const std::string program = KVXUSB_PROGRAM;
const bool kPipeErrorsReturn = (std::signal(SIGPIPE, SIG_IGN), true);

TEST(Program, ServesTheInterfaceUntilStopped)
{
    kvxtest::isolate("kvxusb_program");
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    std::string port = std::to_string(bus.port());
    int out = -1;
    pid_t pid = kvxtest::spawn_with_output(program, {"--bus-port", port, "--serial", "0000321"}, &out);
    ASSERT_GT(pid, 0);
    char line[16] = {};
    ASSERT_GT(read(out, line, sizeof line - 1), 0);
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
    close(out);
}

} // namespace
