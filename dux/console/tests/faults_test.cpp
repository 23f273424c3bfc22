// Faults of the console's conversions: failed copies and creations leave no
// output, an empty input converts into every type that can hold it and is
// refused for the others, chunks of a 4 KiB-sector input cover single output
// blocks, the drive listing with a device root written without its closing
// "/", and a conversion stopped half-way by a signal.
#include "dux/console/tests/RunProgram.h"
#include "dux/formats/VhdxFile.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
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
        ASSERT_EQ(image.Create(path.c_str(), sectors, IMAGE_TYPE_VHDX_4K_DYNAMIC, nullptr, nullptr).Code(), 0);
        std::string data = Sample(4096) + std::string((64 << 20) - 4096, '\0');
        ASSERT_EQ(image.Write(data.data(), 0, uint32_t(sectors), false).Code(), 0);
        ASSERT_EQ(image.Flush().Code(), 0);
    }
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=k4.vhdx", "out_file_name=out.vhdx", "out_file_type=ft_vhdx_growable"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    CVHDXFile out(true);
    std::wstring path = fs::path(dir.Path("out.vhdx")).wstring();
    ASSERT_EQ(out.Open(path.c_str()).Code(), 0);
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

// A conversion stopped half-way by a signal. The program's standard output
// is a pipe that the test fills beforehand, leaving room for exactly what
// the program prints up to its "50 %" (measured by a whole run of the same
// conversion): the program then blocks in its next progress line, in the
// middle of the copy, until the signal comes. SIGPIPE comes as it does to
// `| head`: the reader of the pipe goes away. Each stop is tried with a short
// output name and with one of 250 characters, whose hidden folder's name must
// still fit the file system's limit of 255.
TEST(ConsoleFaults, AConversionKilledHalfWayLeavesNothingUnderTheOutputName)
{
    const std::string input = Sample(32 << 20);
    const std::string longName = std::string(244, 'n') + ".qcow2";
    ASSERT_EQ(longName.size(), 250u);
    struct Stop {
        int signal;
        const char* name;
    } stops[] = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}, {SIGPIPE, "SIGPIPE"}, {SIGKILL, "SIGKILL"}};
    for (const std::string& output : {std::string("out.qcow2"), longName}) {
        SCOPED_TRACE(output.size());
        const std::vector<std::string> args = {"convert", "in_file_name=in.img", "out_file_name=" + output,
                                               "out_file_type=ft_qcow2"};
        // The bytes printed up to and with the "50 %" line, by a whole run.
        size_t upToHalf = 0;
        {
            TempDir whole;
            WriteText(whole.Path("in.img"), input);
            RunResult run = RunConsoleProgram(args, whole);
            ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
            const size_t half = run.out.find("\r50 %\r");
            ASSERT_NE(half, std::string::npos) << run.out;
            upToHalf = half + 6;
            // A whole run leaves the output and nothing else.
            EXPECT_EQ(EntriesIn(whole), (std::vector<std::string>{"in.img", output}));
        }
        for (const Stop& c : stops) {
            SCOPED_TRACE(c.name);
            TempDir dir;
            WriteText(dir.Path("in.img"), input);
            int pipeEnds[2];
            ASSERT_EQ(pipe(pipeEnds), 0);
            const int capacity = fcntl(pipeEnds[1], F_SETPIPE_SZ, 65536);
            ASSERT_GT(capacity, int(upToHalf));
            const std::string filler(size_t(capacity) - upToHalf, '#');
            ASSERT_EQ(write(pipeEnds[1], filler.data(), filler.size()), ssize_t(filler.size()));
            const std::string errPath = dir.Path(".stderr");
            pid_t pid = fork();
            if (pid == 0) {
                int in = open("/dev/null", O_RDONLY);
                int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (in < 0 || err < 0 || chdir(dir.path.c_str()) != 0)
                    _exit(120);
                dup2(in, 0);
                dup2(pipeEnds[1], 1);
                dup2(err, 2);
                close(pipeEnds[0]);
                for (int stop : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                    signal(stop, SIG_DFL);
                setenv("DUX_LOG_DIR", dir.Path("logs").c_str(), 1);
                std::vector<std::string> copies(args);
                std::string program = DUX_CONSOLE_PROGRAM;
                std::vector<char*> argv{program.data()};
                for (auto& arg : copies)
                    argv.push_back(arg.data());
                argv.push_back(nullptr);
                execv(program.c_str(), argv.data());
                _exit(121);
            }
            ASSERT_GT(pid, 0);
            close(pipeEnds[1]);
            // Until the pipe is full: the program is held in its next line. Between
            // two looks at the pipe the wait ends at once when the program ends.
            const int ended = int(syscall(SYS_pidfd_open, pid, 0));
            ASSERT_GE(ended, 0);
            for (int queued = 0; ioctl(pipeEnds[0], FIONREAD, &queued) == 0 && queued < capacity;) {
                pollfd exit{ended, POLLIN, 0};
                ASSERT_EQ(poll(&exit, 1, 1), 0) << "the program ended early: " << ReadText(errPath);
            }
            close(ended);
            // Half-way: the output exists only under its temporary name.
            EXPECT_FALSE(fs::exists(dir.Path(output)));
            std::vector<std::string> during = EntriesIn(dir);
            ASSERT_EQ(during.size(), 2u);
            EXPECT_EQ(during[0][0], '.');
            EXPECT_NE(during[0].find(".partial-"), std::string::npos) << during[0];
            EXPECT_TRUE(fs::exists(dir.path / during[0] / output));

            if (c.signal == SIGPIPE) {
                // Nobody reads on: the line the program is held in fails.
                close(pipeEnds[0]);
                pipeEnds[0] = -1;
            } else {
                ASSERT_EQ(kill(pid, c.signal), 0);
            }
            // The program ends by the signal, held in its line: it prints no more.
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            if (pipeEnds[0] >= 0) {
                std::string printed;
                char buffer[4096];
                for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
                    printed.append(buffer, size_t(n));
                close(pipeEnds[0]);
                EXPECT_EQ(printed.size(), size_t(capacity));
                EXPECT_EQ(printed.find("\r51 %"), std::string::npos);
            }
            // Never a half image under the name asked for.
            EXPECT_FALSE(fs::exists(dir.Path(output)));
            const std::string err = ReadText(errPath);
            if (c.signal == SIGKILL) {
                // Nothing can run: the partial file stays in its hidden folder.
                EXPECT_EQ(EntriesIn(dir).size(), 2u);
            } else {
                EXPECT_EQ(EntriesIn(dir), std::vector<std::string>{"in.img"});
                EXPECT_EQ(err.rfind("Stopped by a signal: the unfinished output ", 0), 0u) << err;
                EXPECT_NE(err.find(output + " was not made; its partial file was removed.\n"), std::string::npos)
                    << err;
                // The log says how the run ended.
                std::string log;
                for (const auto& entry : fs::directory_iterator(dir.Path("logs")))
                    log += ReadText(entry.path().string());
                EXPECT_NE(log.find("ERROR: The run was stopped by signal " + std::to_string(c.signal) + " (" + c.name +
                                   "); it did not finish.\r\n"),
                          std::string::npos)
                    << log;
            }
            // The next run takes the name asked for, not another, and removes
            // what a killed run of that name left behind.
            RunResult again = RunConsoleProgram(args, dir);
            EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
            EXPECT_EQ(EntriesIn(dir), (std::vector<std::string>{"in.img", output}));
            if (HaveQemuImg()) {
                EXPECT_EQ(std::system(("qemu-img check -q '" + dir.Path(output) + "'").c_str()), 0);
                EXPECT_EQ(std::system(("qemu-img compare -q -f raw -F qcow2 '" + dir.Path("in.img") + "' '" +
                                       dir.Path(output) + "'")
                                          .c_str()),
                          0);
            }
        }
    }
}

} // namespace
