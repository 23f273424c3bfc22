// The copy loop over real image files: an input cut during the copy fails it,
// the input's empty space is stepped over without reading it, and chunks are
// sized in bytes whatever the input's sector size.
#include "dux/job/ConvertJob.h"
#include "dux/job/DiskCopy.h"
#include "dux/texts/LanguageManager.h"
#include "dux/endpoints/LocalDisk.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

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
    int32_t Read(void* buffer, uint64_t& first, uint32_t count, uint32_t& delivered, bool& allZero) override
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
    // A raw pair: the system moves the data in spans of several chunks. The
    // input is cut before the copy has reached the new end, and inside the
    // span being moved next (the move then ends part way): either way the
    // read fails the copy, and the output is not blamed.
    for (uint64_t cutTo : {uint64_t(1) << 20, (uint64_t(33) << 20) + 4096}) {
        SCOPED_TRACE(cutTo);
        Folder dir;
        std::ofstream(dir.S("in.img"), std::ios::binary) << Pattern(64 << 20, 1);
        LocalDisk input(nullptr), output(nullptr);
        ASSERT_EQ(input.CreateInputImage(dir.W("in.img"), nullptr), 0);
        std::wstring out = dir.W("out.img");
        ASSERT_EQ(output.CreateOutputImage(out, input.GetSectorCount(), IMAGE_TYPE_RAW, nullptr), 0);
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
        EXPECT_EQ(outcome.status, ImageStatus::ReadFailed);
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
    ASSERT_EQ(input.CreateInputImage(dir.W("in.qcow2"), nullptr), 0);
    ASSERT_EQ(input.GetSectorCount(), (uint64_t(1) << 40) / 512);
    LocalDisk output(nullptr);
    std::wstring out = dir.W("out.qcow2");
    ASSERT_EQ(output.CreateOutputImage(out, input.GetSectorCount(), IMAGE_TYPE_QCOW2_V3, nullptr), 0);
    EXPECT_TRUE(output.UnwrittenReadsZero());
    CopyOutcome outcome = CopyDisk(input, output, 128, {});
    EXPECT_EQ(outcome.end, CopyEnd::Completed);
    EXPECT_EQ(outcome.position, outcome.total);
    EXPECT_EQ(input.readSectors, 0u);
    ASSERT_EQ(output.Flush(), 0);

    // An input that is opened again holds no data either.
    LocalDisk back(nullptr);
    ASSERT_EQ(back.CreateInputImage(out, nullptr), 0);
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
        ASSERT_EQ(make.CreateOutputImage(in, sectors, IMAGE_TYPE_VHDX_DYNAMIC, nullptr), 0);
        ASSERT_EQ(make.Write(data.data(), 40960, 2048, false), 0); // at 20 MiB
        ASSERT_EQ(make.Flush(), 0);

        std::unique_ptr<CountingInput> input =
            mapped ? std::make_unique<CountingInput>() : std::make_unique<MaplessInput>();
        ASSERT_EQ(input->CreateInputImage(in, nullptr), 0);
        LocalDisk output(nullptr);
        std::wstring out = dir.W(mapped ? "out.img" : "again.img");
        ASSERT_EQ(output.CreateOutputImage(out, sectors, IMAGE_TYPE_RAW, nullptr), 0);
        CopyOutcome outcome = CopyDisk(*input, output, 128, {});
        ASSERT_EQ(outcome.end, CopyEnd::Completed);
        ASSERT_EQ(output.Flush(), 0);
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
    int32_t CreateInputImage(const std::wstring&, IJobWindow*) override { return 0; }
    int32_t CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return 0; }
    int32_t ToRepeat() override { return 24; }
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
        ConvertType target;
        ImageFileType in, out;
        uint32_t outBuffer;
        uint32_t chunk; // in input sectors
    } cases[] = {
        {512, CONVERT_TYPE_LOCAL_FILE, IMAGE_TYPE_RAW, IMAGE_TYPE_VHDX_DYNAMIC, 16 << 20, 32768},
        {4096, CONVERT_TYPE_LOCAL_FILE, IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_VHDX_DYNAMIC, 16 << 20, 4096},
        {4096, CONVERT_TYPE_LOCAL_FILE, IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_QCOW2_V3, 65536, 16},
        {4096, CONVERT_TYPE_ESXI_DISK, IMAGE_TYPE_VHDX_4K_DYNAMIC, IMAGE_TYPE_VMDK_ESX_THIN, 65536, 16},
        {4096, CONVERT_TYPE_LOCAL_FILE, IMAGE_TYPE_VHDX_DYNAMIC, IMAGE_TYPE_VMDK_GROWABLE, 65536, 2048},
    };
    for (const Case& c : cases) {
        ConvertJobState state;
        state.m_eInputConvertType = CONVERT_TYPE_LOCAL_FILE;
        state.m_eOutputConvertType = c.target;
        NullPage page;
        ConversionJob job(state, page);
        SizedDisk in(c.inSector, 65536, c.in), out(512, c.outBuffer, c.out);
        EXPECT_EQ(job.ChunkSectorsFor(in, out), c.chunk) << c.inSector << " " << int(c.out);
    }
}

} // namespace
