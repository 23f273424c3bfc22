// The Hyper-V endpoint: remote paths of the host's disks, share connections
// against the host's account file, a qemu-made VHDX copied into the host's
// share and compared by qemu-img, and a reopen after writes.
#include "dux/converters/HyperVConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/HyperVDisk.h"
#include "dux/job/DiskCopy.h"
#include "dux/job/tests/job_testing.h"

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <winnetwk.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace VMConverter;
namespace fs = std::filesystem;

namespace {

const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("dux_hyperv_disk"); }
std::string unc() { return locations().root() + "/unc"; }

// Starts the program without a shell, so arguments with spaces, such as the "Virtual Hard Disks"
// paths, need no quoting. Returns the exit code, or -1 when the program could not be started or
// did not exit normally.
int run(std::vector<std::string> args)
{
    // These pointers lead into the strings of args, which is taken by value to be writable and
    // must stay unchanged until the spawn. The list must end in a null pointer.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HyperVDiskPaths, RemotePathsGoThroughTheHost)
{
    ConnectHyperV record(L"10.0.0.5", L"LAB\\admin", L"pw");
    // Gives the host a second name beside its address, so that a path naming HVHOST, in either
    // case, is sent to 10.0.0.5.
    record.m_hostComputerName = L"HVHOST";
    struct Case {
        const wchar_t* path;
        bool ok;
        const wchar_t* remote;
    } cases[] = {
        {L"D:\\VMs\\disk.vhdx", true, L"\\\\10.0.0.5\\D$\\VMs\\disk.vhdx"},
        {L"\\\\hvhost\\Disks\\a.vhdx", true, L"\\\\10.0.0.5\\Disks\\a.vhdx"}, // the host by its computer name
        {L"\\\\FILER\\Disks\\a.vhdx", true, L"\\\\FILER\\Disks\\a.vhdx"}, // another server: as given
        {L"\\\\HVHOST", false, L""},
    };
    for (const auto& c : cases) {
        std::wstring remote;
        // A server name without a share gives no file to reach, so the mapping must return false;
        // the remote path is compared only for the rows that succeed.
        EXPECT_EQ(HyperVDisk::InputRemotePath(record, c.path, remote), c.ok) << VMConverter::ToUtf8(c.path);
        if (c.ok) {
            EXPECT_EQ(remote, c.remote);
        }
    }
    // Output paths: local to the host, or a network path that names the host
    // or another server, never put behind the host a second time.
    const std::pair<const wchar_t*, const wchar_t*> outputs[] = {
        {L"C:\\VMs\\New\\Virtual Hard Disks\\a.vhdx", L"\\\\10.0.0.5\\C$\\VMs\\New\\Virtual Hard Disks\\a.vhdx"},
        {L"\\\\HVHOST\\Disks\\out.vhdx", L"\\\\10.0.0.5\\Disks\\out.vhdx"},
        {L"\\\\FILER\\Disks\\out.vhdx", L"\\\\FILER\\Disks\\out.vhdx"},
    };
    for (const auto& [path, remote] : outputs)
        EXPECT_EQ(HyperVDisk::OutputRemotePath(record, path), remote) << VMConverter::ToUtf8(path);
}

class HyperVEndpoint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locations();
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        m_uncRoot.emplace("W32_UNC_ROOT", unc());
        // Each test uses the same root, so leftovers must go: a disk(1).vhdx from an earlier test
        // would change the name the next output gets.
        fs::remove_all(unc());
        fs::create_directories(unc() + "/HVHOST/Disks");
        fs::create_directories(unc() + "/HVHOST/C$");
        // One account a line: the user, a tab, then the SHA-256 of the password in hex. The
        // temporary stream closes at the end of the statement, so the line is on disk before
        // anything connects.
        std::ofstream(unc() + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-1") << "\n";
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-1"}]})", error))
            << error;
        wmi::RegisterProvider("HVHOST", host);
        ASSERT_TRUE(converter.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-1")));
    }
    // Runs even when SetUp skipped or failed, so it cannot rely on a host having been registered.
    void TearDown() override { wmi::RegisterProvider("HVHOST", nullptr); }
    std::shared_ptr<hypervsim::Host> host;
    HyperVConverter converter;
    VMConverter::testing::LogCapture log;
    // Optional because it is set only once SetUp knows the test will run. As the last member it is
    // destroyed first, before the converter and the host.
    std::optional<w32::testing::ScopedEnv> m_uncRoot;
};

TEST_F(HyperVEndpoint, SharesConnectWithTheHostsAccounts)
{
    struct Case {
        const wchar_t* user;
        const wchar_t* password;
        uint32_t result;
    } cases[] = {
        {L"LAB\\admin", L"pw-1", 0}, {L".\\admin", L"pw-1", 0}, // the leading ".\" goes
        {L"admin@lab", L"pw-1", 0},  {L"LAB\\admin", L"wrong", ERROR_EXTENDED_ERROR},
        {L"LAB\\admin", L"", 0}, // nothing connected: the logon's own rights
    };
    for (const auto& c : cases) {
        ConnectHyperV record(L"HVHOST", c.user, c.password);
        EXPECT_EQ(HyperVDisk::connect(record), c.result) << VMConverter::ToUtf8(c.user);
        // Also drops the connection so that the next row starts without one. An empty password
        // returns 0 yet connects nothing, hence ERROR_NOT_CONNECTED there as well as after the
        // wrong password.
        const DWORD cancelled = WNetCancelConnection2W(L"\\\\HVHOST", 0, TRUE);
        EXPECT_EQ(cancelled, c.result == 0 && *c.password ? 0u : DWORD(ERROR_NOT_CONNECTED));
    }
    // The caller gets only ERROR_EXTENDED_ERROR for the wrong password; the network's own code,
    // 1326, is found in the log.
    EXPECT_TRUE(log.Has("WARNING: HyperVDisk::connect: WNetAddConnection2 \\\\HVHOST fail - Microsoft Windows Network "
                        "failed with code 1326; The user name or password is incorrect."));
    ConnectHyperV nowhere(L"NOHOST", L"u", L"p");
    EXPECT_EQ(HyperVDisk::connect(nowhere), uint32_t(ERROR_BAD_NETPATH));
}

TEST_F(HyperVEndpoint, AVhdxIsCopiedIntoTheShareAndReopenedAfterWrites)
{
    // A qemu-made VHDX with data in two places.
    const std::string raw = locations().root() + "/src.raw";
    {
        std::ofstream out(raw, std::ios::binary);
        std::vector<char> data(8 << 20, 0);
        for (size_t i = 0; i < 1 << 20; ++i)
            data[i] = char(i * 7 + 1);
        // Runs from 5 MiB to 123 bytes past 6 MiB, so the data ends inside a sector whose rest is
        // zeros. The period of 251 does not divide 512, so neighbouring full sectors differ and a
        // misplaced one shows.
        for (size_t i = 5 << 20; i < (6 << 20) + 123; ++i)
            data[i] = char(i % 251);
        out.write(data.data(), std::streamsize(data.size()));
    }
    const std::string source = unc() + "/HVHOST/Disks/src.vhdx";
    ASSERT_EQ(run({"qemu-img", "convert", "-q", "-f", "raw", "-O", "vhdx", raw, source}), 0);

    HyperVDisk input(&converter, L"VM-A", nullptr, nullptr);
    ASSERT_EQ(input.CreateInputImage(L"\\\\HVHOST\\Disks\\src.vhdx", nullptr).Code(), 0);
    fs::create_directories(unc() + "/HVHOST/C$/VMs/New/Virtual Hard Disks");
    // Occupies the wanted name, which forces the output to disk(1).vhdx; only RemotePath tells the
    // name really used.
    std::ofstream(unc() + "/HVHOST/C$/VMs/New/Virtual Hard Disks/disk.vhdx") << "taken";
    HyperVDisk output(&converter, L"", nullptr, nullptr);
    std::wstring path = L"C:\\VMs\\New\\Virtual Hard Disks\\disk.vhdx";
    ASSERT_EQ(output.CreateOutputImage(path, input.GetSectorCount(), IMAGE_TYPE_VHDX_DYNAMIC, nullptr).Code(), 0);
    EXPECT_EQ(path, L"C:\\VMs\\New\\Virtual Hard Disks\\disk.vhdx"); // the caller's path stays
    EXPECT_EQ(output.RemotePath(), L"\\\\HVHOST\\C$\\VMs\\New\\Virtual Hard Disks\\disk(1).vhdx");

    // Half the disk, a reopen (a retry), then the rest: nothing written is lost.
    const uint64_t half = input.GetSectorCount() / 2;
    // The 8 MiB source has 16384 sectors, so half is 8192 sectors, or 4 MiB. The first data area
    // lies in the first pass and the second in the other.
    std::vector<uint8_t> buffer(half * 512);
    for (uint64_t first : {uint64_t(0), half}) {
        uint64_t at = first;
        uint32_t delivered = 0;
        bool zero = true;
        ASSERT_EQ(input.Read(buffer.data(), at, uint32_t(half), delivered, zero).Code(), 0);
        ASSERT_EQ(delivered, half);
        ASSERT_EQ(output.Write(buffer.data(), first, uint32_t(half), false).Code(), 0);
        // Reopens once, between the two writes, so the second half goes through the reopened image
        // and the comparison below shows whether the first half survived.
        if (first == 0) {
            ASSERT_EQ(output.ToRepeat().Code(), 0);
        }
    }
    // The output object is still open when qemu-img reads the file from another process, so the
    // image must be complete on disk first.
    ASSERT_EQ(output.Flush().Code(), 0);
    const std::string made = unc() + "/HVHOST/C$/VMs/New/Virtual Hard Disks/disk(1).vhdx";
    // Compares the disks' contents, not the files' bytes; exit code 0 means identical.
    EXPECT_EQ(run({"qemu-img", "compare", "-q", source, made}), 0);

    // The copy loop of the job into a second output.
    HyperVDisk second(&converter, L"", nullptr, nullptr);
    std::wstring other = L"C:\\VMs\\Copy\\b.vhdx";
    // The test never creates the Copy folder, so success here also shows that creating an output
    // makes its missing folder.
    ASSERT_EQ(second.CreateOutputImage(other, input.GetSectorCount(), IMAGE_TYPE_VHDX_DYNAMIC, nullptr).Code(), 0);
    CopyOutcome outcome = CopyDisk(input, second, 8192, CopyHooks{});
    EXPECT_EQ(outcome.error.Code(), 0);
    ASSERT_EQ(second.Flush().Code(), 0);
    EXPECT_EQ(run({"qemu-img", "compare", "-q", source, unc() + "/HVHOST/C$/VMs/Copy/b.vhdx"}), 0);

    // Nothing attaches an image here: the repair reports the attach failure.
    EXPECT_NE(output.ActivateMode().Code(), 0);
    HyperVDisk none(&converter, L"", nullptr, nullptr);
    // With no image opened the answer is NotOpen, told apart from the attach failure above.
    EXPECT_EQ(none.ActivateMode().Code(), ImageStatus::NotOpen);
    std::wstring bad;
    // Neither path is accepted as an input: one has the extension of another format, the other
    // names no share or file.
    EXPECT_EQ(none.CreateInputImage(L"\\\\HVHOST\\Disks\\src.qcow2", nullptr).Code(), ImageStatus::InvalidArgument);
    EXPECT_EQ(none.CreateInputImage(L"\\\\HVHOST", nullptr).Code(), ImageStatus::InvalidArgument);
}

} // namespace
