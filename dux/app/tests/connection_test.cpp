// The connection pages driven through the sheet against simulated hosts:
// the field rules, a failing and a working connection, the secret kept out
// of the log and the message boxes, and a Cancel confirmed while a page
// connects.
#include "dux/app/HostResource.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/hyperv_host_testing.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/kit/IVMConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/LanguageManager.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <vcsim/vcsim.h>
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace t = mfc::testing;
using namespace sheettest;
using VMConverter::testing::LogCapture;

// Alpha is running (enabled state 2) with two SCSI disks, Beta is off (3) with one IDE disk. In
// the raw string a JSON "\\\\" stands for two backslashes, so the first path reads
// \\HVHOST\Disks\a.vhdx. The three disk names have to match the files that SetUp creates.
const char* kModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-Secret-1"}],
  "switches":["LAN"],
  "vms":[{"name":"VM-A","elementName":"Alpha","enabledState":2,"generation":2,"processors":2,"memoryMB":2048,
          "configurationDataRoot":"D:\\VMs\\Alpha",
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a.vhdx"},
                             {"kind":"disk","address":1,"path":"\\\\HVHOST\\Disks\\b.vhdx"}]}]},
         {"name":"VM-B","elementName":"Beta","enabledState":3,
          "ide":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\c.vhdx"}]}]}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200}]})";

const w32::testing::IsolatedLocations& Locations() { return w32::testing::processLocations("dux_app_hosts"); }

// A small VHDX under the simulated host's share.
bool MakeDisk(const std::string& name)
{
    // W32_UNC_ROOT is set to the unc directory, so \\HVHOST\Disks\a.vhdx is looked up as
    // unc/HVHOST/Disks/a.vhdx below the root of the test locations.
    const std::string file = Locations().root() + "/unc/HVHOST/Disks/" + name;
    // An image left by an earlier test is reused, so its content must not matter to the tests.
    if (std::filesystem::exists(file))
        return true;
    pid_t pid;
    // The argument list must end with a null pointer. The cast is needed because posix_spawnp
    // takes pointers to non-const characters.
    const char* argv[] = {"qemu-img", "create", "-q", "-f", "vhdx", file.c_str(), "8M", nullptr};
    // Returns an error number instead of setting errno; any value but 0 means that no child was
    // started and there is nothing to wait for.
    if (posix_spawnp(&pid, "qemu-img", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status, so WIFEXITED is asked before the code is
    // compared.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A wizard page is a child window of its sheet. The result is null if the parent is something
// else, which the caller checks.
CPS_Dux_Converter* SheetOfPage(CDialog& page) { return dynamic_cast<CPS_Dux_Converter*>(page.GetParent()); }

// Serves a simulated Hyper-V host with real disk images behind its share. The ESXi and Proxmox
// tests use the same fixture and start their own server in the test body.
class Connection : public WizardWindowTest {
protected:
    void SetUp() override
    {
        WizardWindowTest::SetUp();
        // The skip leaves SetUp at once, before images are created or the host is served. The base
        // SetUp has already run, and TearDown still follows.
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        SetEnv("W32_UNC_ROOT", Locations().root() + "/unc");
        std::filesystem::create_directories(Locations().root() + "/unc/HVHOST/Disks");
        for (const char* d : {"a.vhdx", "b.vhdx", "c.vhdx"})
            ASSERT_TRUE(MakeDisk(d));
        // A fatal failure inside a helper leaves only that helper. The macro makes it end SetUp as
        // well, so no test body runs without its host.
        ASSERT_NO_FATAL_FAILURE(sheettest::ServeHvHost(host, kModel));
    }
    void TearDown() override
    {
        sheettest::StopHvHost();
        WizardWindowTest::TearDown();
    }
    static void Run(const std::function<void(CPS_Dux_Converter*)>& action) { sheettest::RunWizard(action); }
    // No captured line and no message box carries the text.
    static void NowhereShown(const LogCapture& log, const std::wstring& secret)
    {
        // Copies character by character, which is enough for the plain ASCII secrets used here.
        // Log lines are narrow and box texts wide, so both forms are needed.
        const std::string narrow(secret.begin(), secret.end());
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(narrow), std::string::npos) << line;
        for (const t::MessageBoxCall& box : t::MessageBoxes())
            EXPECT_EQ(box.text.find(secret), std::wstring::npos) << std::string(box.text.begin(), box.text.end());
    }
    std::shared_ptr<hypervsim::Host> host;
};

TEST_F(Connection, HyperVFieldRulesWrongAndRightCredentials)
{
    LogCapture log;
    Run([&](CPS_Dux_Converter* sheet) {
        CWnd* first = sheet->GetActivePage();
        t::Click(first, IDC_RADIO_4); // Hyper-V
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eHYPERVConnection);
        CWnd* page = sheet->GetActivePage();
        // The move by Next enables Back and Next after the page's own rule;
        // the rule takes over with the first edit.
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_TRUE(t::IsVisible(page, IDC_HV_WINDOWS_AUTH));

        // This machine: own logon, user name and password greyed.
        struct Case {
            const wchar_t* host;
            const wchar_t* user;
            const wchar_t* password;
            // Whether Next is expected to be enabled once the three fields are filled.
            bool next;
            bool own; // the check box ticked and greyed
        };
        // The local names need no credentials. An underscore or an accented letter in the host
        // keeps Next off even with user and password given. For the valid hv-01.lab the password
        // decides: off without it, on with it.
        const Case cases[] = {
            {L"LOCALHOST", L"", L"", true, true},    {L"127.0.0.1", L"", L"", true, true},
            {L"hv_01", L"u", L"p", false, false},    {L"h\u00e9te", L"u", L"p", false, false},
            {L"hv-01.lab", L"u", L"", false, false}, {L"hv-01.lab", L"u", L"p", true, false},
        };
        for (const Case& c : cases) {
            // Clears a tick left by the previous case. After a local host the box is ticked but
            // greyed and takes no click, so it is left alone. Once hv_01 has been entered the box
            // is enabled again, and a tick still there is removed at the start of the next case.
            if (t::GetCheck(page, IDC_HV_WINDOWS_AUTH) == BST_CHECKED && t::IsEnabled(page, IDC_HV_WINDOWS_AUTH))
                t::Click(page, IDC_HV_WINDOWS_AUTH);
            // User and password go in before the host, so the last edit is judged with the values
            // of this case and not with those of the one before.
            t::SetText(page, IDC_HV_USER, c.user);
            t::SetText(page, IDC_HV_PASSWORD, c.password);
            t::SetText(page, IDC_HV_HOST, c.host);
            t::Pump();
            // Used in failure messages only, so it does not matter that the accented letter loses
            // its meaning in the narrow copy.
            const std::string label(c.host, c.host + wcslen(c.host));
            EXPECT_EQ(t::IsEnabled(sheet, ID_WIZNEXT), c.next) << label;
            if (c.own) {
                EXPECT_EQ(t::GetCheck(page, IDC_HV_WINDOWS_AUTH), BST_CHECKED) << label;
                EXPECT_FALSE(t::IsEnabled(page, IDC_HV_WINDOWS_AUTH)) << label;
                EXPECT_FALSE(t::IsEnabled(page, IDC_HV_USER)) << label;
                EXPECT_FALSE(t::IsEnabled(page, IDC_HV_PASSWORD)) << label;
            } else {
                EXPECT_TRUE(t::IsEnabled(page, IDC_HV_WINDOWS_AUTH)) << label;
            }
        }
        // The check box alone makes another host valid.
        t::SetText(page, IDC_HV_PASSWORD, L"");
        t::Pump();
        // The last case left hv-01.lab and user u in place. Emptying the password turns Next off,
        // and ticking the box turns it on again with the password still empty.
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        t::Click(page, IDC_HV_WINDOWS_AUTH);
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::IsEnabled(page, IDC_HV_USER));
        // Unticked again, because the next part types a user name and a password, which are greyed
        // while the box is ticked.
        t::Click(page, IDC_HV_WINDOWS_AUTH);
        t::Pump();

        // Wrong password: the converter's text, the page stays, fields editable.
        t::SetText(page, IDC_HV_HOST, L"HVHOST");
        t::SetText(page, IDC_HV_USER, L"LAB\\admin");
        t::SetText(page, IDC_HV_PASSWORD, L"wrong-Secret-9");
        t::Pump();
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eHYPERVConnection);
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_EQ(t::MessageBoxes().back().caption, L"Nimbrel Dux Converter");
        EXPECT_TRUE(log.HasPart("WARNING: CPPHYPERVConnection::onNext: connect "));
        // The fields must be usable again after the failed attempt, since the user corrects the
        // password on the same page.
        EXPECT_TRUE(t::IsEnabled(page, IDC_HV_HOST));
        EXPECT_TRUE(t::IsEnabled(page, IDC_HV_PASSWORD));
        // A converter that failed to connect must not reach the state, where later pages would
        // take it for a connected one.
        EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_HyperVConnection").empty());

        // Right password: connected, handed on to the source VM page.
        t::SetText(page, IDC_HV_PASSWORD, L"pw-Secret-1");
        t::Pump();
        // Host and user are still those of the failed attempt. Only the password was retyped, so
        // this also shows that a failure does not block a second try.
        Next(sheet);
        ASSERT_NE(sheet->m_state.m_pConverterInput, nullptr);
        EXPECT_TRUE(sheet->m_state.m_pConverterInput->IsConnected());
        EXPECT_EQ(sheet->m_state.m_pConverterInput->GetType(), VMConverter::HYPER_V);
    });
    // Checked after the sheet has closed, so lines logged while it shut down are covered too.
    NowhereShown(log, L"wrong-Secret-9");
    NowhereShown(log, L"pw-Secret-1");
}

TEST_F(Connection, EsxiTargetAfterALocalFileGoesToTheTargetVmPage)
{
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    // Makes the simulator's certificate authority known to the converter, so this test gets to the
    // login without a question about the certificate.
    SetEnv("DUX_ESXI_CA_FILE", vcsim::Simulator::caFile());
    LogCapture log;
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(sim.port());
    Run([&](CPS_Dux_Converter* sheet) {
        // The jump passes over the pages that normally record the source. State, flow and history
        // are therefore set by hand: the first two hold the local file, the history the step from
        // eLocation to this page.
        sheet->m_state.m_source = ConvertEnd::Local(Kind::File);
        sheet->m_flow.source = ConvertEnd::Local(Kind::File);
        sheet->m_history.Next(eLocation, eESXConnectionTo);
        sheet->ShowPage(eESXConnectionTo);
        t::Settle();
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnectionTo);
        CWnd* page = sheet->GetActivePage();
        // Reached by ShowPage and not by Next, the page shows its own rule at once: with empty
        // fields Next is off.
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"esx-Wrong-7");
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT)); // the host takes no part in the rule
        t::SetText(page, IDC_ESX_HOST, address.c_str());
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eESXConnectionTo);
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_TRUE(log.HasPart("WARNING: CPPESXConnectionTo::onNext: connect "));
        EXPECT_TRUE(t::IsEnabled(page, IDC_ESX_PASSWORD));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_ESXConnection").empty());

        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        Next(sheet);
        ASSERT_NE(sheet->m_state.m_pConverterOutput, nullptr);
        EXPECT_TRUE(sheet->m_state.m_pConverterOutput->IsConnected());
        // The source is a single file, so the target is an ESXi disk and not an ESXi VM.
        EXPECT_EQ(sheet->m_state.m_target, DiskEndOf(VMConverter::ESXI));
    });
    NowhereShown(log, L"esx-Wrong-7");
}

// A port that takes connections and holds each, unanswered, until released.
class SlowPort {
public:
    SlowPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroing the structure leaves the port at 0, which lets the system choose a free one.
        // getsockname then reads back which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        // Serves one connection at a time: take it, hold it until release or stop, close it, take
        // the next. After release the wait returns at once, so later connections are closed as
        // soon as they are taken.
        m_thread = std::thread([this] {
            while (!m_stop) {
                int c = ::accept(m_fd, nullptr, nullptr);
                // Taking a connection fails once the destructor has shut the socket down; that is
                // how a thread blocked here comes to its end.
                if (c < 0)
                    return;
                std::unique_lock lock(m_lock);
                // Counted under the lock before the notification. A caller of waitAccepted that
                // arrives later finds the count above 0 and does not wait.
                ++m_accepted;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released || m_stop; });
                ::close(c);
            }
        });
    }
    // The thread can be blocked in two places: the notification wakes it while it holds a
    // connection, the shutdown wakes it in accept. Both must come before the join, which would
    // otherwise wait forever. A thread still joinable when destroyed would end the program.
    ~SlowPort()
    {
        {
            // The flag is set under the lock so that the change cannot fall between the waiting
            // thread's look at its condition and its going to sleep, where the wake-up would be
            // lost.
            std::lock_guard lock(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        ::shutdown(m_fd, SHUT_RDWR);
        ::close(m_fd);
        m_thread.join();
    }
    int port() const { return m_port; }
    // Returns once a connection has been taken.
    void waitAccepted()
    {
        std::unique_lock lock(m_lock);
        // Has no time limit: it blocks for as long as nobody connects.
        m_changed.wait(lock, [this] { return m_accepted > 0; });
    }
    // Closes the connections held and those to come.
    void release()
    {
        std::lock_guard lock(m_lock);
        // Not set back to false afterwards, so one call covers the rest of the object's life.
        m_released = true;
        m_changed.notify_all();
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Atomic because the loop condition reads it without holding the lock.
    std::atomic<bool> m_stop{false};
    bool m_released = false;
    int m_accepted = 0;
    std::thread m_thread;
};

TEST_F(Connection, ProxmoxWrongHostAndCancelWhileConnecting)
{
    SlowPort slow;
    // Directs the Proxmox connection to the silent port, which keeps the attempt pending for as
    // long as the test needs.
    SetEnv("DUX_PROXMOX_PORT", std::to_string(slow.port()));
    bool ran = false;
    t::AnswerMessageBox(L"Are you sure?", IDYES);
    // The test runs the sheet itself instead of using RunWizard, because it inspects the sheet
    // object after DoModal has returned. The hook is tied to the first page and finds the sheet
    // from there.
    t::OnDialog(IDD_LOCATION, [&](CDialog& d) {
        CPS_Dux_Converter* sheet = SheetOfPage(d);
        ASSERT_NE(sheet, nullptr);
        t::Settle();
        t::Click(sheet->GetActivePage(), IDC_RADIO_9); // Proxmox
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eProxmoxConnection);
        CWnd* page = sheet->GetActivePage();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        t::SetText(page, IDC_KVM_HOST, L"127.0.0.1");
        t::SetText(page, IDC_KVM_USER, L"root@pam");
        t::SetText(page, IDC_KVM_PASSWORD, L"pmx-Secret-3");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_ProxmoxConnection").empty());
        // Cancel confirmed while the attempt waits on the host: the sheet
        // closes only after the attempt has ended, and moves nowhere. The
        // host lets go once the Cancel is queued: the attempt's end is queued
        // behind it.
        HWND sheetWindow = sheet->m_hWnd;
        // Must be running before Next is clicked, since the click starts the attempt and the port
        // answers nothing until this thread releases it. The thread works with the window handle
        // alone and leaves the sheet object to the GUI thread.
        std::thread canceller([&] {
            slow.waitAccepted();
            ::PostMessageW(sheetWindow, WM_COMMAND, IDCANCEL, 0);
            slow.release();
        });
        t::Click(sheet, ID_WIZNEXT);
        // The thread refers to locals of this lambda, so it has to end before they go out of
        // scope.
        canceller.join();
        ran = true;
    });
    {
        CPS_Dux_Converter sheet(L"Dux Converter");
        sheet.DoModal();
        EXPECT_TRUE(ran);
        // The confirmed Cancel took effect, and the attempt that was pending left no converter in
        // the state.
        EXPECT_TRUE(sheet.m_closing);
        EXPECT_EQ(sheet.m_state.m_pConverterInput, nullptr);
    }
    // The question about cancelling is recorded as a box too, so the whole list is searched
    // instead of the last entry.
    bool wrongShown = false;
    for (const t::MessageBoxCall& box : t::MessageBoxes())
        wrongShown = wrongShown || box.text == L"The host name or credentials are wrong!";
    EXPECT_TRUE(wrongShown);
}

TEST_F(Connection, SourceVmPagePicksVmsOrOneDiskAndTheSynchronisationPageMarksDisks)
{
    LogCapture log;
    Run([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_4); // Hyper-V
        Next(sheet);
        CWnd* connect = sheet->GetActivePage();
        t::SetText(connect, IDC_HV_HOST, L"HVHOST");
        t::SetText(connect, IDC_HV_USER, L"LAB\\admin");
        t::SetText(connect, IDC_HV_PASSWORD, L"pw-Secret-1");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        CWnd* page = sheet->GetActivePage();
        // Kept for the whole test: the pointer is used again after the wizard has gone on and come
        // back to this page.
        auto* tree = static_cast<CTreeCtrl*>(page->GetDlgItem(IDC_INPUT_TREE));
        ASSERT_NE(tree, nullptr);
        HTREEITEM host = tree->GetRootItem();
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(tree->GetItemText(host), L"HVHOST");
        // There is one root item, the host, and the VMs are its children.
        EXPECT_EQ(tree->GetNextSiblingItem(host), nullptr);
        HTREEITEM alpha = Child(*tree, host, L"Alpha");
        HTREEITEM beta = Child(*tree, host, L"Beta");
        ASSERT_TRUE(alpha && beta);
        tree->Expand(host, TVE_EXPAND);
        t::Settle(); // laid out
        int image = -1, selected = -1;
        tree->GetItemImage(alpha, image, selected);
        EXPECT_EQ(image, 5); // running
        tree->GetItemImage(beta, image, selected);
        EXPECT_EQ(image, 3);

        // Nothing picked: the page stays.
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eInputVM);
        EXPECT_TRUE(log.Has("ERROR: CPPInputVM::onNext: Error select vm or disk"));

        // The label of a VM does not tick it (the tree's own selection
        // follows); a selected VM shows its lines.
        Press(tree, Label(*tree, beta));
        // The check box state is stored in bits 12 to 15 of the item state. Shifted down, 1 is
        // unticked and 2 is ticked.
        EXPECT_EQ(tree->GetItemState(beta, TVIS_STATEIMAGEMASK) >> 12, 1u);
        tree->SelectItem(beta);
        t::Pump();
        EXPECT_EQ(t::GetText(page, IDC_INPUT_INFO_GROUP), L"Virtual machine");
        EXPECT_EQ(t::GetText(page, 1103), L"VM name Beta");

        // Two VMs ticked, then a disk label: the disk is the only pick.
        Press(tree, StateIcon(*tree, beta));
        Press(tree, StateIcon(*tree, alpha));
        EXPECT_EQ(tree->GetItemState(alpha, TVIS_STATEIMAGEMASK) >> 12, 2u);
        tree->Expand(alpha, TVE_EXPAND);
        t::Settle(); // laid out
        // Folding and unfolding again would add the disks a second time if they were inserted on
        // every expansion; the count below must still be 2.
        tree->Expand(alpha, TVE_COLLAPSE);
        tree->Expand(alpha, TVE_EXPAND);
        t::Settle(); // laid out
        HTREEITEM diskA = Child(*tree, alpha, L"a.vhdx");
        ASSERT_NE(diskA, nullptr);
        int disks = 0;
        for (HTREEITEM i = tree->GetChildItem(alpha); i; i = tree->GetNextSiblingItem(i))
            ++disks;
        EXPECT_EQ(disks, 2); // listed once
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_InputVM").empty());
        Press(tree, Label(*tree, diskA));
        // Whole VMs and a single disk exclude each other as a source, so picking the disk clears
        // both ticks.
        EXPECT_EQ(tree->GetItemState(alpha, TVIS_STATEIMAGEMASK) >> 12, 1u);
        EXPECT_EQ(tree->GetItemState(beta, TVIS_STATEIMAGEMASK) >> 12, 1u);
        EXPECT_EQ(t::GetText(page, IDC_INPUT_INFO_GROUP), L"Virtual disk");
        EXPECT_EQ(t::GetText(page, 1103), L"Disk name a.vhdx");
        // The disk of a running VM goes to the synchronisation page.
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eSynchronization);
        // The pick is spread over three fields: the kind of source, the path of the disk, and the
        // VM that owns it. The owner is needed because it is running and its disk can be
        // synchronised.
        EXPECT_EQ(sheet->m_state.m_source, DiskEndOf(VMConverter::HYPER_V));
        EXPECT_EQ(sheet->m_state.m_strInputPath, L"\\\\HVHOST\\Disks\\a.vhdx");
        ASSERT_TRUE(sheet->m_state.m_inputVM.m_vm);
        EXPECT_EQ(sheet->m_state.m_inputVM.m_vm->m_name, L"Alpha");
        ASSERT_TRUE(sheet->m_pInputHost);
        CWnd* sync = sheet->GetActivePage();
        auto* list = static_cast<CListCtrl*>(sync->GetDlgItem(IDC_SYNC_LIST));
        ASSERT_EQ(list->GetItemCount(), 1);
        // The list is filled from the start but stays disabled until the check box asks for
        // synchronisation. Its row is then already ticked.
        EXPECT_FALSE(list->IsWindowEnabled());
        t::Click(sync, IDC_SYNC_CHECK);
        t::Pump();
        EXPECT_TRUE(list->IsWindowEnabled());
        EXPECT_TRUE(list->GetCheck(0));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Synchronization").empty());
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_TRUE(sheet->m_state.m_bSynchronization);
        // The choice is stored on the disk object of the VM itself, so later steps find it
        // together with the disk.
        EXPECT_TRUE(sheet->m_state.m_inputVM.m_vm->m_disks[0]->m_synchronize);
        EXPECT_TRUE(log.Has("INFO: CPPSynchronization::onNext: Synchronization for - \\\\HVHOST\\Disks\\a.vhdx"));

        // Back to the tree: both VMs ticked, a whole-VM source with a running VM.
        t::Click(sheet, ID_WIZBACK);
        t::Pump();
        t::Click(sheet, ID_WIZBACK);
        t::Pump();
        // Two steps back from eLocationTo: first to the synchronisation page, then to the tree.
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        // The items are looked up again and the handles from the first visit are not used, as they
        // hold no longer than the items they were taken from.
        host = tree->GetRootItem();
        tree->Expand(host, TVE_EXPAND);
        t::Settle(); // laid out
        alpha = Child(*tree, host, L"Alpha");
        beta = Child(*tree, host, L"Beta");
        // Beta is ticked before Alpha although it stands below it in the model. That is how the
        // test tells ticking order from tree order in the vector.
        Press(tree, StateIcon(*tree, beta));
        Press(tree, StateIcon(*tree, alpha));
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eSynchronization);
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::HYPER_V));
        ASSERT_EQ(sheet->m_state.m_vecInputVMs.size(), 2u);
        EXPECT_EQ(sheet->m_state.m_vecInputVMs[0].m_vm->m_name, L"Beta"); // in ticking order
        EXPECT_EQ(sheet->m_state.m_vecInputVMs[1].m_vm->m_name, L"Alpha");
        // The VM stored with the earlier disk pick must be gone, or the state would describe two
        // sources at once.
        EXPECT_FALSE(sheet->m_state.m_inputVM.m_vm);
        // Only the running VM's two disks; one unticked before Next.
        ASSERT_EQ(list->GetItemCount(), 2);
        t::Click(sync, IDC_SYNC_CHECK);
        t::Pump();
        // Row 1 is Alpha's second disk. After Next that disk alone lacks the mark, while the first
        // keeps its default tick.
        list->SetCheck(1, FALSE);
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eLocationTo);
        // Index 1 is Alpha, because Beta was ticked first.
        const auto& alphaDisks = sheet->m_state.m_vecInputVMs[1].m_vm->m_disks;
        EXPECT_TRUE(alphaDisks[0]->m_synchronize);
        EXPECT_FALSE(alphaDisks[1]->m_synchronize);
    });
}

TEST_F(Connection, EsxiCertificateNobodyTrustsIsShownBeforeTheLogin)
{
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    // An empty optional removes the variable, where the other ESXi test sets it. With no authority
    // known, the certificate question has to appear.
    SetEnv("DUX_ESXI_CA_FILE", std::nullopt); // the simulator's CA is nobody's root here
    LogCapture log;
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(sim.port());
    Run([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_3); // ESXi
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eESXConnection);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_ESX_HOST, address.c_str());
        t::SetText(page, IDC_ESX_USER, L"user");
        t::SetText(page, IDC_ESX_PASSWORD, L"pass");
        // Declined: no login, the page stays.
        t::AnswerMessageBox(L"is not trusted", IDNO);
        // The question is answered with No for this attempt. The same text gets a Yes before the
        // second one.
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eESXConnection);
        std::wstring shown;
        // Other boxes may be recorded as well, so the one with the question is picked out by its
        // text; the last match is kept.
        for (const t::MessageBoxCall& box : t::MessageBoxes())
            if (box.text.find(L"is not trusted") != std::wstring::npos)
                shown = box.text;
        const size_t at = shown.find(L"SHA-1 thumbprint: ");
        ASSERT_NE(at, std::wstring::npos) << std::string(shown.begin(), shown.end());
        // The label before it is 18 characters long. A SHA-1 value has 20 bytes: 40 hex digits and
        // 19 colons between them make 59 characters.
        const std::wstring thumbprint = shown.substr(at + 18, 59);
        EXPECT_EQ(std::count(thumbprint.begin(), thumbprint.end(), L':'), 19);
        EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        // Accepted: that certificate is pinned and the login goes ahead.
        t::AnswerMessageBox(L"is not trusted", IDYES);
        Next(sheet);
        // Arriving at the source VM page proves that the whole login ran, not just that the
        // question was accepted.
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        ASSERT_NE(sheet->m_state.m_pConverterInput, nullptr);
        EXPECT_TRUE(sheet->m_state.m_pConverterInput->IsConnected());
    });
}

} // namespace
