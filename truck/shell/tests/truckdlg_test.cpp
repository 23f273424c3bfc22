// The truck setup dialog against the simulated vehicle manager on the
// in-process serial port, with blocks made by the simulated truck's builder.
#include <gtest/gtest.h>

#include <trucksim/truck_data.h>
#include <trucksim/vm.h>

#include <filesystem>
#include <fstream>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/ErgIf.h"
#include "truck/shell/ShellGlobals.h"
#include "truck/tables/globals.h"
#include "truck/shell/TruckDlg.h"
#include "truck/shell/resource.h"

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
  // The check word's complement for the values in memory now.
  void StoreCheck() {
    OptionByte slots[3] = {{0x0920, vm.read(0x0920)}, {0x0921, vm.read(0x0921)}, {0x0930, vm.read(0x0930)}};
    const std::uint16_t sum =
        ConfigCheckSum(vm.word(link.erg.m_modelAddress), vm.word(0x0904), vm.read(0x0906), vm.read(0x0907),
                       vm.word(0x0900), slots, 3);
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
  const INT_PTR result = Run(dlg, [&](CDialog& d) {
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
  }, false);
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
  const INT_PTR result = Run(dlg, [&](CDialog& d) {
    SetText(&d, IDC_TS_SERIAL, L"12346");
    link.api.port.attach(nullptr);  // the truck stops answering
    try {
      dlg.SendChanges();
    } catch (CComm::CommErr&) {
      thrown = true;
    }
  }, false);
  EXPECT_TRUE(thrown);
  EXPECT_EQ(result, 0);
  const std::vector<std::wstring> texts = Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.back(), L"Connection lost.\nUnable to update truck with changes.");
}

TEST_F(TruckDlgTest, CheckSameTruck) {
  CTruckDlg dlg;
  const INT_PTR result = Run(dlg, [&](CDialog& d) {
    EXPECT_TRUE(dlg.CheckSameTruck());
    vm.setWord(0x0900, 999);
    EXPECT_FALSE(dlg.CheckSameTruck());
  }, false);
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

}  // namespace
