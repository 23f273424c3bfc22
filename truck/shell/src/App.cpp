/*
 * Brings the application up and takes it down again. The constructor raises the system timer
 * resolution and the destructor gives it back. InitInstance works out the program folder first,
 * because the help file, the default save path and the software table are all derived from it. It
 * then turns away a second running instance, lets registry values replace the defaults, creates
 * the main window and finally fills g_SoftwareTable from a text file. The results are left in
 * globals that the rest of the shell shares.
 */
#include "truck/shell/App.h"

#include <windows.h>
#include <mmsystem.h>

#include <truck/tables/tables.h>

#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/resource.h"
#include "support/TextCase.h"

namespace {

// The search starts again from the beginning after each removal, so a match formed by closing the
// gap is removed too. The part must not be empty, since an empty text is found every time and the
// loop would not end.
void EraseAll(std::string& s, const std::string& part) {
  for (size_t at; (at = s.find(part)) != std::string::npos;) s.erase(at, part.size());
}

// A string value of at most `limit` bytes with its terminating zero; false
// for another type, a longer value or one without the zero.
bool ReadStringValue(HKEY key, const char* name, size_t limit, std::string* out) {
  std::string buffer(limit, '\0');
  DWORD type = 0;
  DWORD size = DWORD(limit);
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS)
    return false;
  // The size reported by the registry counts the terminating zero. Testing it for 0 first keeps
  // buffer[size - 1] within the buffer.
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || buffer[size - 1] != '\0') return false;
  *out = buffer.substr(0, size - 1);
  return true;
}

// A file search for exactly that path succeeds.
bool PathExists(const std::string& path) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(path.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

}  // namespace

// Build folder names are cut out so that a program started from its build output finds the same
// help: a path holding C:\Work\Release\VeltraneHelp becomes C:\Work\VeltraneHelp.
std::string HelpFileOf(const std::string& programFolder) {
  std::string help = JoinFolder(programFolder, "\\VeltraneHelp\\Corlund\\webHelp\\index_csh.htm");
  const char sep = IsLinuxPath(programFolder) ? '/' : '\\';
  EraseAll(help, std::string(1, sep) + "Release");
  EraseAll(help, std::string(1, sep) + "Debug");
  return help;
}

// Adds the lines between START and END to g_SoftwareTable; text outside such blocks is skipped,
// and a file may hold several blocks. When the file cannot be opened the table stays as it was.
void ReadSoftwareTable(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(h);

  bool inBlock = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inBlock) {
      inBlock = support::equals_no_case(line, "START");
      continue;
    }
    if (support::equals_no_case(line, "END")) {
      inBlock = false;
      continue;
    }
    // Tabs go before the line is cut, so they don't count towards the four key characters: "1050",
    // a tab and "Lift" give key "1050" and value "Lift". A repeated key takes the later value.
    EraseAll(line, "\t");
    const std::string key = line.substr(0, 4);
    g_SoftwareTable[key] = line.size() > 4 ? line.substr(4) : std::string();
  }
}

BEGIN_MESSAGE_MAP(COrefieldApp, CWinApp)
ON_COMMAND(ID_APP_ABOUT, &COrefieldApp::OnAppAbout)
END_MESSAGE_MAP()

COrefieldApp::COrefieldApp() {
  RegisterShellResources();
  TIMECAPS caps{};
  unsigned period = 1;
  if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
    period = caps.wPeriodMin < 1u ? 1u : caps.wPeriodMin;
    if (period > caps.wPeriodMax) period = caps.wPeriodMax;
  }
  // Kept because timeEndPeriod must be given the same period as timeBeginPeriod.
  g_TimerPeriod = period;
  timeBeginPeriod(g_TimerPeriod);
  EnableHtmlHelp();
}

COrefieldApp::~COrefieldApp() { timeEndPeriod(g_TimerPeriod); }

BOOL COrefieldApp::InitInstance() {
  std::string programPath;
  if (!m_modulePath.empty()) {
    programPath = FromCString(CString(m_modulePath.c_str()));
  } else {
    wchar_t path[220] = {};
    GetModuleFileNameW(nullptr, path, 220);
    programPath = FromCString(CString(path));
  }
  g_ProgramFolder = ProgramFolderOf(programPath);
  g_HelpFile = HelpFileOf(g_ProgramFolder);
  g_SavePath = g_ProgramFolder;

  CString title;
  if (!title.LoadString(AFX_IDS_APP_TITLE)) title = L"Veltrane";
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, FromCString(title).c_str());
  // CreateEvent also returns a handle when the named event exists already; the error code alone
  // tells a second instance from the first.
  if (event && GetLastError() == ERROR_ALREADY_EXISTS) {
    AfxMessageBox(L"Already exist", MB_OK);
    CloseHandle(event);
    return FALSE;
  }
  m_instanceEvent = event;

  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, g_RegistryKey.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
    std::string value;
    if (ReadStringValue(key, "CommPort", 20, &value)) {
      bool usb = false;
      g_CommPort = StripUsbMark(value, &usb);
      g_UsbAdapter = usb;
    }
    // A saved folder that no longer exists is ignored, which leaves the program folder as the save
    // path.
    if (ReadStringValue(key, "SavePath", 220, &value) && PathExists(value)) g_SavePath = value;
    if (ReadStringValue(key, "DealerPortal", 1024, &value) && !value.empty()) g_DealerPortal = value;
    RegCloseKey(key);
  }

  truck::tables();
  InstallLinkHooks();

  auto* frame = new CMainFrame;
  m_pMainWnd = frame;
  g_MainFrame = frame;
  if (!frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW, nullptr, nullptr)) {
    m_pMainWnd = nullptr;
    g_MainFrame = nullptr;
    return FALSE;
  }
  frame->EnumerateComPorts();
  frame->ShowWindow(SW_SHOW);
  frame->UpdateWindow();
  LoadSoftwareTable();
  return TRUE;
}

void COrefieldApp::LoadSoftwareTable() { ReadSoftwareTable(JoinFolder(g_ProgramFolder, "\\Veltrane_table.txt")); }

void COrefieldApp::HtmlHelp(DWORD_PTR dwData, UINT nCmd) {
  if (g_MainFrame && g_MainFrame->GetSafeHwnd()) g_MainFrame->HtmlHelp(dwData, nCmd);
}

void COrefieldApp::OnAppAbout() {
  CAboutDlg about;
  about.DoModal();
}
