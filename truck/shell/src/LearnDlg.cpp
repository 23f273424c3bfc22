/*
 * Lets the user learn the neutral position of each handle and save it to the truck. CLearnDlg
 * fills the owner-drawn CLearn list with indexes into m_items; selecting a row runs LearnItemAt,
 * which opens CLrnHandle to poll the live byte until the user accepts or cancels. An accepted
 * value in range stays in the item's learnedValue, and no learned value is written to the truck
 * before CLearnDlg::OnOK. Closing the list either way reconnects the link, and a CommErr on that
 * path ends the dialog and is thrown on.
 */
#include "truck/shell/LearnDlg.h"

#include <mfc_resource.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/ServiceResource.h"
#include "truck/shell/ServiceSupport.h"
#include "truck/shell/ServiceTimers.h"
#include "truck/ui/ShellGlobals.h"

namespace {

// The list has no LBS_HASSTRINGS style, so the value given to AddString is stored as item data and
// not as text; OnInitDialog and DrawItem depend on that.
void Register() {
  using namespace mfc::rc;
  const DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  mfc::RegisterDialog({IDD_LEARN,
                       kDialog,
                       0,
                       0,
                       200,
                       125,
                       L"Learn - Select Item to Learn",
                       L"MS Shell Dlg",
                       8,
                       {
                           LISTBOX(IDC_LEARN_LIST, 7, 7, 186, 88,
                                   LBS_OWNERDRAWVARIABLE | LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP),
                           DEFPUSHBUTTON(L"Exit And Save Learned Values", IDOK, 7, 102, 110, 16),
                           PUSHBUTTON(L"Exit and NO Save", IDCANCEL, 123, 102, 70, 16),
                       }});
  mfc::RegisterDialog({IDD_LEARN_HANDLE,
                       kDialog,
                       0,
                       0,
                       200,
                       100,
                       L"",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_LEARN_PROMPT, 10, 8, 180, 40),
                           EDITTEXT(IDC_LEARN_LIVE, 75, 52, 50, 14, ES_READONLY | ES_CENTER).Without(WS_VISIBLE),
                           DEFPUSHBUTTON(L"Learn Now", IDOK, 35, 76, 60, 16),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 105, 76, 60, 16),
                       }});
}

const mfc::ResourceRegistrar resources(Register);

}  // namespace

// ---- the list ---------------------------------------------------------------

BEGIN_MESSAGE_MAP(CLearn, CListBox)
ON_CONTROL_REFLECT(LBN_SELCHANGE, &CLearn::OnSelChange)
END_MESSAGE_MAP()

void CLearn::MeasureItem(LPMEASUREITEMSTRUCT mis) { mis->itemHeight = 24; }

void CLearn::DrawItem(LPDRAWITEMSTRUCT dis) {
  // An empty owner-drawn list can ask for a focus row with itemID -1, which has no item data to
  // read.
  if (static_cast<int>(dis->itemID) < 0 || !m_owner) return;
  CDC* dc = CDC::FromHandle(dis->hDC);
  CRect r(dis->rcItem);
  dc->FillSolidRect(&r, GetSysColor(COLOR_WINDOW));
  dc->DrawEdge(&r, EDGE_SUNKEN, BF_RIGHT | BF_BOTTOM);
  const auto index = static_cast<std::size_t>(dis->itemData);
  // Only items of type 1 get a title; the others keep a blank row, and LearnItemAt ignores clicks
  // on them.
  if (index < m_owner->m_items.items.size() && m_owner->m_items.items[index].type == 1) {
    CRect text(r.left + 3, r.top + 4, r.right - 4, r.bottom);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
    dc->DrawText(CLearnDlg::TitleOf(m_owner->m_items.items[index]), &text, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  }
}

void CLearn::OnSelChange() {
  // GetCurSel gives a negative row when nothing is selected, which LearnItemAt turns away.
  if (m_owner) m_owner->LearnItemAt(GetCurSel());
}

// ---- one handle -------------------------------------------------------------

BEGIN_MESSAGE_MAP(CLrnHandle, CDialog)
ON_WM_TIMER()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CLrnHandle::CLrnHandle(const CString& title, const CString& prompt, std::uint16_t liveAddress, CWnd* parent)
    : CDialog(IDD_LEARN_HANDLE, parent), m_liveAddress(liveAddress), m_title(title), m_prompt(prompt.Left(200)) {}

BOOL CLrnHandle::OnInitDialog() {
  CDialog::OnInitDialog();
  GetDlgItem(IDC_LEARN_LIVE)->ShowWindow(SW_SHOW);
  SetWindowText(m_title);
  SetDlgItemText(IDC_LEARN_PROMPT, m_prompt);
  StartServiceTimer(this, 1, 100);
  return TRUE;
}

// Reads the live byte on each tick. A failed read is repeated at once, and a good one resets
// m_errorCount, so only four failures in a row bring up the question. OK starts another four
// attempts; Cancel stops the timer.
void CLrnHandle::OnTimer(UINT_PTR) {
  for (;;) {
    while (m_errorCount < 4) {
      try {
        m_liveValue = VmLink().ReadByte(m_liveAddress);
        m_errorCount = 0;
        break;
      } catch (CComm::CommErr&) {
        ++m_errorCount;
      }
    }
    if (m_errorCount < 4) break;
    if (AfxMessageBox(L"Learn aborted due to communications error! RETRY?", MB_OKCANCEL | MB_ICONERROR) == IDOK) {
      m_errorCount = 0;
      continue;
    }
    StopServiceTimer(this, 1);
    break;
  }
  SetDlgItemText(IDC_LEARN_PROMPT, m_prompt);
  SetDlgItemInt(IDC_LEARN_LIVE, m_liveValue, FALSE);
}

void CLrnHandle::OnOK() {
  // The timer stops first so that no further tick changes m_liveValue while the result is taken
  // and the dialog closes.
  StopServiceTimer(this, 1);
  m_result = static_cast<std::uint8_t>(m_liveValue);
  EndDialog(IDOK);
}

void CLrnHandle::OnCancel() {
  StopServiceTimer(this, 1);
  EndDialog(IDCANCEL);
}

BOOL CLrnHandle::OnHelpInfo(HELPINFO* info) {
  HelpContents();
  return CDialog::OnHelpInfo(info);
}

// ---- the item list ------------------------------------------------------------

BEGIN_MESSAGE_MAP(CLearnDlg, CDialog)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CLearnDlg::CLearnDlg(LearnSection& items, CWnd* parent) : CDialog(IDD_LEARN, parent), m_items(items) {
  m_list.m_owner = this;
}

CString CLearnDlg::TitleOf(const LearnItem& item) { return ToCString(item.name + " Handle Neutral"); }

CString CLearnDlg::PromptOf(const LearnItem& item) {
  return ToCString("Please Place " + item.name + " Handle in Neutral,\n\nSelect Learn Now when ready");
}

void CLearnDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_LEARN_LIST, m_list);
}

BOOL CLearnDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_list.ResetContent();
  // Stores the index itself in place of a string pointer. All items are added, whatever their
  // type, and the item data leads back to the right entry in m_items.
  for (std::size_t i = 0; i < m_items.items.size(); ++i) m_list.AddString(reinterpret_cast<LPCTSTR>(i));
  return TRUE;
}

// Opens the handle dialog for one row and keeps its result in memory only; the truck is updated
// later by OnOK.
void CLearnDlg::LearnItemAt(int row) {
  if (row < 0) return;
  const auto index = static_cast<std::size_t>(m_list.GetItemData(row));
  if (index >= m_items.items.size() || m_items.items[index].type != 1) return;
  LearnItem& item = m_items.items[index];
  CLrnHandle dlg(TitleOf(item), PromptOf(item), item.liveAddress, this);
  if (dlg.DoModal() != IDOK) return;
  // Both limits are allowed values: with a range of 100 to 150, 100 and 150 pass and 151 is
  // refused. A refused value leaves the earlier learnedValue in place.
  if (dlg.m_result > item.maximum || dlg.m_result < item.minimum) {
    AfxMessageBox(L"Learned value is out of range.");
    return;
  }
  item.learnedValue = dlg.m_result;
}

void CLearnDlg::Reconnect() {
  CWaitCursor wait;
  // Connect comes before LoadHelperBlock because the block is loaded over that connection.
  CErgIf& erg = VmLink();
  erg.Connect(false);
  // The link routine belongs to the legacy vehicle manager (link type 1);
  // the others have none, and calling it there breaks the link.
  if (g_commType == CommType::kLegacyVm) erg.LoadHelperBlock();
}

// Items are written one at a time, so if the link fails partway, those already written stay in the
// truck.
void CLearnDlg::OnOK() {
  try {
    CWaitCursor wait;
    Reconnect();
    CErgIf& erg = VmLink();
    for (const LearnItem& item : m_items.items) {
      if (item.type != 1) continue;
      // Reading first avoids writing a value the truck already holds.
      if (erg.ReadByte(item.learnedAddress) != item.learnedValue) erg.WriteByte(item.learnedAddress, item.learnedValue);
    }
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost: Unable to learn.", MB_ICONSTOP);
    // The end of the dialog is requested before the rethrow, since nothing after the throw would
    // run.
    EndDialog(0);
    throw;
  }
  EndDialog(IDOK);
}

// Compares with what the truck holds now, not with a record of edits. The question comes up for
// each differing item until the user answers No, which keeps the dialog open.
void CLearnDlg::OnCancel() {
  try {
    CErgIf& erg = VmLink();
    for (const LearnItem& item : m_items.items) {
      if (item.type != 1) continue;
      if (erg.ReadByte(item.learnedAddress) != item.learnedValue &&
          AfxMessageBox(L"Exit without saving learned items", MB_YESNO) == IDNO)
        return;
    }
    // Reached only once leaving is settled, so answering No does not restart the link.
    Reconnect();
  } catch (CComm::CommErr&) {
    EndDialog(0);
    throw;
  }
  EndDialog(IDCANCEL);
}

BOOL CLearnDlg::OnHelpInfo(HELPINFO* info) {
  HelpContents();
  return CDialog::OnHelpInfo(info);
}
