// Program-wide values of the service shell beside those of truck/tables
// (globals.h) and of the links (LinkGlobals.h). The shell's names are the
// links' own variables, so that a port emptied by CComm::Open is emptied for
// the shell too.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <functional>
#include <string>

#include <truck/LinkGlobals.h>
#include <truck/tables/globals.h>

class CMainFrame;

extern CComm*& g_Comm;
extern CErgIf*& g_ErgIf;
extern bool& g_UsbAdapter;
extern std::uint8_t& g_UsbTarget;
extern CMainFrame* g_MainFrame;
extern unsigned g_TimerPeriod;
extern COLORREF g_AlertColor;
extern COLORREF g_DimColor;
extern COLORREF ViewBackgroundColor;
extern std::string g_ModelCode;
// The dealer information portal's address (registry value "DealerPortal"
// beside "CommPort"; the default below when it is not set).
extern std::string g_DealerPortal;
inline constexpr const char* kDefaultDealerPortal = "https://dealernet.corlund.example/";

// The text with every " (USB)" removed; *hadMark tells whether there was one.
std::string StripUsbMark(const std::string& text, bool* hadMark);

// A path of the Linux form ("/..." without a backslash).
bool IsLinuxPath(const std::string& path);
// A folder and a Windows-style relative part ("\\Veltrane_table.txt"),
// joined with the folder's own separator.
std::string JoinFolder(const std::string& folder, const std::string& relative);

// The folder below root named relative ("\\Model2C40"), as an existing
// folder spells it when one matches without regard to case, else as given.
std::string LibraryFolder(const std::string& root, const std::string& relative);

// Calls f with each file name matching the pattern, in the order of the file
// search (names without regard to case), until f returns false.
void ForEachFileMatch(const std::string& pattern, const std::function<bool(const std::string&)>& f);

// The help button of the library dialogs: with the wait cursor, the help
// page at the topic's anchor ("#<topic>") in the browser, or "File <page>
// not found." when the page is missing.
void ShowHelpTopic(int topic);

// The link hooks of the shell: message boxes, the status-bar text and the
// progress window of long link operations on CProgressDlg.
void InstallLinkHooks();
class CProgressDlg;
// The link's progress window while one is open, else null.
CProgressDlg* CurrentLinkProgressDialog();
void RemoveLinkHooks();

// Wide and narrow texts of the program (Windows-1252 for the narrow ones).
CString ToCString(const std::string& text);
std::string FromCString(const CString& text);
