// The pallet software dialog under Xvfb on a temporary library, against the
// simulated pallet truck and its devices on the simulated bus: the device
// rows (the steer amplifier only with its heartbeat), the version tree's
// labels and paths, one load per row into the simulated devices, delete,
// and the upload copy with its folder and overwrite question.
#include <afxwin.h>

#include <filesystem>
#include <fstream>

#include <truck/tables/globals.h>

#include "pallet_gui_env.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/pallet/PalletSoftware.h"
#include "truck/shell/App.h"

namespace {

using namespace mfc::testing;
namespace fs = std::filesystem;

using pallettest::Pattern;

// Runs the pallet software dialog against simulated CAN nodes and a temporary library folder, and
// checks what reaches the nodes, the files and the link. SetUp fills the nodes with known
// versions, starts them and opens the link; TearDown undoes this from the link downwards. Each
// test prepares library files, hands a script to OnDialog and then calls DoModal, so the script
// must be registered before the dialog runs and must bring it to a close. Within a script the
// order matters: selecting a row fills the tree, selecting a tree item sets the path, and the
// buttons act on both. Message boxes collect in messages until take() empties them.
class Software : public pallettest::BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    EnableScript();
    ResetScript();
    g_ProgramFolder = dir.root().string();
    {
      std::lock_guard<std::mutex> lock(vm.lock());
      // The last number is the one the list shows for the vehicle manager: row 0 is expected to
      // read "123".
      vm.softwareNumber = {1, 2, 3, 4, 123};
    }
    // The two objects are the halves of the power amplifier's version. 1 and 5 come out as "01.5"
    // in the list: the first is padded to two digits, the second is not.
    amp.setValue(0x346A, 0, 1, 2);
    amp.setValue(0x346B, 0, 5, 2);
    // The steer amplifier's version is put together from 16-bit halves: 0x00040002 gives 4 and 2,
    // the high half of 0x00060000 gives 6, and the row reads "V426".
    steer.setValue(0x6510, 0xA9, 0x00040002);
    steer.setValue(0x6510, 0xAA, 0x00060000);
    // For the interface modules the high half is the number before the point and the low half the
    // one after it: 0x00010002 reads "1.2" and 0x00030004 reads "3.4".
    pim.setValue(0x1018, 3, 0x00010002);
    tim.setValue(0x1018, 3, 0x00030004);
    steer.setHeartbeat(20);
    amp.setHeartbeat(20);
    for (trucksim::CanopenNode* n : std::initializer_list<trucksim::CanopenNode*>{&vm2, &amp, &steer, &pim, &tim})
      ASSERT_TRUE(n->start(bus.port()));
    ASSERT_TRUE(vm.start(bus.port()));
    setup.info.model = 0x905B;
    setup.modelText = "905B";
    // The order fixes the row numbers the tests use: 0 vehicle manager, 1 power amplifier, 2 steer
    // amplifier, 3 and 4 the interface modules. The node numbers must match those of the simulated
    // nodes below, or a device's requests find nobody to answer them.
    setup.info.devices = {{'0', 0x48, "Durezev Adudaze"},
                          {'8', 0x26, "Power Amplifier"},
                          {'9', 0x07, "Steer Amplifier"},
                          {'C', 0x11, "Platform Interface Module"},
                          {'C', 0x12, "Tractor Interface Module"}};
    setup.info.blockDevices = 3;
    setup.info.interfaceModules = 2;
    ASSERT_TRUE(open(setup.link));
    // Every device answers at once; a loaded machine's thread may see the
    // answer after a request's own time and send it again.
    setup.link.minAttemptWaitMs = pallettest::kPatientMs;
    setup.link.minSdoWaitMs = pallettest::kPatientMs;
    setup.link.vmGeneration = 2;
    // The dialog lists the steer amplifier only when its heartbeat has been seen. Opening it
    // before this flag is set would drop row 2 and move both interface modules up by one, so that
    // the tests would select the wrong devices.
    ASSERT_TRUE(waitFor([&] { return setup.link.hbNode07.load(); }));
  }
  // The channel is opened last in SetUp and closed first here, so the link is down before the
  // nodes it talks to stop. The base fixture goes last because the nodes were started on its bus.
  void TearDown() override {
    CloseCanChannel();
    for (trucksim::CanopenNode* n : std::initializer_list<trucksim::CanopenNode*>{&vm2, &amp, &steer, &pim, &tim})
      n->stop();
    vm.stop();
    BusFixture::TearDown();
  }
  std::string lib(const std::string& relative) { return (dir.root() / relative).string(); }
  // Makes missing parent folders first, since an output stream does not create them. The stream is
  // a temporary, so the file is flushed and closed when the statement ends and the dialog can read
  // it at once. An empty vector gives an empty file, which the refusal test uses.
  void write(const std::string& relative, const std::vector<std::uint8_t>& bytes) {
    fs::create_directories(fs::path(lib(relative)).parent_path());
    std::ofstream(lib(relative), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The cast is unchecked. It holds because the scripts run for IDD_PALLET_SOFTWARE, and the tests
  // open that dialog only as a CPalletSoftware.
  static CPalletSoftware& sw(CDialog& d) { return static_cast<CPalletSoftware&>(d); }
  static void selectRow(CDialog& d, int row) {
    static_cast<CListCtrl*>(d.GetDlgItem(IDC_PSW_DEVICES))->SetItemState(row, LVIS_SELECTED, LVIS_SELECTED);
  }
  static std::wstring cell(CDialog& d, int row, int column) {
    auto* l = static_cast<CListCtrl*>(d.GetDlgItem(IDC_PSW_DEVICES));
    return row < l->GetItemCount() ? std::wstring(LPCWSTR(l->GetItemText(row, column))) : L"<none>";
  }
  // An empty label asks for the folder item itself. The result is null when the folder or the
  // version is not in the tree.
  static HTREEITEM find(CTreeCtrl& t, const std::wstring& folder, const std::wstring& label) {
    for (HTREEITEM f = t.GetRootItem(); f; f = t.GetNextSiblingItem(f)) {
      if (std::wstring(LPCWSTR(t.GetItemText(f))) != folder) continue;
      if (label.empty()) return f;
      for (HTREEITEM c = t.GetChildItem(f); c; c = t.GetNextSiblingItem(c))
        if (std::wstring(LPCWSTR(t.GetItemText(c))) == label) return c;
    }
    return nullptr;
  }
  // Keeps the tree's own order, so the comparisons also check the order in which the dialog adds
  // the versions.
  static std::vector<std::wstring> children(CTreeCtrl& t, const std::wstring& folder) {
    std::vector<std::wstring> out;
    for (HTREEITEM c = t.GetChildItem(find(t, folder, L"")); c; c = t.GetNextSiblingItem(c))
      out.emplace_back(LPCWSTR(t.GetItemText(c)));
    return out;
  }
  static void select(CDialog& d, const std::wstring& folder, const std::wstring& label) {
    HTREEITEM item = find(sw(d).softwareTree, folder, label);
    // A failed ASSERT leaves only this helper. The script goes on with the selection it had
    // before, so later failures in the same test may follow from this one.
    ASSERT_TRUE(item) << std::string(label.begin(), label.end());
    sw(d).softwareTree.SelectItem(item);
  }

  w32::testing::TempDir dir{"truckpallet-software"};
  CPalletDlg setup;
  trucksim::PalletVm vm;
  trucksim::ProgramNode vm2{0x48};
  // The kind 'E' is what the dialog must find out by itself when the row is selected; the test
  // compares it with ampKind.
  trucksim::AmpNode amp{0x26, 'E'};
  trucksim::SteerNode steer;
  trucksim::AmpNode pim{0x11, 0}, tim{0x12, 0};
};

TEST_F(Software, RowsLabelsAndOneLoadPerRow) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
  // The vehicle manager's image as an S37 file, made by srec_cat.
  const auto vmImage = Pattern(889 * 2 + 7 * 3, 11);
  write("vm2.bin", vmImage);
  fs::create_directories(lib("Model905B"));
  // The image is placed at 0x00020000, and four-byte addresses make srec_cat write S3 records. The
  // load is later compared with the raw bytes, so the offset must not show up in the program the
  // node receives.
  ASSERT_EQ(std::system(("srec_cat " + lib("vm2.bin") + " -binary -offset 0x00020000 -execution-start-address=0 -o " +
                         lib("Model905B/905B0124.s37") + " -motorola -address-length=4 2>/dev/null")
                            .c_str()),
            0);
  vm2.setIdentity(0x0A19, 0, pallet::kTivaUnlockValue);
  const auto one = Pattern(100, 1), two = Pattern(300, 2);
  // The file starts with the two image lengths as 32-bit little-endian numbers: 100, then 0x2C +
  // 0x01 * 256 = 300. The images follow without a gap, in the same order.
  std::vector<std::uint8_t> cbf = {100, 0, 0, 0, 0x2C, 0x01, 0, 0};
  cbf.insert(cbf.end(), one.begin(), one.end());
  cbf.insert(cbf.end(), two.begin(), two.end());
  write("Model905B/905B80104.cbf", cbf);
  // The name carries everything the tree shows: 905B is the model, 8 the device type and 0103 the
  // version, and the ending .trk adds "UpLoad". One byte of content is enough because this file is
  // listed and deleted but not loaded.
  write("Model905B/905B80103.trk", {1});
  write("Model905B/905B0120.fsp", {1});
  write("Model906A/906A80200.cbf", {1});
  const auto bsl = Pattern(500, 3);
  write("Model905B/905BC0102.bsl", bsl);
  // Two valid records. The first counts 6 bytes: two of address, three of data and the checksum.
  // 06+00+00+01+02+03 is 0x0C, and its complement is F3. The end record is sent as well, which is
  // why the steer amplifier must hold two records afterwards.
  std::ofstream(lib("Model905B/905B9V426.s19")) << "S1060000010203F3\nS9030000FC\n";
  write("development/T1234.cbf", {1});
  // A file with a foreign ending must not appear in the tree, even in the development folder,
  // where names need not follow the model pattern.
  write("development/readme.txt", {1});

  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    // The rows and the versions each device reported.
    EXPECT_EQ(cell(d, 0, 0), L"Durezev Adudaze");
    EXPECT_EQ(cell(d, 0, 1), L"123");
    EXPECT_EQ(cell(d, 1, 0), L"Power Amplifier");
    EXPECT_EQ(cell(d, 1, 1), L"01.5");
    EXPECT_EQ(cell(d, 2, 1), L"V426");
    EXPECT_EQ(cell(d, 3, 0), L"Platform Interface Module");
    EXPECT_EQ(cell(d, 3, 1), L"1.2");
    EXPECT_EQ(cell(d, 4, 1), L"3.4");
    EXPECT_TRUE(IsVisible(&d, IDC_PSW_TREE));
    EXPECT_TRUE(messages.take().empty());

    // The power amplifier: the truck's model folder selected and expanded.
    selectRow(d, 1);
    EXPECT_EQ(sw(d).ampKind, 'E');
    auto& tree = sw(d).softwareTree;
    EXPECT_EQ(children(tree, L"Model905B"), (std::vector<std::wstring>{L"01.04", L"01.03UpLoad"}));
    EXPECT_EQ(children(tree, L"Model906A"), std::vector<std::wstring>{L"02.00"});
    EXPECT_EQ(children(tree, L"development"), std::vector<std::wstring>{L"T1234"});
    EXPECT_EQ(std::wstring(LPCWSTR(tree.GetItemText(tree.GetSelectedItem()))), L"Model905B");
    EXPECT_TRUE(IsVisible(&d, IDC_PSW_UPLOAD));
    select(d, L"Model905B", L"01.03UpLoad");
    // For the power amplifier the point is taken out of the label. The interface modules keep it,
    // as the "01.02" further down shows.
    EXPECT_EQ(GetText(&d, IDC_PSW_SELECTED), L"0103UpLoad");
    EXPECT_EQ(sw(d).selectedPath, "\\905B80103.trk");
    select(d, L"development", L"T1234");
    EXPECT_EQ(sw(d).selectedPath, "\\T1234.cbf");
    // The development folder belongs to no model, so no model code is taken from its name.
    EXPECT_EQ(sw(d).folderModelCode, 0);
    // A folder empties the version: Load asks for one.
    select(d, L"Model906A", L"");
    EXPECT_EQ(GetText(&d, IDC_PSW_SELECTED), L"");
    Click(&d, IDC_PSW_LOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please select a software version"});

    select(d, L"Model905B", L"01.04");
    EXPECT_EQ(GetText(&d, IDC_PSW_SELECTED), L"0104");
    Click(&d, IDC_PSW_LOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please re-key to restart truck\nSelect OK after restart"});
    ASSERT_EQ(amp.images().size(), 2u);
    EXPECT_EQ(amp.images()[0], one);
    EXPECT_EQ(amp.images()[1], two);
    EXPECT_EQ(sw(d).softwareLoaded, 1);

    // The interface modules.
    selectRow(d, 3);
    EXPECT_FALSE(IsVisible(&d, IDC_PSW_UPLOAD));
    EXPECT_EQ(children(tree, L"Model905B"), std::vector<std::wstring>{L"01.02"});
    select(d, L"Model905B", L"01.02");
    EXPECT_EQ(GetText(&d, IDC_PSW_SELECTED), L"01.02");
    EXPECT_EQ(sw(d).selectedPath, "\\905BC0102.bsl");
    Click(&d, IDC_PSW_LOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please re-key to restart truck\nSelect OK after restart"});
    ASSERT_EQ(pim.images().size(), 1u);
    EXPECT_EQ(pim.images()[0], bsl);
    selectRow(d, 4);
    select(d, L"Model905B", L"01.02");
    Click(&d, IDC_PSW_LOAD);
    // Empties the collected texts, so that the steer amplifier's check sees only its own messages.
    messages.take();
    ASSERT_EQ(tim.images().size(), 1u);

    // The steer amplifier.
    selectRow(d, 2);
    EXPECT_EQ(children(tree, L"Model905B"), std::vector<std::wstring>{L"V426"});
    select(d, L"Model905B", L"V426");
    EXPECT_EQ(sw(d).selectedPath, "\\905B9V426.s19");
    // Click returns only when the load is over, and the load waits for the steer amplifier to come
    // back. The re-key must therefore come from a second thread, which is joined before its
    // results are checked.
    std::thread rekey([&] {  // the truck re-keyed while the notice is up
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      steer.rekey();
    });
    Click(&d, IDC_PSW_LOAD);
    rekey.join();
    auto texts = messages.take();
    EXPECT_EQ(texts, (std::vector<std::string>{"Handle must be re-learned!",
                                               "Please re-key to restart truck\nSelect OK after restart"}));
    EXPECT_EQ(steer.records().size(), 2u);
    // The load must not leave this setting on, because the vehicle manager's load that follows
    // uses the same link.
    EXPECT_FALSE(setup.link.acceptAnySdoReply);

    // The vehicle manager of the second generation: its ".s37" files and packages.
    selectRow(d, 0);
    EXPECT_FALSE(IsVisible(&d, IDC_PSW_UPLOAD));
    EXPECT_EQ(children(tree, L"Model905B"), (std::vector<std::wstring>{L"124", L"120pkg"}));
    SaveScreenshot(&d, L"pallet_software");
    select(d, L"Model905B", L"124");
    EXPECT_EQ(sw(d).selectedPath, "\\905B0124.s37");
    messages.answers = {IDYES};
    Click(&d, IDC_PSW_LOAD);
    texts = messages.take();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].rfind("Load VM with ", 0), 0u);
    EXPECT_EQ(vm2.program(), vmImage);
    EXPECT_EQ(setup.modelText, "905B");

    // Delete a version from the library.
    selectRow(d, 1);
    select(d, L"Model905B", L"01.03UpLoad");
    // Only the first question has a prepared answer. The second click meets an empty queue, gets
    // the default answer and deletes the file.
    messages.answers = {IDCANCEL};
    Click(&d, IDC_PSW_DELETE);
    EXPECT_TRUE(fs::exists(lib("Model905B/905B80103.trk")));
    Click(&d, IDC_PSW_DELETE);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Delete Version 0103UpLoad", "Delete Version 0103UpLoad"}));
    EXPECT_FALSE(fs::exists(lib("Model905B/905B80103.trk")));
    EXPECT_EQ(children(tree, L"Model905B"), std::vector<std::wstring>{L"01.04"});
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.softwareLoaded, 1);
}

// A load file the loader refuses leaves the truck as it was: the file is
// read and checked before the amplifiers' communication is stopped, and
// the truck is not restarted after it.
TEST_F(Software, ARefusedFileStopsNoCommunication) {
  // The two lengths are 0 and 4, followed by the four bytes of the second image. The file is
  // complete in itself, but its first image is empty.
  write("Model905B/905B80104.cbf", {0, 0, 0, 0, 4, 0, 0, 0, 1, 2, 3, 4});
  write("Model905B/905BC0102.bsl", {});
  struct Case {
    const char* what;
    int row;
    const wchar_t* label;
  };
  const Case cases[] = {{"power amplifier, an empty first image", 1, L"01.04"},
                        {"platform interface module, an empty file", 3, L"01.02"},
                        {"tractor interface module, an empty file", 4, L"01.02"}};
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      selectRow(d, c.row);
      select(d, L"Model905B", c.label);
      Click(&d, IDC_PSW_LOAD);
      EXPECT_EQ(messages.take(), std::vector<std::string>{"The software load file holds no software."});
      // The simulated vehicle manager works on these fields from its own side, so they are read
      // under its lock. The lock ends with each pass of the loop, before the next load needs the
      // vehicle manager.
      std::lock_guard<std::mutex> lock(vm.lock());
      EXPECT_FALSE(vm.ampCommStopped);
      EXPECT_EQ(vm.bootRequests, 0);
    }
    SaveScreenshot(&d, L"pallet_software_refused");
    for (trucksim::CanopenNode* n : std::initializer_list<trucksim::CanopenNode*>{&amp, &pim, &tim}) {
      EXPECT_TRUE(n->writes().empty()) << int(n->node());
      EXPECT_TRUE(n->nmtCommands().empty()) << int(n->node());
    }
    EXPECT_EQ(sw(d).softwareLoaded, 0);
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

TEST_F(Software, UploadCopyFolderAndOverwrite) {
  const auto one = Pattern(64, 5), two = Pattern(200, 6);
  amp.setDomain(0x332A, 1, one);
  amp.setDomain(0x332A, 2, two);
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    Click(&d, IDC_PSW_UPLOAD);
    EXPECT_EQ(messages.take(), std::vector<std::string>{"Please select a device"});
    selectRow(d, 1);
    // Sets the version by hand, so that the question and the file name can be foretold: "01.05"
    // becomes 905B80105.trk.
    sw(d).powerAmpVersion = "01.05";
    Click(&d, IDC_PSW_UPLOAD);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Upload version 01.05 from PA",
                                                         "Please re-key to restart truck\nSelect OK after restart"}));
    const std::string file = lib("Model905B/905B80105.trk");
    ASSERT_TRUE(fs::exists(file));  // the folder was made for it
    const auto size = fs::file_size(file);
    // The copy holds more than the 64 + 200 = 264 bytes of the two images.
    EXPECT_GT(size, one.size() + two.size());
    EXPECT_EQ(children(sw(d).softwareTree, L"Model905B"), std::vector<std::wstring>{L"01.05UpLoad"});
    // No to the overwrite question leaves the file as it is.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "kept";
    // The answers are used in order: OK to the upload itself, No to the overwrite. No re-key
    // message follows, so a declined overwrite ends the upload there, and the file keeps the 4
    // bytes of "kept".
    messages.answers = {IDOK, IDNO};
    Click(&d, IDC_PSW_UPLOAD);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Upload version 01.05 from PA",
                                                         "File 905B80105.trk already exists. Overwrite?"}));
    EXPECT_EQ(fs::file_size(file), 4u);
    // Without a model text nothing happens at all.
    setup.modelText.clear();
    Click(&d, IDC_PSW_UPLOAD);
    EXPECT_TRUE(messages.take().empty());
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  dlg.DoModal();
}

TEST_F(Software, NoReportedDevicesAndNoSteerHeartbeat) {
  setup.info.blockDevices = 0;
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    // The device table still has its five entries; the count of 0 alone cuts the list down to one
    // row.
    EXPECT_EQ(static_cast<CListCtrl*>(d.GetDlgItem(IDC_PSW_DEVICES))->GetItemCount(), 1);
    Click(&d, IDC_PSW_LOAD);
    Click(&d, IDC_PSW_DELETE);
    Click(&d, IDC_PSW_INSTALL);
    EXPECT_EQ(messages.take(), (std::vector<std::string>{"Please select a device.", "Please select a device",
                                                         "Please select a device to install software."}));
    // No model folder holds the truck's model and there is no development
    // folder: the first folder is only expanded.
    write("Model906A/906A0100.s37", {1});
    // The files may be written while the dialog is open because the tree is filled when the row is
    // selected, which happens only afterwards.
    write("Model906B/906B0100.s37", {1});
    selectRow(d, 0);
    auto& tree = sw(d).softwareTree;
    HTREEITEM first = tree.GetRootItem();
    ASSERT_TRUE(first);
    EXPECT_TRUE(tree.GetItemState(first, TVIS_EXPANDED) & TVIS_EXPANDED);
    EXPECT_FALSE(tree.GetItemState(tree.GetNextSiblingItem(first), TVIS_EXPANDED) & TVIS_EXPANDED);
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  dlg.DoModal();

  setup.info.blockDevices = 3;
  setup.link.hbNode07 = false;
  steer.setHeartbeat(0);
  Pump(100);
  // Cleared a second time because a heartbeat sent before the steer amplifier went quiet can still
  // arrive during Pump and set the flag again.
  setup.link.hbNode07 = false;
  setup.info.devices.push_back({'C', 0x13, "Other Module"});
  setup.link.minSdoWaitMs = 0;  // no module 0x13 answers: the requests' own time
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    EXPECT_EQ(static_cast<CListCtrl*>(d.GetDlgItem(IDC_PSW_DEVICES))->GetItemCount(), 5);
    EXPECT_EQ(cell(d, 2, 0), L"Platform Interface Module");  // no steer amplifier row
    EXPECT_EQ(cell(d, 4, 0), L"Other Module");
    EXPECT_EQ(cell(d, 4, 1), L"");
    // The modules keep their own kinds behind the missing row.
    selectRow(d, 3);
    // Row 3 is the tractor module here but row 4 when the steer amplifier is listed, so the device
    // kind cannot be taken from the row number.
    EXPECT_EQ(sw(d).selectedDevice, pallet::kRowTim);
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware again(&setup.link, &setup);
  again.DoModal();
}

TEST_F(Software, ModelTextFollowsOnlyASuccessfulVmLoad) {
  if (w32::testing::findProgram("srec_cat").empty()) GTEST_SKIP() << "no srec_cat (package srecord)";
  const auto vmImage = Pattern(7 * 40, 13);
  write("vm2.bin", vmImage);
  fs::create_directories(lib("Model906A"));
  ASSERT_EQ(std::system(("srec_cat " + lib("vm2.bin") + " -binary -offset 0x00020000 -execution-start-address=0 -o " +
                         lib("Model906A/906A0130.s37") + " -motorola -address-length=4 2>/dev/null")
                            .c_str()),
            0);
  vm2.setIdentity(0x0A19, 0, pallet::kTivaUnlockValue);
  // A load the user declines leaves the truck's model text; the folder's
  // other model closes the dialog after the re-key message all the same.
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    selectRow(d, 0);
    select(d, L"Model906A", L"130");
    EXPECT_EQ(sw(d).folderModelCode, 0x906A);
    messages.answers = {IDNO};
    Click(&d, IDC_PSW_LOAD);
  });
  CPalletSoftware declined(&setup.link, &setup);
  EXPECT_EQ(declined.DoModal(), IDOK);
  EXPECT_EQ(setup.modelText, "905B");
  EXPECT_EQ(declined.softwareLoaded, 0);
  // Drops the declined run's messages; otherwise the check on texts.back() below could not tell
  // the two runs apart.
  messages.take();
  // Loaded from another model's folder: the truck takes that model.
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    selectRow(d, 0);
    select(d, L"Model906A", L"130");
    messages.answers = {IDYES};
    Click(&d, IDC_PSW_LOAD);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  const auto texts = messages.take();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), "Please re-key to restart truck\nSelect OK after restart");
  EXPECT_EQ(vm2.program(), vmImage);
  EXPECT_EQ(setup.modelText, "906A");
  EXPECT_EQ(dlg.softwareLoaded, 1);
}

TEST_F(Software, InstallRefillsTheTree) {
  w32::testing::TempDir source{"truckpallet-install"};
  // The source lies outside the library. The target folder Model905B does not exist yet; its name
  // matches the first four characters of the file name.
  const auto file = source.root() / "905B80106.cbf";
  std::ofstream(file, std::ios::binary) << "cbf";
  OnDialog(IDD_PALLET_SOFTWARE, [&](CDialog& d) {
    selectRow(d, 1);
    EXPECT_TRUE(children(sw(d).softwareTree, L"Model905B").empty());
    // The answer must be ready before the click, because the file dialog opens and closes within
    // it.
    AnswerFileDialog({file.wstring()});
    Click(&d, IDC_PSW_INSTALL);
    EXPECT_TRUE(fs::exists(lib("Model905B/905B80106.cbf")));
    EXPECT_EQ(children(sw(d).softwareTree, L"Model905B"), std::vector<std::wstring>{L"01.06"});
    AnswerFileDialog({});  // cancelled: nothing changes
    Click(&d, IDC_PSW_INSTALL);
    EXPECT_EQ(children(sw(d).softwareTree, L"Model905B"), std::vector<std::wstring>{L"01.06"});
    Click(&d, IDC_PSW_EXIT);
  });
  CPalletSoftware dlg(&setup.link, &setup);
  dlg.DoModal();
}

}  // namespace
