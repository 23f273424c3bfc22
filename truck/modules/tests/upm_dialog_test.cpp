// The UPM relay module dialog under the window system against the simulated
// UPM behind the USB adapter (long frames) on the in-process port: live
// values, invalid bytes marked and written over, the function choices, the
// monitored relay, the offset check, the relay tests held while pressed, a
// failed send, the settings file through the dialog, factory defaults, and
// the start and end of the dialog.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include <trucksim/upm.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "dialog_kit.h"
#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/Upm.h"
#include "truck/modules/resource.h"
#include <truck/tables/globals.h>
#include <truck/tables/tables.h>
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

// Defined outside this file; SetUpTestSuite calls it before any test opens a dialog.
void RegisterShellResources();

namespace {

const bool g_upmDialogReady = (w32::testing::processLocations("truckmodules-upm"), true);

namespace fs = std::filesystem;
using namespace mfc::testing;
using dialogkit::Boxes;
using Upm = trucksim::UpmModule;

// These are subitem indexes of the IO list: the same value picks the text in Io, the cell in
// ClickCell and the cell in Colour.
enum Column { kName, kFunction, kValue, kState, kScale, kOffset, kThreshold };
// Row indexes of the IO list, not module addresses. The relays take consecutive rows from kRelay1,
// which is why tests may write kRelay1 + r with r from 0 to 3.
enum Row {
  kDin1 = 0,
  kDin2 = 1,
  kDin4 = 3,
  kAin1 = 4,
  kAin2 = 5,
  kAin3 = 6,
  kAin4 = 7,
  kRelay1 = 10,
  kMonitorA = 14,
  kMonitorB = 15
};

// Blue is expected on a cell whose value differs from what the module holds: a user's edit, a
// restored value, or a replacement for an invalid byte.
constexpr COLORREF kBlue = RGB(0, 0, 255);
// Grey is expected where the cell cannot be edited by itself, as with monitor B's function or the
// state of an input that has no function.
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kDefault = CLR_DEFAULT;

// Address of one byte of analogue input k (0 to 3), five bytes per input: 0 function, 1 active
// state, 2 scale, 3 threshold in percent, 4 offset in tenths of a volt. Ain(3, 3) is block + 18,
// AIN4's threshold.
std::uint32_t Ain(int k, int field) { return Upm::kIoBlock + std::uint32_t(5 * k + field); }
// Digital inputs take two bytes each, the function and then the active state (1 high, 0 low), so
// Din(1) + 1 is DIN2's state.
std::uint32_t Din(int i) { return Upm::kIoBlock + 0x1E + std::uint32_t(2 * i); }
// Relays also take two bytes each, function and contact state. Relay(0) starts at 0x26, right
// after the four digital inputs: 0x1E + 4 * 2 = 0x26.
std::uint32_t Relay(int r) { return Upm::kIoBlock + 0x26 + std::uint32_t(2 * r); }

// The cast is unchecked and the pointer is dereferenced at once, so id must name a list control
// that exists in the dialog.
CListCtrl& List(CDialog& d, int id) { return *static_cast<CListCtrl*>(FindControl(&d, id)); }
std::wstring Io(CDialog& d, int row, int column) {
  return List(d, IDC_UPM_IO_LIST).GetItemText(row, column).GetString();
}
std::wstring Data(CDialog& d, int row) { return List(d, IDC_UPM_DATA_LIST).GetItemText(row, 1).GetString(); }

// Sends the click notification straight to the dialog instead of moving a mouse. SendMessage is
// synchronous, so an editor opened by the click runs and closes before this returns; its script
// must therefore be registered beforehand with ListEntryOnOpen, TypeOnOpen or OnDialog.
void ClickCell(CDialog& d, int list, int row, int column) {
  NMITEMACTIVATE nm{};
  nm.hdr.hwndFrom = FindControl(&d, list)->GetSafeHwnd();
  nm.hdr.idFrom = UINT_PTR(list);
  nm.hdr.code = NM_CLICK;
  nm.iItem = row;
  nm.iSubItem = column;
  d.SendMessage(WM_NOTIFY, WPARAM(list), LPARAM(&nm));
}

// Finds a cell's text colour without painting: it sends the custom-draw notification the list
// would send for that cell and reads back the colour the dialog put in.
COLORREF Colour(CDialog& d, int list, int row, int column) {
  NMLVCUSTOMDRAW draw{};
  draw.nmcd.hdr.hwndFrom = FindControl(&d, list)->GetSafeHwnd();
  draw.nmcd.hdr.idFrom = UINT_PTR(list);
  draw.nmcd.hdr.code = NM_CUSTOMDRAW;
  draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
  draw.nmcd.dwItemSpec = DWORD_PTR(row);
  draw.iSubItem = column;
  // Preset so that a handler which leaves the colour alone yields kDefault, which the tests read
  // as "not marked".
  draw.clrText = CLR_DEFAULT;
  d.SendMessage(WM_NOTIFY, WPARAM(list), LPARAM(&draw));
  return draw.clrText;
}

// The list editor's entries when it opens; then the entry at `choose` is
// taken with OK (or Cancel when it is -1).
void ListEntryOnOpen(std::vector<std::wstring>* entries, int choose, int* preselected = nullptr) {
  // Captured by value because the script runs after this function has returned. The two pointers
  // are copied, not what they point to, so the caller's variables must live until the editor has
  // opened.
  OnDialog(IDD_UPM_LIST_ENTRY, [=](CDialog& e) {
    auto* combo = static_cast<CComboBox*>(FindControl(&e, IDC_UPM_LIST));
    if (entries) {
      entries->clear();
      for (int i = 0; i < combo->GetCount(); ++i) {
        CString text;
        combo->GetLBText(i, text);
        entries->push_back(text.GetString());
      }
    }
    if (preselected) *preselected = combo->GetCurSel();
    if (choose < 0) {
      Click(&e, IDCANCEL);
      return;
    }
    // `choose` is a position among the entries offered at that moment, not a function code; the
    // same index can mean another function once other channels have taken theirs.
    Select(&e, IDC_UPM_LIST, choose);
    Click(&e, IDOK);
  });
}

void TypeOnOpen(UINT dialog, int edit, const wchar_t* text) {
  // Copied into a string so that the script, which runs later, owns its text.
  const std::wstring typed = text;
  OnDialog(dialog, [=](CDialog& e) {
    SetText(&e, edit, typed.c_str());
    Click(&e, IDOK);
  });
}

// Each test gets a fresh simulated module, wired as api.port to adapter to module. Tests set the
// module's bytes first, drive the dialog, then check the bytes that arrived along with the message
// boxes shown.
class UpmDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
  }
  void SetUp() override {
    EnableScript();
    ResetScript();
    // The link's questions as message boxes, over the fixture's link state.
    InstallLinkHooks();
    SetLinkProgress(nullptr);
    // The tables are global and hold the dialog's values and change marks, so marks left by one
    // test would otherwise show up in the next.
    truck::tables().reset();
    // Keeps the files the dialog saves inside the temporary folder; SettingsFile() relies on this
    // root.
    g_ProgramFolder = dir.root().string();
    g_commPortName = "COM4";
    g_usbAdapterPort = true;
    g_usbTarget = 1;
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
  }
  void TearDown() override {
    RemoveLinkHooks();
    // A dialog that ran to its end has already cleared this pointer, and deleting null does
    // nothing. The reset that follows keeps erg, destroyed after TearDown, from holding a dangling
    // pointer.
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
    g_usbAdapterPort = false;
  }
  // Runs the dialog with the body inside its modal loop, after the first
  // live values have come; the body's end closes it.
  void Run(const std::function<void(CDialog&)>& body) {
    // Proves that the dialog really opened. If the start failed, DoModal would return without
    // running the body, and the expectations in it would be skipped silently.
    bool ran = false;
    // Capturing by reference is fine here because DoModal below blocks until the script has
    // finished.
    OnDialog(IDD_UPM, [&](CDialog& d) {
      ran = true;
      // The values come from a timer, so the cell is empty at first. The expectation is not fatal:
      // the body runs even when the wait times out.
      EXPECT_TRUE(WaitFor([&] { return Io(d, kDin1, kValue) != L""; }, 3000));
      body(d);
      // Ends the dialog directly instead of pressing Cancel, so open changes do not raise the exit
      // question.
      d.EndDialog(IDCANCEL);
    });
    CUpm dlg;
    dlg.DoModal();
    EXPECT_TRUE(ran);
  }
  // Snapshot of the whole IO block. Its 46 bytes end with the last relay: 0x26 + 4 * 2 = 46.
  std::vector<std::uint8_t> IoBlock() const {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < 46; ++i) bytes.push_back(module.byte(Upm::kIoBlock + i));
    return bytes;
  }
  fs::path SettingsFile() const { return dir.root() / "ModelUPM" / "UPMOther-000000.txt"; }

  w32::testing::TempDir dir{"truckmodules-upm"};
  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  // Built on vm, and module below is built on adapter, so the declaration order of these three
  // members matters for construction and, reversed, for destruction.
  trucksim::UsbAdapterPeer adapter{vm, true};
  CComm comm;
  CErgIf erg;
  Upm module{adapter};
};

TEST_F(UpmDialog, ShowsLiveValuesMarksInvalidBytesAndWritesThemOver) {
  // In the order of the Ain fields: function, state, scale, threshold, offset.
  const std::uint8_t ain1[5] = {3, 1, 1, 50, 10};  // lift meter, high, 5 V, 50 %, 1.0 V
  for (int f = 0; f < 5; ++f) module.setByte(Ain(0, f), ain1[f]);
  module.setByte(Ain(1, 0), 15);    // AIN2: no function code
  module.setByte(Din(0) + 1, 2);    // DIN1: no active state
  module.setByte(Ain(2, 2), 0);     // AIN3: scale 0
  module.setByte(Ain(3, 3), 100);   // AIN4: threshold 100
  module.setByte(Relay(0) + 1, 3);  // Relay 1: no contact state
  module.setByte(Din(1), 6);        // DIN2: a relay function on an input
  module.setReading(0, 3000);
  // Bit 0 is DIN1: it reads ON and DIN2 reads OFF. DIN1's invalid state byte does not disturb
  // this, since the dialog works with active high in its place.
  module.setInputs(0x01);
  module.setText(Upm::kConfig + 0x04, "KM", 20);
  // Hour meters are stored in hundredths, so 123456 is shown as 1234.56.
  module.setWord(Upm::kConfig + 0x30, 123456);

  Run([&](CDialog& d) {
    // ON because the input is active high and 3.70 V lies above the 3.00 V threshold.
    EXPECT_TRUE(WaitFor([&] { return Io(d, kAin1, kValue) == L"3.70V  ON"; }, 3000)) << Io(d, kAin1, kValue);
    // The percentage runs from the offset to the end of the scale, not from zero: 1.0 + 50 % of
    // (5.0 - 1.0) = 3.00 V.
    EXPECT_EQ(Io(d, kAin1, kThreshold), L"50%(3.00v)");
    EXPECT_EQ(Io(d, kAin1, kFunction), L"Lift meter");
    EXPECT_EQ(Io(d, kDin1, kValue), L" ON");
    EXPECT_EQ(Io(d, kDin2, kValue), L"OFF");
    EXPECT_EQ(Io(d, kMonitorB, kFunction), L"Relay 1");
    EXPECT_EQ(GetText(&d, IDC_UPM_VERSION), L"UPM10.2");
    EXPECT_EQ(Data(d, 0), L"KM");
    EXPECT_EQ(Data(d, 2), L"1234.56");
    // One blue cell for each of the six invalid bytes set above. AIN1's valid cells show that
    // marking is per field, and the grey cells are ones that cannot be edited.
    const struct {
      int row, column;
      COLORREF colour;
    } cells[] = {
        {kAin2, kFunction, kBlue},     {kDin1, kState, kBlue},    {kAin3, kScale, kBlue},
        {kAin4, kThreshold, kBlue},    {kRelay1, kState, kBlue},  {kDin2, kFunction, kBlue},
        {kAin1, kFunction, kDefault},  {kAin1, kState, kDefault}, {kDin4, kState, kGrey},
        {kMonitorB, kFunction, kGrey}, {kAin1, kName, kDefault},
    };
    for (const auto& c : cells)
      EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, c.row, c.column), c.colour) << c.row << "," << c.column;
    SaveScreenshot(&d, L"upm_setup");

    // "KM" stands twice in the model list: the later one is preselected.
    int preselected = -1;
    ListEntryOnOpen(nullptr, -1, &preselected);
    ClickCell(d, IDC_UPM_DATA_LIST, 0, 1);
    EXPECT_EQ(preselected, 5);

    // Nothing was edited, yet the marked fields go to the module.
    Click(&d, IDOK);
    // Each invalid byte has been replaced by a valid default: 9 is "not assigned" for an analogue
    // input, state 1 is active high, scale 1 is 5 V and the threshold is 50 %.
    EXPECT_EQ(module.byte(Ain(1, 0)), 9);
    EXPECT_EQ(module.byte(Din(0) + 1), 1);
    EXPECT_EQ(module.byte(Ain(2, 2)), 1);
    EXPECT_EQ(module.byte(Ain(3, 3)), 50);
    EXPECT_EQ(module.byte(Relay(0) + 1), 1);
    EXPECT_EQ(module.byte(Din(1)), 1);
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kDin1, kState), kDefault);
    // The second OK finds nothing to send, which shows that the successful send cleared the marks.
    Click(&d, IDOK);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Changes have been sent to the UPM", L"No changes found"}));
}

TEST_F(UpmDialog, InputAndRelayFunctionsAreOfferedOnlyWhenFree) {
  module.setByte(Ain(0, 0), 3);  // AIN1 holds the lift meter
  Run([&](CDialog& d) {
    std::vector<std::wstring> entries;
    int preselected = -1;
    // AIN2 (not assigned): the free input functions, "not assigned" preselected.
    ListEntryOnOpen(&entries, 0, &preselected);
    ClickCell(d, IDC_UPM_IO_LIST, kAin2, kFunction);
    // The lift meter is absent because AIN1 holds it, while "not assigned" stays available to
    // every input.
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"Travel meter", L"Load weight", L"not assigned"}));
    EXPECT_EQ(preselected, 2);
    // The choice shows in the list at once but is only local; the module's byte is checked after
    // OK.
    EXPECT_EQ(Io(d, kAin2, kFunction), L"Travel meter");
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kAin2, kFunction), kBlue);
    // AIN3 no longer sees the travel meter.
    ListEntryOnOpen(&entries, -1);
    ClickCell(d, IDC_UPM_IO_LIST, kAin3, kFunction);
    EXPECT_EQ(entries, (std::vector<std::wstring>{L"Load weight", L"not assigned"}));

    // Relays: the horn goes to one relay only, access control to all.
    const struct {
      // `choose` indexes `offered`, and -1 cancels the editor after its entries have been read.
      int relay, choose;
      std::vector<std::wstring> offered;
    } relays[] = {
        {0, 1, {L"Access Control", L"Horn", L"Speed Limit", L"Lift Limit", L"not assigned"}},
        {1, 0, {L"Access Control", L"Speed Limit", L"Lift Limit", L"not assigned"}},
        {2, 0, {L"Access Control", L"Speed Limit", L"Lift Limit", L"not assigned"}},
        {3, 0, {L"Access Control", L"Speed Limit", L"Lift Limit", L"not assigned"}},
        {2, -1, {L"Access Control", L"Access Control", L"Speed Limit", L"Lift Limit", L"not assigned"}},
    };
    // The order of the cases matters, as each choice shapes the next offer. Relay 1 takes the
    // horn, so it is gone for the others; relay 3 is opened again at the end, when it holds access
    // control itself, and the entry then appears twice.
    for (const auto& r : relays) {
      ListEntryOnOpen(&entries, r.choose);
      ClickCell(d, IDC_UPM_IO_LIST, kRelay1 + r.relay, kFunction);
      EXPECT_EQ(entries, r.offered) << r.relay;
    }
    // Choosing AIN2's own function back clears its mark (the cell of an
    // item without function is grey).
    ListEntryOnOpen(&entries, 2);
    ClickCell(d, IDC_UPM_IO_LIST, kAin2, kFunction);
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kAin2, kFunction), kGrey);
    Click(&d, IDOK);
  });
  // AIN2 went to the travel meter and back, so the module still holds 9, "not assigned".
  EXPECT_EQ(module.byte(Ain(1, 0)), 9);
  // Function codes, unlike list positions: the horn is 6 and access control is 5.
  EXPECT_EQ(module.byte(Relay(0)), 6);
  for (int r = 1; r < 4; ++r) EXPECT_EQ(module.byte(Relay(r)), 5) << r;
}

TEST_F(UpmDialog, TheMonitoredRelayIsWrittenAtOnce) {
  Run([&](CDialog& d) {
    int preselected = -1;
    ListEntryOnOpen(nullptr, 2, &preselected);
    ClickCell(d, IDC_UPM_IO_LIST, kMonitorA, kFunction);
    EXPECT_EQ(preselected, 0);  // the module watches relay 1
    // Checked before any OK: this choice goes to the module straight from the editor. The byte
    // counts relays from 1, so list position 2 is stored as 3.
    EXPECT_EQ(module.byte(Upm::kMonitoredRelay), 3);
    EXPECT_EQ(Io(d, kMonitorA, kFunction), L"Relay 3");
    EXPECT_EQ(Io(d, kMonitorB, kFunction), L"Relay 3");
    // Monitor B's function is not edited on its own: no editor opens.
    ClickCell(d, IDC_UPM_IO_LIST, kMonitorB, kFunction);
    Click(&d, IDOK);
  });
  // The monitor choice left no change mark, so OK has nothing to send.
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"No changes found"});
}

TEST_F(UpmDialog, AnOffsetBeyondItsScaleIsRefusedWithNothingWritten) {
  module.setByte(Ain(0, 0), 3);
  Run([&](CDialog& d) {
    TypeOnOpen(IDD_UPM_EDIT, IDC_UPM_EDIT_VALUE, L"4.0");
    ClickCell(d, IDC_UPM_IO_LIST, kAin1, kOffset);
    EXPECT_EQ(Io(d, kAin1, kOffset), L"4.0v");
    // Each edit is accepted on its own; offset and scale are compared only on OK. Here 4.0 V lies
    // beyond the 3 V scale just chosen.
    ListEntryOnOpen(nullptr, 0);  // 3 V
    ClickCell(d, IDC_UPM_IO_LIST, kAin1, kScale);
    // The edits so far exist only in the dialog, so this is the module's state before the send.
    // Comparing all 46 bytes shows that the refusal comes before the first write, not partway
    // through.
    const auto before = IoBlock();
    Click(&d, IDOK);
    EXPECT_EQ(IoBlock(), before);
    // On the 67 V scale 25.5 V is taken.
    ListEntryOnOpen(nullptr, 3);
    ClickCell(d, IDC_UPM_IO_LIST, kAin1, kScale);
    TypeOnOpen(IDD_UPM_EDIT, IDC_UPM_EDIT_VALUE, L"25.5");
    ClickCell(d, IDC_UPM_IO_LIST, kAin1, kOffset);
    Click(&d, IDOK);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"The Voltage offset value must be less the the Voltage range",
                                                L"Changes have been sent to the UPM"}));
  EXPECT_EQ(module.byte(Ain(0, 2)), 3);
  // 25.5 V in tenths is 255, the largest offset one byte can hold.
  EXPECT_EQ(module.byte(Ain(0, 4)), 255);
}

// The threshold editor spans the input's offset to its scale's range.
TEST_F(UpmDialog, TheThresholdEditorSpansTheOffsetToTheRange) {
  const std::uint8_t ain1[5] = {3, 1, 1, 50, 10};  // 5 V, 50 %, 1.0 V
  for (int f = 0; f < 5; ++f) module.setByte(Ain(0, f), ain1[f]);
  // Filled while the editor is open and checked after the dialog has ended.
  double low = 0, high = 0, volts = 0, percent = 0;
  Run([&](CDialog& d) {
    OnDialog(IDD_UPM_SLIDER, [&](CDialog& e) {
      low = std::stod(GetText(&e, IDC_UPM_SLIDER_LOW));
      high = std::stod(GetText(&e, IDC_UPM_SLIDER_HIGH));
      volts = std::stod(GetText(&e, IDC_UPM_SLIDER_VOLTS));
      percent = std::stod(GetText(&e, IDC_UPM_SLIDER_PERCENT));
      SetText(&e, IDC_UPM_SLIDER_PERCENT, L"25");
      Click(&e, IDOK);
    });
    ClickCell(d, IDC_UPM_IO_LIST, kAin1, kThreshold);
    // The new percentage is applied to the same span: 1.0 + 25 % of 4.0 = 2.00 V.
    EXPECT_EQ(Io(d, kAin1, kThreshold), L"25%(2.00v)");
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kAin1, kThreshold), kBlue);
    // Help names a missing page.
    g_HelpFile = (dir.root() / "absent.htm").string();
    Click(&d, IDC_UPM_DIALOG_HELP);
    Click(&d, IDOK);
  });
  EXPECT_DOUBLE_EQ(low, 1.0);
  EXPECT_DOUBLE_EQ(high, 5.0);
  EXPECT_DOUBLE_EQ(volts, 3.0);
  EXPECT_DOUBLE_EQ(percent, 50);
  EXPECT_EQ(module.byte(Ain(0, 3)), 25);
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{ToCString("File " + g_HelpFile + " not found.").GetString(),
                                                L"Changes have been sent to the UPM"}));
}

TEST_F(UpmDialog, ARelayIsForcedOnlyWhileItsButtonIsHeld) {
  Run([&](CDialog& d) {
    CWnd* relay2 = FindControl(&d, IDC_UPM_RELAY2);
    relay2->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    // relayForced counts from 0, so index 1 is relay 2.
    EXPECT_TRUE(module.relayForced(1));
    EXPECT_EQ(GetCheck(&d, IDC_UPM_RELAY2), BST_CHECKED);
    // Leaving the button must release the relay just as letting go does; otherwise it would stay
    // forced with no button-up message to end it.
    relay2->SendMessage(WM_MOUSELEAVE, 0, 0);  // dragged off the button
    EXPECT_FALSE(module.relayForced(1));
    EXPECT_EQ(GetCheck(&d, IDC_UPM_RELAY2), BST_UNCHECKED);
    CWnd* relay4 = FindControl(&d, IDC_UPM_RELAY4);
    relay4->SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
    EXPECT_TRUE(module.relayForced(3));
    relay4->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
    EXPECT_FALSE(module.relayForced(3));
  });
  // Each write is a bit mask of the forced relays: relay 2 is 1 << 1 = 2, relay 4 is 1 << 3 = 8,
  // and each release writes 0.
  EXPECT_EQ(module.relayTestWrites, (std::vector<std::uint8_t>{2, 0, 8, 0}));
}

TEST_F(UpmDialog, AFailedSendIsReportedAndTheChangeStaysMarked) {
  Run([&](CDialog& d) {
    ListEntryOnOpen(nullptr, 0);  // DIN2 active low
    ClickCell(d, IDC_UPM_IO_LIST, kDin2, kState);
    // Only the write to DIN2's state byte is refused, so the link itself still works.
    adapter.refuseWrite32At = Din(1) + 1;
    // Cancel declines the retry; the dialog then adds its own message that the changes were not
    // sent.
    AnswerMessageBox(L"Communications Failure...Try Again?", IDCANCEL);
    Click(&d, IDOK);
    EXPECT_EQ(module.byte(Din(1) + 1), 1);
    // The mark must survive the failure, since the next OK sends only what is marked.
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kDin2, kState), kBlue);
    // Sets the refusal to an address this test does not write, so the second send goes through.
    adapter.refuseWrite32At = 0xFFFFFFFF;
    Click(&d, IDOK);
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kDin2, kState), kDefault);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Communications Failure...Try Again?",
                                                L"Unable to send the changes to the UPM.\nCheck cable connections",
                                                L"Changes have been sent to the UPM"}));
  EXPECT_EQ(module.byte(Din(1) + 1), 0);
}

// The restore section of a saved file with AIN1's line replaced.
std::string WithAin1(const fs::path& saved, const std::string& line) {
  // Binary mode keeps the "\r\n" pairs that the searches below depend on.
  std::ifstream in(saved, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::size_t start = s.find("start\r\n");
  // Skips the seven characters of "start\r\n", to the beginning of DIN1's line. The marker has to
  // be in the file.
  std::size_t at = start + 7;
  for (int i = 0; i < 4; ++i) at = s.find("\r\n", at) + 2;  // past DIN1 to DIN4
  // AIN1's line is ten characters, five bytes as hex pairs. The file puts the offset before the
  // threshold, the reverse of the module's order: "0301020f28" is function 3, state 1, scale 2,
  // offset 0x0f = 1.5 V, threshold 0x28 = 40 %.
  return s.replace(at, 10, line);
}

TEST_F(UpmDialog, SavedSettingsRestoreWithChangeMarksAndAnOutOfRangeFileIsRefused) {
  Run([&](CDialog& d) {
    // Registered before the click because the save dialog runs modally inside it.
    OnDialog(IDD_SAVE_SETTINGS, [](CDialog& s) { Click(&s, IDOK); });
    Click(&d, IDC_UPM_SAVE);
    ASSERT_TRUE(fs::exists(SettingsFile()));
    // The same file back changes nothing.
    AnswerFileDialog({SettingsFile().wstring()});
    Click(&d, IDC_UPM_RESTORE);
    // Restoring marks a field only where the file differs from the module, so a file just saved
    // leaves no marks.
    for (const auto& r : truck::tables().UpmChannels) EXPECT_EQ(r.changed, 0u) << r.name;

    const fs::path bad = dir.root() / "bad.txt", good = dir.root() / "good.txt";
    std::ofstream(bad, std::ios::binary) << WithAin1(SettingsFile(), "0301020f64");  // threshold 100
    std::ofstream(good, std::ios::binary) << WithAin1(SettingsFile(), "0301020f28");
    AnswerFileDialog({bad.wstring()});
    Click(&d, IDC_UPM_RESTORE);
    // One bad value refuses the whole file: not even AIN1's valid function is taken over.
    EXPECT_EQ(Io(d, kAin1, kFunction), L"not assigned");
    for (const auto& r : truck::tables().UpmChannels) EXPECT_EQ(r.changed, 0u) << r.name;
    AnswerFileDialog({good.wstring()});
    Click(&d, IDC_UPM_RESTORE);
    EXPECT_EQ(Io(d, kAin1, kFunction), L"Lift meter");
    EXPECT_EQ(Io(d, kAin1, kScale), L"12v");
    EXPECT_EQ(Io(d, kAin1, kOffset), L"1.5v");
    for (int c : {kFunction, kScale, kOffset, kThreshold}) EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kAin1, c), kBlue) << c;
    // The state in the file equals the one in the module, so this cell alone stays unmarked among
    // AIN1's fields.
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kAin1, kState), kDefault);
    // A second save with the default choice asks before it replaces the file.
    OnDialog(IDD_SAVE_SETTINGS, [](CDialog& s) { Click(&s, IDOK); });
    // Answering No leaves the file alone, and the restored changes are still there for the OK that
    // follows.
    AnswerMessageBox(L"File already exists, Overwrite?", IDNO);
    Click(&d, IDC_UPM_SAVE);
    Click(&d, IDOK);
  });
  const auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0], L"The file cannot be restored:\nAIN1: threshold 100");
  EXPECT_EQ(boxes[1], L"File already exists, Overwrite?");
  EXPECT_EQ(boxes[2], L"Changes have been sent to the UPM");
  // In the module's order, so the threshold 40 comes before the offset 15, unlike in the file.
  const std::uint8_t ain1[5] = {3, 1, 2, 40, 15};
  for (int f = 0; f < 5; ++f) EXPECT_EQ(module.byte(Ain(0, f)), ain1[f]) << f;
}

// Reads the first line in binary mode. getline drops only the '\n', so the '\r' in the expected
// text also checks the file's line ending.
std::string Head(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string line;
  std::getline(in, line);
  return line;
}

// Save replaces a read-only file after asking; "Change" takes the file
// dialog's path; a path that cannot be written is reported.
TEST_F(UpmDialog, SaveReplacesAReadOnlyFileAndTakesTheChosenPath) {
  fs::create_directories(SettingsFile().parent_path());
  std::ofstream(SettingsFile()) << "old";
  // Set after the temporary stream above has closed the file; writing "old" would fail on a
  // read-only file.
  ASSERT_TRUE(SetFileAttributesA(SettingsFile().string().c_str(), FILE_ATTRIBUTE_READONLY));
  // The second path lies in a folder that does not exist, which makes opening it fail.
  const fs::path chosen = dir.root() / "chosen.txt", unwritable = dir.root() / "absent" / "x.txt";
  Run([&](CDialog& d) {
    OnDialog(IDD_SAVE_SETTINGS, [](CDialog& s) { Click(&s, IDOK); });
    AnswerMessageBox(L"File already exists, Overwrite?", IDYES);
    Click(&d, IDC_UPM_SAVE);
    for (const fs::path& path : {chosen, unwritable}) {
      OnDialog(IDD_SAVE_SETTINGS, [](CDialog& s) { Click(&s, IDC_SAVE_CHANGE); });
      AnswerFileDialog({path.wstring()});
      Click(&d, IDC_UPM_SAVE);
    }
  });
  EXPECT_EQ(Head(SettingsFile()), "Truck Data     \r");
  EXPECT_EQ(Head(chosen), "Truck Data     \r");
  EXPECT_FALSE(fs::exists(unwritable));
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"File already exists, Overwrite?", L"File could not be opened."}));
}

TEST_F(UpmDialog, ResetDefaultsRestartsTheModuleAndDropsTheChanges) {
  module.setByte(Ain(0, 0), 3);
  Run([&](CDialog& d) {
    // Leaves an unsent change on DIN2, to show that the reset drops it along with the module's own
    // settings.
    ListEntryOnOpen(nullptr, 0);
    ClickCell(d, IDC_UPM_IO_LIST, kDin2, kState);
    AnswerMessageBox(L"Factory Defaults", IDYES);
    Click(&d, IDC_UPM_RESET_DEFAULTS);
    EXPECT_EQ(module.restarts, 1);
    EXPECT_EQ(module.byte(Upm::kFactoryMarker), 1);
    // AIN1 held the lift meter before, so the dialog must have read the module again after the
    // restart.
    EXPECT_EQ(Io(d, kAin1, kFunction), L"not assigned");
    EXPECT_EQ(Io(d, kDin2, kState), L"Active High");
    EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kDin2, kState), kDefault);
    Click(&d, IDCANCEL);  // nothing changed: no question
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{L"All Data will be set to the Factory Defaults\nAre You Sure?"});
}

// "Clear Changes" and the return from the software dialog read the module
// again: local changes are gone.
TEST_F(UpmDialog, ClearChangesAndTheSoftwareDialogDropLocalChanges) {
  std::wstring shownVersion, caption;
  Run([&](CDialog& d) {
    // Both buttons must have the same effect, so each round makes its own change and expects it to
    // be gone.
    for (const int button : {IDC_UPM_CLEAR_CHANGES, IDC_UPM_SOFTWARE}) {
      ListEntryOnOpen(nullptr, 0);
      ClickCell(d, IDC_UPM_IO_LIST, kDin2, kState);
      EXPECT_EQ(Io(d, kDin2, kState), L"Active Low");
      // Only this button opens another dialog, so only this round registers a script for one.
      if (button == IDC_UPM_SOFTWARE)
        OnDialog(IDD_UPM_SOFTWARE, [&](CDialog& s) {
          shownVersion = GetText(&s, IDC_UPM_CURRENT);
          CString text;
          s.GetWindowText(text);
          caption = text.GetString();
          s.EndDialog(IDCANCEL);
        });
      Click(&d, button);
      EXPECT_EQ(Io(d, kDin2, kState), L"Active High") << button;
      EXPECT_EQ(Colour(d, IDC_UPM_IO_LIST, kDin2, kState), kDefault) << button;
    }
  });
  EXPECT_EQ(shownVersion, L"UPM10.2");
  EXPECT_EQ(caption, L"UPM Software");
  EXPECT_TRUE(Boxes().empty());
}

TEST_F(UpmDialog, TruckDataEditsAreMarkedAndTextsBeyondTheFieldRefused) {
  Run([&](CDialog& d) {
    // 20 characters do not fit the 20-byte field with its 0 byte.
    TypeOnOpen(IDD_UPM_TEXT_EDIT, IDC_UPM_TEXT, L"Trisk-02-AA123456789");
    ClickCell(d, IDC_UPM_DATA_LIST, 1, 1);
    // The refused text leaves the old value in place and the cell unmarked.
    EXPECT_EQ(Data(d, 1), L"000000");
    EXPECT_EQ(Colour(d, IDC_UPM_DATA_LIST, 1, 1), kDefault);
    TypeOnOpen(IDD_UPM_TEXT_EDIT, IDC_UPM_TEXT, L"Trisk-02-AA12345");
    ClickCell(d, IDC_UPM_DATA_LIST, 1, 1);
    EXPECT_EQ(Colour(d, IDC_UPM_DATA_LIST, 1, 1), kBlue);
    TypeOnOpen(IDD_UPM_EDIT, IDC_UPM_EDIT_VALUE, L"12.5");
    ClickCell(d, IDC_UPM_DATA_LIST, 4, 1);
    EXPECT_EQ(Data(d, 4), L"12.50");
    // An hour meter the user changed keeps its value while the timer reads the others.
    module.setWord(Upm::kConfig + 0x38, 999);
    // Set after the other meter, so once 7.00 appears, the timer has read the module with 999
    // already in it. Only then does an unchanged 12.50 show that the user's value was kept.
    module.setWord(Upm::kConfig + 0x30, 700);
    EXPECT_TRUE(WaitFor([&] { return Data(d, 2) == L"7.00"; }, 3000));
    EXPECT_EQ(Data(d, 4), L"12.50");
    Click(&d, IDOK);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"The text is too long: at most 19 characters fit the UPM's field",
                                                L"Changes have been sent to the UPM"}));
  std::string serial;
  // Reads up to the terminating 0 byte, or at most the field's 20 bytes.
  for (std::uint32_t i = 0; i < 20 && module.byte(Upm::kConfig + 0x18 + i); ++i)
    serial += char(module.byte(Upm::kConfig + 0x18 + i));
  EXPECT_EQ(serial, "Trisk-02-AA12345");
  // The typed 12.5 arrives in hundredths, over the 999 that the module held meanwhile.
  EXPECT_EQ(module.word(Upm::kConfig + 0x38), 1250u);
}

// Run() is not used here: it ends the dialog itself, while this test needs the dialog to close
// through its own exit question and to check DoModal's result.
TEST_F(UpmDialog, ExitAsksWhileChangesAreOpenAndTheEndDropsTheLinkAndTheDataPointers) {
  bool closed = false;
  OnDialog(IDD_UPM, [&](CDialog& d) {
    // The report items point at live data only while the dialog is open; the loop after its end
    // expects them all null again.
    for (const auto& r : truck::tables().UpmReportItems) EXPECT_NE(r.valueRef, nullptr);
    ListEntryOnOpen(nullptr, 0);
    ClickCell(d, IDC_UPM_IO_LIST, kDin2, kState);
    AnswerMessageBox(L"Changes detected!", IDNO);
    Click(&d, IDCANCEL);
    // Answering No must keep the dialog open, or the second Cancel would have nothing to act on.
    EXPECT_TRUE(d.IsWindowVisible());
    AnswerMessageBox(L"Changes detected!", IDYES);
    Click(&d, IDCANCEL);
    closed = true;
  });
  {
    CUpm dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  EXPECT_TRUE(closed);
  EXPECT_EQ(Boxes().size(), 2u);
  for (const auto& r : truck::tables().UpmReportItems) EXPECT_EQ(r.valueRef, nullptr);
  EXPECT_EQ(erg.m_pUsbLink, nullptr);
  EXPECT_EQ(g_commType, 4);
}

TEST_F(UpmDialog, ALinkLostInATimerStepEndsTheDialog) {
  // The adapter goes silent only once the dialog is open, so the start succeeds and a later timer
  // read fails. The script does not close the dialog: DoModal returns only because the dialog ends
  // itself.
  OnDialog(IDD_UPM, [&](CDialog&) { adapter.silentAfter = 0; });
  AnswerMessageBox(L"Communications Failure...Try Again?", IDCANCEL);
  CUpm dlg;
  dlg.DoModal();
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{L"Communications Failure...Try Again?", L"Communications error"}));
}

// The start: a silent module, and a module without application software
// that gets one (or not) in the software dialog.
TEST_F(UpmDialog, StartsOnlyWithAnAnsweringModuleThatHoldsItsApplication) {
  const struct {
    const char* name;
    bool silent, blank, loaded, shown;
    // The exact boxes expected, in order; an empty list also means that the start showed no error.
    std::vector<std::wstring> boxes;
  } cases[] = {
      {"silent",
       true,
       false,
       false,
       false,
       {L"Communications Failure...Try Again?", L"Unable to connect.\nCheck cable connections\nRe-Key UPM "}},
      {"loaded in the software dialog", false, true, true, true, {}},
      {"still blank", false, true, false, false, {}},
  };
  for (const auto& c : cases) {
    // Drops the boxes, answers and scripts left over from the previous case, such as the unused
    // answer for a case in which the module responds.
    ResetScript();
    AnswerMessageBox(L"Communications Failure...Try Again?", IDCANCEL);
    // 0 silences the adapter from the first request; -1 sets no such limit.
    adapter.silentAfter = c.silent ? 0 : -1;
    module.setApplication(!c.blank);
    std::wstring softwareCaption;
    OnDialog(IDD_UPM_SOFTWARE, [&](CDialog& s) {
      CString caption;
      s.GetWindowText(caption);
      softwareCaption = caption.GetString();
      // Stands for a successful load: the software dialog is closed the same way in both blank
      // cases, so only the module's state decides whether the main dialog opens.
      if (c.loaded) module.setApplication(true);
      s.EndDialog(IDCANCEL);
    });
    bool shown = false;
    OnDialog(IDD_UPM, [&](CDialog& d) {
      shown = true;
      d.EndDialog(IDCANCEL);
    });
    {
      CUpm dlg;
      dlg.DoModal();
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    // An empty caption means that the software dialog did not open, as expected when the module is
    // silent rather than blank.
    EXPECT_EQ(softwareCaption, c.blank ? L"UPM Software" : L"") << c.name;
    EXPECT_EQ(Boxes(), c.boxes) << c.name;
  }
}

}  // namespace
