// CWnd: the window object over its HWND record and wx peer.
#include <cwchar>
#include <vector>

#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "mfc_impl.h"

using namespace mfc::detail;

// Ties CWnd objects to live HWND records and carries out window operations on the wx peer that
// each record points to. A message enters at WindowProc, passes through OnWndMsg to the command,
// notify or message-map route, and falls to DefWindowProc when no handler takes it. The record
// holds the state shared between calls: style bits, owner, timers, font and the pointer back to
// the object. An object therefore has to be created or attached before its methods have an effect,
// and they test IsLive before they touch the record. Work on wx is largely run inside OnGui, which
// hands back the lambda's result.
IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// Takes the window along only if the record still points to this object and the object is not the
// record's own handle-map one. The derived part is already gone here, so virtual calls on this
// object reach CWnd's versions, not a derived class's overrides.
CWnd::~CWnd() {
  if (IsLive(m_hWnd) && m_hWnd->wnd == this && !m_hWnd->temp) DestroyWindow();
}

// The handle is cleared before PostNcDestroy because an override may delete the object, and the
// destructor must then find no window to destroy. For the same reason nothing may touch a member
// after that call.
void CWnd::OnHandleDestroyed_() {
  m_hWnd = nullptr;
  m_nFlags &= ~WF_CONTINUEMODAL;
  PostNcDestroy();
}

CWnd* CWnd::FromHandle(HWND hWnd) { return WndOf(hWnd); }

// Answers only with an object that was attached to the window. Where the record carries a
// handle-map object in temp the result is null, so callers can tell the two kinds apart.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
  if (!IsLive(hWnd) || hWnd->temp) return nullptr;
  return hWnd->wnd;
}

// Fails on a dead handle, and also when this object already holds a window, so Detach has to come
// first. A pointer to the handle-map object taken earlier from FromHandle dangles after a
// successful call, because the record's temp is deleted here.
BOOL CWnd::Attach(HWND hWnd) {
  if (!IsLive(hWnd) || m_hWnd) return FALSE;
  if (hWnd->wnd && !hWnd->temp) return FALSE;  // another object holds it
  // The handle-map object goes; it must not take the window with it.
  if (std::unique_ptr<CWnd> temp = std::move(hWnd->temp)) temp->m_hWnd = nullptr;
  hWnd->wnd = this;
  m_hWnd = hWnd;
  return TRUE;
}

// The window lives on without this object, and the caller gets the handle back. The record's
// pointer is cleared only if it still names this object, so another object's attachment is left
// alone.
HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (IsLive(h) && h->wnd == this) h->wnd = nullptr;
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND hWnd) { return Attach(hWnd); }

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
  return pParent ? Attach(ChildById(pParent->m_hWnd, static_cast<int>(nID))) : FALSE;
}

// An override that returns FALSE stops CreateChild_ before any wx window exists. One that returns
// TRUE may first change the style, position and size, which are read back from the structure
// afterwards.
BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }
void CWnd::PostNcDestroy() {}

BOOL CWnd::CreateChild_(DWORD dwStyle, DWORD dwExStyle, const RECT& rect, CWnd* pParentWnd, UINT nID, LPCTSTR text) {
  return OnGui([&]() -> BOOL {
    if (m_hWnd || !pParentWnd || !IsLive(pParentWnd->m_hWnd)) return FALSE;
    CREATESTRUCT cs{};
    cs.style = static_cast<LONG>(dwStyle);
    cs.dwExStyle = dwExStyle;
    cs.x = rect.left;
    cs.y = rect.top;
    // CREATESTRUCT wants a size, not the far corner: a rect of 10, 20, 110, 70 becomes x 10, y 20,
    // cx 100, cy 50.
    cs.cx = rect.right - rect.left;
    cs.cy = rect.bottom - rect.top;
    cs.hwndParent = pParentWnd->m_hWnd;
    cs.lpszName = text;
    if (!PreCreateWindow(cs)) return FALSE;
    long wxStyle = wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE;
    // A client edge wins over WS_BORDER when both are set, since a wx window takes one border
    // style.
    if (cs.dwExStyle & WS_EX_CLIENTEDGE) wxStyle |= wxBORDER_SUNKEN;
    else if (cs.style & WS_BORDER) wxStyle |= wxBORDER_SIMPLE;
    else wxStyle |= wxBORDER_NONE;
    auto* panel = new wxPanel(pParentWnd->m_hWnd->wx, wxID_ANY, wxPoint(cs.x, cs.y), wxSize(cs.cx, cs.cy), wxStyle);
    HWND h = NewHandle(panel, L"AfxWnd", static_cast<int>(nID), static_cast<DWORD>(cs.style), cs.dwExStyle);
    // Attach must precede WM_CREATE: SendMessageW goes out through m_hWnd, and the handlers need a
    // usable handle.
    Attach(h);
    if (!(cs.style & WS_VISIBLE)) panel->Hide();
    // A handler vetoes creation by returning -1, and the new window is then torn down again. The
    // structure is a local, so a handler must not keep the pointer it gets in lParam.
    if (SendMessageW(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
      DestroyWindow();
      return FALSE;
    }
    return TRUE;
  });
}

// The class name and the context are ignored. WS_CHILD is added whatever style the caller passes.
BOOL CWnd::Create(LPCTSTR, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID,
                  CCreateContext*) {
  return CreateChild_(dwStyle | WS_CHILD, 0, rect, pParentWnd, nID, lpszWindowName);
}

BOOL CWnd::DestroyWindow() {
  return OnGui([&]() -> BOOL {
    HWND h = m_hWnd;
    if (!IsLive(h)) return FALSE;
    // The peer and the top-level flag are copied out first, because the record is not to be read
    // once DestroyHandleTree has run. From there on the code uses locals alone, so it does not
    // depend on this object still existing.
    wxWindow* w = h->wx;
    bool top = h->topLevel;
    DestroyHandleTree(h);
    // wx defers the deletion of a top-level window, so it is hidden first to vanish from the
    // screen at once.
    if (top) w->Hide();
    w->Destroy();
    return TRUE;
  });
}

// ---------------------------------------------------------------- messages

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

// Writes *pResult only when it returns TRUE. On FALSE the caller goes on to DefWindowProc, whose
// value then becomes the result.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (message == WM_COMMAND) {
    if (OnCommand(wParam, lParam)) {
      *pResult = 1;
      return TRUE;
    }
    return FALSE;
  }
  if (message == WM_NOTIFY) {
    LRESULT r = 0;
    if (OnNotify(wParam, lParam, &r)) {
      *pResult = r;
      return TRUE;
    }
    return FALSE;
  }
  bool handled = false;
  LRESULT r = CallMap(this, message, 0, 0, wParam, lParam, &handled);
  if (handled) *pResult = r;
  return handled ? TRUE : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The low word is the control or menu id and the high word the notification code: 0x03000065
  // splits into id 101 and code 0x300.
  UINT id = LOWORD(wParam);
  UINT code = HIWORD(wParam);
  auto ctl = reinterpret_cast<HWND>(lParam);
  if (ctl) {
    // The control's own reflected handler goes first.
    if (CWnd* c = FromHandlePermanent(ctl)) {
      bool handled = false;
      LRESULT r = CallMap(c, WM_COMMAND + WM_REFLECT_BASE, code, 0, wParam, lParam, &handled);
      // A reflected handler ends the routing only with a non-zero result. If it returns 0, the
      // command still goes on to OnCmdMsg, so the parent can react too.
      if (handled && r) return TRUE;
    }
  } else {
    code = CN_COMMAND;  // menus (0) and accelerators (1)
  }
  return OnCmdMsg(id, static_cast<int>(code), nullptr, nullptr);
}

// Unlike in OnCommand, a reflected handler that ran ends the routing whatever it returned, even 0.
// Only without one does this window's own map get its turn, matched by code and by the sender's
// id.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
  auto* nm = reinterpret_cast<NMHDR*>(lParam);
  if (!nm) return FALSE;
  if (CWnd* c = FromHandlePermanent(nm->hwndFrom)) {
    bool handled = false;
    LRESULT r = CallMap(c, WM_NOTIFY + WM_REFLECT_BASE, nm->code, 0, 0, lParam, &handled);
    if (handled) {
      *pResult = r;
      return TRUE;
    }
  }
  bool handled = false;
  LRESULT r = CallMap(this, WM_NOTIFY, nm->code, static_cast<UINT>(nm->idFrom), 0, lParam, &handled);
  if (handled) *pResult = r;
  return handled ? TRUE : FALSE;
}

BOOL CWnd::OnChildNotify(UINT, WPARAM, LPARAM, LRESULT*) { return FALSE; }
BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      SetWindowTextW(reinterpret_cast<LPCTSTR>(lParam));
      return TRUE;
    case WM_GETTEXT:
      return GetWindowTextW(reinterpret_cast<LPTSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW();
    case WM_CLOSE:
      DestroyWindow();
      return 0;
    // Help climbs from child to parent, one WM_HELP at a time, so each level can handle it. An
    // unhandled one that reaches a top-level window becomes an ID_HELP command for the main
    // window. The main window does not send that command to itself.
    case WM_HELP: {
      if (!IsLive(m_hWnd)) return 0;
      if (!m_hWnd->topLevel) {
        if (CWnd* p = GetParent()) return p->SendMessageW(WM_HELP, wParam, lParam);
        return 0;
      }
      CWnd* main = AfxGetMainWnd();
      if (main && main != this) main->SendMessageW(WM_COMMAND, ID_HELP, 0);
      return TRUE;
    }
    default:
      return 0;
  }
}

// Replays the message now being dispatched, with the parameters it arrived with. Different
// arguments passed to a base handler therefore do not reach DefWindowProc. Outside a dispatch, or
// when the current message belongs to another window, nothing happens and the result is 0.
LRESULT CWnd::Default() {
  CurrentMessage* cur = Current();
  if (!cur || cur->h != m_hWnd) return 0;
  cur->defaultCalled = true;
  return DefWindowProc(cur->msg, cur->w, cur->l);
}

LRESULT CWnd::SendMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageW(m_hWnd, message, wParam, lParam);
}

// The result is 0 when the control does not exist, which looks the same as a control that answered
// 0.
LRESULT CWnd::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
  CWnd* c = GetDlgItem(nID);
  return c ? c->SendMessageW(message, wParam, lParam) : 0;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// ---------------------------------------------------------------- children and text

CWnd* CWnd::GetDlgItem(int nID) const {
  return OnGui([&] { return WndOf(ChildById(m_hWnd, nID)); });
}
int CWnd::GetDlgCtrlID() const { return IsLive(m_hWnd) ? m_hWnd->id : 0; }
// Changes the id in the record only, not the wx window's own id. It returns the previous id, or 0
// without a live window.
int CWnd::SetDlgCtrlID(int nID) {
  if (!IsLive(m_hWnd)) return 0;
  int old = m_hWnd->id;
  m_hWnd->id = nID;
  return old;
}

namespace {

// What counts as text depends on the peer's wx class: the value of an edit or combo box, the title
// of a top-level window, the selected row of a list box, and the label of anything else. The
// caller must have checked that the handle is live.
wxString TextOf(HWND h) {
  wxWindow* w = h->wx;
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
    // A multi-line edit's lines end in "\r\n", as the system keeps them.
    wxString v = t->GetValue();
    // The text "a\nb" in the control reads as "a\r\nb", four characters instead of three.
    // SetTextOf does the reverse.
    if (t->IsMultiLine()) v.Replace("\n", "\r\n");
    return v;
  }
  if (auto* c = dynamic_cast<wxComboBox*>(w)) return c->GetValue();
  if (auto* tl = dynamic_cast<wxTopLevelWindow*>(w)) return tl->GetTitle();
  if (dynamic_cast<wxListBox*>(w)) {
    auto* l = static_cast<wxListBox*>(w);
    int i = l->GetSelection();
    return i == wxNOT_FOUND ? wxString() : l->GetString(static_cast<unsigned>(i));
  }
  return w->GetLabel();
}

void SetTextOf(HWND h, const wxString& s) {
  wxWindow* w = h->wx;
  if (auto* t = dynamic_cast<wxTextCtrl*>(w)) {
    // A single-line edit reports the change (EN_CHANGE) as Win32 does.
    if (t->IsMultiLine()) {
      wxString v = s;
      v.Replace("\r\n", "\n");
      // ChangeValue sends no text event, whereas SetValue in the other branch does.
      t->ChangeValue(v);
    } else {
      t->SetValue(s);
    }
    return;
  }
  if (auto* c = dynamic_cast<wxComboBox*>(w)) {
    // The combo kind is a number in the two lowest bits, with the drop-down list being 3. It has
    // to be compared whole, since a plain bit test would match the other kinds as well.
    if ((h->style & 3) != CBS_DROPDOWNLIST) c->ChangeValue(s);  // a drop-down list has no text of its own
    return;
  }
  if (auto* tl = dynamic_cast<wxTopLevelWindow*>(w)) {
    tl->SetTitle(s);
    return;
  }
  if (auto* st = dynamic_cast<wxStaticText*>(w)) {
    // SetLabelText shows an ampersand as it is, while SetLabel takes it as the mark of a mnemonic.
    if (h->style & SS_NOPREFIX) st->SetLabelText(s);
    else st->SetLabel(s);
    return;
  }
  w->SetLabel(s);
}

}  // namespace

void CWnd::SetWindowTextW(LPCTSTR lpszString) {
  OnGui([&] {
    if (IsLive(m_hWnd)) SetTextOf(m_hWnd, ToWx(lpszString));
  });
}

void CWnd::GetWindowTextW(CString& rString) const {
  rString = OnGui([&]() -> CString { return IsLive(m_hWnd) ? FromWx(TextOf(m_hWnd)) : CString(); });
}

int CWnd::GetWindowTextW(LPTSTR lpszStringBuf, int nMaxCount) const {
  if (!lpszStringBuf || nMaxCount <= 0) return 0;
  CString s;
  GetWindowTextW(s);
  // One place is kept for the terminator: "Hello" with nMaxCount 4 gives "Hel" and returns 3. The
  // result does not count the terminator.
  int n = std::min(s.GetLength(), nMaxCount - 1);
  wmemcpy(lpszStringBuf, s.GetString(), static_cast<size_t>(n));
  lpszStringBuf[n] = 0;
  return n;
}

// Counts the text as GetWindowTextW delivers it, with two characters for each line end of a
// multi-line edit. A buffer needs one more place for the terminator.
int CWnd::GetWindowTextLengthW() const {
  CString s;
  GetWindowTextW(s);
  return s.GetLength();
}

void CWnd::SetDlgItemText(int nID, LPCTSTR lpszString) {
  if (CWnd* c = GetDlgItem(nID)) c->SetWindowTextW(lpszString);
}

int CWnd::GetDlgItemText(int nID, CString& rString) const {
  // Emptied first so that a missing control gives an empty string and 0, not the caller's old
  // text.
  rString.Empty();
  if (CWnd* c = GetDlgItem(nID)) c->GetWindowTextW(rString);
  return rString.GetLength();
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
  CString s;
  // The same bits print differently: 0xFFFFFFFF becomes "-1" when signed and "4294967295" when
  // not.
  if (bSigned) s.Format(L"%d", static_cast<int>(nValue));
  else s.Format(L"%u", nValue);
  SetDlgItemText(nID, s);
}

// Accepts text that, once trimmed, consists wholly of digits, with one leading sign allowed if
// bSigned is set. Any other text gives 0 with *lpTrans FALSE, so a caller who must tell a real 0
// from a failure has to pass lpTrans.
UINT CWnd::GetDlgItemInt(int nID, BOOL* lpTrans, BOOL bSigned) const {
  CString s;
  GetDlgItemText(nID, s);
  s.Trim();
  const wchar_t* p = s.GetString();
  bool neg = false;
  // The increment steps over either sign, while only a minus sets neg.
  if (bSigned && (*p == L'-' || *p == L'+')) neg = *p++ == L'-';
  unsigned long long v = 0;
  // Empty text and a lone sign have no digit left at this point and fail here.
  bool ok = *p != 0;
  for (; *p; ++p) {
    if (*p < L'0' || *p > L'9') {
      ok = false;
      break;
    }
    v = v * 10 + static_cast<unsigned>(*p - L'0');
    // Tested after each digit, so v stays far below the 64-bit limit however long the text is.
    if (v > 0xFFFFFFFFull) {
      ok = false;
      break;
    }
  }
  // The negative range reaches one further: "-2147483648" is accepted and "2147483648" is refused.
  if (ok && bSigned && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) ok = false;
  if (lpTrans) *lpTrans = ok ? TRUE : FALSE;
  if (!ok) return 0;
  // Negating in 64 bits keeps 0x80000000 from overflowing. The text "-5" comes back as 0xFFFFFFFB,
  // which the caller casts to int.
  return neg ? static_cast<UINT>(-static_cast<long long>(v)) : static_cast<UINT>(v);
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
  if (auto* b = static_cast<CButton*>(GetDlgItem(nIDButton))) b->SetCheck(static_cast<int>(nCheck));
}

UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
  auto* b = static_cast<CButton*>(GetDlgItem(nIDButton));
  return b ? static_cast<UINT>(b->GetCheck()) : 0;
}

// Both ends of the range are included, and ids without a control are skipped. An nIDCheckButton
// outside the range clears the whole group.
void CWnd::CheckRadioButton(int nIDFirstButton, int nIDLastButton, int nIDCheckButton) {
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id) CheckDlgButton(id, id == nIDCheckButton);
}

// Returns the lowest id whose check state is not zero, or 0 if there is none.
int CWnd::GetCheckedRadioButton(int nIDFirstButton, int nIDLastButton) {
  for (int id = nIDFirstButton; id <= nIDLastButton; ++id)
    if (IsDlgButtonChecked(id)) return id;
  return 0;
}

// ---------------------------------------------------------------- state and geometry

BOOL CWnd::EnableWindow(BOOL bEnable) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    // IsThisEnabled looks at the window's own flag and not at its parents, so a control in a
    // disabled dialog still counts as enabled. The return value is the state before the change:
    // TRUE means it was disabled.
    BOOL wasDisabled = m_hWnd->wx->IsThisEnabled() ? FALSE : TRUE;
    m_hWnd->wx->Enable(bEnable != FALSE);
    if (bEnable) m_hWnd->style &= ~WS_DISABLED;
    else m_hWnd->style |= WS_DISABLED;
    return wasDisabled;
  });
}

BOOL CWnd::IsWindowEnabled() const {
  return OnGui([&]() -> BOOL { return IsLive(m_hWnd) && m_hWnd->wx->IsThisEnabled() ? TRUE : FALSE; });
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    wxWindow* w = m_hWnd->wx;
    // Read before the change, because the result tells whether the window was shown earlier, not
    // whether the call worked.
    BOOL was = w->IsShown() ? TRUE : FALSE;
    if (nCmdShow == SW_HIDE) {
      w->Hide();
      m_hWnd->style &= ~WS_VISIBLE;
    } else {
      w->Show();
      m_hWnd->style |= WS_VISIBLE;
      // Only top-level windows can be maximised, iconised or restored; for a child these commands
      // simply show it.
      if (auto* tl = dynamic_cast<wxTopLevelWindow*>(w)) {
        if (nCmdShow == SW_SHOWMAXIMIZED) tl->Maximize();
        else if (nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED) tl->Iconize();
        else if (nCmdShow == SW_RESTORE) tl->Restore();
      }
    }
    return was;
  });
}

BOOL CWnd::IsWindowVisible() const {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    // A window counts as visible only if its ancestors are shown too, up to and including its
    // top-level window. A shown control on a hidden dialog gives FALSE. The walk ends there, so a
    // hidden parent of the dialog has no influence.
    for (wxWindow* w = m_hWnd->wx; w; w = w->IsTopLevel() ? nullptr : w->GetParent())
      if (!w->IsShown()) return FALSE;
    return TRUE;
  });
}

BOOL CWnd::IsWindow() const { return IsLive(m_hWnd) ? TRUE : FALSE; }

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
  OnGui([&] {
    // Without wxSIZE_ALLOW_MINUS_ONE, wx would take a coordinate of -1 as "keep the present value"
    // and not as a position.
    if (IsLive(m_hWnd)) m_hWnd->wx->SetSize(x, y, nWidth, nHeight, wxSIZE_ALLOW_MINUS_ONE);
  });
}

void CWnd::MoveWindow(LPCRECT r, BOOL bRepaint) {
  MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, bRepaint);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT nFlags) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    wxWindow* w = m_hWnd->wx;
    // Starts from the present rectangle so that the half excluded by SWP_NOMOVE or SWP_NOSIZE
    // keeps its value. The first parameter, the window to insert after, is ignored, so the
    // stacking order stays as it is.
    wxRect r = w->GetRect();
    if (!(nFlags & SWP_NOMOVE)) r.SetPosition(wxPoint(x, y));
    if (!(nFlags & SWP_NOSIZE)) r.SetSize(wxSize(cx, cy));
    if (!(nFlags & (SWP_NOMOVE)) || !(nFlags & SWP_NOSIZE)) w->SetSize(r, wxSIZE_ALLOW_MINUS_ONE);
    // Showing follows the move, so the window appears in its new place. If both flags are set, the
    // hide comes last and wins.
    if (nFlags & SWP_SHOWWINDOW) ShowWindow(SW_SHOW);
    if (nFlags & SWP_HIDEWINDOW) ShowWindow(SW_HIDE);
    return TRUE;
  });
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
  *lpRect = OnGui([&]() -> RECT {
    if (!IsLive(m_hWnd)) return RECT{0, 0, 0, 0};
    wxRect r = m_hWnd->wx->GetScreenRect();
    // Right and bottom lie just outside the window: x 10 with width 100 gives 110, so that right
    // minus left is the width.
    return RECT{r.x, r.y, r.x + r.width, r.y + r.height};
  });
}

void CWnd::GetClientRect(LPRECT lpRect) const {
  *lpRect = OnGui([&]() -> RECT {
    if (!IsLive(m_hWnd)) return RECT{0, 0, 0, 0};
    wxSize s = m_hWnd->wx->GetClientSize();
    return RECT{0, 0, s.x, s.y};
  });
}

void CWnd::ScreenToClient(LPPOINT p) const {
  OnGui([&] {
    // Without a live window the point is left unchanged, and there is no error to test for.
    if (!IsLive(m_hWnd)) return;
    wxPoint q = m_hWnd->wx->ScreenToClient(wxPoint(p->x, p->y));
    p->x = q.x;
    p->y = q.y;
  });
}

void CWnd::ScreenToClient(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ScreenToClient(&a);
  ScreenToClient(&b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ClientToScreen(LPPOINT p) const {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    wxPoint q = m_hWnd->wx->ClientToScreen(wxPoint(p->x, p->y));
    p->x = q.x;
    p->y = q.y;
  });
}

void CWnd::ClientToScreen(LPRECT r) const {
  POINT a{r->left, r->top}, b{r->right, r->bottom};
  ClientToScreen(&a);
  ClientToScreen(&b);
  *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::CenterWindow(CWnd*) {
  OnGui([&] {
    if (IsLive(m_hWnd)) m_hWnd->wx->CentreOnParent();
  });
}

// A repaint is also the moment to ask for control colours again. A top-level window does so for
// itself; for a child the request goes to the parent's handle, and is skipped if the parent has
// none.
void CWnd::Invalidate(BOOL) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    m_hWnd->wx->Refresh();
    // Colours come from OnCtlColor, asked again when a window is repainted.
    if (m_hWnd->topLevel) ApplyCtlColors(m_hWnd);
    else if (HWND p = HandleOf(m_hWnd->wx->GetParent())) ApplyCtlColors(p);
  });
}

// The rectangle is ignored and the whole window is refreshed.
void CWnd::InvalidateRect(LPCRECT, BOOL bErase) { Invalidate(bErase); }

void CWnd::UpdateWindow() {
  OnGui([&] {
    if (IsLive(m_hWnd)) m_hWnd->wx->Update();
  });
}

void CWnd::SetRedraw(BOOL bRedraw) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    wxWindow* w = m_hWnd->wx;
    // wx counts nested Freeze calls. Testing IsFrozen first keeps repeated SetRedraw(FALSE) calls
    // from piling up, so that a single SetRedraw(TRUE) undoes them.
    if (!bRedraw && !w->IsFrozen()) w->Freeze();
    else if (bRedraw && w->IsFrozen()) w->Thaw();
  });
}

DWORD CWnd::GetStyle() const {
  return OnGui([&]() -> DWORD {
    if (!IsLive(m_hWnd)) return 0;
    // The visible and disabled bits are taken from the peer, since wx can change them without the
    // record being told. The other bits come from the record.
    DWORD s = m_hWnd->style & ~(WS_VISIBLE | WS_DISABLED);
    if (m_hWnd->wx->IsShown()) s |= WS_VISIBLE;
    if (!m_hWnd->wx->IsThisEnabled()) s |= WS_DISABLED;
    return s;
  });
}

DWORD CWnd::GetExStyle() const { return IsLive(m_hWnd) ? m_hWnd->exStyle : 0; }

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    DWORD before = GetStyle();
    // A bit named in both arguments ends up set, because adding comes after removing.
    DWORD after = (before & ~dwRemove) | dwAdd;
    m_hWnd->style = after;
    // Only a change of visibility or enabling is passed on to wx. Other bits, such as ES_NUMBER,
    // change in the record alone and take effect where code reads them there.
    if ((before ^ after) & WS_VISIBLE) m_hWnd->wx->Show((after & WS_VISIBLE) != 0);
    if ((before ^ after) & WS_DISABLED) m_hWnd->wx->Enable((after & WS_DISABLED) == 0);
    return before != after;
  });
}

BOOL CWnd::ModifyStyleEx(DWORD dwRemove, DWORD dwAdd, UINT) {
  if (!IsLive(m_hWnd)) return FALSE;
  DWORD before = m_hWnd->exStyle;
  m_hWnd->exStyle = (before & ~dwRemove) | dwAdd;
  return before != m_hWnd->exStyle;
}

CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

CWnd* CWnd::GetOwner() const {
  if (!IsLive(m_hWnd)) return nullptr;
  // The owner may have been destroyed since SetOwner, so the handle is tested before use; without
  // a live owner the parent stands in.
  if (IsLive(m_hWnd->owner)) return FromHandle(m_hWnd->owner);
  return GetParent();
}

void CWnd::SetOwner(CWnd* pOwnerWnd) {
  if (IsLive(m_hWnd)) m_hWnd->owner = pOwnerWnd ? pOwnerWnd->m_hWnd : nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
  if (!IsLive(m_hWnd)) return nullptr;
  wxWindow* w = m_hWnd->wx;
  while (w && !w->IsTopLevel()) w = w->GetParent();
  return FromHandle(HandleOf(w));
}

// The search starts at the parent, so a frame does not find itself, and it continues past
// top-level windows to the frame behind a dialog.
CFrameWnd* CWnd::GetParentFrame() const {
  if (!IsLive(m_hWnd)) return nullptr;
  for (wxWindow* w = m_hWnd->wx->GetParent(); w; w = w->GetParent())
    if (auto* f = dynamic_cast<CFrameWnd*>(FromHandlePermanent(HandleOf(w)))) return f;
  return nullptr;
}

// Finds children at any depth. It stops at a top-level window, so a dialog is not a child of the
// window that opened it, and no window is its own child.
BOOL CWnd::IsChild(const CWnd* pWnd) const {
  if (!IsLive(m_hWnd) || !pWnd || !IsLive(pWnd->m_hWnd)) return FALSE;
  for (wxWindow* w = pWnd->m_hWnd->wx; w && !w->IsTopLevel(); w = w->GetParent())
    if (w->GetParent() == m_hWnd->wx) return TRUE;
  return FALSE;
}

CWnd* CWnd::GetWindow(UINT nCmd) const {
  if (!IsLive(m_hWnd)) return nullptr;
  wxWindow* w = m_hWnd->wx;
  // Keeps only wx children that have a handle and are not top-level. Helper windows of wx and
  // owned dialogs thus do not count as children or siblings.
  auto framework = [](const wxWindowList& list) {
    std::vector<HWND> v;
    for (wxWindow* c : list)
      if (HWND h = HandleOf(c); h && !h->topLevel) v.push_back(h);
    return v;
  };
  // The child and owner queries come before the parent test, because they also make sense for a
  // top-level window, which has no siblings here.
  if (nCmd == GW_CHILD) {
    auto v = framework(w->GetChildren());
    return v.empty() ? nullptr : FromHandle(v.front());
  }
  if (nCmd == GW_OWNER) return IsLive(m_hWnd->owner) ? FromHandle(m_hWnd->owner) : nullptr;
  if (!w->GetParent() || m_hWnd->topLevel) return nullptr;
  auto v = framework(w->GetParent()->GetChildren());
  auto it = std::find(v.begin(), v.end(), m_hWnd);
  if (v.empty() || it == v.end()) return nullptr;
  switch (nCmd) {
    case GW_HWNDFIRST:
      return FromHandle(v.front());
    case GW_HWNDLAST:
      return FromHandle(v.back());
    case GW_HWNDNEXT:
      // The next and previous queries give null at the ends of the list and do not wrap round.
      return it + 1 == v.end() ? nullptr : FromHandle(*(it + 1));
    case GW_HWNDPREV:
      return it == v.begin() ? nullptr : FromHandle(*(it - 1));
    default:
      return nullptr;
  }
}

// Only direct children that are shown, enabled and marked WS_TABSTOP take part, in the order of
// the wx child list.
CWnd* CWnd::GetNextDlgTabItem(CWnd* pWndCtl, BOOL bPrevious) const {
  if (!IsLive(m_hWnd)) return nullptr;
  std::vector<HWND> v;
  for (wxWindow* c : m_hWnd->wx->GetChildren())
    if (HWND h = HandleOf(c); h && !h->topLevel && (h->style & WS_TABSTOP) && c->IsShown() && c->IsThisEnabled())
      v.push_back(h);
  if (v.empty()) return nullptr;
  auto it = pWndCtl ? std::find(v.begin(), v.end(), pWndCtl->m_hWnd) : v.end();
  // With no starting control, or one that is not a tab stop itself, the search begins at the first
  // item, or at the last when going backwards.
  if (it == v.end()) return FromHandle(bPrevious ? v.back() : v.front());
  size_t i = static_cast<size_t>(it - v.begin());
  // The size is added before 1 is taken away because the index is unsigned. With three items,
  // going back from 0 gives (0 + 3 - 1) % 3 = 2, and going on from 2 gives 0.
  i = bPrevious ? (i + v.size() - 1) % v.size() : (i + 1) % v.size();
  return FromHandle(v[i]);
}

void CWnd::SetFont(CFont* pFont, BOOL) {
  OnGui([&] {
    wxFont f = FontOf(pFont);
    if (!IsLive(m_hWnd) || !f.IsOk()) return;
    m_hWnd->wx->SetFont(f);
    m_hWnd->wx->Refresh();
  });
}

CFont* CWnd::GetFont() const {
  return OnGui([&]() -> CFont* {
    if (!IsLive(m_hWnd)) return nullptr;
    // The record owns the CFont and refills the same object on each call. Callers must not delete
    // it or use it once the window is gone.
    if (!m_hWnd->font) m_hWnd->font = std::make_unique<CFont>();
    SetFontObject(*m_hWnd->font, m_hWnd->wx->GetFont());
    return m_hWnd->font.get();
  });
}

CWnd* CWnd::GetActiveWindow() {
  return OnGui([]() -> CWnd* {
    if (CWnd* m = InnermostModal()) return m;
    return FromHandle(HandleOf(wxGetActiveWindow()));
  });
}

CWnd* CWnd::SetActiveWindow() {
  // Asked before Raise, which may change the answer.
  CWnd* old = GetActiveWindow();
  OnGui([&] {
    if (IsLive(m_hWnd)) m_hWnd->wx->Raise();
  });
  return old;
}

BOOL CWnd::SetForegroundWindow() {
  SetActiveWindow();
  return TRUE;
}

void CWnd::BringWindowToTop() { SetActiveWindow(); }

// ---------------------------------------------------------------- timers

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void (*lpfnTimer)(HWND, UINT, UINT_PTR, DWORD)) {
  return OnGui([&]() -> UINT_PTR {
    HWND h = m_hWnd;
    if (!IsLive(h)) return 0;
    auto t = std::make_unique<wxTimer>();
    // The lambda holds the handle and its serial, not this object, so the timer does not depend on
    // the CWnd staying attached. The serial guards against a later window whose record has the
    // same address.
    uint64_t serial = h->serial;
    t->Bind(wxEVT_TIMER, [h, serial, nIDEvent, lpfnTimer](wxTimerEvent&) {
      if (!IsLive(h, serial)) return;
      Guarded([&] {
        // A callback replaces the WM_TIMER message; the window's handlers see the tick only when
        // none was given.
        if (lpfnTimer) lpfnTimer(h, WM_TIMER, nIDEvent, static_cast<DWORD>(wxGetLocalTimeMillis().GetLo()));
        else Dispatch(h, WM_TIMER, nIDEvent, 0);
      });
    });
    // An interval of 0 becomes 1 millisecond.
    t->Start(static_cast<int>(nElapse ? nElapse : 1));
    // The record owns its timers by id, so setting an id again replaces the earlier timer.
    h->timers[nIDEvent] = std::move(t);
    return nIDEvent;
  });
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  return OnGui([&]() -> BOOL {
    if (!IsLive(m_hWnd)) return FALSE;
    auto it = m_hWnd->timers.find(nIDEvent);
    if (it == m_hWnd->timers.end()) return FALSE;
    // Stopped at once, so no further tick comes while the deletion is pending. Releasing the
    // pointer before the erase keeps the map from deleting the timer itself.
    it->second->Stop();
    // The timer may be the one whose event is running: delete it later.
    wxTimer* t = it->second.release();
    m_hWnd->timers.erase(it);
    if (wxTheApp) wxTheApp->CallAfter([t] { delete t; });
    return TRUE;
  });
}

int CWnd::MessageBoxW(LPCTSTR lpszText, LPCTSTR lpszCaption, UINT nType) {
  return ::MessageBoxW(m_hWnd, lpszText, lpszCaption ? lpszCaption : AfxGetAppName(), nType);
}

// ---------------------------------------------------------------- default handlers

int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
// Null means that no brush was chosen for the control.
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return nullptr; }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return static_cast<BOOL>(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnRButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnMouseLeave() { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return TRUE; }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }
