// The copy loop over real image files: an input cut during the copy fails it,
// the input's empty space is stepped over without reading it, and chunks are
// sized in bytes whatever the input's sector size.
#include "dux/job/ConvertJob.h"
#include "dux/job/DiskCopy.h"
#include "dux/job/tests/job_ends.h"
#include "dux/texts/LanguageManager.h"
#include "dux/endpoints/LocalDisk.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

using namespace job_ends;

namespace {

struct Folder {
    w32::testing::TempDir temp{"dux_copy"};
    const fs::path path = temp.root();
    std::wstring W(const std::string& name) const { return (path / name).wstring(); }
    std::string S(const std::string& name) const { return (path / name).string(); }
};

std::string Pattern(size_t bytes, unsigned seed)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char(((i * 2654435761u + seed) >> 13) | 1);
    return data;
}

// A local input that counts the sectors it is asked to read.
class CountingInput : public LocalDisk {
public:
    CountingInput() : LocalDisk(nullptr) { }
    dux::Error Read(void* buffer, uint64_t& first, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        readSectors += count;
        return LocalDisk::Read(buffer, first, count, delivered, allZero);
    }
    uint64_t readSectors = 0;
};

// The same endpoint without the allocation map (nor the places of its data
// in the file, which would let the system move them unread).
class MaplessInput : public CountingInput {
public:
    uint64_t ZeroRunSectors(uint64_t, uint64_t) override { return 0; }
    int PlainFileRange(uint64_t, uint64_t, uint64_t*) override { return -1; }
};

TEST(CopyFaults, AnInputCutDuringTheCopyFailsIt)
{
    // A raw input into a raw output and into a new QCOW2 (which reads the
    // input's bytes itself to find clusters of zeros and short stretches):
    // the system moves the data in spans of several chunks. The input is cut
    // before the copy has reached the new end, and inside the span being
    // moved next (the move then ends part way): either way the read fails
    // the copy, and the output is not blamed.
    for (const ImageFileType type : {IMAGE_TYPE_RAW, IMAGE_TYPE_QCOW2_V3})
        for (uint64_t cutTo : {uint64_t(1) << 20, (uint64_t(33) << 20) + 4096}) {
            SCOPED_TRACE(testing::Message() << "type " << int(type) << ", cut to " << cutTo);
            Folder dir;
            std::ofstream(dir.S("in.img"), std::ios::binary) << Pattern(64 << 20, 1);
            LocalDisk input(nullptr), output(nullptr);
            ASSERT_EQ(input.CreateInputImage(dir.W("in.img"), nullptr).Code(), 0);
            std::wstring out = dir.W(type == IMAGE_TYPE_RAW ? "out.img" : "out.qcow2");
            ASSERT_EQ(output.CreateOutputImage(out, input.GetSectorCount(), type, nullptr).Code(), 0);
            CopyHooks hooks;
            bool cut = false;
            uint32_t cutAt = 0;
            hooks.progress = [&](uint32_t percent) {
                if (percent >= 25 && !cut) {
                    cut = true; // another program truncates the input
                    cutAt = percent;
                    ASSERT_EQ(truncate(dir.S("in.img").c_str(), off_t(cutTo)), 0);
                }
            };
            CopyOutcome outcome = CopyDisk(input, output, 128, hooks);
            EXPECT_TRUE(cut);
            EXPECT_LT(cutAt, 50u); // the copy had not yet reached 33 MiB
            EXPECT_EQ(outcome.end, CopyEnd::ReadFailed);
            EXPECT_EQ(outcome.error.Code(), ImageStatus::ReadFailed);
            EXPECT_LT(outcome.position, outcome.total);
        }
}

TEST(CopyFaults, EmptySpaceOfTheInputIsNotReadNorWritten)
{
    if (std::system("qemu-img --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "qemu-img is not installed";
    Folder dir;
    // An empty disk of 1 TiB.
    ASSERT_EQ(std::system(("qemu-img create -q -f qcow2 " + dir.S("in.qcow2") + " 1T").c_str()), 0);
    CountingInput input;
    ASSERT_EQ(input.CreateInputImage(dir.W("in.qcow2"), nullptr).Code(), 0);
    ASSERT_EQ(input.GetSectorCount(), (uint64_t(1) << 40) / 512);
    LocalDisk output(nullptr);
    std::wstring out = dir.W("out.qcow2");
    ASSERT_EQ(output.CreateOutputImage(out, input.GetSectorCount(), IMAGE_TYPE_QCOW2_V3, nullptr).Code(), 0);
    EXPECT_TRUE(output.UnwrittenReadsZero());
    CopyOutcome outcome = CopyDisk(input, output, 128, {});
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(outcome.position, outcome.total);
    EXPECT_EQ(input.readSectors, 0u);
    ASSERT_EQ(output.Flush().Code(), 0);

    // An input that is opened again holds no data either.
    LocalDisk back(nullptr);
    ASSERT_EQ(back.CreateInputImage(out, nullptr).Code(), 0);
    EXPECT_EQ(back.ZeroRunSectors(0, back.GetSectorCount()), back.GetSectorCount());
}

TEST(CopyFaults, OnlyTheHeldPartsOfASparseInputAreRead)
{
    Folder dir;
    const uint64_t sectors = (64 << 20) / 512;
    std::string data = Pattern(1 << 20, 3);
    for (bool mapped : {true, false}) {
        LocalDisk make(nullptr);
        std::wstring in = dir.W(mapped ? "in.vhdx" : "again.vhdx");
        ASSERT_EQ(make.CreateOutputImage(in, sectors, IMAGE_TYPE_VHDX_DYNAMIC, nullptr).Code(), 0);
        ASSERT_EQ(make.Write(data.data(), 40960, 2048, false).Code(), 0); // at 20 MiB
        ASSERT_EQ(make.Flush().Code(), 0);

        std::unique_ptr<CountingInput> input =
            mapped ? std::make_unique<CountingInput>() : std::make_unique<MaplessInput>();
        ASSERT_EQ(input->CreateInputImage(in, nullptr).Code(), 0);
        LocalDisk output(nullptr);
        std::wstring out = dir.W(mapped ? "out.img" : "again.img");
        ASSERT_EQ(output.CreateOutputImage(out, sectors, IMAGE_TYPE_RAW, nullptr).Code(), 0);
        CopyOutcome outcome = CopyDisk(*input, output, 128, {});
        ASSERT_EQ(outcome.end, CopyEnd::Completed);
        ASSERT_EQ(output.Flush().Code(), 0);
        if (mapped)
            EXPECT_LE(input->readSectors, (32u << 20) / 512); // the one block that holds the data
        else
            EXPECT_EQ(input->readSectors, sectors); // without a map every sector is read
        std::ifstream file((dir.path / (mapped ? "out.img" : "again.img")).string(), std::ios::binary);
        std::string copied((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_EQ(copied.size(), size_t(sectors * 512));
        EXPECT_EQ(copied.substr(20 << 20, 1 << 20), data);
        EXPECT_EQ(copied.find_first_not_of('\0'), size_t(20 << 20));
        EXPECT_EQ(copied.find_last_not_of('\0'), size_t((21 << 20) - 1));
    }
}

// A stand-in endpoint with a sector size and a buffer size of its own.
class SizedDisk : public IDisk {
public:
    SizedDisk(uint32_t sector, uint32_t buffer, ImageFileType type) : m_sector(sector), m_buffer(buffer), m_type(type)
    { }
    dux::Error CreateInputImage(const std::wstring&, IJobWindow*) override { return {}; }
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    dux::Error ToRepeat() override { return dux::Error(24, {}); }
    uint32_t GetSectorSize() override { return m_sector; }
    uint32_t GetBufferSize() override { return m_buffer; }
    ImageFileType GetImageType() override { return m_type; }

private:
    uint32_t m_sector, m_buffer;
    ImageFileType m_type;
};

class NullPage : public IConvertPage {
public:
    void PostProgress(int) override { }
    void PostLog(int, const std::wstring&) override { }
    void PostEnd(ConvertResult) override { }
    bool AskRetry(const std::wstring&, const std::wstring&) override { return false; }
    bool IsCancelled() override { return false; }
};

TEST(CopyFaults, ChunksAreSizedInBytesForEverySectorSize)
{
    struct Case {
        uint32_t inSector;
        ConvertEnd target;
        ImageFileType in, out;
        uint32_t outBuffer;
        uint32_t chunk; // in input sectors
    } cases[] = {
        {512, ConvertEnd::Local(Kind::File), IMAGE_TYPE_RAW, IMAGE_TYPE_VHDX_DYNAMIC, 16 << 20, 32768},
        {4096, ConvertEnd::Local(Kind::File), IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_VHDX_DYNAMIC, 16 << 20, 4096},
        {4096, ConvertEnd::Local(Kind::File), IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_QCOW2_V3, 65536, 16},
        {4096, kEsxiDisk, IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_VMDK_ESX_THIN, 65536, 16},
        {4096, ConvertEnd::Local(Kind::File), IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_VMDK_GROWABLE, 65536, 2048},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_source = ConvertEnd::Local(Kind::File);
        state.m_target = c.target;
        NullPage page;
        ConversionJob job(state, page);
        SizedDisk in(c.inSector, 65536, c.in), out(512, c.outBuffer, c.out);
        EXPECT_EQ(job.ChunkSectorsFor(in, out), c.chunk) << c.inSector << " " << int(c.out);
    }
}

// An output that keeps the buffers of its writes, as a write thread does, and
// writes them only when the copy lets go of them (ReleaseKept): it checks
// that no buffer it keeps is handed to it again or changed before then, and
// that what it is given lands in the order given. Every fifth write is
// copied (nothing kept); the write failAt (from 1) fails.
class KeepingOutput : public SizedDisk {
public:
    KeepingOutput(uint64_t sectors, int failAt)
        : SizedDisk(512, 65536, IMAGE_TYPE_QCOW2_V3), disk(size_t(sectors) * 512, 'x'), m_failAt(failAt)
    { }
    uint64_t GetSectorCount() override { return disk.size() / 512; }
    dux::Error WriteKept(const void* buffer, uint64_t first, uint32_t count, bool, uint64_t& kept) override
    {
        kept = 0;
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
        for (const Piece& piece : m_held)
            if (piece.at && bytes < piece.at + piece.bytes.size() && piece.at < bytes + size_t(count) * 512)
                ++reusedWhileKept;
        if (++m_writes == m_failAt || m_failed) {
            m_failed = true;
            return dux::Error(ImageStatus::WriteFailed, L"write " + std::to_wstring(m_writes) + L" fails");
        }
        Piece piece{++m_mark, bytes, first, std::string(reinterpret_cast<const char*>(bytes), size_t(count) * 512)};
        if (m_writes % 5 == 0)
            piece.at = nullptr; // copied: the buffer is the caller's again at once
        else
            kept = piece.mark;
        m_held.push_back(piece);
        return {};
    }
    dux::Error Write(const void* buffer, uint64_t first, uint32_t count, bool allZero) override
    {
        ++plainWrites;
        return dux::Error(ImageStatus::WriteFailed, L"a plain write");
    }
    void ReleaseKept(uint64_t kept) override
    {
        while (!m_held.empty() && m_held.front().mark <= kept) {
            Land(m_held.front());
            m_held.erase(m_held.begin());
        }
    }
    // The buffers still kept (copied writes wait for a later mark or the flush).
    size_t Kept() const
    {
        return size_t(std::count_if(m_held.begin(), m_held.end(), [](const Piece& p) { return p.at != nullptr; }));
    }
    dux::Error Flush() override
    {
        ReleaseKept(UINT64_MAX);
        return {};
    }

    std::string disk;
    int reusedWhileKept = 0, changedWhileKept = 0, outOfOrder = 0, plainWrites = 0;

private:
    struct Piece {
        uint64_t mark;
        const uint8_t* at;
        uint64_t first;
        std::string bytes;
    };
    void Land(const Piece& piece)
    {
        if (piece.mark != ++m_landed)
            ++outOfOrder;
        if (piece.at && std::memcmp(piece.at, piece.bytes.data(), piece.bytes.size()) != 0)
            ++changedWhileKept;
        disk.replace(size_t(piece.first) * 512, piece.bytes.size(), piece.bytes);
    }
    std::vector<Piece> m_held;
    uint64_t m_mark = 0, m_landed = 0;
    int m_writes = 0, m_failAt;
    bool m_failed = false;
};

// The copy loop hands an output that keeps its buffers a chunk buffer again
// only once the output let go of it, every write lands in its order, and a
// copy that ends, by its end or by a failed write, leaves no buffer kept.
TEST(CopyFaults, AKeptBufferIsNotReusedBeforeTheOutputLetGoOfIt)
{
    Folder dir;
    const std::string data = Pattern(8 << 20, 5);
    std::ofstream(dir.S("in.img"), std::ios::binary) << data;
    for (int failAt : {0, 70}) {
        SCOPED_TRACE(failAt);
        MaplessInput input;
        ASSERT_EQ(input.CreateInputImage(dir.W("in.img"), nullptr).Code(), 0);
        KeepingOutput output(input.GetSectorCount(), failAt);
        CopyOutcome outcome = CopyDisk(input, output, 128, {}); // 64 KiB chunks: more than the loop's buffers
        EXPECT_EQ(output.Kept(), 0u);
        output.Flush();
        EXPECT_EQ(output.reusedWhileKept, 0);
        EXPECT_EQ(output.changedWhileKept, 0);
        EXPECT_EQ(output.outOfOrder, 0);
        EXPECT_EQ(output.plainWrites, 0);
        if (failAt == 0) {
            EXPECT_EQ(outcome.end, CopyEnd::Completed);
            EXPECT_TRUE(output.disk == data);
        } else {
            EXPECT_EQ(outcome.end, CopyEnd::WriteFailed);
            EXPECT_EQ(outcome.error.Code(), ImageStatus::WriteFailed);
            EXPECT_EQ(outcome.position, uint64_t(failAt - 1) * 128);
            EXPECT_EQ(output.disk.substr(0, size_t(failAt - 1) * 65536), data.substr(0, size_t(failAt - 1) * 65536));
        }
    }
}

} // namespace
