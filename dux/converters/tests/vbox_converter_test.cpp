// The VirtualBox converter against the simulated web service: the inventory
// it builds from the bridge's records, machine and medium creation, and how
// it reports the bridge's errors.
#include "dux/converters/OracleVBoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "vboxweb/service.h"

#include <gtest/gtest.h>
#include <w32/testing.h>

#include <optional>

using namespace VMConverter;

namespace {

// Sets up a simulated web service with a running Windows machine and a Debian machine, and leaves
// connecting to each test, because some tests look at the state before a connection or at a failed
// one.
class VBoxConverter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 4 << 20 is 4194304 bytes, or 4 MiB. The second variant word decides the provisioning the
        // inventory reports: VdiZeroExpand is expected as 2 and Fixed as 1.
        m_service.AddMedium({"C:\\VMs\\Win\\disk1.vdi", 4 << 20, {"Standard", "VdiZeroExpand"}});
        m_service.AddMedium({"C:\\VMs\\Win\\disk2.vdi", 8 << 20, {"Standard", "Fixed"}});
        vboxweb::MachineSpec win;
        win.name = "Win";
        win.firmware = "EFI";
        win.memoryMB = 2048;
        win.cpus = 2;
        win.state = "Running";
        // The paths must match the media added above, since that is how an attachment finds its
        // medium.
        win.attachments = {{"HardDisk", "C:\\VMs\\Win\\disk1.vdi"}, {"HardDisk", "C:\\VMs\\Win\\disk2.vdi"}};
        // The inventory test expects this machine as machine-3 and the Debian one as machine-4.
        // Keep the order of these additions in step with those ids.
        m_service.AddMachine(win);
        // No state and no attachments are set, so this machine covers the defaults. It is expected
        // to be reported with power state 2.
        vboxweb::MachineSpec other;
        other.name = "Deb";
        other.osTypeId = "Debian_64";
        m_service.AddMachine(other);
        // Port 0 lets the system pick a free port, so the number can only be read once the service
        // has started.
        ASSERT_TRUE(m_service.start(0));
        m_bridgePort.emplace("VBOXBRIDGE_PORT", std::to_string(m_service.port()));
    }
    bool Connect()
    {
        return m_converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret"));
    }

    vboxweb::Service m_service;
    // Built together with the fixture, before SetUp sets VBOXBRIDGE_PORT. The port therefore can't
    // be read in the constructor; it has to be looked up when connecting.
    OracleVBoxConverter m_converter;
    // Optional because the port is unknown until the service runs. Being the last member it is
    // destroyed first, which ends the scope of the environment setting before the converter and
    // the service go.
    std::optional<w32::testing::ScopedEnv> m_bridgePort;
};

TEST_F(VBoxConverter, ConnectionAndInventory)
{
    ASSERT_TRUE(Connect());
    std::vector<std::shared_ptr<Host>> hosts(1); // appended to
    ASSERT_TRUE(m_converter.GetHostListInfo(hosts));
    ASSERT_EQ(hosts.size(), 2u);
    auto host = std::dynamic_pointer_cast<OracleHost>(hosts[1]);
    ASSERT_TRUE(host);
    EXPECT_EQ(host->m_name, L"127.0.0.1");
    EXPECT_EQ(host->m_hostRef, L"host-1");
    EXPECT_EQ(host->m_version, L"7.1.4");

    std::map<std::wstring, std::shared_ptr<VM>> vms;
    // A null entry under a key the listing also returns. The final count of two shows that the
    // entry was overwritten and not kept beside a new one.
    vms[L"machine-3"] = nullptr; // replaced
    ASSERT_TRUE(m_converter.GetVMListInfo(vms));
    ASSERT_EQ(vms.size(), 2u);
    // The map is sorted by key, so begin() is machine-3, the Windows machine.
    auto win = std::dynamic_pointer_cast<OracleVM>(vms.begin()->second);
    ASSERT_TRUE(win);
    EXPECT_TRUE(win->m_isExisting);
    EXPECT_EQ(win->m_name, L"Win");
    EXPECT_EQ(win->m_location, L"127.0.0.1");
    EXPECT_EQ(win->m_guestFamily, 1);
    // SetUp gave no OS type for this machine, so this is the default of the spec, and guest family
    // 1 above is derived from it.
    EXPECT_EQ(win->m_osTypeId, "Windows10_64");
    EXPECT_EQ(win->m_firmware, 1);
    EXPECT_EQ(win->m_powerState, 1);
    EXPECT_EQ(win->m_memoryMB, 2048);
    EXPECT_EQ(win->m_cpuCount, 2);
    ASSERT_EQ(win->m_disks.size(), 2u);
    // The service's records name no boot disk: the first by place boots, and
    // a run says so.
    EXPECT_FALSE(win->m_bootDiskStated);
    EXPECT_TRUE(win->m_disks[0]->m_isOsDisk);
    EXPECT_EQ(win->m_disks[0]->m_fileName, L"disk1.vdi");
    EXPECT_EQ(win->m_disks[0]->m_path, L"C:\\VMs\\Win\\disk1.vdi");
    EXPECT_EQ(win->m_disks[0]->m_capacity, 4u << 20);
    EXPECT_EQ(win->m_disks[0]->m_allocatedSize, 4u << 20);
    // 2 belongs to the growing disk and 1 to the fixed one. Creation uses the same numbers the
    // other way round, where 1 is sent as "Fixed".
    EXPECT_EQ(win->m_disks[0]->m_provisioning, 2);
    EXPECT_EQ(win->m_disks[1]->m_provisioning, 1);
    auto deb = vms.at(L"machine-4");
    ASSERT_TRUE(deb);
    EXPECT_EQ(deb->m_guestFamily, 2);
    EXPECT_EQ(deb->m_powerState, 2);

    std::vector<std::shared_ptr<Datastore>> stores;
    ASSERT_TRUE(m_converter.GetDatastoreListInfo(stores));
    // One datastore per machine, not per folder or disk: even the machine without disks gets one.
    ASSERT_EQ(stores.size(), 2u);
    auto store = std::dynamic_pointer_cast<DatastoreOracle>(stores[0]);
    EXPECT_EQ(store->m_vmName, "Win");
    EXPECT_EQ(store->m_hostAddress, "127.0.0.1");
    // File names only, without the folder, in the order of the attachments.
    EXPECT_EQ(store->m_diskNames, (std::vector<std::string>{"disk1.vdi", "disk2.vdi"}));
    EXPECT_EQ(store->m_firstSize, 2048u);
    EXPECT_EQ(store->m_secondSize, 2048u);
    EXPECT_TRUE(store->m_name.empty());
}

TEST_F(VBoxConverter, ConnectionFailuresAreLoggedAndReported)
{
    VMConverter::testing::LogCapture log;
    EXPECT_FALSE(m_converter.Connection(nullptr));
    EXPECT_FALSE(m_converter.Connection(std::make_shared<ProxmoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    // The 6 is the platform number of the Proxmox connect info that was passed. The type is
    // checked before any login is tried.
    EXPECT_TRUE(log.Has("ERROR: VMConverter::OracleVBoxConverter::Connection: inConnectInfo is not VBOX. "
                        "inConnectInfo: 6"));
    EXPECT_FALSE(m_converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"bad")));
    EXPECT_TRUE(log.Has("ERROR: VMConverter::OracleVBoxConverter::Connection: Error connecting to VBOX "
                        "hypervisor. Invalid credentials"));
    // The password in this test is "bad", so no log line may contain these letters anywhere, not
    // even inside a longer word.
    for (const auto& line : log.Lines())
        EXPECT_EQ(line.find("bad"), std::string::npos) << "no password in the log";
    std::wstring text;
    EXPECT_TRUE(m_converter.GetLastError(text)); // no "Fault: ": the whole text
    EXPECT_EQ(text, L"Invalid credentials");
}

TEST_F(VBoxConverter, LastErrorKeepsTheFaultSentence)
{
    // Filled beforehand to show that an empty error overwrites the text.
    std::wstring text = L"x";
    EXPECT_TRUE(m_converter.GetLastError(text)); // an empty bridge error still gives true
    EXPECT_EQ(text, L"");
    ASSERT_TRUE(Connect());
    // The numbers 1 and 2 tie the faults to the first and second createMachine call. From the
    // first, the part up to the period remains, "The machine is invalid", and "Details follow" is
    // dropped.
    m_service.AddFault(
        {vboxweb::Fault::SoapFault, "IVirtualBox_createMachine", 1, "The machine is invalid. Details follow"});
    m_service.AddFault({vboxweb::Fault::SoapFault, "IVirtualBox_createMachine", 2, ""});
    auto vm = std::make_shared<OracleVM>();
    vm->m_name = L"X";
    // The failed creation must clear this old id, so a caller can't go on with a stale one. The
    // Proxmox converter differs here and writes the id even on failure.
    std::wstring id = L"old";
    VMConverter::testing::LogCapture log;
    EXPECT_FALSE(m_converter.CreateVM(vm, id));
    EXPECT_EQ(id, L"");
    EXPECT_TRUE(log.HasPart("ERROR: VMConverter::OracleVBoxConverter::CreateVM: SOAP subcode: "));
    EXPECT_TRUE(m_converter.GetLastError(text));
    EXPECT_EQ(text, L"The machine is invalid");
    // The second attempt meets the second fault, whose message is empty.
    EXPECT_FALSE(m_converter.CreateVM(vm, id));
    EXPECT_FALSE(m_converter.GetLastError(text)); // ends right after "Fault: "
    EXPECT_EQ(text, L"");
}

TEST_F(VBoxConverter, CreateVMAndAddVirtualDisk)
{
    ASSERT_TRUE(Connect());
    auto vm = std::make_shared<OracleVM>();
    // The character beyond ASCII tests the conversion: U+00E4 must reach the service as the two
    // UTF-8 bytes C3 A4.
    vm->m_name = L"Neu \u00e4";
    vm->m_cpuCount = 3;
    vm->m_memoryMB = 3072;
    vm->m_firmware = 1;
    vm->m_guestFamily = 2;
    vm->m_osTypeId = "Ubuntu_64";
    std::wstring id;
    ASSERT_TRUE(m_converter.CreateVM(vm, id));
    EXPECT_FALSE(id.empty());
    // A copy of the newest machine, taken before the disk is attached. That is why the attachment
    // count at the end asks the service again.
    auto created = m_service.Machines().back();
    EXPECT_EQ(created.name, "Neu \xc3\xa4");
    EXPECT_EQ(created.osTypeId, "Ubuntu_64");
    // The caller sets no graphics controller; the converter chooses it on its own.
    EXPECT_EQ(created.graphicsController, "VMSVGA");
    EXPECT_EQ(created.cpus, 3u);
    EXPECT_EQ(created.memoryMB, 3072u);
    EXPECT_EQ(created.firmware, "EFI");

    auto disk = std::make_shared<OracleHardDisk>();
    disk->m_fileName = L"system.vdi";
    disk->m_provisioning = 1;
    // 1 MiB here against 5 MiB of capacity, so the size in the recorded call shows which field was
    // used.
    disk->m_allocatedSize = 1 << 20; // the size sent, not the capacity
    disk->m_capacity = 5 << 20;
    ASSERT_TRUE(m_converter.AddVirtualDisk(id, disk, false)); // create is ignored
    std::string variant, size;
    // If the operation was recorded more than once, the last call wins. Argument 0 is the size and
    // argument 1 the variant.
    for (const auto& c : m_service.Calls()) {
        if (c.operation == "IMedium_createBaseStorage") {
            size = c.args[0];
            variant = c.args[1];
        }
    }
    EXPECT_EQ(variant, "Fixed");
    EXPECT_EQ(size, std::to_string(1 << 20));
    EXPECT_TRUE(m_converter.CloseIO());
    // AddVirtualDisk creates the medium and also attaches it, so the machine now has exactly one
    // disk.
    EXPECT_EQ(m_service.Machines().back().attachments.size(), 1u);
}

// With no library to load, constructing the converter still works, and each operation then returns
// false instead of throwing or crashing. The output containers stay empty.
TEST(VBoxConverterWithoutBridge, EveryBridgeOperationFails)
{
    OracleVBoxConverter converter("/nonexistent/libvboxbridge.so");
    EXPECT_FALSE(converter.Connection(std::make_shared<OracleVBoxConnect>(L"h", L"u", L"p")));
    std::vector<std::shared_ptr<Host>> hosts;
    EXPECT_FALSE(converter.GetHostListInfo(hosts));
    EXPECT_TRUE(hosts.empty());
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    EXPECT_FALSE(converter.GetVMListInfo(vms));
    std::wstring id, text = L"x";
    EXPECT_FALSE(converter.CreateVM(std::make_shared<OracleVM>(), id));
    EXPECT_FALSE(converter.AddVirtualDisk(L"m", std::make_shared<OracleHardDisk>(), true));
    EXPECT_FALSE(converter.RestoreVirtualDisk(L"m", std::make_shared<OracleHardDisk>(), false));
    std::string data;
    EXPECT_FALSE(converter.ReadBuffer(data, 512, 0));
    EXPECT_FALSE(converter.WriteBuffer("AAAA", 3, 0));
    EXPECT_FALSE(converter.CloseIO());
    // The error query still returns true with an empty text here, so callers have to look at the
    // text and not just at the result.
    EXPECT_TRUE(converter.GetLastError(text));
    EXPECT_EQ(text, L"");
}

} // namespace

// The service lists a machine's attachments in the order they were made: a
// machine whose SATA disks were attached after its IDE slave, and port 2
// before port 0, gets its disks in their places: IDE first, then SATA by port.
TEST(VBoxConverterOrder, DisksAreListedInTheirPlaces)
{
    // Built by hand instead of with the fixture, because the test needs a service holding only
    // this machine.
    vboxweb::Service service;
    for (const char* name : {"sata2", "idesecond", "sata0", "idefirst"})
        service.AddMedium({std::string("C:\\VMs\\Order\\") + name + ".vdi", 1 << 20, {"Standard"}});
    vboxweb::MachineSpec machine;
    machine.name = "Order";
    // The last two numbers are port and device. IDE 0/0 and 0/1 must come before SATA 0/0 and 2/0,
    // which turns the attachment order sata2, idesecond, sata0, idefirst into idefirst, idesecond,
    // sata0, sata2.
    machine.attachments = {{"HardDisk", "C:\\VMs\\Order\\sata2.vdi", "SATA", 2, 0},
                           {"HardDisk", "C:\\VMs\\Order\\idesecond.vdi", "IDE", 0, 1},
                           {"HardDisk", "C:\\VMs\\Order\\sata0.vdi", "SATA", 0, 0},
                           {"HardDisk", "C:\\VMs\\Order\\idefirst.vdi", "IDE", 0, 0}};
    service.AddMachine(machine);
    ASSERT_TRUE(service.start(0));
    // Declared before the converter, so the setting is in place for the converter's whole life.
    w32::testing::ScopedEnv port("VBOXBRIDGE_PORT", std::to_string(service.port()));
    OracleVBoxConverter converter;
    ASSERT_TRUE(converter.Connection(std::make_shared<OracleVBoxConnect>(L"127.0.0.1", L"vbox", L"secret")));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter.GetVMListInfo(vms));
    ASSERT_EQ(vms.size(), 1u);
    std::vector<std::wstring> names;
    for (const auto& d : vms.begin()->second->m_disks)
        names.push_back(d->m_fileName);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"idefirst.vdi", L"idesecond.vdi", L"sata0.vdi", L"sata2.vdi"}));
    // The converter lets go of the connection before the service it talks to is stopped.
    converter.Disconnection();
    service.stop();
}
