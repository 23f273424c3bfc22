// CDialog: dialogs built from templates, modal loops, keyboard handling,
// control colours, and the data exchange (DDX/DDV).
#include <cfloat>
#include <charconv>
#include <limits>
#include <climits>

#include <wx/dialog.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include "mfc_impl.h"
#include "support/NumberText.h"

using namespace mfc::detail;

// Builds dialogs from templates on wxDialog, runs them modal or modeless, and exchanges data
// between controls and variables. DoModal goes through RunModalFrame, which disables the owner,
// creates the window, runs the loop and cleans up; Create only builds the window. Creation sends
// WM_INITDIALOG, whose default handler fills the controls with UpdateData(FALSE), and OnOK reads
// them back with UpdateData(TRUE). A value that is refused shows a message and throws a
// CUserException, which UpdateData turns into FALSE, so the dialog stays open. Enter, Esc and the
// close box normally arrive as WM_COMMAND.
IMPLEMENT_DYNAMIC(CDialog, CWnd)
IMPLEMENT_DYNAMIC(CDialogEx, CDialog)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_MESSAGE(WM_NEXTDLGCTL, &CDialog::OnNextDlgCtl_)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CDialogEx, CDialog)
END_MESSAGE_MAP()

#define DC_HASDEFID 0x534B

CDialog::CDialog() = default;
CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd), m_nIDTemplate(nIDTemplate) {}
// Destroys the window only while its handle still belongs to this object. In a destructor the call
// reaches CDialog::DestroyWindow, not an override in a derived class.
CDialog::~CDialog() {
  if (IsLive(m_hWnd) && m_hWnd->wnd == this) DestroyWindow();
}

// The colour is not stored, so a call before the window exists has no effect.
void CDialogEx::SetBackgroundColor(COLORREF color, BOOL) {
  OnGui([&] {
    if (IsLive(m_hWnd)) {
      m_hWnd->wx->SetBackgroundColour(ToColour(color));
      m_hWnd->wx->Refresh();
    }
  });
}

namespace {

// Owner-drawn buttons count as push buttons; check boxes, radio buttons and group boxes do not.
// DialogKey and ApplyCtlColors both depend on this split.
bool IsPushButton(HWND h) {
  if (h->cls != WC_BUTTON) return false;
  UINT t = h->style & BS_TYPEMASK;
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON || t == BS_OWNERDRAW || t == BS_USERBUTTON;
}

// The dialog manager's keys: Enter presses the focused push button or the
// default one, Esc is IDCANCEL, F1 asks for help.
bool DialogKey(HWND dlg, HWND focus, UINT vk, const wxKeyEvent& ev) {
  auto* d = dynamic_cast<CDialog*>(CWnd::FromHandlePermanent(dlg));
  if (!d) return false;
  if (vk == VK_RETURN && !ev.AltDown()) {
    // A multiline edit with ES_WANTRETURN keeps Enter as a new line; without that style Enter goes
    // on to the default button.
    if (focus && focus->cls == WC_EDIT && (focus->style & ES_MULTILINE) && (focus->style & ES_WANTRETURN)) return false;
    if (focus && IsPushButton(focus)) {
      static_cast<CButton*>(WndOf(focus))->Click_();
      return true;
    }
    // The low word is the id; the high word only marks that there is one. If no control has that
    // id, the command is still sent, so a dialog without an OK button can still reach OnOK.
    UINT id = LOWORD(d->GetDefID());
    HWND def = ChildById(dlg, static_cast<int>(id));
    // A disabled default button beeps and uses up the key, and no command is sent.
    if (def && !def->wx->IsEnabled()) {
      wxBell();
      return true;
    }
    Dispatch(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(def));
    return true;
  }
  if (vk == VK_ESCAPE) {
    // A disabled Cancel button blocks Esc, but a missing one does not: IDCANCEL is then sent
    // without a control.
    HWND cancel = ChildById(dlg, IDCANCEL);
    if (cancel && !cancel->wx->IsEnabled()) return true;
    Dispatch(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    return true;
  }
  if (vk == VK_F1) {
    HWND target = focus ? focus : dlg;
    HELPINFO hi{sizeof(HELPINFO), 1, target->id, target, 0, {0, 0}};
    Dispatch(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
    return true;
  }
  return false;
}

void BindDialogInput(HWND h) {
  BindDialogKeys(h->wx, h, [h](HWND focus, UINT vk, const wxKeyEvent& ev) { return DialogKey(h, focus, vk, ev); });
  BindDialogClose(h);
}

}  // namespace

void mfc::detail::BindDialogClose(HWND h) {
  h->wx->Bind(wxEVT_CLOSE_WINDOW, [h](wxCloseEvent& ev) {
    // A close that cannot be refused, or one for a handle already gone, is left to wxWidgets.
    if (!ev.CanVeto() || !IsLive(h)) {
      ev.Skip();
      return;
    }
    // Refused first, because wxWidgets would otherwise close the window by itself. The WM_CLOSE
    // handler decides, and in a CDialog it becomes Cancel.
    ev.Veto();
    Guarded([&] { Dispatch(h, WM_CLOSE, 0, 0); });
  });
}

void mfc::detail::BindDialogKeys(wxWindow* w, HWND h,
                                 std::function<bool(HWND focus, UINT vk, const wxKeyEvent& ev)> key) {
  w->Bind(wxEVT_CHAR_HOOK, [h, key](wxKeyEvent& ev) {
    if (!IsLive(h)) {
      ev.Skip();
      return;
    }
    UINT vk = KeyToVk(ev.GetKeyCode());
    HWND focus = HandleOf(wxWindow::FindFocus());
    // Focus on the top-level window itself means that no control has it.
    if (focus && focus->topLevel) focus = nullptr;
    bool eaten = false;
    Guarded([&] {
      // PreTranslateMessage of the focused window and of each window above it.
      MSG msg{focus ? focus : h, WM_KEYDOWN, vk, 1, 0, {0, 0}};
      // Climbs from the focused window up to and including the top-level one, and stops at the
      // first that takes the key.
      for (wxWindow* w = focus ? focus->wx : h->wx; w && !eaten; w = w->IsTopLevel() ? nullptr : w->GetParent())
        if (CWnd* c = CWnd::FromHandlePermanent(HandleOf(w))) eaten = c->PreTranslateMessage(&msg) != FALSE;
      // A PreTranslateMessage handler may have destroyed the dialog, hence the second liveness
      // test.
      if (!eaten && IsLive(h)) eaten = key(focus, vk, ev);
    });
    // A key nobody took goes on to wxWidgets, which lets it reach the focused control.
    if (!eaten) ev.Skip();
  });
}

// Works out the average letter width, rounded, from the 52 letters: 338 pixels give 338 / 26 = 13,
// then (13 + 1) / 2 = 7. The dialog font must be set before this call.
void mfc::detail::SetBaseUnits(HWND h) {
  wxCoord cx = 0, cy = 0;
  h->wx->GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &cx, &cy);
  h->baseX = (cx / 26 + 1) / 2;
  h->baseY = h->wx->GetCharHeight();
}

// Asks the dialog's WM_CTLCOLOR handler about each control and then about the dialog itself.
// Without such a handler the colours stay as they are.
void mfc::detail::ApplyCtlColors(HWND dlg) {
  CWnd* d = CWnd::FromHandlePermanent(dlg);
  if (!d || !HasHandler(d, WM_CTLCOLOR)) return;
  auto apply = [&](HWND target, UINT type) {
    // Nothing is drawn on this CDC: it only catches the text colour the handler sets, which is
    // read back from m_text.
    CDC dc;
    AFX_CTLCOLOR cc{&dc, WndOf(target), type};
    auto brush = reinterpret_cast<HBRUSH>(Dispatch(dlg, WM_CTLCOLOR, 0, reinterpret_cast<LPARAM>(&cc)));
    // The handler can destroy the control it was asked about.
    if (!IsLive(target)) return;
    wxWindow* w = target->wx;
    w->SetForegroundColour(dc.m_text != CLR_INVALID ? ToColour(dc.m_text) : wxNullColour);
    COLORREF fill = 0;
    // Without a solid brush a control returns to its default background, but the dialog keeps the
    // one it has, such as a colour from SetBackgroundColor.
    if (brush && BrushColour(brush, &fill)) w->SetBackgroundColour(ToColour(fill));
    else if (target != dlg) w->SetBackgroundColour(wxNullColour);  // no brush, or a hollow one
    w->Refresh();
  };
  for (wxWindow* c : dlg->wx->GetChildren()) {
    HWND h = HandleOf(c);
    if (!h || h->topLevel) continue;
    const ControlKind* k = FindControlKind(h->cls);
    UINT type = k ? k->ctlColor : CTLCOLOR_STATIC;
    // Windows asks for read-only and disabled edits, and for check boxes and radio buttons, as
    // static text, so handlers written for it expect the same type.
    if (h->cls == WC_EDIT && ((h->style & ES_READONLY) || !c->IsEnabled())) type = CTLCOLOR_STATIC;
    if (h->cls == WC_BUTTON && !IsPushButton(h)) type = CTLCOLOR_STATIC;
    apply(h, type);
    // If a handler destroyed the dialog, the list of children being walked is gone too.
    if (!IsLive(dlg)) return;
  }
  apply(dlg, CTLCOLOR_DLG);
}

// Builds the window and its controls, sends WM_INITDIALOG and only then shows it. Returns FALSE
// without a template, when the object already has a window, when a control cannot be made, or when
// initialisation destroyed the window.
BOOL CDialog::CreateFromTemplate_(const mfc::DialogTemplate* t, CWnd* pOwner, bool modal) {
  if (!t || m_hWnd) return FALSE;
  HWND owner = pOwner && IsLive(pOwner->m_hWnd) ? pOwner->m_hWnd : nullptr;
  long st = 0;
  if (t->style & WS_CAPTION) st |= wxCAPTION;
  if (t->style & WS_SYSMENU) st |= wxSYSTEM_MENU | wxCLOSE_BOX;
  if (t->style & WS_THICKFRAME) st |= wxRESIZE_BORDER;
  if (t->style & WS_MINIMIZEBOX && t->style & WS_CAPTION) st |= wxMINIMIZE_BOX;
  if (!(t->style & WS_CAPTION)) st |= wxBORDER_SIMPLE;
  auto* d = new wxDialog();
  if (!d->Create(owner ? owner->wx : nullptr, wxID_ANY, wxString(t->caption), wxDefaultPosition, wxDefaultSize, st)) {
    delete d;
    return FALSE;
  }
  // The font must come before SetBaseUnits, since all template coordinates are scaled by its
  // letter size. A template without a point size gets 8.
  d->SetFont(wxFont(wxFontInfo(t->pointSize ? t->pointSize : 8).FaceName(FaceFor(t->fontFace.c_str()))));
  HWND h = NewHandle(d, L"#32770", static_cast<int>(t->id), t->style, t->exStyle);
  h->topLevel = true;
  h->owner = owner;
  SetBaseUnits(h);
  Attach(h);
  // IDOK is the default until an item with BS_DEFPUSHBUTTON replaces it; with several, the last
  // one wins.
  m_defId = IDOK;

  CRect client(0, 0, t->cx, t->cy);
  MapDialogRect(client);
  d->SetClientSize(client.Width(), client.Height());
  for (const auto& item : t->items) {
    // Maps the edges rather than the width, so items that touch in the template also touch in
    // pixels. With a base width of 7, x 7 and width 50 give edges 12 and 100.
    CRect r(item.x, item.y, item.x + item.cx, item.y + item.cy);
    MapDialogRect(r);
    HWND c = CreateControl(h, item.windowClass, item.id, item.style, item.exStyle, item.text.c_str(),
                           wxRect(r.left, r.top, r.Width(), r.Height()));
    // One control that cannot be created gives up the whole dialog, so handlers never see a partly
    // built one.
    if (!c) {
      DestroyWindow();
      return FALSE;
    }
    if (item.windowClass == WC_BUTTON && (item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON)
      m_defId = static_cast<UINT>(item.id);
  }
  if (modal || (t->style & DS_CENTER)) {
    d->CentreOnParent();
  } else {
    CPoint p(0, 0);
    // The template position is relative to the owner's client area, or to the screen origin
    // without an owner. It is used only for modeless dialogs without DS_CENTER.
    CRect at(t->x, t->y, t->x, t->y);
    MapDialogRect(at);
    if (owner) p = CPoint(owner->wx->GetClientAreaOrigin().x, owner->wx->GetClientAreaOrigin().y);
    if (owner) {
      wxPoint s = owner->wx->ClientToScreen(wxPoint(0, 0));
      p = CPoint(s.x, s.y);
    }
    d->Move(p.x + at.left, p.y + at.top);
  }
  BindDialogInput(h);

  // A nonzero answer asks for the focus on the first tab stop; an OnInitDialog that has set the
  // focus itself returns FALSE.
  if (SendMessageW(WM_INITDIALOG, 0, 0)) {
    if (CWnd* first = GetNextDlgTabItem(nullptr)) first->SetFocus();
  }
  // OnInitDialog may have destroyed the window, and h is checked because the steps below use it.
  if (!IsLive(h)) return FALSE;
  ApplyCtlColors(h);
  // Shown only after the data and colours are in place. A modal dialog is shown even if its
  // template lacks WS_VISIBLE.
  if (modal || (t->style & WS_VISIBLE)) d->Show();
  // A modal window takes the keyboard from the window that had it.
  if (modal) d->Raise();
  return TRUE;
}

std::exception_ptr mfc::detail::RunModalFrame(CWnd& w, CWnd* owner, int& result, const std::function<bool()>& create,
                                              const std::function<void()>& loop) {
  // The control that has the keyboard now gets it back when the window ends.
  HWND focus = HandleOf(wxWindow::FindFocus());
  // The owner is enabled again only if this call disabled it, so a nested dialog leaves an owner
  // that was already disabled as it was.
  bool enableOwner = false;
  if (owner && owner->IsWindowEnabled()) {
    owner->EnableWindow(FALSE);
    enableOwner = true;
  }
  result = -1;
  // Set before create(), and the loop starts only if it is still set afterwards. A dialog ended
  // during its own initialisation thus never enters the loop.
  w.m_nFlags |= WF_CONTINUEMODAL;
  std::exception_ptr failure;
  try {
    if (!create()) {
      w.m_nFlags &= ~WF_CONTINUEMODAL;
      result = -1;
    } else if (w.m_nFlags & WF_CONTINUEMODAL) {
      loop();
    }
  } catch (CException* e) {
    // A framework exception ends here: it is deleted and the result is -1. Any other exception is
    // kept until the clean-up below is done and then handed to the caller.
    e->Delete();
    result = -1;
  } catch (...) {
    failure = std::current_exception();
  }
  w.m_nFlags &= ~WF_CONTINUEMODAL;
  // Hide first, so that enabling the owner does not flash other windows.
  if (IsLive(w.m_hWnd)) w.m_hWnd->wx->Hide();
  // The owner is enabled before the dialog is destroyed, or the system would have no enabled owner
  // to activate and could bring another window to the front.
  if (enableOwner && owner->IsWindow()) owner->EnableWindow(TRUE);
  w.DestroyWindow();
  // The owner's window is active again, with the keyboard where it was.
  if (owner && owner->IsWindow()) {
    wxWindow* top = wxGetTopLevelParent(owner->m_hWnd->wx);
    if (top && top->IsShown()) top->Raise();
    // The focus goes back only if the control still exists and sits in the owner's top-level
    // window.
    if (IsLive(focus) && top && wxGetTopLevelParent(focus->wx) == top) focus->wx->SetFocus();
  }
  return failure;
}

// Returns the value given to EndDialog, or -1 if the template or the application is missing or
// creation failed.
INT_PTR CDialog::DoModal() {
  const mfc::DialogTemplate* t = mfc::FindDialog(m_nIDTemplate);
  if (!t || !wxTheApp) return -1;
  CWnd* owner = AfxGetSafeOwner_(m_pParentWnd);
  std::exception_ptr failure = RunModalFrame(
      *this, owner, m_nModalResult, [&] { return CreateFromTemplate_(t, owner, true) != FALSE; },
      [&] {
        RunDialogScript(this);
        RunModalLoop();
      });
  // Rethrown only now, when the owner is enabled again and the window is gone.
  if (failure) std::rethrow_exception(failure);
  return m_nModalResult;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
  m_nIDTemplate = nIDTemplate;
  // A help id that is already set is kept.
  if (!m_nIDHelp) m_nIDHelp = nIDTemplate;
  const mfc::DialogTemplate* t = mfc::FindDialog(nIDTemplate);
  if (!t || !wxTheApp) return FALSE;
  return CreateIndirect(*t, pParentWnd);
}

BOOL CDialog::CreateIndirect(const mfc::DialogTemplate& tmpl, CWnd* pParentWnd) {
  if (!wxTheApp) return FALSE;
  m_pParentWnd = pParentWnd;
  // Without a parent the main window becomes the owner, while m_pParentWnd stays null.
  CWnd* owner = pParentWnd ? pParentWnd : AfxGetMainWnd();
  return OnGui([&]() -> BOOL { return CreateFromTemplate_(&tmpl, owner, false); });
}

// A modal dialog only leaves its loop here, and RunModalFrame destroys the window afterwards. A
// modeless one is just hidden, so its owner still has to call DestroyWindow.
void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  if (m_nFlags & WF_CONTINUEMODAL) {
    EndModalLoop(nResult);
  } else if (IsLive(m_hWnd)) {
    OnGui([&] {
      if (IsLive(m_hWnd)) m_hWnd->wx->Hide();
    });
  }
}

BOOL CDialog::DestroyWindow() {
  // A modal dialog destroyed from one of its own handlers must end its loop first, or the loop
  // would go on without a window.
  if (m_nFlags & WF_CONTINUEMODAL) EndModalLoop(m_nModalResult);
  return CWnd::DestroyWindow();
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

// An override has to call this for the controls to be filled. TRUE lets the creation code place
// the focus.
BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  // After a refused value the dialog stays open, with the focus on the control that failed.
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

// Does not call UpdateData, so what was typed never reaches the variables.
void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CLOSE) {
    // The close box is Cancel, as the dialog manager makes it.
    HWND cancel = ChildById(m_hWnd, IDCANCEL);
    if (cancel && !cancel->wx->IsEnabled()) return 0;
    return SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

// Selects the whole text of an edit, so that typing replaces it, as when tabbing into a field.
void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
  if (!pWndCtrl || !IsLive(pWndCtrl->m_hWnd)) return;
  pWndCtrl->SetFocus();
  if (pWndCtrl->m_hWnd->cls == WC_EDIT) static_cast<CEdit*>(pWndCtrl)->SetSel(0, -1);
}

// A nonzero low word in lParam means wParam is the window to go to. Otherwise wParam is a
// direction: 0 for the next control, anything else for the previous one.
LRESULT CDialog::OnNextDlgCtl_(WPARAM wParam, LPARAM lParam) {
  if (LOWORD(lParam)) GotoDlgCtrl(FromHandle(reinterpret_cast<HWND>(wParam)));
  else if (wParam) PrevDlgCtrl();
  else NextDlgCtrl();
  return 0;
}

void CDialog::NextDlgCtrl() const {
  if (CWnd* n = GetNextDlgTabItem(GetFocus(), FALSE)) const_cast<CDialog*>(this)->GotoDlgCtrl(n);
}

void CDialog::PrevDlgCtrl() const {
  if (CWnd* n = GetNextDlgTabItem(GetFocus(), TRUE)) const_cast<CDialog*>(this)->GotoDlgCtrl(n);
}

// Enter follows m_defId through GetDefID, so changing the style of a button alone does not make it
// the default.
void CDialog::SetDefID(UINT nID) {
  m_defId = nID;
  if (auto* b = static_cast<CButton*>(GetDlgItem(static_cast<int>(nID)))) b->SetButtonStyle(BS_DEFPUSHBUTTON);
}

DWORD CDialog::GetDefID() const { return static_cast<DWORD>(MAKELONG(m_defId, DC_HASDEFID)); }

// Dialog units are quarters of the base width and eighths of the base height: with bases 7 and 13,
// 50 by 14 units become 88 by 23 pixels. Without a live window, 6 and 13 stand in.
void CDialog::MapDialogRect(LPRECT r) const {
  int bx = IsLive(m_hWnd) && m_hWnd->baseX ? m_hWnd->baseX : 6;
  int by = IsLive(m_hWnd) && m_hWnd->baseY ? m_hWnd->baseY : 13;
  r->left = MulDiv(r->left, bx, 4);
  r->right = MulDiv(r->right, bx, 4);
  r->top = MulDiv(r->top, by, 8);
  r->bottom = MulDiv(r->bottom, by, 8);
}

// ---------------------------------------------------------------- data exchange

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  try {
    DoDataExchange(&dx);
    return TRUE;
  } catch (CUserException* e) {
    // Only a refused value becomes FALSE; other exceptions, such as the one for a missing control,
    // pass through. Variables read before the refusal keep their new values.
    e->Delete();
    return FALSE;
  }
}

// Remembers the control for Fail and DDV_MaxChars, so a DDV call belongs directly after the DDX
// call of the same control.
HWND CDataExchange::PrepareCtrl(int nIDC) {
  HWND h = ChildById(m_pDlgWnd->m_hWnd, nIDC);
  if (!h) AfxThrowNotSupportedException();  // no control with that id in the template
  m_idLastControl = h;
  m_bEditLastControl = FALSE;
  return h;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC) {
  HWND h = PrepareCtrl(nIDC);
  // Must follow PrepareCtrl, which clears the flag. It makes Fail select the text for retyping.
  m_bEditLastControl = TRUE;
  return h;
}

// Never returns: the exception abandons the rest of DoDataExchange and is caught in UpdateData.
void CDataExchange::Fail() {
  if (m_idLastControl && IsLive(m_idLastControl)) {
    CWnd* c = CWnd::FromHandle(m_idLastControl);
    c->SetFocus();
    if (m_bEditLastControl) static_cast<CEdit*>(c)->SetSel(0, -1);
  }
  AfxThrowUserException();
}

void AfxFormatString1(CString& rString, UINT nIDS, LPCTSTR lpsz1) { AfxFormatString2(rString, nIDS, lpsz1, nullptr); }

void AfxFormatString2(CString& rString, UINT nIDS, LPCTSTR lpsz1, LPCTSTR lpsz2) {
  CString f;
  f.LoadString(nIDS);
  CString out;
  for (int i = 0; i < f.GetLength(); ++i) {
    // Only %1 and %2 are replaced, and a null argument just removes its mark; any other % is
    // copied. Inserted text is not scanned again, so a "%2" inside lpsz1 stays as it is.
    if (f[i] == L'%' && i + 1 < f.GetLength() && (f[i + 1] == L'1' || f[i + 1] == L'2')) {
      LPCTSTR arg = f[i + 1] == L'1' ? lpsz1 : lpsz2;
      if (arg) out += arg;
      ++i;
    } else {
      out += f[i];
    }
  }
  // Assigned at the end, so an argument may point into rString itself.
  rString = out;
}

namespace {

CString TextOfCtl(HWND h) {
  CString s;
  CWnd::FromHandle(h)->GetWindowTextW(s);
  return s;
}

void SetTextOfCtl(HWND h, const CString& s) { CWnd::FromHandle(h)->SetWindowTextW(s); }

[[noreturn]] void Refuse(CDataExchange* pDX, UINT prompt) {
  AfxMessageBox(prompt);
  pDX->Fail();
}

// The framework's number reading is the programs' one reader of typed numbers
// (support/NumberText.h): blanks around, then the whole text is one finite
// number; an integer field takes a sign and digits only.
bool ParseInteger(const CString& text, bool allowSign, long long* out) {
  const std::wstring_view wide(text.GetString(), static_cast<size_t>(text.GetLength()));
  // The limits lie just outside the 64-bit range, so rounding in the double cannot refuse a number
  // near the edge; the exact test comes below.
  const support::NumberRead read = support::ReadNumber(wide, support::NumberLimits{-9.3e18, 9.3e18, true});
  if (!read || (!allowSign && read.value < 0)) return false;
  // The exact value: a double keeps integers exactly only up to 2^53.
  std::string s = mfc::detail::Narrow(text.GetString());
  // ReadNumber has already refused blank text, so both searches find a character.
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  s = s.substr(b, e - b + 1);
  const bool neg = s[0] == '-';
  // from_chars accepts no plus sign, and the target is unsigned, so the sign is taken off first
  // and only the digits are read.
  const size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
  unsigned long long v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  if (v > (neg ? 0x8000000000000000ull : 0x7FFFFFFFFFFFFFFFull)) return false;
  *out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

// "nan", "inf" and a number beyond a double ("1e999") are no numbers: every
// range check would pass them (each comparison with NaN is false).
bool ParseReal(const CString& text, double* out) {
  const support::NumberRead read =
      support::ReadNumber(std::wstring_view(text.GetString(), static_cast<size_t>(text.GetLength())));
  if (!read) return false;
  *out = read.value;
  return true;
}

// Writes at most the given number of significant digits, always with a point as the decimal mark.
// The float 0.1 with 6 digits shows as "0.1" instead of the tail of its binary value.
CString RealText(double v, int digits) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  return CString(std::string(buf, ec == std::errc() ? p : buf).c_str());
}

// The prompt id serves twice: as the text whose %1 and %2 take the limits, and as the help id of
// the message.
[[noreturn]] void RangeFailed(CDataExchange* pDX, UINT prompt, const CString& lo, const CString& hi) {
  CString text;
  AfxFormatString2(text, prompt, lo, hi);
  AfxMessageBox(text, MB_ICONEXCLAMATION, prompt);
  pDX->Fail();
}

template <typename T>
void ExchangeSigned(CDataExchange* pDX, int nIDC, T& value, UINT prompt) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long v = 0;
    // Types of up to four bytes are held to the int range before the cast below. Refuse does not
    // return, so v is valid from here on.
    if (!ParseInteger(TextOfCtl(h), true, &v) || (sizeof(T) <= 4 && (v < INT_MIN || v > INT_MAX))) Refuse(pDX, prompt);
    // A short never keeps the low 16 bits of a number it cannot hold: the
    // number is refused with the short's range.
    if constexpr (sizeof(T) < sizeof(int)) {
      // For a short, 40000 passes the int test above and is refused here, with -32768 and 32767 in
      // the message.
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        CString lo, hi;
        lo.Format(L"%d", int(std::numeric_limits<T>::min()));
        hi.Format(L"%d", int(std::numeric_limits<T>::max()));
        RangeFailed(pDX, AFX_IDP_PARSE_INT_RANGE, lo, hi);
      }
    }
    value = static_cast<T>(v);
  } else {
    CString s;
    s.Format(L"%lld", static_cast<long long>(value));
    SetTextOfCtl(h, s);
  }
}

template <typename T>
void ExchangeUnsigned(CDataExchange* pDX, int nIDC, T& value, UINT prompt) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long v = 0;
    // A four-byte target refuses 4294967296, which the cast below would turn into 0.
    if (!ParseInteger(TextOfCtl(h), false, &v) || v < 0 || (sizeof(T) == 4 && v > UINT_MAX)) Refuse(pDX, prompt);
    value = static_cast<T>(v);
  } else {
    CString s;
    s.Format(L"%llu", static_cast<unsigned long long>(value));
    SetTextOfCtl(h, s);
  }
}

template <typename T>
void CheckRange(CDataExchange* pDX, T value, T lo, T hi) {
  // Both limits are allowed values. Nothing is checked while the controls are being filled, so a
  // variable out of range can still be shown.
  if (!pDX->m_bSaveAndValidate || (value >= lo && value <= hi)) return;
  CString a, b;
  if constexpr (std::is_signed_v<T>) {
    a.Format(L"%lld", static_cast<long long>(lo));
    b.Format(L"%lld", static_cast<long long>(hi));
  } else {
    a.Format(L"%llu", static_cast<unsigned long long>(lo));
    b.Format(L"%llu", static_cast<unsigned long long>(hi));
  }
  RangeFailed(pDX, AFX_IDP_PARSE_INT_RANGE, a, b);
}

// Collects the radio buttons from firstId up to the next control with WS_GROUP, in the order of
// the dialog's children. Other controls in between are skipped and do not count in the index.
std::vector<HWND> RadioGroup(HWND dlg, int firstId) {
  std::vector<HWND> group;
  bool started = false;
  for (wxWindow* c : dlg->wx->GetChildren()) {
    HWND h = HandleOf(c);
    if (!h || h->topLevel) continue;
    if (!started) {
      if (h->id == firstId) started = true;
      else continue;
    } else if (h->style & WS_GROUP) {
      break;
    }
    UINT t = h->style & BS_TYPEMASK;
    if (h->cls == WC_BUTTON && (t == BS_RADIOBUTTON || t == BS_AUTORADIOBUTTON)) group.push_back(h);
  }
  return group;
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) value = TextOfCtl(h);
  else SetTextOfCtl(h, value);
}

void DDX_Text(CDataExchange* pDX, int nIDC, LPTSTR value, int nMaxLen) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    CString s = TextOfCtl(h);
    // nMaxLen includes the terminator: a buffer of 10 takes 9 characters, and longer text is cut
    // without a message.
    int n = std::min(s.GetLength(), nMaxLen - 1);
    wmemcpy(value, s.GetString(), static_cast<size_t>(n));
    value[n] = 0;
  } else {
    SetTextOfCtl(h, value);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, int& value) { ExchangeSigned(pDX, nIDC, value, AFX_IDP_PARSE_INT); }
void DDX_Text(CDataExchange* pDX, int nIDC, long& value) { ExchangeSigned(pDX, nIDC, value, AFX_IDP_PARSE_INT); }
void DDX_Text(CDataExchange* pDX, int nIDC, short& value) { ExchangeSigned(pDX, nIDC, value, AFX_IDP_PARSE_INT); }
void DDX_Text(CDataExchange* pDX, int nIDC, UINT& value) { ExchangeUnsigned(pDX, nIDC, value, AFX_IDP_PARSE_UINT); }
void DDX_Text(CDataExchange* pDX, int nIDC, unsigned long& value) {
  ExchangeUnsigned(pDX, nIDC, value, AFX_IDP_PARSE_UINT);
}

void DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    long long v = 0;
    // The field holds a number, not a character. A minus is let through the parser and then
    // refused by the range test, with the same message.
    if (!ParseInteger(TextOfCtl(h), true, &v) || v < 0 || v > 255) Refuse(pDX, AFX_IDP_PARSE_BYTE);
    value = static_cast<BYTE>(v);
  } else {
    CString s;
    s.Format(L"%u", static_cast<unsigned>(value));
    SetTextOfCtl(h, s);
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, double& value) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    double v = 0;
    if (!ParseReal(TextOfCtl(h), &v)) Refuse(pDX, AFX_IDP_PARSE_REAL);
    value = v;
  } else {
    SetTextOfCtl(h, RealText(value, DBL_DIG));
  }
}

void DDX_Text(CDataExchange* pDX, int nIDC, float& value) {
  HWND h = pDX->PrepareEditCtrl(nIDC);
  if (pDX->m_bSaveAndValidate) {
    double v = 0;
    if (!ParseReal(TextOfCtl(h), &v)) Refuse(pDX, AFX_IDP_PARSE_REAL);
    value = static_cast<float>(v);
  } else {
    SetTextOfCtl(h, RealText(value, FLT_DIG));
  }
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  auto* b = static_cast<CButton*>(CWnd::FromHandle(h));
  if (pDX->m_bSaveAndValidate) value = b->GetCheck();
  else b->SetCheck(value);
}

void DDX_Radio(CDataExchange* pDX, int nIDC, int& value) {
  pDX->PrepareCtrl(nIDC);
  auto group = RadioGroup(pDX->m_pDlgWnd->m_hWnd, nIDC);
  // Stays -1 if no button is checked. Otherwise value is the position in the group, counted from
  // 0, not a control id.
  if (pDX->m_bSaveAndValidate) value = -1;
  for (size_t i = 0; i < group.size(); ++i) {
    auto* b = static_cast<CButton*>(CWnd::FromHandle(group[i]));
    if (pDX->m_bSaveAndValidate) {
      if (b->GetCheck() == BST_CHECKED) value = static_cast<int>(i);
    } else {
      // Every button is set, so the old choice is cleared too; -1 leaves the whole group
      // unchecked.
      b->SetCheck(static_cast<int>(i) == value ? BST_CHECKED : BST_UNCHECKED);
    }
  }
}

void DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index) {
  auto* c = static_cast<CComboBox*>(CWnd::FromHandle(pDX->PrepareCtrl(nIDC)));
  if (pDX->m_bSaveAndValidate) index = c->GetCurSel();
  else c->SetCurSel(index);
}

void DDX_CBString(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  auto* c = static_cast<CComboBox*>(CWnd::FromHandle(h));
  if (pDX->m_bSaveAndValidate) {
    // The low two bits of the style hold the combo box type. A drop-down list has no edit field,
    // so its text comes from the selected item, or is empty without one.
    if ((h->style & 3) == CBS_DROPDOWNLIST) {
      int i = c->GetCurSel();
      if (i >= 0) c->GetLBText(i, value);
      else value.Empty();
    } else {
      c->GetWindowTextW(value);
    }
  } else if (c->SelectString(-1, value) == CB_ERR && (h->style & 3) != CBS_DROPDOWNLIST) {
    // SelectString found no item that begins with the text, so a combo box with an edit field
    // shows it as typed text; a drop-down list has nowhere to put it.
    c->SetWindowTextW(value);
  }
}

void DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value) {
  HWND h = pDX->PrepareCtrl(nIDC);
  auto* c = static_cast<CComboBox*>(CWnd::FromHandle(h));
  if (pDX->m_bSaveAndValidate) {
    DDX_CBString(pDX, nIDC, value);
  } else {
    // Needs the whole item to match, ignoring case, where DDX_CBString accepts a beginning: "Ann"
    // does not pick "Anna" here.
    int i = c->FindStringExact(-1, value);
    if (i >= 0) c->SetCurSel(i);
    else if ((h->style & 3) != CBS_DROPDOWNLIST) c->SetWindowTextW(value);
  }
}

void DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index) {
  auto* l = static_cast<CListBox*>(CWnd::FromHandle(pDX->PrepareCtrl(nIDC)));
  if (pDX->m_bSaveAndValidate) index = l->GetCurSel();
  else l->SetCurSel(index);
}

void DDX_LBString(CDataExchange* pDX, int nIDC, CString& value) {
  auto* l = static_cast<CListBox*>(CWnd::FromHandle(pDX->PrepareCtrl(nIDC)));
  if (pDX->m_bSaveAndValidate) {
    int i = l->GetCurSel();
    if (i >= 0) l->GetText(i, value);
    else value.Empty();
  } else {
    // Finds the first item that begins with the text; with no match the -1 clears the selection.
    int i = l->FindString(-1, value);
    l->SetCurSel(i);
  }
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // The first pass attaches the control to the variable; later UpdateData calls find it attached
  // and leave at once.
  if (rControl.m_hWnd) return;
  HWND h = pDX->PrepareCtrl(nIDC);
  if (!rControl.SubclassWindow(h)) AfxThrowNotSupportedException();
}

void DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars) {
  if (pDX->m_bSaveAndValidate) {
    if (value.GetLength() <= nChars) return;
    CString n, text;
    n.Format(L"%d", nChars);
    AfxFormatString1(text, AFX_IDP_PARSE_STRING_SIZE, n);
    AfxMessageBox(text, MB_ICONEXCLAMATION, AFX_IDP_PARSE_STRING_SIZE);
    pDX->Fail();
  }
  // While filling, the limit is set on the control of the preceding DDX call, so the user cannot
  // type too much in the first place.
  HWND h = pDX->m_idLastControl;
  if (!IsLive(h)) return;
  if (h->cls == WC_EDIT) static_cast<CEdit*>(CWnd::FromHandle(h))->SetLimitText(static_cast<UINT>(nChars));
  else if (h->cls == WC_COMBOBOX) static_cast<CComboBox*>(CWnd::FromHandle(h))->LimitText(nChars);
}

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) { CheckRange(pDX, value, minVal, maxVal); }
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
  CheckRange(pDX, value, minVal, maxVal);
}
void DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) {
  CheckRange(pDX, value, minVal, maxVal);
}
void DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal) {
  CheckRange(pDX, value, minVal, maxVal);
}
void DDV_MinMaxShort(CDataExchange* pDX, short value, short minVal, short maxVal) {
  CheckRange(pDX, value, minVal, maxVal);
}
void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal) {
  CheckRange(pDX, value, minVal, maxVal);
}

void DDV_MinMaxFloat(CDataExchange* pDX, float const& value, float minVal, float maxVal) {
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  // The limits appear with as many digits as a float holds reliably, the same form DDX_Text uses
  // for the value.
  RangeFailed(pDX, AFX_IDP_PARSE_REAL_RANGE, RealText(minVal, FLT_DIG), RealText(maxVal, FLT_DIG));
}

void DDV_MinMaxDouble(CDataExchange* pDX, double const& value, double minVal, double maxVal) {
  if (!pDX->m_bSaveAndValidate || (value >= minVal && value <= maxVal)) return;
  RangeFailed(pDX, AFX_IDP_PARSE_REAL_RANGE, RealText(minVal, DBL_DIG), RealText(maxVal, DBL_DIG));
}
