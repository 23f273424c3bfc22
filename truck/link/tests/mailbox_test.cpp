// CANopen through the vehicle manager's mailbox: the frames the program
// places, expedited and block transfers with the simulated devices behind
// the simulated vehicle manager, and the injected faults (silence, abort,
// wrong echo), which end in a time-out or an abort and never in success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>

#include <trucksim/mailbox.h>
#include <trucksim/vm.h>

#include "fake_comm.h"
#include "link_env.h"
#include "truck/DeviceContract.h"
#include "truck/ErgIf.h"
#include "truck/FrameImageLoader.h"
#include "truck/MailboxCanopen.h"
#include "truck/SdoImageLoader.h"

namespace {

// Runs the CANopen clients against simulated devices, with the serial port, the vehicle manager's
// memory and the devices all in process. A request goes from a client through g_pErgIf and g_pComm
// to the simulated port, on to the mailbox bytes at kMailbox and from there to a device model; the
// tests then compare the model's values, domains, frames or flash with what was sent. Time is
// simulated as well: sleeps add to LinkState::slept, and the fixture's clock reads that sum. The
// link globals and the clock must therefore be set before the first transfer.
constexpr std::uint16_t kMailbox = 0x2000;
// Lies 0x100 above the mailbox, clear of the mailbox bytes the tests look at: the request's
// identifier bytes at offsets 1 and 2, the reply count at 11, and the reply from 12 on, with two
// identifier bytes before the data.
constexpr std::uint16_t kBlockArea = 0x2100;

// Base of the fixtures here. Derived fixtures that override SetUp must call this one first,
// because it opens the link that their devices are reached through.
class Mailbox : public ::testing::Test {
protected:
    Mailbox()
    {
        // The client finds the mailbox through this global, and LinkState does not set it, so it
        // has to match the address given to the simulated mailbox below.
        g_vmMailboxAddress = kMailbox;
        // The clock moves only when the program sleeps, so a 12 s time-out costs no real time. A
        // wait loop that read this clock without sleeping between its polls would not end.
        mailbox.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    }
    void SetUp() override { ASSERT_TRUE(link.Open()); }

    // Declared first so that its constructor resets the globals before the link sets g_pComm and
    // g_pErgIf, and so that it is destroyed last, while the link's objects have already gone. The
    // clock reads it too.
    LinkState state;
    SimulatedVmLink link{kMailbox, kBlockArea};
    FakeCommApi& api = link.api;
    trucksim::VmModel& vm = link.vm;
    trucksim::VmSerialPeer& peer = link.peer;
    trucksim::VmMailbox& box = link.box;
    CComm& comm = link.comm;
    CErgIf& erg = link.erg;
    CMailboxCanopen mailbox;
};

// Node 1 gives identifier 0x600 + 0x20 + 1 = 0x621. The first byte holds its upper eight bits,
// 0x621 >> 3 = 0xC4; the second holds the lower three bits in front and the data length 8 behind
// them, 1 << 5 | 8 = 0x28. The command byte follows, then the index with its low byte first, so
// 0x1018 is 0x18, 0x10.
TEST(MailboxFrame, IdentifierBytesOfNodeOne)
{
    std::uint8_t frame[10];
    CMailboxCanopen::SdoFrame(1, sdo::Upload({0x1018, 2}), frame);
    EXPECT_EQ(frame[0], 0xC4);
    EXPECT_EQ(frame[1], 0x28);
    EXPECT_EQ((frame[0] << 3 | frame[1] >> 5), 0x621);
    EXPECT_EQ(frame[3], 0x18);
    EXPECT_EQ(frame[4], 0x10);
    EXPECT_EQ(frame[5], 2);
}

// Covers the short transfers in both directions: a value read from the device, a 16-bit value
// written to it, and the program guard written through its own method.
TEST_F(Mailbox, ExpeditedUploadAndDownload)
{
    auto& device = box.addDevice(3);
    device.values[{0x1018, 2}] = 0x12345678;
    std::uint32_t value = 0;
    ASSERT_TRUE(mailbox.ExpeditedUpload(3, 0x1018, 2, value));
    EXPECT_EQ(value, 0x12345678u);
    ASSERT_TRUE(mailbox.Exchange(3, sdo::Download({0x3327, 0}, std::uint16_t(0xBEEF))));
    EXPECT_EQ((device.values[{0x3327, 0}]), 0xBEEFu);
    // An abort reply has command byte 0x80, and 0x80 & 0x60 is 0, while a download response, 0x60,
    // keeps its bits. The command is in reply[2] because the two identifier bytes come first.
    EXPECT_NE(mailbox.reply[2] & 0x60, 0);
    ASSERT_TRUE(mailbox.WriteProgramGuard(3));
    EXPECT_EQ((device.values[{0x3329, 0}]), kProgramGuard);
    // Offset 11 must be back at 0 after an exchange. A count left standing would make the next
    // wait take this old reply for its own.
    EXPECT_EQ(vm.read(kMailbox + 11), 0); // the reply was taken
}

// The node byte is the node number with 0x20 added, so node 4 appears as 0x24. The list is
// compared in sending order: reset 0x81, pre-operational 0x80, stop 0x02. The model still counts
// the reset for device 4, and the pauses since the fixture was built must add up to exactly 3,000
// ms.
TEST_F(Mailbox, NmtCommandsGoToTheNodeWithBit5Set)
{
    box.addDevice(4);
    EXPECT_TRUE(mailbox.ResetNode(4));
    mailbox.EnterPreOperational(4);
    mailbox.StopNode(4);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> seen = {{0x81, 0x24}, {0x80, 0x24}, {0x02, 0x24}};
    EXPECT_EQ(box.nmt, seen);
    EXPECT_EQ(box.device(4)->resets, 1);
    EXPECT_EQ(state.slept, 3000);
}

TEST_F(Mailbox, BlockDownloadDeliversTheImageWhole)
{
    auto& device = box.addDevice(2);
    // A block carries 127 segments of 7 bytes, 889 in all. The sizes give a single short block, an
    // image that ends exactly on a block boundary, and two full blocks with 222 bytes left over,
    // whose last segment is partly filled.
    for (std::size_t size : {std::size_t{10}, std::size_t{889 * 2}, std::size_t{2000}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> image(size);
        // The size seeds the pattern (10, 242 and 208 as the first byte), so a domain left over
        // from the previous round cannot pass for the new image.
        std::iota(image.begin(), image.end(), static_cast<std::uint8_t>(size));
        ASSERT_TRUE(mailbox.BlockDownload(2, 0x1F50, 1, image.data(), image.size()));
        EXPECT_EQ((device.domains[{0x1F50, 1}]), image);
        // The test hands kBlockArea to the simulated mailbox and not to the client, so equality
        // shows that the client's transfer used the right buffer address.
        EXPECT_EQ(mailbox.blockBuffer, kBlockArea);
    }
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(Mailbox, BlockUploadGivesTheDomainBack)
{
    auto& device = box.addDevice(2);
    // 889 is the edge case: the domain fills one block completely, and the receive must still
    // report that block as the last instead of asking for another.
    for (std::size_t size : {std::size_t{10}, std::size_t{889}, std::size_t{2000}}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> domain(size);
        std::iota(domain.begin(), domain.end(), static_cast<std::uint8_t>(size));
        device.domains[{0x332A, 1}] = domain;
        ASSERT_TRUE(mailbox.InitiateBlockUpload(2, 1));
        std::vector<std::uint8_t> got;
        int result;
        // A result of 1 means that more blocks follow, 0 that this was the last, and a negative
        // result is a failure. The body runs at least once, since even the smallest domain takes
        // one block.
        do {
            std::uint8_t block[889];
            // Starts at -1 so that a call which reports success without setting the count is
            // caught by the check below.
            int bytes = -1;
            result = mailbox.ReceiveUploadBlock(2, bytes, block);
            ASSERT_GE(result, 0);
            ASSERT_GE(bytes, 0);
            got.insert(got.end(), block, block + bytes);
        } while (result == 1);
        // Called after the last block has been received; it closes the transfer so that the device
        // can take the next round's initiate.
        mailbox.EndBlockUpload(2);
        EXPECT_EQ(got, domain);
    }
    // No block arrives after the initiate: the block receive gives up after
    // its empty polls.
    ASSERT_TRUE(mailbox.InitiateBlockUpload(2, 1));
    device.silent = true;
    // Clears the count after the device has been silenced, so that a block which the initiate may
    // already have brought in is not found. The sleep total is then reset to measure the polls
    // alone.
    vm.write(kMailbox + 11, 0);
    state.slept = 0;
    std::uint8_t block[889];
    int bytes = 0;
    EXPECT_EQ(mailbox.ReceiveUploadBlock(2, bytes, block), -1);
    // Exactly 21 polls of 200 ms, 4,200 ms together, before the receive gives up with -1.
    EXPECT_EQ(state.slept, 21 * 200);
}

// A block whose segment count stops growing (the device went away in the
// middle of it) ends the receive after the reply time-out.
TEST_F(Mailbox, AnUploadBlockThatStopsGrowingEndsTheReceive)
{
    auto& device = box.addDevice(2);
    device.domains[{0x332A, 1}] = std::vector<std::uint8_t>(2000, 0x33);
    ASSERT_TRUE(mailbox.InitiateBlockUpload(2, 1));
    // Silenced after the initiate has succeeded, so the fault falls inside the block and not at
    // its start.
    device.silent = true;
    vm.write(kMailbox + 11, 5); // five segments of the first block, then nothing
    std::uint64_t now = 0;
    // This clock advances 100 ms per reading, independent of sleeps. About 120 readings reach the
    // 12 s limit, which shows that the receive ends by the clock and not by a number of polls.
    mailbox.clock = [&now] { return now += 100; };
    mailbox.uploadedBytes = 0;
    std::uint8_t block[889];
    int bytes = 0;
    EXPECT_EQ(mailbox.ReceiveUploadBlock(2, bytes, block), -1);
    EXPECT_GE(now, 12000u);
    EXPECT_LT(now, 13000u);
    // The five segments that did arrive are counted, 5 * 7 = 35 bytes, although the receive as a
    // whole fails.
    EXPECT_EQ(mailbox.uploadedBytes, 35u);
}

// Both faults must make the download return false; what tells them apart afterwards is the reply.
// An abort leaves bit 7 set in the command byte, a time-out leaves it clear.
TEST_F(Mailbox, FaultsEndInATimeOutOrAnAbort)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::CanopenDevice&);
        bool abort; // bit 7 of reply byte 2 after the failure
        int sleptAtLeast;
    };
    const Case cases[] = {
        {"silent", [](trucksim::CanopenDevice& d) { d.silent = true; }, false, 12000},
        {"abort",
         [](trucksim::CanopenDevice& d) {
             d.abortObject = {0x1F50, 1};
         },
         true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        trucksim::CanopenDevice& device = box.addDevice(5);
        // Overwrites the model in place, which clears the fault of the previous case while the box
        // keeps the same object. The injection has to come after this line.
        device = trucksim::CanopenDevice(5);
        c.inject(device);
        state.slept = 0;
        std::vector<std::uint8_t> image(100, 0x5A);
        EXPECT_FALSE(mailbox.BlockDownload(5, 0x1F50, 1, image.data(), image.size()));
        EXPECT_EQ((mailbox.reply[2] & 0x80) != 0, c.abort);
        EXPECT_GE(state.slept, c.sleptAtLeast);
        // Together with the lower limit this allows the silent case a single 12 s wait. A second
        // full wait would bring the total to 24,000 ms and fail here.
        EXPECT_LT(state.slept, 13000);
        EXPECT_TRUE((device.domains.count({0x1F50, 1})) == 0);
    }
}

// The stored 7 differs from the starting 0, so a value taken from the bad reply would show even if
// the call returned false.
TEST_F(Mailbox, AWrongEchoIsNotTakenAsAValue)
{
    auto& device = box.addDevice(6);
    device.values[{0x1018, 2}] = 7;
    device.wrongEcho = true;
    std::uint32_t value = 0;
    // The reply's command byte is not an upload response.
    EXPECT_FALSE(mailbox.ExpeditedUpload(6, 0x1018, 2, value));
    EXPECT_EQ(value, 0u);
}

} // namespace

namespace {

// A whole program download of a device from a package made by zip.
class PackageLoad : public Mailbox {
protected:
    // Builds the package from two patterned files and prepares device 7. The test is skipped when
    // zip is absent, which is checked after the base fixture has opened the link.
    void SetUp() override
    {
        Mailbox::SetUp();
        if (w32::testing::findProgram("zip").empty())
            GTEST_SKIP() << "zip is not installed (package zip)";
        dir = std::filesystem::path(linktest::stateDir()) /
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        // 1778 is two blocks of 889 exactly, while 2500 leaves 722 bytes for a third block, so one
        // package covers both kinds of ending.
        for (auto [name, size] : {std::pair{"os.bin", 2500}, std::pair{"app.cpkg", 1778}}) {
            std::string bytes(size, '\0');
            // Adding the size makes the two patterns start differently (196 and 242), so images
            // swapped between the two programs would be noticed.
            for (int i = 0; i < size; ++i)
                bytes[i] = static_cast<char>(i * 7 + size);
            std::ofstream(dir / name, std::ios::binary) << bytes;
            images.emplace_back(bytes.begin(), bytes.end());
        }
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q PKG.ZIP os.bin app.cpkg").c_str()), 0);
        device = &box.addDevice(7);
        // The load reads subindexes 1 and 2 of this object before it sends the two images. Without
        // a readable answer it stops with the identification message, so both need a value.
        device->values[{0x1F56, 1}] = 0x11;
        device->values[{0x1F56, 2}] = 0x22;
        // The list holds node bytes as they are sent, with 0x20 already added: device 7 is 0x27.
        mailbox.deviceNodes = {0x27};
    }
    bool Load() { return mailbox.LoadPackage((dir / "PKG.ZIP").string(), 7); }

    std::filesystem::path dir;
    std::vector<std::vector<std::uint8_t>> images;
    trucksim::CanopenDevice* device = nullptr;
};

// The load goes on past two flash answers of 0x01 and succeeds on 0x00. os.bin goes to subindex 1
// and app.cpkg to subindex 2. The first network command stops the device and the last sets it to
// pre-operational.
TEST_F(PackageLoad, TheDeviceFlashHoldsBothImages)
{
    device->flashStatus = {0x01, 0x01, 0x00};
    ASSERT_TRUE(Load());
    EXPECT_EQ((device->domains[{0x1F50, 1}]), images[0]);
    EXPECT_EQ((device->domains[{0x1F50, 2}]), images[1]);
    EXPECT_EQ(state.messages, std::vector<std::string>{"Download Success."});
    EXPECT_EQ((device->values[{0x1F51, 1}]), 1u); // started
    EXPECT_EQ(box.nmt.front(), (std::pair<std::uint8_t, std::uint8_t>{0x02, 0x27}));
    EXPECT_EQ(box.nmt.back(), (std::pair<std::uint8_t, std::uint8_t>{0x80, 0x27}));
}

// The complete message list is compared, so an additional or missing message fails a case. The
// abort on stop gives two, first the reason and then the step that failed. Seven flash answers of
// 0x01 end the load as too slow, and 0x06 ends it as a CRC error.
TEST_F(PackageLoad, FaultsStopWithTheirMessageAndNeverSucceed)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::CanopenDevice&);
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"silent",
         [](trucksim::CanopenDevice& d) { d.silent = true; },
         {"Could not read Program Software Identification Object."}},
        {"abort on stop",
         [](trucksim::CanopenDevice& d) {
             d.abortObject = {0x1F51, 1};
         },
         {"Abort SDO received to Stop request", "Could not read Stop program."}},
        {"abort on the image",
         [](trucksim::CanopenDevice& d) {
             d.abortObject = {0x1F50, 1};
         },
         {"OS not loaded."}},
        {"wrong echo",
         [](trucksim::CanopenDevice& d) { d.wrongEcho = true; },
         {"Could not read Program Software Identification Object."}},
        {"flashing forever",
         [](trucksim::CanopenDevice& d) { d.flashStatus.assign(7, 0x01); },
         {"Device could not flash software. Download failed."}},
        {"crc error", [](trucksim::CanopenDevice& d) { d.flashStatus = {0x06}; }, {"CRC error during flash."}},
        {"identification not 0",
         [](trucksim::CanopenDevice& d) { d.identificationAfterLoad = 5; },
         {"File did not load correctly. Download failed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        *device = trucksim::CanopenDevice(7);
        // The fresh model has no values, so the two identifications have to be written again.
        // Otherwise the cases would stop at the identification and not reach their own fault.
        device->values[{0x1F56, 1}] = 0x11;
        device->values[{0x1F56, 2}] = 0x22;
        c.inject(*device);
        state.messages.clear();
        state.slept = 0;
        EXPECT_FALSE(Load());
        EXPECT_EQ(state.messages, c.messages);
    }
}

// A package without one of its images, or with an empty one, is refused
// before any device is stopped: the devices keep running their software.
TEST_F(PackageLoad, APackageWithoutAnImageStopsNoDevice)
{
    // Opening the stream is enough to create the file; with nothing written it has length 0.
    std::ofstream(dir / "empty.cpkg", std::ios::binary).flush();
    std::ofstream(dir / "empty.bin", std::ios::binary).flush();
    struct Case {
        const char* entries;
    };
    // In turn: the application is missing, the application is empty, the operating software is
    // empty.
    const Case cases[] = {{"os.bin"}, {"os.bin empty.cpkg"}, {"empty.bin app.cpkg"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries);
        // zip adds to an archive that already exists. Without the removal the third package would
        // still hold os.bin from the first, and would no longer be one without software for its
        // first program.
        std::filesystem::remove(dir / "ONE.ZIP");
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && zip -q ONE.ZIP " + c.entries).c_str()), 0);
        state.messages.clear();
        box.nmt.clear();
        EXPECT_FALSE(mailbox.LoadPackage((dir / "ONE.ZIP").string(), 7));
        EXPECT_EQ(state.messages, std::vector<std::string>{"The software load file holds no software."});
        EXPECT_TRUE(box.nmt.empty()) << "a device was stopped";
        EXPECT_TRUE(device->domains.empty());
    }
}

TEST_F(PackageLoad, AProgramWithoutIdentificationIsSkippedAndOtherFilesAreRefused)
{
    // 0xFFFFFFFF as identification means that there is no such program on the device. Its image is
    // passed over and the load still succeeds with the other one.
    device->values[{0x1F56, 1}] = 0xFFFFFFFFu;
    ASSERT_TRUE(Load());
    // count is used because operator[] would insert an empty domain where none was received.
    EXPECT_EQ((device->domains.count({0x1F50, 1})), 0u);
    EXPECT_EQ((device->domains[{0x1F50, 2}]), images[1]);

    state.messages.clear();
    // app.cpkg is a plain data file and no archive, so it stops at the extraction step with that
    // step's message.
    EXPECT_FALSE(mailbox.LoadPackage((dir / "app.cpkg").string(), 7));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Could not extract files from software package."});
}

} // namespace

namespace {

// The reflected CRC-16 with polynomial 0xA001, bit by bit.
std::uint16_t Crc16Arc(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t count)
{
    // Starts at 0 and applies no final inversion. from + count must lie within bytes, as the loop
    // does not check it.
    std::uint16_t crc = 0;
    for (std::size_t i = from; i < from + count; ++i) {
        crc ^= bytes[i];
        // Works from the lowest bit: shift right, and apply the polynomial when a 1 falls out. The
        // single byte 0x01 gives 0xA001 after the first of the eight steps and 0xC0C1 after the
        // last.
        for (int b = 0; b < 8; ++b)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

// Appends the low byte first: 0x00010009 becomes 09 00 01 00.
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

using Bytes = std::vector<std::uint8_t>;

// An amplifier image: part 1 with its section header (leading word, count,
// table, check word) and each section's data with 12 bytes of framing;
// part 2 plain bytes.
struct AmpImage {
    // The lengths are the sections' data lengths. A length must be at least 1, since the table
    // stores inclusive last addresses and 0 would put the end before the start.
    explicit AmpImage(const std::vector<std::uint32_t>& lengths, std::size_t part2Size = 300)
    {
        lead = {0xA1, 0xA2, 0xA3, 0xA4};
        std::uint32_t address = 0x10000;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            // With lengths 10, 2000 and 5 the sections are 0x10000 to 0x10009, 0x1010A to 0x108D9
            // and 0x109DA to 0x109DE. The gap of 0x100 keeps them apart.
            table.emplace_back(address, address + lengths[i] - 1);
            address += lengths[i] + 0x100;
            // The framing makes the stored data 12 bytes longer than the table says: a section of
            // 10 takes 22 bytes in the file.
            Bytes d(lengths[i] + 12);
            for (std::size_t k = 0; k < d.size(); ++k)
                d[k] = static_cast<std::uint8_t>(i * 31 + k);
            data.push_back(d);
        }
        part2.resize(part2Size);
        for (std::size_t k = 0; k < part2.size(); ++k)
            part2[k] = static_cast<std::uint8_t>(k * 3 + 1);
    }
    // Header of the sections [first, last) with count written.
    Bytes Header(std::size_t first, std::size_t last, std::size_t count) const
    {
        // The length is 4 + 1 + 8 per section + 2, so 31 bytes for three sections and 23 for two.
        // The count is passed separately from the range, and the caller must keep the two in
        // agreement.
        Bytes h = lead;
        h.push_back(static_cast<std::uint8_t>(count));
        for (std::size_t i = first; i < last; ++i) {
            Put32(h, table[i].first);
            Put32(h, table[i].second);
        }
        // The check word covers the leading word, the count and the table, and is appended with
        // its low byte first. It has to be computed before it is appended.
        const std::uint16_t crc = Crc16Arc(h, 0, h.size());
        h.push_back(static_cast<std::uint8_t>(crc));
        h.push_back(static_cast<std::uint8_t>(crc >> 8));
        return h;
    }
    // Gives a part with a header of its own for the chosen sections only. This is the form in
    // which the loader is expected to send images of more than six sections.
    Bytes Group(std::size_t first, std::size_t last) const
    {
        Bytes g = Header(first, last, last - first);
        for (std::size_t i = first; i < last; ++i)
            g.insert(g.end(), data[i].begin(), data[i].end());
        return g;
    }
    Bytes Part1() const { return Group(0, table.size()); }
    // Two 32-bit sizes come first, then both parts without padding. For lengths 10, 2000 and 5
    // part 1 has 31 + 22 + 2012 + 17 = 2,082 bytes, and with the default part 2 the file has 8 +
    // 2,082 + 300 = 2,390.
    Bytes File() const
    {
        const Bytes p1 = Part1();
        Bytes f;
        Put32(f, static_cast<std::uint32_t>(p1.size()));
        Put32(f, static_cast<std::uint32_t>(part2.size()));
        f.insert(f.end(), p1.begin(), p1.end());
        f.insert(f.end(), part2.begin(), part2.end());
        return f;
    }

    Bytes lead;
    // First and last address of each section, both inclusive.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> table;
    std::vector<Bytes> data;
    Bytes part2;
};

class ImageLoad : public Mailbox {
protected:
    void SetUp() override
    {
        Mailbox::SetUp();
        // The prefix keeps the folder apart from that of a package test with the same name; both
        // fixtures have a test called FaultsStopWithTheirMessageAndNeverSucceed.
        dir = std::filesystem::path(linktest::stateDir()) /
              ("image-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir);
        device = &box.addDevice(9);
    }
    std::string Write(const std::string& name, const Bytes& bytes)
    {
        // The stream is a temporary, so the file is closed at the end of this statement and
        // complete before the loader opens the returned path.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
        return (dir / name).string();
    }
    // The third argument is the name that appears in the loader's messages, as in "Amp not
    // loaded".
    bool Load(const std::string& path) { return mailbox.LoadImageFile(path, 9, "Amp"); }

    std::filesystem::path dir;
    trucksim::CanopenDevice* device = nullptr;
};

// Three sections stay within the limit of six, so part 1 goes out exactly as it is in the file,
// followed by part 2. imageParts lists the parts in the order of arrival.
TEST_F(ImageLoad, SixSectionsOrFewerGoInTwoParts)
{
    const AmpImage image({10, 2000, 5});
    ASSERT_TRUE(Load(Write("amp.trk", image.File())));
    EXPECT_TRUE(state.messages.empty());
    ASSERT_EQ(device->imageParts.size(), 2u);
    EXPECT_EQ(device->imageParts[0], image.Part1());
    EXPECT_EQ(device->imageParts[1], image.part2);
    // Restarted twice, with the parameters reset between.
    EXPECT_EQ(device->resets, 2);
    EXPECT_EQ((device->values[{0x332F, 0}]), 0xFFFFu);
    EXPECT_EQ((device->values[{0x3180, 0}]), 0xFFFFu);
    // The pauses of the whole procedure, 17,200 ms together. It is a lower limit because waiting
    // for replies may add to it.
    EXPECT_GE(state.slept, 2000u + 2000 + 200 + 1000 + 5000 + 2000 + 5000);
}

// Eight sections split into the first six and the remaining two. Each group gets a new header with
// its own count and check word, so the device sees three parts instead of two.
TEST_F(ImageLoad, EightSectionsAreSentAsTwoGroupsAndPartTwo)
{
    const AmpImage image({10, 20, 5, 7, 3, 40, 11, 900});
    ASSERT_TRUE(Load(Write("amp.trk", image.File())));
    EXPECT_TRUE(state.messages.empty());
    ASSERT_EQ(device->imageParts.size(), 3u);
    EXPECT_EQ(device->imageParts[0], image.Group(6, 8)); // the second group first
    EXPECT_EQ(device->imageParts[1], image.Group(0, 6));
    EXPECT_EQ(device->imageParts[2], image.part2);
    EXPECT_EQ(mailbox.partCount, 3);
    // The header of the two-section group: two table entries of 8 bytes, and 7 bytes for the
    // leading word, count and check word, 23 in all.
    EXPECT_EQ(mailbox.secondHeaderLength, 8u * 2 + 7);
}

TEST_F(ImageLoad, BadFilesAreRefusedBeforeAnythingIsSent)
{
    const Bytes good = AmpImage({10, 20, 5, 7, 3, 40, 11, 13}).File();
    Bytes sizes = good;
    // This is the low byte of part 1's size, the first of the two sizes in front of the file.
    sizes[0] ^= 1; // part 1 one byte longer or shorter than the file holds
    Bytes table = good;
    // Behind the 8 bytes of sizes come the leading word (4), the count (1) and the first start
    // address (4), so offset 9 is the low byte of the first end address. 0x10009 becomes 0x10049,
    // and the section claims 74 bytes instead of 10.
    table[8 + 9] ^= 0x40; // the end of section 1: the group sizes no longer match
    // Two groups of six sections take twelve, so thirteen is the smallest count that is too many.
    Bytes thirteen = AmpImage(std::vector<std::uint32_t>(13, 4)).File();
    Bytes backwards = good;
    // The top byte of the first start address: 0x00010000 becomes 0xFF010000, far above the end
    // 0x10009.
    backwards[8 + 5 + 3] = 0xFF; // section 1 starts after its end
    const std::pair<const char*, Bytes> cases[] = {
        {"short", Bytes(7, 0)},           {"sizes", sizes}, {"table", table}, {"thirteen sections", thirteen},
        {"section backwards", backwards},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        state.messages.clear();
        EXPECT_FALSE(Load(Write("bad.trk", bytes)));
        EXPECT_EQ(state.messages, std::vector<std::string>{"Bad or Corrupted load file"});
    }
    // Checked once after all the cases: none of them may have sent an image part or a network
    // command, so the device was neither reset nor stopped.
    EXPECT_TRUE(device->imageParts.empty());
    EXPECT_TRUE(box.nmt.empty());

    // Two sizes of 0 and no data: no software, before the guard's erase.
    state.messages.clear();
    // The sizes agree with the file's length, so this file is not corrupted but empty, and it gets
    // a message of its own.
    EXPECT_FALSE(Load(Write("empty.trk", Bytes(8, 0))));
    EXPECT_EQ(state.messages, std::vector<std::string>{"The software load file holds no software."});
    EXPECT_TRUE(device->imageParts.empty());
    EXPECT_EQ(device->values.count({0x3329, 0}), 0u); // no guard written

    state.messages.clear();
    EXPECT_FALSE(Load((dir / "none.trk").string()));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to open file"});

    // At most six sections: the table is not looked at.
    Bytes loose = AmpImage({10, 20, 5}).File();
    // The same change as in the refused file above, now with three sections. Without a split into
    // groups the load does not use the table, and the file loads.
    loose[8 + 9] ^= 0x40;
    state.messages.clear();
    EXPECT_TRUE(Load(Write("loose.trk", loose)));
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(ImageLoad, FaultsStopWithTheirMessageAndNeverSucceed)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::CanopenDevice&);
        bool reset; // the device is reset after the failure
    };
    const Case cases[] = {
        {"silent", [](trucksim::CanopenDevice& d) { d.silent = true; }, true},
        {"abort",
         [](trucksim::CanopenDevice& d) {
             // The abort hits the program guard, so the load fails before an image part is sent.
             d.abortObject = {0x3329, 0};
         },
         true},
        {"wrong echo", [](trucksim::CanopenDevice& d) { d.wrongEcho = true; }, true},
    };
    const std::string path = Write("amp.trk", AmpImage({10, 2000, 5}).File());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        *device = trucksim::CanopenDevice(9);
        c.inject(*device);
        state.messages.clear();
        // The box keeps its log of network commands across the cases; without clearing it the
        // check for exactly one command would fail from the second case on.
        box.nmt.clear();
        EXPECT_FALSE(Load(path));
        EXPECT_EQ(state.messages, std::vector<std::string>{"Acknowledge timeout. Amp not loaded"});
        EXPECT_TRUE(device->imageParts.empty());
        ASSERT_EQ(box.nmt.size(), 1u);
        // The failed load ends with a reset, 0x81, to node 9 with 0x20 added.
        EXPECT_EQ(box.nmt[0], (std::pair<std::uint8_t, std::uint8_t>{0x81, 0x29}));
    }
    // The memory link itself fails: the load ends as a failure, not with the
    // link error.
    *device = trucksim::CanopenDevice(9);
    // Silences the vehicle manager on the serial line, not the device behind it. The link's
    // message therefore comes first and the load's own message second.
    peer.silent = true;
    state.messages.clear();
    EXPECT_FALSE(Load(path));
    EXPECT_EQ(state.messages, (std::vector<std::string>{"Communications Error, Download Aborted.",
                                                        "Acknowledge timeout. Amp not loaded"}));
    state.messages.clear();
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    // The peer is still silent, so the upload meets the same link failure and must also return
    // false instead of letting the error out.
    EXPECT_FALSE(mailbox.UploadSoftware(out, 9, "Amp", "1.2"));
    EXPECT_EQ(state.messages,
              (std::vector<std::string>{"Communications Error, Download Aborted.", "Unable to upload"}));
}

TEST_F(ImageLoad, AnUploadLoadsBackUnchanged)
{
    const AmpImage image({10, 2000, 5}, 1234);
    device->domains[{0x332A, 1}] = image.Part1();
    device->domains[{0x332A, 2}] = image.part2;
    {
        // The inner scope closes the file, so that all its bytes are on disk before it is read
        // back.
        std::ofstream file(dir / "up.trk", std::ios::binary);
        ASSERT_TRUE(mailbox.UploadSoftware(file, 9, "Amp", "1.2"));
    }
    EXPECT_TRUE(state.messages.empty());
    std::ifstream in(dir / "up.trk", std::ios::binary);
    const Bytes uploaded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The device supplies the two parts only; the sizes in front of them have to be written by the
    // upload, or the file could not be loaded again.
    EXPECT_EQ(uploaded, image.File());
    EXPECT_EQ((device->values[{0x3327, 0}]), 0u);

    ASSERT_TRUE(Load((dir / "up.trk").string()));
    ASSERT_EQ(device->imageParts.size(), 2u);
    EXPECT_EQ(device->imageParts[0], image.Part1());
    EXPECT_EQ(device->imageParts[1], image.part2);

    // A device that stops answering after the first part.
    device->domains.erase({0x332A, 2});
    state.messages.clear();
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    EXPECT_FALSE(mailbox.UploadSoftware(out, 9, "Amp", "1.2"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to upload"});
}

TEST_F(Mailbox, SecondFamilyProgramControlAndTheLongReplyWait)
{
    auto& device = box.addDevice(1);
    CSdoImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    ASSERT_TRUE(loader.StopProgramDirect(1));
    // 0xC0 << 3 with the upper bits of 0x28 gives 0x601. This loader addresses the node without
    // the added 0x20 that CMailboxCanopen uses, where node 1 is 0x621.
    EXPECT_EQ(vm.read(kMailbox + 1), 0xC0); // identifier 0x601
    EXPECT_EQ(vm.read(kMailbox + 2), 0x28);
    EXPECT_EQ((device.values[{0x1F51, 1}]), 0u);
    EXPECT_EQ(vm.read(kMailbox + 11), 0); // the reply was discarded
    ASSERT_TRUE(loader.StartProgramDirect(1));
    EXPECT_EQ((device.values[{0x1F51, 1}]), 1u);
    // Stop and start together pause for exactly 4,000 ms.
    EXPECT_EQ(state.slept, 4000u);

    device.silent = true;
    state.slept = 0;
    std::uint8_t frame[10];
    CSdoImageLoader::SdoFrame(1, sdo::Upload({0x1018, 1}), frame);
    // One client sends and the other waits. This works because both use the same mailbox in the
    // vehicle manager's memory and read the same simulated time.
    ASSERT_TRUE(mailbox.SendRequest(frame));
    EXPECT_FALSE(loader.WaitReplyLong());
    // The long wait is 20 s, against the 12 s reply time-out of the block transfers above.
    EXPECT_GE(state.slept, 20000u);
    EXPECT_LT(state.slept, 20100u);
    EXPECT_EQ(loader.reply[2] & 0x80, 0); // a time-out, not an abort
}

} // namespace

namespace {

// Over the USB adapter a memory read or write can fail without raising the
// link error: the reply wait must not take such a reply.
TEST(MailboxOverAdapter, AReplyThatCannotBeReadOrTakenIsNoReply)
{
    // The parts are built by hand because SimulatedVmLink attaches the serial peer and this test
    // needs the adapter. The state comes first, since its constructor clears g_usbAdapterPort,
    // which is set further down; the port outlives the CComm that uses it because it is declared
    // earlier.
    LinkState state;
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::UsbAdapterPeer adapter{vm, false};
    trucksim::VmMailbox box(vm, kMailbox, kBlockArea);
    CComm comm;
    CErgIf erg;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    g_usbAdapterPort = true;
    g_vmMailboxAddress = kMailbox;
    ASSERT_TRUE(erg.Connect(false));
    CMailboxCanopen mailbox;
    mailbox.clock = [&state] { return static_cast<std::uint64_t>(state.slept); };
    box.addDevice(3).values[{0x1018, 2}] = 5;
    std::uint32_t value = 0;
    // A good exchange first, so that the failures below come from the injected faults and not from
    // the set-up.
    ASSERT_TRUE(mailbox.ExpeditedUpload(3, 0x1018, 2, value));
    EXPECT_EQ(value, 5u);

    // Offset 12 is the first byte of the reply, so the count still announces a reply but its bytes
    // cannot be read. Bit 7 stays clear: the failure must not look like an abort.
    adapter.corruptReadAt = kMailbox + 12;
    EXPECT_FALSE(mailbox.ExpeditedUpload(3, 0x1018, 2, value));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to Read"});
    EXPECT_EQ(mailbox.reply[2] & 0x80, 0);

    // Moves the read fault to an address outside the mailbox. Now the reply can be read, but
    // clearing the count at offset 11 is refused, and a reply that cannot be taken does not count
    // either.
    adapter.corruptReadAt = 0xFFFF;
    adapter.refuseWriteAt = kMailbox + 11;
    state.messages.clear();
    EXPECT_FALSE(mailbox.ExpeditedUpload(3, 0x1018, 2, value));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to write"});
}

} // namespace

namespace {

// Only an expedited answer is a value: a segmented one (0x41) carries the
// size of what would follow, and a size-indicated answer gives only the
// bytes it states.
TEST_F(Mailbox, OnlyAnExpeditedAnswerIsAValue)
{
    auto& device = box.addDevice(3);
    device.domains[{0x1F56, 1}] = Bytes(10, 0x77);
    for (std::uint8_t sub = 1; sub <= 5; ++sub)
        device.values[{0x2000, sub}] = 0xDEADBE12;
    // The size is stated in the command byte as 0x43 + (4 - size) * 4: 0x4F for one byte, 0x4B for
    // two, 0x47 for three, 0x43 for four. Without a stated size the answer is 0x42 and all four
    // bytes count. From 0xDEADBE12, sent low byte first, one byte gives 0x12 and two give 0xBE12.
    device.valueSizes[{0x2000, 1}] = 1;
    device.valueSizes[{0x2000, 2}] = 2;
    device.valueSizes[{0x2000, 3}] = 3;
    device.valueSizes[{0x2000, 4}] = 0; // expedited, size not indicated
    struct Case {
        std::uint16_t index;
        std::uint8_t sub;
        std::uint8_t command; // the device's answer
        bool ok;
        std::uint32_t value;
    };
    const Case cases[] = {
        {0x1F56, 1, 0x41, false, 0},       {0x2000, 1, 0x4F, true, 0x12},       {0x2000, 2, 0x4B, true, 0xBE12},
        {0x2000, 3, 0x47, true, 0xADBE12}, {0x2000, 4, 0x42, true, 0xDEADBE12}, {0x2000, 5, 0x43, true, 0xDEADBE12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sub);
        // Preset to a value that no case expects, which shows that a refused answer leaves the
        // caller's variable alone.
        std::uint32_t value = 0xCAFE;
        EXPECT_EQ(mailbox.ExpeditedUpload(3, c.index, c.sub, value), c.ok);
        EXPECT_EQ(mailbox.reply[2], c.command);
        EXPECT_EQ(value, c.ok ? c.value : 0xCAFEu);
    }
}

// A program whose identification answers as a segmented transfer has no
// identification that can be read: nothing is loaded.
TEST_F(PackageLoad, ASegmentedIdentificationIsNotRead)
{
    // SetUp gave this object a plain value; it is replaced by ten bytes, too many for an expedited
    // answer, so that the device offers a segmented transfer.
    device->values.erase({0x1F56, 1});
    device->domains[{0x1F56, 1}] = Bytes(10, 0x77);
    EXPECT_FALSE(Load());
    EXPECT_EQ(state.messages, std::vector<std::string>{"Could not read Program Software Identification Object."});
    EXPECT_EQ((device->domains.count({0x1F50, 1})), 0u);
}

// The progress window of the load, open or closed; in place while it lives.
struct WindowState : LinkProgress {
    // Registers itself for as long as it lives and takes itself out again in the destructor, so
    // the program is not left with a pointer to a dead object. One at a time, since there is a
    // single slot.
    WindowState() { SetLinkProgress(this); }
    ~WindowState() override { SetLinkProgress(nullptr); }
    void Open(const std::string&, const std::string&) override { open = true; }
    void Close() override { open = false; }
    bool open = false;
};

// The memory link fails at one exchange of a package load (from the stop of
// the devices to the start of the program): the load ends as a failure with
// its message, the window closes and the devices are still set to
// pre-operational.
TEST_F(PackageLoad, ALinkErrorEndsTheLoadAndTheDevicesGoPreOperational)
{
    WindowState window;
    // An undisturbed load is measured first; its number of command bytes sets the places for the
    // faults below.
    const int before = peer.commandBytes;
    ASSERT_TRUE(Load());
    EXPECT_FALSE(window.open);
    // The end (pre-operational to one device) takes the last four command bytes.
    const int exchanges = peer.commandBytes - before;
    // With more than 100 command bytes the six places are all different and in rising order.
    ASSERT_GT(exchanges, 100);
    // The first and ninth command bytes, the quarter points, and the twelfth from the end, which
    // still lies ahead of the final pre-operational command.
    for (int k : {1, 9, exchanges / 4, exchanges / 2, exchanges * 3 / 4, exchanges - 12}) {
        SCOPED_TRACE(k);
        *device = trucksim::CanopenDevice(7);
        device->values[{0x1F56, 1}] = 0x11;
        device->values[{0x1F56, 2}] = 0x22;
        box.nmt.clear();
        state.messages.clear();
        state.styles.clear();
        // The counter runs on from load to load, so the place is given relative to its present
        // value. The wrong answer comes once, and the commands after it are answered properly
        // again.
        peer.wrongAnswerAt = peer.commandBytes + k;
        // Starts as true, so that an exception leaves it true and the next check fails too.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = Load());
        EXPECT_FALSE(loaded);
        // Exactly one message: the link error must not be followed by the message of the step it
        // interrupted.
        EXPECT_EQ(state.messages, std::vector<std::string>{mailbox::kCommError});
        EXPECT_EQ(state.styles, std::vector<unsigned>{LINK_MB_ICONSTOP});
        EXPECT_FALSE(window.open);
        ASSERT_FALSE(box.nmt.empty());
        EXPECT_EQ(box.nmt.back(), (std::pair<std::uint8_t, std::uint8_t>{0x80, 0x27}));
    }
}

// When the device announces its CRC, the end frame's CRC must be that of the
// bytes received (blocks of 889 bytes, the last one's unused bytes left
// out); a wrong one aborts the transfer and the upload fails.
TEST_F(ImageLoad, AnUploadWithAWrongCrcIsAborted)
{
    // Neither part ends on a full segment: part 1 has 2,082 bytes with 3 in the last segment, part
    // 2 has 1,234 with 2. The CRC therefore matches only if the unused bytes are left out.
    const AmpImage image({10, 2000, 5}, 1234);
    device->domains[{0x332A, 1}] = image.Part1();
    device->domains[{0x332A, 2}] = image.part2;
    struct Case {
        bool crc; // the device sends its CRC
        bool corrupt; // and it is wrong
        bool ok;
    };
    // In turn: no CRC announced, a correct one, a wrong one. Without an announcement the upload is
    // accepted unchecked.
    for (const Case& c : {Case{false, false, true}, Case{true, false, true}, Case{true, true, false}}) {
        SCOPED_TRACE(c.crc + 2 * c.corrupt);
        device->uploadCrc = c.crc;
        device->corruptUploadCrc = c.corrupt;
        device->clientAborts.clear();
        state.messages.clear();
        std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
        EXPECT_EQ(mailbox.UploadSoftware(out, 9, "Amp", "1.2"), c.ok);
        EXPECT_EQ(mailbox.uploadCrc, c.crc);
        if (c.ok) {
            EXPECT_TRUE(state.messages.empty());
            EXPECT_TRUE(device->clientAborts.empty());
            const std::string file = out.str();
            EXPECT_EQ(Bytes(file.begin(), file.end()), image.File());
        } else {
            EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to upload"});
            // A single abort, for subindex 1. Part 2 would bring a second entry with its own wrong
            // CRC, so the list also shows that the upload ends at the first.
            const std::vector<std::pair<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t>> aborts = {
                {{0x332A, 1}, CMailboxCanopen::kAbortCrc}};
            EXPECT_EQ(device->clientAborts, aborts);
        }
    }
}

} // namespace

namespace {

// The device kinds and the type '8' versions through the mailbox.
TEST_F(Mailbox, DeviceKindsAndTheirVersions)
{
    auto& f = box.addDevice(4);
    f.values[{0x1018, 3}] = 2;
    f.values[{0x2011, 2}] = 3;
    f.values[{0x2011, 3}] = 1;
    f.values[{0x2011, 6}] = 7;
    // One entry serves the whole test; node and type are changed between the reads, and
    // versionText keeps the last result.
    CanDeviceEntry entry;
    entry.node = 4;
    entry.type = '8';
    ASSERT_TRUE(mailbox.ReadDeviceVersion(entry));
    // Kind 'F' follows from the 2 in 0x1018 subindex 3. Its version joins three numbers from
    // 0x2011 with points, subindexes 2, 3 and 6.
    EXPECT_EQ(mailbox.kind, 'F');
    EXPECT_EQ(entry.versionText, "3.1.7");
    EXPECT_EQ(f.resets, 1);
    entry.type = '7';
    ASSERT_TRUE(mailbox.ReadDeviceVersion(entry));
    EXPECT_EQ(entry.versionText, "001");

    // The reference is used again near the end, after node 6 has been added, so addDevice must not
    // move the devices it has already given out.
    auto& e = box.addDevice(5);
    e.values[{0x1018, 3}] = 1;
    e.values[{0x1018, 0}] = 1;
    e.values[{0x3FFF, 0}] = 0;
    e.values[{0x346A, 0}] = 5;
    e.values[{0x346B, 0}] = 12;
    entry.node = 5;
    entry.type = '8';
    ASSERT_TRUE(mailbox.ReadDeviceVersion(entry));
    EXPECT_EQ(mailbox.kind, 'E');
    // Both numbers are written with at least two digits: 5 and 12 give "05.12".
    EXPECT_EQ(entry.versionText, "05.12");

    // Identity refused and no 0x3FFF: 'N'; another identity: '0'.
    auto& n = box.addDevice(6);
    entry.node = 6;
    mailbox.ProbeDeviceKind(entry);
    EXPECT_EQ(mailbox.kind, 'N');
    n.values[{0x1018, 0}] = 9;
    mailbox.ProbeDeviceKind(entry);
    EXPECT_EQ(mailbox.kind, '0');
    // A silent device is no kind 'F' whatever the last reply held, and its
    // version stays unread.
    mailbox.kind = 'F';
    n.silent = true;
    // Plants the answer of a kind 'F' device, the value 2 with its low byte first, in the reply
    // bytes 6 and 7. A probe that looked at them after a time-out would report 'F'.
    mailbox.reply[6] = 2;
    mailbox.reply[7] = 0;
    EXPECT_FALSE(mailbox.ReadDeviceVersion(entry));
    EXPECT_EQ(mailbox.kind, '0');
    EXPECT_EQ(entry.versionText, "????");
    // A failed version read leaves "????".
    e.values.erase({0x346B, 0});
    entry.node = 5;
    EXPECT_FALSE(mailbox.ReadDeviceVersion(entry));
    // The first half of the version can still be read, but half a version is not shown.
    EXPECT_EQ(entry.versionText, "????");
}

TEST_F(Mailbox, SecondFamilyVersionReadersAndGate)
{
    auto& device = box.addDevice(1);
    CSdoImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    CanDeviceEntry entry;
    entry.node = 1;
    // The value travels low byte first, 56 31 32 33, which is "V123" in order of arrival and
    // "321V" reversed.
    device.values[{0x100A, 0}] = 0x33323156; // bytes 'V' '1' '2' '3'
    ASSERT_TRUE(loader.ReadVersionText(entry));
    EXPECT_EQ(vm.read(kMailbox + 1), 0xC0); // identifier 0x601
    EXPECT_EQ(vm.read(kMailbox + 2), 0x28);
    EXPECT_EQ(entry.versionText, "V123");
    ASSERT_TRUE(loader.ReadVersionTextReversed(entry));
    EXPECT_EQ(entry.versionText, "321V");
    // Two characters and two zero bytes; this reader leaves the zeros out, so the text has length
    // 2.
    device.values[{0x100A, 0}] = 0x3231;
    ASSERT_TRUE(loader.ReadVersionTextNoZeros(entry));
    EXPECT_EQ(entry.versionText, "12");

    struct Gate {
        std::uint32_t value; // bytes 6..9, the text reads them backwards
        bool passes;
    };
    // Builds the value from the text as the gate reads it: the first character goes into the top
    // byte, because the gate reads the bytes backwards. "1.4 " gives 0x312E3420.
    const auto bytes = [](const char* reversed) {
        return std::uint32_t(std::uint8_t(reversed[3])) | std::uint32_t(std::uint8_t(reversed[2])) << 8 |
               std::uint32_t(std::uint8_t(reversed[1])) << 16 | std::uint32_t(std::uint8_t(reversed[0])) << 24;
    };
    // The limit lies between 1.3 and 1.4. A blank in front does not matter, and a text that is no
    // number lets the device in.
    const Gate gates[] = {{bytes("1.3 "), false},
                          {bytes(" 1.2"), false},
                          {bytes("1.4 "), true},
                          {bytes("2.0 "), true},
                          {bytes("?.??"), true}};
    for (const Gate& g : gates) {
        device.values[{0x100A, 0}] = g.value;
        EXPECT_EQ(loader.PassesVersionGate(entry), g.passes) << std::hex << g.value;
    }
    // An abort is no answer: "????" and false; the gate lets the device in.
    device.abortObject = {0x100A, 0};
    entry.versionText = "x";
    EXPECT_FALSE(loader.ReadVersionText(entry));
    EXPECT_EQ(entry.versionText, "????");
    EXPECT_TRUE(loader.PassesVersionGate(entry));
    // Points the abort at an object this test does not ask for, which switches the injection off
    // before silence is tried.
    device.abortObject = {0xFFFF, 0xFF};
    device.silent = true;
    EXPECT_FALSE(loader.ReadVersionTextReversed(entry));
    EXPECT_TRUE(loader.PassesVersionGate(entry));
}

} // namespace

namespace {

// A reply placed in the mailbox as the vehicle manager puts it: identifier
// bytes, then the data.
void PutReply(trucksim::VmModel& vm, std::uint16_t id, std::initializer_list<std::uint8_t> data)
{
    // The shift drops the low three bits and the cast on the next line drops the high ones: 0x681
    // becomes 0xD0 and 0x28, the 8 being the data length. Data bytes that are not given keep what
    // the mailbox held before.
    vm.write(kMailbox + 12, static_cast<std::uint8_t>(id >> 3));
    vm.write(kMailbox + 13, static_cast<std::uint8_t>(id << 5 | 8));
    std::uint16_t at = kMailbox + 14;
    for (std::uint8_t b : data)
        vm.write(at++, b);
    // Written last, as the count announces the reply; a reader that polls it must find the frame
    // complete.
    vm.write(kMailbox + 11, 1);
}

TEST_F(Mailbox, FrameReplyWaitJudgesTheReply)
{
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    struct Case {
        std::uint16_t id;
        std::uint8_t value;
        bool result;
        unsigned minMs, maxMs; // time spent
    };
    // From 0x681 the values 3 and 7 are accepted and 2 is refused at once, while 9 decides nothing
    // and the wait runs to its 5 s limit. From 0x581 the same 9 is accepted at once. The frame
    // from 0x6B8 is passed over.
    const Case cases[] = {
        {0x681, 3, true, 0, 20},       {0x681, 2, false, 0, 20}, {0x681, 7, true, 0, 20},
        {0x681, 9, false, 5000, 5020}, {0x581, 9, true, 0, 20},  {0x6B8, 0x43, false, 5000, 5020},
    };
    for (const Case& c : cases) {
        state.slept = 0;
        PutReply(vm, c.id, {c.value});
        EXPECT_EQ(loader.WaitFrameReply(), c.result) << std::hex << c.id << " " << int(c.value);
        EXPECT_GE(state.slept, c.minMs);
        EXPECT_LE(state.slept, c.maxMs);
        // Also holds for the replies that are passed over: they are taken from the mailbox, which
        // leaves room for the next one.
        EXPECT_EQ(vm.read(kMailbox + 11), 0);
    }
    // Busy for 3,000 ms: the deadline moves to 4 s after the reply.
    state.slept = 0;
    // The busy time is in bytes 2 and 3, low byte first: 0x0BB8 = 3,000 ms. The new limit is 3,000
    // + 1,000 ms after the reply, which here is earlier than the 5 s the wait began with.
    PutReply(vm, 0x681, {0, 0, 0xB8, 0x0B});
    EXPECT_FALSE(loader.WaitFrameReply());
    EXPECT_GE(state.slept, 4010u);
    EXPECT_LE(state.slept, 4030u);
    // Silence: false at 5 s.
    state.slept = 0;
    EXPECT_FALSE(loader.WaitFrameReply());
    EXPECT_EQ(state.slept, 5000u);
}

TEST_F(Mailbox, CommandFrameVersionReaders)
{
    auto& device = box.addDevice(3);
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    CanDeviceEntry entry;
    entry.node = 3;
    device.values[{0x2009, 2}] = 0x000C;
    device.values[{0x2009, 3}] = 5;
    device.values[{0x100A, 0}] = 0x33323136; // "6123"
    device.values[{0x5F01, 0x0E}] = 1;
    device.values[{0x5F01, 0x0F}] = 5;
    // Three bytes in order of arrival, 3, 1 and 2. Type '3' shows them as "03.1b", the last one as
    // a letter counted from 'a'.
    device.values[{0x000A, 9}] = 0x020103;
    device.values[{0x4002, 0}] = 0x07034100; // bytes 7, 8, 9: 'A', 3, 7
    struct Case {
        char type;
        const char* text;
    };
    // Each type has its own form: plain numbers, three digits with zeros in front, four characters
    // as sent, a minor number padded with a blank, or a number followed by a letter.
    const Case cases[] = {{'2', "12.5"}, {'7', "005"}, {'6', "6123"}, {'5', "1. 5"}, {'3', "03.1b"}, {'1', "07.3A"}};
    for (const Case& c : cases) {
        entry.type = c.type;
        // Three question marks, so the text differs from the versions expected and from the four
        // of a failed read.
        entry.versionText = "???";
        entry.canId = 0x683;
        ASSERT_TRUE(loader.ReadVersion(entry)) << c.type;
        EXPECT_EQ(entry.versionText, c.text) << c.type;
    }
    // The attention frame went to the entry's identifier.
    EXPECT_EQ(vm.read(kMailbox + 1) << 3 | vm.read(kMailbox + 2) >> 5, 0x603); // last: the version request
    // An abort is no version; a silent device gives false, and "????".
    device.abortObject = {0x2009, 3};
    entry.type = '2';
    EXPECT_FALSE(loader.ReadVersion(entry));
    EXPECT_EQ(entry.versionText, "????");
    device.abortObject = {0xFFFF, 0xFF};
    device.silent = true;
    entry.type = '1';
    EXPECT_FALSE(loader.ReadVersion(entry));
    EXPECT_EQ(entry.versionText, "????");
}

} // namespace

namespace {

TEST_F(Mailbox, SecondFamilyImageLoad)
{
    auto& device = box.addDevice(1);
    CSdoImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    CanDeviceEntry entry;
    entry.node = 1;
    entry.name = "RCM";
    struct Case {
        std::size_t size;
        int unused;
    };
    // 1778 and 7 fill their last segment. 900 is 128 segments and 4 bytes, so 3 bytes of the last
    // segment are unused, and the end frame has to tell the device so.
    for (const Case& c : {Case{1778, 0}, Case{900, 3}, Case{7, 0}}) {
        MemFile image;
        std::vector<std::uint8_t> bytes(c.size);
        std::iota(bytes.begin(), bytes.end(), std::uint8_t(c.size));
        image.Write(bytes.data(), bytes.size());
        // Records of one byte make any length a whole number of records. The seal comes after the
        // last write because it states the final length.
        image.Seal(LoadEnd::WholeRecords(bytes.size(), 1)); // as its file's reader seals it
        device.values.erase({0x1F51, 1});
        ASSERT_TRUE(loader.StopProgram(1));
        EXPECT_EQ((device.values[{0x1F51, 1}]), 0u);
        ASSERT_TRUE(loader.LoadImage(image, entry)) << c.size;
        EXPECT_EQ((device.domains[{0x1F50, 1}]), bytes);
        EXPECT_EQ(device.lastEndUnused, c.unused) << c.size;
        EXPECT_EQ((device.values[{0x1F51, 1}]), 1u); // restarted
    }
    EXPECT_TRUE(state.messages.empty());

    MemFile image;
    const std::vector<std::uint8_t> bytes(2000, 0x5A);
    image.Write(bytes.data(), bytes.size());
    image.Seal(LoadEnd::WholeRecords(bytes.size(), 1)); // as its file's reader seals it
    // Refused for local control: no message, no stop.
    device.abortObject = {0x1F50, 1};
    device.abortCode = CSdoImageLoader::kLocalControlAbort;
    // 7 is neither stop (0) nor start (1), so it shows whether the loader wrote to the program
    // control at all.
    device.values[{0x1F51, 1}] = 7;
    EXPECT_FALSE(loader.LoadImage(image, entry));
    EXPECT_TRUE(loader.localControlAbort);
    EXPECT_TRUE(state.messages.empty());
    EXPECT_EQ((device.values[{0x1F51, 1}]), 7u);
    // Another abort code: the message and a stop.
    for (std::uint32_t code : {0x08000020u, 0x06020000u}) {
        device.abortCode = code;
        device.values[{0x1F51, 1}] = 7;
        state.messages.clear();
        EXPECT_FALSE(loader.LoadImage(image, entry));
        // The flag was true after the refusal above, so it must be set anew for each load and not
        // just raised.
        EXPECT_FALSE(loader.localControlAbort);
        EXPECT_EQ(state.messages, std::vector<std::string>{"Acknowledge timeout. RCM not loaded"});
        EXPECT_EQ((device.values[{0x1F51, 1}]), 0u);
    }
    // Silence: the 20 s wait, the message.
    device.abortObject = {0xFFFF, 0xFF};
    device.silent = true;
    state.messages.clear();
    state.slept = 0;
    EXPECT_FALSE(loader.LoadImage(image, entry));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Acknowledge timeout. RCM not loaded"});
    EXPECT_GE(state.slept, 20000u);
}

} // namespace

namespace {

// One block of a block image: address, count, size, the records.
void AddBlock(std::vector<std::uint8_t>& image, std::uint32_t address, std::uint8_t count, std::uint8_t size,
              const std::vector<std::uint8_t>& records)
{
    // The block is filled with zeros to its full size, so short records leave a zero tail. records
    // must not be longer than the block less its 6 header bytes, as the copy below does not check
    // it.
    std::vector<std::uint8_t> b(CFrameImageLoader::kBlockSize, 0);
    for (int i = 0; i < 4; ++i)
        b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(address >> (8 * i));
    b[4] = count;
    b[5] = size;
    std::copy(records.begin(), records.end(), b.begin() + 6);
    image.insert(image.end(), b.begin(), b.end());
}

TEST_F(Mailbox, CommandFrameBlockLoad)
{
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    std::vector<std::uint8_t> bytes;
    // 255 records of 6 bytes, all 0xFF: a fill block. The second block holds ordinary data, so the
    // load needs both kinds of transfer.
    AddBlock(bytes, 0x4000, 255, 6, std::vector<std::uint8_t>(1530, 0xFF));
    std::vector<std::uint8_t> records(60);
    std::iota(records.begin(), records.end(), std::uint8_t(1));
    AddBlock(bytes, 0x8000, 10, 6, records);
    struct Case {
        char type;
        std::uint16_t canId;
        std::vector<std::uint8_t> frames, transfers;
    };
    // One 0x07 frame per block announces it. Type '1' passes the fill block with transfer 5 and
    // the data with 4; type '6' uses 3 and 2, and sends two more frames at the start.
    const Case cases[] = {
        {'1', 0x681, {0x05, 0xFE, 0x07, 0x07, 0x08, 0x04}, {5, 4}},
        {'6', 0x6C8, {0x01, 0x04, 0x05, 0xFE, 0x07, 0x07, 0x08, 0x04}, {3, 2}},
    };
    for (const Case& c : cases) {
        auto& device = box.addFrameDevice(c.canId);
        CanDeviceEntry entry;
        entry.type = c.type;
        entry.canId = c.canId;
        entry.name = "Pump";
        MemFile image;
        image.Write(bytes.data(), bytes.size());
        image.Seal(LoadEnd::WholeRecords(bytes.size(), 1)); // as its file's reader seals it
        ASSERT_TRUE(loader.LoadBlocks(image, entry)) << c.type;
        EXPECT_EQ(device.frames, c.frames) << c.type;
        EXPECT_EQ(device.transfers, c.transfers) << c.type;
        // The fill block's bytes count as well: the device must hold the 1,530 bytes of 0xFF and
        // not just the 60 data bytes.
        ASSERT_EQ(device.flash.size(), 1530u + 60u);
        for (std::uint32_t a = 0; a < 1530; ++a)
            ASSERT_EQ(device.flash[0x4000 + a], 0xFF) << a;
        for (std::uint32_t a = 0; a < 60; ++a)
            ASSERT_EQ(device.flash[0x8000 + a], records[a]) << a;
    }
    EXPECT_TRUE(state.messages.empty());

    // Files that are no block image are refused before a frame is sent.
    auto& device = box.addFrameDevice(0x682);
    CanDeviceEntry entry;
    entry.type = '2';
    entry.canId = 0x682;
    entry.name = "Display";
    std::vector<std::uint8_t> oversized;
    // The file length is a whole block, but the header claims 255 * 7 = 1,785 bytes of records,
    // more than the block has room for.
    AddBlock(oversized, 0, 255, 7, {});
    for (const std::vector<std::uint8_t>& bad : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>(1000, 1),
                                                 std::vector<std::uint8_t>(1537, 1), oversized}) {
        MemFile image;
        image.Write(bad.data(), bad.size());
        state.messages.clear();
        EXPECT_FALSE(loader.LoadBlocks(image, entry)) << bad.size();
        EXPECT_EQ(state.messages, std::vector<std::string>{"Bad file size"});
    }
    EXPECT_TRUE(device.frames.empty());

    // A refused header, a device gone silent, a device busy and then
    // silent: the failure text, never a success.
    for (int fault = 0; fault < 3; ++fault) {
        // All three fault settings are assigned in each round, so that no round carries over the
        // fault of the one before.
        auto& d = box.addFrameDevice(0x682);
        d.failFrame = fault == 0 ? 0x07 : -1;
        d.silent = fault == 1;
        d.busyMs = fault == 2 ? 3000 : 0;
        MemFile image;
        image.Write(bytes.data(), bytes.size());
        image.Seal(LoadEnd::WholeRecords(bytes.size(), 1)); // as its file's reader seals it
        state.messages.clear();
        EXPECT_FALSE(loader.LoadBlocks(image, entry)) << fault;
        EXPECT_EQ(state.messages, std::vector<std::string>{"Acknowledge timeout. Display not loaded"}) << fault;
    }
}

} // namespace

namespace {

// An S37 file made by srec_cat, read by the second family's reader and
// loaded: the device holds the file's bytes.
TEST_F(Mailbox, AnS37FileMadeBySrecCatArrivesWhole)
{
    if (w32::testing::findProgram("srec_cat").empty())
        GTEST_SKIP() << "srec_cat is not installed (package srecord)";
    const auto dir = std::filesystem::path(linktest::stateDir()) / "s37-load";
    std::filesystem::create_directories(dir);
    std::string bytes(3000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 13 + 5);
    std::ofstream(dir / "image.bin", std::ios::binary) << bytes;
    // The offset puts the data at a high flash address and the four-byte address length makes the
    // data records S3. The start address is given so that the file ends with a proper end record.
    ASSERT_EQ(std::system(("cd '" + dir.string() +
                           "' && srec_cat image.bin -binary -offset 0x08004000 -execution-start-address=0 -o image.s37 "
                           "-motorola -address-length=4")
                              .c_str()),
              0);
    LoadFile file("");
    ASSERT_TRUE(LoadFile::Open((dir / "image.s37").string(), file));
    MemFile image;
    CSdoImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    // The test does not seal this image, unlike the ones it writes by hand; it goes to the loader
    // just as the reader leaves it.
    ASSERT_TRUE(loader.ReadSRecordImage(image, file));
    auto& device = box.addDevice(2);
    CanDeviceEntry entry;
    entry.node = 2;
    entry.name = "RCM";
    ASSERT_TRUE(loader.LoadImage(image, entry));
    // The device receives the data alone: the address 0x08004000 must not turn into padding in
    // front of it.
    EXPECT_EQ((device.domains[{0x1F50, 1}]), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

} // namespace

namespace {

// Seed 1 gives 1, 8, 15 and so on. The step of 7 runs through all 256 byte values before it
// repeats, and different seeds keep the blocks distinct.
std::vector<std::uint8_t> Pattern(std::size_t size, int seed)
{
    std::vector<std::uint8_t> v(size);
    for (std::size_t i = 0; i < size; ++i)
        v[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::size_t>(seed));
    return v;
}

TEST_F(Mailbox, CommandFrameUploadLoadsBackIdentical)
{
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    auto& source = box.addFrameDevice(0x682);
    // The blocks adjoin: 0x4000 + 600 = 0x4258. The second has records of 8 bytes, which the
    // upload must cut again into records of at most 6, as the check on byte 5 shows.
    source.uploadBlocks = {{0x4000, 100, 6, Pattern(600, 1)}, {0x4258, 50, 8, Pattern(400, 2)}};
    CanDeviceEntry entry;
    entry.type = '2';
    entry.canId = 0x682;
    entry.name = "Display";
    MemFile image;
    ASSERT_TRUE(loader.UploadBlocks(image, entry));
    EXPECT_EQ(CFrameImageLoader::modeByte, 6);
    EXPECT_EQ(image.GetLength() % CFrameImageLoader::kBlockSize, 0u);
    for (std::size_t at = 0; at < image.GetLength(); at += CFrameImageLoader::kBlockSize)
        EXPECT_LE(image.Data()[at + 5], 6);

    // The image goes to another device, whose flash starts empty, so what it holds afterwards can
    // only come from the upload.
    auto& target = box.addFrameDevice(0x683);
    entry.canId = 0x683;
    image.Seal(LoadEnd::WholeRecords(image.GetLength(), CFrameImageLoader::kBlockSize)); // as the upload file's reader
    ASSERT_TRUE(loader.LoadBlocks(image, entry));
    std::map<std::uint32_t, std::uint8_t> expected;
    for (const auto& b : source.uploadBlocks)
        for (std::size_t i = 0; i < b.data.size(); ++i)
            expected[b.address + static_cast<std::uint32_t>(i)] = b.data[i];
    // The maps must be equal, so a byte too many, such as padding of a short block, fails as well
    // as a missing one.
    EXPECT_EQ(target.flash, expected);
    EXPECT_TRUE(state.messages.empty());

    // Type '6': blocks up to 0xFFFF are not kept, the others 0x10000 lower,
    // in records of 5.
    auto& six = box.addFrameDevice(0x6C8);
    six.uploadBlocks = {{0x8000, 10, 6, Pattern(60, 3)}, {0x012000, 20, 5, Pattern(100, 4)}};
    entry.type = '6';
    entry.canId = 0x6C8;
    ASSERT_TRUE(loader.UploadBlocks(image, entry));
    EXPECT_EQ(CFrameImageLoader::modeByte, 0);
    // The same image was full of the earlier upload; its length of one block shows that an upload
    // replaces the old contents. The block at 0x8000 was dropped.
    ASSERT_EQ(image.GetLength(), CFrameImageLoader::kBlockSize);
    const auto& d = image.Data();
    // 0x12000 less 0x10000.
    EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | d[3] << 24, 0x2000);
    EXPECT_EQ(d[4], 20);
    EXPECT_EQ(d[5], 5);
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 6, d.begin() + 106), Pattern(100, 4));

    // Type '5', wide: 32-bit addresses, no close frame before the mode.
    auto& five = box.addFrameDevice(0x6EA);
    five.uploadBlocks = {{0x01020000, 30, 5, Pattern(150, 5)}};
    entry.type = '5';
    entry.canId = 0x6EA;
    ASSERT_TRUE(loader.UploadBlocksWide(image, entry));
    EXPECT_EQ(five.frames.front(), 0x05);
    ASSERT_EQ(image.GetLength(), CFrameImageLoader::kBlockSize);
    // The address is kept in full here, without the 0x10000 taken off for type '6'. d still refers
    // to the image's data, which the second upload has replaced.
    EXPECT_EQ(std::uint32_t(d[0] | d[1] << 8 | d[2] << 16) | std::uint32_t(d[3]) << 24, 0x01020000u);
    EXPECT_EQ(std::vector<std::uint8_t>(d.begin() + 6, d.begin() + 156), Pattern(150, 5));
}

TEST_F(Mailbox, CommandFrameUploadFaultsEndIt)
{
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    CanDeviceEntry entry;
    entry.type = '7';
    entry.canId = 0x6E6;
    entry.name = "Pump";
    // Records that stop arriving: false after the 5 s limit.
    auto& device = box.addFrameDevice(0x6E6);
    device.uploadBlocks = {{0x4000, 100, 6, Pattern(600, 1)}};
    // 40 of the 100 announced records arrive; -1 further down lets them all through again.
    device.arrivedCount = 40;
    MemFile image;
    state.slept = 0;
    EXPECT_FALSE(loader.UploadBlocks(image, entry));
    EXPECT_GE(state.slept, 5000u);
    EXPECT_LE(state.slept, 12000u);
    // A header whose records do not fit a block, a silent device.
    device.arrivedCount = -1;
    // 255 * 7 = 1,785 bytes do not fit a block, so the upload must refuse the header before it
    // stores the records.
    device.uploadBlocks = {{0x4000, 255, 7, Pattern(1785, 1)}};
    EXPECT_FALSE(loader.UploadBlocks(image, entry));
    device.silent = true;
    EXPECT_FALSE(loader.UploadBlocks(image, entry));
    // UploadBlocks reports a failure by its result alone, where LoadBlocks shows a message. Its
    // caller has to tell the user.
    EXPECT_TRUE(state.messages.empty());
}

} // namespace

namespace {

// Type '5': the next block goes into the block buffer while the vehicle
// manager passes the previous one on, only where its records have passed.
// Blocks of another record size, a fill block and a block longer than the
// one before it arrive whole.
TEST_F(Mailbox, StreamedBlockLoadStagesWhileThePreviousBlockPasses)
{
    CFrameImageLoader loader;
    loader.clock = [this] { return static_cast<std::uint64_t>(state.slept); };
    // Lets the simulated vehicle manager pass the records on in portions of 20, so a block of 255
    // takes several steps and the loader has time to write the next one behind it.
    box.passPerPoll = 20;
    struct Block {
        std::uint32_t address;
        std::uint8_t count, size;
        std::vector<std::uint8_t> data;
    };
    // The order matters. The fill block follows a data block, the block of 10 records is followed
    // by one of 255, longer than itself, and the last changes the record size from 5 to 6.
    const std::vector<Block> blocks = {
        {0x10000, 255, 5, Pattern(1275, 1)}, {0x10500, 255, 5, std::vector<std::uint8_t>(1275, 0xFF)},
        {0x20000, 10, 5, Pattern(50, 2)},    {0x30000, 255, 5, Pattern(1275, 3)},
        {0x40000, 200, 6, Pattern(1200, 4)},
    };
    std::vector<std::uint8_t> bytes;
    std::map<std::uint32_t, std::uint8_t> expected;
    for (const Block& b : blocks) {
        AddBlock(bytes, b.address, b.count, b.size, b.data);
        for (std::size_t i = 0; i < b.data.size(); ++i)
            expected[b.address + static_cast<std::uint32_t>(i)] = b.data[i];
    }
    auto& device = box.addFrameDevice(0x6EA);
    CanDeviceEntry entry;
    entry.type = '5';
    entry.canId = 0x6EA;
    entry.name = "Lift";
    MemFile image;
    image.Write(bytes.data(), bytes.size());
    image.Seal(LoadEnd::WholeRecords(bytes.size(), 1)); // as its file's reader seals it
    ASSERT_TRUE(loader.LoadBlocksStreamed(image, entry));
    EXPECT_TRUE(state.messages.empty());
    EXPECT_EQ(device.flash, expected);
    // One 0x07 per block, five in all, between the opening and closing frames. The second block is
    // the fill block and so has transfer 3; the others have 2.
    EXPECT_EQ(device.frames, (std::vector<std::uint8_t>{0x05, 0xFE, 0x07, 0x07, 0x07, 0x07, 0x07, 0x08, 0x04}));
    EXPECT_EQ(device.transfers, (std::vector<std::uint8_t>{2, 3, 2, 2, 2}));
    EXPECT_GT(box.writesWhilePassing, 1000); // the writes overlapped the passing
    EXPECT_EQ(box.largestPassedCount, 255);

    // A count that stops growing, a silent device, a refused header: the
    // failure text, never a success; a file that is no block image is refused.
    for (int fault = 0; fault < 3; ++fault) {
        auto& d = box.addFrameDevice(0x6EA);
        // The stall is a setting of the box and not of the device, so it outlasts the loop and is
        // switched off again after it.
        box.passStallAt = fault == 0 ? 100 : -1;
        d.silent = fault == 1;
        d.failFrame = fault == 2 ? 0x07 : -1;
        state.messages.clear();
        state.slept = 0;
        // The same sealed image is loaded in all three rounds, so a failed load must leave it
        // usable.
        EXPECT_FALSE(loader.LoadBlocksStreamed(image, entry)) << fault;
        EXPECT_EQ(state.messages, std::vector<std::string>{"Acknowledge timeout. Lift not loaded"}) << fault;
        EXPECT_LE(state.slept, 20000u) << fault;
        if (fault == 0) {
            // A count that stands still is given its full limit before the load gives up; ending
            // sooner would cut off a slow but working transfer.
            EXPECT_GE(state.slept, CFrameImageLoader::kPassedCountLimitMs);
        }
    }
    box.passStallAt = -1;
    MemFile bad;
    // 1,000 bytes are less than a block, so the size check refuses the image before the device is
    // addressed.
    bad.Write(bytes.data(), 1000);
    state.messages.clear();
    EXPECT_FALSE(loader.LoadBlocksStreamed(bad, entry));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Bad file size"});
}

} // namespace
