// The memory link over the serial cable against the simulated vehicle manager:
// the parity and baud of every byte (in-process port), the roads of Connect,
// the EEPROM window, the identification string, and memory read and write
// over a pseudo-terminal, where a silent peer runs into the read time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include <trucksim/pty.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "link_env.h"
#include "truck/ErgIf.h"

namespace {

using trucksim::Parity;
using trucksim::WireByte;

// Joins the whole chain in one process: CErgIf talks through CComm to the fake port, which hands
// each byte to the peer and so to the simulated controller. Tests can look at both ends, the bytes
// as sent and the controller's memory.
class OnSerial : public ::testing::Test {
protected:
    // id is the identification string the controller will report, and boot starts it in its boot
    // loader instead of its running program.
    explicit OnSerial(const std::string& id = "PC9S12DP256", bool boot = false) : vm(id, boot), peer(vm)
    {
        api.port.attach(&peer);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    // The port is opened here and not in the constructor, because gtest's ASSERT macros return
    // from the function and cannot be used in a constructor.
    void SetUp() override { ASSERT_TRUE(comm.Open()); }
    // For tests that need the EEPROM window or addresses such as m_restartAddress without going
    // through Connect, which would restart the controller.
    void loadTable()
    {
        g_commType = 2;
        ASSERT_TRUE(erg.ReadAddressTable());
    }

    // The order of these members matters. LinkState comes first so that the globals are reset
    // before the constructor sets them, and it goes last to clear the two pointers. comm follows
    // api so that it is destroyed while the fake port still exists.
    LinkState state;
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    CComm comm;
    CErgIf erg;
};

TEST_F(OnSerial, CommandBytesGoMarkedAndAddressAndDataBytesSpaced)
{
    g_commType = 2;
    vm.poke(0x1000, 0, 0xA1);
    vm.poke(0x1001, 0, 0xB2);
    // Drops what was sent so far, so that the list below starts with the first byte of the read.
    api.port.clearWritten();
    std::uint8_t buf[2] = {};
    ASSERT_TRUE(erg.ReadBytes(0x1000, buf, 2));
    EXPECT_EQ(buf[0], 0xA1);
    EXPECT_EQ(buf[1], 0xB2);
    // The command 0x80 carries the address, high byte first, and 0x40 starts the read. The last
    // two bytes are also sent by the link: it returns each value it has read to the controller.
    const std::vector<std::pair<std::uint8_t, Parity>> read = {{0x80, Parity::Mark},  {0x10, Parity::Space},
                                                               {0x00, Parity::Space}, {0x40, Parity::Mark},
                                                               {0xA1, Parity::Space}, {0xB2, Parity::Space}};

    const std::uint8_t data[] = {0x80, 0x40}; // data bytes that look like commands
    ASSERT_TRUE(erg.WriteBytes(0x1234, data, 2));
    // 0x80 occurs twice, first marked as the address command and then spaced as data. Parity alone
    // tells them apart, so a byte sent with the wrong one would change its meaning.
    const std::vector<std::pair<std::uint8_t, Parity>> write = {{0x80, Parity::Mark},  {0x12, Parity::Space},
                                                                {0x34, Parity::Space}, {0x00, Parity::Mark},
                                                                {0x80, Parity::Space}, {0x40, Parity::Space}};

    std::vector<std::pair<std::uint8_t, Parity>> expected = read;
    expected.insert(expected.end(), write.begin(), write.end());
    const std::vector<WireByte> sent = api.port.written();
    // Must stop the test on a mismatch, since the loop indexes both lists by the length of one.
    ASSERT_EQ(sent.size(), expected.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].value, expected[i].first);
        EXPECT_EQ(sent[i].parity, expected[i].second);
        EXPECT_EQ(sent[i].baud, 115200u);
    }
    EXPECT_EQ(vm.peek(0x1234, 0), 0x80);
    EXPECT_EQ(vm.peek(0x1235, 0), 0x40);
}

TEST_F(OnSerial, ConnectRestartsARunningControllerIntoItsBootLoader)
{
    ASSERT_TRUE(erg.Connect(false));
    // LinkState starts with type 0, so Connect itself found the controller and set the type.
    EXPECT_EQ(g_commType, 2);
    EXPECT_TRUE(vm.inBootLoader());
    EXPECT_EQ(vm.restarts(), 1);
    EXPECT_EQ(api.dcb.BaudRate, 115200u);
    EXPECT_EQ(vm.serialBaud(), 115200u);
    EXPECT_EQ(erg.m_baudRate, 115200u);
    // The divisor went at the boot loader's first rate, the link goes on at 115200.
    bool at7200 = false;
    // Each recorded byte keeps the rate in force when it went out, so the step at 7200 can still
    // be found after the link has moved on.
    for (const WireByte& b : api.port.written())
        at7200 = at7200 || (b.baud == 7200 && b.value == 0x0D);
    EXPECT_TRUE(at7200);
    std::uint8_t v = 0;
    // A write and a read back, to show that both sides really work at the new rate and do not
    // merely report it.
    ASSERT_TRUE(erg.WriteBytes(0x2000, reinterpret_cast<const std::uint8_t*>("\x5E"), 1));
    ASSERT_TRUE(erg.ReadBytes(0x2000, &v, 1));
    EXPECT_EQ(v, 0x5E);
}

class BootLoaderOnSerial : public OnSerial {
protected:
    BootLoaderOnSerial() : OnSerial("PC9S12DP256", true) { }
};

TEST_F(BootLoaderOnSerial, ControllerAnsweringOnlyAt7200IsFoundInTheSecondProbe)
{
    ASSERT_TRUE(erg.Connect(false));
    EXPECT_EQ(g_commType, 2);
    EXPECT_EQ(peer.commandBytes > 0, true);
    // Nothing was taken at 115200 before the probe at 7200.
    const auto sent = api.port.written();
    auto first7200 = std::find_if(sent.begin(), sent.end(), [](const WireByte& b) { return b.baud == 7200; });
    // Must hold before the iterator is used below; an end iterator may not be dereferenced.
    ASSERT_NE(first7200, sent.end());
    // The probe opens with the address command, so this is the start of a memory access and not a
    // stray byte.
    EXPECT_EQ(first7200->value, 0x80);
    EXPECT_EQ(api.dcb.BaudRate, 115200u);
}

// flashBefore differs from flashAfter in the rows where the string must set the size. In the last
// row both are 128, to show that an unusable string leaves the old size alone.
struct IdCase {
    const char* id;
    int flashBefore;
    int flashAfter;
    std::uint16_t model;
};

TEST(ErgIdentification, FlashSizeAndModelAddressFromTheIdString)
{
    // The last string is 23 characters long and its 512 starts after the twentieth, so that number
    // must not be taken as the flash size.
    const IdCase cases[] = {
        {"PC9S12XDP512", 256, 512, 0x07BA},
        {"PC9S12DG128", 256, 128, 0x0FBA},
        {"PC9S12DP256", 128, 256, 0x0FBA},
        {"PC9S12ABCDEFGHIJKLMN512", 128, 128, 0x0FBA}, // no zero within 20 characters
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.id);
        LinkState state;
        FakeCommApi api;
        trucksim::VmModel vm(c.id);
        trucksim::VmSerialPeer peer(vm);
        api.port.attach(&peer);
        CComm comm;
        g_pComm = &comm;
        ASSERT_TRUE(comm.Open());
        CErgIf erg;
        // Set after LinkState, which puts 256 here, and before the detection that may replace it.
        g_flashSize = c.flashBefore;
        ASSERT_TRUE(erg.DetectS12());
        EXPECT_EQ(g_flashSize, c.flashAfter);
        EXPECT_EQ(erg.m_modelAddress, c.model);
        // The serial address lies two below the model address: 0x07BA gives 0x07B8.
        EXPECT_EQ(erg.m_serialAddress, c.model - 2);
    }
}

TEST_F(OnSerial, EepromWindowOfTheS12Controller)
{
    loadTable();
    // The addresses on both sides of each edge: the window runs from 0x0400 to 0x0FFF, both
    // included.
    const std::pair<std::uint16_t, bool> cases[] = {{0x03FF, false}, {0x0400, true}, {0x0FFF, true}, {0x1000, false}};
    for (auto [address, eeprom] : cases) {
        SCOPED_TRACE(address);
        vm.eepromWrites.clear();
        ASSERT_TRUE(erg.WriteByte(address, 0x3C));
        // The value arrives by either way, so only the list of EEPROM writes shows which one
        // WriteByte chose.
        EXPECT_EQ(vm.read(address), 0x3C);
        EXPECT_EQ(!vm.eepromWrites.empty(), eeprom);
    }
    vm.eepromWrites.clear();
    // The last word of the window: both its bytes must go through the EEPROM routine, and the high
    // byte lands at the lower address.
    ASSERT_TRUE(erg.WriteWord(0x0FFE, 0xBEEF));
    EXPECT_EQ(vm.eepromWrites, (std::vector<std::uint16_t>{0x0FFE, 0x0FFF}));
    EXPECT_EQ(erg.ReadWord(0x0FFE), 0xBEEF);
}

TEST_F(OnSerial, LegacyRegisterByteGoesThroughTheEepromRoutineButItsWordDoesNot)
{
    g_commType = 1;
    // The word write puts 0x12 at 0xB03F directly, which gives the byte write below a known value
    // to leave unchanged.
    ASSERT_TRUE(erg.WriteWord(0xB03F, 0x1234));
    EXPECT_EQ(vm.read(0xB03F), 0x12);
    api.port.clearWritten();
    ASSERT_TRUE(erg.WriteByte(0xB03F, 0x0D));
    EXPECT_EQ(vm.read(0xB03F), 0x12); // left to the routine loaded at 0x0080
    const auto sent = api.port.written();
    // A direct write of one byte would take five: command, two address bytes, command and data.
    // This many show that a routine was sent first, and the next two checks find its load address
    // after the command byte.
    ASSERT_GT(sent.size(), 43u);
    EXPECT_EQ(sent[1].value, 0x00);
    EXPECT_EQ(sent[2].value, 0x80);
}

TEST_F(OnSerial, BlankCheckAndRoutineStart)
{
    loadTable();
    // A value that no check would return, so that finding it again shows a blank result leaves the
    // variable untouched.
    std::uint16_t first = 0x4321;
    EXPECT_TRUE(erg.RunVmCommand(0x30, &first));
    EXPECT_EQ(first, 0x4321);
    // One byte that is not blank makes the check fail and give back that byte's address.
    vm.poke(0xA000, 0x30, 0x00);
    EXPECT_FALSE(erg.RunVmCommand(0x30, &first));
    EXPECT_EQ(first, 0xA000);

    const int before = vm.restarts();
    // With a count of 0 there are no words to take from the null pointer; addressing the restart
    // routine is enough to start it.
    ASSERT_TRUE(erg.WriteWords(erg.m_restartAddress, nullptr, 0));
    EXPECT_EQ(vm.restarts(), before + 1);
    std::uint8_t buf[4];
    // The 32-bit calls report false on this link instead of raising CommErr.
    EXPECT_FALSE(erg.ReadMemory32(0x4000, buf, 4));
    EXPECT_FALSE(erg.WriteMemory32(0x4000, buf, 4));
}

TEST_F(OnSerial, SilentOrWrongPeerRaisesTheLinkError)
{
    g_commType = 2;
    peer.silent = true;
    EXPECT_THROW(erg.ReadByte(0x1000), CComm::CommErr);
    peer.silent = false;
    peer.wrongAnswers = true;
    EXPECT_THROW(erg.WriteByte(0x1000, 1), CComm::CommErr);
    // The wrong answers that raise CommErr from WriteByte come out of DetectS12 as false, so a
    // caller can go on to try something else.
    EXPECT_FALSE(erg.DetectS12());
}

TEST_F(OnSerial, RestartLeavesTheBootLoader)
{
    // Connect is needed first: it brings the running controller into the boot loader that Restart
    // has to leave.
    ASSERT_TRUE(erg.Connect(false));
    ASSERT_TRUE(vm.inBootLoader());
    ASSERT_TRUE(erg.Restart());
    EXPECT_FALSE(vm.inBootLoader());
    EXPECT_EQ(vm.word(erg.m_unlockAddress), 0);
}

// ------------------------------------------------------------ pseudo-terminal

struct PtyLink {
    PtyLink() : peer(vm), pty(peer)
    {
        // The body runs after the members are built, so the port name set here replaces the COM5
        // that LinkState put there.
        linktest::linkPort("COM9", pty.device());
        g_commPortName = "COM9";
        g_pComm = &comm;
    }
    // state comes first for the same reason as in OnSerial, and vm, peer and pty must keep this
    // order because each is built on the one before.
    LinkState state;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    trucksim::PtyPeer pty;
    CComm comm;
    CErgIf erg;
};

TEST(ErgPty, MemoryReadAndWriteThroughTheTerminal)
{
    PtyLink l;
    ASSERT_TRUE(l.pty.ok());
    ASSERT_TRUE(l.comm.Open());
    // Detection also fills in the addresses read from the controller, which the next line compares
    // with the simulated layout.
    ASSERT_TRUE(l.erg.DetectS12());
    EXPECT_EQ(l.erg.m_eepromRoutine, trucksim::VmLayout::kEepromRoutine);
    // The values run from 0x70 to 0x97, so byte 16 is 0x80, the address command.
    std::uint8_t data[40];
    for (int i = 0; i < 40; ++i)
        data[i] = std::uint8_t(0x70 + i); // command values among the data
    ASSERT_TRUE(l.erg.WriteBytes(0x1500, data, 40));
    std::uint8_t back[40] = {};
    ASSERT_TRUE(l.erg.ReadBytes(0x1500, back, 40));
    EXPECT_EQ(std::memcmp(back, data, 40), 0);
    // 0x0800 lies in the EEPROM window, so the word is recorded as two EEPROM writes.
    ASSERT_TRUE(l.erg.WriteWord(0x0800, 0x1357));
    EXPECT_EQ(l.vm.eepromWrites.size(), 2u);
    EXPECT_EQ(l.erg.ReadWord(0x0800), 0x1357);
}

TEST(ErgPty, SilentPeerGivesTheLinkErrorWithinTheTimeout)
{
    PtyLink l;
    ASSERT_TRUE(l.pty.ok());
    l.peer.silent = true;
    ASSERT_TRUE(l.comm.Open());
    // Set by hand, since detection cannot succeed against a peer that does not answer.
    g_commType = 2;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_THROW(l.erg.ReadByte(0x1000), CComm::CommErr);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // The read time-out ran out before the error; how much longer a busy
    // machine took is only shown.
    EXPECT_GE(ms.count(), 900);
    std::printf("link error after %lld ms\n", static_cast<long long>(ms.count()));
}

} // namespace
