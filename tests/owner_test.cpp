// Nothing a test program starts outlives it, however it ends: each test
// program that starts a simulator or a peer runs one of its cases that starts
// one, as CTest runs it, is killed with SIGKILL once a process it started
// listens, and within 2 s no process it started is left and every port they
// held is free; its temporary folders are gone soon after.
//
// The processes a program started are its descendants and those that carry
// it as their owner (SIMPEER_OWNER, which the test kit sets in every test
// program): the peers that left its process tree too.
#include <simpeer/owner.h>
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
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
    const char* filter; // --gtest_filter after the test's own arguments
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

bool HasSocket(int pid);

// The processes, zombies left out, whose owner is owner. With stopped, those
// of them that hold a socket are stopped at once, as they are found, and put
// there: a peer that serves a case for a few milliseconds is seen too.
std::set<int> Owned(int owner, std::set<int>* stopped = nullptr)
{
    const std::string mark = std::string("SIMPEER_OWNER=") + std::to_string(owner);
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
        bool ours = descendants.count(pid) > 0;
        const std::string environment =
            ours ? std::string() : w32::testing::readFile("/proc/" + std::to_string(pid) + "/environ");
        for (size_t at = 0; at < environment.size() && !ours;) {
            const size_t end = environment.find('\0', at);
            ours = environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, mark) == 0;
            at = end == std::string::npos ? environment.size() : end + 1;
        }
        if (!ours)
            continue;
        if (stopped && HasSocket(pid) && kill(pid, SIGSTOP) == 0)
            stopped->insert(pid);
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

bool HasSocket(int pid)
{
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(fd.path(), linkError).string().rfind("socket:", 0) == 0)
            return true;
    }
    return false;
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

bool Ended(int pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

// The test program itself: the started process, or the wrapper's child that
// runs the program.
int TestProcess(int started, const std::string& program, bool gui)
{
    if (!gui)
        return started;
    for (int pid : Pids()) {
        std::error_code ec;
        if (StateOf(pid).second == started &&
            fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string() == program)
            return pid;
    }
    return 0;
}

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
    std::vector<std::string> args = command.args;
    // The case again and again, until it is killed: one that starts its peer
    // for a moment is seen with it too.
    args.push_back(std::string("--gtest_filter=") + row.filter);
    args.push_back("--gtest_repeat=-1");
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"TMPDIR=" + tmp.root().string()};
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
    pid_t started = 0;
    ASSERT_EQ(posix_spawn(&started, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // It ends with this program too, if this one is ended first.
    simpeer::end_with_this_process(started);

    // Until a process it started listens. The bound is for a loaded machine; a peer that
    // starts at all starts well within it.
    int test = 0;
    bool up = false, ended = false;
    std::set<int> owned;
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!up && Clock::now() < until) {
        if (!test)
            test = TestProcess(started, program, gui);
        if (test) {
            // Only those with a socket are stopped: the others (a tool that
            // holds the account files' lock) run on.
            std::set<int> stopped;
            owned = Owned(test, &stopped);
            up = HeldBy(stopped).first > 0;
            if (!up)
                for (int pid : stopped)
                    kill(pid, SIGCONT);
        }
        if (!up && (Ended(started) || w32::testing::readFile(output).find("[  SKIPPED ]") != std::string::npos)) {
            ended = true;
            break;
        }
        if (!up)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!up) {
        kill(started, SIGKILL);
        waitpid(started, nullptr, 0);
        const std::string text = w32::testing::readFile(output);
        if (text.find("[  SKIPPED ]") != std::string::npos)
            GTEST_SKIP() << row.test << " skipped its case: " << Tail(text);
        FAIL() << row.test << " " << row.filter << (ended ? " ended" : " ran 120 s") << " before a process it started "
               << "listened:\n"
               << Tail(text);
    }

    const std::set<int> ports = HeldBy(owned).second;
    // Those it started, as they were at the kill: the same process still
    // running is left, found by its owner mark or not.
    std::map<int, std::string> atKill;
    for (int pid : Owned(test))
        atKill[pid] = ProcessOf(pid).started;
    for (int pid : owned)
        atKill[pid] = ProcessOf(pid).started;
    ASSERT_EQ(kill(test, SIGKILL), 0);
    for (int pid : owned)
        kill(pid, SIGCONT);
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
    // loaded machine gives it a processor late); not for good.
    const auto folderDeadline = Clock::now() + std::chrono::seconds(30);
    while (!foldersGone() && Clock::now() < folderDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ostringstream stay;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp.root(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path() != output && it.depth() < 4)
            stay << "\n  " << it->path().string();
    EXPECT_TRUE(foldersGone()) << "the temporary folders stay:" << stay.str();

    // The wrapper of a windowed program ends its display once the program ended.
    for (int i = 0; i < 200 && !Ended(started); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (int pid : left)
        kill(pid, SIGKILL);
    if (kill(started, 0) == 0) {
        kill(started, SIGKILL);
        waitpid(started, nullptr, 0);
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

} // namespace

// One row per test program that starts a simulator or a peer, grouped by
// what it starts: the peer programs of sim/ (sim_), the simulated vSphere
// host's engine (esxi_), moto_server (aws_), Azurite (azure_), sshd (ssh_)
// and openssl (tls_).
const Row kRows[] = {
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
    {"aws_moto", "aws_moto_test", "Moto.BucketsAndObjects"},
    {"aws_session", "dux_aws_session_test", "Session.*"},
    {"aws_s3", "dux_aws_s3_test", "*"},
    {"aws_import", "dux_aws_import_test", "ImportExport.*"},
    {"aws_converter", "dux_aws_converter_test", "Converter.InstancesBecomeVmRecords"},
    {"aws_endpoint", "dux_endpoint_aws_test", "AWSDiskPeer.*"},
    {"aws_job", "dux_job_cloud_test", "AwsCloudJob.ALocalImageIsUploadedImportedAndItsBucketRemoved"},
    {"aws_dialog", "dux_aws_dialog_test", "AWSDialog.ListsFilledBestTypeChosenAndDisksKeyedInOneBucket"},
    {"aws_vbox", "dux_app_aws_vbox_test", "AwsIntoVBox.StoppedInstanceIntoANewVirtualBoxVmConfiguredOnItsSettingsRow"},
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
    {"tls_vmdk", "dux_formats_vmdk_peer_test", "VmdkThumbprint.VerifiedCertificateGivesItsSha1"},
};

INSTANTIATE_TEST_SUITE_P(Programs, Owner, ::testing::ValuesIn(kRows), RowName);
