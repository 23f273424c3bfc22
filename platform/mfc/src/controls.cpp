// The standard controls: their wx peers by window class, the notifications
// they send their parent, and the control classes' operations.
#include <algorithm>
#include <cwctype>
#include <utility>
#include <map>

#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>
#include <wx/scrolbar.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include "afxcmn.h"
#include "mfc_impl.h"

using namespace mfc::detail;

IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

namespace mfc::detail {
namespace {

std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return r;
}

std::map<std::wstring, std::pair<std::wstring, ControlKind>>& Kinds() {
  static std::map<std::wstring, std::pair<std::wstring, ControlKind>> k;
  return k;
}

long BorderFlags(DWORD style, DWORD ex) {
  if (ex & WS_EX_CLIENTEDGE) return wxBORDER_SUNKEN;
  if (ex & WS_EX_STATICEDGE) return wxBORDER_STATIC;
  if (style & WS_BORDER) return wxBORDER_SIMPLE;
  return 0;
}

// Raw input for a subclassed control with handlers of its own (a filtering
// edit, a button that acts on press and release): the handler runs first
// and the control's own behaviour follows only when it calls Default().
template <typename Ev>
void Raw(HWND h, const wxEventTypeTag<Ev>& type, UINT msg, std::function<void(Ev&, WPARAM&, LPARAM&)> pack) {
  uint64_t serial = h->serial;
  h->wx->Bind(type, [h, serial, msg, pack](Ev& ev) {
    CWnd* w = IsLive(h, serial) ? CWnd::FromHandlePermanent(h) : nullptr;
    if (!w || !HasHandler(w, msg)) {
      ev.Skip();
      return;
    }
    WPARAM wp = 0;
    LPARAM lp = 0;
    pack(ev, wp, lp);
    bool dflt = false;
    Guarded([&] { Dispatch(h, msg, wp, lp, &dflt); });
    if (dflt) ev.Skip();
  });
}

void BindRawInput(HWND h) {
  auto mouse = [](wxMouseEvent& ev, WPARAM& wp, LPARAM& lp) {
    wp = (ev.LeftIsDown() ? MK_LBUTTON : 0) | (ev.RightIsDown() ? MK_RBUTTON : 0) |
         (ev.ShiftDown() ? MK_SHIFT : 0) | (ev.ControlDown() ? MK_CONTROL : 0);
    lp = MAKELPARAM(ev.GetX(), ev.GetY());
  };
  Raw<wxMouseEvent>(h, wxEVT_LEFT_DOWN, WM_LBUTTONDOWN, mouse);
  Raw<wxMouseEvent>(h, wxEVT_LEFT_UP, WM_LBUTTONUP, mouse);
  Raw<wxMouseEvent>(h, wxEVT_LEFT_DCLICK, WM_LBUTTONDBLCLK, mouse);
  Raw<wxMouseEvent>(h, wxEVT_RIGHT_DOWN, WM_RBUTTONDOWN, mouse);
  Raw<wxMouseEvent>(h, wxEVT_RIGHT_UP, WM_RBUTTONUP, mouse);
  Raw<wxMouseEvent>(h, wxEVT_MOTION, WM_MOUSEMOVE, mouse);
  Raw<wxMouseEvent>(h, wxEVT_LEAVE_WINDOW, WM_MOUSELEAVE, mouse);
  auto key = [](wxKeyEvent& ev, WPARAM& wp, LPARAM& lp) {
    wp = KeyToVk(ev.GetKeyCode());
    lp = 1;
  };
  Raw<wxKeyEvent>(h, wxEVT_KEY_DOWN, WM_KEYDOWN, key);
  Raw<wxKeyEvent>(h, wxEVT_KEY_UP, WM_KEYUP, key);
}

void BindFocus(HWND h, UINT setCode, UINT killCode) {
  h->wx->Bind(wxEVT_SET_FOCUS, [h, setCode](wxFocusEvent& ev) {
    ev.Skip();
    if (IsLive(h)) Guarded([&] { NotifyParent(h, setCode); });
  });
  h->wx->Bind(wxEVT_KILL_FOCUS, [h, killCode](wxFocusEvent& ev) {
    ev.Skip();
    if (!IsLive(h)) return;
    HWND saved = FocusGaining();
    FocusGaining() = HandleOf(ev.GetWindow());
    Guarded([&] { NotifyParent(h, killCode); });
    FocusGaining() = saved;
  });
}

UINT ButtonType(DWORD style) { return style & BS_TYPEMASK; }
bool IsCheckType(UINT t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool IsRadioType(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }

void RegisterButton() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    UINT t = ButtonType(style);
    long b = BorderFlags(style, ex);
    if (IsCheckType(t)) {
      if (style & BS_PUSHLIKE) return new wxToggleButton(p, id, text, pos, size, b);
      long f = b | ((style & BS_LEFTTEXT) ? wxALIGN_RIGHT : 0);
      if (t == BS_3STATE || t == BS_AUTO3STATE) f |= wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER;
      return new wxCheckBox(p, id, text, pos, size, f);
    }
    if (IsRadioType(t)) return new wxRadioButton(p, id, text, pos, size, b | ((style & WS_GROUP) ? wxRB_GROUP : 0));
    if (t == BS_GROUPBOX) return new wxStaticBox(p, id, text, pos, size);
    auto* btn = new wxButton(p, id, text, pos, size, b);
    if (t == BS_DEFPUSHBUTTON) btn->SetDefault();
    return btn;
  };
  k.bind = [](HWND h) {
    UINT t = ButtonType(h->style);
    if (IsCheckType(t)) {
      auto onToggle = [h, t](wxCommandEvent&) {
        if (!IsLive(h)) return;
        // A plain check box leaves its state to the program.
        if (t == BS_CHECKBOX || t == BS_3STATE) {
          if (auto* c = wxDynamicCast(h->wx, wxCheckBox)) c->SetValue(!c->GetValue());
          if (auto* g = wxDynamicCast(h->wx, wxToggleButton)) g->SetValue(!g->GetValue());
        }
        Guarded([&] { NotifyParent(h, BN_CLICKED); });
      };
      h->wx->Bind(wxEVT_CHECKBOX, onToggle);
      h->wx->Bind(wxEVT_TOGGLEBUTTON, onToggle);
    } else if (IsRadioType(t)) {
      h->wx->Bind(wxEVT_RADIOBUTTON, [h](wxCommandEvent&) {
        if (IsLive(h)) Guarded([&] { NotifyParent(h, BN_CLICKED); });
      });
    } else if (t != BS_GROUPBOX) {
      h->wx->Bind(wxEVT_BUTTON, [h](wxCommandEvent&) {
        if (IsLive(h)) Guarded([&] { NotifyParent(h, BN_CLICKED); });
      });
    }
    if (h->style & BS_NOTIFY) BindFocus(h, BN_SETFOCUS, BN_KILLFOCUS);
  };
  k.object = [] { return std::make_unique<CButton>(); };
  k.ctlColor = CTLCOLOR_BTN;
  RegisterControlKind(WC_BUTTON, k);
}

void RegisterStatic() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    DWORD t = style & SS_TYPEMASK;
    long b = BorderFlags(style, ex) | ((style & SS_SUNKEN) ? wxBORDER_SUNKEN : 0);
    switch (t) {
      case SS_ETCHEDHORZ: return new wxStaticLine(p, id, pos, size, wxLI_HORIZONTAL);
      case SS_ETCHEDVERT: return new wxStaticLine(p, id, pos, size, wxLI_VERTICAL);
      case SS_BITMAP:
      case SS_ICON: return new wxStaticBitmap(p, id, wxNullBitmap, pos, size, b);
      case SS_BLACKRECT:
      case SS_GRAYRECT:
      case SS_WHITERECT:
      case SS_BLACKFRAME:
      case SS_ETCHEDFRAME:
      case SS_OWNERDRAW: return new wxPanel(p, id, pos, size, b ? b : static_cast<long>(wxBORDER_SIMPLE));
      default: break;
    }
    long f = b | wxST_NO_AUTORESIZE;
    if (t == SS_CENTER) f |= wxALIGN_CENTRE_HORIZONTAL;
    else if (t == SS_RIGHT) f |= wxALIGN_RIGHT;
    if ((style & SS_WORDELLIPSIS) == SS_ENDELLIPSIS) f |= wxST_ELLIPSIZE_END;
    else if ((style & SS_WORDELLIPSIS) == SS_PATHELLIPSIS) f |= wxST_ELLIPSIZE_MIDDLE;
    auto* st = new wxStaticText(p, id, wxString(), pos, size, f);
    if (style & SS_NOPREFIX) st->SetLabelText(text);
    else st->SetLabel(text);
    return st;
  };
  k.bind = [](HWND h) {
    if (!(h->style & SS_NOTIFY)) return;
    h->wx->Bind(wxEVT_LEFT_UP, [h](wxMouseEvent& ev) {
      ev.Skip();
      if (IsLive(h)) Guarded([&] { NotifyParent(h, STN_CLICKED); });
    });
    h->wx->Bind(wxEVT_LEFT_DCLICK, [h](wxMouseEvent& ev) {
      ev.Skip();
      if (IsLive(h)) Guarded([&] { NotifyParent(h, STN_DBLCLK); });
    });
  };
  k.object = [] { return std::make_unique<CStatic>(); };
  k.ctlColor = CTLCOLOR_STATIC;
  RegisterControlKind(WC_STATIC, k);
}

void RegisterEdit() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = BorderFlags(style, ex);
    if (!f) f = wxBORDER_NONE;
    if (style & ES_MULTILINE) f |= wxTE_MULTILINE | ((style & WS_HSCROLL) ? wxHSCROLL : 0);
    if (style & ES_READONLY) f |= wxTE_READONLY;
    if (style & ES_PASSWORD) f |= wxTE_PASSWORD;
    if (style & ES_CENTER) f |= wxTE_CENTRE;
    else if (style & ES_RIGHT) f |= wxTE_RIGHT;
    if (style & ES_NOHIDESEL) f |= wxTE_NOHIDESEL;
    return new wxTextCtrl(p, id, text, pos, size, f);
  };
  k.bind = [](HWND h) {
    h->wx->Bind(wxEVT_TEXT, [h](wxCommandEvent&) {
      if (!IsLive(h)) return;
      Guarded([&] {
        NotifyParent(h, EN_UPDATE);
        NotifyParent(h, EN_CHANGE);
      });
    });
    BindFocus(h, EN_SETFOCUS, EN_KILLFOCUS);
    // Characters: the subclass's WM_CHAR handler first, then the edit's own
    // rules (numbers only, case).
    h->wx->Bind(wxEVT_CHAR, [h](wxKeyEvent& ev) {
      if (!IsLive(h)) return;
      wxChar ch = ev.GetUnicodeKey();
      if (ch == WXK_NONE || ev.ControlDown() || ev.AltDown()) {
        ev.Skip();
        return;
      }
      CWnd* w = CWnd::FromHandlePermanent(h);
      if (w && HasHandler(w, WM_CHAR)) {
        bool dflt = false;
        Guarded([&] { Dispatch(h, WM_CHAR, static_cast<WPARAM>(ch), 1, &dflt); });
        if (!dflt || !IsLive(h)) return;
      }
      if ((h->style & ES_NUMBER) && ch >= 32 && !(ch >= '0' && ch <= '9')) {
        wxBell();
        return;
      }
      if ((h->style & (ES_UPPERCASE | ES_LOWERCASE)) && ch >= 32) {
        auto* t = static_cast<wxTextCtrl*>(h->wx);
        wchar_t c = static_cast<wchar_t>(ch);
        c = (h->style & ES_UPPERCASE) ? static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)))
                                      : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        t->WriteText(wxString(c));
        return;
      }
      ev.Skip();
    });
  };
  k.object = [] { return std::make_unique<CEdit>(); };
  k.ctlColor = CTLCOLOR_EDIT;
  RegisterControlKind(WC_EDIT, k);
}

void RegisterComboBox() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = 0;
    if ((style & 3) == CBS_DROPDOWNLIST) f |= wxCB_READONLY;
    if (style & CBS_SORT) f |= wxCB_SORT;
    // The template's height is that of the opened list; the field keeps its own.
    return new wxComboBox(p, id, (style & 3) == CBS_DROPDOWNLIST ? wxString() : text, pos, wxSize(size.x, -1),
                          0, nullptr, f);
  };
  k.bind = [](HWND h) {
    h->wx->Bind(wxEVT_COMBOBOX, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, CBN_SELCHANGE); });
    });
    h->wx->Bind(wxEVT_COMBOBOX_DROPDOWN, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, CBN_DROPDOWN); });
    });
    h->wx->Bind(wxEVT_COMBOBOX_CLOSEUP, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, CBN_CLOSEUP); });
    });
    if ((h->style & 3) != CBS_DROPDOWNLIST)
      h->wx->Bind(wxEVT_TEXT, [h](wxCommandEvent&) {
        if (!IsLive(h)) return;
        Guarded([&] {
          NotifyParent(h, CBN_EDITUPDATE);
          NotifyParent(h, CBN_EDITCHANGE);
        });
      });
    BindFocus(h, CBN_SETFOCUS, CBN_KILLFOCUS);
  };
  k.object = [] { return std::make_unique<CComboBox>(); };
  k.ctlColor = CTLCOLOR_EDIT;
  RegisterControlKind(WC_COMBOBOX, k);
}

void RegisterListBox() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = BorderFlags(style, ex);
    if (style & LBS_SORT) f |= wxLB_SORT;
    if (style & LBS_EXTENDEDSEL) f |= wxLB_EXTENDED;
    else if (style & LBS_MULTIPLESEL) f |= wxLB_MULTIPLE;
    else f |= wxLB_SINGLE;
    if (style & WS_HSCROLL) f |= wxLB_HSCROLL;
    if (style & LBS_DISABLENOSCROLL) f |= wxLB_ALWAYS_SB;
    return new wxListBox(p, id, pos, size, 0, nullptr, f);
  };
  k.bind = [](HWND h) {
    if (!(h->style & LBS_NOTIFY)) return;
    h->wx->Bind(wxEVT_LISTBOX, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, LBN_SELCHANGE); });
    });
    h->wx->Bind(wxEVT_LISTBOX_DCLICK, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, LBN_DBLCLK); });
    });
    BindFocus(h, LBN_SETFOCUS, LBN_KILLFOCUS);
  };
  k.object = [] { return std::make_unique<CListBox>(); };
  k.ctlColor = CTLCOLOR_LISTBOX;
  RegisterControlKind(WC_LISTBOX, k);
}

void RegisterScrollBar() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    return new wxScrollBar(p, id, pos, size, (style & 1) ? wxSB_VERTICAL : wxSB_HORIZONTAL);
  };
  k.bind = [](HWND) {};
  k.object = [] { return std::make_unique<CScrollBar>(); };
  k.ctlColor = CTLCOLOR_SCROLLBAR;
  RegisterControlKind(WC_SCROLLBAR, k);
}

}  // namespace

void RegisterControlKind(const std::wstring& cls, ControlKind kind) { Kinds()[Lower(cls)] = {cls, std::move(kind)}; }

const ControlKind* FindControlKind(const std::wstring& cls) {
  auto it = Kinds().find(Lower(cls));
  return it == Kinds().end() ? nullptr : &it->second.second;
}

std::unique_ptr<CWnd> DefaultObjectFor(const std::wstring& cls) {
  if (const ControlKind* k = FindControlKind(cls); k && k->object) return k->object();
  return std::make_unique<CWnd>();
}

HWND CreateControl(HWND parent, const std::wstring& cls, int id, DWORD style, DWORD exStyle, const wchar_t* text,
                   const wxRect& px) {
  const ControlKind* k = FindControlKind(cls);
  if (!k || !IsLive(parent)) return nullptr;
  // wx gives the ids of its own range a meaning of their own.
  int wxid = (id > 0 && (id < wxID_LOWEST || id > wxID_HIGHEST)) ? id : wxID_ANY;
  wxWindow* w = k->create(parent->wx, wxid, style, exStyle, ToWx(text), px.GetPosition(), px.GetSize());
  if (!w) return nullptr;
  HWND h = NewHandle(w, Kinds()[Lower(cls)].first.c_str(), id, style | WS_CHILD, exStyle);
  h->notifySuppressed = true;
  if (!(style & WS_VISIBLE)) w->Hide();
  if (style & WS_DISABLED) w->Disable();
  k->bind(h);
  BindRawInput(h);
  h->notifySuppressed = false;
  return h;
}

void RegisterStandardControls() {
  static bool done = false;
  if (done) return;
  done = true;
  RegisterButton();
  RegisterStatic();
  RegisterEdit();
  RegisterComboBox();
  RegisterListBox();
  RegisterScrollBar();
  RegisterProgressControl();
  RegisterCommonControls();
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- control classes

namespace {

BOOL CreateAs(CWnd* self, const wchar_t* cls, LPCTSTR text, DWORD style, const RECT& r, CWnd* parent, UINT id) {
  return OnGui([&]() -> BOOL {
    if (self->m_hWnd || !parent || !IsLive(parent->m_hWnd)) return FALSE;
    HWND h = CreateControl(parent->m_hWnd, cls, static_cast<int>(id), style, 0, text,
                           wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    return h ? self->Attach(h) : FALSE;
  });
}

}  // namespace

BOOL CStatic::Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_STATIC, lpszText, dwStyle, rect, pParentWnd, nID);
}

HBITMAP CStatic::SetBitmap(HBITMAP) { return nullptr; }
HICON CStatic::SetIcon(HICON) { return nullptr; }

BOOL CButton::Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_BUTTON, lpszCaption, dwStyle, rect, pParentWnd, nID);
}

int CButton::GetCheck() const {
  return OnGui([&]() -> int {
    if (auto* c = As<wxCheckBox>(this)) {
      switch (c->Get3StateValue()) {
        case wxCHK_CHECKED: return BST_CHECKED;
        case wxCHK_UNDETERMINED: return BST_INDETERMINATE;
        default: return BST_UNCHECKED;
      }
    }
    if (auto* r = As<wxRadioButton>(this)) return r->GetValue() ? BST_CHECKED : BST_UNCHECKED;
    if (auto* g = As<wxToggleButton>(this)) return g->GetValue() ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
  });
}

void CButton::SetCheck(int nCheck) {
  OnGui([&] {
    if (auto* c = As<wxCheckBox>(this)) {
      if (c->Is3State())
        c->Set3StateValue(nCheck == BST_CHECKED ? wxCHK_CHECKED
                                                : nCheck == BST_INDETERMINATE ? wxCHK_UNDETERMINED : wxCHK_UNCHECKED);
      else
        c->SetValue(nCheck != BST_UNCHECKED);
    } else if (auto* r = As<wxRadioButton>(this)) {
      r->SetValue(nCheck == BST_CHECKED);
    } else if (auto* g = As<wxToggleButton>(this)) {
      g->SetValue(nCheck != BST_UNCHECKED);
    }
  });
}

UINT CButton::GetState() const {
  UINT s = static_cast<UINT>(GetCheck());
  if (::GetFocus() == m_hWnd) s |= 0x0008;  // BST_FOCUS
  return s;
}

void CButton::SetState(BOOL) {}

UINT CButton::GetButtonStyle() const { return IsLive(m_hWnd) ? (m_hWnd->style & 0xFFFF) : 0; }

void CButton::SetButtonStyle(UINT nStyle, BOOL) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    m_hWnd->style = (m_hWnd->style & ~0xFFFFu) | (nStyle & 0xFFFF);
    if (auto* b = As<wxButton>(this); b && ButtonType(nStyle) == BS_DEFPUSHBUTTON) b->SetDefault();
  });
}

void CButton::Click_() {
  OnGui([&] {
    if (!IsLive(m_hWnd) || !m_hWnd->wx->IsEnabled() || !m_hWnd->wx->IsShown()) return;
    wxWindow* w = m_hWnd->wx;
    if (auto* c = wxDynamicCast(w, wxCheckBox)) {
      c->SetValue(!c->GetValue());
      wxCommandEvent ev(wxEVT_CHECKBOX, w->GetId());
      ev.SetEventObject(w);
      ev.SetInt(c->GetValue() ? 1 : 0);
      w->HandleWindowEvent(ev);
    } else if (auto* g = wxDynamicCast(w, wxToggleButton)) {
      g->SetValue(!g->GetValue());
      wxCommandEvent ev(wxEVT_TOGGLEBUTTON, w->GetId());
      ev.SetEventObject(w);
      w->HandleWindowEvent(ev);
    } else if (auto* r = wxDynamicCast(w, wxRadioButton)) {
      if (ButtonType(m_hWnd->style) == BS_AUTORADIOBUTTON) r->SetValue(true);
      wxCommandEvent ev(wxEVT_RADIOBUTTON, w->GetId());
      ev.SetEventObject(w);
      ev.SetInt(1);
      w->HandleWindowEvent(ev);
    } else if (wxDynamicCast(w, wxButton)) {
      wxCommandEvent ev(wxEVT_BUTTON, w->GetId());
      ev.SetEventObject(w);
      w->HandleWindowEvent(ev);
    }
  });
}

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_EDIT, L"", dwStyle, rect, pParentWnd, nID);
}

void CEdit::SetLimitText(UINT nMax) {
  OnGui([&] {
    auto* t = As<wxTextCtrl>(this);
    if (!t) return;
    m_hWnd->limitText = nMax;
    if (!t->IsMultiLine()) t->SetMaxLength(nMax);
  });
}

UINT CEdit::GetLimitText() const { return IsLive(m_hWnd) && m_hWnd->limitText ? m_hWnd->limitText : 30000; }

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
  OnGui([&] {
    auto* t = As<wxTextCtrl>(this);
    if (!t) return;
    if (nStartChar == -1) {
      t->SetInsertionPointEnd();  // no selection; the caret stays where text is appended
      return;
    }
    long last = t->GetLastPosition();
    long to = nEndChar < 0 ? last : std::min<long>(nEndChar, last);
    long from = std::min<long>(nStartChar, last);
    t->SetSelection(from, to);
  });
}

void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  long from = 0, to = 0;
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) t->GetSelection(&from, &to);
  });
  nStartChar = static_cast<int>(from);
  nEndChar = static_cast<int>(to);
}

DWORD CEdit::GetSel() const {
  int a = 0, b = 0;
  GetSel(a, b);
  return static_cast<DWORD>(MAKELONG(a, b));
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL) {
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) t->WriteText(ToWx(lpszNewText));
  });
}

BOOL CEdit::SetReadOnly(BOOL bReadOnly) {
  return OnGui([&]() -> BOOL {
    auto* t = As<wxTextCtrl>(this);
    if (!t) return FALSE;
    t->SetEditable(!bReadOnly);
    if (bReadOnly) m_hWnd->style |= ES_READONLY;
    else m_hWnd->style &= ~ES_READONLY;
    return TRUE;
  });
}

int CEdit::GetLineCount() const {
  return OnGui([&]() -> int {
    auto* t = As<wxTextCtrl>(this);
    return t ? std::max(1, t->GetNumberOfLines()) : 0;
  });
}

void CEdit::Clear() {
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) {
      long a, b;
      t->GetSelection(&a, &b);
      t->Remove(a, b);
    }
  });
}
void CEdit::Copy() {
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) t->Copy();
  });
}
void CEdit::Cut() {
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) t->Cut();
  });
}
void CEdit::Paste() {
  OnGui([&] {
    if (auto* t = As<wxTextCtrl>(this)) t->Paste();
  });
}
BOOL CEdit::Undo() {
  return OnGui([&]() -> BOOL {
    auto* t = As<wxTextCtrl>(this);
    if (!t || !t->CanUndo()) return FALSE;
    t->Undo();
    return TRUE;
  });
}
void CEdit::SetPasswordChar(TCHAR) {}

// ---- combo box and list box: the operations on their items are the same

namespace {

// Both controls' wx peers are item containers; every operation gives -1
// (CB_ERR, LB_ERR) for a bad index or a window of another kind.
wxItemContainer* ItemsOf(const CWnd* w) {
  wxWindow* x = Wx(w);
  if (auto* c = wxDynamicCast(x, wxComboBox)) return c;
  if (auto* l = wxDynamicCast(x, wxListBox)) return l;
  return nullptr;
}

bool Valid(wxItemContainer* c, int i) { return c && i >= 0 && i < static_cast<int>(c->GetCount()); }

int AddItem(const CWnd* w, LPCTSTR s) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    return c ? c->Append(ToWx(s)) : -1;
  });
}

int InsertItem(const CWnd* w, int nIndex, LPCTSTR s) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    if (!c || nIndex > static_cast<int>(c->GetCount())) return -1;
    if (nIndex < 0) return c->Append(ToWx(s));
    return c->Insert(ToWx(s), static_cast<unsigned>(nIndex));
  });
}

int DeleteItem(const CWnd* w, UINT nIndex) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    if (!Valid(c, static_cast<int>(nIndex))) return -1;
    c->Delete(nIndex);
    return static_cast<int>(c->GetCount());
  });
}

void ClearItems(const CWnd* w) {
  OnGui([&] {
    if (auto* c = ItemsOf(w)) c->Clear();
  });
}

int ItemCount(const CWnd* w) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    return c ? static_cast<int>(c->GetCount()) : -1;
  });
}

int Selection(const CWnd* w) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    return c ? c->GetSelection() : -1;
  });
}

bool ItemText(const CWnd* w, int nIndex, CString& out) {
  bool ok = false;
  out = OnGui([&]() -> CString {
    auto* c = ItemsOf(w);
    if (!Valid(c, nIndex)) return CString();
    ok = true;
    return FromWx(c->GetString(static_cast<unsigned>(nIndex)));
  });
  return ok;
}

int CopyItemText(const CWnd* w, int nIndex, LPTSTR buffer) {
  CString s;
  if (!ItemText(w, nIndex, s)) return -1;
  if (buffer) wcscpy(buffer, s.GetString());
  return s.GetLength();
}

int ItemTextLength(const CWnd* w, int nIndex) {
  CString s;
  return ItemText(w, nIndex, s) ? s.GetLength() : -1;
}

// The framework's prefix and exact searches: case-insensitive, from the item
// after start, wrapping round.
int FindItem(const CWnd* w, int start, LPCTSTR s, bool exact) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    if (!c || !s) return -1;
    int n = static_cast<int>(c->GetCount());
    CString want(s);
    for (int k = 0; k < n; ++k) {
      int i = start < 0 ? k : (start + 1 + k) % n;
      CString item = FromWx(c->GetString(static_cast<unsigned>(i)));
      if (exact ? item.CompareNoCase(want) == 0 : item.Left(want.GetLength()).CompareNoCase(want) == 0) return i;
    }
    return -1;
  });
}

DWORD_PTR ItemData(const CWnd* w, int nIndex) {
  return OnGui([&]() -> DWORD_PTR {
    auto* c = ItemsOf(w);
    if (!Valid(c, nIndex) || !c->HasClientUntypedData()) return 0;
    return reinterpret_cast<DWORD_PTR>(c->GetClientData(static_cast<unsigned>(nIndex)));
  });
}

int SetItemDataOf(const CWnd* w, int nIndex, DWORD_PTR d) {
  return OnGui([&]() -> int {
    auto* c = ItemsOf(w);
    if (!Valid(c, nIndex)) return -1;
    c->SetClientData(static_cast<unsigned>(nIndex), reinterpret_cast<void*>(d));
    return 0;
  });
}

}  // namespace

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_COMBOBOX, L"", dwStyle, rect, pParentWnd, nID);
}

int CComboBox::AddString(LPCTSTR s) { return AddItem(this, s); }
int CComboBox::InsertString(int nIndex, LPCTSTR s) { return InsertItem(this, nIndex, s); }
int CComboBox::DeleteString(UINT nIndex) { return DeleteItem(this, nIndex); }
void CComboBox::ResetContent() { ClearItems(this); }
int CComboBox::GetCount() const { return ItemCount(this); }
int CComboBox::GetCurSel() const { return Selection(this); }

int CComboBox::SetCurSel(int nSelect) {
  return OnGui([&]() -> int {
    auto* c = As<wxComboBox>(this);
    if (!c) return CB_ERR;
    if (nSelect < 0 || nSelect >= static_cast<int>(c->GetCount())) {
      c->SetSelection(wxNOT_FOUND);
      if ((m_hWnd->style & 3) != CBS_DROPDOWNLIST) c->ChangeValue(wxString());
      return CB_ERR;
    }
    c->SetSelection(nSelect);
    return nSelect;
  });
}

void CComboBox::GetLBText(int nIndex, CString& rString) const { ItemText(this, nIndex, rString); }
int CComboBox::GetLBText(int nIndex, LPTSTR lpszText) const { return CopyItemText(this, nIndex, lpszText); }
int CComboBox::GetLBTextLen(int nIndex) const { return ItemTextLength(this, nIndex); }
int CComboBox::FindString(int nStartAfter, LPCTSTR s) const { return FindItem(this, nStartAfter, s, false); }
int CComboBox::FindStringExact(int nIndexStart, LPCTSTR s) const { return FindItem(this, nIndexStart, s, true); }

int CComboBox::SelectString(int nStartAfter, LPCTSTR s) {
  int i = FindString(nStartAfter, s);
  return i < 0 ? CB_ERR : SetCurSel(i);
}

DWORD_PTR CComboBox::GetItemData(int nIndex) const { return ItemData(this, nIndex); }
int CComboBox::SetItemData(int nIndex, DWORD_PTR d) { return SetItemDataOf(this, nIndex, d); }

void CComboBox::ShowDropDown(BOOL bShowIt) {
  OnGui([&] {
    auto* c = As<wxComboBox>(this);
    if (!c) return;
    if (bShowIt) c->Popup();
    else c->Dismiss();
  });
}

BOOL CComboBox::GetDroppedState() const { return FALSE; }
int CComboBox::SetDroppedWidth(UINT nWidth) { return static_cast<int>(nWidth); }

BOOL CComboBox::LimitText(int nMaxChars) {
  return OnGui([&]() -> BOOL {
    auto* c = As<wxComboBox>(this);
    if (!c) return FALSE;
    c->SetMaxLength(static_cast<unsigned long>(nMaxChars));
    return TRUE;
  });
}

BOOL CComboBox::SetEditSel(int nStartChar, int nEndChar) {
  return OnGui([&]() -> BOOL {
    auto* c = As<wxComboBox>(this);
    if (!c) return FALSE;
    c->SetSelection(nStartChar, nEndChar < 0 ? c->GetLastPosition() : nEndChar);
    return TRUE;
  });
}

// ---- list box

BOOL CListBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_LISTBOX, L"", dwStyle, rect, pParentWnd, nID);
}

int CListBox::AddString(LPCTSTR s) { return AddItem(this, s); }
int CListBox::InsertString(int nIndex, LPCTSTR s) {
  return InsertItem(this, nIndex < 0 ? ItemCount(this) : nIndex, s);
}
int CListBox::DeleteString(UINT nIndex) { return DeleteItem(this, nIndex); }
void CListBox::ResetContent() { ClearItems(this); }
int CListBox::GetCount() const { return ItemCount(this); }
int CListBox::GetCurSel() const { return Selection(this); }
void CListBox::GetText(int nIndex, CString& rString) const { ItemText(this, nIndex, rString); }
int CListBox::GetText(int nIndex, LPTSTR lpszBuffer) const { return CopyItemText(this, nIndex, lpszBuffer); }
int CListBox::GetTextLen(int nIndex) const { return ItemTextLength(this, nIndex); }
int CListBox::FindString(int nStartAfter, LPCTSTR s) const { return FindItem(this, nStartAfter, s, false); }
int CListBox::FindStringExact(int nIndexStart, LPCTSTR s) const { return FindItem(this, nIndexStart, s, true); }
DWORD_PTR CListBox::GetItemData(int nIndex) const { return ItemData(this, nIndex); }
int CListBox::SetItemData(int nIndex, DWORD_PTR d) { return SetItemDataOf(this, nIndex, d); }

int CListBox::SetCurSel(int nSelect) {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l) return LB_ERR;
    if (nSelect < 0 || nSelect >= static_cast<int>(l->GetCount())) {
      l->SetSelection(wxNOT_FOUND);
      return nSelect == -1 ? 0 : LB_ERR;
    }
    l->SetSelection(nSelect);
    return 0;
  });
}

int CListBox::GetSel(int nIndex) const {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l || nIndex < 0 || nIndex >= static_cast<int>(l->GetCount())) return LB_ERR;
    return l->IsSelected(nIndex) ? 1 : 0;
  });
}

int CListBox::SetSel(int nIndex, BOOL bSelect) {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l) return LB_ERR;
    if (nIndex == -1) {
      for (unsigned i = 0; i < l->GetCount(); ++i) bSelect ? l->SetSelection(static_cast<int>(i)) : l->Deselect(static_cast<int>(i));
      return 0;
    }
    if (nIndex < 0 || nIndex >= static_cast<int>(l->GetCount())) return LB_ERR;
    if (bSelect) l->SetSelection(nIndex);
    else l->Deselect(nIndex);
    return 0;
  });
}

int CListBox::GetSelCount() const {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l) return LB_ERR;
    wxArrayInt sel;
    return l->GetSelections(sel);
  });
}

int CListBox::GetSelItems(int nMaxItems, LPINT rgIndex) const {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l) return LB_ERR;
    wxArrayInt sel;
    int n = std::min<int>(l->GetSelections(sel), nMaxItems);
    for (int i = 0; i < n; ++i) rgIndex[i] = sel[static_cast<size_t>(i)];
    return n;
  });
}

int CListBox::SelectString(int nStartAfter, LPCTSTR s) {
  int i = FindString(nStartAfter, s);
  if (i < 0) return LB_ERR;
  SetCurSel(i);
  return i;
}

int CListBox::GetTopIndex() const {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    return l ? l->GetTopItem() : LB_ERR;
  });
}

int CListBox::SetTopIndex(int nIndex) {
  return OnGui([&]() -> int {
    auto* l = As<wxListBox>(this);
    if (!l || nIndex < 0 || nIndex >= static_cast<int>(l->GetCount())) return LB_ERR;
    l->SetFirstItem(nIndex);
    return 0;
  });
}

// ---------------------------------------------------------------- progress bar
// The range, position and step live with the window (props), so any object
// attached to it sees the same state; the gauge shows position - lower.

namespace {

struct Progress {
  int lo, hi, pos, step;
};

Progress ReadProgress(HWND h) {
  auto get = [&](const char* k, int d) {
    auto it = h->props.find(k);
    return it == h->props.end() ? d : static_cast<int>(it->second);
  };
  return {get("pb.lo", 0), get("pb.hi", 100), get("pb.pos", 0), get("pb.step", 10)};
}

void WriteProgress(HWND h, const Progress& p) {
  h->props["pb.lo"] = p.lo;
  h->props["pb.hi"] = p.hi;
  h->props["pb.pos"] = p.pos;
  h->props["pb.step"] = p.step;
  if (auto* g = wxDynamicCast(h->wx, wxGauge)) {
    long long span = static_cast<long long>(p.hi) - p.lo;
    // The gauge counts in int: scale a 32-bit range down to what it holds.
    long long scale = span > 1000000 ? span / 1000000 + 1 : 1;
    g->SetRange(static_cast<int>(std::max<long long>(1, span / scale)));
    g->SetValue(static_cast<int>((static_cast<long long>(p.pos) - p.lo) / scale));
  }
}

// Runs op on the window's state and returns its result (0 when there is no window).
template <typename Op>
int WithProgress(const CWnd* w, Op op) {
  return OnGui([&]() -> int {
    HWND h = w->m_hWnd;
    if (!IsLive(h)) return 0;
    Progress p = ReadProgress(h);
    int r = op(p);
    WriteProgress(h, p);
    return r;
  });
}

int Clamp(const Progress& p, long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::min(p.lo, p.hi), std::max(p.lo, p.hi)));
}

void SetProgressRange(const CWnd* w, int lo, int hi) {
  WithProgress(w, [&](Progress& p) {
    p.lo = lo;
    p.hi = hi;
    p.pos = Clamp(p, p.pos);
    return 0;
  });
}

}  // namespace

void mfc::detail::RegisterProgressControl() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    return new wxGauge(p, id, 100, pos, size, (style & PBS_VERTICAL) ? wxGA_VERTICAL : wxGA_HORIZONTAL);
  };
  k.bind = [](HWND) {};
  k.object = [] { return std::make_unique<CProgressCtrl>(); };
  RegisterControlKind(PROGRESS_CLASS, k);
}

IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)

BOOL CProgressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, PROGRESS_CLASS, L"", dwStyle, rect, pParentWnd, nID);
}
void CProgressCtrl::SetRange(short nLower, short nUpper) { SetProgressRange(this, nLower, nUpper); }
void CProgressCtrl::SetRange32(int nLower, int nUpper) { SetProgressRange(this, nLower, nUpper); }
void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
  nLower = WithProgress(this, [](Progress& p) { return p.lo; });
  nUpper = WithProgress(this, [](Progress& p) { return p.hi; });
}
int CProgressCtrl::GetPos() const {
  return WithProgress(this, [](Progress& p) { return p.pos; });
}
int CProgressCtrl::SetPos(int nPos) {
  return WithProgress(this, [&](Progress& p) { return std::exchange(p.pos, Clamp(p, nPos)); });
}
int CProgressCtrl::OffsetPos(int nPos) {
  return WithProgress(this, [&](Progress& p) { return std::exchange(p.pos, Clamp(p, static_cast<long long>(p.pos) + nPos)); });
}
int CProgressCtrl::SetStep(int nStep) {
  return WithProgress(this, [&](Progress& p) { return std::exchange(p.step, nStep); });
}
int CProgressCtrl::GetStep() const {
  return WithProgress(this, [](Progress& p) { return p.step; });
}
int CProgressCtrl::StepIt() {
  return WithProgress(this, [](Progress& p) {
    long long next = static_cast<long long>(p.pos) + p.step;
    if (next > std::max(p.lo, p.hi)) next = p.lo;
    else if (next < std::min(p.lo, p.hi)) next = p.hi;
    return std::exchange(p.pos, static_cast<int>(next));
  });
}
