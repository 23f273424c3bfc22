// The virtio option page's SSH check against an OpenSSH server started by
// the test, reached as users reach it: a VirtualBox VM going into a new
// oVirt VM whose settings row asks for the drivers. Empty fields, a wrong
// password and a host without virt-customize keep the page; the right login
// moves on to the converting page. The password stays out of the log and the
// message boxes.
#include "dux/app/ButtonListCtrl.h"
#include "dux/app/HostResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/platforms/tests/SshdPeer.h"
#include "dux/dialogs/ConfigNewVMKVMResource.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include "httpfake/server.h"
#include "ovirtsim/ovirtsim.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace VMConverter;
namespace t = mfc::testing;
using sheettest::FindItem;
using sheettest::Next;

namespace {

constexpr int kVirtioSettingsList = 1199;
constexpr int kVirtioHost = 1232, kVirtioUser = 1234, kVirtioPassword = 1236;

class VirtioSsh : public WizardWindowTest {
protected:
    // Replaces the base's static of the same name; StartSuite sets this program's own Windows
    // locations first and then runs the base's start itself.
    static void SetUpTestSuite() { StartSuite("dux_app_virtio"); }
    void SetUp() override
    {
        // The check stands before the base SetUp, so a skipped test starts no server and no
        // message box script. GTEST_SKIP returns from SetUp, and the base TearDown still runs
        // afterwards.
        if (!sshd_peer::Sshd::Skip().empty())
            GTEST_SKIP() << sshd_peer::Sshd::Skip();
        WizardWindowTest::SetUp();
        // The SSH server must be running first: its port, known hosts file and account are read
        // from it by the settings below and by the test.
        ASSERT_TRUE(sshd.Start(sshd_peer::Auth::Password));
        SetEnv("DUX_OVIRT_SSH_PORT", std::to_string(sshd.port()));
        SetEnv("DUX_OVIRT_KNOWN_HOSTS", sshd.knownHosts());
        SetEnv("DUX_OVIRT_CA_FILE", httpfake::TestCa::Get().caFile);
        // The source VM's system disk is 1 << 20 = 1,048,576 bytes of one repeated value, which
        // keeps the VM small.
        ASSERT_TRUE(vbox.Start(dir.root().string(), kVBoxSystemDisk, std::string(1 << 20, '\x5c')));
        ASSERT_TRUE(engine.start());
        RegisterPlatformConversions();
    }
    // The host's virt-customize: a stub on the account's PATH.
    void VirtCustomize(bool present)
    {
        // The stub lies under the test account's home, so no virt-customize of the machine itself
        // is replaced. Removing a stub that isn't there is no error, so the cases can call this in
        // any order.
        const std::string stub = sshd.home() + "/bin/virt-customize";
        if (!present) {
            std::filesystem::remove(stub);
            return;
        }
        std::filesystem::create_directories(sshd.home() + "/bin");
        // The stream is a temporary and closes at the end of this statement, so the script is
        // complete on disk before its mode changes.
        std::ofstream(stub) << "#!/bin/sh\necho 'virt-customize 1.48.6'\n";
        // A file made by a stream has no execute bit; without 0755 the shell would not run the
        // stub.
        std::filesystem::permissions(stub, std::filesystem::perms(0755));
    }

    // Members are destroyed in reverse order. vbox is given dir's folder in SetUp, so dir is
    // declared before it and outlives it.
    sshd_peer::Sshd sshd;
    w32::testing::TempDir dir{"dux_app_virtio"};
    VBoxWebProgram vbox;
    ovirtsim::OvirtSim engine;
};

TEST_F(VirtioSsh, TheHostLoginIsCheckedBeforeTheConversion)
{
    VirtCustomize(true);
    // Starts before the wizard, so the lines searched after RunWizard include those of the refused
    // logins.
    VMConverter::testing::LogCapture log;
    const std::wstring engineAddress = L"127.0.0.1:" + std::to_wstring(engine.port());
    const std::wstring user = FromUtf8(sshd.user()), password = FromUtf8(sshd.password());
    // An ASSERT inside this lambda leaves just the lambda; the log and message box checks below
    // still run.
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        ToVBoxSourceVms(sheet);
        sheettest::TickVm(sheet, L"src");
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        t::Click(sheet->GetActivePage(), IDC_RADIO_6); // oVirt
        Next(sheet);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_KVM_HOST, engineAddress.c_str());
        t::SetText(page, IDC_KVM_USER, L"admin@internal");
        t::SetText(page, IDC_KVM_PASSWORD, L"secret");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eVMKVMSettings);

        // The row's new VM: a Windows system with the drivers to install.
        auto* list = static_cast<CButtonListCtrl*>(sheet->GetActivePage()->GetDlgItem(kVirtioSettingsList));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->GetItemCount(), 1);
        // The handler is registered before PressRowButton, which opens the dialog; once the dialog
        // is modal this code could not reach it.
        t::OnDialog(IDD_CONFIG_NEW_KVM_VM, [&](CDialog& dlg) {
            t::Settle();
            auto* os = static_cast<CComboBox*>(dlg.GetDlgItem(IDC_COMBO_KVM_OS));
            ASSERT_NE(os, nullptr);
            const int windows = os->FindStringExact(-1, L"Windows 10 x64");
            ASSERT_GE(windows, 0);
            // SetCurSel sends no CBN_SELCHANGE, so the notification is sent by hand; without it
            // the dialog would not learn of the chosen system and the driver box could stay
            // disabled.
            os->SetCurSel(windows);
            ::SendMessageW(dlg.m_hWnd, WM_COMMAND, MAKEWPARAM(IDC_COMBO_KVM_OS, CBN_SELCHANGE), LPARAM(os->m_hWnd));
            t::Pump();
            ASSERT_TRUE(t::IsEnabled(&dlg, IDC_CHECK_KVM_VIRTIO));
            // A click toggles the box, so it is pressed just when it isn't checked yet.
            if (t::GetCheck(&dlg, IDC_CHECK_KVM_VIRTIO) != BST_CHECKED)
                t::Click(&dlg, IDC_CHECK_KVM_VIRTIO);
            t::SetText(&dlg, IDC_EDIT_KVM_NAME, L"copy");
            EXPECT_FALSE(t::SaveScreenshot(&dlg, L"Dux_Converter_NewKvmVm_Virtio").empty());
            sheettest::ConfirmDialog(dlg);
        });
        sheettest::PressRowButton(list, 0);
        EXPECT_EQ(list->GetItemText(0, 2), L"Configured");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VMKVMSettings").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsKVMVirtioInstallation);

        // The page stays with each refused login, naming why.
        page = sheet->GetActivePage();
        // One refused login: what is typed, whether the stub exists, and the message expected. The
        // last case has the right password and differs from the successful try only in the missing
        // stub.
        struct Case {
            const char* name;
            std::wstring user, password;
            bool virtCustomize;
            const wchar_t* shown;
        };
        const Case cases[] = {
            {"no password", user, L"", true, L"All connection fields must be filled in."},
            {"wrong password", user, L"wrong-Ssh-9", true, L"Invalid SSH credentials."},
            {"no virt-customize", user, password, false, L"Invalid SSH credentials."},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            VirtCustomize(c.virtCustomize);
            t::SetText(page, kVirtioHost, L"127.0.0.1");
            t::SetText(page, kVirtioUser, c.user.c_str());
            t::SetText(page, kVirtioPassword, c.password.c_str());
            // Recorded boxes add up over the whole test, so each case compares with the count
            // before its own Next and expects exactly one more.
            const size_t boxes = t::MessageBoxes().size();
            Next(sheet);
            EXPECT_EQ(sheet->CurrentPageId(), eOptionsKVMVirtioInstallation);
            ASSERT_EQ(t::MessageBoxes().size(), boxes + 1);
            EXPECT_EQ(t::MessageBoxes().back().text, c.shown);
        }
        // The last case removed the stub, so it has to return before the check can pass. Host and
        // user are still filled from that case.
        VirtCustomize(true);
        t::SetText(page, kVirtioPassword, password.c_str());
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VirtioInstallation_Filled").empty());
        // The engine refuses the new VM: the conversion that follows ends at once.
        httpfake::Fault refuse;
        // The fault must be in place before Next, because the conversion starts with the
        // converting page. Only the POST that creates the VM is refused.
        refuse.status = 500;
        refuse.method = "POST";
        refuse.target = "/ovirt-engine/api/vms";
        engine.http().addFault(refuse);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        EXPECT_EQ(sheettest::WaitForEnd(sheet), L"Error");
    });
    // The version text is what the stub echoes, so this line shows that the command really ran
    // over the SSH login.
    EXPECT_TRUE(log.HasPart("ValidateSSHConnection: virt-customize check output: FOUND: virt-customize 1.48.6"));
    // Covers both the accepted password and the one typed in the wrong password case. The empty
    // password is left out, since an empty text is found in any line.
    for (const std::string& secret : {sshd.password(), std::string("wrong-Ssh-9")}) {
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        for (const t::MessageBoxCall& box : t::MessageBoxes())
            EXPECT_EQ(box.text.find(FromUtf8(secret)), std::wstring::npos);
    }
}

} // namespace
