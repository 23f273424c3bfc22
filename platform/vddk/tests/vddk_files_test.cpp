// The files a disk names: every extent and parent is a regular file inside
// the folder of the disk (the datastore for a datastore path). A named pipe
// is refused at once instead of blocking the open, and a link that leads
// out of the folder is refused with the names involved instead of being read.
#include "vddk/VmdkDisk.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace fs = std::filesystem;
using w32::testing::TempDir;
using w32::testing::writeFile;

namespace {

// A flat disk of 2048 sectors: its descriptor names extent (a flat file)
// and, with a parent hint, a parent of CID 0a0a0a0a.
std::string FlatDescriptor(const std::string& extent, const std::string& parentHint = std::string())
{
    std::string d = "# Disk DescriptorFile\nversion=1\nCID=12345678\n";
    d += parentHint.empty() ? "parentCID=ffffffff\n" : "parentCID=0a0a0a0a\n";
    d += "createType=\"monolithicFlat\"\n";
    if (!parentHint.empty())
        d += "parentFileNameHint=\"" + parentHint + "\"\n";
    d += "\nRW 2048 FLAT \"" + extent + "\" 0\n";
    return d;
}

std::string ParentDescriptor(const std::string& extent)
{
    std::string d = FlatDescriptor(extent);
    d.replace(d.find("CID=12345678"), 12, "CID=0a0a0a0a");
    return d;
}

void WriteFlat(const std::string& path, char fill = 'd') { writeFile(path, std::string(2048 * 512, fill)); }

struct Opened {
    VixError code;
    std::string reason;
    std::unique_ptr<vddk::Disk> disk;
};

Opened Open(const std::string& path, const std::string& within = std::string())
{
    Opened o;
    o.code = vddk::Disk::Open(path, false, &o.disk, within);
    o.reason = vddk::LastDetail(o.code);
    return o;
}

class DiskFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_dir.file("vm"));
        fs::create_directories(m_dir.file("elsewhere"));
        WriteFlat(Vm("disk-flat.vmdk"));
        writeFile(m_dir.file("elsewhere/secret"), std::string(2048 * 512, 's'));
    }
    std::string Vm(const std::string& name) const { return m_dir.file("vm/" + name); }
    std::string Real(const std::string& path) const { return fs::canonical(path).string(); }

    TempDir m_dir{"vddkfiles"};
};

// Before the check, open() of a pipe without a writer never returned: each
// case here hung the test until its time ran out.
TEST_F(DiskFiles, NamedPipesAreRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(Vm("pipe.vmdk").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Vm("pipe-flat.vmdk").c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string descriptor; // empty: open the pipe itself
    };
    const Case cases[] = {
        {"the disk itself", ""},
        {"an extent", FlatDescriptor("pipe-flat.vmdk")},
        {"the parent", FlatDescriptor("disk-flat.vmdk", "pipe.vmdk")},
    };
    for (const auto& c : cases) {
        std::string path = Vm("pipe.vmdk");
        if (!c.descriptor.empty()) {
            path = Vm("child.vmdk");
            writeFile(path, c.descriptor);
        }
        Opened o = Open(path);
        EXPECT_EQ(o.code, VIX_E_INCORRECT_FILE_TYPE) << c.what;
        EXPECT_NE(o.reason.find("is a named pipe, not a regular file"), std::string::npos)
            << c.what << ": " << o.reason;
        EXPECT_EQ(o.disk, nullptr) << c.what;
    }
    // A folder in place of an extent is refused the same way.
    fs::create_directories(Vm("folder-flat.vmdk"));
    writeFile(Vm("child.vmdk"), FlatDescriptor("folder-flat.vmdk"));
    Opened o = Open(Vm("child.vmdk"));
    EXPECT_EQ(o.code, VIX_E_INCORRECT_FILE_TYPE);
    EXPECT_NE(o.reason.find("folder-flat.vmdk is a folder"), std::string::npos) << o.reason;
    // So is one of the descriptor's removal.
    EXPECT_EQ(vddk::Disk::Unlink(Vm("pipe.vmdk")), VIX_E_INCORRECT_FILE_TYPE);
    EXPECT_TRUE(fs::exists(Vm("pipe.vmdk")));
}

TEST_F(DiskFiles, LinksThatLeaveTheFolderAreRefused)
{
    const std::string secret = Real(m_dir.file("elsewhere/secret"));
    const std::string folder = Real(m_dir.file("vm"));
    fs::create_symlink(secret, Vm("out-flat.vmdk"));
    fs::create_symlink("../elsewhere/secret", Vm("relative-flat.vmdk"));
    fs::create_directories(Vm("sub"));
    fs::create_symlink("../../elsewhere", Vm("sub/up"));
    writeFile(m_dir.file("elsewhere/parent.vmdk"), ParentDescriptor("secret"));
    fs::create_symlink(m_dir.file("elsewhere/parent.vmdk"), Vm("parent-link.vmdk"));
    struct Case {
        const char* what;
        std::string descriptor;
        std::string named; // the name the refusal quotes
        std::string leadsTo;
    };
    const Case cases[] = {
        {"extent linked by absolute path", FlatDescriptor("out-flat.vmdk"), "extent file \"out-flat.vmdk\"", secret},
        {"extent linked by relative path", FlatDescriptor("relative-flat.vmdk"), "extent file \"relative-flat.vmdk\"",
         secret},
        {"extent behind a linked folder", FlatDescriptor("sub/up/secret"), "extent file \"sub/up/secret\"", secret},
        {"parent linked out", FlatDescriptor("disk-flat.vmdk", "parent-link.vmdk"), "parent \"parent-link.vmdk\"",
         Real(m_dir.file("elsewhere/parent.vmdk"))},
        {"parent by absolute path", FlatDescriptor("disk-flat.vmdk", m_dir.file("elsewhere/parent.vmdk")),
         "parent \"" + m_dir.file("elsewhere/parent.vmdk") + "\"", Real(m_dir.file("elsewhere/parent.vmdk"))},
        {"parent above the folder", FlatDescriptor("disk-flat.vmdk", "../elsewhere/parent.vmdk"),
         "parent \"../elsewhere/parent.vmdk\"", Real(m_dir.file("elsewhere/parent.vmdk"))},
    };
    for (const auto& c : cases) {
        writeFile(Vm("child.vmdk"), c.descriptor);
        Opened o = Open(Vm("child.vmdk"));
        EXPECT_EQ(o.code, VIX_E_INVALID_ARG) << c.what;
        EXPECT_EQ(o.disk, nullptr) << c.what;
        EXPECT_NE(o.reason.find(c.named), std::string::npos) << c.what << ": " << o.reason;
        EXPECT_NE(o.reason.find("leads to " + c.leadsTo + ", outside " + folder), std::string::npos)
            << c.what << ": " << o.reason;
    }
}

TEST_F(DiskFiles, LinksAndParentsInsideTheFolderAreRead)
{
    fs::create_symlink("disk-flat.vmdk", Vm("linked-flat.vmdk"));
    fs::create_directories(Vm("base"));
    WriteFlat(Vm("base/parent-flat.vmdk"), 'p');
    writeFile(Vm("base/parent.vmdk"), ParentDescriptor("parent-flat.vmdk"));
    const std::string cases[] = {
        FlatDescriptor("linked-flat.vmdk"),
        FlatDescriptor("disk-flat.vmdk", "base/parent.vmdk"),
        FlatDescriptor("disk-flat.vmdk", Vm("base/parent.vmdk")),
    };
    for (const auto& descriptor : cases) {
        writeFile(Vm("child.vmdk"), descriptor);
        Opened o = Open(Vm("child.vmdk"));
        ASSERT_EQ(o.code, VIX_OK) << o.reason << "\n" << descriptor;
        uint8_t sector[512];
        ASSERT_EQ(o.disk->Read(0, 1, sector), VIX_OK);
        EXPECT_EQ(sector[0], 'd');
        o.disk->Close();
    }
}

// The plain range of a flat extent is the file Open checked (a link inside
// the folder: the file it leads to), at the extent's offset, cut at the
// extent's end; other extents and writes into a disk opened for reading have none.
TEST_F(DiskFiles, PlainRangesAreTheFilesOpenChecked)
{
    fs::create_symlink("disk-flat.vmdk", Vm("linked-flat.vmdk"));
    WriteFlat(Vm("second-flat.vmdk"), 'e');
    writeFile(Vm("two.vmdk"), "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                              "createType=\"twoGbMaxExtentFlat\"\n\nRW 1024 FLAT \"linked-flat.vmdk\" 1024\n"
                              "RW 2048 ZERO\nRW 2048 FLAT \"second-flat.vmdk\" 0\n");
    Opened o = Open(Vm("two.vmdk"));
    ASSERT_EQ(o.code, VIX_OK) << o.reason;
    struct Case {
        uint64_t sector, count;
        VixError code;
        uint64_t offset, run; // bytes into the extent's file, sectors in the extent
        const char* file; // the file the descriptor leads to
    } cases[] = {
        {0, 4096, VIX_OK, 1024 * 512, 1024, "disk-flat.vmdk"},
        {1000, 10, VIX_OK, 2024 * 512, 10, "disk-flat.vmdk"},
        {1024, 1, VIX_E_NOT_SUPPORTED, 0, 0, nullptr}, // the ZERO extent
        {3072, 2048, VIX_OK, 0, 2048, "second-flat.vmdk"},
        {2000, 3000, VIX_E_NOT_SUPPORTED, 0, 0,
         nullptr}, // starts in the ZERO extent     {5119, 1, VIX_OK, 2047 * 512, 1, "second-flat.vmdk"},
        {5120, 1, VIX_E_DISK_OUTOFRANGE, 0, 0, nullptr},
        {5000, 121, VIX_E_DISK_OUTOFRANGE, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sector);
        int fd = -1;
        uint64_t offset = 0, run = 0;
        EXPECT_EQ(o.disk->PlainRange(c.sector, c.count, false, &fd, &offset, &run), c.code);
        if (c.code != VIX_OK)
            continue;
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(run, c.run);
        struct stat opened {
        }, named{};
        ASSERT_EQ(fstat(fd, &opened), 0);
        ASSERT_EQ(stat(Vm(c.file).c_str(), &named), 0);
        EXPECT_EQ(opened.st_ino, named.st_ino);
        EXPECT_EQ(opened.st_dev, named.st_dev);
    }
    // Opened for reading: no range to write into.
    int fd = -1;
    uint64_t offset = 0, run = 0;
    EXPECT_EQ(o.disk->PlainRange(0, 1, true, &fd, &offset, &run), VIX_E_NOT_SUPPORTED);
    o.disk->Close();
    EXPECT_EQ(o.disk->PlainRange(0, 1, false, &fd, &offset, &run), VIX_E_FAIL); // closed
    // Opened for writing, an extent marked read only still has none.
    writeFile(Vm("ro.vmdk"), "# Disk DescriptorFile\nversion=1\nCID=12345678\nparentCID=ffffffff\n"
                             "createType=\"twoGbMaxExtentFlat\"\n\nRDONLY 2048 FLAT \"disk-flat.vmdk\" 0\n"
                             "RW 2048 FLAT \"second-flat.vmdk\" 0\n");
    std::unique_ptr<vddk::Disk> writable;
    ASSERT_EQ(vddk::Disk::Open(Vm("ro.vmdk"), true, &writable), VIX_OK) << vddk::LastDetail(VIX_E_FAIL);
    EXPECT_EQ(writable->PlainRange(0, 1, true, &fd, &offset, &run), VIX_E_NOT_SUPPORTED);
    EXPECT_EQ(writable->PlainRange(2048, 1, true, &fd, &offset, &run), VIX_OK);
    writable->Close();
}

// A datastore path's files lie in the datastore: the folder of the disk may
// be deeper, and its parent beside it, but nothing leaves the datastore.
TEST_F(DiskFiles, DatastoreFilesStayInTheDatastore)
{
    const std::string store = m_dir.file("vm");
    fs::create_directories(Vm("clone"));
    fs::create_directories(Vm("base"));
    WriteFlat(Vm("base/parent-flat.vmdk"), 'p');
    writeFile(Vm("base/parent.vmdk"), ParentDescriptor("parent-flat.vmdk"));
    WriteFlat(Vm("clone/clone-flat.vmdk"));
    writeFile(Vm("clone/clone.vmdk"), FlatDescriptor("clone-flat.vmdk", "../base/parent.vmdk"));
    Opened o = Open(Vm("clone/clone.vmdk"), store);
    ASSERT_EQ(o.code, VIX_OK) << o.reason;
    o.disk->Close();

    fs::create_symlink(m_dir.file("elsewhere/secret"), Vm("clone/out-flat.vmdk"));
    writeFile(Vm("clone/out.vmdk"), FlatDescriptor("out-flat.vmdk"));
    fs::create_symlink(m_dir.file("elsewhere/secret"), Vm("linked.vmdk"));
    writeFile(Vm("clone/up.vmdk"), FlatDescriptor("clone-flat.vmdk", "../../elsewhere/secret"));
    for (const char* disk : {"clone/out.vmdk", "linked.vmdk", "clone/up.vmdk"}) {
        o = Open(Vm(disk), store);
        EXPECT_EQ(o.code, VIX_E_INVALID_ARG) << disk;
        EXPECT_NE(o.reason.find("outside " + Real(store)), std::string::npos) << disk << ": " << o.reason;
    }
}

} // namespace
