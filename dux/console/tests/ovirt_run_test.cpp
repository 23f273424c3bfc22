// Whole VMs into a new oVirt VM, the console run as users run it: a machine
// of the simulated VirtualBox web service uploaded disk by disk into the
// simulated engine, and the runs that must not end as a success (a disk that
// cannot be read, an engine that refuses every write or the finalization),
// whose unfinished disk is deleted again or named.
#include "dux/console/tests/RemoteTestbed.h"

#include "ovirtsim/ovirtsim.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <optional>

using namespace console_test;

namespace {

const char* const kFolder = "C:\\Users\\vbox\\VirtualBox VMs\\src\\";

class IntoOvirt : public ::testing::Test {
protected:
    void SetUp() override
    {
        TrustTestCa();
        // Three media of 1, 2 and 1 MiB, their bytes in the service's files.
        std::vector<vboxweb::AttachmentSpec> attachments;
        for (int i = 0; i < 3; ++i) {
            const std::string location = std::string(kFolder) + "disk " + std::to_string(i) + ".vdi";
            data.push_back(DiskBytes(i == 1 ? 2 : 1, i));
            vbox.AddMedium({location, int64_t(data.back().size())});
            attachments.push_back({"HardDisk", location});
        }
        vboxweb::MachineSpec machine;
        machine.name = "src";
        machine.osTypeId = "Linux_64";
        machine.memoryMB = 2048;
        machine.cpus = 2;
        machine.attachments = attachments;
        vbox.AddMachine(machine);
        ASSERT_TRUE(vbox.start(0));
        for (int i = 0; i < 3; ++i)
            WriteText(vbox.MediumFile(std::string(kFolder) + "disk " + std::to_string(i) + ".vdi"), data[i]);
        bridgePort.emplace("VBOXBRIDGE_PORT", std::to_string(vbox.port()));
        // A new transfer is ready at once: the program's second's pause before
        // it reads an initializing transfer again is walked by the first
        // case alone.
        engine.with([](ovirtsim::Model& m) {
            m.transferInitPolls = 0;
            return 0;
        });
        ASSERT_TRUE(engine.start());
    }

    RunResult Run(std::vector<std::string> extra = {})
    {
        std::vector<std::string> items = {"in_host_type=vbox",
                                          "in_host_address=127.0.0.1",
                                          "in_host_username=vbox",
                                          "in_host_password=secret",
                                          "in_vm_name=src",
                                          "out_host_type=ovirt",
                                          "out_host_address=127.0.0.1:" + std::to_string(engine.port()),
                                          "out_host_username=admin@internal",
                                          "out_host_password=secret",
                                          "out_vm_name=copy",
                                          "out_vm_cluster=Default",
                                          "out_vm_template=Blank",
                                          "out_vm_domain=data"};
        items.insert(items.end(), extra.begin(), extra.end());
        return RunConsoleProgram(Convert(items), dir);
    }

    // The same machine into a new VirtualBox machine "again" on the same service.
    RunResult RunIntoVirtualBox()
    {
        return RunConsoleProgram(
            Convert({"in_host_type=vbox", "in_host_address=127.0.0.1", "in_host_username=vbox",
                     "in_host_password=secret", "in_vm_name=src", "out_host_type=vbox", "out_host_address=127.0.0.1",
                     "out_host_username=vbox", "out_host_password=secret", "out_vm_name=again"}),
            dir);
    }

    // The engine's disks in creation order: name and id.
    std::vector<std::pair<std::string, std::string>> Disks()
    {
        return engine.with([](ovirtsim::Model& m) {
            std::vector<std::pair<std::string, std::string>> out;
            for (const auto& d : m.disks)
                out.emplace_back(d.name, d.id);
            return out;
        });
    }

    // Every request of that method to that target (a prefix with "*") is
    // answered 500.
    void Refuse(const char* method, const char* target)
    {
        httpfake::Fault refuse;
        refuse.status = 500;
        refuse.method = method;
        refuse.target = target;
        engine.http().addFault(refuse);
    }

    vboxweb::Service vbox;
    ovirtsim::OvirtSim engine;
    TempDir dir;
    std::optional<w32::testing::ScopedEnv> bridgePort;
    std::vector<std::string> data;
};

TEST_F(IntoOvirt, EveryDiskIsAddedAndUploadedOnlyTheFirstBoots)
{
    // Each transfer initializes first, as an engine's do.
    engine.with([](ovirtsim::Model& m) {
        m.transferInitPolls = 1;
        return 0;
    });
    RunResult run = Run();
    ASSERT_EQ(run.exitCode, 0) << Lines(run);
    EXPECT_EQ(WithoutPasswordNotices(run.err), "");
    // Each upload prints its percentages at the start of one line, then the
    // engine's finalization.
    size_t finalized = 0;
    for (size_t at = 0; (at = run.out.find("\r100 %Image transfer finalized successfully\n", at)) != std::string::npos;
         ++at)
        ++finalized;
    EXPECT_EQ(finalized, 3u) << run.out;
    // A VirtualBox machine's records name no boot disk: the run says which
    // disk the new VM boots from, before the uploads.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n') + 1),
              "The source does not say which of its disks boots: the new VM boots from disk 1 (disk 0.vdi).\n");
    EXPECT_EQ(run.out.substr(run.out.find('\n') + 1, 6), "\r6 %\r1");
    auto disks = Disks();
    ASSERT_EQ(disks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // "disk 0.vdi": the blank goes, the extension is cut.
        EXPECT_EQ(disks[i].first, "disk" + std::to_string(i));
        EXPECT_EQ(engine.diskData(disks[i].second), data[i]) << i;
    }
    auto vms = engine.with([](ovirtsim::Model& m) { return m.vms; });
    ASSERT_EQ(vms.size(), 1u);
    EXPECT_EQ(vms[0].name, "copy");
    EXPECT_EQ(vms[0].memory, 2048ull << 20);
    ASSERT_EQ(vms[0].attachments.size(), 3u);
    EXPECT_TRUE(vms[0].attachments[0].bootable);
    EXPECT_FALSE(vms[0].attachments[1].bootable);
    EXPECT_FALSE(vms[0].attachments[2].bootable);
    EXPECT_EQ(vms[0].attachments[0].interface, "virtio");
    // The VirtualBox source asks for the engine's Debian type.
    bool created = false;
    for (const auto& p : engine.posted())
        if (p.target == "/ovirt-engine/api/vms") {
            created = true;
            EXPECT_EQ(ovirtsim::XmlText(p.body, "vm/os/type"), "debian_7");
        }
    EXPECT_TRUE(created);
    EXPECT_EQ(run.log.find("secret"), std::string::npos);
}

// A source disk the VirtualBox host does not open fails the run with the
// host's reason, said once, and the VM left with the disks before it.
TEST_F(IntoOvirt, ASourceDiskTheHostDoesNotOpenSaysWhyOnce)
{
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMedium_openForIO", 2, "Medium locked by another session"});
    RunResult run = Run();
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    const std::string all = run.out + run.err;
    const size_t reason = all.find("Medium locked by another session");
    ASSERT_NE(reason, std::string::npos) << Lines(run);
    EXPECT_EQ(all.find("Medium locked by another session", reason + 1), std::string::npos) << Lines(run);
    EXPECT_NE(run.err.find("could not be opened.\n"), std::string::npos) << Lines(run);
    EXPECT_NE(run.out.find("is left on the oVirt host with 1 of its 3 disks"), std::string::npos) << Lines(run);
}

// A disk the run added and could not fill is deleted again (its transfer
// cancelled, never finalized), and the run says so.
TEST_F(IntoOvirt, AFailedSecondDiskFailsTheRunAndIsRemoved)
{
    // The first read of the second disk (the first disk takes 16 reads of
    // 64 KiB) is refused by the service.
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMediumIO_read", 17, "Medium unreadable"});
    RunResult run = Run();
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    auto disks = Disks();
    ASSERT_EQ(disks.size(), 1u) << Lines(run); // the second is removed, the third never added
    EXPECT_EQ(disks[0].first, "disk0");
    EXPECT_EQ(engine.diskData(disks[0].second), data[0]);
    EXPECT_NE(run.log.find("ERROR: CLI::UploadOvirtBuffer: Read: "), std::string::npos);
    EXPECT_NE(run.out.find("\nThe unfinished disk disk1 was removed from the oVirt host.\n"), std::string::npos)
        << run.out;
    auto transfers = engine.with([](ovirtsim::Model& m) { return m.transfers; });
    ASSERT_EQ(transfers.size(), 2u);
    size_t finalized = 0, cancelled = 0;
    for (const auto& [id, t] : transfers) {
        finalized += t.finalized;
        cancelled += t.cancelled && !t.finalized;
    }
    EXPECT_EQ(finalized, 1u);
    EXPECT_EQ(cancelled, 1u);
    auto vms = engine.with([](ovirtsim::Model& m) { return m.vms; });
    ASSERT_EQ(vms.size(), 1u);
    EXPECT_EQ(vms[0].attachments.size(), 1u);
}

TEST_F(IntoOvirt, AnEngineThatRefusesEveryWriteEndsTheRunAfterTheRetryBound)
{
    Refuse("PUT", "/images/*");
    RunResult run = Run();
    EXPECT_EQ(run.exitCode, 4) << Lines(run);
    EXPECT_EQ(WithoutPasswordNotices(run.err),
              "error writing the ovirt disk: the engine refused the data at byte 0 5 times\n");
    size_t puts = 0;
    for (const auto& r : engine.http().log())
        puts += r.method == "PUT";
    EXPECT_EQ(puts, 5u);
    EXPECT_EQ(Disks().size(), 0u) << Lines(run);
    EXPECT_NE(run.out.find("\nThe unfinished disk disk0 was removed from the oVirt host.\n"), std::string::npos)
        << run.out;
}

// An engine that refuses the new VM's disk: the run says why (the engine's
// answer), and names no disk of its own as removed or kept, as it got none.
TEST_F(IntoOvirt, ARefusedDiskSaysWhyAndNamesNoDisk)
{
    Refuse("POST", "/ovirt-engine/api/vms/*"); // the disk attachments of the new VM
    RunResult run = Run();
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.err.find("Can not create disk in the oVirt host\n the engine refused the disk disk0 (HTTP 500)\n"),
              std::string::npos)
        << Lines(run);
    EXPECT_EQ(run.out.find("The unfinished disk"), std::string::npos) << run.out;
}

TEST_F(IntoOvirt, AFinalizationTheEngineRefusesFailsTheRun)
{
    Refuse("POST", "/ovirt-engine/api/imagetransfers/*");
    RunResult run = Run();
    EXPECT_EQ(run.exitCode, 4) << Lines(run);
    EXPECT_EQ(WithoutPasswordNotices(run.err), "Error finalizing image transfer: 500\n");
    EXPECT_EQ(Disks().size(), 0u) << Lines(run);
    EXPECT_NE(run.out.find("\nThe unfinished disk disk0 was removed from the oVirt host.\n"), std::string::npos)
        << run.out;
}

// An engine that keeps the unfinished disk (its transfer still holds it when
// the deletion comes): the run names it.
TEST_F(IntoOvirt, AnUnfinishedDiskTheEngineKeepsIsNamed)
{
    Refuse("PUT", "/images/*");
    engine.with([](ovirtsim::Model& m) {
        m.onRequest = [](ovirtsim::Model& model, const httpfake::Request& r) {
            if (r.method == "DELETE")
                for (auto& [id, t] : model.transfers)
                    t.cancelled = false;
        };
    });
    RunResult run = Run();
    EXPECT_EQ(run.exitCode, 4) << Lines(run);
    EXPECT_EQ(Disks().size(), 1u) << Lines(run);
    EXPECT_NE(run.out.find("\nThe unfinished disk disk0 could not be removed from the oVirt host; it is incomplete "
                           "and should be removed by hand.\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.log.find("ERROR: CLI::ProcessConversion: Could not remove the unfinished disk disk0"),
              std::string::npos);
}

// The same machine into a new VirtualBox machine on the same service: a disk
// whose copy fails is not hidden by the disks copied after it.
TEST_F(IntoOvirt, AFailedDiskOfAVirtualBoxRunIsNotHiddenByTheNextOnes)
{
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMediumIO_write", 1, "Medium full"});
    RunResult run = RunIntoVirtualBox();
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    // The first copy failed, the other two ran to their end.
    size_t converted = 0;
    for (size_t at = 0; (at = run.out.find("Converted successfully!", at)) != std::string::npos; ++at)
        ++converted;
    EXPECT_EQ(converted, 2u) << Lines(run);
    const std::string err = WithoutPasswordNotices(run.err);
    EXPECT_EQ(err.substr(0, err.find('\n') + 1), "Conversion failed " + std::to_string(run.exitCode) + "\n");
    // The medium of the failed copy is deleted and not attached; the other
    // two are.
    EXPECT_NE(run.out.find(" was removed from the VirtualBox host.\n"), std::string::npos) << run.out;
    EXPECT_EQ(vbox.Media().size(), 5u);
    for (const auto& m : vbox.Machines())
        if (m.name == "again") {
            EXPECT_EQ(m.attachments.size(), 2u);
        }
}

// A medium the service does not delete is named as left behind.
TEST_F(IntoOvirt, AnUnfinishedMediumTheVirtualBoxServiceKeepsIsNamed)
{
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMediumIO_write", 1, "Medium full"});
    vbox.AddFault({vboxweb::Fault::SoapFault, "IMedium_deleteStorage", 1, "Medium locked"});
    RunResult run = RunIntoVirtualBox();
    EXPECT_NE(run.exitCode, 0) << Lines(run);
    EXPECT_NE(run.out.find(" could not be removed from the VirtualBox host; it is incomplete and should be removed "
                           "by hand.\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(vbox.Media().size(), 6u);
    EXPECT_NE(run.log.find("ERROR: OracleVBoxDisk::Delete: Could not remove the unfinished disk"), std::string::npos);
}

namespace {

// The password of the engine given each way the console takes it: every way
// reaches the engine's logon, and none reaches the log or the terminal.
class Passwords : public ::testing::Test {
protected:
    static constexpr const char* kPassword = "Tr0ub4dor&3 x";

    void SetUp() override
    {
        TrustTestCa();
        engine.with([this](ovirtsim::Model& m) {
            m.password = kPassword;
            m.onRequest = [this](ovirtsim::Model&, const httpfake::Request& r) {
                if (r.method == "POST" && r.target.find("oauth") != std::string::npos)
                    logons.push_back(httpfake::DecodeForm(r.body)["password"]);
            };
        });
        ASSERT_TRUE(engine.start());
    }

    // A single disk of a VM: the run ends after the logon.
    std::vector<std::string> Items() const
    {
        return {"in_host_type=ovirt",
                "in_host_address=127.0.0.1:" + std::to_string(engine.port()),
                "in_host_username=admin@internal",
                "in_vm_name=nosuch",
                "in_file_name=disk0",
                "out_file_name=out.raw",
                "out_file_type=ft_raw"};
    }

    // The logon passed.
    static bool LoggedOn(const RunResult& run) { return run.out.find("Can not connect.") == std::string::npos; }

    ovirtsim::OvirtSim engine;
    TempDir dir;
    // The password of the environment, unset unless a case sets it.
    std::optional<w32::testing::ScopedEnv> password{std::in_place, "DUX_IN_HOST_PASSWORD", std::nullopt};
    std::vector<std::string> logons; // the passwords the engine was given, in order
};

// What the program wrote to its terminal until the pattern appeared (or
// the bound passed), then until it closed its side after input was typed.
struct Terminal {
    int master = -1;
    std::string seen;
    bool closed = false; // the program closed its side
    Terminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && (grantpt(master) != 0 || unlockpt(master) != 0)) {
            close(master);
            master = -1;
        }
    }
    ~Terminal()
    {
        if (master >= 0)
            close(master);
    }
    const char* Name() const { return master >= 0 ? ptsname(master) : nullptr; }
    // Reads until the text has appeared (true) or the terminal closed or the
    // bound passed.
    bool ReadUntil(const std::string& text, std::chrono::seconds bound = std::chrono::seconds(60))
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (seen.find(text) == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd p{master, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return false;
            char buffer[256];
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) {
                closed = true;
                return false;
            }
            seen.append(buffer, size_t(n));
        }
        return true;
    }
};

} // namespace

TEST_F(Passwords, EachWayOfGivingItReachesTheLogonOnly)
{
    // On the command line (what callers rely on), in the job file and in the
    // environment variable of its key.
    struct Case {
        const char* way;
        bool onCommandLine, inJobFile, inEnvironment;
    } cases[] = {
        {"command line", true, false, false},
        {"job file", false, true, false},
        {"environment", false, false, true},
        {"command line before environment", true, false, true},
    };
    for (const Case& c : cases) {
        logons.clear();
        std::vector<std::string> items = Items();
        if (c.onCommandLine)
            items.push_back(std::string("in_host_password=") + kPassword);
        password.reset();
        password.emplace("DUX_IN_HOST_PASSWORD", c.inEnvironment
                                                     ? std::optional<std::string>(c.onCommandLine ? "wrong" : kPassword)
                                                     : std::nullopt);
        RunResult run;
        if (c.inJobFile) {
            std::string job;
            for (const auto& item : items)
                job += item + "\n";
            job += std::string("in_host_password=") + kPassword + "\n";
            WriteText(dir.Path("job.cfg"), job);
            run = RunConsoleProgram({"-c", dir.Path("job.cfg")}, dir);
        } else {
            run = RunConsoleProgram(Convert(items), dir);
        }
        EXPECT_TRUE(LoggedOn(run)) << c.way << "\n" << Lines(run);
        EXPECT_EQ(logons, std::vector<std::string>{kPassword}) << c.way;
        EXPECT_EQ(run.log.find("Tr0ub4dor"), std::string::npos) << c.way;
        EXPECT_EQ(run.out.find("Tr0ub4dor"), std::string::npos) << c.way;
    }

    // Without a terminal nothing is asked: no password is given.
    password.reset();
    password.emplace("DUX_IN_HOST_PASSWORD", std::nullopt);
    logons.clear();
    RunResult run = RunConsoleProgram(Convert(Items()), dir);
    EXPECT_FALSE(LoggedOn(run)) << Lines(run);
    for (const auto& given : logons)
        EXPECT_EQ(given, "");
    EXPECT_EQ(run.out.find("Password of"), std::string::npos);
}

TEST_F(Passwords, ATerminalIsAskedWithoutEcho)
{
    Terminal terminal;
    ASSERT_NE(terminal.Name(), nullptr);
    pid_t pid = StartConsoleProgram(Convert(Items()), dir, 0, terminal.Name());
    const std::string prompt =
        "Password of admin@internal on 127.0.0.1:" + std::to_string(engine.port()) + " (in_host_password): ";
    const bool asked = terminal.ReadUntil(prompt);
    std::string typed = std::string(kPassword) + "\n";
    if (asked) {
        EXPECT_EQ(write(terminal.master, typed.data(), typed.size()), ssize_t(typed.size()));
    }
    // Everything until the program closes the terminal: after the answer it
    // logs on and looks for the VM, which took over 60 s on two cores shared
    // by two busy loops and three other tests.
    terminal.ReadUntil("\x01", std::chrono::seconds(300));
    if (!terminal.closed)
        kill(pid, SIGKILL); // still waiting for its answer: end it rather than wait for it
    RunResult run = FinishConsoleProgram(pid, dir);
    ASSERT_TRUE(asked) << terminal.seen;
    EXPECT_TRUE(terminal.closed) << "the program still waited for the typed answer\n" << terminal.seen;
    EXPECT_TRUE(LoggedOn(run)) << Lines(run);
    EXPECT_EQ(logons, std::vector<std::string>{kPassword});
    // Not echoed, not logged, not printed.
    EXPECT_EQ(terminal.seen.find("Tr0ub4dor"), std::string::npos) << terminal.seen;
    EXPECT_EQ(run.log.find("Tr0ub4dor"), std::string::npos);
    EXPECT_EQ(run.out.find("Tr0ub4dor"), std::string::npos);
    EXPECT_NE(run.log.find("in_host_password read from the terminal"), std::string::npos);
}

} // namespace
