// Program-wide values of the service shell beside those of truck/tables
// (globals.h) and of the links (LinkGlobals.h). The shell's names are the
// links' own variables, so that a port emptied by CComm::Open is emptied for
// the shell too.
#pragma once

#include <afxwin.h>

#include <cstdint>
#include <functional>
#include <string>

#include "truck/LinkGlobals.h"
#include <truck/tables/globals.h>

extern CComm*& g_Comm;
extern CErgIf*& g_ErgIf;
extern bool& g_UsbAdapter;
extern std::uint8_t& g_UsbTarget;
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

// The program folder of a program path: a Linux path keeps its case, a
// Windows-style one is lower-cased with each name capitalised.
std::string ProgramFolderOf(const std::string& programPath);

// Writes bytes to a new file beside path and moves it over path; false
// (path untouched, nothing left behind) when the new file cannot be written.
bool ReplaceFileWith(const std::string& path, const std::string& bytes);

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
// Where the link's status texts go (the main frame's status bar); an empty
// text asks for the idle message. Null: nowhere.
using StatusTextSink = void (*)(const std::string& text);
void SetStatusTextSink(StatusTextSink sink);
class CProgressDlg;
// The link's progress window while one is open, else null.
CProgressDlg* CurrentLinkProgressDialog();
void RemoveLinkHooks();

// Registers the templates and strings of the shared windows (the shell's
// resources include them).
void RegisterUiResources();

// Wide and narrow texts of the program (Windows-1252 for the narrow ones).
CString ToCString(const std::string& text);
std::string FromCString(const CString& text);
