// The console reading this machine's disks: a whole drive and one volume of
// a block-device tree of our own, and the names it does not find.
#include "dux/console/tests/RunProgram.h"
#include "dux/endpoints/tests/endpoint_fixture.h"

#include <gtest/gtest.h>

namespace {

// Builds a 16 MiB disk image with one FAT16 partition, registers both in a device tree of its own,
// and runs the console program on them by Windows device names. Each test gets a new fixture, so
// SetUp lays out the disk again before the program runs. One test copies the whole drive and
// compares bytes, one lists and copies the volume, and one checks the refusals.
class PhysicalSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        disk = tree.DevPath("sda");
        parts = disk_test::MakePartitionedImage(disk, 16 << 20, "label: dos\\nstart=2048,size=8192,type=c\\n", "sda");
        ASSERT_EQ(parts.size(), 1u);
        std::string volume = tree.DevPath("sda1");
        // The 4 MiB equal the partition's 8192 sectors of 512 bytes. One sector a cluster keeps
        // the cluster count above the 4085 that FAT16 needs; four sectors a cluster would leave
        // only about 2000.
        ASSERT_EQ(disk_test::RunCommand("truncate -s 4M " + volume + " && mkfs.fat -F 16 -s 1 -S 512 " + volume), 0);
        // The partition starts at sector 2048, so the file system goes in at byte 1048576.
        disk_test::CopyInto(volume, disk, 2048 * 512);
        // 32768 sectors of 512 bytes are the image's 16 MiB.
        tree.AddDisk("sda", "8:0", 32768, 512, "TEST DISK");
        tree.AddPartition("sda", parts[0], "8:1");
    }

    int Qemu(const std::string& command, std::string* out = nullptr) { return disk_test::RunCommand(command, out); }

    disk_test::FakeDeviceTree tree;
    console_test::TempDir work;
    std::string disk;
    std::vector<disk_test::FakePartition> parts;
};

TEST_F(PhysicalSource, WholeDriveIntoAGrowableImage)
{
    std::string target = work.Path("pc.qcow2");
    auto run = console_test::RunConsoleProgram(
        {"convert", "in_file_name=\\\\?\\PHYSICALDRIVE0", "out_file_name=" + target, "out_file_type=ft_qcow2_v3"},
        work);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string text;
    EXPECT_EQ(Qemu("qemu-img check -f qcow2 " + target, &text), 0) << text;
    std::string raw = work.Path("pc.raw");
    ASSERT_EQ(Qemu("qemu-img convert -f qcow2 -O raw " + target + " " + raw, &text), 0) << text;
    auto written = disk_test::ReadAll(raw);
    auto original = disk_test::ReadAll(disk);
    // Equal sizes also keep the comparison below inside both buffers.
    ASSERT_EQ(written.size(), original.size());
    // The partition table and the gap before the volume are copied raw, and
    // so is the volume's boot sector (in use by its file system).
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 2048 * 512 + 512, written.begin()));
}

TEST_F(PhysicalSource, OneVolumeByTheNameTheListPrints)
{
    auto list = console_test::RunConsoleProgram({"list", "object=ot_volumes"}, work);
    EXPECT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("Hard Disk0 \t "), std::string::npos) << list.out;
    EXPECT_NE(list.out.find(" \t \\\\?\\Volume{sda1}\\\n"), std::string::npos) << list.out;

    std::string target = work.Path("vol.vhd");
    // The case differs from the listed name on purpose: the lookup must ignore it.
    auto run = console_test::RunConsoleProgram(
        {"convert", "in_file_name=\\\\?\\volume{SDA1}\\", "out_file_name=" + target, "out_file_type=ft_vhd_growable"},
        work);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(console_test::fs::exists(target));
}

TEST_F(PhysicalSource, NamesThatAreNotFound)
{
    struct Case {
        const char* name;
        const char* first;
    } cases[] = {
        {"\\\\?\\PhysicalDrive7", "Disk not found. 7\n"},
        {"\\\\?\\Volume{sda1}", "Volume not found. \\\\?\\Volume{sda1}\n"},
    };
    for (const Case& c : cases) {
        auto run = console_test::RunConsoleProgram(
            {"convert", std::string("in_file_name=") + c.name, "out_file_name=o.img", "out_file_type=ft_raw"}, work);
        EXPECT_EQ(run.exitCode, 255) << c.name;
        // rfind from position 0 tests only the start, so more output may follow.
        EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << run.out;
    }
}

} // namespace
