// The truck setup dialog against the simulated vehicle manager on the
// in-process serial port, with blocks made by the simulated truck's builder.
#include <gtest/gtest.h>

#include <cmath>

#include <trucksim/truck_data.h>
#include <trucksim/vm.h>

#include <filesystem>
#include <fstream>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/ErgIf.h"
#include "truck/shell/ConfigDlg.h"
#include "truck/shell/TruckDlg.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

class TruckDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    InstallLinkHooks();
    ASSERT_TRUE(link.Open());
    link.erg.m_modelAddress = 0x0FBA;  // where connecting finds it (256 KB flash)
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0, 0, ""},
                trucksim::BlockModel{0x5055, 0, 0, 100, "Z|", 0, 0, ""}};
    b.optionSlots = {0x0920, 0x0921, 0x0930};
    b.meters = {{0x0950, "6|Key Hours|"}};
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    vm.setWord(link.erg.m_modelAddress, 0x1038);
    vm.setWord(0x0900, 12345);
    vm.setWord(0x0904, 2015);
    vm.write(0x0906, 6);
    vm.write(0x0907, 15);
    vm.write(0x0920, 0x21);
    vm.write(0x0930, 0x20);  // sub-model 2 (S3)
    vm.setWord(0x0950, 0x0010);
    vm.setWord(0x0952, 0x0007);
    StoreCheck();
  }
  void TearDown() override {
    RemoveLinkHooks();
    link.comm.Close();
  }
  // A version 6 block whose model keeps OACH at 0x0924, the elevated height
  // at 0x0926 and the drawbar speed at 0x0928, all among the option slots.
  void InstallOachBlock() {
    b.version = 6;
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0x0924, 0x0926, ""}};
    b.optionSlots = {0x0920, 0x0921, 0x0930, 0x0924, 0x0925, 0x0926, 0x0927, 0x0928};
    b.drawbarAddress = 0x0928;
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  }
  // A version 7 block with a choice of two values under mask 0x0C of 0x0921
  // (Slow) and a numeric option of 1 to 200 in bits 4 to 11 of 0x0922 (20),
  // both among the option slots.
  void InstallOptionsBlock(const char* choice, const char* numeric) {
    b.version = 7;
    b.optionSlots = {0x0920, 0x0921, 0x0930, 0x0922, 0x0923};
    b.choices = {{0x0921, 0x0C, choice, "Slow|Fast|", "4|8|"}};
    b.numerics = {{numeric, 0x0922, 0x0FF0, 1, 200}};
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    vm.write(0x0921, 0x04);
    vm.write(0x0922, 0xA1);
    vm.write(0x0923, 0x4B);
    StoreCheck();
  }
  // Clicks into the edit with the pointer and types the text over what it
  // holds; true once the edit shows it.
  static bool TypeInto(CEdit& edit, const wchar_t* text) {
    CRect r;
    edit.GetWindowRect(&r);
    PointerClick(r.CenterPoint().x, r.CenterPoint().y);
    if (!WaitFor([&] { return CWnd::GetFocus() == &edit; })) return false;
    KeyStroke('A', false, true);
    KeyStroke(VK_DELETE);
    TypeKeys(text);
    return WaitFor([&] {
      CString now;
      edit.GetWindowText(now);
      return now == text;
    });
  }
  // The check word's complement for the values in memory now.
  void StoreCheck() {
    std::vector<OptionByte> slots;
    for (std::uint16_t a : b.optionSlots) slots.push_back({a, vm.read(a)});
    const std::uint16_t sum =
        ConfigCheckSum(vm.word(link.erg.m_modelAddress), vm.word(0x0904), vm.read(0x0906), vm.read(0x0907),
                       vm.word(0x0900), slots.data(), static_cast<int>(slots.size()));
    vm.setWord(0x0910, static_cast<std::uint16_t>(~sum));
  }
  // Reads the truck and runs the dialog, the action inside it.
  // With exit, EXIT is clicked after the action (an action that ends the
  // dialog passes false).
  INT_PTR Run(CTruckDlg& dlg, std::function<void(CDialog&)> action, bool exit = true) {
    dlg.m_setup = TruckSetup{};
    EXPECT_TRUE(dlg.ReadTruckData());
    dlg.m_setup.ReadIdentity(link.erg, link.erg.m_modelAddress);
    dlg.LoadTruckValues();
    OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
      action(d);
      if (exit) Click(&d, IDC_TS_EXIT);
    });
    return dlg.DoModal();
  }

  LinkState state;
  SimulatedVmLink link;
  trucksim::VmModel& vm = link.vm;
  trucksim::TruckDataBuilder b;
};

TEST_F(TruckDlgTest, ShowsTheTruckAndSendsAnEdit) {
  CTruckDlg dlg;
  EXPECT_EQ(g_TruckDlg, &dlg);
  AnswerMessageBox(L"WRITE changes", IDOK);
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_TS_SOFTWARE_MODEL), L"1038");
        EXPECT_EQ(GetText(&d, IDC_TS_VERSION), L"09.05");
        EXPECT_EQ(GetText(&d, IDC_TS_SERIAL), L"12345");
        EXPECT_EQ(GetText(&d, IDC_TS_YEAR), L"2015");
        EXPECT_EQ(dlg.m_modelList.GetCurSel(), 2);
        EXPECT_EQ(dlg.m_optionList.GetCount(), 2);
        EXPECT_EQ(dlg.m_optionList.GetCheck(0), 1);  // bit 0 of 0x21
        EXPECT_EQ(dlg.m_optionList.GetCheck(1), 0);
        EXPECT_EQ(dlg.m_meterList.GetCount(), 1);
        EXPECT_TRUE(IsVisible(&d, IDC_TS_DIAGNOSTICS) == false);
        SaveScreenshot(&d, L"truck_setup");
        // Nothing changed yet.
        Click(&d, IDC_TS_SEND);
        // The serial and the sub-model S1 edited, then sent.
        vm.eepromWrites.clear();
        Select(&d, IDC_TS_MODEL_LIST, 0);
        SetText(&d, IDC_TS_SERIAL, L"12346");
        Click(&d, IDC_TS_SEND);
      },
      false);
  EXPECT_EQ(result, IDRETRY);
  const std::vector<std::wstring> texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"No changes detected.");
  std::vector<std::uint16_t> expected = {0x0900, 0x0901, 0x0930, 0x0910, 0x0911};
  EXPECT_EQ(vm.eepromWrites, expected);
  EXPECT_EQ(vm.word(0x0900), 12346);
  EXPECT_EQ(vm.read(0x0930), 0x00);
  // The stored check word holds for what the truck now holds.
  const std::uint16_t stored = vm.word(0x0910);
  StoreCheck();
  EXPECT_EQ(vm.word(0x0910), stored);
}

TEST_F(TruckDlgTest, ValidationTexts) {
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    SetText(&d, IDC_TS_YEAR, L"1997");
    Click(&d, IDC_TS_SEND);
    SetText(&d, IDC_TS_YEAR, L"2015");
    SetText(&d, IDC_TS_SERIAL, L"0");
    Click(&d, IDC_TS_SEND);
    SetText(&d, IDC_TS_SERIAL, L"12345");
  });
  const std::vector<std::wstring> texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Please select a valid year");
  EXPECT_EQ(texts[1], L"Please enter a valid Serial Number!");
}

// The serial number field as a user types into it: focus by a click, a
// number too large for the truck's 16-bit field refused when the field is
// left (Tab) with the number the truck holds shown again, and never written
// cut when SEND is clicked with it.
TEST_F(TruckDlgTest, ASerialNumberTheTruckCannotHoldIsRefusedAndNeverWritten) {
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    auto* serial = static_cast<CEdit*>(d.GetDlgItem(IDC_TS_SERIAL));
    ASSERT_TRUE(PointerClick(&d, IDC_TS_SERIAL));
    ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == serial; }));
    KeyStroke('A', false, true);  // Ctrl+A: the whole text is replaced
    TypeKeys(L"70000");
    ASSERT_TRUE(WaitFor([&] { return GetText(&d, IDC_TS_SERIAL) == L"70000"; }));
    KeyStroke(VK_TAB);
    ASSERT_TRUE(WaitFor([&] { return !Texts().empty(); }));
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Please enter a number less than 65535."});
    EXPECT_EQ(GetText(&d, IDC_TS_SERIAL), L"12345");  // the word the truck holds
    EXPECT_TRUE(WaitFor([&] { return CWnd::GetFocus() == serial; }));
    SaveScreenshot(&d, L"truck_setup_serial_refused");
    // Typed again and sent at once: refused, nothing written.
    shelltest::Script();
    SetText(&d, IDC_TS_SERIAL, L"70000");
    vm.eepromWrites.clear();
    Click(&d, IDC_TS_SEND);
    EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Please enter a number less than 65535."});
    EXPECT_TRUE(vm.eepromWrites.empty());
    SetText(&d, IDC_TS_SERIAL, L"12345");
  });
  EXPECT_EQ(vm.word(0x0900), 12345);
}

TEST_F(TruckDlgTest, SerialOfTheOrderPicker) {
  vm.setWord(link.erg.m_modelAddress, 0x5055);
  StoreCheck();
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_TS_SERIAL), L"92345");
    EXPECT_EQ(dlg.ParseSerialText(L"92345"), 12345u);
  });
}

TEST_F(TruckDlgTest, LinkLostWhileWritingEndsWithZero) {
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  bool thrown = false;
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        SetText(&d, IDC_TS_SERIAL, L"12346");
        link.api.port.attach(nullptr);  // the truck stops answering
        try {
          dlg.SendChanges();
        } catch (CComm::CommErr&) {
          thrown = true;
        }
      },
      false);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(result, 0);
  const std::vector<std::wstring> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), L"Connection lost.\nUnable to update truck with changes.");
}

TEST_F(TruckDlgTest, CheckSameTruck) {
  CTruckDlg dlg;
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        EXPECT_TRUE(dlg.CheckSameTruck());
        vm.setWord(0x0900, 999);
        EXPECT_FALSE(dlg.CheckSameTruck());
      },
      false);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Texts().back(), L"Different model or truck now connected.");
}

// The menu's way in: connect and read; a block that cannot be read offers
// the VM software dialog first.
TEST_F(TruckDlgTest, ConnectAndReadThenTheSoftwareDialogForABadBlock) {
  {
    CTruckDlg dlg;
    ASSERT_TRUE(dlg.ConnectAndRead());
    EXPECT_EQ(dlg.m_setup.truckModel, 0x1038);
    EXPECT_TRUE(dlg.m_setup.dataValid);
    EXPECT_EQ(dlg.m_versionDisplay, L"09.05");
    EXPECT_EQ(dlg.m_loadPattern, L"10380*.s19");
  }
  vm.write(vm.word(0x6000), 'Y');  // no end marker
  CTruckDlg dlg;
  bool offered = false;
  OnDialog(IDD_FLASH, [&](CDialog& d) {
    offered = true;
    EXPECT_EQ(GetText(&d, IDC_FLASH_CURRENT), L"VM 00.0");  // no block read
    Click(&d, IDC_FLASH_EXIT);
  });
  EXPECT_FALSE(dlg.ConnectAndRead());
  EXPECT_TRUE(offered);
  EXPECT_FALSE(dlg.SoftwareLoaded());
  EXPECT_EQ(dlg.SoftwareKind(), '?');
}

// A package chosen for the vehicle manager is refused with its message.
TEST_F(TruckDlgTest, APackageIsNotLoadedIntoTheVehicleManager) {
  w32::testing::TempDir dir{"truckshell-truckdlg"};
  g_ProgramFolder = dir.root().string();
  std::filesystem::create_directories(dir.root() / "model1038");
  std::ofstream(dir.root() / "model1038" / "10380086.fsp") << "PK";
  CTruckDlg dlg;
  ASSERT_TRUE(dlg.ConnectAndRead());
  OnDialog(IDD_FLASH, [&](CDialog& d) {
    auto& flash = static_cast<CFlashDlg&>(d);
    for (HTREEITEM f = flash.m_tree.GetRootItem(); f; f = flash.m_tree.GetNextSiblingItem(f))
      for (HTREEITEM i = flash.m_tree.GetChildItem(f); i; i = flash.m_tree.GetNextSiblingItem(i))
        if (flash.m_tree.GetItemText(i) == L"VM 08.6 Pkg") flash.m_tree.SelectItem(i);
    EXPECT_EQ(flash.m_selectedFile, L"\\10380086.fsp");
    Click(&d, IDC_FLASH_LOAD);
  });
  EXPECT_FALSE(dlg.LoadSoftware());
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(), L"A software package cannot be loaded into the vehicle manager.");
}

// Load with the pointer and the keys: when the library holds no file of the
// version the truck runs (VM 09.05), the load first offers to upload it, Yes
// makes the upload copy in the truck's model folder, and the load asks
// "Continue with loading truck software version ..." (No: nothing loaded).
// With the copy there, only the question to continue is asked.
TEST_F(TruckDlgTest, ALoadOffersTheUploadOfThePresentSoftwareThenAsksToContinue) {
  w32::testing::TempDir dir{"truckshell-truckdlg-offer"};
  g_ProgramFolder = dir.root().string();
  std::filesystem::create_directories(dir.root() / "Model1038");
  std::ofstream(dir.root() / "Model1038" / "10380096.s19") << "S9030000FC\n";
  const std::filesystem::path copy = dir.root() / "Model1038" / "103800905.trk";
  const std::wstring offer = L"A load file for the version of software currently on the truck was not found.";
  const std::wstring proceed = L"Continue with loading truck software version VM 09.6?";
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "the copy in the library" : "no file of the truck's version");
    shelltest::Script();
    AnswerMessageBox(offer, IDYES);
    AnswerMessageBox(proceed, IDNO);
    CTruckDlg dlg;
    ASSERT_TRUE(dlg.ConnectAndRead());
    vm.erasedSectors.clear();
    OnDialog(IDD_FLASH, [&](CDialog& flash) {
      auto* tree = static_cast<CTreeCtrl*>(FindControl(&flash, IDC_FLASH_TREE));
      ASSERT_TRUE(PointerClick(&flash, IDC_FLASH_TREE));
      KeyStroke(VK_HOME);
      KeyStroke(VK_DOWN);
      ASSERT_TRUE(WaitFor([&] { return GetText(&flash, IDC_FLASH_SELECTED) == L"VM 09.6"; }));
      tree->EnsureVisible(tree->GetSelectedItem());
      if (!copied) SaveScreenshot(&flash, L"truck_software_before_the_offer");
      ASSERT_TRUE(PointerClick(&flash, IDC_FLASH_LOAD));
      ASSERT_TRUE(WaitFor([&] { return !flash.ContinueModal(); }));
    });
    EXPECT_FALSE(dlg.LoadSoftware());
    const std::vector<std::wstring> texts = Texts();
    ASSERT_EQ(texts.size(), copied ? 1u : 2u);
    if (!copied) {
      EXPECT_EQ(texts[0], offer + L"\nUpload truck software version VM 09.05 into the library before loading?");
    }
    EXPECT_EQ(texts.back(), proceed);
    EXPECT_TRUE(std::filesystem::exists(copy));
    EXPECT_TRUE(vm.erasedSectors.empty());  // nothing loaded
  }
}

// Choice and numeric options: the drop-down shows the truck's choice, the
// edit the masked and shifted word; edits go back under their masks only.
TEST_F(TruckDlgTest, ChoiceAndNumericOptionsAreEditedInTheList) {
  InstallOptionsBlock("Speed", "Delay");
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        ASSERT_EQ(dlg.m_optionList.GetCount(), 4);
        ASSERT_NE(dlg.m_optionList.ComboOf(0), nullptr);
        EXPECT_EQ(dlg.m_optionList.ComboOf(0)->GetCurSel(), 0);
        CString text;
        dlg.m_optionList.EditOf(0)->GetWindowText(text);
        EXPECT_EQ(text, L"20");
        SaveScreenshot(&d, L"truck_setup_options");
        // A value out of range is refused when the field is left.
        dlg.m_optionList.EditOf(0)->SetFocus();
        dlg.m_optionList.EditOf(0)->SetWindowText(L"250");
        d.GetDlgItem(IDC_TS_SERIAL)->SetFocus();
        Pump();
        dlg.m_optionList.EditOf(0)->SetWindowText(L"35");
        dlg.m_optionList.ComboOf(0)->SetCurSel(1);
        vm.eepromWrites.clear();
        Click(&d, IDC_TS_SEND);
      },
      false);
  EXPECT_EQ(result, IDRETRY);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0], L"Please enter a value >=  1 and <= 200");
  EXPECT_EQ(vm.read(0x0921), 0x08);  // Fast under mask 0x0C
  EXPECT_EQ(vm.read(0x0922), 0xA2);  // 35 = 0x23 in bits 4 to 11, the other bits kept
  EXPECT_EQ(vm.read(0x0923), 0x3B);
  EXPECT_EQ(vm.read(0x0920), 0x21);  // unchanged: not written
  for (std::uint16_t a : vm.eepromWrites) EXPECT_NE(a, 0x0920);
}

TEST_F(TruckDlgTest, AChoiceWithoutMatchingValueMustBeMadeBeforeSending) {
  b.version = 7;
  b.choices = {{0x0921, 0x0C, "Speed", "Slow|Fast|", "4|8|"}};
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  vm.write(0x0921, 0x0C);  // 12: none of the values
  StoreCheck();
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    EXPECT_EQ(dlg.m_optionList.ComboOf(0)->GetCurSel(), -1);
    Click(&d, IDC_TS_SEND);
  });
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0], L"Please make a selection for Speed");
}

// The option list as a user works it: a click on a line's check box ticks
// that line (the first click, and again to untick), and the keyboard focus
// stays in the list; a click on the drop-down's line opens its own list.
TEST_F(TruckDlgTest, AClickOnAnOptionsCheckBoxTicksThatLine) {
  b.version = 7;
  b.optionSlots = {0x0920, 0x0921, 0x0930, 0x0922, 0x0923};
  b.choices = {{0x0921, 0x0C, "Travel Speed", "Slow|Fast|", "4|8|"}};
  b.numerics = {{"Delay", 0x0922, 0x0FF0, 1, 200}};
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  vm.write(0x0920, 0x00);  // Horn and Lights off
  vm.write(0x0921, 0x04);
  StoreCheck();
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    COptions& list = dlg.m_optionList;
    ASSERT_EQ(list.GetCount(), 4);
    ASSERT_EQ(list.GetCheck(1), 0);
    // Where the lines are drawn: the combo box sits on its line once painted.
    ASSERT_TRUE(WaitFor([&] {
      CRect combo, line;
      list.ComboOf(0)->GetWindowRect(&combo);
      list.GetItemRect(2, &line);
      list.ClientToScreen(&line);
      return combo.top >= line.top - 1 && combo.top <= line.top + 2;
    }));
    SaveScreenshot(&d, L"truck_setup_options_before");
    auto clickBox = [&](int line) {
      CRect r;
      list.GetItemRect(line, &r);
      list.ClientToScreen(&r);
      PointerClick(r.left + 8, (r.top + r.bottom) / 2);
    };
    for (const int want : {1, 0}) {
      SCOPED_TRACE(want);
      clickBox(1);  // "Lights"
      EXPECT_TRUE(WaitFor([&] { return list.GetCheck(1) == want; }, 3000));
      EXPECT_EQ(list.GetCheck(0), 0);  // "Horn" untouched
      EXPECT_EQ(CWnd::GetFocus(), &list) << (CWnd::GetFocus() ? CWnd::GetFocus()->GetDlgCtrlID() : -1);
      EXPECT_EQ(list.ComboOf(0)->GetDroppedState(), FALSE);
    }
    clickBox(1);
    EXPECT_TRUE(WaitFor([&] { return list.GetCheck(1) == 1; }, 3000));
    // A click on a line's name toggles it too, once.
    CRect horn;
    list.GetItemRect(0, &horn);
    list.ClientToScreen(&horn);
    PointerClick(horn.left + 60, (horn.top + horn.bottom) / 2);
    EXPECT_TRUE(WaitFor([&] { return list.GetCheck(0) == 1; }, 3000));
    EXPECT_EQ(list.GetCheck(1), 1);
    SaveScreenshot(&d, L"truck_setup_options_clicked");
  });
}

// Meter edits: commas dropped, a value above the meter's digits refused as
// typed, only the changed word written.
TEST_F(TruckDlgTest, MeterEditsWriteOnlyTheChangedWords) {
  b.meters = {{0x0950, "8|Key Hours|"}};
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  StoreCheck();
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  Run(
      dlg,
      [&](CDialog& d) {
        CEdit* edit = dlg.m_meterList.EditOf(0);
        ASSERT_NE(edit, nullptr);
        CString text;
        edit->GetWindowText(text);
        EXPECT_EQ(text, L"1048583");  // 0x0010 * 65536 + 7
        edit->SetFocus();
        edit->SetWindowText(L"123456789");
        edit->SetWindowText(L"1,048,590");
        vm.eepromWrites.clear();
        Click(&d, IDC_TS_SEND);
      },
      false);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0], L"Please enter a value less than 100000000.");
  EXPECT_EQ(vm.word(0x0950), 0x0010);
  EXPECT_EQ(vm.word(0x0952), 14);
  std::vector<std::uint16_t> meterWrites;
  for (std::uint16_t a : vm.eepromWrites)
    if (a >= 0x0950 && a <= 0x0953) meterWrites.push_back(a);
  EXPECT_EQ(meterWrites, (std::vector<std::uint16_t>{0x0952, 0x0953}));
}

// Key Hours as a technician types them, with the keys, then SEND clicked:
// a whole number with blanks around it is read (the one number reader) and
// written; any other text is refused naming the meter, the dialog stays,
// and nothing of the meter is written.
TEST_F(TruckDlgTest, KeyHoursTextIsReadOrRefusedNamingTheMeter) {
  const struct {
    const wchar_t* typed;
    const wchar_t* refusal;  // nullptr: taken and written
    std::uint16_t high, low;
  } cases[] = {
      {L" 5 ", nullptr, 0, 5},
      {L"-0", nullptr, 0, 0},
      {L"1.5", L"Key Hours: 1.5 is not a whole number.", 0x0010, 0x0007},
      {L"0x10", L"Key Hours: \"0x10\" is not a number.", 0x0010, 0x0007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(shelltest::Narrow(c.typed));
    shelltest::Script();
    AnswerMessageBox(L"WRITE changes", IDOK);
    vm.setWord(0x0950, 0x0010);
    vm.setWord(0x0952, 0x0007);
    CTruckDlg dlg;
    const INT_PTR result = Run(
        dlg,
        [&](CDialog& d) {
          CEdit* edit = dlg.m_meterList.EditOf(0);
          ASSERT_NE(edit, nullptr);
          ASSERT_TRUE(TypeInto(*edit, c.typed));
          const std::size_t before = Texts().size();
          ASSERT_TRUE(PointerClick(&d, IDC_TS_SEND));
          ASSERT_TRUE(
              WaitFor([&] { return !d.ContinueModal() || Texts().size() > before + (c.refusal ? 0 : 1); }, 10000));
          if (!c.refusal) return;
          Pump(0);
          EXPECT_TRUE(d.ContinueModal());
          EXPECT_EQ(Texts().back(), c.refusal);
          EXPECT_EQ(CWnd::GetFocus(), edit);
          if (std::wstring(c.typed) == L"1.5") SaveScreenshot(&d, L"truck_setup_key_hours_refused");
          if (d.ContinueModal()) Click(&d, IDC_TS_EXIT);
        },
        false);
    EXPECT_EQ(result, c.refusal ? IDOK : IDRETRY);
    EXPECT_EQ(vm.word(0x0950), c.high);
    EXPECT_EQ(vm.word(0x0952), c.low);
  }
}

// A Lift Delay typed outside its range is refused when SEND is clicked; EXIT
// clicked next closes the setup without sending (the refusal, which leaving
// the field shows, does not hold EXIT back until the field is mended).
TEST_F(TruckDlgTest, ARefusedLiftDelayDoesNotKeepExitFromClosing) {
  InstallOptionsBlock("Travel Speed", "Lift Delay");
  CTruckDlg dlg;
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        // The line's edit is placed on it when the list is painted.
        COptions& list = dlg.m_optionList;
        ASSERT_TRUE(WaitFor([&] { return list.EditOf(0) && list.EditOf(0)->IsWindowVisible(); }));
        ASSERT_TRUE(TypeInto(*list.EditOf(0), L"500"));
        ASSERT_TRUE(PointerClick(&d, IDC_TS_SEND));
        ASSERT_TRUE(WaitFor([&] { return !Texts().empty(); }));
        Pump(0);
        EXPECT_EQ(Texts().front(), L"Please enter a value >=  1 and <= 200");
        SaveScreenshot(&d, L"truck_setup_lift_delay_refused");
        vm.eepromWrites.clear();
        const std::size_t before = Texts().size();
        ASSERT_TRUE(PointerClick(&d, IDC_TS_EXIT));
        if (!WaitFor([&] { return !d.ContinueModal(); }, 10000)) {
          ADD_FAILURE() << "EXIT did not close the setup";
          d.EndDialog(IDABORT);
        }
        // No refusal on the way out: a box there takes the click that EXIT
        // needs, and the setup could not be left until the field is mended.
        const std::vector<std::wstring> after = Texts();
        EXPECT_EQ(std::vector<std::wstring>(after.begin() + std::ptrdiff_t(before), after.end()),
                  std::vector<std::wstring>{});
      },
      false);
  EXPECT_EQ(result, IDOK);
  EXPECT_TRUE(vm.eepromWrites.empty());
  EXPECT_EQ(vm.read(0x0922), 0xA1);
  EXPECT_EQ(vm.read(0x0923), 0x4B);
}

// OACH, elevated height and drawbar speed go into their option bytes.
TEST_F(TruckDlgTest, OachElevatedHeightAndDrawbarFields) {
  InstallOachBlock();
  vm.setWord(0x0924, 0);  // no OACH yet
  vm.setWord(0x0926, 250);
  vm.write(0x0928, 0x80 | 40);
  StoreCheck();
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        EXPECT_TRUE(IsVisible(&d, IDC_TS_OACH));
        EXPECT_EQ(GetText(&d, IDC_TS_OACH), L"");
        EXPECT_EQ(GetText(&d, IDC_TS_ELEV), L"250");
        EXPECT_EQ(GetText(&d, IDC_TS_DRAWBAR), L"4");
        SaveScreenshot(&d, L"truck_setup_oach");
        Click(&d, IDC_TS_SEND);  // no OACH
        SetText(&d, IDC_TS_OACH, L"300");
        SetText(&d, IDC_TS_ELEV, L"290");
        Click(&d, IDC_TS_SEND);  // below the OACH
        SetText(&d, IDC_TS_ELEV, L"300");
        SetText(&d, IDC_TS_DRAWBAR, L"4.25");
        d.GetDlgItem(IDC_TS_DRAWBAR)->SetFocus();
        d.GetDlgItem(IDC_TS_SERIAL)->SetFocus();
        Pump();
        Click(&d, IDC_TS_SEND);
      },
      false);
  EXPECT_EQ(result, IDRETRY);
  const std::vector<std::wstring> texts = Texts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Please make a OACH selection!");
  EXPECT_EQ(texts[1], L"Please make a Elevated Height selection!");
  EXPECT_EQ(vm.read(0x0924), 0x01);  // 300, high byte first from data version 6
  EXPECT_EQ(vm.read(0x0925), 0x2C);
  EXPECT_EQ(vm.word(0x0926), 300);
  EXPECT_EQ(vm.read(0x0928), 0x80 | 42);  // 4.25 as tenths, bit 7 kept
}

// "nan" in the drag speed field passed its range check (every comparison
// with NaN is false) and SEND wrote 0.0 below the field's minimum. The field
// refuses it as it is left, and should the speed still be no number at SEND
// (a missed check), sending refuses it, naming the field, and writes nothing.
TEST_F(TruckDlgTest, ADragSpeedThatIsNoNumberIsRefusedAndNeverWritten) {
  InstallOachBlock();
  vm.setWord(0x0924, 300);
  vm.setWord(0x0926, 300);
  vm.write(0x0928, 0x80 | 40);
  StoreCheck();
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  Run(
      dlg,
      [&](CDialog& d) {
        for (const wchar_t* typed : {L"nan", L"inf", L"4x", L"1e1"}) {
          SetText(&d, IDC_TS_DRAWBAR, typed);
          d.GetDlgItem(IDC_TS_DRAWBAR)->SetFocus();
          d.GetDlgItem(IDC_TS_SERIAL)->SetFocus();
          Pump();
          EXPECT_EQ(GetText(&d, IDC_TS_DRAWBAR), L"4") << typed;
        }
        EXPECT_EQ(static_cast<CTruckDlg&>(d).m_setup.dragSpeed, 4.0);
        static_cast<CTruckDlg&>(d).m_setup.dragSpeed = std::nan("");
        vm.eepromWrites.clear();
        Click(&d, IDC_TS_SEND);
        EXPECT_TRUE(vm.eepromWrites.empty());
        d.EndDialog(IDCANCEL);
      },
      false);
  const std::vector<std::wstring> texts = Texts();
  ASSERT_EQ(texts.size(), 5u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(texts[std::size_t(i)], L"Enter a number between 3.5 and 8.");
  EXPECT_EQ(texts[4], L"Drawbar Drag Speed (tenths): nan is not a finite number.");
  EXPECT_EQ(vm.read(0x0928), 0x80 | 40);
}

// Without meters the configuration items take their place in the dialog.
class TruckConfigTest : public TruckDlgTest {
 protected:
  void SetUp() override {
    TruckDlgTest::SetUp();
    b.meters = {};
    b.configItems = {{0x0940, 0x30, 1, 0, 0, "Mode", "Off|Low|High|", "0|16|32|0"},
                     {0x0942, 0xFF, 2, 0, 0, "Top speed", "0|25.5|0.5|10|", "100"},
                     {0x0960, 0, 5, 16, 0, "Tables", "dat", ""}};
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    vm.write(0x0940, 0x5A);  // Low under mask 0x30
    vm.write(0x0942, 123);
    for (int i = 0; i < 16; ++i) vm.write(static_cast<std::uint16_t>(0x0960 + i), static_cast<std::uint8_t>(0xA0 + i));
    StoreCheck();
  }
};

TEST_F(TruckConfigTest, ItemsAreEditedAndSentInPlaceOfTheMeters) {
  CTruckDlg dlg;
  AnswerMessageBox(L"WRITE changes", IDOK);
  const INT_PTR result = Run(
      dlg,
      [&](CDialog& d) {
        EXPECT_EQ(GetText(&d, IDC_TS_METERS_LABEL), L"Configuration:");
        EXPECT_FALSE(IsVisible(&d, IDC_TS_METERS));
        ASSERT_EQ(dlg.m_configList.GetCount(), 3);
        EXPECT_EQ(dlg.m_configList.ComboOf(0)->GetCurSel(), 1);
        CString text;
        dlg.m_configList.EditOf(1)->GetWindowText(text);
        EXPECT_EQ(text, L"12.3");
        EXPECT_EQ(dlg.m_configList.ComboOf(2)->GetCount(), 3);
        SaveScreenshot(&d, L"truck_setup_configuration");
        // 2.3 is not a step of 0.5: refused when the field is left, the value read shown again.
        dlg.m_configList.EditOf(1)->SetFocus();
        dlg.m_configList.EditOf(1)->SetWindowText(L"2.3");
        d.GetDlgItem(IDC_TS_SERIAL)->SetFocus();
        Pump();
        dlg.m_configList.EditOf(1)->GetWindowText(text);
        EXPECT_EQ(text, L"12.3");
        dlg.m_configList.EditOf(1)->SetWindowText(L"12.36");
        dlg.m_configList.ComboOf(0)->SetCurSel(2);
        Click(&d, IDC_TS_SEND);
      },
      false);
  EXPECT_EQ(result, IDRETRY);
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts()[0], L"Please enter a value between 0.0 and 25.5 in steps of 0.5");
  EXPECT_EQ(vm.read(0x0940), 0x6A);  // 32 under mask 0x30 over 0x5A
  EXPECT_EQ(vm.read(0x0942), 124);   // 12.36 x 10, rounded
  const std::uint16_t stored = vm.word(0x0910);
  StoreCheck();
  EXPECT_EQ(vm.word(0x0910), stored);
}

TEST_F(TruckConfigTest, DataBlockItemCopiesMemoryToAndFromFiles) {
  w32::testing::TempDir dir{"truckshell-config"};
  const std::string saved = (dir.root() / "saved.dat").string();
  const std::string shorter = (dir.root() / "short.dat").string();
  std::ofstream(shorter, std::ios::binary) << std::string(15, 'x');
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    CComboBox* transfer = dlg.m_configList.ComboOf(2);
    auto closeUp = [&](int choice) {
      transfer->SetFocus();
      transfer->SetCurSel(choice);
      dlg.m_configList.SendMessage(WM_COMMAND, MAKEWPARAM(CListCfg::kComboId, CBN_CLOSEUP),
                                   reinterpret_cast<LPARAM>(transfer->m_hWnd));
    };
    AnswerFileDialog({std::wstring(saved.begin(), saved.end())});
    closeUp(1);
    EXPECT_EQ(transfer->GetCurSel(), 0);
    AnswerFileDialog({std::wstring(shorter.begin(), shorter.end())});
    closeUp(2);
    // The saved copy, changed, goes back byte by byte.
    {
      std::fstream f(saved, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(3);
      f.put(static_cast<char>(0x55));
    }
    AnswerMessageBox(L"Write data to truck from file", IDYES);
    AnswerFileDialog({std::wstring(saved.begin(), saved.end())});
    closeUp(2);
  });
  const std::vector<std::wstring> texts = Texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0].rfind(L"Success!\nTruck data read and saved to file ", 0), 0u);
  EXPECT_EQ(texts[1], L"File size does not match expected data size");
  EXPECT_EQ(texts[3], L"Success! Data written");
  std::ifstream in(saved, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), 0xA0);
  EXPECT_EQ(vm.read(0x0963), 0x55);
  EXPECT_EQ(vm.read(0x0964), 0xA4);
}

// With meters shown, the items are edited in the configuration dialog.
TEST_F(TruckConfigTest, TheConfigurationDialogSavesResetsAndAsksBeforeLeaving) {
  b.meters = {{0x0950, "6|Key Hours|"}};
  b.factoryDefaultsAddress = 0x0913;
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  CTruckDlg dlg;
  int opened = 0;
  OnDialog(IDD_CONFIG, [&](CDialog& c) {
    auto& config = static_cast<CConfig&>(c);
    ++opened;
    if (opened == 1) {
      EXPECT_EQ(config.m_list.GetCount(), 3);
      SaveScreenshot(&c, L"truck_configuration");
      config.m_list.ComboOf(0)->SetCurSel(2);
      AnswerMessageBox(L"Changes have not been saved!", IDNO);
      Click(&c, IDCANCEL);  // stays open
      EXPECT_EQ(config.m_list.ComboOf(0)->GetCurSel(), 2);
      // Reset answered No shows the truck's values again.
      AnswerMessageBox(L"IMPORTANT", IDNO);
      Click(&c, IDC_CFG_RESET);
      EXPECT_EQ(config.m_list.ComboOf(0)->GetCurSel(), 1);
      config.m_list.ComboOf(0)->SetCurSel(2);
      Click(&c, IDC_CFG_SAVE_EXIT);
    }
  });
  Run(dlg, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_TS_FACTORY_DEFAULTS), L"Configuration");
    Click(&d, IDC_TS_FACTORY_DEFAULTS);
  });
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(vm.read(0x0940), 0x6A);
}

// Enter and Tab move from one hosted edit to the next line's control.
TEST_F(TruckConfigTest, EnterAndTabMoveThroughTheHostedControls) {
  b.meters = {{0x0950, "8|Key Hours|"}, {0x0954, "8|Travel Hours|"}};
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    CEdit* first = dlg.m_meterList.EditOf(0);
    first->SetFocus();
    PressKey(first, VK_RETURN);
    EXPECT_EQ(CWnd::GetFocus(), dlg.m_meterList.EditOf(1));
    EXPECT_EQ(dlg.m_meterList.GetCurSel(), 1);
  });
  CConfig config(dlg.m_setup.block.config);
  OnDialog(IDD_CONFIG, [&](CDialog& c) {
    auto& list = static_cast<CConfig&>(c).m_list;
    list.ComboOf(0)->SetFocus();
    PressKey(list.ComboOf(0), VK_TAB);
    EXPECT_EQ(CWnd::GetFocus(), list.EditOf(1));
    EXPECT_EQ(list.GetCurSel(), 1);
    // The next line is a data block: Tab goes on to the dialog.
    PressKey(list.EditOf(1), VK_TAB);
    EXPECT_NE(list.GetCurSel(), 2);
    Click(&c, IDCANCEL);
  });
  g_TruckDlg = &dlg;
  config.DoModal();
}

// A truck with connected devices: the power amplifier's button for the
// models that have one, the other devices' button in its place otherwise.
TEST_F(TruckDlgTest, ConnectedDevicesShowTheirButton) {
  struct Case {
    std::uint16_t model;
    int shown, hidden;
  } cases[] = {{0x1038, IDC_TS_OTHER_DEVICES, IDC_TS_POWER_AMP}, {0x1061, IDC_TS_POWER_AMP, IDC_TS_OTHER_DEVICES}};
  b.models.push_back(trucksim::BlockModel{0x1061, 0, 0, 100, "P|", 0, 0, ""});
  trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
  for (const Case& c : cases) {
    vm.setWord(link.erg.m_modelAddress, c.model);
    StoreCheck();
    CTruckDlg dlg;
    dlg.m_setup = TruckSetup{};
    ASSERT_TRUE(dlg.ReadTruckData());
    dlg.m_setup.ReadIdentity(link.erg, link.erg.m_modelAddress);
    dlg.LoadTruckValues();
    dlg.m_canConnections.table.devices.resize(1);
    OnDialog(IDD_TRUCK_SETUP, [&](CDialog& d) {
      EXPECT_TRUE(IsVisible(&d, c.shown)) << std::hex << c.model;
      EXPECT_FALSE(IsVisible(&d, c.hidden)) << std::hex << c.model;
      if (c.shown == IDC_TS_OTHER_DEVICES) {
        CRect place(368, 220, 463, 236);
        d.MapDialogRect(&place);
        EXPECT_EQ(ControlRect(&d, IDC_TS_OTHER_DEVICES).top, place.top);
      }
      Click(&d, IDC_TS_EXIT);
    });
    dlg.DoModal();
  }
}

// A truck whose model is not known shows the scan field.
TEST_F(TruckDlgTest, AnUnknownTruckShowsTheScanField) {
  vm.setWord(link.erg.m_modelAddress, 0);
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    EXPECT_TRUE(IsVisible(&d, IDC_TS_SCAN));
    EXPECT_EQ(GetText(&d, IDC_TS_SCAN_LABEL), L"Scan Here:");
  });
}

}  // namespace
