// Inside the framework layer: the window record behind an HWND, dispatch,
// the GUI-thread marshal and the exception rule of message handlers.
#ifndef MFC_IMPL_H
#define MFC_IMPL_H

#include <wx/wx.h>
#include <wx/evtloop.h>
#include <wx/dcmemory.h>

#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <type_traits>

#include <afxwin.h>

// The record behind every HWND: the wx peer, the object attached to it (or
// the handle-map object standing in for one), and what Win32 keeps per window.
struct HWND__ {
  wxWindow* wx = nullptr;
  CWnd* wnd = nullptr;         // the attached object, permanent or temporary
  std::unique_ptr<CWnd> temp;  // the handle-map object when none is attached
  std::wstring cls;            // window class ("Button", "Edit", ..., "#32770" for dialogs)
  int id = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  uint64_t serial = 0;
  HWND owner = nullptr;
  bool topLevel = false;
  bool notifySuppressed = false;  // while the framework itself fills the control
  int baseX = 0, baseY = 0;       // dialog base units (dialogs)
  UINT limitText = 0;
  std::map<UINT_PTR, std::unique_ptr<wxTimer>> timers;
  std::map<std::string, intptr_t> props;  // small per-kind values (ranges, steps)
  std::unique_ptr<CFont> font;            // what GetFont hands out
  std::shared_ptr<wxBitmap> surface;      // what was last drawn into the window (client and paint DCs)
  bool painting = false;                  // inside the window's WM_PAINT
};

// The record behind an HDC: the wx context drawn on and, when there is
// one, the bitmap behind it (window copies and memory DCs), which the
// raster operations and GetPixel read back.
struct HDC__ {
  wxDC* dc = nullptr;
  std::unique_ptr<wxMemoryDC> memory;  // window copies and memory DCs draw through it
  wxBitmap* bitmap = nullptr;          // the bitmap selected into memory
  wxBitmap own;                        // a window copy, or a memory DC's first bitmap
  CDC* owner = nullptr;
  HWND window = nullptr;
  wxFont windowFont;  // the font used while none is selected
};

namespace mfc::detail {

// ---- handles
HWND NewHandle(wxWindow* w, const wchar_t* cls, int id, DWORD style, DWORD exStyle);
HWND HandleOf(const wxWindow* w);  // null when w is no framework window
bool IsLive(HWND h);
bool IsLive(HWND h, uint64_t serial);
CWnd* WndOf(HWND h);             // attached or temporary object
void DestroyHandleTree(HWND h);  // WM_DESTROY to the objects, detach, forget (wx peer left alone)
HWND ChildById(HWND parent, int id);
wxWindow* Wx(const CWnd* w);
template <typename W>
W* As(const CWnd* w) {
  return w ? dynamic_cast<W*>(Wx(w)) : nullptr;
}
// The default object of a window class (CButton for "Button", ...).
std::unique_ptr<CWnd> DefaultObjectFor(const std::wstring& cls);

// ---- messages
LRESULT Dispatch(HWND h, UINT msg, WPARAM w, LPARAM l, bool* defaultCalled = nullptr);
// While a control loses the focus: the window that gains it (for GetFocus).
HWND& FocusGaining();
// Sends a control notification (WM_COMMAND) from a control to its parent.
void NotifyParent(HWND ctl, UINT code);

// ---- the exception rule: what a handler entered from the toolkit throws.
// A framework exception (CException*) is reported and dropped; any other
// ends the innermost modal loop or pump and comes out of it.
void Guarded(const std::function<void()>& fn);
struct Catcher {
  std::exception_ptr exc;
  CWnd* modal = nullptr;
  wxEventLoopBase* loop = nullptr;
};
void PushCatcher(Catcher* c);
void PopCatcher(Catcher* c);
void RequestExit(Catcher* c);
CWnd* InnermostModal();
bool HasHandler(CCmdTarget* t, UINT msg, UINT code = 0, UINT id = 0);
LRESULT CallMap(CCmdTarget* t, UINT msg, UINT code, UINT id, WPARAM w, LPARAM l, bool* handled);
void CheckOuterModal();
// Dispatches what waits for the GUI thread, after waiting up to waitMs for
// something to come (AfxPumpMessages_ is PumpToolkit(0)).
void PumpToolkit(int waitMs);

// ---- threads
bool IsGuiThread();
void PostToGui(std::function<void()> fn);
template <typename F>
auto OnGui(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (IsGuiThread()) return fn();
  std::promise<std::conditional_t<std::is_void_v<R>, int, R>> p;
  auto fut = p.get_future();
  PostToGui([&] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        p.set_value(0);
      } else {
        p.set_value(fn());
      }
    } catch (...) {
      p.set_exception(std::current_exception());
    }
  });
  if constexpr (std::is_void_v<R>) fut.get();
  else return fut.get();
}

// ---- the toolkit
void EnsureToolkit(int argc, char** argv);
wxString ToWx(const wchar_t* s);
inline wxString ToWx(const CString& s) { return ToWx(s.GetString()); }
CString FromWx(const wxString& s);
wxColour ToColour(COLORREF c);
UINT KeyToVk(int wxKey);
// The frame of a modal run: the owner is disabled while `create` makes the
// window and `loop` runs it; a framework exception ends the run with -1 in
// `result`; the window is gone on return, and any other exception is handed
// back for the caller to rethrow once it has cleaned up.
std::exception_ptr RunModalFrame(CWnd& w, CWnd* owner, int& result, const std::function<bool()>& create,
                                 const std::function<void()>& loop);
// Binds the keys of a dialog-like window: PreTranslateMessage of the focused
// window and of each window above it, then `key` when none of them took it.
void BindDialogKeys(wxWindow* w, HWND h, std::function<bool(HWND focus, UINT vk, const wxKeyEvent& ev)> key);
// The close box of a dialog-like window sends it WM_CLOSE instead of closing it.
void BindDialogClose(HWND h);
int VkToWx(UINT vk);

// ---- the current message, for CWnd::Default
struct CurrentMessage {
  HWND h;
  UINT msg;
  WPARAM w;
  LPARAM l;
  // A message made from an input event whose wx control acts on it after
  // the handlers (when they call Default()), not the window procedure.
  bool fromInput = false;
  bool defaultCalled = false;
  CurrentMessage* prev = nullptr;
};
CurrentMessage*& Current();

// ---- dialogs
// Dialog base units of the window's font, computed as the dialog manager does.
void SetBaseUnits(HWND h);
void ApplyCtlColors(HWND dlg);
void RunDialogScript(CDialog* dlg);
int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

// ---- control kinds: create the wx peer of a window class inside a parent
struct ControlKind {
  std::function<wxWindow*(wxWindow* parent, int wxid, DWORD style, DWORD exStyle, const wxString& text,
                          const wxPoint& pos, const wxSize& size)>
      create;
  // Binds the toolkit's events to the framework's notifications.
  std::function<void(HWND h)> bind;
  // The handle goes; the toolkit window may live on until the loop is idle
  // (a top-level window's deletion waits for it) and still take pointer
  // events, so it lets go of what the program owns (image lists).
  std::function<void(HWND h)> release;
  std::function<std::unique_ptr<CWnd>()> object;
  UINT ctlColor = CTLCOLOR_STATIC;
};
void RegisterControlKind(const std::wstring& cls, ControlKind kind);
const ControlKind* FindControlKind(const std::wstring& cls);
HWND CreateControl(HWND parent, const std::wstring& cls, int id, DWORD style, DWORD exStyle, const wchar_t* text,
                   const wxRect& px);
void RegisterStandardControls();
void RegisterProgressControl();
void RegisterListBoxControl();

// ---- drawing
// WM_ERASEBKGND and WM_PAINT for a window whose object handles them, and
// the kept picture of a window that a client DC drew into (every handle).
void BindPaint(HWND h);
// A CDC that draws onto a context of the toolkit (owner-draw items); the
// window's font is the default one.
std::unique_ptr<CDC> WrapDC(wxDC& dc, wxWindow* win);
// The faces of the system's dialogs, which stand for the desktop's own font.
bool IsSystemFace(LPCTSTR face);
// The face to ask the toolkit for: the desktop's for a system face; empty for none.
wxString FaceFor(LPCTSTR face);
wxFont FontOf(const CFont* f);  // wxNullFont when f holds none
void SetFontObject(CFont& f, const wxFont& font);
const wxBitmap* BitmapOf(HBITMAP h);
// The colour of a solid brush; false for a hollow brush or no brush.
bool BrushColour(HBRUSH h, COLORREF* colour);
const wxBitmap* IconOf(HICON h);

// ---- item lists: list boxes and combo boxes
// Every operation gives -1 (LB_ERR, CB_ERR) for a bad index.
struct ItemList {
  virtual ~ItemList() = default;
  virtual int Count() const = 0;
  virtual int Insert(int index, const wxString& s) = 0;  // -1: at the end; returns the index
  virtual bool Remove(int index) = 0;
  virtual void Clear() = 0;
  virtual wxString Text(int index) const = 0;
  virtual DWORD_PTR Data(int index) const = 0;
  virtual void SetData(int index, DWORD_PTR d) = 0;
  virtual int Selection() const = 0;
};
// The items of a list box or combo box; null for a window of another kind.
std::unique_ptr<ItemList> ItemsOf(const CWnd* w);
// Runs fn on the items on the GUI thread; bad when w has none.
template <typename R, typename Fn>
R WithItems(const CWnd* w, R bad, Fn fn) {
  return OnGui([&]() -> R {
    auto items = ItemsOf(w);
    return items ? fn(*items) : bad;
  });
}
// The insertion point of an added string: the end, or its place in a sorted list.
int AddPosition(const ItemList& items, const wxString& s, bool sorted);
// The framework's prefix (or exact) search: case-insensitive, from the item
// after start, wrapping round; -1 when none matches.
int FindItemText(const CWnd* w, int start, LPCTSTR s, bool exact);
// The item operations that list and combo boxes share; -1 for a bad index.
int ListItemCount(const CWnd* w);
int ListSelection(const CWnd* w);
int ListRemoveItem(const CWnd* w, int index);  // the count left
void ListClearItems(const CWnd* w);
CString ListItemText(const CWnd* w, int index);
int ListItemTextLength(const CWnd* w, int index);
int ListCopyItemText(const CWnd* w, int index, LPTSTR buffer);  // the length
DWORD_PTR ListItemData(const CWnd* w, int index);
int ListSetItemData(const CWnd* w, int index, DWORD_PTR data);  // 0
// For the test hooks: selects a line of an owner-drawn list as a click would.
bool SelectOwnerDrawn(CWnd* list, int index);
// The common controls of commctrl.cpp (list and tree views, up-down, track bar, date picker, tabs).
void RegisterCommonControls();
// The serial-port monitor that sends WM_DEVICECHANGE (devicechange.cpp).
void StartPortMonitor();
// The IP address control (ipaddress.cpp).
void RegisterIpAddressControl();

}  // namespace mfc::detail

#endif
