// A whole Hyper-V VM whose host lists its drives out of their places, the
// sheet driven with the pointer and the keyboard: the source VM page lists
// the VM's disks in their places (the boot disk, IDE0:0, first), and the
// AWS and Azure new-VM dialogs of the settings rows propose that disk as the
// OS disk, not the one the host lists first. The generation-1 VM has IDE0
// unit 0 (boot.vhdx, the boot disk), IDE0 unit 1 (second.vhdx) and SCSI0
// unit 0 (scsi.vhdx); the host lists unit 1 before unit 0.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/FolderPickers.h"
#include "dux/app/HostPages.h"
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/conversion_testing.h"
#include "dux/app/tests/hyperv_host_testing.h"
#include "dux/app/tests/sheet_testing.h"

#include "MotoPeer.h"
#include "azuresim/azuresim.h"
#include "dux/azure/AzureRest.h"
#include "dux/converters/AWSConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/dialogs/ConfigNewAzureVMResource.h"
#include "dux/kit/ConverterKit.h"

#include <afxcmn.h>
#include <mfc_testing.h>

#include "aws/aws.h"
#include <hypervsim/host.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace VMConverter;
namespace t = mfc::testing;
using convtest::Shell;
using sheettest::FindItem;
using sheettest::PointAt;
using sheettest::PointerNext;
using sheettest::TypeInto;

namespace {

// The AWS new-VM dialog and its image list (the dialog header's names are
// the AWS connection page's too).
constexpr UINT kNewAwsVm = 547;
constexpr int kAwsImageDisk = 1112;
// The settings pages' row lists.
constexpr int kAwsRows = 1238, kAzureRows = 1216;

const char kPassword[] = "pw-Order-1";

const char* kOrderModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-Order-1"}],
  "vms":[{"name":"VM-G1","elementName":"Gen1","enabledState":3,"processors":2,"memoryMB":2048,
          "configurationDataRoot":"D:\\VMs\\Gen1",
          "ide":[{"drives":[{"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\second.vhdx"},
                            {"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\boot.vhdx"}]}],
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\scsi.vhdx"}]}]}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200}]})";

// The disks in the VM's places, and the one the host lists first.
const std::vector<std::wstring> kInPlaces = {L"boot.vhdx", L"second.vhdx", L"scsi.vhdx"};
constexpr const wchar_t* kListedFirst = L"second.vhdx";

std::vector<std::wstring> ComboTexts(CWnd* parent, int id)
{
    auto* combo = static_cast<CComboBox*>(parent->GetDlgItem(id));
    std::vector<std::wstring> items;
    for (int i = 0; combo && i < combo->GetCount(); ++i) {
        CString text;
        combo->GetLBText(i, text);
        items.emplace_back(text.GetString());
    }
    return items;
}

std::string Joined(const std::vector<std::wstring>& items)
{
    std::string text;
    for (const auto& item : items)
        text += ToUtf8(item) + " ";
    return text;
}

class DiskOrderWindow : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_disk_order"); }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        WizardWindowTest::SetUp();
        const std::string unc = root.file("unc");
        SetEnv("W32_UNC_ROOT", unc);
        std::filesystem::create_directories(unc + "/HVHOST/Disks");
        // Sizes of their own, so that a disk taken for another shows.
        for (const auto& [name, size] : {std::pair{"boot", "8M"}, std::pair{"second", "4M"}, std::pair{"scsi", "6M"}})
            ASSERT_EQ(Shell("qemu-img create -q -f vhdx '" + unc + "/HVHOST/Disks/" + name + ".vhdx' " + size), 0);
        ASSERT_NO_FATAL_FAILURE(sheettest::ServeHvHost(host, kOrderModel));
    }
    void TearDown() override
    {
        sheettest::StopHvHost();
        WizardWindowTest::TearDown();
    }

    // From the first page to the source VM page: Hyper-V chosen and the
    // host's account typed.
    static void ToSourceVms(CPS_Dux_Converter* sheet)
    {
        PointAt(sheet->GetActivePage(), IDC_RADIO_4); // Hyper-V
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHYPERVConnection);
        CWnd* page = sheet->GetActivePage();
        TypeInto(page, IDC_HV_HOST, L"HVHOST");
        TypeInto(page, IDC_HV_USER, L"LAB\\admin");
        TypeInto(page, IDC_HV_PASSWORD, FromUtf8(kPassword));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
    }

    // The VM ticked with the pointer on the source VM page, on to the target
    // page, and the target chosen there.
    static void TickVmAndChoose(CPS_Dux_Converter* sheet, int target, int connectionPage)
    {
        ASSERT_NO_FATAL_FAILURE(sheettest::PointerTickVm(sheet, L"Gen1"));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::HYPER_V));
        PointAt(sheet->GetActivePage(), target);
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), connectionPage);
    }

    // The settings row's button pressed with the pointer (its dialog is
    // answered by the script).
    static void PressRow(CPS_Dux_Converter* sheet, int listId)
    {
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(listId));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), L"Gen1");
        const CRect button = list->ButtonRect(0);
        ASSERT_FALSE(button.IsRectEmpty());
        PointAt(list, button.CenterPoint());
        EXPECT_TRUE(t::WaitFor([&] { return list->GetItemText(0, 2) == L"Configured"; }, 30000));
    }

    // The source VM the settings page configures.
    static std::shared_ptr<VM> SourceVm(CPS_Dux_Converter* sheet)
    {
        const auto& vms = sheet->m_state.m_vecInputVMs;
        return vms.size() == 1 ? vms[0].m_vm : nullptr;
    }

    w32::testing::TempDir root{"dux_app_disk_order"};
    std::shared_ptr<hypervsim::Host> host;
};

TEST_F(DiskOrderWindow, TheSourceTreeListsTheVmsDisksInTheirPlaces)
{
    std::vector<std::wstring> shown;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ASSERT_NO_FATAL_FAILURE(ToSourceVms(sheet));
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM vm = FindItem(*tree, tree->GetRootItem(), L"Gen1");
        ASSERT_NE(vm, nullptr);
        tree->EnsureVisible(vm);
        t::Settle(); // laid out
        // The VM's label clicked, then opened with the arrow key: its disks.
        PointAt(tree, sheettest::Label(*tree, vm));
        ASSERT_TRUE(t::WaitFor([&] { return tree->GetSelectedItem() == vm; }, 10000));
        t::KeyStroke(VK_RIGHT);
        ASSERT_TRUE(t::WaitFor(
            [&] {
                HTREEITEM first = tree->GetChildItem(vm);
                return first && !tree->GetItemText(first).IsEmpty() && (tree->GetItemState(vm, TVIS_EXPANDED) != 0);
            },
            10000));
        for (HTREEITEM d = tree->GetChildItem(vm); d; d = tree->GetNextSiblingItem(d))
            shown.emplace_back(tree->GetItemText(d).GetString());
        // The first one picked with the pointer: the info panel names a disk.
        HTREEITEM first = tree->GetChildItem(vm);
        PointAt(tree, sheettest::Label(*tree, first));
        ASSERT_TRUE(t::WaitFor([&] { return tree->GetSelectedItem() == first; }, 10000));
        EXPECT_EQ(t::GetText(sheet->GetActivePage(), IDC_INPUT_INFO_GROUP), L"Virtual disk");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_DiskOrder_SourceTree").empty());
    });
    EXPECT_EQ(shown, kInPlaces) << Joined(shown);
}

TEST_F(DiskOrderWindow, TheAwsDialogProposesTheBootDiskAsTheImage)
{
    std::string why;
    awstest::MotoPeer* moto = awstest::SharedMoto(&why);
    if (!moto)
        GTEST_SKIP() << why;
    aws::EC2Client ec2(awstest::MotoPeer::credentials(), moto->config());
    ec2.Query("CreateKeyPair", {{"KeyName", "disk-order-key"}}); // the dialog's OK needs one
    std::vector<std::wstring> offered;
    std::wstring proposed;
    std::vector<std::wstring> osDisks; // the source's disks marked as the OS disk after OK
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        auto* aws = dynamic_cast<AWSConverter*>(CloudPageConverter(sheet->m_pages[eAWSConnectionTo]));
        ASSERT_NE(aws, nullptr);
        aws->setEndpoint(moto->endpoint());
        ASSERT_NO_FATAL_FAILURE(ToSourceVms(sheet));
        ASSERT_NO_FATAL_FAILURE(TickVmAndChoose(sheet, IDC_RADIO_5 /* AWS */, eAWSConnectionTo));
        CWnd* page = sheet->GetActivePage();
        TypeInto(page, IDC_AWS_KEY, L"testing");
        TypeInto(page, IDC_AWS_SECRET, L"testing");
        PointAt(page, IDC_AWS_GET_REGIONS);
        ASSERT_TRUE(t::WaitFor([&] { return t::IsEnabled(page, IDC_AWS_REGION); }, 30000));
        const std::vector<std::wstring> regions = ComboTexts(page, IDC_AWS_REGION);
        const auto at = std::find(regions.begin(), regions.end(), L"us-east-1"); // where the key pair is
        ASSERT_NE(at, regions.end());
        ASSERT_TRUE(t::Select(page, IDC_AWS_REGION, int(at - regions.begin())));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsAWS);

        t::OnDialog(kNewAwsVm, [&](CDialog& dlg) {
            t::Settle();
            offered = ComboTexts(&dlg, kAwsImageDisk);
            proposed = t::GetText(&dlg, kAwsImageDisk);
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_DiskOrder_AwsNewVm").empty());
            const size_t boxes = t::MessageBoxes().size();
            PointAt(&dlg, IDOK);
            if (t::MessageBoxes().size() > boxes) {
                ADD_FAILURE() << "the dialog refused OK: " << ToUtf8(t::MessageBoxes().back().text);
                dlg.EndDialog(IDCANCEL);
            }
        });
        ASSERT_NO_FATAL_FAILURE(PressRow(sheet, kAwsRows));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_DiskOrder_AwsSettings").empty());
        if (auto vm = SourceVm(sheet))
            for (const auto& disk : vm->m_disks)
                if (disk->m_isOsDisk)
                    osDisks.push_back(disk->m_fileName);
    });
    EXPECT_EQ(offered, kInPlaces) << Joined(offered);
    EXPECT_EQ(proposed, kInPlaces.front()) << "not " << ToUtf8(kListedFirst) << ", the host's first";
    EXPECT_EQ(osDisks, std::vector<std::wstring>{kInPlaces.front()}) << Joined(osDisks);
}

TEST_F(DiskOrderWindow, TheAzureDialogProposesTheBootDiskAsTheOsDisk)
{
    azuresim::AzureSim sim;
    ASSERT_TRUE(sim.start());
    const std::string ca = httpfake::TestCa::Get().caFile;
    ASSERT_FALSE(ca.empty());
    SetEnv("SSL_CERT_FILE", ca);
    const std::wstring endpoint = FromUtf8(sim.endpoint());
    AzureRest::SetEndpoints({endpoint, endpoint});
    const auto model = sim.with([](auto& m) { return m; });
    std::vector<std::wstring> offered;
    std::wstring proposed, reopened;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ASSERT_NO_FATAL_FAILURE(ToSourceVms(sheet));
        ASSERT_NO_FATAL_FAILURE(TickVmAndChoose(sheet, IDC_RADIO_4 /* Azure */, eAzureConnectionTo));
        CWnd* page = sheet->GetActivePage();
        TypeInto(page, IDC_AZ_TENANT, FromUtf8(model.tenant));
        TypeInto(page, IDC_AZ_CLIENT, FromUtf8(model.clientId));
        TypeInto(page, IDC_AZ_SECRET, FromUtf8(model.clientSecret));
        PointAt(page, IDC_AZ_GET_SUBSCRIPTIONS);
        auto* subscriptions = static_cast<CListBox*>(page->GetDlgItem(IDC_AZ_SUBSCRIPTIONS));
        ASSERT_TRUE(t::WaitFor([&] { return subscriptions->GetCount() == 1; }, 30000));
        CRect item;
        subscriptions->GetItemRect(0, &item);
        PointAt(subscriptions, item.CenterPoint());
        ASSERT_TRUE(t::WaitFor([&] { return t::IsEnabled(sheet, ID_WIZNEXT); }, 10000));
        PointerNext(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMSettingsAzure);

        // The OS disk list is filled once the resource group is picked.
        auto pickGroup = [](CDialog& picker) {
            t::Pump();
            auto* groups = static_cast<CTreeCtrl*>(picker.GetDlgItem(IDC_FOLDER_TREE));
            ASSERT_TRUE(t::WaitFor([&] { return groups->GetRootItem() != nullptr; }, 10000));
            HTREEITEM first = groups->GetRootItem();
            PointAt(groups, sheettest::Label(*groups, first));
            ASSERT_TRUE(t::WaitFor([&] { return groups->GetSelectedItem() == first; }, 10000));
            PointAt(&picker, IDOK);
        };
        t::OnDialog(IDD_CONFIG_NEW_AZURE_VM, [&](CDialog& dlg) {
            t::OnDialog(IDD_SELECT_FOLDER, pickGroup);
            t::Settle();
            PointAt(&dlg, IDC_AZURE_BROWSE);
            ASSERT_TRUE(t::WaitFor([&] { return !t::GetText(&dlg, IDC_AZURE_PATH).empty(); }, 30000));
            offered = ComboTexts(&dlg, IDC_AZURE_OS_DISK);
            proposed = t::GetText(&dlg, IDC_AZURE_OS_DISK);
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_DiskOrder_AzureNewVm").empty());
            sheettest::ConfirmDialog(dlg);
        });
        ASSERT_NO_FATAL_FAILURE(PressRow(sheet, kAzureRows));
        // The row opened again shows the OS disk the configured VM has.
        t::OnDialog(IDD_CONFIG_NEW_AZURE_VM, [&](CDialog& dlg) {
            t::Settle();
            reopened = t::GetText(&dlg, IDC_AZURE_OS_DISK);
            PointAt(&dlg, IDCANCEL);
        });
        ASSERT_NO_FATAL_FAILURE(PressRow(sheet, kAzureRows));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_DiskOrder_AzureSettings").empty());
    });
    sim.stop();
    EXPECT_EQ(offered, kInPlaces) << Joined(offered);
    EXPECT_EQ(proposed, kInPlaces.front()) << "not " << ToUtf8(kListedFirst) << ", the host's first";
    EXPECT_EQ(reopened, kInPlaces.front());
}

} // namespace
