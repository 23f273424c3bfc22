// The ESXi folder picker against the simulated vSphere host: the datastores
// as roots, their folders and files through the datastore browser, the
// file-name rules and the result.
#include "dux/app/FolderPickers.h"
#include "dux/converters/ESXIConverter.h"
#include "dux/converters/testing/ConverterTesting.h"
#include "dux/texts/LanguageManager.h"

#include <afxcmn.h>
#include <mfc_testing.h>
#include "dux/app/tests/sheet_testing.h"

#include <vcsim/vcsim.h>

#include <gtest/gtest.h>

#include <cwctype>

using namespace VMConverter;
namespace t = mfc::testing;

namespace {

// Opens the folder picker over a real converter connection to the simulator and lets a scripted
// handler work its tree. The handler finds the first datastore's root, selects a VM's folder so
// that its files are listed, tries a taken and a free file name and presses OK. DoModal returns
// only then, and the chosen root and path are read from the picker object afterwards.
TEST(EsxiPicker, DatastoreFoldersFromTheBrowserAndTheFileName)
{
    t::InitGui();
    LoadDefaultPhrases();
    t::ResetScript();
    t::EnableScript();
    vcsim::Simulator sim;
    ASSERT_TRUE(sim.start()) << sim.error();
    EsxiSettings settings;
    settings.caFile = vcsim::Simulator::caFile();
    ESXIConverter converter(settings);
    const std::wstring address = L"127.0.0.1:" + std::to_wstring(sim.port());
    ASSERT_TRUE(converter.Connection(std::make_shared<ConnectESX>(address.c_str(), L"user", L"pass")));
    std::vector<std::shared_ptr<Datastore>> stores;
    ASSERT_TRUE(converter.GetDatastoreListInfo(stores));
    ASSERT_FALSE(stores.empty());
    std::map<std::wstring, std::shared_ptr<VM>> vms;
    ASSERT_TRUE(converter.GetVMListInfo(vms));
    ASSERT_FALSE(vms.empty());
    // The simulated VM's files lie in a folder that bears its name, so the name serves to find
    // that folder in the tree.
    const std::wstring vmFolder = vms.begin()->second->m_name;
    FolderRoots roots;
    for (const auto& s : stores)
        roots[s->m_name] = {L"Full size: ~", L"Free space: ~"};
    const std::wstring store = stores.front()->m_name;

    ESXiSelectFolderDlg picker(&roots, &converter, L"data.vmdk", L".vmdk", stores);
    std::wstring listedFile;
    t::OnDialog(IDD_SELECT_FOLDER, [&](CDialog& d) {
        t::Settle();
        auto* tree = static_cast<CTreeCtrl*>(d.GetDlgItem(IDC_FOLDER_TREE));
        HTREEITEM root = tree->GetRootItem();
        // Roots are siblings at the top level; the walk ends at the wanted store, or at null,
        // which the assertion catches.
        while (root && std::wstring(tree->GetItemText(root).GetString()) != store)
            root = tree->GetNextSiblingItem(root);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(std::wstring(tree->GetItemText(root).GetString()), store);
        // The root was selected first: its folders are listed.
        HTREEITEM folder = sheettest::Child(*tree, root, vmFolder);
        ASSERT_NE(folder, nullptr) << "a VM's folder on the datastore";
        tree->SelectItem(folder);
        t::Pump();
        HTREEITEM file = tree->GetChildItem(folder);
        ASSERT_NE(file, nullptr) << "the files of the VM's folder";
        listedFile = tree->GetItemText(file).GetString();
        EXPECT_TRUE(t::IsEnabled(&d, IDOK));
        // A name the folder holds is refused, any case; a new one is taken.
        CString upper(listedFile.c_str());
        upper.MakeUpper();
        // Runs only if the first listed file is a .vmdk. The five characters of the extension are
        // cut off and the stem is raised: "disk1.vmdk" is typed as "DISK1.vmdk" and must disable
        // OK.
        if (upper.Right(5) == L".VMDK") {
            std::wstring same = listedFile.substr(0, listedFile.size() - 5);
            for (auto& c : same)
                c = wchar_t(std::towupper(c));
            t::SetText(&d, IDC_FOLDER_NAME, (same + L".vmdk").c_str());
            EXPECT_FALSE(t::IsEnabled(&d, IDOK));
        }
        t::SetText(&d, IDC_FOLDER_NAME, L"data.vmdk");
        EXPECT_TRUE(t::IsEnabled(&d, IDOK));
        EXPECT_FALSE(t::SaveScreenshot(&d, L"Dux_Converter_EsxiFolderPicker").empty());
        t::Click(&d, IDOK);
    });
    ASSERT_EQ(picker.DoModal(), IDOK);
    std::wstring path, chosenRoot;
    picker.getResult(path, chosenRoot);
    EXPECT_EQ(chosenRoot, store);
    // The path is relative to the datastore, which is returned separately, and is joined with a
    // backslash.
    EXPECT_EQ(path, vmFolder + L"\\data.vmdk");
    // Turns off the script mode enabled at the start.
    t::EnableScript(false);
}

} // namespace
