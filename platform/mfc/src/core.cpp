// Run-time classes, exceptions, command routing, window handles, dispatch,
// the exception rule of handlers, modal loops and pumps, threads.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>

#include "mfc_impl.h"

using namespace mfc::detail;

// ---------------------------------------------------------------- run-time classes

const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), nullptr, nullptr};
const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

// The walk starts at this class itself, so a class counts as derived from itself. Classes are
// compared by the address of their CRuntimeClass, not by name, and a null base yields FALSE
// because the loop ends before null is compared.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CInvalidArgException, CException)
IMPLEMENT_DYNAMIC(CSimpleException, CException)
IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  // The base class has no text of its own. The buffer is still made an empty string, so a caller
  // that ignores the FALSE reads nothing stale.
  if (lpszError && nMaxError) *lpszError = 0;
  return FALSE;
}

int CException::ReportError(UINT nType, UINT nMessageID) const {
  wchar_t buf[1024];
  // A FALSE from GetErrorMessage means there is no text, and the box then shows nMessageID, or the
  // general "no error available" string when that is 0 too.
  if (GetErrorMessage(buf, 1024)) return AfxMessageBox(buf, nType);
  if (nMessageID == 0) nMessageID = AFX_IDP_NO_ERROR_AVAILABLE;
  return AfxMessageBox(nMessageID, nType);
}

int CUserException::ReportError(UINT, UINT) const { return 0; }  // the user was told already

BOOL CSimpleException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, UINT* pnHelpContext) const {
  if (pnHelpContext) *pnHelpContext = 0;
  if (!lpszError || nMaxError == 0) return FALSE;
  wcsncpy(lpszError, m_strError.GetString(), nMaxError - 1);
  // wcsncpy writes no terminator when the text fills the space. With nMaxError 4 and "Hello" it
  // copies "Hel", and this line puts the zero at index 3.
  lpszError[nMaxError - 1] = 0;
  return !m_strError.IsEmpty();
}

// These exceptions are thrown as heap pointers, so the code that catches one must call Delete on
// it, as Guarded does.
void AfxThrowUserException() { throw new CUserException; }
void AfxThrowMemoryException() { throw new CMemoryException; }
void AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AfxThrowInvalidArgException() { throw new CInvalidArgException; }

// ---------------------------------------------------------------- command routing

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The entry with a null pfn ends the scan in MfcDispatch::Call, and the null base getter in the
  // map below ends the walk up the class chain. Every entry table needs such a last entry.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// OnCmdMsg, HasHandler and CallMap share this one search, so a probe and a real call apply the
// same rules for matching.
struct MfcDispatch {
  // Calls the entries of t's message map chain that match, most derived
  // first; *handled tells whether one did.
  static LRESULT Call(CCmdTarget* t, UINT msg, UINT code, UINT id, AFX_MSGARGS& args, bool* handled,
                      bool probeOnly = false) {
    *handled = false;
    for (const AFX_MSGMAP* m = t->GetMessageMap(); m; m = m->pfnGetBaseMap ? m->pfnGetBaseMap() : nullptr) {
      for (const AFX_MSGMAP_ENTRY* e = m->lpEntries; e->pfn; ++e) {
        if (e->nMessage != msg) continue;
        // Other messages match on nMessage alone. Commands and notifications must also match the
        // notification code.
        if (msg == WM_COMMAND || msg == WM_NOTIFY || msg == WM_COMMAND + WM_REFLECT_BASE ||
            msg == WM_NOTIFY + WM_REFLECT_BASE) {
          if (e->nCode != code) continue;
          // Only the forms that are not reflected are checked against the id range, both ends
          // included: an entry from 100 to 110 takes 100 and 110 but not 111. Reflected ones skip
          // the check.
          if (msg == WM_COMMAND || msg == WM_NOTIFY)
            if (id < e->nID || id > e->nLastID) continue;
        }
        // A probe stops at the first match before args is changed or the handler runs, so asking
        // has no side effects.
        if (probeOnly) {
          *handled = true;
          return 1;
        }
        // A handler that covers a range of ids learns here which id and code really came.
        args.nID = id;
        args.nCode = code;
        LRESULT r = e->pfn(t, args);
        // The _EX forms return FALSE to let routing go on.
        bool isEx = (msg == WM_COMMAND || msg == WM_NOTIFY || msg == WM_COMMAND + WM_REFLECT_BASE) && r == 0 &&
                    code != CN_UPDATE_COMMAND_UI;
        // A command handler that returned 0 does not count as handled. The search goes on through
        // the rest of this map and then the base maps, so a later entry may still take the
        // command. Update handlers are exempt and end the search whatever they return.
        if (isEx && msg == WM_COMMAND) continue;
        // A reflected command answered with 0 ends the search at once but leaves *handled false,
        // so the caller can tell that the control did not claim it. A WM_NOTIFY result of 0 takes
        // neither branch and counts as handled.
        if (isEx && msg == WM_COMMAND + WM_REFLECT_BASE) return 0;
        *handled = true;
        return r;
      }
      if (!m->pfnGetBaseMap) break;
    }
    return 0;
  }
};

// pHandlerInfo serves only as a flag here: non-null means ask whether a handler exists without
// calling it. Nothing is written through it.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) {
  AFX_MSGARGS args{WM_COMMAND, 0, 0, nID, static_cast<UINT>(nCode), pExtra, nullptr};
  bool handled = false;
  MfcDispatch::Call(this, WM_COMMAND, static_cast<UINT>(nCode), nID, args, &handled, pHandlerInfo != nullptr);
  if (handled && nCode == static_cast<int>(CN_UPDATE_COMMAND_UI) && pExtra) {
    auto* ui = static_cast<CCmdUI*>(pExtra);
    // An update handler that asked for more routing is reported as not handled, so the caller can
    // try another target. The flag is cleared first, or the next target's handler would seem to
    // have asked as well.
    if (ui->m_bContinueRouting) {
      ui->m_bContinueRouting = FALSE;
      return FALSE;
    }
  }
  return handled ? TRUE : FALSE;
}

void CCmdTarget::BeginWaitCursor() { wxBeginBusyCursor(); }
void CCmdTarget::EndWaitCursor() {
  // The test keeps an end without a matching begin from reaching the toolkit. Busy cursors nest by
  // count, so the pointer changes back only at the last end.
  if (wxIsBusy()) wxEndBusyCursor();
}
void CCmdTarget::RestoreWaitCursor() {}

CWaitCursor::CWaitCursor() {
  if (wxTheApp) wxBeginBusyCursor();
}
CWaitCursor::~CWaitCursor() {
  if (wxTheApp && wxIsBusy()) wxEndBusyCursor();
}
void CWaitCursor::Restore() {}

// Routes the update first. If that left m_bEnableChanged unset, a second pass probes for a
// CN_COMMAND handler, and the item is enabled exactly when one is found. The result tells of the
// first pass only.
BOOL CCmdUI::DoUpdate(CCmdTarget* pTarget, BOOL bDisableIfNoHndler) {
  m_bEnableChanged = FALSE;
  BOOL bResult = pTarget->OnCmdMsg(m_nID, static_cast<int>(CN_UPDATE_COMMAND_UI), this, nullptr);
  if (bDisableIfNoHndler && !m_bEnableChanged) {
    AFX_CMDHANDLERINFO* probe = reinterpret_cast<AFX_CMDHANDLERINFO*>(this);  // any non-null: ask, don't call
    Enable(pTarget->OnCmdMsg(m_nID, CN_COMMAND, nullptr, probe));
  }
  return bResult;
}

// ---------------------------------------------------------------- handles

namespace mfc::detail {
namespace {

// mu guards all the other members. live and byWx are filled and erased together, one keyed by
// handle and one by toolkit window. The serial tells a handle from a later one that was allocated
// at the same address.
struct HandleTable {
  std::mutex mu;
  std::unordered_map<HWND, uint64_t> live;
  std::unordered_map<const wxWindow*, HWND> byWx;
  uint64_t nextSerial = 1;
};

HandleTable& Handles() {
  static HandleTable* t = new HandleTable;  // outlives static destruction of windows
  return *t;
}

// A stack with the innermost entry at the back. RunModalLoop and PumpToolkit push Catcher objects
// that are their own locals, so each has to be popped before its function returns.
std::vector<Catcher*>& Catchers() {
  static std::vector<Catcher*> c;
  return c;
}

}  // namespace

HWND NewHandle(wxWindow* w, const wchar_t* cls, int id, DWORD style, DWORD exStyle) {
  auto* h = new HWND__;
  h->wx = w;
  h->cls = cls ? cls : L"";
  h->id = id;
  h->style = style;
  h->exStyle = exStyle;
  {
    std::lock_guard lk(Handles().mu);
    // Serials start at 1 and are not reused, so 0 matches no live handle.
    h->serial = Handles().nextSerial++;
    Handles().live[h] = h->serial;
    Handles().byWx[w] = h;
  }
  // The toolkit destroying a window (its parent went, or the program ends)
  // forgets the handle as DestroyWindow does.
  w->Bind(wxEVT_DESTROY, [w](wxWindowDestroyEvent& ev) {
    // Skip lets the toolkit and other handlers see the event too.
    ev.Skip();
    // Destroy events travel up to parent windows, so the end of a child arrives here as well and
    // must not take this window's handle with it.
    if (ev.GetEventObject() != w) return;
    // The handle is looked up afresh instead of being captured, because DestroyHandleTree may have
    // deleted it already. In that case HandleOf gives null and nothing is done twice.
    HWND hh = HandleOf(w);
    if (hh) DestroyHandleTree(hh);
  });
  BindPaint(h);
  return h;
}

HWND HandleOf(const wxWindow* w) {
  if (!w) return nullptr;
  std::lock_guard lk(Handles().mu);
  auto it = Handles().byWx.find(w);
  return it == Handles().byWx.end() ? nullptr : it->second;
}

// The pointer is used only as a key and is not dereferenced, so a handle that was already deleted
// may be asked about.
bool IsLive(HWND h) {
  if (!h) return false;
  std::lock_guard lk(Handles().mu);
  return Handles().live.count(h) != 0;
}

// Use this form when time passes between taking the handle and using it: the address may by then
// belong to a new window, whose serial differs.
bool IsLive(HWND h, uint64_t serial) {
  if (!h) return false;
  std::lock_guard lk(Handles().mu);
  auto it = Handles().live.find(h);
  return it != Handles().live.end() && it->second == serial;
}

CWnd* WndOf(HWND h) {
  if (!IsLive(h)) return nullptr;
  // A window that no CWnd is attached to gets a default object for its class on first use. The
  // handle owns it through temp and keeps it, so later calls return the same object until
  // DestroyHandleTree frees it.
  if (!h->wnd) {
    h->temp = DefaultObjectFor(h->cls);
    h->temp->m_hWnd = h;
    h->wnd = h->temp.get();
  }
  return h->wnd;
}

wxWindow* Wx(const CWnd* w) {
  if (!w || !IsLive(w->m_hWnd)) return nullptr;
  return w->m_hWnd->wx;
}

HWND ChildById(HWND parent, int id) {
  if (!IsLive(parent)) return nullptr;
  // Searches direct children only. Top-level windows are passed over, since a dialog owned by the
  // parent is not a control of it, and the first match wins when ids repeat.
  for (wxWindow* c : parent->wx->GetChildren()) {
    HWND h = HandleOf(c);
    if (h && !h->topLevel && h->id == id) return h;
  }
  return nullptr;
}

// Tears down in a fixed order: WM_DESTROY to the window, then the children, then the control's
// release, then the table entries, and the memory last. Calling it on a dead or null handle does
// nothing.
void DestroyHandleTree(HWND h) {
  if (!IsLive(h)) return;
  // Children first get their WM_DESTROY after the parent's, as in Win32.
  if (CWnd* w = h->wnd) {
    // WM_DESTROY goes straight to WindowProc instead of through Dispatch, so the current-message
    // chain is linked and unlinked by hand, also when the handler throws. Otherwise Current()
    // would point at a dead local. A window without a CWnd gets no message.
    CurrentMessage cur{h, WM_DESTROY, 0, 0};
    cur.prev = Current();
    Current() = &cur;
    try {
      w->WindowProc(WM_DESTROY, 0, 0);
    } catch (...) {
      Current() = cur.prev;
      throw;
    }
    Current() = cur.prev;
  }
  // The WM_DESTROY handler can itself have destroyed this window, and h must not be touched after
  // that.
  if (!IsLive(h)) return;
  // The child handles are copied first, because handlers run by the recursion can change the
  // toolkit's child list while it is being walked.
  std::vector<HWND> kids;
  for (wxWindow* c : h->wx->GetChildren())
    if (HWND k = HandleOf(c)) kids.push_back(k);
  for (HWND k : kids) DestroyHandleTree(k);
  if (const ControlKind* k = FindControlKind(h->cls); k && k->release) k->release(h);
  {
    std::lock_guard lk(Handles().mu);
    // The lock is released before OnHandleDestroyed_ runs. The mutex is not recursive, so a call
    // to IsLive or HandleOf from there would otherwise hang.
    Handles().live.erase(h);
    Handles().byWx.erase(h->wx);
  }
  h->timers.clear();
  CWnd* w = h->wnd;
  // A default object is moved out of the handle so that it outlives the OnHandleDestroyed_ call.
  // An attached object is not owned here and is only told.
  std::unique_ptr<CWnd> temp = std::move(h->temp);
  if (w) w->OnHandleDestroyed_();
  temp.reset();
  delete h;
}

// Makes this message the current one for as long as WindowProc runs, then restores the one before,
// so sends may nest. A handle that is not live yields 0 and leaves *defaultCalled as it was.
LRESULT Dispatch(HWND h, UINT msg, WPARAM w, LPARAM l, bool* defaultCalled) {
  CWnd* wnd = WndOf(h);
  if (!wnd) return 0;
  CurrentMessage cur{h, msg, w, l};
  cur.fromInput = defaultCalled != nullptr;
  cur.prev = Current();
  Current() = &cur;
  struct Restore {
    CurrentMessage* cur;
    bool* out;
    // Being a destructor, this also runs when WindowProc throws, so the chain and the out value
    // are right on each way out.
    ~Restore() {
      Current() = cur->prev;
      if (out) *out = cur->defaultCalled;
    }
  } restore{&cur, defaultCalled};
  return wnd->WindowProc(msg, w, l);
}

HWND& FocusGaining() {
  static HWND h = nullptr;
  return h;
}

CurrentMessage*& Current() {
  // Each thread has its own chain, whose links are locals of the functions that deliver messages.
  thread_local CurrentMessage* cur = nullptr;
  return cur;
}

void NotifyParent(HWND ctl, UINT code) {
  if (!IsLive(ctl) || ctl->notifySuppressed) return;
  HWND parent = HandleOf(ctl->wx->GetParent());
  if (!parent) return;
  // The id goes in the low word and the code in the high word: id 5 with code 2 gives 0x00020005.
  // The control's handle travels as lParam.
  Dispatch(parent, WM_COMMAND, MAKEWPARAM(ctl->id, code), reinterpret_cast<LPARAM>(ctl));
}

// ---------------------------------------------------------------- exceptions in handlers

void PushCatcher(Catcher* c) { Catchers().push_back(c); }

void PopCatcher(Catcher* c) {
  auto& v = Catchers();
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if (*it == c) {
      // erase needs a forward iterator, and a reverse iterator's base lies one past its element.
      // With three entries and a match on the last, it.base() is index 3 and next(it).base() is
      // index 2, the entry meant.
      v.erase(std::next(it).base());
      break;
    }
}

void RequestExit(Catcher* c) {
  // Only the active loop can be told to exit. When another loop runs inside this one the request
  // is dropped here, and CheckOuterModal makes it again once the inner loop has returned.
  if (c->loop && c->loop->IsRunning() && wxEventLoopBase::GetActive() == c->loop) c->loop->ScheduleExit();
}

CWnd* InnermostModal() {
  auto& v = Catchers();
  for (auto it = v.rbegin(); it != v.rend(); ++it)
    if ((*it)->modal) return (*it)->modal;
  return nullptr;
}

// After a nested loop returned: the loop around it may have been ended meanwhile.
void CheckOuterModal() {
  auto& v = Catchers();
  if (v.empty()) return;
  Catcher* c = v.back();
  // The outer loop has to end either because it holds an exception to carry on or because its
  // modal window was ended while the inner loop ran.
  if (c->exc || (c->modal && !(c->modal->m_nFlags & WF_CONTINUEMODAL))) RequestExit(c);
}

// Runs a handler so that no exception escapes into the toolkit. A CException is shown and deleted
// here. Anything else is stored in the innermost Catcher, whose loop is asked to exit, and
// RunModalLoop or PumpToolkit then throws it again to its own caller.
void Guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (CException* e) {
    e->ReportError();
    e->Delete();
  } catch (...) {
    auto& v = Catchers();
    if (v.empty()) {
      // No loop of ours can carry it: the program cannot go on.
      std::fprintf(stderr, "unhandled exception in a message handler\n");
      std::terminate();
    }
    Catcher* c = v.back();
    // The first exception is kept. Later ones raised while the loop winds down do not replace it.
    if (!c->exc) c->exc = std::current_exception();
    RequestExit(c);
  }
}

// ---------------------------------------------------------------- threads and toolkit

bool IsGuiThread() { return wxThread::IsMain(); }

void PostToGui(std::function<void()> fn) {
  if (!wxTheApp) return;
  // fn runs later, from the main thread's event handling, and not inside this call. Whatever it
  // captures must live until then. Without an application object it is dropped.
  wxTheApp->CallAfter([fn = std::move(fn)] { Guarded(fn); });
}

namespace {

class MfcWxApp : public wxApp {
 public:
  bool OnInit() override { return true; }
  bool OnExceptionInMainLoop() override {
    // The toolkit calls this from inside its catch block, so the bare throw raises the same
    // exception again and Guarded sorts it by type. Returning true keeps the main loop running.
    Guarded([] { throw; });
    return true;
  }
};

void AssertToStderr(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
  std::fprintf(stderr, "wx assertion %s:%d %s: %s %s\n", static_cast<const char*>(file.utf8_str()), line,
               static_cast<const char*>(func.utf8_str()), static_cast<const char*>(cond.utf8_str()),
               static_cast<const char*>(msg.utf8_str()));
}

}  // namespace

// Starts the toolkit once; later calls return at once because wxTheApp is set. Failure to start
// ends the process with code 1.
void EnsureToolkit(int argc, char** argv) {
  if (wxTheApp) return;
  wxApp::SetInstance(new MfcWxApp);
  static char arg0[] = "mfc";
  static char* defaultArgv[] = {arg0, nullptr};
  if (argc <= 0 || !argv) {
    argc = 1;
    argv = defaultArgv;
  }
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "the window system could not be started\n");
    std::exit(1);
  }
  wxSetAssertHandler(AssertToStderr);
  // SetActiveTarget hands back the former target, which then belongs to the caller, hence the
  // delete.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  // wxEntryStart does not call OnInit, so it is called here, before the control kinds are
  // registered.
  wxTheApp->CallOnInit();
  RegisterStandardControls();
  RegisterIpAddressControl();
  StartPortMonitor();
}

wxString ToWx(const wchar_t* s) { return s ? wxString(s) : wxString(); }
CString FromWx(const wxString& s) { return CString(s.wc_str()); }
wxColour ToColour(COLORREF c) { return wxColour(GetRValue(c), GetGValue(c), GetBValue(c)); }

// Gives 0 for a key without a counterpart. The named keys come first because some have codes below
// 128: WXK_DELETE is 127 and would otherwise pass through the ASCII rule unchanged.
UINT KeyToVk(int k) {
  switch (k) {
    case WXK_RETURN:
    case WXK_NUMPAD_ENTER:
      return VK_RETURN;
    case WXK_ESCAPE:
      return VK_ESCAPE;
    case WXK_TAB:
      return VK_TAB;
    case WXK_BACK:
      return VK_BACK;
    case WXK_SPACE:
      return VK_SPACE;
    case WXK_UP:
      return VK_UP;
    case WXK_DOWN:
      return VK_DOWN;
    case WXK_LEFT:
      return VK_LEFT;
    case WXK_RIGHT:
      return VK_RIGHT;
    case WXK_HOME:
      return VK_HOME;
    case WXK_END:
      return VK_END;
    case WXK_PAGEUP:
      return VK_PRIOR;
    case WXK_PAGEDOWN:
      return VK_NEXT;
    case WXK_INSERT:
      return VK_INSERT;
    case WXK_DELETE:
      return VK_DELETE;
    case WXK_SHIFT:
      return VK_SHIFT;
    case WXK_CONTROL:
      return VK_CONTROL;
    case WXK_ALT:
      return VK_MENU;
    default:
      break;
  }
  if (k >= WXK_F1 && k <= WXK_F24) return VK_F1 + static_cast<UINT>(k - WXK_F1);
  // Virtual key codes of letters are the capitals, so 'a' (97) becomes 65. Capitals, digits and
  // other ASCII codes pass through on the next line.
  if (k >= 'a' && k <= 'z') return static_cast<UINT>(k - 'a' + 'A');
  if (k > 0 && k < 128) return static_cast<UINT>(k);
  return 0;
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- modal loops and pumps

int CWnd::RunModalLoop(DWORD) {
  Catcher c;
  c.modal = this;
  wxGUIEventLoop loop;
  c.loop = &loop;
  PushCatcher(&c);
  // Run may return for other reasons, so it is started again until the dialog has been ended or an
  // exception is waiting. If WF_CONTINUEMODAL is already clear on entry, no loop runs at all.
  while ((m_nFlags & WF_CONTINUEMODAL) && !c.exc) {
    loop.Run();
  }
  // This Catcher must go first, so that CheckOuterModal sees the loop around it at the back of the
  // stack. The rethrow comes last, since it leaves the function.
  PopCatcher(&c);
  CheckOuterModal();
  if (c.exc) std::rethrow_exception(c.exc);
  return static_cast<CDialog*>(this)->m_nModalResult;
}

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

void CWnd::EndModalLoop(int nResult) {
  if (auto* d = dynamic_cast<CDialog*>(this)) d->m_nModalResult = nResult;
  if (m_nFlags & WF_CONTINUEMODAL) {
    // The flag is cleared before the exit request because RunModalLoop tests it when Run returns,
    // and would start the loop again if it were still set. If an inner loop is active, the cleared
    // flag is what CheckOuterModal later acts on.
    m_nFlags &= ~WF_CONTINUEMODAL;
    auto& v = Catchers();
    for (Catcher* c : v)
      if (c->modal == this) RequestExit(c);
  }
}

void AfxPumpMessages_() { mfc::detail::PumpToolkit(0); }

void mfc::detail::PumpToolkit(int waitMs) {
  if (!wxTheApp) return;
  // This Catcher has neither a modal window nor a loop set. It only collects an exception from a
  // handler run below, which stops the pumping and is thrown to the caller at the end.
  Catcher c;
  PushCatcher(&c);
  wxEventLoopBase* loop = wxEventLoopBase::GetActive();
  std::unique_ptr<wxGUIEventLoop> own;
  std::unique_ptr<wxEventLoopActivator> act;
  // Dispatching needs an active loop. Inside a running one that loop is borrowed; otherwise a
  // temporary loop is made active for this call.
  if (!loop) {
    own = std::make_unique<wxGUIEventLoop>();
    act = std::make_unique<wxEventLoopActivator>(own.get());
    loop = own.get();
  }
  // Waits up to waitMs for a first event. With 0 only what is already there is handled.
  if (waitMs > 0) loop->DispatchTimeout(static_cast<unsigned long>(waitMs));
  // Bounded, so that a source that is always ready cannot hold the caller.
  for (int i = 0; i < 100000 && !c.exc; ++i) {
    // Calls queued with CallAfter, such as those of PostToGui, are not window events and so are
    // run separately before each dispatch.
    wxTheApp->ProcessPendingEvents();
    if (c.exc || !loop->Pending()) break;
    loop->Dispatch();
  }
  // Deactivates the temporary loop before CheckOuterModal, which compares against the active loop.
  act.reset();
  PopCatcher(&c);
  CheckOuterModal();
  if (c.exc) std::rethrow_exception(c.exc);
}

BOOL AfxPumpMessage() {
  AfxPumpMessages_();
  return TRUE;
}

// ---------------------------------------------------------------- Win32 window functions

extern "C" {

// PostMessageW: pump.cpp (the posted-message queue).

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  // On the GUI thread the handler runs directly and its exceptions reach the caller. From another
  // thread the call is carried over by OnGui under Guarded, so an exception stays on the GUI side
  // and the sender gets 0.
  if (IsGuiThread()) return IsLive(hWnd) ? Dispatch(hWnd, Msg, wParam, lParam) : 0;
  if (!IsLive(hWnd)) return 0;
  uint64_t serial = hWnd->serial;
  return OnGui([&]() -> LRESULT {
    LRESULT r = 0;
    // The window may be destroyed while the call is on its way to the GUI thread, so the serial
    // taken before is checked again there.
    if (IsLive(hWnd, serial)) Guarded([&] { r = Dispatch(hWnd, Msg, wParam, lParam); });
    return r;
  });
}

BOOL IsWindow(HWND hWnd) { return IsLive(hWnd) ? TRUE : FALSE; }

BOOL IsWindowEnabled(HWND hWnd) {
  return OnGui([&]() -> BOOL { return IsLive(hWnd) && hWnd->wx->IsEnabled() ? TRUE : FALSE; });
}

BOOL IsWindowVisible(HWND hWnd) {
  return OnGui([&]() -> BOOL { return IsLive(hWnd) && hWnd->wx->IsShownOnScreen() ? TRUE : FALSE; });
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  CWnd* w = WndOf(hWnd);
  return w ? !w->EnableWindow(bEnable) : FALSE;
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  CWnd* w = WndOf(hWnd);
  return w ? w->ShowWindow(nCmdShow) : FALSE;
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) { return ChildById(hDlg, nIDDlgItem); }

int GetDlgCtrlID(HWND hWnd) { return IsLive(hWnd) ? hWnd->id : 0; }

HWND GetParent(HWND hWnd) {
  if (!IsLive(hWnd)) return nullptr;
  // For a top-level window the answer is its owner, not its toolkit parent, and null once the
  // owner is gone.
  if (hWnd->topLevel) return IsLive(hWnd->owner) ? hWnd->owner : nullptr;
  return HandleOf(hWnd->wx->GetParent());
}

HWND GetFocus(void) {
  // While a focus change is under way, the window about to gain the focus is reported before the
  // one the toolkit names.
  return OnGui([]() -> HWND { return FocusGaining() ? FocusGaining() : HandleOf(wxWindow::FindFocus()); });
}

HWND SetFocus(HWND hWnd) {
  return OnGui([&]() -> HWND {
    HWND old = HandleOf(wxWindow::FindFocus());
    if (IsLive(hWnd)) {
      // An edit that the focus comes to later (its window is not active
      // yet, or the focus is on its way elsewhere) keeps a selection set
      // before the focus came (BindEditFocus).
      const HWND now = FocusGaining() ? FocusGaining() : old;
      if (hWnd->cls == WC_EDIT && now != hWnd) hWnd->props["edit.focusAsked"] = 1;
      hWnd->wx->SetFocus();
    }
    return old;
  });
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  CWnd* w = WndOf(hWnd);
  if (!w) return FALSE;
  w->SetWindowTextW(lpString);
  return TRUE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  CWnd* w = WndOf(hWnd);
  return w ? w->GetWindowTextW(lpString, nMaxCount) : 0;
}

int GetWindowTextLengthW(HWND hWnd) {
  CWnd* w = WndOf(hWnd);
  return w ? w->GetWindowTextLengthW() : 0;
}

SHORT GetKeyState(int nVirtKey) {
  return OnGui([&]() -> SHORT {
    wxKeyCode key;
    switch (nVirtKey) {
      case VK_SHIFT:
        key = WXK_SHIFT;
        break;
      case VK_CONTROL:
        key = WXK_CONTROL;
        break;
      case VK_MENU:
        key = WXK_ALT;
        break;
      default:
        return 0;
    }
    // The high bit means the key is down, which makes the SHORT negative. The toggle bit is not
    // reported, and keys other than these three give 0.
    return wxGetKeyState(key) ? static_cast<SHORT>(0x8000) : 0;
  });
}

BOOL GetCursorPos(LPPOINT lpPoint) {
  if (!lpPoint) return FALSE;
  return OnGui([&]() -> BOOL {
    const wxPoint p = wxGetMousePosition();
    *lpPoint = POINT{p.x, p.y};
    return TRUE;
  });
}

COLORREF GetSysColor(int nIndex) {
  return OnGui([&]() -> COLORREF {
    wxSystemColour c = wxSYS_COLOUR_WINDOW;
    switch (nIndex) {
      case COLOR_WINDOW:
        c = wxSYS_COLOUR_WINDOW;
        break;
      case COLOR_WINDOWTEXT:
        c = wxSYS_COLOUR_WINDOWTEXT;
        break;
      case COLOR_BTNFACE:
        c = wxSYS_COLOUR_BTNFACE;
        break;
      case COLOR_GRAYTEXT:
        c = wxSYS_COLOUR_GRAYTEXT;
        break;
      case COLOR_BTNTEXT:
        c = wxSYS_COLOUR_BTNTEXT;
        break;
      case COLOR_HIGHLIGHT:
        c = wxSYS_COLOUR_HIGHLIGHT;
        break;
      case COLOR_HIGHLIGHTTEXT:
        c = wxSYS_COLOUR_HIGHLIGHTTEXT;
        break;
      default:
        break;
    }
    // An index not listed above gets the window background colour.
    wxColour col = wxSystemSettings::GetColour(c);
    return RGB(col.Red(), col.Green(), col.Blue());
  });
}

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  // The product is formed in 64 bits so that it cannot overflow an int. For 7 * 5 / 2, p is 35 and
  // (35 + 1) / 2 gives 18; for -7 the sign is set aside first and the result is -18.
  long long p = static_cast<long long>(nNumber) * nNumerator;
  long long d = nDenominator;
  bool negative = (p < 0) != (d < 0);
  p = p < 0 ? -p : p;
  d = d < 0 ? -d : d;
  long long r = (p + d / 2) / d;  // halves round away from zero
  return static_cast<int>(negative ? -r : r);
}

BOOL MessageBeep(UINT) {
  if (wxTheApp) OnGui([] { wxBell(); });
  return TRUE;
}

}  // extern "C"

// ---------------------------------------------------------------- threads of the framework

namespace {
class CWorkerThread_ : public CWinThread {};
}  // namespace

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int, UINT, DWORD, void*) {
  // The thread object deletes itself when the thread ends, as m_bAutoDelete does.
  auto* t = new CWorkerThread_;
  // The thread is detached and cannot be joined, and the returned pointer is good only until
  // pfnThreadProc returns. Priority, stack size and creation flags are ignored.
  std::thread([t, pfnThreadProc, pParam] {
    pfnThreadProc(pParam);
    delete t;
  }).detach();
  return t;
}

namespace mfc::detail {

bool HasHandler(CCmdTarget* t, UINT msg, UINT code, UINT id) {
  AFX_MSGARGS args{msg, 0, 0, id, code, nullptr, nullptr};
  bool handled = false;
  // The last argument makes this a probe, so no handler is called.
  MfcDispatch::Call(t, msg, code, id, args, &handled, true);
  return handled;
}

LRESULT CallMap(CCmdTarget* t, UINT msg, UINT code, UINT id, WPARAM w, LPARAM l, bool* handled) {
  LRESULT result = 0;
  AFX_MSGARGS args{msg, w, l, id, code, nullptr, &result};
  LRESULT r = MfcDispatch::Call(t, msg, code, id, args, handled);
  // Notification handlers leave their answer in result through the args, so that is returned for
  // them. For other messages the handler's own return value is the answer.
  return (msg == WM_NOTIFY || msg == WM_NOTIFY + WM_REFLECT_BASE) ? result : r;
}

}  // namespace mfc::detail
