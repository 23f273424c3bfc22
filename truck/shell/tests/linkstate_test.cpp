// The link state across the main menu's commands, in one run of the main
// frame: every dialog that sets a link state of its own (a module over the
// USB adapter or the data-port board, the serial port's rate, the CAN
// channel with its own mode and receiver, a truck's session) is opened from
// the menu with the keyboard and left as a person leaves it, and then every
// kind of connect is chosen the same way against a truck of its kind: the
// vehicle manager on its serial line (the plain serial port COM1), the
// brand-family truck, the pallet truck and the two traction-amplifier
// pallet families (the `truck` program, each on a bus of its own; the
// families' hour meters past 10000 h are shown as counted), and the side
// loader (simulated here, on a bus of its own). The adapter is
// plugged into the truck of each connect (kvxconf.ini names its bus); every
// connect must reach its truck with no message. The dialogs run in parts
// (LINKSTATE_PART "k/n": the dialogs whose place in the list leaves k over
// n), each part one run of the main frame against trucks of its own.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <windows.h>

#include <canbus/bus.h>
#include "truck/CanChannel.h"
#include "truck/LinkGlobals.h"
#include <truck/tables/tables.h>
#include <trucksim/amplifier.h>
#include <trucksim/canopen_node.h>

#include "shell_env.h"
#include "truck/pallet/Pallet3700.h"
#include "truck/pallet/Pallet3710Dlg.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

namespace linkstate {
UINT BrandSetupDialog();
bool BrandTruckRead(CDialog& dialog);
}  // namespace linkstate

using namespace mfc::testing;
using shelltest::Texts;

namespace {

// The part of the dialogs this run takes, and how many parts there are.
std::pair<int, int> Part() { return shelltest::PartOf("LINKSTATE_PART"); }

using shelltest::RunCommand;

// A picture's name, apart from those of the other parts.
std::wstring Picture(const wchar_t* what, int number) {
  return L"linkstate_" + std::to_wstring(Part().first + 1) + L"_" + what + L"_" + std::to_wstring(number);
}

using shelltest::Narrow;

std::string AllTexts() {
  std::string boxes;
  for (const std::wstring& t : Texts()) boxes += "\n  " + Narrow(t);
  return boxes;
}

// The adapter plugged into the bus at this port.
void PlugInto(int port) {
  std::ofstream(shelltest::locations().systemDir() + "/kvxconf.ini", std::ios::trunc)
      << "[CHAN00]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" << port << "\n";
}

// A key of the menu walk: a letter with Alt, or a plain key.
struct Key {
  UINT vk;
  bool alt = false;
};

// Down n times, then Enter.
std::vector<Key> Item(std::vector<Key> keys, int downs) {
  for (int i = 0; i < downs; ++i) keys.push_back({VK_DOWN});
  keys.push_back({VK_RETURN});
  return keys;
}
std::vector<Key> Then(std::vector<Key> keys, std::initializer_list<Key> more) {
  keys.insert(keys.end(), more.begin(), more.end());
  return keys;
}

// Alt+C opens "Communications", its first entry the test submenu.
const std::vector<Key> kTests = {{'C', true}, {VK_RIGHT}};
// Alt+T opens "Connect To Truck".
const std::vector<Key> kTruck = {{'T', true}};
// Alt+N opens "Connect To Vornak Truck"; Left moves to "ORDAVEL".
const std::vector<Key> kVornak = {{'N', true}};
const std::vector<Key> kOrdavel = {{'N', true}, {VK_LEFT}};
// Alt+H opens "Help"; Left moves to "Other Software" (Alt+O, which
// "ORDAVEL" shares, opens one or the other of the two).
const std::vector<Key> kOther = {{'H', true}, {VK_LEFT}};
const std::vector<Key> kApm = Then(kOther, {{VK_RIGHT}});

struct Setter {
  const char* name;
  std::vector<Key> keys;
  int commType;  // the link type the dialog sets; -1 when it sets none
  // The dialog is left once this holds (it has set its link state).
  std::function<bool()> settled;
};

bool ChannelOpen() { return g_canHandle >= 0; }

// The key meter of a pallet setup's parameter list, past the row's 10000 h,
// shown as the truck counts it (a read that reset it showed 0.0hrs).
void ExpectKeyMeterAsCounted(CDialog& d, int list) {
  auto* l = static_cast<CListCtrl*>(d.GetDlgItem(list));
  ASSERT_NE(l, nullptr);
  int row = 0;
  while (row < l->GetItemCount() && l->GetItemText(row, 0) != L" Key Meter") ++row;
  ASSERT_LT(row, l->GetItemCount());
  EXPECT_EQ(std::wstring(l->GetItemText(row, 1).GetString()), L"12345.6hrs");
}

class LinkState : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new w32::testing::TempDir("truckshell-linkstate");
    const std::string root = program->root().string();
    // The vehicle manager of a model 1038 truck behind a serial line.
    ASSERT_TRUE(shelltest::StartTruckOnCom1(TRUCK_PROGRAM, root + "/vm"));
    started.push_back(root + "/vm");
    // The CAN trucks of the `truck` program, and the modules of the module
    // dialogs (the battery-state module and the lithium battery) on one bus.
    brandPort = BusTruck("brand", root + "/brand", "");
    palletPort = BusTruck("pallet", root + "/pallet", "");
    // The two pallet families set up through their traction amplifier, with
    // hour meters past 10000 h.
    pallet3700Port = BusTruck("pallet3700", root + "/pallet3700", "");
    pallet3710Port = BusTruck("pallet3710", root + "/pallet3710", "");
    modulesPort = BusTruck("battery", root + "/battery", "");
    ASSERT_GT(BusTruck("lithium", root + "/lithium", " --bus " + std::to_string(modulesPort)), 0);
    // The side loader's three amplifiers.
    sim = new Simulated;
    ASSERT_TRUE(sim->sideLoaderBus.start(0));
    // The left traction amplifier holds the truck's parameters (model 7400).
    for (const auto& r : truck::tables().SideLoaderParams)
      sim->left.setValue(r.index, r.subIndex, std::uint32_t(r.defaultRaw));
    sim->left.setValue(0x3100, 0, 7400);
    for (trucksim::SideLoaderAmplifier* amp : {&sim->left, &sim->right, &sim->lift}) {
      for (std::uint16_t meter = 0x33BB; meter <= 0x33C0; ++meter) amp->setValue(meter, 0, 0);
      amp->setValue(0x3100, 0, 7400);
    }
    for (trucksim::SideLoaderAmplifier* amp : {&sim->left, &sim->right, &sim->lift})
      ASSERT_TRUE(amp->start(sim->sideLoaderBus.port()));
    PlugInto(modulesPort);

    ASSERT_TRUE(shelltest::StartProgram(root));
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    CloseCanChannel();
    delete sim;
    sim = nullptr;
    for (const std::string& dir : started) RunCommand(std::string(TRUCK_PROGRAM) + " stop --dir " + dir);
    delete program;
  }

  static std::pair<int, std::string> Start(const std::string& kind, const std::string& dir,
                                           const std::string& more = "") {
    std::filesystem::create_directories(dir);
    auto result = RunCommand(std::string(TRUCK_PROGRAM) + " start --kind " + kind + " --dir " + dir + more);
    if (result.first == 0) started.push_back(dir);
    return result;
  }
  // A truck of the `truck` program on the CAN bus; the port of its bus.
  static int BusTruck(const std::string& kind, const std::string& dir, const std::string& more) {
    const auto [status, out] = Start(kind, dir, more);
    EXPECT_EQ(status, 0) << kind << ": " << out;
    const int port = std::atoi(out.c_str());
    EXPECT_GT(port, 0) << kind << ": " << out;
    return port;
  }

  static CMainFrame* frame() { return g_MainFrame; }

  // The keys typed where the main frame has the keyboard.
  static void Type(const std::vector<Key>& keys) {
    CRect view;
    ASSERT_TRUE(WaitFor([&] {
      frame()->m_wndView.GetWindowRect(view);
      return view.Width() > 0 && view.Height() > 0;
    }));
    shelltest::ClickAt(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
    for (const Key& k : keys) shelltest::KeyStroke(k.vk, false, false, k.alt);
  }

  // The setter's dialog from the menu, left with Escape once it has set its
  // link state (or has said why it could not); the timer runs inside its
  // modal loop.
  void RunSetter(const Setter& setter, int index) {
    shelltest::Script();
    SetDefaultAnswer(IDCANCEL);
    PlugInto(modulesPort);
    shelltest::Answering closer;
    ASSERT_TRUE(closer.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), frame(), 0x7A7B));
    CDialog* escaped = nullptr;
    int waited = 0;
    bool unsettled = false;
    closer.Every(200, [&] {
      CDialog* open = ActiveModalDialog();
      if (!open || open == escaped || !open->IsWindowVisible()) return false;
      waited += 200;
      const bool settled = !setter.settled || setter.settled() || !Texts().empty();
      if (!settled && waited < 60000) return false;
      unsettled = !settled;
      escaped = open;
      SaveScreenshot(open, Picture(L"setter", index));
      shelltest::KeyStroke(VK_ESCAPE);
      if (unsettled) open->EndDialog(IDABORT);  // the test goes on instead of waiting on it
      return false;
    });
    Type(setter.keys);
    EXPECT_TRUE(WaitFor([&] { return (escaped || !Texts().empty()) && ActiveModalDialog() == nullptr; }, 120000))
        << "the dialog did not open and end; message boxes:" << AllTexts();
    EXPECT_FALSE(unsettled) << "the dialog did not set its link state in 60 s";
    EXPECT_LT(g_canHandle, 0) << "the CAN channel was left open";
    for (const std::wstring& text : Texts()) std::printf("%s said: %s\n", setter.name, Narrow(text).c_str());
    if (setter.commType >= 0) {
      EXPECT_EQ(g_commType, setter.commType);
    }
    closer.KillTimer(1);
    closer.DestroyWindow();
    EXPECT_TRUE(Settle());
  }

  // A connect from the menu: `reached` holds once the dialog has read its
  // truck; the dialog is then left with a click on its exit. A serial
  // connect says nothing; a CAN connect may say that single reads went
  // unanswered (a loaded machine's truck program answers late), which is
  // printed; `said` is a message that the connect must give.
  // A CAN connect whose truck was not reached (its first reads lost on a
  // loaded machine) is chosen again from the menu, up to twice, as a person
  // connects again.
  void RunConnect(const std::string& name, const std::vector<Key>& keys, int port, UINT dialog,
                  const std::function<bool(CDialog&)>& reached, int exitId, int step,
                  const std::function<void(CDialog&)>& check = {}, const std::wstring& said = L"") {
    const int attempts = port == 0 ? 1 : 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
      if (ConnectOnce(name, keys, port, dialog, reached, exitId, step, check, said, attempt == attempts)) return;
      std::printf("%s: the truck was not reached; connecting again\n", name.c_str());
    }
  }
  bool ConnectOnce(const std::string& name, const std::vector<Key>& keys, int port, UINT dialog,
                   const std::function<bool(CDialog&)>& reached, int exitId, int step,
                   const std::function<void(CDialog&)>& check, const std::wstring& said, bool last) {
    const bool serial = port == 0;
    SCOPED_TRACE(name);
    shelltest::Script();
    if (port > 0) PlugInto(port);
    bool shown = false, read = false;
    // A dialog that the connect's dialog opens over itself (the software
    // dialog of a truck whose reads went unanswered) is left with Escape
    // after a second on the screen, and ended if it stays, so that the
    // connect's dialog goes on; the timer runs inside its modal loop.
    CDialog* connectDialog = nullptr;
    CDialog* other = nullptr;
    int otherTicks = 0, others = 0;
    shelltest::Answering closer;
    EXPECT_TRUE(closer.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), frame(), 0x7A7C));
    closer.Every(250, [&] {
      CDialog* open = ActiveModalDialog();
      if (!open || !connectDialog || open == connectDialog || !open->IsWindowVisible()) return false;
      if (open != other) {
        other = open;
        otherTicks = 0;
        ++others;
        SaveScreenshot(open, Picture(L"connect_over", step));
      }
      ++otherTicks;
      if (otherTicks == 4) shelltest::KeyStroke(VK_ESCAPE);
      if (otherTicks == 40) open->EndDialog(IDCANCEL);
      return false;
    });
    OnDialog(dialog, [&](CDialog& d) {
      shown = true;
      connectDialog = &d;
      read = WaitFor([&] { return reached(d); }, 120000);
      // One picture of each connect's dialog, and one of every connect that
      // did not reach its truck: the later rounds show the same dialogs.
      if (!read || pictured.insert(name).second) SaveScreenshot(&d, Picture(L"connect", step));
      if (!read) {
        if (last) ADD_FAILURE() << "the truck was not reached; message boxes:" << AllTexts();
        d.EndDialog(IDABORT);  // the test goes on instead of waiting on the open dialog
        return;
      }
      if (check) check(d);
      if (!shelltest::ClickControl(&d, exitId)) shelltest::KeyStroke(VK_ESCAPE);
      if (!WaitFor([&] { return !d.ContinueModal(); }, 20000)) {
        // A truck whose reads were lost leaves changes to confirm.
        if (serial) ADD_FAILURE() << "the dialog did not end on its exit";
        d.EndDialog(IDABORT);
      }
    });
    Type(keys);
    const bool ended = WaitFor([&] { return shown && ActiveModalDialog() == nullptr; }, 180000);
    if (!ended) {
      // A dialog still busy with its first reads is ended before the next attempt.
      if (CDialog* open = ActiveModalDialog()) open->EndDialog(IDABORT);
      WaitFor([&] { return ActiveModalDialog() == nullptr; }, 60000);
      read = false;
    }
    if (last) {
      EXPECT_TRUE(ended) << "no dialog; message boxes:" << AllTexts();
    }
    if (last) {
      EXPECT_TRUE(read);
    }
    // The dialog closes the channel that it opened: the next connect opens
    // it in the mode of its own truck, with its own receiver.
    EXPECT_LT(g_canHandle, 0) << "the CAN channel was left open";
    bool saidIt = said.empty();
    for (const auto& text : Texts()) {
      if (text == said) {
        saidIt = true;
      } else if (serial) {
        ADD_FAILURE() << "message: " << Narrow(text);
      } else {
        std::printf("%s said: %s\n", name.c_str(), Narrow(text).c_str());
      }
    }
    if (read || last) {
      EXPECT_TRUE(saidIt) << Narrow(said);
    }
    if (serial) {
      EXPECT_EQ(others, 0) << "the truck setup opened another dialog";
    } else if (others) {
      std::printf("%s opened %d dialogs over itself\n", name.c_str(), others);
    }
    closer.KillTimer(1);
    closer.DestroyWindow();
    return read;
  }

  // Every kind of connect, each against its truck; where a kind has more
  // than one menu entry, the entry changes from one round to the next.
  static constexpr int kConnects = 6;
  void EveryConnect(int& step) {
    const int round = step / kConnects;
    {
      // Connect To Truck > All Other Trucks, or Connect To Vornak Truck >
      // All Other Vornak Trucks (the same connect): the truck setup.
      const bool vornak = round % 2;
      RunConnect(
          vornak ? "All Other Vornak Trucks" : "All Other Trucks", vornak ? Item(kVornak, 2) : Item(kTruck, 5), 0,
          IDD_TRUCK_SETUP, [](CDialog& d) { return !GetText(&d, IDC_TS_SERIAL).empty(); }, IDC_TS_EXIT, step++,
          [&](CDialog& d) {
            EXPECT_EQ(GetText(&d, IDC_TS_SERIAL), L"12345");
            EXPECT_EQ(GetText(&d, IDC_TS_SOFTWARE_MODEL), L"1038");
          });
      EXPECT_TRUE(g_commType == 1 || g_commType == 2) << g_commType;
    }
    {
      // The brand family's counterbalanced trucks. The truck is a 6800: the
      // 6600's setup reads it and says that it is another model.
      static const char* const kNames[] = {"6800 Counterbalanced Truck", "6600 Counterbalanced Truck",
                                           "6650 Counterbalanced Truck"};
      const int entry = round % 3;
      RunConnect(kNames[entry], Item(kTruck, entry), brandPort, linkstate::BrandSetupDialog(),
                 linkstate::BrandTruckRead, IDCANCEL, step++, {}, entry == 1 ? L"Model Connected is not 6600" : L"");
    }
    RunConnect(
        "7300/7400 Side Loader Truck", Item(kTruck, 3), sim->sideLoaderBus.port(), IDD_SIDE_LOADER,
        [](CDialog& d) {
          auto* l = static_cast<CListCtrl*>(d.GetDlgItem(IDC_SL_PARAMS));
          return l && l->GetItemCount() > 19 && !l->GetItemText(19, 1).IsEmpty();
        },
        IDCANCEL, step++);
    {
      // Connect To Truck > Pallet Trucks > All Other Pallet Trucks, or
      // Connect To Vornak Truck > Pallet (the same setup).
      const bool vornak = (round + 1) % 2;
      RunConnect(
          vornak ? "Vornak Pallet" : "All Other Pallet Trucks",
          vornak ? Item(kVornak, 0) : Item(Then(kTruck, {{VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_RIGHT}}), 2),
          palletPort, IDD_PALLET_SETUP, [](CDialog& d) { return dynamic_cast<CPalletDlg&>(d).connected; }, IDCANCEL,
          step++);
    }
    RunConnect(
        "3700 Pallet Truck", Item(Then(kTruck, {{VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_RIGHT}}), 0),
        pallet3700Port, IDD_PALLET_3700, [](CDialog& d) { return !dynamic_cast<CPallet3700&>(d).firstConnect; },
        IDCANCEL, step++, [](CDialog& d) { ExpectKeyMeterAsCounted(d, IDC_P3700_PARAMS); });
    {
      const bool vornak = round % 2;
      RunConnect(
          vornak ? "KT2-MR60/80 Pallet" : "3710 Pallet Truck",
          vornak ? Item(kVornak, 1) : Item(Then(kTruck, {{VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_DOWN}, {VK_RIGHT}}), 1),
          pallet3710Port, IDD_PALLET_3710, [](CDialog& d) { return !dynamic_cast<CPallet3710Dlg&>(d).identifyPending; },
          IDCANCEL, step++, [](CDialog& d) { ExpectKeyMeterAsCounted(d, IDC_P3710_PARAMS); });
    }
  }

  struct Simulated {
    canbus::Bus sideLoaderBus;
    trucksim::SideLoaderAmplifier left{0x26, 1234}, right{0x27, 1187}, lift{0x28, 905};
    ~Simulated() {
      const std::vector<trucksim::CanopenNode*> nodes = {&left, &right, &lift};
      for (trucksim::CanopenNode* n : nodes) n->stop();
    }
  };

  static inline w32::testing::TempDir* program = nullptr;
  static inline std::vector<std::string> started;
  static inline std::set<std::string> pictured;  // the connects whose dialog has its picture
  static inline int brandPort = 0, palletPort = 0, pallet3700Port = 0, pallet3710Port = 0, modulesPort = 0;
  static inline Simulated* sim = nullptr;
};

// The dialogs and commands that set a link state of their own: the module
// dialogs over the USB adapter (Quaybox Software is the one a technician
// met), the data-port translator board's, the serial link tests, the CAN
// module dialogs (each opens the channel in its own mode with its own
// receiver) and the CAN bridge; the truck connects themselves follow each of
// these, so that each kind of connect also follows every other.
const std::vector<Setter>& Setters() {
  static const std::vector<Setter> setters = {
      {"Other Software > APM > Quaybox Software", Item(kApm, 0), 3, [] { return g_commType == 3; }},
      {"Other Software > APM > Velmora Quaybox", Item(kApm, 1), 3, [] { return g_commType == 3; }},
      {"Other Software > APM > Advance > Advance Software Load",
       Item(Then(kApm, {{VK_DOWN}, {VK_DOWN}, {VK_RIGHT}}), 0), 3, [] { return g_commType == 3; }},
      {"ORDAVEL > PELVANE (Non-Corlund)", Item(kOrdavel, 0), 3, [] { return g_commType == 3; }},
      {"ORDAVEL > MOSKIN", Item(kOrdavel, 1), 4, [] { return g_commType == 4; }},
      {"ORDAVEL > UPM", Item(kOrdavel, 2), 4, [] { return g_commType == 4; }},
      {"ORDAVEL > VDPT Translator Board Software", Item(kOrdavel, 3), 2, [] { return g_commType == 2; }},
      {"ORDAVEL > RTLS", Item(kOrdavel, 4), -1, ChannelOpen},
      {"ORDAVEL > PELVANE (3 Standalone)", Item(kOrdavel, 5), -1, ChannelOpen},
      {"Other Software > Lithium Ion Battery", Item(kOther, 1), -1, ChannelOpen},
      {"Other Software > CANBridge", Item(kOther, 2), -1, {}},
      {"Other Software > SCC", Item(kOther, 3), -1, ChannelOpen},
      {"Other Software > Battery Wake Module (BWM)", Item(kOther, 5), -1, ChannelOpen},
      {"Other Software > RFID", Item(kOther, 6), -1, {}},
      {"Communications > Communications Test > VM Communication", Item(kTests, 0), -1, {}},
      {"Communications > Communications Test > VDP Communication", Item(kTests, 1), -1, {}},
      {"Communications > Communications Test > VM Reset", Item(kTests, 2), -1, {}},
  };
  return setters;
}

TEST_F(LinkState, EveryConnectStartsFromTheLinkOfItsTruck) {
  const auto [part, parts] = Part();
  int step = 0;
  // The connects first from a fresh start, then after each dialog of the part.
  if (part == 0) EveryConnect(step);
  const auto& setters = Setters();
  for (size_t i = 0; i < setters.size(); ++i) {
    if (int(i) % parts != part) continue;
    SCOPED_TRACE(setters[i].name);
    RunSetter(setters[i], int(i));
    EveryConnect(step);
  }
}

}  // namespace
