// Every refusal of a conversion says why on the console: the failure's line
// first, then the reason that the place of the fault gave (never only the
// status code). The walk goes over the format table: each output type into a
// missing folder, onto a full disk (a file-size limit), under a name of
// another type's extension and for a disk larger than it holds; each input
// extension given to a folder, a named pipe, a socket and a missing file;
// then an unknown extension and a job file with quoted values. Every output
// type's writes also fail on a full disk, a read-only file system and under
// a folder part that is a file. The stop signals are walked by the faults test.
#include "dux/console/tests/RunProgram.h"
#include "dux/formats/ImageFormats.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/texts/TextCodec.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

using namespace console_test;

namespace {

// Data no output type compresses (the stream-optimized VMDK would hold a
// pattern in a few KiB).
std::string RefusalSample(size_t bytes)
{
    std::mt19937_64 random(99);
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char(random());
    return data;
}

// The failure lines of the console and the reason line that follows each.
const char* const kFailures[] = {"Error opening image ", "Error creating image ", "Error write file",
                                 "Error read file"};

// The reason printed after the first failure line of out; empty when there
// is none, or when it is only the status code's meaning.
std::string ReasonOf(const std::string& out)
{
    std::istringstream lines(out);
    bool failed = false;
    for (std::string line; std::getline(lines, line);) {
        if (failed) {
            if (line.size() < 2 || line[0] != ' ' || std::regex_search(line, std::regex(R"(\(status -?\d+\)$)")))
                return {};
            return line.substr(1);
        }
        for (const char* failure : kFailures)
            if (line.find(failure) != std::string::npos)
                failed = true;
    }
    return {};
}

struct OutputType {
    std::string keyword;
    std::string extension;
};

// The output types a local conversion can write, with their own extension.
std::vector<OutputType> OutputTypes()
{
    std::vector<OutputType> types;
    for (const ImageFormat& row : ImageFormats())
        if (row.keyword && row.create.make && row.type != IMAGE_TYPE_VMDK_ESX_THIN)
            types.push_back({dux_formats::WideToUtf8(row.keyword), dux_formats::WideToUtf8(row.extensions[0])});
    return types;
}

std::vector<std::string> InputExtensions()
{
    std::vector<std::string> extensions;
    for (const ImageFormat& row : ImageFormats())
        for (const wchar_t* extension : row.extensions)
            if (std::find(extensions.begin(), extensions.end(), dux_formats::WideToUtf8(extension)) == extensions.end())
                extensions.push_back(dux_formats::WideToUtf8(extension));
    return extensions;
}

TEST(ConsoleRefusals, EveryOutputTypeSaysWhyItCannotBeWritten)
{
    const std::string input = RefusalSample(4 << 20);
    for (const OutputType& type : OutputTypes()) {
        SCOPED_TRACE(type.keyword);
        const std::string typeItem = "out_file_type=" + type.keyword;
        {
            TempDir dir;
            WriteText(dir.Path("in.img"), input);
            RunResult run = RunConsoleProgram(
                {"convert", "in_file_name=in.img", "out_file_name=missing/out." + type.extension, typeItem}, dir);
            EXPECT_NE(run.exitCode, 0);
            const std::string reason = ReasonOf(run.out);
            EXPECT_NE(reason.find("No such file or directory"), std::string::npos) << run.out;
        }
        {
            // Files may not grow beyond 1 MiB: the creation or a write fails.
            TempDir dir;
            WriteText(dir.Path("in.img"), input);
            RunResult run = RunConsoleProgram(
                {"convert", "in_file_name=in.img", "out_file_name=out." + type.extension, typeItem}, dir, 1 << 20);
            EXPECT_NE(run.exitCode, 0);
            EXPECT_EQ(run.out.find("Converted successfully!"), std::string::npos) << run.out;
            EXPECT_NE(ReasonOf(run.out).find("File too large"), std::string::npos) << run.out;
            // The reason names the output, never its temporary name.
            EXPECT_EQ(run.out.find(".partial-"), std::string::npos) << run.out;
            // A failure after the percentage starts a line of its own.
            EXPECT_EQ(run.out.find("%Error"), std::string::npos) << run.out;
            // A write that fails is status 4, a creation that fails 255.
            EXPECT_TRUE(run.exitCode == 4 || run.exitCode == 255) << run.exitCode;
            EXPECT_EQ(EntriesIn(dir), std::vector<std::string>{"in.img"});
        }
        // The name of another format's type is refused naming both, before
        // anything is made.
        for (const OutputType& other : OutputTypes()) {
            if (other.extension == type.extension || (other.extension == "img") != (type.extension == "img"))
                continue;
            TempDir dir;
            WriteText(dir.Path("in.img"), input);
            RunResult run = RunConsoleProgram(
                {"convert", "in_file_name=in.img", "out_file_name=o." + other.extension, typeItem}, dir);
            EXPECT_EQ(run.exitCode, 255) << other.extension;
            const std::string line = run.out.substr(0, run.out.find('\n'));
            EXPECT_EQ(line.rfind("The output name o." + other.extension + " ends in ." + other.extension +
                                     ", which does not fit the output type " + type.keyword + ": its images are named ",
                                 0),
                      0u)
                << run.out;
            EXPECT_NE(line.find("." + type.extension), std::string::npos) << line;
            EXPECT_EQ(EntriesIn(dir), std::vector<std::string>{"in.img"}) << other.extension;
            break; // one other type per type
        }
    }
}

// Every output type's creation and writes where they cannot be done: a full
// disk, a read-only file system and a folder part of the name that is a
// file. The console shows the failure's line and one reason with the
// system's words, naming the output as the user gave it, and leaves
// nothing.
TEST(ConsoleRefusals, EveryOutputTypeSaysOnceWhyItsWritesFail)
{
    const std::string input = RefusalSample(4 << 20);
    struct Place {
        const char* name;
        const char* mountOptions; // null: no file system of its own
        const char* outputFolder; // of the test's folder
        const char* words; // the system's words in the reason
    } places[] = {
        {"full disk", "size=2m", "small", "No space left on device"},
        {"read-only file system", "ro,size=8m", "small", "Read-only file system"},
        {"a folder part that is a file", nullptr, "in.img", "Not a directory"},
    };
    for (const Place& place : places) {
        for (const OutputType& type : OutputTypes()) {
            SCOPED_TRACE(std::string(place.name) + ", " + type.keyword);
            TempDir dir;
            WriteText(dir.Path("in.img"), input);
            std::unique_ptr<disk_test::SmallTmpfs> mount;
            if (place.mountOptions) {
                mount = std::make_unique<disk_test::SmallTmpfs>(dir.Path(place.outputFolder), place.mountOptions);
                if (!mount->Mounted())
                    GTEST_SKIP() << "this process may not mount a tmpfs";
            }
            const std::string output = std::string(place.outputFolder) + "/out." + type.extension;
            RunResult run = RunConsoleProgram(
                {"convert", "in_file_name=in.img", "out_file_name=" + output, "out_file_type=" + type.keyword}, dir);
            EXPECT_NE(run.exitCode, 0) << run.out;
            EXPECT_EQ(run.out.find("Converted successfully!"), std::string::npos) << run.out;
            const std::string reason = ReasonOf(run.out);
            EXPECT_NE(reason.find(place.words), std::string::npos) << run.out;
            // The reason names the output, never its temporary name, and
            // stands in the output once.
            EXPECT_NE(reason.find("out." + type.extension), std::string::npos) << run.out;
            EXPECT_EQ(run.out.find(".partial-"), std::string::npos) << run.out;
            if (!reason.empty()) {
                EXPECT_EQ(run.out.find(reason), run.out.rfind(reason)) << run.out;
            }
            size_t told = 0;
            for (size_t at = run.out.find(place.words); at != std::string::npos; at = run.out.find(place.words, at + 1))
                ++told;
            EXPECT_EQ(told, 1u) << run.out;
            if (mount) {
                std::vector<std::string> left;
                for (const auto& entry : fs::directory_iterator(dir.Path(place.outputFolder)))
                    left.push_back(entry.path().filename().string());
                EXPECT_TRUE(left.empty()) << run.out;
            }
            const std::vector<std::string> made = place.mountOptions
                                                      ? std::vector<std::string>{"in.img", place.outputFolder}
                                                      : std::vector<std::string>{"in.img"};
            EXPECT_EQ(EntriesIn(dir), made);
        }
    }
}

// A disk larger than the output type holds (a sparse raw input of 3 TiB) is
// refused before anything is made, the type's limit named as the reason.
// Damaged inputs of every format (a seed of the format's fuzzer cut or with
// its signature broken): the console shows the refusal's line and its
// reason, naming the input, once.
TEST(ConsoleRefusals, ADamagedInputSaysWhyOnce)
{
    const std::string seeds = DUX_FORMATS_SEEDS_DIR;
    struct Case {
        const char* seed;
        const char* input;
        int64_t cut; // the input's size; -1: the seed's, with its first byte changed
        const char* reason; // a part of the reason
    } cases[] = {
        {"vhdx/dynamic.vhdx", "in.vhdx", -1, "is no VHDX file"},
        {"vhdx/dynamic.vhdx", "in.vhdx", 4096, "neither header of "},
        {"vmdk/ours-stream.vmdk", "in.vmdk", -1, "holds no VMDK descriptor"},
        {"vhd/dynamic.vhd", "in.vhd", 1000, "ends at byte 1000"},
        {"qcow2/v2-4k.qcow2", "in.qcow2", 20000, "ends at byte 20000"},
        {"vdi/dynamic.vdi", "in.vdi", 300, "ends at byte 300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.seed) + " " + std::to_string(c.cut));
        TempDir dir;
        std::string bytes = ReadText(seeds + "/" + c.seed);
        if (c.cut < 0)
            bytes[0] = char(bytes[0] ^ 0x20);
        else
            bytes.resize(size_t(c.cut));
        WriteText(dir.Path(c.input), bytes);
        RunResult run =
            RunConsoleProgram({"convert", std::string("in_file_name=") + c.input, "out_file_name=o.img"}, dir);
        EXPECT_EQ(run.exitCode, 255) << run.out;
        const std::string reason = ReasonOf(run.out);
        EXPECT_NE(reason.find(c.reason), std::string::npos) << run.out;
        EXPECT_NE(reason.find(c.input), std::string::npos) << run.out;
        // Once: the reason's words stand in the output one time.
        EXPECT_EQ(run.out.find(c.reason, run.out.find(c.reason) + 1), std::string::npos) << run.out;
        EXPECT_EQ(EntriesIn(dir), std::vector<std::string>{c.input});
    }
}

TEST(ConsoleRefusals, ADiskLargerThanTheOutputTypeHoldsIsRefusedWithItsLimit)
{
    const uint64_t sectors = 3ull << 31; // 3 TiB
    TempDir dir;
    WriteText(dir.Path("big.img"), "");
    fs::resize_file(dir.Path("big.img"), sectors * 512);
    size_t walked = 0;
    for (const OutputType& type : OutputTypes()) {
        const ImageFormat* row = FindImageFormatByKeyword(dux_formats::Utf8ToWide(type.keyword));
        ASSERT_NE(row, nullptr) << type.keyword;
        if (row->maxSectors >= sectors)
            continue;
        SCOPED_TRACE(type.keyword);
        ++walked;
        RunResult run = RunConsoleProgram(
            {"convert", "in_file_name=big.img", "out_file_name=out." + type.extension, "out_file_type=" + type.keyword},
            dir);
        EXPECT_EQ(run.exitCode, 255);
        EXPECT_EQ(run.out.rfind("Error creating image 7\n", 0), 0u) << run.out;
        const std::string reason = ReasonOf(run.out);
        EXPECT_NE(reason.find(" holds at most "), std::string::npos) << run.out;
        EXPECT_NE(reason.find("the disk has 3 TiB"), std::string::npos) << run.out;
        EXPECT_EQ(EntriesIn(dir), std::vector<std::string>{"big.img"});
    }
    EXPECT_GT(walked, 0u);
}

TEST(ConsoleRefusals, EveryInputExtensionSaysWhatIsNotAnImage)
{
    for (const std::string& extension : InputExtensions()) {
        SCOPED_TRACE(extension);
        TempDir dir;
        const std::string folder = "folder." + extension, pipe = "pipe." + extension, socket = "socket." + extension;
        fs::create_directory(dir.Path(folder));
        ASSERT_EQ(mkfifo(dir.Path(pipe).c_str(), 0600), 0);
        const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = dir.Path(socket);
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        struct Case {
            std::string name;
            std::string reason;
        } cases[] = {
            {folder, "it is a folder, not a regular file"},
            {pipe, "not a regular file"},
            {socket, "not a regular file"},
            {"missing." + extension, "No such file or directory"},
        };
        for (const Case& c : cases) {
            RunResult run = RunConsoleProgram(
                {"convert", "in_file_name=" + c.name, "out_file_name=out.img", "out_file_type=ft_raw"}, dir);
            EXPECT_EQ(run.exitCode, 255) << c.name;
            EXPECT_EQ(run.out.rfind("Error opening image ", 0), 0u) << c.name << ": " << run.out;
            EXPECT_NE(ReasonOf(run.out).find(c.reason), std::string::npos) << c.name << ": " << run.out;
            EXPECT_FALSE(fs::exists(dir.Path("out.img"))) << c.name;
        }
        close(listener);
    }
}

TEST(ConsoleRefusals, AnInputNoImageTypeOpensIsNamedWithTheExtensionsThereAre)
{
    TempDir dir;
    WriteText(dir.Path("in.img"), RefusalSample(65536));
    WriteText(dir.Path("quoted.cfg"),
              "in_file_name=\"in.img\"\nout_file_name=out.vhd\nout_file_type=ft_vhd_growable\n");
    struct Case {
        std::vector<std::string> args;
        std::string reason;
    } cases[] = {
        {{"convert", "in_file_name=in.xyz", "out_file_name=out.vhd", "out_file_type=ft_vhd_growable"},
         "The input in.xyz ends in .xyz, which names no image type (an input is chosen by its extension: .img, "},
        {{"convert", "in_file_name=noext", "out_file_name=out.vhd", "out_file_type=ft_vhd_growable"},
         "The input noext has no extension, which names no image type"},
        {{"-c", "quoted.cfg"}, "The quotes are part of the name: a job file's values are written without them."},
    };
    for (const Case& c : cases) {
        RunResult run = RunConsoleProgram(c.args, dir);
        EXPECT_EQ(run.exitCode, 255) << c.args[1];
        EXPECT_EQ(run.out.rfind("Error opening image 25\n", 0), 0u) << run.out;
        EXPECT_NE(ReasonOf(run.out).find(c.reason), std::string::npos) << run.out;
        EXPECT_FALSE(fs::exists(dir.Path("out.vhd")));
    }
}

// A name that is taken is named as it was found: the extent of a flat VMDK
// beside a free descriptor name, or a folder from which no free name can be
// made.
TEST(ConsoleRefusals, ATakenOutputNameIsTheFileThatTookIt)
{
    TempDir dir;
    WriteText(dir.Path("in.img"), RefusalSample(65536));
    WriteText(dir.Path("x-flat.vmdk"), "taken");
    RunResult run = RunConsoleProgram(
        {"convert", "in_file_name=in.img", "out_file_name=x.vmdk", "out_file_type=ft_vmdk_ws_pre_allocated"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("The file ./x-flat.vmdk exists; the output is ./x(1).vmdk\n"), std::string::npos) << run.out;
}

// A name from outside (here an extent of a VMDK descriptor) cannot write
// over the refusal on the terminal.
TEST(ConsoleRefusals, ACarriageReturnInAnImagesTextIsShownEscaped)
{
    TempDir dir;
    WriteText(dir.Path("d.vmdk"), "# Disk DescriptorFile\nversion=1\nCID=fffffffe\nparentCID=ffffffff\n"
                                  "createType=\"monolithicFlat\"\n\n# Extent description\n"
                                  "RW 2048 FLAT \"../X\rConverted successfully!\" 0\n");
    RunResult run =
        RunConsoleProgram({"convert", "in_file_name=d.vmdk", "out_file_name=out.img", "out_file_type=ft_raw"}, dir);
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.find('\r'), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("\nConverted successfully!"), std::string::npos) << run.out;
}

// Without a log file a failed run says why there is none, and a drive
// listing that can open no drive fails with the reason of each.
TEST(ConsoleRefusals, NoLogFileAndNoDriveAreSaid)
{
    TempDir dir;
    fs::create_directories(dir.Path("elsewhere"));
    RunResult run;
    {
        // The log folder is a link: no log is written through it.
        fs::create_directory_symlink(dir.Path("elsewhere"), dir.Path("linked"));
        w32::testing::ScopedEnv logs("DUX_LOG_DIR", dir.Path("linked"));
        const std::string program = DUX_CONSOLE_PROGRAM;
        const std::string command =
            "cd '" + dir.path.string() + "' && '" + program + "' list object=ot_files > out.txt 2>&1";
        EXPECT_NE(std::system(command.c_str()), 0);
        run.out = ReadText(dir.Path("out.txt"));
    }
    EXPECT_EQ(run.out.find("the log file get be found at \n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("No log file was written: the log folder " + dir.Path("linked") + " is a link"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::is_empty(dir.Path("elsewhere")));

    MakeDriveTree(dir);
    fs::remove(dir.Path("root/dev/sda"));
    {
        w32::testing::ScopedEnv deviceRoot("DUX_DEVICE_ROOT", dir.Path("root"));
        run = RunConsoleProgram({"list", "object=ot_disks"}, dir);
    }
    EXPECT_EQ(run.exitCode, 255);
    EXPECT_EQ(run.out.rfind("No physical disk could be opened:\n cannot open " + dir.Path("root") +
                                "/dev/sda: No such "
                                "file or directory\n",
                            0),
              0u)
        << run.out;
}

TEST(ConsoleRefusals, AHostAddressIsReadOneWayForEveryHostType)
{
    struct Case {
        const char* type;
        const char* address;
        const char* reason;
    };
    const Case cases[] = {
        {"esx", "esx1:443:1", "the host address 'esx1:443:1' is no host name or address with an optional :port"},
        {"proxmox", "pve:0", "the host address 'pve:0' is no host name or address with an optional :port"},
        {"ovirt", "[engine]:443", "the host address '[engine]:443' is no host name or address with an optional :port"},
        {"vbox", "vb:18083x", "the host address 'vb:18083x' is no host name or address with an optional :port"},
        {"win", "hv 1", "the host address 'hv 1' is no host name or address with an optional :port"},
        {"win", "hv1:5985", "a Hyper-V host is reached by its name alone, without a port: hv1:5985"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.address);
        TempDir dir;
        // A whole VM from the host (its source side connects first) into
        // another host that is never reached.
        const std::vector<std::string> args = {"convert",
                                               std::string("in_host_type=") + c.type,
                                               std::string("in_host_address=") + c.address,
                                               "in_host_username=u",
                                               "in_host_password=p",
                                               "in_vm_name=vm",
                                               "out_host_type=esx",
                                               "out_host_address=127.0.0.1:1",
                                               "out_host_username=u",
                                               "out_host_password=p"};
        RunResult run = RunConsoleProgram(args, dir);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.out.find("Can not connect.\n" + std::string(c.reason) + "\n"), std::string::npos) << run.out;
    }
}

} // namespace
