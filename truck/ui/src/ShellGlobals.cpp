/*
 * Holds the shell's shared values, its path, file and text helpers, and the hooks through which
 * the link code reaches the user interface. InstallLinkHooks routes link messages, status texts,
 * progress and long waits to the shell; RemoveLinkHooks closes the progress window and detaches
 * them. A long wait started on the GUI thread moves to a worker while that thread pumps messages,
 * so the hooks must be installed from the GUI thread.
 */
#include "truck/ui/ShellGlobals.h"

#include <atomic>
#include <exception>
#include <filesystem>
#include <memory>
#include <thread>

#include <windows.h>
#include <w32/paths.h>

#include "support/FileReplace.h"
#include "truck/ui/ProgressDlg.h"

CComm*& g_Comm = g_pComm;
CErgIf*& g_ErgIf = g_pErgIf;
bool& g_UsbAdapter = g_usbAdapterPort;
std::uint8_t& g_UsbTarget = g_usbTarget;
unsigned g_TimerPeriod = 0;
COLORREF g_AlertColor = RGB(255, 80, 80);
COLORREF g_DimColor = RGB(128, 128, 128);
COLORREF ViewBackgroundColor = RGB(255, 255, 255);
std::string g_ModelCode;
std::string g_DealerPortal = kDefaultDealerPortal;

// Each search starts again at the front, so a mark that forms when another is cut out is removed
// too.
std::string StripUsbMark(const std::string& text, bool* hadMark) {
  static const std::string mark = " (USB)";
  std::string s = text;
  bool found = false;
  for (size_t at; (at = s.find(mark)) != std::string::npos;) {
    s.erase(at, mark.size());
    found = true;
  }
  if (hadMark) *hadMark = found;
  return s;
}

bool IsLinuxPath(const std::string& path) {
  return !path.empty() && path[0] == '/' && path.find('\\') == std::string::npos;
}

std::string JoinFolder(const std::string& folder, const std::string& relative) {
  std::string part = relative;
  if (IsLinuxPath(folder))
    for (char& c : part)
      if (c == '\\') c = '/';
  return folder + part;
}

// For example "C:\SERVICE\BIN\app.exe" gives "C:\Service\Bin". A Windows-style text without a
// backslash is treated as the folder itself.
std::string ProgramFolderOf(const std::string& programPath) {
  if (IsLinuxPath(programPath)) {
    // A Linux path: the folder keeps its case, as the file system tells case.
    const size_t cut = programPath.rfind('/');
    // A program directly below the root gives "/", not an empty folder.
    return cut == 0 ? std::string("/") : programPath.substr(0, cut);
  }
  std::string lower = programPath;
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  const size_t cut = lower.rfind('\\');
  std::string folder = cut == std::string::npos ? lower : lower.substr(0, cut);
  for (size_t i = 0; i < folder.size(); ++i)
    if (i == 0 || folder[i - 1] == '\\')
      if (folder[i] >= 'a' && folder[i] <= 'z') folder[i] = char(folder[i] - 'a' + 'A');
  return folder;
}

bool ReplaceFileWith(const std::string& path, const std::string& bytes) {
  char resolved[4096];
  // The path is used as given when it cannot be resolved.
  const std::string local = W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
  return support::ReplaceFile(local, bytes);
}

std::string LibraryFolder(const std::string& root, const std::string& relative) {
  // Leading separators are dropped because JoinFolder is given exactly one below.
  std::string name = relative;
  while (!name.empty() && (name.front() == '\\' || name.front() == '/')) name.erase(0, 1);
  WIN32_FIND_DATAA data;
  // The file search matches names without regard to case.
  HANDLE h = FindFirstFileA(JoinFolder(root, "\\" + name).c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
    // Only a directory lends its spelling: "\model2c40" becomes "Model2C40" if that folder exists,
    // while a plain file of that name changes nothing.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) name = data.cFileName;
  }
  return JoinFolder(root, "\\" + name);
}

// The names come without their folder, and matching subfolders are passed to f as well.
void ForEachFileMatch(const std::string& pattern, const std::function<bool(const std::string&)>& f) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (!f(std::string(data.cFileName))) break;
  } while (FindNextFileA(h, &data));
  FindClose(h);
}

void ShowHelpTopic(int topic) {
  CWaitCursor wait;
  // Tested before the anchor is added, since "#<topic>" is not part of the file's name.
  if (GetFileAttributesA(g_HelpFile.c_str()) == INVALID_FILE_ATTRIBUTES) {
    AfxMessageBox(ToCString("File " + g_HelpFile + " not found."));
    return;
  }
  const std::string page = g_HelpFile + "#" + std::to_string(topic);
  ShellExecuteA(nullptr, "open", "iexplore.exe", page.c_str(), nullptr, SW_RESTORE);
}

CString ToCString(const std::string& text) {
  // The first call only measures. An empty or unconvertible text gives 0 and so an empty result.
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  return CString(wide.c_str());
}

std::string FromCString(const CString& text) {
  const wchar_t* w = text;
  const int len = text.GetLength();
  const int n = WideCharToMultiByte(CP_ACP, 0, w, len, nullptr, 0, nullptr, nullptr);
  std::string narrow(size_t(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, w, len, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

namespace {

// The progress window of the link code, one CProgressDlg at a time.
class ShellLinkProgress : public LinkProgress {
 public:
  void Open(const std::string& caption, const std::string& status) override {
    // The previous window must release its owner before a new one disables it.
    Close();
    dlg_ = std::make_unique<CProgressDlg>(TRUE);
    // After a failure the object stays without a window: later calls have no visible effect and
    // dialog() returns null.
    if (!dlg_->Create()) return;
    // Set after Create, because OnInitDialog loads the default caption.
    dlg_->SetWindowText(ToCString(caption));
    dlg_->SetStatus(ToCString(status));
  }
  void SetStatus(const std::string& status) override {
    if (dlg_) dlg_->SetStatus(ToCString(status));
  }
  void SetRange(int low, int high) override {
    if (dlg_) dlg_->SetRange32(low, high);
  }
  void SetPos(int position) override {
    if (dlg_) dlg_->SetPos(position);
  }
  CProgressDlg* dialog() const { return dlg_ && dlg_->GetSafeHwnd() ? dlg_.get() : nullptr; }
  void Close() override {
    if (dlg_) dlg_->DestroyWindow();
    dlg_.reset();
  }

 private:
  std::unique_ptr<CProgressDlg> dlg_;
};

ShellLinkProgress& shellProgress() {
  static ShellLinkProgress p;
  return p;
}

}  // namespace

namespace {

// The link's long waits run on a worker thread while this thread keeps the
// windows painted and answering (the frame is disabled by the progress
// window meanwhile); calls from the worker, or nested ones, run at once.
class BusyRunner {
 public:
  void Install() { gui_ = std::this_thread::get_id(); }
  void Run(const std::function<void()>& work) {
    // The thread is compared first, so running_ is touched by the GUI thread alone and needs no
    // lock. Nested calls arise when a pumped message starts more link work.
    if (std::this_thread::get_id() != gui_ || running_) {
      work();
      return;
    }
    running_ = true;
    // Clears the flag on every way out, including the rethrow below; otherwise later work would
    // run on the GUI thread and block it.
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{running_};
    std::atomic<bool> done{false};
    std::exception_ptr failure;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        // An exception that left the thread function would end the program, so it is carried over
        // and thrown again in the caller's thread.
        failure = std::current_exception();
      }
      done = true;
    });
    while (!done) {
      AfxPumpMessages_();
      if (!done) Sleep(2);
    }
    // Joined before failure is read and before the locals that the worker refers to go out of
    // scope.
    worker.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::thread::id gui_;
  bool running_ = false;
};

BusyRunner& busyRunner() {
  static BusyRunner r;
  return r;
}

}  // namespace

namespace {

StatusTextSink g_statusTextSink = nullptr;

}  // namespace

void SetStatusTextSink(StatusTextSink sink) { g_statusTextSink = sink; }

CProgressDlg* CurrentLinkProgressDialog() { return shellProgress().dialog(); }

void InstallLinkHooks() {
  SetLinkMessageHandler([](const std::string& text, unsigned style) { return AfxMessageBox(ToCString(text), style); });
  SetLinkStatusTextHandler([](const std::string& text) {
    // The sink is looked up at each text, so it may be set before or after the hooks are
    // installed.
    if (g_statusTextSink) g_statusTextSink(text);
  });
  SetLinkProgress(&shellProgress());
  // Records the calling thread as the GUI thread.
  busyRunner().Install();
  SetLinkBusyHandler([](const std::function<void()>& work) { busyRunner().Run(work); });
}

void RemoveLinkHooks() {
  // The window belongs to a function-local static and would otherwise last until program exit,
  // with its owner disabled.
  shellProgress().Close();
  SetLinkProgress(nullptr);
  SetLinkBusyHandler(nullptr);
  SetLinkMessageHandler(nullptr);
  SetLinkStatusTextHandler(nullptr);
}
