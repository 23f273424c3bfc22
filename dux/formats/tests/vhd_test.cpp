/*
 * Checks the VHD reader and writer through real files in temporary folders: images are created,
 * written and reopened, or built by hand and patched on purpose, and the status codes, file sizes,
 * log lines and sector contents are compared with values worked out here. Contents come from
 * FillPattern, where a seed tells which disk of a chain a sector was read from. Chain tests need a
 * parent on disk before its child is made, because MakeVhdChild copies the parent's identity from
 * the file it finds at that moment. Expected then gives the picture that reading through such a
 * chain must produce.
 */
#include "dux/formats/Guid.h"
#include "dux/formats/Helpers.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/tests/vhd_chain.h"
#include "dux/formats/PathNames.h"
#include "dux/formats/VhdFile.h"

using namespace disk_test;

namespace {

// Builds the whole disk in memory as a two-level chain should read: the parent's pattern
// everywhere, then the child's pattern over the ranges it owns. The order matters, since the
// second fill has to win. Ranges must lie within capacity, as nothing here clips them.
std::vector<uint8_t> Expected(uint64_t capacity, const std::vector<OwnRange>& own, uint32_t parentSeed,
                              uint32_t childSeed)
{
    std::vector<uint8_t> all(size_t(capacity) * 512);
    FillPattern(all.data(), all.size(), 0, parentSeed);
    // The disk's byte offset goes in with each range, so a range filled in one call must match the
    // same sectors that MakeVhdChild fills one at a time.
    for (const auto& r : own)
        FillPattern(all.data() + r.first * 512, size_t(r.count) * 512, r.first * 512, childSeed);
    return all;
}

TEST(VhdFooter, GeometryTable)
{
    // The first row is the largest geometry, and four times as many sectors still give the same
    // values. The other rows round down: 2080 * 16 * 63 is 2096640 of 2097152 sectors, and 14 * 4
    // * 17 is 952 of 1000, so geometry can't stand in for the capacity.
    struct {
        uint64_t sectors;
        uint16_t c;
        uint8_t h, s;
    } cases[] = {
        {65535ull * 16 * 255, 65535, 16, 255},
        {65535ull * 16 * 255 * 4, 65535, 16, 255},
        {2097152, 2080, 16, 63},
        {1000, 14, 4, 17},
    };
    for (const auto& c : cases) {
        uint16_t cyl;
        uint8_t heads, spt;
        VhdGeometry(c.sectors, &cyl, &heads, &spt);
        EXPECT_EQ(cyl, c.c) << c.sectors;
        EXPECT_EQ(heads, c.h) << c.sectors;
        EXPECT_EQ(spt, c.s) << c.sectors;
    }
}

TEST(VhdFile, NewFileNamesAndFixedLayout)
{
    TempDir dir;
    // Error texts come out as phrase identifiers here, which lets LastError be compared below
    // without depending on any wording. The resolver is cleared again at the end of the test.
    UsePhraseIds();
    struct {
        // The extension is matched without regard to case, and the dot of a folder name doesn't
        // count as one: d.dir/disk is refused although its folder exists.
        std::string name;
        int32_t status;
    } names[] = {{"upper.VHD", 0}, {"d.dir/disk", ImageStatus::InvalidName}, {"x.vhdx", ImageStatus::InvalidName}};
    fs::create_directories(dir.Path("d.dir"));
    for (const auto& n : names) {
        CVHDFile vhd;
        EXPECT_EQ(vhd.Create(dir.WPath(n.name).c_str(), 8, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr).Code(), n.status)
            << n.name;
    }
    CVHDFile badType;
    EXPECT_EQ(badType.Create(dir.WPath("t.vhd").c_str(), 8, IMAGE_TYPE_VHDX_FIXED, nullptr, nullptr).Code(),
              ImageStatus::InvalidArgument);

    // One byte of known content shows whether a refused Create, or the Delete after it, touched a
    // file that was already there.
    WriteAll(dir.Path("exists.vhd"), {9});
    CVHDFile exists;
    EXPECT_EQ(exists.Create(dir.WPath("exists.vhd").c_str(), 8, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr).Code(),
              ImageStatus::FileExists);
    EXPECT_EQ(LastError(exists), L"IDS_IMAGE_CONVERTER_ERROR_FILE_EXISTS");
    // Delete on an object whose Create failed must leave the file alone, since that object did not
    // make it.
    exists.Delete();
    EXPECT_EQ(ReadAll(dir.Path("exists.vhd")), std::vector<uint8_t>{9});

    CVHDFile fixed;
    ASSERT_EQ(fixed.Create(dir.WPath("fixed.vhd").c_str(), 1000, IMAGE_TYPE_VHD_FIXED, nullptr, nullptr).Code(), 0);
    // Create gives a fixed image its full data size but no footer yet: 512000 bytes. Flush adds
    // the footer's 512 bytes, which makes 512512.
    EXPECT_EQ(fs::file_size(dir.Path("fixed.vhd")), 1000u * 512);
    std::vector<uint8_t> zeros(512 * 4, 0);
    EXPECT_EQ(fixed.Write(zeros.data(), 0, 4, true).Code(), 0);
    ASSERT_EQ(fixed.Flush().Code(), 0);
    EXPECT_EQ(fs::file_size(dir.Path("fixed.vhd")), 1000u * 512 + 512);
    EXPECT_EQ(fixed.GetImageType(), IMAGE_TYPE_VHD_FIXED);
    uint64_t start = 0, count = 8;
    EXPECT_EQ(fixed.Synchronization(zeros.data(), &start, &count).Code(), ImageStatus::NotSupported);
    SetPhraseResolver(nullptr);
}

TEST(VhdFile, DynamicLayoutAndAllocation)
{
    TempDir dir;
    // The first block starts at sector (1536 + 4 * entries + 512) / 512. One entry gives 2052 /
    // 512 = 4. With 128 entries the table fills its sector exactly and the result is 2560 / 512 =
    // 5, so a full table is followed by one more sector. An empty image ends there with its
    // closing footer.
    struct {
        uint64_t capacity;
        uint64_t firstBlockSector;
    } layouts[] = {{1, 4}, {128 * 4096, 5}};
    for (const auto& l : layouts) {
        std::string path = dir.Path("l" + std::to_string(l.capacity) + ".vhd");
        CVHDFile vhd;
        ASSERT_EQ(
            vhd.Create(dux_formats::Utf8ToWide(path).c_str(), l.capacity, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr)
                .Code(),
            0);
        EXPECT_EQ(fs::file_size(path), l.firstBlockSector * 512 + 512);
        EXPECT_EQ(vhd.GetBlockSize(), 2u << 20);
    }

    CVHDFile vhd;
    // 12295 sectors take four blocks of 4096, the last holding only seven sectors of the disk.
    ASSERT_EQ(vhd.Create(dir.WPath("d.vhd").c_str(), 3 * 4096 + 7, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr).Code(), 0);
    std::vector<uint8_t> data(10 * 512);
    std::vector<uint8_t> zeros(4096 * 512, 0);
    // A whole block of zeros, written with true as the last argument, allocates nothing: the
    // sectors of an unused block read as zeros anyway.
    EXPECT_EQ(vhd.Write(zeros.data(), 4096, 4096, true).Code(), 0);
    EXPECT_EQ(vhd.GetAllocatedSectors(), 0u);
    FillPattern(data.data(), data.size(), 10 * 512, 3);
    ASSERT_EQ(vhd.Write(data.data(), 10, 10, false).Code(), 0);
    // Allocation goes by whole blocks, so ten written sectors count as 4096.
    EXPECT_EQ(vhd.GetAllocatedSectors(), 4096u);
    ASSERT_EQ(vhd.Flush().Code(), 0);
    auto bytes = ReadAll(dir.Path("d.vhd"));
    // Four table entries put the block at 2064 / 512 = 4. Behind it come one bitmap sector, 4096
    // data sectors and the footer: 4102 sectors in all.
    uint64_t block = (1536 + 4 * 4 + 512) / 512;
    EXPECT_EQ(bytes.size(), (block + 1 + 4096) * 512 + 512);
    // The bitmap has a bit for each of the 4096 sectors, and all are set although only ten were
    // written. The rest of the block therefore has to read as zeros from the file itself.
    EXPECT_TRUE(std::all_of(bytes.begin() + block * 512, bytes.begin() + block * 512 + 512,
                            [](uint8_t b) { return b == 0xFF; }));

    CVHDFile reopened(1);
    ASSERT_EQ(reopened.Open(dir.WPath("d.vhd").c_str()).Code(), 0);
    EXPECT_EQ(reopened.GetImageType(), IMAGE_TYPE_VHD_DYNAMIC);
    EXPECT_EQ(reopened.GetCapacityInSectors(), 3u * 4096 + 7);
    std::vector<uint8_t> all = ReadWholeImage(reopened);
    std::vector<uint8_t> expect(all.size(), 0);
    std::copy(data.begin(), data.end(), expect.begin() + 10 * 512);
    EXPECT_EQ(all, expect);
    // The zeros of the new block around its ten sectors stay a hole.
    if (HolesWork(dir)) {
        EXPECT_LE(DataBytes(dir.Path("d.vhd")), 65536);
    }
}

TEST(VhdFile, DamagedFootersAndHeaders)
{
    TempDir dir;
    LogCapture log;
    MakeVhd(dir.WPath("d.vhd"), IMAGE_TYPE_VHD_DYNAMIC, 5000, 1);
    auto good = ReadAll(dir.Path("d.vhd"));
    size_t tail = good.size() - 512;
    // Patches a fresh copy of the good image, leaves it on disk under the given name and returns
    // the status of opening it. Cases can't affect each other, and a test can open the same file
    // again later.
    auto variant = [&](const std::string& name, auto patch) {
        auto bytes = good;
        patch(bytes);
        WriteAll(dir.Path(name), bytes);
        CVHDFile vhd(1);
        return vhd.Open(dir.WPath(name).c_str()).Code();
    };
    // Byte 70 lies inside the identity, which starts at 68, so the flip breaks the checksum and
    // leaves the layout fields alone. The open succeeds through the footer's copy at the start of
    // the file, but has to warn.
    EXPECT_EQ(variant("tail.vhd", [&](auto& b) { b[tail + 70] ^= 1; }), 0);
    EXPECT_TRUE(log.Contains("WARNING: CVHDExtent::FindFooter: the footer at the end of " + dir.Path("tail.vhd") +
                             " does not match its checksum"));
    EXPECT_EQ(variant("both.vhd",
                      [&](auto& b) {
                          b[tail + 70] ^= 1;
                          b[70] ^= 1;
                      }),
              ImageStatus::InvalidFormat);
    EXPECT_EQ(variant("cookie.vhd",
                      [&](auto& b) {
                          b[tail] = 'X';
                          b[0] = 'X';
                      }),
              ImageStatus::InvalidFormat);
    EXPECT_TRUE(log.Contains("its copy at the start has no \"conectix\" cookie: it is no VHD footer"));
    // 300 bytes can't hold even one footer, and the expected status is OpenFailed, not
    // InvalidFormat.
    EXPECT_EQ(variant("short.vhd", [&](auto& b) { b.resize(300); }), ImageStatus::OpenFailed);

    // Disk type 5, with valid checksums.
    auto retype = [&](auto& b, size_t at) {
        // The checksum is computed on the swapped, in-memory form, so the footer is swapped,
        // changed, summed and swapped back. With a wrong checksum the open would fail for that
        // reason and the type would go untested.
        VHD_FOOTER f;
        std::memcpy(&f, b.data() + at, 512);
        SwapVhdFooter(&f);
        f.diskType = 5;
        f.checksum = VhdFooterChecksum(f);
        SwapVhdFooter(&f);
        std::memcpy(b.data() + at, &f, 512);
    };
    {
        auto bytes = good;
        // Only the footer at the end changes; the copy at the start still names a dynamic disk.
        // The refusal shows that the copy doesn't replace an end footer whose checksum is right.
        retype(bytes, tail);
        WriteAll(dir.Path("type5.vhd"), bytes);
        CVHDFile vhd(1);
        EXPECT_EQ(vhd.Open(dir.WPath("type5.vhd").c_str()).Code(), ImageStatus::InvalidFormat);
        EXPECT_FALSE(vhd.IsOpen());
    }
    // Dynamic headers that would divide by zero or index past the table.
    auto reheader = [&](const std::string& name, auto change) {
        // Changes one field of the dynamic header at byte 512 and renews its checksum, so that the
        // refusal must come from the field's value.
        return variant(name, [&](auto& b) {
            VHD_DYNAMIC_HEADER h;
            std::memcpy(&h, b.data() + 512, 1024);
            SwapVhdDynamicHeader(&h);
            change(h);
            h.checksum = VhdDynamicHeaderChecksum(h);
            SwapVhdDynamicHeader(&h);
            std::memcpy(b.data() + 512, &h, 1024);
        });
    };
    EXPECT_EQ(reheader("bs0.vhd", [](auto& h) { h.blockSize = 0; }), ImageStatus::InvalidFormat);
    // Three sectors is a whole number of sectors but not a power of two.
    EXPECT_EQ(reheader("bs3.vhd", [](auto& h) { h.blockSize = 3 * 512; }), ImageStatus::InvalidFormat);
    // At four bytes an entry, 0x40000000 entries take 2^32 bytes, a size that wraps to 0 in 32
    // bits.
    EXPECT_EQ(reheader("bat.vhd", [](auto& h) { h.maxTableEntries = 0x40000000; }), ImageStatus::InvalidFormat);
    EXPECT_EQ(reheader("ver.vhd", [](auto& h) { h.headerVersion = 2; }), ImageStatus::InvalidFormat);
    // Too few table entries: the sectors beyond the table would read as
    // zeros whatever the disk held, so the image is refused.
    EXPECT_EQ(reheader("few.vhd", [](auto& h) { h.maxTableEntries = 1; }), ImageStatus::InvalidFormat);
    // The 5000 sectors need two blocks, so a single entry leaves 4096 to 4999 uncovered. A new
    // object meets the file that variant left behind and must refuse it as well.
    CVHDFile few(1);
    EXPECT_EQ(few.Open(dir.WPath("few.vhd").c_str()).Code(), ImageStatus::InvalidFormat);
}

// Gives every chain test its own folder with a parent holding the pattern of seed 1 in all its
// sectors. The capacity of 12388 sectors makes four blocks, the last with only 100 sectors in use.
class VhdChain : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.Path("a/b"));
        MakeVhd(m_dir.WPath("parent.vhd"), IMAGE_TYPE_VHD_DYNAMIC, kCapacity, 1);
    }
    static constexpr uint64_t kCapacity = 3 * 4096 + 100;
    TempDir m_dir;
};

TEST_F(VhdChain, ReadsOwnAndParentSectors)
{
    // The ranges cover the awkward places: a single sector, a run across a block border (4095 in
    // block 0, 4096 and 4097 in block 1) and one in the short last block.
    std::vector<OwnRange> own = {{100, 100}, {1000, 1}, {4095, 3}, {12300, 12}};
    struct {
        std::string child;
        std::wstring locator;
    } cases[] = {
        {"child.vhd", L".\\parent.vhd"},
        {"a/b/deep.vhd", L"..\\..\\parent.vhd"},
    };
    for (const auto& c : cases) {
        MakeVhdChild(m_dir.Path(c.child), c.locator, kCapacity, own, 2);
        CVHDFile child(1);
        ASSERT_EQ(child.Open(m_dir.WPath(c.child).c_str()).Code(), 0) << c.child;
        // The footer says differencing, yet the image reports itself as dynamic.
        EXPECT_EQ(child.GetImageType(), IMAGE_TYPE_VHD_DYNAMIC);
        EXPECT_EQ(child.GetCapacityInSectors(), kCapacity);
        // The child's own table fills only blocks 0, 1 and 3. The expected four blocks take in
        // block 2, which the parent alone holds, and exceed the capacity because whole blocks are
        // counted.
        EXPECT_EQ(child.GetAllocatedSectors(), 4u * 4096);
        EXPECT_EQ(ReadWholeImage(child, 333), Expected(kCapacity, own, 1, 2)) << c.child;
    }
    // Three levels: a child of the child.
    MakeVhdChild(m_dir.Path("grand.vhd"), L".\\child.vhd", kCapacity, {{150, 100}}, 3);
    CVHDFile grand(1);
    ASSERT_EQ(grand.Open(m_dir.WPath("grand.vhd").c_str()).Code(), 0);
    auto expect = Expected(kCapacity, own, 1, 2);
    // Sectors 150 to 199 hide the child's own data and 200 to 249 hide the parent's, so the top
    // level must win over both.
    FillPattern(expect.data() + 150 * 512, 100 * 512, 150 * 512, 3);
    EXPECT_EQ(ReadWholeImage(grand), expect);
}

TEST_F(VhdChain, BadLocatorsAndLoops)
{
    struct {
        std::string child;
        std::wstring locator;
        int32_t status;
    } cases[] = {
        {"abc.vhd", L"abc\\parent.vhd", ImageStatus::OpenFailed},
        {"missing.vhd", L".\\gone.vhd", ImageStatus::OpenFailed},
        {"self.vhd", L".\\self.vhd", ImageStatus::InvalidFormat},
        {"a/b/high.vhd", L"..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\..\\x.vhd", ImageStatus::OpenFailed},
    };
    for (const auto& c : cases) {
        MakeVhdChild(m_dir.Path(c.child), c.locator, kCapacity, {{0, 1}}, 2);
        CVHDFile child(1);
        const dux::Error failure = child.Open(m_dir.WPath(c.child).c_str());
        EXPECT_EQ(failure.Code(), c.status) << c.child;
        // Only this case has its wording checked; the others are judged by status alone.
        if (c.child == "missing.vhd") {
            // The reason names the parent looked for, the child and the system's words.
            const std::wstring reason = failure.Reason();
            EXPECT_NE(reason.find(L"the parent " + m_dir.WPath("gone.vhd") + L" of " + m_dir.WPath("missing.vhd")),
                      std::wstring::npos)
                << dux_formats::WideToUtf8(reason);
            EXPECT_NE(reason.find(L"No such file or directory"), std::wstring::npos) << dux_formats::WideToUtf8(reason);
        }
    }
    // Two children naming each other (x made again once y exists, so that
    // each records the other's identity).
    MakeVhdChild(m_dir.Path("x.vhd"), L".\\y.vhd", kCapacity, {{0, 1}}, 2);
    MakeVhdChild(m_dir.Path("y.vhd"), L".\\x.vhd", kCapacity, {{0, 1}}, 2);
    MakeVhdChild(m_dir.Path("x.vhd"), L".\\y.vhd", kCapacity, {{0, 1}}, 2);
    CVHDFile loop(1);
    EXPECT_EQ(loop.Open(m_dir.WPath("x.vhd").c_str()).Code(), ImageStatus::InvalidFormat);
    // A differencing disk is never written.
    MakeVhdChild(m_dir.Path("w.vhd"), L".\\parent.vhd", kCapacity, {{0, 1}}, 2);
    CVHDFile w(0);
    ASSERT_EQ(w.Open(m_dir.WPath("w.vhd").c_str()).Code(), 0);
    uint8_t buf[512] = {1};
    // Sector 0 is the child's own and its block is already allocated, but the write is still
    // refused. Opening the disk succeeded before that.
    EXPECT_EQ(w.Write(buf, 0, 1, false).Code(), ImageStatus::NotSupported);
}

// A parent replaced by another disk under its name (or a child made from
// another parent) is refused, naming both identities, instead of reading as
// a mixture of the two disks.
TEST_F(VhdChain, ParentOfAnotherIdentityIsRefused)
{
    uint8_t made[16], now[16];
    // The identity is taken before the parent is replaced, since the messages below must name both
    // the old and the new one.
    VhdIdentity(m_dir.Path("parent.vhd"), made);
    MakeVhdChild(m_dir.Path("child.vhd"), L".\\parent.vhd", kCapacity, {{0, 1}}, 2);
    MakeVhdChild(m_dir.Path("grand.vhd"), L".\\child.vhd", kCapacity, {{1, 1}}, 3);
    fs::remove(m_dir.Path("parent.vhd"));
    MakeVhd(m_dir.WPath("parent.vhd"), IMAGE_TYPE_VHD_DYNAMIC, kCapacity, 4);
    VhdIdentity(m_dir.Path("parent.vhd"), now);
    // If both parents had the same identity, the refusals below would prove nothing.
    ASSERT_NE(std::memcmp(made, now, 16), 0);
    // grand.vhd still matches its direct parent, child.vhd; the mismatch lies one level further
    // down and must stop that open too.
    for (const char* disk : {"child.vhd", "grand.vhd"}) {
        // A new capture for each disk keeps the first disk's log lines from satisfying the second
        // disk's check.
        LogCapture log;
        CVHDFile child(1);
        const dux::Error failure = child.Open(m_dir.WPath(disk).c_str());
        EXPECT_EQ(failure.Code(), ImageStatus::InvalidFormat) << disk;
        const std::string both = "parent.vhd is not the disk this one was made from: its identity is " +
                                 dux_formats::Guid::FromBE(now).ToString() + ", this disk records " +
                                 dux_formats::Guid::FromBE(made).ToString();
        EXPECT_TRUE(log.Contains(both)) << disk << ": " << log.Text();
        // The failure the caller prints says it too, after the format's text.
        const std::string reason = dux_formats::WideToUtf8(failure.Reason());
        EXPECT_NE(reason.find("the parent "), std::string::npos) << reason;
        EXPECT_NE(reason.find(both), std::string::npos) << reason;
    }
}

TEST_F(VhdChain, SynchronizationFindsOwnRuns)
{
    MakeVhdChild(m_dir.Path("sync.vhd"), L".\\parent.vhd", kCapacity, {{8192, 8}}, 2);
    CVHDFile child(1);
    ASSERT_EQ(child.Open(m_dir.WPath("sync.vhd").c_str()).Code(), 0);
    std::vector<uint8_t> buf(4096 * 512);
    // Both values go in and out: the sector to search from and the buffer's room in sectors go in,
    // the start and length of the run found come back.
    uint64_t start = 0, count = 4096;
    ASSERT_EQ(child.Synchronization(buf.data(), &start, &count).Code(), 0);
    EXPECT_EQ(start, 8192u);
    EXPECT_EQ(count, 8u);
    auto expect = Expected(kCapacity, {{8192, 8}}, 1, 2);
    // The data begins at the start of the buffer, not at the run's place within its block.
    EXPECT_EQ(std::memcmp(buf.data(), expect.data() + 8192 * 512, 8 * 512), 0);
    start = 8200;
    count = 4096;
    ASSERT_EQ(child.Synchronization(buf.data(), &start, &count).Code(), 0);
    // A count of 0 with success means that no own sectors remain, and start then stands at the
    // capacity.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(start, kCapacity);

    // A buffer smaller than a block still finds a run deep inside the block,
    // and a run longer than the buffer comes in pieces.
    MakeVhdChild(m_dir.Path("small.vhd"), L".\\parent.vhd", kCapacity, {{100, 40}, {5000, 2}}, 2);
    CVHDFile small(1);
    ASSERT_EQ(small.Open(m_dir.WPath("small.vhd").c_str()).Code(), 0);
    std::vector<std::pair<uint64_t, uint64_t>> runs;
    // The loop advances only past the run just returned, so each call resumes where the last piece
    // ended. With room for 16 sectors, the 40 from 100 on arrive as 16, 16 and 8.
    for (uint64_t s = 0; s < kCapacity;) {
        start = s;
        count = 16;
        ASSERT_EQ(small.Synchronization(buf.data(), &start, &count).Code(), 0);
        if (count == 0)
            break;
        runs.emplace_back(start, count);
        s = start + count;
    }
    std::vector<std::pair<uint64_t, uint64_t>> expectRuns = {{100, 16}, {116, 16}, {132, 8}, {5000, 2}};
    EXPECT_EQ(runs, expectRuns);

    CVHDFile plain(1);
    ASSERT_EQ(plain.Open(m_dir.WPath("parent.vhd").c_str()).Code(), 0);
    start = 0;
    count = 16;
    // A disk without a parent has no own runs to tell apart, so the call is refused, as it is for
    // a fixed image.
    EXPECT_EQ(plain.Synchronization(buf.data(), &start, &count).Code(), ImageStatus::NotSupported);
}

// Where a child's relative parent name leads, the child named with or
// without a folder.
TEST(ParentPaths, TheParentIsFoundFromTheChildsFolder)
{
    // Backslashes become slashes, and a child without a folder counts as lying in "./". A ".."
    // removes a named folder (sub/ gives ./), is kept after "." because there is no name to
    // remove, and at the root stays at the root.
    struct {
        const wchar_t* child;
        const wchar_t* relative;
        const wchar_t* parent;
    } cases[] = {
        {L"child.vhd", L".\\p.vhd", L"./p.vhd"},          {L"child.vhd", L"..\\p.vhd", L"./../p.vhd"},
        {L"./child.vhd", L".\\p.vhd", L"./p.vhd"},        {L"sub/child.vhd", L"..\\p.vhd", L"./p.vhd"},
        {L"/a/b/child.vhd", L"..\\..\\p.vhd", L"/p.vhd"}, {L"/child.vhd", L"..\\p.vhd", L"/p.vhd"},
    };
    for (const auto& c : cases) {
        std::wstring parent;
        EXPECT_EQ(dux_formats::ResolveParentPath(c.child, c.relative, &parent), dux_formats::ParentPathError::None)
            << dux_formats::WideToUtf8(c.child);
        EXPECT_EQ(parent, c.parent) << dux_formats::WideToUtf8(c.child);
    }
}

} // namespace
