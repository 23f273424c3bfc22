// The parameter table, the configuration file, the command-line splitter and
// the keyword tables.
#include "dux/console/CommandLine.h"
#include "dux/console/Console.h"
#include "dux/endpoints/AWSDisk.h"
#include "dux/endpoints/AzureDisk.h"
#include "dux/endpoints/ESXIDisk.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/OvirtDisk.h"
#include "dux/endpoints/PhysicalDiskSource.h"
#include "dux/formats/tests/TestSupport.h"
#include "dux/texts/LanguageManager.h"
#include "dux/console/CommandLineManager.h"
#include "dux/console/ConsoleTexts.h"
#include "dux/formats/DiskUtil.h"
#include "dux/hosts/Platforms.h"
#include "dux/texts/Logger.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Scratch folder of one test, with a helper that puts exact bytes on disk for the job file and
// disk image cases.
struct CliDir : w32::testing::TempDir {
    // The base class is constructed before this member, so root() already has its folder when it
    // is called here.
    fs::path path = root();
    CliDir() : w32::testing::TempDir("dux_console_cli") { }
    // Writes the file and returns its full path. A second call with the same name replaces the
    // content, which the loops below rely on when they reuse "config" and "job".
    std::string File(const std::string& name, const std::string& bytes) const
    {
        std::string p = (path / name).string();
        // Binary mode keeps CR LF pairs, the byte order mark and NUL bytes as given. The stream is
        // a temporary, so it is flushed and closed at the end of this statement, before a reader
        // gets the path.
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
};

} // namespace

// Pins the values a new table starts with. Adding or removing a parameter changes the count below,
// and the defaults are what a command line that leaves the key out will get.
TEST(CommandLineManager, DefaultsOfTheTable)
{
    CCommandLineManager table;
    EXPECT_EQ(table.Items().size(), 26u);
    EXPECT_EQ(table.Value(L"in_host_type"), L"local");
    EXPECT_EQ(table.Value(L"out_host_type"), L"local");
    EXPECT_EQ(table.Value(L"in_host_address"), L"localhost");
    EXPECT_EQ(table.Value(L"out_host_port"), L"443");
    EXPECT_EQ(table.Value(L"shrink_out_disks"), L"true");
    // The marker text tells two kinds of false apart: a known key without a value empties the
    // caller's string, while an unknown key leaves it as it was.
    std::wstring value = L"untouched";
    EXPECT_FALSE(table.GetParameter(L"in_file_name", value));
    EXPECT_EQ(value, L"");
    value = L"untouched";
    EXPECT_FALSE(table.GetParameter(L"no_such_key", value));
    EXPECT_EQ(value, L"untouched");
    EXPECT_FALSE(table.GetParameter(L"IN_HOST_TYPE", value)); // lookups are exact
}

// How one key=value item is cut and matched. The first equals sign ends the key, so
// "out_vm_name=a=b" gives the value "a=b". The key matches in either case, but a blank before the
// sign makes it another, unknown key. The value is kept exactly, with its case, leading blank and
// quotes.
TEST(CommandLineManager, Items)
{
    struct Case {
        const wchar_t* item;
        bool accepted;
        // Null when the row has no key worth looking up, in which case only the acceptance is
        // checked. Refused rows that do name a key expect its default, which shows that a refusal
        // changes nothing.
        const wchar_t* key;
        const wchar_t* value;
    } cases[] = {
        {L"IN_HOST_TYPE=esx", true, L"in_host_type", L"esx"},
        {L"in_host_type=ESX", true, L"in_host_type", L"ESX"},
        {L"in_host_type =esx", false, L"in_host_type", L"local"},
        {L"in_host_type= esx", true, L"in_host_type", L" esx"},
        {L"=esx", false, nullptr, nullptr},
        {L"in_host_type", false, L"in_host_type", L"local"},
        {L"", false, nullptr, nullptr},
        {L"out_vm_name=a=b", true, L"out_vm_name", L"a=b"},
        {L"out_vm_description=x", false, nullptr, nullptr},
        {L"in_host_port=22", true, L"in_host_port", L"22"},
        {L"out_file_name=\"x y\"", true, L"out_file_name", L"\"x y\""},
    };
    for (const Case& c : cases) {
        // A new table for each row, since an accepted item stays in it: the third row expects
        // "local" right after two rows that set the same key.
        CCommandLineManager table;
        EXPECT_EQ(table.AddParametersForConvertCommand(c.item), c.accepted) << c.item;
        if (c.key) {
            EXPECT_EQ(table.Value(c.key), c.value) << c.item;
        }
    }
}

// A repeated key is no error and the last value stands. An empty value is accepted as an item too,
// yet GetParameter then answers false, just as for a key that was never set.
TEST(CommandLineManager, EmptyValueAndLaterItemWins)
{
    CCommandLineManager table;
    ASSERT_TRUE(table.AddParametersForConvertCommand(L"in_file_name=a.img"));
    ASSERT_TRUE(table.AddParametersForConvertCommand(L"in_file_name=b.img"));
    EXPECT_EQ(table.Value(L"in_file_name"), L"b.img");
    ASSERT_TRUE(table.AddParametersForConvertCommand(L"in_file_name="));
    std::wstring value;
    EXPECT_FALSE(table.GetParameter(L"in_file_name", value));
}

// Line ends, byte order mark and encoding of a job file, and where reading stops. Lines before a
// bad one stay applied: in "bad second line" in_file_name is a.img afterwards, while out_file_name
// is still empty.
TEST(CommandLineManager, ConfigurationFiles)
{
    CliDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        // Counted from 1; 0 means that no line was refused. An empty line does not count as bad.
        size_t badLine;
        const wchar_t* fileName; // in_file_name afterwards
        const wchar_t* outName; // out_file_name afterwards
    } cases[] = {
        {"lf", "in_file_name=a.img\nout_file_name=b.vhd\n", 0, L"a.img", L"b.vhd"},
        {"crlf", "in_file_name=a.img\r\nout_file_name=b.vhd\r\n", 0, L"a.img", L"b.vhd"},
        {"no final break", "in_file_name=a.img\nout_file_name=b.vhd", 0, L"a.img", L"b.vhd"},
        {"bom", "\xEF\xBB\xBFin_file_name=a.img\n", 0, L"a.img", L""},
        {"empty third line", "in_file_name=a.img\nout_file_name=b.vhd\n\nout_file_type=ft_raw\n", 0, L"a.img",
         L"b.vhd"},
        {"bad second line", "in_file_name=a.img\nout_file_nam=b.vhd\nout_file_type=ft_raw\n", 2, L"a.img", L""},
        {"blank around equals", "in_file_name = a.img\n", 1, L"", L""},
        {"utf-8 path", "in_file_name=/data/d\xC3\xA9j\xC3\xA0.img\n", 0, L"/data/d\u00e9j\u00e0.img", L""},
    };
    for (const Case& c : cases) {
        CCommandLineManager table;
        // A file with a bad line still counts as opened; the fault is told by badLine alone.
        auto result = table.ReadConfigFile(dir.File("config", c.bytes));
        EXPECT_TRUE(result.opened) << c.name;
        EXPECT_EQ(result.badLine, c.badLine) << c.name;
        EXPECT_EQ(table.Value(L"in_file_name"), c.fileName) << c.name;
        EXPECT_EQ(table.Value(L"out_file_name"), c.outName) << c.name;
    }
    CCommandLineManager table;
    // The refused line is handed back whole, key and value, so that a message can quote it.
    auto bad = table.ReadConfigFile(dir.File("bad", "in_file_name=a\nout_file_nam=b.vhd\n"));
    EXPECT_EQ(bad.badItem, L"out_file_nam=b.vhd");
    EXPECT_EQ(table.Value(L"out_file_type"), L""); // nothing after the bad line
    // A path that cannot be opened is the one case here that clears the opened flag.
    EXPECT_FALSE(table.ReadConfigFile((dir.path / "missing").string()).opened);
}

// What is not a job file (a disk named after -c by mistake) is refused whole,
// with the reason, and never read further than a job file may reach.
TEST(CommandLineManager, AFileThatIsNoJobFileIsRefusedWhole)
{
    CliDir dir;
    // The rows are built from the limit itself, so they follow it when it changes. "in_file_name="
    // is 13 bytes: with most - 13 letters the file holds exactly the limit and is taken, with most
    // letters it is 13 bytes over and is refused.
    const size_t most = CCommandLineManager::kMaxJobFileBytes;
    struct Case {
        const char* name;
        // Only the device row names a path. /dev/zero never reports an end of file, so that row
        // finishes only if the reader stops by its own count of bytes and not by a file size or an
        // end.
        std::string path; // made from bytes when empty
        std::string bytes;
        const char* reason; // a part of it; empty: taken as a job file
    } cases[] = {
        {"one value of the most a job file holds", "", "in_file_name=" + std::string(most - 13, 'a'), ""},
        {"one value longer than that", "", "in_file_name=" + std::string(most, 'a'), "bytes a job file may hold"},
        {"a disk", "", std::string(3 * most, '\0'), "bytes a job file may hold"},
        {"a NUL byte on its second line", "", std::string("in_file_name=a.img\nout") + '\0' + "\n",
         "is no job file: line 2 holds a NUL byte"},
        {"a device without an end", "/dev/zero", "", "bytes a job file may hold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CCommandLineManager table;
        const std::string path = c.path.empty() ? dir.File("job", c.bytes) : c.path;
        const auto result = table.ReadConfigFile(path);
        // A refused file was still opened, so a caller has to look at the refusal as well as at
        // this flag.
        EXPECT_TRUE(result.opened);
        // An empty reason marks the row that must be accepted; the checks after the continue are
        // for refusals only.
        if (*c.reason == '\0') {
            EXPECT_TRUE(result.refusal.empty()) << dux_formats::WideToUtf8(result.refusal);
            EXPECT_EQ(result.badLine, 0u);
            continue;
        }
        // A find from the back limited to position 0 is a test for a prefix: the refusal has to
        // begin with the path the user gave.
        EXPECT_EQ(result.refusal.rfind(dux_formats::Utf8ToWide(path) + L" is no job file: ", 0), 0u)
            << dux_formats::WideToUtf8(result.refusal);
        EXPECT_NE(result.refusal.find(dux_formats::Utf8ToWide(c.reason)), std::wstring::npos)
            << dux_formats::WideToUtf8(result.refusal);
        // The row with the NUL byte has a valid first line, and even that must not be applied.
        // This differs from a file with a bad item, where the earlier lines stay.
        EXPECT_TRUE(table.Value(L"in_file_name").empty()); // nothing taken from it
    }
}

// Feeds passwords through the normal item path with a real log file open, then searches that file
// for them.
TEST(CommandLineManager, SecretsStayOutOfTheLog)
{
    CliDir dir;
    // Set before the logger is created, so that the log file of this test lands in its own folder.
    w32::testing::ScopedEnv logDir("DUX_LOG_DIR", dir.path.string());
    ASSERT_EQ(nbl_logger::CreateLogger(), 0u);
    ASSERT_EQ(nbl_logger::OpenLogFile("DuxConsole_Log"), 0u);
    {
        CCommandLineManager table;
        table.AddParametersForConvertCommand(L"in_host_username=admin");
        table.AddParametersForConvertCommand(L"IN_HOST_PASSWORD=secret-one");
        table.AddParametersForConvertCommand(L"out_host_password=secret-two");
        // The key is misspelt on purpose: a password must stay out of the log even when its key is
        // not the exact name of a password parameter.
        table.AddParametersForConvertCommand(L"in_host_pasword=secret-three");
    }
    // The path is asked for while the logger still exists; the file is read only after the logger
    // has been destroyed.
    std::string path = nbl_logger::GetLogFilePath();
    nbl_logger::DestroyLogger();
    const std::string text = w32::testing::readFile(path);
    // Proves that items do reach this log. Without it, an empty log would pass the search for
    // secrets below.
    EXPECT_NE(text.find("INFO: CCommandLineManager::AddParametersForConvertCommand: in_host_username=admin"),
              std::string::npos);
    // The three values share the word "secret", so one search covers them all.
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    // The whole value is dropped, including what follows a blank in it, and the key with its
    // equals sign is kept. Other items pass unchanged.
    EXPECT_EQ(LoggableItem(L"in_host_password=x y"), "in_host_password=");
    EXPECT_EQ(LoggableItem(L"in_file_name=a"), "in_file_name=a");
}

// Backslashes are special only in front of a quote. Two and a quote give one backslash and open a
// quoted part, one and a quote give a literal quote, and elsewhere they stay as they are, so a\\b
// and \\?\PhysicalDrive1 keep all of theirs. Quotes may begin inside an argument, and an empty
// pair makes an empty argument.
TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    } cases[] = {
        {L"prog", {L"prog"}},
        {L"prog convert  a=1\tb=2", {L"prog", L"convert", L"a=1", L"b=2"}},
        {L"\"C:\\Program Files\\x.exe\" list", {L"C:\\Program Files\\x.exe", L"list"}},
        {L"prog in_file_name=\"c:\\my disks\\d.img\"", {L"prog", L"in_file_name=c:\\my disks\\d.img"}},
        {L"prog a\\\\\"b c\"", {L"prog", L"a\\b c"}},
        {L"prog a\\\"b", {L"prog", L"a\"b"}},
        {L"prog a\\\\b", {L"prog", L"a\\\\b"}},
        {L"prog in_file_name=\"\\\\?\\PhysicalDrive1\"", {L"prog", L"in_file_name=\\\\?\\PhysicalDrive1"}},
        {L"prog \"\"", {L"prog", L""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(CommandLine, JoinSplitsBackIntoTheSameArguments)
{
    // Each argument needs care when joined. "a b\" has to be quoted for its blank, and its last
    // backslash must then be doubled or it would turn the closing quote into a literal one. The
    // empty argument vanishes unless it is written as a pair of quotes.
    std::vector<std::wstring> args = {L"/bin/prog", L"convert", L"in_file_name=a b\\", L"x=\"q\"", L"", L"y=\\\"z"};
    EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args);
}

// Keywords match in either case but only as a whole: a trailing blank or a missing "ft_" gives
// IMAGE_TYPE_UNKNOWN. Several words are the beginning of another, such as ft_raw and ft_raw_kvm,
// so a match by prefix would pick the wrong type.
TEST(Keywords, OutputFileTypes)
{
    struct Case {
        const wchar_t* word;
        ImageFileType type;
    } cases[] = {
        {L"ft_raw", IMAGE_TYPE_RAW},
        {L"Ft_Raw", IMAGE_TYPE_RAW},
        {L"ft_raw_kvm", IMAGE_TYPE_RAW_KVM},
        {L"ft_vmdk_ws_pre_allocated", IMAGE_TYPE_VMDK_PREALLOCATED},
        {L"ft_vmdk_ws_growable", IMAGE_TYPE_VMDK_GROWABLE},
        {L"ft_vmdk_so", IMAGE_TYPE_VMDK_STREAM_OPTIMIZED},
        {L"ft_vhd_pre_allocated", IMAGE_TYPE_VHD_FIXED},
        {L"ft_vhd_growable", IMAGE_TYPE_VHD_DYNAMIC},
        {L"ft_vhdx_growable", IMAGE_TYPE_VHDX_DYNAMIC},
        {L"ft_vhdx_pre_allocated", IMAGE_TYPE_VHDX_FIXED},
        {L"ft_qcow2", IMAGE_TYPE_QCOW2_V2},
        {L"FT_QCOW2_V3", IMAGE_TYPE_QCOW2_V3},
        {L"ft_vdi_growable", IMAGE_TYPE_VDI_GROWABLE},
        {L"ft_vdi_pre_allocated", IMAGE_TYPE_VDI_PREALLOCATED},
        {L"ft_vmdk_esx_growable", IMAGE_TYPE_VMDK_ESX_THIN},
        {L"ft_vmdk_esx_pre_allocated", IMAGE_TYPE_VMDK_ESX_PREALLOCATED},
        {L"ft_qcow2 ", IMAGE_TYPE_UNKNOWN},
        {L"qcow2", IMAGE_TYPE_UNKNOWN},
        {L"", IMAGE_TYPE_UNKNOWN},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseOutputFileType(c.word), c.type) << c.word;
}

TEST(Keywords, HostTypes)
{
    // The keyword of the row a text finds; empty when it finds none.
    const auto rowWord = [](const wchar_t* text) {
        // The lookup gives a null pointer for an unknown word, so the row may be read only after
        // this test.
        const Platform* row = FindPlatformByWord(text);
        return row ? std::wstring(row->word) : std::wstring();
    };
    // The result is the word as the row spells it, in lower case here, whatever case the text was
    // typed in.
    EXPECT_EQ(rowWord(L"local"), L"local");
    EXPECT_EQ(rowWord(L"WIN"), L"win");
    EXPECT_EQ(rowWord(L"Esx"), L"esx");
    EXPECT_EQ(rowWord(L"proxmox"), L"proxmox");
    EXPECT_EQ(rowWord(L"oVirt"), L"ovirt");
    EXPECT_EQ(rowWord(L"vbox"), L"vbox");
    EXPECT_EQ(rowWord(L"hyperv"), L"");
}

TEST(RunConsole, FailedComInitialisationEndsTheConvertCommand)
{
    // The expected messages come from the loaded phrases, so these must be in place before the
    // command runs.
    LoadDefaultPhrases();
    struct Case {
        // The two results are injected one at a time: the first row fails the initialisation, the
        // second lets it succeed and fails the security step, and each has a message of its own
        // that ends in the number.
        int32_t init, security;
        const char* out;
    } cases[] = {
        {-2147467259, 0, "Failed to initialize COM library. -2147467259\n"},
        {0, -2147024891, "Failed to initialize COM security. -2147024891\n"},
    };
    for (const Case& c : cases) {
        char* buffer = nullptr;
        size_t size = 0;
        // The memory stream sets buffer and size for good only when it is flushed or closed, so
        // they are read after fclose. The buffer then belongs to the test, which frees it.
        FILE* out = open_memstream(&buffer, &size);
        SetConsoleStreams(out, stderr);
        InitCoInitialize::SetResults(c.init, c.security);
        // x.img is never made. Since the output must be the COM message and nothing else, the
        // command has to end before it complains about its input.
        int result = RunConsole(L"prog convert in_file_name=x.img");
        // The injected results are not tied to an object of this test and would otherwise fail
        // later conversions in the same process.
        InitCoInitialize::SetResults(0, 0);
        // The console lets go of the stream before it is closed, so nothing can be written to a
        // closed one.
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(out);
        EXPECT_EQ(result, -1);
        EXPECT_EQ(std::string(buffer, size), c.out);
        std::free(buffer);
    }
}

TEST(RunConsole, ListAndVersionNeverTouchCom)
{
    LoadDefaultPhrases();
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    SetConsoleStreams(out, stderr);
    // Both results are failures, so a return of 0 from the version command shows that it does not
    // depend on them.
    InitCoInitialize::SetResults(-1, -1);
    EXPECT_EQ(RunConsole(L"prog version"), 0);
    InitCoInitialize::SetResults(0, 0);
    SetConsoleStreams(nullptr, nullptr);
    std::fclose(out);
    // Only the beginning is compared, so a new version number does not break the test.
    EXPECT_EQ(std::string(buffer, size).rfind("Nimbrel Dux Converter Version: ", 0), 0u);
    std::free(buffer);
}

// With no phrases loaded, an unknown command still prints the usage text, which is a constant and
// not a phrase, and returns -1.
TEST(RunConsole, WithoutPhrasesOnlyTheFixedPartsArePrinted)
{
    LanguageManager::GetInstance().Reset();
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    SetConsoleStreams(out, stderr);
    int result = RunConsole(L"prog unknown");
    SetConsoleStreams(nullptr, nullptr);
    std::fclose(out);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(buffer, size), "\n" + dux_formats::WideToUtf8(kUsageText) + "\n");
    std::free(buffer);
    // The phrase tables are shared by the whole process. Both are emptied and the defaults loaded
    // again, so that later tests find the texts they expect.
    LanguageManager::GetInstance().Reset();
    LanguageManagerA::GetInstance().Reset();
    LoadDefaultPhrases();
}

// A disk copy into a host is refused by what its row says, before the host
// is reached: a row that takes only whole VMs names itself in the refusal,
// and a row without any target is refused with its keyword instead of being
// written through an endpoint it does not have.
TEST(RunConvert, ADiskCopyIsRefusedByTheTargetRow)
{
    LoadDefaultPhrases();
    CliDir dir;
    // A real, readable input, so that a refusal cannot be blamed on a missing source file.
    const std::string input = dir.File("in.img", std::string(64 * 1024, '\x5a'));
    const std::string output = (dir.path / "out.img").string();
    // The rows take the keywords of hosts that have a target in the
    // program's table: the refusal comes from the row, not from the type.
    struct Case {
        // Fields that are not named keep their default values. The first row therefore says only
        // that it takes whole VMs, and the second says nothing at all about what it takes.
        Platform target;
        const char* printed;
    } cases[] = {
        {{.word = L"esx", .wholeVm = WholeVmRun::CreateThenCopy},
         "Not implemented.esx supports only VM-to-VM conversions.\n"},
        {{.word = L"win"}, "A disk cannot be copied to the out_host_type win: it takes no disk.\n"},
    };
    for (const Case& c : cases) {
        // This small table is handed to RunConvert in place of the program's own. The local row
        // has to be in it, because the source side of the copy is looked up there as well.
        const Platform rows[] = {
            {.word = L"local", .consoleSource = ConsoleSource::LocalPath, .consoleTarget = ConsoleTarget::LocalPath},
            c.target};
        CCommandLineManager table;
        const std::string items[] = {"in_host_type=local", "out_host_type=" + dux_formats::WideToUtf8(c.target.word),
                                     "in_file_name=" + input, "out_file_type=ft_raw", "out_file_name=" + output};
        for (const std::string& item : items)
            ASSERT_TRUE(table.AddParametersForConvertCommand(dux_formats::Utf8ToWide(item))) << item;
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        SetConsoleStreams(out, stderr);
        const int result = RunConvert(table, rows);
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(out);
        EXPECT_EQ(result, -1) << c.printed;
        EXPECT_EQ(std::string(buffer, size), c.printed);
        std::free(buffer);
        // The refusal must come before any output is created, so no file may be left at that path.
        EXPECT_FALSE(fs::exists(output));
    }
}

namespace {

// An endpoint of sectors that read as a pattern, whose write or final flush
// fails with a status and a reason of its own as the image layer gives them.
class FakeDisk : public IDisk {
public:
    // A status of 0 lets the operation succeed; any other value is returned as its error. The
    // sector count matters only when the disk is used as an input.
    FakeDisk(uint64_t sectors, int32_t failWrite, int32_t failFlush)
        : m_sectors(sectors), m_failWrite(failWrite), m_failFlush(failFlush)
    { }
    dux::Error CreateInputImage(const std::wstring&, IJobWindow*) override { return {}; }
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    // Carries no reason text, so the reasons the tests look for can only come from Write or Flush.
    dux::Error ToRepeat() override { return dux::Error(ImageStatus::CannotReopen, {}); }
    uint64_t GetSectorCount() override { return m_sectors; }
    // Delivers the full count at any position and never checks it against the sector count;
    // staying within the disk is left to the caller.
    dux::Error Read(void* buffer, uint64_t&, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        // Widened before the multiplication, so that a large count does not overflow 32 bits.
        std::memset(buffer, 7, size_t(count) * 512);
        delivered = count;
        // Says that the sectors hold data, which matches the fill value of 7.
        allZero = false;
        return {};
    }
    dux::Error Write(const void*, uint64_t, uint32_t, bool) override
    {
        return m_failWrite ? dux::Error(m_failWrite, L"cannot write out.vhd: No space left on device") : dux::Error();
    }
    dux::Error Flush() override
    {
        return m_failFlush ? dux::Error(m_failFlush, L"cannot write the footer: No space left on device")
                           : dux::Error();
    }
    // Removes nothing and only leaves a mark, by which the test sees that the copy discarded its
    // failed output.
    void Delete() override { deleted = true; }
    bool deleted = false;

private:
    uint64_t m_sectors;
    int32_t m_failWrite, m_failFlush;
};

} // namespace

// The copy's failures: the phrase on a line of its own (after the percentage
// line, also after "100 %"), the endpoint's reason after it, and the exit
// status of the side that failed (4 for a write, whatever the image's own
// status was: a VHD body's is 5).
TEST(ConsoleCopy, AFailureSaysWhyOnItsOwnLineWithTheWriteStatus)
{
    LoadDefaultPhrases();
    struct Case {
        // With failWrite the first write fails and no percentage is printed. With only failFlush
        // all sectors are written, so "100 %" is out before the error, which must then begin a
        // line of its own.
        int32_t failWrite, failFlush;
        std::string printed;
        int status;
    } cases[] = {
        {0, 5, "Converting...\n100 %\nError write file\n cannot write the footer: No space left on device\n", 4},
        {5, 0, "Converting...\nError write file\n cannot write out.vhd: No space left on device\n", 4},
        {1, 0, "Converting...\nError write file\n cannot write out.vhd: No space left on device\n", 4},
    };
    for (const Case& c : cases) {
        // 128 sectors of 512 bytes are 64 KiB and go out in a single write, so the only percentage
        // is 128 * 100 / 128 = 100.
        FakeDisk input(128, 0, 0), output(0, c.failWrite, c.failFlush);
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        // Output and errors share one stream, so the comparison also covers the order in which
        // they are printed.
        SetConsoleStreams(out, out);
        const int status = ConsoleCopyImage(input, output, false);
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(out);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(std::string(buffer, size), c.printed + "Conversion failed " + std::to_string(c.status) + "\n");
        EXPECT_TRUE(output.deleted);
        std::free(buffer);
    }
}

// Every endpoint's failing read or write in the console's copy: the one
// place that reports it shows the failure's line and, once, the reason the
// endpoint made where it found the fault (never a bare status), then the
// status of the side that failed.
TEST(ConsoleCopy, EveryEndpointsFailureSaysWhyOnce)
{
    LoadDefaultPhrases();
    CliDir dir;
    // 65536 bytes of space against a disk of 2048 sectors, which is 1 MiB: the copy is certain to
    // run out of room.
    disk_test::SmallTmpfs full((dir.path / "full").string(), "size=65536");
    using Make = std::function<std::unique_ptr<IDisk>()>;
    // A source that never fails, made anew for each row, so that any failure has to come from the
    // output.
    const Make pattern = [] { return std::make_unique<FakeDisk>(2048, 0, 0); };
    struct Case {
        const char* name;
        // Functions and not finished disks, so that an endpoint is built only when its row is
        // reached. A row that is skipped never touches its target.
        Make input, output;
        std::string failure; // the failure's line
        std::wstring reason; // a part of the reason line
        int status;
    } cases[] = {
        {"a full local disk", pattern,
         [&]() -> std::unique_ptr<IDisk> {
             auto out = std::make_unique<LocalDisk>(nullptr);
             std::wstring path = (dir.path / "full" / "out.img").wstring();
             // Creating the file has to work even on the small file system, since the row is about
             // the copy failing later on.
             EXPECT_EQ(out->CreateOutputImage(path, 2048, IMAGE_TYPE_RAW, nullptr).Code(), 0);
             return out;
         },
         "Error write file", L"No space left on device", 4},
        {"an S3 output without its session", pattern, [] { return std::make_unique<AWSDisk>(nullptr, L"", nullptr); },
         "Error write file", L"Not Initialized.", 4},
        {"a page blob the service did not open", pattern,
         [] {
             auto out = std::make_unique<AzureDisk>(nullptr);
             std::wstring path = L"https://account.blob.core.windows.net/vms/b.vhd";
             // The creation is expected to fail, and the disk is returned all the same: writing to
             // it must then give a reason that names the blob by the last part of its address,
             // b.vhd.
             EXPECT_TRUE(out->CreateOutputImage(path, 2048, IMAGE_TYPE_VHD_FIXED, nullptr).Failed());
             return out;
         },
         "Error write file", L"the blob b.vhd is not open for writing", 4},
        {"an ESXi disk never opened", pattern, [] { return std::make_unique<ESXIDisk>(nullptr, L"", nullptr); },
         "Error write file", L"no image is open to write", 4},
        {"a Hyper-V disk never created", pattern,
         [] { return std::make_unique<HyperVDisk>(nullptr, L"", nullptr, nullptr); }, "Error write file",
         L"no image is open to write", 4},
        {"an oVirt disk without its engine", pattern, [] { return std::make_unique<OvirtDisk>(nullptr, nullptr); },
         "Error write file", L"the oVirt engine refused the write of 128 sectors at sector 0", 4},
        {"a disk of this system as an output", pattern, [] { return std::make_unique<P2V>(nullptr, true, nullptr); },
         "Error write file", L"a disk of this system is a source, never an output", 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the factories run, because this row's output is created inside the
        // mounted folder. Without the mount there would be no limit and the copy would succeed.
        if (std::string(c.name) == "a full local disk" && !full.Mounted())
            continue; // this process may not mount a file system of its own
        std::unique_ptr<IDisk> input = c.input(), output = c.output();
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        SetConsoleStreams(out, out);
        const int status = ConsoleCopyImage(*input, *output, false);
        SetConsoleStreams(nullptr, nullptr);
        std::fclose(out);
        const std::string printed(buffer, size);
        std::free(buffer);
        EXPECT_EQ(status, c.status) << printed;
        // The failure's line, then its reason on the next line, once.
        const std::string reason = dux_formats::WideToUtf8(c.reason);
        // The line break in front makes sure that the failure starts a line; the break and blank
        // behind it lead to the reason.
        const size_t line = printed.find("\n" + c.failure + "\n ");
        // Stops the test here, because the positions computed below mean nothing when the text was
        // not found.
        ASSERT_NE(line, std::string::npos) << printed;
        // The 3 stands for the two line breaks and the blank in the searched text. "Error write
        // file" has 16 characters, so the reason begins 19 after the match.
        const size_t reasonAt = line + c.failure.size() + 3;
        const std::string reasonLine = printed.substr(reasonAt, printed.find('\n', reasonAt) - reasonAt);
        EXPECT_NE(reasonLine.find(reason), std::string::npos) << printed;
        // The first and the last occurrence being at the same place means that there is just one.
        // The check above has already ruled out that there is none.
        EXPECT_EQ(printed.find(reason), printed.rfind(reason)) << printed;
        EXPECT_EQ(printed.find(c.failure), printed.rfind(c.failure)) << printed;
        EXPECT_TRUE(printed.ends_with("Conversion failed " + std::to_string(c.status) + "\n")) << printed;
    }
}

// Only the forward slash separates, as in datastore paths: a path with backslashes comes back
// whole. A text that ends in a slash gives an empty name, so callers must be ready for one.
TEST(Helpers, NameAfterLastSlash)
{
    EXPECT_EQ(GetNameAfterLastSlash(L"[ds] vm/disk.vmdk"), L"disk.vmdk");
    EXPECT_EQ(GetNameAfterLastSlash(L"d:\\vms\\disk.vhdx"), L"d:\\vms\\disk.vhdx");
    EXPECT_EQ(GetNameAfterLastSlash(L"folder/"), L"");
    EXPECT_EQ(GetNameAfterLastSlash(L""), L"");
}
