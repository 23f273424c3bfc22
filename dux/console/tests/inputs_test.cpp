// Inputs at their edges, converted by the console into every local output
// type: a raw file whose size is not whole sectors converts whole (qemu-img
// reads the output as the same disk), and a link to a device that has no
// size is refused with the reason.
#include "dux/console/tests/RunProgram.h"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <sys/types.h>
#include <unistd.h>

using namespace console_test;

namespace {

struct Output {
    const char* keyword;
    const char* extension;
    const char* format; // qemu's driver name
};

const Output kOutputs[] = {
    {"ft_raw", ".img", "raw"},
    {"ft_raw_kvm", ".raw", "raw"},
    {"ft_vhd_pre_allocated", ".vhd", "vpc"},
    {"ft_vhd_growable", ".vhd", "vpc"},
    {"ft_vhdx_growable", ".vhdx", "vhdx"},
    {"ft_vhdx_pre_allocated", ".vhdx", "vhdx"},
    {"ft_qcow2", ".qcow2", "qcow2"},
    {"ft_qcow2_v3", ".qcow2", "qcow2"},
    {"ft_vdi_growable", ".vdi", "vdi"},
    {"ft_vdi_pre_allocated", ".vdi", "vdi"},
    {"ft_vmdk_ws_pre_allocated", ".vmdk", "vmdk"},
    {"ft_vmdk_ws_growable", ".vmdk", "vmdk"},
    {"ft_vmdk_so", ".vmdk", "vmdk"},
    {"ft_vmdk_esx_pre_allocated", ".vmdk", "vmdk"},
};

class OddSizedRaw : public ::testing::TestWithParam<Output> { };

TEST_P(OddSizedRaw, ConvertsWholeAsQemuReadsIt)
{
    const Output& output = GetParam();
    TempDir dir;
    // 1 MiB and 1000 bytes: the last 1000 bytes are data in a partial sector.
    const std::string input = dir.Path("odd.img");
    std::string bytes(1048576 + 1000, '\0');
    for (size_t i = 0; i < 4096; ++i)
        bytes[i] = char(0x41 + i % 23);
    for (size_t i = 1048576; i < bytes.size(); ++i)
        bytes[i] = char(0x61 + i % 19);
    WriteText(input, bytes);

    const std::string target = dir.Path(std::string("out") + output.extension);
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=" + input, "out_file_name=" + target, std::string("out_file_type=") + output.keyword},
        dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string text;
    const std::string outputOpts = std::string("driver=") + output.format +
                                   (std::string(output.format) == "vpc" ? ",force_size_calc=current_size" : "") +
                                   ",file.filename=" + target;
    EXPECT_EQ(Shell("qemu-img compare --image-opts driver=raw,file.filename=" + input + " " + outputOpts, &text), 0)
        << text;
    EXPECT_NE(text.find("Images are identical"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Local, OddSizedRaw, ::testing::ValuesIn(kOutputs),
                         [](const auto& info) { return std::string(info.param.keyword); });

// A sparse VMDK cut while the console converts it: the copy is held once it
// shows progress, the file (the extent that holds the grains) is cut to half,
// and the copy goes on. What the cut took fails the read with its reason; no
// output is left and nothing says the conversion succeeded.
TEST(CutInput, ASparseVmdkCutDuringTheCopyFailsWithTheReason)
{
    struct Case {
        const char* subformat;
        const char* cut; // the file cut, in the input's folder
    } cases[] = {{"monolithicSparse", "in.vmdk"}, {"twoGbMaxExtentSparse", "in-s001.vmdk"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subformat);
        TempDir dir;
        const std::string master = dir.Path("in.src"), input = dir.Path("in.vmdk");
        std::string out;
        ASSERT_EQ(Shell("head -c 134217728 /dev/urandom > " + master, &out), 0) << out;
        ASSERT_EQ(Shell("qemu-img convert -f raw -O vmdk -o subformat=" + std::string(c.subformat) + " " + master +
                            " " + input,
                        &out),
                  0)
            << out;
        const std::string target = dir.Path("out.img");
        pid_t pid = StartConsoleProgram(
            {"convert", "in_file_name=" + input, "out_file_name=" + target, "out_file_type=ft_raw"}, dir);
        // Held at its first percentage, long before the end.
        bool held = false;
        for (int i = 0; i < 20000 && !held; ++i) {
            if (ReadText(dir.Path(".stdout")).find(" %") != std::string::npos)
                held = kill(pid, SIGSTOP) == 0;
            else
                usleep(500);
        }
        const std::string cut = dir.Path(c.cut);
        EXPECT_EQ(truncate(cut.c_str(), off_t(fs::file_size(cut) / 2)), 0);
        kill(pid, SIGCONT);
        RunResult run = FinishConsoleProgram(pid, dir);
        ASSERT_TRUE(held) << "the copy showed no progress: " << run.out;
        ASSERT_EQ(run.out.find("100 %"), std::string::npos) << "the copy ended before it was held: " << run.out;
        EXPECT_NE(run.exitCode, 0) << run.out;
        EXPECT_EQ(run.out.find("Converted successfully"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("ends before offset"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST(DeviceInput, ALinkToADeviceWithoutASizeIsRefusedWithTheReason)
{
    TempDir dir;
    for (const char* name : {"zero.img", "zero.qcow2", "null.vhd", "null.vhdx", "zero.vdi", "zero.vmdk"}) {
        SCOPED_TRACE(name);
        const std::string link = dir.Path(name);
        ASSERT_EQ(symlink(name[0] == 'z' ? "/dev/zero" : "/dev/null", link.c_str()), 0);
        RunResult run = RunConsoleProgram(
            {"convert", "in_file_name=" + link, "out_file_name=" + dir.Path("out.img"), "out_file_type=ft_raw"}, dir);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.out.find("device"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("Converted successfully"), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(dir.Path("out.img")));
    }
}

} // namespace
