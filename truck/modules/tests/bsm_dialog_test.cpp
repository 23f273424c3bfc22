// The battery monitor dialogs under the window system: CPelvane through the
// warehouse accessory's mailbox (long USB adapter frames) and CApm0 through
// the APM00's mailbox (short frames), each against the simulated gateway and
// battery state module, with the entry dialog driven as a user would; the
// battery monitor's software loader through either mailbox into the
// simulated boot loader; the software library sections of CApm0 and CApm01.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include <trucksim/apm01.h>
#include <trucksim/bsm.h>
#include <trucksim/bsm_boot.h>

#include <filesystem>
#include <fstream>

#include "dialog_kit.h"
#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/Apm01Dlg.h"
#include "truck/modules/BsmDialogs.h"
#include "truck/modules/resource.h"
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

// Opens the battery monitor and APM dialogs modally, works their controls by script and checks
// both the screen and the simulated device behind it. BsmDialogs connects the global link objects
// to one VmModel and USB adapter; UseAccessory or UseApm0 then adds a gateway to the shared
// BsmModel and has to run before the dialog opens. Scripts nest: the main dialog's handler
// registers one for the entry or loader dialog before the action that opens it, since that action
// returns after the inner dialog has closed. BsmBoxes shows which questions and refusals came up,
// and in what order.
void RegisterShellResources();

namespace {

// The comma operator makes the call while the globals are initialised and leaves a bool behind, so
// no test has to make it.
const bool g_bsmDialogReady = (w32::testing::processLocations("truckmodules-bsm"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using Bytes = std::vector<std::uint8_t>;

// The tests hand the accessory's mailbox address to CPelvane themselves. CApm0 learns the APM00's
// 16-bit addresses from the version block that UseApm0 writes.
constexpr std::uint32_t kAccessoryMailbox = 0x20001000;
constexpr std::uint16_t kApmMailbox = 0x2400;
constexpr std::uint16_t kWiredFlag = 0x2500;

// Texts in the order the boxes came up. It can be called while a dialog is still open, as the
// entry test does to see whether a click raised a new box.
std::vector<std::wstring> BsmBoxes() {
  std::vector<std::wstring> texts;
  for (const auto& box : MessageBoxes()) texts.push_back(box.text);
  return texts;
}

CListCtrl& List(CDialog& d) { return *static_cast<CListCtrl*>(FindControl(&d, IDC_BSM_LIST)); }
// Column 1 holds the value and column 0 the row's name.
std::wstring Cell(CDialog& d, int row) { return std::wstring(List(d).GetItemText(row, 1)); }
// Item data is 1 on a row that opens the entry dialog and 0 on one kept read-only after a failed
// read.
int ItemData(CDialog& d, int row) { return int(std::intptr_t(List(d).GetItemData(row))); }

// Sends the notification that activating a row would cause. SendMessage returns after the handler
// has finished, including an entry dialog it opens, so the entry's script and the answer to the
// question must be set beforehand.
void Activate(CDialog& d, int row) {
  NMITEMACTIVATE nm{};
  nm.hdr.hwndFrom = FindControl(&d, IDC_BSM_LIST)->GetSafeHwnd();
  nm.hdr.idFrom = IDC_BSM_LIST;
  nm.hdr.code = LVN_ITEMACTIVATE;
  nm.iItem = row;
  d.SendMessage(WM_NOTIFY, WPARAM(IDC_BSM_LIST), LPARAM(&nm));
}

// Asks the dialog's custom draw handler for a text colour. The handler writes into draw through
// the pointer, so CLR_DEFAULT coming back means it chose no colour of its own.
COLORREF CellColour(CDialog& d, int row) {
  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdr.hwndFrom = FindControl(&d, IDC_BSM_LIST)->GetSafeHwnd();
  draw.nmcd.hdr.idFrom = IDC_BSM_LIST;
  draw.nmcd.hdr.code = NM_CUSTOMDRAW;
  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
  draw.nmcd.dwItemSpec = DWORD_PTR(row);
  draw.clrText = CLR_DEFAULT;
  d.SendMessage(WM_NOTIFY, WPARAM(IDC_BSM_LIST), LPARAM(&draw));
  return draw.clrText;
}

// Types into the entry dialog when it opens and presses OK; refusals leave
// it open, so each text is tried in turn (the last one must be taken).
void EnterOnOpen(std::vector<std::wstring> texts, int listIndex = -1) {
  // Captured by value because the handler runs after this function has returned. With a listIndex
  // of 0 or more the texts are not used.
  OnDialog(IDD_APM0_ENTRY, [texts, listIndex](CDialog& e) {
    if (listIndex >= 0) {
      Select(&e, IDC_BSM_ENTRY_LIST, listIndex);
      Click(&e, IDOK);
      return;
    }
    for (const auto& t : texts) {
      SetText(&e, IDC_BSM_ENTRY_EDIT, t.c_str());
      Click(&e, IDOK);
    }
  });
}

class BsmDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    InstallLinkHooks();
    SetLinkProgress(nullptr);
    g_usbAdapterPort = true;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    g_ProgramFolder = dir.root().string();
  }
  void TearDown() override {
    RemoveLinkHooks();
    // The link made by UseAccessory is owned here. Without that call the pointer may be null,
    // which delete accepts.
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
  }
  // Call it once per test: a second call would overwrite the link pointer and leak the first
  // CUsbLink.
  void UseAccessory() {
    erg.m_pUsbLink = new CUsbLink;
    g_commType = 4;
    adapter.setLongForm(true);
    accessory = std::make_unique<trucksim::AccessoryBsmGateway>(adapter, kAccessoryMailbox, bsm);
  }
  // The APM00's version block at V (0x3010, named by the table word at
  // 0xFECE) and its check word at A0 (0x3000).
  void UseApm0(const std::string& version, std::uint16_t check = 0x0001) {
    vm.setWord(trucksim::VmLayout::kInfoWord, check);
    // Five version bytes, padded with zeros when the string is shorter; a longer one is cut.
    for (std::size_t i = 0; i < 5; ++i)
      vm.write(std::uint16_t(trucksim::VmLayout::kModuleInfo + i), i < version.size() ? std::uint8_t(version[i]) : 0);
    // Offset 6 holds the address of the mailbox and offset 10 that of the wired flag, so the
    // dialog finds both through this block.
    vm.setWord(trucksim::VmLayout::kModuleInfo + 6, kApmMailbox);
    vm.setWord(trucksim::VmLayout::kModuleInfo + 10, kWiredFlag);
    vm.write(kWiredFlag, 1);
    apm = std::make_unique<trucksim::Apm0BsmGateway>(vm, kApmMailbox, bsm);
  }

  void Write(const std::string& folder, const std::string& name, const std::string& bytes = "x") {
    fs::create_directories(dir.root() / folder);
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // dialog lists or reads it.
    std::ofstream(dir.root() / folder / name, std::ios::binary) << bytes;
  }
  // "BSM Software" of the owner: the loader opens with its Upload hidden and
  // loads the entry (the question answered Yes).
  void LoadFromOwner(CDialog& owner, const wchar_t* entry, const wchar_t* screenshot = nullptr) {
    OnDialog(IDD_APM0_SOFTWARE, [entry, screenshot](CDialog& s) {
      auto& loader = static_cast<CApm0Software&>(s);
      loader.m_programModeWaitMs = 10;
      EXPECT_FALSE(IsVisible(&s, IDC_BSM_UPLOAD));
      // ADD_FAILURE records the miss and carries on, so the cancel below is still reached and the
      // loader closes.
      if (!dialogkit::Choose(loader.m_library.m_tree, entry)) ADD_FAILURE() << "no entry";
      if (screenshot) SaveScreenshot(&s, screenshot);
      Click(&s, IDC_BSM_LOAD);
      Click(&s, IDCANCEL);
    });
    AnswerMessageBox(L"will be Loaded", IDYES);
    Click(&owner, IDC_BSM_SOFTWARE);
  }

  w32::testing::TempDir dir{"truckmodules-bsm"};
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  trucksim::UsbAdapterPeer adapter{vm, false};
  CComm comm;
  CErgIf erg;
  trucksim::BsmModel bsm;
  // The gateways are declared last and so destroyed first, while the adapter, VM and battery model
  // they were built on still exist.
  std::unique_ptr<trucksim::AccessoryBsmGateway> accessory;
  std::unique_ptr<trucksim::Apm0BsmGateway> apm;
};

TEST_F(BsmDialogs, PelvaneReadsEditsAndRefusesOutOfRangeEntries) {
  UseAccessory();
  bsm.faults = {"M5", "C5", "E3"};
  {
    // The inner block ends the dialog's life before activeByte is checked again: it is 1 while the
    // dialog runs and 0 after its destructor.
    CPelvane dlg;
    dlg.m_mailboxAddress = kAccessoryMailbox;
    OnDialog(IDD_PELVANE, [&](CDialog& d) {
      EXPECT_EQ(accessory->activeByte(), 1);
      EXPECT_EQ(Cell(d, 8), L"-0.20");
      EXPECT_EQ(Cell(d, 9), L"25.00");
      // C5 is left out of the cell although it was set in the model, and the remaining codes are
      // drawn in red.
      EXPECT_EQ(Cell(d, 11), L"M5,E3");
      EXPECT_EQ(CellColour(d, 11), RGB(255, 80, 80));
      EXPECT_EQ(CellColour(d, 7), RGB(128, 128, 128));
      EXPECT_EQ(CellColour(d, 6), COLORREF(CLR_DEFAULT));
      SaveScreenshot(&d, L"bsm_pelvane");

      // BSOC cutout: 51 is above the maximum, 12.9 is taken and stored as 12.
      EnterOnOpen({L"51", L"12.9"});
      AnswerMessageBox(L"Send change to BSM?\nBSOC Cutout = 12.9", IDYES);
      Activate(d, 6);
      EXPECT_EQ(bsm.bsocCutout, 12);
      EXPECT_EQ(Cell(d, 6), L"12.9");
      // Row 0 is never editable here.
      Activate(d, 0);
      // The plate type list: index 3 is stored as type 3.
      EnterOnOpen({}, 3);
      AnswerMessageBox(L"Send change to BSM?", IDYES);
      Activate(d, 2);
      EXPECT_EQ(bsm.batteryType, 3);
      // The cell shows the bare number, while the question spells it out as 03 with its plate
      // type.
      EXPECT_EQ(Cell(d, 2), L"3");
      Click(&d, IDOK);
    });
    dlg.DoModal();
  }
  EXPECT_EQ(BsmBoxes(), (std::vector<std::wstring>{
                            L"Value entered is greater than the maximum", L"Send change to BSM?\nBSOC Cutout = 12.9",
                            L"Send change to BSM?\nBattery Type = 03 - Plate type 100, High SG"}));
  EXPECT_EQ(accessory->activeByte(), 0);  // the dialog object is gone
  // The read values stay for the next dialog; the fault row keeps its first code.
  EXPECT_EQ(BsmValueTable()[8].value, "-0.20");
  EXPECT_EQ(BsmValueTable()[11].value, "M5");
  EXPECT_EQ(BsmValueTable()[6].value, "20");  // edits change the list only
}

// The entry's number is its whole text: in the weight and AH rating rows
// (0..65535, two bytes in the BSM) a text that is no number ("1e3" once
// passed the check as 1000 and was stored as 1), one past either end and
// 65536 above a valid number are refused with the entry's message and the
// entry stays open; the limits are taken and stored. Typed with real keys and
// confirmed by a click on OK.
TEST_F(BsmDialogs, EntryTakesTheWholeTextWithinItsRange) {
  UseAccessory();
  struct Typed {
    const wchar_t* text;
    const wchar_t* refusal;  // none: taken
  };
  // The last row has no refusal and stands for whatever last holds, so a pass types eight refused
  // texts and then one good one.
  const std::vector<Typed> typed = {
      {L"1e3", L"Value entered is not a number"},
      {L"12abc", L"Value entered is not a number"},
      {L"1-2", L"Value entered is not a number"},
      {L"", L"Value entered is not a number"},
      {L"-1", L"Value entered is less than the minimum"},
      {L"65536", L"Value entered is greater than the maximum"},   // 0 in the low 16 bits
      {L"66636", L"Value entered is greater than the maximum"},   // 1100 in the low 16 bits
      {L"131071", L"Value entered is greater than the maximum"},  // 65535 in the low 16 bits
      {L"65535", nullptr},
  };
  for (const int row : {3, 5}) {
    SCOPED_TRACE(row == 3 ? "weight" : "AH rating");
    // 65535 goes first and 0 second, so the second pass has to change the stored value; a write
    // that did nothing would leave 65535 behind.
    for (const wchar_t* last : {L"65535", L"0"}) {
      ResetScript();
      EnableScript();
      AnswerMessageBox(L"Send change to BSM?", IDYES);
      CPelvane dlg;
      dlg.m_mailboxAddress = kAccessoryMailbox;
      std::vector<std::wstring> refusals;
      OnDialog(IDD_PELVANE, [&](CDialog& d) {
        OnDialog(IDD_APM0_ENTRY, [&](CDialog& e) {
          CWnd* edit = FindControl(&e, IDC_BSM_ENTRY_EDIT);
          for (const Typed& t : typed) {
            const wchar_t* text = t.refusal ? t.text : last;
            SCOPED_TRACE(static_cast<const char*>(CT2A(text)));
            const RECT r = ScreenRect(&e, IDC_BSM_ENTRY_EDIT);
            // The click has to move the focus to the edit first, as keystrokes go to the focused
            // window.
            PointerClick((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            ASSERT_TRUE(WaitFor([&] { return CWnd::GetFocus() == edit; }));
            // Empties the field, so that what follows is the whole text and not an addition to the
            // last refused one.
            KeyStroke('A', false, true);
            KeyStroke(VK_DELETE);
            if (*text) TypeKeys(text);
            ASSERT_TRUE(WaitFor([&] { return GetText(&e, IDC_BSM_ENTRY_EDIT) == text; }));
            // The box count before the click lets the wait below tell a refusal, which adds a box,
            // from an accepted text, which ends the modal loop.
            const std::size_t before = BsmBoxes().size();
            ASSERT_TRUE(PointerClick(&e, IDOK));
            ASSERT_TRUE(WaitFor([&] { return !e.ContinueModal() || BsmBoxes().size() > before; }));
            if (!t.refusal) break;
            Pump(0);
            EXPECT_TRUE(e.ContinueModal()) << "taken";
            // Once the dialog has ended there is nothing left to type into, so the remaining texts
            // are skipped.
            if (!e.ContinueModal()) return;
            refusals.push_back(BsmBoxes().back());
            EXPECT_EQ(BsmBoxes().back(), t.refusal);
          }
          if (e.ContinueModal()) e.EndDialog(IDCANCEL);  // the case fails instead of waiting on the dialog
        });
        Activate(d, row);
        Click(&d, IDOK);
      });
      dlg.DoModal();
      EXPECT_EQ(refusals.size(), typed.size() - 1);
      EXPECT_EQ(row == 3 ? bsm.weight : bsm.ahRating, std::uint16_t(std::wcstol(last, nullptr, 10)))
          << "stored in the BSM";
    }
  }
}

TEST_F(BsmDialogs, PelvaneKeepsAGroupReadOnlyAfterItsReadFailed) {
  UseAccessory();
  // The model stays silent to this code. Row 6 then has item data 0, while row 5, from a group
  // already read, keeps 1; the failure raises one box, not one per row.
  bsm.silentCodes = {0x23};
  CPelvane dlg;
  dlg.m_mailboxAddress = kAccessoryMailbox;
  bool entryOpened = false;
  OnDialog(IDD_PELVANE, [&](CDialog& d) {
    EXPECT_EQ(ItemData(d, 6), 0);
    EXPECT_EQ(ItemData(d, 5), 1);
    OnDialog(IDD_APM0_ENTRY, [&](CDialog& e) {
      entryOpened = true;
      Click(&e, IDCANCEL);
    });
    Activate(d, 6);
    EXPECT_FALSE(entryOpened);
    Activate(d, 5);  // the group read before still opens
    EXPECT_TRUE(entryOpened);
    SaveScreenshot(&d, L"bsm_pelvane_failed_group");
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes(), std::vector<std::wstring>{L"BSM Communication Error, Check BSM connection and/or Re-key BSM"});
}

TEST_F(BsmDialogs, Apm0ShowsTheWiredFlagAndWritesANameThroughTheEntry) {
  UseApm0("02.22");
  // With version 12.01 row 0 is Battery Name; with 11.50, in the next test, it is Battery ID.
  bsm.version = "12.01";
  bsm.setName("OLDNAME12345");
  CApm0 dlg;
  OnDialog(IDD_APM0, [&](CDialog& d) {
    EXPECT_TRUE(IsVisible(&d, IDC_APM0_WIRED));
    EXPECT_EQ(GetCheck(&d, IDC_APM0_WIRED), BST_CHECKED);
    EXPECT_EQ(GetText(&d, IDC_APM0_VERSION), L"02.22");
    EXPECT_EQ(std::wstring(List(d).GetItemText(0, 0)), L"Battery Name");
    // A name with a space is refused; five characters are written.
    OnDialog(IDD_APM0_ENTRY, [&](CDialog& e) {
      EXPECT_TRUE(IsVisible(&e, IDC_BSM_ENTRY_WARNING));
      EXPECT_FALSE(IsVisible(&e, IDC_BSM_ENTRY_SPIN));
      SaveScreenshot(&e, L"bsm_entry_name");
      // Thirteen characters with a space and a brace, so one OK raises both refusals: illegal
      // characters first, then length.
      SetText(&e, IDC_BSM_ENTRY_EDIT, L"AB {DEFGHIJKL");
      Click(&e, IDOK);
      SetText(&e, IDC_BSM_ENTRY_EDIT, L"ABCDE");
      Click(&e, IDOK);
    });
    AnswerMessageBox(L"Send change to BSM?", IDYES);
    Activate(d, 0);
    EXPECT_EQ(Cell(d, 0), L"ABCDE");
    // Reads the name back from the module: the zero stored after E ends it, although old
    // characters still follow.
    Click(&d, IDC_BSM_READ);
    EXPECT_EQ(Cell(d, 0), L"ABCDE");
    SaveScreenshot(&d, L"bsm_apm0");
    Click(&d, IDC_APM0_WIRED);
    EXPECT_EQ(vm.read(kWiredFlag), 0);
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes(), (std::vector<std::wstring>{L"Space (' '), '{', '}' are illegal characters",
                                                   L"More than 12 characters entered",
                                                   L"Send change to BSM?\nBattery Name = ABCDE"}));
  // ABCDE and its closing zero fill positions 0 to 5, so the M at position 5 of OLDNAME12345 gave
  // way to the zero.
  EXPECT_EQ(bsm.name[5], 0);
  EXPECT_EQ(bsm.name[6], 'E');  // the old seventh character stays
}

TEST_F(BsmDialogs, Apm0HidesTheWiredFlagForAnUnreadVersion) {
  UseApm0("02.22", 0xFFFF);
  bsm.version = "11.50";
  // The address in these globals lets the dialog reach the BSM although the version block counts
  // as unread; that is why row 0 still gets the name that fits version 11.50.
  g_bsmMailboxAddress = kApmMailbox;
  g_bsmMailboxKnown = true;  // read by an earlier dialog of this run
  CApm0 dlg;
  OnDialog(IDD_APM0, [&](CDialog& d) {
    EXPECT_EQ(GetText(&d, IDC_APM0_VERSION), L"??.? ");
    EXPECT_FALSE(IsVisible(&d, IDC_APM0_WIRED));
    EXPECT_EQ(std::wstring(List(d).GetItemText(0, 0)), L"Battery ID");
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(vm.read(kWiredFlag), 1);
}

TEST_F(BsmDialogs, Apm0SendsNoBsmRequestWithoutAMailboxAddress) {
  UseApm0("02.22", 0xFFFF);
  // Cleared by hand, since the flag is global and an earlier test may have set it; with it set,
  // requests could go out to the remembered address.
  g_bsmMailboxKnown = false;
  CApm0 dlg;
  OnDialog(IDD_APM0, [&](CDialog& d) {
    EXPECT_EQ(Cell(d, 8), L"");
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_TRUE(bsm.commands.empty());
  EXPECT_EQ(BsmBoxes(), std::vector<std::wstring>{L"BSM Communication Error, Check BSM connection and/or Re-key BSM"});
}

TEST_F(BsmDialogs, EntrySpinWrapsAtItsLimits) {
  CApm0Entry entry;
  entry.m_mode = 1;
  entry.m_minimum = 0;
  entry.m_maximum = 50;
  entry.m_currentValue = L"0";
  OnDialog(IDD_APM0_ENTRY, [&](CDialog& e) {
    // The handler subtracts iDelta from the value: 0 - 1 falls below the minimum and wraps to 50,
    // 50 + 1 passes the maximum and wraps to 0, and a delta of -7 then gives 7.
    auto spin = [&](int delta) {
      NMUPDOWN ud{};
      ud.hdr.hwndFrom = FindControl(&e, IDC_BSM_ENTRY_SPIN)->GetSafeHwnd();
      ud.hdr.idFrom = IDC_BSM_ENTRY_SPIN;
      ud.hdr.code = UDN_DELTAPOS;
      ud.iDelta = delta;
      e.SendMessage(WM_NOTIFY, WPARAM(IDC_BSM_ENTRY_SPIN), LPARAM(&ud));
      return GetText(&e, IDC_BSM_ENTRY_EDIT);
    };
    EXPECT_EQ(spin(1), L"50");
    EXPECT_EQ(spin(-1), L"0");
    EXPECT_EQ(spin(-7), L"7");
    SetText(&e, IDC_BSM_ENTRY_EDIT, L"-1");
    Click(&e, IDOK);
    Click(&e, IDCANCEL);
  });
  EXPECT_EQ(entry.DoModal(), IDCANCEL);
  EXPECT_EQ(BsmBoxes(), std::vector<std::wstring>{L"Value entered is less than the minimum"});
}

// Tells the dialog that the edit lost the focus, which is when CApm01 takes the text over and
// writes it to the module.
void LeaveEdit(CDialog& d, int id) {
  d.SendMessage(WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS), LPARAM(FindControl(&d, id)->GetSafeHwnd()));
}

TEST_F(BsmDialogs, Apm01ShowsTheClockAndWritesIdThresholdAndProgram) {
  trucksim::Apm01Module module(vm, "2.10");
  // This directory hides the fixture's dir inside the test.
  w32::testing::TempDir dir{"truckmodules-apm01"};
  const std::string rom = (dir.root() / "usb.rom").string();
  std::ofstream(rom, std::ios::binary) << std::string(300, '\x5A');
  CApm01 dlg;
  OnDialog(IDD_APM01, [&](CDialog& d) {
    auto& date = *static_cast<CDateTimeCtrl*>(FindControl(&d, IDC_APM01_DATE_PICKER));
    CTime t;
    date.GetTime(t);
    EXPECT_EQ(t.GetYear(), 2024);
    EXPECT_EQ(t.GetMonth(), 2);
    EXPECT_EQ(t.GetDay(), 29);
    EXPECT_EQ(GetText(&d, IDC_APM01_DATE), L"02/29/2024");
    EXPECT_EQ(GetText(&d, IDC_APM01_TIME), L"13:30:00");
    EXPECT_EQ(GetText(&d, IDC_APM01_VERSION), L"2.10");
    EXPECT_EQ(GetText(&d, IDC_APM01_VERTICAL), L"1.5");
    SaveScreenshot(&d, L"apm01");

    SetText(&d, IDC_APM01_VERTICAL, L"2.46");
    LeaveEdit(d, IDC_APM01_VERTICAL);
    // Stored in tenths and rounded: 2.46 * 10 = 24.6 becomes 25.
    EXPECT_EQ(vm.read(trucksim::Apm01Module::kVertical), 25);
    SetText(&d, IDC_APM01_HORIZONTAL, L"12");
    LeaveEdit(d, IDC_APM01_HORIZONTAL);
    // 12 is not taken: the module keeps 8 tenths and the edit goes back to 0.8.
    EXPECT_EQ(vm.read(trucksim::Apm01Module::kHorizontal), 8);
    EXPECT_EQ(GetText(&d, IDC_APM01_HORIZONTAL), L"0.8");

    SetText(&d, IDC_APM01_ID, L"ABCDEFGHIJ0123456789");
    LeaveEdit(d, IDC_APM01_ID);
    // Twenty characters take offsets 0 to 19, and the terminating zero goes to offset 20.
    EXPECT_EQ(vm.read(trucksim::Apm01Module::kId + 19), '9');
    EXPECT_EQ(vm.read(trucksim::Apm01Module::kId + 20), 0);

    AnswerFileDialog({std::wstring(ToCString(rom).GetString())});
    Click(&d, IDC_APM01_PROGRAM_USB);
    // The 300 bytes go out in blocks of up to 128: 128 + 128 + 44.
    EXPECT_EQ(module.blockLengths, (std::vector<int>{128, 128, 44}));
    Click(&d, IDOK);
  });
  dlg.DoModal();
  std::vector<std::wstring> boxes = BsmBoxes();
  EXPECT_EQ(boxes.back(), L"Cycle Power at APM01, then click OK");
}

// An empty program file is refused before the module is told a load starts.
TEST_F(BsmDialogs, Apm01RefusesAnEmptyProgram) {
  trucksim::Apm01Module module(vm, "2.10");
  w32::testing::TempDir dir{"truckmodules-apm01"};
  const std::string rom = (dir.root() / "empty.rom").string();
  std::ofstream(rom, std::ios::binary) << "";
  CApm01 dlg;
  OnDialog(IDD_APM01, [&](CDialog& d) {
    // A copy taken with the dialog open, as opening it may send commands of its own; the click
    // must add none.
    const auto commands = module.commands;
    AnswerFileDialog({std::wstring(ToCString(rom).GetString())});
    Click(&d, IDC_APM01_PROGRAM_USB);
    EXPECT_EQ(module.commands, commands);
    EXPECT_TRUE(module.blockLengths.empty());
    Click(&d, IDOK);
  });
  dlg.DoModal();
  const std::vector<std::wstring> boxes = BsmBoxes();
  // back() on an empty vector is undefined, so the test stops here if no box came up.
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), L"The software load file holds no software.");
}

TEST_F(BsmDialogs, Apm01RefusesAClockOfYear99) {
  trucksim::Apm01Module module(vm, "2.10");
  module.clock = {13, 30, 0, 2, 29, 99};
  CApm01 dlg;
  OnDialog(IDD_APM01, [&](CDialog& d) { Click(&d, IDOK); });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes(), std::vector<std::wstring>{L"Invalid Date and/or Time read...Displaying current date and time"});
}

// A small program for the battery monitor: eight program words at byte
// address 0x800 (page 1), in two records out of order.
const Bytes kLow = {0x11, 0x12, 0x13, 0x00, 0x21, 0x22, 0x23, 0x00, 0x31, 0x32, 0x33, 0x00, 0x41, 0x42, 0x43, 0x00};
const Bytes kHigh = {0x51, 0x52, 0x53, 0x00, 0x61, 0x62, 0x63, 0x00, 0x71, 0x72, 0x73, 0x00, 0x81, 0x82, 0x83, 0x00};

// Joins the records in address order, keeping three bytes of every four: 2 * 12 = 24 bytes, then
// 0xFF up to 1536.
Bytes ExpectedPage1() {
  Bytes page(1536, 0xFF);
  std::size_t at = 0;
  for (const Bytes* record : {&kLow, &kHigh})
    for (std::size_t i = 0; i < record->size(); ++i)
      if (i % 4 != 3) page[at++] = (*record)[i];
  return page;
}

std::string SmallProgram() {
  return dialogkit::HexRecord(0, 0x0810, kHigh) + dialogkit::HexRecord(0, 0x0800, kLow) +
         dialogkit::HexRecord(1, 0, {});
}

void ExpectSmallProgramLoaded(const trucksim::BsmBootLoader& boot) {
  EXPECT_EQ(BsmBoxes(), (std::vector<std::wstring>{L"BSM Software Version 0201 will be Loaded.\nAre you sure?",
                                                   L"BSM software load completed"}));
  const auto pages = boot.pages();
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.at(1), ExpectedPage1());
  // 1536 page bytes in 256 messages make six bytes a message, so the page is sent whole, filler
  // included.
  EXPECT_EQ(boot.dataMessages(), 256);
  EXPECT_TRUE(boot.exited());
}

// The loader through the accessory's mailbox (true) or the APM00's (false).
class BsmSoftware : public BsmDialogs, public ::testing::WithParamInterface<bool> {};

TEST_P(BsmSoftware, LoadsASmallProgramIntoTheBootLoader) {
  Write("ModelAPM00", "BSM0201.hex", SmallProgram());
  trucksim::BsmBootLoader boot;
  bsm.bootLoader = &boot;
  auto run = [&](CDialog& dlg, UINT templateId, const wchar_t* screenshot) {
    OnDialog(templateId, [&](CDialog& d) {
      LoadFromOwner(d, L"BSM0201", screenshot);
      Click(&d, IDOK);
    });
    dlg.DoModal();
  };
  if (GetParam()) {
    UseAccessory();
    CPelvane dlg;
    dlg.m_mailboxAddress = kAccessoryMailbox;
    run(dlg, IDD_PELVANE, L"bsm_software_pelvane");
  } else {
    UseApm0("02.22");
    CApm0 dlg;
    run(dlg, IDD_APM0, nullptr);
  }
  ExpectSmallProgramLoaded(boot);
}

// Bool() gives false and true, and the lambda turns them into the suffixes Apm0 and Accessory in
// the test names.
INSTANTIATE_TEST_SUITE_P(Gateways, BsmSoftware, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Accessory" : "Apm0"; });

// An APM00 whose version block was never read names no mailbox: the loader
// runs, but no message reaches the module.
TEST_F(BsmDialogs, BsmSoftwareOfAnApm0WithoutMailboxSendsNothing) {
  Write("ModelAPM00", "BSM0201.hex", SmallProgram());
  UseApm0("02.22", 0xFFFF);
  g_bsmMailboxKnown = false;
  trucksim::BsmBootLoader boot;
  bsm.bootLoader = &boot;
  CApm0 dlg;
  OnDialog(IDD_APM0, [&](CDialog& d) {
    LoadFromOwner(d, L"BSM0201");
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes().back(), L"Unable to load truck software.");
  EXPECT_TRUE(bsm.commands.empty());
  EXPECT_FALSE(boot.programMode());
}

TEST_F(BsmDialogs, Apm0LibrarySectionListsLoadsDeletesAndUploads) {
  Write("ModelAPM00", "APM000223.s37");
  Write("ModelAPM00", "APM000224.fsp");
  Write("ModelAPM00", "APM000221.trk");
  Write("ModelAPM00", "BSM0201.hex");
  UseApm0("02.22");
  AnswerMessageBox(L"will be Loaded", IDNO);
  AnswerMessageBox(L"will be DELETED", IDYES);
  AnswerMessageBox(L"DELETE Software Version", IDYES);
  CApm0 dlg;
  OnDialog(IDD_APM0, [&](CDialog& d) {
    auto& tree = dlg.m_library.m_tree;
    // The file extension decides the label: .trk adds Upload, .fsp adds pkg, .s37 stays bare. The
    // BSM file in the same folder is not listed.
    EXPECT_EQ(dialogkit::Entries(tree),
              (std::vector<std::wstring>{L"APM000221 Upload", L"APM000224pkg", L"APM000223"}));
    ASSERT_TRUE(dialogkit::Choose(tree, L"APM000223"));
    EXPECT_EQ(GetText(&d, IDC_APM0_SELECTED), L"APM000223");
    SaveScreenshot(&d, L"bsm_apm0_library");
    // No at the question: the module is still reconnected and read again.
    vm.write(trucksim::VmLayout::kModuleInfo + 4, '3');
    Click(&d, IDC_APM0_LOAD);
    EXPECT_EQ(GetText(&d, IDC_APM0_VERSION), L"02.23");
    ASSERT_TRUE(dialogkit::Choose(tree, L"APM000223"));
    Click(&d, IDC_APM0_DELETE);
    // Upload names its file after the version just read, 02.23, hence APM000223.trk in place of
    // the deleted .s37 of the same number.
    Click(&d, IDC_APM0_UPLOAD);
    EXPECT_EQ(dialogkit::Entries(tree),
              (std::vector<std::wstring>{L"APM000223 Upload", L"APM000221 Upload", L"APM000224pkg"}));
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes(), (std::vector<std::wstring>{L"APM00 Software Version 00223 will be Loaded.\nAre you sure?",
                                                   L"APM00 Software Version 0223 will be DELETED.\nAre you sure?",
                                                   L"DELETE Software Version 0223?"}));
  EXPECT_FALSE(fs::exists(dir.root() / "ModelAPM00" / "APM000223.s37"));
  EXPECT_TRUE(fs::exists(dir.root() / "ModelAPM00" / "APM000223.trk"));
}

TEST_F(BsmDialogs, Apm01LibrarySectionShowsVersionsWithAPoint) {
  trucksim::Apm01Module module(vm, "2.10");
  Write("ModelAPM01", "APM010123.s37");
  Write("ModelAPM01", "APM010124.trk");
  Write("ModelAPM01", "APM010125.fsp");
  AnswerMessageBox(L"will be Loaded", IDNO);
  AnswerMessageBox(L"will be DELETED", IDYES);
  AnswerMessageBox(L"DELETE Software Version", IDYES);
  CApm01 dlg;
  OnDialog(IDD_APM01, [&](CDialog& d) {
    auto& tree = dlg.m_library.m_tree;
    EXPECT_EQ(dialogkit::Entries(tree), (std::vector<std::wstring>{L"01.24 Upload", L"0125pkg", L"01.23"}));
    ASSERT_TRUE(dialogkit::Choose(tree, L"01.23"));
    SaveScreenshot(&d, L"apm01_library");
    // No at the question: the module is still reconnected and read again.
    vm.write(trucksim::VmLayout::kModuleInfo + 4, '1');
    Click(&d, IDC_APM01_LOAD);
    EXPECT_EQ(GetText(&d, IDC_APM01_VERSION), L"2.11");
    ASSERT_TRUE(dialogkit::Choose(tree, L"01.23"));
    Click(&d, IDC_APM01_DELETE);
    Click(&d, IDC_APM01_UPLOAD);
    EXPECT_EQ(dialogkit::Entries(tree), (std::vector<std::wstring>{L"21.1 Upload", L"01.24 Upload", L"0125pkg"}));
    Click(&d, IDOK);
  });
  dlg.DoModal();
  EXPECT_EQ(BsmBoxes(), (std::vector<std::wstring>{L"APM01 Software Version 01.23 will be Loaded.\nAre you sure?",
                                                   L"APM01 Software Version 01.23 will be DELETED.\nAre you sure?",
                                                   L"DELETE Software Version 01.23?"}));
  EXPECT_FALSE(fs::exists(dir.root() / "ModelAPM01" / "APM010123.s37"));
  EXPECT_TRUE(fs::exists(dir.root() / "ModelAPM01" / "APM01211.trk"));
}

}  // namespace
