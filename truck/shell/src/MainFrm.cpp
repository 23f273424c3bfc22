#include "truck/shell/MainFrm.h"

#include <afxdlgs.h>

#include <windows.h>
#include <dbt.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"

#include "truck/shell/Canbridge.h"
#include "truck/shell/DeleteDlg.h"
#include "truck/shell/LinkTests.h"
#include "truck/shell/RfidDlg.h"
#include "truck/shell/SideLoader.h"
#include "truck/shell/TruckDlg.h"
#include "truck/ui/CommandLoops.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"
#include "support/TextCase.h"

namespace {

// Closes the serial port; a port that fails to close is left to itself, as
// the handlers that close it must not end the program.
void ClosePortQuietly() {
  try {
    if (g_Comm) g_Comm->Close();
  } catch (CComm::CommErr&) {
  }
}

}  // namespace

// ------------------------------------------------------------------ CChildView

BEGIN_MESSAGE_MAP(CChildView, CWnd)
ON_WM_PAINT()
END_MESSAGE_MAP()

CChildView::CChildView() { ViewBackgroundColor = RGB(255, 255, 255); }
CChildView::~CChildView() = default;

BOOL CChildView::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CWnd::PreCreateWindow(cs)) return FALSE;
  cs.dwExStyle |= WS_EX_CLIENTEDGE;
  cs.style &= ~WS_BORDER;
  // Horizontal and vertical redraw and double clicks; the arrow cursor and the
  // window colour are the toolkit's defaults.
  cs.lpszClass = AfxRegisterWndClass(0x0002 | 0x0001 | 0x0008, nullptr, nullptr, nullptr);
  return TRUE;
}

void CChildView::OnPaint() {
  CPaintDC dc(this);
  CDC memory;
  memory.CreateCompatibleDC(&dc);
  CRect client;
  GetClientRect(client);
  dc.FillSolidRect(client, ViewBackgroundColor);
  CBitmap logo, corner;
  logo.LoadBitmap(IDB_LOGO);
  corner.LoadBitmap(IDB_CORNER);
  BITMAP lb{}, cb{};
  logo.GetBitmap(&lb);
  corner.GetBitmap(&cb);
  const CPoint centre = client.CenterPoint();
  CBitmap* old = memory.SelectObject(&logo);
  dc.BitBlt(centre.x - lb.bmWidth / 2, centre.y - lb.bmHeight / 2, lb.bmWidth, lb.bmHeight, &memory, 0, 0, SRCAND);
  memory.SelectObject(&corner);
  dc.BitBlt(0, 0, cb.bmWidth, cb.bmHeight, &memory, 0, 0, SRCAND);
  memory.SelectObject(old);
}

// ------------------------------------------------------------------ CMainFrame

namespace {

// Posted by the port look's thread when it is done.
constexpr UINT WM_PORTS_LISTED = WM_APP + 0x51;

// A value of the registry's list of the serial ports present.
struct PortValue {
  DWORD index;
  std::string valueName;  // "\Device\Serial1"
  std::string port;       // "COM2"
};

// A port item of the Communications menu: its slot and its text.
using PortItem = std::pair<DWORD, std::string>;

// The registry's list, up to the first value that does not read.
std::vector<PortValue> ReadPortValues() {
  std::vector<PortValue> values;
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return values;
  for (DWORD i = 0; i < 256; ++i) {
    char name[80];
    DWORD nameSize = sizeof name;
    BYTE data[80];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    const char* text = reinterpret_cast<const char*>(data);
    values.push_back({i, std::string(name, nameSize), std::string(text, strnlen(text, dataSize))});
  }
  RegCloseKey(key);
  return values;
}

// The values whose port opens (or is in use by another program) and has a
// default configuration, as menu items; may wait on each port's open.
std::vector<PortItem> ListablePorts(const std::vector<PortValue>& values) {
  std::vector<PortItem> items;
  for (const PortValue& v : values) {
    HANDLE h =
        CreateFileA(("\\\\.\\" + v.port).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = GetLastError();
      if (e != ERROR_ACCESS_DENIED && e != ERROR_GEN_FAILURE && e != ERROR_SHARING_VIOLATION) continue;
    }
    COMMCONFIG config{};
    DWORD size = 52;
    const std::wstring widePort(v.port.begin(), v.port.end());
    const bool configured = GetDefaultCommConfigW(widePort.c_str(), &config, &size);
    if (configured && support::starts_with_no_case(v.valueName, "\\Device"))
      items.emplace_back(v.index, support::ends_with_no_case(v.valueName, "labser0") ? v.port + " (USB)" : v.port);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return items;
}

}  // namespace

// The thread that opens the ports for RescanComPorts: it takes the latest
// registry list it was given, and posts WM_PORTS_LISTED with what it found.
struct CMainFrame::PortScan {
  explicit PortScan(HWND frame) : frame(frame), thread([this] { Run(); }) {}
  ~PortScan() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    wake.notify_all();
    thread.join();
  }
  void Look(std::vector<PortValue> values) {
    {
      std::lock_guard lock(mutex);
      wanted = std::move(values);
    }
    wake.notify_all();
  }
  std::optional<std::vector<PortItem>> TakeListed() {
    std::lock_guard lock(mutex);
    return std::exchange(listed, std::nullopt);
  }

 private:
  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || wanted; });
      if (stop) return;
      const std::vector<PortValue> values = std::move(*wanted);
      wanted.reset();
      lock.unlock();
      std::vector<PortItem> items = ListablePorts(values);
      lock.lock();
      // A newer list came meanwhile: that one is what counts.
      if (wanted) continue;
      listed = std::move(items);
      ::PostMessage(frame, WM_PORTS_LISTED, 0, 0);
    }
  }

  HWND frame;
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  std::optional<std::vector<PortValue>> wanted;
  std::optional<std::vector<PortItem>> listed;
  std::thread thread;  // last: it runs on the members above
};

BEGIN_MESSAGE_MAP(CMainFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_SETFOCUS()
ON_WM_DEVICECHANGE()
ON_WM_HELPINFO()
ON_MESSAGE(WM_PORTS_LISTED, &CMainFrame::OnPortsListed)
ON_COMMAND_RANGE(ID_PORT_FIRST, ID_PORT_LAST, &CMainFrame::OnSelectPort)
ON_UPDATE_COMMAND_UI_RANGE(ID_PORT_FIRST, ID_PORT_LAST, &CMainFrame::OnUpdateSelectPort)
ON_COMMAND(ID_HELP_FINDER, &CMainFrame::OnHelpCommand)
ON_COMMAND(ID_HELP, &CMainFrame::OnHelpCommand)
ON_COMMAND(ID_CONTEXT_HELP, &CMainFrame::OnHelpCommand)
ON_COMMAND(ID_DEFAULT_HELP, &CMainFrame::OnHelpCommand)
ON_COMMAND(ID_DELETE_SOFTWARE, &CMainFrame::OnDeleteSoftware)
ON_COMMAND(ID_DRIVER_USB_BRIDGE, &CMainFrame::OnDriverUsbBridge)
ON_COMMAND(ID_DRIVER_USB_CAN, &CMainFrame::OnDriverUsbCan)
ON_COMMAND(ID_DRIVER_USB_SERIAL, &CMainFrame::OnDriverUsbSerial)
ON_COMMAND(ID_VIEW_SOFTWARE_TABLE, &CMainFrame::OnViewSoftwareTable)
ON_COMMAND(ID_DEALER_PORTAL, &CMainFrame::OnDealerPortal)
ON_COMMAND(ID_CANBRIDGE, &CMainFrame::OnCanbridge)
ON_COMMAND(ID_INSTALL_SOFTWARE, &CMainFrame::OnInstallSoftware)
ON_COMMAND(ID_INSTALL_SOFTWARE_TABLE, &CMainFrame::OnInstallSoftwareTable)
ON_COMMAND(ID_COMM_TEST_VM, &CMainFrame::OnCommTestVm)
ON_COMMAND(ID_COMM_TEST_VDP, &CMainFrame::OnCommTestVdp)
ON_COMMAND(ID_VM_RESET, &CMainFrame::OnVmReset)
ON_COMMAND(ID_RFID, &CMainFrame::OnRfid)
ON_COMMAND(ID_SIDE_LOADER, &CMainFrame::OnSideLoader)
ON_COMMAND(ID_TRUCK_ALL_OTHER, &CMainFrame::OnTruckSetup)
ON_COMMAND(ID_VORNAK_ALL_OTHER, &CMainFrame::OnTruckSetup)
END_MESSAGE_MAP()

CMainFrame* g_MainFrame = nullptr;

namespace {

// The link's status texts go to the main frame's status bar while it is up.
void FrameStatusText(const std::string& text) {
  if (!g_MainFrame || !g_MainFrame->GetSafeHwnd()) return;
  if (text.empty())
    g_MainFrame->SetMessageText(AFX_IDS_IDLEMESSAGE);
  else
    g_MainFrame->SetStatusText(ToCString(text));
}

[[maybe_unused]] const bool kStatusTextSinkSet = (SetStatusTextSink(&FrameStatusText), true);

}  // namespace

CMainFrame::CMainFrame() {
  RegisterGroupCommands(m_commands);
  g_Comm = new CComm;
  g_ErgIf = new CErgIf;
  g_AlertColor = RGB(255, 80, 80);
  g_DimColor = RGB(128, 128, 128);
}

CMainFrame::~CMainFrame() {
  m_portScan.reset();  // its thread ends first: it opens ports through the links' layer
  delete g_Comm;
  g_Comm = nullptr;
  delete g_ErgIf;
  g_ErgIf = nullptr;
  if (g_MainFrame == this) g_MainFrame = nullptr;
}

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
  if (!CFrameWnd::PreCreateWindow(cs)) return FALSE;
  // A size left to the system is three quarters of the screen each way, as
  // the system gives a new top-level window (at least 800 x 600, at most the
  // screen): the service dialogs, centred on the frame, then lie within it
  // (the truck setup is wider than 800 pixels, and at 600 the frame's
  // status-bar text showed in a strip beneath the setup's lowest row).
  if (cs.cx <= 0 || cs.cy <= 0) {
    CClientDC screen(nullptr);
    const int width = screen.GetDeviceCaps(HORZRES), height = screen.GetDeviceCaps(VERTRES);
    cs.cx = width > 0 ? std::min(width, std::max(800, width * 3 / 4)) : 800;
    cs.cy = height > 0 ? std::min(height, std::max(600, height * 3 / 4)) : 600;
  }
  cs.lpszName = L"Veltrane ";
  cs.style &= ~FWS_ADDTOTITLE;
  cs.dwExStyle &= ~WS_EX_CLIENTEDGE;
  cs.lpszClass = AfxRegisterWndClass(0, nullptr, nullptr, AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr);
  return TRUE;
}

int CMainFrame::OnCreate(LPCREATESTRUCT lpCreateStruct) {
  if (CFrameWnd::OnCreate(lpCreateStruct) == -1) return -1;
  if (!m_wndView.Create(nullptr, nullptr, WS_CHILD | WS_VISIBLE | WS_BORDER, CRect(0, 0, 0, 0), this,
                        AFX_IDW_PANE_FIRST))
    return -1;
  static const UINT indicators[] = {ID_SEPARATOR};
  if (!m_wndStatusBar.Create(this) || !m_wndStatusBar.SetIndicators(indicators, 1)) return -1;
  return 0;
}

void CMainFrame::OnSetFocus(CWnd*) { m_wndView.SetFocus(); }

BOOL CMainFrame::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  // Every command starts from the link of a truck not yet connected: the
  // type a module dialog set before must not turn the next truck's connect
  // into the USB adapter's.
  if (nCode == CN_COMMAND && !pHandlerInfo) ResetLinkType();
  if (m_wndView.GetSafeHwnd() && m_wndView.OnCmdMsg(nID, nCode, pExtra, pHandlerInfo)) return TRUE;
  if (m_commands.Route(this, nID, nCode, pExtra, pHandlerInfo != nullptr)) return TRUE;
  return CFrameWnd::OnCmdMsg(nID, nCode, pExtra, pHandlerInfo);
}

void CMainFrame::SetStatusText(const CString& text) {
  if (m_wndStatusBar.GetSafeHwnd()) m_wndStatusBar.SetPaneText(0, text);
}

namespace {

// The port items of the menu: every item after the first (the
// "&Communications Test" submenu) goes, the items listed are appended. A
// menu that holds them already is left as it is.
void ShowPortItems(CMenu& comms, const std::vector<PortItem>& items) {
  const UINT n = comms.GetMenuItemCount();
  bool same = n == items.size() + 1;
  for (UINT i = 0; same && i < items.size(); ++i) {
    CString text;
    comms.GetMenuString(i + 1, text, MF_BYPOSITION);
    same = comms.GetMenuItemID(static_cast<int>(i + 1)) == ID_PORT_FIRST + items[i].first &&
           FromCString(text) == items[i].second;
  }
  for (const auto& [slot, text] : items) g_ComPortNames[slot] = text;
  if (same) return;
  for (UINT i = 0; i < n; ++i) comms.DeleteMenu(1, MF_BYPOSITION);
  for (const auto& [slot, text] : items) comms.AppendMenu(MF_STRING, ID_PORT_FIRST + slot, ToCString(text));
}

}  // namespace

bool CMainFrame::EnumerateComPorts() {
  CMenu* bar = GetMenu();
  CMenu* comms = bar ? bar->GetSubMenu(1) : nullptr;
  if (!comms) return true;
  ShowPortItems(*comms, ListablePorts(ReadPortValues()));
  return true;
}

void CMainFrame::RescanComPorts() {
  if (!GetSafeHwnd()) return;
  if (!m_portScan) m_portScan = std::make_unique<PortScan>(GetSafeHwnd());
  m_portScan->Look(ReadPortValues());
}

LRESULT CMainFrame::OnPortsListed(WPARAM, LPARAM) {
  const auto items = m_portScan ? m_portScan->TakeListed() : std::nullopt;
  CMenu* bar = GetMenu();
  CMenu* comms = bar ? bar->GetSubMenu(1) : nullptr;
  if (items && comms) ShowPortItems(*comms, *items);
  return 0;
}

void CMainFrame::OnSelectPort(UINT nID) {
  if (nID < ID_PORT_FIRST || nID > ID_PORT_LAST) return;
  const std::string t = g_ComPortNames[nID - ID_PORT_FIRST];
  bool usb = false;
  const std::string s = StripUsbMark(t, &usb);
  g_UsbAdapter = usb;
  if (s == g_CommPort) return;
  ClosePortQuietly();
  g_CommPort = s;
  HKEY key = nullptr;
  // The program's key is made on the first choice, so that the next start finds the port.
  if (RegCreateKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegSetValueExA(key, "CommPort", 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()), DWORD(t.size() + 1));
    RegCloseKey(key);
  }
}

void CMainFrame::OnUpdateSelectPort(CCmdUI* pCmdUI) {
  const std::string t = g_ComPortNames[pCmdUI->m_nID - ID_PORT_FIRST];
  bool usb = false;
  const std::string s = StripUsbMark(t, &usb);
  if (s == g_CommPort) {
    pCmdUI->SetCheck(1);
    g_UsbAdapter = usb;
  } else {
    pCmdUI->SetCheck(0);
  }
}

BOOL CMainFrame::OnDeviceChange(UINT nEventType, DWORD_PTR dwData) {
  auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(dwData);
  if (!header || header->dbch_devicetype != DBT_DEVTYP_PORT) return TRUE;
  if (nEventType == DBT_DEVICEARRIVAL) {
    RescanComPorts();
  } else if (nEventType == DBT_DEVICEREMOVECOMPLETE) {
    auto* port = reinterpret_cast<const DEV_BROADCAST_PORT*>(header);
    const std::wstring wide(port->dbcp_name);
    if (support::equals_no_case(FromCString(CString(wide.c_str())), g_CommPort)) ClosePortQuietly();
    RescanComPorts();
  }
  return TRUE;
}

BOOL CMainFrame::OnHelpInfo(HELPINFO*) { return TRUE; }

void CMainFrame::OnHelpCommand() { HtmlHelp(0, 0x000F); }

void CMainFrame::HtmlHelp(DWORD_PTR, UINT) {
  CWaitCursor wait;
  if (GetFileAttributesA(g_HelpFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(ToCString("File " + g_HelpFile + " not found."), MB_OK);
    return;
  }
  ShellExecuteA(nullptr, "open", "iexplore.exe", g_HelpFile.c_str(), nullptr, SW_RESTORE);
}

void CMainFrame::OnDeleteSoftware() {
  CDeleteDlg dlg(TRUE, nullptr, nullptr, 0x1404,
                 L"Firmware Files (*.s19 *s37 *.hex *.cbf *.trk *.h86)|*.s19;*s37;*.hex;*.cbf;*.trk;*.h86||");
  if (dlg.DoModal() == IDOK) dlg.DeleteSelectedFiles();
}

void CMainFrame::OnInstallSoftware() {
  CInstallDlg dlg(TRUE, nullptr, nullptr, 0x1604,
                  L"All Truck Software Files (*.s19 *.s37 *.hex *.h86 *.cbf *.bin *.epf *.bsl, *.zip, *.fsp)|"
                  L"*.s19;*.s37;*.hex;*.h86;*.cbf;*.bin;*.epf;*.bsl;*.zip;*.fsp|"
                  L"Durezev Adudaze Software Files (*.s19)|*.s19|Power Amplifier Software Files (*.hex)|*.hex|"
                  L"Power Amplifier Software Files (*.cbf)|*.cbf|Power Amplifier Software Files (*.zip)|*.zip||");
  if (dlg.DoModal() == IDOK) dlg.InstallSoftware();
}

void CMainFrame::OnInstallSoftwareTable() {
  CInstallDlg dlg(TRUE, nullptr, nullptr, 0x1604, L"Veltrane_table.txt|Veltrane_table.txt||");
  if (dlg.DoModal() == IDOK) dlg.InstallSoftware();
}

void CMainFrame::OnCommTestVm() {
  if (!g_Comm->Open()) return;
  CCommTest dlg;
  dlg.SetTitle(L"VM Communication");
  dlg.DoModal();
}

void CMainFrame::OnCommTestVdp() {
  if (!g_Comm->Open()) return;
  CVDPTest dlg;
  if (dlg.RunTest()) {
    dlg.SetTitle(L"VDP Communication");
    dlg.DoModal();
  } else {
    ClosePortQuietly();
  }
}

void CMainFrame::OnRfid() {
  CRfidDlg dlg;
  dlg.DoModal();
}

void CMainFrame::OnVmReset() {
  CBatteryReset dlg;
  dlg.DoModal();
}

void CMainFrame::RunDriverInstaller(const wchar_t* folder, DWORD flags, const wchar_t* filter, const wchar_t* title) {
  const CString initial = ToCString(JoinFolder(g_ProgramFolder, FromCString(folder)));
  CFileDialog dlg(TRUE, L"*.exe", nullptr, flags, filter, nullptr);
  dlg.m_ofn.lpstrTitle = title;
  dlg.m_ofn.lpstrInitialDir = initial;
  if (dlg.DoModal() != IDOK) return;
  const CString path = dlg.GetPathName();
  if (GetFileAttributesA(FromCString(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(L"File " + path + L" not found.", MB_OK);
    return;
  }
  // The packages are Windows driver installers: the ports and the CAN
  // interfaces need no driver installed on Linux, so nothing is started.
  AfxMessageBox(L"No driver needs to be installed on Linux: the device is ready when it is plugged in.\n" + path +
                    L" was not started.",
                MB_OK | MB_ICONINFORMATION);
}

void CMainFrame::OnDriverUsbBridge() {
  RunDriverInstaller(L"\\CP210xInstallPkg\\", 0x40C, L"exe (*.exe)|*.exe||",
                     L"Select the USB bridge driver install package to run");
}

void CMainFrame::OnDriverUsbCan() {
  RunDriverInstaller(L"\\KVX-USBInstallPkg\\", 0x8, L"exe (*.exe,*.msi)|*.exe;*.msi||",
                     L"Select the KVX-USB CAN driver install package to run");
}

void CMainFrame::OnDriverUsbSerial() {
  RunDriverInstaller(L"\\USB-RS232InstallPkg\\", 0x8, L"exe (*.exe)|*.exe||",
                     L"Select the US Converter USB to Serial driver install package to run");
}

void CMainFrame::OnViewSoftwareTable() { ShowSoftwareTable(); }

void CMainFrame::OnDealerPortal() {
  ShellExecuteA(nullptr, "open", "iexplore.exe", g_DealerPortal.c_str(), nullptr, SW_SHOWNORMAL);
}

void CMainFrame::OnSideLoader() {
  RunRetriedDialog([] { return std::unique_ptr<CDialog>(new CSideLoader); });
}

void CMainFrame::OnTruckSetup() {
  RunTruckSetup([] { return std::unique_ptr<TruckSetupDialog>(new CTruckDlg); });
}

void CMainFrame::OnCanbridge() {
  CCanbridge dlg;
  dlg.DoModal();
}
