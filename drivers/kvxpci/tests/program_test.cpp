// The host program kvxpci in a process of its own: kvxwin in this process
// reaches its devices, and frames cross the simulated bus.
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
const std::string program = KVXPCI_PROGRAM;
// Being a static initialiser, this takes effect before main starts the tests; the comma drops the
// old handler and yields true.
const bool kPipeErrorsReturn = (std::signal(SIGPIPE, SIG_IGN), true);

pid_t spawn(std::vector<std::string> args, int *out_fd)
{
    return kvxtest::spawn_with_output(program, std::move(args), out_fd);
}

// Stops the host however the test ends.
struct Child {
    pid_t pid = -1;
    ~Child()
    {
        // The check matters beyond a failed spawn: kill with -1 would signal every process this
        // one may reach.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

int open_channel(const char *section)
{
    KVX_InitLibrary(static_cast<int>(getpid()));
    return KVX_OpenChannel(section);
}

TEST(Program, ServesTheCardsUntilStopped)
{
    kvxtest::isolate("kvxpci_program");
    canbus::Bus bus;
    ASSERT_TRUE(bus.start(0));
    int out = -1;
    // Card numbers may be hexadecimal here: 0x12:0x0A is the ini file's bus 18, slot 10, and 777
    // returns as its serial. The short form 3:4 gives a card whose channel 3 can be opened.
    pid_t pid = spawn({"--bus-port", std::to_string(bus.port()), "--card", "0x12:0x0A:1:2:777", "--card", "3:4"}, &out);
    ASSERT_GT(pid, 0);
    Child child{pid};
    char line[16] = {};
    // Blocks until the host writes its first output, so the channels are not opened before it
    // reports ready. One byte is held back to keep the line terminated.
    ASSERT_GT(read(out, line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "ready\n");

    kvxtest::write_ini("[pci]\nInterfaceType=KVX-PCI\nBusNr=18\nSlotNr=10\nChannelNr=1\n"
                       "[second]\nInterfaceType=KVX-PCI\nBusNr=3\nSlotNr=4\nChannelNr=3\n"
                       "[absent]\nInterfaceType=KVX-PCI\nBusNr=18\nSlotNr=10\nChannelNr=2\n");
    int h = open_channel("pci");
    ASSERT_GE(h, 0);
    int second = open_channel("second");
    ASSERT_GE(second, 0);
    EXPECT_EQ(open_channel("absent"), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_STREQ(KVX_GetInfo(h, KVX_INFO_SRC_INTERFACE, KVX_INFO_SERIAL), "0000777");
    ASSERT_EQ(KVX_CANInit(h, 0), 0);
    ASSERT_EQ(KVX_Control(h, 5), 0);

    // The node sits directly on the bus, so it checks the frames without going through the library
    // or the driver.
    canbus::Node node;
    ASSERT_TRUE(node.connect(bus.port()));
    KVX_CAN_MSG f{0x55, 1, {7}};
    ASSERT_EQ(KVX_SendMsg(h, 0, &f), 0);
    auto got = node.read_frame(5000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->id, 0x55u);
    ASSERT_TRUE(node.send(canbus::Frame{0x66, false, false, 1, {9}}));
    KVX_MSG *m = nullptr;
    // Up to 100 waits of 50 ms, about five seconds. The loop stops at the first message of
    // whatever type, so the data frame must be the first one queued.
    for (int i = 0; i < 100 && !m; ++i) {
        KVX_WaitForEvent(h, 50, 1);
        m = KVX_Handle(h);
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_STD_DATA);
    EXPECT_EQ(m->payload[5], 9);

    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // The process has been reaped and its number may be reused, so Child must not signal it.
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // With the host gone, the open channel reports the removal as a message, just as for a card
    // taken out.
    m = KVX_Handle(h);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->type, KVX_MT_REMOVED);
    KVX_CloseChannel(h);
    KVX_CloseChannel(second);
    close(out);
}

TEST(Program, RefusesWhatItCannotServe)
{
    kvxtest::isolate("kvxpci_program_args");
    // Refused in turn: no bus port, a card with three fields, a card with zeros in its third and
    // fourth fields, and bus 256, one more than a byte holds.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--card", "1:2"}, std::vector<std::string>{"--bus-port", "1", "--card", "1:2:5"},
          std::vector<std::string>{"--bus-port", "1", "--card", "1:2:0:0"},
          std::vector<std::string>{"--bus-port", "1", "--card", "256:2"}}) {
        int out = -1;
        pid_t pid = spawn(args, &out);
        ASSERT_GT(pid, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // Status 2 after a normal exit tells a refusal of the arguments from a crash or a clean
        // stop.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
        close(out);
    }
}

} // namespace
