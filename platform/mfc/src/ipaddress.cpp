// The IP address control (SysIPAddress32): a panel of four small fields and
// the dots between them.
#include <algorithm>

#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <afxcmn.h>
#include "commctrl_impl.h"

using namespace mfc::detail;

IMPLEMENT_DYNAMIC(CIPAddressCtrl, CWnd)

namespace {

// Holds the windows and per-field state of one control. It knows nothing of the parent window:
// handlers bound in RegisterKind do the notifying, and the CIPAddressCtrl methods reach it through
// WithPanel.
class IpPanel : public wxPanel {
 public:
  IpPanel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long border)
      : wxPanel(parent, id, pos, size, border | wxTAB_TRAVERSAL) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    for (int i = 0; i < 4; ++i) {
      field[i] = new wxTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, wxTE_CENTRE | wxBORDER_NONE);
      field[i]->SetMaxLength(3);
      if (i < 3)
        dot[i] = new wxStaticText(this, wxID_ANY, ".", wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    }
    // Bound only after the loop has created all children, because Place dereferences every field
    // and dot pointer.
    Bind(wxEVT_SIZE, [this](wxSizeEvent& ev) {
      ev.Skip();
      Place();
    });
    Place();
  }

  // Four equal fields with a dot's width between them, over the whole height.
  void Place() {
    wxSize c = GetClientSize();
    int dotW = std::max(GetTextExtent(".").x + 2, 4);
    // Integer division drops the remainder: 200 pixels with 5-pixel dots gives (200 - 15) / 4 = 46
    // per field, leaving one spare pixel at the right. The floor of 1 keeps the width positive in
    // a tiny or not yet sized panel.
    int fieldW = std::max((c.x - 3 * dotW) / 4, 1);
    int x = 0;
    for (int i = 0; i < 4; ++i) {
      field[i]->SetSize(x, 0, fieldW, c.y);
      x += fieldW;
      if (i < 3) {
        dot[i]->SetSize(x, 0, dotW, c.y);
        x += dotW;
      }
    }
  }

  // Returns -1 for a blank or unparsable field, so callers test for blank with a sign check. The
  // number is not range-checked here: three typed digits can give up to 999.
  int Value(int i) const {
    wxString s = field[i]->GetValue();
    long v = -1;
    if (s.empty() || !s.ToLong(&v)) return -1;
    return static_cast<int>(v);
  }

  // A negative value blanks the field. ChangeValue raises no wxEVT_TEXT, so setting a value sends
  // no EN_CHANGE and the caller must run SyncLabel itself.
  void SetValue(int i, int v) { field[i]->ChangeValue(v < 0 ? wxString() : wxString::Format("%d", v)); }

  wxTextCtrl* field[4] = {};
  wxStaticText* dot[3] = {};
  // Inclusive limits, applied by LeaveField when focus moves away and not while the user types.
  int lo[4] = {0, 0, 0, 0};
  int hi[4] = {255, 255, 255, 255};
  int before[4] = {-1, -1, -1, -1};  // the values when each field got the focus
};

// IsLive is tested first so that a dead handle is never dereferenced; a live window of another
// kind also yields null.
IpPanel* PanelOf(HWND h) { return IsLive(h) ? dynamic_cast<IpPanel*>(h->wx) : nullptr; }

// Mirrors the fields into the panel's label as dotted text. Blank fields add nothing, so an empty
// control has the label "...".
void SyncLabel(IpPanel* p) {
  wxString s;
  for (int i = 0; i < 4; ++i) s += (i ? "." : "") + p->field[i]->GetValue();
  p->SetLabel(s);
}

// Leaving field i: the value is kept inside the field's range and the parent
// told of a change (it may give another value).
void LeaveField(HWND h, int i) {
  IpPanel* p = PanelOf(h);
  if (!p) return;
  int v = p->Value(i);
  // With the default range, 300 becomes 255. A blank (-1) matches neither branch and stays blank,
  // even when the lower limit is above 0.
  if (v > p->hi[i]) v = p->hi[i];
  else if (v >= 0 && v < p->lo[i]) v = p->lo[i];
  if (v != p->Value(i)) p->SetValue(i, v);
  if (v != p->before[i]) {
    NMIPADDRESS nm{};
    nm.hdr.code = IPN_FIELDCHANGED;
    nm.iField = i;
    nm.iValue = v;
    NotifyParentNm(h, &nm.hdr);
    // The panel is looked up again because the parent's handler may have destroyed the window. An
    // answer of -1 blanks the field.
    if ((p = PanelOf(h)) != nullptr && nm.iValue != v) p->SetValue(i, std::clamp(nm.iValue, -1, 255));
  }
  if ((p = PanelOf(h)) != nullptr) {
    // Storing the final value as the new baseline keeps a second leave without edits from
    // notifying again.
    p->before[i] = p->Value(i);
    SyncLabel(p);
  }
}

void FocusField(IpPanel* p, int i) {
  p->field[i]->SetFocus();
  p->field[i]->SelectAll();
}

void RegisterKind() {
  ControlKind k;
  k.create = [](wxWindow* parent, int id, DWORD style, DWORD ex, const wxString&, const wxPoint& pos,
                const wxSize& size) -> wxWindow* {
    long border = (ex & WS_EX_CLIENTEDGE) ? wxBORDER_SUNKEN : (style & WS_BORDER) ? wxBORDER_SIMPLE : wxBORDER_THEME;
    return new IpPanel(parent, id, pos, size, border);
  };
  k.bind = [](HWND h) {
    IpPanel* p = PanelOf(h);
    for (int i = 0; i < 4; ++i) {
      wxTextCtrl* f = p->field[i];
      f->Bind(wxEVT_CHAR, [h, i](wxKeyEvent& ev) {
        IpPanel* p = PanelOf(h);
        if (!p) return;
        wxChar ch = ev.GetUnicodeKey();
        // Control characters such as backspace and tab, keys without a character, and Ctrl or Alt
        // combinations go on to default handling.
        if (ch == WXK_NONE || ch < 32 || ev.ControlDown() || ev.AltDown()) {
          ev.Skip();
          return;
        }
        // Dot and space are never inserted. They move on only from a filled field, and in the last
        // field they do nothing.
        if (ch == '.' || ch == ' ') {
          if (i < 3 && !p->field[i]->GetValue().empty()) FocusField(p, i + 1);
          return;
        }
        if (ch < '0' || ch > '9') {
          wxBell();
          return;
        }
        ev.Skip();
      });
      f->Bind(wxEVT_TEXT, [h, i](wxCommandEvent&) {
        IpPanel* p = PanelOf(h);
        if (!p) return;
        // The label is updated before the parent hears of the change, so a handler reading it sees
        // the new text.
        SyncLabel(p);
        Guarded([&] { NotifyParent(h, EN_CHANGE); });
        // A third digit moves the focus on, so typing 192168 fills two fields. The focus test
        // stops text changes in an unfocused field from pulling the focus there.
        if ((p = PanelOf(h)) && i < 3 && p->field[i]->GetValue().length() == 3 && p->field[i]->HasFocus())
          FocusField(p, i + 1);
      });
      f->Bind(wxEVT_SET_FOCUS, [h, i](wxFocusEvent& ev) {
        ev.Skip();
        if (IpPanel* p = PanelOf(h)) p->before[i] = p->Value(i);
      });
      f->Bind(wxEVT_KILL_FOCUS, [h, i](wxFocusEvent& ev) {
        ev.Skip();
        Guarded([&] { LeaveField(h, i); });
      });
    }
  };
  k.object = [] { return std::make_unique<CIPAddressCtrl>(); };
  k.ctlColor = CTLCOLOR_EDIT;
  RegisterControlKind(WC_IPADDRESS, k);
}

// Runs fn on the panel through OnGui and passes its result back; a null object or a missing panel
// gives bad instead. IsBlank passes TRUE, so a control without a window counts as blank.
template <typename R, typename Fn>
R WithPanel(const CWnd* w, R bad, Fn fn) {
  return OnGui([&]() -> R {
    IpPanel* p = w ? PanelOf(w->m_hWnd) : nullptr;
    return p ? fn(*p) : bad;
  });
}

}  // namespace

void mfc::detail::RegisterIpAddressControl() { RegisterKind(); }

BOOL CIPAddressCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CreateControlAs(this, WC_IPADDRESS, dwStyle, rect, pParentWnd, nID);
}

BOOL CIPAddressCtrl::IsBlank() const {
  return WithPanel(this, TRUE, [](IpPanel& p) -> BOOL {
    for (int i = 0; i < 4; ++i)
      if (p.Value(i) >= 0) return FALSE;
    return TRUE;
  });
}

void CIPAddressCtrl::ClearAddress() {
  WithPanel(this, 0, [](IpPanel& p) {
    for (int i = 0; i < 4; ++i) p.SetValue(i, -1);
    SyncLabel(&p);
    return 0;
  });
}

int CIPAddressCtrl::GetAddress(BYTE& nField0, BYTE& nField1, BYTE& nField2, BYTE& nField3) const {
  DWORD a = 0;
  int n = GetAddress(a);
  nField0 = static_cast<BYTE>(FIRST_IPADDRESS(a));
  nField1 = static_cast<BYTE>(SECOND_IPADDRESS(a));
  nField2 = static_cast<BYTE>(THIRD_IPADDRESS(a));
  nField3 = static_cast<BYTE>(FOURTH_IPADDRESS(a));
  return n;
}

// Returns how many fields are filled, with the first field in the highest byte. Blanks count as 0
// in the address: 10, blank, 0, 5 gives 0x0A000005 and returns 3.
int CIPAddressCtrl::GetAddress(DWORD& dwAddress) const {
  dwAddress = 0;
  return WithPanel(this, 0, [&](IpPanel& p) {
    int n = 0;
    for (int i = 0; i < 4; ++i) {
      int v = p.Value(i);
      if (v >= 0) ++n;
      // The clamp keeps each field within its own byte: 300 in a field not yet left reads as 255
      // and cannot spill into its neighbour.
      dwAddress = (dwAddress << 8) | static_cast<DWORD>(std::clamp(v, 0, 255));
    }
    return n;
  });
}

void CIPAddressCtrl::SetAddress(DWORD dwAddress) {
  WithPanel(this, 0, [&](IpPanel& p) {
    for (int i = 0; i < 4; ++i) {
      p.SetValue(i, static_cast<int>((dwAddress >> (8 * (3 - i))) & 0xff));
      // Moving the baseline along means that leaving the field later does not report a value set
      // by code as a user's change.
      p.before[i] = p.Value(i);
    }
    SyncLabel(&p);
    return 0;
  });
}

void CIPAddressCtrl::SetAddress(BYTE nField0, BYTE nField1, BYTE nField2, BYTE nField3) {
  SetAddress(static_cast<DWORD>(MAKEIPADDRESS(nField0, nField1, nField2, nField3)));
}

void CIPAddressCtrl::SetFieldFocus(WORD nField) {
  WithPanel(this, 0, [&](IpPanel& p) {
    // Past the last field: the first blank one (the platform's rule), else the first.
    int i = nField;
    if (i > 3) {
      i = 0;
      for (int j = 0; j < 4; ++j)
        if (p.Value(j) < 0) {
          i = j;
          break;
        }
    }
    FocusField(&p, i);
    return 0;
  });
}

void CIPAddressCtrl::SetFieldRange(int nField, BYTE nLower, BYTE nUpper) {
  WithPanel(this, 0, [&](IpPanel& p) {
    // A bad index or reversed limits leave the old range in place. A valid range does not touch
    // the current text until the field is next left.
    if (nField < 0 || nField > 3 || nLower > nUpper) return 0;
    p.lo[nField] = nLower;
    p.hi[nField] = nUpper;
    return 0;
  });
}

// Gives raw IPM_ messages the same behaviour as the methods by forwarding to them; everything else
// goes to CWnd.
LRESULT CIPAddressCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case IPM_CLEARADDRESS:
      ClearAddress();
      return 0;
    case IPM_SETADDRESS:
      SetAddress(static_cast<DWORD>(lParam));
      return 0;
    case IPM_GETADDRESS: {
      DWORD a = 0;
      int n = GetAddress(a);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = a;
      return n;
    }
    case IPM_SETRANGE:
      // The low byte is the lower limit and the high byte the upper: 0x6401 means 1 to 100.
      SetFieldRange(static_cast<int>(wParam), LOBYTE(lParam), HIBYTE(lParam));
      return 1;
    case IPM_SETFOCUS:
      SetFieldFocus(static_cast<WORD>(wParam));
      return 0;
    case IPM_ISBLANK:
      return IsBlank();
    default:
      return CWnd::DefWindowProc(message, wParam, lParam);
  }
}

// Works by messages to the handle, so no CIPAddressCtrl member is needed in the dialog. The
// filled-field count is ignored, so blank fields are saved as 0.
void AFXAPI DDX_IPAddress(CDataExchange* pDX, int nIDC, DWORD& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) ::SendMessageW(h, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&value));
  else ::SendMessageW(h, IPM_SETADDRESS, 0, static_cast<LPARAM>(value));
}
