// The standard controls: their wx peers by window class, the notifications
// they send their parent, and the control classes' operations.
#include <dlfcn.h>

#include <algorithm>
#include <cwctype>
#include <map>
#include <utility>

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
#include <wx/utils.h>
#include <wx/tglbtn.h>
#include <wx/vlbox.h>

#include <afxcmn.h>
#include "mfc_impl.h"

using namespace mfc::detail;

// Ties window class names to wx widgets and implements the MFC control classes on top of them.
// RegisterStandardControls fills a table of recipes; CreateControl looks a class up there, builds
// the widget and binds its events, which then reach the parent as notification codes. The class
// methods go the other way, from an MFC call to the widget, and DefWindowProc sends control
// messages to the same methods. State that the widget does not keep lives in the handle's props
// under string keys, shared by event handlers and methods. Event handlers test IsLive before they
// touch a handle, since a notification can destroy the window.
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CScrollBar, CWnd)

namespace mfc::detail {
namespace {

// Makes the table key, so that a class is found however the caller spells it: "BUTTON" and
// "Button" both become "button". Register and lookup must both pass through here.
std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return r;
}

// A function-local static is built on first use, so registration does not depend on the order in
// which static objects are set up. The key is the lower-case name; the pair holds the name as
// registered and the recipe.
std::map<std::wstring, std::pair<std::wstring, ControlKind>>& Kinds() {
  static std::map<std::wstring, std::pair<std::wstring, ControlKind>> k;
  return k;
}

// The first match wins, so a control with both WS_EX_CLIENTEDGE and WS_BORDER gets the sunken edge
// alone. A result of 0 leaves the border to the toolkit's default; RegisterEdit and the panel
// statics replace that 0 with a choice of their own.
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
  // Taken once at binding and given to IsLive with the handle later, so that the check concerns
  // this very window and not just a pointer value.
  uint64_t serial = h->serial;
  h->wx->Bind(type, [h, serial, msg, pack](Ev& ev) {
    CWnd* w = IsLive(h, serial) ? CWnd::FromHandlePermanent(h) : nullptr;
    // The object is looked up at each event, not at binding, because a CWnd may be attached or
    // detached during the control's life. With no object or no handler for the message, Skip()
    // lets the widget act as if nothing were bound.
    if (!w || !HasHandler(w, msg)) {
      ev.Skip();
      return;
    }
    WPARAM wp = 0;
    LPARAM lp = 0;
    pack(ev, wp, lp);
    // Stays false unless the handler calls Default(); the event is then not skipped and the widget
    // never sees the press or key. After Dispatch only this local and the event are used, not the
    // handle, as the handler may have destroyed the window.
    bool dflt = false;
    Guarded([&] { Dispatch(h, msg, wp, lp, &dflt); });
    if (dflt) ev.Skip();
  });
}

void BindRawInput(HWND h) {
  auto mouse = [](wxMouseEvent& ev, WPARAM& wp, LPARAM& lp) {
    // Builds the key flags of a mouse message: the left button held with Shift gives MK_LBUTTON |
    // MK_SHIFT, which is 1 | 4 = 5. The position goes into lParam with x in the low word and y in
    // the high one, so (10, 20) becomes 0x0014000A.
    wp = (ev.LeftIsDown() ? MK_LBUTTON : 0) | (ev.RightIsDown() ? MK_RBUTTON : 0) | (ev.ShiftDown() ? MK_SHIFT : 0) |
         (ev.ControlDown() ? MK_CONTROL : 0);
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
    // The low word of a key message's lParam is the repeat count, here one key per event.
    lp = 1;
  };
  Raw<wxKeyEvent>(h, wxEVT_KEY_DOWN, WM_KEYDOWN, key);
  Raw<wxKeyEvent>(h, wxEVT_KEY_UP, WM_KEYUP, key);
}

// The codes are parameters because each class has its own pair (BN_, CBN_). Skip() comes before
// the notice, so the toolkit's focus handling goes on whatever the parent does in its handler.
void BindFocus(HWND h, UINT setCode, UINT killCode) {
  h->wx->Bind(wxEVT_SET_FOCUS, [h, setCode](wxFocusEvent& ev) {
    ev.Skip();
    if (IsLive(h)) Guarded([&] { NotifyParent(h, setCode); });
  });
  h->wx->Bind(wxEVT_KILL_FOCUS, [h, killCode](wxFocusEvent& ev) {
    ev.Skip();
    if (!IsLive(h)) return;
    // FocusGaining names the window that takes the focus for as long as the kill-focus notice
    // runs. The old value is put back afterwards because a handler may move the focus itself and
    // so nest one such notice in another.
    HWND saved = FocusGaining();
    FocusGaining() = HandleOf(ev.GetWindow());
    Guarded([&] { NotifyParent(h, killCode); });
    FocusGaining() = saved;
  });
}

// An edit's focus notices. A selection that the program sets while the edit
// takes the focus (in its EN_SETFOCUS handler, or after SetFocus gave it the
// focus and before the focus came) is set again once the toolkit is done
// with the event that brought the focus: the toolkit's own focus-in and
// click handling come after the handlers and would put the caret where the
// click was, or at the front of a text set meanwhile.
void BindEditFocus(HWND h) {
  // Sets the kept selection again once the toolkit is done with what is
  // being handled now.
  auto keep = [h] {
    const uint64_t serial = h->serial;
    // Until then a selection the program sets is the one kept.
    h->props["edit.keepPending"] = 1;
    // CallAfter runs from the event loop, so by then the edit may be gone or the focus may have
    // moved on; both are checked. The selection is read from props at that moment and not captured
    // here, so the last one recorded by SetSel is the one applied.
    h->wx->CallAfter([h, serial] {
      if (!IsLive(h, serial)) return;
      h->props.erase("edit.keepPending");
      if (wxWindow::FindFocus() != h->wx) return;
      auto* t = dynamic_cast<wxTextCtrl*>(h->wx);
      if (!t) return;
      // The text may have changed since the selection was recorded, so both ends are cut to its
      // present end. A stored end of -1 means "to the end": 0 and -1 recorded over 5 characters
      // select 0 to 8 if the text has since grown to 8.
      const long last = t->GetLastPosition();
      const long from = std::min<long>(static_cast<long>(h->props["edit.selFrom"]), last);
      const long to =
          h->props["edit.selTo"] < 0 ? last : std::min<long>(static_cast<long>(h->props["edit.selTo"]), last);
      t->SetSelection(from, to);
    });
  };
  h->wx->Bind(wxEVT_SET_FOCUS, [h, keep](wxFocusEvent& ev) {
    ev.Skip();
    if (!IsLive(h)) return;
    // Up only while the EN_SETFOCUS handler runs. SetSel reads it to tell a selection set inside
    // the handler from one set outside it.
    h->props["edit.taking"] = 1;
    Guarded([&] { NotifyParent(h, EN_SETFOCUS); });
    // The handler may have destroyed the edit, so props must not be touched before this second
    // check.
    if (!IsLive(h)) return;
    h->props.erase("edit.taking");
    h->props.erase("edit.focusAsked");
    h->props.erase("edit.selAsked");
    // erase returns the number of entries removed: 0 means no selection was recorded, and the
    // toolkit's own caret placement then stands. Otherwise the mark is used up here and keep()
    // posts the work.
    if (!h->props.erase("edit.selKept")) return;
    keep();
  });
  h->wx->Bind(wxEVT_KILL_FOCUS, [h](wxFocusEvent& ev) {
    ev.Skip();
    if (!IsLive(h)) return;
    HWND saved = FocusGaining();
    FocusGaining() = HandleOf(ev.GetWindow());
    Guarded([&] { NotifyParent(h, EN_KILLFOCUS); });
    FocusGaining() = saved;
  });
}

// The type is a number in the low bits, not a set of flags: BS_CHECKBOX is 2 and BS_AUTOCHECKBOX
// is 3. It must be masked out and compared with ==, never tested bit by bit.
UINT ButtonType(DWORD style) { return style & BS_TYPEMASK; }
bool IsCheckType(UINT t) { return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE; }
bool IsRadioType(UINT t) { return t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON; }
bool IsThreeState(UINT t) { return t == BS_3STATE || t == BS_AUTO3STATE; }

// The layer's own record of the check state. The widget can't be asked in a click handler, because
// it has already toggled itself when the event arrives. No entry means the box was never set and
// counts as unchecked.
int StoredCheck(HWND h) {
  auto it = h->props.find("btn.check");
  return it == h->props.end() ? BST_UNCHECKED : static_cast<int>(it->second);
}

// Changes the record and the widget together; setting one alone would make the next click start
// from a wrong state. Setting a wx value from code raises no click event, so this does not run the
// toggle handler again.
void ShowCheck(HWND h, int state) {
  h->props["btn.check"] = state;
  if (auto* c = dynamic_cast<wxCheckBox*>(h->wx)) {
    // The three-state setter is for boxes created with wxCHK_3STATE; the others take a plain on or
    // off.
    if (c->Is3State())
      c->Set3StateValue(state == BST_CHECKED         ? wxCHK_CHECKED
                        : state == BST_INDETERMINATE ? wxCHK_UNDETERMINED
                                                     : wxCHK_UNCHECKED);
    else c->SetValue(state != BST_UNCHECKED);
  } else if (auto* g = dynamic_cast<wxToggleButton*>(h->wx)) {
    g->SetValue(state != BST_UNCHECKED);
  }
}

// A radio button without WS_GROUP belongs to the group of the radio button
// before it, unless a control with WS_GROUP came between them.
bool StartsRadioGroup(wxWindow* parent, DWORD style) {
  if (style & WS_GROUP) return true;
  // The new button is not yet a child of the parent, so the last child is the control just before
  // it and the walk goes backwards from there.
  const wxWindowList& kids = parent->GetChildren();
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
    HWND k = HandleOf(*it);
    // Children without a handle and top-level windows are not part of the dialog's control order,
    // so they neither join nor end a group.
    if (!k || k->topLevel) continue;
    // This test must come before the WS_GROUP test: the first radio button of a group carries
    // WS_GROUP itself, and a button after it has to join it. With radio A (WS_GROUP), radio B, an
    // edit with WS_GROUP and then radio C, B finds A and joins, while C meets the edit first and
    // starts a new group.
    if (k->cls == WC_BUTTON && IsRadioType(ButtonType(k->style))) return false;
    if (k->style & WS_GROUP) return true;
  }
  return true;
}

// A picture static names its bitmap or icon resource by number ("#347" or "347").
bool ResourceIdFromText(const wxString& text, unsigned long* id) {
  wxString t = text;
  if (t.StartsWith("#")) t = t.Mid(1);
  // A lone "#" or an empty text fails, and so does text that is not a number as a whole, so an
  // ordinary caption is not taken for a resource.
  return !t.empty() && t.ToULong(id);
}

// The bitmap is loaded into the caller's holder, which must outlive the use of the returned
// pointer. Null when the text is no number or the resource does not load.
const wxBitmap* ResourceBitmapFromText(const wxString& text, CBitmap& holder) {
  unsigned long id = 0;
  if (!ResourceIdFromText(text, &id) || !holder.LoadBitmap(static_cast<UINT>(id))) return nullptr;
  return BitmapOf(static_cast<HBITMAP>(holder.m_hObject));
}

const wxBitmap* ResourceIconFromText(const wxString& text) {
  unsigned long id = 0;
  // MAKEINTRESOURCE keeps 16 bits, so a larger number would silently name another icon: 65883
  // would turn into 347.
  if (!ResourceIdFromText(text, &id) || id > 0xFFFF) return nullptr;
  return IconOf(::LoadIconW(nullptr, MAKEINTRESOURCEW(id)));
}

void RegisterButton() {
  ControlKind k;
  // Picks the widget by button type. Check and radio types are tested first, since they read style
  // bits of their own, and whatever type is left over becomes an ordinary push button.
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    UINT t = ButtonType(style);
    long b = BorderFlags(style, ex);
    if (IsCheckType(t)) {
      // A push-like check box looks like a button that stays down, hence the toggle button;
      // ShowCheck and GetCheck therefore handle that widget as well as wxCheckBox.
      if (style & BS_PUSHLIKE) return new wxToggleButton(p, id, text, pos, size, b);
      long f = b | ((style & BS_LEFTTEXT) ? wxALIGN_RIGHT : 0);
      if (IsThreeState(t)) f |= wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER;
      return new wxCheckBox(p, id, text, pos, size, f);
    }
    if (IsRadioType(t))
      return new wxRadioButton(p, id, text, pos, size, b | (StartsRadioGroup(p, style) ? wxRB_GROUP : 0));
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
        // The state follows the system's rule, whatever the toolkit did: an
        // automatic box goes to its next state (unchecked, checked, then
        // indeterminate for three states), a plain one is left to the program.
        int before = StoredCheck(h);
        // An automatic two-state box flips between 0 and 1; a three-state one goes 0, 1, 2 and
        // back, as (2 + 1) % 3 = 0. For the plain types the state stays as it was, and ShowCheck
        // then undoes the toggle that the toolkit has already made.
        int after = before;
        if (t == BS_AUTOCHECKBOX) after = before == BST_UNCHECKED ? BST_CHECKED : BST_UNCHECKED;
        else if (t == BS_AUTO3STATE) after = (before + 1) % 3;
        ShowCheck(h, after);
        // Sent after ShowCheck, so a parent that calls GetCheck in its BN_CLICKED handler reads
        // the new state.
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
    // Focus notices are sent only to parents that asked for them with BS_NOTIFY; BN_CLICKED needs
    // no such style.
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
    // Like the button type, the static type is a number under a mask, so it can drive a switch.
    // The cases that return build a widget without text; the text types fall through to the label
    // below.
    DWORD t = style & SS_TYPEMASK;
    long b = BorderFlags(style, ex) | ((style & SS_SUNKEN) ? wxBORDER_SUNKEN : 0);
    switch (t) {
      case SS_ETCHEDHORZ:
        return new wxStaticLine(p, id, pos, size, wxLI_HORIZONTAL);
      case SS_ETCHEDVERT:
        return new wxStaticLine(p, id, pos, size, wxLI_VERTICAL);
      case SS_BITMAP:
      case SS_ICON: {
        // Lives until the end of this block. The widget takes its own reference to the picture
        // when it is built, so the holder may go afterwards. A picture that is not found gives an
        // empty bitmap, and the control is still created.
        CBitmap picture;
        const wxBitmap* bmp = t == SS_BITMAP ? ResourceBitmapFromText(text, picture) : ResourceIconFromText(text);
        return new wxStaticBitmap(p, id, bmp ? *bmp : wxBitmap(), pos, size, b);
      }
      case SS_BLACKRECT:
      case SS_GRAYRECT:
      case SS_WHITERECT:
      case SS_BLACKFRAME:
      case SS_ETCHEDFRAME:
      case SS_OWNERDRAW:
        return new wxPanel(p, id, pos, size, b ? b : static_cast<long>(wxBORDER_SIMPLE));
      default:
        break;
    }
    // Keeps the size given by the template; without it wx would resize the label to fit each new
    // text and upset the layout and the alignment.
    long f = b | wxST_NO_AUTORESIZE;
    if (t == SS_CENTER) f |= wxALIGN_CENTRE_HORIZONTAL;
    else if (t == SS_RIGHT) f |= wxALIGN_RIGHT;
    // The ellipsis styles are values of a two-bit field: SS_ENDELLIPSIS is 0x4000, SS_PATHELLIPSIS
    // 0x8000 and SS_WORDELLIPSIS 0xC000, the full mask. The field has to be masked and compared,
    // as a single-bit test would match two of them.
    if ((style & SS_WORDELLIPSIS) == SS_ENDELLIPSIS) f |= wxST_ELLIPSIZE_END;
    else if ((style & SS_WORDELLIPSIS) == SS_PATHELLIPSIS) f |= wxST_ELLIPSIZE_MIDDLE;
    // Created empty because the constructor would read "&" as a mnemonic mark. With SS_NOPREFIX,
    // SetLabelText shows "R&D" as written; otherwise SetLabel shows "RD" with the D underlined.
    auto* st = new wxStaticText(p, id, wxString(), pos, size, f);
    if (style & SS_NOPREFIX) st->SetLabelText(text);
    else st->SetLabel(text);
    return st;
  };
  k.bind = [](HWND h) {
    // Without SS_NOTIFY a static stays silent, and no handlers are bound at all.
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

// The style bits are parameters because edits and combo boxes use different ones for the same
// wish. Upper case wins if both are set, and without either the character comes back unchanged.
wchar_t CaseOf(DWORD style, DWORD upper, DWORD lower, wchar_t c) {
  if (style & upper) return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  if (style & lower) return static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return c;
}

void RegisterEdit() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD ex, const wxString& text, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long f = BorderFlags(style, ex);
    // An edit without border styles must have no border, while 0 would let the toolkit draw its
    // usual one.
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
      // One toolkit event gives both notices, in the system's order. They are sent for changes
      // made by the program through the widget too, as long as the call used raises a text event.
      Guarded([&] {
        NotifyParent(h, EN_UPDATE);
        NotifyParent(h, EN_CHANGE);
      });
    });
    h->wx->Bind(wxEVT_TEXT_MAXLEN, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, EN_MAXTEXT); });
    });
    BindEditFocus(h);
    // Characters: the subclass's WM_CHAR handler first, then the edit's own
    // rules (numbers only, case, the limit of a multi-line edit).
    h->wx->Bind(wxEVT_CHAR, [h](wxKeyEvent& ev) {
      if (!IsLive(h)) return;
      wxChar ch = ev.GetUnicodeKey();
      // Function keys have no character, and Ctrl or Alt combinations are shortcuts; they go
      // straight to the toolkit and never reach the WM_CHAR handler.
      if (ch == WXK_NONE || ev.ControlDown() || ev.AltDown()) {
        ev.Skip();
        return;
      }
      CWnd* w = CWnd::FromHandlePermanent(h);
      if (w && HasHandler(w, WM_CHAR)) {
        bool dflt = false;
        Guarded([&] { Dispatch(h, WM_CHAR, static_cast<WPARAM>(ch), 1, &dflt); });
        // Without Default() the character is swallowed. The handler may also have destroyed the
        // edit, so the handle is checked again before the rules below use it.
        if (!dflt || !IsLive(h)) return;
      }
      auto* t = static_cast<wxTextCtrl*>(h->wx);
      // Control characters such as Backspace (8) and Enter (13) pass on before the rules, so a
      // number-only or full edit can still be corrected.
      if (ch < 32) {
        ev.Skip();
        return;
      }
      if (!t->IsEditable()) return;  // a read-only edit takes no characters
      if ((h->style & ES_NUMBER) && !(ch >= '0' && ch <= '9')) {
        wxBell();
        return;
      }
      // The limit of a single-line edit is kept by the toolkit through SetMaxLength, so only
      // multi-line edits are counted here; a limit of 0 means none. Selected text is about to be
      // replaced and does not count: with a limit of 10, ten characters and three of them
      // selected, 7 remain and the new one is accepted.
      if (t->IsMultiLine() && h->limitText) {
        long from = 0, to = 0;
        t->GetSelection(&from, &to);
        if (static_cast<UINT>(t->GetValue().length() - static_cast<size_t>(to - from)) >= h->limitText) {
          Guarded([&] { NotifyParent(h, EN_MAXTEXT); });
          return;
        }
      }
      if (h->style & (ES_UPPERCASE | ES_LOWERCASE)) {
        // Inserts the converted character in place of the selection. The event is not skipped, or
        // the toolkit would add the character as typed as well.
        t->WriteText(wxString(CaseOf(h->style, ES_UPPERCASE, ES_LOWERCASE, static_cast<wchar_t>(ch))));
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
    // The low two bits hold a number: CBS_SIMPLE 1, CBS_DROPDOWN 2, CBS_DROPDOWNLIST 3. Testing
    // one bit would take a drop-down list for one of the others, hence the mask and comparison
    // here and in the methods below.
    if ((style & 3) == CBS_DROPDOWNLIST) f |= wxCB_READONLY;
    else if ((style & 3) == CBS_SIMPLE) f |= wxCB_SIMPLE;
    // Sorting (CBS_SORT) is the layer's own: case-insensitive, as the system sorts.
    // The template's height is that of the opened list; the field keeps its own.
    return new wxComboBox(p, id, (style & 3) == CBS_DROPDOWNLIST ? wxString() : text, pos, wxSize(size.x, -1), 0,
                          nullptr, f);
  };
  k.bind = [](HWND h) {
    h->wx->Bind(wxEVT_COMBOBOX, [h](wxCommandEvent&) {
      if (IsLive(h)) Guarded([&] { NotifyParent(h, CBN_SELCHANGE); });
    });
    h->wx->Bind(wxEVT_COMBOBOX_DROPDOWN, [h](wxCommandEvent&) {
      if (!IsLive(h)) return;
      // Set before the notice, so that GetDroppedState already answers TRUE inside the
      // CBN_DROPDOWN handler.
      h->props["cb.dropped"] = 1;
      Guarded([&] { NotifyParent(h, CBN_DROPDOWN); });
    });
    // The toolkit reports the list's closing before it sets the item the
    // user chose in it; the notice waits until that is done, so that the
    // parent reads the new selection at CBN_CLOSEUP, as the system's list
    // gives it. A list closed by ShowDropDown notifies at once.
    h->wx->Bind(wxEVT_COMBOBOX_CLOSEUP, [h](wxCommandEvent&) {
      if (!IsLive(h)) return;
      h->props["cb.dropped"] = 0;
      // ShowDropDown raises this flag around its call to Dismiss. An absent key reads as 0, which
      // means that the user closed the list.
      if (h->props["cb.dismissing"]) {
        Guarded([&] { NotifyParent(h, CBN_CLOSEUP); });
        return;
      }
      h->wx->CallAfter([h] {
        if (IsLive(h)) Guarded([&] { NotifyParent(h, CBN_CLOSEUP); });
      });
    });
    // A drop-down list has no edit field, so it gets neither the edit notices nor the case
    // conversion of typed characters.
    if ((h->style & 3) != CBS_DROPDOWNLIST) {
      h->wx->Bind(wxEVT_TEXT, [h](wxCommandEvent&) {
        if (!IsLive(h)) return;
        Guarded([&] {
          NotifyParent(h, CBN_EDITUPDATE);
          NotifyParent(h, CBN_EDITCHANGE);
        });
      });
      if (h->style & (CBS_UPPERCASE | CBS_LOWERCASE))
        h->wx->Bind(wxEVT_CHAR, [h](wxKeyEvent& ev) {
          wxChar ch = ev.GetUnicodeKey();
          if (!IsLive(h) || ch == WXK_NONE || ch < 32 || ev.ControlDown() || ev.AltDown()) {
            ev.Skip();
            return;
          }
          static_cast<wxComboBox*>(h->wx)->WriteText(
              wxString(CaseOf(h->style, CBS_UPPERCASE, CBS_LOWERCASE, static_cast<wchar_t>(ch))));
        });
    }
    BindFocus(h, CBN_SETFOCUS, CBN_KILLFOCUS);
  };
  k.object = [] { return std::make_unique<CComboBox>(); };
  k.ctlColor = CTLCOLOR_EDIT;
  RegisterControlKind(WC_COMBOBOX, k);
}

void RegisterScrollBar() {
  ControlKind k;
  k.create = [](wxWindow* p, int id, DWORD style, DWORD, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    return new wxScrollBar(p, id, pos, size, (style & 1) ? wxSB_VERTICAL : wxSB_HORIZONTAL);
  };
  // Nothing to wire, but CreateControl calls bind without testing it, so an empty one is given.
  k.bind = [](HWND) {};
  k.object = [] { return std::make_unique<CScrollBar>(); };
  k.ctlColor = CTLCOLOR_SCROLLBAR;
  RegisterControlKind(WC_SCROLLBAR, k);
}

}  // namespace

// Registering a class a second time replaces its recipe. The name is kept as given, beside the
// lower-case key, for CreateControl to put on the handle.
void RegisterControlKind(const std::wstring& cls, ControlKind kind) { Kinds()[Lower(cls)] = {cls, std::move(kind)}; }

// The pointer leads into the table and is not to be freed. It stays good while further classes are
// added, because a std::map does not move its entries. Null for an unknown class.
const ControlKind* FindControlKind(const std::wstring& cls) {
  auto it = Kinds().find(Lower(cls));
  return it == Kinds().end() ? nullptr : &it->second.second;
}

// A class that is unknown, or whose recipe makes no object, gets a plain CWnd, so the result is
// never null.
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
  // The handle keeps the program's id even where the widget was given wxID_ANY. It also gets the
  // class name as registered, not as the caller wrote it, so comparisons such as the WC_BUTTON
  // test in StartsRadioGroup hold for any spelling.
  HWND h = NewHandle(w, Kinds()[Lower(cls)].first.c_str(), id, style | WS_CHILD, exStyle);
  // Raised for the whole set-up and lowered only when the handlers are bound, so that hiding and
  // disabling do not count as notices for the parent.
  h->notifySuppressed = true;
  // wx creates child windows shown, so a control without WS_VISIBLE has to be hidden explicitly.
  if (!(style & WS_VISIBLE)) w->Hide();
  if (style & WS_DISABLED) w->Disable();
  k->bind(h);
  // Must come after bind: wx runs the handlers bound last first. So a subclass's WM_LBUTTONUP
  // handler on a static runs before the handler that sends STN_CLICKED, and can hold the click
  // back by not calling Default().
  BindRawInput(h);
  h->notifySuppressed = false;
  return h;
}

void RegisterStandardControls() {
  // Later calls return at once, so a recipe that was replaced after the first call is not
  // overwritten with the standard one.
  static bool done = false;
  if (done) return;
  done = true;
  RegisterButton();
  RegisterStatic();
  RegisterEdit();
  RegisterComboBox();
  RegisterListBoxControl();
  RegisterScrollBar();
  RegisterProgressControl();
  RegisterCommonControls();
}

}  // namespace mfc::detail

// ---------------------------------------------------------------- control classes

namespace {

BOOL CreateAs(CWnd* self, const wchar_t* cls, LPCTSTR text, DWORD style, const RECT& r, CWnd* parent, UINT id) {
  return OnGui([&]() -> BOOL {
    // Fails for an object that already has a window, which Attach would otherwise lose, and for a
    // missing or dead parent.
    if (self->m_hWnd || !parent || !IsLive(parent->m_hWnd)) return FALSE;
    // RECT holds edges while wxRect wants a size: (10, 20, 110, 45) becomes position 10, 20 with
    // width 100 and height 25.
    HWND h = CreateControl(parent->m_hWnd, cls, static_cast<int>(id), style, 0, text,
                           wxRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
    return h ? self->Attach(h) : FALSE;
  });
}

// Handles kept by a window (the picture of a static or button).
template <typename H>
H Swap(HWND h, const char* key, H value) {
  // A missing key is created as 0, so the first call returns a null handle. Nothing is deleted
  // here: the previous picture goes back to the caller, who is still answerable for it.
  auto& slot = h->props[key];
  return reinterpret_cast<H>(std::exchange(slot, reinterpret_cast<intptr_t>(value)));
}

template <typename H>
H Kept(HWND h, const char* key) {
  // Uses find and not [], so that asking for a picture leaves no empty entry behind.
  auto it = h->props.find(key);
  return it == h->props.end() ? nullptr : reinterpret_cast<H>(it->second);
}

}  // namespace

// ---- static

BOOL CStatic::Create(LPCTSTR lpszText, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_STATIC, lpszText, dwStyle, rect, pParentWnd, nID);
}

// The handle is recorded whatever the widget is, but shown only if the static was created as a
// picture. A null handle clears the picture.
HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) {
  return OnGui([&]() -> HBITMAP {
    if (!IsLive(m_hWnd)) return nullptr;
    HBITMAP old = Swap(m_hWnd, "st.bitmap", hBitmap);
    if (auto* sb = As<wxStaticBitmap>(this)) {
      const wxBitmap* b = BitmapOf(hBitmap);
      sb->SetBitmap(b ? *b : wxBitmap());
    }
    return old;
  });
}

HBITMAP CStatic::GetBitmap() const { return IsLive(m_hWnd) ? Kept<HBITMAP>(m_hWnd, "st.bitmap") : nullptr; }

// Icon and bitmap are recorded under separate keys but share one widget, so the one set last is
// the one seen.
HICON CStatic::SetIcon(HICON hIcon) {
  return OnGui([&]() -> HICON {
    if (!IsLive(m_hWnd)) return nullptr;
    HICON old = Swap(m_hWnd, "st.icon", hIcon);
    if (auto* sb = As<wxStaticBitmap>(this)) {
      const wxBitmap* b = IconOf(hIcon);
      sb->SetBitmap(b ? *b : wxBitmap());
    }
    return old;
  });
}

HICON CStatic::GetIcon() const { return IsLive(m_hWnd) ? Kept<HICON>(m_hWnd, "st.icon") : nullptr; }

// ---- button

BOOL CButton::Create(LPCTSTR lpszCaption, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_BUTTON, lpszCaption, dwStyle, rect, pParentWnd, nID);
}

// Reads the widget itself, which ShowCheck keeps equal to the stored state. A toggle button knows
// only up and down, and push buttons and group boxes always report unchecked.
int CButton::GetCheck() const {
  return OnGui([&]() -> int {
    if (auto* c = As<wxCheckBox>(this)) {
      switch (c->Get3StateValue()) {
        case wxCHK_CHECKED:
          return BST_CHECKED;
        case wxCHK_UNDETERMINED:
          return BST_INDETERMINATE;
        default:
          return BST_UNCHECKED;
      }
    }
    if (auto* r = As<wxRadioButton>(this)) return r->GetValue() ? BST_CHECKED : BST_UNCHECKED;
    if (auto* g = As<wxToggleButton>(this)) return g->GetValue() ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
  });
}

void CButton::SetCheck(int nCheck) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    if (As<wxCheckBox>(this) || As<wxToggleButton>(this)) {
      // A two-state box shows any state but unchecked as checked.
      bool three = IsThreeState(ButtonType(m_hWnd->style));
      int state = nCheck == BST_INDETERMINATE && three ? BST_INDETERMINATE : nCheck ? BST_CHECKED : BST_UNCHECKED;
      // Goes through ShowCheck and not straight to the widget, so that the next click starts from
      // the state set here.
      ShowCheck(m_hWnd, state);
    } else if (auto* r = As<wxRadioButton>(this)) {
      r->SetValue(nCheck == BST_CHECKED);
    }
  });
}

UINT CButton::GetState() const {
  // The check state fills the lowest two bits and the others are added above it: a checked box
  // with the focus gives BST_CHECKED | BST_FOCUS, or 1 | 8 = 9.
  UINT s = static_cast<UINT>(GetCheck());
  if (IsLive(m_hWnd) && m_hWnd->props.count("btn.pushed") && m_hWnd->props.at("btn.pushed")) s |= BST_PUSHED;
  if (::GetFocus() == m_hWnd) s |= BST_FOCUS;
  return s;
}

void CButton::SetState(BOOL bHighlight) {
  // Kept as a flag for GetState, which turns it into BST_PUSHED.
  if (IsLive(m_hWnd)) m_hWnd->props["btn.pushed"] = bHighlight ? 1 : 0;
}

UINT CButton::GetButtonStyle() const { return IsLive(m_hWnd) ? (m_hWnd->style & 0xFFFF) : 0; }

void CButton::SetButtonStyle(UINT nStyle, BOOL) {
  OnGui([&] {
    if (!IsLive(m_hWnd)) return;
    // Button styles use the low 16 bits and window styles the high ones, which must survive:
    // 0x50010000 with BS_DEFPUSHBUTTON (1) becomes 0x50010001.
    m_hWnd->style = (m_hWnd->style & ~0xFFFFu) | (nStyle & 0xFFFF);
    if (auto* b = As<wxButton>(this); b && ButtonType(nStyle) == BS_DEFPUSHBUTTON) b->SetDefault();
  });
}

HBITMAP CButton::SetBitmap(HBITMAP hBitmap) {
  return OnGui([&]() -> HBITMAP {
    if (!IsLive(m_hWnd)) return nullptr;
    HBITMAP old = Swap(m_hWnd, "btn.bitmap", hBitmap);
    const wxBitmap* b = BitmapOf(hBitmap);
    if (auto* btn = As<wxButton>(this)) btn->SetBitmap(b ? *b : wxBitmap());
    return old;
  });
}

HICON CButton::SetIcon(HICON hIcon) {
  return OnGui([&]() -> HICON {
    if (!IsLive(m_hWnd)) return nullptr;
    HICON old = Swap(m_hWnd, "btn.icon", hIcon);
    const wxBitmap* b = IconOf(hIcon);
    if (auto* btn = As<wxButton>(this)) btn->SetBitmap(b ? *b : wxBitmap());
    return old;
  });
}

// Sends the widget the event that a real click would raise, so the handlers bound at creation do
// the rest, the notice to the parent included. As for a user, a disabled or hidden button can't be
// clicked.
void CButton::Click_() {
  OnGui([&] {
    if (!IsLive(m_hWnd) || !m_hWnd->wx->IsEnabled() || !m_hWnd->wx->IsShown()) return;
    wxWindow* w = m_hWnd->wx;
    if (auto* c = dynamic_cast<wxCheckBox*>(w)) {
      // The box's own handler sets the state the click gives.
      wxCommandEvent ev(wxEVT_CHECKBOX, w->GetId());
      ev.SetEventObject(w);
      w->HandleWindowEvent(ev);
      (void)c;
    } else if (dynamic_cast<wxToggleButton*>(w)) {
      wxCommandEvent ev(wxEVT_TOGGLEBUTTON, w->GetId());
      ev.SetEventObject(w);
      w->HandleWindowEvent(ev);
    } else if (auto* r = dynamic_cast<wxRadioButton*>(w)) {
      // The radio handler only notifies, and a made-up event does not move the mark, so the button
      // is set first. A plain BS_RADIOBUTTON is left for the program to set.
      if (ButtonType(m_hWnd->style) == BS_AUTORADIOBUTTON) r->SetValue(true);
      wxCommandEvent ev(wxEVT_RADIOBUTTON, w->GetId());
      ev.SetEventObject(w);
      ev.SetInt(1);
      w->HandleWindowEvent(ev);
    } else if (dynamic_cast<wxButton*>(w)) {
      wxCommandEvent ev(wxEVT_BUTTON, w->GetId());
      ev.SetEventObject(w);
      w->HandleWindowEvent(ev);
    }
  });
}

// ---- edit

namespace {

// A multi-line edit counts a line end as two characters ("\r\n"); the
// toolkit counts one.
long ToWxPos(const wxString& text, long pos) {
  // Counts in the system's way until pos is reached. In "ab\ncd" system position 4 is the "c": a
  // and b make 2, the line end makes 4, and index 3 is returned. Position 3, inside the line end,
  // also gives 3, and one past the text gives its length.
  long win = 0;
  for (size_t i = 0; i < text.length(); ++i) {
    if (win >= pos) return static_cast<long>(i);
    win += text[i] == '\n' ? 2 : 1;
  }
  return static_cast<long>(text.length());
}

// The inverse of ToWxPos: in "ab\ncd" toolkit position 3 becomes 4. The two must change together,
// or GetSel would not return what SetSel was given.
long FromWxPos(const wxString& text, long pos) {
  long win = 0;
  for (size_t i = 0; i < text.length() && static_cast<long>(i) < pos; ++i) win += text[i] == '\n' ? 2 : 1;
  return win;
}

wxTextCtrl* EditOf(const CWnd* w) { return As<wxTextCtrl>(w); }

}  // namespace

BOOL CEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_EDIT, L"", dwStyle, rect, pParentWnd, nID);
}

void CEdit::SetLimitText(UINT nMax) {
  OnGui([&] {
    auto* t = EditOf(this);
    if (!t) return;
    // Recorded for both kinds of edit, since GetLimitText reads it here; for a multi-line edit the
    // wxEVT_CHAR handler enforces it on typed characters.
    m_hWnd->limitText = nMax;
    if (!t->IsMultiLine()) t->SetMaxLength(nMax);
  });
}

// A stored 0 means that no limit was set, and 30000 is reported in its place.
UINT CEdit::GetLimitText() const { return IsLive(m_hWnd) && m_hWnd->limitText ? m_hWnd->limitText : 30000; }

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL) {
  OnGui([&] {
    auto* t = EditOf(this);
    if (!t) return;
    if (nStartChar == -1) {
      t->SetInsertionPointEnd();  // no selection; the caret stays where text is appended
      return;
    }
    wxString text = t->GetValue();
    long last = t->GetLastPosition();
    // Both ends are cut to the text, and a negative end means the last position, so SetSel(0, -1)
    // selects everything. Only multi-line text holds line ends, so only there are positions
    // converted.
    long from = std::min<long>(t->IsMultiLine() ? ToWxPos(text, nStartChar) : nStartChar, last);
    long to = nEndChar < 0 ? last : std::min<long>(t->IsMultiLine() ? ToWxPos(text, nEndChar) : nEndChar, last);
    t->SetSelection(from, to);
    // Set while the edit takes the focus: kept through the toolkit's own
    // focus handling (BindEditFocus). One set after SetFocus, before the
    // focus came, stays the later one: the framework runs the focus
    // handlers inside SetFocus, before its caller goes on.
    auto& props = m_hWnd->props;
    // edit.selAsked marks a selection that was set outside the EN_SETFOCUS handler. If there is
    // one, a selection set inside the handler is still applied to the widget but not recorded, so
    // the outer one returns when the kept selection is set again.
    if (props.count("edit.taking") && props.count("edit.selAsked")) return;
    if (props.count("edit.taking") || props.count("edit.focusAsked") || props.count("edit.keepPending")) {
      props["edit.selKept"] = 1;
      props["edit.selFrom"] = from;
      // The open end is stored as -1 and not as a position, so it follows the text if that changes
      // before the selection is set again.
      props["edit.selTo"] = nEndChar < 0 ? -1 : to;
      if (!props.count("edit.taking")) props["edit.selAsked"] = 1;
    }
  });
}

// Without a widget both ends come back as 0. For a multi-line edit they are converted to the
// system's counting, so they can be handed back to SetSel.
void CEdit::GetSel(int& nStartChar, int& nEndChar) const {
  long from = 0, to = 0;
  OnGui([&] {
    auto* t = EditOf(this);
    if (!t) return;
    t->GetSelection(&from, &to);
    if (t->IsMultiLine()) {
      wxString text = t->GetValue();
      from = FromWxPos(text, from);
      to = FromWxPos(text, to);
    }
  });
  nStartChar = static_cast<int>(from);
  nEndChar = static_cast<int>(to);
}

DWORD CEdit::GetSel() const {
  int a = 0, b = 0;
  GetSel(a, b);
  // Each half holds 16 bits, so positions above 65535 need the two-argument form.
  return static_cast<DWORD>(MAKELONG(a, b));
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL) {
  OnGui([&] {
    auto* t = EditOf(this);
    if (!t) return;
    wxString s = ToWx(lpszNewText);
    // Line ends are brought to the toolkit's single character first, and a single-line edit then
    // drops them: "a\r\nb" goes in as "a\nb" or as "ab". WriteText replaces the selection, or
    // inserts at the caret if there is none.
    s.Replace("\r\n", "\n");
    if (!t->IsMultiLine()) s.Replace("\n", "");
    t->WriteText(s);
  });
}

BOOL CEdit::SetReadOnly(BOOL bReadOnly) {
  return OnGui([&]() -> BOOL {
    auto* t = EditOf(this);
    if (!t) return FALSE;
    t->SetEditable(!bReadOnly);
    // The style bit follows the widget, so code that reads the handle's style sees the present
    // state and not the one at creation.
    if (bReadOnly) m_hWnd->style |= ES_READONLY;
    else m_hWnd->style &= ~ES_READONLY;
    return TRUE;
  });
}

BOOL CEdit::GetModify() const {
  return OnGui([&]() -> BOOL {
    auto* t = EditOf(this);
    return t && t->IsModified() ? TRUE : FALSE;
  });
}

void CEdit::SetModify(BOOL bModified) {
  OnGui([&] {
    if (auto* t = EditOf(this)) {
      // Both calls only change the modified flag; DiscardEdits, despite its name, leaves the text
      // alone.
      if (bModified) t->MarkDirty();
      else t->DiscardEdits();
    }
  });
}

int CEdit::GetLineCount() const {
  return OnGui([&]() -> int {
    auto* t = EditOf(this);
    // An empty edit still has one line; 0 is left for an object without a widget.
    return t ? std::max(1, t->GetNumberOfLines()) : 0;
  });
}

int CEdit::GetLine(int nIndex, LPTSTR lpszBuffer, int nMaxLength) const {
  return OnGui([&]() -> int {
    auto* t = EditOf(this);
    if (!t || !lpszBuffer || nMaxLength <= 0 || nIndex < 0 || nIndex >= t->GetNumberOfLines()) return 0;
    wxString line = t->GetLineText(nIndex);
    int n = std::min<int>(static_cast<int>(line.length()), nMaxLength);
    for (int i = 0; i < n; ++i) lpszBuffer[i] = static_cast<wchar_t>(line[static_cast<size_t>(i)].GetValue());
    // The terminator is written only if there is room. A line of 5 characters in a buffer of 5
    // fills it without one, so the caller must go by the returned length.
    if (n < nMaxLength) lpszBuffer[n] = 0;
    return n;
  });
}

int CEdit::LineFromChar(int nIndex) const {
  return OnGui([&]() -> int {
    auto* t = EditOf(this);
    if (!t) return 0;
    wxString text = t->GetValue();
    // A negative index asks for the caret's line. The caret is already in toolkit positions, so
    // only an index from the caller is converted; the result is then cut to the end of the text.
    long pos = nIndex < 0 ? t->GetInsertionPoint() : (t->IsMultiLine() ? ToWxPos(text, nIndex) : nIndex);
    long x = 0, y = 0;
    if (!t->PositionToXY(std::min(pos, t->GetLastPosition()), &x, &y)) return 0;
    return static_cast<int>(y);
  });
}

int CEdit::LineIndex(int nLine) const {
  // A negative line means the caret's line, found by LineFromChar(-1).
  int line = nLine < 0 ? LineFromChar(-1) : nLine;
  return OnGui([&]() -> int {
    auto* t = EditOf(this);
    if (!t || line >= t->GetNumberOfLines()) return -1;
    long pos = t->XYToPosition(0, line);
    if (pos < 0) return -1;
    return static_cast<int>(t->IsMultiLine() ? FromWxPos(t->GetValue(), pos) : pos);
  });
}

int CEdit::LineLength(int nLine) const {
  int line = LineFromChar(nLine);
  return OnGui([&]() -> int {
    auto* t = EditOf(this);
    return t ? std::max(0, t->GetLineLength(line)) : 0;
  });
}

void CEdit::LineScroll(int nLines, int) {
  OnGui([&] {
    if (auto* t = EditOf(this)) t->ScrollLines(nLines);
  });
}

void CEdit::Clear() {
  OnGui([&] {
    if (auto* t = EditOf(this)) {
      long a, b;
      t->GetSelection(&a, &b);
      t->Remove(a, b);
    }
  });
}
void CEdit::Copy() {
  OnGui([&] {
    if (auto* t = EditOf(this)) t->Copy();
  });
}
void CEdit::Cut() {
  OnGui([&] {
    if (auto* t = EditOf(this)) t->Cut();
  });
}
void CEdit::Paste() {
  OnGui([&] {
    if (auto* t = EditOf(this)) t->Paste();
  });
}
BOOL CEdit::Undo() {
  return OnGui([&]() -> BOOL {
    auto* t = EditOf(this);
    if (!t || !t->CanUndo()) return FALSE;
    t->Undo();
    return TRUE;
  });
}
BOOL CEdit::CanUndo() const {
  return OnGui([&]() -> BOOL {
    auto* t = EditOf(this);
    return t && t->CanUndo() ? TRUE : FALSE;
  });
}
void CEdit::EmptyUndoBuffer() {}

namespace {

// The toolkit's single-line field is a GTK entry; its masking is switched there.
void SetEntryMask(wxTextCtrl* t, wchar_t ch) {
  using Visibility = void (*)(void*, int);
  using InvisibleChar = void (*)(void*, unsigned);
  // The functions are looked up by name among the libraries already loaded, so this file needs no
  // GTK headers. Being static, each lookup happens once; if the first function is not found,
  // masking is left as it is.
  static auto visibility = reinterpret_cast<Visibility>(dlsym(RTLD_DEFAULT, "gtk_entry_set_visibility"));
  static auto invisible = reinterpret_cast<InvisibleChar>(dlsym(RTLD_DEFAULT, "gtk_entry_set_invisible_char"));
  void* entry = t->GetHandle();
  if (!entry || t->IsMultiLine() || !visibility) return;
  // A zero character makes the text visible again; any other hides it and becomes the mask.
  visibility(entry, ch == 0 ? 1 : 0);
  if (ch && invisible) invisible(entry, static_cast<unsigned>(ch));
}

}  // namespace

void CEdit::SetPasswordChar(TCHAR ch) {
  OnGui([&] {
    auto* t = EditOf(this);
    if (!t || t->IsMultiLine()) return;  // only a single-line edit masks its text
    m_hWnd->props["ed.password"] = ch;
    if (ch) m_hWnd->style |= ES_PASSWORD;
    else m_hWnd->style &= ~ES_PASSWORD;
    SetEntryMask(t, ch);
  });
}

TCHAR CEdit::GetPasswordChar() const {
  if (!IsLive(m_hWnd) || !(m_hWnd->style & ES_PASSWORD)) return 0;
  auto it = m_hWnd->props.find("ed.password");
  // An edit created with ES_PASSWORD has the style but no recorded character, and '*' is reported
  // for it.
  return it == m_hWnd->props.end() ? L'*' : static_cast<TCHAR>(it->second);
}

// ---- combo box

namespace {

// Items get the same case conversion as typed characters, so list and edit field agree under
// CBS_UPPERCASE or CBS_LOWERCASE.
wxString ComboText(const CWnd* w, LPCTSTR s) {
  wxString t = ToWx(s);
  DWORD style = IsLive(w->m_hWnd) ? w->m_hWnd->style : 0;
  if (style & CBS_UPPERCASE) t.MakeUpper();
  else if (style & CBS_LOWERCASE) t.MakeLower();
  return t;
}

wxComboBox* ComboOf(const CWnd* w) { return As<wxComboBox>(w); }

}  // namespace

BOOL CComboBox::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateAs(this, WC_COMBOBOX, L"", dwStyle, rect, pParentWnd, nID);
}

int CComboBox::AddString(LPCTSTR s) {
  return WithItems(this, CB_ERR, [&](ItemList& items) {
    wxString t = ComboText(this, s);
    // The position is worked out from the converted text, since its place in a sorted list depends
    // on it. InsertString uses the caller's index instead and does not sort.
    return items.Insert(AddPosition(items, t, (m_hWnd->style & CBS_SORT) != 0), t);
  });
}

int CComboBox::InsertString(int nIndex, LPCTSTR s) {
  return WithItems(this, CB_ERR, [&](ItemList& items) { return items.Insert(nIndex, ComboText(this, s)); });
}

int CComboBox::DeleteString(UINT nIndex) { return ListRemoveItem(this, static_cast<int>(nIndex)); }
void CComboBox::ResetContent() { ListClearItems(this); }
int CComboBox::GetCount() const { return ListItemCount(this); }
int CComboBox::GetCurSel() const { return ListSelection(this); }

int CComboBox::SetCurSel(int nSelect) {
  return OnGui([&]() -> int {
    auto* c = ComboOf(this);
    if (!c) return CB_ERR;
    // An index out of range, -1 included, clears the selection and, where there is an edit field,
    // its text. ChangeValue raises no text event, so the parent gets no CBN_EDITCHANGE. CB_ERR is
    // returned even if clearing was what the caller wanted.
    if (nSelect < 0 || nSelect >= static_cast<int>(c->GetCount())) {
      c->SetSelection(wxNOT_FOUND);
      if ((m_hWnd->style & 3) != CBS_DROPDOWNLIST) c->ChangeValue(wxString());
      return CB_ERR;
    }
    c->SetSelection(nSelect);
    return nSelect;
  });
}

void CComboBox::GetLBText(int nIndex, CString& rString) const { rString = ListItemText(this, nIndex); }
int CComboBox::GetLBText(int nIndex, LPTSTR lpszText) const { return ListCopyItemText(this, nIndex, lpszText); }
int CComboBox::GetLBTextLen(int nIndex) const { return ListItemTextLength(this, nIndex); }
int CComboBox::FindString(int nStartAfter, LPCTSTR s) const { return FindItemText(this, nStartAfter, s, false); }
int CComboBox::FindStringExact(int nIndexStart, LPCTSTR s) const { return FindItemText(this, nIndexStart, s, true); }

int CComboBox::SelectString(int nStartAfter, LPCTSTR s) {
  int i = FindString(nStartAfter, s);
  // When nothing matches, the present selection is left untouched.
  return i < 0 ? CB_ERR : SetCurSel(i);
}

DWORD_PTR CComboBox::GetItemData(int nIndex) const { return ListItemData(this, nIndex); }
int CComboBox::SetItemData(int nIndex, DWORD_PTR d) { return ListSetItemData(this, nIndex, d); }

void CComboBox::ShowDropDown(BOOL bShowIt) {
  OnGui([&] {
    auto* c = ComboOf(this);
    if (!c) return;
    if (bShowIt) {
      c->Popup();
      return;
    }
    // Tells the close-up handler that the program closed the list, so that CBN_CLOSEUP goes out at
    // once and not from the event loop later.
    m_hWnd->props["cb.dismissing"] = 1;
    c->Dismiss();
    m_hWnd->props["cb.dismissing"] = 0;
  });
}

BOOL CComboBox::GetDroppedState() const {
  if (!IsLive(m_hWnd)) return FALSE;
  auto it = m_hWnd->props.find("cb.dropped");
  return it != m_hWnd->props.end() && it->second ? TRUE : FALSE;
}

int CComboBox::SetDroppedWidth(UINT nWidth) {
  if (!IsLive(m_hWnd)) return CB_ERR;
  m_hWnd->props["cb.droppedWidth"] = nWidth;
  return static_cast<int>(nWidth);
}

int CComboBox::GetDroppedWidth() const {
  if (!IsLive(m_hWnd)) return CB_ERR;
  auto it = m_hWnd->props.find("cb.droppedWidth");
  // A width set earlier wins; until then the control's own width is the answer.
  if (it != m_hWnd->props.end()) return static_cast<int>(it->second);
  CRect r;
  GetWindowRect(&r);
  return r.Width();
}

BOOL CComboBox::LimitText(int nMaxChars) {
  return OnGui([&]() -> BOOL {
    auto* c = ComboOf(this);
    if (!c || (m_hWnd->style & 3) == CBS_DROPDOWNLIST) return FALSE;
    c->SetMaxLength(static_cast<unsigned long>(nMaxChars));
    return TRUE;
  });
}

BOOL CComboBox::SetEditSel(int nStartChar, int nEndChar) {
  return OnGui([&]() -> BOOL {
    auto* c = ComboOf(this);
    if (!c || (m_hWnd->style & 3) == CBS_DROPDOWNLIST) return FALSE;
    // A negative end selects to the end of the text, as in CEdit::SetSel. The edit field has one
    // line, so no positions are converted.
    c->SetSelection(nStartChar, nEndChar < 0 ? c->GetLastPosition() : nEndChar);
    return TRUE;
  });
}

DWORD CComboBox::GetEditSel() const {
  return OnGui([&]() -> DWORD {
    auto* c = ComboOf(this);
    if (!c) return 0;
    long from = 0, to = 0;
    c->GetSelection(&from, &to);
    return static_cast<DWORD>(MAKELONG(from, to));
  });
}

void CComboBox::Clear() {
  OnGui([&] {
    if (auto* c = ComboOf(this)) {
      long a = 0, b = 0;
      c->GetSelection(&a, &b);
      c->Remove(a, b);
    }
  });
}
void CComboBox::Copy() {
  OnGui([&] {
    if (auto* c = ComboOf(this)) c->Copy();
  });
}
void CComboBox::Cut() {
  OnGui([&] {
    if (auto* c = ComboOf(this)) c->Cut();
  });
}
void CComboBox::Paste() {
  OnGui([&] {
    if (auto* c = ComboOf(this)) c->Paste();
  });
}

// ---- the controls' messages (SendMessage, SendDlgItemMessage)

LRESULT CStatic::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages end in the same methods that a program calls directly, so both ways share one
  // behaviour; those not listed go to the base class. Any image type other than IMAGE_ICON is
  // treated as a bitmap.
  switch (message) {
    case STM_SETICON:
      return reinterpret_cast<LRESULT>(SetIcon(reinterpret_cast<HICON>(wParam)));
    case STM_GETICON:
      return reinterpret_cast<LRESULT>(GetIcon());
    case STM_SETIMAGE:
      return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(SetIcon(reinterpret_cast<HICON>(lParam)))
                                  : reinterpret_cast<LRESULT>(SetBitmap(reinterpret_cast<HBITMAP>(lParam)));
    case STM_GETIMAGE:
      return wParam == IMAGE_ICON ? reinterpret_cast<LRESULT>(GetIcon()) : reinterpret_cast<LRESULT>(GetBitmap());
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CButton::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case BM_GETCHECK:
      return GetCheck();
    case BM_SETCHECK:
      SetCheck(static_cast<int>(wParam));
      return 0;
    case BM_CLICK:
      Click_();
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CEdit::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case EM_GETSEL: {
      int a = 0, b = 0;
      GetSel(a, b);
      // Either pointer may be null if the caller wants only the packed result, whose halves hold
      // 16 bits each.
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
      return MAKELRESULT(a, b);
    }
    case EM_SETSEL:
      SetSel(static_cast<int>(wParam), static_cast<int>(lParam));
      return 0;
    case EM_REPLACESEL:
      ReplaceSel(reinterpret_cast<LPCTSTR>(lParam), static_cast<BOOL>(wParam));
      return 0;
    case EM_SETLIMITTEXT:
      SetLimitText(static_cast<UINT>(wParam));
      return 0;
    case EM_SETREADONLY:
      return SetReadOnly(static_cast<BOOL>(wParam));
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

LRESULT CComboBox::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case CB_ADDSTRING:
      return AddString(reinterpret_cast<LPCTSTR>(lParam));
    case CB_GETCOUNT:
      return GetCount();
    case CB_GETCURSEL:
      return GetCurSel();
    case CB_SETCURSEL:
      return SetCurSel(static_cast<int>(wParam));
    case CB_RESETCONTENT:
      ResetContent();
      return 0;
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// ---------------------------------------------------------------- progress bar
// The range, position and step live with the window (props), so any object
// attached to it sees the same state; the gauge shows position - lower.

namespace {

// A working copy of the state in props. Setting the range or position keeps pos between lo and hi,
// and Clamp accepts them in either order.
struct Progress {
  int lo, hi, pos, step;
};

Progress ReadProgress(HWND h) {
  auto get = [&](const char* k, int d) {
    auto it = h->props.find(k);
    return it == h->props.end() ? d : static_cast<int>(it->second);
  };
  // The defaults describe a bar that was never configured: 0 to 100, at 0, with a step of 10. The
  // upper bound matches the range that the gauge is created with.
  return {get("pb.lo", 0), get("pb.hi", 100), get("pb.pos", 0), get("pb.step", 10)};
}

void WriteProgress(HWND h, const Progress& p) {
  h->props["pb.lo"] = p.lo;
  h->props["pb.hi"] = p.hi;
  h->props["pb.pos"] = p.pos;
  h->props["pb.step"] = p.step;
  if (auto* g = dynamic_cast<wxGauge*>(h->wx)) {
    // Taken in 64 bits, as the full 32-bit range spans 4294967295, more than an int holds. The
    // scale is then 4294 + 1 = 4295 and the gauge runs to 999992. For a range of 50 to 150 the
    // scale is 1, and position 75 shows as 25 of 100.
    long long span = static_cast<long long>(p.hi) - p.lo;
    // The gauge counts in int: scale a 32-bit range down to what it holds.
    long long scale = span > 1000000 ? span / 1000000 + 1 : 1;
    // The range goes first, so that the value falls within it; an empty range is raised to 1,
    // since a gauge needs some length.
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
    // Read, change, write back: the getters take this path too, and as they change nothing the
    // gauge is merely set to what it already shows.
    Progress p = ReadProgress(h);
    int r = op(p);
    WriteProgress(h, p);
    return r;
  });
}

// Takes a 64-bit value, so that callers can add to a position without overflow before it is cut.
// std::clamp needs its bounds in order, hence min and max.
int Clamp(const Progress& p, long long v) {
  return static_cast<int>(std::clamp<long long>(v, std::min(p.lo, p.hi), std::max(p.lo, p.hi)));
}

void SetProgressRange(const CWnd* w, int lo, int hi) {
  WithProgress(w, [&](Progress& p) {
    p.lo = lo;
    p.hi = hi;
    // Must follow the new bounds: position 80 under a new range of 0 to 50 becomes 50.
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
  // Returns the previous position; the new one is cut to the range.
  return WithProgress(this, [&](Progress& p) { return std::exchange(p.pos, Clamp(p, nPos)); });
}
int CProgressCtrl::OffsetPos(int nPos) {
  // Stops at the ends: from 90 in 0 to 100, an offset of 30 stores 100 and returns 90.
  return WithProgress(
      this, [&](Progress& p) { return std::exchange(p.pos, Clamp(p, static_cast<long long>(p.pos) + nPos)); });
}
int CProgressCtrl::SetStep(int nStep) {
  return WithProgress(this, [&](Progress& p) { return std::exchange(p.step, nStep); });
}
int CProgressCtrl::GetStep() const {
  return WithProgress(this, [](Progress& p) { return p.step; });
}
int CProgressCtrl::StepIt() {
  return WithProgress(this, [](Progress& p) {
    // Unlike OffsetPos, a step past one end starts again at the other: from 95 with a step of 10,
    // 105 is over 100, so 0 is stored and 95 returned. Landing exactly on 100 stays there until
    // the next step.
    long long next = static_cast<long long>(p.pos) + p.step;
    if (next > std::max(p.lo, p.hi)) next = p.lo;
    else if (next < std::min(p.lo, p.hi)) next = p.hi;
    return std::exchange(p.pos, static_cast<int>(next));
  });
}
