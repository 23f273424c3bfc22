// A running ESXi VM into a new Hyper-V VM, the sheet driven through its
// controls against the simulated hosts: the connection pages, the tree's
// pick, the settings row configured through the Hyper-V dialog and its
// folder picker, then the conversion the sheet's state describes; the
// disk bytes are compared at the target.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/esxi_window_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/HyperVConverter.h"
#include "dux/dialogs/resource.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/flows/EsxiJob.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <vcsim/vcsim.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <glob.h>
#include <mutex>
#include <unistd.h>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::FindItem;
using sheettest::Next;

namespace {

// Simulates both ends of a conversion: the vSphere side comes from the base fixture, while the
// Hyper-V side is a WMI provider for HVHOST plus a directory that stands for its C$ share. The
// test first puts known bytes into a VM's disk on the simulated datastore. It then registers a
// handler that drives the wizard from within the sheet's own modal loop, and that handler copies
// what it learns into locals of the test. After the sheet is gone, the test compares the disks
// through the share directory and asks the host for the VM over a fresh connection.
class EsxiIntoHyperV : public EsxiWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_esxi_hv"); }
    void SetUp() override
    {
        EsxiWindowTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here. Otherwise this setup would go on without a started simulator, for
        // example when qemu-img is not installed.
        if (IsSkipped() || HasFatalFailure())
            return;
        unc = root.file("unc");
        SetEnv("W32_UNC_ROOT", unc);
        // The VMs folder has to exist before the wizard runs, because the folder picker is later
        // expected to list it below C:\.
        fs::create_directories(unc + "/HVHOST/C$/VMs");
        // The account line is the user, a tab and the password's hash. The same user and password
        // stand in the JSON below, in the texts typed into the connection page and in the final
        // check, so a change has to be made in all of them. The stream is a temporary, so the file
        // is written and closed when the statement ends.
        std::ofstream(unc + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-Hv-2") << "\n";
        host = std::make_shared<hypervsim::Host>();
        std::string error;
        ASSERT_TRUE(host->load(R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-Hv-2"}],
            "switches":["LAN"],
            "volumes":[{"name":"C:\\","deviceId":"v1","capacity":10737418240,"freeSpace":5368709120}]})",
                               error))
            << error;
        wmi::RegisterProvider("HVHOST", host);
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a skipped or failed SetUp, so this can run when no
        // provider was registered.
        wmi::RegisterProvider("HVHOST", nullptr);
        EsxiWindowTest::TearDown();
    }

    // A running VM of the simulator whose first disk holds data; its name
    // and the disk's descriptor file. A VM of this test's own marks the
    // simulator's datastore folder, which the disk kit then serves.
    std::wstring RunningVmWithData(fs::path& vmdk)
    {
        auto c = Connected();
        std::wstring markerId;
        // The process id in the marker's name lets the glob in ServeDatastoreWith find the folder
        // of this run's simulator rather than one that another process left in the temp directory.
        if (!c || !ServeDatastoreWith(*c, "marker-" + std::to_string(getpid()), markerId))
            return L"";
        std::map<std::wstring, std::shared_ptr<VM>> vms;
        EXPECT_TRUE(c->GetVMListInfo(vms));
        for (const auto& [key, listed] : vms)
            if (listed->m_powerState <= 1 && listed->m_disks.size() == 1 && key != markerId) {
                const std::wstring disk = listed->m_disks[0]->m_path;
                // A datastore path has the store in brackets, then a space, then the file. In
                // "[LocalDS_0] vm/disk1.vmdk" the bracket closes at index 10, so the copy starts
                // at 12 and gives "vm/disk1.vmdk" below the datastore folder.
                vmdk = datastore / std::string(disk.begin() + disk.find(L']') + 2, disk.end());
                // A monolithicFlat disk is two files, a small descriptor and the data beside it:
                // disk1.vmdk and disk1-flat.vmdk. Both old ones go before the new pair is made;
                // removing a file that is absent is no error.
                fs::remove(vmdk.parent_path() / (vmdk.stem().string() + "-flat.vmdk"));
                fs::remove(vmdk);
                ShellOutput("qemu-img create -q -f vmdk -o subformat=monolithicFlat '" + vmdk.string() + "' 4M");
                // Bytes 524288 to 1572863 of the 4 MiB disk become 0x5d and the rest stays zero,
                // so an empty target disk cannot pass the comparison at the end.
                ShellOutput("qemu-io -f vmdk -c 'write -P 0x5d 512k 1M' '" + vmdk.string() + "' > /dev/null");
                c->Disconnection();
                return listed->m_name;
            }
        c->Disconnection();
        return L"";
    }

    // Root that W32_UNC_ROOT points to; HVHOST/C$ below it holds the files of the host's drive C:.
    std::string unc;
    // Shared with the WMI registry, so the test can read the recorded calls once the conversion is
    // over.
    std::shared_ptr<hypervsim::Host> host;
};

TEST_F(EsxiIntoHyperV, RunningVmIntoANewHyperVVmConfiguredOnItsSettingsRow)
{
    fs::path vmdk;
    const std::wstring vmName = RunningVmWithData(vmdk);
    ASSERT_FALSE(vmName.empty());
    const std::wstring address = Address();
    ConvertResult result = CONVERT_FAILED;
    std::wstring targetDisk, targetName;
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    // The handler has to be registered before DoModal, which blocks until the sheet closes. An
    // ASSERT in here leaves only the lambda, so the test learns of an early exit through the flag
    // ran.
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        auto* sheet = dynamic_cast<CPS_Dux_Converter*>(d.GetParent());
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        t::Click(sheet->GetActivePage(), IDC_RADIO_3); // ESXi
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnection);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_ESX_HOST, address.c_str());
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);

        // The tree: tick the VM by its check box.
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM item = FindItem(*tree, tree->GetRootItem(), vmName);
        ASSERT_NE(item, nullptr);
        tree->EnsureVisible(item);
        t::Settle(); // laid out
        sheettest::Press(tree, sheettest::StateIcon(*tree, item));
        // The state image index sits in bits 12 to 15 and counts from 1: 0x1000 is an empty check
        // box, 0x2000 a ticked one, which the shift turns into 2.
        EXPECT_EQ(tree->GetItemState(item, TVIS_STATEIMAGEMASK) >> 12, 2u);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eSynchronization); // the VM runs
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::ESXI));
        ASSERT_EQ(sheet->m_state.m_vecInputVMs.size(), 1u);
        // Holds the conversion to the first disk, the one whose file RunningVmWithData replaced
        // and which is compared at the end.
        sheet->m_state.m_vecInputVMs[0].m_vm->m_disks.resize(1);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_FALSE(t::IsEnabled(sheet->GetActivePage(), IDC_RADIO_1)); // no local file for whole VMs
        t::Click(sheet->GetActivePage(), IDC_RADIO_3); // Hyper-V
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHYPERVConnectionTo);
        // The active page has changed since the ESXi connection, so the old pointer would address
        // the wrong page's controls.
        page = sheet->GetActivePage();
        t::SetText(page, IDC_HV_HOST, L"HVHOST");
        t::SetText(page, IDC_HV_USER, L"LAB\\admin");
        t::SetText(page, IDC_HV_PASSWORD, L"pw-Hv-2");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        EXPECT_EQ(sheet->m_state.m_target, VmEndOf(VMConverter::HYPER_V));
        page = sheet->GetActivePage();
        auto* list = static_cast<CButtonListCtrl*>(page->GetDlgItem(1198));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), CString(vmName.c_str()));

        // Next before the row is configured names the VM and stays.
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eVMSettingsHyperV);
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_EQ(t::MessageBoxes().back().text, L"VM with input Name: " + vmName + L" is not configured.");

        // The row's button: dialog 504, its folder through the host's picker.
        t::OnDialog(IDD_CONFIG_NEW_HYPERV_VM, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
                t::Settle();
                auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
                HTREEITEM c = folders->GetRootItem();
                ASSERT_NE(c, nullptr);
                EXPECT_EQ(folders->GetItemText(c), L"C:\\");
                EXPECT_FALSE(t::IsVisible(&picker, IDC_FOLDER_NAME)); // folder mode
                HTREEITEM vms = FindItem(*folders, folders->GetChildItem(c), L"VMs");
                ASSERT_NE(vms, nullptr);
                folders->SelectItem(vms);
                t::Pump();
                EXPECT_TRUE(t::IsEnabled(&picker, IDOK));
                EXPECT_FALSE(t::SaveScreenshot(&picker, L"Dux_Converter_HyperVFolderPicker").empty());
                t::Click(&picker, IDOK);
            });
            t::Click(&dlg, IDC_HYPERV_BROWSE);
            t::Pump();
            // rfind from position 0 tests for a prefix, so text after the picked folder is
            // accepted.
            EXPECT_EQ(t::GetText(&dlg, IDC_HYPERV_PATH).rfind(L"C:\\VMs", 0), 0u) << "picked folder shown";
            t::SetText(&dlg, IDC_HYPERV_MEMORY, L"1024"); // the simulator's VMs have too little for Hyper-V
            // The box about the unconfigured VM is already in the list, so a refusal shows as
            // growth of the count, not as a list that is no longer empty.
            const size_t boxes = t::MessageBoxes().size();
            t::Click(&dlg, IDOK);
            if (t::MessageBoxes().size() > boxes) {
                std::string shown;
                for (const auto& box : t::MessageBoxes())
                    shown += std::string(box.text.begin(), box.text.end()) + " | ";
                ADD_FAILURE() << "the dialog refused OK: " << shown;
                // A refused OK leaves the dialog open, and its modal loop would keep the test
                // waiting; cancelling ends it after the failure is recorded.
                dlg.EndDialog(IDCANCEL);
            }
        });
        sheettest::PressRowButton(list, 0);
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMSettingsHyperV").empty());
        Next(sheet); // the converting page runs the conversion the state describes
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        ASSERT_EQ(sheet->m_state.m_vecOutputVMs.size(), 1u);
        auto target = std::dynamic_pointer_cast<VM_HyperV>(sheet->m_state.m_vecOutputVMs[0].m_vm);
        ASSERT_TRUE(target);
        ASSERT_FALSE(target->m_disks.empty());
        // Copied into locals of the test because the sheet and its state are destroyed before the
        // disks are compared.
        targetDisk = target->m_disks[0]->m_path;
        targetName = target->m_name;

        // The converting page's end: its title starts with the status.
        const std::wstring status = sheettest::WaitForEnd(sheet);
        result = status == L"Finished" ? CONVERT_SUCCESS : CONVERT_FAILED;
        ran = true;
        t::Click(sheet, IDCANCEL);
        t::Pump();
    });
    {
        // The inner scope destroys the sheet before the checks below start.
        CPS_Dux_Converter sheet(L"Dux Converter");
        sheet.DoModal();
    }
    ASSERT_TRUE(ran);
    std::string lines;
    for (const auto& call : host->calls())
        if (call.call == "ExecMethod") {
            lines += call.text + " {";
            for (const auto& [k, list] : call.embedded)
                for (const auto& inst : list) {
                    lines += k + ":" + inst.className + "(";
                    for (const auto& [n, v] : inst.values)
                        lines += n + "=" + v + ",";
                    lines += ") ";
                }
            lines += "}\n";
        }
    ASSERT_EQ(result, CONVERT_SUCCESS) << lines << std::string(targetDisk.begin(), targetDisk.end());
    // The disk at the target holds the source's bytes.
    ASSERT_EQ(targetDisk.rfind(L"C:\\", 0), 0u);
    // Skips the three characters of "C:\", which the assertion above has confirmed.
    // "C:\VMs\a\a.vhdx" becomes "VMs/a/a.vhdx", to be found below HVHOST/C$.
    std::string rel(targetDisk.begin() + 3, targetDisk.end());
    std::replace(rel.begin(), rel.end(), '\\', '/');
    // qemu-img compare exits with 0 for equal content, 1 for a difference and more for an error.
    // Without strict mode a larger target still matches if the surplus reads as zeros. With -q the
    // only output is the echoed exit code.
    EXPECT_EQ(ShellOutput("qemu-img compare -q '" + vmdk.string() + "' '" + unc + "/HVHOST/C$/" + rel + "'; echo $?"),
              "0\n");
    // The VM exists on the host.
    HyperVConverter check;
    ASSERT_TRUE(check.Connection(std::make_shared<ConnectHyperV>(L"HVHOST", L"LAB\\admin", L"pw-Hv-2")));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check.GetVMListInfo(vms));
    bool exists = false;
    for (const auto& [key, vm] : vms)
        exists = exists || vm->m_name == targetName;
    EXPECT_TRUE(exists);
}

} // namespace
