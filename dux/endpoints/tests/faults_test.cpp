// Faults of the image readers and of the local endpoint: lost data is a read
// error, inputs are opened read-only, damaged tables are refused at open,
// failed creations leave nothing, the allocation maps of the readers, and the
// bounded thumbprint lookup.
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/Qcow2File.h"
#include "dux/formats/RawImageFile.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/VdiFile.h"
#include "dux/formats/VhdFile.h"
#include "dux/formats/VhdxFile.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <memory>

using namespace disk_test;

namespace {

bool HaveQemuImg() { return RunCommand("qemu-img --version") == 0; }

// A raw file of pattern data, then the same disk in another format made by qemu-img.
std::string MakeImage(const TempDir& dir, const std::string& name, const std::string& format, uint64_t bytes,
                      const std::string& options = "")
{
    std::vector<uint8_t> data(bytes);
    FillPattern(data.data(), data.size(), 0, 7);
    std::string raw = dir.Path(name + ".src");
    WriteAll(raw, data);
    std::string out = dir.Path(name);
    EXPECT_EQ(RunCommand("qemu-img convert -f raw -O " + format + " " + options + " " + raw + " " + out), 0);
    fs::remove(raw);
    return out;
}

std::unique_ptr<IImageFile> Reader(const std::string& format)
{
    if (format == "qcow2")
        return std::make_unique<CQCOW2V3File>();
    if (format == "vdi")
        return std::make_unique<VDIFile>();
    if (format == "vpc")
        return std::make_unique<CVHDFile>(1);
    if (format == "vhdx")
        return std::make_unique<CVHDXFile>(true);
    if (format == "vmdk")
        return std::make_unique<VMwareFile>();
    return std::make_unique<CRawImageFile>(true);
}

// The status of the first chunk read that fails, 0 when the whole disk reads.
int32_t FirstReadFailure(IImageFile& image)
{
    std::vector<uint8_t> buffer(128 * 512);
    uint64_t total = image.GetCapacityInSectors();
    for (uint64_t at = 0; at < total; at += 128) {
        bool zero = true;
        uint32_t n = uint32_t(std::min<uint64_t>(128, total - at));
        if (int32_t status = image.Read(buffer.data(), at, n, &zero).Code())
            return status;
    }
    return 0;
}

// ---------------------------------------------------------------- lost data

TEST(LostData, RawFileThatShrankFailsTheReadInsteadOfGivingZeros)
{
    TempDir dir;
    std::vector<uint8_t> data(MiB);
    FillPattern(data.data(), data.size(), 0, 1);
    WriteAll(dir.Path("disk.img"), data);
    CRawImageFile image(true);
    ASSERT_EQ(image.Open(dir.WPath("disk.img").c_str()).Code(), 0);
    ASSERT_EQ(truncate(dir.Path("disk.img").c_str(), 256 * 1024), 0); // another program cuts it
    std::vector<uint8_t> buffer(64 * 1024);
    bool zero = true;
    EXPECT_EQ(image.Read(buffer.data(), 0, 128, &zero).Code(), 0); // still there
    EXPECT_EQ(image.Read(buffer.data(), 1024, 128, &zero).Code(), ImageStatus::ReadFailed); // lost
    EXPECT_EQ(image.Read(buffer.data(), 480, 128, &zero).Code(), ImageStatus::ReadFailed); // partly lost
    // The reason names the file, where it ends now and what the read missed.
    EXPECT_EQ(LastError(image), dir.WPath("disk.img") + L" ends at byte 262144, inside the 65536 bytes read at offset "
                                                        L"245760 (49152 bytes missing)");
    EXPECT_EQ(image.ZeroRunSectors(1024, 128), 0u); // lost sectors are not empty space

    // The tail of a last partial sector still reads as zeros.
    WriteAll(dir.Path("odd.img"), std::vector<uint8_t>(1000, 7));
    CRawImageFile odd(true);
    ASSERT_EQ(odd.Open(dir.WPath("odd.img").c_str()).Code(), 0);
    EXPECT_EQ(odd.Read(buffer.data(), 0, 2, &zero).Code(), 0);
}

TEST(LostData, TruncatedQcow2AndVdiFailTheReadOfTheirLostClusters)
{
    if (!HaveQemuImg())
        GTEST_SKIP() << "qemu-img is not installed";
    for (const std::string format : {"qcow2", "vdi"}) {
        TempDir dir;
        std::string path = MakeImage(dir, "disk." + format, format, 4 * MiB);
        {
            auto whole = Reader(format);
            ASSERT_EQ(whole->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << format;
            EXPECT_EQ(FirstReadFailure(*whole), 0) << format;
        }
        // Cut off the last MiB of clusters or blocks.
        uint64_t size = fs::file_size(path);
        ASSERT_EQ(truncate(path.c_str(), off_t(size - MiB)), 0);
        auto cut = Reader(format);
        ASSERT_EQ(cut->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << format;
        EXPECT_EQ(FirstReadFailure(*cut), ImageStatus::ReadFailed) << format;
        EXPECT_NE(LastError(*cut).find(L"past the end of the file"), std::wstring::npos) << format;
    }
}

// ---------------------------------------------------------------- read-only inputs

TEST(ReadOnlyInputs, ImagesTheUserMayOnlyReadOpenInEveryFormat)
{
    if (!HaveQemuImg())
        GTEST_SKIP() << "qemu-img is not installed";
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run the opening as another user";
    TempDir dir;
    chmod(dir.Root().c_str(), 0755);
    const std::vector<std::pair<std::string, std::string>> images = {
        {"disk.img", "raw"}, {"disk.vhd", "vpc"}, {"disk.vhdx", "vhdx"}, {"disk.qcow2", "qcow2"}, {"disk.vdi", "vdi"}};
    for (const auto& [name, format] : images) {
        std::string path = MakeImage(dir, name, format, 2 * MiB);
        chmod(path.c_str(), 0444);
    }
    // A user who may read the files but not write them opens each one.
    pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        int failed = 0;
        for (size_t i = 0; i < images.size(); ++i) {
            LocalDisk input(nullptr);
            if (input.CreateInputImage(dir.WPath(images[i].first), nullptr).Failed())
                failed |= 1 << i;
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "formats that failed to open, as bits of the list";
}

// ---------------------------------------------------------------- damaged tables

uint32_t VhdChecksum(std::vector<uint8_t>& bytes, size_t from, size_t size, size_t field)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < size; ++i)
        if (i < field || i >= field + 4)
            sum += bytes[from + i];
    return ~sum;
}

TEST(DamagedTables, AreRefusedAtOpen)
{
    if (!HaveQemuImg())
        GTEST_SKIP() << "qemu-img is not installed";
    TempDir dir;
    UsePhraseIds();
    struct Case {
        std::string name, format, options;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        // A dynamic VHD whose block table (4 entries of 2 MiB) covers only half the disk.
        {"short.vhd", "vpc", "",
         [](std::vector<uint8_t>& b) {
             support::store_be32(&b[512 + 28], 2);
             support::store_be32(&b[512 + 36], VhdChecksum(b, 512, 1024, 36));
         }},
        // A fixed VHD whose footer claims 2^60 bytes.
        {"huge.vhd", "vpc", "-o subformat=fixed",
         [](std::vector<uint8_t>& b) {
             size_t footer = b.size() - 512;
             support::store_be64(&b[footer + 48], uint64_t(1) << 60);
             support::store_be32(&b[footer + 64], VhdChecksum(b, footer, 512, 64));
         }},
        // A VDI whose data offset lies past the end of the file.
        {"far.vdi", "vdi", "", [](std::vector<uint8_t>& b) { support::store_le32(&b[344], 64 * MiB); }},
        // A VHDX block entry partially present (state 7) in a file without a parent.
        {"partial.vhdx", "vhdx", "",
         [](std::vector<uint8_t>& b) {
             const uint8_t batGuid[16] = {0x66, 0x77, 0xc2, 0x2d, 0x23, 0xf6, 0x00, 0x42,
                                          0x9d, 0x64, 0x11, 0x5e, 0x9b, 0xfd, 0x4a, 0x08};
             size_t table = 192 * 1024;
             uint32_t count = support::load_le32(&b[table + 8]);
             for (uint32_t i = 0; i < count; ++i) {
                 size_t entry = table + 16 + 32 * size_t(i);
                 if (std::memcmp(&b[entry], batGuid, 16) == 0)
                     support::store_le64(&b[support::load_le64(&b[entry + 16])], (4 * MiB) | 7);
             }
         }},
    };
    for (Case& c : cases) {
        std::string path = MakeImage(dir, c.name, c.format, 8 * MiB, c.options);
        {
            auto intact = Reader(c.format);
            ASSERT_EQ(intact->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << c.name;
        }
        std::vector<uint8_t> bytes = ReadAll(path);
        c.damage(bytes);
        WriteAll(path, bytes);
        LogCapture log;
        auto damaged = Reader(c.format);
        EXPECT_NE(damaged->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << c.name;
        // The refusal names the value, in the error text or in the log.
        std::string said = log.Text() + dux_formats::WideToUtf8(LastError(*damaged));
        EXPECT_TRUE(said.find("1152921504606846976") != std::string::npos || // 2^60
                    said.find("0x4000000") != std::string::npos || // 64 MiB
                    said.find("2 entries") != std::string::npos || said.find("state 7") != std::string::npos)
            << c.name << ": " << said;
    }
}

// ---------------------------------------------------------------- failed creations

TEST(FailedCreation, LeavesNoFileBehindInAnyFormat)
{
    TempDir dir;
    const std::vector<std::pair<ImageFileType, std::string>> types = {
        {IMAGE_TYPE_RAW, "out.img"},
        {IMAGE_TYPE_VHD_FIXED, "fixed.vhd"},
        {IMAGE_TYPE_VHD_DYNAMIC, "dynamic.vhd"},
        {IMAGE_TYPE_VHDX_FIXED, "fixed.vhdx"},
        {IMAGE_TYPE_VHDX_DYNAMIC, "dynamic.vhdx"},
        {IMAGE_TYPE_VDI_PREALLOCATED, "fixed.vdi"},
        {IMAGE_TYPE_VDI_GROWABLE, "growable.vdi"},
        {IMAGE_TYPE_QCOW2_V3, "out.qcow2"},
        {IMAGE_TYPE_VMDK_PREALLOCATED, "flat.vmdk"},
        {IMAGE_TYPE_VMDK_GROWABLE, "sparse.vmdk"},
    };
    // Files may not grow beyond 1 KiB: every creation of a 64 MiB disk fails.
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1024, 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        int succeeded = 0;
        for (size_t i = 0; i < types.size(); ++i) {
            LocalDisk output(nullptr);
            std::wstring path = dir.WPath(types[i].second);
            if (!output.CreateOutputImage(path, 131072, types[i].first, nullptr).Failed())
                succeeded |= 1 << i;
        }
        _exit(succeeded);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "creations that succeeded, as bits of the list";
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.Root()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left[0]);
}

TEST(FailedCreation, TooLargeQcow2IsRefusedBeforeTheFileIsMade)
{
    TempDir dir;
    CQCOW2V3File image;
    uint64_t sixtyPiB = (uint64_t(60) << 50) / 512;
    EXPECT_EQ(image.Create(dir.WPath("big.qcow2").c_str(), sixtyPiB).Code(), ImageStatus::InvalidArgument);
    EXPECT_FALSE(fs::exists(dir.Path("big.qcow2")));
    EXPECT_NE(LastError(image).find(L"L1 table"), std::wstring::npos);
}

// ---------------------------------------------------------------- endpoint outputs

TEST(LocalOutput, DeleteOfACreatedVdiRemovesTheFile)
{
    TempDir dir;
    for (ImageFileType type : {IMAGE_TYPE_VDI_GROWABLE, IMAGE_TYPE_VDI_PREALLOCATED}) {
        LocalDisk output(nullptr);
        std::wstring path = dir.WPath("out.vdi");
        ASSERT_EQ(output.CreateOutputImage(path, 4096, type, nullptr).Code(), 0);
        std::vector<uint8_t> data(4096);
        FillPattern(data.data(), data.size(), 0, 2);
        ASSERT_EQ(output.Write(data.data(), 0, 8, false).Code(), 0);
        output.Delete();
        EXPECT_FALSE(fs::exists(dir.Path("out.vdi"))) << int(type);
    }
    // An opened input is never removed.
    {
        LocalDisk output(nullptr);
        std::wstring path = dir.WPath("keep.vdi");
        ASSERT_EQ(output.CreateOutputImage(path, 4096, IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 0);
        ASSERT_EQ(output.Flush().Code(), 0);
    }
    LocalDisk input(nullptr);
    ASSERT_EQ(input.CreateInputImage(dir.WPath("keep.vdi"), nullptr).Code(), 0);
    input.Delete();
    EXPECT_TRUE(fs::exists(dir.Path("keep.vdi")));
}

TEST(LocalOutput, ExtentNamesOfAFlatVmdkCountAsTaken)
{
    TempDir dir;
    WriteAll(dir.Path("out-flat.vmdk"), {1, 2, 3});
    LocalDisk output(nullptr);
    std::wstring path = dir.WPath("out.vmdk");
    ASSERT_EQ(output.CreateOutputImage(path, 2048, IMAGE_TYPE_VMDK_PREALLOCATED, nullptr).Code(), 0);
    EXPECT_EQ(path, dir.WPath("out(1).vmdk"));
    // Under their final names once whole, the descriptor naming its extent by it.
    EXPECT_FALSE(fs::exists(dir.Path("out(1)-flat.vmdk")));
    ASSERT_EQ(output.Flush().Code(), 0);
    EXPECT_TRUE(fs::exists(dir.Path("out(1)-flat.vmdk")));
    std::vector<uint8_t> descriptor = ReadAll(dir.Path("out(1).vmdk"));
    EXPECT_NE(std::string(descriptor.begin(), descriptor.end()).find("\"out(1)-flat.vmdk\""), std::string::npos);
    EXPECT_EQ(ReadAll(dir.Path("out-flat.vmdk")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir.Path("out.vmdk")));
}

// ---------------------------------------------------------------- zeros stay holes

// A write that ends in a block the disk does not hold yet, with zeros only
// there (a chunk of the copy across a block boundary), allocates no block
// for those zeros; the block of the data is allocated and reads back.
TEST(GrowableOutputs, ZerosWrittenIntoAnUnallocatedBlockStayAHole)
{
    TempDir dir;
    struct Case {
        const char* name;
        uint64_t block; // bytes
        std::function<std::unique_ptr<IImageFile>(const std::wstring&)> make;
        std::function<std::unique_ptr<IImageFile>()> reader;
    } cases[] = {
        {"out.vhd", 2 * MiB,
         [](const std::wstring& path) {
             auto vhd = std::make_unique<CVHDFile>(0);
             EXPECT_EQ(vhd->Create(path.c_str(), 8 * MiB / 512, IMAGE_TYPE_VHD_DYNAMIC, nullptr, nullptr).Code(), 0);
             return std::unique_ptr<IImageFile>(std::move(vhd));
         },
         [] { return std::unique_ptr<IImageFile>(std::make_unique<CVHDFile>(1)); }},
        {"out.vdi", MiB,
         [](const std::wstring& path) {
             auto vdi = std::make_unique<VDIDynamic>();
             EXPECT_EQ(vdi->Create(path.c_str(), 8 * MiB / 512).Code(), 0);
             return std::unique_ptr<IImageFile>(std::move(vdi));
         },
         [] { return std::unique_ptr<IImageFile>(std::make_unique<VDIFile>()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = dir.WPath(c.name);
        std::vector<uint8_t> chunk(128 * 1024, 0);
        FillPattern(chunk.data(), 64 * 1024, 0, 5); // data before the boundary, zeros after it
        const uint64_t first = (c.block - 64 * 1024) / 512;
        {
            auto image = c.make(path);
            ASSERT_EQ(image->Write(chunk.data(), first, uint32_t(chunk.size() / 512), false).Code(), 0);
            ASSERT_EQ(image->Flush().Code(), 0);
        }
        std::unique_ptr<IImageFile> back = c.reader();
        ASSERT_EQ(back->Open(path.c_str()).Code(), 0);
        EXPECT_EQ(back->GetAllocatedSectors(), c.block / 512);
        std::vector<uint8_t> read(chunk.size());
        bool zero = true;
        ASSERT_EQ(back->Read(read.data(), first, uint32_t(read.size() / 512), &zero).Code(), 0);
        EXPECT_TRUE(read == chunk);
    }
}

// ---------------------------------------------------------------- allocation maps

TEST(AllocationMap, EmptySpaceOfEachFormatIsKnownWithoutReading)
{
    if (!HaveQemuImg())
        GTEST_SKIP() << "qemu-img is not installed";
    TempDir dir;
    // 64 MiB with data in the MiB at 16 MiB only.
    std::vector<uint8_t> data(64 * MiB, 0);
    FillPattern(data.data() + 16 * MiB, MiB, 0, 3);
    WriteAll(dir.Path("src.raw"), data);
    const uint64_t dataFrom = 16 * MiB / 512;
    for (const std::string format : {"qcow2", "vdi", "vpc", "vhdx", "vmdk", "raw"}) {
        if (format == "raw" && !HolesWork(dir))
            continue; // this file system does not tell holes
        std::string path = dir.Path("disk." + format);
        ASSERT_EQ(RunCommand("qemu-img convert -S 4k -f raw -O " + format + " " + dir.Path("src.raw") + " " + path), 0);
        auto image = Reader(format);
        ASSERT_EQ(image->Open(dux_formats::Utf8ToWide(path).c_str()).Code(), 0) << format;
        const uint64_t total = image->GetCapacityInSectors(); // a VHD rounds up to its geometry
        ASSERT_GE(total, 64 * MiB / 512) << format;
        // From 1 MiB on (qemu-img writes the first 4 KiB of a raw file).
        const uint64_t early = MiB / 512;
        uint64_t before = image->ZeroRunSectors(early, total - early);
        EXPECT_GT(before, 0u) << format;
        EXPECT_LE(before, dataFrom - early) << format;
        EXPECT_EQ(image->ZeroRunSectors(dataFrom, total - dataFrom), 0u) << format;
        const uint64_t late = 40 * MiB / 512; // past the block of the data in every format
        EXPECT_EQ(image->ZeroRunSectors(late, total), total - late) << format; // capped at the capacity
        EXPECT_EQ(image->ZeroRunSectors(total, 100), 0u) << format;
        EXPECT_EQ(image->ZeroRunSectors(early, 10), std::min<uint64_t>(10, before)) << format;
    }
}

// ---------------------------------------------------------------- thumbprint

TEST(Thumbprint, APeerThatNeverAnswersDoesNotHoldTheCaller)
{
    // A listening socket that completes connections and never answers.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t length = sizeof addr;
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    VMDK_API_Wrapper& kit = *VMDK_API_Wrapper::GetInstance();
    kit.SetThumbprintTimeout(300);
    auto start = std::chrono::steady_clock::now();
    std::string thumb = kit.getSslThumbprint("127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));
    auto took = std::chrono::steady_clock::now() - start;
    kit.SetThumbprintTimeout(30000);
    close(listener);
    EXPECT_EQ(thumb, "");
    EXPECT_LT(took, std::chrono::seconds(10));
}

} // namespace
