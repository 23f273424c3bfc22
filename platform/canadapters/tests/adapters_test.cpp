// The adapter stand-ins on the simulated bus: each call shape, the call log
// and injected faults, the settable counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <canadapters/brindle.h>
#include <canadapters/control.hpp>
#include <canadapters/pcanbasic.h>
#include <canadapters/vcinpl.h>
#include <canbus/bus.h>
#include <canbus/node.h>
#include <windows.h>
#include <w32/testing.h>

namespace {

using namespace std::chrono_literals;

// The Win32 objects (the receive event) in a folder of this test program.
[[maybe_unused]] const bool g_isolated = (w32::testing::processLocations("canadapters-test"), true);

// Drives the adapter libraries from the host side while a plain node on the same simulated bus
// plays the other party. Each test gets a fresh bus and reset adapters from SetUp, then checks
// return codes, frames in both directions and the behaviour of filters and handles. Reception
// happens on other threads, so the tests wait on an event, a timed read or eventually before they
// look at results.
class Adapters : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The adapters and the test's node are given whatever port the bus reports, so nothing
        // here depends on a fixed number.
        ASSERT_TRUE(bus.start(0));
        canadapters::reset();
        canadapters::set_bus_port(bus.port());
        ASSERT_TRUE(node.connect(bus.port()));
    }
    void TearDown() override
    {
        // The adapters let go of their links while the bus is still running, and only then is it
        // stopped.
        canadapters::reset();
        node.close();
        bus.stop();
    }
    template <class F> static bool eventually(F f)
    {
        // The 20 s limit matters only for a failing test; a condition that holds returns at once
        // or within about a millisecond of becoming true.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!f())
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }

    canbus::Bus bus;
    canbus::Node node;
};

canbus::Frame frame(std::uint32_t id, bool ext = false, bool rtr = false, std::uint8_t dlc = 2)
{
    canbus::Frame f;
    f.id = id;
    f.extended = ext;
    f.remote = rtr;
    f.dlc = dlc;
    // Data bytes count up from 0xA0, so byte 7 of a full frame is 0xA7. A remote frame keeps its
    // length but carries no data.
    if (!rtr)
        for (int i = 0; i < dlc; ++i)
            f.data[i] = static_cast<std::uint8_t>(0xA0 + i);
    return f;
}

TEST_F(Adapters, PcanChannelsFramesAndTheReceiveEvent)
{
    EXPECT_NE(PCB_Present(PCB_CHANNEL_2), 0u);
    canadapters::set_pcan_channels(1);
    EXPECT_EQ(PCB_Present(PCB_CHANNEL_2), 0u);
    EXPECT_EQ(PCB_Initialize(PCB_CHANNEL_1, 0x1234, 5, 0, 0), (uint32_t)PCB_ERR_ILLEGAL) << "no such bit timing";
    // A zeroed message is valid in itself (standard id 0, length 0), so the write gets past the
    // message checks and fails on the channel's state.
    PCB_MSG m{};
    EXPECT_EQ(PCB_Write(PCB_CHANNEL_1, &m), (uint32_t)PCB_ERR_NOT_INIT);
    ASSERT_EQ(PCB_Initialize(PCB_CHANNEL_1, PCB_BTR_500K, 5, 0, 0), 0u);

    // An auto-reset event that starts unsignalled, so the wait below can succeed only after the
    // adapter has set it.
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The parameter is 4 bytes wide, so the handle is passed as a 32-bit value and widened again
    // by the adapter.
    uint32_t value = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ev));
    ASSERT_EQ(PCB_SetParam(PCB_CHANNEL_1, PCB_PARAM_RX_EVENT, &value, 4), 0u);
    ASSERT_TRUE(node.send(frame(0x1ABCDE, true, false, 8)));
    // The link queues a frame before it notifies, so once this wait succeeds the read below finds
    // the frame without polling.
    EXPECT_EQ(WaitForSingleObject(ev, 2000), WAIT_OBJECT_0);
    PCB_TIME t{};
    ASSERT_EQ(PCB_Read(PCB_CHANNEL_1, &m, &t), 0u);
    EXPECT_EQ(m.id, 0x1ABCDEu);
    EXPECT_EQ(m.type, PCB_TYPE_EXT);
    EXPECT_EQ(m.length, 8);
    EXPECT_EQ(m.data[7], 0xA7);
    EXPECT_EQ(PCB_Read(PCB_CHANNEL_1, &m, &t), (uint32_t)PCB_ERR_QUEUE_EMPTY);
    CloseHandle(ev);

    m = PCB_MSG{};
    // The largest standard identifier, sent as a remote frame: the node must see length 3 and no
    // data bytes.
    m.id = 0x7FF;
    m.type = PCB_TYPE_RTR;
    m.length = 3;
    ASSERT_EQ(PCB_Write(PCB_CHANNEL_1, &m), 0u);
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_EQ(*f, frame(0x7FF, false, true, 3));
    m.length = 9;
    EXPECT_EQ(PCB_Write(PCB_CHANNEL_1, &m), (uint32_t)PCB_ERR_ILLEGAL);

    // A range passes only its identifiers; a closed filter passes none.
    ASSERT_EQ(PCB_FilterRange(PCB_CHANNEL_1, 0x10, 0x12, 0), 0u);
    // One identifier just outside each end of the range and both ends themselves; only 0x10 and
    // 0x12 should be queued.
    for (std::uint32_t id : {0x0Fu, 0x10u, 0x12u, 0x13u})
        ASSERT_TRUE(node.send(frame(id)));
    // The frames arrive on the link's thread, and PCB_Read doesn't wait, so the test waits for the
    // count first.
    ASSERT_TRUE(eventually([&] { return canadapters::queued_frames() == 2; }));
    ASSERT_EQ(PCB_Read(PCB_CHANNEL_1, &m, &t), 0u);
    EXPECT_EQ(m.id, 0x10u);
    ASSERT_EQ(PCB_Read(PCB_CHANNEL_1, &m, &t), 0u);
    EXPECT_EQ(m.id, 0x12u);
    EXPECT_EQ(PCB_Uninitialize(PCB_CHANNEL_1), 0u);
    EXPECT_EQ(PCB_Uninitialize(PCB_CHANNEL_1), (uint32_t)PCB_ERR_NOT_INIT);
}

TEST_F(Adapters, VcinplEnumerationDevicesAndStaleHandles)
{
    canadapters::set_vci_adapters(2);
    VNP_HANDLE e = 0;
    ASSERT_EQ(VNP_EnumOpen(&e), 0u);
    VNP_DEVICE_INFO a{}, b{}, c{};
    ASSERT_EQ(VNP_EnumNext(e, &a), 0u);
    ASSERT_EQ(VNP_EnumNext(e, &b), 0u);
    // Two adapters are set, so the third call has nothing left to list.
    EXPECT_NE(VNP_EnumNext(e, &c), 0u);
    EXPECT_NE(a.deviceId, b.deviceId);
    ASSERT_EQ(VNP_EnumClose(e), 0u);

    VNP_HANDLE dev = 0, dev2 = 0, ch = 0, ctl = 0;
    ASSERT_EQ(VNP_DeviceOpen(b.deviceId, &dev), 0u);
    EXPECT_NE(VNP_DeviceOpen(b.deviceId, &dev2), 0u) << "open once at a time";
    ASSERT_EQ(VNP_ChannelOpen(dev, 0, 0, &ch), 0u);
    ASSERT_EQ(VNP_ChannelInit(ch, 1024, 1, 128, 1), 0u);
    ASSERT_EQ(VNP_ChannelActivate(ch, 1), 0u);
    ASSERT_EQ(VNP_ControllerOpen(dev, 0, &ctl), 0u);
    VNP_MSG m{};
    m.id = 5;
    // The low bits of flags hold the length, here 1, which the node later sees as dlc 1.
    m.flags = 1 | VNP_FLAG_SEND;
    // The channel is already active at this point, so the refusal comes from the controller alone.
    EXPECT_EQ(VNP_ChannelWrite(ch, -1, &m), (uint32_t)VNP_ERR_STATE) << "controller not started";
    EXPECT_EQ(VNP_ControllerStart(ctl, 1), (uint32_t)VNP_ERR_STATE) << "not initialised";
    ASSERT_EQ(VNP_ControllerInit(ctl, VNP_MODE_STD_EXT, 0x03, 0x1C), 0u);
    // With a full mask this passes only id 0x80000000, which is beyond the 29-bit range, so no bus
    // frame matches. The filter added next then lets 0x21 alone through.
    ASSERT_EQ(VNP_FilterSet(ctl, 0, 0x80000000u, 0xFFFFFFFFu), 0u);
    ASSERT_EQ(VNP_FilterAdd(ctl, 0, 0x21, 0xFFF), 0u);
    ASSERT_EQ(VNP_ControllerStart(ctl, 1), 0u);
    ASSERT_EQ(VNP_ChannelWrite(ch, -1, &m), 0u);
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 5u);
    EXPECT_EQ(f->dlc, 1);

    // The refused frame goes first, so reading 0x21 straight away shows that 0x20 was dropped and
    // is not merely late.
    ASSERT_TRUE(node.send(frame(0x20)));
    ASSERT_TRUE(node.send(frame(0x21, false, true, 4)));
    ASSERT_EQ(VNP_ChannelRead(ch, 2000, &m), 0u);
    EXPECT_EQ(m.id, 0x21u);
    EXPECT_EQ(m.flags, 4 | VNP_FLAG_RTR);
    EXPECT_EQ(VNP_ChannelRead(ch, 5, &m), (uint32_t)VNP_ERR_TIMEOUT);

    ASSERT_EQ(VNP_DeviceClose(dev), 0u);
    EXPECT_EQ(VNP_DeviceClose(dev), (uint32_t)VNP_ERR_HANDLE) << "a closed handle is refused";
    // The channel and controller were not closed themselves; closing their device took their
    // handles away too.
    EXPECT_EQ(VNP_ChannelClose(ch), (uint32_t)VNP_ERR_HANDLE);
    EXPECT_EQ(VNP_ControllerStart(ctl, 0), (uint32_t)VNP_ERR_HANDLE);
}

// The callback can run on a library thread while the test reads the results, hence the atomics.
// The thread id is plain because the test sets it before registering the callback.
std::atomic<int> g_calls{0};
std::atomic<bool> g_other_thread{false};
std::thread::id g_test_thread;

int on_rx(int, int, unsigned, unsigned, unsigned, unsigned)
{
    ++g_calls;
    // Records only calls from other threads, so a callback made on the test's own thread doesn't
    // satisfy the wait for g_other_thread.
    if (std::this_thread::get_id() != g_test_thread)
        g_other_thread = true;
    return 0;
}

TEST_F(Adapters, BrindleHandlesEchoCallbackAndFilter)
{
    int h = -1, h2 = -1, n = 0;
    // Opening before canInitializeLib must be refused, so the order of these first calls is part
    // of the test.
    EXPECT_EQ(canOpenChannel(0, &h), BRD_ERR_NOT_INIT);
    ASSERT_EQ(canInitializeLib(), 0);
    ASSERT_EQ(canGetNumberOfChannels(&n), 0);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(canOpenChannel(0, &h), 0);
    EXPECT_EQ(canOpenChannel(0, &h2), BRD_OPEN_SHARED);
    EXPECT_NE(h, h2);
    // With two channels the valid indexes are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(canOpenChannel(2, &h2), BRD_ERR_NOTFOUND);
    EXPECT_EQ(canSetBitRate(h, 2), BRD_ERR_PARAM);
    ASSERT_EQ(canSetBitRate(h, BRD_RATE_250K), 0);
    unsigned char d[8] = {1, 2};
    EXPECT_EQ(canWrite(h, 1, d, 2, BRD_MSG_STD), BRD_ERR_STATE) << "not on the bus";
    ASSERT_EQ(canBusOn(h), 0);
    uint32_t on = 1;
    ASSERT_EQ(canIoCtl(h, BRD_IOCTL_ECHO, &on, 4), 0);
    g_test_thread = std::this_thread::get_id();
    ASSERT_EQ(canSetRxCallback(h, 0, on_rx), 0);
    ASSERT_EQ(canWrite(h, 0x1FFFFFFF, d, 2, BRD_MSG_EXT | BRD_MSG_RTR), 0);
    unsigned id = 0, flags = 0, time = 0;
    int len = 0;
    unsigned char in[8] = {};
    // Read without a wait: the echo has to be queued by the time canWrite returns.
    ASSERT_EQ(canRead(h, &id, in, &len, &flags, &time), 0) << "the echo";
    EXPECT_EQ(id, 0x1FFFFFFFu);
    EXPECT_EQ(flags, unsigned(BRD_MSG_EXT | BRD_MSG_RTR));
    EXPECT_EQ(len, 2);
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->extended && f->remote);

    ASSERT_EQ(canSetAcceptanceFilters(h, 0x33, 0xFFF, 0), 0);
    // 0x34 differs from the filter's code 0x33 within the mask 0xFFF and is sent first, so the
    // next read must skip it and give 0x33.
    ASSERT_TRUE(node.send(frame(0x34)));
    ASSERT_TRUE(node.send(frame(0x33)));
    ASSERT_TRUE(eventually([] { return g_other_thread.load(); })) << "the callback runs on a library thread";
    ASSERT_EQ(canRead(h, &id, in, &len, &flags, &time), 0);
    EXPECT_EQ(id, 0x33u);
    EXPECT_EQ(flags, unsigned(BRD_MSG_STD));
    EXPECT_EQ(canRead(h, &id, in, &len, &flags, &time), BRD_ERR_NOMSG);
    EXPECT_EQ(canClose(h), 0);
    EXPECT_EQ(canClose(h), BRD_ERR_HANDLE);
}

TEST_F(Adapters, FaultsAndCallLog)
{
    // Two results armed for one name are used up in the order given, one per call; the third call
    // then runs normally.
    canadapters::fail_next("canInitializeLib", -7);
    canadapters::fail_next("canInitializeLib", -8);
    EXPECT_EQ(canInitializeLib(), -7);
    EXPECT_EQ(canInitializeLib(), -8);
    EXPECT_EQ(canInitializeLib(), 0);
    // A standing fault answers every call until it is cleared, here making a channel that exists
    // look absent.
    canadapters::fail_always("PCB_Present", 0);
    EXPECT_EQ(PCB_Present(PCB_CHANNEL_1), 0u);
    EXPECT_EQ(PCB_Present(PCB_CHANNEL_1), 0u);
    canadapters::clear_faults();
    EXPECT_NE(PCB_Present(PCB_CHANNEL_1), 0u);
    // The two calls that got injected results count as well, giving 3.
    EXPECT_EQ(canadapters::call_count("canInitializeLib"), 3);
    // Arguments are logged in decimal, so channel 0x51 appears as 81.
    EXPECT_EQ(canadapters::call_log().back(), "PCB_Present(81)");
    canadapters::clear_log();
    EXPECT_TRUE(canadapters::call_log().empty());
}

} // namespace
