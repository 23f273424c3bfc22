// The accessory module software dialog against a module with 32-bit memory
// behind the USB adapter (long frames) on the in-process port: the tree
// texts, each entry acting on its own file, a binary load, the upload.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <trucksim/vm.h>
#include <w32/testing.h>

#include "dialog_kit.h"

#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/UpmSoftware.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

// Drives the UPM software dialog between a temporary program folder and a simulated adapter's
// memory. SetUp points the program's globals at the fixture's own objects and connects the link,
// and TearDown takes them away again. Tests put files in ModelUPM with Write, then use Run to open
// the dialog, act on its tree and buttons, and close it. The results are read from the message
// list, the adapter's memory and the files left on disk.
void RegisterShellResources();

namespace {
const bool g_upmSoftwareReady = (w32::testing::processLocations("truckmodules-upmsoftware"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

using dialogkit::Boxes;

TEST(UpmSoftwareRules, TreeTextsAndHelpTopics) {
  // The model name is cut off and a point goes in after the second digit, so 102 gives 10.2 and
  // 0412 gives 04.12. The extension, in either case, picks the suffix; an unknown one gives an
  // empty text.
  EXPECT_EQ(upmsoftware::EntryText("UPM", "UPM102.s19"), L"10.2");
  EXPECT_EQ(upmsoftware::EntryText("UPM", "UPM102.BIN"), L"10.2");
  EXPECT_EQ(upmsoftware::EntryText("UPM", "UPM102.trk"), L"10.2 Upload");
  EXPECT_EQ(upmsoftware::EntryText("UPM", "UPM103.FSP"), L"10.3pkg");
  EXPECT_EQ(upmsoftware::EntryText("UPM", "UPM103.txt"), L"");
  EXPECT_EQ(upmsoftware::EntryText("Moskin", "Moskin0412.s19"), L"04.12");
  EXPECT_EQ(upmsoftware::HelpTopic("Moskin"), 11);
  EXPECT_EQ(upmsoftware::HelpTopic("UPM"), 25);
  EXPECT_EQ(upmsoftware::HelpTopic("IPM"), 30);
  EXPECT_EQ(upmsoftware::HelpTopic("X"), 0);
}

class UpmSoftware : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
    InstallLinkHooks();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    g_commPortName = "COM4";
    g_usbAdapterPort = true;
    g_commType = 4;
    g_usbTarget = 0;
    // The adapter must be on the port and g_pComm set before the link is created, because creating
    // it opens the port.
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    erg.m_pUsbLink = new CUsbLink();  // opens the port
    ASSERT_TRUE(erg.m_pUsbLink->Connect());
  }
  void TearDown() override {
    // The link goes first, while the port objects are still set. The globals must then be cleared,
    // since they point into a fixture that is about to be destroyed.
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
    g_usbAdapterPort = false;
    g_pComm = nullptr;
    g_pErgIf = nullptr;
  }
  void Write(const std::string& name, const Bytes& bytes) {
    // The folder is made here and not in SetUp, so a test that writes no file starts without it.
    fs::create_directories(dir.root() / "ModelUPM");
    // Binary mode keeps a data byte of 0x0A from being expanded to two bytes on Windows.
    std::ofstream(dir.root() / "ModelUPM" / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
  }
  // The body runs inside DoModal, so it can use local variables of the test by reference.
  void Run(const std::function<void(CUpmSoftware&)>& body, const wchar_t* version = L"10.2") {
    CUpmSoftware dlg;
    dlg.currentVersion = version;
    dlg.caption = L"UPM Software";
    OnDialog(IDD_UPM_SOFTWARE, [&](CDialog& d) {
      auto& u = static_cast<CUpmSoftware&>(d);
      body(u);
      // Cancel is clicked only if the body left the dialog open; without it DoModal would not
      // return.
      if (u.m_hWnd && u.IsWindowVisible()) Click(&u, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  static std::vector<std::wstring> Entries(CUpmSoftware& d) { return dialogkit::Entries(d.m_tree); }
  // Counts from 0 among the root's children. An index past the end leaves a null item, and the
  // assertion then returns from this helper only, not from the calling test.
  static void Choose(CUpmSoftware& d, int index) {
    HTREEITEM i = d.m_tree.GetChildItem(d.m_tree.GetRootItem());
    for (; i && index > 0; --index) i = d.m_tree.GetNextSiblingItem(i);
    ASSERT_NE(i, nullptr);
    d.m_tree.SelectItem(i);
  }
  // One record of a binary load file: count, address bits 16-23, bits 0-15
  // low byte first, the data.
  static Bytes BinaryRecord(std::uint32_t address, const Bytes& data) {
    // Sixteen bytes for 0x4000 start with 10 00 00 40. The count has one byte, so a record holds
    // at most 255 data bytes.
    Bytes r;
    r.reserve(4 + data.size());
    for (std::uint8_t b :
         {std::uint8_t(data.size()), std::uint8_t(address >> 16), std::uint8_t(address), std::uint8_t(address >> 8)})
      r.push_back(b);
    r.insert(r.end(), data.begin(), data.end());
    return r;
  }

  w32::testing::TempDir dir{"truckmodules-upmsoftware"};
  FakeCommApi api;
  trucksim::VmModel vm;
  // Members are built in the order declared, so vm has to stand before the adapter that is given
  // it.
  trucksim::UsbAdapterPeer adapter{vm, true};
  CComm comm;
  CErgIf erg;
};

TEST_F(UpmSoftware, EachEntryActsOnItsOwnFile) {
  // An S9 end record carries no data, so loading this file in place of the binary one would store
  // nothing in the module.
  Write("UPM102.s19", {'S', '9', '0', '3', '0', '0', '0', '0', 'F', 'C', '\n'});
  Write("UPM102.bin", BinaryRecord(0x4000, Bytes(0x10, 0x44)));
  Write("UPM102.TRK", {1});
  Write("UPM103.fsp", {2});
  AnswerMessageBox(L"will be Loaded", IDYES);
  AnswerMessageBox(L"will be DELETED", IDYES);
  Run([&](CUpmSoftware& d) {
    // The last two entries read alike, so the test picks by position and not by text.
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"10.3pkg", L"10.2 Upload", L"10.2", L"10.2"}));
    EXPECT_EQ(GetText(&d, IDC_UPM_CURRENT), L"10.2");
    EXPECT_FALSE(IsVisible(&d, IDOK));
    Choose(d, 2);  // the binary file
    EXPECT_EQ(GetText(&d, IDC_UPM_SELECTED), L"10.2");
    SaveScreenshot(&d, L"upm_software");
    Click(&d, IDC_UPM_LOAD);
    Choose(d, 2);
    Click(&d, IDC_UPM_DELETE);
    EXPECT_EQ(Entries(d), (std::vector<std::wstring>{L"10.3pkg", L"10.2 Upload", L"10.2"}));
  });
  // The load question shows the version with its point, the delete question the bare digits of the
  // file name.
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"UPM Software Version 10.2 will be Loaded.\nAre you sure?",
                                                L"UPM Software Version 102 will be DELETED.\nAre you sure?"}));
  // The binary image went into the module; the S-record file is still there.
  EXPECT_EQ(adapter.memory32.size(), 0x10u);
  EXPECT_EQ(adapter.memory32[0x4000], 0x44);
  EXPECT_FALSE(fs::exists(dir.root() / "ModelUPM" / "UPM102.bin"));
  EXPECT_TRUE(fs::exists(dir.root() / "ModelUPM" / "UPM102.s19"));
}

TEST_F(UpmSoftware, DeletingAnUploadNamesItAndRemovesTheImage) {
  Write("UPM102.trk", {1});
  AnswerMessageBox(L"will be DELETED", IDYES);
  Run([&](CUpmSoftware& d) {
    Choose(d, 0);
    Click(&d, IDC_UPM_DELETE);
    // The root is no version, so both buttons answer with a request to select one, and no file is
    // touched.
    d.m_tree.SelectItem(d.m_tree.GetRootItem());
    Click(&d, IDC_UPM_DELETE);
    Click(&d, IDC_UPM_LOAD);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"UPM Software Version 102UPLOAD will be DELETED.\nAre you sure?",
                                                L"Please select a software version to delete.",
                                                L"Please Select a software version"}));
  EXPECT_FALSE(fs::exists(dir.root() / "ModelUPM" / "UPM102.trk"));
}

TEST_F(UpmSoftware, UploadWritesTheImageIntoANewFolder) {
  // The image is 234 bytes long, so it takes a second block of 224 after the first.
  const std::uint32_t end = 0x4000 + 224 + 10;
  adapter.status = end - 0x800;
  adapter.memory32[0x4000] = 0x11;
  // This byte lies in the second block, before the end of the image.
  adapter.memory32[0x4000 + 224 + 3] = 0x22;
  ASSERT_FALSE(fs::exists(dir.root() / "ModelUPM"));
  Run([&](CUpmSoftware& d) {
    Click(&d, IDC_UPM_UPLOAD);
    // The new entry shows up while the dialog is still open, named after the current version 10.2.
    EXPECT_EQ(Entries(d), std::vector<std::wstring>{L"10.2 Upload"});
  });
  const fs::path file = dir.root() / "ModelUPM" / "UPM102.trk";
  ASSERT_TRUE(fs::exists(file));
  // Two records of 224 data bytes and 4 header bytes: the second is written in full although only
  // 10 bytes of the image remain.
  EXPECT_EQ(fs::file_size(file), 2u * 228);
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(UpmSoftware, UploadNeedsAVersionThatNamesAFile) {
  Run([&](CUpmSoftware& d) { Click(&d, IDC_UPM_UPLOAD); }, L"");
  // The slash would make UPM1 a folder, so the file cannot be created under this name.
  Run([&](CUpmSoftware& d) { Click(&d, IDC_UPM_UPLOAD); }, L"1/2");
  EXPECT_EQ(Boxes(),
            (std::vector<std::wstring>{L"A version of software does not appear to be loaded.\nUpload is aborted!",
                                       L"Failed to create UPM1/2.trk"}));
  // Neither run may leave an empty folder behind.
  EXPECT_FALSE(fs::exists(dir.root() / "ModelUPM"));
}

}  // namespace
