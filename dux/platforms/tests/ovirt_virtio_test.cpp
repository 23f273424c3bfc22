// The virtio driver installer against the simulated engine and an OpenSSH
// host whose find, mount, umount, mkdir and virt-customize are stubs that
// record their arguments (one "[word]" each) and answer as scripted.
#include "dux/platforms/VirtioInstaller.h"

#include "dux/platforms/tests/SshdPeer.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "ovirtsim/ovirtsim.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using ovirtsim::Model;
using sshd_peer::Sshd;
using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;
using WrapperKVM::KVMWrapper;

// A macro rather than a constant, so that the preprocessor can join it to the neighbouring string
// literals in the expected log lines below.
#define VI "WrapperKVM::KVMWrapper::KVMWrapperImpl::VirtioInstaller::"

namespace {

const char* kVm = "a0000000-0000-4000-8000-0000000000c1";
const char* kBoot = "b0000000-0000-4000-8000-0000000000b1";
const char* kData = "b0000000-0000-4000-8000-0000000000b2";

// The stub of one program: records its arguments, then find makes and
// prints the directory of the disk it is asked for (below the folder named
// in script/find.base), and every stub exits with script/NAME.rc.
const char* kStub = R"(#!/bin/sh
n=$(basename "$0")
{ printf '%s' "$n"; for a in "$@"; do printf ' [%s]' "$a"; done; echo; } >> "$HOME/calls.log"
if [ "$n" = find ]; then
  for a in "$@"; do last="$a"; done
  base=$(cat "$HOME/script/find.base")
  /bin/mkdir -p "$base/$last" && touch "$base/$last/0a1b2c3d" "$base/$last/0a1b2c3d.meta" "$base/$last/0a1b2c3d.lease"
  echo "$base/$last"
fi
[ "$n" = virt-customize ] && echo "[   0.0] Examining the guest ..."
exit $(cat "$HOME/script/$n.rc" 2>/dev/null || echo 0)
)";

// Each test gets a fresh SSH host, engine, client and temporary folder. The tests drive the client
// through Run and then compare three traces: the commands the stubs recorded (Calls), the state of
// the engine's model (BootInterface) and the captured log.
class OvirtVirtio : public ::testing::Test {
protected:
    // The order matters: the SSH host has to run before its home folder can be filled with stubs,
    // and the engine has to listen before its port can go into the download URL and the log-on.
    // The client is created last, from the finished settings.
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, so the code below may count
        // on a usable SSH host.
        if (!Sshd::Skip().empty())
            GTEST_SKIP() << Sshd::Skip();
        ASSERT_TRUE(sshd.Start(sshd_peer::Auth::Password));
        std::string home = sshd.home();
        std::filesystem::create_directories(home + "/script");
        // All five programs share one text; the stub learns from the name it was started under
        // which one it is. The execute permission is needed for the shell to run it.
        for (const char* name : {"find", "mount", "umount", "mkdir", "virt-customize"}) {
            std::ofstream(home + "/bin/" + name) << kStub;
            std::filesystem::permissions(home + "/bin/" + name, std::filesystem::perms(0755));
        }
        SetFindBase(home + "/sd");
        std::filesystem::create_directories(home + "/sd");
        std::filesystem::permissions(home + "/sd", std::filesystem::perms(0777));

        sim.with([](Model& m) {
            m.disks.push_back({kBoot, "conv_Disk1", "cow", "ok", 1 << 30, 0});
            m.disks.push_back({kData, "conv_Disk2", "cow", "ok", 1 << 30, 0});
            ovirtsim::Vm vm;
            vm.id = kVm;
            vm.name = "conv";
            vm.osType = "windows_2019x64";
            // The data disk stands first and the boot disk second, so code that simply takes the
            // first attachment picks the wrong disk and the expected virt-customize call no longer
            // matches.
            vm.attachments = {{kData, false, "virtio"}, {kBoot, true, "virtio"}};
            m.vms.push_back(vm);
            return 0;
        });
        // Two chunks of 1 MiB plus one byte (2 * 1048576 + 1 = 2097153), so the upload has to
        // handle a short last chunk.
        iso = std::string(2097153, '\0');
        // The bytes run 3, 10, 17 and so on, and as 7 is odd they repeat only after 256 places. A
        // byte lost or shifted within the image therefore shows up in the comparison.
        for (size_t i = 0; i < iso.size(); ++i)
            iso[i] = char(i * 7 + 3);
        sim.http().route("GET", "/iso/virtio-win-0.1.271.iso", [this](const httpfake::Request&) {
            return httpfake::Response{200, iso, "application/octet-stream", {}};
        });
        ASSERT_TRUE(sim.start());
        settings.caFile = httpfake::TestCa::Get().caFile;
        settings.clock = &clock;
        // The port is known only once the engine has started. The file name at the end of the URL
        // is also the name the test expects for the local copy in isoDir.
        settings.isoDownloadUrl = "https://127.0.0.1:" + std::to_string(sim.port()) + "/iso/virtio-win-0.1.271.iso";
        settings.isoFolder = isoDir;
        settings.ssh.port = sshd.port();
        settings.ssh.knownHostsPath = sshd.knownHosts();
        settings.ssh.settleMs = 0;
        settings.ssh.timeoutMs = sshd_peer::kLoadedPeerMs;
        client.CreateKVMWrapperImpl(settings);
        ASSERT_TRUE(client.Impl()->Connect(L"127.0.0.1:" + std::to_wstring(sim.port()), L"admin@internal", L"secret"));
        // The boot disk is set on the installer directly, because these tests start from a VM that
        // already exists in the model instead of creating its disks through the client.
        installer().m_bootDiskId = kBoot;
        // The script in the account's home: another run of these tests on the
        // machine keeps its own.
        installer().m_scriptOnHost = sshd.home() + "/virtio_install.bat";
    }
    // Sets the folder below which the find stub makes its disk directories; a later call replaces
    // the earlier one. The script folder must exist by then, since an ofstream creates no folders.
    // The permissions are set in a separate step because the mode of a newly created folder is cut
    // down by the umask.
    void SetFindBase(const std::string& base)
    {
        std::ofstream(sshd.home() + "/script/find.base") << base;
        std::filesystem::create_directories(base);
        std::filesystem::permissions(base, std::filesystem::perms(0777));
    }
    // Makes one stub exit with rc from now on, for example Script("virt-customize", 1). A stub
    // without such a file exits with 0.
    void Script(const std::string& program, int rc) { std::ofstream(sshd.home() + "/script/" + program + ".rc") << rc; }
    // One string per stub run, in the order they ran, such as "umount [/mnt/virtio_drivers]". The
    // stubs only append to the log, so after a second Run in the same test the list holds the
    // calls of both.
    std::vector<std::string> Calls()
    {
        std::vector<std::string> out;
        std::istringstream in(w32::testing::readFile(sshd.home() + "/calls.log"));
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }
    KVMWrapper::KVMWrapperImpl::VirtioInstaller& installer() { return client.Impl()->Installer(); }
    // The interface the engine now holds for the boot disk, or an empty string if that disk is not
    // attached. It searches by disk id because the boot disk is not the first attachment.
    std::string BootInterface()
    {
        return sim.with([](Model& m) {
            for (const auto& a : m.vms[0].attachments)
                if (a.diskId == kBoot)
                    return a.interface;
            // Spelled as std::string because both returns of the lambda must deduce the same type;
            // a bare "" would not compile.
            return std::string();
        });
    }
    // The flow for the VM "conv", with the progress it reported.
    bool Run(std::vector<std::pair<int, std::string>>* progress)
    {
        auto ssh = std::make_shared<VMConverter::KVMConnect>(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()),
                                                             VMConverter::FromUtf8(sshd.password()));
        // The client knows the VM's name from its creation or disk attachment.
        client.Impl()->AttachDisk("conv_Disk3", "data", 4096, "conv", false, true);
        // Progress is appended to the caller's vector and not cleared first, so a test that runs
        // the flow twice and compares percentages has to empty it in between.
        return client.InstallWinVirtioDrivers("conv", "data", ssh, [&](int p, const std::string& text) {
            progress->push_back({p, text});
        });
    }

    // The captured log as one text, streamed into failing assertions to show how far the flow
    // came.
    std::string LogText()
    {
        std::string all;
        for (const auto& line : log.Lines())
            all += line + "\n";
        return all;
    }

    // Members are destroyed in reverse order, so the client goes before the clock it was given a
    // pointer to, and before the engine and the SSH host it talks to. Keep the client declared
    // after them.
    Sshd sshd;
    ovirtsim::OvirtSim sim;
    ManualClock clock;
    WrapperKVM::ClientSettings settings;
    KVMWrapper client;
    LogCapture log;
    std::string iso;
    w32::testing::TempDir isoTemp{"ovirt-iso"};
    // Must stay below isoTemp, from which it is initialised.
    std::string isoDir = isoTemp.root().string();
};

// Drops the texts, so that a test can compare the sequence of steps as plain numbers.
std::vector<int> Percentages(const std::vector<std::pair<int, std::string>>& p)
{
    std::vector<int> out;
    for (const auto& [n, text] : p)
        out.push_back(n);
    return out;
}

} // namespace

TEST(OvirtVirtioText, QuotingUuidsAndTheGuestScript)
{
    // A single quote cannot appear inside single quotes, so it's becomes 'it'\''s': close, escaped
    // quote, reopen. The empty string must give '' or the argument would vanish from the command
    // line, and $(x)* must reach the program without being expanded.
    struct {
        const char *in, *out;
    } quoting[] = {{"plain", "'plain'"}, {"a b", "'a b'"}, {"it's", "'it'\\''s'"}, {"", "''"}, {"$(x)*", "'$(x)*'"}};
    for (const auto& q : quoting)
        EXPECT_EQ(WrapperKVM::ShellQuote(q.in), q.out) << q.in;
    EXPECT_TRUE(WrapperKVM::IsUuid("b0000000-0000-4000-8000-0000000000b1"));
    // The bad ids are an empty one, one that is a digit short, a lone wildcard, one of the right
    // length ending in a wildcard, and one with another character in place of the first dash. The
    // wildcards matter because the id is passed to find -name, which takes a pattern.
    for (const char* bad : {"", "b0000000-0000-4000-8000-0000000000b", "*", "b0000000-0000-4000-8000-0000000000b*",
                            "b0000000x0000-4000-8000-0000000000b1"})
        EXPECT_FALSE(WrapperKVM::IsUuid(bad)) << bad;

    // In a raw string the backslashes stand as written, so the doubled ones are really expected in
    // the script. Each of the six drivers has an echo line, a pnputil line and a blank line, and
    // the text must match to the last newline.
    const std::string golden2k19 = R"(echo Installing viostor driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\viostor\\2k19\\amd64\\viostor.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

echo Installing balloon driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\Balloon\\2k19\\amd64\\balloon.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

echo Installing pvpanic driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\pvpanic\\2k19\\amd64\\pvpanic.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

echo Installing qemufwcfg driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\qemufwcfg\\2k19\\amd64\\qemufwcfg.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

echo Installing virtiogpu driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\virtiogpu\\2k19\\amd64\\virtiogpu.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

echo Installing viofs driver... >> "C:\\Windows\\Temp\\virtio_install.log"
C:\\Windows\\Sysnative\\pnputil.exe /add-driver "C:\\Windows\\Temp\\VirtioDrivers\\virtio_drivers\\viofs\\2k19\\amd64\\viofs.inf" /install >> "C:\\Windows\\Temp\\virtio_install.log" 2>&1

)";
    using Installer = KVMWrapper::KVMWrapperImpl::VirtioInstaller;
    EXPECT_EQ(Installer::InstallScript("2k19"), golden2k19);
    std::string goldenW10 = golden2k19;
    // The search text is 8 characters long once unescaped: two backslashes, 2k19, two backslashes.
    // The replacement does not contain it, so each pass removes one occurrence and the loop ends.
    for (size_t at; (at = goldenW10.find("\\\\2k19\\\\")) != std::string::npos;)
        goldenW10.replace(at, 8, "\\\\w10\\\\");
    EXPECT_EQ(Installer::InstallScript("w10"), goldenW10);
}

TEST_F(OvirtVirtio, InjectsTheDriversWithTheIsoMissing)
{
    // A link planted under the script's name is replaced, not written through.
    const std::string script = installer().m_scriptOnHost;
    std::ofstream(sshd.home() + "/victim") << "kept";
    std::filesystem::create_symlink(sshd.home() + "/victim", script);
    std::vector<std::pair<int, std::string>> progress;
    ASSERT_TRUE(Run(&progress)) << LogText();
    // 30 and 35 belong to fetching and uploading the ISO, as the second run below goes without
    // them; 85 is reported only once virt-customize has succeeded.
    EXPECT_EQ(Percentages(progress), (std::vector<int>{25, 30, 35, 50, 70, 85, 100}));
    EXPECT_EQ(progress.back().second, "Drivers installed");
    EXPECT_EQ(BootInterface(), "virtio");
    // The ISO went to the engine whole, in 1 MiB chunks, the last one closing.
    std::string isoId = installer().m_isoDiskId;
    // Stops the test here on a bad id, because the id is part of the paths and commands compared
    // below.
    ASSERT_TRUE(WrapperKVM::IsUuid(isoId));
    EXPECT_EQ(sim.diskData(isoId), iso);
    EXPECT_EQ(w32::testing::readFile(isoDir + "/virtio-win-0.1.271.iso"), iso);

    std::string sd = sshd.home() + "/sd";
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[0], "find [/] [-type] [d] [-name] [" + isoId + "]");
    EXPECT_EQ(calls[1], "mkdir [-p] [/mnt/virtio_drivers]");
    // The find stub also leaves a .meta and a .lease file beside the image, so this checks that
    // the client picks the image itself out of the three.
    EXPECT_EQ(calls[2], "mount [" + sd + "/" + isoId + "/0a1b2c3d] [/mnt/virtio_drivers]");
    EXPECT_EQ(calls[3], std::string("find [/] [-type] [d] [-name] [") + kBoot + "]");
    // The whole firstboot command has to arrive as a single argument although it contains blanks,
    // hence one pair of brackets around it. The script also changes its name on the way into the
    // guest, to install-drivers.bat, which is the name that command starts.
    EXPECT_EQ(calls[4], "virt-customize [-a] [" + sd + "/" + kBoot +
                            "/0a1b2c3d] [--mkdir] [/Windows/Temp/VirtioDrivers] [--copy-in] "
                            "[/mnt/virtio_drivers:/Windows/Temp/VirtioDrivers] [--upload] "
                            "[" +
                            script +
                            ":/Windows/Temp/VirtioDrivers/install-drivers.bat] "
                            "[--firstboot-command] [cmd /c C:\\Windows\\Temp\\VirtioDrivers\\install-drivers.bat]");
    EXPECT_EQ(calls[5], "umount [/mnt/virtio_drivers]");
    EXPECT_FALSE(std::filesystem::is_symlink(script));
    EXPECT_EQ(w32::testing::readFile(script), KVMWrapper::KVMWrapperImpl::VirtioInstaller::InstallScript("2k19"));
    EXPECT_EQ(w32::testing::readFile(sshd.home() + "/victim"), "kept");
    // rfind with position 0 tests for a prefix; it would catch a temporary file left over from
    // replacing the script.
    for (const auto& e : std::filesystem::directory_iterator(sshd.home())) // no new file left beside it
        if (e.path().filename().string().rfind("virtio_install.", 0) == 0) {
            EXPECT_EQ(e.path().string(), script);
        }
    EXPECT_TRUE(log.Has("INFO: " VI "OvirtDriverInstallAlgo: Driver installation algorithm completed successfully"));

    // A second run finds the disk it uploaded and sends no ISO again.
    progress.clear();
    // The request log is not cleared between the runs, so the count of image PUTs before the
    // second run must equal the count after it.
    size_t puts = 0;
    for (const auto& r : sim.http().log())
        puts += r.method == "PUT" && r.target.rfind("/images/", 0) == 0;
    ASSERT_TRUE(Run(&progress)) << LogText();
    EXPECT_EQ(Percentages(progress), (std::vector<int>{25, 50, 70, 85, 100}));
    size_t after = 0;
    for (const auto& r : sim.http().log())
        after += r.method == "PUT" && r.target.rfind("/images/", 0) == 0;
    EXPECT_EQ(after, puts);
}

// The record of the uploaded drivers disk is written whole or not at all; one
// that cannot be written is said, and the conversion goes on.
TEST_F(OvirtVirtio, ARecordOfTheDriversDiskThatCannotBeWrittenIsSaid)
{
    const std::string record = installer().m_isoLocalPath + ".disk-id";
    // A folder cannot be opened for writing as a file or replaced by one, which makes the write
    // fail whatever rights the test runs with.
    std::filesystem::create_directories(record); // a folder in the record's place
    std::vector<std::pair<int, std::string>> progress;
    ASSERT_TRUE(Run(&progress)) << LogText();
    EXPECT_EQ(progress.back().second, "Drivers installed");
    EXPECT_TRUE(log.Has("WARNING: " VI "UploadDriversToOvirt: The drivers disk id could not be recorded (" + record +
                        ": Is a directory); a later conversion uploads the drivers again."))
        << LogText();
    // With the empty folder gone the same path can be written, and the next run must leave the id
    // and a newline there.
    std::filesystem::remove(record);
    ASSERT_TRUE(Run(&progress)) << LogText();
    EXPECT_EQ(w32::testing::readFile(record), installer().m_isoDiskId + "\n");
}

TEST_F(OvirtVirtio, PathsWithBlanksAndQuotesStayOneWord)
{
    // Without quoting, the shell on the host would split this path at the blank and trip over the
    // apostrophe; the stub would then record several bracketed words or not run at all.
    std::string base = sshd.home() + "/sd dir/it's";
    SetFindBase(base);
    std::vector<std::pair<int, std::string>> progress;
    ASSERT_TRUE(Run(&progress)) << LogText();
    std::vector<std::string> calls = Calls();
    ASSERT_EQ(calls.size(), 6u);
    EXPECT_EQ(calls[2], "mount [" + base + "/" + installer().m_isoDiskId + "/0a1b2c3d] [/mnt/virtio_drivers]");
    // Compares only the part up to the image path. The cut falls before the closing bracket, which
    // is why the expected text has none.
    EXPECT_EQ(calls[4].substr(0, calls[4].find("] [--mkdir")),
              "virt-customize [-a] [" + base + "/" + kBoot + "/0a1b2c3d");
}

// The boot disk is moved to SATA before the injection and back to virtio only after success.
// Windows without the virtio driver cannot boot from a virtio disk, so a failed injection has to
// leave it on SATA. The ISO must still be unmounted.
TEST_F(OvirtVirtio, AFailingVirtCustomizeKeepsTheDiskOnSata)
{
    Script("virt-customize", 1);
    std::vector<std::pair<int, std::string>> progress;
    EXPECT_FALSE(Run(&progress));
    EXPECT_EQ(Percentages(progress), (std::vector<int>{25, 30, 35, 50, 70, 100}));
    EXPECT_EQ(progress.back().second, "Unable to install drivers.");
    EXPECT_EQ(BootInterface(), "sata");
    EXPECT_TRUE(log.HasPart("ERROR: " VI "OvirtDriverInstallAlgo: virt-customize failed on disk "));
    EXPECT_EQ(Calls().back(), "umount [/mnt/virtio_drivers]");
}

TEST_F(OvirtVirtio, RefusesIdsThatAreNotUuidsBeforeAnyCommand)
{
    // As a pattern for find -name, "*" would match every directory on the host. The algorithm is
    // called directly, past the upload step, so that it meets this id.
    installer().m_isoDiskId = "*";
    EXPECT_FALSE(installer().OvirtDriverInstallAlgo("127.0.0.1", sshd.user(), sshd.password()));
    EXPECT_TRUE(log.Has("ERROR: " VI "OvirtDriverInstallAlgo: The driver ISO disk id is not a UUID: *"));
    EXPECT_TRUE(Calls().empty());
}

TEST_F(OvirtVirtio, EarlyExits)
{
    struct Case {
        const char* name;
        std::function<void(Model&)> arrange;
        const char* text;
        const char* line;
    } cases[] = {
        {"never down", [](Model& m) { m.vms[0].status = "reboot_in_progress"; },
         "VM is in locked state for more than 120 seconds.",
         "ERROR: " VI "DownloadAndInstallVirtioDrivers: VM is in locked state for more than 120 seconds."},
        {"locked after the switch",
         [](Model& m) {
             // The hook locks the VM only when the client changes a disk attachment. The first
             // wait for a stopped VM has then already passed, and it is the second one that runs
             // out.
             m.onRequest = [](Model& model, const httpfake::Request& r) {
                 if (r.method == "PUT" && r.target.find("/diskattachments/") != std::string::npos)
                     model.vms[0].status = "image_locked";
             };
         },
         "Unable to start VM.",
         "ERROR: " VI "DownloadAndInstallVirtioDrivers: Unable to start VM because disks are locked for 120 second"},
        {"never up", [](Model& m) { m.vms[0].lag = 1000; }, "Unable to shutdown VM.",
         "ERROR: " VI "DownloadAndInstallVirtioDrivers: Unable to shutdown VM."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model, so each starts by undoing the last. The hook above all must
        // go, or it would lock the VM in the next case too.
        sim.with([&](Model& m) {
            m.vms[0].status = "down";
            m.vms[0].lag = 0;
            m.vms[0].target.clear();
            m.onRequest = nullptr;
            c.arrange(m);
            return 0;
        });
        // Otherwise a line logged by an earlier case could satisfy the check below.
        log.Clear();
        std::vector<std::pair<int, std::string>> progress;
        EXPECT_FALSE(Run(&progress));
        // An early exit reports a single step, and that step is 100: it means the flow has ended,
        // while success is told by the return value alone.
        ASSERT_EQ(progress.size(), 1u);
        EXPECT_EQ(progress[0], (std::pair<int, std::string>{100, c.text}));
        EXPECT_TRUE(log.Has(c.line));
    }
    EXPECT_TRUE(Calls().empty());
    std::vector<std::pair<int, std::string>> progress;
    // Called on the client itself because Run supplies a connection of its own. Without one the
    // flow ends before any progress is reported, so the caller learns of it only from the result
    // and the log.
    EXPECT_FALSE(client.InstallWinVirtioDrivers("conv", "data", nullptr, [&](int p, const std::string& t) {
        progress.push_back({p, t});
    }));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(log.Has("ERROR: WrapperKVM::KVMWrapper::InstallWinVirtioDrivers: Invalid OVirt SSH connection creds."));
}

TEST_F(OvirtVirtio, ChecksTheSshLoginAndVirtCustomize)
{
    EXPECT_TRUE(client.ValidateSSHConnection(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()),
                                             VMConverter::FromUtf8(sshd.password())));
    // Only the start of the line is compared, as what follows FOUND: depends on the host.
    EXPECT_TRUE(log.HasPart("INFO: " VI "ValidateSSHConnection: virt-customize check output: FOUND: "));
    EXPECT_FALSE(client.ValidateSSHConnection(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()), L"wrong"));
    EXPECT_TRUE(log.Has("ERROR: " VI "ConnectSSH: SSH authentication failed"));
    // The login still works here, so this failure can come only from the missing program. The
    // three checks share one log, which is fine because each looks for a different message.
    std::filesystem::remove(sshd.home() + "/bin/virt-customize");
    EXPECT_FALSE(client.ValidateSSHConnection(L"127.0.0.1", VMConverter::FromUtf8(sshd.user()),
                                              VMConverter::FromUtf8(sshd.password())));
    EXPECT_TRUE(log.HasPart("Virt-customize not found."));
}
