// kvxpci through its device files: the driver runs in this process over the
// framework stand-in with simulated cards on the host's bus, and the tests
// talk to \\.\kvxpcidevN as a client does; register sequences come from the
// card's access log.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "pcicard/card.h"
#include "support.hpp"
#include "pci_client.hpp"

using pcitest::Client;
using pcitest::record;
using pcitest::wait_for;

namespace {

// Holds one value per started card. Its name is the bus in hex followed by the slot as two hex
// digits, so bus 2, slot 13 gives "20D"; its data is the device number.
const char kMap[] = "System\\CurrentControlSet\\Services\\kvxpci\\devnum";

std::map<std::string, std::uint32_t> read_map() { return kvxtest::read_dword_values(kMap); }

// Bus 2 and slot 13 are the address that start() and most open calls below pass, so a test that
// changes them must open with its own. The length of BAR 0 selects the bridge kind.
pcicard::Options card_options(int kind = 0, std::vector<int> places = {0, 1}, std::uint32_t serial = 12345)
{
    pcicard::Options o;
    o.bar0_length = kind == 1 ? 128 : 4096;
    o.bus_number = 2;
    o.slot = 13;
    o.serial = serial;
    for (int p : places)
        o.controllers[p].fitted = true;
    return o;
}

// A clock that moves 1 ms each time it is read: waits by the tick count end
// after a fixed number of polls, however loaded the machine is.
std::atomic<ULONGLONG> step_clock_now{1000000000ull};
// The clock counts units of 100 ns, so a step of 10000 is 1 ms and a wait of 100 ms ends after
// about 100 readings.
ULONGLONG step_clock() { return step_clock_now.fetch_add(10000) + 10000; }

// Holds the simulated cards and their devices for one load of the driver. A test calls load()
// first, then add() per card, and may set its own clock afterwards.
class Pci : public ::testing::Test {
public:
    static void SetUpTestSuite() { kvxtest::isolate("kvxpci_driver"); }

protected:
    std::vector<std::unique_ptr<pcicard::Card>> cards;
    std::vector<WDFDEVICE> devices;
    bool loaded = false;

    void load(ULONG check_transmission = 1)
    {
        ASSERT_TRUE(NT_SUCCESS(KvxPciHostLoad(check_transmission)));
        loaded = true;
    }
    // The card is kept even when its start fails, so it outlives whatever the driver still does
    // with its backend. A device is recorded only on success, because TearDown removes the
    // recorded ones.
    NTSTATUS add(const pcicard::Options &o)
    {
        auto card = std::make_unique<pcicard::Card>(o);
        WDFDEVICE d = nullptr;
        NTSTATUS st = KmdfHostAddPciDevice(card->backend(), &d);
        if (NT_SUCCESS(st))
            devices.push_back(d);
        cards.push_back(std::move(card));
        return st;
    }
    pcicard::Card &card(size_t i = 0) { return *cards[i]; }
    // Devices go first, then the driver, and the cards last, since the driver works through their
    // backends. Tests that loop over cases call this themselves between passes; the cleared
    // vectors let the next pass start with card 0 again.
    void TearDown() override
    {
        for (auto d : devices)
            KmdfHostRemoveDevice(d);
        devices.clear();
        if (loaded)
            KmdfHostUnloadDriver();
        cards.clear();
        // Takes back a clock set by the test, so that stepped or frozen time does not reach the
        // next one.
        KmdfHostSetClock(nullptr);
    }
    // Opens the channel, sets the controller and switches frames on.
    void start(Client &c, int ch, unsigned char frames = 5)
    {
        // A successful open returns the channel number itself, while the other commands return 0.
        // An ASSERT that fails here ends this helper but not the calling test.
        ASSERT_EQ(c.open(ch, 2, 13), ch);
        ASSERT_EQ(c.run(ch, pcitest::init_request()), 0);
        ASSERT_EQ(c.run(ch, record(KVX_REQ_CONTROL, 2, {frames})), 0);
    }
    // Picks the accesses to one BAR from the first card's log, in their order. BAR 0 is the bridge
    // and BAR 1 holds the controllers.
    std::vector<pcicard::Access> writes_and_reads(int bar) const
    {
        std::vector<pcicard::Access> out;
        for (const auto &a : cards[0]->log())
            if (a.bar == bar)
                out.push_back(a);
        return out;
    }
};

// The text starts after the source and kind bytes and ends with a zero byte. A record's length is
// therefore the text plus 3: "0012345" gives 10.
std::string info_text(const KVX_MSG &m) { return std::string(reinterpret_cast<const char *>(m.payload + 2)); }

TEST_F(Pci, BothBridgeKindsGiveTheirSerialNumbers)
{
    struct Case {
        int kind;
        std::uint32_t serial;
        const char *text;
    } cases[] = {
        {0, 12345, "0012345"}, // EEPROM bytes 0x39 0x30 0x00 0x00
        {1, 0x00123456, "1193046"}, // words 0x3456 and 0x0012
        {0, 0, "NOT_APPLICABLE"},
        {1, 98765432, "8765432"}, // the lowest seven digits
    };
    for (const auto &t : cases) {
        SCOPED_TRACE(t.text);
        // Each pass loads the driver anew, which starts the device numbers at 0 again, so Client
        // c(0) reaches the new card.
        load();
        ASSERT_TRUE(NT_SUCCESS(add(card_options(t.kind, {0}, t.serial))));
        Client c(0);
        ASSERT_TRUE(c.valid());
        ASSERT_EQ(c.open(0, 2, 13), 0);
        ASSERT_EQ(c.run(0, record(KVX_REQ_INFO, 2, {KVX_INFO_SRC_INTERFACE, KVX_INFO_SERIAL})), 0);
        auto r = c.read(0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.rec.type, KVX_MT_INFO);
        EXPECT_EQ(r.rec.length, std::strlen(t.text) + 3);
        EXPECT_EQ(info_text(r.rec), t.text);
        // The handle is closed before TearDown removes the device that it refers to.
        c.close();
        TearDown();
    }
}

TEST_F(Pci, KindZeroEepromReadsThroughTheEngine)
{
    load();
    auto o = card_options(0, {0}, 0x04030201);
    // Each byte is reported busy twice, so three reads are expected per byte: two with bit 24
    // still set and one with the data.
    o.eeprom_busy_polls = 2;
    ASSERT_TRUE(NT_SUCCESS(add(o)));
    std::vector<pcicard::Access> expected = {{0, 0x1C, 32, true, 0x04000000}};
    std::vector<pcicard::Access> bridge;
    for (const auto &a : writes_and_reads(0))
        bridge.push_back(a);
    // Each byte is written once without and once with bit 24, which starts the read. For address
    // 0x80 the writes are 0x38000 and 0x1038000, and the last read gives 0x38001. The term a -
    // 0x7F yields 1 to 4, the bytes of 0x04030201 from the lowest up.
    for (std::uint32_t a = 0x80; a <= 0x83; ++a) {
        expected.push_back({0, 0x24, 32, true, (0x300u | a) << 8});
        expected.push_back({0, 0x24, 32, true, (0x10300u | a) << 8});
        expected.push_back({0, 0x24, 32, false, ((0x10300u | a) << 8) | (1u << 24)});
        expected.push_back({0, 0x24, 32, false, ((0x10300u | a) << 8) | (1u << 24)});
        expected.push_back({0, 0x24, 32, false, (((0x10300u | a) << 8) & ~(1u << 24)) | (a - 0x7F)});
    }
    // These two writes to bridge register 0 must follow the last EEPROM byte.
    expected.push_back({0, 0x00, 32, true, 1});
    expected.push_back({0, 0x00, 32, true, 0});
    // The log goes on with the rest of the card's start, so only its beginning is compared.
    // Without this check a shorter log would make the iterator below run past its end.
    ASSERT_GE(bridge.size(), expected.size());
    EXPECT_EQ(std::vector<pcicard::Access>(bridge.begin(), bridge.begin() + expected.size()), expected);
}

// Expects 83 accesses per word: one to select, 33 to send eleven bits, 48 to fetch sixteen bits
// and one to release the lines.
TEST_F(Pci, KindOneEepromIsClockedBitByBit)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options(1, {0}, 0xBEEF1234))));
    const std::uint32_t clk = 1u << 24, cs = 1u << 25, di = 1u << 26, dout = 1u << 27;
    std::vector<pcicard::Access> expected;
    // The low word of 0xBEEF1234 comes first, from address 0x44, and the high word from 0x45.
    std::uint32_t words[2] = {0x1234, 0xBEEF};
    for (int w = 0; w < 2; ++w) {
        // Eleven bits go out, highest first: 110 and then the eight address bits. For the first
        // word this is 0x644.
        std::uint32_t bits = 0x600u | (0x44u + w);
        expected.push_back({0, 0x50, 32, true, cs});
        for (int i = 10; i >= 0; --i) {
            // The data line is set while the clock is low and held through the pulse, so it is
            // steady when the clock rises.
            std::uint32_t lines = cs | ((bits >> i) & 1 ? di : 0);
            expected.push_back({0, 0x50, 32, true, lines});
            expected.push_back({0, 0x50, 32, true, lines | clk});
            expected.push_back({0, 0x50, 32, true, lines});
        }
        // A bit is read after its clock pulse has ended, highest first, so the driver must shift
        // each one in from the right.
        for (int i = 15; i >= 0; --i) {
            expected.push_back({0, 0x50, 32, true, cs | clk});
            expected.push_back({0, 0x50, 32, true, cs});
            expected.push_back({0, 0x50, 32, false, cs | ((words[w] >> i) & 1 ? dout : 0)});
        }
        expected.push_back({0, 0x50, 32, true, 0});
    }
    auto bridge = writes_and_reads(0);
    ASSERT_GE(bridge.size(), expected.size());
    EXPECT_EQ(std::vector<pcicard::Access>(bridge.begin(), bridge.begin() + expected.size()), expected);
}

// The start succeeds even though no byte ever becomes ready. The limit of KVXPCI_EEPROM_POLLS
// applies to each of the four bytes separately, which gives 400000 reads.
TEST_F(Pci, EepromThatNeverFinishesIsGivenUpAfterItsPolls)
{
    load();
    auto o = card_options(0, {0}, 12345);
    o.eeprom_never_ready = true;
    ASSERT_TRUE(NT_SUCCESS(add(o)));
    size_t polls = 0;
    // Writes to the same register start a byte and are not polls, so only reads count.
    for (const auto &a : writes_and_reads(0))
        polls += a.offset == 0x24 && !a.write;
    EXPECT_EQ(polls, 4u * 100000u);
}

TEST_F(Pci, StartFailures)
{
    load();
    auto wrong = card_options(0, {0});
    wrong.id_bytes = {0x55, 0xAA, 0x02, 0x11};
    EXPECT_EQ(add(wrong), STATUS_NO_SUCH_DEVICE);
    // A failed start must leave no value behind in the registry map.
    EXPECT_TRUE(read_map().empty());
    // the failed card used up device number 0; numbers only grow
    ASSERT_TRUE(NT_SUCCESS(add(card_options(0, {0}))));
    EXPECT_EQ(read_map()["20D"], 1u);
    // Eight more cards take the numbers 2 to 9. Together with the failed card's 0 and the 1 above,
    // that uses up all KVXPCI_MAX_DEVICES numbers.
    for (int i = 2; i < 10; ++i) {
        auto o = card_options(0, {0});
        o.slot = static_cast<std::uint8_t>(i);
        ASSERT_TRUE(NT_SUCCESS(add(o)));
    }
    // This card is in order itself and has a free slot; it fails only because no device number is
    // left.
    auto eleventh = card_options(0, {0});
    eleventh.slot = 20;
    EXPECT_EQ(add(eleventh), STATUS_UNSUCCESSFUL);
}

TEST_F(Pci, MissingParametersFailTheStart)
{
    load();
    // The key is deleted after the load, so it is the card's start that misses it. The next load()
    // creates it again.
    ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\kvxpci\\Parameters"),
              ERROR_SUCCESS);
    EXPECT_FALSE(NT_SUCCESS(add(card_options())));
    EXPECT_TRUE(read_map().empty());
}

// Bus 0x12 and slot 0x0A give the value name "120A", which shows both numbers in hex and the
// leading zero of the slot.
TEST_F(Pci, DeviceParametersAndTheRegistryMap)
{
    load();
    auto o = card_options(0, {0, 2});
    o.bus_number = 0x12;
    o.slot = 0x0A;
    ASSERT_TRUE(NT_SUCCESS(add(o)));
    auto map = read_map();
    ASSERT_EQ(map.count("120A"), 1u);
    EXPECT_EQ(map["120A"], 0u);

    Client c(0);
    auto p = c.ioctl(KVX_GET_DEV_PARAMS, 0, record(0), 36);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.count, 36);
    std::uint32_t v[9];
    std::memcpy(v, p.out.data(), 36);
    // The third and fourth values are bus and slot. The last four stand for places 0 to 3, with 1
    // at the fitted places 0 and 2.
    EXPECT_EQ(std::vector<std::uint32_t>(v, v + 9), (std::vector<std::uint32_t>{0, 0, 0x12, 0x0A, 0, 1, 0, 1, 0}));
    // A buffer of 32 bytes is refused outright; the driver does not return a shortened answer.
    auto short_out = c.ioctl(KVX_GET_DEV_PARAMS, 0, record(0), 32);
    EXPECT_FALSE(short_out.ok);
    EXPECT_EQ(short_out.error, (DWORD)ERROR_GEN_FAILURE);
    auto number = c.ioctl(KVX_GET_DEV_NUMBER, 0, record(0));
    ASSERT_TRUE(number.ok);
    EXPECT_EQ(number.value(), 1);
    EXPECT_EQ(c.ioctl(KVX_RESET_USB_PIPE, 0, record(0)).error, (DWORD)ERROR_INVALID_FUNCTION);
    EXPECT_EQ(c.ioctl(KVX_IOCTL(0x80C), 0, record(0)).error, (DWORD)ERROR_INVALID_FUNCTION);

    c.close();
    // Removing the device takes its value out of the map again, while the driver stays loaded.
    KmdfHostRemoveDevice(devices[0]);
    devices.clear();
    EXPECT_TRUE(read_map().empty());
}

TEST_F(Pci, OpenChecks)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options(0, {0, 1}))));
    Client c(0), other(0);
    // Both the slot and the bus must match the card: the first call has the wrong slot, the second
    // the wrong bus.
    EXPECT_EQ(c.open(0, 2, 14), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_EQ(c.open(0, 3, 13), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_EQ(c.open(1, 2, 13), 1);
    EXPECT_EQ(c.open(1, 2, 13), KVX_ERR_CHANNEL_ALREADY_OPEN);
    // Place 3 has no controller on this card, so an open and the commands after it get the same
    // answer.
    EXPECT_EQ(c.open(3, 2, 13), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_EQ(c.run(3, record(KVX_REQ_MSG_QUEUE_CNT)), KVX_ERR_NO_MATCHING_CHANNEL);
    EXPECT_EQ(c.run(3, record(KVX_REQ_DETACH)), KVX_ERR_NO_MATCHING_CHANNEL);
    // Channel 4 lies beyond the last possible place, 3, and gets a different error from a place
    // that is merely empty.
    EXPECT_EQ(c.write(4, record(KVX_REQ_MSG_QUEUE_CNT)).count, KVX_ERR_UNKNOWN);

    // another handle may not use a channel it did not open
    auto foreign = other.write(1, record(KVX_REQ_DETACH));
    EXPECT_FALSE(foreign.ok);
    EXPECT_EQ(foreign.error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(foreign.count, KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(other.read(1).error, (DWORD)ERROR_ACCESS_DENIED);
    // a channel that is not open
    EXPECT_EQ(c.run(0, pcitest::init_request()), KVX_ERR_CHANNEL_NOT_ACTIVE);
    EXPECT_EQ(c.read(0).error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.run(0, pcitest::frame_request(KVX_REQ_SEND_MSG, 0x10, {1})), KVX_ERR_CHANNEL_NOT_ACTIVE);
    // the opener's clean-up closes its channel (the close reaches the driver after CloseHandle returns)
    c.close();
    EXPECT_TRUE(wait_for([&] { return other.open(1, 2, 13) == 1; }));
}

TEST_F(Pci, RequestShapes)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    ASSERT_EQ(c.open(0, 2, 13), 0);
    // a type-21 write: the count with the busy warning
    auto count = c.write(0, record(KVX_REQ_MSG_QUEUE_CNT));
    EXPECT_FALSE(count.ok);
    EXPECT_EQ(count.error, (DWORD)ERROR_BUSY);
    EXPECT_EQ(count.count, 0);
    // The command puts its answer into the channel's ring, which is why the count below becomes 1.
    ASSERT_EQ(c.run(0, record(KVX_REQ_INFO, 2, {KVX_INFO_SRC_DRIVER, KVX_INFO_VERSION})), 0);
    EXPECT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count, 1);
    // reads must be exactly one block
    EXPECT_EQ(c.read(0, 75).error, (DWORD)ERROR_GEN_FAILURE);
    EXPECT_EQ(c.read(0, 77).error, (DWORD)ERROR_GEN_FAILURE);
    // This control code reads a record just as ReadFile does and needs the same block of 76 bytes:
    // the channel byte and a record of 75.
    auto h = c.ioctl(KVX_HANDLE, 0, record(0), 75);
    EXPECT_EQ(h.error, (DWORD)ERROR_GEN_FAILURE);
    h = c.ioctl(KVX_HANDLE, 0, record(0), 76);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(h.count, 76);
    EXPECT_EQ(h.out[0], 0);
    KVX_MSG m;
    // The record starts at offset 1 in the block, so it is copied out instead of being read in
    // place.
    std::memcpy(&m, h.out.data() + 1, sizeof m);
    EXPECT_EQ(m.type, KVX_MT_INFO);
    // The text has 23 characters; with the two leading bytes and the terminator that makes 26.
    EXPECT_EQ(m.length, 26);
    EXPECT_EQ(info_text(m), "KVX-PCI/WXP_DRIVER_3.00");
    auto empty = c.read(0);
    EXPECT_EQ(empty.error, (DWORD)ERROR_NO_DATA);
    // short blocks are refused without being read
    EXPECT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT), 40).count, KVX_ERR_WRONG_PARAMETERS);
    EXPECT_EQ(c.ioctl(KVX_BUFFER_COUNT, 0, record(KVX_REQ_MSG_QUEUE_CNT), 4, 40).error, (DWORD)ERROR_INVALID_PARAMETER);
    // device I/O control runs the record's command whatever the code
    auto open_again = c.ioctl(KVX_OPEN_CHANNEL, 0, record(KVX_REQ_ATTACH, 3, {2, 13, 0}), 1);
    EXPECT_EQ(open_again.count, 1);
    // A buffer of one byte receives only the low byte of the result, and the cast to signed char
    // widens it back to the code.
    EXPECT_EQ(static_cast<signed char>(open_again.out[0]), KVX_ERR_CHANNEL_ALREADY_OPEN);
    auto unsupported = c.ioctl(KVX_CONTROL, 0, record(KVX_REQ_CLEAR_CMD_QUEUE));
    EXPECT_EQ(unsupported.error, (DWORD)ERROR_BUSY);
    EXPECT_EQ(unsupported.value(), KVX_ERR_SERVICE_NOT_SUPPORTED);
    // An output size of 3 is refused, unlike the single byte above.
    EXPECT_EQ(c.ioctl(KVX_CONTROL, 0, record(KVX_REQ_CONTROL, 2, {5}), 3).error, (DWORD)ERROR_INVALID_FUNCTION);
    // information answers of every source and kind
    struct Info {
        unsigned char source, kind;
        unsigned char b0, b1, length;
        const char *text;
    } infos[] = {
        {1, 1, 1, 1, 17, "NOT_APPLICABLE"},       {1, 2, 1, 2, 10, "0012345"},
        {1, 9, 1, 0, 21, "ERROR_UNKNOWN_TYPE"},   {2, 1, 2, 1, 26, "KVX-PCI/WXP_DRIVER_3.00"},
        {2, 2, 2, 2, 17, "NOT_APPLICABLE"},       {2, 7, 2, 0, 21, "ERROR_UNKNOWN_TYPE"},
        {5, 1, 0, 1, 23, "ERROR_UNKNOWN_SOURCE"},
    };
    for (const auto &t : infos) {
        ASSERT_EQ(c.run(0, record(KVX_REQ_INFO, 2, {t.source, t.kind})), 0);
        // Each answer is read before the next question, so the record compared belongs to this
        // row.
        auto r = c.read(0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.rec.payload[0], t.b0);
        EXPECT_EQ(r.rec.payload[1], t.b1);
        EXPECT_EQ(r.rec.length, t.length);
        EXPECT_EQ(info_text(r.rec), t.text);
    }
}

TEST_F(Pci, ControllerSettingSequence)
{
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        load();
        ASSERT_TRUE(NT_SUCCESS(add(card_options(kind, {0, 1}))));
        Client c(0);
        ASSERT_EQ(c.open(1, 2, 13), 1);
        // Drops the accesses of the card's start and of the open, so the log holds the setting
        // alone.
        card().clear_log();
        ASSERT_EQ(c.run(1, pcitest::init_request(KVX_CONTR_SJA1000, 0x08, 0x03, 0x1C)), 0);
        // Channel 1's registers begin 0x200 after channel 0's at 0x400. They lie 4 bytes apart on
        // bridge kind 0 and 1 byte apart on kind 1, so register 31 is at 0x67C or 0x61F.
        const std::uint32_t base = 0x400 + 0x200, step = kind ? 1 : 4;
        auto reg = [&](int r, bool write, std::uint32_t v) { return pcicard::Access{1, base + step * r, 8, write, v}; };
        pcicard::Access off =
            kind ? pcicard::Access{0, 0x4C, 32, true, 0x00} : pcicard::Access{0, 0x00, 32, true, 0x02};
        pcicard::Access on =
            kind ? pcicard::Access{0, 0x4C, 32, true, 0x41} : pcicard::Access{0, 0x00, 32, true, 0x00020002};
        // The order matters. Interrupts go off at the controller and then at the card before the
        // mode is touched. Acceptance, timing and output registers can be written only in reset
        // mode, so its entry is read back first. The card's interrupt returns once the controller
        // has left reset mode, and the controller's own interrupts are enabled after that.
        std::vector<pcicard::Access> expected = {
            reg(4, true, 0),     reg(1, true, 0x0C),  off,
            reg(0, false, 1),    reg(0, true, 1),     reg(0, false, 1),
            reg(31, true, 0x87), reg(16, true, 0x11), reg(17, true, 0x22),
            reg(18, true, 0x33), reg(19, true, 0x44), reg(20, true, 0xFF),
            reg(21, true, 0xFF), reg(22, true, 0xFF), reg(23, true, 0xFF),
            reg(6, true, 0x03),  reg(7, true, 0x1C),  reg(8, true, 0xDA),
            reg(0, true, 0x08),  reg(0, false, 0x08), on,
            reg(4, false, 0),    reg(4, true, 0x8F),  reg(1, true, 0x0C),
        };
        EXPECT_EQ(card().log(), expected);
        EXPECT_EQ(card().peek(1, 0), 0x08);
        EXPECT_EQ(card().peek(1, 6), 0x03);
        EXPECT_EQ(c.run(1, pcitest::init_request(1)), KVX_ERR_WRONG_CONTROLLER_TYPE);

        // the parameter record reads the setting back
        ASSERT_EQ(c.run(1, record(KVX_REQ_CAN_PARAMS)), 0);
        auto r = c.read(1);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.rec.type, KVX_MT_CAN_PARAMS);
        EXPECT_EQ(r.rec.length, 18);
        // After the first byte come the mode, four code and four mask bytes, the two timing
        // registers and the output control register, as they were set above.
        EXPECT_EQ(
            std::vector<unsigned char>(r.rec.payload, r.rec.payload + 13),
            (std::vector<unsigned char>{2, 0x08, 0x11, 0x22, 0x33, 0x44, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x1C, 0xDA}));
        // Reading the acceptance registers needs reset mode, so the driver must put the earlier
        // mode back afterwards.
        EXPECT_EQ(card().peek(1, 0), 0x08);
        c.close();
        TearDown();
    }
}

TEST_F(Pci, ControllersThatDoNotChangeMode)
{
    load();
    auto o = card_options(0, {0, 1});
    o.controllers[0].refuse_reset = true; // never enters reset mode
    o.controllers[1].stuck_in_reset = true; // never leaves it
    ASSERT_TRUE(NT_SUCCESS(add(o)));
    // Set after the card has started, so that only the waits for a mode change run on stepped
    // time.
    KmdfHostSetClock(step_clock);
    Client c(0);
    ASSERT_EQ(c.open(0, 2, 13), 0);
    ASSERT_EQ(c.open(1, 2, 13), 1);
    card().clear_log();
    EXPECT_EQ(c.run(0, pcitest::init_request()), KVX_ERR_NO_RESET_MODE);
    auto log = card().log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (pcicard::Access{0, 0x00, 32, true, 0x00020002})); // the card's interrupt is on again
    // Reading the parameters and leaving the bus both need reset mode too, so they fail in the
    // same way on this controller.
    EXPECT_EQ(c.run(0, record(KVX_REQ_CAN_PARAMS)), KVX_ERR_NO_RESET_MODE);
    EXPECT_EQ(c.run(0, record(KVX_REQ_CAN_EXIT)), KVX_ERR_NO_RESET_MODE);
    EXPECT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count, 0); // no parameter record was left

    card().clear_log();
    // This controller accepts its setting but stays in reset mode, so the error comes from the
    // wait of KVXPCI_LEAVE_RESET_MS running out.
    EXPECT_EQ(c.run(1, pcitest::init_request()), KVX_ERR_NO_CAN_ACCESS);
    log = card().log();
    // The card's interrupt is switched on again after this failure as well, because the other
    // channels share it.
    EXPECT_EQ(log.back(), (pcicard::Access{0, 0x00, 32, true, 0x00020002}));
    EXPECT_EQ(card().peek(1, 4), 0); // no interrupt enabled
    // Leaving the bus asks only for reset mode, and the controller is already in it.
    EXPECT_EQ(c.run(1, record(KVX_REQ_CAN_EXIT)), 0);
}

TEST_F(Pci, SendChecksAndFrames)
{
    // With the transmission check off, a send returns without waiting for the frame to complete.
    load(0);
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    // The refused identifiers are the first ones out of range: 0x800 is one above the 11-bit limit
    // and 0x20000000 one above the 29-bit limit. The accepted ones include both limits, 0x7FF and
    // 0x1FFFFFFF.
    struct Case {
        KVX_MSG m;
        int result;
    } cases[] = {
        {pcitest::frame_request(KVX_REQ_SEND_MSG, 0x800, {1}), KVX_ERR_CAN_WRONG_ID},
        {pcitest::frame_request(KVX_REQ_SEND_XMSG, 0x20000000, {1}), KVX_ERR_CAN_WRONG_ID},
        {pcitest::frame_request(KVX_REQ_SEND_MSG, 0x123, {1, 2, 3, 4, 5, 6, 7, 8}, 9), KVX_ERR_CAN_WRONG_LENGTH},
        {pcitest::frame_request(KVX_REQ_SEND_MSG, 0x7FF, {1, 2, 3}), 0},
        {pcitest::frame_request(KVX_REQ_SEND_XMSG, 0x1ABCDEF0, {9, 8}), 0},
        {pcitest::frame_request(KVX_REQ_SEND_RTR, 0x55, {}, 4), 0},
        {pcitest::frame_request(KVX_REQ_SEND_XRTR, 0x1FFFFFFF, {}, 0), 0},
    };
    for (const auto &t : cases) {
        auto r = c.write(0, t.m);
        EXPECT_EQ(r.count, t.result);
        EXPECT_EQ(r.ok, t.result == 0);
    }
    auto sent = card().sent();
    // Seven requests lead to four frames, so the three refused ones did not reach the controller.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].second.id, 0x7FFu);
    EXPECT_EQ(sent[0].second.dlc, 3);
    EXPECT_EQ(sent[0].second.data[2], 3);
    EXPECT_TRUE(sent[1].second.extended);
    EXPECT_EQ(sent[1].second.id, 0x1ABCDEF0u);
    EXPECT_EQ(sent[1].second.data[1], 8);
    EXPECT_TRUE(sent[2].second.remote);
    EXPECT_EQ(sent[2].second.dlc, 4);
    EXPECT_TRUE(sent[3].second.remote && sent[3].second.extended);
}

// Runs with the transmission check on and off. The card sends the frame but does not report its
// completion, so the two settings differ in the first send's result and agree on the second.
TEST_F(Pci, SendsThatNeverFinish)
{
    for (ULONG check : {1ul, 0ul}) {
        SCOPED_TRACE(check);
        load(check);
        auto o = card_options();
        o.controllers[0].tx = pcicard::TxMode::never;
        ASSERT_TRUE(NT_SUCCESS(add(o)));
        KmdfHostSetClock(step_clock);
        Client c(0);
        start(c, 0);
        auto frame = pcitest::frame_request(KVX_REQ_SEND_MSG, 0x100, {1});
        if (check) {
            ULONGLONG before = step_clock_now.load();
            EXPECT_EQ(c.run(0, frame), KVX_ERR_CAN_TRANSMIT_TIMEOUT);
            // 100 * 10000 units of 100 ns are the 100 ms of KVXPCI_TX_CHECK_MS; the driver must
            // not give up earlier.
            EXPECT_GE(step_clock_now.load() - before, 100 * 10000ull);
        } else {
            EXPECT_EQ(c.run(0, frame), 0); // returns once the request is written
        }
        EXPECT_EQ(card().sent().size(), 1u); // the frame went out; only its end is missing
        // The first frame still occupies the transmit buffer, so the second is refused before
        // anything is written and the number sent stays at 1.
        EXPECT_EQ(c.run(0, frame), KVX_ERR_CAN_NO_TRANSMIT_BUF);
        EXPECT_EQ(card().sent().size(), 1u);
        c.close();
        TearDown();
    }
}

TEST_F(Pci, ReceivedRecords)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    // start() has switched on frames only. State and bus error records have their own delivery
    // settings, and without these two commands they would be dropped.
    ASSERT_EQ(c.run(0, record(KVX_REQ_CONTROL, 2, {13})), 0);
    ASSERT_EQ(c.run(0, record(KVX_REQ_CONTROL, 2, {29})), 0);
    canbus::Frame std_frame{0x123, false, false, 3, {1, 2, 3}};
    canbus::Frame long_frame{0x10, false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    canbus::Frame ext_remote{0x1ABCDE, true, true, 2, {}};
    canbus::Frame std_remote{0x7F, false, true, 5, {}};
    canbus::Frame ext_data{0x1FFFFFFF, true, false, 1, {0x5A}};
    card().inject_frame(0, std_frame);
    card().inject_frame(0, long_frame, 12);
    card().inject_frame(0, ext_remote);
    card().inject_frame(0, std_remote);
    card().inject_frame(0, ext_data);
    // The next cause is injected only after the previous one has been taken, since the records are
    // checked by position.
    ASSERT_TRUE(wait_for([&] { return card().fifo_frames(0) == 0; }));
    card().inject_error_warning(0, 0xC0);
    // Register 3 is the interrupt register; at 0 the driver has fetched the cause.
    ASSERT_TRUE(wait_for([&] { return card().peek(0, 3) == 0; }));
    card().inject_bus_error(0, 0x12, 96, 130);
    ASSERT_TRUE(wait_for([&] { return card().peek(0, 3) == 0; }));
    card().inject_overrun(0);
    std::vector<KVX_MSG> got;
    // The last record may reach the ring a little after its injection, so draining is repeated
    // until eight have arrived.
    ASSERT_TRUE(wait_for([&] {
        auto more = c.drain(0);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 8;
    }));
    ASSERT_EQ(got.size(), 8u);
    auto id_of = [](const KVX_MSG &m) {
        std::uint32_t id;
        std::memcpy(&id, m.payload, 4);
        return id;
    };
    EXPECT_EQ(got[0].type, KVX_MT_STD_DATA);
    // Four identifier bytes, the data length code and three data bytes make 8.
    EXPECT_EQ(got[0].length, 8);
    EXPECT_EQ(id_of(got[0]), 0x123u);
    EXPECT_EQ(got[0].payload[4], 3);
    EXPECT_EQ(got[0].payload[7], 3);
    EXPECT_EQ(got[1].length, 13); // a data length code of 12 carries 8 bytes
    EXPECT_EQ(got[1].payload[4], 8);
    EXPECT_EQ(got[1].payload[12], 8);
    EXPECT_EQ(got[2].type, KVX_MT_EXT_RTR);
    // A remote frame carries no data, so its length stays at 5 even though its data length code is
    // 2.
    EXPECT_EQ(got[2].length, 5);
    EXPECT_EQ(id_of(got[2]), 0x1ABCDEu);
    EXPECT_EQ(got[2].payload[4], 2);
    EXPECT_EQ(got[3].type, KVX_MT_STD_RTR);
    EXPECT_EQ(id_of(got[3]), 0x7Fu);
    EXPECT_EQ(got[4].type, KVX_MT_EXT_DATA);
    EXPECT_EQ(id_of(got[4]), 0x1FFFFFFFu);
    EXPECT_EQ(got[4].payload[5], 0x5A);
    EXPECT_EQ(got[5].type, KVX_MT_CAN_STATE);
    EXPECT_EQ(got[5].payload[0], 0xC0);
    EXPECT_EQ(got[6].type, KVX_MT_BUS_ERROR);
    // The last three bytes are the error code and the receive and transmit error counters, in the
    // order in which they were injected.
    EXPECT_EQ(std::vector<unsigned char>(got[6].payload, got[6].payload + 5),
              (std::vector<unsigned char>{1, 2, 0x12, 96, 130}));
    EXPECT_EQ(got[7].type, KVX_MT_OVERRUN);
    // This overrun happened in the controller and the ring had room, so it is delivered directly:
    // bit 7 is set and the count of lost frames is 0.
    EXPECT_EQ(got[7].payload[0], 1);
    EXPECT_EQ(got[7].payload[1], 0x80);
    // Adding both parts merely shows that a time was filled in; the next test checks its value.
    EXPECT_GT(got[7].ts_sec + got[7].ts_nsec, 0u);
}

TEST_F(Pci, TimeStampsComeFromThePerformanceCounter)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    // The clock stands still, so both records must carry the same time: 2500000 units of 100 ns
    // are the 250000000 ns expected below.
    KmdfHostSetClock([]() -> ULONGLONG { return 12345ull * 10000000ull + 2500000ull; }); // 12345.25 s
    Client c(0);
    start(c, 0);
    card().inject_frame(0, canbus::Frame{0x1, false, false, 0, {}});
    ASSERT_TRUE(wait_for([&] { return c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count == 1; }));
    // This record is made by the command and the frame's by the interrupt path, so both ways of
    // stamping are covered.
    ASSERT_EQ(c.run(0, record(KVX_REQ_CAN_STATE)), 0);
    auto records = c.drain(0);
    ASSERT_EQ(records.size(), 2u);
    for (const auto &m : records) {
        EXPECT_EQ(m.ts_sec, 12345u);
        EXPECT_EQ(m.ts_nsec, 250000000u);
    }
}

TEST_F(Pci, DeliverySettings)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0, 0); // frames off
    // Waits until the controller's FIFO is empty, so that the frame has met the setting in force
    // and not the one that the test sets next.
    auto inject = [&](unsigned id) {
        card().inject_frame(0, canbus::Frame{id, false, false, 1, {1}});
        ASSERT_TRUE(wait_for([&] { return card().fifo_frames(0) == 0; }));
    };
    inject(1);
    EXPECT_TRUE(c.drain(0).empty());
    // The setting falls back to off after one frame: identifier 2 is delivered and 3 is dropped.
    ASSERT_EQ(c.run(0, record(KVX_REQ_CONTROL, 2, {6})), 0); // the next one only
    inject(2);
    inject(3);
    auto got = c.drain(0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].payload[0], 2);
    ASSERT_EQ(c.run(0, record(KVX_REQ_CONTROL, 2, {5})), 0);
    inject(4);
    inject(5);
    EXPECT_EQ(c.drain(0).size(), 2u);
}

TEST_F(Pci, OneInterruptDrainsTheWholeFifo)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    // With the bridge's interrupt off, frames gather in the controller's FIFO
    // (3 bytes each: 21 fit); switching it back on raises one interrupt.
    card().write32(0, 0x00, 0x00000002);
    // Twenty frames stay below both the FIFO's capacity and KVXPCI_DRAIN_MAX, so a single
    // interrupt can take them all.
    for (unsigned id = 0; id < 20; ++id)
        card().inject_frame(0, canbus::Frame{id, false, false, 0, {}});
    ASSERT_EQ(card().fifo_frames(0), 20u);
    // Clearing the log here limits the count below to what the raised interrupt does.
    card().clear_log();
    card().write32(0, 0x00, 0x00020002);
    ASSERT_TRUE(wait_for([&] { return card().fifo_frames(0) == 0; }));
    int interrupt_reads = 0;
    for (const auto &a : writes_and_reads(1))
        interrupt_reads += !a.write && a.offset == 0x400 + 4 * 3;
    EXPECT_EQ(interrupt_reads, 1);
    std::vector<KVX_MSG> got;
    ASSERT_TRUE(wait_for([&] {
        auto more = c.drain(0);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() >= 20;
    }));
    ASSERT_EQ(got.size(), 20u);
    for (unsigned id = 0; id < 20; ++id) {
        std::uint32_t v;
        std::memcpy(&v, got[id].payload, 4);
        EXPECT_EQ(got[id].type, KVX_MT_STD_DATA);
        EXPECT_EQ(v, id);
    }
}

// Follows a loss from its beginning to its report: the ring fills, five frames and a bus error are
// lost, and ten reads bring the report.
TEST_F(Pci, BurstThatFillsTheRing)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    // Bus errors are switched on so that one can take part in the loss as a second kind.
    ASSERT_EQ(c.run(0, record(KVX_REQ_CONTROL, 2, {29})), 0);
    // one frame at a time, so that the controller's own FIFO never overflows
    auto inject = [&](unsigned id) {
        card().inject_frame(
            0, canbus::Frame{id, false, false, 2, {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)}});
        return wait_for([&] { return card().fifo_frames(0) == 0; });
    };
    for (unsigned id = 0; id < 1500; ++id)
        ASSERT_TRUE(inject(id));
    // The ring is now exactly full, so the next record starts the loss.
    ASSERT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count, 1500);
    for (unsigned id = 1500; id < 1505; ++id)
        ASSERT_TRUE(inject(id));
    card().inject_bus_error(0, 1, 2, 3);
    ASSERT_TRUE(wait_for([&] { return card().peek(0, 3) == 0; }));
    // Neither the lost frames nor the bus error changed the number of waiting records.
    ASSERT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count, 1500);

    std::vector<KVX_MSG> got;
    // The countdown starts at KVXPCI_LOSS_COUNTDOWN and drops by one per read, so the tenth read
    // brings it to 0. Ten records out and one report in turn 1500 into 1491.
    for (int i = 0; i < 10; ++i) {
        auto r = c.read(0);
        ASSERT_TRUE(r.ok);
        got.push_back(r.rec);
    }
    // the tenth read has put the loss report behind the waiting records
    ASSERT_EQ(c.write(0, record(KVX_REQ_MSG_QUEUE_CNT)).count, 1491);
    ASSERT_TRUE(inject(0x7FE)); // nothing enters ahead of the report
    auto rest = c.drain(0);
    got.insert(got.end(), rest.begin(), rest.end());
    // The 1500 frames, the report and the one frame injected after it.
    ASSERT_EQ(got.size(), 1502u);
    for (unsigned id = 0; id < 1500; ++id) {
        std::uint32_t v;
        std::memcpy(&v, got[id].payload, 4);
        ASSERT_EQ(got[id].type, KVX_MT_STD_DATA);
        ASSERT_EQ(v, id);
    }
    EXPECT_EQ(got[1500].type, KVX_MT_OVERRUN);
    EXPECT_EQ(got[1500].length, 2);
    // Bit 0 stands for the frames and bit 2 for the bus error. The count of 5 is the frame that
    // started the loss plus the four after it; the bus error is not counted.
    EXPECT_EQ(got[1500].payload[0], 0x05);
    EXPECT_EQ(got[1500].payload[1], 5);
    std::uint32_t last;
    std::memcpy(&last, got[1501].payload, 4);
    EXPECT_EQ(last, 0x7FEu);
}

TEST_F(Pci, EventsAreSetByTheDpc)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    // The events are of the manual-reset kind, so they stay set after a wait until ResetEvent
    // clears them. The checks at the end of a pass rely on this.
    HANDLE rx = CreateEventA(NULL, TRUE, FALSE, "Global\\kvx_pcitestRd");
    HANDLE tx = CreateEventA(NULL, TRUE, FALSE, "Global\\kvx_pcitestWr");
    // Length 13 hands over two 32-bit handles and length 21 two 64-bit ones; the driver has to
    // tell them apart by the length.
    for (int length : {13, 21}) {
        SCOPED_TRACE(length);
        KVX_MSG handover = record(KVX_REQ_EVENTS, static_cast<unsigned char>(length));
        if (length == 21) {
            std::uint64_t h[2] = {(std::uint64_t)(uintptr_t)rx, (std::uint64_t)(uintptr_t)tx};
            std::memcpy(handover.payload, h, 16);
        } else {
            std::uint32_t h[2] = {(std::uint32_t)(uintptr_t)rx, (std::uint32_t)(uintptr_t)tx};
            std::memcpy(handover.payload, h, 8);
        }
        auto r = c.ioctl(KVX_PASS_EVENT_OBJECT, 0, handover, 0);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.count, 0);
        // Clears what the hand-over or an earlier pass may have set, so the waits below answer to
        // this pass's frame and send.
        ResetEvent(rx);
        ResetEvent(tx);
        card().inject_frame(0, canbus::Frame{0x42, false, false, 0, {}});
        EXPECT_EQ(WaitForSingleObject(rx, 5000), WAIT_OBJECT_0);
        ASSERT_EQ(c.drain(0).size(), 1u);
        ASSERT_EQ(c.run(0, pcitest::frame_request(KVX_REQ_SEND_MSG, 0x43, {})), 0);
        EXPECT_EQ(WaitForSingleObject(tx, 5000), WAIT_OBJECT_0);
        // the wait-started check sets what is ready at once
        ResetEvent(tx);
        // The value 3 asks for both directions. The event must be set by the time the command
        // returns, so the wait below has a timeout of 0.
        EXPECT_EQ(c.run(0, record(KVX_REQ_WAIT_ARM, 1, {3})), 0);
        EXPECT_EQ(WaitForSingleObject(tx, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(rx, 0), WAIT_OBJECT_0); // not reset since the frame
    }
    ASSERT_EQ(c.run(0, record(KVX_REQ_DETACH)), 0);
    // Opening the channel again does not bring the events back; a client has to hand them over
    // anew.
    ASSERT_EQ(c.open(0, 2, 13), 0);
    EXPECT_EQ(c.run(0, record(KVX_REQ_WAIT_ARM, 1, {1})), KVX_ERR_SERVICE_NOT_SUPPORTED); // closing dropped them
    CloseHandle(rx);
    CloseHandle(tx);
}

TEST_F(Pci, ClosingSwitchesTheCardInterruptOffWithTheLastChannel)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    start(c, 1);
    const pcicard::Access off{0, 0x00, 32, true, 0x02};
    // Counts the writes that switch the card's interrupt off since the log was last cleared.
    auto offs = [&] {
        int n = 0;
        for (const auto &a : card().log())
            n += a == off;
        return n;
    };
    card().clear_log();
    ASSERT_EQ(c.run(1, record(KVX_REQ_DETACH)), 0);
    // Channel 0 is still open and shares the card's interrupt, so closing channel 1 must leave it
    // on.
    EXPECT_EQ(offs(), 0);
    EXPECT_EQ(card().peek(1, 0), 1); // reset mode
    ASSERT_EQ(c.run(0, record(KVX_REQ_DETACH)), 0);
    // Exactly one write is expected, made when the last open channel closes.
    EXPECT_EQ(offs(), 1);
    EXPECT_EQ(c.run(0, record(KVX_REQ_DETACH)), 0); // not open: nothing to do
}

TEST_F(Pci, PowerCycleClosesEveryChannel)
{
    load();
    ASSERT_TRUE(NT_SUCCESS(add(card_options())));
    Client c(0);
    start(c, 0);
    start(c, 1);
    // Shows that the controller is running beforehand, so the reset mode found below is the work
    // of the power cycle.
    ASSERT_EQ(card().peek(0, 0), 0);
    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerDown(devices[0])));
    ASSERT_TRUE(NT_SUCCESS(KmdfHostPowerUp(devices[0])));
    EXPECT_EQ(card().peek(0, 0), 1);
    EXPECT_EQ(card().peek(1, 0), 1);
    // The client's handle survives the power cycle but its channels do not, so reads are refused
    // until it opens them again.
    EXPECT_EQ(c.read(0).error, (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(c.read(1).error, (DWORD)ERROR_ACCESS_DENIED);
    // The same handle can open both channels at the same bus and slot, so the closing left no
    // owner behind.
    EXPECT_EQ(c.open(0, 2, 13), 0);
    EXPECT_EQ(c.open(1, 2, 13), 1);
}

} // namespace
