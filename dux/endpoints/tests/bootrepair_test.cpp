// The boot configuration repair on stores built with the hive tools
// (hivexsh writes them, hivexget reads the result back): the store itself,
// a VMDK whose volumes are folders, and an attached disk of this system.
#include "dux/endpoints/BootRepair.h"

#include "dux/formats/tests/TestSupport.h"
#include "dux/endpoints/tests/endpoint_fixture.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/VmwareFile.h"
#include "support/ByteOrder.h"

#include <unistd.h>

using namespace disk_test;

namespace {

// The boot manager's object carries the fixed id that Windows boot stores use for it; the other
// two ids are the tests' own.
const char* const kBootMgr = "{9dea862c-5cdd-4e70-acc1-f32b344d4795}";
const char* const kSystem = "{1a2b3c4d-0000-4000-8000-000000000001}";
const char* const kRecovery = "{1a2b3c4d-0000-4000-8000-000000000002}";

// An empty hive: the base block, and one bin with the root key, its
// security record and a free cell.
void WriteEmptyHive(const std::string& path, size_t padTo = 0)
{
    std::vector<uint8_t> file(8192, 0);
    uint8_t* base = file.data();
    uint8_t* bin = file.data() + 4096;
    // Cell offsets count from the bin's start. The bin header takes 32 bytes, so the cells lie at
    // 32, 120 and 160. A negative size marks a cell in use: -88 for the key, -40 for the security
    // record; the free cell gets the positive rest, 4096 - 160 = 3936.
    const uint32_t nk = 0x20, sk = nk + 88, freeCell = sk + 40;
    memcpy(bin, "hbin", 4);
    support::store_le32(bin + 8, 4096);
    support::store_le32(bin + nk, uint32_t(-88));
    uint8_t* key = bin + nk + 4;
    memcpy(key, "nk", 2);
    support::store_le16(key + 2, 0x2C); // root, not deletable, ASCII name
    // The words from byte 16 of the key on: no subkeys and no values, 0xFFFFFFFF for a missing
    // list or class, and in the eighth place the offset of the security cell.
    const uint32_t fields[] = {0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, sk, 0xFFFFFFFF};
    for (size_t i = 0; i < 9; ++i)
        support::store_le32(key + 16 + 4 * i, fields[i]);
    support::store_le16(key + 72, 4);
    memcpy(key + 76, "ROOT", 4);
    support::store_le32(bin + sk, uint32_t(-40));
    uint8_t* security = bin + sk + 4;
    memcpy(security, "sk", 2);
    support::store_le32(security + 4, sk);
    support::store_le32(security + 8, sk);
    support::store_le32(security + 12, 1);
    support::store_le32(security + 16, 20);
    security[20] = 1;
    support::store_le16(security + 22, 0x8000); // self-relative, nothing in it
    support::store_le32(bin + freeCell, 4096 - freeCell);
    memcpy(base, "regf", 4);
    // The first two words are the sequence numbers; equal values mark a hive whose last write was
    // completed.
    const uint32_t header[] = {1, 1, 0, 0, 1, 3, 0, 1, nk, 4096, 1};
    for (size_t i = 0; i < 11; ++i)
        support::store_le32(base + 4 + 4 * i, header[i]);
    // The checksum is the XOR of the first 127 words and lies in the 128th, at byte 508, so it has
    // to come after the header fields.
    uint32_t sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum ^= support::load_le32(base + 4 * i);
    support::store_le32(base + 508, sum);
    // Padding only lengthens the file; the header still says 4096 bytes of bins, so the extra
    // zeros lie outside the hive's data.
    file.resize(std::max(file.size(), padTo), 0);
    WriteAll(path, file);
}

struct StoreObject {
    std::string id;
    uint32_t type;
    const char* description; // null: no description element
};

// A store with these objects, written by hivexsh.
void MakeStore(const std::string& path, const std::vector<StoreObject>& objects, size_t padTo = 0)
{
    WriteEmptyHive(path, padTo);
    // The shell passes this text to printf, which turns the escapes into line ends and single
    // backslashes. An id or description must therefore hold no single quote and no percent sign.
    std::string script = "add Objects\\n";
    for (const auto& o : objects) {
        char type[16];
        snprintf(type, sizeof type, "0x%08x", o.type);
        std::string at = "cd \\\\Objects\\n";
        script += at + "add " + o.id + "\\ncd " + o.id + "\\nadd Description\\nadd Elements\\ncd Description\\n" +
                  "setval 1\\nType\\ndword:" + type + "\\n";
        if (o.description)
            script += at + "cd " + o.id +
                      "\\ncd Elements\\nadd 12000004\\ncd 12000004\\nsetval 1\\nElement\\nstring:" + o.description +
                      "\\n";
    }
    script += "commit\\n";
    std::string output;
    ASSERT_EQ(RunCommand("printf '" + script + "' | hivexsh -w " + path, &output), 0) << output;
}

// hivexget of one value of an object's element ("" and a failure when missing).
std::string ElementOf(const std::string& path, const std::string& id, const std::string& element)
{
    std::string output;
    // A missing element and an empty value both come back as an empty string, which lets
    // StoreCases check for no sequence with the same comparison.
    if (RunCommand("hivexget " + path + " '\\Objects\\" + id + "\\Elements\\" + element + "' Element", &output) != 0)
        return "";
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r'))
        output.pop_back();
    return output;
}

// Standard error of the code under test, read back.
class StderrCapture {
public:
    StderrCapture() : m_file(std::tmpfile()), m_saved(dup(2))
    {
        // Text still buffered for the old standard error goes out before the switch, or it would
        // land in the capture.
        fflush(stderr);
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture()
    {
        Restore();
        fclose(m_file);
    }
    std::string Text()
    {
        Restore();
        std::string text;
        rewind(m_file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, n);
        return text;
    }

private:
    void Restore()
    {
        // Text and the destructor both come here; after the first time m_saved is -1 and the rest
        // is skipped.
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }
    FILE* m_file;
    int m_saved;
};

class BootRepair : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (w32::testing::findProgram("hivexsh").empty() || w32::testing::findProgram("hivexget").empty())
            GTEST_SKIP() << "the hive tools (hivexsh, hivexget) are not installed";
        InstallBootRepair();
        // The repair makes its MountPoint_ folders in the working folder, so each test gets a
        // folder of its own to look through afterwards.
        ASSERT_EQ(chdir(m_dir.Path("").c_str()), 0);
    }
    void TearDown() override { chdir("/"); }
    std::wstring Store(const char* name) { return m_dir.WPath(name); }

    TempDir m_dir;
};

TEST_F(BootRepair, StoreCases)
{
    const uint32_t loader = 0x10200003, manager = 0x10100002;
    // The cases pin the search: the description is matched with its case, and a loader without a
    // description ends the search with 1168 although a matching one follows it. The failing cases
    // also expect that no boot sequence was written.
    struct Case {
        const char* name;
        std::vector<StoreObject> objects;
        int32_t result;
        const char* line; // on standard error
        const char* sequence; // the boot sequence afterwards ("" none)
    } cases[] = {
        {"recovery second",
         {{kBootMgr, manager, "Windows Boot Manager"},
          {kSystem, loader, "Windows 10"},
          {kRecovery, loader, "Windows Recovery Environment"}},
         0,
         "",
         kRecovery},
        {"lower case only",
         {{kBootMgr, manager, "Windows Boot Manager"},
          {kSystem, loader, "Windows 10"},
          {kRecovery, loader, "windows recovery"}},
         -1,
         "Failed to get System Recovery Loader object.",
         ""},
        {"no description first",
         {{kBootMgr, manager, "Windows Boot Manager"},
          {kSystem, loader, nullptr},
          {kRecovery, loader, "Windows Recovery Environment"}},
         1168,
         "",
         ""},
        {"no boot manager",
         {{kSystem, loader, "Windows 10"}, {kRecovery, loader, "Windows Recovery Environment"}},
         -1,
         "Failed to get BootMgr object.",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = m_dir.Path("BCD");
        MakeStore(path, c.objects);
        // Begins after MakeStore, since the programs it runs inherit descriptor 2 and could add
        // their own messages to the text compared below; Text ends the capture before hivexget
        // runs.
        StderrCapture err;
        EXPECT_EQ(ActivateRepairModeInBCD(dux_formats::Utf8ToWide(path)), c.result);
        EXPECT_EQ(err.Text(), c.line);
        EXPECT_EQ(ElementOf(path, kBootMgr, "24000002"), c.sequence);
    }
    StderrCapture err;
    EXPECT_EQ(ActivateRepairModeInBCD(Store("missing")), 110);
    EXPECT_EQ(err.Text(), "Failed to get BcdStore class.");
}

// The VMDK road: volumes as folders of the disk library.
class BootRepairVmdk : public BootRepair {
protected:
    void SetUp() override
    {
        BootRepair::SetUp();
        // A skip returns only from the base SetUp, so it has to be looked for here before the disk
        // is made.
        if (IsSkipped())
            return;
        m_volumeRoot.emplace("VIXMNTAPI_VOLUME_ROOT", m_dir.Path("volumes"));
        fs::create_directories(m_dir.Path("volumes/sys.vmdk/1"));
        fs::create_directories(m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot"));
        ASSERT_EQ(m_disk.Create(m_dir.WPath("sys.vmdk").c_str(), 16384, monolithicSparse, nullptr, nullptr).Code(), 0);
        std::vector<uint8_t> mbr(512, 0);
        // Start and length in sectors of two partitions, 2048 to 6143 and 8192 to 12287, inside
        // the disk's 16384. The table begins at byte 446 with 16 bytes an entry: for the second,
        // type at 466, start at 470, length at 474.
        const uint32_t parts[2][2] = {{2048, 4096}, {8192, 4096}};
        for (int i = 0; i < 2; ++i) {
            mbr[446 + i * 16 + 4] = 0x07;
            support::store_le32(&mbr[446 + i * 16 + 8], parts[i][0]);
            support::store_le32(&mbr[446 + i * 16 + 12], parts[i][1]);
        }
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        ASSERT_EQ(m_disk.Write(mbr.data(), 0, 1, false).Code(), 0);
    }
    void TearDown() override
    {
        m_volumeRoot.reset();
        BootRepair::TearDown();
    }
    // Nothing of the repair is left in the working folder.
    void ExpectNoTemporaryFiles()
    {
        for (const auto& entry : fs::directory_iterator(m_dir.Path("")))
            EXPECT_EQ(entry.path().filename().string().rfind("MountPoint_", 0), std::string::npos) << entry.path();
    }

    VMwareFile m_disk;
    std::optional<w32::testing::ScopedEnv> m_volumeRoot;
};

TEST_F(BootRepairVmdk, LargeEfiStoreIsRepairedInPlace)
{
    std::string store = m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot/BCD");
    MakeStore(store,
              {{kBootMgr, 0x10100002, "Windows Boot Manager"},
               {kSystem, 0x10200003, "Windows 10"},
               {kRecovery, 0x10200003, "Windows Recovery Environment"}},
              60000);
    // Makes sure the padding really put the store above 51200 bytes; with a smaller file the test
    // would not cover a large store.
    ASSERT_GT(fs::file_size(store), 51200u);
    EXPECT_EQ(GetBootRepairHooks().ActivateRepairMode(&m_disk), 0);
    EXPECT_EQ(ElementOf(store, kBootMgr, "24000002"), kRecovery);
    // The repair must change the store where it lies and leave no copy under Boot or Microsoft at
    // the volume's root.
    EXPECT_FALSE(fs::exists(m_dir.Path("volumes/sys.vmdk/2/Boot")));
    EXPECT_FALSE(fs::exists(m_dir.Path("volumes/sys.vmdk/2/Microsoft")));
    ExpectNoTemporaryFiles();
}

TEST_F(BootRepairVmdk, StoreThatIsNoHiveStaysAsItWas)
{
    std::string store = m_dir.Path("volumes/sys.vmdk/2/EFI/Microsoft/Boot/BCD");
    std::vector<uint8_t> junk(3000, 0x5A);
    WriteAll(store, junk);
    StderrCapture err;
    EXPECT_EQ(ActivateRepairMode(&m_disk), 31);
    // The same first message came with 110 in StoreCases; here a second one follows it without a
    // line break, and the result is 31.
    EXPECT_EQ(err.Text(), "Failed to get BcdStore class.ActivateRepairModeInBCD is fail");
    EXPECT_TRUE(ReadAll(store) == junk);
    ExpectNoTemporaryFiles();
}

TEST_F(BootRepairVmdk, NoStoreOnAnyVolume)
{
    // Finding no store and failing to open one both give 31 on this road; on an attached disk a
    // missing store gives 1168.
    EXPECT_EQ(ActivateRepairMode(&m_disk), 31);
    ExpectNoTemporaryFiles();
    // Dismounted: the volumes can be mounted again.
    std::vector<std::string> volumes;
    EXPECT_EQ(m_disk.MountVolumes(volumes), 0);
    EXPECT_EQ(m_disk.DismountVolumes(volumes.size()), 0);
}

// The attached-disk road: the disks and volumes of this system come from a
// block-device tree of the test's own, the volumes' file systems are folders
// named as their mount points.
TEST_F(BootRepair, AttachedDiskSecondVolume)
{
    FakeDeviceTree tree;
    tree.AddDisk("sda", "8:0", 1 << 20);
    // The device numbers tie the parts together: 8:18 joins sdb2 to the folder mnt/two. sdb is the
    // second disk and is asked for as PhysicalDrive1.
    tree.AddDisk("sdb", "8:16", 1 << 20);
    tree.AddPartition("sdb", {"sdb1", 2048, 4096}, "8:17");
    tree.AddPartition("sdb", {"sdb2", 8192, 4096}, "8:18");
    // The first volume holds no store, so the search has to go on to the second.
    fs::create_directories(m_dir.Path("mnt/one/Windows"));
    fs::create_directories(m_dir.Path("mnt/two/Boot"));
    tree.AddMount("8:17", m_dir.Path("mnt/one"));
    tree.AddMount("8:18", m_dir.Path("mnt/two"));
    std::string store = m_dir.Path("mnt/two/Boot/BCD");
    MakeStore(store, {{kBootMgr, 0x10100002, "Windows Boot Manager"},
                      {kRecovery, 0x10200003, "Windows Recovery Environment"}});

    std::vector<std::wstring> volumes;
    EXPECT_EQ(GetDiskVolumes(L"\\\\.\\PhysicalDrive1", volumes), 0);
    EXPECT_EQ(volumes, (std::vector<std::wstring>{L"\\\\?\\Volume{sdb1}\\", L"\\\\?\\Volume{sdb2}\\"}));
    EXPECT_FALSE(IsVolumeOnDisk(L"\\\\?\\Volume{sdb1}\\", L"\\\\.\\physicaldrive0"));

    // The disk name is in capitals here, so the match may not depend on case.
    EXPECT_EQ(GetBootRepairHooks().ActivateRepairModeOnDisk(L"\\\\.\\PHYSICALDRIVE1"), 0);
    EXPECT_EQ(ElementOf(store, kBootMgr, "24000002"), kRecovery);
    for (const auto& entry : fs::directory_iterator(m_dir.Path("")))
        EXPECT_EQ(entry.path().filename().string().rfind("MountPoint_", 0), std::string::npos) << entry.path();
    EXPECT_TRUE(fs::exists(m_dir.Path("mnt/one/Windows"))); // the volumes themselves stay

    // A disk without a store: 1168, and the folder is gone too.
    EXPECT_EQ(ActivateRepairModeOnDisk(L"\\\\.\\PhysicalDrive0"), 1168);
    for (const auto& entry : fs::directory_iterator(m_dir.Path("")))
        EXPECT_EQ(entry.path().filename().string().rfind("MountPoint_", 0), std::string::npos) << entry.path();
}

TEST(BootRepairNames, MountPointNames)
{
    std::wstring dir = MakeMountPointDir(), name = MakeMountPointName();
    // 11 characters of prefix, 36 of GUID text without braces and, for the folder, a closing
    // backslash.
    EXPECT_EQ(dir.size(), 11 + 36 + 1u);
    EXPECT_EQ(dir.rfind(L"MountPoint_", 0), 0u);
    EXPECT_EQ(dir.back(), L'\\');
    EXPECT_EQ(name.size(), 11 + 36u);
    EXPECT_NE(dir.substr(0, 47), name);
    // The prefix itself has none of these letters, so the check shows that the hex digits are
    // capitals and that there are no braces.
    EXPECT_EQ(name.find_first_of(L"abcdef{}"), std::wstring::npos);
}

} // namespace
