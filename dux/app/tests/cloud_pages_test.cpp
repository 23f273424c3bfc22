// The Azure connection page against the simulated token endpoint and
// Resource Manager: a wrong secret keeps the list empty and Next off, the
// right one lists the subscriptions, the chosen one becomes the converter's,
// and the source VM page refuses a running VM; the secret reaches no log
// line and no message.
#include "dux/app/HostResource.h"
#include "dux/hosts/Platforms.h"
#include "dux/app/UsageReport.h"
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"
#include "dux/app/tests/sheet_testing.h"
#include "dux/converters/AzureConverter.h"
#include "dux/azure/AzureRest.h"
#include "dux/kit/ConverterKit.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/LanguageManager.h"

#include <afxcmn.h>
#include <afxdlgs.h>
#include <mfc_testing.h>

#include "azuresim/azuresim.h"
#include "httpfake/server.h"

#include <w32/testing.h>

#include <gtest/gtest.h>

using namespace VMConverter;
namespace t = mfc::testing;
using sheettest::Next;

namespace {

// Runs the wizard against an Azure simulator started afresh for every test, with the REST client
// pointed at it and its test certificate authority in the environment.
class CloudPages : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        t::InitGui();
        LoadDefaultPhrases();
    }
    void SetUp() override
    {
        const auto& ca = httpfake::TestCa::Get();
        ASSERT_FALSE(ca.caFile.empty());
        // The variable names the authority that signs the simulator's certificate. It is held in a
        // member because the setting has to last for the whole test; TearDown resets it after the
        // simulator has stopped.
        certs = std::make_unique<w32::testing::ScopedEnv>("SSL_CERT_FILE", ca.caFile);
        sim.with([](azuresim::Model& m) {
            // Filled in before the simulator starts. Each VM names its system disk from the list
            // above it. One VM is running and one deallocated, which the source page test needs
            // for its refused and its accepted case.
            m.disks = {{"web-os", "rg-one", "westeurope", "Windows"}, {"db-os", "rg-one", "westeurope", "Linux"}};
            m.vms = {{"web", "rg-one", "westeurope", "Standard_B2s", "running", "V1", "web-os"},
                     {"db", "rg-one", "westeurope", "Standard_B2s", "deallocated", "V1", "db-os"}};
            return 0;
        });
        ASSERT_TRUE(sim.start());
        const std::wstring endpoint = FromUtf8(sim.endpoint());
        // One simulator plays both roles, so the token endpoint and Resource Manager get the same
        // address.
        AzureRest::SetEndpoints({endpoint, endpoint});
        t::ResetScript();
        t::EnableScript();
        // Replaces the opener of web addresses by one that does nothing, so a test run starts no
        // browser. TearDown puts an empty function back.
        SetAddressOpener([](const std::wstring&) {});
    }
    void TearDown() override
    {
        sim.stop();
        certs.reset();
        SetAddressOpener({});
        t::EnableScript(false);
    }
    azuresim::AzureSim sim;
    std::unique_ptr<w32::testing::ScopedEnv> certs;
};

TEST_F(CloudPages, AzureSubscriptionsListedAndTheChosenOneSet)
{
    // The lambda returns by value, so this is a copy of the model. Tenant, client id and secret
    // can be read from it without going through the simulator's accessor again.
    const auto model = sim.with([](auto& m) { return m; });
    // Created before the wizard runs and read after it has ended, so it covers the lines written
    // during the failed and the successful connection.
    VMConverter::testing::LogCapture log;
    sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
        t::Click(sheet->GetActivePage(), IDC_RADIO_5); // Azure
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eAzureConnection);
        CWnd* page = sheet->GetActivePage();
        // The button needs tenant, client id and secret together. It is checked with no field
        // filled, with two and with all three.
        EXPECT_FALSE(t::IsEnabled(page, IDC_AZ_GET_SUBSCRIPTIONS));
        // The sheet offers Next on arrival; with no account connected it keeps the page.
        ASSERT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eAzureConnection);
        // The refused Next leaves no converter behind, and it is silent: no message box appears
        // either.
        EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        EXPECT_TRUE(t::MessageBoxes().empty());
        t::SetText(page, IDC_AZ_TENANT, FromUtf8(model.tenant).c_str());
        t::SetText(page, IDC_AZ_CLIENT, FromUtf8(model.clientId).c_str());
        EXPECT_FALSE(t::IsEnabled(page, IDC_AZ_GET_SUBSCRIPTIONS));
        t::SetText(page, IDC_AZ_SECRET, L"wrong-Az-Secret");
        EXPECT_TRUE(t::IsEnabled(page, IDC_AZ_GET_SUBSCRIPTIONS));

        // A wrong secret: the converter's message, the list empty, no Next.
        t::Click(page, IDC_AZ_GET_SUBSCRIPTIONS);
        t::Pump();
        // The same list box pointer serves both attempts, so the count of 0 here and of 1 later
        // belong to one control.
        auto* list = static_cast<CListBox*>(page->GetDlgItem(IDC_AZ_SUBSCRIPTIONS));
        EXPECT_EQ(list->GetCount(), 0);
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        ASSERT_FALSE(t::MessageBoxes().empty());
        EXPECT_TRUE(log.HasPart("WARNING: CPPAzureConnection::OnClickedBnAdvanced: connect "));

        // The right one: the subscriptions; the chosen one is the converter's.
        t::SetText(page, IDC_AZ_SECRET, FromUtf8(model.clientSecret).c_str());
        t::Click(page, IDC_AZ_GET_SUBSCRIPTIONS);
        t::Pump();
        ASSERT_EQ(list->GetCount(), 1);
        // Listing is not enough. Next stays off until a subscription is selected, because the
        // converter must know which one to work in.
        EXPECT_FALSE(t::IsEnabled(sheet, ID_WIZNEXT));
        ASSERT_TRUE(t::Select(page, IDC_AZ_SUBSCRIPTIONS, 0));
        t::Pump();
        EXPECT_TRUE(t::IsEnabled(sheet, ID_WIZNEXT));
        EXPECT_FALSE(t::SaveScreenshot(sheet, L"Dux_Converter_AzureConnection").empty());
        Next(sheet);
        ASSERT_EQ(sheet->CurrentPageId(), eInputVM);
        // The state holds the converter through its base type. The cast proves that the Azure one
        // was handed over and gives access to its subscription.
        auto* azure = dynamic_cast<AzureConverter*>(sheet->m_state.m_pConverterInput);
        ASSERT_NE(azure, nullptr);
        EXPECT_EQ(azure->CurrentSubscription(), FromUtf8(sim.subscriptionScope()));

        // The running VM is refused, the stopped one taken.
        auto* tree = static_cast<CTreeCtrl*>(sheet->GetActivePage()->GetDlgItem(IDC_INPUT_TREE));
        HTREEITEM group = tree->GetRootItem();
        ASSERT_NE(group, nullptr);
        tree->Expand(group, TVE_EXPAND);
        t::Settle(); // laid out
        // Finds a VM by its text among the children of the group and presses its check box. A
        // press toggles, so a second call for the same name unticks it. False means that no such
        // item exists.
        auto tick = [&](const wchar_t* name) {
            for (HTREEITEM i = tree->GetChildItem(group); i; i = tree->GetNextSiblingItem(i))
                if (tree->GetItemText(i) == name) {
                    sheettest::Press(tree, sheettest::StateIcon(*tree, i));
                    return true;
                }
            return false;
        };
        ASSERT_TRUE(tick(L"web"));
        ASSERT_TRUE(tick(L"db"));
        // Both VMs are ticked here. A single running one is enough to hold back the whole
        // selection, including the stopped VM.
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eInputVM);
        EXPECT_EQ(t::MessageBoxes().back().text,
                  L"Virtual Machine is running. Please power off the virtual machine to convert.");
        tick(L"web"); // unticked
        Next(sheet);
        EXPECT_EQ(sheet->CurrentPageId(), eLocationTo);
        // Ticked machines make the source a VM end rather than a disk end, and just the VM still
        // ticked is carried over.
        EXPECT_EQ(sheet->m_state.m_source, VmEndOf(VMConverter::AZURE));
        ASSERT_EQ(sheet->m_state.m_vecInputVMs.size(), 1u);
        EXPECT_EQ(sheet->m_state.m_vecInputVMs[0].m_vm->m_name, L"db");
    });
    // Both secrets are searched for, since a rejected one could leak through an error text and an
    // accepted one through a trace of the request.
    for (const std::string& secret : {std::string("wrong-Az-Secret"), model.clientSecret}) {
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        for (const auto& box : t::MessageBoxes())
            EXPECT_EQ(ToUtf8(box.text).find(secret), std::string::npos);
    }
}

TEST_F(CloudPages, AzureTargetPageSendsWholeVmsToTheSettingsPageAndOneDiskToTheTargetVmPage)
{
    const auto model = sim.with([](auto& m) { return m; });
    // The source decides what is created in Azure. A whole machine, virtual or physical, becomes a
    // VM and leads to the settings page; a single file becomes a disk and leads to the page that
    // picks the target VM.
    struct Case {
        ConvertEnd source;
        ConvertEnd kind;
        int page;
    } cases[] = {
        {VmEndOf(VMConverter::ESXI), VmEndOf(VMConverter::AZURE), eVMSettingsAzure},
        {ConvertEnd::Local(Kind::PhysicalMachine), VmEndOf(VMConverter::AZURE), eVMSettingsAzure},
        {ConvertEnd::Local(Kind::File), DiskEndOf(VMConverter::AZURE), eOutputVM},
    };
    for (const Case& c : cases) {
        // Names the source in a failure message, as the three cases share the same checks.
        SCOPED_TRACE(EndNumber(c.source));
        sheettest::RunWizard([&](CPS_Dux_Converter* sheet) {
            // The source is written into the state directly and ShowPage jumps to the target
            // connection, so the earlier pages are not walked through.
            sheet->m_state.m_source = c.source;
            ASSERT_TRUE(sheet->ShowPage(eAzureConnectionTo));
            t::Settle();
            CWnd* page = sheet->GetActivePage();
            t::SetText(page, IDC_AZ_TENANT, FromUtf8(model.tenant).c_str());
            t::SetText(page, IDC_AZ_CLIENT, FromUtf8(model.clientId).c_str());
            t::SetText(page, IDC_AZ_SECRET, FromUtf8(model.clientSecret).c_str());
            t::Click(page, IDC_AZ_GET_SUBSCRIPTIONS);
            t::Pump();
            ASSERT_TRUE(t::Select(page, IDC_AZ_SUBSCRIPTIONS, 0));
            t::Pump();
            Next(sheet);
            EXPECT_EQ(sheet->CurrentPageId(), c.page);
            EXPECT_EQ(sheet->m_state.m_target, c.kind);
            // The same kind of connection page fills the output side here. The input converter
            // must stay null, or source and target would be mixed up.
            EXPECT_NE(dynamic_cast<AzureConverter*>(sheet->m_state.m_pConverterOutput), nullptr);
            EXPECT_EQ(sheet->m_state.m_pConverterInput, nullptr);
        });
    }
}

} // namespace
