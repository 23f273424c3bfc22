// What each member does beyond the common table: the adapter calls it makes,
// each adapter call failing in turn, the Korvel receive path under load, and
// two host threads on two ports while a bus node floods.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <canadapters/brindle.h>
#include <canadapters/control.hpp>
#include <canadapters/pcanbasic.h>
#include <canadapters/vcinpl.h>

#include "host_support.hpp"

namespace {

using namespace std::chrono_literals;
using porthost::PortApi;

// A test calls use() first, since api is null until then, and usually up() next. The node is a
// second party on the same bus: it sends to the plug-in and sees what the plug-in writes.
class Member : public ::testing::Test {
protected:
    // The order matters: the adapters are reset, then the new bus points them at its port, and
    // only then does the plug-in start. The plug-in itself stays loaded from case to case, so
    // libraryInit runs again here on whatever state it kept.
    void use(const char* target)
    {
        canadapters::reset();
        porthost::new_bus();
        api = porthost::load_plugin(target);
        ASSERT_NE(api, nullptr);
        ASSERT_EQ(api->libraryInit(), 0);
        ASSERT_TRUE(node.connect(porthost::bus().port()));
    }
    void TearDown() override
    {
        // Runs after a test that ended early too, so it tries ports 0 to 3 and ignores the
        // results; some may be closed already. api is still null if use() was not reached or the
        // load failed.
        if (api)
            for (int p = 0; p < 4; ++p)
                api->close(p);
        canadapters::reset();
    }
    // Opens, sets the rate and goes bus-on, in the order the plug-ins need. It uses EXPECT because
    // the ASSERT macros return without a value and do not compile in a function that returns int.
    int up(int channel = 0)
    {
        int port = -1;
        EXPECT_EQ(api->open(channel, &port), 0);
        EXPECT_EQ(api->bitrateSet(port, 125000), 0);
        EXPECT_EQ(api->busOn(port), 0);
        return port;
    }
    static bool logged(const std::string& entry)
    {
        // The whole entry has to match, arguments included, so a call with one different argument
        // counts as not logged.
        auto log = canadapters::call_log();
        return std::find(log.begin(), log.end(), entry) != log.end();
    }
    // Waits until the adapters hold n frames not yet read.
    static bool adapters_hold(std::size_t n)
    {
        // The wait is bounded so that a lost frame fails the test instead of hanging it.
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (canadapters::queued_frames() < n)
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }

    const PortApi* api = nullptr;
    canbus::Node node;
};

// ------------------------------------------------------------------ PCAN

TEST_F(Member, PcanCallsOfBusOnWriteAndRead)
{
    use("PortPlug_PCAN");
    int port = -1;
    // Channel 2 is refused while channel 1 opens, and the port number comes out equal to the
    // channel.
    EXPECT_EQ(api->open(2, &port), -104);
    ASSERT_EQ(api->open(1, &port), 0);
    EXPECT_EQ(port, 1);
    EXPECT_TRUE(logged("PCB_Present(82)"));
    ASSERT_EQ(api->bitrateSet(port, 5000), 0);
    EXPECT_EQ(canadapters::call_count("PCB_Initialize"), 0) << "the rate waits for bus-on";
    EXPECT_EQ(api->setNodeIdFilter(port, 0x10), -255);
    ASSERT_EQ(api->busOn(port), 0);
    EXPECT_TRUE(logged("PCB_Initialize(82,32639,5,0,0)"));
    EXPECT_TRUE(logged("PCB_SetParam(82,7,1,4)"));
    EXPECT_EQ(api->busOn(port), 0);
    EXPECT_EQ(canadapters::call_count("PCB_Initialize"), 2) << "bus-on while bus-on calls again";

    // With echo on, a written frame is also handed back to the writer's own read. 0x1234567 is
    // 19088743 in the decimal form of the log.
    ASSERT_EQ(api->echo(port, 1), 0);
    ASSERT_EQ(api->write(port, 0x1234567, nullptr, 2, 3), 0);
    EXPECT_TRUE(logged("PCB_Write(82,19088743,3,2)")) << "message type 3";
    // A wait of 0 makes a single read, so the echo has to be ready by the time write returns.
    porthost::Read r = porthost::read_frame(*api, port, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.type, 3);
    EXPECT_EQ(r.length, 2);
    // The echo is only a local copy; this shows that the frame also went out on the bus with both
    // flags.
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->extended && f->remote);
}

TEST_F(Member, PcanStatusMessageIsConsumedAndNotReturned)
{
    use("PortPlug_PCAN");
    int port = up();
    ASSERT_TRUE(canadapters::pcan_queue_status(PCB_CHANNEL_1));
    // Starts at 9, so the 0 expected below proves that read wrote the type although it returned no
    // frame.
    int type = 9;
    unsigned id = 0;
    unsigned char data[8];
    int length = 0;
    EXPECT_EQ(api->read(port, &id, data, &length, &type), -109);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(canadapters::queued_frames(), 0u);
}

TEST_F(Member, PcanFaultsOfEachCall)
{
    use("PortPlug_PCAN");
    int port = -1;
    // An injected fault hits one call only, which is why the same open succeeds on the next line.
    // For this call the fault is the value 0, which the plug-in takes as no channel.
    canadapters::fail_next("PCB_Present", 0);
    EXPECT_EQ(api->open(0, &port), -104);
    ASSERT_EQ(api->open(0, &port), 0);
    ASSERT_EQ(api->bitrateSet(port, 125000), 0);

    canadapters::fail_next("PCB_Initialize", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->busOn(port), -255);
    // setNodeIdFilter serves as a probe of the port's state in this test: -255 while off the bus,
    // 0 while on it.
    EXPECT_EQ(api->setNodeIdFilter(port, 1), -255) << "not bus-on";
    canadapters::fail_next("PCB_SetParam", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->busOn(port), 0) << "the parameter 7 result is not looked at";
    EXPECT_EQ(api->setNodeIdFilter(port, 1), 0);

    canadapters::fail_next("PCB_FilterRange", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->setNodeIdFilter(port, 1), -255);
    canadapters::fail_next("PCB_SetParam", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->openFilter(port), -255);
    canadapters::fail_next("PCB_SetParam", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->closeFilter(port), -255);
    porthost::Event ev;
    canadapters::fail_next("PCB_SetParam", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->setReadHandle(port, ev.h), -255);

    ASSERT_EQ(api->echo(port, 1), 0);
    canadapters::fail_next("PCB_Write", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->write(port, 1, nullptr, 0, 0), -100);
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109) << "a failed send is not echoed";
    // A failing adapter read gives -109, the same code as having no frame, so a host cannot tell
    // the two apart.
    canadapters::fail_next("PCB_Read", PCB_ERR_ILLEGAL);
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109);

    // A failed bus-off must leave the port bus-on, so that the host can try again. The filter
    // probe shows the state after the failure and again after the retry.
    canadapters::fail_next("PCB_Uninitialize", PCB_ERR_ILLEGAL);
    EXPECT_EQ(api->busOff(port), -255);
    EXPECT_EQ(api->setNodeIdFilter(port, 1), 0) << "still bus-on";
    EXPECT_EQ(api->busOff(port), 0);
    EXPECT_EQ(api->setNodeIdFilter(port, 1), -255);
}

TEST_F(Member, EchoComesBeforeWaitingFrames)
{
    for (const char* target : {"PortPlug_PCAN", "PortPlug_IXXAT"}) {
        SCOPED_TRACE(target);
        use(target);
        int port = up();
        ASSERT_EQ(api->echo(port, 1), 0);
        ASSERT_TRUE(node.send(porthost::make_frame(0x300, 0, 1)));
        // Without this wait frame 0x300 might still be on its way when 0x301 is written, and the
        // order of the two reads would prove nothing.
        ASSERT_TRUE(adapters_hold(1));
        ASSERT_EQ(api->write(port, 0x301, nullptr, 0, 0), 0);
        EXPECT_EQ(porthost::read_frame(*api, port, 0).id, 0x301u);
        EXPECT_EQ(porthost::read_frame(*api, port, 0).id, 0x300u);
        // Closed here and not left to TearDown, because use() replaces the bus in the next round.
        api->close(port);
        node.close();
    }
}

// ------------------------------------------------------------------ IXXAT

TEST_F(Member, IxxatIndexNamesTheAdapterOfTheEnumeration)
{
    use("PortPlug_IXXAT");
    int port = -1;
    EXPECT_EQ(api->open(1, &port), -104) << "one adapter only";
    // Index 1 needs a second adapter: the first VNP_EnumNext yields the only one, the second finds
    // the end. The enumeration is closed on this failing path too, and no device is opened.
    EXPECT_EQ(canadapters::call_count("VNP_EnumNext"), 2);
    EXPECT_EQ(canadapters::call_count("VNP_EnumClose"), 1);
    EXPECT_EQ(canadapters::call_count("VNP_DeviceOpen"), 0);

    // The log is cleared so that the entry checked below can come only from the second attempt.
    canadapters::set_vci_adapters(2);
    canadapters::clear_log();
    ASSERT_EQ(api->open(1, &port), 0);
    EXPECT_EQ(port, 1);
    EXPECT_TRUE(logged("VNP_DeviceOpen(4097)")) << "the second adapter";
    EXPECT_EQ(api->open(4, &port), -104);
}

TEST_F(Member, IxxatExtendedFlagAndNoReadEvent)
{
    use("PortPlug_IXXAT");
    int port = up();
    unsigned char d[2] = {1, 2};
    // 0x801 does not fit the 11 bits of a standard identifier, whose highest value is 0x7FF, so it
    // arrives intact only if the frame really goes out as extended.
    ASSERT_EQ(api->write(port, 0x801, d, 2, 2), 0);
    auto log = canadapters::call_log();
    // The entry is found by its prefix and compared by its end, which leaves the leading arguments
    // out. 0x801 is 2049, and 2 + 32 + 128 is 162.
    auto it = std::find_if(log.begin(), log.end(), [](auto& e) { return e.rfind("VNP_ChannelWrite(", 0) == 0; });
    ASSERT_NE(it, log.end());
    EXPECT_NE(it->find(",2049,162)"), std::string::npos) << *it << ": length 2 | 0x20 | 0x80";
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->extended);
    EXPECT_EQ(f->id, 0x801u);
    porthost::Event ev;
    EXPECT_EQ(api->setReadHandle(port, ev.h), -110);
}

TEST_F(Member, IxxatBusOnStepFailingInTurn)
{
    // Listed in the order bus-on calls them; the checks below use the index to work out what had
    // been opened when the failure came.
    const char* steps[] = {"VNP_ChannelOpen",    "VNP_ChannelInit", "VNP_ChannelActivate", "VNP_ControllerOpen",
                           "VNP_ControllerInit", "VNP_FilterSet",   "VNP_ControllerStart"};
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(steps[i]);
        use("PortPlug_IXXAT");
        int port = -1;
        ASSERT_EQ(api->open(0, &port), 0);
        canadapters::fail_next(steps[i], VNP_ERR_STATE);
        EXPECT_EQ(api->busOn(port), -255);
        for (std::size_t j = i + 1; j < std::size(steps); ++j)
            EXPECT_EQ(canadapters::call_count(steps[j]), 0) << "stops at the first failure: " << steps[j];
        // busOn is set: the close runs bus-off, which releases what was opened.
        canadapters::clear_log();
        EXPECT_EQ(api->close(port), 0);
        EXPECT_EQ(canadapters::call_count("VNP_DeviceClose"), 1);
        // With i = 0 the channel open itself failed, so there is no channel to close. The
        // controller is opened by step 3, so a close is due only when a later step fails, from i =
        // 4 on. The device was opened by open() and is closed in every round.
        EXPECT_EQ(canadapters::call_count("VNP_ChannelClose"), i >= 1 ? 1 : 0);
        EXPECT_EQ(canadapters::call_count("VNP_ControllerClose"), i >= 4 ? 1 : 0);
    }
}

TEST_F(Member, IxxatBusOffCallsEveryStepAndClearsItsHandles)
{
    // Bus-off calls VNP_ControllerStart as well. The log is cleared after up(), so the count of 1
    // below does not include the call made by bus-on.
    const char* steps[] = {"VNP_ControllerStart", "VNP_ControllerReset", "VNP_ChannelClose", "VNP_ControllerClose",
                           "VNP_DeviceClose"};
    for (const char* failing : steps) {
        SCOPED_TRACE(failing);
        use("PortPlug_IXXAT");
        int port = up();
        canadapters::clear_log();
        canadapters::fail_next(failing, VNP_ERR_STATE);
        // One failing step makes the result -255, yet the steps after it still run; stopping early
        // would leave handles open.
        EXPECT_EQ(api->busOff(port), -255);
        for (const char* s : steps)
            EXPECT_EQ(canadapters::call_count(s), 1) << s;
        // The closed device is not closed again, and the port is closed cleanly.
        canadapters::clear_log();
        EXPECT_EQ(api->close(port), 0);
        EXPECT_EQ(canadapters::call_count("VNP_DeviceClose"), 0);
        EXPECT_EQ(api->busOn(port), -101) << "closed";
    }
}

TEST_F(Member, IxxatLibraryInitReleasesOpenPorts)
{
    use("PortPlug_IXXAT");
    int port = up();
    // Cleared after up(), so the closes counted below are those made by libraryInit.
    canadapters::clear_log();
    EXPECT_EQ(api->libraryInit(), 0);
    EXPECT_EQ(canadapters::call_count("VNP_DeviceClose"), 1);
    EXPECT_EQ(canadapters::call_count("VNP_ChannelClose"), 1);
    EXPECT_EQ(api->open(0, &port), 0) << "the adapter is free again";
}

TEST_F(Member, IxxatOpenFaults)
{
    // These are the three calls on the way to an open device. The retry at the end of the round
    // shows that a failed open holds on to nothing that would block the next one.
    for (const char* failing : {"VNP_EnumOpen", "VNP_EnumNext", "VNP_DeviceOpen"}) {
        SCOPED_TRACE(failing);
        use("PortPlug_IXXAT");
        int port = -1;
        canadapters::fail_next(failing, VNP_ERR_STATE);
        EXPECT_EQ(api->open(0, &port), -104);
        // Bus-on answers -101 for a port that is not open, which makes it a probe for a slot left
        // half open.
        EXPECT_EQ(api->busOn(0), -101) << "the port stays closed";
        EXPECT_EQ(api->open(0, &port), 0);
        EXPECT_EQ(api->close(port), 0);
    }
    use("PortPlug_IXXAT");
    int port = up();
    ASSERT_EQ(api->echo(port, 1), 0);
    canadapters::fail_next("VNP_ChannelWrite", VNP_ERR_STATE);
    EXPECT_EQ(api->write(port, 1, nullptr, 0, 0), -100);
    EXPECT_EQ(porthost::read_frame(*api, port, 0).rc, -109);
    canadapters::fail_next("VNP_FilterAdd", VNP_ERR_STATE);
    EXPECT_EQ(api->setNodeIdFilter(port, 1), -255);
    canadapters::fail_next("VNP_FilterSet", VNP_ERR_STATE);
    EXPECT_EQ(api->openFilter(port), -255);
    // A close while bus-on runs bus-off; its failure is the close's.
    canadapters::fail_next("VNP_DeviceClose", VNP_ERR_STATE);
    EXPECT_EQ(api->close(port), -101);
    // Both closes return -101, the first for the failed device close and the second because the
    // port is closed. Only the empty log tells them apart.
    canadapters::clear_log();
    EXPECT_EQ(api->close(port), -101) << "closed already";
    EXPECT_TRUE(canadapters::call_log().empty()) << "and nothing of the library is called";
}

// ------------------------------------------------------------------ Brindle

TEST_F(Member, BrindleWritesOnceAndClosesOnce)
{
    use("PortPlug_Brindle");
    int port = up();
    unsigned char d[3] = {7, 8, 9};
    ASSERT_EQ(api->write(port, 0x42, d, 3, 0), 0);
    EXPECT_EQ(canadapters::call_count("canWrite"), 1);
    auto f = node.read_frame(2000);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->id, 0x42u);
    // A write that was sent twice would put a second frame on the bus, which this further read
    // would pick up.
    EXPECT_FALSE(node.read_frame(100)) << "sent once";
    // The failure is reported once, and the port counts as closed all the same: the next close
    // returns 0.
    canadapters::fail_next("canClose", BRD_ERR_HANDLE);
    EXPECT_EQ(api->close(port), -106);
    EXPECT_EQ(canadapters::call_count("canClose"), 1);
    EXPECT_EQ(api->close(port), 0);
}

TEST_F(Member, BrindleEveryAdapterFailure)
{
    use("PortPlug_Brindle");
    for (const char* failing : {"canInitializeLib", "canGetNumberOfChannels"}) {
        canadapters::fail_next(failing, BRD_ERR_PARAM);
        EXPECT_EQ(api->libraryInit(), -106) << failing;
    }
    int port = -1;
    canadapters::fail_next("canOpenChannel", BRD_ERR_NOTFOUND);
    EXPECT_EQ(api->open(0, &port), -106);
    canadapters::fail_next("canOpenChannel", BRD_OPEN_SHARED);
    EXPECT_EQ(api->open(0, &port), 0) << "-18 is an open";
    // This open has no fault injected, and its port is the one the table below works on.
    ASSERT_EQ(api->open(0, &port), 0);
    EXPECT_EQ(api->open(5, &port), -106) << "no such channel";

    // A row names the adapter call to fail, the export that makes that call and the code the
    // export must return for it.
    struct Case {
        const char* call;
        int (*run)(const PortApi&, int);
        int code;
    };
    porthost::Event ev;
    // The lambdas become plain function pointers and so cannot capture; a static variable can be
    // used in them without a capture.
    static HANDLE evh;
    evh = ev.h;
    const Case cases[] = {
        {"canSetBitRate", [](const PortApi& a, int p) { return a.bitrateSet(p, 500000); }, -106},
        {"canIoCtl", [](const PortApi& a, int p) { return a.echo(p, 1); }, -106},
        {"canBusOn", [](const PortApi& a, int p) { return a.busOn(p); }, -106},
        {"canWrite", [](const PortApi& a, int p) { return a.write(p, 1, nullptr, 0, 0); }, -106},
        {"canBusOff", [](const PortApi& a, int p) { return a.busOff(p); }, -106},
        {"canRead",
         [](const PortApi& a, int p) {
             unsigned i;
             unsigned char d[8];
             int l, t;
             return a.read(p, &i, d, &l, &t);
         },
         -109},
        {"canSetRxCallback", [](const PortApi& a, int p) { return a.setReadHandle(p, evh); }, -255},
        {"canSetAcceptanceFilters", [](const PortApi& a, int p) { return a.openFilter(p); }, -255},
        {"canSetAcceptanceFilters", [](const PortApi& a, int p) { return a.closeFilter(p); }, -255},
        {"canSetAcceptanceFilters", [](const PortApi& a, int p) { return a.setNodeIdFilter(p, 5); }, -255},
    };
    // Bus-on comes before the table so that the rows for write and bus-off start from a port on
    // the bus.
    ASSERT_EQ(api->busOn(port), 0);
    for (const Case& c : cases) {
        canadapters::fail_next(c.call, BRD_ERR_PARAM);
        EXPECT_EQ(c.run(*api, port), c.code) << c.call;
        // The second run finds the fault used up and must no longer return the failure code.
        // canRead is the exception, since -109 is also the answer when no frame waits.
        EXPECT_EQ(c.run(*api, port) == c.code, std::string(c.call) == "canRead") << c.call << " once only";
    }
}

TEST_F(Member, BrindleCallbackRunsOnALibraryThread)
{
    use("PortPlug_Brindle");
    int port = up();
    porthost::Event ev;
    ASSERT_EQ(api->setReadHandle(port, ev.h), 0);
    ASSERT_TRUE(node.send(porthost::make_frame(0x77, 2, 3)));
    EXPECT_TRUE(ev.wait(2000));
    // Read with no waiting: once the event is signalled, the frame must already be there to fetch.
    porthost::Read r = porthost::read_frame(*api, port, 0);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.type, 2);
    EXPECT_EQ(r.length, 3);
}

// ------------------------------------------------------------------ Korvel

TEST_F(Member, KorvelChannelThatCannotOpenLeavesTheSlotFree)
{
    use("PortPlug_Korvel");
    // Starts at 9 so that the 0 checked after the failed open is known to have been written by it.
    // Ports are handed out by free slot here, not by channel: channel 2 gets port 0 and channel
    // 100 gets port 1.
    int port = 9;
    EXPECT_EQ(api->open(9, &port), -104) << "no section CHAN09";
    EXPECT_EQ(port, 0) << "the port is written before the open";
    EXPECT_EQ(api->open(1000, &port), -104) << "no section name for it";
    EXPECT_EQ(api->open(-1, &port), -104);
    EXPECT_EQ(api->open(2, &port), 0);
    EXPECT_EQ(port, 0);
    // bitrateSet has not been called for this port; up() makes that call before bus-on.
    EXPECT_EQ(api->busOn(port), -255) << "no parameter block fetched yet";
    EXPECT_EQ(api->open(100, &port), 0) << "CHAN100: two digits at least";
    EXPECT_EQ(port, 1);
}

// Frames sent by a node while the host writes a stream all arrive: what the
// library hands back after a send is kept.
TEST_F(Member, KorvelKeepsFramesReceivedDuringWrites)
{
    use("PortPlug_Korvel");
    int port = up();
    constexpr int kFrames = 400;
    std::atomic<bool> done{false};
    // Filled by the reader thread alone and looked at only after its join, so it needs no lock.
    std::vector<unsigned> got;
    std::thread reader([&] {
        // The deadline ends the loop if frames are lost; the reader then sets done, which also
        // stops the writer.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((int)got.size() < kFrames && std::chrono::steady_clock::now() < deadline) {
            unsigned id;
            unsigned char d[8];
            int l, t;
            if (api->read(port, &id, d, &l, &t) == 0)
                got.push_back(id);
            else
                std::this_thread::sleep_for(50us);
        }
        done = true;
    });
    std::thread writer([&] {
        unsigned char d[1] = {0};
        // A steady stream, not a flood: a writer flat out can overload the
        // simulated bus, which then drops frames for the slow connection.
        while (!done) {
            api->write(port, 0x700, d, 1, 0);
            std::this_thread::sleep_for(100us);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        ASSERT_TRUE(node.send(porthost::make_frame(static_cast<std::uint32_t>(i), 0, 1)));
        if (i % 50 == 49)
            std::this_thread::sleep_for(5ms); // at most half a ring in flight
    }
    reader.join();
    done = true;
    writer.join();
    // The identifiers are the send numbers, so this comparison catches loss, duplicates and wrong
    // order together. The writer's 0x700 is 1792, outside 0 to 399, and echo is off, so none of
    // its frames belong here.
    ASSERT_EQ((int)got.size(), kFrames);
    for (int i = 0; i < kFrames; ++i)
        EXPECT_EQ(got[i], (unsigned)i);
}

// Frames beyond a full ring wait in the library instead of being taken and
// dropped: a host that reads late still gets every frame, in order.
TEST_F(Member, KorvelFullRingLeavesFramesInTheLibrary)
{
    use("PortPlug_Korvel");
    int port = up();
    // With room for 99 frames in the ring, 51 of these 150 have to wait outside it.
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(node.send(porthost::make_frame(static_cast<std::uint32_t>(i), 0, 1)));
    std::this_thread::sleep_for(100ms); // lets the ring fill before anything is read
    for (unsigned i = 0; i < 150; ++i) {
        // The default wait is needed here: frames beyond the ring are moved over only as reads
        // make room.
        porthost::Read r = porthost::read_frame(*api, port);
        ASSERT_EQ(r.rc, 0) << i;
        EXPECT_EQ(r.id, i);
    }
}

// A burst is taken as it arrives, not one message per wake.
TEST_F(Member, KorvelReadsABurstOf500WithinOneSecond)
{
    use("PortPlug_Korvel");
    int port = up();
    porthost::Event ev;
    ASSERT_EQ(api->setReadHandle(port, ev.h), 0);
    // A plain int is enough, because only the reader changes it and the test looks at it after the
    // join.
    int count = 0;
    std::thread reader([&] {
        auto deadline = std::chrono::steady_clock::now() + 1s;
        while (count < 500 && std::chrono::steady_clock::now() < deadline) {
            unsigned id;
            unsigned char d[8];
            int l, t;
            // The event is auto-reset, so one signal can stand for several frames. The loop
            // therefore reads until nothing is left before it waits again, and the 10 ms limit on
            // the wait keeps the deadline in view.
            while (api->read(port, &id, d, &l, &t) == 0)
                ++count;
            ev.wait(10);
        }
    });
    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE(node.send(porthost::make_frame(static_cast<std::uint32_t>(i & 0x7FF), 0, 8)));
    reader.join();
    EXPECT_EQ(count, 500);
}

// ------------------------------------------------------------------ all

// Two host threads on two ports while a node floods: run in a ThreadSanitizer
// build for the races; here it checks that both ports keep working.
TEST_F(Member, TwoHostThreadsOnTwoPortsWhileANodeFloods)
{
    for (const char* target : {"PortPlug_Korvel", "PortPlug_PCAN", "PortPlug_IXXAT", "PortPlug_Brindle"}) {
        SCOPED_TRACE(target);
        use(target);
        // Has to follow use(), which resets the adapters; with only one adapter the IXXAT plug-in
        // refuses channel 1.
        canadapters::set_vci_adapters(2);
        // A braced list is evaluated from left to right, so channel 0 is opened before channel 1.
        int ports[2] = {up(0), up(1)};
        std::atomic<bool> stop{false};
        std::thread flood([&] {
            // The type cycles through 0 to 3, and odd types are remote frames without data: i = 5
            // sends type 1 with length 0, i = 6 sends type 2 with 8 bytes.
            for (int i = 0; i < 2000 && !stop; ++i)
                node.send(porthost::make_frame(static_cast<std::uint32_t>(i & 0x7FF), i & 3, (i & 3) % 2 ? 0 : 8));
        });
        std::atomic<int> received[2] = {0, 0};
        std::vector<std::thread> hosts;
        for (int k = 0; k < 2; ++k)
            hosts.emplace_back([&, k] {
                int port = ports[k];
                // Echo is off for the first port and on for the second, so reading runs with and
                // without echoed frames at the same time.
                api->echo(port, k);
                unsigned char d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
                for (int i = 0; i < 500; ++i) {
                    EXPECT_EQ(api->write(port, 0x600 + k, d, 8, 0), 0);
                    unsigned id;
                    unsigned char in[8];
                    int l, t;
                    while (api->read(port, &id, in, &l, &t) == 0)
                        ++received[k];
                }
            });
        for (auto& h : hosts)
            h.join();
        // Ends the flood early if it is still running; the join must come before node.close(),
        // since the flood thread uses the node.
        stop = true;
        flood.join();
        EXPECT_GT(received[0] + received[1], 0);
        for (int p : ports) {
            EXPECT_EQ(api->busOff(p), 0);
            EXPECT_EQ(api->close(p), 0);
        }
        node.close();
    }
}

} // namespace
