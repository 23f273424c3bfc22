// Faults of the console's conversions: failed copies and creations leave no
// output, an empty input converts into every type that can hold it and is
// refused for the others, chunks of a 4 KiB-sector input cover single output
// blocks, and the drive listing with a device root
// written without its closing "/".
#include "dux/console/tests/RunProgram.h"
#include "dux/formats/VhdxFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

using namespace console_test;

namespace {

std::string Sample(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char(((i * 2654435761u) >> 13) | 1);
    return data;
}

std::vector<std::string> FilesIn(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path)) {
        std::string name = entry.path().filename().string();
        if (name != "logs" && name[0] != '.')
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HaveQemuImg() { return std::system("qemu-img --version >/dev/null 2>&1") == 0; }

TEST(ConsoleFaults, FailedCopyIntoAGrowableVdiLeavesNoOutput)
{
    TempDir dir;
    WriteText(dir.Path("in.img"), Sample(8 << 20));
    // Files may not grow beyond 4 MiB: a block write past it fails.
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=in.img", "out_file_name=out.vdi", "out_file_type=ft_vdi_growable"}, dir, 4 << 20);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.out.find("Error write file\n "), std::string::npos) << run.out;
    EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"in.img"});
}

TEST(ConsoleFaults, FailedCreationLeavesNoFileAndTheNextRunTakesTheSameName)
{
    struct Case {
        const char* type;
        const char* name;
    } cases[] = {
        {"ft_raw", "out.img"},
        {"ft_vhd_pre_allocated", "out.vhd"},
        {"ft_vhd_growable", "out.vhd"},
        {"ft_vhdx_pre_allocated", "out.vhdx"},
        {"ft_vhdx_growable", "out.vhdx"},
        {"ft_vdi_pre_allocated", "out.vdi"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteText(dir.Path("in.img"), Sample(1 << 20) + std::string(63 << 20, '\0'));
        // Files may not grow beyond 1 KiB: the output cannot be created.
        std::string name = std::string("out_file_name=") + c.name, type = std::string("out_file_type=") + c.type;
        RunResult failed = RunConsoleProgram({"convert", "in_file_name=in.img", name, type}, dir, 1024);
        EXPECT_NE(failed.exitCode, 0) << c.type;
        EXPECT_NE(failed.out.find("Error creating image"), std::string::npos) << c.type << failed.out;
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"in.img"}) << c.type;
        RunResult again = RunConsoleProgram({"convert", "in_file_name=in.img", name, type}, dir);
        EXPECT_EQ(again.exitCode, 0) << c.type << again.out << again.err;
        EXPECT_EQ(again.out.find("exists"), std::string::npos) << c.type << again.out;
        EXPECT_TRUE(fs::exists(dir.Path(c.name))) << c.type;
    }
}

TEST(ConsoleFaults, AnEmptyInputConvertsIntoEveryType)
{
    struct Case {
        const char* type;
        const char* name;
        const char* qemuFormat; // empty: no check by qemu-img
    } cases[] = {
        {"ft_raw", "out.img", "raw"},
        {"ft_vhd_pre_allocated", "out.vhd", "vpc"},
        {"ft_vhd_growable", "out.vhd", "vpc"},
        {"ft_vhdx_pre_allocated", "out.vhdx", "vhdx"},
        {"ft_vhdx_growable", "out.vhdx", "vhdx"},
        {"ft_qcow2", "out.qcow2", "qcow2"},
        {"ft_qcow2_v3", "out.qcow2", "qcow2"},
        {"ft_vdi_growable", "out.vdi", "vdi"},
        {"ft_vdi_pre_allocated", "out.vdi", "vdi"},
        // qemu-img opens no VMDK of size 0, its own included; the growable
        // and stream-optimized ones are refused (below).
        {"ft_vmdk_ws_pre_allocated", "out.vmdk", ""},
    };
    const bool qemu = HaveQemuImg();
    for (const Case& c : cases) {
        TempDir dir;
        WriteText(dir.Path("in.img"), "");
        RunResult run = RunConsoleProgram({"convert", "in_file_name=in.img", std::string("out_file_name=") + c.name,
                                           std::string("out_file_type=") + c.type},
                                          dir);
        EXPECT_EQ(run.exitCode, 0) << c.type << run.out << run.err;
        EXPECT_NE(run.out.find("Converted successfully!"), std::string::npos) << c.type << run.out;
        // The output opens again, as a disk of no sectors.
        RunResult back = RunConsoleProgram(
            {"convert", std::string("in_file_name=") + c.name, "out_file_name=back.img", "out_file_type=ft_raw"}, dir);
        EXPECT_EQ(back.exitCode, 0) << c.type << back.out << back.err;
        EXPECT_EQ(ReadText(dir.Path("back.img")), "") << c.type;
        if (qemu && *c.qemuFormat) {
            std::string command =
                std::string("qemu-img info -f ") + c.qemuFormat + " " + dir.Path(c.name) + " >/dev/null 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << c.type;
        }
    }
}

// A sparse or stream-optimized VMDK of no sectors opens nowhere (a header of
// capacity 0 sends readers to its descriptor, whose type they then refuse):
// the empty input is refused for them before any file is made.
TEST(ConsoleFaults, AnEmptyInputIsRefusedForGrowableAndStreamOptimizedVmdk)
{
    for (const char* type : {"ft_vmdk_ws_growable", "ft_vmdk_so"}) {
        TempDir dir;
        WriteText(dir.Path("in.img"), "");
        RunResult run = RunConsoleProgram(
            {"convert", "in_file_name=in.img", "out_file_name=out.vmdk", std::string("out_file_type=") + type}, dir);
        EXPECT_NE(run.exitCode, 0) << type << run.out;
        EXPECT_EQ(run.out.find("Converted successfully!"), std::string::npos) << type << run.out;
        EXPECT_NE(run.out.find("Error creating image"), std::string::npos) << type << run.out;
        EXPECT_NE(run.out.find("An empty disk (0 bytes) cannot be written as a growable or stream-optimized VMDK; "
                               "choose another output type."),
                  std::string::npos)
            << type << run.out;
        EXPECT_EQ(FilesIn(dir), std::vector<std::string>{"in.img"}) << type;
    }
}

TEST(ConsoleFaults, ChunksOfA4KSectorInputCoverSingleOutputBlocks)
{
    TempDir dir;
    // Four blocks of 16 MiB, all held by the input; data only in the first 4 KiB.
    const uint64_t sectors = (64 << 20) / 4096;
    {
        CVHDXFile image;
        std::wstring path = fs::path(dir.Path("k4.vhdx")).wstring();
        ASSERT_EQ(image.NewFile(path.c_str(), sectors, IMAGE_TYPE_VHDX_4K_DYNAMIC, nullptr, nullptr), 0);
        std::string data = Sample(4096) + std::string((64 << 20) - 4096, '\0');
        ASSERT_EQ(image.Write(data.data(), 0, uint32_t(sectors), false), 0);
        ASSERT_EQ(image.Flush(), 0);
    }
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=k4.vhdx", "out_file_name=out.vhdx", "out_file_type=ft_vhdx_growable"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    CVHDXFile out(true);
    std::wstring path = fs::path(dir.Path("out.vhdx")).wstring();
    ASSERT_EQ(out.ParseFile(path.c_str()), 0);
    EXPECT_EQ(out.GetCapacityInSectors(), (64u << 20) / 512);
    // Only the block with the data is allocated; the zero blocks stay empty.
    EXPECT_EQ(out.GetAllocatedSectors(), (16u << 20) / 512);
}

// What cannot be read as an image is refused at once: a named pipe with an
// image's name (its open would wait for a writer for ever), and a directory.
TEST(ConsoleFaults, APipeOrAFolderNamedLikeAnImageIsRefused)
{
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.Path("x.img").c_str(), 0600), 0);
    fs::create_directory(dir.Path("d.img"));
    for (const char* name : {"x.img", "d.img"}) {
        RunResult run = RunConsoleProgram(
            {"convert", std::string("in_file_name=") + name, "out_file_name=out.vhd", "out_file_type=ft_vhd_growable"},
            dir);
        EXPECT_NE(run.exitCode, 0) << name;
        EXPECT_EQ(run.out.find("Converted successfully!"), std::string::npos) << name << run.out;
        EXPECT_FALSE(fs::exists(dir.Path("out.vhd"))) << name;
    }
}

TEST(ConsoleFaults, ListsDrivesUnderADeviceRootWithoutItsClosingSlash)
{
    TempDir dir;
    MakeDriveTree(dir);
    RunResult run;
    {
        w32::testing::ScopedEnv deviceRoot("DUX_DEVICE_ROOT", dir.Path("root"));
        run = RunConsoleProgram({"list", "object=ot_disks"}, dir);
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "\\\\?\\PhysicalDrive0 \t QEMU HARDDISK\n");
}

} // namespace
