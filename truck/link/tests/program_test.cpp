// Programming the vehicle manager's software against the simulated
// controller: load files made by srec_cat, read into image records and flash
// blocks; whole runs over the serial cable, the USB adapter (16 KB and 64 KB
// pages), a module's 32-bit flash and the legacy controller, where the
// simulated flash must equal srec_cat's binary image of the file; and the
// injected faults, which stop with their message and never report success.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include <trucksim/vm.h>

#include "fake_comm.h"
#include "link_env.h"
#include "load_cuts.h"
#include "srecord_line.h"
#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LoadImage.h"
#include "truck/UsbLink.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes SlurpBytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<VmImageRecord> Records(const MemFile& image)
{
    const Bytes& d = image.Data();
    EXPECT_EQ(d.size() % VmImageRecord::kSize, 0u);
    std::vector<VmImageRecord> out;
    for (std::size_t at = 0; at + VmImageRecord::kSize <= d.size(); at += VmImageRecord::kSize) {
        VmImageRecord r;
        r.count = d[at];
        r.page = d[at + 1];
        r.address = std::uint16_t(d[at + 2] | d[at + 3] << 8);
        std::memcpy(r.data, &d[at + 4], VmImageRecord::kData);
        out.push_back(r);
    }
    return out;
}

using linktest::SRecord;

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The load files and reference images come from srec_cat.
        if (w32::testing::findProgram("srec_cat").empty())
            GTEST_SKIP() << "srec_cat is not installed (package srecord)";
        dir = fs::path(linktest::stateDir()) /
              ("program-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::create_directories(dir);
    }
    Bytes Random(const std::string& name, std::size_t size, unsigned seed)
    {
        std::mt19937 gen(seed);
        Bytes bytes(size);
        for (auto& b : bytes)
            b = std::uint8_t(gen());
        std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(size));
        return bytes;
    }
    void Run(const std::string& command)
    {
        ASSERT_EQ(std::system(("cd '" + dir.string() + "' && " + command).c_str()), 0) << command;
    }
    std::string Write(const std::string& name, const std::string& text)
    {
        std::ofstream(dir / name, std::ios::binary) << text;
        return (dir / name).string();
    }
    // srec_cat's binary image of a load file from base to end, holes 0xFF.
    Bytes Reference(const std::string& name, std::uint32_t base, std::uint32_t end)
    {
        char range[64];
        std::snprintf(range, sizeof range, "0x%X 0x%X", base, end);
        Run("srec_cat " + name + " -fill 0xFF " + range + " -crop " + range + " -offset -" + std::to_string(base) +
            " -o ref.bin -binary");
        return SlurpBytes(dir / "ref.bin");
    }

    LinkState state;
    fs::path dir;
};

// ------------------------------------------------------------ readers

// The image record's bytes: count, page, address low byte first, 32 data
// bytes; a count past 32 reads as 32.
TEST(VmImageRecordBytes, EncodeAndDecodeTheWrittenLayout)
{
    VmImageRecord r;
    r.count = 5;
    r.page = 0x3E;
    r.address = 0x818A;
    for (std::size_t i = 0; i < VmImageRecord::kData; ++i)
        r.data[i] = std::uint8_t(0xA0 + i);
    std::uint8_t b[VmImageRecord::kSize];
    r.Encode(b);
    const std::uint8_t head[4] = {0x05, 0x3E, 0x8A, 0x81};
    EXPECT_EQ(std::memcmp(b, head, 4), 0);
    EXPECT_EQ(b[4], 0xA0);
    EXPECT_EQ(b[35], 0xBF);

    b[0] = 0x40;
    const VmImageRecord back = VmImageRecord::Decode(b);
    EXPECT_EQ(back.count, 32);
    EXPECT_EQ(back.page, 0x3E);
    EXPECT_EQ(back.address, 0x818A);
    EXPECT_EQ(std::memcmp(back.data, r.data, VmImageRecord::kData), 0);
}

TEST_F(Files, SRecordsBecomeImageRecords)
{
    g_commType = 2;
    const Bytes sixteen(16, 0x5A);
    Bytes sixty(60);
    for (std::size_t i = 0; i < sixty.size(); ++i)
        sixty[i] = std::uint8_t(i);
    ::LoadFile file(SRecord('1', 0x8000, 2, sixteen) + "S0030000FC\n" + SRecord('3', 0x000F1234, 4, {1, 2}) +
                    SRecord('2', 0x3E8100, 3, sixty) + SRecord('2', 0x3FB900, 3, {7}) + "S9030000FC\n");
    MemFile image;
    CErgIf erg;
    ASSERT_TRUE(erg.ReadSRecordFile(image, file));
    const auto records = Records(image);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].count, 16);
    EXPECT_EQ(records[0].page, 0);
    EXPECT_EQ(records[0].address, 0x8000);
    EXPECT_EQ(records[1].page, 0x3C); // page byte 0x0F, times four
    EXPECT_EQ(records[1].address, 0x9234);
    // A record of 60 data bytes becomes 32 and 28 at the addresses that follow.
    EXPECT_EQ(records[2].count, 32);
    EXPECT_EQ(records[3].count, 28);
    EXPECT_EQ(records[3].address, 0x8120);
    EXPECT_EQ(records[3].data[0], 32);
    // Page 0x3F above 0xB800 is dropped (the boot loader's).
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(Files, ModuleRecordsKeepTheirLengthAndDropTheLowS3Area)
{
    g_commType = 4;
    ::LoadFile file(SRecord('3', 0x3FFF, 4, {1}) + SRecord('3', 0x014000, 4, {2, 3}) + SRecord('2', 0x004000, 3, {4}) +
                    "S70500000000FA\n");
    MemFile out;
    CErgIf erg;
    ASSERT_TRUE(erg.ReadSRecordFile(out, file));
    EXPECT_EQ(out.Data(), (Bytes{2, 0x01, 0x00, 0x40, 2, 3, 1, 0x00, 0x00, 0x40, 4}));
}

TEST_F(Files, BadRecordsAndMissingEndsAreIncomplete)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> messages;
    };
    std::string wrongDigit = SRecord('1', 0x8000, 2, {1, 2, 3});
    wrongDigit[9] = wrongDigit[9] == '0' ? '1' : '0';
    std::string wrongS3 = SRecord('3', 0x8000, 4, {1, 2, 3});
    wrongS3[13] = wrongS3[13] == '0' ? '1' : '0';
    const Case cases[] = {
        {"checksum digit",
         wrongDigit + "S9030000FC\n",
         {"Program load file checksum error. ", "Software load file incomplete. "}},
        {"S3 checksum",
         wrongS3 + "S9030000FC\n",
         {"Program Load File Checksum Error ", "Software load file incomplete. "}},
        {"count beyond the line",
         "S1FF8000010203\nS9030000FC\n",
         {"Program load file checksum error. ", "Software load file incomplete. "}},
        {"count below the address",
         "S10100FE\nS9030000FC\n",
         {"Program load file checksum error. ", "Software load file incomplete. "}},
        {"no end record", SRecord('1', 0x8000, 2, {1}), {"Software load file incomplete. "}},
    };
    g_commType = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.messages.clear();
        CErgIf erg;
        EXPECT_FALSE(erg.LoadFile(Write("bad.s19", c.text), "1.0"));
        EXPECT_EQ(state.messages, c.messages);
    }
    state.messages.clear();
    CErgIf erg;
    EXPECT_FALSE(erg.LoadFile((dir / "none.s19").string(), "1.0"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to Open File " + (dir / "none.s19").string()});
}

Bytes Record4(std::uint32_t address, const Bytes& data)
{
    Bytes r = {std::uint8_t(data.size()), std::uint8_t(address >> 16), std::uint8_t(address),
               std::uint8_t(address >> 8)};
    r.insert(r.end(), data.begin(), data.end());
    return r;
}

TEST_F(Files, FlashBlocksMergeRecordsThatContinueEachOther)
{
    CErgIf erg;
    Bytes a(200, 0x11), b(30, 0x22), c(250, 0x33);
    Bytes records = Record4(0x014000, a);
    const Bytes second = Record4(0x014000 + 200, b);
    records.insert(records.end(), second.begin(), second.end());
    const Bytes third = Record4(0x020000, c); // over one block by itself
    records.insert(records.end(), third.begin(), third.end());
    MemFile out;
    ASSERT_TRUE(erg.BuildFlashBlocks(records.data(), records.size(), out, LoadEnd::WholeRecords(1, 1)));
    const Bytes& d = out.Data();
    ASSERT_EQ(d.size(), 4 * kFlashBlockSize);
    struct Expect {
        std::uint32_t address;
        int count;
    };
    const Expect blocks[] = {{0x014000, 224}, {0x014000 + 224, 6}, {0x020000, 224}, {0x020000 + 224, 26}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t* blk = d.data() + i * kFlashBlockSize;
        EXPECT_EQ(blk[0], blocks[i].count);
        EXPECT_EQ(std::uint32_t(blk[1] << 16 | blk[2] | blk[3] << 8), blocks[i].address);
    }
    EXPECT_EQ(d[4 + 199], 0x11);
    EXPECT_EQ(d[4 + 200], 0x22);
    EXPECT_EQ(d[kFlashBlockSize + 4 + 5], 0x22);
    // Records that do not end at the length, or whose data runs past it.
    EXPECT_FALSE(erg.BuildFlashBlocks(records.data(), records.size() - 1, out, LoadEnd::WholeRecords(1, 1)));
    EXPECT_FALSE(erg.BuildFlashBlocks(records.data(), records.size() + 2, out, LoadEnd::WholeRecords(1, 1)));
}

// ------------------------------------------------------------ serial controller

class SerialRun : public Files {
protected:
    SerialRun() : peer(vm)
    {
        api.port.attach(&peer);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    void SetUp() override
    {
        Files::SetUp();
        if (IsSkipped())
            return;
        if (!g_usbAdapterPort) { // the adapter link opens the port itself
            ASSERT_TRUE(comm.Open());
        }
        ASSERT_TRUE(erg.Connect(false));
        ASSERT_TRUE(vm.inBootLoader());
        ASSERT_EQ(g_commType, 2);
        // Old software everywhere, the boot loader on top of page 0x3F.
        for (int page = 0x30; page <= 0x3F; ++page)
            for (std::uint32_t a = 0x8000; a < 0xC000; a += 7)
                vm.poke(std::uint16_t(a), std::uint8_t(page), 0x00);
        for (std::uint32_t a = kBootStart; a < 0xC000; ++a)
            vm.poke(std::uint16_t(a), 0x3F, 0xA5);
        MakeImage();
    }
    // Three areas: page 0x30, page 0x3E over 0x818A (odd length), and page
    // 0x3F up into the boot loader's area.
    void MakeImage()
    {
        Random("a.bin", 0x600, 1);
        Random("b.bin", 0x1FF, 2);
        Random("c.bin", 0x1100, 3);
        Run("srec_cat a.bin -binary -offset 0x308000 b.bin -binary -offset 0x3E8100 c.bin -binary -offset 0x3FA000 "
            "-execution-start-address=0 -o soft.s28 -motorola -address-length=3");
        path = (dir / "soft.s28").string();
    }
    // Pages 0x30-0x3F equal srec_cat's image; the boot loader is untouched.
    void ExpectFlashIsTheImage()
    {
        const Bytes ref = Reference("soft.s28", 0x308000, 0x3FC000);
        int wrong = 0;
        for (int page = 0x30; page <= 0x3F && wrong < 5; ++page)
            for (std::uint32_t a = 0x8000; a < 0xC000 && wrong < 5; ++a) {
                const bool boot = page == 0x3F && a >= kBootStart;
                const std::uint8_t want = boot ? 0xA5 : ref[(std::uint32_t(page) << 16 | a) - 0x308000];
                if (vm.peek(std::uint16_t(a), std::uint8_t(page)) != want) {
                    ADD_FAILURE() << std::hex << "page " << page << " address " << a;
                    ++wrong;
                }
            }
    }
    static constexpr std::uint32_t kBootStart = 0xC000 - trucksim::VmLayout::kBootSize;

public:
    std::string WriteFile(const std::string& name, const std::string& text) { return Write(name, text); }

protected:
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    CComm comm;
    CErgIf erg;
    std::string path;
};

TEST_F(SerialRun, TheFlashHoldsTheLoadFile)
{
    vm.eraseBusyPolls = 3;
    ASSERT_TRUE(erg.LoadFile(path, "2.05"));
    EXPECT_TRUE(state.messages.empty());
    ExpectFlashIsTheImage();
    EXPECT_EQ(vm.guardRefusals, 0);
    // The record over 0x818A went last; the controller is still in its boot
    // loader until the caller restarts it.
    ASSERT_FALSE(vm.programCalls.empty());
    EXPECT_EQ(vm.programCalls.back(), (std::pair<std::uint8_t, std::uint16_t>{0x3E, 0x8180}));
    EXPECT_TRUE(vm.inBootLoader());
    ASSERT_TRUE(erg.Restart());
    EXPECT_FALSE(vm.inBootLoader());
}

// Every page the loads may touch, as the controller holds it.
Bytes FlashOf(const trucksim::VmModel& vm)
{
    Bytes out;
    for (int page = 0x30; page <= 0x3F; ++page)
        for (std::uint32_t a = 0x8000; a < 0xC000; ++a)
            out.push_back(vm.peek(std::uint16_t(a), std::uint8_t(page)));
    return out;
}

// An S-record file cut where a line ends, inside a record or before its end
// record leaves the controller's flash as it was, with a message; one with an
// empty line or an empty data record inside loads whole. LF and CR LF alike.
TEST_F(SerialRun, ACutLoadFileLeavesTheFlashAsItWas)
{
    std::ifstream in(path, std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), {}};
    for (const loadcuts::Variant& v : loadcuts::Variants(whole, loadcuts::Format::kSRecord)) {
        SCOPED_TRACE(v.what);
        // Old software everywhere below the boot loader.
        for (int page = 0x30; page <= 0x3F; ++page)
            for (std::uint32_t a = 0x8000; a < kBootStart; ++a)
                vm.poke(std::uint16_t(a), std::uint8_t(page), std::uint8_t(a * 7 + page));
        const Bytes before = FlashOf(vm);
        state.messages.clear();
        const bool ok = erg.LoadFile(Write("variant.s28", v.text), "2.05");
        EXPECT_EQ(ok, v.whole);
        if (v.whole) {
            EXPECT_TRUE(state.messages.empty());
            ExpectFlashIsTheImage();
        } else {
            EXPECT_FALSE(state.messages.empty());
            EXPECT_TRUE(FlashOf(vm) == before);
        }
    }
}

TEST_F(SerialRun, EraseByFlashSize)
{
    struct Case {
        int size;
        std::vector<std::uint8_t> blocks;
        std::uint8_t firstSectorPage;
    };
    const Case cases[] = {
        {512, {0x20, 0x24, 0x28, 0x2C, 0x30, 0x34}, 0x38},
        {256, {0x30, 0x34, 0x38}, 0x3C},
        {128, {0x38}, 0x3C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        g_flashSize = c.size;
        vm.erasedSectors.clear();
        ASSERT_TRUE(erg.EraseFlash());
        std::vector<std::pair<std::uint8_t, std::uint16_t>> expected;
        for (std::uint8_t b : c.blocks)
            expected.emplace_back(b, 0);
        for (int page = c.firstSectorPage; page <= 0x3F; ++page)
            for (std::uint32_t a = 0x8000; a < 0xC000; a += 0x200) {
                const bool boot = a >= kBootStart && (page == 0x3F || (page == 0x3B && c.size == 512));
                if (!boot)
                    expected.emplace_back(std::uint8_t(page), std::uint16_t(a));
            }
        EXPECT_EQ(vm.erasedSectors, expected);
    }
    EXPECT_EQ(vm.guardRefusals, 0);
    EXPECT_TRUE(state.messages.empty());
}

TEST_F(SerialRun, FaultsStopWithTheirMessageAndNeverSucceed)
{
    struct Case {
        const char* what;
        void (*inject)(trucksim::VmModel&, trucksim::VmSerialPeer&);
        std::vector<std::string> messages;
    };
    const Case cases[] = {
        {"silent", [](trucksim::VmModel&, trucksim::VmSerialPeer& p) { p.silent = true; }, {}},
        {"wrong answers", [](trucksim::VmModel&, trucksim::VmSerialPeer& p) { p.wrongAnswers = true; }, {}},
        {"erase never done",
         [](trucksim::VmModel& vm, trucksim::VmSerialPeer&) { vm.eraseStuck = true; },
         {"FlashErase timeout"}},
        // After the erase, a failure also says that the flash is left erased.
        {"wrong echo",
         [](trucksim::VmModel& vm, trucksim::VmSerialPeer&) { vm.badEchoAt = 700; },
         {"Unable to program software.", CErgIf::kNotLoadedWhole}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vm.eraseStuck = false;
        vm.badEchoAt = -1;
        peer.silent = peer.wrongAnswers = false;
        c.inject(vm, peer);
        state.messages.clear();
        state.styles.clear();
        state.slept = 0;
        bool ok = true;
        try {
            ok = erg.LoadFile(path, "2.05");
        } catch (const CComm::CommErr&) {
            ok = false; // the lost link goes to the caller
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(state.messages, c.messages);
        // The erase time-out is a plain message; the others carry the error icon.
        for (std::size_t i = 0; i < state.messages.size(); ++i)
            EXPECT_EQ(state.styles[i],
                      state.messages[i] == "FlashErase timeout" ? unsigned{LINK_MB_OK} : unsigned{LINK_MB_ICONSTOP})
                << state.messages[i];
    }
    // The stuck erase waited its 200 polls of 5 ms.
    vm.eraseStuck = true;
    peer.silent = peer.wrongAnswers = false;
    state.slept = 0;
    EXPECT_FALSE(erg.EraseFlash());
    EXPECT_GE(state.slept, 199u * 5);
}

// The controller falls silent at a page's program call, in the middle of
// one and at its last byte (page 0x3F's last below the boot loader among
// them): each time the load stops with the lost link for the caller to
// report. The power comes back (the boot loader at its own rate) and the
// program reconnects: first failing to identify the controller (its
// identity read unanswered), so that it takes it for the older controller
// and stores into that one's registers (0xB0xx, the top of page 0x3F while
// the erase left that page selected), then finding it. The boot loader's
// block holds its bytes afterwards, and a second load programs the rest whole.
TEST_F(SerialRun, SilenceAnywhereInAPageIsALostLinkAndASecondLoadFinishes)
{
    // Streamed bytes in turn: page 0x30 (0x600), page 0x3E (0x1E0 with the
    // word's filler; its held record goes last), page 0x3F up to the boot loader.
    constexpr int kPage3F = 0x600 + 0x1E0;
    struct Case {
        const char* where;
        int call; // the program call that goes unanswered
        int streamed; // the streamed byte that goes unanswered
    };
    const Case cases[] = {
        {"start of page 0x3E", 1, -1},
        {"middle of page 0x3E", -1, 0x600 + 0x80},
        {"end of page 0x30", -1, 0x5FF},
        {"call of page 0x3F", 3, -1},
        {"middle of page 0x3F", -1, kPage3F + 0x800},
        {"last byte of page 0x3F below the boot loader", -1, kPage3F + 0xFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        vm.programCalls.clear();
        vm.streamed = 0;
        peer.silentAtProgramCall = c.call;
        peer.silentAtStreamed = c.streamed;
        state.messages.clear();
        EXPECT_THROW(erg.LoadFile(path, "2.05"), CComm::CommErr);
        EXPECT_TRUE(peer.silent);
        peer.silent = false;
        peer.silentAtProgramCall = peer.silentAtStreamed = -1;
        ASSERT_TRUE(vm.restoreMemory(vm.memoryImage()));
        peer.silentReadAt = std::uint16_t(trucksim::VmLayout::kTableBase + 38);
        try {
            EXPECT_FALSE(erg.Connect(false));
        } catch (const CComm::CommErr&) { }
        peer.silentReadAt = 0xFFFF;
        ASSERT_TRUE(erg.Connect(false));
        for (std::uint32_t a = kBootStart; a < 0xC000; ++a)
            ASSERT_EQ(vm.peek(std::uint16_t(a), 0x3F), 0xA5) << std::hex << a;
        EXPECT_EQ(vm.bootLoaderWrites, 0);
        ASSERT_TRUE(erg.LoadFile(path, "2.05"));
        EXPECT_TRUE(state.messages.empty());
        ExpectFlashIsTheImage();
    }
}

// A record that runs into the boot loader's area is programmed below it only.
void ExpectBootLoaderKept(SerialRun& run, CErgIf& erg, trucksim::VmModel& vm)
{
    Bytes data(32);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(0x40 + i);
    const std::uint32_t at = 0x3F0000u | (0xC000 - trucksim::VmLayout::kBootSize - 16);
    ASSERT_TRUE(erg.LoadFile(run.WriteFile("edge.s28", SRecord('2', at, 3, data) + "S804000000FB\n"), "1"));
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(vm.peek(std::uint16_t(at + i), 0x3F), i < 16 ? data[i] : 0xA5) << i;
}

TEST_F(SerialRun, ARecordIntoTheBootLoaderStopsBelowIt) { ExpectBootLoaderKept(*this, erg, vm); }

// ------------------------------------------------------------ through the USB adapter

class AdapterRun : public SerialRun {
protected:
    AdapterRun()
    {
        g_usbAdapterPort = true;
        api.port.attach(&adapter);
    }
    trucksim::UsbAdapterPeer adapter{vm, false};
};

TEST_F(AdapterRun, TheFlashHoldsTheLoadFile)
{
    ASSERT_TRUE(erg.LoadFile(path, "2.05"));
    EXPECT_TRUE(state.messages.empty());
    ExpectFlashIsTheImage();
    // The last record with data is the one over 0x818A on page 0x3E.
    const std::vector<std::uint8_t>* last = nullptr;
    for (const auto& f : adapter.frames)
        if (f[0] == CUsbLink::CMD_PROGRAM && f[5] != 0)
            last = &f;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ((*last)[2], 0x3E);
    EXPECT_EQ(((*last)[3] << 8 | (*last)[4]), 0x8180);
}

TEST_F(AdapterRun, ARecordIntoTheBootLoaderStopsBelowIt) { ExpectBootLoaderKept(*this, erg, vm); }

TEST_F(AdapterRun, FaultsStopWithTheirMessageAndNeverSucceed)
{
    // The controller's counter reports a failed record.
    vm.recordFailAt = 40;
    EXPECT_FALSE(erg.LoadFile(path, "2.05"));
    EXPECT_EQ(state.messages, (std::vector<std::string>{"Unable to program software.", CErgIf::kNotLoadedWhole}));

    // Software of another controller (page 0x1F).
    state.messages.clear();
    const std::string foreign = Write("foreign.s28", SRecord('2', 0x1F8000, 3, {1, 2}) + "S804000000FB\n");
    EXPECT_FALSE(erg.LoadFile(foreign, "2.05"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"The software does not appear to be for this truck."});

    // The adapter goes silent while records are programmed: the count of
    // written records never comes.
    vm.recordFailAt = -1;
    state.messages.clear();
    MemFile image;
    ::LoadFile text("");
    ASSERT_TRUE(::LoadFile::Open(path, text));
    ASSERT_TRUE(erg.ReadSRecordFile(image, text));
    const std::size_t before = adapter.frames.size();
    ASSERT_TRUE(erg.EraseFlash());
    adapter.silentAfter = int(adapter.frames.size() - before) + 50;
    EXPECT_FALSE(erg.ProgramSoftware(image, "2.05"));
    EXPECT_EQ(state.messages, (std::vector<std::string>{"Unable to program software.", CErgIf::kNotLoadedWhole}));
}

// ------------------------------------------------------------ 64 KB pages (comm type 3)

class GlobalRun : public Files {
protected:
    GlobalRun() : vm("MODULE3")
    {
        g_usbAdapterPort = false;
        api.port.attach(&adapter);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    void SetUp() override
    {
        Files::SetUp();
        if (IsSkipped())
            return;
        g_commType = 3;
        ASSERT_TRUE(erg.Connect(false));
        ASSERT_EQ(g_commType, 3);
        ASSERT_TRUE(erg.ReadAddressTable());
    }
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::UsbAdapterPeer adapter{vm, false};
    CComm comm;
    CErgIf erg;
};

TEST_F(GlobalRun, RecordsGoToTheirSixtyFourKilobytePages)
{
    Random("a.bin", 0x300, 4);
    Random("b.bin", 0x100, 5);
    Random("c.bin", 0x40, 6);
    // Page 0x31 of 16 KB at 0x9000; unpaged 0x4180 (over 0x41FD); unpaged
    // 0xEFF0, running into the boot loader's area at 0xF000.
    Run("srec_cat a.bin -binary -offset 0x319000 b.bin -binary -offset 0x4180 c.bin -binary -offset 0xEFF0 "
        "-execution-start-address=0 -o soft.s28 -motorola -address-length=3");
    ASSERT_TRUE(erg.LoadFile((dir / "soft.s28").string(), "3.1"));
    EXPECT_TRUE(state.messages.empty());
    const Bytes a = SlurpBytes(dir / "a.bin"), b = SlurpBytes(dir / "b.bin");
    std::map<std::uint32_t, std::uint8_t> expected;
    for (std::size_t i = 0; i < a.size(); ++i) // 16 KB page 0x31: 64 KB page 0x4C, quarter 1
        expected[0x4C0000u | ((0x9000 + i) & 0x3FFF) | 1u << 14] = a[i];
    for (std::size_t i = 0; i < b.size(); ++i) // 0x4000-0x7FFF: page 0xFD, 64 KB page 0x7F
        expected[0x7F0000u | ((0x4180 + i) & 0x3FFF) | 1u << 14] = b[i];
    const Bytes c = SlurpBytes(dir / "c.bin");
    for (std::size_t i = 0; i < 16; ++i) // below the boot loader only
        expected[0x7F0000u | (0xEFF0 + i)] = c[i];
    EXPECT_EQ(vm.globalFlash, expected);

    // The record over 0x41FD went last.
    const std::vector<std::uint8_t>* last = nullptr;
    for (const auto& f : adapter.frames)
        if (f[0] == CUsbLink::CMD_PROGRAM)
            last = &f;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ((*last)[2], 0x7F);
    EXPECT_EQ(((*last)[3] << 8 | (*last)[4]), 0x41E0);

    vm.flashErrorAt = vm.globalRecordCount() + 5;
    state.styles.clear();
    EXPECT_FALSE(erg.LoadFile((dir / "soft.s28").string(), "3.1"));
    EXPECT_EQ(state.messages, (std::vector<std::string>{"Flash Error", CErgIf::kNotLoadedWhole}));
    EXPECT_EQ(state.styles, (std::vector<unsigned>{LINK_MB_OK, LINK_MB_ICONSTOP})); // "Flash Error" is plain
}

// ------------------------------------------------------------ a module's 32-bit flash (comm type 4)

class ModuleRun : public Files {
protected:
    ModuleRun()
    {
        api.port.attach(&adapter);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    void SetUp() override
    {
        Files::SetUp();
        if (IsSkipped())
            return;
        g_commType = 4;
        g_usbAdapterPort = true;
    }
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::UsbAdapterPeer adapter{vm, true};
    CComm comm;
    CErgIf erg;
};

TEST_F(ModuleRun, TheFlashHoldsTheLoadFileAndTheBinaryFile)
{
    Random("a.bin", 0x500, 7);
    Random("b.bin", 0x123, 8);
    Run("srec_cat a.bin -binary -offset 0x4000 b.bin -binary -offset 0x21000 -execution-start-address=0 "
        "-o soft.s19 -motorola -address-length=3");
    ASSERT_TRUE(erg.LoadFile((dir / "soft.s19").string(), "4.0"));
    EXPECT_TRUE(state.messages.empty());
    EXPECT_EQ(adapter.erased32.size(), (0x40000u - 0x4000u) / 2048);
    const Bytes ref = Reference("soft.s19", 0x4000, 0x40000);
    std::map<std::uint32_t, std::uint8_t> expected;
    for (std::size_t i = 0; i < ref.size(); ++i)
        if ((i < 0x500) || (i >= 0x1D000 && i < 0x1D000 + 0x123))
            expected[std::uint32_t(0x4000 + i)] = ref[i];
    EXPECT_EQ(adapter.memory32, expected);
    // The block at 0x4000 goes last.
    const std::vector<std::uint8_t>* last = nullptr;
    for (const auto& f : adapter.frames)
        if ((f[0] & 0x0F) == CUsbLink::CMD_PROGRAM32)
            last = &f;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ((Bytes{(*last)[2], (*last)[3], (*last)[4], (*last)[5]}), (Bytes{0, 0, 0x40, 0}));

    // The binary record file beside a missing ".s19" file.
    adapter.memory32.clear();
    Bytes bin = Record4(0x4000, Bytes(0x40, 0x44));
    const Bytes more = Record4(0x30000, Bytes(0x10, 0x55));
    bin.insert(bin.end(), more.begin(), more.end());
    const Bytes low = Record4(0x1000, Bytes(0x10, 0x66)); // below 0x4000: not programmed
    bin.insert(bin.end(), low.begin(), low.end());
    std::ofstream(dir / "mod.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()), long(bin.size()));
    ASSERT_TRUE(erg.LoadFile((dir / "mod.s19").string(), "4.0"));
    EXPECT_EQ(adapter.memory32.size(), 0x50u);
    EXPECT_EQ(adapter.memory32[0x4000], 0x44);
    EXPECT_EQ(adapter.memory32[0x3000F], 0x55);

    // A binary file that ends inside a record is incomplete.
    state.messages.clear();
    std::ofstream(dir / "cut.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()), 20);
    EXPECT_EQ(adapter.memory32.count(0x1000), 0u);
    EXPECT_FALSE(erg.LoadFile((dir / "cut.s19").string(), "4.0"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Software load file incomplete. "});
}

TEST_F(ModuleRun, ASilentModuleStopsTheErase)
{
    Random("a.bin", 0x100, 9);
    Run("srec_cat a.bin -binary -offset 0x4000 -execution-start-address=0 -o soft.s19 -motorola -address-length=3");
    adapter.dropAcks = 1 << 20;
    state.answers = {LINK_IDCANCEL, LINK_IDCANCEL};
    EXPECT_FALSE(erg.LoadFile((dir / "soft.s19").string(), "4.0"));
    ASSERT_FALSE(state.messages.empty());
    EXPECT_EQ(state.messages.back(), "Erase Failure");
    EXPECT_EQ(state.styles.back(), unsigned{LINK_MB_OK}); // a plain message
    EXPECT_TRUE(adapter.memory32.empty());
}

// ------------------------------------------------------------ the legacy controller

class LegacyRun : public Files {
protected:
    LegacyRun() : vm("LEGACY"), peer(vm)
    {
        vm.makeLegacy();
        api.port.attach(&peer);
        g_pComm = &comm;
        g_pErgIf = &erg;
    }
    void SetUp() override
    {
        Files::SetUp();
        if (IsSkipped())
            return;
        g_commType = 1;
        ASSERT_TRUE(comm.Open());
    }
    // An FPGA image of size bytes (its size word first) at page 0 0x4000,
    // and program code on page 1 unless the file is to hold the image only.
    std::string MakeFile(std::size_t size, std::size_t stored, bool withCode = true)
    {
        fpga = Random("f.bin", size, 10);
        Bytes withSize = {std::uint8_t(size >> 8), std::uint8_t(size)};
        withSize.insert(withSize.end(), fpga.begin(), fpga.begin() + long(std::min(size, stored)));
        std::ofstream(dir / "fs.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(withSize.data()), long(withSize.size()));
        code = Random("code.bin", 0x2345, 11);
        Run("srec_cat fs.bin -binary -offset 0x4000 " +
            std::string(withCode ? "code.bin -binary -offset 0x018000 " : "") +
            "-execution-start-address=0 -o soft.s28 -motorola -address-length=3");
        return (dir / "soft.s28").string();
    }
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer;
    CComm comm;
    CErgIf erg;
    Bytes fpga, code;
};

TEST_F(LegacyRun, BootstrapFpgaEraseAndProgram)
{
    const std::string path = MakeFile(5302, 5302);
    ASSERT_TRUE(erg.LoadFile(path, "1.7"));
    EXPECT_TRUE(state.messages.empty());
    EXPECT_EQ(vm.bootstrap, Bytes(legacy::kBootstrap.begin(), legacy::kBootstrap.end()));
    EXPECT_EQ(vm.fpgaPulses, 1);
    EXPECT_EQ(vm.fpga, fpga);
    // The external flash holds the program code (and the FPGA image records
    // of page 0); the routines named the bank register they were loaded with.
    for (std::size_t i = 0; i < code.size(); ++i) {
        const auto it = vm.externalFlash.find(0x010000u | std::uint32_t(0x8000 + i));
        ASSERT_NE(it, vm.externalFlash.end()) << i;
        ASSERT_EQ(it->second, code[i]) << i;
    }
    const std::uint8_t* routine = CErgIf::LegacyProgramRoutine();
    EXPECT_EQ(vm.legacyBank, routine[24] << 8 | routine[25]);
    EXPECT_TRUE(api.port.rtsLog().size() >= 4);
}

TEST_F(LegacyRun, FaultsOfTheLegacyPath)
{
    // An FPGA image that the file does not hold whole is not sent.
    const std::string shortFile = MakeFile(5302, 4000, false);
    ASSERT_TRUE(erg.LoadFile(shortFile, "1.7"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Incorrect FPGA data size. "});
    EXPECT_EQ(vm.fpgaPulses, 0);

    // An erase that never completes.
    state.messages.clear();
    vm.legacyErasePolls = -1;
    EXPECT_FALSE(erg.EraseSoftware());
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to Erase Truck Software."});
    EXPECT_GE(state.slept, 33u * 150 + 1000);

    // No FPGA image stored: the helper block is not loaded.
    vm.poke(0xC000, 0, 0xFF);
    vm.poke(0xC001, 0, 0xFF);
    api.port.clearWritten();
    EXPECT_FALSE(erg.LoadHelperBlock());
    EXPECT_EQ(api.port.written().size(), 6u); // the one word read
    vm.poke(0xC000, 0, 0x00);
    vm.poke(0xC001, 0, 0x03);
    vm.poke(0xC002, 0, 7);
    vm.poke(0xC003, 0, 8);
    vm.poke(0xC004, 0, 9);
    EXPECT_TRUE(erg.LoadHelperBlock());
    EXPECT_EQ(vm.fpga, (Bytes{7, 8, 9}));
}

TEST(LegacyRoutines, TheAlternativeBankRegisterPatchesTheOperands)
{
    CErgIf::UseAltBankRegister();
    for (std::size_t i : legacy::kEraseBankOperands) {
        EXPECT_EQ(CErgIf::LegacyEraseRoutine()[i - 1], 0xB0);
        EXPECT_EQ(CErgIf::LegacyEraseRoutine()[i], 0x60);
    }
    for (std::size_t i : legacy::kProgramBankOperands)
        EXPECT_EQ(CErgIf::LegacyProgramRoutine()[i], 0x60);
}

TEST_F(Files, FpgaImageOfAFileIsStreamedInTwentyChunks)
{
    // 5302 bytes: twenty writes of 265 and one of 2, all to the FPGA port.
    MemFile image;
    VmImageRecord r;
    r.count = 32;
    r.page = 0;
    r.address = 0x4000;
    r.data[0] = 5302 >> 8;
    r.data[1] = 5302 & 0xFF;
    std::vector<std::uint8_t> raw;
    auto put = [&](const VmImageRecord& rec) {
        std::uint8_t b[36] = {rec.count, rec.page, std::uint8_t(rec.address), std::uint8_t(rec.address >> 8)};
        std::memcpy(b + 4, rec.data, 32);
        image.Write(b, 36);
    };
    put(r);
    for (int i = 0; i < 5302 / 32 + 1; ++i) {
        r.address = std::uint16_t(0x4020 + 32 * i);
        std::memset(r.data, i, 32);
        put(r);
    }
    trucksim::VmModel vm("LEGACY");
    vm.makeLegacy();
    vm.takeBootstrapByte(0xFF);
    for (std::size_t i = 0; i < legacy::kBootstrapLength; ++i)
        vm.takeBootstrapByte(0);
    vm.setSerialBaud(115200);
    trucksim::VmSerialPeer peer(vm);
    FakeCommApi api;
    api.port.attach(&peer);
    CComm comm;
    CErgIf erg;
    g_pComm = &comm;
    g_commType = 1;
    ASSERT_TRUE(comm.Open());
    api.port.clearWritten();
    ASSERT_TRUE(erg.ProgramFpga(image, image.GetLength()));
    EXPECT_EQ(vm.fpga.size(), 5302u);
    int writes = 0;
    for (const auto& b : api.port.written())
        writes += b.parity == trucksim::Parity::Mark && b.value == 0x00; // the write command
    EXPECT_EQ(writes, 3 + 21); // three for the pulse, twenty-one for the image
}

// ------------------------------------------------------------ images refused before the erase

// Load files that the controller cannot take whole, each refused with its
// message before anything reaches the controller: its flash reads the old
// software, not 0xFF, and nothing was erased or programmed.
struct RefusedFile {
    const char* what;
    std::string text;
    std::string message;
};

const std::string kEnd = "S804000000FB\n";
const std::string kHeader = SRecord('0', 0, 2, {'H', 'D', 'R'});
const std::string kNoSoftware = DeviceImage::FaultText(DeviceImage::Fault::kNoData);
const std::string kTwice = DeviceImage::FaultText(DeviceImage::Fault::kOverlap);
const std::string kForeign = "The software does not appear to be for this truck.";

std::vector<RefusedFile> PagedFiles()
{
    return {
        {"a header and an end record only", kHeader + kEnd, kNoSoftware},
        {"two records over one byte",
         kHeader + SRecord('2', 0x308000, 3, Bytes(16, 0x11)) + SRecord('2', 0x30800F, 3, Bytes(4, 0x22)) + kEnd,
         kTwice},
        {"the same record twice, pages apart in the file",
         SRecord('2', 0x3E8100, 3, Bytes(8, 0x33)) + SRecord('2', 0x308000, 3, Bytes(8, 0x44)) +
             SRecord('2', 0x3E8100, 3, Bytes(8, 0x33)) + kEnd,
         kTwice},
        {"page 0x10 on a controller of pages 0x30-0x3F", SRecord('2', 0x108000, 3, {1, 2, 3}) + kEnd, kForeign},
        {"an S1 record at 0x0900", SRecord('1', 0x0900, 2, {1, 2, 3}) + kEnd, kForeign},
        {"a record running out of the page's window", SRecord('2', 0x30BFF0, 3, Bytes(32, 1)) + kEnd, kForeign},
        {"good records and one outside",
         SRecord('2', 0x308000, 3, Bytes(32, 1)) + SRecord('2', 0x2F8000, 3, {1}) + kEnd, kForeign},
    };
}

// Every byte of the controller's flash pages 0x20-0x3F.
Bytes FlashPages(const trucksim::VmModel& vm)
{
    Bytes all;
    for (int page = 0x20; page <= 0x3F; ++page)
        for (std::uint32_t a = 0x8000; a < 0xC000; ++a)
            all.push_back(vm.peek(std::uint16_t(a), std::uint8_t(page)));
    return all;
}

void ExpectRefusedBeforeTheErase(SerialRun& run, LinkState& state, CErgIf& erg, trucksim::VmModel& vm, FakeCommApi& api,
                                 const std::vector<std::vector<std::uint8_t>>* frames)
{
    // Old software in every page the load would erase.
    for (int page = 0x30; page <= 0x3F; ++page)
        for (std::uint32_t a = 0x8000; a < 0xC000; a += 3)
            vm.poke(std::uint16_t(a), std::uint8_t(page), std::uint8_t(a ^ page));
    const Bytes before = FlashPages(vm);
    for (const RefusedFile& c : PagedFiles()) {
        SCOPED_TRACE(c.what);
        state.messages.clear();
        vm.erasedSectors.clear();
        vm.programCalls.clear();
        api.port.clearWritten();
        const std::size_t sent = frames ? frames->size() : 0;
        EXPECT_FALSE(erg.LoadFile(run.WriteFile("refused.s28", c.text), "2.05"));
        EXPECT_EQ(state.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(api.port.written().empty()) << "the load spoke to the controller";
        if (frames) {
            EXPECT_EQ(frames->size(), sent) << "the load spoke to the adapter";
        }
        EXPECT_TRUE(vm.erasedSectors.empty());
        EXPECT_TRUE(vm.programCalls.empty());
        EXPECT_TRUE(FlashPages(vm) == before) << "the flash changed";
        EXPECT_TRUE(vm.inBootLoader());
    }
}

TEST_F(SerialRun, FilesThatDoNotFitAreRefusedBeforeTheErase)
{
    ExpectRefusedBeforeTheErase(*this, state, erg, vm, api, nullptr);
}

TEST_F(AdapterRun, FilesThatDoNotFitAreRefusedBeforeTheErase)
{
    ExpectRefusedBeforeTheErase(*this, state, erg, vm, api, &adapter.frames);
}

// A controller of 512 KB takes pages from 0x20 on, one of 128 KB from 0x38.
TEST_F(SerialRun, TheFlashSizeDecidesWhichPagesFit)
{
    const std::string file = WriteFile("low.s28", SRecord('2', 0x248000, 3, Bytes(16, 0x5A)) + kEnd);
    g_flashSize = 128;
    EXPECT_FALSE(erg.LoadFile(file, "2.05"));
    EXPECT_EQ(state.messages, std::vector<std::string>{kForeign});
    EXPECT_TRUE(vm.erasedSectors.empty());
    state.messages.clear();
    g_flashSize = 512;
    ASSERT_TRUE(erg.LoadFile(file, "2.05"));
    EXPECT_TRUE(state.messages.empty());
    EXPECT_EQ(vm.peek(0x8000, 0x24), 0x5A);
    g_flashSize = 256;
}

TEST_F(GlobalRun, FilesThatDoNotFitAreRefusedBeforeTheErase)
{
    vm.globalFlash[0x7F4180] = 0x12; // old software
    const std::map<std::uint32_t, std::uint8_t> before = vm.globalFlash;
    const RefusedFile cases[] = {
        {"a header and an end record only", kHeader + kEnd, kNoSoftware},
        // Unpaged 0x4000 and page 0xFD at 0x8000 are the same byte of 64 KB page 0x7F.
        {"two addresses of one byte", SRecord('2', 0x004000, 3, {1, 2}) + SRecord('2', 0xFD8001, 3, {3}) + kEnd,
         kTwice},
        {"an S1 record at 0x0900", SRecord('1', 0x0900, 2, {1, 2, 3}) + kEnd, kForeign},
        {"a paged record outside the window", SRecord('2', 0x311000, 3, {1, 2, 3}) + kEnd, kForeign},
    };
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.what);
        state.messages.clear();
        const std::size_t sent = adapter.frames.size();
        EXPECT_FALSE(erg.LoadFile(Write("refused.s28", c.text), "3.1"));
        EXPECT_EQ(state.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(adapter.frames.size(), sent) << "the load spoke to the adapter";
        EXPECT_EQ(vm.globalFlash, before);
    }
}

TEST_F(ModuleRun, FilesThatDoNotFitAreRefusedBeforeTheErase)
{
    adapter.memory32[0x4000] = 0x12; // old software
    const std::map<std::uint32_t, std::uint8_t> before = adapter.memory32;
    Bytes twice = Record4(0x4000, Bytes(0x40, 0x44));
    const Bytes again = Record4(0x4020, Bytes(0x10, 0x55));
    twice.insert(twice.end(), again.begin(), again.end());
    std::ofstream(dir / "twice.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(twice.data()), long(twice.size()));
    const std::string huge = Write("huge.s19", SRecord('2', 0x004000, 3, Bytes(8, 1)) + kEnd);
    std::filesystem::resize_file(huge, ::LoadFile::kMaxLength + 1);
    std::filesystem::copy_file(dir / "twice.bin", dir / "huge.bin");
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {"a header and an end record only", Write("empty.s19", kHeader + "S9030000FC\n"), "Unable to read file"},
        {"two records over one byte",
         Write("over.s19", SRecord('2', 0x004000, 3, Bytes(8, 1)) + SRecord('2', 0x004004, 3, Bytes(8, 2)) + kEnd),
         kTwice},
        {"two binary records over one byte", (dir / "twice.s19").string(), kTwice},
        {"a record past the flash", Write("high.s19", SRecord('3', 0x00040000, 4, {1, 2}) + "S70500000000FA\n"),
         kForeign},
        // Its reading stops at the bound, and no binary file is taken for it.
        {"a text file longer than any device's image", huge, DeviceImage::FaultText(DeviceImage::Fault::kTooLarge)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        state.messages.clear();
        const std::size_t sent = adapter.frames.size();
        EXPECT_FALSE(erg.LoadFile(c.path, "4.0"));
        EXPECT_EQ(state.messages, std::vector<std::string>{c.message});
        EXPECT_EQ(adapter.frames.size(), sent) << "the load spoke to the adapter";
        EXPECT_TRUE(adapter.erased32.empty());
        EXPECT_EQ(adapter.memory32, before);
    }
}

TEST_F(LegacyRun, FilesThatDoNotFitAreRefusedBeforeTheErase)
{
    vm.externalFlash[0x018000] = 0x12; // old software
    const RefusedFile cases[] = {
        {"a header and an end record only", kHeader + kEnd, kNoSoftware},
        {"two records over one byte",
         SRecord('2', 0x018000, 3, Bytes(8, 1)) + SRecord('2', 0x018007, 3, Bytes(8, 2)) + kEnd, kTwice},
    };
    for (const RefusedFile& c : cases) {
        SCOPED_TRACE(c.what);
        state.messages.clear();
        api.port.clearWritten();
        EXPECT_FALSE(erg.LoadFile(Write("refused.s28", c.text), "1.7"));
        EXPECT_EQ(state.messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(api.port.written().empty()) << "the load spoke to the controller";
        EXPECT_EQ(vm.fpgaPulses, 0);
        EXPECT_EQ(vm.externalFlash.at(0x018000), 0x12);
    }
}

// ------------------------------------------------------------ an erase that cannot start

// The truck was switched off and on under an open setup: it answers in its
// application, not in the boot loader, so the erase's first request goes
// unanswered. The load raises the lost link for the caller to report, as a
// silence later in the load does; nothing is erased.
TEST_F(SerialRun, AnEraseThatGetsNoAnswerIsALostLink)
{
    peer.silent = true;
    EXPECT_THROW(erg.LoadFile(path, "2.05"), CComm::CommErr);
    EXPECT_TRUE(vm.erasedSectors.empty());
    // The erase alone still answers false, as the clear command expects.
    EXPECT_FALSE(erg.EraseFlash());
}

// Over the adapter a link failure is no exception: the erase that gets no
// answer says so with the erase's message (it ended the load without a word).
TEST_F(AdapterRun, AnEraseThatGetsNoAnswerSaysSo)
{
    adapter.silentAfter = 0;
    EXPECT_FALSE(erg.LoadFile(path, "2.05"));
    EXPECT_EQ(state.messages, std::vector<std::string>{"Unable to erase flash."});
    EXPECT_TRUE(vm.erasedSectors.empty());
}

} // namespace
