// The Azure new-VM dialog under Xvfb against a converter connected to the
// simulated Resource Manager: the layout, the name rules, the resource group
// picked through the location picker, size matching, the generation filter,
// the Linux-only size, the network interfaces of a group and the
// description per source form, and a configured VM opened again.
#include "dux/dialogs/ConfigNewAzureVM.h"

#include "azuresim/azuresim.h"
#include "dux/azure/AzureRest.h"
#include "dux/dialogs/ConfigNewAzureVMResource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/PhysicalInfo.h"
#include "dux/dialogs/tests/dialog_testing.h"
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <w32/testing.h>

#include <optional>

#include <cstdlib>

using namespace mfc::testing;
using namespace VMConverter;

namespace {

using dialogtest::Items;

// Each test gets its own simulator, converter and source VM, so a test may change the simulated
// model without touching its neighbours. SetUp's order matters: certificate, server, endpoints,
// connection, and only then the dialog script.
class AzureDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto& ca = httpfake::TestCa::Get();
        ASSERT_FALSE(ca.caFile.empty());
        // OpenSSL reads this variable to find its trusted certificates, so it has to be set before
        // the converter opens its first connection to the simulator.
        certs.emplace("SSL_CERT_FILE", ca.caFile);
        sim.with([](azuresim::Model& m) {
            // The columns are name, location, CPUs, memory in GB as text, and generations. The
            // dialog shows memory in MB, so "0.5" becomes 512 and "3.5" becomes 3584. Standard_A2
            // is for V1 alone and Standard_E2s_v5 for V2 alone, which lets the generation filter
            // be seen.
            m.skus = {
                {"Standard_B1ls", "westeurope", 1, "0.5", "V1,V2"}, {"Standard_B2s", "westeurope", 2, "4", "V1,V2"},
                {"Standard_D4s_v3", "westeurope", 4, "8", "V1,V2"}, {"Standard_F4s", "westeurope", 4, "4", "V1,V2"},
                {"Standard_A2", "westeurope", 2, "3.5", "V1"},      {"Standard_E2s_v5", "westeurope", 2, "16", "V2"}};
            // A filled last column means that the interface is in use. In rg-one that leaves
            // nic-free as the one interface to offer; nic-other lies in another group and
            // location.
            m.nics = {{"nic-free", "rg-one", "westeurope", ""},
                      {"nic-used", "rg-one", "westeurope", "/subscriptions/x/vm"},
                      {"nic-other", "rg-two", "northeurope", ""}};
            return 0;
        });
        ASSERT_TRUE(sim.start());
        const std::wstring endpoint = FromUtf8(sim.endpoint());
        // Both endpoints point to the simulator and must be set before Connection, which already
        // uses them to sign in.
        AzureRest::SetEndpoints({endpoint, endpoint});
        // Takes a copy of the model, so the credentials can be read below without going through
        // the simulator again.
        const auto m = sim.with([](auto& m) { return m; });
        converter = std::make_unique<AzureConverter>(clock);
        ASSERT_TRUE(converter->Connection(std::make_shared<ConnectAzure>(
            FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(), FromUtf8(m.clientSecret).c_str())));
        // Groups, sizes and interfaces belong to a subscription, so it is selected before a dialog
        // asks for them.
        converter->SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
        EnableScript();
        ResetScript();
        source = std::make_shared<VM_Azure>();
        source->m_name = L"web-01";
        // No size in the model has 3 CPUs or 6000 MB, so a preselected size is the result of the
        // nearest match and never of an exact one.
        source->m_cpuCount = 3;
        source->m_memoryMB = 6000;
        // Firmware 1 is UEFI here; a dialog finished with BIOS chosen gives 0.
        source->m_firmware = 1;
        source->m_guestFamily = 2;
        for (const wchar_t* name : {L"system.vhd", L"data.vhd"}) {
            auto disk = std::make_shared<HardDiskAzure>();
            disk->m_fileName = name;
            source->m_disks.push_back(disk);
        }
    }
    void TearDown() override
    {
        // One token for the whole test: the token thread waited for its stop
        // and renewed nothing while the dialogs were open.
        EXPECT_EQ(sim.with([](azuresim::Model& m) { return m.issued.size(); }), 1u);
        // The converter goes first, while the simulator and the clock its token thread uses still
        // exist; stopping the server first would leave that thread without its peer.
        converter.reset();
        sim.stop();
    }
    // A picker that chooses group and records what it was offered.
    ConfigNewAzureVM::GroupPicker Picker(const std::wstring& group)
    {
        // Stands in for the location picker, so Browse needs no second window. The group is
        // captured by value, but the lambda also holds the fixture's address to fill offered.
        // Returning true reports that a choice was made.
        return [this, group](const std::map<std::wstring, std::pair<std::wstring, std::wstring>>& groups, IVMConverter*,
                             std::wstring& chosen) {
            offered = groups;
            chosen = group;
            return true;
        };
    }
    // The dialog run to OK, and the description it gives then.
    static std::shared_ptr<VM_Azure> Described(ConfigNewAzureVM& dlg)
    {
        EXPECT_EQ(dlg.DoModal(), IDOK);
        std::shared_ptr<VM> out;
        dlg.GetConfigVM(out);
        return std::dynamic_pointer_cast<VM_Azure>(out);
    }
    azuresim::AzureSim sim;
    // The converter's token thread waits on this clock for its stop.
    VMConverter::testing::ManualClock clock;
    // Members are destroyed in reverse order, so a converter that TearDown did not reach still
    // goes before the clock and the simulator declared above it.
    std::unique_ptr<AzureConverter> converter;
    std::shared_ptr<VM_Azure> source;
    // Filled by Picker when Browse is clicked, with the group name as key.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> offered;
    std::optional<w32::testing::ScopedEnv> certs;
};

TEST(AzureDialogRules, NamesAndSizeLabels)
{
    // The rows show the limits and the order of the checks: 64 characters pass and 65 do not, one
    // letter is enough, and a lone hyphen is refused for its place before it counts as a special
    // character.
    const struct {
        std::wstring name;
        const char* phrase; // null: accepted
    } names[] = {
        {L"vm-01", nullptr},
        {L"A", nullptr},
        {L"", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_EMPTY_NAME"},
        {std::wstring(64, L'a'), nullptr},
        {std::wstring(65, L'a'), "IDS_CONVERTER_NEW_VM_AZURE_WARNING_LENGTH_NAME"},
        {L"123", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_NUMBER"},
        {L"-vm", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_BEGIN_END"},
        {L"vm-", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_BEGIN_END"},
        {L"-", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_BEGIN_END"},
        {L"vm_01", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_SPECIAL"},
        {L"v\u00e9m_", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_ASCII"}, // before the underscore is looked at
        {L"vm 1", "IDS_CONVERTER_NEW_VM_AZURE_WARNING_SPECIAL"},
    };
    for (const auto& c : names) {
        const char* line = nullptr;
        const char* phrase = ConfigNewAzureVM::NameProblem(c.name, &line);
        // EXPECT_STREQ takes two null pointers as equal and null against a text as different, so
        // accepted names need no branch of their own.
        EXPECT_STREQ(phrase, c.phrase) << ToUtf8(c.name);
    }
    // The label is more than display text: GetConfigVM works from the stored label, so a change of
    // this format has to be matched where it is read.
    EXPECT_EQ(ConfigNewAzureVM::SizeLabel(L"Standard_B2s", 2, 4096), L"Standard_B2s(CPU - 2, memory - 4096 MB)");
    // 3 CPUs and 6000 MB: (1, 1904), (1, 2192), (1, 1904): the later tie wins.
    EXPECT_EQ(ConfigNewAzureVM::BestSize({{L"a", 2, 4096, L""}, {L"b", 4, 8192, L""}, {L"c", 4, 4096, L""}}, 3, 6000),
              2);
    // For an empty list the answer is still 0, which is no valid index there; a caller has to
    // check for an empty list itself.
    EXPECT_EQ(ConfigNewAzureVM::BestSize({}, 3, 6000), 0);
}

TEST_F(AzureDialog, LayoutAndStartState)
{
    // The space in the file name shows that the label keeps it, and the forward slashes that such
    // paths are split as well.
    auto disk = IConfigNewVM::DiskSummary{1ull << 30, 10ull << 30, L"/images/vm disk.vhdx"};
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        CString title;
        d.GetWindowText(title);
        EXPECT_EQ(std::wstring(title.GetString()), L"Configuration Azure virtual machine");
        for (int id : std::initializer_list<int>{IDC_AZURE_NAME, IDC_AZURE_PATH, IDC_AZURE_BROWSE, IDC_AZURE_SIZE,
                                                 IDC_AZURE_OS, IDC_AZURE_UEFI, IDC_AZURE_BIOS, IDC_AZURE_NI,
                                                 IDC_AZURE_OS_DISK, IDOK, IDCANCEL})
            EXPECT_TRUE(IsVisible(&d, id)) << id;
        // Every control lies inside the client area, and no two rows overlap.
        RECT client;
        d.GetClientRect(&client);
        std::vector<RECT> rows;
        // One control stands for each row. Those that share a row, such as Browse beside the path,
        // are left out because the overlap test compares neighbours in this list.
        for (int id : std::initializer_list<int>{IDC_AZURE_NAME, IDC_AZURE_PATH, IDC_AZURE_SIZE, IDC_AZURE_OS,
                                                 IDC_AZURE_UEFI, IDC_AZURE_NI, IDC_AZURE_OS_DISK, IDOK}) {
            const RECT r = ControlRect(&d, id);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= client.right && r.bottom <= client.bottom) << id;
            // The first row has nothing above it. Each later one must begin at or below the bottom
            // of the one before, so the list of controls has to run from top to bottom.
            if (!rows.empty()) {
                EXPECT_GE(r.top, rows.back().bottom) << id;
            }
            rows.push_back(r);
        }
        EXPECT_EQ(GetText(&d, IDC_AZURE_NAME_LABEL), L"Name:");
        EXPECT_EQ(GetText(&d, IDC_AZURE_NI_LABEL), L"Network interface:");
        EXPECT_EQ(GetText(&d, IDC_AZURE_NAME), L"MyVM");
        EXPECT_EQ(Items(d, IDC_AZURE_OS), (std::vector<std::wstring>{L"Windows", L"Linux"}));
        // Platform, size and interface stay locked until a resource group is chosen, since the
        // sizes and interfaces offered depend on its location. The firmware can be chosen from the
        // start.
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_OS));
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_SIZE));
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_NI));
        EXPECT_TRUE(IsEnabled(&d, IDC_AZURE_UEFI));
        EXPECT_EQ(Items(d, IDC_AZURE_OS_DISK), std::vector<std::wstring>{L"vm disk.vhdx"});
        EXPECT_EQ(GetText(&d, IDC_AZURE_OS_DISK), L"vm disk.vhdx");
        // One disk leaves nothing to choose, so the entry is selected and the box locked.
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_OS_DISK));
        Click(&d, IDCANCEL);
    });
    ConfigNewAzureVM dlg(converter.get(), disk);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(AzureDialog, OkRefusesBadNamesAndAnEmptyPath)
{
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        // The first four rows fail on the name. The last has a valid name and gets as far as the
        // path, which shows that the name is checked first.
        const std::pair<const wchar_t*, const wchar_t*> refused[] = {
            {L"", L"The virtual machine name is empty."},
            {L"123", L"The name of the virtual machine cannot include only numbers."},
            {L"vm_1", L"The virtual machine name cannot contain special characters."},
            {L"-vm", L"The name of the virtual machine must begin with a letter or number and end with them."},
            {L"vm-01", L"The virtual machine path is empty."},
        };
        for (const auto& [name, text] : refused) {
            // Reset for each row, so that exactly one message must come from this click and index
            // 0 is always the current one.
            ResetScript();
            SetText(&d, IDC_AZURE_NAME, name);
            Click(&d, IDOK);
            ASSERT_EQ(MessageBoxes().size(), 1u) << VMConverter::ToUtf8(name);
            EXPECT_EQ(MessageBoxes()[0].text, text);
            EXPECT_EQ(MessageBoxes()[0].caption, L"Nimbrel Dux Converter");
        }
        Click(&d, IDCANCEL);
    });
    ConfigNewAzureVM dlg(converter.get(), source, 0);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(AzureDialog, SingleDiskBrowseGenerationAndLinuxOnlySize)
{
    auto disk = IConfigNewVM::DiskSummary{1ull << 30, 10ull << 30, L"C:\\images\\disk.vhd"};
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        SetText(&d, IDC_AZURE_NAME, L"vm-01");
        // Browse calls m_groupPicker, which is assigned below but before DoModal, and so is in
        // place when this script runs.
        Click(&d, IDC_AZURE_BROWSE);
        EXPECT_EQ(GetText(&d, IDC_AZURE_PATH), L"rg-one");
        EXPECT_TRUE(IsEnabled(&d, IDC_AZURE_SIZE));
        EXPECT_TRUE(IsEnabled(&d, IDC_AZURE_OS));
        // The toolkit keeps one radio of the group checked (UEFI, the first):
        // generation 2, sizes only for V1 left out, B2s chosen.
        EXPECT_EQ(GetCheck(&d, IDC_AZURE_UEFI), BST_CHECKED);
        EXPECT_EQ(Items(d, IDC_AZURE_SIZE),
                  (std::vector<std::wstring>{
                      L"Standard_B1ls(CPU - 1, memory - 512 MB)", L"Standard_B2s(CPU - 2, memory - 4096 MB)",
                      L"Standard_D4s_v3(CPU - 4, memory - 8192 MB)", L"Standard_F4s(CPU - 4, memory - 4096 MB)",
                      L"Standard_E2s_v5(CPU - 2, memory - 16384 MB)"}));
        EXPECT_EQ(GetText(&d, IDC_AZURE_SIZE), L"Standard_B2s(CPU - 2, memory - 4096 MB)");
        // The group's free interfaces in its location; the one in use is left out.
        EXPECT_EQ(Items(d, IDC_AZURE_NI), std::vector<std::wstring>{L"nic-free"});
        Click(&d, IDC_AZURE_BIOS);
        // The count alone proves nothing: switching to BIOS removes Standard_E2s_v5 and brings in
        // Standard_A2, so both lists have five entries. The last entry tells them apart.
        EXPECT_EQ(Items(d, IDC_AZURE_SIZE).size(), 5u);
        EXPECT_EQ(Items(d, IDC_AZURE_SIZE).back(), L"Standard_A2(CPU - 2, memory - 3584 MB)");
        // The Linux-only size forces Linux and locks the platform.
        Select(&d, IDC_AZURE_SIZE, 0);
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_OS));
        EXPECT_EQ(GetText(&d, IDC_AZURE_OS), L"Linux");
        // In the BIOS list index 3 is Standard_F4s, after B1ls, B2s and D4s_v3. The platform is
        // unlocked again, but Linux stays selected, as the guest family 2 in the result shows.
        Select(&d, IDC_AZURE_SIZE, 3);
        EXPECT_TRUE(IsEnabled(&d, IDC_AZURE_OS));
        Click(&d, IDOK);
    });
    ConfigNewAzureVM dlg(converter.get(), disk);
    dlg.m_groupPicker = Picker(L"rg-one");
    ASSERT_EQ(dlg.DoModal(), IDOK);
    // The size is checked before the lookup below, because operator[] would add a missing group
    // and change the count.
    EXPECT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[L"rg-two"].first, L"Maximum size:");
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    auto vm = std::dynamic_pointer_cast<VM_Azure>(out);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_name, L"vm-01");
    EXPECT_EQ(vm->m_resourceGroup, L"rg-one");
    EXPECT_EQ(vm->m_location, L"westeurope");
    EXPECT_EQ(vm->m_vmSize, L"Standard_F4s");
    // CPUs and memory are those of the chosen size. The BIOS choice gives generation V1 and
    // firmware 0.
    EXPECT_EQ(vm->m_cpuCount, 4);
    EXPECT_EQ(vm->m_memoryMB, 4096);
    EXPECT_EQ(vm->m_hyperVGeneration, L"V1");
    EXPECT_EQ(vm->m_firmware, 0);
    EXPECT_EQ(vm->m_guestFamily, 2);
    EXPECT_EQ(vm->m_powerState, 2);
    // As with a single AWS disk, the description names no disk and the caller has to supply it.
    EXPECT_TRUE(vm->m_disks.empty());
    ASSERT_EQ(vm->m_networks.size(), 1u);
    EXPECT_EQ(vm->m_networks[0]->m_name, L"nic-free");
}

TEST_F(AzureDialog, PhysicalMachineMatchesItsSizeAndAGroupWithoutInterfaces)
{
    auto info = std::make_shared<PhysicalInfo::PhysicalDisksInfo>();
    // Numbers 0 and 2 leave a gap, so the labels HDD0 and HDD2 must come from the disk number and
    // not from a running count.
    for (uint32_t number : {0u, 2u}) {
        auto d = std::make_shared<PhysicalInfo::DiskInfo>();
        auto v = std::make_shared<PhysicalInfo::VolumeInfo>();
        v->selected = true;
        d->volumes[L"\\\\?\\Volume{x}\\"] = v;
        info->disks[number] = d;
    }
    sim.with([](azuresim::Model& m) {
        // The second group moves to westeurope, the one location for which the model has sizes; in
        // its old place the size list would have nothing to match.
        m.groups[1].location = "westeurope";
        // With no interface left, the dialog has to offer the entry that creates one.
        m.nics.clear();
        return 0;
    });
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        Click(&d, IDC_AZURE_BROWSE);
        EXPECT_EQ(Items(d, IDC_AZURE_OS_DISK), (std::vector<std::wstring>{L"HDD0", L"HDD2"}));
        // A physical machine is offered as Windows only, which is also why the Linux-only
        // Standard_B1ls is missing from the sizes below.
        EXPECT_EQ(Items(d, IDC_AZURE_OS), std::vector<std::wstring>{L"Windows"});
        // BIOS machine: the V2-only size and the Linux-only one are left out;
        // 3 CPUs and 6000 MB match F4s (a tie with B2s, which comes first).
        EXPECT_EQ(Items(d, IDC_AZURE_SIZE), (std::vector<std::wstring>{L"Standard_B2s(CPU - 2, memory - 4096 MB)",
                                                                       L"Standard_D4s_v3(CPU - 4, memory - 8192 MB)",
                                                                       L"Standard_F4s(CPU - 4, memory - 4096 MB)",
                                                                       L"Standard_A2(CPU - 2, memory - 3584 MB)"}));
        // Distances in CPUs and MB: B2s (1, 1904), D4s_v3 (1, 2192), F4s (1, 1904), A2 (1, 2416).
        // CPUs are equal everywhere, memory decides, and the later of the two ties wins.
        EXPECT_EQ(GetText(&d, IDC_AZURE_SIZE), L"Standard_F4s(CPU - 4, memory - 4096 MB)");
        EXPECT_EQ(Items(d, IDC_AZURE_NI), std::vector<std::wstring>{L"Create a new Network Interface"});
        Click(&d, IDOK);
    });
    ConfigNewAzureVM dlg(converter.get(), info, 0);
    // These replace the figures of the computer that runs the test, so the expected size does not
    // depend on its hardware. They must be set before DoModal, which uses them for the match.
    dlg.m_machineCpus = 3;
    dlg.m_machineMemoryMB = 6000;
    dlg.m_uefiMachine = false;
    dlg.m_groupPicker = Picker(L"rg-two");
    // Has to exist before GetConfigVM runs, or the line about the new interface would be missed.
    VMConverter::testing::LogCapture log;
    ASSERT_EQ(dlg.DoModal(), IDOK);
    std::shared_ptr<VM> out;
    dlg.GetConfigVM(out);
    auto vm = std::dynamic_pointer_cast<VM_Azure>(out);
    ASSERT_TRUE(vm);
    EXPECT_TRUE(vm->m_networks.empty()); // the converter creates one
    EXPECT_TRUE(log.Has("INFO: ConfigNewAzureVM::GetConfigVM: Create new NI"));
    EXPECT_EQ(vm->m_vmSize, L"Standard_F4s");
    EXPECT_EQ(vm->m_guestFamily, 1);
}

TEST_F(AzureDialog, SourceVmAndTheLabelRoundTrip)
{
    // A source VM of 3 CPUs and 6000 MB; its disks offered as OS disk.
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_AZURE_NAME), L"web-01");
        EXPECT_EQ(GetCheck(&d, IDC_AZURE_UEFI), BST_CHECKED);
        // The source VM already fixes the firmware, so the choice is shown but locked, unlike in
        // the single-disk form.
        EXPECT_FALSE(IsEnabled(&d, IDC_AZURE_UEFI));
        Click(&d, IDC_AZURE_BROWSE);
        EXPECT_EQ(Items(d, IDC_AZURE_OS_DISK), (std::vector<std::wstring>{L"system.vhd", L"data.vhd"}));
        EXPECT_EQ(GetText(&d, IDC_AZURE_OS), L"Linux");
        EXPECT_EQ(Items(d, IDC_AZURE_SIZE).size(), 5u); // no generation filter, no B1ls
        // The nearest match for 3 CPUs and 6000 MB again, this time taken from the source VM and
        // not from the machine's figures.
        EXPECT_EQ(GetText(&d, IDC_AZURE_SIZE), L"Standard_F4s(CPU - 4, memory - 4096 MB)");
        Select(&d, IDC_AZURE_OS_DISK, 1);
        // Without B1ls the list begins with B2s, so index 1 is Standard_D4s_v3. It differs from
        // the preselected size, so the result shows that the user's choice is kept.
        Select(&d, IDC_AZURE_SIZE, 1);
        Click(&d, IDOK);
    });
    ConfigNewAzureVM dlg(converter.get(), source, 0);
    dlg.m_groupPicker = Picker(L"rg-one");
    auto vm = Described(dlg);
    ASSERT_TRUE(vm);
    EXPECT_EQ(vm->m_vmSize, L"Standard_D4s_v3");
    // The source's 3 CPUs and 6000 MB are replaced by the figures of the chosen size.
    EXPECT_EQ(vm->m_cpuCount, 4);
    EXPECT_EQ(vm->m_memoryMB, 8192);
    ASSERT_EQ(vm->m_disks.size(), 2u);
    EXPECT_FALSE(vm->m_disks[0]->m_isOsDisk);
    EXPECT_TRUE(vm->m_disks[1]->m_isOsDisk);
    EXPECT_TRUE(vm->m_location.empty()); // remembered for a single disk only

    // The description opened again restores size, group, interface and OS disk.
    vm->m_networks.clear();
    // An interface with nothing but a name is enough for the reopened dialog to select it in its
    // list.
    auto nic = std::make_shared<NetworkAzure>();
    nic->m_name = L"nic-free";
    vm->m_networks.push_back(nic);
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        // No picker is set for this dialog and Browse is not clicked, so the group comes from the
        // description, and the sizes and interfaces are loaded from it at the start.
        EXPECT_EQ(GetText(&d, IDC_AZURE_PATH), L"rg-one");
        EXPECT_EQ(GetText(&d, IDC_AZURE_SIZE), L"Standard_D4s_v3(CPU - 4, memory - 8192 MB)");
        EXPECT_EQ(GetText(&d, IDC_AZURE_NI), L"nic-free");
        EXPECT_EQ(GetText(&d, IDC_AZURE_OS_DISK), L"data.vhd");
        EXPECT_EQ(GetText(&d, IDC_AZURE_OS), L"Windows");
        Click(&d, IDOK);
    });
    // Set after the script is registered but before DoModal runs it, which is why the script
    // expects Windows although the first run gave Linux.
    vm->m_guestFamily = 1;
    ConfigNewAzureVM again(converter.get(), vm, 1);
    ASSERT_EQ(again.DoModal(), IDOK);
    std::shared_ptr<VM> second;
    again.GetConfigVM(second);
    auto restored = std::dynamic_pointer_cast<VM_Azure>(second);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->m_vmSize, L"Standard_D4s_v3");
    EXPECT_EQ(restored->m_resourceGroup, L"rg-one");
    ASSERT_EQ(restored->m_networks.size(), 1u);
    EXPECT_EQ(restored->m_networks[0]->m_name, L"nic-free");

    // An empty or unreadable size text falls back to Standard_B2s, 2 CPUs, 4096 MB.
    again.m_sizeText = L"Standard_X";
    VMConverter::testing::LogCapture log;
    // The same pointer is passed again and receives a new description; restored keeps the earlier
    // one alive.
    again.GetConfigVM(second);
    EXPECT_TRUE(log.Has("WARNING: ConfigNewAzureVM::GetConfigVM: Don't found id"));
    auto fallback = std::dynamic_pointer_cast<VM_Azure>(second);
    EXPECT_EQ(fallback->m_vmSize, L"Standard_B2s");
    EXPECT_EQ(fallback->m_cpuCount, 2);
    EXPECT_EQ(fallback->m_memoryMB, 4096);
}

// Two empty drives of one name: the chosen one alone is the OS disk, and the description
// opened again chooses that one, not the first of the name.
TEST_F(AzureDialog, TwoDisksOfOneNameKeepTheChosenOsDisk)
{
    source->m_disks[0]->m_fileName = L"Empty";
    auto second = std::make_shared<HardDiskAzure>();
    second->m_fileName = L"Empty";
    // Inserted at index 1, which gives Empty, Empty, data.vhd: the two equal names stand first,
    // and the second of them is the one chosen.
    source->m_disks.insert(source->m_disks.begin() + 1, second);
    // Reads the position and not the text, because the text "Empty" would be the same for a wrong
    // choice.
    auto chosenEntry = [](CDialog& d) {
        return static_cast<CComboBox*>(FindControl(&d, IDC_AZURE_OS_DISK))->GetCurSel();
    };
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        Click(&d, IDC_AZURE_BROWSE);
        EXPECT_EQ(Items(d, IDC_AZURE_OS_DISK), (std::vector<std::wstring>{L"Empty", L"Empty", L"data.vhd"}));
        Select(&d, IDC_AZURE_OS_DISK, 1);
        Click(&d, IDOK);
    });
    ConfigNewAzureVM dlg(converter.get(), source, 0);
    dlg.m_groupPicker = Picker(L"rg-one");
    auto vm = Described(dlg);
    ASSERT_TRUE(vm);
    // Turns the OS marks into a list in disk order, so one comparison catches a missing mark, a
    // second one and a mark on the wrong disk.
    auto marks = [](const VM& v) {
        std::vector<bool> m;
        for (const auto& disk : v.m_disks)
            m.push_back(disk->m_isOsDisk);
        return m;
    };
    EXPECT_EQ(marks(*vm), (std::vector<bool>{false, true, false}));

    // Starts at -1, which is no valid entry, so the check below also fails if the script never
    // ran.
    int reopened = -1;
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [&](CDialog& d) {
        reopened = chosenEntry(d);
        Click(&d, IDOK);
    });
    // The reopened description has equal file names, so the mark on its second disk is what can
    // lead the dialog to entry 1.
    ConfigNewAzureVM again(converter.get(), vm, 1);
    auto restored = Described(again);
    EXPECT_EQ(reopened, 1);
    ASSERT_TRUE(restored);
    // After a second OK the mark still sits on the middle disk alone, so reopening does not move
    // or double it.
    EXPECT_EQ(marks(*restored), (std::vector<bool>{false, true, false}));
}

TEST_F(AzureDialog, ScreenshotIsWritten)
{
    auto disk = IConfigNewVM::DiskSummary{1ull << 30, 10ull << 30, L"/images/disk.vhd"};
    OnDialog(IDD_CONFIG_NEW_AZURE_VM, [](CDialog& d) {
        // A group is chosen first so that the picture shows filled and enabled lists and not the
        // locked start state.
        Click(&d, IDC_AZURE_BROWSE);
        std::wstring file = SaveScreenshot(&d, L"ConfigNewAzureVM");
        EXPECT_FALSE(file.empty());
        Click(&d, IDCANCEL);
    });
    ConfigNewAzureVM dlg(converter.get(), disk);
    dlg.m_groupPicker = Picker(L"rg-one");
    // The result is ignored because the script ends with Cancel; what this test checks is the file
    // name returned by SaveScreenshot.
    dlg.DoModal();
}

} // namespace
