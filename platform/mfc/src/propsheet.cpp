// CPropertySheet and CPropertyPage: property sheets with tabs and wizards
// with a header, Back, Next, Finish and Cancel. The sheet is a top-level
// window; its pages are dialogs built from their templates as its children,
// the first time each is shown. Pages hear of moves by PSN_ notifications
// (WM_NOTIFY), and everything a program asks of the sheet arrives as a PSM_
// message, so that posted requests are carried out in the order posted.
#include <wx/dialog.h>
#include <wx/notebook.h>
#include <wx/settings.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include <afxcmn.h>
#include <afxdlgs.h>
#include "mfc_impl.h"

using namespace mfc::detail;

// Runs a set of dialog-template pages inside one top-level window, as tabs or as a wizard. Button
// commands reach OnCommand and PSM_ messages reach DefWindowProc; both hand over to
// MfcSheetAccess, a short-lived helper that works on the sheet's State. Moves, Apply and Cancel
// ask the pages through PSN_ notifications, which CPropertyPage::OnNotify turns into virtual calls
// and a result code. DoModal and Create share CreateSheet_, which lays out the window and sends
// WM_INITDIALOG, whose handler activates the start page. Page handlers may destroy windows, so
// liveness is tested again after many of the calls.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
MFC_ENTRY_(WM_INITDIALOG, 0, 0, 0, return mfc_p_->OnInitDialog();)
END_MESSAGE_MAP()

// ---------------------------------------------------------------- pages

CPropertyPage::CPropertyPage() { m_psp.dwSize = sizeof(PROPSHEETPAGE); }

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption, DWORD) { Construct(nIDTemplate, nIDCaption); }

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption, UINT nIDHeaderTitle, UINT nIDHeaderSubTitle, DWORD) {
  Construct(nIDTemplate, nIDCaption, nIDHeaderTitle, nIDHeaderSubTitle);
}

CPropertyPage::~CPropertyPage() {
  // The sheet holds plain pointers to its pages, so a page that dies first must take itself out.
  // The sheet's destructor clears m_pSheet, which covers the opposite order.
  if (m_pSheet) m_pSheet->RemovePage(this);
}

// A caption or header id of 0 leaves the matching PSP_ flag clear, and PageCaption and ShowHeader
// then do not use that string.
void CPropertyPage::Construct(UINT nIDTemplate, UINT nIDCaption, UINT nIDHeaderTitle, UINT nIDHeaderSubTitle) {
  m_nIDTemplate = nIDTemplate;
  m_nIDHelp = nIDTemplate;
  m_psp.dwSize = sizeof(PROPSHEETPAGE);
  m_psp.pszTemplate = MAKEINTRESOURCE(nIDTemplate);
  if (nIDCaption) {
    m_strCaption.LoadString(nIDCaption);
    m_psp.dwFlags |= PSP_USETITLE;
  }
  if (nIDHeaderTitle) {
    m_strHeaderTitle.LoadString(nIDHeaderTitle);
    m_psp.dwFlags |= PSP_USEHEADERTITLE;
  }
  if (nIDHeaderSubTitle) {
    m_strHeaderSubTitle.LoadString(nIDHeaderSubTitle);
    m_psp.dwFlags |= PSP_USEHEADERSUBTITLE;
  }
}

BOOL CPropertyPage::OnSetActive() {
  // The first activation comes after WM_INITDIALOG, where the stock CDialog handler has already
  // moved the data into the controls. Later activations reload them, so the page shows what other
  // pages may have changed in shared data meanwhile.
  if (m_bFirstSetActive) m_bFirstSetActive = FALSE;
  else UpdateData(FALSE);
  return TRUE;
}

// Failed validation in the data exchange returns FALSE, which keeps the user on this page.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}
void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
// Saving the page's data here keeps what the user typed on the last page.
BOOL CPropertyPage::OnWizardFinish() { return UpdateData(TRUE); }
// A null handle lets the sheet close; a window handle, here the page itself, stops the finish.
HWND CPropertyPage::OnWizardFinishEx() { return OnWizardFinish() ? nullptr : m_hWnd; }

void CPropertyPage::SetModified(BOOL bChanged) {
  // Without a sheet window the call is dropped, not remembered for later.
  if (!m_pSheet || !m_pSheet->m_hWnd) return;
  ::SendMessageW(m_pSheet->m_hWnd, bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

void CPropertyPage::CancelToClose() {
  if (m_pSheet && m_pSheet->m_hWnd) ::SendMessageW(m_pSheet->m_hWnd, PSM_CANCELTOCLOSE, 0, 0);
}

LRESULT CPropertyPage::QuerySiblings(WPARAM wParam, LPARAM lParam) {
  if (!m_pSheet || !m_pSheet->m_hWnd) return 0;
  return ::SendMessageW(m_pSheet->m_hWnd, PSM_QUERYSIBLINGS, wParam, lParam);
}

// Takes just the notifications sent by the sheet's own window; a control's WM_NOTIFY goes on to
// CDialog. In the results zero means consent, so the BOOL handlers are inverted: OnKillActive
// returning FALSE gives TRUE, and Activate or Apply stops there. The LRESULT of the Back and Next
// handlers passes unchanged, because it can also name a page.
BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  auto* nm = reinterpret_cast<NMHDR*>(lParam);
  if (!nm || !m_pSheet || nm->hwndFrom != m_pSheet->m_hWnd) return CDialog::OnNotify(wParam, lParam, pResult);
  switch (nm->code) {
    case PSN_SETACTIVE:
      *pResult = OnSetActive() ? 0 : -1;
      return TRUE;
    case PSN_KILLACTIVE:
      *pResult = OnKillActive() ? FALSE : TRUE;
      return TRUE;
    case PSN_APPLY:
      *pResult = OnApply() ? 0 : 2;
      return TRUE;
    case PSN_RESET:
      OnReset();
      *pResult = 0;
      return TRUE;
    case PSN_QUERYCANCEL:
      *pResult = OnQueryCancel() ? FALSE : TRUE;
      return TRUE;
    case PSN_WIZBACK:
      *pResult = OnWizardBack();
      return TRUE;
    case PSN_WIZNEXT:
      *pResult = OnWizardNext();
      return TRUE;
    case PSN_WIZFINISH:
      *pResult = OnWizardFinishEx() ? TRUE : FALSE;
      return TRUE;
    case PSN_HELP:
      // The page's own help command, else the sheet's.
      *pResult = 0;
      // The sheet's OnCommand does not hand ID_HELP back to the page, so this fallback cannot go
      // round in a circle.
      if (!OnCmdMsg(ID_HELP, CN_COMMAND, nullptr, nullptr) && IsLive(m_pSheet->m_hWnd))
        m_pSheet->SendMessageW(WM_COMMAND, ID_HELP, 0);
      return TRUE;
    default:
      return CDialog::OnNotify(wParam, lParam, pResult);
  }
}

// ---------------------------------------------------------------- the sheet's window

struct CPropertySheet::State {
  // Buttons that the chosen layout lacks stay null: a wizard has no ok and apply, a tabbed sheet
  // no back, next and finish. Help is made on request in both.
  HWND back = nullptr, next = nullptr, finish = nullptr, cancel = nullptr, help = nullptr;
  HWND ok = nullptr, apply = nullptr;
  wxPanel* header = nullptr;
  wxStaticText* headerTitle = nullptr;
  wxStaticText* headerSubTitle = nullptr;
  wxNotebook* tabs = nullptr;
  // Attached to the notebook's handle, so that programs can reach the tab strip through the MFC
  // class.
  std::unique_ptr<CTabCtrl> tabObject;
  // In client pixels of the sheet; fixed at creation and used for the pages built later.
  wxRect pageArea;
  // Index into m_pages, -1 while no page is active. RemovePage keeps it in step when pages shift.
  int active = -1;
  // Set while Activate moves the tab selection itself, so that the notebook's changing handler
  // does not start a second activation.
  bool inTabChange = false;
  std::map<int, CString> headerTitles, headerSubTitles;  // by page index, from PSM_SETHEADERTITLE
  std::vector<int> pageFailed;                           // pages whose window could not be built
};

namespace {

// Without a point size 8 is used, and a missing or system face is replaced by the desktop's GUI
// font.
wxFont TemplateFont(const mfc::DialogTemplate* t) {
  int pt = t && t->pointSize ? t->pointSize : 8;
  if (!t || t->fontFace.empty() || IsSystemFace(t->fontFace.c_str())) {
    wxFont f = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    f.SetPointSize(pt);
    return f;
  }
  return wxFont(wxFontInfo(pt).FaceName(wxString(t->fontFace)));
}

// A horizontal dialog unit is a quarter of the base width, a vertical one an eighth of the base
// height. With base units 6 by 13, a control of 50 by 14 becomes 75 by 23 pixels (14 * 13 / 8 =
// 22.75, rounded by MulDiv).
wxRect MapRect(int bx, int by, int x, int y, int cx, int cy) {
  return wxRect(MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(cx, bx, 4), MulDiv(cy, by, 8));
}

// A numeric id in m_psp.pszTemplate wins, so a program that edits m_psp changes the template; null
// or a string name falls back to GetTemplateID.
const mfc::DialogTemplate* TemplateOf(const CPropertyPage* p) {
  LPCTSTR t = p->m_psp.pszTemplate;
  UINT id = t && IS_INTRESOURCE(t) ? static_cast<UINT>(reinterpret_cast<ULONG_PTR>(t)) : p->GetTemplateID();
  return mfc::FindDialog(id);
}

UINT TemplateIdOf(const CPropertyPage* p) {
  const mfc::DialogTemplate* t = TemplateOf(p);
  return t ? t->id : 0;
}

// A title the program put in m_psp comes before the string loaded by Construct, and the template's
// own caption is the last resort.
CString PageCaption(const CPropertyPage* p) {
  if ((p->m_psp.dwFlags & PSP_USETITLE) && p->m_psp.pszTitle) return CString(p->m_psp.pszTitle);
  if ((p->m_psp.dwFlags & PSP_USETITLE) && !p->m_strCaption.IsEmpty()) return p->m_strCaption;
  const mfc::DialogTemplate* t = TemplateOf(p);
  return t ? CString(t->caption.c_str()) : CString();
}

HWND MakeButton(HWND sheet, int id, const wchar_t* text, const wxRect& r, bool visible) {
  DWORD style = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON | (visible ? WS_VISIBLE : 0);
  return CreateControl(sheet, WC_BUTTON, id, style, 0, text, r);
}

// Keeps the recorded Win32 style in step with the wx widget, as code that reads style would
// otherwise see the old state. EnableButton does the same for WS_DISABLED.
void ShowButton(HWND b, bool show) {
  if (!IsLive(b)) return;
  b->wx->Show(show);
  if (show) b->style |= WS_VISIBLE;
  else b->style &= ~WS_VISIBLE;
}

void EnableButton(HWND b, bool enable) {
  if (!IsLive(b)) return;
  b->wx->Enable(enable);
  if (enable) b->style &= ~WS_DISABLED;
  else b->style |= WS_DISABLED;
}

bool Usable(HWND b) { return IsLive(b) && b->wx->IsShown() && b->wx->IsEnabled(); }

}  // namespace

// The operations of the sheet on its window, all on the GUI thread.
struct MfcSheetAccess {
  // Not owned. The helper holds nothing else, so it is made on the spot wherever one is needed;
  // the sheet's State must exist by then.
  CPropertySheet* s;
  CPropertySheet::State& st() { return *s->m_state; }
  bool Wizard() { return s->IsWizard() != FALSE; }
  bool HasHeader() { return (s->m_psh.dwFlags & (PSH_AEROWIZARD | PSH_WIZARD97 | PSH_HEADER)) != 0; }

  // The page answers before Dispatch returns, so the notification can live on the stack. A page
  // without a window gives 0, which the callers read as consent: it has no controls to validate or
  // save.
  LRESULT Notify(CPropertyPage* p, UINT code, LPARAM extra = 0) {
    if (!p || !IsLive(p->m_hWnd)) return 0;
    PSHNOTIFY n{{s->m_hWnd, 0, code}, extra};
    return Dispatch(p->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
  }

  CPropertyPage* Page(int i) {
    return i >= 0 && i < static_cast<int>(s->m_pages.size()) ? s->m_pages[static_cast<size_t>(i)] : nullptr;
  }

  // Nothing here demands unique template ids; the first page that matches is taken, and -1 stands
  // for none.
  int IndexOfTemplate(LRESULT id) {
    for (size_t i = 0; i < s->m_pages.size(); ++i)
      if (static_cast<LRESULT>(TemplateIdOf(s->m_pages[i])) == id) return static_cast<int>(i);
    return -1;
  }

  int IndexOfHandle(HWND h) {
    for (size_t i = 0; i < s->m_pages.size(); ++i)
      if (h && s->m_pages[i]->m_hWnd == h) return static_cast<int>(i);
    return -1;
  }

  // Builds a page's window from its template the first time it is shown.
  bool CreatePage(CPropertyPage* p) {
    // A page's window is kept once built, so going back to it finds the same controls.
    if (IsLive(p->m_hWnd)) return true;
    const mfc::DialogTemplate* t = TemplateOf(p);
    if (!t) return false;
    wxRect area = st().pageArea;
    auto* panel = new wxPanel(s->m_hWnd->wx, wxID_ANY, area.GetPosition(), area.GetSize(), wxTAB_TRAVERSAL);
    // Hidden until Activate shows it, so the user sees neither the controls being made nor a page
    // that refuses activation.
    panel->Hide();
    panel->SetFont(TemplateFont(t));
    // A page template may be written as a popup; here it has to be a child of the sheet.
    // WS_VISIBLE is recorded later, when Activate shows the page.
    HWND h = NewHandle(panel, L"#32770", static_cast<int>(t->id), (t->style | WS_CHILD) & ~(WS_POPUP | WS_VISIBLE),
                       t->exStyle);
    // The units come from the window's font, so SetFont has to come first and the mapping of the
    // items after.
    SetBaseUnits(h);
    p->Attach(h);
    for (const auto& item : t->items) {
      wxRect r = MapRect(h->baseX, h->baseY, item.x, item.y, item.cx, item.cy);
      if (!CreateControl(h, item.windowClass, item.id, item.style, item.exStyle, item.text.c_str(), r)) {
        p->DestroyWindow();
        return false;
      }
    }
    p->SendMessageW(WM_INITDIALOG, 0, 0);
    // The page's init handler may have closed the page or the whole sheet, and h must not be used
    // after that.
    if (!IsLive(h)) return false;
    ApplyCtlColors(h);
    // Lets a scripted test action target a page by its template id, as long as the sheet runs
    // modally.
    if (s->m_nFlags & WF_CONTINUEMODAL) RunDialogScript(p);
    return true;
  }

  // Text set by message for this index wins over the page's own, and a pointer in m_psp over the
  // loaded string. A page with neither clears the line, so nothing is left over from the page
  // before.
  void ShowHeader(int index) {
    if (!st().header) return;
    CPropertyPage* p = Page(index);
    CString title, sub;
    if (auto it = st().headerTitles.find(index); it != st().headerTitles.end()) title = it->second;
    else if (p && (p->m_psp.dwFlags & PSP_USEHEADERTITLE))
      title = p->m_psp.pszHeaderTitle ? CString(p->m_psp.pszHeaderTitle) : p->m_strHeaderTitle;
    if (auto it = st().headerSubTitles.find(index); it != st().headerSubTitles.end()) sub = it->second;
    else if (p && (p->m_psp.dwFlags & PSP_USEHEADERSUBTITLE))
      sub = p->m_psp.pszHeaderSubTitle ? CString(p->m_psp.pszHeaderSubTitle) : p->m_strHeaderSubTitle;
    // SetLabelText shows an ampersand as it is, where SetLabel would take it for a mnemonic.
    st().headerTitle->SetLabelText(ToWx(title));
    st().headerSubTitle->SetLabelText(ToWx(sub));
  }

  // Makes page target the active one: the current page may refuse to be
  // left (PSN_KILLACTIVE), a page that refuses activation (PSN_SETACTIVE -1)
  // is passed over in the direction dir.
  bool Activate(int target, int dir, bool askCurrent = true) {
    if (!Page(target)) return false;
    // Asking for the page already shown succeeds without notifying it.
    if (target == st().active) return true;
    CPropertyPage* cur = Page(st().active);
    if (askCurrent && cur && IsLive(cur->m_hWnd) && Notify(cur, PSN_KILLACTIVE) != 0) return false;
    // A dir of 0 means away from the current page: going from 1 to 3 it becomes 1, and if page 3
    // refuses, page 4 is tried. With a step of 0 the loop would stay on a refusing page for ever.
    if (dir == 0) dir = target >= st().active ? 1 : -1;
    for (int i = target; Page(i); i += dir) {
      CPropertyPage* p = Page(i);
      if (!CreatePage(p)) {
        st().pageFailed.push_back(i);
        return false;
      }
      if (!IsLive(s->m_hWnd)) return false;
      if (Notify(p, PSN_SETACTIVE) != 0) continue;
      if (!IsLive(s->m_hWnd) || !IsLive(p->m_hWnd)) return false;
      // The state changes once the new page has agreed. If all candidates refuse, the loop runs
      // off the end of the list and the old page stays visible and active.
      int old = st().active;
      st().active = i;
      if (CPropertyPage* o = Page(old); o && IsLive(o->m_hWnd) && o != p) o->m_hWnd->wx->Hide();
      p->m_hWnd->style |= WS_VISIBLE;
      p->m_hWnd->wx->Show();
      ShowHeader(i);
      if (st().tabs && st().tabs->GetSelection() != i) {
        st().inTabChange = true;
        st().tabs->ChangeSelection(static_cast<size_t>(i));
        st().inTabChange = false;
      }
      if (CWnd* first = p->GetNextDlgTabItem(nullptr)) first->SetFocus();
      return true;
    }
    return false;
  }

  // Next and Finish share one spot unless PSH_WIZARDHASFINISH is set, so one of them is hidden:
  // PSWIZB_BACK | PSWIZB_FINISH shows Finish in place of Next, and PSWIZB_DISABLEDFINISH shows it
  // greyed. A button whose flag is absent is disabled, so callers pass the full set. Back is shown
  // again here because PSM_SETFINISHTEXTW hides it.
  void SetWizButtons(DWORD f) {
    bool hasFinish = (s->m_psh.dwFlags & PSH_WIZARDHASFINISH) != 0;
    EnableButton(st().back, f & PSWIZB_BACK);
    bool finishMode = (f & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
    if (!hasFinish) {
      ShowButton(st().next, !finishMode);
      ShowButton(st().finish, finishMode);
      ShowButton(st().back, true);
    }
    EnableButton(st().next, (f & PSWIZB_NEXT) != 0);
    EnableButton(st().finish, (f & PSWIZB_FINISH) != 0);
  }

  HWND WizButton(DWORD flag) {
    switch (flag) {
      case PSWIZB_BACK:
        return st().back;
      case PSWIZB_NEXT:
        return st().next;
      case PSWIZB_FINISH:
        return st().finish;
      case PSWIZB_CANCEL:
        return st().cancel;
      default:
        return nullptr;
    }
  }

  void Close(int result) { s->EndDialog(result); }

  // The page answers 0 for the previous page, -1 to stay, or the template id of the page to go to.
  // An unknown id gives target -1 and nothing moves, and so does Back on page 0. The direction -1
  // passes over refusing pages backwards.
  void Back() {
    CPropertyPage* cur = Page(st().active);
    if (!cur) return;
    LRESULT r = Notify(cur, PSN_WIZBACK);
    if (r == -1 || !IsLive(s->m_hWnd)) return;
    int target = r == 0 ? st().active - 1 : IndexOfTemplate(r);
    if (target >= 0) Activate(target, -1);
  }

  void Next() {
    CPropertyPage* cur = Page(st().active);
    if (!cur) return;
    LRESULT r = Notify(cur, PSN_WIZNEXT);
    if (r == -1 || !IsLive(s->m_hWnd)) return;
    // On the last page the index is one past the end, and Activate rejects it.
    int target = r == 0 ? st().active + 1 : IndexOfTemplate(r);
    if (target >= 0) Activate(target, 1);
  }

  void Finish() {
    CPropertyPage* cur = Page(st().active);
    if (cur && Notify(cur, PSN_WIZFINISH) != 0) return;
    if (IsLive(s->m_hWnd)) Close(ID_WIZFINISH);
  }

  void Cancel() {
    CPropertyPage* cur = Page(st().active);
    if (cur && Notify(cur, PSN_QUERYCANCEL) != 0) return;
    if (!IsLive(s->m_hWnd)) return;
    // A copy is walked, since a reset handler may remove pages from m_pages. Pages that were not
    // shown have no window and are not told.
    for (CPropertyPage* p : std::vector<CPropertyPage*>(s->m_pages))
      if (IsLive(p->m_hWnd)) Notify(p, PSN_RESET);
    if (IsLive(s->m_hWnd)) Close(IDCANCEL);
  }

  // OK and Apply: the current page must let go, then every page applies;
  // a page that refuses becomes the current one.
  bool Apply(bool ok) {
    CPropertyPage* cur = Page(st().active);
    if (cur && Notify(cur, PSN_KILLACTIVE) != 0) return false;
    // Pages before the refusing one have applied their changes already, and nothing is rolled
    // back. Pages without a window are skipped, as the user cannot have edited them.
    for (size_t i = 0; i < s->m_pages.size(); ++i) {
      CPropertyPage* p = s->m_pages[i];
      if (!IsLive(p->m_hWnd)) continue;
      // The extra value tells the page whether the sheet is about to close (OK) or stays open
      // (Apply).
      if (Notify(p, PSN_APPLY, ok ? TRUE : FALSE) != 0) {
        // Shown without a second PSN_KILLACTIVE, as the current page has already agreed to be
        // left.
        Activate(static_cast<int>(i), 0, false);
        return false;
      }
    }
    EnableButton(st().apply, false);
    if (ok && IsLive(s->m_hWnd)) Close(IDOK);
    return true;
  }

  void Help() {
    CPropertyPage* cur = Page(st().active);
    if (cur) Notify(cur, PSN_HELP);
  }

  // Tells whether the button number is known, not whether anything happened: a press on a hidden
  // or disabled button is ignored and still gives true.
  bool Press(int button) {
    switch (button) {
      case PSBTN_BACK:
        if (Usable(st().back)) Back();
        return true;
      case PSBTN_NEXT:
        if (Usable(st().next)) Next();
        return true;
      case PSBTN_FINISH:
        if (Usable(st().finish)) Finish();
        return true;
      case PSBTN_OK:
        if (Usable(st().ok)) Apply(true);
        return true;
      case PSBTN_APPLYNOW:
        if (Usable(st().apply)) Apply(false);
        return true;
      case PSBTN_CANCEL:
        if (Usable(st().cancel)) Cancel();
        return true;
      case PSBTN_HELP:
        Help();
        return true;
      default:
        return false;
    }
  }

  CString Title(LPARAM l, UINT style) {
    CString text;
    auto p = reinterpret_cast<LPCTSTR>(l);
    // A value small enough to be a resource id is loaded as a string; any other is a pointer to
    // text. The function Text follows the same rule.
    if (p && IS_INTRESOURCE(p)) text.LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(p)));
    else if (p) text = p;
    // With PSH_PROPTITLE the caption "Printer" becomes "Properties for Printer"; a wizard keeps
    // the bare title.
    if ((style & PSH_PROPTITLE) && !Wizard()) text = L"Properties for " + text;
    return text;
  }

  static CString Text(LPARAM l) {
    auto p = reinterpret_cast<LPCTSTR>(l);
    CString t;
    if (p && IS_INTRESOURCE(p)) t.LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(p)));
    else if (p) t = p;
    return t;
  }

  // False hands the message on to CWnd::DefWindowProc; true makes the value in r the answer, 0
  // unless a case sets it.
  bool Message(UINT msg, WPARAM w, LPARAM l, LRESULT* r) {
    *r = 0;
    switch (msg) {
      case PSM_SETWIZBUTTONS:
        SetWizButtons(static_cast<DWORD>(l));
        return true;
      case PSM_ENABLEWIZBUTTONS:
      case PSM_SHOWWIZBUTTONS:
        // l names the buttons to touch and w their new state. With l = PSWIZB_BACK | PSWIZB_NEXT
        // and w = PSWIZB_NEXT, Next is turned on, Back is turned off, and Finish and Cancel are
        // left alone.
        for (DWORD f : {PSWIZB_BACK, PSWIZB_NEXT, PSWIZB_FINISH, PSWIZB_CANCEL}) {
          if (!(static_cast<DWORD>(l) & f)) continue;
          bool on = (static_cast<DWORD>(w) & f) != 0;
          if (msg == PSM_ENABLEWIZBUTTONS) EnableButton(WizButton(f), on);
          else ShowButton(WizButton(f), on);
        }
        return true;
      case PSM_SETBUTTONTEXTW:
        if (HWND b = WizButton(static_cast<DWORD>(w))) b->wx->SetLabel(ToWx(Text(l)));
        return true;
      case PSM_SETNEXTTEXTW:
        if (IsLive(st().next)) st().next->wx->SetLabel(ToWx(Text(l)));
        return true;
      case PSM_SETFINISHTEXTW:
        if (IsLive(st().finish)) {
          st().finish->wx->SetLabel(ToWx(Text(l)));
          // Setting the finish text also marks the last step: Finish is shown and enabled, while
          // Next and Back go away.
          ShowButton(st().finish, true);
          EnableButton(st().finish, true);
          ShowButton(st().next, false);
          ShowButton(st().back, false);
        }
        return true;
      case PSM_SETTITLEW:
        s->SetWindowTextW(Title(l, static_cast<UINT>(w)));
        return true;
      case PSM_SETHEADERTITLEW:
      case PSM_SETHEADERSUBTITLEW: {
        int i = static_cast<int>(w);
        (msg == PSM_SETHEADERTITLEW ? st().headerTitles : st().headerSubTitles)[i] = Text(l);
        // Text for another page waits in the map until that page is shown.
        if (i == st().active) ShowHeader(i);
        return true;
      }
      case PSM_SETCURSEL:
        *r = Activate(static_cast<int>(w), 0) ? TRUE : FALSE;
        return true;
      case PSM_SETCURSELID:
        *r = Activate(IndexOfTemplate(l), 0) ? TRUE : FALSE;
        return true;
      case PSM_HWNDTOINDEX:
        *r = IndexOfHandle(reinterpret_cast<HWND>(w));
        return true;
      case PSM_INDEXTOHWND:
        *r = Page(static_cast<int>(w)) ? reinterpret_cast<LRESULT>(Page(static_cast<int>(w))->m_hWnd) : 0;
        return true;
      case PSM_IDTOINDEX:
        *r = IndexOfTemplate(l);
        return true;
      case PSM_INDEXTOID:
        *r = Page(static_cast<int>(w)) ? TemplateIdOf(Page(static_cast<int>(w))) : 0;
        return true;
      case PSM_GETCURRENTPAGEHWND:
        *r = Page(st().active) ? reinterpret_cast<LRESULT>(Page(st().active)->m_hWnd) : 0;
        return true;
      case PSM_GETTABCONTROL:
        *r = st().tabObject ? reinterpret_cast<LRESULT>(st().tabObject->m_hWnd) : 0;
        return true;
      case PSM_PRESSBUTTON:
        *r = Press(static_cast<int>(w)) ? TRUE : FALSE;
        return true;
      case PSM_CHANGED:
        EnableButton(st().apply, true);
        return true;
      case PSM_UNCHANGED:
        EnableButton(st().apply, false);
        return true;
      case PSM_APPLY:
        *r = Apply(false) ? TRUE : FALSE;
        return true;
      case PSM_CANCELTOCLOSE:
        if (IsLive(st().cancel)) st().cancel->wx->SetLabel("Close");
        EnableButton(st().ok, false);
        return true;
      case PSM_QUERYSIBLINGS:
        // Pages are asked in order, and the first non-zero answer ends the round and becomes the
        // result.
        for (CPropertyPage* p : std::vector<CPropertyPage*>(s->m_pages))
          if (IsLive(p->m_hWnd) && (*r = Dispatch(p->m_hWnd, PSM_QUERYSIBLINGS, w, l)) != 0) break;
        return true;
      default:
        return false;
    }
  }

  // Enter presses the focused push button or the default one (Next or
  // Finish, OK), Esc is Cancel, F1 asks for help.
  bool Key(UINT vk, HWND focus) {
    if (vk == VK_RETURN) {
      // Covers the plain and the default push button; on a check box or radio button Enter goes to
      // the sheet's default button instead.
      if (focus && focus->cls == WC_BUTTON && (focus->style & BS_TYPEMASK) <= BS_DEFPUSHBUTTON) {
        static_cast<CButton*>(WndOf(focus))->Click_();
        return true;
      }
      // Returning false leaves Enter to the edit control, which makes a new line of it.
      if (focus && focus->cls == WC_EDIT && (focus->style & ES_MULTILINE) && (focus->style & ES_WANTRETURN))
        return false;
      // Finish takes over as the default when Next is hidden or disabled, which is how
      // SetWizButtons leaves the last page.
      HWND def = Wizard() ? (Usable(st().next) ? st().next : st().finish) : st().ok;
      if (Usable(def)) static_cast<CButton*>(WndOf(def))->Click_();
      else wxBell();
      return true;
    }
    if (vk == VK_ESCAPE) {
      // With Cancel disabled, Esc is swallowed without effect.
      if (!IsLive(st().cancel) || st().cancel->wx->IsEnabled())
        Dispatch(s->m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(st().cancel));
      return true;
    }
    if (vk == VK_F1) {
      HWND target = focus ? focus : s->m_hWnd;
      HELPINFO hi{sizeof(HELPINFO), 1, target->id, target, 0, {0, 0}};
      Dispatch(target, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
      return true;
    }
    return false;
  }
};

// Works from the top down: page area, header or tab strip, button row, then WM_CREATE and
// WM_INITDIALOG. The layout has to be done before WM_INITDIALOG, because that builds the first
// page inside pageArea. The result is FALSE when a handler ended the window or a page could not be
// built.
BOOL CPropertySheet::CreateSheet_(CWnd* pOwner, bool modal) {
  if (m_hWnd) return FALSE;
  HWND owner = pOwner && IsLive(pOwner->m_hWnd) ? pOwner->m_hWnd : nullptr;
  m_state = std::make_unique<State>();
  State& st = *m_state;
  bool wizard = IsWizard() != FALSE;
  auto* d = new wxDialog();
  if (!d->Create(owner ? owner->wx : nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX)) {
    delete d;
    return FALSE;
  }
  const mfc::DialogTemplate* firstTemplate = m_pages.empty() ? nullptr : TemplateOf(m_pages.front());
  // The first page's font decides the dialog units of the whole sheet, so it is set before
  // SetBaseUnits.
  d->SetFont(TemplateFont(firstTemplate));
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK;
  HWND h = NewHandle(d, L"#32770", 0, style, 0);
  h->topLevel = true;
  h->owner = owner;
  SetBaseUnits(h);
  Attach(h);
  MfcSheetAccess ops{this};
  d->SetTitle(ToWx(ops.Title(reinterpret_cast<LPARAM>(m_strCaption.GetString()), m_psh.dwFlags)));

  // The page area is as large as the largest page.
  int cx = 0, cy = 0;
  for (CPropertyPage* p : m_pages)
    if (const mfc::DialogTemplate* t = TemplateOf(p)) {
      cx = std::max<int>(cx, t->cx);
      cy = std::max<int>(cy, t->cy);
    }
  // Used when no template gives a size. At base units 6 by 13, 212 by 114 units make a page of 318
  // by 185 pixels.
  if (!cx) cx = 212;
  if (!cy) cy = 114;
  int bx = h->baseX, by = h->baseY;
  auto du = [&](int x, int y) { return wxPoint(MulDiv(x, bx, 4), MulDiv(y, by, 8)); };
  wxPoint margin = du(7, 7);
  wxSize page(MulDiv(cx, bx, 4), MulDiv(cy, by, 8));
  int top = margin.y;
  int width = page.x + (wizard ? 0 : 2 * margin.x);
  if (wizard && ops.HasHeader()) {
    int hh = MulDiv(32, by, 8);
    st.header = new wxPanel(d, wxID_ANY, wxPoint(0, 0), wxSize(width, hh));
    st.header->SetBackgroundColour(*wxWHITE);
    st.headerTitle = new wxStaticText(st.header, wxID_ANY, "", du(10, 6), wxDefaultSize, wxST_NO_AUTORESIZE);
    st.headerTitle->SetFont(d->GetFont().Bold());
    st.headerTitle->SetSize(width - du(10, 0).x * 2, -1);
    st.headerSubTitle = new wxStaticText(st.header, wxID_ANY, "", du(20, 17), wxDefaultSize, wxST_NO_AUTORESIZE);
    st.headerSubTitle->SetSize(width - du(20, 0).x - du(10, 0).x, -1);
    new wxStaticLine(d, wxID_ANY, wxPoint(0, hh), wxSize(width, 1));
    top = hh + 1;
  } else if (wizard) {
    top = 0;
  }
  if (!wizard) {
    st.tabs = new wxNotebook(d, wxID_ANY, wxPoint(margin.x, top), wxDefaultSize);
    // The notebook serves just as a tab strip. Its pages are empty panels in the order of m_pages,
    // because both sides use the same index; the real pages are children of the sheet and lie
    // below it.
    for (CPropertyPage* p : m_pages)
      st.tabs->AddPage(new wxPanel(st.tabs, wxID_ANY, wxDefaultPosition, wxSize(1, 1)), ToWx(PageCaption(p)));
    int th = std::max(st.tabs->GetBestSize().y, d->GetCharHeight() + 12);
    st.tabs->SetSize(margin.x, top, page.x, th);
    HWND tabs = NewHandle(st.tabs, WC_TABCONTROL, AFX_IDC_TAB_CONTROL, WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0);
    st.tabObject = std::make_unique<CTabCtrl>();
    st.tabObject->Attach(tabs);
    // A click on a tab asks Activate first and is vetoed when the page cannot be left or shown.
    // Guarded keeps an exception from a page's handler out of the toolkit's event code.
    st.tabs->Bind(wxEVT_NOTEBOOK_PAGE_CHANGING, [this](wxBookCtrlEvent& ev) {
      if (!IsLive(m_hWnd) || m_state->inTabChange) return;
      bool moved = false;
      int target = ev.GetSelection();
      Guarded([&] { moved = MfcSheetAccess{this}.Activate(target, 0); });
      if (!moved) ev.Veto();
    });
    top += th;
    st.pageArea = wxRect(margin.x, top, page.x, page.y);
  } else {
    st.pageArea = wxRect(0, top, page.x, page.y);
  }
  int y = st.pageArea.GetBottom() + 1;
  if (wizard) new wxStaticLine(d, wxID_ANY, wxPoint(0, y + margin.y / 2), wxSize(width, 1));
  y += margin.y;
  wxSize b(MulDiv(50, bx, 4), MulDiv(14, by, 8));
  int gap = MulDiv(4, bx, 4);
  int x = width - margin.x - b.x;
  // Hands out button rectangles from right to left. With buttons 75 pixels wide and a gap of 6,
  // the next one starts 81 pixels further left.
  auto place = [&](int& at) {
    wxRect r(wxPoint(at, y), b);
    at -= b.x + gap;
    return r;
  };
  bool help = (m_psh.dwFlags & PSH_HASHELP) != 0;
  for (CPropertyPage* p : m_pages) help = help || (p->m_psp.dwFlags & PSP_HASHELP);
  if (wizard) {
    bool hasFinish = (m_psh.dwFlags & PSH_WIZARDHASFINISH) != 0;
    if (help) st.help = MakeButton(h, IDHELP, L"&Help", place(x), true);
    st.cancel = MakeButton(h, IDCANCEL, L"Cancel", place(x), true);
    wxRect fin = place(x);
    st.finish = MakeButton(h, ID_WIZFINISH, L"&Finish", fin, hasFinish);
    // Gives the Finish slot back, so that Next gets the same rectangle; SetWizButtons then shows
    // one or the other.
    if (!hasFinish) x = fin.x;
    wxRect nx = place(x);
    st.next = MakeButton(h, ID_WIZNEXT, L"&Next >", nx, true);
    st.back = MakeButton(h, ID_WIZBACK, L"< &Back", wxRect(wxPoint(nx.x - b.x, y), b), true);
  } else {
    if (help) st.help = MakeButton(h, IDHELP, L"&Help", place(x), true);
    st.apply = MakeButton(h, ID_APPLY_NOW, L"&Apply", place(x), !(m_psh.dwFlags & PSH_NOAPPLYNOW));
    EnableButton(st.apply, false);
    st.cancel = MakeButton(h, IDCANCEL, L"Cancel", place(x), true);
    st.ok = MakeButton(h, IDOK, L"OK", place(x), true);
    if (auto* okb = dynamic_cast<wxButton*>(st.ok->wx)) okb->SetDefault();
  }
  if (!IsLive(h)) return FALSE;
  d->SetClientSize(width, y + b.y + margin.y);
  // Done before the start page is activated, so that what the page asks for in its own handler
  // comes later and wins.
  if (wizard) ops.SetWizButtons(PSWIZB_BACK | PSWIZB_NEXT);
  if (help) EnableButton(st.help, true);

  BindDialogKeys(d, h, [this](HWND focus, UINT vk, const wxKeyEvent&) { return MfcSheetAccess{this}.Key(vk, focus); });
  BindDialogClose(h);

  CREATESTRUCT cs{};
  cs.style = static_cast<LONG>(style);
  cs.lpszName = m_strCaption.GetString();
  if (SendMessageW(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1 || !IsLive(h)) return FALSE;
  SendMessageW(WM_INITDIALOG, 0, 0);
  if (!IsLive(h) || !st.pageFailed.empty()) return FALSE;
  if (modal) d->CentreOnParent();
  ApplyCtlColors(h);
  if (IsLive(h)) d->Show();
  return IsLive(h) ? TRUE : FALSE;
}

// ---------------------------------------------------------------- the sheet object

CPropertySheet::CPropertySheet() { m_psh.dwSize = sizeof(PROPSHEETHEADER); }

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) {
  Construct(nIDCaption, pParentWnd, iSelectPage);
}

CPropertySheet::CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
  Construct(pszCaption, pParentWnd, iSelectPage);
}

CPropertySheet::~CPropertySheet() {
  if (IsLive(m_hWnd) && m_hWnd->wnd == this) DestroyWindow();
  for (CPropertyPage* p : m_pages) p->m_pSheet = nullptr;
}

void CPropertySheet::Construct(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage) {
  CString caption;
  caption.LoadString(nIDCaption);
  Construct(caption.GetString(), pParentWnd, iSelectPage);
}

void CPropertySheet::Construct(LPCTSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage) {
  m_psh.dwSize = sizeof(PROPSHEETHEADER);
  m_strCaption = pszCaption ? pszCaption : L"";
  // Points into m_strCaption, so it has to be taken again whenever that string is assigned, as
  // SetTitle does.
  m_psh.pszCaption = m_strCaption.GetString();
  m_pParentWnd = pParentWnd;
  m_nStartPage = iSelectPage;
  m_psh.nStartPage = iSelectPage;
}

// Stores the pointer without taking ownership. If a tabbed sheet is already open its tab appears
// at once, but the page's window waits for the first activation.
void CPropertySheet::AddPage(CPropertyPage* pPage) {
  if (!pPage) return;
  OnGui([&] {
    m_pages.push_back(pPage);
    pPage->m_pSheet = this;
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    if (IsLive(m_hWnd) && m_state && m_state->tabs)
      m_state->tabs->AddPage(new wxPanel(m_state->tabs, wxID_ANY, wxDefaultPosition, wxSize(1, 1)),
                             ToWx(PageCaption(pPage)));
  });
}

void CPropertySheet::RemovePage(CPropertyPage* pPage) {
  int i = GetPageIndex(pPage);
  if (i >= 0) RemovePage(i);
}

void CPropertySheet::RemovePage(int nPage) {
  OnGui([&] {
    if (nPage < 0 || nPage >= static_cast<int>(m_pages.size())) return;
    CPropertyPage* p = m_pages[static_cast<size_t>(nPage)];
    // The neighbour is activated while the page is still in the list, so old positions count:
    // removing active page 1 of 3 activates page 2, and after the erase active drops to 1. The
    // leaving page is not asked, as it goes anyway. If no neighbour takes over, active becomes -1.
    if (m_state && m_state->active == nPage) {
      MfcSheetAccess ops{this};
      if (!ops.Activate(nPage + 1 < static_cast<int>(m_pages.size()) ? nPage + 1 : nPage - 1, 0, false))
        m_state->active = -1;
    }
    if (IsLive(p->m_hWnd)) p->DestroyWindow();
    m_pages.erase(m_pages.begin() + nPage);
    p->m_pSheet = nullptr;
    m_psh.nPages = static_cast<UINT>(m_pages.size());
    if (m_state) {
      if (m_state->active > nPage) --m_state->active;
      if (m_state->tabs && nPage < static_cast<int>(m_state->tabs->GetPageCount()))
        m_state->tabs->DeletePage(static_cast<size_t>(nPage));
    }
  });
}

int CPropertySheet::GetPageCount() const { return static_cast<int>(m_pages.size()); }

CPropertyPage* CPropertySheet::GetPage(int nPage) const {
  return nPage >= 0 && nPage < static_cast<int>(m_pages.size()) ? m_pages[static_cast<size_t>(nPage)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) {
  for (size_t i = 0; i < m_pages.size(); ++i)
    if (m_pages[i] == pPage) return static_cast<int>(i);
  return -1;
}

// Before there is a window, the start page stands in for the active one.
CPropertyPage* CPropertySheet::GetActivePage() const {
  return GetPage(IsLive(m_hWnd) && m_state ? m_state->active : static_cast<int>(m_nStartPage));
}

int CPropertySheet::GetActiveIndex() const {
  return IsLive(m_hWnd) && m_state ? m_state->active : static_cast<int>(m_nStartPage);
}

BOOL CPropertySheet::SetActivePage(int nPage) {
  if (!IsLive(m_hWnd)) {
    // The number is not checked here; OnInitDialog falls back to page 0 when it is out of range.
    m_nStartPage = static_cast<UINT>(nPage);
    return TRUE;
  }
  return static_cast<BOOL>(::SendMessageW(m_hWnd, PSM_SETCURSEL, static_cast<WPARAM>(nPage), 0));
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }

void CPropertySheet::SetTitle(LPCTSTR lpszText, UINT nStyle) {
  m_strCaption = lpszText ? lpszText : L"";
  m_psh.pszCaption = m_strCaption.GetString();
  m_psh.dwFlags = (m_psh.dwFlags & ~PSH_PROPTITLE) | (nStyle & PSH_PROPTITLE);
  if (IsLive(m_hWnd)) ::SendMessageW(m_hWnd, PSM_SETTITLEW, nStyle, reinterpret_cast<LPARAM>(m_strCaption.GetString()));
}

void CPropertySheet::SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
BOOL CPropertySheet::IsWizard() const { return (m_psh.dwFlags & (PSH_WIZARD | PSH_WIZARD97 | PSH_AEROWIZARD)) != 0; }

void CPropertySheet::SetWizardButtons(DWORD dwFlags) {
  // Posted, so that a call from a page's OnSetActive takes effect after the activation is
  // complete.
  if (IsLive(m_hWnd)) ::PostMessageW(m_hWnd, PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(dwFlags));
}

void CPropertySheet::SetFinishText(LPCTSTR lpszText) {
  // Sent, not posted: the message carries the caller's pointer, which need not outlive this call.
  if (IsLive(m_hWnd)) ::SendMessageW(m_hWnd, PSM_SETFINISHTEXTW, 0, reinterpret_cast<LPARAM>(lpszText));
}

BOOL CPropertySheet::PressButton(int nButton) {
  if (!IsLive(m_hWnd)) return FALSE;
  // The result speaks of the posting, not of what the button did.
  return ::PostMessageW(m_hWnd, PSM_PRESSBUTTON, static_cast<WPARAM>(nButton), 0);
}

CTabCtrl* CPropertySheet::GetTabControl() const { return m_state ? m_state->tabObject.get() : nullptr; }

void CPropertySheet::EndDialog(int nEndID) {
  m_nModalResult = nEndID;
  // A modal sheet just ends its loop, and the window goes when DoModal unwinds; a modeless one has
  // no loop and is destroyed here.
  if (m_nFlags & WF_CONTINUEMODAL) EndModalLoop(nEndID);
  else DestroyWindow();
}

void CPropertySheet::EndModalLoop(int nResult) {
  m_nModalResult = nResult;
  CWnd::EndModalLoop(nResult);
}

BOOL CPropertySheet::OnInitDialog() {
  MfcSheetAccess ops{this};
  int start = static_cast<int>(m_nStartPage);
  if (start >= static_cast<int>(m_pages.size())) start = 0;
  // When the start page and those after it refuse, the search begins again at page 0. It is not
  // repeated after a page that could not be built, since CreateSheet_ fails for that anyway.
  if (!m_pages.empty() && !ops.Activate(start, 1) && m_state->pageFailed.empty()) ops.Activate(0, 1);
  return TRUE;
}

BOOL CPropertySheet::DestroyWindow() {
  // Ends the modal run first, with the result recorded so far, so that DoModal does not go on
  // looping for a window that is gone.
  if (m_nFlags & WF_CONTINUEMODAL) EndModalLoop(m_nModalResult);
  BOOL r = CWnd::DestroyWindow();
  return r;
}

INT_PTR CPropertySheet::DoModal() {
  // One object runs one window at a time, so a sheet that is already open gives -1.
  if (!wxTheApp || m_hWnd) return -1;
  CWnd* owner = AfxGetSafeOwner_(m_pParentWnd);
  std::exception_ptr failure = RunModalFrame(
      *this, owner, m_nModalResult, [&] { return CreateSheet_(owner, true) != FALSE; },
      [&] {
        Catcher c;
        c.modal = this;
        wxGUIEventLoop loop;
        c.loop = &loop;
        PushCatcher(&c);
        while ((m_nFlags & WF_CONTINUEMODAL) && !c.exc) loop.Run();
        PopCatcher(&c);
        CheckOuterModal();
        // Thrown into RunModalFrame, which turns a framework exception into the result -1 and
        // hands any other back as failure.
        if (c.exc) std::rethrow_exception(c.exc);
      });
  // The state goes once the window is gone and before the rethrow, so that a failed run leaves
  // none behind.
  m_state.reset();
  if (failure) std::rethrow_exception(failure);
  return m_nModalResult;
}

BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD, DWORD) {
  if (!wxTheApp) return FALSE;
  m_psh.dwFlags |= PSH_MODELESS;
  CWnd* owner = pParentWnd ? pParentWnd : AfxGetMainWnd();
  return OnGui([&]() -> BOOL { return CreateSheet_(owner, false); });
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The program's own handlers come first and can replace what a sheet button does.
  if (CWnd::OnCommand(wParam, lParam)) return TRUE;
  if (!m_state || !IsLive(m_hWnd)) return FALSE;
  UINT id = LOWORD(wParam);
  MfcSheetAccess ops{this};
  switch (id) {
    case ID_WIZBACK:
      ops.Back();
      return TRUE;
    case ID_WIZNEXT:
      ops.Next();
      return TRUE;
    case ID_WIZFINISH:
      ops.Finish();
      return TRUE;
    case IDOK:
      ops.Apply(true);
      return TRUE;
    case ID_APPLY_NOW:
      ops.Apply(false);
      return TRUE;
    case IDCANCEL:
      ops.Cancel();
      return TRUE;
    case IDHELP:
      ops.Help();
      return TRUE;
    default:
      break;
  }
  // Commands the sheet does not know go to the current page.
  if (CPropertyPage* p = GetActivePage(); p && IsLive(p->m_hWnd) && id != ID_HELP)
    return p->OnCmdMsg(id, static_cast<int>(lParam ? HIWORD(wParam) : CN_COMMAND), nullptr, nullptr);
  return FALSE;
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_state && IsLive(m_hWnd)) {
    if (message == WM_CLOSE) {
      HWND cancel = m_state->cancel;
      // The close box obeys a disabled Cancel. Otherwise it becomes a Cancel command, so that the
      // current page is asked with PSN_QUERYCANCEL.
      if (IsLive(cancel) && !cancel->wx->IsEnabled()) return 0;
      return SendMessageW(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    }
    LRESULT r = 0;
    // PSM_ messages are handled in the default procedure, so a derived sheet's message map can
    // treat them first.
    if (MfcSheetAccess{this}.Message(message, wParam, lParam, &r)) return r;
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}
