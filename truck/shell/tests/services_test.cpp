// The truck setup dialog's service windows against the simulated vehicle
// manager on the in-process port: learn (live reads on a virtual clock),
// weight and height, the error log, the diagnostics button, the settings
// file, help, clearing the VM software and the device-software button.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <trucksim/diag_table.h>
#include <trucksim/truck_data.h>
#include <trucksim/vm.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "fake_comm.h"
#include "shell_env.h"
#include "truck/ErgIf.h"
#include "truck/shell/ConfigDb.h"
#include "truck/shell/Diagnostics.h"
#include "truck/shell/LearnDlg.h"
#include "truck/shell/Opr2600ErrLog.h"
#include "truck/shell/ServiceResource.h"
#include "truck/shell/ServiceTimers.h"
#include "truck/shell/TruckDlg.h"
#include "truck/shell/TruckServices.h"
#include "truck/shell/WeightHeightLimit.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// Each test shapes memory and the block builder first, then calls Run, which installs both, reads
// the truck into a setup dialog and shows it with the test's action inside. Changes to the builder
// made after that no longer reach the block, while direct writes to vm are seen at the next read.
// What the dialogs sent is judged afterwards by Writes and by the words left in memory.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shelltest::Script();
    InstallLinkHooks();
    ASSERT_TRUE(link.Open());
    link.erg.m_modelAddress = 0x0FBA;
    // The 0x30 bits of the byte at 0x0930 pick the name from the list: 0x00 gives S1 and 0x20
    // gives S3, as the refusals test uses it.
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0, 0, ""}};
    // 0x0930 is an option slot as well as the sub-model byte, so Install has to include its value
    // in the check sum.
    b.optionSlots = {0x0920, 0x0921, 0x0930};
    // The first address of an item holds its stored value, the second the live reading of the
    // handle. Lift starts with 10 stored at 0x0A40 and 100 live at 0x0A50.
    b.learnItems = {{"Lift", 0x0A40, 0x0A50}, {"Tilt", 0x0A41, 0x0A51}};
    b.meters = {{0x0950, "6|Key Hours|"}};
    vm.setWord(link.erg.m_modelAddress, 0x1038);
    vm.setWord(0x0900, 12345);
    vm.setWord(0x0904, 2015);
    vm.write(0x0906, 6);
    vm.write(0x0907, 15);
    vm.write(0x0920, 0x21);
    vm.write(0x0930, 0x00);  // sub-model S1
    vm.write(0x0A40, 10);
    vm.write(0x0A41, 20);
    vm.write(0x0A50, 100);
    vm.setWord(0x0950, 0x0010);
    vm.setWord(0x0952, 0x0007);
    vm.onWrite = [this](std::uint16_t a, std::uint8_t) { written.insert(a); };
  }
  // The hook captures this fixture and fills written, which is destroyed before link and its
  // model. It is therefore taken off first, before the link closes.
  void TearDown() override {
    vm.onWrite = nullptr;
    RemoveLinkHooks();
    link.comm.Close();
  }
  // The block, and the check word's complement for the values in memory.
  void Install() {
    // Called from Run, so the sum covers whatever the test wrote to memory beforehand. A test that
    // alters a summed byte inside its action leaves the check word at the earlier value.
    trucksim::InstallTruckData(vm, b.bytes(blockAddress), blockAddress, 0);
    OptionByte slots[3] = {{0x0920, vm.read(0x0920)}, {0x0921, vm.read(0x0921)}, {0x0930, vm.read(0x0930)}};
    const std::uint16_t sum = ConfigCheckSum(vm.word(link.erg.m_modelAddress), vm.word(0x0904), vm.read(0x0906),
                                             vm.read(0x0907), vm.word(0x0900), slots, 3);
    // The check word holds the complement of the sum: a sum of 0x1234 is stored as 0xEDCB.
    vm.setWord(0x0910, static_cast<std::uint16_t>(~sum));
    // The installation's own writes must not count as the dialog's.
    ClearWrites();
  }
  // Reads the truck into the dialog and runs it with the action inside.
  INT_PTR Run(CTruckDlg& dlg, std::function<void(CDialog&)> action) {
    // Order matters here: the block must be in memory before ReadTruckData, and the values must be
    // loaded before the dialog is shown. The action is registered ahead of DoModal, which returns
    // only once the dialog has ended, so every action has to finish by leaving it.
    Install();
    EXPECT_TRUE(dlg.ReadTruckData());
    dlg.m_setup.ReadIdentity(link.erg, link.erg.m_modelAddress);
    dlg.LoadTruckValues();
    OnDialog(IDD_TRUCK_SETUP, [action](CDialog& d) { action(d); });
    return dlg.DoModal();
  }
  // Joins the addresses noted by the write hook with those the model lists as EEPROM writes. The
  // result is a set of byte addresses, without order, values or repeat counts.
  std::set<std::uint16_t> Writes() const {
    std::set<std::uint16_t> all = written;
    all.insert(vm.eepromWrites.begin(), vm.eepromWrites.end());
    return all;
  }
  void ClearWrites() {
    written.clear();
    vm.eepromWrites.clear();
  }

  LinkState state;
  SimulatedVmLink link;
  // A second name for the model inside link, so it is declared after link and shares its lifetime.
  trucksim::VmModel& vm = link.vm;
  trucksim::TruckDataBuilder b;
  std::set<std::uint16_t> written;
  // Where Install puts the block. The diagnostics tests lower it to 0x5000 before Run so that the
  // table behind the block has room.
  std::uint16_t blockAddress = 0x6000;
};

TEST_F(ServicesTest, LearnReadsLiveOnTheVirtualClockAndSavesOnlyWhatDiffers) {
  VirtualTimerClock clock;
  // Each read adds 3 to the starting 100, so the number on show tells how many reads were made:
  // 103 after one, 109 after three.
  trucksim::ChangeOnEveryRead(vm, 0x0A50, 3);  // the handle's reading moves
  CTruckDlg dlg;
  bool listed = false, learned = false;
  Run(dlg, [&](CDialog& d) {
    // Set inside the action because Run has already read the block; a minimum set before Run would
    // be lost to that read.
    dlg.m_setup.block.learn.items[1].minimum = 30;  // Tilt accepts 30 .. 255
    EXPECT_TRUE(IsVisible(&d, IDC_TS_LEARN));
    OnDialog(IDD_LEARN, [&](CDialog& l) {
      listed = true;
      auto& learn = static_cast<CLearnDlg&>(l);
      // A failed ASSERT leaves just this handler, not the test. The flags checked after Run reveal
      // that the rest was skipped, or that the handler did not run at all.
      ASSERT_EQ(learn.m_list.GetCount(), 2);
      SaveScreenshot(&l, L"learn");
      // The handler for a nested dialog is registered before the selection that opens it, since
      // Select comes back only after that dialog has closed.
      OnDialog(IDD_LEARN_HANDLE, [&](CDialog& h) {
        auto& handle = static_cast<CLrnHandle&>(h);
        CString caption;
        h.GetWindowText(caption);
        EXPECT_EQ(caption, L"Lift Handle Neutral");
        EXPECT_EQ(GetText(&h, IDC_LEARN_PROMPT),
                  L"Please Place Lift Handle in Neutral,\n\nSelect Learn Now when ready");
        EXPECT_TRUE(IsVisible(&h, IDC_LEARN_LIVE));
        clock.Advance(99);
        EXPECT_EQ(GetText(&h, IDC_LEARN_LIVE), L"");  // no tick yet
        clock.Advance(1);
        EXPECT_EQ(GetText(&h, IDC_LEARN_LIVE), L"103");
        // Two more periods of 100 ms give two more reads, 106 and then 109.
        clock.Advance(200);
        EXPECT_EQ(GetText(&h, IDC_LEARN_LIVE), L"109");
        SaveScreenshot(&h, L"learn_handle");
        // Four failed reads in a row ask; Cancel stops the readings.
        link.peer.silent = true;
        // The answer has to be scripted before the clock moves, because the question comes up
        // during the advance. A single 100 ms step is enough to bring the error count to 4.
        AnswerMessageBox(L"Learn aborted", IDCANCEL);
        clock.Advance(100);
        EXPECT_EQ(handle.m_errorCount, 4);
        EXPECT_FALSE(clock.Running(h.GetSafeHwnd(), 1));
        // The link answers again, yet the text stays at 109 because the timer has stopped.
        link.peer.silent = false;
        EXPECT_EQ(GetText(&h, IDC_LEARN_LIVE), L"109");
        Click(&h, IDOK);
      });
      Select(&l, IDC_LEARN_LIST, 0);
      // OK takes the last value shown. Another read at this point would have given 112.
      EXPECT_EQ(dlg.m_setup.block.learn.items[0].learnedValue, 109);
      // Tilt: 103 + ... is read live; a value below its minimum is refused.
      vm.write(0x0A51, 29);
      OnDialog(IDD_LEARN_HANDLE, [&](CDialog& h) {
        clock.Advance(100);
        Click(&h, IDOK);
      });
      Select(&l, IDC_LEARN_LIST, 1);
      // Tilt reads 29 against a minimum of 30, so the refused reading leaves the learned value at
      // the 20 that was stored in the truck.
      EXPECT_EQ(dlg.m_setup.block.learn.items[1].learnedValue, 20);
      vm.write(0x0A51, 30);  // the minimum itself is taken
      // The live reading has moved on past 109 by now, so a Cancel that took it over would show in
      // the check below.
      OnDialog(IDD_LEARN_HANDLE, [&](CDialog& h) {
        clock.Advance(100);
        Click(&h, IDCANCEL);  // Cancel keeps the learned value
      });
      Select(&l, IDC_LEARN_LIST, 0);
      EXPECT_EQ(dlg.m_setup.block.learn.items[0].learnedValue, 109);
      OnDialog(IDD_LEARN_HANDLE, [&](CDialog& h) {
        clock.Advance(100);
        Click(&h, IDOK);
      });
      Select(&l, IDC_LEARN_LIST, 1);
      EXPECT_EQ(dlg.m_setup.block.learn.items[1].learnedValue, 30);
      // Saving writes the two differing values after reconnecting.
      vm.write(0x0A40, 109);  // already stored: not written
      // Forgets the test's own writes, so that what is recorded from here on comes from the save.
      ClearWrites();
      learned = true;
      Click(&l, IDOK);
    });
    Click(&d, IDC_TS_LEARN);
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_TRUE(listed && learned);
  EXPECT_EQ(vm.read(0x0A41), 30);
  // Lift was loaded as 10 and learned as 109, but memory was set to 109 just before the save. No
  // write shows that the save compares with what the truck holds at that moment, not with the
  // value loaded earlier.
  EXPECT_EQ(Writes().count(0x0A40), 0u);
  EXPECT_EQ(Writes().count(0x0A41), 1u);
  const std::vector<std::wstring> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Learned value is out of range."), texts.end());
}

TEST_F(ServicesTest, LearnLeftWithoutSavingAsksPerDifferingItem) {
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    // Both items now differ from the stored 10 and 20 without going through the handle dialog.
    dlg.m_setup.block.learn.items[0].learnedValue = 50;
    dlg.m_setup.block.learn.items[1].learnedValue = 60;
    OnDialog(IDD_LEARN, [&](CDialog& l) {
      AnswerMessageBox(L"Exit without saving", IDNO);
      Click(&l, IDCANCEL);  // No: stays open
      // Removes the scripted No, so that the same question is answered Yes on the second attempt.
      ResetScript();
      AnswerMessageBox(L"Exit without saving", IDYES);
      Click(&l, IDCANCEL);
    });
    Click(&d, IDC_TS_LEARN);
    Click(&d, IDC_TS_EXIT);
  });
  int asked = 0;
  for (const std::wstring& t : Texts()) asked += t == L"Exit without saving learned items";
  EXPECT_EQ(asked, 2);
  // Learned values stay in the dialog's data until they are saved, so leaving without saving keeps
  // the truck's 10.
  EXPECT_EQ(vm.read(0x0A40), 10);
}

TEST_F(ServicesTest, WeightAndHeightWritesTheEditedRowsThenReopens) {
  // Row r: weight at 0x0A00 + 22 - 4 (r - 1), height 2 below.
  vm.setWord(0x0A16, 2500);
  // With the formula above, rows 1 to 4 have their weights at 0x0A16, 0x0A12, 0x0A0E and 0x0A0A,
  // and their heights at 0x0A14, 0x0A10, 0x0A0C and 0x0A08.
  vm.setWord(0x0A14, 100);
  vm.setWord(0x0A0E, 4000);  // row 3 out of range (above 3000)
  vm.setWord(0x0A0C, 150);
  vm.setWord(0x0A0A, 1000);  // row 4 kept as it is
  vm.setWord(0x0A08, 50);
  CTruckDlg dlg;
  int opened = 0;
  bool restarted = false;
  // Runs in the reopened window, which shows what was sent: height 120 in row 1 and weight 3000 in
  // row 2. Row 3 is still blank because its 4000 is still in memory, and so leaving asks about the
  // range once more.
  std::function<void(CDialog&)> second = [&](CDialog& w) {
    ++opened;
    EXPECT_EQ(GetText(&w, IDC_WH_HEIGHT1), L"120");
    EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 2), L"3000");
    EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 4), L"");
    AnswerMessageBox(L"out of range", IDYES);
    Click(&w, IDCANCEL);
  };
  Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_WEIGHT_HEIGHT, [&](CDialog& w) {
      ++opened;
      EXPECT_EQ(GetText(&w, IDC_WH_MODEL), L"Model: S1");
      EXPECT_EQ(GetText(&w, IDC_WH_MAX_WEIGHT), L"Maximum Weight(lbs): 3000");
      EXPECT_EQ(GetText(&w, IDC_WH_MAX_HEIGHT), L"Maximum Height(in): 200");
      EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1), L"2500");
      EXPECT_EQ(GetText(&w, IDC_WH_HEIGHT1), L"100");
      // Weight and height controls alternate in their ids, so each row lies 2 further on: + 2 is
      // row 2, + 4 row 3 and + 6 row 4.
      EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 2), L"");
      EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 4), L"");  // out of range: both empty
      EXPECT_EQ(GetText(&w, IDC_WH_HEIGHT1 + 4), L"");
      EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 6), L"1000");
      SaveScreenshot(&w, L"weight_height");
      SetText(&w, IDC_WH_HEIGHT1, L"120");
      // 68536 is 65536 + 3000, so cut to 16 bits it would pass as the permitted maximum. The check
      // has to be made on the full number.
      for (const wchar_t* tooLarge : {L"3001", L"68536"}) {  // 68536 is not read as 3000
        SetText(&w, IDC_WH_WEIGHT1 + 2, tooLarge);
        EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1 + 2), L"");
      }
      SetText(&w, IDC_WH_WEIGHT1 + 2, L"3000");  // the maximum is taken
      SetText(&w, IDC_WH_HEIGHT1 + 2, L"50");
      ClearWrites();
      // The handler for the second window is in place before OK, since the send itself causes the
      // reopening.
      OnDialog(IDD_WEIGHT_HEIGHT, second);
      AnswerMessageBox(L"Send Changes", IDOK);
      Click(&w, IDOK);
      restarted = vm.restarts() > 0;
    });
    Click(&d, IDC_TS_WEIGHT_HEIGHT);
    // The exit must wait for this: the reopening is a posted message, and the setup dialog has to
    // dispatch it before it is closed.
    EXPECT_TRUE(WaitFor([&] { return opened == 2; }));  // the posted command reopens the dialog
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_EQ(opened, 2);
  EXPECT_TRUE(restarted);
  // Only the changed words of the edited rows: row 1's height, row 2's two words.
  std::set<std::uint16_t> words;
  for (std::uint16_t a : Writes())
    if (a >= 0x0A00 && a < 0x0A18) words.insert(static_cast<std::uint16_t>(a & ~1u));
  EXPECT_EQ(words, (std::set<std::uint16_t>{0x0A14, 0x0A12, 0x0A10}));
  // A row shown empty because it is out of range is not sent as zero; its 4000 survives the send.
  EXPECT_EQ(vm.word(0x0A0E), 4000);
  EXPECT_EQ(vm.word(0x0A10), 50);
  const std::vector<std::wstring> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Value too large"), texts.end());
}

TEST_F(ServicesTest, WeightAndHeightRefusals) {
  vm.write(0x0930, 0x20);  // sub-model S3: no maximums in the lists
  vm.setWord(0x0A16, 2500);
  vm.setWord(0x0A14, 100);
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_WEIGHT_HEIGHT, [&](CDialog& w) {
      EXPECT_EQ(GetText(&w, IDC_WH_MAX_WEIGHT), L"Maximum Weight(lbs): ");
      EXPECT_EQ(GetText(&w, IDC_WH_WEIGHT1), L"");  // above the maximum 0
      // Recording starts here and is not cleared again, so the empty set expected at the end
      // covers this refused send and the refused year below.
      ClearWrites();
      AnswerMessageBox(L"Send Changes", IDOK);
      Click(&w, IDOK);  // refused: nothing is written, the dialog stays
      AnswerMessageBox(L"out of range", IDYES);
      Click(&w, IDCANCEL);
    });
    Click(&d, IDC_TS_WEIGHT_HEIGHT);
    // Pending changes are checked as a send checks them before anything is written.
    SetText(&d, IDC_TS_YEAR, L"1997");
    AnswerMessageBox(L"Changes made must be sent", IDYES);
    // Yes agrees to send, but the year fails the check first. The weight window does not open, and
    // no handler is registered for it.
    Click(&d, IDC_TS_WEIGHT_HEIGHT);
    // Back to the stored year, so that Exit finds nothing left to send.
    SetText(&d, IDC_TS_YEAR, L"2015");
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(vm.word(0x0A16), 2500);
  const std::vector<std::wstring> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), std::wstring(CWeightHeightLimit::kNoMaximums)), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Please select a valid year"), texts.end());
}

TEST_F(ServicesTest, WeightAndHeightNeedsTheElevatedHeightFirst) {
  // Set before Run, because the addresses are part of the block that Install builds.
  b.models[0].oachAddress = 0x0940;
  b.models[0].elevatedHeightAddress = 0x0942;
  CTruckDlg dlg;
  vm.setWord(0x0942, 0xFFFF);  // no elevated height stored: the field stays empty
  bool opened = false;
  Run(dlg, [&](CDialog& d) {
    // Expected not to run. If the window did open, the handler would note it and close it, and the
    // test would fail instead of hanging.
    OnDialog(IDD_WEIGHT_HEIGHT, [&](CDialog& w) {
      opened = true;
      Click(&w, IDCANCEL);
    });
    Click(&d, IDC_TS_WEIGHT_HEIGHT);
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_FALSE(opened);
  // Taking the front of an empty vector is undefined, so the test stops here when no message was
  // shown.
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().front(), L"Please setup the Elevated Height first");
}

TEST_F(ServicesTest, ErrorLogWalksBackwardsWithWrapAndClears) {
  // The builder's section: table 0x0B00, position 0x0B80, count 0x0B81, 20
  // slots of 2 bytes, texts at 0x0C00 in records of 5.
  const char* texts[] = {"Battery low", "Lift overload", "A text of more than forty-one bytes, no end here"};
  // The text's address is the word at offset 3 of each 5-byte record: code 1 has it at 0x0C08,
  // pointing to 0x0D40. Texts lie 0x40 bytes apart, enough for the longest at 48. The copying loop
  // stops before the terminating zero.
  for (int code = 0; code < 3; ++code) {
    vm.setWord(static_cast<std::uint16_t>(0x0C00 + 5 * code + 3), static_cast<std::uint16_t>(0x0D00 + 0x40 * code));
    for (std::size_t i = 0; texts[code][i]; ++i)
      vm.write(static_cast<std::uint16_t>(0x0D00 + 0x40 * code + i), texts[code][i]);
  }
  // Slot s holds code s % 3 and the value 10 * s, except slot 19, whose 0xFF tests the largest
  // byte. Slot 18 thus reads as code 0 with 180, the last row expected below.
  for (int s = 0; s < 20; ++s) {
    vm.write(static_cast<std::uint16_t>(0x0B00 + 2 * s), static_cast<std::uint8_t>(s % 3));
    vm.write(static_cast<std::uint16_t>(0x0B01 + 2 * s), static_cast<std::uint8_t>(s == 19 ? 0xFF : 10 * s));
  }
  // The position byte names the slot after the newest entry, so 2 means slot 1. Walking back from
  // slot 0 continues at slot 19.
  vm.write(0x0B80, 2);  // newest entry in slot 1
  vm.write(0x0B81, 4);  // slots 1, 0, 19, 18
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    EXPECT_TRUE(IsVisible(&d, IDC_TS_ERROR_LOG));
    OnDialog(IDD_OPR_ERRLOG, [&](CDialog& e) {
      auto& log = static_cast<COpr2600ErrLog&>(e);
      ASSERT_EQ(log.m_logList.GetItemCount(), 4);
      const wchar_t* rows[][3] = {{L"1", L"Lift overload", L"10"},
                                  {L"2", L"Battery low", L"0"},
                                  {L"3", L"Lift overload", L"255"},
                                  {L"4", L"Battery low", L"180"}};
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(log.m_logList.GetItemText(r, c), rows[r][c]) << r << "," << c;
      SaveScreenshot(&e, L"error_log");
      AnswerMessageBox(L"Clear the error log?", IDNO);
      Click(&e, IDC_ERRLOG_CLEAR);
      EXPECT_EQ(log.m_logList.GetItemCount(), 4);
      // The No is dropped before Yes is scripted for the same question.
      ResetScript();
      AnswerMessageBox(L"Clear the error log?", IDYES);
      Click(&e, IDC_ERRLOG_CLEAR);
      EXPECT_EQ(log.m_logList.GetItemCount(), 0);
      Click(&e, IDOK);
    });
    Click(&d, IDC_TS_ERROR_LOG);
    // More entries than slots walk the table again; 41 bytes without a zero show whole.
    vm.write(0x0B80, 0);  // the last slot is the newest
    // 22 entries in 20 slots: rows 0 to 19 show slots 19 down to 0, and rows 20 and 21 show slots
    // 19 and 18 again.
    vm.write(0x0B81, 22);
    // Gives the newest slot the long text, so the first row tests the 41-byte limit.
    vm.write(0x0B00 + 2 * 19, 2);
    OnDialog(IDD_OPR_ERRLOG, [&](CDialog& e) {
      auto& log = static_cast<COpr2600ErrLog&>(e);
      ASSERT_EQ(log.m_logList.GetItemCount(), 22);
      EXPECT_EQ(log.m_logList.GetItemText(0, 1), CString(texts[2]).Left(41));
      EXPECT_EQ(log.m_logList.GetItemText(20, 1), log.m_logList.GetItemText(0, 1));
      EXPECT_EQ(log.m_logList.GetItemText(21, 0), L"22");
      Click(&e, IDOK);
    });
    Click(&d, IDC_TS_ERROR_LOG);
    Click(&d, IDC_TS_EXIT);
  });
}

TEST_F(ServicesTest, DiagnosticsButtonReadsTheTableAndReconnectsAfter) {
  b.diagnostics = true;
  blockAddress = 0x5000;  // the table after the block lies below 0x6000
  // Built here just to learn where the block ends; Install later builds it again from the same
  // settings. The first two bytes are the end address, high byte first, and the table starts one
  // byte after it: 0x51 0x23 would put it at 0x5124.
  const std::vector<std::uint8_t> block = b.bytes(blockAddress);
  const std::uint16_t table = static_cast<std::uint16_t>((block[0] << 8 | block[1]) + 1);
  trucksim::DiagTableBuilder t;
  t.pages = {{"Handles", {{"I|Horn|On|Off|12V|0V|C12|", 0x0C00, 0x01}}}};
  CTruckDlg dlg;
  bool shown = false;
  Run(dlg, [&](CDialog& d) {
    trucksim::InstallDiagTable(vm, t.bytes(table), table);
    EXPECT_EQ(dlg.m_setup.block.diagnosticsAddress, table);
    OnDialog(IDD_DIAG_PAGE, [&](CDialog& page) {
      shown = true;
      // The page sits inside a sheet that owns the OK button, so the click goes to its parent.
      Click(page.GetParent(), IDOK);
    });
    // Counted before the click, as reading the truck may already have caused restarts. The growth
    // afterwards shows the reconnection.
    const int restarts = vm.restarts();
    Click(&d, IDC_TS_DIAGNOSTICS);
    EXPECT_GT(vm.restarts(), restarts);
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_TRUE(shown);
  ASSERT_TRUE(dlg.m_diagnostics);
  EXPECT_EQ(dlg.m_diagnostics->m_pageCount, 1);
}

TEST_F(ServicesTest, DiagnosticsWithoutAPageSaysSo) {
  b.diagnostics = true;
  blockAddress = 0x5000;
  const std::vector<std::uint8_t> block = b.bytes(blockAddress);
  const std::uint16_t table = static_cast<std::uint16_t>((block[0] << 8 | block[1]) + 1);
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    vm.setWord(table, 0x6001);  // an end address above 0x6000: no table
    Click(&d, IDC_TS_DIAGNOSTICS);
    Click(&d, IDC_TS_EXIT);
  });
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().front(), L"The truck's diagnostics table holds no pages to show.");
}

TEST(SettingsFileTest, LinesPaddingAndDataVersions) {
  SettingsFileData d;
  d.serial = "12345";
  d.model = "S1";
  d.version = "09.05";
  d.softwareModel = "1038";
  d.year = 2015;
  d.hasOach = true;  // its field empty: -1
  d.hasDrawbar = true;
  d.dragSpeed = 3.5;
  // The second name is exactly 30 characters, the width of the label column, so its N follows
  // without a space.
  d.checks = {{"Horn", true}, {"An option name of thirty chars", false}};
  d.choices = {{"Speed", "Fast"}};
  d.numerics = {{"Limit", "12"}};
  d.meters = {{"Key Hours", 519}};
  const std::string pad = std::string(30 - 4, ' ');
  auto expected = [&](bool choices, bool numerics) {
    std::string s =
        "Serial Number                 12345\r\n"
        "Model                         S1\r\n"
        "Software Version              09.05\r\n"
        "Software Model Number         1038\r\n"
        "Year                          2015\r\n"
        "OACH                          -1\r\n"
        "Drawbar Drag Speed            3.5\r\n"
        "\r\n"
        "Horn                          Y\r\n"
        "An option name of thirty charsN\r\n";
    if (choices) s += "Speed                         Fast\r\n";
    if (numerics) s += "Limit                         12\r\n";
    return s + "\r\nKey Hours                     519\r\n";
  };
  struct Case {
    int version;
    bool choices, numerics;
  } cases[] = {{0, false, false}, {6, true, false}, {7, true, true}};
  for (const Case& c : cases) {
    d.dataVersion = c.version;
    EXPECT_EQ(SettingsFileText(d), expected(c.choices, c.numerics)) << c.version;
  }
  // Unlike 3.5, 4.2 has no exact binary form, so this shows that the speed is written rounded and
  // without stray digits.
  d.dragSpeed = 4.2;
  EXPECT_NE(SettingsFileText(d).find("Drawbar Drag Speed            4.2\r\n"), std::string::npos);
}

// Letter case makes no difference, and a model that is not known, including an empty or space-led
// one, gives topic 0.
TEST(HelpTopicTest, BySoftwareModel) {
  const std::pair<const char*, int> cases[] = {{"102F", 17}, {"102f", 17}, {"1050", 13}, {"101e", 18},
                                               {"5055", 38}, {" FFF", 0},  {"", 0},      {"1039", 0}};
  for (const auto& [model, topic] : cases) EXPECT_EQ(HelpTopicOf(model), topic) << model;
}

TEST_F(ServicesTest, SettingsFileThroughTheDialog) {
  w32::testing::TempDir dir{"truckshell-settings"};
  g_SavePath = dir.root().string();
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) { Click(&s, IDOK); });
    Click(&d, IDC_TS_SAVE_SETTINGS);
    // Again: the file exists; the old one is read-only and replaced after Yes.
    const std::string path = (dir.root() / "Model1038" / "S1-12345.cfg").string();
    ASSERT_TRUE(std::filesystem::exists(path));
    // An ordinary user cannot open a read-only file for writing, so overwriting it in place would
    // fail here.
    chmod(path.c_str(), 0444);
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) { Click(&s, IDOK); });
    AnswerMessageBox(L"File already exists", IDYES);
    SetText(&d, IDC_TS_SERIAL, L"12345");
    Click(&d, IDC_TS_SAVE_SETTINGS);
    // No chosen sub-model: nothing is written.
    dlg.m_modelList.SetCurSel(-1);
    // The sub-model is part of the file's name, so without a selection the save is refused with a
    // message.
    Click(&d, IDC_TS_SAVE_SETTINGS);
    dlg.m_modelList.SetCurSel(0);
    Click(&d, IDC_TS_EXIT);
  });
  std::ifstream in(dir.root() / "Model1038" / "S1-12345.cfg", std::ios::binary);
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(file,
            "Serial Number                 12345\r\n"
            "Model                         S1\r\n"
            "Software Version              09.05\r\n"
            "Software Model Number         1038\r\n"
            "Year                          2015\r\n"
            "Horn                          Y\r\n"
            "Lights                        N\r\n"
            "\r\n"
            "Key Hours                     1048583\r\n");  // 0x0010 * 65536 + 7
  // The replacement must not leave its temporary file beside the settings.
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "Model1038" / "S1-12345.cfg.new"));
  const std::vector<std::wstring> texts = Texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"File already exists, Overwrite?"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"Please select a valid model/sub-model!"), texts.end());
}

// "Change" writes where the file dialog says; "Save Local" into a model
// folder of the program folder that does not exist writes nothing.
TEST_F(ServicesTest, SettingsFileChangedOrLocal) {
  w32::testing::TempDir dir{"truckshell-settings-where"};
  // Three separate places, so that each check can tell which of the choices wrote a file.
  g_SavePath = (dir.root() / "library").string();
  g_ProgramFolder = (dir.root() / "program").string();
  std::filesystem::create_directories(g_ProgramFolder);
  std::filesystem::create_directories(g_SavePath);
  const std::string chosen = (dir.root() / "elsewhere.cfg").string();
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) {
      // Queued before the click, because the file dialog opens and closes within it.
      AnswerFileDialog({std::wstring(CA2W(chosen.c_str()))});
      Click(&s, IDC_SAVE_CHANGE);
    });
    Click(&d, IDC_TS_SAVE_SETTINGS);
    OnDialog(IDD_SAVE_SETTINGS, [&](CDialog& s) { Click(&s, IDC_SAVE_LOCAL); });
    Click(&d, IDC_TS_SAVE_SETTINGS);
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_TRUE(std::filesystem::exists(chosen));
  EXPECT_TRUE(std::filesystem::is_directory(dir.root() / "library" / "Model1038"));  // made for the proposal
  EXPECT_FALSE(std::filesystem::exists(dir.root() / "program" / "Model1038"));
  ASSERT_FALSE(Texts().empty());
  EXPECT_EQ(Texts().back(), L"File could not be opened.");
}

TEST_F(ServicesTest, HelpOpensTheTopicOfTheSoftwareModel) {
  w32::testing::TempDir dir{"truckshell-help"};
  const std::string root = dir.root().string();
  const std::string log = root + "/viewer.log";
  const std::string viewer = root + "/viewer.sh";
  // Stands in for the help viewer: it appends its arguments to the log, which the test reads back.
  std::ofstream(viewer) << "#!/bin/sh\necho \"$@\" >> '" << log << "'\n";
  chmod(viewer.c_str(), 0755);
  const w32::testing::ScopedEnv viewerSetting("W32_VIEWER", viewer);
  g_HelpFile = root + "/index.htm";
  CTruckDlg dlg;
  Run(dlg, [&](CDialog& d) {
    // The help file does not exist yet, so this call fails and leaves the first message, checked
    // at the end.
    EXPECT_FALSE(dlg.ShowHelp());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // button is clicked.
    std::ofstream(g_HelpFile) << "<html></html>";
    Click(&d, IDC_TS_HELP);
    Click(&d, IDC_TS_EXIT);
  });
  // The viewer is a process of its own, so its output has to be waited for. Existence is not
  // enough: the shell creates the log before echo has written to it.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(log) && std::filesystem::file_size(log) > 0; }));
  std::ifstream in(log);
  std::string line;
  std::getline(in, line);
  EXPECT_NE(line.find("index.htm#10"), std::string::npos) << line;
  EXPECT_EQ(Texts().front(), L"File " + std::wstring(CA2W(g_HelpFile.c_str())) + L" not found.");
}

TEST_F(ServicesTest, ClearVmWritesTheBlankWordsAndEnds) {
  CTruckDlg dlg;
  // The action has no click on Exit, because a confirmed erase ends the setup dialog itself, with
  // result 0.
  const INT_PTR result = Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_ERASE_VM, [&](CDialog& e) {
      AnswerMessageBox(L"Erase Durezev Adudaze Software?", IDOK);
      Click(&e, IDOK);
    });
    Click(&d, IDC_TS_CLEAR_VM);
  });
  EXPECT_EQ(result, 0);
  // The model word, the word after it and the check word at 0x0910 are all blank, so neither the
  // 0x1038 nor the sum made by Install remains.
  EXPECT_EQ(vm.word(0x0FBA), 0xFFFF);
  EXPECT_EQ(vm.word(0x0FBC), 0xFFFF);
  EXPECT_EQ(vm.word(0x0910), 0xFFFF);
}

TEST_F(ServicesTest, DeviceSoftwareAsksToSendPendingChangesFirst) {
  CTruckDlg dlg;
  bool opened = false;
  Run(dlg, [&](CDialog& d) {
    OnDialog(IDD_CAN_CONNECTIONS, [&](CDialog& c) {
      opened = true;
      Click(&c, IDCANCEL);
    });
    // One above the stored 12345, which makes a pending change.
    SetText(&d, IDC_TS_SERIAL, L"12346");
    AnswerMessageBox(L"Changes made have not been sent", IDYES);
    // The first answer agrees to send and this one cancels the write itself; the device window
    // must then stay closed.
    AnswerMessageBox(L"WRITE changes", IDCANCEL);
    SendCommand(&d, IDC_TS_OTHER_DEVICES);  // shown by the device table
    EXPECT_FALSE(opened);
    // The stored number again, so Exit does not ask about changes.
    SetText(&d, IDC_TS_SERIAL, L"12345");
    Click(&d, IDC_TS_EXIT);
  });
  EXPECT_FALSE(opened);
  const std::vector<std::wstring> texts = Texts();
  // Both messages must exist before they are read by index.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[0], L"Changes made have not been sent.\nDo you want to send the changes now?");
  EXPECT_EQ(texts[1].substr(0, 13), L"WRITE changes");
}

}  // namespace
