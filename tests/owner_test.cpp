// Nothing a test program starts outlives it, however it ends: each test
// program that starts a simulator or a peer runs one of its cases that starts
// one, as CTest runs it, is killed with SIGKILL once a process it started
// listens, and within 2 s no process it started is left and every port they
// held is free; its temporary folders are gone soon after.
//
// The moment is told, not caught: every peer, once it listens, tells this
// test through the FIFO that SIMPEER_LISTENING names and holds the test
// program there (simpeer::tell_listening), so a case whose peer serves for a
// millisecond is killed beside it as surely as one that serves for a minute.
//
// The processes a program started are its descendants and those that carry
// it as their owner (SIMPEER_OWNER, which the test kit sets in every test
// program): the peers that left its process tree too.
#include "simpeer/owner.h"
#include <w32/testing.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A test of the suite and the case of it that starts a simulator or a peer.
struct Row {
    const char* name; // the case's name in this table
    const char* test; // the CTest test
    const char* filter; // --gtest_filter after the test's own arguments; none for a benchmark, run as it is
};

struct Command {
    std::vector<std::string> args, variables;
    std::string folder;
};

// The commands of the suite's tests, with their variables and folders, as
// CTest runs them.
const std::map<std::string, Command>& Commands()
{
    static const std::map<std::string, Command> commands = [] {
        std::map<std::string, Command> all;
        std::string text;
        const std::string line =
            std::string("'") + OWNER_TEST_CTEST + "' --test-dir '" + OWNER_TEST_BUILD + "' --show-only=json-v1";
        if (FILE* p = popen(line.c_str(), "r")) {
            char buf[65536];
            for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
                text.append(buf, n);
            pclose(p);
        }
        const auto json = nlohmann::json::parse(text, nullptr, false);
        if (json.is_discarded() || !json.contains("tests"))
            return all;
        for (const auto& test : json["tests"]) {
            if (!test.contains("command") || !test.contains("name"))
                continue;
            Command& c = all[test["name"].get<std::string>()];
            c.args = test["command"].get<std::vector<std::string>>();
            for (const auto& property : test.value("properties", nlohmann::json::array())) {
                if (property["name"] == "ENVIRONMENT")
                    c.variables = property["value"].get<std::vector<std::string>>();
                if (property["name"] == "WORKING_DIRECTORY")
                    c.folder = property["value"].get<std::string>();
            }
        }
        return all;
    }();
    return commands;
}

std::vector<int> Pids()
{
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            pids.push_back(std::atoi(name.c_str()));
    }
    return pids;
}

struct Process {
    char state = 0; // 0 when it is gone
    int parent = 0;
    std::string started; // its start time: the same pid later is another process
};

Process ProcessOf(int pid)
{
    const std::string stat = w32::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    Process p;
    if (close == std::string::npos)
        return p;
    std::istringstream rest(stat.substr(close + 1));
    rest >> p.state >> p.parent;
    std::string field;
    for (int i = 5; i <= 22 && rest >> field; ++i)
        if (i == 22)
            p.started = field;
    return p;
}

std::pair<char, int> StateOf(int pid)
{
    const Process p = ProcessOf(pid);
    return {p.state, p.parent};
}

// The processes, zombies left out, whose owner is owner: its descendants
// and those whose environment names it as their owner. With variable, only
// those whose environment names it with that variable.
std::set<int> Owned(int owner, const char* variable = nullptr)
{
    const std::string mark = std::string(variable ? variable : simpeer::owner_variable) + "=" + std::to_string(owner);
    // Its descendants too: a program may write its title over its
    // environment (sshd does).
    std::map<int, Process> all;
    for (int pid : Pids())
        all[pid] = ProcessOf(pid);
    std::set<int> descendants = {owner};
    for (bool more = true; more;) {
        more = false;
        for (const auto& [pid, p] : all)
            if (descendants.count(p.parent) && descendants.insert(pid).second)
                more = true;
    }
    std::set<int> owned;
    for (const auto& [pid, p] : all) {
        if (pid == owner || p.state == 0 || p.state == 'Z')
            continue;
        bool ours = !variable && descendants.count(pid) > 0;
        const std::string environment =
            ours ? std::string() : w32::testing::readFile("/proc/" + std::to_string(pid) + "/environ");
        for (size_t at = 0; at < environment.size() && !ours;) {
            const size_t end = environment.find('\0', at);
            ours = environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mark) == 0;
            at = end == std::string::npos ? environment.size() : end + 1;
        }
        if (ours)
            owned.insert(pid);
    }
    return owned;
}

// Listening sockets: inode -> TCP port (0 for a Unix socket).
std::map<std::string, int> Listeners()
{
    std::map<std::string, int> listeners;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            if (state == "0A")
                listeners["socket:[" + inode + "]"] = std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16);
        }
    }
    std::ifstream unix_table("/proc/net/unix");
    std::string line;
    std::getline(unix_table, line);
    while (std::getline(unix_table, line)) {
        std::istringstream f(line);
        std::string num, refs, protocol, flags, type, state, inode;
        if (f >> num >> refs >> protocol >> flags >> type >> state >> inode && flags == "00010000")
            listeners["socket:[" + inode + "]"] = 0;
    }
    return listeners;
}

// The listeners the processes hold: how many, and their TCP ports. The
// sockets are read first: a process that serves for a moment is gone soon.
std::pair<int, std::set<int>> HeldBy(const std::set<int>& pids)
{
    std::vector<std::string> sockets;
    for (int pid : pids) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(fd.path(), linkError).string();
            if (!linkError && target.rfind("socket:", 0) == 0)
                sockets.push_back(target);
        }
    }
    const std::map<std::string, int> listeners = Listeners();
    int held = 0;
    std::set<int> ports;
    for (const std::string& socket : sockets) {
        const auto found = listeners.find(socket);
        if (found == listeners.end())
            continue;
        ++held;
        if (found->second)
            ports.insert(found->second);
    }
    return {held, ports};
}

std::set<int> ListeningPorts()
{
    std::set<int> ports;
    for (const auto& [inode, port] : Listeners())
        if (port)
            ports.insert(port);
    return ports;
}

// Whether a server could bind the port on 127.0.0.1 now.
bool Free(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Waits up to ms for the process of pidfd to end; true when it ended.
bool EndsWithin(int pidfd, int ms)
{
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) { }
    return rc > 0;
}

// What a peer told through the FIFO: the peer and the test program it holds.
struct Told {
    int peer = 0, owner = 0;
};

std::string Tail(const std::string& text) { return text.size() > 3000 ? text.substr(text.size() - 3000) : text; }

class Owner : public ::testing::TestWithParam<Row> { };

TEST_P(Owner, NothingItStartedOutlivesItsSigkill)
{
    const Row& row = GetParam();
    const auto found = Commands().find(row.test);
    if (found == Commands().end())
        GTEST_SKIP() << row.test << " is not a test of this build";
    const Command& command = found->second;
    const bool gui = command.args.size() > 1 && fs::path(command.args[0]).filename() == "xvfb-wrap.sh";
    const std::string program = command.args[gui ? 1 : 0];
    if (access(program.c_str(), X_OK) != 0)
        GTEST_SKIP() << program << " is not built";

    // The program's temporary folders: its run folder is made in here.
    w32::testing::TempDir tmp("owner-test");
    const std::string output = tmp.file("output");
    // The FIFO that the peers tell of themselves through, outside those folders.
    w32::testing::TempDir watch("owner-watch");
    const std::string fifo = watch.file("listening");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << fifo;
    // Open for writing too, so that it never reads an end of file between two peers.
    const int heard = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(heard, 0) << fifo;
    std::vector<std::string> args = command.args;
    if (row.filter) {
        // The case again and again, until it is killed.
        args.push_back(std::string("--gtest_filter=") + row.filter);
        args.push_back("--gtest_repeat=-1");
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"TMPDIR=" + tmp.root().string(),
                                          std::string(simpeer::listening_variable) + "=" + fifo};
    variables.insert(variables.end(), command.variables.begin(), command.variables.end());
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("TMPDIR=", 0) != 0)
            variables.push_back(*e);
    std::vector<char*> envp;
    for (auto& v : variables)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!command.folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, command.folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // In a process group of its own, so that a kill of the group ends a
    // windowed program with its wrapper: the wrapper alone killed left the
    // program repeating its case for ever.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t started = 0;
    ASSERT_EQ(posix_spawn(&started, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // It ends with this program too, if this one is ended first.
    simpeer::end_with_this_process(started);
    const int startedEnds = static_cast<int>(syscall(SYS_pidfd_open, started, 0));
    ASSERT_GE(startedEnds, 0);

    // Until a peer tells that it listens, the program ends, or it skips its
    // case (its output says so for good). The bound is for a loaded machine; a
    // peer that starts at all starts well within it.
    Told told;
    bool ended = false, skipped = false;
    const auto until = Clock::now() + std::chrono::seconds(120);
    std::string pending;
    while (!told.peer && !ended && !skipped && Clock::now() < until) {
        pollfd p[2] = {{heard, POLLIN, 0}, {startedEnds, POLLIN, 0}};
        if (poll(p, 2, 200) < 0 && errno != EINTR)
            break;
        char buf[256];
        for (ssize_t n; (n = read(heard, buf, sizeof buf)) > 0;)
            pending.append(buf, static_cast<size_t>(n));
        if (const size_t end = pending.find('\n'); end != std::string::npos)
            std::istringstream(pending.substr(0, end)) >> told.peer >> told.owner;
        ended = !told.peer && (p[1].revents & POLLIN);
        skipped = !told.peer && w32::testing::readFile(output).find("[  SKIPPED ]") != std::string::npos;
    }
    close(heard);
    if (!told.peer) {
        kill(-started, SIGKILL);
        waitpid(started, nullptr, 0);
        close(startedEnds);
        const std::string text = w32::testing::readFile(output);
        if (text.find("[  SKIPPED ]") != std::string::npos || text.find("skipped:") != std::string::npos)
            GTEST_SKIP() << row.test << " skipped its case: " << Tail(text);
        FAIL() << row.test << " " << (row.filter ? row.filter : "") << (ended ? " ended" : " ran 120 s")
               << " before a process it started listened:\n"
               << Tail(text);
    }
    // The program the peer holds: the started one, or the wrapper's child
    // that runs a windowed program.
    const int test = told.owner;
    ASSERT_TRUE(test == started || StateOf(test).second == started)
        << "a peer held " << test << ", which is not " << row.test << " (" << started << ")";
    std::set<int> owned = Owned(test);
    owned.insert(told.peer);

    const std::set<int> ports = HeldBy(owned).second;
    // Those it started, as they were at the kill: the same process still
    // running is left, found by its owner mark or not.
    std::map<int, std::string> atKill;
    for (int pid : owned)
        atKill[pid] = ProcessOf(pid).started;
    ASSERT_EQ(kill(test, SIGKILL), 0);
    auto stillLeft = [&] {
        std::set<int> now = Owned(test);
        for (const auto& [pid, started] : atKill) {
            const Process p = ProcessOf(pid);
            if (p.state != 0 && p.state != 'Z' && p.started == started)
                now.insert(pid);
        }
        return now;
    };
    std::set<int> left = stillLeft(), taken;
    // Only the output of the program stays in its temporary folder.
    auto foldersGone = [&] {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(tmp.root(), ec))
            if (entry.path() != output)
                return false;
        return true;
    };
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        left = stillLeft();
        const std::set<int> listening = ListeningPorts();
        taken.clear();
        for (int port : ports)
            if (listening.count(port) || !Free(port))
                taken.insert(port);
        if ((left.empty() && taken.empty()) || Clock::now() > deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ostringstream names;
    for (int pid : left)
        names << "\n  " << pid << " "
              << w32::testing::readFile("/proc/" + std::to_string(pid) + "/cmdline").substr(0, 200);
    EXPECT_TRUE(left.empty()) << "left 2 s after the kill of " << row.test << ":" << names.str();
    EXPECT_TRUE(taken.empty()) << taken.size() << " of the " << ports.size() << " ports held are still taken";
    // The folders go soon after, by the program's clean-up outside it (a
    // loaded machine gives it a processor late), and the clean-ups end
    // (a local account removed); not for good.
    const auto folderDeadline = Clock::now() + std::chrono::seconds(30);
    std::set<int> cleaning = Owned(test, w32::testing::cleanup_variable);
    while ((!foldersGone() || !cleaning.empty()) && Clock::now() < folderDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        cleaning = Owned(test, w32::testing::cleanup_variable);
    }
    std::ostringstream cleanups;
    for (int pid : cleaning)
        cleanups << "\n  " << pid << " "
                 << w32::testing::readFile("/proc/" + std::to_string(pid) + "/cmdline").substr(0, 200);
    EXPECT_TRUE(cleaning.empty()) << "clean-ups of " << row.test << " still run 30 s after its kill:" << cleanups.str();
    std::ostringstream stay;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path() != output && it.depth() < 4)
            stay << "\n  " << it->path().string();
    EXPECT_TRUE(foldersGone()) << "the temporary folders stay:" << stay.str();

    // The wrapper of a windowed program ends its display once the program ended.
    EXPECT_TRUE(EndsWithin(startedEnds, 4000)) << "the wrapper of " << row.test << " did not end";
    close(startedEnds);
    for (int pid : left)
        kill(pid, SIGKILL);
    kill(started, SIGKILL);
    waitpid(started, nullptr, 0);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

} // namespace

// One row per test program that starts a simulator or a peer, benchmarks
// included, grouped by what it starts: the peer programs of sim/ (sim_), the
// simulated vSphere host's engine (esxi_), moto_server (aws_), Azurite
// (azure_), sshd (ssh_) and openssl (tls_).
const Row kRows[] = {
    {"sim_fleeting", "harness_owner_fleeting_test", "Fleeting.*"},
    {"sim_truckshell_brand", "truckshell_brandlph_test", "BrandLph.*"},
    {"sim_truckshell_linkstate", "truckshell_linkstate_test", "*"},
    {"sim_truckshell_program", "truckshell_program_test", "*"},
    {"sim_truck_program", "simtruck_program_test", "TruckProgram.PalletTruckServesABusOfItsOwn"},
    {"sim_canbus_program", "canbus_program_test", "CanbusProgram.StartPortStop"},
    {"sim_peer_programs", "sim_peers_test", "SimPeers.ThroughTheProgram"},
    {"sim_tkmd_program", "tkm_client_daemon_test", "TkmdProgram.*"},
    {"sim_hyperv_host", "dux_platforms_hyperv_test", "HyperV.ConnectsWithEitherUserFormAndRefusesAWrongPassword"},
    {"sim_vboxweb", "dux_app_vbox_ovirt_test", "*"},
    {"esxi_session", "dux_esxi_session_test", "EsxiSession.ConnectsLogsOutAndReconnects"},
    {"esxi_inventory", "dux_esxi_inventory_test", "EsxiInventory.BrowserListsFoldersOfTheDatastore"},
    {"esxi_disk", "dux_esxi_disk_test", "EsxiDisk.CopiesADiskOfTheDatastoreInChunks"},
    {"esxi_job", "dux_job_esxi_test", "EsxiJob.ImageFileIntoANewVmMadeBeforeItsDisk"},
    {"esxi_converter", "dux_esxi_converter_test", "EsxiConverter.ConnectsOnceAndReconnectsWithTheKeptRecord"},
    {"esxi_console", "dux_console_esxi_run_test", "EsxiRuns.ALocalVhdxIntoANewDiskOfAVm"},
    {"esxi_dialog", "dux_esxi_dialog_test", "EsxiDialog.OkRefusesBadEntries"},
    {"esxi_connection", "dux_app_connection_test", "Connection.EsxiTargetAfterALocalFileGoesToTheTargetVmPage"},
    {"esxi_picker", "dux_app_esxi_picker_test", "*"},
    {"esxi_vhdx", "dux_app_vhdx_esxi_test", "VhdxIntoEsxi.LocalVhdxIntoANewVmWithItsDiskBesideATakenName"},
    {"esxi_hyperv", "dux_app_esxi_hyperv_test", "*"},
    {"esxi_vbox", "dux_app_vbox_esxi_test", "VBoxIntoEsxi.WholeVmIntoANewVmWhoseFolderHoldsTheDiskName"},
    {"esxi_listing_bench", "dux_esxi_listing_bench", nullptr},
    {"esxi_whole_vm_bench", "dux_console_whole_vm_bench", nullptr},
    {"aws_moto", "aws_moto_test", "Moto.BucketsAndObjects"},
    {"aws_session", "dux_aws_session_test", "Session.*"},
    {"aws_s3", "dux_aws_s3_test", "*"},
    {"aws_import", "dux_aws_import_test", "ImportExport.*"},
    {"aws_converter", "dux_aws_converter_test", "Converter.InstancesBecomeVmRecords"},
    {"aws_endpoint", "dux_endpoint_aws_test", "AWSDiskPeer.*"},
    {"aws_job", "dux_job_cloud_test", "AwsCloudJob.ALocalImageIsUploadedImportedAndItsBucketRemoved"},
    {"aws_dialog", "dux_aws_dialog_test", "AWSDialog.ListsFilledBestTypeChosenAndDisksKeyedInOneBucket"},
    {"aws_vbox", "dux_app_aws_vbox_test", "AwsIntoVBox.StoppedInstanceIntoANewVirtualBoxVmConfiguredOnItsSettingsRow"},
    {"aws_s3_upload_bench", "dux_aws_s3_upload_bench", nullptr},
    {"azure_storage", "azure_storage_test", "Storage.PageBlobLifeCycle"},
    {"azure_endpoint", "dux_endpoint_azure_test", "AzureDiskTest.OutputIsAFixedVhdPageBlob"},
    {"azure_proxmox", "dux_app_azure_proxmox_test",
     "AzureIntoProxmox.StoppedVmIntoANewProxmoxVmConfiguredOnItsSettingsRow"},
    {"ssh_session", "dux_ssh_test", "SshSessionPeer.LogsInByPasswordAndKeyboardInteractiveAndRunsCommands"},
    {"ssh_proxmox", "dux_proxmox_ssh_test", "ProxmoxSsh.OpensCreatesWritesInPiecesReadsAndRescans"},
    {"ssh_ovirt_virtio", "dux_ovirt_virtio_test", "OvirtVirtio.InjectsTheDriversWithTheIsoMissing"},
    {"ssh_proxmox_endpoint", "dux_endpoint_proxmox_test",
     "ProxmoxEndpoint.WritesRawAndQcow2VolumesThatQemuAcceptsAndReadsThemBack"},
    {"ssh_proxmox_copy", "dux_job_proxmox_copy_test", "ProxmoxCopy.ImageFileOntoANewProxmoxVmAsADiskOfItsFormat"},
    {"ssh_proxmox_console", "dux_console_proxmox_run_test",
     "ProxmoxRuns.ALocalRawImageIntoTheVolumeOfAVmWithAndWithoutShrinking"},
    {"ssh_virtio_window", "dux_app_virtio_ssh_test", "*"},
    {"ssh_endpoint_proxmox_bench", "dux_endpoint_proxmox_bench", nullptr},
    {"ssh_vbox_read_bench", "dux_endpoint_vbox_read_bench", nullptr},
    {"ssh_console_proxmox_bench", "dux_console_proxmox_bench", nullptr},
    {"tls_vmdk", "dux_formats_vmdk_peer_test", "VmdkThumbprint.VerifiedCertificateGivesItsSha1"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Owner, ::testing::ValuesIn(kRows), RowName);
