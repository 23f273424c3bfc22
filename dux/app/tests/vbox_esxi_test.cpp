// A VirtualBox VM into a new ESXi VM, the sheet driven through its controls
// against the simulated web service and vSphere host: the settings row
// configured through the ESXi dialog (its folder from the datastore picker),
// then the conversion. The new VM's folder already holds a file of the disk's
// name: the disk takes the first free "(n)" name, the file there stays, and
// the disk bytes are compared on the datastore. A machine with two disks of
// unequal odd sizes goes through the pages by the pointer and the keyboard
// as a person goes: each disk lands whole in its own slot; with the source
// cut during the copy the new VM is taken off the host again, and the page
// says so.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/conversion_testing.h"
#include "dux/app/tests/esxi_window_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/converters/testing/ConverterTesting.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>
#include <unistd.h>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::Next;
using sheettest::PointAt;
using sheettest::TypeInto;

namespace {

// The ESXi new-VM dialog, its controls, and the ESXi settings page's list.
constexpr UINT kNewEsxVm = 516;
constexpr int kNewEsxName = 1077, kNewEsxBrowse = 1080, kSettingsList = 1196;

class VBoxIntoEsxi : public EsxiWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_vbox_esxi"); }

    w32::testing::TempDir dir{"dux_app_vbox_esxi"};
    VBoxWebProgram vbox;
};

// Next pressed with the pointer, and the wait for the page it leads to.
void NextTo(CPS_Dux_Converter* sheet, int page)
{
    PointAt(sheet, ID_WIZNEXT);
    ASSERT_TRUE(t::WaitFor([&] { return sheet->CurrentPageId() == page; }, 30000)) << sheet->CurrentPageId();
    t::Pump();
}

// A disk's bytes: a pattern of the disk's own at its start and in its last
// sector, zeros between.
std::string OddDisk(size_t size, char mark)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < (1u << 20); i += 509)
        data[i] = char(mark + i % 13);
    for (size_t i = size - 512; i < size; ++i)
        data[i] = char(mark ^ 0x5a);
    return data;
}

// From the first page to the converting page with the pointer and the
// keyboard: the VirtualBox service, the machine "src" ticked in the tree,
// the ESXi host, the settings row's dialog (the datastore's root as the
// folder, the name typed), Next.
void ConvertSrcIntoNewEsxVm(CPS_Dux_Converter* sheet, const std::wstring& address, const std::wstring& vmName,
                            const std::wstring& shots)
{
    PointAt(sheet->GetActivePage(), IDC_RADIO_8); // VirtualBox
    NextTo(sheet, eOracleVBoxConnection);
    TypeInto(sheet->GetActivePage(), IDC_VBOX_HOST, L"127.0.0.1");
    TypeInto(sheet->GetActivePage(), IDC_VBOX_USER, L"vbox");
    TypeInto(sheet->GetActivePage(), IDC_VBOX_PASSWORD, L"secret");
    NextTo(sheet, eInputVM);
    ASSERT_NO_FATAL_FAILURE(sheettest::PointerTickVm(sheet, L"src"));
    EXPECT_FALSE(t::SaveScreenshot(sheet, shots + L"_Source").empty());
    NextTo(sheet, eLocationTo);
    PointAt(sheet->GetActivePage(), IDC_RADIO_2); // ESXi
    NextTo(sheet, eESXConnectionTo);
    TypeInto(sheet->GetActivePage(), IDC_ESX_HOST, address);
    TypeInto(sheet->GetActivePage(), IDC_ESX_USER, L"user");
    TypeInto(sheet->GetActivePage(), IDC_ESX_PASSWORD, L"pass");
    NextTo(sheet, eVMSettingsESX);
    auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(kSettingsList));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    t::OnDialog(kNewEsxVm, [&](CDialog& dlg) {
        t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
            t::Settle();
            auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
            ASSERT_TRUE(t::WaitFor([&] { return folders->GetRootItem() != nullptr; }, 10000));
            PointAt(folders, sheettest::Label(*folders, folders->GetRootItem()));
            ASSERT_TRUE(t::WaitFor([&] { return folders->GetSelectedItem() == folders->GetRootItem(); }, 10000));
            PointAt(&picker, IDOK);
        });
        t::Pump();
        PointAt(&dlg, kNewEsxBrowse);
        t::Pump();
        // The name field holds the source's name: selected whole and typed over.
        PointAt(&dlg, kNewEsxName);
        t::KeyStroke(VK_END);
        t::KeyStroke(VK_HOME, true);
        t::TypeKeys(vmName.c_str());
        ASSERT_TRUE(t::WaitFor([&] { return t::GetText(&dlg, kNewEsxName) == vmName; }, 10000))
            << VMConverter::ToUtf8(t::GetText(&dlg, kNewEsxName));
        EXPECT_FALSE(t::SaveScreenshot(&dlg, shots + L"_NewEsxVm").empty());
        const size_t boxes = t::MessageBoxes().size();
        PointAt(&dlg, IDOK);
        if (t::MessageBoxes().size() > boxes) {
            ADD_FAILURE() << "the dialog refused OK";
            dlg.EndDialog(IDCANCEL);
        }
    });
    const CRect button = list->ButtonRect(0);
    ASSERT_FALSE(button.IsRectEmpty());
    PointAt(list, button.CenterPoint());
    ASSERT_TRUE(t::WaitFor([&] { return std::wstring(list->GetItemText(0, 2).GetString()) == L"Configured"; }, 30000));
    EXPECT_FALSE(t::SaveScreenshot(sheet, shots + L"_Settings").empty());
    NextTo(sheet, eConverting);
}

TEST_F(VBoxIntoEsxi, WholeVmIntoANewVmWhoseFolderHoldsTheDiskName)
{
    std::string data(2 << 20, '\0');
    for (size_t i = 0; i < data.size(); i += 3001)
        data[i] = char(1 + i % 241);
    ASSERT_TRUE(vbox.Start(dir.root().string(), kVBoxSystemDisk, data));
    auto c = Connected();
    std::wstring markerId;
    ASSERT_TRUE(c && ServeDatastoreWith(*c, "marker-" + std::to_string(getpid()), markerId));
    c->Disconnection();
    // The folder the new VM will have holds a "system.vmdk" already.
    const std::string vmName = "copy-" + std::to_string(getpid());
    const fs::path folder = datastore / vmName;
    fs::create_directories(folder);
    ShellOutput("qemu-img create -q -f vmdk '" + (folder / "system.vmdk").string() + "' 1M");
    const std::string heldBefore = ShellOutput("md5sum < '" + (folder / "system.vmdk").string() + "'");

    VMConverter::testing::LogCapture log;
    std::wstring status;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToVBoxSourceVms(sheet);
        sheettest::TickVm(sheet, L"src");
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        t::Click(sheet->GetActivePage(), IDC_RADIO_2); // ESXi
        Next(sheet);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_ESX_HOST, Address().c_str());
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsESX);
        EXPECT_EQ(sheet->m_state.m_target, VmEndOf(VMConverter::ESXI));

        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(kSettingsList));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        t::OnDialog(kNewEsxVm, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& picker) {
                t::Settle();
                auto* folders = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
                folders->SelectItem(folders->GetRootItem());
                t::Pump();
                t::Click(&picker, IDOK);
            });
            t::Click(&dlg, kNewEsxBrowse);
            t::Pump();
            t::SetText(&dlg, kNewEsxName, std::wstring(vmName.begin(), vmName.end()).c_str());
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_NewEsxVm_WholeVm").empty());
            sheettest::ConfirmDialog(dlg);
        });
        sheettest::PressRowButton(list, 0);
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMSettingsESX").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);

    // The disk took the first free name; the file that was there stays.
    const std::wstring expected = L"[LocalDS_0] " + std::wstring(vmName.begin(), vmName.end()) + L"/system(1).vmdk";
    auto check = Connected();
    ASSERT_TRUE(check);
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check->GetVMListInfo(vms));
    std::shared_ptr<VM> created;
    for (const auto& [key, listed] : vms)
        if (listed->m_name == std::wstring(vmName.begin(), vmName.end()))
            created = listed;
    check->Disconnection();
    ASSERT_TRUE(created);
    ASSERT_EQ(created->m_disks.size(), 1u);
    EXPECT_EQ(created->m_disks[0]->m_path, expected);
    EXPECT_EQ(ShellOutput("md5sum < '" + (folder / "system.vmdk").string() + "'"), heldBefore);
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw '" + dir.file("medium.raw") + "' '" +
                          (folder / "system(1).vmdk").string() + "'; echo $?"),
              "0\n");
}

// Two disks of unequal odd sizes at units 0 and 1: each lands whole on the
// disk made for it, in its slot, the second one made larger by the sectors
// the host's whole KiB take, which the page's log says.
TEST_F(VBoxIntoEsxi, TwoDisksOfOddSizesEachIntoItsOwnSlotByPointerAndKeys)
{
    const std::string vmName = "pair-" + std::to_string(getpid());
    const std::vector<std::pair<std::string, std::string>> media = {
        {"C:\\Users\\vbox\\VirtualBox VMs\\src\\d3.vdi", OddDisk((8u << 20) + 4096, 0x11)},
        {"C:\\Users\\vbox\\VirtualBox VMs\\src\\e0.vdi", OddDisk((16u << 20) + 3 * 512, 0x61)},
    };
    ASSERT_TRUE(vbox.StartMachine(dir.root().string(), media));
    auto c = Connected();
    std::wstring markerId;
    ASSERT_TRUE(c && ServeDatastoreWith(*c, "marker2-" + std::to_string(getpid()), markerId));
    c->Disconnection();

    VMConverter::testing::LogCapture log;
    std::wstring status;
    std::vector<std::wstring> posted;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ConvertSrcIntoNewEsxVm(sheet, Address(), VMConverter::FromUtf8(vmName), L"Dux_Converter_VBoxEsxi_TwoDisks");
        status = sheettest::WaitForEnd(sheet);
        posted = convtest::PostedLines(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VBoxEsxi_TwoDisks_Done").empty());
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);

    auto check = Connected();
    ASSERT_TRUE(check);
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check->GetVMListInfo(vms));
    check->Disconnection();
    std::shared_ptr<VM> created;
    for (const auto& [key, listed] : vms)
        if (listed->m_name == VMConverter::FromUtf8(vmName))
            created = listed;
    ASSERT_TRUE(created);
    ASSERT_EQ(created->m_disks.size(), 2u);
    // Per slot: the disk at unit N holds the source's disk N, whole.
    for (const auto& listed : created->m_disks) {
        auto disk = std::dynamic_pointer_cast<HardDiskESX>(listed);
        ASSERT_TRUE(disk);
        ASSERT_TRUE(disk->m_unitNumber == 0 || disk->m_unitNumber == 1) << disk->m_unitNumber;
        const size_t unit = size_t(disk->m_unitNumber);
        SCOPED_TRACE(unit);
        const std::wstring name = unit == 0 ? L"d3.vmdk" : L"e0.vmdk";
        EXPECT_EQ(disk->m_path, L"[LocalDS_0] " + VMConverter::FromUtf8(vmName) + L"/" + name);
        const fs::path flat = datastore / vmName / (unit == 0 ? "d3-flat.vmdk" : "e0-flat.vmdk");
        const std::string bytes = w32::testing::readFile(flat.string());
        const std::string& source = media[unit].second;
        ASSERT_GE(bytes.size(), source.size());
        EXPECT_LT(bytes.size(), source.size() + 1024);
        EXPECT_TRUE(bytes.compare(0, source.size(), source) == 0) << "disk " << unit << " differs";
        EXPECT_EQ(bytes.find_first_not_of('\0', source.size()), std::string::npos);
    }
    bool saidLarger = false;
    for (const std::string& line : log.Lines())
        saidLarger = saidLarger || (line.find("e0.vmdk of 16778752 bytes is made 16779264 bytes") != std::string::npos);
    EXPECT_TRUE(saidLarger) << sheettest::LinesOf(log);
}

// The source stops answering during the copy of the first disk: the run
// fails, the new VM is off the host again, the page names it, and the bar
// stays short of 100 %.
TEST_F(VBoxIntoEsxi, ASourceCutDuringTheCopyLeavesNoHalfMadeVm)
{
    const std::string vmName = "cut-" + std::to_string(getpid());
    const std::vector<std::pair<std::string, std::string>> media = {
        {"C:\\Users\\vbox\\VirtualBox VMs\\src\\d3.vdi", OddDisk((8u << 20) + 4096, 0x21)},
        {"C:\\Users\\vbox\\VirtualBox VMs\\src\\e0.vdi", OddDisk((16u << 20) + 3 * 512, 0x71)},
    };
    ASSERT_TRUE(vbox.StartMachine(dir.root().string(), media, "--fault 'IMediumIO_read#3:The source stopped'"));
    auto c = Connected();
    std::wstring markerId;
    ASSERT_TRUE(c && ServeDatastoreWith(*c, "marker3-" + std::to_string(getpid()), markerId));
    c->Disconnection();

    VMConverter::testing::LogCapture log;
    std::wstring status;
    std::vector<std::wstring> posted;
    // The read's Retry/Cancel box, answered Cancel as a person who read why.
    const size_t boxesBefore = t::MessageBoxes().size();
    t::AnswerMessageBox(L"", IDCANCEL);
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ConvertSrcIntoNewEsxVm(sheet, Address(), VMConverter::FromUtf8(vmName), L"Dux_Converter_VBoxEsxi_Cut");
        status = sheettest::WaitForEnd(sheet);
        posted = convtest::PostedLines(sheet);
        CWnd* converting = sheet->GetActivePage();
        const int position = static_cast<CProgressCtrl*>(converting->GetDlgItem(IDC_CONVERT_PROGRESS))->GetPos();
        EXPECT_LT(position, 100);
        EXPECT_EQ(t::GetText(converting, IDC_CONVERT_PERCENT), std::to_wstring(position) + L" %");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VBoxEsxi_Cut_Failed").empty());
        // "Convert another image" with the pointer: the first page, no Back.
        EXPECT_EQ(t::GetText(sheet, ID_WIZNEXT), L"Convert another image");
        NextTo(sheet, eLocation);
        EXPECT_TRUE(t::WaitFor([&] { return t::IsEnabled(sheet, IDCANCEL); }, 10000));
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZBACK));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VBoxEsxi_Cut_Another").empty());
    });
    EXPECT_EQ(status, L"Error");
    // The box and the page say why: the host's own words.
    const auto boxes = t::MessageBoxes();
    ASSERT_GT(boxes.size(), boxesBefore);
    EXPECT_NE(boxes[boxesBefore].text.find(L"The source stopped"), std::wstring::npos)
        << VMConverter::ToUtf8(boxes[boxesBefore].text);
    EXPECT_NE(std::find_if(posted.begin(), posted.end(),
                           [](const std::wstring& line) {
                               return line.find(L"The VirtualBox host did not read the medium at sector") == 0 &&
                                      line.find(L"The source stopped") != std::wstring::npos;
                           }),
              posted.end());
    const std::wstring removed =
        L"The unfinished virtual machine " + VMConverter::FromUtf8(vmName) + L" was removed from the host.";
    EXPECT_NE(std::find(posted.begin(), posted.end(), removed), posted.end()) << sheettest::LinesOf(log);
    for (const std::wstring& line : posted)
        EXPECT_FALSE(line.empty()) << "an empty line among what the page said";

    auto check = Connected();
    ASSERT_TRUE(check);
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check->GetVMListInfo(vms));
    check->Disconnection();
    for (const auto& [key, listed] : vms)
        EXPECT_NE(listed->m_name, VMConverter::FromUtf8(vmName)) << "the half-made VM is still on the host";
}

} // namespace
