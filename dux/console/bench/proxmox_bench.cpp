// Disks into and out of a Proxmox node over SFTP against the OpenSSH tools,
// all against one OpenSSH server that this program starts on 127.0.0.1:
//
//   upload, raw and QCOW2 version 3: a local raw disk with data at scattered
//   places written into a new volume by the console's copy (ConsoleCopyImage)
//   and by the wizard's job (ConversionJob, a local file onto a Proxmox
//   disk), side by side, against scp of the raw file and of a qemu-made QCOW2
//   of it (goal for the console: at most 1.25 of scp with the cipher and MAC
//   that ours uses; scp with its own default cipher is printed; a machine
//   loaded by other work before this program starts, or by the time the
//   uploads end, or a run in the test suite (DUX_BENCH_IN_SUITE set), leaves
//   it not judged;
//   the wizard's figure,
//   which also holds the VM and disk it makes on the node, is printed beside
//   it, the two sharing one copy);
//   source: a QCOW2 volume that holds little of its disk read into a local
//   raw file by the console's copy, against `sftp get` of the volume's file
//   and a sync of what it wrote (goal: at most 1.5).
//
// The OpenSSH tools log in as ours does, with the account's password: the
// node's check of it (0.2 to 0.3 s here) is a fixed part of every transfer.
// scp with a key login is printed too.
//
// Every output is compared with qemu-img compare; a difference fails. The
// figures are best of 3 runs, the tools compared taking turns.
//
//   dux_console_proxmox_bench   CI size: upload 256 MiB with 64 MiB of data,
//                               source 128 MiB in a QCOW2 of about 2 MiB
//   DUX_PROXMOX_BENCH=full      upload 1 GiB with 256 MiB, source 4 GiB with 64 MiB
//   in the suite                upload 64 MiB with 16 MiB, source 32 MiB, each work once
//
// Skips (exit 0) where the OpenSSH peer cannot run or qemu-img is missing.
#include "dux/console/Console.h"

#include "dux/converters/testing/ProxmoxBenchNode.h"
#include "dux/texts/LanguageManager.h"
#include "dux/endpoints/LocalDisk.h"
#include "dux/endpoints/ProxmoxDisk.h"
#include "dux/platforms/SshSession.h"
#include "dux/job/ConvertJob.h"
#include "dux/hosts/Platforms.h"
#include "dux/flows/PlatformJob.h"

#include <w32/bench.h>
#include <w32/testing.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace VMConverter;

namespace {

int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The best of three runs of each work, the works taken in turns (a, b, c,
// a, b, c, ...): a stretch in which the machine is slower (the write-back of
// the sources, other programs) falls on all of them alike, not on the one
// measured first. A work whose run fails gets a negative figure and is not
// run again. In the test suite each work runs once (g_runs).
int g_runs = 3;
std::vector<double> BestOf3InTurns(const std::vector<std::function<bool()>>& works)
{
    std::vector<double> best(works.size(), 1e30);
    for (int run = 0; run < g_runs; ++run) {
        for (size_t i = 0; i < works.size(); ++i) {
            if (best[i] < 0)
                continue;
            auto start = std::chrono::steady_clock::now();
            best[i] = works[i]() ? std::min(best[i], Seconds(start)) : -1;
        }
    }
    return best;
}

// Best of three runs of work; a run that fails makes the figure negative.
double BestOf3(const std::function<bool()>& work) { return BestOf3InTurns({work})[0]; }

// The job's page without a window: nothing is asked, nothing is shown; the
// file the job made is kept from its line, and the time of its copy (from
// its "Converting" line to the line after it) apart from the steps before.
class QuietPage : public IConvertPage {
public:
    std::wstring newFile;
    std::chrono::steady_clock::time_point copyStart{}, copyEnd{};
    void PostProgress(int) override { }
    std::string errors; // the job's error lines, printed when it fails
    void PostLog(int level, const std::wstring& text) override
    {
        if (level == JOB_LINE_ERROR)
            errors += " " + ToUtf8(text) + "\n";
        if (text.rfind(L"New file ", 0) == 0)
            newFile = text.substr(9);
        if (copyStart != std::chrono::steady_clock::time_point{} && copyEnd == std::chrono::steady_clock::time_point{})
            copyEnd = std::chrono::steady_clock::now();
        if (text == Phrase("IDS_IMAGE_CONVERTER_USERLOG_CONVERTING"))
            copyStart = std::chrono::steady_clock::now();
    }
    double CopySeconds() const { return std::chrono::duration<double>(copyEnd - copyStart).count(); }
    void PostEnd(ConvertResult) override { }
    bool AskRetry(const std::wstring&, const std::wstring&) override { return false; }
    bool IsCancelled() override { return false; }
};

struct Figures {
    bool failed = false;
    // held false: the goal is printed and a miss marked, but the program
    // does not fail on it (a goal the uploads do not reach yet).
    // notJudged: why the figure says nothing of the copy (a node starved of
    // the processor, a machine busy with other work), or empty: a miss is then
    // printed and not judged.
    void Line(const char* what, double ours, double theirs, double goal, bool held = true, std::string notJudged = {})
    {
        // In the test suite other tests start and end beside the transfers
        // at any moment, faster than the load average follows them.
        if (notJudged.empty() && std::getenv("DUX_BENCH_IN_SUITE"))
            notJudged = "run in the test suite";
        if (ours < 0 || theirs <= 0) {
            std::printf("%-44s failed\n", what);
            failed = true;
            return;
        }
        const double ratio = ours / theirs;
        const std::string miss = "  MISSED (not judged: " + notJudged + ")";
        std::printf("%-44s %7.2f s against %7.2f s: %.2f (goal: at most %.2f)%s\n", what, ours, theirs, ratio, goal,
                    ratio <= goal        ? ""
                    : !notJudged.empty() ? miss.c_str()
                    : held               ? "  MISSED"
                                         : "  MISSED (not held yet)");
        failed = failed || (held && notJudged.empty() && ratio > goal);
    }
    // A figure printed without a goal.
    void Info(const char* what, double ours, double theirs)
    {
        if (ours > 0 && theirs > 0)
            std::printf("%-44s %7.2f s against %7.2f s: %.2f\n", what, ours, theirs, ours / theirs);
    }
};

} // namespace

int main()
{
    if (!sshd_peer::Sshd::Skip().empty() || w32::testing::findProgram("qemu-img").empty() ||
        w32::testing::findProgram("scp").empty() || w32::testing::findProgram("sftp").empty()) {
        std::printf("skipped: %s\n",
                    sshd_peer::Sshd::Skip().empty() ? "no qemu-img, scp or sftp" : sshd_peer::Sshd::Skip().c_str());
        return 0;
    }
    const bool full = [] {
        const char* size = std::getenv("DUX_PROXMOX_BENCH");
        return size && std::string(size) == "full";
    }();
    // In the test suite the run shows that every transfer works and lands
    // whole: small disks, each work once.
    const bool inSuite = std::getenv("DUX_BENCH_IN_SUITE") != nullptr;
    if (inSuite && !full)
        g_runs = 1;
    const uint64_t uploadMiB = full ? 1024 : inSuite ? 64 : 256, sourceMiB = full ? 4096 : inSuite ? 32 : 128;
    // The machine's load before this program adds its own: once the
    // transfers run, they keep two or three processors busy themselves.
    // Only the processors it may run on count (a run kept to some of them
    // beside other work on the rest is judged).
    const double loadAtStart = w32::testing::AllowedProcessorsBusy(2.0);

    // The processors this program may run on.
    const int processors = w32::testing::AllowedProcessors();
    VMConverter::testing::LoadPhrases();
    proxmox_testbed::BenchNode node;
    if (!node.Start())
        return 1;
    const sshd_peer::Sshd& sshd = node.sshd;
    ProxmoxConverter& converter = *node.converter;
    RegisterPlatformConversions();

    w32::testing::TempDir dir("pxbench");
    const std::string images = sshd.home() + "/images/";
    const std::string hostKeys = " -o StrictHostKeyChecking=yes -o UserKnownHostsFile=" + sshd.knownHosts();
    const std::string keySsh = "-P " + std::to_string(sshd.port()) + " -i " + sshd.clientKey() +
                               " -o IdentitiesOnly=yes -o BatchMode=yes" + hostKeys;
    // The OpenSSH tools log in as ours does, with the account's password,
    // which an askpass program gives them from the environment (set only
    // while a tool runs, never on a command line).
    const std::string askpass = dir.file("askpass.sh");
    std::ofstream(askpass) << "#!/bin/sh\nprintf '%s\\n' \"$DUX_BENCH_PEER_PASSWORD\"\n";
    chmod(askpass.c_str(), 0700);
    const std::string ssh = "-P " + std::to_string(sshd.port()) +
                            " -o PreferredAuthentications=password -o PubkeyAuthentication=no"
                            " -o NumberOfPasswordPrompts=1" +
                            hostKeys;
    auto withPassword = [&](const std::string& command) {
        w32::testing::ScopedEnv program("SSH_ASKPASS", askpass), force("SSH_ASKPASS_REQUIRE", std::string("force")),
            password("DUX_BENCH_PEER_PASSWORD", sshd.password());
        return std::system(command.c_str());
    };
    const std::string remote = sshd.user() + "@127.0.0.1:";

    // The upload's source: a quarter of the disk in 16 runs, one at the start
    // of each sixteenth.
    const std::string source = dir.file("source.raw"), sourceQcow2 = dir.file("source.qcow2");
    {
        std::string io = "qemu-io -f raw";
        const uint64_t step = uploadMiB / 16, run = uploadMiB / 64;
        for (uint64_t i = 0; i < 16; ++i)
            io += " -c 'write -P " + std::to_string(i + 1) + " " + std::to_string(i * step) + "M " +
                  std::to_string(run) + "M'";
        if (Shell("qemu-img create -q -f raw " + source + " " + std::to_string(uploadMiB) + "M") != 0 ||
            Shell(io + " " + source) != 0 ||
            Shell("qemu-img convert -f raw -O qcow2 -o compat=1.1 " + source + " " + sourceQcow2) != 0) {
            std::printf("the source images could not be made\n");
            return 1;
        }
        // Their write-back is done before any transfer is timed.
        Shell("sync");
    }
    std::printf("upload: %llu MiB disk with %llu MiB of data; source: %llu MiB disk; loopback SFTP, best of %d\n",
                (unsigned long long)uploadMiB, (unsigned long long)uploadMiB / 4, (unsigned long long)sourceMiB,
                g_runs);
    std::fflush(stdout);

    Figures figures;
    auto compare = [](const std::string& format, const std::string& a, const std::string& b) {
        return Shell("qemu-img compare -q -f raw -F " + format + " " + a + " " + b) == 0;
    };
    auto makeVm = [&](int vmid) {
        auto vm = std::make_shared<ProxmoxVM>();
        vm->m_name = L"bench";
        vm->m_vmId = vmid;
        vm->m_node = L"pve1";
        vm->m_storage = L"local";
        vm->m_cpuCount = 1;
        vm->m_memoryMB = 512;
        return vm;
    };

    // What every upload pays before its first byte: the SSH login with the
    // account's password (checked by the node) and the opening of a new file.
    const double login = BestOf3([&] {
        const bool ok = converter.Client().ConnectSSH(FromUtf8(images + "login.probe"), L"pve1", false, false);
        converter.CloseSSH();
        return ok;
    });
    std::printf("%-44s %7.2f s (part of each upload below)\n", "SSH login and open of a new file", login);

    // The cipher and MAC that our sessions use with this node (its sshd offers
    // every one we ask for): the first of each list.
    const std::string ourCipher =
        std::string(dux_ssh::kCipherMethods).substr(0, std::string(dux_ssh::kCipherMethods).find(','));
    const std::string ourMac = dux_ssh::MacMethods().substr(0, dux_ssh::MacMethods().find(','));
    std::printf("our cipher and MAC: %s, %s; load before the runs: %.1f on %d processors\n", ourCipher.c_str(),
                ourMac.c_str(), loadAtStart, processors);

    struct Kind {
        const char* name;
        ImageFileType type;
        const char* qemu;
        const std::string* peerFile;
    } kinds[] = {{"raw", IMAGE_TYPE_RAW_KVM, "raw", &source}, {"QCOW2 v3", IMAGE_TYPE_QCOW2_V3, "qcow2", &sourceQcow2}};
    int vmid = 900;
    for (const Kind& kind : kinds) {
        // The console: the copy into the endpoint on a volume of the VM.
        const std::string consoleFile = images + "console." + kind.qemu;
        auto vm = makeVm(vmid++);
        bool equal = true;
        double fastestLogon = 1e30; // of the console's runs: the output's creation logs on
        auto consoleRun = [&] {
            std::wstring path = FromUtf8(consoleFile);
            LocalDisk in(nullptr);
            ProxmoxDisk out(&converter, vm.get(), true, kind.type == IMAGE_TYPE_RAW_KVM ? L"ft_raw" : L"ft_qcow2_v3");
            if (in.CreateInputImage(FromUtf8(source), nullptr).Failed())
                return false;
            const auto logon = std::chrono::steady_clock::now();
            if (out.CreateOutputImage(path, in.GetSectorCount(), kind.type, nullptr).Failed())
                return false;
            fastestLogon = std::min(fastestLogon, Seconds(logon));
            const bool ok = ConsoleCopyImage(in, out, false, FromUtf8(source)) == 0;
            converter.CloseSSH();
            return ok;
        };
        // The wizard: a local file onto a new disk of a Proxmox VM.
        std::string wizardFile;
        double wizardCopy = 1e30;
        auto wizardRun = [&] {
            auto target = makeVm(vmid++);
            ConvertJobState state;
            state.m_source = ConvertEnd::Local(::Kind::File);
            state.m_target = DiskEndOf(converter.GetType());
            state.m_strInputPath = FromUtf8(source);
            state.m_ullInputSize = uploadMiB << 20;
            state.m_outputImageFormat = kind.type;
            state.m_pConverterOutput = &converter;
            state.m_outputVM = {L"", target};
            QuietPage page;
            ConversionJob job(state, page);
            const bool ok = job.Convert() == CONVERT_SUCCESS;
            converter.CloseSSH();
            if (!ok)
                std::printf("the job failed:\n%s", page.errors.c_str());
            wizardFile = ToUtf8(page.newFile);
            if (ok)
                wizardCopy = std::min(wizardCopy, page.CopySeconds());
            return ok;
        };
        const std::string scpTo = " " + *kind.peerFile + " " + remote + images + "scp." + kind.qemu;
        // scp with its own default cipher, and with the cipher and MAC ours
        // negotiates with this node.
        const std::string sameCipher = std::string(" -c ") + ourCipher + " -o MACs=" + ourMac;
        const std::vector<double> best = BestOf3InTurns({
            consoleRun,
            wizardRun,
            [&] { return withPassword("scp -q " + ssh + sameCipher + scpTo + " >/dev/null 2>&1") == 0; },
            [&] { return withPassword("scp -q " + ssh + scpTo + " >/dev/null 2>&1") == 0; },
            [&] { return Shell("scp -q " + keySsh + scpTo) == 0; },
        });
        const double console = best[0], wizard = best[1], scp = best[2], scpDefault = best[3], scpKey = best[4];
        equal = console >= 0 && compare(kind.qemu, source, consoleFile);
        if (!equal)
            std::printf("console output %s differs\n", consoleFile.c_str());
        std::printf("\n");
        if (wizard < 0 || wizardFile.empty() || !compare(kind.qemu, source, wizardFile)) {
            std::printf("wizard output '%s' differs\n", wizardFile.c_str());
            equal = false;
        }
        // Judged against scp with the same cipher and MAC: the cipher is
        // the system library's, and not what this program decides.
        const bool held = true;
        std::string what = std::string("upload ") + kind.name + ", console / scp, same cipher";
        // A log-on more than ten times the one measured first (or over 3 s)
        // in every run: the node was starved, not the copy slow. A machine
        // with runnable work for more than half its processors (other tests
        // beside) says as little: the node's one-threaded sshd waits for a
        // processor. That is the load before this program's transfers.
        // Work that other programs started while the uploads ran (the suite
        // starts tests beside this one) says as much: the load is taken again
        // when they end, and the higher of the two counts.
        std::string notJudged;
        char text[128];
        const double load = std::max(loadAtStart, w32::testing::AllowedProcessorsBusy(2.0));
        if (fastestLogon > std::max(3.0, 10 * login) && fastestLogon < 1e30) {
            std::snprintf(text, sizeof text, "the node took %.1f s to log on", fastestLogon);
            notJudged = text;
        } else {
            notJudged = w32::testing::BusyMachine(load, processors);
        }
        figures.Line(what.c_str(), console, scp, 1.25, held, notJudged);
        // The wizard's time also holds the VM and disk it makes on the node
        // first; its goal is the one copy it shares with the console.
        what = std::string("upload ") + kind.name + ", wizard / scp";
        figures.Info(what.c_str(), wizard, scp);
        what = std::string("upload ") + kind.name + ", console / scp, its default cipher";
        figures.Info(what.c_str(), console, scpDefault);
        what = std::string("upload ") + kind.name + ", console / scp with a key";
        figures.Info(what.c_str(), console, scpKey);
        if (console > 0 && wizard > 0)
            std::printf("%-44s %.2f (the job's copy alone: %.2f s, %.2f of the console's; the rest is its VM and "
                        "disk made on the node)\n",
                        (std::string("upload ") + kind.name + ", wizard / console").c_str(), wizard / console,
                        wizardCopy, wizardCopy / console);
        if (!equal) {
            std::printf("upload %s: an output differs from the source!\n", kind.name);
            figures.failed = true;
        }
        Shell("rm -f " + images + "*");
        std::fflush(stdout);
    }

    // The source: a QCOW2 volume holding 1/64 of its disk, in 8 runs.
    {
        const std::string raw = dir.file("small.raw"), volume = images + "source.qcow2";
        std::string io = "qemu-io -f raw";
        const uint64_t step = sourceMiB / 8;
        for (uint64_t i = 0; i < 8; ++i)
            io += " -c 'write -P " + std::to_string(0x40 + i) + " " + std::to_string(i * step) + "M " +
                  std::to_string(sourceMiB * 1024 / 512) + "k'";
        if (Shell("qemu-img create -q -f raw " + raw + " " + std::to_string(sourceMiB) + "M") != 0 ||
            Shell(io + " " + raw) != 0 ||
            Shell("qemu-img convert -f raw -O qcow2 -o compat=1.1 " + raw + " " + volume) != 0) {
            std::printf("the source volume could not be made\n");
            return 1;
        }
        auto vm = makeVm(990);
        auto disk = std::make_shared<ProxmoxHardDisk>();
        disk->m_capacity = disk->m_allocatedSize = sourceMiB << 20;
        disk->m_extension = L"qcow2";
        disk->m_path = FromUtf8(volume);
        vm->m_disks.push_back(disk);
        const std::string copy = dir.file("copy.raw");
        Shell("sync");
        auto oursRun = [&] {
            Shell("rm -f " + copy);
            ProxmoxDisk in(&converter, vm.get(), true, L"");
            LocalDisk out(nullptr);
            std::wstring path = FromUtf8(copy);
            if (in.CreateInputImage(disk->m_path, nullptr).Failed() ||
                out.CreateOutputImage(path, in.GetSectorCount(), IMAGE_TYPE_RAW_KVM, nullptr).Failed())
                return false;
            const bool ok = ConsoleCopyImage(in, out, false) == 0;
            converter.CloseSSH();
            return ok;
        };
        const std::string got = dir.file("got.qcow2"), batch = dir.file("get.batch");
        std::ofstream(batch) << "get " << volume << " " << got << "\n";
        const std::string errors = dir.file("sftp.err");
        auto peerRun = [&] {
            if (withPassword("sftp -q " + ssh + " -o BatchMode=no -b " + batch + " " + sshd.user() + "@127.0.0.1 >" +
                             errors + " 2>&1") != 0) {
                std::system(("head -3 " + errors).c_str());
                return false;
            }
            int fd = open(got.c_str(), O_RDONLY);
            const bool synced = fd >= 0 && fsync(fd) == 0;
            if (fd >= 0)
                close(fd);
            return synced;
        };
        const std::vector<double> best = BestOf3InTurns({oursRun, peerRun});
        const double ours = best[0], peer = best[1];
        std::printf("\n");
        if (ours < 0)
            std::printf("the read of the volume failed\n");
        const bool equal = ours >= 0 && compare("raw", raw, copy);
        struct stat st { };
        stat(volume.c_str(), &st);
        std::printf("source: a %llu MiB disk in a QCOW2 file of %.1f MiB\n", (unsigned long long)sourceMiB,
                    double(st.st_size) / 1048576.0);
        figures.Line("source QCOW2, console / sftp get", ours, peer, 1.5);
        if (!equal) {
            std::printf("source: the copy differs from the disk!\n");
            figures.failed = true;
        }
    }
    return figures.failed ? 1 : 0;
}
