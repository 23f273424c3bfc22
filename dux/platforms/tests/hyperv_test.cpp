// The Hyper-V session against the simulated host: as a separate process
// (connection, accounts, every query text as the host received it, the
// inventory, object texts) and in this process (versions, job waits, host
// order, result texts).
#include "dux/platforms/WrapperHyperV.h"

#include "dux/converters/testing/ConverterTesting.h"
#include "dux/platforms/HyperVCom.h"

#include <hypervsim/host.h>
#include <hypervsim/program.h>
#include <w32/testing.h>
#include <wmi/hooks.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml.h>

#include <algorithm>
#include <csignal>
#include <set>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs the Hyper-V session against one modelled host, described as JSON by model(), in two ways.
// HostProcess starts that host as a program of its own and reads back the log of calls it wrote;
// InProcess loads the model into a host object, registers it with the WMI layer under the name
// HVHOST and asks that object for its calls. Both fixtures share the disk images made under the
// UNC root, which are created once and then reused. A session must connect first and then read the
// version; inventory, disk, job, VM and snapshot calls follow. Tests compare both what the session
// returned and what the host received.
extern char** environ;

namespace {

using VMConverter::testing::LogCapture;
using VMConverter::testing::ManualClock;
namespace fs = std::filesystem;

// The model file, the call log, the disk images and the system directory with the WMI library all
// take their place from this one object.
const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("dux_hyperv"); }

// Stands for the start of a UNC path: with W32_UNC_ROOT set to it, \\HVHOST\Disks\top.vhdx is the
// file HVHOST/Disks/top.vhdx below this directory.
std::string unc() { return locations().root() + "/unc"; }

// The WMI utility library where the session loads it from.
void installWmiUtils()
{
    // Each of the two fixtures runs the suite setup, so in one process the second run finds the
    // library already there. Without overwrite_existing, copy_file would throw on it.
    fs::create_directories(locations().systemDir() + "/wbem");
    fs::copy_file(WMIUTILS_FILE, locations().systemDir() + "/wbem/libwmiutils.so",
                  fs::copy_options::overwrite_existing);
}

// Bytes the file takes on disk, not its length: a fresh vhdx is mostly holes, and the two differ.
// st_blocks counts units of 512 bytes, so 8 blocks give 4096. A file that cannot be read counts as
// 0.
uint64_t allocated(const std::string& file)
{
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
}

// Creates a dynamic image with qemu-img and waits for it. Returns false when the program cannot be
// started or ends with an error.
bool makeDisk(const std::string& name, const char* size)
{
    std::string file = unc() + "/HVHOST/Disks/" + name;
    // An image from an earlier test is kept as it is, whatever size is asked for now, so one name
    // must go with one size throughout.
    if (fs::exists(file))
        return true;
    pid_t pid;
    // The list must end in nullptr, and file must outlive the spawn because its buffer is one of
    // the arguments. posix_spawnp takes pointers to non-const char, hence the cast.
    const char* argv[] = {"qemu-img", "create", "-q", "-f", "vhdx", file.c_str(), size, nullptr};
    if (posix_spawnp(&pid, "qemu-img", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    // The image has to be complete before a test measures it, and the wait also collects the child
    // process.
    waitpid(pid, &status, 0);
    // The exit code has a meaning only for a child that ended by itself; one killed by a signal
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Backslashes are escaped twice, once for C++ and once for JSON: eight in the source are four in
// the JSON text and two in the path the host reads.
std::string disk(const std::string& name) { return "\\\\\\\\HVHOST\\\\Disks\\\\" + name; } // in JSON
// The same path as the session passes and returns it, escaped for C++ alone.
std::wstring wdisk(const std::string& name) { return L"\\\\HVHOST\\Disks\\" + VMConverter::FromUtf8(name); }

// Longer than 129 characters, so a shortened copy would show in the host's record, which gives the
// password's length.
const std::string kLongPassword(200, 'p');

// The JSON text of the host. extra goes in behind the last member and before the closing brace, so
// it must be empty or start with a comma, as in ,"vmsBeforeHost":true.
std::string model(const std::string& extra = "")
{
    // VM-A has every kind of device the inventory reads, VM-B is there to be left out for its
    // health state, and VM-C has no devices. The disks form two chains, top to mid to base and
    // small to base; top's parent stands with the drive, the others in the disk list. Of the four
    // volumes, the second has its device ID as its name, the third has no sizes and the fourth has
    // another drive type. The raw strings are broken off wherever a computed value goes in.
    return R"({"host":"HVHOST","version":"10.0.17763",
      "accounts":[{"user":"LAB\\admin","password":"pw-1"},{"user":"LAB\\long","password":")" +
           kLongPassword + R"("}],
      "vms":[{"name":"VM-A","elementName":"Alpha","generation":2,"secureBoot":true,
              "secureBootTemplateId":"1734c6e8-3154-4dda-ba5f-a874cc483422","processors":4,"memoryMB":4096,
              "configurationDataRoot":"D:\\VMs\\Alpha",
              "scsi":[{"drives":[{"kind":"disk","address":0,"path":")" +
           disk("top.vhdx") + R"(","parent":")" + disk("mid.vhdx") +
           R"("},{"kind":"dvd","address":1,"path":""},{"kind":"other","address":2}]}],
              "ide":[{"drives":[{"kind":"dvd","address":0,"path":"\\\\HVHOST\\Disks\\boot.iso"}]}],
              "syntheticAdapters":2,"legacyAdapters":1},
             {"name":"VM-B","elementName":"Beta","healthState":20},
             {"name":"VM-C","elementName":"Gamma","enabledState":3}],
      "disks":[{"path":")" +
           disk("mid.vhdx") + R"(","parent":")" + disk("base.vhdx") + R"("},
               {"path":")" +
           disk("base.vhdx") + R"("},
               {"path":")" +
           disk("small.vhdx") + R"(","parent":")" + disk("base.vhdx") + R"("}],
      "volumes":[{"name":"C:\\","deviceId":"\\\\?\\Volume{1}\\","capacity":100,"freeSpace":40},
                 {"name":"\\\\?\\Volume{2}\\","deviceId":"\\\\?\\Volume{2}\\","capacity":5,"freeSpace":1},
                 {"name":"D:\\Mount\\","deviceId":"\\\\?\\Volume{3}\\","capacity":null,"freeSpace":null},
                 {"name":"E:\\","deviceId":"\\\\?\\Volume{4}\\","driveType":2,"capacity":1,"freeSpace":1}])" +
           extra + "}";
}

// hyperv_host as a separate process, serving a model until the end.
class HostProcess {
public:
    // Must run before any reading of calls, since it sets the log's path. Returns whether the
    // program started.
    bool start(const std::string& modelText)
    {
        modelFile_ = locations().root() + "/model.json";
        logFile_ = locations().root() + "/calls.jsonl";
        // The temporary stream is closed at the end of this statement, so the whole model is on
        // disk before the program reads it.
        std::ofstream(modelFile_) << modelText;
        // The log has the same name in each test. Removing the old one before the start keeps
        // earlier calls out of this host's record; a file that is not there is no error.
        fs::remove(logFile_);
        return program_.start(HYPERV_HOST, modelFile_, logFile_);
    }
    // Reads the log anew at each call, one JSON object per line, so it gives what the host has
    // recorded up to now. An empty kind gives all records, in order.
    std::vector<nlohmann::json> calls(const std::string& kind = "") const
    {
        std::vector<nlohmann::json> out;
        std::ifstream in(logFile_);
        for (std::string line; std::getline(in, line);) {
            auto j = nlohmann::json::parse(line);
            if (kind.empty() || j["call"] == kind)
                out.push_back(j);
        }
        return out;
    }
    // The proxy security set on the services of namespace ns, in order.
    std::vector<std::string> serviceBlankets(const std::string& ns) const
    {
        std::vector<std::string> out;
        for (const auto& j : calls("Blanket")) {
            std::string t = j["text"];
            // rfind with position 0 tests for a prefix. It leaves out the proxy security recorded
            // for anything but the services, such as enumerators.
            if (j["ns"] == ns && t.rfind("services ", 0) == 0)
                out.push_back(t);
        }
        return out;
    }
    // The query texts in the order of their arrival, which the inventory test compares as a whole.
    std::vector<std::string> queries() const
    {
        std::vector<std::string> out;
        for (const auto& j : calls("ExecQuery"))
            out.push_back(j["text"]);
        return out;
    }

private:
    hypervsim::HostProgram program_;
    std::string modelFile_, logFile_;
};

// GoogleTest builds one fixture object per test, so the log capture and the UNC setting belong to
// a single test, while the disk images stay for the next.
class HyperV : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        locations();
        installWmiUtils();
        VMConverter::testing::LoadPhrases();
    }
    void SetUp() override
    {
        // Skips instead of failing where the tool is absent. The skip returns from this SetUp
        // only, so a derived SetUp has to ask IsSkipped() itself.
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        // Optional because the value is known only once the locations exist; it then holds until
        // the fixture object goes.
        m_uncRoot.emplace("W32_UNC_ROOT", unc());
        fs::create_directories(unc() + "/HVHOST/Disks");
        for (const char* d : {"base.vhdx", "mid.vhdx", "top.vhdx"})
            ASSERT_TRUE(makeDisk(d, "64M"));
        // Smaller than what it and its base take on disk together, which the test of the chain
        // sizes relies on.
        ASSERT_TRUE(makeDisk("small.vhdx", "1M"));
    }
    // A call failure set by a test would otherwise still be in force for the next one.
    void TearDown() override { wmi::hooks::ClearFailures(); }
    static uint64_t size(const char* name) { return allocated(unc() + "/HVHOST/Disks/" + name); }

    LogCapture log;
    std::optional<w32::testing::ScopedEnv> m_uncRoot;
};

// Both ways of writing the account must reach the host as the same user and domain, so the first
// two cases expect the same record. The last case expects the refusal's status, its text and its
// log line.
TEST_F(HyperV, ConnectsWithEitherUserFormAndRefusesAWrongPassword)
{
    HostProcess host;
    ASSERT_TRUE(host.start(model()));
    struct Case {
        const wchar_t* user;
        // A string object rather than a pointer, because the long password is converted at run
        // time and the case has to own it.
        const std::wstring password;
        int32_t result;
        const char* blanket; // as the host recorded it
    } cases[] = {
        {L"LAB\\admin", L"pw-1", 0,
         "services authn=-1 authz=0 principal=default level=0 imp=3 caps=0 identity user=admin domain=LAB password=4 "
         "matches"},
        {L"admin@LAB", L"pw-1", 0,
         "services authn=-1 authz=0 principal=default level=0 imp=3 caps=0 identity user=admin domain=LAB password=4 "
         "matches"},
        // The identity keeps the whole password (not its first 129 characters).
        {L"LAB\\long", VMConverter::FromUtf8(kLongPassword), 0,
         "services authn=-1 authz=0 principal=default level=0 imp=3 caps=0 identity user=long domain=LAB "
         "password=200 matches"},
        {L"LAB\\admin", L"wrong", int32_t(0x80070005), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(VMConverter::ToUtf8(c.user));
        // A new session for each case, so that no path, version or error text of the case before
        // can satisfy a check.
        WrapperHyperV s;
        std::wstring name;
        EXPECT_EQ(s.connect(L"HVHOST", c.user, c.password, true, name), c.result);
        if (c.result == 0) {
            EXPECT_EQ(name, L"HVHOST");
            // The host logs all cases into one file; the last record is the one of this
            // connection.
            EXPECT_EQ(host.serviceBlankets("root\\virtualization\\v2").back(), c.blanket);
            EXPECT_EQ(s.m_pathImageService,
                      L"\\\\HVHOST\\root\\virtualization\\v2:Msvm_ImageManagementService.CreationClassName="
                      L"\"Msvm_ImageManagementService\",Name=\"vhdsvc\",SystemCreationClassName="
                      L"\"Msvm_ComputerSystem\",SystemName=\"HVHOST\"");
            // The version query succeeds with 1, not 0; callers must treat every status from 0 up
            // as success.
            ASSERT_EQ(s.init_version(L"HVHOST", c.user, c.password), 1);
            EXPECT_EQ(s.versionCode(), 100);
            EXPECT_EQ(s.m_versionBuild, 17763);
        } else {
            EXPECT_EQ(s.m_lastError, L"Access is denied. (0x80070005)");
            EXPECT_TRUE(
                log.Has("ERROR: WrapperHyperV::connect: pLoc->ConnectServer \\\\HVHOST\\root\\virtualization\\v2 "
                        "- 0x80070005"));
        }
    }
    // The first case made two connections: connect() went to the virtualization namespace, then
    // init_version() to ROOT\CIMV2.
    auto connects = host.calls("Connect");
    ASSERT_GE(connects.size(), 2u);
    EXPECT_EQ(connects[0]["ns"], "root\\virtualization\\v2");
    EXPECT_EQ(connects[0]["text"], "LAB\\admin");
    EXPECT_EQ(connects[1]["ns"], "ROOT\\CIMV2");
    // The security differs between the namespaces: here authz is -1 and the level 6, where the
    // virtualization services have 0 and 0.
    EXPECT_EQ(host.serviceBlankets("ROOT\\CIMV2").at(0),
              "services authn=-1 authz=-1 principal=default level=6 imp=3 caps=0 identity user=admin domain=LAB "
              "password=4 matches");

    // Without credentials: NTLM with call-level authentication and no identity.
    WrapperHyperV s;
    std::wstring name;
    // The flag says whether credentials are given; with false the empty user and password are not
    // made into an identity.
    ASSERT_EQ(s.connect(L"HVHOST", L"", L"", false, name), 0);
    EXPECT_EQ(host.serviceBlankets("root\\virtualization\\v2").back(),
              "services authn=10 authz=0 principal=none level=3 imp=3 caps=0 no identity");
    EXPECT_EQ(host.calls("Connect").back()["text"], "");
    // No enumerator gets proxy security of its own then.
    EXPECT_EQ(host.calls("Blanket").back()["text"],
              "services authn=10 authz=0 principal=none level=3 imp=3 caps=0 no identity");
    // A user name without a domain still connects and leaves just a warning. The session is the
    // one connected above, so this also covers connecting a second time.
    ASSERT_EQ(s.connect(L"HVHOST", L"admin", L"pw-1", true, name), 0);
    EXPECT_TRUE(log.Has("WARNING: WrapperHyperV::connect: Domain not found - admin"));
}

// Calls each inventory method once or twice, checks its values, and then compares all query texts
// at once. An added, dropped or reordered query in the session makes the final comparison fail,
// even where the values stay right.
TEST_F(HyperV, InventoryQueriesReachTheHostByteForByte)
{
    HostProcess host;
    ASSERT_TRUE(host.start(model()));
    WrapperHyperV s;
    std::wstring name;
    ASSERT_EQ(s.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), 0);
    ASSERT_EQ(s.init_version(L"HVHOST", L"LAB\\admin", L"pw-1"), 1);

    std::vector<std::wstring> hosts;
    EXPECT_EQ(s.get_host_list(hosts), 0);
    EXPECT_EQ(hosts, std::vector<std::wstring>{L"HVHOST"});

    HyperVVmTable vms;
    EXPECT_EQ(s.get_vms_list(vms), 0);
    ASSERT_EQ(vms.size(), 2u); // Beta is not healthy
    EXPECT_EQ(vms[L"VM-A"].elementName, L"Alpha");
    EXPECT_EQ(vms[L"VM-A"].hostName, L"HVHOST");
    // The model gives VM-A no state, so 2 is what the host reports by default; VM-C carries its
    // own 3.
    EXPECT_EQ(vms[L"VM-A"].enabledState, 2);
    EXPECT_EQ(vms[L"VM-C"].enabledState, 3);

    std::vector<std::wstring> scsi, ide;
    EXPECT_EQ(s.get_SCSI_controllers(L"VM-A", scsi), 0);
    EXPECT_EQ(s.get_IDE_controllers(L"VM-A", ide), 0);
    ASSERT_EQ(scsi.size(), 1u);
    ASSERT_EQ(ide.size(), 1u);
    std::vector<std::wstring> none;
    // A VM without controllers is no error: the status is 0 and the list stays empty.
    EXPECT_EQ(s.get_SCSI_controllers(L"VM-C", none), 0);
    EXPECT_TRUE(none.empty());

    std::vector<HyperVDriveEntry> disks, dvds;
    EXPECT_EQ(s.get_disks_connected_to_controller(scsi[0], disks, dvds), 0);
    ASSERT_EQ(disks.size(), 1u);
    EXPECT_EQ(disks[0].path, wdisk("top.vhdx"));
    EXPECT_EQ(disks[0].address, 0);
    ASSERT_EQ(dvds.size(), 1u); // the drive of another kind gives no entry
    // An empty DVD drive still gives an entry, with no path, so its address on the controller is
    // not lost.
    EXPECT_EQ(dvds[0].path, L"");
    EXPECT_EQ(dvds[0].address, 1);
    // Emptied so that the count below is of the IDE controller's drives alone.
    disks.clear();
    dvds.clear();
    EXPECT_EQ(s.get_disks_connected_to_controller(ide[0], disks, dvds), 0);
    ASSERT_EQ(dvds.size(), 1u);
    EXPECT_EQ(dvds[0].path, L"\\\\HVHOST\\Disks\\boot.iso");

    std::wstring folder, templateId;
    // This method reports success with 1, while the controller and drive lists above report 0.
    EXPECT_EQ(s.get_root_folder(L"VM-A", folder), 1);
    EXPECT_EQ(folder, L"D:\\VMs\\Alpha");
    int32_t generation = 0;
    uint8_t secure = 0;
    EXPECT_GE(s.get_virtual_system_setting_data(L"VM-A", generation, secure, templateId), 0);
    EXPECT_EQ(generation, 2);
    EXPECT_EQ(secure, 1);
    EXPECT_EQ(templateId, L"1734c6e8-3154-4dda-ba5f-a874cc483422");
    std::vector<std::wstring> adapters;
    EXPECT_EQ(s.get_path_synthetic_ethernets(L"VM-A", adapters), 0);
    // Two synthetic adapters and one legacy adapter in one list, read by two queries.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_NE(adapters[2].find(L"Msvm_EmulatedEthernetPortSettingData"), std::wstring::npos); // legacy last
    int32_t cpus = 0;
    int64_t memory = 0;
    uint32_t maxMemory = 0;
    EXPECT_EQ(s.get_cpu_info(L"VM-A", cpus), 1);
    EXPECT_EQ(s.get_memory_info(L"VM-A", memory), 1);
    EXPECT_EQ(s.getMaxMemory(maxMemory), 1);
    EXPECT_EQ(cpus, 4);
    EXPECT_EQ(memory, 4096);
    // The model sets no memory pool, so this is the host's default; the test of a new VM sets its
    // own.
    EXPECT_EQ(maxMemory, 65536u);
    hyperv::Ref<IWbemClassObject> defaults;
    EXPECT_GE(s.getDefaultSettings(L"Microsoft:Hyper-V:Synthetic SCSI Controller", defaults.put()), 0);
    ASSERT_TRUE(defaults);
    hyperv::Var role;
    defaults->Get(L"ElementName", 0, &role, nullptr, nullptr);
    EXPECT_EQ(role.text(), L"Default"); // the first association, whatever its role
    std::vector<HyperVVolumeEntry> volumes;
    EXPECT_EQ(s.get_datastore_list(L"HVHOST", L"LAB\\admin", L"pw-1", volumes), 1);
    ASSERT_EQ(volumes.size(), 2u); // Name equal to DeviceID is skipped; E: is no fixed volume
    EXPECT_EQ(volumes[0].name, L"C:\\");
    EXPECT_EQ(volumes[0].capacity, 100u);
    EXPECT_EQ(volumes[0].freeSpace, 40u);
    EXPECT_EQ(volumes[1].name, L"D:\\Mount\\");
    // A volume whose capacity is null at the host is kept, with the value 0.
    EXPECT_EQ(volumes[1].capacity, 0u);

    // In the order of the calls above: connect() sends the first two, init_version() the third and
    // get_host_list() the fourth. Listing a controller's drives takes one query for the drives and
    // one more for each drive: four for the SCSI controller with its three drives, two for the IDE
    // controller with its one. The LIKE patterns have a backslash before the percent sign, so
    // settings of an ID that merely begins with VM-A do not match. Paths inside a query have their
    // quotes and backslashes escaped once more.
    const std::vector<std::string> expected = {
        R"(SELECT * FROM Msvm_VirtualSystemManagementService)",
        R"(SELECT * FROM Msvm_ImageManagementService)",
        R"(SELECT Version FROM Win32_OperatingSystem)",
        R"(SELECT SystemName FROM Msvm_ImageManagementService)",
        R"(SELECT * FROM Msvm_ComputerSystem)",
        R"(SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceSubType='Microsoft:Hyper-V:Synthetic SCSI Controller' AND ResourceType='6' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceSubType='Microsoft:Hyper-V:Emulated IDE Controller' AND ResourceType='5' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_ResourceAllocationSettingData WHERE ResourceSubType='Microsoft:Hyper-V:Synthetic SCSI Controller' AND ResourceType='6' AND InstanceID LIKE 'Microsoft:VM-C\\%')",
        R"(SELECT * FROM Msvm_ResourceAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\scsi0-1\"")",
        R"(SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\scsi0-1\\\\0\\\\D\"")",
        R"(SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\scsi0-1\\\\1\\\\D\"")",
        R"(SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\scsi0-1\\\\2\\\\D\"")",
        R"(SELECT * FROM Msvm_ResourceAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\ide0-2\"")",
        R"(SELECT * FROM Msvm_StorageAllocationSettingData WHERE Parent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_ResourceAllocationSettingData.InstanceID=\"Microsoft:VM-A\\\\ide0-2\\\\0\\\\D\"")",
        R"(SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID='Microsoft:VM-A' AND ConfigurationID='VM-A')",
        R"(SELECT * FROM Msvm_VirtualSystemSettingData WHERE InstanceID = 'Microsoft:VM-A')",
        R"(SELECT * FROM Msvm_SyntheticEthernetPortSettingData WHERE ResourceSubType='Microsoft:Hyper-V:Synthetic Ethernet Port' AND ResourceType='10' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_EmulatedEthernetPortSettingData WHERE ResourceSubType = 'Microsoft:Hyper-V:Emulated Ethernet Port' AND ResourceType = '10' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_ProcessorSettingData WHERE ResourceType='3' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_MemorySettingData WHERE ResourceType='4' AND InstanceID LIKE 'Microsoft:VM-A\\%')",
        R"(SELECT * FROM Msvm_ResourcePool WHERE ResourceSubType='Microsoft:Hyper-V:Memory')",
        R"(SELECT * FROM Msvm_ResourcePool WHERE ResourceSubType='Microsoft:Hyper-V:Synthetic SCSI Controller' AND Primordial='TRUE')",
        R"(SELECT * FROM Msvm_AllocationCapabilities WHERE InstanceID='Microsoft:2-Primordial')",
        R"(SELECT * FROM Msvm_SettingsDefineCapabilities WHERE GroupComponent="\\\\HVHOST\\root\\virtualization\\v2:Msvm_AllocationCapabilities.InstanceID=\"Microsoft:2-Primordial\"")",
        R"(SELECT Name,DeviceID,Capacity,FreeSpace FROM Win32_Volume WHERE DriveType='3')",
    };
    // Has to come before the loop below, which sends most of these queries again and so lengthens
    // the host's list.
    EXPECT_EQ(host.queries(), expected);

    // Every object the host returns comes out of the object-text source as
    // CIM-XML that an XML parser reads back.
    for (const auto& q : expected) {
        // The Win32_ classes belong to ROOT\CIMV2, not to the virtualization namespace.
        if (q.find("Win32_") != std::string::npos)
            continue;
        WmiObjectList list;
        ASSERT_GE(s.query(VMConverter::FromUtf8(q), list), 0) << q;
        for (auto* o : list) {
            std::wstring text;
            ASSERT_EQ(s.objectToText(o, text), 0);
            TiXmlDocument doc;
            // The text is parsed as UTF-8, so it is converted first; names outside ASCII would not
            // survive a plain narrowing.
            doc.Parse(VMConverter::ToUtf8(text).c_str(), nullptr, TIXML_ENCODING_UTF8);
            ASSERT_FALSE(doc.Error()) << VMConverter::ToUtf8(text);
            ASSERT_TRUE(doc.RootElement());
            EXPECT_STREQ(doc.RootElement()->Value(), "INSTANCE");
            EXPECT_TRUE(doc.RootElement()->Attribute("CLASSNAME"));
        }
        // The list holds plain interface pointers, and the caller has to release them.
        ReleaseObjects(list);
    }
}

// The size reported for a differencing disk is what its whole chain takes on disk, but no more
// than the disk's virtual size. top.vhdx shows the sum, small.vhdx the limit, and base.vhdx a disk
// with no parent.
TEST_F(HyperV, DifferencingChainsSumTheirSizesUpToTheVirtualSize)
{
    HostProcess host;
    ASSERT_TRUE(host.start(model()));
    WrapperHyperV s;
    std::wstring name;
    ASSERT_EQ(s.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), 0);

    HyperVDiskInfo info;
    ASSERT_EQ(s.get_disk_info(wdisk("top.vhdx"), info), 0);
    // The virtual size of 64M: 64 shifted by 20 bits is 67108864 bytes.
    EXPECT_EQ(info.maxInternalSize, 64u << 20);
    EXPECT_EQ(info.fileSize, size("top.vhdx") + size("mid.vhdx") + size("base.vhdx"));
    EXPECT_EQ(info.type, 3); // the first ancestor that is no differencing disk
    EXPECT_EQ(info.format, 3);
    EXPECT_EQ(info.logicalSectorSize, 512);
    EXPECT_EQ(info.path, wdisk("top.vhdx"));
    EXPECT_EQ(info.elementName, L"top.vhdx");
    auto methods = host.calls("ExecMethod");
    ASSERT_EQ(methods.size(), 6u); // settings and size of each of the three
    // The chain is walked from child to parent: calls 0 and 1 are for top, so call 2 is the first
    // one for mid.
    EXPECT_EQ(methods[2]["in"]["Path"], "\\\\HVHOST\\Disks\\mid.vhdx");

    HyperVDiskInfo small;
    ASSERT_EQ(s.get_disk_info(wdisk("small.vhdx"), small), 0);
    EXPECT_EQ(small.maxInternalSize, 1u << 20);
    // Makes sure the case tests the limit: if the two files took 1 MiB or less together, the check
    // below would not tell a limited sum from a plain one.
    ASSERT_GT(size("small.vhdx") + size("base.vhdx"), 1u << 20);
    EXPECT_EQ(small.fileSize, 1u << 20);

    HyperVDiskInfo base;
    uint64_t alone = 0;
    ASSERT_EQ(s.get_disk_info(wdisk("base.vhdx"), base), 0);
    // getFileSize() gives the size of the single file. For a disk without a parent it must agree
    // with the sum over the chain.
    ASSERT_EQ(s.getFileSize(wdisk("base.vhdx"), alone), 0);
    EXPECT_EQ(base.fileSize, size("base.vhdx"));
    EXPECT_EQ(alone, size("base.vhdx"));
    EXPECT_EQ(base.type, 3);
}

// The host in this process, for what the tests script: versions, job
// states, failures, the order of the computer systems.
class InProcess : public HyperV {
protected:
    void SetUp() override
    {
        HyperV::SetUp();
        // A skip in the base class does not stop this function; without the check the setup would
        // go on for a skipped test.
        if (IsSkipped())
            return;
        // Still empty: a test calls load() before it uses the session. A test that loads several
        // models puts a new host here first, so that calls and job numbers start afresh.
        host = std::make_shared<hypervsim::Host>();
    }
    // Loads the model, registers the host and connects the session s to it. The ASSERT lines leave
    // this function only, so after a failure here the test itself goes on.
    void load(const std::string& extra, const char* version = "10.0.17763")
    {
        std::string text = model(extra);
        // The first match is the version near the start of the model, ahead of extra. The 10 is
        // the length of the text replaced; the new version may be shorter, as "6.3" is.
        text.replace(text.find("10.0.17763"), 10, version);
        std::string error;
        ASSERT_TRUE(host->load(text, error)) << error;
        // Connecting looks the host up by this name, so the registration must come first.
        wmi::RegisterProvider("HVHOST", host);
        std::wstring name;
        ASSERT_EQ(s.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), 0);
        ASSERT_GE(s.init_version(L"HVHOST", L"LAB\\admin", L"pw-1"), 0);
        // Job waits then sleep on the test's clock, which records each sleep, and a wait of 30
        // seconds costs no real time.
        s.SetClock(clock);
    }
    void TearDown() override
    {
        // Takes the host out of the process-wide registry, so a later test cannot reach it by
        // name.
        wmi::RegisterProvider("HVHOST", nullptr);
        HyperV::TearDown();
    }
    // The output parameters of a size query that starts a job.
    hyperv::Ref<IWbemClassObject> startJob()
    {
        hyperv::Ref<IWbemClassObject> in, out;
        // ExecMethod takes its arguments as an instance of the method's input class, which is
        // fetched here and then filled in.
        EXPECT_GE(s.getMethod(L"Msvm_ImageManagementService", L"GetVirtualHardDiskState", in.put()), 0);
        hyperv::Var path;
        path.v.vt = VT_BSTR;
        // A VT_BSTR value needs a real BSTR, which carries its length in front; a plain wide
        // string pointer would not do.
        path.v.bstrVal = SysAllocString(wdisk("base.vhdx").c_str());
        in->Put(L"Path", 0, &path, 0);
        hyperv::Bstr service(s.m_pathImageService), method(L"GetVirtualHardDiskState");
        // S_OK says that the call was delivered. Whether the work is done or goes on as a job
        // stands in the output parameters, which waitJob() reads.
        EXPECT_EQ(s.m_pSvc->ExecMethod(service, method, 0, nullptr, in.get(), out.put(), nullptr), S_OK);
        return out;
    }

    // Shared, because the registry and the test both hold the host: the session calls it while the
    // test reads its record.
    std::shared_ptr<hypervsim::Host> host;
    WrapperHyperV s;
    ManualClock clock;
};

// The model is the same in all cases, with generation 2, secure boot and a template. The version
// decides how much of it comes out: 6.2 gives generation 1 and nothing else, 6.3 adds generation
// and secure boot, and 10.0 also the template.
TEST_F(InProcess, GenerationAndSecureBootFollowTheHostVersion)
{
    struct Case {
        const char* version;
        int32_t generation;
        uint8_t secure;
        const wchar_t* templateId;
    } cases[] = {
        {"6.2.9200", 1, 0, L""}, {"6.3", 2, 1, L""}, {"10.0.17763", 2, 1, L"1734c6e8-3154-4dda-ba5f-a874cc483422"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        host = std::make_shared<hypervsim::Host>();
        load("", c.version);
        if (std::string(c.version) == "6.3") {
            EXPECT_EQ(s.m_versionMinor, 3);
            EXPECT_EQ(s.m_versionBuild, 3); // a single "." gives minor and build alike
        }
        int32_t generation = 0;
        // Starting values that no case expects, so the checks also show that the outputs are
        // written where the host has nothing to report.
        uint8_t secure = 9;
        std::wstring templateId = L"x";
        EXPECT_GE(s.get_virtual_system_setting_data(L"VM-A", generation, secure, templateId), 0);
        EXPECT_EQ(generation, c.generation);
        EXPECT_EQ(secure, c.secure);
        EXPECT_EQ(templateId, c.templateId);
    }
}

// The host is itself an Msvm_ComputerSystem and comes back in the same query as its VMs. Taking
// the first row for the host would lose VM-A here and list HVHOST as a VM.
TEST_F(InProcess, TheHostIsFoundByItsNameWhereverItIsListed)
{
    load(R"(,"vmsBeforeHost":true)");
    HyperVVmTable vms;
    EXPECT_EQ(s.get_vms_list(vms), 0);
    ASSERT_EQ(vms.size(), 2u);
    EXPECT_EQ(vms.count(L"VM-A"), 1u); // listed before the host, still a VM
    EXPECT_EQ(vms.count(L"HVHOST"), 0u);
    EXPECT_EQ(vms[L"VM-A"].hostName, L"HVHOST");
}

// Each script gives the state and percentage of successive polls. In the first, states 2, 3, 4 and
// 7 take four polls, and the percentages 0, 5, 60, 100 give three reports, as the starting 0 is
// not reported. In the second, 30 comes twice and is reported once, and the status is 0 although
// the job failed: the failure is in jobError alone. In the third the state stays at 4 until the
// limit of 30 seconds, after 30 polls.
TEST_F(InProcess, JobWaitsFollowTheJobState)
{
    struct Case {
        const char* script;
        int32_t result;
        int32_t jobError;
        size_t polls;
        std::vector<int> progress;
    } cases[] = {
        {R"({"states":[2,3,4,7],"percent":[0,5,60,100]})", 0, 0, 4, {5, 60, 100}},
        {R"({"states":[4,10],"percent":[30,30],"errorCode":32779})", 0, 32779, 2, {30}},
        {R"({"states":[4]})", int32_t(WBEM_E_TIMED_OUT), 0, 30, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        host = std::make_shared<hypervsim::Host>();
        load(std::string(R"(,"jobs":{"GetVirtualHardDiskState":)") + c.script + "}");
        s.SetJobWaitLimit(std::chrono::seconds(30));
        ManualClock fresh;
        // Set after load(), which gives the session the fixture's clock. A new clock per case lets
        // the sleeps be counted from zero.
        s.SetClock(fresh);
        auto out = startJob();
        std::vector<int> progress;
        // A value no case expects, so that a 0 afterwards was written by waitJob().
        int32_t jobError = -5;
        EXPECT_EQ(s.waitJob(
                      out.get(), L"Msvm_StorageJob", [&](int p) { progress.push_back(p); }, nullptr, jobError),
                  c.result);
        EXPECT_EQ(jobError, c.jobError);
        // One sleep of a second per poll: four polls must give exactly four entries of one second.
        EXPECT_EQ(fresh.Sleeps(), std::vector<std::chrono::milliseconds>(c.polls, std::chrono::seconds(1)));
        EXPECT_EQ(progress, c.progress);
        // The poll as the host received it (its first job's InstanceID).
        auto queries = host->queries();
        EXPECT_EQ(queries.back(),
                  "SELECT * FROM Msvm_StorageJob WHERE InstanceID='5A000001-0000-4000-8000-000000000001'");
        if (c.jobError) {
            EXPECT_EQ(s.m_lastError, L"Error code: 32779");
            // The job's text is one line, its line ends escaped as every logged text's.
            EXPECT_TRUE(log.HasPart("INFO: WrapperHyperV::waitJob: \\ninstance of Msvm_StorageJob\\n{"));
        }
    }
    // The wrong job class for the path.
    int32_t jobError = 0;
    auto out = startJob();
    // The output parameters name an Msvm_StorageJob. Asked to wait for another class, the method
    // refuses with -1 instead of polling for a job that its query would not find.
    EXPECT_EQ(s.waitJob(out.get(), L"Msvm_ConcreteJob", nullptr, nullptr, jobError), -1);
    EXPECT_EQ(s.m_lastError, L"Invalid parameter.");
}

// The job stays at state 4 for good, so nothing but the cancel callback can end this wait. It
// answers false the first time and true the second, and the wait then returns 0, not an error.
TEST_F(InProcess, ACancelledJobIsTerminated)
{
    load(R"(,"jobs":{"GetVirtualHardDiskState":{"states":[4]}})");
    auto out = startJob();
    int asked = 0;
    int32_t jobError = 0;
    EXPECT_EQ(s.waitJob(
                  out.get(), L"Msvm_StorageJob", nullptr, [&] { return ++asked >= 2; }, jobError),
              0);
    EXPECT_EQ(asked, 2); // asked until it fires, then no more
    std::vector<hypervsim::Call> kills;
    // The recorded text is the object's path, a space and the method name, which is why the search
    // starts with a space.
    for (const auto& c : host->calls())
        if (c.call == "ExecMethod" && c.text.find(" RequestStateChange") != std::string::npos)
            kills.push_back(c);
    ASSERT_EQ(kills.size(), 1u);
    const auto& kill = kills[0];
    // The request goes to the job object itself, not to the service that started it.
    EXPECT_EQ(kill.text.rfind("\\\\HVHOST\\root\\virtualization\\v2:Msvm_StorageJob.InstanceID=", 0), 0u);
    EXPECT_EQ(kill.in.at("RequestedState"), "4");
    // The session leaves the timeout unset, which the host records as null.
    EXPECT_EQ(kill.in.at("TimeoutPeriod"), "(null)");
    EXPECT_TRUE(log.Has("INFO: WrapperHyperV::killJob: RequestStateChange for Terminate returnValue.lVal = 0"));
    // After the request the wait still reads the job's state once more and logs it.
    EXPECT_TRUE(log.Has("INFO: WrapperHyperV::waitJob: JobState 8"));
}

// The job itself ends well, with state 7 and no error code, and the call fails all the same: for
// this method an answer of 4096 counts as a failure, reported once the job has ended.
TEST_F(InProcess, ADiskMethodThatStartsAJobFailsAfterTheWait)
{
    load(R"(,"jobs":{"GetVirtualHardDiskSettingData":{"states":[7]}})");
    HyperVDiskInfo info;
    // A mark to show that a failed call leaves the caller's structure untouched.
    info.format = 1;
    EXPECT_EQ(s.get_disk_info(wdisk("base.vhdx"), info), -1);
    EXPECT_EQ(info.format, 1);
    EXPECT_TRUE(log.Has("ERROR: WrapperHyperV::get_disk_info: GetVirtualHardDiskSettingData returnValue.iVal = 4096"));
    // One poll, and so one sleep: the job was waited for before the error was returned.
    EXPECT_EQ(clock.Sleeps().size(), 1u);
}

// Failures are scripted at the host by call and class. The session must hand on the very code it
// received and build its text from the right source.
TEST_F(InProcess, FailuresGiveTheirCodeAndText)
{
    load(R"(,"faults":["ExecQuery:Msvm_ComputerSystem=0x80041003","Get:Msvm_ComputerSystem.HealthState=0x80041002*1",
                       "Next:Win32_Volume=0x8004100A@1"])");
    HyperVVmTable vms;
    EXPECT_EQ(s.get_vms_list(vms), int32_t(0x80041003));
    EXPECT_EQ(s.m_lastError, L"Access denied (0x80041003)"); // the WMI utility library's text
    std::vector<HyperVVolumeEntry> volumes;
    // The enumeration fails after its first step, so one volume is already in the list when the
    // code is returned.
    EXPECT_EQ(s.get_datastore_list(L"HVHOST", L"LAB\\admin", L"pw-1", volumes), int32_t(0x8004100A));
    EXPECT_EQ(volumes.size(), 1u); // what came before the failing step
    // The choice of the text's source needs more than the facility: 0x80040154 and 0x80041002 both
    // have facility 4. They differ in bits 12 to 15 of the code, which are 0 in 0x0154 and 1 in
    // 0x1002, and only the second goes to the WMI library.
    struct Case {
        HRESULT code;
        const wchar_t* text;
    } cases[] = {
        {HRESULT(0x80070005), L"Access is denied. (0x80070005)"}, // Win32 facility: the system's
        {WBEM_E_NOT_FOUND, L"Not found (0x80041002)"}, // WMI codes: the library's
        {HRESULT(0x80040154), L"Class not registered (0x80040154)"}, // interface facility, bits 12-15 clear
        {E_FAIL, L"Unknown error (0x80004005)"}, // the library has none
    };
    for (const auto& c : cases) {
        s.failResultToStr(c.code);
        EXPECT_EQ(s.m_lastError, c.text);
    }
    s.m_hWmiUtils = nullptr; // (the destructor would free it; the session keeps its handle otherwise)
    // The same code gave "Not found" above; without the library the text falls back to the unknown
    // error, with the code still in it.
    s.failResultToStr(WBEM_E_NOT_FOUND);
    EXPECT_EQ(s.m_lastError, L"Unknown error (0x80041002)");
}

// Loads its hosts by hand, because load() expects the connection to succeed. Each missing service
// has a text of its own.
TEST_F(InProcess, HostsWithoutTheirServicesRefuseTheConnection)
{
    struct Case {
        const char* extra;
        const wchar_t* text;
    } cases[] = {{R"(,"managementServices":0)", L"Hyper-V is not enabled on the host."},
                 {R"(,"imageServices":0)", L"Response is incorrect."}};
    for (const auto& c : cases) {
        auto h = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(h->load(model(c.extra), error)) << error;
        wmi::RegisterProvider("HVHOST", h);
        WrapperHyperV w;
        std::wstring name;
        EXPECT_EQ(w.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), -1);
        EXPECT_EQ(w.m_lastError, c.text);
    }
    // The status stays S_OK while the creation of the locator goes wrong, so connect() must look
    // at more than the status. The host registered last still lacks its image service, but the
    // locator comes first and decides the text. TearDown() removes this setting.
    wmi::hooks::FailCall("CoCreateInstance:WbemLocator", S_OK, true, 1);
    WrapperHyperV w;
    std::wstring name;
    EXPECT_EQ(w.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), -1);
    EXPECT_EQ(w.m_lastError, L"Out of memory");
}

// The calls of one method as the host received them.
std::vector<hypervsim::Call> methodCalls(const hypervsim::Host& host, const std::string& method)
{
    std::vector<hypervsim::Call> out;
    // Keeps the calls whose text ends in a space and the method name. The length is tested first,
    // because the start position would otherwise wrap below zero for a short text.
    for (const auto& c : host.calls())
        if (c.call == "ExecMethod" && c.text.size() > method.size() &&
            c.text.compare(c.text.size() - method.size() - 1, std::string::npos, " " + method) == 0)
            out.push_back(c);
    return out;
}

// An extra for load(), hence the comma in front. States such as [4,7] make the session poll twice,
// [7] once; all of these jobs end without an error code.
const char* kEveryJob = R"(,"jobs":{"DefineSystem":{"states":[4,7]},"ModifyResourceSettings":{"states":[7]},
    "AddResourceSettings":{"states":[3,7]},"ModifySystemSettings":{"states":[7]},
    "CreateSnapshot":{"states":[4,7]},"DestroySnapshot":{"states":[7]}})";

// Takes one VM through its whole making: definition, processors and memory, disks, network and
// boot order. Each step uses what an earlier one returned, above all the ID and the path of the
// settings. Both rounds must end alike, whether the host answers at once or with jobs.
TEST_F(InProcess, ANewVmIsDefinedEquippedAndItsBootOrderMoved)
{
    for (bool jobs : {false, true}) {
        SCOPED_TRACE(jobs ? "every method answers with a job" : "every method done at once");
        // A new host, so that the VM of the first round is gone and the counts of method calls
        // start at zero.
        host = std::make_shared<hypervsim::Host>();
        load(std::string(R"(,"switches":["WAN","LAN"],"maxProcessorsPerNumaNode":4,"maxNumaNodesPerSocket":2,
                            "memoryPoolMB":8192)") +
             (jobs ? kEveryJob : ""));
        // The call below asks for one controller, two adapters, generation 2 and secure boot; the
        // three resources and the settings sent with DefineSystem are checked against that.
        bool created = false;
        std::wstring id;
        // The folder lies on the host's volume C: (a drive the host lacks is refused).
        ASSERT_GE(s.create_virtual_machine(L"New", L"C:\\VMs", 1, 2, 2, true, L"1734C6E8-3154-4DDA-BA5F-A874CC483422",
                                           created, id),
                  0); // the status of the settings query that follows
        ASSERT_TRUE(created);
        ASSERT_FALSE(id.empty());
        // Copied now, because the session clears its own value once the boot order has been
        // changed.
        const std::wstring primary = s.m_primaryBootSource;
        EXPECT_FALSE(primary.empty());
        auto define = methodCalls(*host, "DefineSystem");
        ASSERT_EQ(define.size(), 1u);
        const auto& system = define[0].embedded.at("SystemSettings").at(0);
        EXPECT_EQ(system.className, "Msvm_VirtualSystemSettingData");
        EXPECT_EQ(system.values.at("ElementName"), "New");
        // The folder passed in is the parent; the VM gets a directory of its own name in it.
        EXPECT_EQ(system.values.at("ConfigurationDataRoot"), "C:\\VMs\\New");
        EXPECT_EQ(system.values.at("VirtualSystemSubType"), "Microsoft:Hyper-V:SubType:2");
        EXPECT_EQ(system.values.at("SecureBootEnabled"), "TRUE");
        EXPECT_EQ(system.values.at("SecureBootTemplateId"), "1734C6E8-3154-4DDA-BA5F-A874CC483422");
        EXPECT_EQ(define[0].in.at("ReferenceConfiguration"), "(null)");
        const auto& resources = define[0].embedded.at("ResourceSettings");
        ASSERT_EQ(resources.size(), 3u); // the controller first, then the adapters
        EXPECT_EQ(resources[0].values.at("ResourceSubType"), "Microsoft:Hyper-V:Synthetic SCSI Controller");
        // A set drops duplicates, so two entries at the end prove that the adapters have different
        // identifiers.
        std::set<std::string> guids;
        for (size_t i = 1; i < 3; ++i) {
            EXPECT_EQ(resources[i].className, "Msvm_SyntheticEthernetPortSettingData");
            EXPECT_EQ(resources[i].values.at("ElementName"), "Network Adapter");
            EXPECT_EQ(resources[i].values.at("StaticMacAddress"), "FALSE");
            const std::string& guid = resources[i].values.at("VirtualSystemIdentifiers");
            // A GUID in braces: 32 digits, 4 hyphens and 2 braces. The check two lines on requires
            // its letters in upper case.
            EXPECT_EQ(guid.size(), 38u);
            EXPECT_EQ(guid.front(), '{');
            EXPECT_EQ(guid.find_first_of("abcdef"), std::string::npos);
            guids.insert(guid);
        }
        EXPECT_EQ(guids.size(), 2u);

        // Raised within the host's caps (4 x 2 processors, 8192 MB).
        bool done = false;
        // Asks for 16 processors and 16384 MB; the host's limits bring them down to 8 and 8192,
        // and the call still counts as done.
        EXPECT_EQ(s.modify_cpu_and_memory(id, 16, 16384, done), 0);
        EXPECT_TRUE(done);
        EXPECT_TRUE(log.Has("INFO: WrapperHyperV::modify_cpu_and_memory: MaxCPU - 8"));
        int32_t cpus = 0;
        int64_t memory = 0;
        EXPECT_GE(s.get_cpu_info(id, cpus), 0);
        EXPECT_GE(s.get_memory_info(id, memory), 0);
        EXPECT_EQ(cpus, 8);
        EXPECT_EQ(memory, 8192);
        // Never lowered: nothing to send.
        EXPECT_EQ(s.modify_cpu_and_memory(id, 2, 1024, done), 0);
        EXPECT_TRUE(done);
        // One call in all: processors and memory were raised together in it, and the attempt to
        // lower them sent nothing.
        EXPECT_EQ(methodCalls(*host, "ModifyResourceSettings").size(), 1u);

        // Two disks on the controller.
        std::wstring settings;
        ASSERT_EQ(s.get_path_virtual_system(id, settings), 1);
        std::vector<std::wstring> controllers;
        ASSERT_EQ(s.get_SCSI_controllers(id, controllers), 0);
        ASSERT_EQ(controllers.size(), 1u);
        const char* files[] = {"base.vhdx", "small.vhdx"};
        // A disk takes two steps: a drive at address i on the controller, then the image in that
        // drive. The second step needs the path the first returns, so the test stops if the drive
        // was not added.
        for (int i = 0; i < 2; ++i) {
            bool added = false, attached = false;
            std::wstring drive;
            EXPECT_EQ(s.add_disk_synthetic(settings, controllers[0], L"Microsoft:Hyper-V:Synthetic Disk Drive", i,
                                           added, drive),
                      0);
            ASSERT_TRUE(added);
            EXPECT_EQ(
                s.add_disk_virtual(settings, drive, L"Microsoft:Hyper-V:Virtual Hard Disk", wdisk(files[i]), attached),
                0);
            EXPECT_TRUE(attached);
        }
        std::vector<HyperVDriveEntry> disks, dvds;
        EXPECT_EQ(s.get_disks_connected_to_controller(controllers[0], disks, dvds), 0);
        ASSERT_EQ(disks.size(), 2u);
        EXPECT_EQ(disks[0].path, wdisk("base.vhdx"));
        EXPECT_EQ(disks[1].address, 1);
        EXPECT_EQ(disks[1].path, wdisk("small.vhdx"));

        // The adapters on the switches, in name order.
        HyperVSwitchMap switches;
        EXPECT_EQ(s.get_ethernet_switchs(switches), 0);
        ASSERT_EQ(switches.size(), 2u);
        // The map sorts by name, so LAN comes first although the model lists WAN before it.
        EXPECT_EQ(switches.begin()->first, L"LAN");
        std::vector<std::wstring> adapters;
        ASSERT_EQ(s.get_path_synthetic_ethernets(id, adapters), 0);
        ASSERT_EQ(adapters.size(), 2u);
        for (const auto& adapter : adapters) {
            bool connected = false;
            EXPECT_EQ(s.add_ethernet_connection(settings, adapter, switches[L"LAN"], connected), 0);
            EXPECT_TRUE(connected);
        }
        // Re-pointed: the existing connection goes to the other switch.
        bool connected = false;
        // Uses the adapter connected to LAN just above. The checks after it show that this one
        // moved to WAN while the first stayed on LAN.
        EXPECT_EQ(s.add_ethernet_connection(settings, adapters[1], switches[L"WAN"], connected), 0);
        EXPECT_TRUE(connected);
        uint16_t state = 0;
        std::wstring name;
        EXPECT_EQ(s.get_info_ethernet_connection(adapters[0], state, name), 0);
        EXPECT_EQ(state, 2);
        EXPECT_EQ(name, L"LAN");
        EXPECT_EQ(s.get_info_ethernet_connection(adapters[1], state, name), 0);
        EXPECT_EQ(name, L"WAN");

        // The first boot source goes behind the two disks.
        EXPECT_EQ(s.reoder_boot_source(id), 0);
        // The emptied value marks the work as done, which is why the second call below sends
        // nothing.
        EXPECT_TRUE(s.m_primaryBootSource.empty());
        auto modify = methodCalls(*host, "ModifySystemSettings");
        ASSERT_EQ(modify.size(), 1u);
        std::string order = modify[0].embedded.at("SystemSettings").at(0).values.at("BootSourceOrder");
        // The host records the list joined with bars, so two bars mean three sources: the two
        // disks and the original one, which must be last.
        EXPECT_EQ(std::count(order.begin(), order.end(), '|'), 2);
        EXPECT_EQ(order.substr(order.rfind('|') + 1), VMConverter::ToUtf8(primary));
        EXPECT_EQ(s.reoder_boot_source(id), 0); // nothing more to move
        EXPECT_TRUE(log.Has("INFO: WrapperHyperV::reoder_boot_source: Primary boot device is empty or already set."));
        EXPECT_EQ(methodCalls(*host, "ModifySystemSettings").size(), 1u);
        // Sleeps are expected in the round with jobs and not in the other. The clock is shared by
        // both rounds and not reset, so the round without jobs has to run first.
        EXPECT_EQ(clock.Sleeps().empty(), !jobs);
    }
}

TEST_F(InProcess, DefinitionsFollowTheHostVersionAndFailedJobsFail)
{
    // A 6.3 host takes generation 2 and secure boot, not the template; no
    // controllers and adapters give a null resource list.
    load("", "6.3");
    bool created = false;
    std::wstring id;
    ASSERT_GE(s.create_virtual_machine(L"Old", L"C:\\VMs", 0, 0, 2, true, L"x", created, id), 0);
    auto define = methodCalls(*host, "DefineSystem");
    ASSERT_EQ(define.size(), 1u);
    // Null, not an empty array, when there is nothing to add.
    EXPECT_EQ(define[0].in.at("ResourceSettings"), "(null)");
    const auto& values = define[0].embedded.at("SystemSettings").at(0).values;
    EXPECT_EQ(values.at("VirtualSystemSubType"), "Microsoft:Hyper-V:SubType:2");
    EXPECT_EQ(values.at("SecureBootTemplateId"), "(null)");

    // Jobs that end with an error code: negative status, nothing made.
    host = std::make_shared<hypervsim::Host>();
    // Both jobs end in state 7, as a successful one does; the error code alone makes them
    // failures.
    load(R"(,"jobs":{"DefineSystem":{"states":[4,7],"errorCode":32768},
                     "AddResourceSettings":{"states":[7],"errorCode":32768}})");
    // created and id come in from the first creation, so the checks below also show that a failure
    // resets them.
    EXPECT_EQ(s.create_virtual_machine(L"New", L"C:\\VMs", 1, 0, 1, false, L"", created, id), -1);
    EXPECT_FALSE(created);
    EXPECT_TRUE(id.empty());
    EXPECT_EQ(s.m_lastError, L"Error code: 32768");
    EXPECT_TRUE(log.Has("ERROR: WrapperHyperV::create_virtual_machine: DefineSystem returnValue.iVal = 4096"));
    std::wstring settings;
    // VM-A comes with the model, so a controller is at hand although the creation above failed.
    ASSERT_EQ(s.get_path_virtual_system(L"VM-A", settings), 1);
    std::vector<std::wstring> controllers;
    ASSERT_EQ(s.get_SCSI_controllers(L"VM-A", controllers), 0);
    // Set to the opposite of what is expected: the failure must clear both the flag and the path,
    // or a caller might go on with a drive that does not exist.
    bool added = true;
    std::wstring drive = L"x";
    EXPECT_EQ(
        s.add_disk_synthetic(settings, controllers.at(0), L"Microsoft:Hyper-V:Synthetic Disk Drive", 5, added, drive),
        -1);
    EXPECT_FALSE(added);
    EXPECT_TRUE(drive.empty());
}

// The session remembers, per VM, the paths of the snapshots it made and destroys from that list
// alone, the latest first. Looking for the VM's current snapshot at the host instead would remove
// one that somebody else took.
TEST_F(InProcess, OnlyTheSnapshotMadeIsDestroyed)
{
    for (bool jobs : {false, true}) {
        SCOPED_TRACE(jobs ? "with jobs" : "done at once");
        host = std::make_shared<hypervsim::Host>();
        load(jobs ? kEveryJob : "");
        bool created = false, destroyed = false;
        // Nothing made yet: nothing to destroy.
        EXPECT_EQ(s.destroy_snapshot(L"VM-A", destroyed), -1);
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(s.m_lastError, L"Invalid parameter.");
        // Another letter case names no VM.
        EXPECT_GE(s.create_snapshot(L"vm-a", created), 0);
        EXPECT_FALSE(created);
        // The call still goes out, with no system in it, so callers have to look at created and
        // not at the status alone.
        EXPECT_EQ(methodCalls(*host, "CreateSnapshot").back().in.at("AffectedSystem"), "(null)");

        ASSERT_EQ(s.create_snapshot(L"VM-A", created), 0);
        ASSERT_TRUE(created);
        // The last entry of the list is the snapshot just made.
        const std::wstring ours = s.m_snapshotsMade.at(L"VM-A").back();
        // One taken by hand while the copy runs: the VM rests on it now.
        WrapperHyperV other;
        std::wstring name;
        ASSERT_EQ(other.connect(L"HVHOST", L"LAB\\admin", L"pw-1", true, name), 0);
        // The second session needs the test's clock too, or its wait for the job would take real
        // time.
        other.SetClock(clock);
        ASSERT_EQ(other.create_snapshot(L"VM-A", created), 0);
        // Kept in the other session's own list, which s does not see.
        const std::wstring theirs = other.m_snapshotsMade.at(L"VM-A").back();
        EXPECT_NE(ours, theirs);

        EXPECT_EQ(s.destroy_snapshot(L"VM-A", destroyed), 0);
        EXPECT_TRUE(destroyed);
        auto destroy = methodCalls(*host, "DestroySnapshot");
        ASSERT_EQ(destroy.size(), 1u);
        EXPECT_EQ(destroy[0].in.at("AffectedSnapshot"), VMConverter::ToUtf8(ours));
        WmiObjectList left;
        // Asks the host itself which snapshots remain, so that the result does not rest on the
        // session's own list.
        EXPECT_GE(s.query(L"SELECT * FROM Msvm_VirtualSystemSettingData WHERE "
                          L"VirtualSystemType='Microsoft:Hyper-V:Snapshot:Realized'",
                          left),
                  0);
        ASSERT_EQ(left.size(), 1u);
        hyperv::Var path;
        left[0]->Get(L"__PATH", 0, &path, nullptr, nullptr);
        EXPECT_EQ(path.text(), theirs);
        ReleaseObjects(left);
        // Destroyed once: a second call has nothing of ours left.
        EXPECT_EQ(s.destroy_snapshot(L"VM-A", destroyed), -1);
        // Two of ours in a row (the synchronisation's inside the copy's):
        // the later one goes first, then the earlier one; none is left.
        ASSERT_EQ(s.create_snapshot(L"VM-A", created), 0);
        ASSERT_EQ(s.create_snapshot(L"VM-A", created), 0);
        // A copy, because each destroy_snapshot() takes an entry off the session's list.
        const std::vector<std::wstring> both = s.m_snapshotsMade.at(L"VM-A");
        ASSERT_EQ(both.size(), 2u);
        // Index 1 is the later one. Destroying in the reverse order of making lets an inner user
        // of snapshots clean up without touching the outer one's.
        for (size_t i : {size_t(1), size_t(0)}) {
            EXPECT_EQ(s.destroy_snapshot(L"VM-A", destroyed), 0);
            EXPECT_TRUE(destroyed);
            EXPECT_EQ(methodCalls(*host, "DestroySnapshot").back().in.at("AffectedSnapshot"),
                      VMConverter::ToUtf8(both[i]));
        }
        EXPECT_EQ(s.destroy_snapshot(L"VM-A", destroyed), -1);
        // 4096 is the answer of a method that goes on as a job, 0 that of one already done.
        EXPECT_TRUE(log.Has(std::string("INFO: WrapperHyperV::create_snapshot: CreateSnapshot returnValue.iVal = ") +
                            (jobs ? "4096" : "0")));
    }
    // A snapshot job that fails: not made, negative status.
    host = std::make_shared<hypervsim::Host>();
    load(R"(,"jobs":{"CreateSnapshot":{"states":[7],"errorCode":32775}})");
    // Starts as true, so that the failure has to set it to false.
    bool created = true;
    EXPECT_EQ(s.create_snapshot(L"VM-A", created), -1);
    EXPECT_FALSE(created);
}

} // namespace
