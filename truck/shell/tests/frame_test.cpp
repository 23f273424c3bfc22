// Start-up and the main frame, in a temporary program folder and registry:
// the menu against its table, the status-bar prompts, the single instance,
// the settings, the ports of the device map, the port choice and removal,
// help and the table viewer (a recording viewer program), and the command loops.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include <windows.h>

#include "truck/CanChannel.h"
#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include <trucksim/pty.h>
#include <trucksim/vm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "shell_env.h"
#include "truck/shell/App.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/CommandLoops.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"

extern COrefieldApp theApp;

using namespace mfc::testing;
using shelltest::Texts;

namespace {

TEST(StartUp, FoldersFromTheProgramPath) {
  EXPECT_EQ(ProgramFolderOf("d:\\TOOLS\\VELTRANE\\RELEASE\\veltrane.exe"), "D:\\Tools\\Veltrane\\Release");
  EXPECT_EQ(HelpFileOf("D:\\Tools\\Veltrane\\Release"),
            "D:\\Tools\\Veltrane\\VeltraneHelp\\Corlund\\webHelp\\index_csh.htm");
  EXPECT_EQ(ProgramFolderOf("C:\\PROGRAM FILES\\Corlund\\Veltrane\\Veltrane.exe"),
            "C:\\Program files\\Corlund\\Veltrane");
  EXPECT_EQ(ProgramFolderOf("veltrane.exe"), "Veltrane.exe");
  // A Linux path keeps its case.
  EXPECT_EQ(ProgramFolderOf("/opt/Field Tools/bin/Veltrane"), "/opt/Field Tools/bin");
  EXPECT_EQ(HelpFileOf("/src/build/Debug"), "/src/build/VeltraneHelp/Corlund/webHelp/index_csh.htm");
}

TEST(StartUp, TheSoftwareTable) {
  w32::testing::TempDir dir("truckshell-table");
  std::ofstream(dir.file("t.txt")) << "104C\tignored\n START\nSTART\r\n104C\t6600, 6650 trucks\r\n10\n\nAB12 x\n"
                                      "end\nZZZZ outside\nstart\n104C later\n2001 no end";
  g_SoftwareTable.clear();
  ReadSoftwareTable(dir.file("t.txt"));
  const std::map<std::string, std::string> expected = {
      {"104C", " later"}, {"10", ""}, {"", ""}, {"AB12", " x"}, {"2001", " no end"}};
  EXPECT_EQ(g_SoftwareTable, expected);
  g_SoftwareTable.clear();
  ReadSoftwareTable(dir.file("missing.txt"));
  EXPECT_TRUE(g_SoftwareTable.empty());
}

class Shell : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    program = new w32::testing::TempDir("truckshell-program");
    const std::string root = program->root().string();
    std::filesystem::create_directories(root + "/VeltraneHelp/Corlund/webHelp");
    std::ofstream(root + "/VeltraneHelp/Corlund/webHelp/index_csh.htm") << "<html></html>";
    std::ofstream(root + "/Veltrane_table.txt") << "START\n104C\t6600 trucks\nEND\n";
    std::filesystem::create_directories(root + "/CP210xInstallPkg");
    std::ofstream(root + "/CP210xInstallPkg/setup.exe") << "MZ";
    // The viewer records what it is asked to open.
    viewerLog = root + "/viewer.log";
    const std::string viewer = root + "/viewer.sh";
    std::ofstream(viewer) << "#!/bin/sh\necho \"$@\" >> '" << viewerLog << "'\n";
    chmod(viewer.c_str(), 0755);
    settings.emplace_back(std::make_unique<w32::testing::ScopedEnv>("W32_VIEWER", viewer));
    // The ports: COM1 a pseudo-terminal, COM5 the USB adapter (a terminal the
    // layer cannot open as a port, which still lists it: a port in use).
    const auto& loc = shelltest::locations();
    sysfs = loc.root() + "/sys";
    std::filesystem::create_directories(sysfs + "/class/tty");
    settings.emplace_back(std::make_unique<w32::testing::ScopedEnv>("W32_SYSFS_ROOT", sysfs));
    settings.emplace_back(std::make_unique<w32::testing::ScopedEnv>("W32_USB_ADAPTER_ID", "10c4:ea60"));
    const std::string usb = sysfs + "/devices/usb1/1-1";
    std::filesystem::create_directories(usb + "/1-1:1.0");
    std::ofstream(usb + "/idVendor") << "10c4\n";
    std::ofstream(usb + "/idProduct") << "ea60\n";
    std::filesystem::create_directories(sysfs + "/class/tty/ttyUSB0");
    std::filesystem::create_symlink(usb + "/1-1:1.0", sysfs + "/class/tty/ttyUSB0/device");
    std::filesystem::create_directories(loc.root() + "/dev/ttyUSB0");
    std::filesystem::create_directories(loc.runtimeDir() + "/ports");
    pty = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(pty);
    unlockpt(pty);
    ports = loc.runtimeDir() + "/ports";
    std::filesystem::create_symlink(ptsname(pty), ports + "/COM1");
    std::filesystem::create_symlink(loc.root() + "/dev/ttyUSB0", ports + "/COM5");
    // The settings key exists, with the port of the last run.
    HKEY key;
    RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    const char port[] = "COM7 (USB)";
    RegSetValueExA(key, "CommPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port);
    const std::string save = root + "/";
    RegSetValueExA(key, "SavePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(save.c_str()), DWORD(save.size() + 1));
    RegCloseKey(key);

    shelltest::Script();
    theApp.m_modulePath = std::wstring(ToCString(root + "/Veltrane").GetString());
    ASSERT_TRUE(theApp.InitInstance());
  }
  static void TearDownTestSuite() {
    if (theApp.m_pMainWnd) theApp.m_pMainWnd->DestroyWindow();
    close(pty);
    settings.clear();
    delete program;
  }
  void SetUp() override {
    shelltest::Script();
    std::filesystem::remove(viewerLog);
  }
  // The viewer's line: the shell creates the file before it writes to it,
  // so the wait is for a whole line.
  static std::string viewed() {
    std::string text;
    WaitFor(
        [&] {
          text = w32::testing::readFile(viewerLog);
          return !text.empty() && text.back() == '\n';
        },
        3000);
    return text;
  }
  static CMainFrame* frame() { return g_MainFrame; }

  static inline w32::testing::TempDir* program = nullptr;
  // The viewer, the device tree and the adapter's id, set for the suite.
  static inline std::vector<std::unique_ptr<w32::testing::ScopedEnv>> settings;
  static inline std::string viewerLog, sysfs, ports;
  static inline int pty = -1;
};

TEST_F(Shell, StartUpReadsTheSettingsAndTheTable) {
  const std::string root = program->root().string();
  EXPECT_EQ(g_ProgramFolder, root);
  EXPECT_EQ(g_HelpFile, root + "/VeltraneHelp/Corlund/webHelp/index_csh.htm");
  EXPECT_EQ(g_SavePath, root);  // a save path with a trailing separator is not taken
  EXPECT_EQ(g_SoftwareTable.at("104C"), "6600 trucks");
  UINT periods[4];
  EXPECT_EQ(W32TimerPeriods(periods, 4), 1u);
  EXPECT_EQ(periods[0], g_TimerPeriod);
  ASSERT_NE(frame(), nullptr);
  CString title;
  frame()->GetWindowText(title);
  EXPECT_EQ(title, L"Veltrane ");
  EXPECT_EQ(frame()->m_wndStatusBar.GetPaneText(0), L"For Help, press F1");
  SaveScreenshot(frame(), L"main_frame");
}

TEST_F(Shell, ASecondCopyEndsWithAMessage) {
  COrefieldApp* app = &theApp;
  CWnd* first = app->m_pMainWnd;
  // The named event is held by the running copy; a second start-up finds it.
  EXPECT_FALSE(app->InitInstance());
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Already exist"});
  EXPECT_EQ(MessageBoxes()[0].caption, L"Veltrane");
  EXPECT_EQ(app->m_pMainWnd, first);
}

TEST_F(Shell, TheMenuMatchesItsTable) {
  CMenu* bar = frame()->GetMenu();
  ASSERT_NE(bar, nullptr);
  ASSERT_EQ(bar->GetMenuItemCount(), 7u);
  const wchar_t* popups[] = {L"&File",    L"&Communications",          L"Connect To &Truck",
                             L"&ORDAVEL", L"Connect To Vor&nak Truck", L"&Other Software",
                             L"&Help"};
  for (UINT i = 0; i < 7; ++i) {
    CString text;
    bar->GetMenuString(i, text, MF_BYPOSITION);
    EXPECT_EQ(text, popups[i]);
  }
  struct Item {
    UINT id;
    const wchar_t* text;
    const wchar_t* prompt;  // null: none of its own
  } items[] = {
      {ID_INSTALL_SOFTWARE, L"&Install Software into Veltrane Directories",
       L"Install a Truck Software File into the Correct Directory for use by Veltrane"},
      {ID_DELETE_SOFTWARE, L"De&lete Software Files from Veltrane Directories",
       L"Delete Unused Files from Veltrane Directories"},
      {ID_INSTALL_SOFTWARE_TABLE, L"Install &S/W Model Number/Truck S/W List into Veltrane Directory ",
       L"Install a S/W Model Number/Truck S/W List into the Correct Directory for use by Veltrane"},
      {ID_DRIVER_USB_BRIDGE, L"Run USB to USB Driver Install ", nullptr},
      {ID_DRIVER_USB_CAN, L"Run USB to CAN Driver Install ", nullptr},
      {ID_DRIVER_USB_SERIAL, L"Run USConverter USB to Serial Driver Install", nullptr},
      {ID_APP_EXIT, L"E&xit", L"Quit the application; prompts to save documents"},
      {ID_COMM_TEST_VM, L"VM Communication", L"Test Communications with the Truck"},
      {ID_COMM_TEST_VDP, L"VDP Communication", nullptr},
      {ID_VM_RESET, L"VM Reset", nullptr},
      {ID_TRUCK_6800, L"6&800 Counterbalanced Truck", nullptr},
      {ID_TRUCK_6600, L"&6600 Counterbalanced Truck", nullptr},
      {ID_TRUCK_6650, L"66&50 Counterbalanced Truck", nullptr},
      {ID_SIDE_LOADER, L"7300/7400 Side Loader Truck", nullptr},
      {ID_PALLET_3700, L"3700 Pallet Truck", nullptr},
      {ID_PALLET_3710, L"3710 Pallet Truck", nullptr},
      {ID_PALLET_ALL_OTHER, L"All Other Pallet Trucks", nullptr},
      {ID_TRUCK_ALL_OTHER, L"&All Other Trucks", nullptr},
      {ID_PELVANE, L"PELVANE (Non-Corlund)", nullptr},
      {ID_MOSKIN, L"MOSKIN", nullptr},
      {ID_UPM, L"UPM", nullptr},
      {ID_VDPT_SOFTWARE, L"VDPT Translator Board &Software", nullptr},
      {ID_RTLS, L"RTLS", nullptr},
      {ID_PELVANE_3, L"PELVANE (3 Standalone)", nullptr},
      {ID_QUELLAN, L"QUELLAN ZuvedEvovuzi", nullptr},
      {ID_VORNAK_PALLET, L"Pallet", nullptr},
      {ID_VORNAK_PALLET_3710, L"KT2-MR60/80 Pallet", nullptr},
      {ID_VORNAK_ALL_OTHER, L"All Other Vornak Trucks", nullptr},
      {ID_QUAYBOX, L"Quay&box Software (5410/5420)", nullptr},
      {ID_VELMORA_QUAYBOX, L"Velmora Quaybox", nullptr},
      {ID_ADVANCE_LOAD, L"Advance Software Load", nullptr},
      {ID_ADVANCE_CONFIG, L"Advance Parameter Configuration", nullptr},
      {ID_LITHIUM_BATTERY, L"Lithium Ion Battery", nullptr},
      {ID_CANBRIDGE, L"CANBridge", nullptr},
      {ID_SCC, L"SCC", nullptr},
      {ID_IFM, L"IFM", nullptr},
      {ID_BATTERY_WAKE_MODULE, L"Battery Wake Module (BWM)", nullptr},
      {ID_RFID, L"RFID", nullptr},
      {ID_APP_ABOUT, L"&About Veltrane", L"Display program information, version number and copyright"},
      {ID_DEALER_PORTAL, L"&Gravent on the WEB", L"Corlund Dealer Information Network "},
      {ID_HELP, L"&Help Topics", L"Display help for current task or command"},
      {ID_VIEW_SOFTWARE_TABLE, L"&View S/W Model Number/Truck S/W List", L"Opens the table of software model numbers"},
  };
  for (const Item& item : items) {
    CString text;
    EXPECT_GT(bar->GetMenuString(item.id, text, MF_BYCOMMAND), 0) << item.id;
    EXPECT_EQ(text, item.text) << item.id;
    frame()->SendMessage(WM_SETMESSAGESTRING, item.id);
    EXPECT_EQ(frame()->m_wndStatusBar.GetPaneText(0), item.prompt ? item.prompt : L"") << item.id;
  }
  frame()->SendMessage(WM_SETMESSAGESTRING, AFX_IDS_IDLEMESSAGE);
  // Commands whose dialogs are not in the program yet stay greyed.
  CMenu* trucks = bar->GetSubMenu(2);
  frame()->UpdateMenuUI_(trucks);
  EXPECT_EQ(trucks->GetMenuState(ID_TRUCK_6800, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(trucks->GetMenuState(ID_TRUCK_ALL_OTHER, MF_BYCOMMAND) & MF_GRAYED, 0u);
  CMenu* vornak = bar->GetSubMenu(4);
  frame()->UpdateMenuUI_(vornak);
  EXPECT_EQ(vornak->GetMenuState(ID_VORNAK_PALLET, MF_BYCOMMAND) & MF_GRAYED, 0u);
  CMenu* pallets = trucks->GetSubMenu(4);
  ASSERT_NE(pallets, nullptr);
  frame()->UpdateMenuUI_(pallets);
  EXPECT_EQ(pallets->GetMenuState(ID_PALLET_ALL_OTHER, MF_BYCOMMAND) & MF_GRAYED, 0u);
  CMenu* other = bar->GetSubMenu(5);
  frame()->UpdateMenuUI_(other);
  EXPECT_EQ(other->GetMenuState(ID_CANBRIDGE, MF_BYCOMMAND) & MF_GRAYED, 0u);
  // Every command of the table has its handler: none is greyed.
  std::function<void(CMenu*)> walk = [&](CMenu* menu) {
    frame()->UpdateMenuUI_(menu);
    for (UINT i = 0; i < menu->GetMenuItemCount(); ++i) {
      if (CMenu* sub = menu->GetSubMenu(static_cast<int>(i)))
        walk(sub);
      else if (UINT id = menu->GetMenuItemID(static_cast<int>(i));
               id != 0 && (id < ID_PORT_FIRST || id > ID_PORT_LAST)) {
        EXPECT_EQ(menu->GetMenuState(i, MF_BYPOSITION) & MF_GRAYED, 0u) << id;
      }
    }
  };
  for (int i = 0; i < 7; ++i) walk(bar->GetSubMenu(i));
}

// The menus as a user opens them: a click on "File" and Down, then Alt+T
// for "Connect To Truck"; its commands show no check marks (the picture is
// kept).
TEST_F(Shell, TheConnectToTruckMenuOpensWithoutCheckMarks) {
  CRect window;
  CPoint client(0, 0);
  ASSERT_TRUE(WaitFor([&] {
    frame()->GetWindowRect(window);
    client = CPoint(0, 0);
    frame()->ClientToScreen(&client);
    return window.Width() > 0 && client.y > window.top;
  }));
  auto pane = [] { return std::wstring(frame()->m_wndStatusBar.GetPaneText(0).GetString()); };
  const std::wstring install = L"Install a Truck Software File into the Correct Directory for use by Veltrane";
  PointerClick(client.x + 12, (window.top + client.y) / 2);
  KeyStroke(VK_DOWN);
  ASSERT_TRUE(WaitFor([&] { return pane() == install; }, 3000));
  KeyStroke(VK_ESCAPE);
  KeyStroke(VK_ESCAPE);
  ASSERT_TRUE(WaitFor([&] { return pane() == L"For Help, press F1"; }, 3000));
  KeyStroke('T', false, false, true);  // Alt+T: "Connect To &Truck"
  KeyStroke(VK_DOWN);
  // "6800 Counterbalanced Truck" has no prompt of its own.
  ASSERT_TRUE(WaitFor([&] { return pane().empty(); }, 3000));
  CMenu* trucks = frame()->GetMenu()->GetSubMenu(2);
  for (UINT i = 0; i < trucks->GetMenuItemCount(); ++i)
    EXPECT_EQ(trucks->GetMenuState(i, MF_BYPOSITION) & MF_CHECKED, 0u) << i;
  SaveScreenshot(frame(), L"main_frame_connect_menu", false);
  KeyStroke(VK_ESCAPE);
  KeyStroke(VK_ESCAPE);
  EXPECT_TRUE(WaitFor([&] { return pane() == L"For Help, press F1"; }, 3000));
}

// A dialog group's command chosen in the menu with the keyboard reaches its
// handler through the main frame's command table: "ORDAVEL" > "RTLS" runs
// the module loader on CAN channel mode 8 (set by the table's row), which
// finds no interface here and asks to try again.
TEST_F(Shell, AGroupCommandChosenInTheMenuRunsItsDialog) {
  CRect view;
  ASSERT_TRUE(WaitFor([&] {
    frame()->m_wndView.GetWindowRect(view);
    return view.Width() > 0 && view.Height() > 0;
  }));
  AnswerMessageBox(L"Try again?", IDCANCEL);
  g_canMode = 0;
  PointerClick(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
  // Alt+O opens the first of the two menus named with O, "&ORDAVEL", with its
  // first item highlighted; "RTLS" is the fifth.
  KeyStroke('O', false, false, true);
  for (int i = 0; i < 4; ++i) KeyStroke(VK_DOWN);
  KeyStroke(VK_RETURN);
  ASSERT_TRUE(WaitFor([&] { return Texts().size() == 2; }, 10000));
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Unable to Open USB channel\nTry reconnecting adapter into USB port",
                                                L"Try again?"}));
  EXPECT_EQ(g_canMode, 8);
  SaveScreenshot(frame(), L"main_frame_group_command", false);
}

TEST_F(Shell, PortsOfTheDeviceMapChoiceAndRemoval) {
  EXPECT_EQ(g_CommPort, "COM7");  // from the settings, without its mark
  EXPECT_TRUE(g_UsbAdapter);
  CMenu* comms = frame()->GetMenu()->GetSubMenu(1);
  ASSERT_EQ(comms->GetMenuItemCount(), 3u);
  CString text;
  comms->GetMenuString(0, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"&Communications Test");
  EXPECT_EQ(comms->GetMenuItemID(1), UINT(ID_PORT_FIRST));
  comms->GetMenuString(1, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"COM1");
  EXPECT_EQ(comms->GetMenuItemID(2), UINT(ID_PORT_FIRST + 1));
  comms->GetMenuString(2, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"COM5 (USB)");

  auto stored = [] {
    HKEY key;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, KEY_READ, &key);
    char value[40] = {};
    DWORD size = sizeof value;
    RegQueryValueExA(key, "CommPort", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    return std::string(value);
  };
  SendCommand(frame(), ID_PORT_FIRST + 1);
  EXPECT_EQ(g_CommPort, "COM5");
  EXPECT_TRUE(g_UsbAdapter);
  EXPECT_EQ(stored(), "COM5 (USB)");
  SendCommand(frame(), ID_PORT_FIRST);
  EXPECT_EQ(g_CommPort, "COM1");
  EXPECT_FALSE(g_UsbAdapter);
  EXPECT_EQ(stored(), "COM1");
  {
    HKEY key;
    RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane", 0, KEY_SET_VALUE, &key);
    RegDeleteValueA(key, "CommPort");
    RegCloseKey(key);
  }
  SendCommand(frame(), ID_PORT_FIRST);  // the port already chosen: nothing is written
  EXPECT_EQ(stored(), "");
  // A first run, before the program's key exists: the choice makes it.
  ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Corlund\\Veltrane"), ERROR_SUCCESS);
  SendCommand(frame(), ID_PORT_FIRST + 1);
  EXPECT_EQ(stored(), "COM5 (USB)");
  SendCommand(frame(), ID_PORT_FIRST);
  EXPECT_EQ(stored(), "COM1");
  frame()->UpdateMenuUI_(comms);
  EXPECT_NE(comms->GetMenuState(ID_PORT_FIRST, MF_BYCOMMAND) & MF_CHECKED, 0u);
  EXPECT_EQ(comms->GetMenuState(ID_PORT_FIRST + 1, MF_BYCOMMAND) & MF_CHECKED, 0u);

  // The chosen port is opened, then unplugged: it is closed, the choice stays.
  ASSERT_TRUE(g_Comm->Open());
  ASSERT_TRUE(CComm::IsOpen());
  CheckPorts();  // the first look records the ports present
  std::filesystem::remove(ports + "/COM1");
  CheckPorts();
  EXPECT_TRUE(WaitFor([] { return !CComm::IsOpen(); }, 3000));
  EXPECT_EQ(g_CommPort, "COM1");
  EXPECT_TRUE(WaitFor([&] { return comms->GetMenuItemCount() == 2u; }, 3000));
  std::filesystem::create_symlink(ptsname(pty), ports + "/COM1");
  CheckPorts();
  EXPECT_TRUE(WaitFor([&] { return comms->GetMenuItemCount() == 3u; }, 3000));

  // A port that fails to close as it goes ends nothing.
  struct RefuseClose : CommApi {
    BOOL Close(HANDLE h) override {
      CommApi::Close(h);
      return FALSE;
    }
  } refuse;
  CComm::SetApi(&refuse);
  ASSERT_TRUE(g_Comm->Open());
  std::filesystem::remove(ports + "/COM1");
  EXPECT_NO_THROW(CheckPorts());
  bool closed = false;
  EXPECT_NO_THROW(closed = WaitFor([] { return !CComm::IsOpen(); }));
  EXPECT_TRUE(closed);
  CComm::SetApi(nullptr);
  std::filesystem::create_symlink(ptsname(pty), ports + "/COM1");
  CheckPorts();
  EXPECT_TRUE(WaitFor([&] { return comms->GetMenuItemCount() == 3u; }, 3000));
  EXPECT_TRUE(Texts().empty());
}

// A network serial line whose peer holds its answer to the open (the
// client's WILL COM-PORT) until released, as a peer that is slow to start.
class HeldLine {
 public:
  explicit HeldLine(const std::string& path) : path_(path) {
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ok_ = listen_ >= 0 && bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listen_, 4) == 0;
    if (ok_) thread_ = std::thread([this] { Serve(); });
  }
  ~HeldLine() {
    released = true;
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) close(listen_);
    unlink(path_.c_str());
  }
  bool ok() const { return ok_; }
  std::atomic<bool> released{false};
  std::atomic<bool> waiting{false};  // an open waits for the answer now
  std::atomic<int> answered{0};

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int client = accept(listen_, nullptr, nullptr);
      if (client < 0) continue;
      waiting = true;
      bool open = true;
      bool told = false;
      while (open && !stop_) {
        if (released && !told) {
          const std::uint8_t doComPort[] = {255, 253, 44};
          told = write(client, doComPort, sizeof doComPort) == sizeof doComPort;
          waiting = false;
          ++answered;
        }
        pollfd c{client, POLLIN, 0};
        if (poll(&c, 1, 20) <= 0) continue;
        char bytes[256];
        open = read(client, bytes, sizeof bytes) > 0;
      }
      waiting = false;
      close(client);
    }
  }
  std::string path_;
  int listen_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Ports that come while the program runs are looked at without holding the
// menus: with a port whose peer is slow to answer its open, the
// Communications menu opened meanwhile shows its items and takes a choice
// made with the keyboard; the port is listed once its peer has answered.
TEST_F(Shell, ASlowPortLeavesTheCommunicationsMenuAnswering) {
  CMenu* comms = frame()->GetMenu()->GetSubMenu(1);
  ASSERT_EQ(comms->GetMenuItemCount(), 3u);  // Communications Test, COM1, COM5 (USB)
  HeldLine line(program->root().string() + "/held.line");
  ASSERT_TRUE(line.ok());
  CheckPorts();  // the first look records the ports present
  std::filesystem::create_symlink(program->root().string() + "/held.line", ports + "/COM3");
  CheckPorts();  // COM3 arrives: the look opens it and waits for its peer
  EXPECT_TRUE(WaitFor([&] { return line.waiting.load(); }, 3000));
  EXPECT_TRUE(line.waiting) << "the look did not wait for the port beside the program";
  CRect view;
  ASSERT_TRUE(WaitFor([&] {
    frame()->m_wndView.GetWindowRect(view);
    return view.Width() > 0 && view.Height() > 0;
  }));
  PointerClick(view.CenterPoint().x, view.CenterPoint().y);  // the frame takes the keyboard
  KeyStroke('C', false, false, true);                        // Alt+C: "&Communications"
  KeyStroke(VK_DOWN);
  KeyStroke(VK_DOWN);  // COM5 (USB)
  Pump(300);
  const std::wstring shot = SaveScreenshot(frame(), L"main_frame_ports_while_looking", false);
  EXPECT_NE(shot, L"");
  KeyStroke(VK_RETURN);
  EXPECT_TRUE(WaitFor([] { return g_CommPort == "COM5"; }, 3000));
  EXPECT_TRUE(line.waiting) << "the choice was taken only after the look";
  EXPECT_EQ(line.answered, 0);
  line.released = true;
  EXPECT_TRUE(WaitFor([&] { return comms->GetMenuItemCount() == 4u; }, 5000));
  CString text;
  comms->GetMenuString(2, text, MF_BYPOSITION);
  EXPECT_EQ(text, L"COM3");
  EXPECT_EQ(comms->GetMenuItemID(2), UINT(ID_PORT_FIRST + 1));  // slots follow the port numbers
  std::filesystem::remove(ports + "/COM3");
  CheckPorts();
  EXPECT_TRUE(WaitFor([&] { return comms->GetMenuItemCount() == 3u; }, 5000));
  SendCommand(frame(), ID_PORT_FIRST);  // COM1 again, as the test before left it
  EXPECT_TRUE(Texts().empty());
}

TEST_F(Shell, HelpTheTableAndThePortalOpenInTheViewer) {
  SendCommand(frame(), ID_HELP);
  EXPECT_EQ(viewed(), g_HelpFile + "\n");
  std::filesystem::remove(viewerLog);
  SendCommand(frame(), ID_VIEW_SOFTWARE_TABLE);
  EXPECT_EQ(viewed(), g_ProgramFolder + "/Veltrane_table.txt\n");
  std::filesystem::remove(viewerLog);
  SendCommand(frame(), ID_DEALER_PORTAL);
  EXPECT_EQ(viewed(), std::string(kDefaultDealerPortal) + "\n");
  EXPECT_TRUE(Texts().empty());

  const std::string help = g_HelpFile;
  g_HelpFile = g_ProgramFolder + "/none.htm";
  SendCommand(frame(), ID_HELP_FINDER);
  g_HelpFile = help;
  EXPECT_EQ(Texts(),
            std::vector<std::wstring>{ToCString("File " + g_ProgramFolder + "/none.htm not found.").GetString()});
}

// Without an adapter the side-loader dialog asks to try again; Cancel ends
// the command.
TEST_F(Shell, TheSideLoaderCommandRunsItsDialog) {
  AnswerMessageBox(L"Try again?", IDCANCEL);
  SendCommand(frame(), ID_SIDE_LOADER);
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{L"Unable to Open USB channel\nTry reconnecting adapter into USB port",
                                                L"Try again?"}));
}

TEST_F(Shell, F1InTheDrawbarDialogOpensTheHelpPage) {
  CDrawbar dlg(60);
  OnDialog(IDD_DRAWBAR, [](CDialog& d) {
    d.GetDlgItem(IDC_LOAD_WEIGHT)->SetFocus();
    PressKey(&d, VK_F1);
    d.EndDialog(IDCANCEL);
  });
  dlg.DoModal();
  EXPECT_EQ(viewed(), g_HelpFile + "\n");
}

TEST_F(Shell, DriverInstallersStartNothing) {
  const std::string setup = g_ProgramFolder + "/CP210xInstallPkg/setup.exe";
  AnswerFileDialog({ToCString(setup).GetString()});
  SendCommand(frame(), ID_DRIVER_USB_BRIDGE);
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_NE(Texts()[0].find(L"No driver needs to be installed on Linux"), std::wstring::npos);
  AnswerFileDialog({});
  SendCommand(frame(), ID_DRIVER_USB_SERIAL);  // cancelled: nothing more
  EXPECT_EQ(Texts().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(viewerLog));
}

// ------------------------------------------------------------ command loops

// A dialog of a service function: throws the link error for its first runs.
int g_made = 0, g_throws = 0;
INT_PTR g_result = IDCANCEL;

class ScriptedDialog : public CDialog {
 public:
  ScriptedDialog() : CDialog(IDD_CODE96) { ++g_made; }
  INT_PTR DoModal() override {
    if (g_throws > 0) {
      --g_throws;
      throw CComm::CommErr{};
    }
    return g_result;
  }
};

DialogFactory scripted() {
  return [] { return std::unique_ptr<CDialog>(new ScriptedDialog); };
}

TEST_F(Shell, RetriedDialogsAskAfterALinkErrorWithANewObjectEachTime) {
  g_made = 0;
  g_throws = 2;
  g_result = IDCANCEL;
  RunRetriedDialog(scripted());
  EXPECT_EQ(g_made, 3);
  const std::wstring question =
      L"Unable to connect.\nCheck cable connections\n\nRe-Key truck then\n\nselect OK to retry\nor Cancel to abort";
  EXPECT_EQ(Texts(), (std::vector<std::wstring>{question, question}));
  EXPECT_EQ(MessageBoxes()[0].type, UINT(MB_OKCANCEL | MB_ICONQUESTION));

  shelltest::Script();
  g_made = 0;
  g_throws = 1;
  AnswerMessageBox(L"Unable to connect", IDCANCEL);
  RunRetriedDialog(scripted());
  EXPECT_EQ(g_made, 1);
  EXPECT_EQ(ActiveModalDialog(), nullptr);

  shelltest::Script();
  g_result = -1;
  RunRetriedDialog(scripted());
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Unable to create dialog"});
  EXPECT_EQ(MessageBoxes()[0].type, UINT(MB_OK | MB_ICONQUESTION));
}

TEST_F(Shell, APalletDialogEndedWithOkOpensAgain) {
  g_made = 0;
  g_throws = 0;
  int runs = 0;
  struct Pallet : CDialog {
    explicit Pallet(int* runs) : CDialog(IDD_CODE96), runs_(runs) {}
    INT_PTR DoModal() override { return ++*runs_ < 3 ? IDOK : IDCANCEL; }
    int* runs_;
  };
  RunPalletDialog([&] { return std::unique_ptr<CDialog>(new Pallet(&runs)); });
  EXPECT_EQ(runs, 3);
  EXPECT_TRUE(Texts().empty());
}

struct FakeTruckSetup : TruckSetupDialog {
  static inline int made = 0, connects = 0, throws = 0, loadedOnce = 0;
  static inline INT_PTR result = IDCANCEL;
  FakeTruckSetup() { ++made; }
  bool ConnectAndRead() override {
    ++connects;
    if (throws > 0) {
      --throws;
      throw CComm::CommErr{};
    }
    if (loadedOnce > 0) {
      --loadedOnce;
      loaded = true;
      return false;
    }
    return true;
  }
  INT_PTR DoModal() override {
    const INT_PTR r = result;
    result = IDCANCEL;
    return r;
  }
  bool SoftwareLoaded() const override { return loaded; }
  bool loaded = false;
};

TEST_F(Shell, TruckSetupConnectsRetriesAndSetsTheBreak) {
  const std::string port = g_CommPort;
  auto make = [] { return std::unique_ptr<TruckSetupDialog>(new FakeTruckSetup); };
  g_CommPort.clear();
  FakeTruckSetup::made = FakeTruckSetup::connects = 0;
  RunTruckSetup(make);  // no port: nothing shown, nothing connected
  EXPECT_EQ(FakeTruckSetup::connects, 0);
  EXPECT_TRUE(Texts().empty());

  // The serial calls go through an API that records the break and can refuse it.
  struct BreakApi : CommApi {
    BOOL Escape(HANDLE h, DWORD function) override {
      if (function == SETBREAK) {
        ++breaks;
        if (refuse) return FALSE;
      }
      return CommApi::Escape(h, function);
    }
    int breaks = 0;
    bool refuse = false;
  } api;
  CComm::SetApi(&api);
  struct Restore {
    ~Restore() { CComm::SetApi(nullptr); }
  } restore;
  g_CommPort = "COM1";
  g_UsbAdapter = false;
  ASSERT_TRUE(g_Comm->Open());
  FakeTruckSetup::made = FakeTruckSetup::connects = 0;
  FakeTruckSetup::throws = 1;
  FakeTruckSetup::loadedOnce = 1;
  FakeTruckSetup::result = IDRETRY;
  RunTruckSetup(make);
  // a link error (new object after OK), a load that reconnects on the same
  // object, a run ending with 4 (new object), a last run
  EXPECT_EQ(FakeTruckSetup::made, 3);
  EXPECT_EQ(FakeTruckSetup::connects, 4);
  EXPECT_EQ(Texts(), std::vector<std::wstring>{L"Unable to connect on COM1\nCheck cable connections\n\nRe-Key truck "
                                               L"then\n\nselect OK to retry\nor Cancel to abort"});

  // Cancel leaves no dialog and the line in the break condition; a port whose
  // break cannot be set ends nothing either.
  shelltest::Script();
  AnswerMessageBox(L"Unable to connect on", IDCANCEL);
  FakeTruckSetup::throws = 1;
  const int before = api.breaks;
  RunTruckSetup(make);
  EXPECT_EQ(ActiveModalDialog(), nullptr);
  EXPECT_EQ(api.breaks, before + 1);
  shelltest::Script();
  AnswerMessageBox(L"Unable to connect on", IDCANCEL);
  FakeTruckSetup::throws = 1;
  api.refuse = true;
  EXPECT_NO_THROW(RunTruckSetup(make));
  EXPECT_EQ(api.breaks, before + 2);
  EXPECT_EQ(Texts().size(), 1u);
  g_Comm->Close();
  g_CommPort = port;
}

// ------------------------------------------------------------ the link's windows

TEST_F(Shell, ConnectingAndRestartingShowTheirWindowsAndTheBaudFound) {
  trucksim::VmModel vm("LEGACY");
  vm.makeLegacy();
  trucksim::VmSerialPeer peer(vm);
  trucksim::PtyPeer line(peer);
  ASSERT_TRUE(line.ok());
  std::filesystem::remove(ports + "/COM2");
  std::filesystem::create_symlink(line.device(), ports + "/COM2");
  const std::string chosen = g_CommPort;
  const bool usb = g_UsbAdapter;
  g_CommPort = "COM2";
  g_UsbAdapter = false;
  ASSERT_TRUE(g_Comm->Open());

  // What the user sees while the link waits.
  std::vector<std::wstring> captions;
  bool frameDisabled = false;
  bool restarting = false;
  SetLinkSleepHandler([&](unsigned ms) {
    // The truck software comes back at 57600 baud after the restart.
    if (restarting && ms == 20) vm.setSerialBaud(57600);
    if (!frame()->IsWindowEnabled()) frameDisabled = true;
    if (CWnd* active = CurrentLinkProgressDialog()) {
      CString caption;
      active->GetWindowText(caption);
      if (captions.empty() || captions.back() != caption.GetString()) captions.emplace_back(caption.GetString());
    }
    Sleep(ms);
  });
  bool connected = false;
  EXPECT_NO_THROW(connected = g_ErgIf->Connect(true));
  ASSERT_TRUE(connected);
  EXPECT_EQ(g_commType, 1);
  restarting = true;
  bool restarted = false;
  EXPECT_NO_THROW(restarted = g_ErgIf->Restart());
  SetLinkSleepHandler(nullptr);
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(frameDisabled);
  EXPECT_TRUE(frame()->IsWindowEnabled());
  EXPECT_NE(std::find(captions.begin(), captions.end(), L"Connecting to truck..."), captions.end());
  EXPECT_NE(std::find(captions.begin(), captions.end(), L"Restart "), captions.end());
  EXPECT_EQ(frame()->m_wndStatusBar.GetPaneText(0), L"Connected, baud = 57600");
  EXPECT_TRUE(Texts().empty());
  g_Comm->Close();
  std::filesystem::remove(ports + "/COM2");
  g_CommPort = chosen;
  g_UsbAdapter = usb;
}

// While the link waits on the line, the "Connecting to truck..." window is
// shown painted and the program answers what is posted to it; the status bar
// has its idle text again once the attempt is over, connected or not.
TEST_F(Shell, TheConnectingWindowIsPaintedAndTheProgramAnswersWhileTheLinkTries) {
  trucksim::VmModel vm("LEGACY");
  vm.makeLegacy();
  trucksim::VmSerialPeer peer(vm);
  trucksim::PtyPeer line(peer);
  ASSERT_TRUE(line.ok());
  std::filesystem::remove(ports + "/COM2");
  std::filesystem::create_symlink(line.device(), ports + "/COM2");
  const std::string chosen = g_CommPort;
  const bool usb = g_UsbAdapter;
  g_CommPort = "COM2";
  g_UsbAdapter = false;
  ASSERT_TRUE(g_Comm->Open());
  shelltest::Answering window;
  ASSERT_TRUE(window.Create(nullptr, nullptr, WS_CHILD, CRect(0, 0, 10, 10), frame(), 0x7A7A));

  std::atomic<bool> checked{false}, answered{false};
  std::wstring shot, status;
  SetLinkSleepHandler([&](unsigned ms) {
    if (!checked.exchange(true)) {
      status = frame()->m_wndStatusBar.GetPaneText(0).GetString();
      // The program answers while the link's wait lasts (bounded).
      answered = window.AnswersWithin(5000);
      if (answered) {
        if (CWnd* progress = CurrentLinkProgressDialog())
          shot = SaveScreenshot(progress, L"connecting_to_truck", false);
      }
    }
    Sleep(ms);
  });
  struct Restore {
    ~Restore() { SetLinkSleepHandler(nullptr); }
  } restore;
  shelltest::Script();
  bool connected = false;
  {
    LinkConnectingStatus connecting;
    EXPECT_NO_THROW(connected = g_ErgIf->Connect(true));
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(checked);
  EXPECT_TRUE(answered) << "the program did not answer while the link waited";
  EXPECT_FALSE(shot.empty());
  EXPECT_EQ(status, L"Connecting...");
  EXPECT_EQ(frame()->m_wndStatusBar.GetPaneText(0), L"For Help, press F1");
  window.DestroyWindow();
  g_Comm->Close();
  std::filesystem::remove(ports + "/COM2");
  g_CommPort = chosen;
  g_UsbAdapter = usb;
}

}  // namespace
