// The console program run as users run it: stdout, stderr and exit status of
// the command-line cases, compared with golden files; the log's contents.
#include "dux/console/tests/RunProgram.h"
#include "dux/formats/VhdxFile.h"

#include <gtest/gtest.h>

#include <regex>

using namespace console_test;

namespace {

// Runs the console program in a temporary folder made afresh for each test and checks the exit
// status, the printed text, the log or the files left behind. The table of cases feeds GoldenRun,
// which compares stdout with a golden file once Normalise has taken out what varies, and stderr
// with a literal. The single tests after it set up their own inputs, mostly from GoldenSample, and
// look at converted bytes, kept or deleted outputs and logged items. Input files have to be
// written, and images closed, before the program starts.
std::string Golden(const std::string& name) { return ReadText(std::string(GOLDEN_DIR) + "/" + name); }

// The run's folder and the log file's time stamp vary from run to run.
std::string Normalise(std::string text, const TempDir& dir)
{
    std::string folder = dir.path.string();
    // The search restarts at the beginning after each replacement, so it ends only because the
    // placeholder does not contain the folder's path. An empty path would match at 0 forever.
    for (size_t at; (at = text.find(folder)) != std::string::npos;)
        text.replace(at, folder.size(), "@DIR@");
    return std::regex_replace(text, std::regex("DuxConsole_Log-[0-9]{8}-[0-9]{6}"), "DuxConsole_Log-@STAMP@");
}

// One marked byte opens each 4096-byte block and the rest stays zero. The marks run from 0x40 to
// 0x71 and then repeat: block 49 gets 0x71, block 50 gets 0x40 again. No mark is zero, so no block
// is empty.
std::string GoldenSample(size_t bytes)
{
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; i += 4096)
        data[i] = char(0x40 + (i / 4096) % 50);
    return data;
}

// Several cases may name the same golden file, which requires their stdout to be identical: -v,
// version and VERSION share one, as do -V and CONVERT.
struct Case {
    const char* golden;
    std::vector<std::string> args;
    int exitCode;
    // Compared as it stands, without Normalise, so a folder or time stamp could not be matched
    // here.
    const char* err;
};

class GoldenRun : public ::testing::TestWithParam<Case> { };

TEST_P(GoldenRun, OutputAndExitStatus)
{
    const Case& c = GetParam();
    TempDir dir;
    WriteText(dir.Path("in.img"), GoldenSample(1 << 20));
    // The middle line has no equals sign. The job also lacks out_file_name, which by itself gives
    // 255 in the case no_out_name, so only the stdout comparison can tell the two refusals apart.
    WriteText(dir.Path("bad.cfg"), "in_file_name=in.img\n# comment\nout_file_type=ft_raw\n");
    RunResult run = RunConsoleProgram(c.args, dir);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(Normalise(run.out, dir), Golden(std::string(c.golden) + ".out"));
    EXPECT_EQ(run.err, c.err);
}

// The index in the generated name keeps cases with a shared golden file apart, as test names must
// be unique: version_1, version_2, version_3. Golden names become part of test names, so they are
// limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, GoldenRun,
    ::testing::Values(
        Case{"no_args", {}, 255, ""}, Case{"version", {"-v", "extra=1"}, 0, ""},
        Case{"version", {"version", "in_host_type=esx"}, 0, ""}, Case{"version", {"VERSION"}, 0, ""},
        Case{"bad_command", {"-V"}, 255, ""}, Case{"bad_command", {"CONVERT", "in_file_name=in.img"}, 255, ""},
        Case{"config_missing", {"-c", "missing.cfg"}, 255, ""}, Case{"config_no_name", {"-c"}, 255, ""},
        Case{"config_bad_line", {"-c", "bad.cfg"}, 255, ""}, Case{"list_no_object", {"list"}, 255, ""},
        Case{"list_bad_object", {"LIST", "object=ot_files"}, 255, ""}, Case{"bad_item", {"list", "nokey"}, 255, ""},
        Case{"no_in_file", {"convert", "out_file_type=ft_raw"}, 255, ""},
        Case{"whole_vm_local", {"convert", "in_vm_name=web"}, 255, ""},
        Case{"bad_in_host", {"convert", "in_file_name=in.img", "in_host_type=xen"}, 255, ""},
        Case{"esx_source",
             {"convert", "in_file_name=in.img", "in_host_type=ESX", "in_host_address=127.0.0.1:1"},
             255,
             ""},
        Case{"no_out_type", {"convert", "in_file_name=in.img"}, 255, ""},
        Case{"thin_local", {"convert", "in_file_name=in.img", "out_file_type=ft_vmdk_esx_growable"}, 255, ""},
        Case{"bad_out_type", {"convert", "in_file_name=in.img", "out_file_type=ft_qcow2 "}, 255, ""},
        Case{"bad_out_host", {"convert", "in_file_name=in.img", "out_file_type=ft_raw", "out_host_type=xen"}, 255, ""},
        Case{"vbox_single", {"convert", "in_file_name=in.img", "out_file_type=ft_raw", "out_host_type=vbox"}, 255, ""},
        Case{
            "ovirt_single", {"convert", "in_file_name=in.img", "out_file_type=ft_raw", "out_host_type=ovirt"}, 255, ""},
        Case{"proxmox_target",
             {"convert", "in_file_name=in.img", "out_file_type=qcow2", "out_host_type=proxmox",
              "out_host_address=127.0.0.1:1"},
             255,
             ""},
        Case{"no_out_name", {"convert", "in_file_name=in.img", "out_file_type=ft_raw"}, 255, ""},
        Case{"converted", {"convert", "in_file_name=in.img", "out_file_name=out.img", "out_file_type=FT_RAW"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.golden) + "_" + std::to_string(info.index); });

TEST(Console, ConvertedFileEqualsInputAndAnExistingOutputIsKept)
{
    TempDir dir;
    // 200192 bytes are 391 sectors of 512 bytes but not a whole number of 4096-byte or 64 KiB
    // blocks, so a copy that drops or pads the last partial block is noticed.
    std::string data = GoldenSample(3 * 65536 + 7 * 512);
    WriteText(dir.Path("In.Img"), data);
    WriteText(dir.Path("out.img"), "keep me");
    RunResult run =
        RunConsoleProgram({"convert", "in_file_name=In.Img", "out_file_name=out.img", "out_file_type=ft_raw"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ReadText(dir.Path("out.img")), "keep me");
    EXPECT_EQ(ReadText(dir.Path("out(1).img")), data);
    EXPECT_NE(run.out.find("The file ./out.img exists; the output is ./out(1).img\n"), std::string::npos) << run.out;
}

TEST(Console, ConfigurationFileRunsTheConversion)
{
    TempDir dir;
    std::string data = GoldenSample(65536);
    WriteText(dir.Path("in.img"), data);
    // A byte order mark, CRLF line ends and an empty line must all be tolerated. A kept mark would
    // become part of the first key, a kept carriage return part of each value.
    WriteText(dir.Path("job.cfg"),
              "\xEF\xBB\xBFin_file_name=in.img\r\nout_file_name=out.img\r\n\r\nout_file_type=ft_raw\r\n");
    RunResult run = RunConsoleProgram({"-c", "job.cfg"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(ReadText(dir.Path("out.img")), data);
}

// Items after the job file are taken, after the file's own (a later value
// replaces the file's), or refused as on the command line: never ignored.
TEST(Console, ItemsAfterTheJobFileAreTakenOrRefused)
{
    TempDir dir;
    std::string data = GoldenSample(65536);
    WriteText(dir.Path("in.img"), data);
    WriteText(dir.Path("job.cfg"), "in_file_name=in.img\nout_file_name=out.img\nout_file_type=ft_raw\n");
    RunResult run =
        RunConsoleProgram({"-c", "job.cfg", "out_file_name=other.vhd", "out_file_type=ft_vhd_growable"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The job file's own output name must not be used once a later item has replaced it.
    EXPECT_FALSE(fs::exists(dir.Path("out.img")));
    EXPECT_TRUE(fs::exists(dir.Path("other.vhd")));

    RunResult refused = RunConsoleProgram({"-c", "job.cfg", "out_file_name=x.img", "ignored"}, dir);
    EXPECT_EQ(refused.exitCode, 255);
    // Counting starts with -c as item 1, so the word without an equals sign is item 4.
    EXPECT_EQ(refused.out.substr(0, refused.out.find('\n')), "Invalid parameter. item 4 of the command line");
    EXPECT_FALSE(fs::exists(dir.Path("out.img")));
    EXPECT_FALSE(fs::exists(dir.Path("x.img")));
}

TEST(Console, MissingInputIsAnOpenError)
{
    TempDir dir;
    RunResult run =
        RunConsoleProgram({"convert", "in_file_name=none.img", "out_file_name=o.img", "out_file_type=ft_raw"}, dir);
    EXPECT_EQ(run.exitCode, 255);
    // rfind with position 0 matches only at the very start, so nothing may be printed before the
    // error.
    EXPECT_EQ(run.out.rfind("Error opening image ", 0), 0u) << run.out;
    EXPECT_FALSE(fs::exists(dir.Path("o.img")));
}

TEST(Console, FailedWriteDeletesTheOutputAndFails)
{
    TempDir dir;
    // Each 4 KiB block holds a nonzero byte, so the data to be stored is far above the size limit
    // even if zero blocks are skipped.
    WriteText(dir.Path("in.img"), GoldenSample(8 << 20));
    // Files may not grow beyond 1 MiB: a cluster write after the first MiB fails.
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=in.img", "out_file_name=out.qcow2", "out_file_type=ft_qcow2_v3"}, dir, 1 << 20);
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.out.find("Error write file\n "), std::string::npos) << run.out;
    // The number printed must be the exit status itself, whatever nonzero value that is.
    EXPECT_EQ(run.err, "Conversion failed " + std::to_string(run.exitCode) + "\n");
    EXPECT_FALSE(fs::exists(dir.Path("out.qcow2")));
    EXPECT_EQ(run.out.find("Converted successfully"), std::string::npos);
}

TEST(Console, PasswordsNeverReachTheLog)
{
    TempDir dir;
    // Covers a key in capitals, a value with a blank in it and a misspelt password key, whose
    // value must be hidden as well.
    RunResult run =
        RunConsoleProgram({"convert", "in_host_type=esx", "in_file_name=[ds] vm/vm.vmdk", "in_host_username=admin",
                           "IN_HOST_PASSWORD=first secret", "out_host_password=second", "in_host_pasword=third"},
                          dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_NE(run.log.find("in_host_username=admin"), std::string::npos) << run.log;
    // The key has to be there, which shows that the item was logged with its value left out and
    // not simply skipped.
    EXPECT_NE(run.log.find("IN_HOST_PASSWORD="), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("secret"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("second"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("third"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("INFO: main: Load language IDR_XML_ENGLISH"), std::string::npos);
}

TEST(Console, ListsEveryListedDrive)
{
    TempDir dir;
    MakeDriveTree(dir);
    RunResult run;
    {
        // The variable is set for this run alone and is restored when the block ends, so run is
        // declared outside.
        w32::testing::ScopedEnv deviceRoot("DUX_DEVICE_ROOT", dir.Path("root/"));
        run = RunConsoleProgram({"list", "object=OT_DISKS"}, dir);
    }
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "\\\\?\\PhysicalDrive0 \t QEMU HARDDISK\n");
}

TEST(Console, LargeSectorSourceConvertsWhole)
{
    TempDir dir;
    const uint64_t sectors = 1000; // of 4096 bytes
    std::string data(sectors * 4096, '\0');
    // A step of 1536 bytes is three 512-byte sectors, so the marks fall at changing offsets within
    // the 4096-byte sectors: 0, 1536 and 3072 in the first, 512 in the second. Sectors that are
    // shifted or cut short show up in the comparison.
    for (size_t i = 0; i < data.size(); i += 1536)
        data[i] = char(1 + (i / 1536) % 200);
    {
        // The block destroys the image object before the console opens the same file.
        CVHDXFile image;
        std::wstring path = fs::path(dir.Path("k4.vhdx")).wstring();
        ASSERT_EQ(image.Create(path.c_str(), sectors, IMAGE_TYPE_VHDX_4K_DYNAMIC, nullptr, nullptr).Code(), 0);
        // Without this check an image with 512-byte sectors could let the test pass without trying
        // the large ones.
        ASSERT_EQ(image.GetSectorSize(), 4096u);
        ASSERT_EQ(image.Write(data.data(), 0, uint32_t(sectors), false).Code(), 0);
        ASSERT_EQ(image.Flush().Code(), 0);
    }
    RunResult run =
        RunConsoleProgram({"convert", "in_file_name=k4.vhdx", "out_file_name=k4.img", "out_file_type=ft_raw"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The raw output must hold all 4096000 bytes. Taking the 1000 sectors as 512 bytes each would
    // give only 512000.
    EXPECT_EQ(ReadText(dir.Path("k4.img")), data);
}

} // namespace
