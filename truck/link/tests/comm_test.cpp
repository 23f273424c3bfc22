// The serial port: its settings per port kind, the open failures, the restore
// at close and the DSR waits on the in-process port; time-outs, short reads,
// exclusive use and the restored line on a pseudo-terminal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <trucksim/pty.h>
#include <w32/clock.h>

#include "fake_comm.h"
#include "link_env.h"

namespace {

// One row of the settings table: usb and commType go into the globals that select the port kind,
// and the rest is what the device must hold once Open has run.
struct PortCase {
    const char* what;
    bool usb;
    int commType;
    BYTE parity;
    DWORD readMult, readConst, writeMult, writeConst;
};

TEST(CommOpen, SettingsFollowThePortKind)
{
    const PortCase cases[] = {
        {"USB adapter", true, 0, NOPARITY, 1, 1, 1, 1},
        {"module through the adapter on a plain port", false, 3, NOPARITY, 1, 500, 1, 10},
        {"second framing module", false, 4, NOPARITY, 1, 500, 1, 10},
        {"legacy vehicle manager", false, 1, SPACEPARITY, 1, 1000, 10, 100},
        {"S12 vehicle manager", false, 2, SPACEPARITY, 1, 1000, 10, 100},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.what);
        LinkState state;
        FakeCommApi api;
        // Set only after LinkState is built, because its constructor puts both globals back to a
        // plain port of type 0.
        g_usbAdapterPort = c.usb;
        g_commType = c.commType;
        // Declared after the fake API so that it is destroyed first, while the fake is still
        // installed.
        CComm comm;
        ASSERT_TRUE(comm.Open());
        EXPECT_EQ(api.devices.back(), "\\\\.\\COM5");
        EXPECT_EQ(api.dcb.Parity, c.parity);
        EXPECT_EQ(api.dcb.BaudRate, 115200u);
        EXPECT_EQ(api.dcb.ByteSize, 8);
        EXPECT_EQ(api.dcb.StopBits, ONESTOPBIT);
        EXPECT_EQ(api.dcb.fDtrControl, DTR_CONTROL_ENABLE);
        EXPECT_EQ(api.dcb.fRtsControl, RTS_CONTROL_DISABLE);
        // Zero means no limit on the gap between two bytes, so a read is bounded by its total
        // time-out alone.
        EXPECT_EQ(api.timeouts.ReadIntervalTimeout, 0u);
        // A total time-out is the multiplier times the bytes asked for, plus the constant, in
        // milliseconds. With the S12 row, reading 10 bytes may take 1 * 10 + 1000 = 1010 ms and
        // writing 10 bytes 10 * 10 + 100 = 200 ms.
        EXPECT_EQ(api.timeouts.ReadTotalTimeoutMultiplier, c.readMult);
        EXPECT_EQ(api.timeouts.ReadTotalTimeoutConstant, c.readConst);
        EXPECT_EQ(api.timeouts.WriteTotalTimeoutMultiplier, c.writeMult);
        EXPECT_EQ(api.timeouts.WriteTotalTimeoutConstant, c.writeConst);
        // The adapter is purged and given 100 ms before use.
        EXPECT_EQ(api.purges > 0, c.usb);
        // The sleep handler only adds up the milliseconds asked for, so no real time passes here.
        EXPECT_EQ(state.slept, c.usb ? 100u : 0u);
        ASSERT_TRUE(comm.Close());
        // 9600 without parity is what FakeCommApi starts with, so finding it again shows that
        // Close wrote back the settings saved at Open.
        EXPECT_EQ(api.dcb.BaudRate, 9600u);
        EXPECT_EQ(api.dcb.Parity, NOPARITY);
        EXPECT_FALSE(CComm::IsOpen());
    }
}

// Each block builds its own LinkState and fake port, so the messages counted and the port name
// checked come from that block's failure alone.
TEST(CommOpen, FailuresAreShownAndLeaveNoPortChosen)
{
    {
        LinkState state;
        FakeCommApi api;
        g_commPortName.clear();
        CComm comm;
        EXPECT_FALSE(comm.Open());
        ASSERT_EQ(state.messages.size(), 1u);
        EXPECT_EQ(state.messages[0], "\nSelect a communications port from the Main Menu Communications menu.");
        // No device name was recorded, so the refusal came before the port API was asked to open
        // anything.
        EXPECT_TRUE(api.devices.empty());
    }
    {
        LinkState state;
        FakeCommApi api;
        g_commPortName = "COM4";
        api.openError = ERROR_ACCESS_DENIED;
        CComm comm;
        EXPECT_FALSE(comm.Open());
        ASSERT_EQ(state.messages.size(), 1u);
        // rfind with position 0 can match only at the start, which makes this a prefix test; the
        // advice after it may change freely.
        EXPECT_EQ(state.messages[0].rfind("Access denied for COM4\n\nThe port may be in use", 0), 0u);
        // The failed open also forgets the chosen port. A further Open would then meet the empty
        // name of the first block and ask for a port to be selected.
        EXPECT_TRUE(g_commPortName.empty());
    }
    {
        LinkState state;
        FakeCommApi api;
        g_usbAdapterPort = true;
        CComm comm;
        EXPECT_FALSE(comm.OpenForReset());
        ASSERT_EQ(state.messages.size(), 1u);
        EXPECT_EQ(state.messages[0], "Please select the comm port using DB9 Serial cable for reset.");
        EXPECT_TRUE(api.devices.empty());
    }
    {
        LinkState state;
        FakeCommApi api;
        // The device itself opens and only the call that sets the line fails, which is why the
        // port still counts as open below.
        api.failSetState = true;
        CComm comm;
        EXPECT_FALSE(comm.Open());
        ASSERT_EQ(state.messages.size(), 1u);
        EXPECT_EQ(state.messages[0], "Unable to SetUp Communications Port COM5");
        EXPECT_TRUE(CComm::IsOpen()); // the next open or close closes it
        // Lifted before Close, because Close puts the old settings back through the same SetState.
        api.failSetState = false;
        comm.Close();
    }
}

TEST(CommOpen, ResetPortHasNoParity)
{
    LinkState state;
    FakeCommApi api;
    // Type 2 gives space parity through Open, so finding no parity below shows that OpenForReset
    // does not follow the port kind.
    g_commType = 2;
    CComm comm;
    ASSERT_TRUE(comm.OpenForReset());
    EXPECT_EQ(api.dcb.Parity, NOPARITY);
}

// The clock of the DSR test. It moves only when the link sleeps, so waits of seconds finish at
// once and can be measured exactly.
std::atomic<ULONGLONG> g_tick{0};
ULONGLONG fakeTick() { return g_tick; }

TEST(CommIo, DsrHeldOnFailsWritesAfterOneSecondAndDelaysReads)
{
    LinkState state;
    FakeCommApi api;
    W32SetTickSource(fakeTick);
    // Takes the place of LinkState's counting handler. Without it the fake clock would stand still
    // and a wait measured in ticks would not run out.
    SetLinkSleepHandler([](unsigned ms) { g_tick += ms; });
    g_commDsrWait = true;
    CComm comm;
    ASSERT_TRUE(comm.Open());
    api.port.inject({0x42});

    // Longer than the one second a write waits, so one DSR period serves both halves: the write
    // gives up between 1000 and 1099 ms, and the read then waits for the rest of the 2000 ms.
    ULONGLONG dsrUntil = g_tick + 2000;
    api.dsrOn = [&] { return g_tick < dsrUntil; };
    const ULONGLONG start = g_tick;
    // The false asks for a return value; by default a failed write raises CommErr, as
    // FailedWriteRaisesAfterPurge shows.
    EXPECT_FALSE(comm.WriteByte(0x55, false));
    EXPECT_GE(g_tick - start, 1000u);
    EXPECT_LT(g_tick - start, 1100u);
    EXPECT_TRUE(api.port.written().empty());

    std::uint8_t b = 0;
    // The byte has been waiting in the port since before the write, so only DSR can hold this read
    // back.
    EXPECT_TRUE(comm.ReadByte(&b, false));
    EXPECT_EQ(b, 0x42);
    EXPECT_GE(g_tick, dsrUntil);
    // The tick source is global and LinkState does not reset it, so the fake clock must be taken
    // out here or later tests would run on it.
    W32SetTickSource(nullptr);
}

TEST(CommIo, FailedWriteRaisesAfterPurge)
{
    LinkState state;
    FakeCommApi api;
    CComm comm;
    ASSERT_TRUE(comm.Open());
    api.port.failWrites = true;
    // Counted after Open, so that a purge made while opening is not taken for the one that follows
    // the failed write.
    const int purges = api.purges;
    EXPECT_THROW(comm.WriteByte(1), CComm::CommErr);
    EXPECT_GT(api.purges, purges);
    EXPECT_FALSE(comm.Write("ab", 2, false));
    EXPECT_THROW(comm.Write("ab", 2, true), CComm::CommErr);
}

TEST(CommClose, FailedCloseRaisesButNotFromTheDestructor)
{
    LinkState state;
    FakeCommApi api;
    {
        CComm comm;
        ASSERT_TRUE(comm.Open());
        // Stays set to the end of the block, so that both the explicit Close and the one in the
        // destructor meet the failure.
        api.failClose = true;
        EXPECT_THROW(comm.Close(), CComm::CommErr);
        ASSERT_TRUE(comm.Open()); // the flag was cleared; the new open gives a new handle
    } // closing fails again here: the object goes all the same
    EXPECT_FALSE(CComm::IsOpen());
}

// ------------------------------------------------------------ pseudo-terminal

class Silent : public trucksim::BytePeer {
public:
    void onByte(const trucksim::WireByte&, std::vector<std::uint8_t>&) override { }
};

// Answers only the first four bytes of every block with four bytes.
class FourBytes : public trucksim::BytePeer {
public:
    void onByte(const trucksim::WireByte& in, std::vector<std::uint8_t>& out) override
    {
        // The reply depends on the value alone: each 'Q' gives four bytes, and other values give
        // none.
        if (in.value == 'Q')
            out.insert(out.end(), {1, 2, 3, 4});
    }
};

TEST(CommPty, ShortReadReturnsWhatCameAndLineIsRestored)
{
    LinkState state;
    FourBytes peer;
    trucksim::PtyPeer pty(peer);
    ASSERT_TRUE(pty.ok());
    // No FakeCommApi is built in this test, so CComm uses its default API and COM7 leads to the
    // pseudo-terminal.
    linktest::linkPort("COM7", pty.device());
    g_commPortName = "COM7";
    // Selects space parity and the 1000 ms read constant that the checks below count on, so it
    // must be set before Open.
    g_commType = 2;

    // A second descriptor on the same terminal shows the line settings from outside CComm. It is
    // opened first to catch the rate before the program changes it, and O_NOCTTY keeps the
    // terminal from becoming the controlling one.
    int fd = open(pty.device().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::uint32_t baudBefore = 0;
    trucksim::Parity parity;
    trucksim::ptyLine(fd, &baudBefore, &parity);

    CComm comm;
    ASSERT_TRUE(comm.Open());
    std::uint32_t baud = 0;
    trucksim::ptyLine(fd, &baud, &parity);
    EXPECT_EQ(baud, 115200u);
    EXPECT_EQ(parity, trucksim::Parity::Space);
    comm.SetParity(CComm::PARITY_MARK);
    trucksim::ptyLine(fd, &baud, &parity);
    EXPECT_EQ(parity, trucksim::Parity::Mark);

    comm.SetBaudRate(7200); // a rate without a termios constant
    trucksim::ptyLine(fd, &baud, &parity);
    EXPECT_EQ(baud, 7200u);

    ASSERT_TRUE(comm.WriteByte('Q'));
    std::uint8_t buf[10] = {};
    const auto t0 = std::chrono::steady_clock::now();
    // Ten bytes are asked for and four come, so the read ends by its total time-out of 1 * 10 +
    // 1000 = 1010 ms and returns the count received.
    EXPECT_EQ(comm.Read(buf, 10), 4);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    EXPECT_EQ(buf[3], 4);
    // It waited for its total time-out (1000 ms plus 1 ms a byte) before
    // giving what came; how much longer a busy machine took is only shown.
    EXPECT_GE(ms.count(), 900);
    std::printf("short read returned after %lld ms\n", static_cast<long long>(ms.count()));

    ASSERT_TRUE(comm.Close());
    trucksim::ptyLine(fd, &baud, &parity);
    EXPECT_EQ(baud, baudBefore);
    close(fd);
}

TEST(CommPty, PortInUseIsAccessDenied)
{
    LinkState state;
    Silent peer;
    trucksim::PtyPeer pty(peer);
    ASSERT_TRUE(pty.ok());
    linktest::linkPort("COM8", pty.device());
    g_commPortName = "COM8";
    // The share mode of 0 makes this handle exclusive. It must stay open across comm.Open, whose
    // failure depends on it.
    HANDLE other = CreateFileA("\\\\.\\COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    CComm comm;
    EXPECT_FALSE(comm.Open());
    ASSERT_EQ(state.messages.size(), 1u);
    EXPECT_EQ(state.messages[0].rfind("Access denied for COM8", 0), 0u);
    EXPECT_TRUE(g_commPortName.empty());
    CloseHandle(other);
}

} // namespace
