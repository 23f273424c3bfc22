// The disk of a running Hyper-V VM into a local raw file with the
// synchronisation page ticked, the sheet driven through its controls
// against the simulated host. The VM runs on a differencing disk and keeps
// writing into it after the copy (the host changes it when the job
// snapshots the VM again for the synchronisation): the output holds the
// disk as it is after the run, not as it was copied.
#include "dux/app/HostResource.h"
#include "dux/app/LocalPagesResource.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/formats/tests/vhd_chain.h"
#include "dux/job/tests/job_testing.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include <hypervsim/host.h>
#include <w32/testing.h>
#include <wmi/provider.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>

using namespace VMConverter;
namespace fs = std::filesystem;
namespace t = mfc::testing;
using sheettest::Child;
using sheettest::Next;

namespace {

std::wstring Widened(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The disk (8 MiB) and the sectors its differencing disk owns before and
// after the copy: a run rewritten, others written anew.
constexpr uint64_t kSectors = 16384;
const std::vector<disk_test::OwnRange> kBefore = {{100, 40}};
const std::vector<disk_test::OwnRange> kAfter = {{100, 40}, {5000, 300}, {16376, 8}};

// The whole disk through the chain: the base's pattern under the child's.
std::string Flat(const std::vector<disk_test::OwnRange>& own, uint32_t childSeed)
{
    std::string all(size_t(kSectors) * 512, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(all.data());
    disk_test::FillPattern(bytes, all.size(), 0, 1);
    for (const auto& r : own)
        disk_test::FillPattern(bytes + r.first * 512, size_t(r.count) * 512, r.first * 512, childSeed);
    return all;
}

const char* kSyncModel = R"({"host":"HVHOST","accounts":[{"user":"LAB\\admin","password":"pw-Sync-3"}],
  "vms":[{"name":"VM-A","elementName":"Alpha","enabledState":2,"generation":2,"processors":1,"memoryMB":1024,
          "configurationDataRoot":"D:\\VMs\\Alpha",
          "scsi":[{"drives":[{"kind":"disk","address":0,"path":"\\\\HVHOST\\Disks\\a_1.avhd",
                              "parent":"\\\\HVHOST\\Disks\\a.vhd"}]}]}],
  "disks":[{"path":"\\\\HVHOST\\Disks\\a.vhd"}],
  "volumes":[{"name":"D:\\","deviceId":"v1","capacity":107374182400,"freeSpace":53687091200}]})";

// The simulated host whose VM writes to its disk while a later snapshot is
// taken: the second snapshot of the run is the synchronisation's.
class WritingHost : public hypervsim::Host {
public:
    HRESULT execMethod(const wmi::Session& session, const std::string& path, const std::string& method,
                       const wmi::Object* in, wmi::Object& out, bool& hasOut) override
    {
        if (method == "CreateSnapshot" && ++snapshots == 2 && write)
            write();
        return hypervsim::Host::execMethod(session, path, method, in, out, hasOut);
    }
    std::atomic<int> snapshots{0};
    std::function<void()> write;
};

class HyperVSync : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_hv_sync"); }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        WizardWindowTest::SetUp();
        unc = root.file("unc");
        SetEnv("W32_UNC_ROOT", unc);
        fs::create_directories(unc + "/HVHOST/Disks");
        std::ofstream(unc + "/HVHOST/.accounts") << "LAB\\admin\t" << Sha256Hex("pw-Sync-3") << "\n";
        // The base and the VM's current differencing disk over it.
        disk_test::MakeVhd(Widened(unc + "/HVHOST/Disks/a.vhd"), IMAGE_TYPE_VHD_DYNAMIC, kSectors, 1);
        child = unc + "/HVHOST/Disks/a_1.avhd";
        disk_test::MakeVhdChild(child, L".\\a.vhd", kSectors, kBefore, 2);
        host = std::make_shared<WritingHost>();
        std::string error;
        ASSERT_TRUE(host->load(kSyncModel, error)) << error;
        wmi::RegisterProvider("HVHOST", host);
        RegisterPlatformConversions();
    }
    void TearDown() override
    {
        wmi::RegisterProvider("HVHOST", nullptr);
        WizardWindowTest::TearDown();
    }

    w32::testing::TempDir root{"dux_app_hv_sync"};
    std::string unc, child;
    std::shared_ptr<WritingHost> host;
};

TEST_F(HyperVSync, OutputHoldsTheDiskAsItIsAfterTheRun)
{
    // After the copy the VM writes into its differencing disk.
    host->write = [&] { disk_test::MakeVhdChild(child, L".\\a.vhd", kSectors, kAfter, 3); };
    const std::string output = root.file("a.raw");
    std::wstring status;
    VMConverter::testing::LogCapture log;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_4); // Hyper-V
        Next(sheet);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_HV_HOST, L"HVHOST");
        t::SetText(page, IDC_HV_USER, L"LAB\\admin");
        t::SetText(page, IDC_HV_PASSWORD, L"pw-Sync-3");
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM hv = tree->GetRootItem();
        tree->Expand(hv, TVE_EXPAND);
        HTREEITEM alpha = Child(*tree, hv, L"Alpha");
        ASSERT_NE(alpha, nullptr);
        tree->Expand(alpha, TVE_EXPAND);
        t::Settle(); // laid out
        HTREEITEM item = Child(*tree, alpha, L"a_1.avhd");
        ASSERT_NE(item, nullptr);
        tree->EnsureVisible(item);
        t::Settle(); // laid out
        sheettest::Press(tree, sheettest::Label(*tree, item));
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eSynchronization); // the VM runs

        page = sheet->GetActivePage();
        t::Click(page, IDC_SYNC_CHECK);
        t::Pump();
        auto* list = static_cast<CListCtrl*>(page->GetDlgItem(IDC_SYNC_LIST));
        ASSERT_EQ(list->GetItemCount(), 1);
        EXPECT_TRUE(list->GetCheck(0));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Synchronization_Ticked").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_TRUE(sheet->m_state.m_bSynchronization);

        t::Click(sheet->GetActivePage(), IDC_RADIO_1); // a local file
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eFormat);
        t::Click(sheet->GetActivePage(), IDC_FORMAT_RAW);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsRAW);
        t::Click(sheet->GetActivePage(), IDC_OPTION_2);
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOutputFile);
        t::AnswerFileDialog({std::wstring(output.begin(), output.end())});
        t::Click(sheet->GetActivePage(), IDC_FILE_BROWSE);
        t::Pump();
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Converting_Synchronized").empty());
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);
    EXPECT_EQ(host->snapshots.load(), 2);
    // The output holds the disk after the run; the copy alone held the disk
    // before the VM's writes.
    const std::string after = root.file("after.raw"), before = root.file("before.raw");
    std::ofstream(after, std::ios::binary) << Flat(kAfter, 3);
    std::ofstream(before, std::ios::binary) << Flat(kBefore, 2);
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw -F raw '" + after + "' '" + output + "'; echo $?"), "0\n");
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw -F raw '" + before + "' '" + output + "'; echo $?"), "1\n");
    // Both snapshots of the run are gone from the host.
    size_t destroyed = 0;
    for (const auto& call : host->calls())
        destroyed += call.call == "ExecMethod" && call.text.find(" DestroySnapshot") != std::string::npos;
    EXPECT_EQ(destroyed, 2u);
    EXPECT_TRUE(log.Has("INFO: WrapperHyperV::destroy_snapshot: DestroySnapshot returnValue.iVal = 0"));
}

} // namespace
