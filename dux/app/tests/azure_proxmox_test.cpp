// A stopped Azure VM into a new Proxmox VM, the sheet driven through its
// controls: the Azure page lists the subscriptions and the chosen one (the
// second) becomes the converter's, the tree ticks the VM, the Proxmox target page logs on to
// the simulated node, the settings row is configured through the Proxmox
// dialog and the converting page runs the conversion. The managed disk lies
// in the storage emulator; the new VM's volume is written over SFTP to a real
// OpenSSH server, where its bytes are compared with the source. The VM's disk
// alone goes onto a new VM of the target VM page, with the storage and format
// of the option page.
#include "dux/app/ButtonListCtrl.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/HostResource.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/conversion_testing.h"
#include "dux/app/tests/sheet_testing.h"

#include "AzuritePeer.h"
#include "dux/platforms/tests/ProxmoxTestbed.h"
#include "azure_storage/storage.h"
#include "azuresim/azuresim.h"
#include "dux/converters/AzureConverter.h"
#include "dux/azure/AzureRest.h"
#include "dux/dialogs/ConfigNewProxmoxVMResource.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/ProxmoxConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/endpoints/AzureDisk.h"
#include "dux/flows/CloudJob.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace VMConverter;
namespace t = mfc::testing;
using convtest::Shell;
using convtest::WaitForEnd;
using sheettest::Next;
using w32::testing::readFile;

namespace {

class AzureIntoProxmox : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_azure_pmx"); }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty() || w32::testing::findProgram("qemu-io").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        if (!sshd_peer::Sshd::Skip().empty())
            GTEST_SKIP() << sshd_peer::Sshd::Skip();
        if (!azurite.start()) {
            if (azurite.missing())
                GTEST_SKIP() << azurite.error();
            FAIL() << azurite.error();
        }
        WizardWindowTest::SetUp();
        const std::string ca = httpfake::TestCa::Get().caFile;
        ASSERT_FALSE(ca.empty());
        SetEnv("SSL_CERT_FILE", ca);

        // The source: a stopped VM whose managed disk is a page blob of the
        // emulator, granted for reading by the simulated Resource Manager.
        sim.with([](azuresim::Model& m) {
            m.disks = {{"db-os", "rg-one", "westeurope", "Linux", 1, "V1"},
                       {"web-os", "rg-one", "westeurope", "Linux", 1, "V1"}};
            m.vms = {{"db", "rg-one", "westeurope", "Standard_B2s", "deallocated", "V1", "db-os"},
                     {"web", "rg-one", "westeurope", "Standard_B2s", "deallocated", "V1", "web-os"}};
            m.accessPolls = 0;
            m.otherSubscriptions = {"00000000-0000-0000-0000-00000000000f"};
            return 0;
        });
        ASSERT_TRUE(sim.start());
        const std::wstring endpoint = FromUtf8(sim.endpoint());
        AzureRest::SetEndpoints({endpoint, endpoint});
        raw = dir.file("db-os.raw");
        ASSERT_EQ(Shell("qemu-img create -q -f raw '" + raw + "' 4M"), 0);
        ASSERT_EQ(Shell("qemu-io -f raw -c 'write -P 0x6c 512k 1M' -c 'write -P 0x11 3M 64k' '" + raw + "'"), 0);
        ASSERT_NO_FATAL_FAILURE(UploadManagedDisk());

        // The target: the simulated node, its volumes in the OpenSSH peer's home.
        ASSERT_TRUE(sshd.Start(sshd_peer::Auth::Password, false));
        proxmox_testbed::UsePeerAccount(node, sshd);
        node.with([](proxmoxsim::Model& m) {
            m.createLockPolls = 1;
            m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
            m.storages.push_back({"ssd", "pve1", uint64_t(100) << 30, false, {}});
            m.storages.push_back({"nfs", "pve2", uint64_t(100) << 30, false, {}});
            m.nodes = {"pve1", "pve2"};
            return 0;
        });
        ASSERT_TRUE(node.start());
        // The target page's converter is made with the sheet: it reads these.
        SetEnv("DUX_PROXMOX_CA_FILE", ca);
        SetEnv("DUX_PROXMOX_PORT", std::to_string(node.port()));
        SetEnv("DUX_PROXMOX_SSH_PORT", std::to_string(sshd.port()));
        SetEnv("DUX_PROXMOX_KNOWN_HOSTS", sshd.knownHosts());
        // sshd on a loaded machine can take longer than the usual 20 s for a step.
        SetEnv("DUX_PROXMOX_SSH_TIMEOUT_MS", std::to_string(sshd_peer::kLoadedPeerMs));
        RegisterPlatformConversions();
        RegisterCloudConversions();
    }
    void TearDown() override
    {
        node.stop();
        sim.stop();
        WizardWindowTest::TearDown();
    }

    // The raw image as the fixed VHD page blob of the managed disk, written
    // through the endpoint of a converter of the test's own.
    void UploadManagedDisk()
    {
        w32::testing::ScopedEnv blobs("DUX_AZURE_BLOB_ENDPOINT", "https://127.0.0.1:" + std::to_string(azurite.port()));
        sim.with([&](azuresim::Model& m) {
            azuresim::StorageAccount account;
            account.name = azurite.account();
            account.keys = {azurite.key()};
            m.accounts = {account};
            return 0;
        });
        const auto m = sim.with([](auto& m) { return m; });
        VMConverter::testing::ManualClock clock; // the token thread waits for its stop
        AzureConverter uploader(clock);
        ASSERT_TRUE(uploader.Connection(std::make_shared<VMConverter::ConnectAzure>(
            FromUtf8(m.tenant).c_str(), FromUtf8(m.clientId).c_str(), FromUtf8(m.clientSecret).c_str())));
        uploader.SetCurrentSubscription(FromUtf8(sim.subscriptionScope()));
        const std::string data = readFile(raw);
        {
            AzureDisk out(&uploader);
            std::wstring url = FromUtf8("https://" + azurite.account() + ".blob.core.windows.net/mdisks/db-os.vhd");
            ASSERT_EQ(out.CreateOutputImage(url, data.size() / 512, IMAGE_TYPE_VHD_FIXED, nullptr).Code(), 0);
            for (uint64_t s = 0; s < data.size() / 512; s += 2048)
                ASSERT_EQ(out.Write(data.data() + s * 512, s, 2048, false).Code(), 0);
            ASSERT_EQ(out.Flush().Code(), 0);
        }
        auto blob = azure::storage::cloud_storage_account::parse(azurite.connectionString())
                        .create_cloud_blob_client()
                        .get_container_reference("mdisks")
                        .get_page_blob_reference("db-os.vhd");
        const std::string sas = blob.uri() + "?" + blob.get_read_sas(std::time(nullptr) + 3600);
        sim.with([&](azuresim::Model& m) {
            m.accessSas = sas;
            return 0;
        });
    }

    // The Azure source page through its controls, up to the source tree.
    void ConnectAzurePage(CPS_Dux_Converter* sheet)
    {
        const auto m = sim.with([](auto& m) { return m; });
        t::Click(sheet->GetActivePage(), IDC_RADIO_5); // Azure
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eAzureConnection);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_AZ_TENANT, FromUtf8(m.tenant).c_str());
        t::SetText(page, IDC_AZ_CLIENT, FromUtf8(m.clientId).c_str());
        t::SetText(page, IDC_AZ_SECRET, FromUtf8(m.clientSecret).c_str());
        t::Click(page, IDC_AZ_GET_SUBSCRIPTIONS);
        t::Pump();
        // Listed by display name in the service's order; the second one is chosen.
        auto* list = static_cast<CListBox*>(page->GetDlgItem(IDC_AZ_SUBSCRIPTIONS));
        ASSERT_EQ(list->GetCount(), 2);
        CString first, second;
        list->GetText(0, first);
        list->GetText(1, second);
        EXPECT_EQ(first, L"Other subscription 1");
        EXPECT_EQ(second, L"Test subscription");
        ASSERT_TRUE(t::Select(page, IDC_AZ_SUBSCRIPTIONS, 1));
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        auto* azure = dynamic_cast<AzureConverter*>(sheet->m_state.m_pConverterInput);
        ASSERT_NE(azure, nullptr);
        EXPECT_EQ(azure->CurrentSubscription(), FromUtf8(sim.subscriptionScope())); // its id, not its name
    }

    // The Proxmox target page: the node's address and the peer's account.
    void ConnectProxmox(CPS_Dux_Converter* sheet, const wchar_t* shot)
    {
        t::Click(sheet->GetActivePage(), IDC_RADIO_8); // Proxmox
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eProxmoxConnectionTo);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_KVM_HOST, L"127.0.0.1");
        t::SetText(page, IDC_KVM_USER, FromUtf8(sshd.user()).c_str());
        t::SetText(page, IDC_KVM_PASSWORD, FromUtf8(sshd.password()).c_str());
        EXPECT_FALSE(t::SaveScreenshot(sheet, shot).empty());
        Next(sheet);
        auto* proxmox = dynamic_cast<ProxmoxConverter*>(sheet->m_state.m_pConverterOutput);
        ASSERT_NE(proxmox, nullptr);
        proxmox->Client().waitLimitSeconds = 10; // the creation wait polls the node every tenth of it
    }

    azuritetest::AzuritePeer azurite;
    azuresim::AzureSim sim;
    sshd_peer::Sshd sshd;
    proxmoxsim::ProxmoxSim node;
    w32::testing::TempDir dir{"dux_app_azure_pmx"};
    std::string raw;
};

TEST_F(AzureIntoProxmox, StoppedVmIntoANewProxmoxVmConfiguredOnItsSettingsRow)
{
    VMConverter::testing::LogCapture log;
    std::vector<std::wstring> posted;
    std::wstring status, volume;
    int vmId = 0;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ASSERT_NO_FATAL_FAILURE(ConnectAzurePage(sheet));
        ASSERT_NO_FATAL_FAILURE(sheettest::TickVm(sheet, L"db", L"Dux_Converter_AzureInputVM"));
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo); // a stopped VM: no synchronisation
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::AZURE));
        ASSERT_NO_FATAL_FAILURE(ConnectProxmox(sheet, L"Dux_Converter_ProxmoxConnectionTo"));
        ASSERT_EQ(sheet->CurrentPageId(), eVMProxmoxSettings);
        EXPECT_EQ(sheet->m_state.m_target, VmEndOf(VMConverter::PROXMOX));
        ASSERT_NE(dynamic_cast<ProxmoxConverter*>(sheet->m_state.m_pConverterOutput), nullptr);

        // The row's button: the Proxmox dialog describes the new VM.
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1200));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_EQ(list->GetItemText(0, 0), L"db");
        t::OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [&](CDialog& dlg) {
            t::Settle();
            EXPECT_EQ(t::GetText(&dlg, IDC_EDIT_PROXMOX_NAME), L"db");
            EXPECT_EQ(t::GetText(&dlg, IDC_COMBO_PROXMOX_NODES), L"pve1");
            EXPECT_EQ(t::GetText(&dlg, IDC_EDIT_PROXMOX_ID), L""); // the node has no VM to count from
            t::SetText(&dlg, IDC_EDIT_PROXMOX_ID, L"120");
            t::Click(&dlg, IDC_CHECK_PROXMOX_QCOW2);
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_AzureProxmoxNewVm").empty());
            t::Click(&dlg, IDOK);
        });
        const CRect button = list->ButtonRect(0);
        ASSERT_FALSE(button.IsRectEmpty());
        ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON,
                       MAKELPARAM(button.CenterPoint().x, button.CenterPoint().y));
        t::Pump();
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMProxmoxSettings").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        ASSERT_EQ(sheet->m_state.m_vecOutputVMs.size(), 1u);
        auto target = std::dynamic_pointer_cast<ProxmoxVM>(sheet->m_state.m_vecOutputVMs[0].m_vm);
        ASSERT_TRUE(target);
        status = WaitForEnd(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AzureProxmoxConverting").empty());
        posted = convtest::PostedLines(sheet);
        vmId = target->m_vmId;
        if (!target->m_disks.empty())
            volume = target->m_disks[0]->m_path;
    });
    ASSERT_EQ(status, L"Finished");
    // The VM exists on the node, and its volume holds the managed disk's bytes.
    ProxmoxConverter check(proxmox_testbed::Settings(node, nullptr));
    ASSERT_TRUE(check.Connection(
        std::make_shared<ProxmoxConnect>(L"127.0.0.1", FromUtf8(sshd.user()), FromUtf8(sshd.password()))));
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(check.GetVMListInfo(vms));
    EXPECT_EQ(vmId, 120);
    ASSERT_EQ(vms.count(L"120"), 1u);
    EXPECT_EQ(vms[L"120"]->m_name, L"120(db)"); // the node's listing names a VM by id and name
    ASSERT_FALSE(volume.empty());
    EXPECT_EQ(Shell("qemu-img compare -q -f raw -F qcow2 '" + raw + "' '" + ToUtf8(volume) + "'"), 0) << ToUtf8(volume);
    EXPECT_EQ(sshd.QmCalls(), "rescan --vmid " + std::to_string(vmId) + "\n");
    // Neither the client secret nor the node's password reached a log line, message or posted line.
    ASSERT_FALSE(posted.empty());
    convtest::ExpectNowhere(sim.with([](auto& m) { return m.clientSecret; }), log, posted);
    convtest::ExpectNowhere(sshd.password(), log, posted);
}

TEST_F(AzureIntoProxmox, OneDiskOfTheVmOntoANewProxmoxVmOnTheStorageOfTheOptionPage)
{
    std::wstring status;
    std::vector<std::wstring> storages;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ASSERT_NO_FATAL_FAILURE(ConnectAzurePage(sheet));
        // The VM's disk, picked by its label, is the source.
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM vm = sheettest::FindItem(*tree, tree->GetRootItem(), L"db");
        ASSERT_NE(vm, nullptr);
        tree->EnsureVisible(vm);
        tree->Expand(vm, TVE_EXPAND);
        t::Settle(); // laid out
        HTREEITEM disk = tree->GetChildItem(vm);
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(tree->GetItemText(disk), L"db-os");
        sheettest::Press(tree, sheettest::Label(*tree, disk));
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_source, DiskEndOf(VMConverter::AZURE));
        ASSERT_NO_FATAL_FAILURE(ConnectProxmox(sheet, L"Dux_Converter_ProxmoxConnectionTo_Disk"));
        ASSERT_EQ(sheet->CurrentPageId(), eOutputVM);
        EXPECT_EQ(sheet->m_state.m_target, DiskEndOf(VMConverter::PROXMOX));

        // A new VM described in the Proxmox dialog, selected in the tree.
        t::OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [&](CDialog& dlg) {
            t::Settle();
            t::SetText(&dlg, IDC_EDIT_PROXMOX_NAME, L"db-copy");
            t::SetText(&dlg, IDC_EDIT_PROXMOX_ID, L"130");
            t::Click(&dlg, IDOK);
        });
        t::Click(sheet->GetActivePage(), IDC_OUTPUT_NEW_VM);
        t::Pump();
        auto* targets = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_OUTPUT_TREE));
        HTREEITEM made = targets->GetSelectedItem();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(targets->GetItemText(made), L"db-copy");
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_ProxmoxOutputVM").empty());
        Next(sheet);

        // The option page lists the storages of the new VM's node only.
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsProxmox);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsProxmox").empty());
        storages = {};
        auto* combo = static_cast<CComboBox*>(sheet->GetActivePage()->GetDlgItem(1164));
        for (int i = 0; i < combo->GetCount(); ++i) {
            CString text;
            combo->GetLBText(i, text);
            storages.emplace_back(text.GetString());
        }
        EXPECT_EQ(t::GetText(sheet->GetActivePage(), 1164), L"local");
        ASSERT_TRUE(t::Select(sheet->GetActivePage(), 1164, 1)); // ssd
        // Shrinking is offered for the QCOW2 choices only.
        for (const auto& [radio, shrink] : {std::pair{1018, true}, std::pair{1017, false}, std::pair{1019, true}}) {
            t::Click(sheet->GetActivePage(), radio);
            EXPECT_EQ(t::IsEnabled(sheet->GetActivePage(), 1207), shrink) << radio;
        }
        t::Click(sheet->GetActivePage(), 1207); // shrink: the zero stretches are not written
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsProxmox_Storages").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        EXPECT_EQ(sheet->m_state.m_outputImageFormat, IMAGE_TYPE_QCOW2_V3);
        status = WaitForEnd(sheet);
        auto target = std::dynamic_pointer_cast<ProxmoxVM>(sheet->m_state.m_outputVM.m_vm);
        ASSERT_TRUE(target);
        EXPECT_EQ(target->m_storage, L"ssd");
        EXPECT_TRUE(target->m_shrinkDisks);
    });
    EXPECT_EQ(storages, (std::vector<std::wstring>{L"local", L"ssd"}));
    ASSERT_EQ(status, L"Finished");
    // The one volume written into the node's folder holds the disk's bytes.
    std::vector<std::string> volumes;
    for (const auto& f : std::filesystem::directory_iterator(sshd.home() + "/images"))
        volumes.push_back(f.path().string());
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(Shell("qemu-img compare -q -f raw -F qcow2 '" + raw + "' '" + volumes[0] + "'"), 0) << volumes[0];
    // The node holds the VM with the disk on the chosen storage.
    const auto vms = node.with([](proxmoxsim::Model& m) { return m.vms; });
    const auto made = std::find_if(vms.begin(), vms.end(), [](const proxmoxsim::Vm& v) { return v.name == "db-copy"; });
    ASSERT_NE(made, vms.end());
    EXPECT_NE(made->config.dump().find("\"ssd:"), std::string::npos) << made->config.dump();
}

TEST_F(AzureIntoProxmox, SettingsRowsSuggestVmIdsCountingEveryConfigurationOfThePage)
{
    node.with([](proxmoxsim::Model& m) {
        proxmoxsim::Vm existing;
        existing.vmid = 100;
        existing.name = "old";
        existing.node = "pve1";
        m.vms.push_back(existing);
        return 0;
    });
    std::vector<std::wstring> suggested;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ASSERT_NO_FATAL_FAILURE(ConnectAzurePage(sheet));
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        for (const wchar_t* name : {L"db", L"web"}) {
            HTREEITEM item = sheettest::FindItem(*tree, tree->GetRootItem(), name);
            ASSERT_NE(item, nullptr);
            tree->EnsureVisible(item);
            t::Settle(); // laid out
            sheettest::Press(tree, sheettest::StateIcon(*tree, item));
        }
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        ASSERT_NO_FATAL_FAILURE(ConnectProxmox(sheet, L"Dux_Converter_ProxmoxConnectionTo_TwoVms"));
        ASSERT_EQ(sheet->CurrentPageId(), eVMProxmoxSettings);
        // Each row's dialog, the id it suggests read before OK.
        auto configure = [&](int row) {
            auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1200));
            t::OnDialog(IDD_CONFIG_NEW_PROXMOX_VM, [&](CDialog& dlg) {
                t::Settle();
                suggested.push_back(t::GetText(&dlg, IDC_EDIT_PROXMOX_ID));
                t::Click(&dlg, IDOK);
            });
            const CPoint at = list->ButtonRect(row).CenterPoint();
            ::SendMessageW(list->m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(at.x, at.y));
            t::Pump();
            EXPECT_EQ(list->GetItemText(row, 2), L"Configured") << row;
        };
        configure(0);
        configure(1);
        configure(0); // an edit keeps its id and counts all the same
        // Back and on again: the rows start over, the count goes on.
        sheettest::Back(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eProxmoxConnectionTo);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMProxmoxSettings);
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(1200));
        EXPECT_EQ(list->GetItemText(0, 2), L"Not configured");
        configure(0);
    });
    EXPECT_EQ(suggested, (std::vector<std::wstring>{L"101", L"102", L"101", L"104"}));
}

} // namespace
