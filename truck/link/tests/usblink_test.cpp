// The USB adapter link against the simulated adapter: golden frames and CRC
// check values, escaping, chunked reads with their confirmations, the retry
// rules of both frame forms, and the memory link over the adapter.
#include <gtest/gtest.h>

#include <cstring>

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "truck/ErgIf.h"
#include "truck/UsbLink.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Returns the bytes the port has taken since the last clearWritten, in order and still escaped,
// for comparison with golden frames.
Bytes wire(const FakeCommApi& api)
{
    Bytes out;
    for (const auto& b : api.port.written())
        out.push_back(b.value);
    return out;
}

// Holds both CRC routines against a fixed number and not against each other, since the same
// mistake in both would let their frames pass unnoticed.
TEST(UsbCrc, CheckValuesOfBothSides)
{
    const char* text = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const std::uint8_t*>(text), 9), 0xF4);
    EXPECT_EQ(trucksim::UsbAdapterPeer::crc8(reinterpret_cast<const std::uint8_t*>(text), 9), 0xF4);
}

class OnAdapter : public ::testing::Test {
protected:
    // The adapter must be attached and g_pComm set before the link is built, because the link's
    // constructor already uses the port.
    void SetUp() override
    {
        g_usbAdapterPort = true;
        api.port.attach(&adapter);
        g_pComm = &comm;
        link = std::make_unique<CUsbLink>(); // opens the port
        ASSERT_TRUE(CComm::IsOpen());
    }
    // Drops the link while comm, api and adapter still exist.
    void TearDown() override { link.reset(); }

    // Switches both ends together: g_commType 4 makes the link send long frames, and the adapter
    // has to expect them. The tests call it before Connect, so the connect frame already has the
    // long form.
    void useLongForm(std::uint8_t target)
    {
        g_commType = 4;
        g_usbTarget = target;
        adapter.setLongForm(true);
    }

    LinkState state;
    FakeCommApi api;
    trucksim::VmModel vm;
    // Built from vm, so it must stay declared after it: members are constructed in declaration
    // order.
    trucksim::UsbAdapterPeer adapter{vm, false};
    CComm comm;
    std::unique_ptr<CUsbLink> link;
};

TEST_F(OnAdapter, ShortConnectFrameAndTheNextSequence)
{
    // Discards anything written while the port was opened, so the comparison starts at the connect
    // frame.
    api.port.clearWritten();
    ASSERT_TRUE(link->Connect());
    EXPECT_EQ(wire(api), (Bytes{0x7E, 0xFF, 0x43, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x34}));
    const std::uint8_t b = 1;
    ASSERT_TRUE(link->WriteMemory(0, 0x1000, &b, 1));
    // Byte 1 is the sequence number: the connect frame carries 0xFF, and one more wraps to 0.
    EXPECT_EQ(adapter.frames.back()[1], 0);
}

TEST_F(OnAdapter, LongConnectFrame)
{
    useLongForm(0);
    api.port.clearWritten();
    ASSERT_TRUE(link->Connect());
    // The first frame byte holds the target in its high digit and the command in its low one, here
    // 0 and 3. The frame has one zero byte more than the short form.
    EXPECT_EQ(wire(api), (Bytes{0x7E, 0xFF, 0x03, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC9}));
}

TEST_F(OnAdapter, FlagBytesInPayloadAndCrcAreStuffed)
{
    ASSERT_TRUE(link->Connect());
    const std::uint8_t two[] = {0x7E, 0x7E};
    ASSERT_TRUE(link->WriteMemory(0, 0x2000, two, 2));
    const Bytes sent = CUsbLink::LastSent();
    const Bytes stuffed = {0x7E, 0x00, 0x7E, 0x00};
    // The search starts behind the opening 0x7E 0xFF. A 0x7E inside the frame goes out as 0x7E
    // 0x00, so the two data bytes become four.
    EXPECT_NE(std::search(sent.begin() + 2, sent.end(), stuffed.begin(), stuffed.end()), sent.end());
    EXPECT_EQ(vm.peek(0x2000, 0), 0x7E);
    EXPECT_EQ(vm.peek(0x2001, 0), 0x7E);

    // A payload byte whose frame has the CRC 0x7E.
    bool found = false;
    // Rebuilds the frame as the link will send it (command 0x45, sequence, 0, address 0x2010,
    // count 1, value) and tries values and sequence numbers until the CRC comes out as 0x7E.
    for (int v = 0; v < 256 && !found; ++v) {
        std::uint8_t f[7] = {0x45, 0, 0, 0x20, 0x10, 1, std::uint8_t(v)};
        for (int seq = 0; seq < 256 && !found; ++seq) {
            f[1] = std::uint8_t(seq);
            if (Crc8(f, 7) != 0x7E)
                continue;
            ASSERT_TRUE(link->Connect());
            // Connect starts the sequence over and the first write goes out as 0, so seq + 1
            // writes are needed: for seq 5, six writes numbered 0 to 5.
            for (int i = 0; i <= seq; ++i) { // bring the sequence to seq
                const std::uint8_t value = std::uint8_t(v);
                ASSERT_TRUE(link->WriteMemory(0, 0x2010, &value, 1));
            }
            const Bytes last = CUsbLink::LastSent();
            ASSERT_GE(last.size(), 2u);
            // The CRC ends the frame, so its escape leaves 0x7E 0x00 as the last two bytes sent.
            EXPECT_EQ(last[last.size() - 2], 0x7E);
            EXPECT_EQ(last.back(), 0x00);
            EXPECT_EQ(adapter.badFrames, 0);
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(OnAdapter, ReadsInChunksOfSixtyEachConfirmed)
{
    // The 130 values i * 3 modulo 256 all differ, so a chunk copied to the wrong place would show.
    for (int i = 0; i < 130; ++i)
        vm.poke(std::uint16_t(0x1000 + i), 0, std::uint8_t(i * 3));
    ASSERT_TRUE(link->Connect());
    adapter.frames.clear();
    std::uint8_t buf[130] = {};
    ASSERT_EQ(link->ReadMemory(0, 0x1000, buf, 130), 1);
    for (int i = 0; i < 130; ++i)
        ASSERT_EQ(buf[i], std::uint8_t(i * 3)) << i;
    std::vector<int> chunks;
    std::vector<std::uint16_t> addresses;
    // In a read frame (0x44) bytes 3 and 4 hold the address, high byte first, and byte 6 the
    // count. The second chunk starts at 0x1000 + 60 = 0x103C.
    for (const Bytes& f : adapter.frames)
        if (f[0] == 0x44) {
            chunks.push_back(f[6]);
            addresses.push_back(std::uint16_t(f[3] << 8 | f[4]));
        }
    EXPECT_EQ(chunks, (std::vector<int>{60, 60, 10}));
    EXPECT_EQ(addresses, (std::vector<std::uint16_t>{0x1000, 0x103C, 0x1078}));
    ASSERT_EQ(adapter.confirmations.size(), 3u);
    EXPECT_EQ(adapter.confirmations[0], 0x40); // the replies' own sequence numbers
    EXPECT_EQ(adapter.confirmations[2], 0x42);
}

TEST_F(OnAdapter, BadReplyCrcFailsTheRead)
{
    ASSERT_TRUE(link->Connect());
    // Set after Connect, so that the connect cannot be what fails.
    adapter.corruptReplyCrc = true;
    std::uint8_t buf[4];
    EXPECT_EQ(link->ReadMemory(0, 0x1000, buf, 4), 0);
}

TEST_F(OnAdapter, ShortFormGivesUpAfterElevenSends)
{
    ASSERT_TRUE(link->Connect());
    adapter.dropAcks = 1000;
    adapter.frames.clear();
    const std::uint8_t b = 0;
    EXPECT_EQ(link->WriteMemory(0, 0x1000, &b, 1), 0);
    // The first send and ten repeats; the adapter records a frame even when it drops the
    // acknowledgement. The short form then returns 0 without asking.
    EXPECT_EQ(adapter.frames.size(), 11u);
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(OnAdapter, LongFormAsksAfterTheEleventhSendUntilCancel)
{
    useLongForm(0);
    ASSERT_TRUE(link->Connect());
    adapter.dropAcks = 1000;
    adapter.frames.clear();
    state.answers = {LINK_IDOK, LINK_IDOK, LINK_IDCANCEL};
    const std::uint8_t b = 0;
    EXPECT_EQ(link->WriteMemory32(0x4000, &b, 1), 0);
    // Eleven sends come before the first question and one more after each OK: 11 + 2 = 13. The
    // third question is cancelled.
    EXPECT_EQ(adapter.frames.size(), 13u);
    ASSERT_EQ(state.messages.size(), 3u);
    EXPECT_EQ(state.messages[0], "Communications Failure...Try Again?");
}

TEST_F(OnAdapter, LongAcknowledgeOfAnotherTargetMatches)
{
    useLongForm(2);
    ASSERT_TRUE(link->Connect());
    api.port.clearWritten();
    const std::uint8_t data[] = {9, 8, 7};
    ASSERT_EQ(link->WriteMemory32(0x00012340, data, 3), 1);
    EXPECT_EQ(adapter.frames.back()[0], 0x25); // target 2, command 5
    EXPECT_EQ(adapter.frames.back()[2], 0x40); // address least significant first
    std::uint8_t back[3] = {};
    ASSERT_EQ(link->ReadMemory32(0x00012340, back, 3), 1);
    EXPECT_EQ(std::memcmp(back, data, 3), 0);
    // Four different bytes, so a wrong byte order would change the value read.
    adapter.status = 0x12345678;
    EXPECT_EQ(link->ReadStatus(), 0x12345678u);
}

TEST_F(OnAdapter, LongReadsOverTwoHundredFiftyFiveBytes)
{
    useLongForm(0);
    ASSERT_TRUE(link->Connect());
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7 + 1);
    // A count of 300 does not fit one byte: cut to 44, it would leave the rest of the zero-filled
    // back unequal to data.
    ASSERT_EQ(link->WriteMemory32(0x00040000, data.data(), 300), 1);
    std::vector<std::uint8_t> back(300);
    ASSERT_EQ(link->ReadMemory32(0x00040000, back.data(), 300), 1);
    EXPECT_EQ(back, data);
    adapter.corruptReplyCrc = true;
    EXPECT_EQ(link->ReadMemory32(0x00040000, back.data(), 10), 0);
}

TEST_F(OnAdapter, UnlockValueAndItsComplement)
{
    useLongForm(0);
    ASSERT_TRUE(link->Connect());
    ASSERT_EQ(link->SendUnlock(), 1);
    EXPECT_TRUE(adapter.unlocked);
    ASSERT_EQ(link->ClearUnlock(), 1);
    EXPECT_FALSE(adapter.unlocked);
}

TEST_F(OnAdapter, SendsOnAClosedPortAreNotReportedSent)
{
    // Closes the port under a link that still exists; the calls must then return failure.
    comm.Close();
    EXPECT_EQ(link->SendAck(3), 0);
    EXPECT_EQ(link->SendUnlock(), 0);
    EXPECT_FALSE(link->Connect());
}

// ------------------------------------------------------------ memory link over the adapter

class ErgOnAdapter : public OnAdapter {
protected:
    // Keeps the base's port and adapter but drops its link, since these tests go through erg and
    // its own m_pUsbLink.
    void SetUp() override
    {
        OnAdapter::SetUp();
        link.reset();
        g_pErgIf = &erg;
    }
    CErgIf erg;
};

TEST_F(ErgOnAdapter, ConnectFindsTheControllerAndEntersItsBootLoader)
{
    ASSERT_TRUE(erg.Connect(false));
    EXPECT_EQ(g_commType, 2);
    EXPECT_EQ(erg.m_restartAddress, trucksim::VmLayout::kRestart);
    EXPECT_EQ(erg.m_statusBase, trucksim::VmLayout::kStatusBase);
    EXPECT_EQ(erg.m_bootSize, trucksim::VmLayout::kBootSize);
    EXPECT_EQ(erg.m_modelAddress, 0x0FBA);
    EXPECT_TRUE(vm.inBootLoader());
    EXPECT_GE(state.slept, 2000u);

    const std::uint8_t data[] = {0x11, 0x7E, 0x33};
    ASSERT_TRUE(erg.WriteBytes(0x1200, data, 3));
    EXPECT_EQ(erg.ReadByte(0x1201), 0x7E);
    // Words are read high byte first: 0x11 at 0x1200 and 0x7E at 0x1201 give 0x117E.
    EXPECT_EQ(erg.ReadWord(0x1200), 0x117E);
    ASSERT_TRUE(erg.WriteByte(0x0400, 0x5C)); // EEPROM window through the routine
    EXPECT_EQ(vm.eepromWrites, (std::vector<std::uint16_t>{0x0400}));
    EXPECT_EQ(erg.ReadByte(0x0400), 0x5C);

    std::uint16_t first = 0x1234;
    EXPECT_TRUE(erg.RunVmCommand(0x30, &first));
    EXPECT_EQ(first, 0x1234);
    // The byte poked into page 0x31 makes the command fail, and its address comes back through
    // first. The successful run on page 0x30 left first alone.
    vm.poke(0x9000, 0x31, 0x00);
    EXPECT_FALSE(erg.RunVmCommand(0x31, &first));
    EXPECT_EQ(first, 0x9000);
}

TEST_F(ErgOnAdapter, SilentAdapterIsNotConnected)
{
    // Large enough to outlast the repeats of a whole connect; a small count could run out and let
    // a later send through.
    adapter.dropAcks = 1 << 20;
    EXPECT_FALSE(erg.Connect(false));
}

TEST_F(ErgOnAdapter, FailedReadRaisesTheLinkError)
{
    ASSERT_TRUE(erg.Connect(false));
    adapter.dropAcks = 1 << 20;
    // The return value is the data itself and has no room for a failure code, so a failed read has
    // to throw.
    EXPECT_THROW(erg.ReadByte(0x1000), CComm::CommErr);
    EXPECT_THROW(erg.ReadWord(0x1000), CComm::CommErr);
}

// Records the progress calls for the tests: last stays -1 until a position is set, and closed is a
// count, so a missing or doubled Close shows.
struct CountingProgress : LinkProgress {
    void Open(const std::string&, const std::string& status) override { opened = status; }
    void SetRange(int, int high) override { this->high = high; }
    void SetPos(int p) override { last = p; }
    void Close() override { ++closed; }
    std::string opened;
    int high = 0, last = -1, closed = 0;
};

TEST_F(ErgOnAdapter, PagedEraseOfASmallFlashKeepsTheBootLoader)
{
    ASSERT_TRUE(erg.Connect(false));
    g_flashSize = 128;
    CountingProgress progress;
    SetLinkProgress(&progress);
    vm.erasedSectors.clear();
    const bool ok = erg.m_pUsbLink->ErasePagedFlash();
    // Taken back before the ASSERT below, which leaves the test on failure: progress is a local,
    // and the global pointer must not outlive it.
    SetLinkProgress(nullptr);
    ASSERT_TRUE(ok);
    std::vector<std::pair<std::uint8_t, std::uint16_t>> expected;
    // Each page is erased through the window 0x8000 to 0xBFFF in steps of 0x200, which makes 32
    // sectors a page. The comparison covers the order too, so the pages must go down from 0x3E.
    for (std::uint8_t page : {0x3E, 0x3D, 0x3C})
        for (std::uint32_t a = 0x8000; a < 0xC000; a += 0x200)
            expected.emplace_back(page, std::uint16_t(a));
    // Page 0x3F comes after the others and stops kBootSize short of the window's end, where the
    // boot loader lies.
    for (std::uint32_t a = 0x8000; a < 0xC000u - trucksim::VmLayout::kBootSize; a += 0x200)
        expected.emplace_back(0x3F, std::uint16_t(a));
    expected.emplace_back(0x38, 0); // one block erase
    EXPECT_EQ(vm.erasedSectors, expected);
    EXPECT_EQ(progress.opened, "Erasing Truck Software...");
    EXPECT_EQ(progress.high, 122);
    EXPECT_EQ(progress.closed, 1);
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(ErgOnAdapter, GlobalEraseStopsAtTheFirstFailedStatusRead)
{
    ASSERT_TRUE(erg.Connect(false));
    CountingProgress progress;
    SetLinkProgress(&progress);
    EXPECT_TRUE(erg.m_pUsbLink->EraseGlobalFlash());
    // Checked before the second run, which reports to the same progress object.
    EXPECT_EQ(progress.last, 256 + 251);
    adapter.dropAcks = 1 << 20;
    EXPECT_FALSE(erg.m_pUsbLink->EraseGlobalFlash());
    SetLinkProgress(nullptr);
    EXPECT_EQ(state.messages, (std::vector<std::string>{"Erase Failure"}));
    // One Close for each run, the failed one included.
    EXPECT_EQ(progress.closed, 2);
}

} // namespace
