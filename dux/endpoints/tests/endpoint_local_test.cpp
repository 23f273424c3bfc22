// The endpoint interface and the local endpoint: ChangeName, the base
// defaults without an image, and local images of every format opened,
// created, read and written through LocalDisk.
#include "dux/endpoints/IDisk.h"
#include "dux/formats/Helpers.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/tests/TestSupport.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace disk_test;

namespace {

TEST(EndpointChangeName, Table)
{
    struct Case {
        const wchar_t* in;
        bool ok;
        const wchar_t* out;
    } cases[] = {
        {L"C:\\out\\disk.vhdx", true, L"C:\\out\\disk(1).vhdx"},
        {L"C:\\out\\disk(1).vhdx", true, L"C:\\out\\disk(2).vhdx"},
        {L"C:\\out\\disk(0).vhdx", true, L"C:\\out\\disk(0)(1).vhdx"},
        {L"C:\\out\\disk(9).vhdx", true, L"C:\\out\\disk(10).vhdx"},
        {L"C:\\out\\disk(x).vhdx", true, L"C:\\out\\disk(x)(1).vhdx"},
        {L"C:\\out\\disk().vhdx", true, L"C:\\out\\disk()(1).vhdx"},
        {L"/srv/images/a.b.qcow2", true, L"/srv/images/a.b(1).qcow2"},
        {L"/srv/images/disk(3).raw", true, L"/srv/images/disk(4).raw"},
        {L"my disk.vdi", true, L"my disk(1).vdi"},
        {L"/srv/images/disk", false, L"/srv/images/disk"},
        {L"disk.vhdx", false, L"disk.vhdx"},
        // A dot in a folder name is no extension of the file.
        {L"/srv/a.b/disk", false, L"/srv/a.b/disk"},
    };
    for (const Case& c : cases) {
        std::wstring path = c.in;
        EXPECT_EQ(IDisk::ChangeName(path), c.ok) << dux_formats::WideToUtf8(c.in);
        EXPECT_EQ(path, c.out) << dux_formats::WideToUtf8(c.in);
    }
}

TEST(EndpointChangeName, Warnings)
{
    LogCapture log;
    std::wstring noDot = L"/srv/images/disk";
    EXPECT_FALSE(IDisk::ChangeName(noDot));
    std::wstring noName = L"disk.vhdx";
    EXPECT_FALSE(IDisk::ChangeName(noName));
    EXPECT_TRUE(log.Contains("WARNING: IDisk::ChangeName: Not found extension - /srv/images/disk"));
    EXPECT_TRUE(log.Contains("WARNING: IDisk::ChangeName: Not found name - disk.vhdx"));
}

// An endpoint that never opens an image shows the base defaults.
class BareDisk : public IDisk {
public:
    dux::Error CreateInputImage(const std::wstring&, IJobWindow*) override { return {}; }
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    dux::Error ToRepeat() override { return {}; }
};

TEST(EndpointBase, DefaultsWithoutImage)
{
    BareDisk disk;
    uint8_t buf[512];
    uint64_t first = 77;
    uint32_t delivered = 0;
    bool zero = true;
    EXPECT_EQ(disk.Read(buf, first, 16, delivered, zero).Code(), ImageStatus::ReadFailed);
    EXPECT_EQ(delivered, 16u);
    EXPECT_EQ(first, 77u);
    EXPECT_EQ(disk.Write(buf, 0, 1, false).Code(), ImageStatus::WriteFailed);
    EXPECT_EQ(disk.GetImageType(), IMAGE_TYPE_UNKNOWN);
    EXPECT_EQ(disk.GetSectorCount(), 0u);
    EXPECT_EQ(disk.GetSectorSize(), 512u);
    EXPECT_EQ(disk.GetBufferSize(), 65536u);
    EXPECT_EQ(disk.ActivateMode().Code(), ImageStatus::NotSupported);
    EXPECT_EQ(disk.Synchronization(L"x", nullptr, nullptr).Code(), ImageStatus::NotSupported);
    EXPECT_EQ(disk.Flush().Code(), 0);
    disk.Delete();
    EXPECT_EQ(disk.GetMode(), 0);
    disk.SetMode(0x1201);
    EXPECT_EQ(disk.GetMode(), 1);
}

struct OutputType {
    ImageFileType type;
    const char* name;
    uint32_t sectorSize;
    ImageFileType reported = IMAGE_TYPE_UNKNOWN; // when it differs from type
    ImageFileType reopened = IMAGE_TYPE_UNKNOWN; // type reported as an input, when it differs
};

const OutputType kOutputs[] = {
    {IMAGE_TYPE_RAW, "out.img", 512},
    {IMAGE_TYPE_RAW_KVM, "out.raw", 512, IMAGE_TYPE_RAW, IMAGE_TYPE_RAW},
    {IMAGE_TYPE_VHD_FIXED, "out.vhd", 512},
    {IMAGE_TYPE_VHD_DYNAMIC, "out.vhd", 512},
    {IMAGE_TYPE_VHDX_4K_DYNAMIC, "out.vhdx", 4096},
    {IMAGE_TYPE_VHDX_4K_FIXED, "out.vhdx", 4096},
    {IMAGE_TYPE_VHDX_DYNAMIC, "out.vhdx", 512},
    {IMAGE_TYPE_VHDX_FIXED, "out.vhdx", 512},
    {IMAGE_TYPE_QCOW2_V2, "out.qcow2", 512, IMAGE_TYPE_UNKNOWN, IMAGE_TYPE_QCOW2_V3},
    {IMAGE_TYPE_QCOW2_V3, "out.qcow2", 512},
    {IMAGE_TYPE_VDI_GROWABLE, "out.vdi", 512},
    {IMAGE_TYPE_VDI_PREALLOCATED, "out.vdi", 512},
    {IMAGE_TYPE_VMDK_PREALLOCATED, "out.vmdk", 512},
    {IMAGE_TYPE_VMDK_GROWABLE, "out.vmdk", 512},
    {IMAGE_TYPE_VMDK_STREAM_OPTIMIZED, "out.vmdk", 512},
    // A VMFS disk made locally reads back as the flat VMFS type.
    {IMAGE_TYPE_VMDK_ESX_PREALLOCATED, "out.vmdk", 512, IMAGE_TYPE_VMDK_VMFS_FLAT, IMAGE_TYPE_VMDK_VMFS_FLAT},
};

// Every output type is created, written, flushed, and reopened as an input
// by its extension with the same size, type and contents.
TEST(LocalEndpoint, EveryFormatCreatesAndReopens)
{
    const uint64_t sectors = 8192; // 4 MiB
    for (const OutputType& o : kOutputs) {
        SCOPED_TRACE(o.name + std::string(" type ") + std::to_string(o.type));
        TempDir dir;
        std::wstring path = dir.WPath(o.name);
        std::vector<uint8_t> data;
        {
            LocalDisk out(nullptr);
            ASSERT_EQ(out.CreateOutputImage(path, sectors, o.type, nullptr).Code(), 0);
            EXPECT_EQ(path, dir.WPath(o.name));
            EXPECT_EQ(out.GetImageType(), o.reported ? o.reported : o.type);
            ASSERT_EQ(out.GetSectorSize(), o.sectorSize);
            EXPECT_EQ(out.GetSectorCount() * o.sectorSize, sectors * 512);
            EXPECT_EQ(out.ToRepeat().Code(), ImageStatus::CannotReopen);
            // Data in the second MiB, written in the image's own sectors.
            const uint32_t perSector = o.sectorSize;
            const uint32_t count = 65536 / perSector;
            data.resize(65536);
            FillPattern(data.data(), data.size(), 0, o.type);
            ASSERT_EQ(out.Write(data.data(), 1048576 / perSector, count, false).Code(), 0);
            ASSERT_EQ(out.Flush().Code(), 0);
        }
        LocalDisk in(nullptr);
        ASSERT_EQ(in.CreateInputImage(path, nullptr).Code(), 0);
        // Raw files are all type 1; version 2 QCOW2 opens through the version 3 class.
        EXPECT_EQ(in.GetImageType(), o.reopened ? o.reopened : o.type);
        EXPECT_EQ(in.GetSectorCount() * in.GetSectorSize(), sectors * 512);
        const uint32_t perSector = in.GetSectorSize();
        std::vector<uint8_t> back(65536 * 2, 0xEE);
        uint64_t first = (1048576 - 65536) / perSector;
        uint32_t delivered = 0;
        bool zero = true;
        ASSERT_EQ(in.Read(back.data(), first, 2 * 65536 / perSector, delivered, zero).Code(), 0);
        EXPECT_EQ(delivered, 2 * 65536 / perSector);
        EXPECT_FALSE(zero);
        EXPECT_TRUE(IsZeroBuffer(back.data(), 65536));
        EXPECT_TRUE(std::equal(data.begin(), data.end(), back.begin() + 65536));
        // An unwritten stretch is all zero.
        zero = true;
        first = 3 * 1048576 / perSector;
        ASSERT_EQ(in.Read(back.data(), first, 65536 / perSector, delivered, zero).Code(), 0);
        EXPECT_TRUE(IsZeroBuffer(back.data(), 65536));
    }
}

TEST(LocalEndpoint, TakenNamesAreBumpedInTheCallersPath)
{
    TempDir dir;
    WriteAll(dir.Path("disk.vhdx"), {1});
    WriteAll(dir.Path("disk(1).vhdx"), {2});
    LocalDisk out(nullptr);
    std::wstring path = dir.WPath("disk.vhdx");
    ASSERT_EQ(out.CreateOutputImage(path, 2048, IMAGE_TYPE_VHDX_DYNAMIC, nullptr).Code(), 0);
    EXPECT_EQ(path, dir.WPath("disk(2).vhdx"));
    EXPECT_EQ(ReadAll(dir.Path("disk.vhdx")), std::vector<uint8_t>{1});
    EXPECT_EQ(ReadAll(dir.Path("disk(1).vhdx")), std::vector<uint8_t>{2});
    // The name is the output's once it is whole.
    EXPECT_FALSE(fs::exists(dir.Path("disk(2).vhdx")));
    ASSERT_EQ(out.Flush().Code(), 0);
    EXPECT_TRUE(fs::exists(dir.Path("disk(2).vhdx")));

    // A dangling link takes the name too.
    fs::create_symlink(dir.Path("nowhere"), dir.Path("link.img"));
    std::wstring linked = dir.WPath("link.img");
    ASSERT_EQ(out.CreateOutputImage(linked, 16, IMAGE_TYPE_RAW, nullptr).Code(), 0);
    EXPECT_EQ(linked, dir.WPath("link(1).img"));
}

TEST(LocalEndpoint, PathThatCannotBeFreed)
{
    LogCapture log;
    TempDir dir;
    // Only a space separates the name, and the file exists: bumping works.
    // Without any separator nothing can be derived.
    std::string here = fs::current_path().string();
    fs::current_path(dir.Root());
    WriteAll("taken.img", {1});
    LocalDisk out(nullptr);
    std::wstring path = L"taken.img";
    const dux::Error refused = out.CreateOutputImage(path, 16, IMAGE_TYPE_RAW, nullptr);
    EXPECT_EQ(refused.Code(), ImageStatus::CreateFailed);
    EXPECT_EQ(out.GetImage(), nullptr);
    fs::current_path(here);
    EXPECT_EQ(refused.Reason(), L"The output name taken.img is taken, and no free name can be made from it: it needs "
                                L"a file name with an extension (name.vhdx gives name(1).vhdx).");
}

TEST(LocalEndpoint, InputByExtensionIgnoringCase)
{
    LogCapture log;
    TempDir dir;
    {
        LocalDisk out(nullptr);
        std::wstring path = dir.WPath("DISK.VHDX");
        ASSERT_EQ(out.CreateOutputImage(path, 2048, IMAGE_TYPE_VHDX_FIXED, nullptr).Code(), 0);
        ASSERT_EQ(out.Flush().Code(), 0);
    }
    LocalDisk in(nullptr);
    ASSERT_EQ(in.CreateInputImage(dir.WPath("DISK.VHDX"), nullptr).Code(), 0);
    EXPECT_EQ(in.GetImageType(), IMAGE_TYPE_VHDX_FIXED);
    // Read-only: the input cannot be written.
    uint8_t buf[512] = {1};
    EXPECT_NE(in.Write(buf, 0, 1, false).Code(), 0);

    WriteAll(dir.Path("disk.iso"), std::vector<uint8_t>(4096));
    EXPECT_EQ(in.CreateInputImage(dir.WPath("disk.iso"), nullptr).Code(), ImageStatus::NoImageClass);
    EXPECT_EQ(in.GetImage(), nullptr);
    EXPECT_EQ(in.CreateInputImage(dir.WPath("noext"), nullptr).Code(), ImageStatus::NoImageClass);

    // A missing file: the image stays and its failure names the file and
    // the reason.
    const dux::Error missing = in.CreateInputImage(dir.WPath("missing.img"), nullptr);
    EXPECT_EQ(missing.Code(), ImageStatus::FileExists);
    EXPECT_EQ(missing.Reason(), dir.WPath("missing.img") + L": No such file or directory");
}

TEST(LocalEndpoint, QemuMadeVersion2Qcow2OpensThroughVersion3Class)
{
    TempDir dir;
    std::string path = dir.Path("v2.qcow2");
    ASSERT_EQ(RunCommand("qemu-img create -q -f qcow2 -o compat=0.10 " + path + " 1M"), 0);
    LocalDisk in(nullptr);
    ASSERT_EQ(in.CreateInputImage(dir.WPath("v2.qcow2"), nullptr).Code(), 0);
    EXPECT_EQ(in.GetImageType(), IMAGE_TYPE_QCOW2_V3);
    EXPECT_EQ(in.GetSectorCount(), 2048u);
}

TEST(LocalEndpoint, TypesWithoutClassAndActivateMode)
{
    LogCapture log;
    TempDir dir;
    LocalDisk disk(nullptr);
    const dux::Error unopened = disk.ActivateMode();
    EXPECT_EQ(unopened.Code(), ImageStatus::NotOpen);
    EXPECT_EQ(unopened.Reason(), L"the boot repair has no image: none was created");
    for (uint32_t type : {0u, 6u, 19u, 200u}) {
        std::wstring path = dir.WPath("x.img");
        const dux::Error refused = disk.CreateOutputImage(path, 16, ImageFileType(type), nullptr);
        EXPECT_EQ(refused.Code(), ImageStatus::NoImageClass);
        EXPECT_NE(refused.Reason().find(L"No local image of type " + std::to_wstring(type) + L" can be made"),
                  std::wstring::npos);
        EXPECT_EQ(disk.GetImage(), nullptr);
        EXPECT_FALSE(fs::exists(dir.Path("x.img")));
    }

    struct Case {
        ImageFileType type;
        const char* name;
        int32_t status;
    } cases[] = {
        {IMAGE_TYPE_VDI_GROWABLE, "a.vdi", ImageStatus::NoImageClass},
        {IMAGE_TYPE_VDI_PREALLOCATED, "b.vdi", ImageStatus::NoImageClass},
        {IMAGE_TYPE_QCOW2_V2, "c.qcow2", ImageStatus::NotSupported},
        {IMAGE_TYPE_QCOW2_V3, "d.qcow2", ImageStatus::NotSupported},
        {IMAGE_TYPE_RAW, "e.img", ImageStatus::NotSupported},
    };
    for (const Case& c : cases) {
        std::wstring path = dir.WPath(c.name);
        ASSERT_EQ(disk.CreateOutputImage(path, 2048, c.type, nullptr).Code(), 0) << c.name;
        EXPECT_EQ(disk.GetImageType(), c.type);
        EXPECT_EQ(disk.ActivateMode().Code(), c.status) << c.name;
    }
}

// The repair of a VMDK output: refused until a repair is installed, then
// run on the endpoint's image.
void ExpectVmdkRepair(LocalDisk& disk)
{
    EXPECT_EQ(disk.ActivateMode().Code(), ImageStatus::NotSupported); // no repair installed
    IImageFile* seen = nullptr;
    SetBootRepairHooks({[&](IImageFile* image) {
                            seen = image;
                            return 0;
                        },
                        nullptr});
    EXPECT_EQ(disk.ActivateMode().Code(), 0);
    EXPECT_EQ(seen, disk.GetImage());
    SetBootRepairHooks({});
}

TEST(LocalEndpoint, VmdkTypesAndTheirRepair)
{
    TempDir dir;
    LocalDisk disk(nullptr);
    std::wstring thin = dir.WPath("thin.vmdk");
    // A thin disk for an ESXi datastore cannot be made locally.
    EXPECT_EQ(disk.CreateOutputImage(thin, 2048, IMAGE_TYPE_VMDK_ESX_THIN, nullptr).Code(), ImageStatus::NotSupported);
    std::wstring path = dir.WPath("sys.vmdk");
    ASSERT_EQ(disk.CreateOutputImage(path, 2048, IMAGE_TYPE_VMDK_GROWABLE, nullptr).Code(), 0);
    ASSERT_EQ(disk.Flush().Code(), 0);
    ExpectVmdkRepair(disk);
}

// A pre-allocated disk for an ESXi datastore made locally reports the ESX
// flat type, which is a VMDK: its repair goes through the VMDK road.
TEST(LocalEndpoint, EsxFlatOutputIsRepairedAsVmdk)
{
    TempDir dir;
    LocalDisk disk(nullptr);
    std::wstring path = dir.WPath("esx.vmdk");
    ASSERT_EQ(disk.CreateOutputImage(path, 2048, IMAGE_TYPE_VMDK_ESX_PREALLOCATED, nullptr).Code(), 0);
    ASSERT_EQ(disk.Flush().Code(), 0);
    ASSERT_EQ(disk.GetImageType(), IMAGE_TYPE_VMDK_VMFS_FLAT);
    ExpectVmdkRepair(disk);
}

TEST(LocalEndpoint, GrowableVdiOutputStaysSmall)
{
    TempDir dir;
    LocalDisk out(nullptr);
    std::wstring path = dir.WPath("g.vdi");
    ASSERT_EQ(out.CreateOutputImage(path, 2097152, IMAGE_TYPE_VDI_GROWABLE, nullptr).Code(), 0); // 1 GiB
    ASSERT_EQ(out.Flush().Code(), 0);
    EXPECT_LT(fs::file_size(dir.Path("g.vdi")), 8u << 20);
}

// The hidden folders of unfinished outputs that a killed run left beside the
// output name: a run of the same name removes those that are plainly its
// own (its owner file names the output and no running writer holds it), and
// keeps every other. A long name is shortened in the folder's name, so two
// long names can share a folder pattern: the owner file tells them apart.
TEST(LocalEndpoint, LeftoversOfKilledRunsOfTheSameNameAreRemoved)
{
    const std::string longName = std::string(250 - 4, 'n') + ".img";
    const std::string longPrefix = "." + longName.substr(0, 255 - 16) + ".partial-";
    const std::string otherLong = std::string(250 - 5, 'n') + "x.img"; // the same shortened prefix
    struct Leftover {
        const char* what;
        std::string output; // the name the run asks for
        std::string folder; // the leftover's name
        std::string owner; // the owner file's first line; empty: no owner file
        bool held; // its writer still runs
        bool removed;
    } cases[] = {
        {"killed run", "out.img", ".out.img.partial-Ab12Cd", "out.img", false, true},
        {"killed run of a long name", longName, longPrefix + "Xy34Zw", longName, false, true},
        {"running writer", "out.img", ".out.img.partial-Ab12Cd", "out.img", true, false},
        {"another long name", longName, longPrefix + "Xy34Zw", otherLong, false, false},
        {"no owner file", "out.img", ".out.img.partial-Ab12Cd", "", false, false},
        {"another output", "out.img", ".other.img.partial-Ab12Cd", "other.img", false, false},
        {"not the pattern", "out.img", ".out.img.partial-Ab12Cd-kept", "out.img", false, false},
    };
    for (const Leftover& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string leftover = dir.Path(c.folder);
        fs::create_directory(leftover);
        WriteAll(leftover + "/" + c.output, std::vector<uint8_t>(4096, 1));
        int held = -1;
        if (!c.owner.empty()) {
            const std::string text = c.owner + "\n4242\n";
            WriteAll(leftover + "/.owner", std::vector<uint8_t>(text.begin(), text.end()));
            if (c.held) {
                held = open((leftover + "/.owner").c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_EQ(flock(held, LOCK_EX), 0);
            }
        }
        LogCapture log;
        LocalDisk out(nullptr);
        std::wstring path = dux_formats::Utf8ToWide(dir.Path(c.output));
        ASSERT_EQ(out.CreateOutputImage(path, 16, IMAGE_TYPE_RAW, nullptr).Code(), 0);
        EXPECT_EQ(fs::exists(leftover), !c.removed);
        if (c.removed) {
            EXPECT_TRUE(log.Contains("left by an unfinished run (process 4242) of the output")) << log.Text();
        } else if (!c.held && c.folder.rfind(".out.img.partial-", 0) == 0 && c.folder.size() == 23) {
            EXPECT_TRUE(log.Contains("is kept")) << log.Text();
        }
        ASSERT_EQ(out.Flush().Code(), 0);
        EXPECT_TRUE(fs::exists(dir.Path(c.output)));
        if (held >= 0)
            close(held);
    }
    // A link of that pattern is not followed: the folder it names stays whole.
    TempDir dir;
    fs::create_directory(dir.Path("elsewhere"));
    WriteAll(dir.Path("elsewhere/.owner"), {'o', 'u', 't', '.', 'i', 'm', 'g', '\n'});
    fs::create_directory_symlink(dir.Path("elsewhere"), dir.Path(".out.img.partial-Ab12Cd"));
    LocalDisk out(nullptr);
    std::wstring path = dir.WPath("out.img");
    ASSERT_EQ(out.CreateOutputImage(path, 16, IMAGE_TYPE_RAW, nullptr).Code(), 0);
    EXPECT_TRUE(fs::exists(dir.Path(".out.img.partial-Ab12Cd/.owner")));
}

// Nothing is ever written under the final name: where the hidden folder
// cannot be made, the output is refused with the reason.
TEST(LocalEndpoint, WithoutItsHiddenFolderNoOutputIsMade)
{
    TempDir dir;
    LocalDisk out(nullptr);
    std::wstring path = dir.WPath("missing/out.vhdx");
    const dux::Error failure = out.CreateOutputImage(path, 2048, IMAGE_TYPE_VHDX_DYNAMIC, nullptr);
    EXPECT_EQ(failure.Code(), ImageStatus::CreateFailed);
    EXPECT_EQ(failure.Reason(), L"The output " + path + L" cannot be written: its temporary folder in " +
                                    dir.WPath("missing") + L" could not be made: No such file or directory");
    EXPECT_FALSE(fs::exists(dir.Path("missing")));
}

// The progress callback reaches the job's window.
TEST(LocalEndpoint, ProgressCallbackPostsToTheWindow)
{
    struct Window : IJobWindow {
        std::vector<int> seen;
        void PostProgress(int percent) override { seen.push_back(percent); }
        void PostStatus(int, const std::wstring&) override { }
    } window;
    auto progress = MakeProgressCallback(&window);
    progress(40);
    progress(100);
    EXPECT_EQ(window.seen, (std::vector<int>{40, 100}));
    MakeProgressCallback(nullptr)(5); // no window: nothing happens
}

} // namespace
