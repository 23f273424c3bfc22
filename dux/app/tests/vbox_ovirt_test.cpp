// A VirtualBox disk into an existing oVirt VM, the sheet driven through its
// controls against the simulated web service and engine: the VirtualBox
// connection page, the tree's disk pick, the oVirt connection page, the
// target VM page, the oVirt option page, then the converting page; the
// disk's bytes are compared at the engine and the disk is attached to the VM.
#include "dux/app/HostResource.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/app/tests/vboxweb_program.h"
#include "dux/job/tests/job_testing.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/TextCodec.h"
#include "dux/texts/LanguageManager.h"
#include "dux/flows/PlatformJob.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include "httpfake/server.h"
#include "ovirtsim/ovirtsim.h"
#include <w32/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using namespace VMConverter;
namespace t = mfc::testing;
using sheettest::Child;
using sheettest::FindItem;
using sheettest::Next;

namespace {

const char* const kLocation = "C:\\Users\\vbox\\VirtualBox VMs\\src\\data.vdi";

class VBoxIntoOvirt : public WizardWindowTest {
protected:
    static void SetUpTestSuite() { StartSuite("dux_app_vbox_ovirt"); }
    void SetUp() override
    {
        if (w32::testing::findProgram("qemu-img").empty())
            GTEST_SKIP() << "no qemu-img (package qemu-utils)";
        WizardWindowTest::SetUp();
        // A machine with one 2 MiB medium whose bytes are a pattern.
        data.assign(2 << 20, '\0');
        for (size_t i = 0; i < data.size(); i += 4093)
            data[i] = char(1 + i % 251);
        ASSERT_TRUE(vbox.Start(dir.root().string(), kLocation, data));
        // The engine holds the VM the disk goes into, with a system disk.
        engine.with([](ovirtsim::Model& m) {
            m.disks.push_back({"d-os", "system", "raw", "ok", 1 << 20, 0});
            ovirtsim::Vm vm;
            vm.id = "v-target";
            vm.name = "target";
            vm.attachments = {{"d-os", true}};
            m.vms.push_back(vm);
            return 0;
        });
        ASSERT_TRUE(engine.start());
        SetEnv("DUX_OVIRT_CA_FILE", httpfake::TestCa::Get().caFile);
        RegisterPlatformConversions();
    }

    w32::testing::TempDir dir{"dux_app_vbox_ovirt"};
    VBoxWebProgram vbox;
    ovirtsim::OvirtSim engine;
    std::string data;
};

TEST_F(VBoxIntoOvirt, DiskIntoAnExistingVmThroughTheOptionPage)
{
    VMConverter::testing::LogCapture log;
    const std::wstring engineAddress = L"127.0.0.1:" + std::to_wstring(engine.port());
    std::wstring status;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_8); // VirtualBox
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOracleVBoxConnection);
        CWnd* page = sheet->GetActivePage();
        t::SetText(page, IDC_VBOX_HOST, L"127.0.0.1");
        t::SetText(page, IDC_VBOX_USER, L"vbox");
        t::SetText(page, IDC_VBOX_PASSWORD, L"wrong-Vb-1");
        {
            // Nothing listens on the port: the reason alone, no word of
            // credentials that were never tried. Next pressed with the pointer.
            w32::testing::ScopedEnv closed("VBOXBRIDGE_PORT", "1");
            const size_t boxes = t::MessageBoxes().size();
            ASSERT_TRUE(t::PointerClick(sheet, ID_WIZNEXT));
            ASSERT_TRUE(t::WaitFor([&] { return t::MessageBoxes().size() > boxes; }, 30000));
            EXPECT_EQ(sheet->CurrentPageId(), eOracleVBoxConnection);
            const std::wstring text = t::MessageBoxes().back().text;
            EXPECT_EQ(text.rfind(L"No answer from http://127.0.0.1:1/: refused connection", 0), 0u)
                << dux_formats::WideToUtf8(text);
            EXPECT_EQ(text.find(L"credentials"), std::wstring::npos) << dux_formats::WideToUtf8(text);
        }
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eOracleVBoxConnection);
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_EQ(t::MessageBoxes().back().text, L"Invalid credentials");
        t::SetText(page, IDC_VBOX_PASSWORD, L"secret");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_VBoxConnection").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);

        // The disk of the machine, picked by its label.
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM vm = FindItem(*tree, tree->GetRootItem(), L"src");
        ASSERT_NE(vm, nullptr);
        tree->Expand(tree->GetParentItem(vm), TVE_EXPAND);
        tree->Expand(vm, TVE_EXPAND);
        t::Settle(); // laid out
        HTREEITEM disk = tree->GetChildItem(vm);
        ASSERT_NE(disk, nullptr);
        tree->EnsureVisible(disk);
        t::Settle(); // laid out
        sheettest::Press(tree, sheettest::Label(*tree, disk));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_InputVM_VBox").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eLocationTo);
        EXPECT_EQ(sheet->m_state.m_source, DiskEndOf(VMConverter::VBOX));
        EXPECT_EQ(sheet->m_state.m_ullInputSize, data.size());

        t::Click(sheet->GetActivePage(), IDC_RADIO_6); // oVirt
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eKVMConnectionTo);
        page = sheet->GetActivePage();
        t::SetText(page, IDC_KVM_HOST, engineAddress.c_str());
        t::SetText(page, IDC_KVM_USER, L"admin@internal");
        t::SetText(page, IDC_KVM_PASSWORD, L"wrong-Ov-2");
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eKVMConnectionTo);
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_EQ(t::MessageBoxes().back().text, L"The host name or credentials are wrong!");
        t::SetText(page, IDC_KVM_PASSWORD, L"secret");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_KVMConnectionTo").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOutputVM);
        EXPECT_EQ(sheet->m_state.m_target, VmEndOf(VMConverter::KVM));

        // The existing VM on the target VM page.
        auto* targets = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_OUTPUT_TREE));
        HTREEITEM target = FindItem(*targets, targets->GetRootItem(), L"target");
        ASSERT_NE(target, nullptr);
        targets->EnsureVisible(target);
        targets->SelectItem(target);
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OutputVM_oVirt").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eOptionsOvirt);

        // The option page: the engine's storage domain, the disk's name from
        // the source file; a name with a blank is refused.
        page = sheet->GetActivePage();
        EXPECT_EQ(t::GetText(page, 1165), L"data");
        EXPECT_EQ(t::GetText(page, 1162), L"data");
        t::SetText(page, 1162, L"copied disk");
        const size_t boxes = t::MessageBoxes().size();
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eOptionsOvirt);
        ASSERT_GT(t::MessageBoxes().size(), boxes);
        EXPECT_EQ(t::MessageBoxes().back().text,
                  L"oVirt name can containt the only alphanumeric symbols or \".\", \"-\", \"_\"");
        t::SetText(page, 1162, L"copied_disk");
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_OptionsOvirt_ExistingVm").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eConverting);
        status = sheettest::WaitForEnd(sheet);
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_Converting_VBoxOvirt").empty());
    });
    ASSERT_EQ(status, L"Finished") << sheettest::LinesOf(log);

    // The engine holds the disk with the medium's bytes, attached to the VM.
    std::string diskId;
    engine.with([&](ovirtsim::Model& m) {
        for (const auto& d : m.disks)
            if (d.name == "copied_disk")
                diskId = d.id;
        return 0;
    });
    ASSERT_FALSE(diskId.empty());
    EXPECT_EQ(ShellOutput("qemu-img compare -q -f raw -F raw '" + dir.file("medium.raw") + "' '" +
                          engine.diskFile(diskId) + "'; echo $?"),
              "0\n");
    auto vms = engine.with([](ovirtsim::Model& m) { return m.vms; });
    ASSERT_EQ(vms.size(), 1u); // no VM made
    bool attached = false;
    for (const auto& a : vms[0].attachments)
        attached = attached || a.diskId == diskId;
    EXPECT_TRUE(attached);
    // The passwords typed stay out of the log and the message boxes.
    for (const char* secret : {"wrong-Vb-1", "wrong-Ov-2"}) {
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        for (const t::MessageBoxCall& box : t::MessageBoxes())
            EXPECT_EQ(box.text.find(std::wstring(secret, secret + strlen(secret))), std::wstring::npos);
    }
}

} // namespace
