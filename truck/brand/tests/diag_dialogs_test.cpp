// The diagnostics dialog and the four dialogs it starts, under Xvfb against
// the simulated brand-family truck: rows from the truck's process data,
// engineering mode reads and writes, the error code log, the battery
// calibration and the amplifier settings with their .amp file.
#include <afxcmn.h>
#include <afxwin.h>
#include <mfc_testing.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <truck/tables/defs.h>
#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

#include "brand_env.h"
#include "truck/brand/ChangeDialogs.h"
#include "truck/brand/DiagRows.h"
#include "truck/brand/DurnakDiag.h"
#include "truck/brand/resource.h"
#include "message_texts.h"

namespace t = mfc::testing;
using brandtest::Shown;
using brandtest::Texts;

namespace {

using R = truck::MonitorRoutine;

// Builds the eight data bytes of a frame from position and value pairs. Positions left out are
// zero, and a position given twice keeps the later value. Positions must lie within 0 to 7, since
// the index is not checked.
std::array<std::uint8_t, 8> Bytes(std::initializer_list<std::pair<int, std::uint8_t>> set) {
  std::array<std::uint8_t, 8> b{};
  for (auto [i, v] : set) b[std::size_t(i)] = v;
  return b;
}

// Fixture for the tests that need a simulated truck. A test calls Start first, hands client() to a
// dialog by pointer, and drives that dialog from a body given to OnDialog. The dialog is a local
// of the test, so it is gone before TearDown destroys the client it points to.
class Diagnostics : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { t::InitGui(); }
  // The reset drops answers and message texts left by an earlier test, so that Texts() and Shown()
  // speak only of the running one.
  void SetUp() override {
    t::EnableScript();
    t::ResetScript();
  }
  // The truck goes first, while the hooks and the shortened waits are still installed, so whatever
  // its destruction does still runs under them. If Start never ran, resetting the empty pointer
  // does nothing.
  void TearDown() override {
    truck.reset();
    RemoveLinkHooks();
    SetLinkSleepHandler(nullptr);
    t::EnableScript(false);
  }
  // The truck of a preset on the open channel, identified; messages of the
  // client go to the script, fixed waits are short.
  void Start(trucksim::BrandPreset p) {
    truck = std::make_unique<brandtest::OnTruck>(p);
    // ASSERT_TRUE returns from the function it stands in, so Start has to return void.
    ASSERT_TRUE(truck->opened);
    truck->identify();
    InstallLinkHooks();
    // Waits shrink to a tenth and never exceed 10 ms: 50 becomes 5, 2000 becomes 10, and anything
    // below 10 becomes Sleep(0), which merely yields.
    SetLinkSleepHandler([](unsigned ms) { Sleep(std::min(10u, ms / 10)); });
  }
  // client() and sim() dereference the truck pointer, so both are valid only after Start.
  CDurnak& client() { return *truck->client; }
  trucksim::BrandTruck& sim() { return truck->truck; }
  // The cast is unchecked: id has to name a list control of that dialog.
  static CListCtrl* List(CDialog& d, int id) { return static_cast<CListCtrl*>(t::FindControl(&d, id)); }
  static std::vector<std::wstring> Column(CDialog& d, int id, int column) {
    std::vector<std::wstring> out;
    for (int r = 0; r < List(d, id)->GetItemCount(); ++r)
      out.push_back(std::wstring(List(d, id)->GetItemText(r, column)));
    return out;
  }
  // Finds the nth row of that name, counting from 0, and returns its second column. The counter
  // drops only on a name match: with nth 1 the first " Speed Request" lowers it to 0 and the
  // second is returned. Names must match exactly, leading space included. An absent row gives
  // "<missing>", so a comparison fails readably instead of reading a bad row.
  static std::wstring Value(CDialog& d, int id, const std::wstring& name, int nth = 0) {
    const auto names = Column(d, id, 0);
    for (std::size_t r = 0; r < names.size(); ++r)
      if (names[r] == name && nth-- == 0) return std::wstring(List(d, id)->GetItemText(int(r), 1));
    return L"<missing>";
  }
  // The text colour the list's custom drawing gives a row.
  static COLORREF DrawColour(CDialog& d, int id, int row) {
    // Plays the list's own item prepaint notification to the dialog. SendMessage returns after the
    // handler has run, so the colour it wrote into cd can be read straight away. CLR_INVALID is
    // set beforehand and coming back unchanged means that the handler left the row's colour alone.
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.hdr.hwndFrom = t::FindControl(&d, id)->GetSafeHwnd();
    cd.nmcd.hdr.idFrom = UINT_PTR(id);
    cd.nmcd.hdr.code = NM_CUSTOMDRAW;
    cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    cd.nmcd.dwItemSpec = DWORD_PTR(row);
    cd.clrText = CLR_INVALID;
    d.SendMessage(WM_NOTIFY, WPARAM(id), LPARAM(&cd));
    return cd.clrText;
  }
  // Sends the notification of a double click or Enter on a row. It returns only when the handler
  // is done, including any dialogs the handler runs, so their answers must be scripted before the
  // call.
  static void Activate(CDialog& d, int id, int row) {
    NMITEMACTIVATE nm{};
    nm.hdr.hwndFrom = t::FindControl(&d, id)->GetSafeHwnd();
    nm.hdr.idFrom = UINT_PTR(id);
    nm.hdr.code = LVN_ITEMACTIVATE;
    nm.iItem = row;
    d.SendMessage(WM_NOTIFY, WPARAM(id), LPARAM(&nm));
  }
  // Tells the dialog that the drop-down list has closed. Use it after t::Select, so that the
  // handler finds the new selection in place.
  static void CloseUp(CDialog& d, int id) {
    d.SendMessage(WM_COMMAND, MAKEWPARAM(id, CBN_CLOSEUP), LPARAM(t::FindControl(&d, id)->GetSafeHwnd()));
  }
  // Counts the writes to one object of a node; each comparison adds 0 or 1. The simulator's record
  // runs on until clearWrites, so counts accumulate within a test unless it is called.
  int WritesTo(int node, std::uint16_t index, std::uint8_t sub) {
    int n = 0;
    for (const auto& w : sim().writes(std::uint8_t(node))) n += w.index == index && w.sub == sub;
    return n;
  }

  // Null until Start, and again after TearDown.
  std::unique_ptr<brandtest::OnTruck> truck;
};

}  // namespace

// ------------------------------------------------------------------ the row functions

TEST(DiagRows, AllZeroFramesAndTheListedCases) {
  // A value-initialised set of frames has every byte zero, which still yields definite texts: a
  // zero bit reads "Closed" for the main contactor but "Opened" for the seat switch, and a
  // direction with no bit set is empty.
  PdoFrames zero{};
  struct Case {
    R routine;
    const char* text;
  };
  for (const Case& c :
       {Case{R::TractionDirection, ""}, Case{R::ServiceBrakeRequest, "Off"}, Case{R::MainContactor, "Closed"},
        Case{R::TractionTemperature, "  0c"}, Case{R::SlaveTemperature, "  0c"}, Case{R::LiftTemperature, "  0c"},
        Case{R::TractionSpeedRequest, "0.00Hz(0.0mph)"}, Case{R::TractionAlarm, " 0"}, Case{R::SeatSwitch, "Opened"},
        Case{R::BatteryCharge, "0%"}, Case{R::SteerConfiguration, ""}, Case{R::ContactorOpenRequest, "None"}})
    EXPECT_EQ(MonitorValueText(c.routine, zero, 3, 220), c.text) << int(c.routine);

  PdoFrames f{};
  // Two bits set switch on exactly lift and lower; the six requests checked after them must stay
  // Off, which shows that they do not look at these bits.
  f[8].msg[0] = 0x03;  // 0x209
  EXPECT_EQ(MonitorValueText(R::LiftRequest, f, 3, 220), "On");
  EXPECT_EQ(MonitorValueText(R::LowerRequest, f, 3, 220), "On");
  for (R r : {R::TiltForwardRequest, R::TiltBackRequest, R::SideShiftRightRequest, R::SideShiftLeftRequest,
              R::Ev7Request, R::Ev8Request})
    EXPECT_EQ(MonitorValueText(r, f, 3, 220), "Off");
  f[4].msg[2] = 80;  // 0x3A2
  EXPECT_EQ(MonitorValueText(R::BatteryCharge, f, 3, 220), "80%");
  // Two-byte values come low byte first: 0x88 and 0x13 make 0x1388, which is 5000 hundredths of a
  // hertz, hence 50.00Hz. The rpm figure is 30 times the frequency.
  f[5].msg[2] = 0x88;  // 0x205: 5000
  f[5].msg[3] = 0x13;
  EXPECT_EQ(MonitorValueText(R::LiftSpeedRequest, f, 3, 220), "50.00Hz(1500.0rpm)");
  f[0].msg[2] = 0xE8;  // 0x202: 1000
  f[0].msg[3] = 0x03;
  EXPECT_EQ(MonitorValueText(R::TractionSpeedRequest, f, 3, 220), "10.00Hz(0.8mph)");
  // 0xFB and 0xFF make 0xFFFB, which is -5 only when read as a signed 16-bit number. The text is
  // padded to three places before the "c".
  f[2].msg[4] = 0xFB;  // 0x282: -5
  f[2].msg[5] = 0xFF;
  EXPECT_EQ(MonitorValueText(R::TractionTemperature, f, 3, 220), " -5c");
  // Alarm codes are shown in hexadecimal, padded to two places, so 31 reads "1f" and 0 reads " 0".
  f[2].msg[3] = 31;
  EXPECT_EQ(MonitorValueText(R::TractionAlarm, f, 3, 220), "1f");
  // The steer angle: byte 4 with a slave (kinds 2, 5), byte 5 without.
  f[1].msg[4] = 0xF6;
  // The byte is signed: 0xF6 is 246, and 246 - 256 gives the -10 expected for kind 2. Byte 5 gets
  // a different value, so picking the wrong byte shows up at once.
  f[1].msg[5] = 7;
  EXPECT_EQ(MonitorValueText(R::SteerAngle, f, 2, 220), "-10");
  EXPECT_EQ(MonitorValueText(R::SteerAngle, f, 3, 220), "7");
}

// ------------------------------------------------------------------ diagnostics

TEST_F(Diagnostics, RowsFromTheTrucksFramesRewrittenOnlyWhenChanged) {
  Start({.truckType = 13, .armrest = true, .tractionKind = "DA2M", .liftKind = "AC2P"});
  sim().setPdoData(0x202, Bytes({{0, 0x04}, {2, 0xE8}, {3, 0x03}}));
  sim().setPdoData(0x205, Bytes({{0, 0x02}, {2, 0x88}, {3, 0x13}}));
  sim().setPdoData(0x209, Bytes({{0, 0x03}}));
  sim().setPdoData(0x3A2, Bytes({{2, 80}, {3, 2}}));
  sim().setPdoData(0x282, Bytes({{3, 0x1F}, {4, 0xFB}, {5, 0xFF}}));
  // The other frames are set to zero bytes as well, so the rows drawn from them do not hang on the
  // simulator's own defaults.
  for (std::uint32_t id : {0x382u, 0x283u, 0x385u, 0x285u, 0x389u, 0x289u}) sim().setPdoData(id, Bytes({}));
  // Frame 8 is the one with id 0x209, as in the row function test. Waiting for its 0x03 makes sure
  // that new data reaches the client before the dialog opens.
  ASSERT_TRUE(brandtest::within(10000, [&] { return client().pdoFrame(8).msg[0] == 0x03; }));

  CDurnakDiag dlg;
  dlg.client = &client();
  // The body is only registered here. It runs when DoModal below opens this dialog, and it must
  // end the dialog with a click, or DoModal would not return.
  brandtest::OnDialog(IDD_DURNAK_DIAG, [&](CDialog& d) {
    // Every frame with its new data has come in (a busy machine holds some back).
    ASSERT_TRUE(t::WaitFor(
        [&] {
          // " Speed Request" occurs twice in this list, first for traction and then for lift,
          // which is why the second lookup passes 1.
          return Value(d, IDC_DIAG_REQUESTS, L" Speed Request") == L"10.00Hz(0.8mph)" &&
                 Value(d, IDC_DIAG_REQUESTS, L" Speed Request", 1) == L"50.00Hz(1500.0rpm)" &&
                 Value(d, IDC_DIAG_REQUESTS, L" Pump Request") == L"BW (Lift Direction)" &&
                 Value(d, IDC_DIAG_STATUS, L" Amplifier Temperature") == L" -5c" &&
                 Value(d, IDC_DIAG_STATUS, L" Battery State of Charge") == L"80%";
        },
        20000));
    // The same values are checked again after a pause, so a row that was right only for a moment
    // does not pass.
    t::Pump(300);
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" Speed Request"), L"10.00Hz(0.8mph)");
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" Request Direction"), L"Forward");
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" Speed Request", 1), L"50.00Hz(1500.0rpm)");
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" Pump Request"), L"BW (Lift Direction)");
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" Lift (EV1)request"), L"On");
    EXPECT_EQ(Value(d, IDC_DIAG_REQUESTS, L" EV8 request"), L"Off");
    EXPECT_EQ(Value(d, IDC_DIAG_STATUS, L" Amplifier Temperature"), L" -5c");
    EXPECT_EQ(Value(d, IDC_DIAG_STATUS, L" Alarm Code"), L"1f");
    EXPECT_EQ(Value(d, IDC_DIAG_STATUS, L" Battery State of Charge"), L"80%");
    EXPECT_EQ(Value(d, IDC_DIAG_STATUS, L" Steer Configuration"), L"4 Wheel");
    EXPECT_EQ(Value(d, IDC_DIAG_STATUS, L" Main Contactor"), L"Closed");
    // Every group with an armrest and a slave; headings blue with item data -1.
    EXPECT_EQ(Column(d, IDC_DIAG_REQUESTS, 0).size(), 3u + 3 + 2 + 8);
    // The sum follows the groups: a heading and nine rows fill positions 0 to 9, so the slave
    // heading lands at 10, the position tested below.
    EXPECT_EQ(Column(d, IDC_DIAG_STATUS, 0).size(), 1u + 9 + 1 + 3 + 1 + 6 + 1 + 1);
    EXPECT_EQ(Column(d, IDC_DIAG_STATUS, 0)[10], L"Traction Slave Status");
    EXPECT_EQ(List(d, IDC_DIAG_STATUS)->GetItemData(10), DWORD_PTR(-1));
    EXPECT_EQ(DrawColour(d, IDC_DIAG_STATUS, 10), RGB(0, 0, 255));
    EXPECT_EQ(DrawColour(d, IDC_DIAG_STATUS, 11), CLR_INVALID);
    t::SaveScreenshot(&d, L"durnak_diag");

    // Frames that stay the same rewrite nothing; a changed one rewrites its rows.
    const int settled = dlg.rowsRewritten;
    t::Pump(400);
    EXPECT_EQ(dlg.rowsRewritten, settled);
    // Only the charge byte differs from the earlier frame; byte 3 stays 2. Exactly one row may
    // therefore be rewritten, and changing more bytes here would break the count of settled + 1.
    sim().setPdoData(0x3A2, Bytes({{2, 81}, {3, 2}}));
    ASSERT_TRUE(t::WaitFor([&] { return Value(d, IDC_DIAG_STATUS, L" Battery State of Charge") == L"81%"; }, 20000));
    // Gives further frames time to arrive, so that a surplus rewrite would show in the count.
    t::Pump(200);
    EXPECT_EQ(dlg.rowsRewritten, settled + 1);
    t::Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
}

// The preset names neither an armrest nor a DA2M traction kind. The counts are checked as soon as
// the dialog is open, because the choice of rows does not wait for frames, and the substring
// search covers headings and rows alike.
TEST_F(Diagnostics, WithoutArmrestOrSlaveTheirRowsAreLeftOut) {
  Start({.truckType = 1, .tractionKind = "AC3T", .liftKind = "AC3P"});
  CDurnakDiag dlg;
  dlg.client = &client();
  brandtest::OnDialog(IDD_DURNAK_DIAG, [&](CDialog& d) {
    const auto requests = Column(d, IDC_DIAG_REQUESTS, 0), status = Column(d, IDC_DIAG_STATUS, 0);
    EXPECT_EQ(requests.size(), 7u);
    EXPECT_EQ(status.size(), 17u);
    for (const auto& rows : {requests, status})
      for (const auto& r : rows) {
        EXPECT_EQ(r.find(L"Hydraulic"), std::wstring::npos);
        EXPECT_EQ(r.find(L"Slave"), std::wstring::npos);
      }
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// ------------------------------------------------------------------ engineering mode

TEST_F(Diagnostics, EngineeringModeChecksReadsWritesAndPolls) {
  Start({.truckType = 1});
  sim().setRam(4, 0x2006, 0x20, 0x34333231);  // "1234", least significant byte first
  CDurnakEngMode dlg;
  dlg.client = &client();
  brandtest::OnDialog(IDD_DURNAK_ENGMODE, [&](CDialog& d) {
    // Nothing chosen: every command asks for a device and sends nothing.
    sim().clearWrites();
    t::Click(&d, IDC_ENG_WRITE);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Please select a device"}));
    // The third entry of the device list, counted from 0, stands for node 4, the vehicle manager.
    t::Select(&d, IDC_ENG_DEVICE, 2);
    CloseUp(d, IDC_ENG_DEVICE);
    EXPECT_EQ(dlg.selectedNode, 4);
    struct Entry {
      const wchar_t *index, *sub, *message;
    };
    // The index must have exactly four hexadecimal digits, so three, five, or a letter G are
    // refused. The sub-index is hexadecimal too and must fit a byte: "100" is 256, one above the
    // largest.
    for (const Entry& e : {Entry{L"206", L"3", L"Invalid index"}, Entry{L"20060", L"3", L"Invalid index"},
                           Entry{L"20G6", L"3", L"Invalid index"}, Entry{L"2006", L"", L"Invalid sub index"},
                           Entry{L"2006", L"100", L"Invalid sub index"}}) {
      t::ResetScript();
      t::SetText(&d, IDC_ENG_INDEX, e.index);
      t::SetText(&d, IDC_ENG_SUBINDEX, e.sub);
      t::Click(&d, IDC_ENG_READ);
      EXPECT_EQ(Texts(), (std::vector<std::wstring>{e.message})) << e.index << L"/" << e.sub;
    }
    // 0x2006 sub 3 of the vehicle manager.
    t::ResetScript();
    t::SetText(&d, IDC_ENG_INDEX, L"2006");
    t::SetText(&d, IDC_ENG_SUBINDEX, L"3");
    t::Click(&d, IDC_ENG_READ);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_VALUE), L"3");
    EXPECT_TRUE(Texts().empty());

    // Characters: least significant byte first; two typed characters go to the high bytes.
    t::SetText(&d, IDC_ENG_SUBINDEX, L"20");
    t::Click(&d, IDC_ENG_READ);
    t::Click(&d, IDC_ENG_ASCII);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_VALUE), L"1234");
    t::Click(&d, IDC_ENG_HEX);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_VALUE), L"34333231");
    t::Click(&d, IDC_ENG_ASCII);
    t::SetText(&d, IDC_ENG_VALUE, L"AB");
    t::AnswerMessageBox(L"save to EEPROM?", IDNO);
    t::Click(&d, IDC_ENG_WRITE);
    // A is 0x41 and B is 0x42; they take the two high bytes, while 0x32 and 0x31 stay from the
    // value read before. Read back low byte first, that is "12AB".
    EXPECT_EQ(sim().ram(4, 0x2006, 0x20), 0x42413231u);
    EXPECT_EQ(sim().stores(4), 0);
    t::Click(&d, IDC_ENG_READ);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_VALUE), L"12AB");
    // An object holds four bytes, so a fifth character has no place and the write is refused.
    t::SetText(&d, IDC_ENG_VALUE, L"ABCDE");
    t::ResetScript();
    t::Click(&d, IDC_ENG_WRITE);
    EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Too many ASCII characters"}));

    // Decimal: a number is written and may be stored; a non-number writes nothing.
    t::Click(&d, IDC_ENG_DECIMAL);
    t::SetText(&d, IDC_ENG_VALUE, L"-2");
    t::AnswerMessageBox(L"save to EEPROM?", IDYES);
    t::Click(&d, IDC_ENG_WRITE);
    // -2 goes out in two's complement as 0xFFFFFFFE. The answer Yes raises the store count, which
    // the earlier No had left at 0.
    EXPECT_EQ(sim().ram(4, 0x2006, 0x20), 0xFFFFFFFEu);
    EXPECT_EQ(sim().stores(4), 1);
    sim().clearWrites();
    // Trailing letters, an empty field, a lone sign and a number beyond 32 bits are each refused
    // with one message.
    for (const wchar_t* bad : {L"12x", L"", L"-", L"99999999999"}) {
      t::ResetScript();
      t::SetText(&d, IDC_ENG_VALUE, bad);
      t::Click(&d, IDC_ENG_WRITE);
      EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Invalid value"})) << bad;
    }
    t::Click(&d, IDC_ENG_HEX);
    t::SetText(&d, IDC_ENG_VALUE, L"fg");
    t::Click(&d, IDC_ENG_WRITE);
    // The record was cleared before the decimal cases, so this covers those four and the
    // hexadecimal "fg" together.
    EXPECT_TRUE(sim().writes(4).empty());

    // Polling reads every half second; an invalid sub-index stops it at once.
    t::Click(&d, IDC_ENG_POLL);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_POLL), L"Stop Poll");
    // The value changes in the simulator after polling has started and Read is not clicked again,
    // so 77 can reach the field only through a poll.
    sim().setRam(4, 0x2006, 0x20, 77);
    t::Click(&d, IDC_ENG_DECIMAL);
    ASSERT_TRUE(t::WaitFor([&] { return t::GetText(&d, IDC_ENG_VALUE) == L"77"; }, 20000));
    t::ResetScript();
    // The same entry that gives a message on Read ends polling silently, as the empty Texts()
    // below shows.
    t::SetText(&d, IDC_ENG_SUBINDEX, L"100");
    ASSERT_TRUE(t::WaitFor([&] { return !dlg.polling; }, 20000));
    // The caption set after a stop has no space before the bracket, while a freshly opened dialog
    // shows "Poll (.5sec)" with one. The comparisons are exact, so both spellings matter.
    EXPECT_EQ(t::GetText(&d, IDC_ENG_POLL), L"Poll(.5sec)");
    EXPECT_TRUE(Texts().empty());
    // Closed while polling: the next run starts with polling off.
    t::Click(&d, IDC_ENG_POLL);
    t::SaveScreenshot(&d, L"durnak_engmode");
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // The same dialog object is run a second time: the device choice and polling start afresh, but
  // the value member survives.
  brandtest::OnDialog(IDD_DURNAK_ENGMODE, [&](CDialog& d) {
    EXPECT_FALSE(dlg.polling);
    EXPECT_EQ(dlg.selectedNode, -1);
    EXPECT_EQ(t::GetText(&d, IDC_ENG_POLL), L"Poll (.5sec)");
    EXPECT_EQ(dlg.value, 77);  // kept from the last run
    t::Click(&d, IDCANCEL);
  });
  dlg.DoModal();
}

// ------------------------------------------------------------------ error code log

TEST_F(Diagnostics, ErrorLogShowsCodesClearsAndStopsAfterAFailure) {
  Start({.truckType = 1});
  // The code sits in the top byte of the entry: 0x1F000000 shows as "1f", and 0x00123456 shows as
  // " 0" whatever its lower bytes hold.
  sim().setRam(12, 0x2000, 1, 0x1F000000);
  sim().setRam(12, 0x2000, 2, 0x00123456);
  CDurnakAlarm dlg;
  dlg.client = &client();
  brandtest::OnDialog(IDD_DURNAK_ALARM, [&](CDialog& d) {
    EXPECT_FALSE(t::IsVisible(&d, IDOK));
    const auto codes = Column(d, IDC_ALARM_LIST, 0);
    ASSERT_EQ(codes.size(), 8u);
    EXPECT_EQ(codes[0], L"1f");
    EXPECT_EQ(codes[1], L" 0");
    t::SaveScreenshot(&d, L"durnak_alarm");
    // Clear: the vehicle manager and the display; no armrest on this truck.
    t::Click(&d, IDC_ALARM_CLEAR);
    EXPECT_EQ(sim().ram(12, 0x2000, 1), 0u);
    EXPECT_EQ(WritesTo(4, 0x2005, 1), 1);
    EXPECT_EQ(WritesTo(12, 0x2005, 1), 1);
    // No read is asked for here; the list catches up through the dialog's own refresh.
    ASSERT_TRUE(t::WaitFor([&] { return Column(d, IDC_ALARM_LIST, 0)[0] == L" 0"; }, 20000));
    // The display falls silent: one failure, and no refresh after it.
    sim().node(12).silent = true;
    ASSERT_TRUE(t::WaitFor([&] { return Shown(L"Unable to read Alarm Codes"); }, 20000));
    EXPECT_TRUE(Shown(L"Unable to read a parameter from Operator Display"));
    // The display answers again before the requests are counted. An unchanged count after 600 ms
    // therefore means that the dialog has stopped asking, not that its requests go unanswered.
    sim().node(12).silent = false;
    const int requests = sim().node(12).requests();
    t::Pump(600);
    EXPECT_EQ(sim().node(12).requests(), requests);
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// ------------------------------------------------------------------ battery calibration

TEST_F(Diagnostics, BatteryCalibrationWritesEachStepAndRestoresOnCancel) {
  Start({.truckType = 1});
  sim().setRam(2, 0x208C, 2, 245);
  sim().setRam(2, 0x208C, 1, 100);
  CDurnakBatAdj dlg;
  dlg.client = &client();
  brandtest::OnDialog(IDD_DURNAK_BATADJ, [&](CDialog& d) {
    // The voltage object counts tenths of a volt, so 245 reads 24.5, and 7 later reads 0.7 with
    // its leading zero.
    EXPECT_EQ(t::GetText(&d, IDC_BAT_VOLTS), L"24.5");
    EXPECT_EQ(t::GetText(&d, IDC_BAT_ADJUST), L"100");
    EXPECT_EQ(WritesTo(2, 0x208C, 1), 1);  // showing the value read writes it back once
    auto* spin = static_cast<CSpinButtonCtrl*>(t::FindControl(&d, IDC_BAT_SPIN));
    spin->Press_(true);
    spin->Press_(true);
    EXPECT_EQ(sim().ram(2, 0x208C, 1), 102u);
    // One write from opening plus one for each of the two presses. Every step reaches the
    // amplifier at once, so Cancel has to write the old value back.
    EXPECT_EQ(WritesTo(2, 0x208C, 1), 3);
    // A typed number its object cannot take is refused, never written cut
    // (4294967396 went out as 100).
    for (const wchar_t* text : {L"4294967396", L"256", L"-1"}) {
      const std::size_t before = Texts().size();
      t::SetText(&d, IDC_BAT_ADJUST, text);
      const auto texts = Texts();
      ASSERT_EQ(texts.size(), before + 1) << text;
      EXPECT_NE(texts.back().find(L"is not within 0 to 255."), std::wstring::npos) << text;
      EXPECT_EQ(WritesTo(2, 0x208C, 1), 3) << text;
      EXPECT_EQ(sim().ram(2, 0x208C, 1), 102u) << text;
    }
    sim().setRam(2, 0x208C, 2, 7);
    ASSERT_TRUE(t::WaitFor([&] { return t::GetText(&d, IDC_BAT_VOLTS) == L"0.7"; }, 20000));
    t::SaveScreenshot(&d, L"durnak_batadj");
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  // Cancel brings back the 100 read at opening and leaves the stored copy alone, since no store
  // was made.
  EXPECT_EQ(sim().ram(2, 0x208C, 1), 100u);
  EXPECT_EQ(sim().stores(2), 0);

  // Save answered No puts the value read at opening back too; Yes stores.
  sim().setRam(2, 0x208C, 1, 254);
  brandtest::OnDialog(IDD_DURNAK_BATADJ, [&](CDialog& d) {
    auto* spin = static_cast<CSpinButtonCtrl*>(t::FindControl(&d, IDC_BAT_SPIN));
    spin->Press_(true);
    spin->Press_(true);  // the range ends at 255
    // From 254 the first press gives 255 and the second changes nothing, rather than wrapping to
    // 0.
    EXPECT_EQ(sim().ram(2, 0x208C, 1), 255u);
    t::AnswerMessageBox(L"Save change to EEPROM?", IDNO);
    t::Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(sim().ram(2, 0x208C, 1), 254u);
  brandtest::OnDialog(IDD_DURNAK_BATADJ, [&](CDialog& d) {
    t::AnswerMessageBox(L"Save change to EEPROM?", IDYES);
    t::Click(&d, IDOK);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(sim().stores(2), 1);

  // A voltage that cannot be read closes the dialog at once.
  sim().node(2).silent = true;
  // Clears earlier messages, so the text found below must come from this run. DoModal returns 0
  // here, neither IDOK nor IDCANCEL, and no dialog body is registered for it.
  t::ResetScript();
  EXPECT_EQ(dlg.DoModal(), 0);
  EXPECT_TRUE(Shown(L"Unable to read Battery Volts"));
}

// ------------------------------------------------------------------ amplifier settings

TEST(AmpValues, FormatValue) {
  TruckParam list;
  list.format = "List";
  list.min = 1;
  list.max = 2;
  list.value = 2;
  list.help = "Off,On";
  list.unit = "u";
  // In the "List" format the value picks an entry of the comma-separated help, counted from min: 2
  // - 1 = 1 is "On". A value of 3 points past the last entry and leaves just the unit.
  EXPECT_EQ(CDurnakAmpValues::FormatValue(list), "On u");
  list.value = 3;
  EXPECT_EQ(CDurnakAmpValues::FormatValue(list), " u");
  TruckParam scaled = list;
  scaled.value = 1;
  scaled.help = "30,60";
  scaled.scale = 10;
  // With a scale the chosen entry is itself a number to divide: value 1 picks "30", and 30 / 10
  // gives 3, padded to three places.
  EXPECT_EQ(CDurnakAmpValues::FormatValue(scaled), "  3 u");
  TruckParam signedByte;
  signedByte.format = "%3.1f";
  signedByte.min = -127;
  signedByte.max = 127;
  signedByte.scale = 2;
  signedByte.value = 0xFF;
  signedByte.unit = "%";
  // With a negative min, 0xFF is taken as the signed byte -1, and -1 / 2 gives -0.5. FormatValue
  // also writes the -1 back into the parameter it is given, which the next check relies on.
  EXPECT_EQ(CDurnakAmpValues::FormatValue(signedByte), "-0.5 %");
  EXPECT_EQ(signedByte.value, -1.0f);
}

TEST_F(Diagnostics, AmplifierSettingsWithSlaveSeparatorChangesAndGoldenFile) {
  Start({.truckType = 13, .tractionKind = "DA2M", .liftKind = "AC2P"});
  client().serialNumber = 42;
  // Kind 2 is a traction amplifier with a slave, without which the separator and the slave rows
  // tested below would not be there.
  ASSERT_EQ(client().tractionAmplifierKind, 2);
  w32::testing::TempDir dir;
  g_ProgramFolder = dir.root().string();
  SelectedModelCode = "803A";
  CDurnakAmpValues dlg;
  dlg.client = &client();
  brandtest::OnDialog(IDD_DURNAK_AMPVALUES, [&](CDialog& d) {
    const auto traction = Column(d, IDC_AMP_TRACTION, 0);
    // Rows 0 to 40 belong to the amplifier, 41 is the separator and 42 to 68 belong to the slave.
    ASSERT_EQ(traction.size(), 41u + 1 + 27);
    EXPECT_EQ(traction[41], L"  TRACTION SLAVE");
    EXPECT_EQ(List(d, IDC_AMP_TRACTION)->GetItemData(41), DWORD_PTR(-1));
    EXPECT_EQ(DrawColour(d, IDC_AMP_TRACTION, 41), RGB(0, 0, 255));
    EXPECT_EQ(DrawColour(d, IDC_AMP_TRACTION, 40), CLR_INVALID);
    EXPECT_EQ(Column(d, IDC_AMP_LIFT, 0).size(), 26u);
    t::SaveScreenshot(&d, L"durnak_ampvalues");

    // Row 42 is the slave's (node 3), row 40 the amplifier's (node 2).
    auto numeric = [&](int from, int step) {
      for (int r = from;; r += step)
        if (reinterpret_cast<TruckParam*>(List(d, IDC_AMP_TRACTION)->GetItemData(r))->format != "List") return r;
    };
    const int slaveRow = numeric(42, 1), ampRow = numeric(40, -1);
    auto* row42 = reinterpret_cast<TruckParam*>(List(d, IDC_AMP_TRACTION)->GetItemData(slaveRow));
    auto* row40 = reinterpret_cast<TruckParam*>(List(d, IDC_AMP_TRACTION)->GetItemData(ampRow));
    sim().clearWrites();
    // Scripts the entry dialog and both questions before activating the row, because Activate
    // returns only when the whole exchange is over.
    auto edit = [&](int row, const wchar_t* text, int writeAnswer) {
      brandtest::OnDialog(IDD_DURNAK_PARAM_ENTRY, [text](CDialog& e) {
        t::SetText(&e, IDC_PARAM_EDIT, text);
        t::Click(&e, IDOK);
      });
      t::AnswerMessageBox(L"Write change to amplifier?", writeAnswer);
      t::AnswerMessageBox(L"persist after re-key", IDYES);
      Activate(d, IDC_AMP_TRACTION, row);
    };
    const float before = row42->value;
    edit(slaveRow, L"2", IDNO);  // No changes nothing
    EXPECT_EQ(row42->value, before);
    EXPECT_TRUE(sim().writes(3).empty());
    // Yes to both questions gives one write and one store at node 3, the slave, and not at the
    // amplifier's node 2.
    edit(slaveRow, L"2", IDYES);
    EXPECT_EQ(WritesTo(3, row42->index, row42->subIndex), 1);
    EXPECT_EQ(sim().stores(3), 1);
    edit(ampRow, L"2", IDYES);
    EXPECT_EQ(WritesTo(2, row40->index, row40->subIndex), 1);
    // A list entry of the traction amplifier: its choice is written without the question.
    int listRow = 0;
    while (reinterpret_cast<TruckParam*>(List(d, IDC_AMP_TRACTION)->GetItemData(listRow))->format != "List") ++listRow;
    auto* listEntry = reinterpret_cast<TruckParam*>(List(d, IDC_AMP_TRACTION)->GetItemData(listRow));
    brandtest::OnDialog(IDD_DURNAK_LENTRY, [&](CDialog& e) {
      // Index 0 is the first choice, and choices count from min, so the parameter's value must
      // become min.
      static_cast<CDurnakLentry&>(e).m_index = 0;
      t::Click(&e, IDOK);
    });
    t::AnswerMessageBox(L"persist after re-key", IDNO);
    Activate(d, IDC_AMP_TRACTION, listRow);
    EXPECT_EQ(listEntry->value, listEntry->min);
    EXPECT_EQ(WritesTo(2, listEntry->index, listEntry->subIndex), 1);
    // Node 5 is the lift amplifier; none of the traction edits may have reached it.
    EXPECT_TRUE(sim().writes(5).empty());

    // The lift list saved: the proposed name, then the golden text.
    client().nodes[5].softwareVersion = "0113";
    const std::string path = dir.file("lift.amp");
    t::AnswerFileDialog({ToCString(path).GetString()});
    t::Click(&d, IDC_AMP_SAVE_LIFT);
    // Both files are opened in binary mode, so the comparison covers line endings as well.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::ifstream golden(TRUCKBRAND_TEST_DATA "/golden_lift.amp", std::ios::binary);
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(text.str(), expected.str());
    // The name joins the version and the serial number padded to five digits: "0113" and "00042".
    // A version such as "../x" gives an empty name instead of a path leading out of the folder.
    EXPECT_EQ(AmpSettingsFileName("0113", 42), "011300042.amp");
    EXPECT_EQ(AmpSettingsFileName("../x", 42), "");

    // Restoring the lift defaults asks, restores node 5, restarts node 4 and refills.
    t::AnswerMessageBox(L"Restore Lift Amplifier Defaults", IDYES);
    t::Click(&d, IDC_AMP_RESTORE_LIFT);
    EXPECT_TRUE(Shown(L"Lift Amplifier defaults have been restored"));
    EXPECT_EQ(WritesTo(5, 0x1011, 1), 1);
    EXPECT_GE(sim().restarts(4), 1);
    // Still 26 rows: the refill replaces the old rows instead of adding to them.
    EXPECT_EQ(Column(d, IDC_AMP_LIFT, 0).size(), 26u);
    t::Click(&d, IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}
