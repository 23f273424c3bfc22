#include "truck/shell/TruckLists.h"

#include <afxdlgs.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "truck/Comm.h"
#include <truck/tables/globals.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SharedControls.h"

namespace {

// The height a drop-down list's field keeps (the toolkit's own).
int FieldHeight(CWnd& combo) {
  CRect r;
  combo.GetClientRect(&r);
  return r.Height();
}

// Makes the font once, at 80 tenths of a point (8 pt); later calls find the handle and do nothing,
// so each fill or paint may call it.
void EnsureFont(CFont& font) {
  if (!font.GetSafeHandle()) font.CreatePointFont(80, L"MS Shell Dlg");
}

// A control's place: moved only when its top (or, with all, any side) differs.
void Place(CWnd& control, const CRect& to, bool all) {
  CRect now;
  // GetWindowRect answers in screen coordinates while MoveWindow takes the parent's, so the
  // rectangle is converted before the two are compared.
  control.GetWindowRect(&now);
  control.GetParent()->ScreenToClient(&now);
  // The bottom side is not compared, even with all: a drop-down list's field keeps its own height,
  // so its bottom could differ from the wanted one at every paint and the control would be moved
  // again and again.
  if (now.top == to.top && (!all || (now.left == to.left && now.right == to.right))) return;
  control.MoveWindow(&to);
}

CString Decimal(long value) {
  CString s;
  s.Format(L"%ld", value);
  return s;
}

// A numeric option's typed value: its whole text as a number within the
// option's range, none otherwise (a number the option's 16-bit word cannot
// hold is never taken cut to it).
std::optional<std::uint16_t> OptionValue(CWnd& edit, const OptionNumeric& n) {
  CString text;
  edit.GetWindowText(text);
  const std::optional<int> v = WholeNumber(text);
  // The range is tested on the full int, before the cast: 65541 cut to 16 bits would be 5 and
  // could pass as a valid value.
  if (!v || *v < n.minimum || *v > n.maximum) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

CString OptionRangeText(const OptionNumeric& n) {
  CString text;
  text.Format(L"Please enter a value >=  %d and <= %d", int(n.minimum), int(n.maximum));
  return text;
}

// Attaches a spin again; the buddy keeps the text it shows (attaching a spin
// that sets its buddy's number would show the spin's position instead).
void Reattach(CSpinButtonCtrl& spin, CEdit& edit) {
  // The text is saved first because both SetPos32 and SetBuddy can overwrite it, and put back last
  // so that even a number outside the spin's range stays on show. Setting the position from the
  // text makes the next arrow click count from the shown number; empty text counts as 0. Attaching
  // also docks a right-aligned spin at the edit's present place, which is why the paint code calls
  // this after moving an edit.
  CString text;
  edit.GetWindowText(text);
  spin.SetPos32(static_cast<int>(std::wcstol(text.GetString(), nullptr, 10)));
  spin.SetBuddy(&edit);
  edit.SetWindowText(text);
}

void SelectAll(CEdit& edit) {
  // Taking the focus sends EN_SETFOCUS to the list that owns the edit, so COptions and CListCfg
  // note the edit before its text is selected.
  edit.SetFocus();
  edit.SetSel(0, -1);
}

}  // namespace

// ================================================================== COptions

namespace {
// Posted by the check list box's own toggle; ends the click that made it.
constexpr UINT kBoxClickDone = WM_APP + 0x51;
}  // namespace

// The reflected entries are the list's own notifications, sent to its parent and handed back; the
// EN_ entries come from the edits, whose parent is this list. All edits share kEditId, so the
// handlers find the edit concerned by the focus, not by its id.
BEGIN_MESSAGE_MAP(COptions, CCheckListBox)
ON_CONTROL_REFLECT(LBN_SELCHANGE, &COptions::OnSelChange)
ON_CONTROL_REFLECT_EX(CLBN_CHKCHANGE, &COptions::OnCheckChange)
ON_MESSAGE(kBoxClickDone, &COptions::OnBoxClickDone)
ON_WM_KEYDOWN()
ON_EN_SETFOCUS(COptions::kEditId, &COptions::OnEditSetFocus)
ON_EN_KILLFOCUS(COptions::kEditId, &COptions::OnEditKillFocus)
END_MESSAGE_MAP()

COptions::COptions() = default;
COptions::~COptions() = default;

// m_editing goes first because it points into m_edits: an edit that loses the focus while being
// destroyed then finds nothing to check in OnEditKillFocus. Spins go before the edits they are
// attached to.
void COptions::ReleaseControls() {
  m_editing = nullptr;
  m_combos.clear();
  m_spins.clear();
  m_edits.clear();
}

// Rebuilds all lines: checks, then choices, then numbers. Check marks come from the table as it
// stands, while choices and numbers are read from the truck through reads and stored in the table
// as truckValue. Controls are pushed in table order, so an index into the table's vector also
// finds the control. The table is kept by pointer for painting and collecting.
void COptions::FillList(OptionTable& table, const TruckReads& reads, bool identified) {
  EnsureFont(m_font);
  ResetContent();
  ReleaseControls();
  m_table = &table;
  SetCheckStyle(BS_AUTOCHECKBOX);
  CClientDC dc(this);
  CFont* old = dc.SelectObject(GetFont() ? GetFont() : &m_font);
  // This is the height of a blank, not its width. A height of 16 gives check lines of 16 * 5 / 4 =
  // 20 pixels and control lines of 16 * 15 / 8 = 30.
  const int space = dc.GetTextExtent(L" ", 1).cy;
  dc.SelectObject(old);
  const int checkHeight = space * 5 / 4;
  const int controlHeight = space * 15 / 8;
  for (std::size_t i = 0; i < table.checks.size(); ++i) {
    const OptionBit& b = table.checks[i];
    const int line = AddString(ToCString(b.name));
    SetItemData(line, LineData(kCheck, i));
    SetItemHeight(line, static_cast<UINT>(checkHeight));
    SetCheck(line, table.IsChecked(b) ? 1 : 0);
  }
  // Controls start outside the client area and stay there until DrawItem first paints their line,
  // so lines not yet scrolled into view show no stray controls.
  const CRect off(-400, -400, -300, -380);
  for (std::size_t i = 0; i < table.combos.size(); ++i) {
    OptionChoice& c = table.combos[i];
    const int line = AddString(L"");
    SetItemData(line, LineData(kChoice, i));
    SetItemHeight(line, static_cast<UINT>(controlHeight));
    auto combo = std::make_unique<CComboBox>();
    combo->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST | CBS_NOINTEGRALHEIGHT,
                  off, this, kComboId);
    // The font decides the field's height, so it must be set before FieldHeight measures the field
    // for the line below.
    combo->SetFont(&m_font);
    // The line holds the field whole.
    SetItemHeight(line, static_cast<UINT>(std::max(controlHeight, FieldHeight(*combo) + 2)));
    // A mask within the low byte needs only a byte read; a wider one reads the word. The masked
    // value stays in its bit position: raw 0x5B with mask 0x0C gives 0x08, not 2, and EntryOfValue
    // gets it in that form.
    const std::uint16_t raw = c.mask < 0x100 ? reads.readByte(c.address) : reads.readWord(c.address);
    c.truckValue = static_cast<std::uint16_t>(raw & c.mask);
    combo->SetFont(&m_font);
    for (const std::string& t : c.texts) combo->AddString(ToCString(t));
    // Without an identified truck no entry is selected, and ValidateSelections then refuses until
    // the user has picked one.
    c.chosen = identified ? c.EntryOfValue(c.truckValue) : -1;
    combo->SetCurSel(c.chosen);
    m_combos.push_back(std::move(combo));
  }
  for (std::size_t i = 0; i < table.numerics.size(); ++i) {
    OptionNumeric& n = table.numerics[i];
    const int line = AddString(L"");
    SetItemData(line, LineData(kNumeric, i));
    SetItemHeight(line, static_cast<UINT>(controlHeight));
    auto edit = std::make_unique<CEdit>();
    edit->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_CENTER, off, this, kEditId);
    auto spin = std::make_unique<CSpinButtonCtrl>();
    spin->Create(WS_CHILD | WS_VISIBLE | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_SETBUDDYINT, off, this, kSpinId);
    spin->SetBuddy(edit.get());
    // The range has to be set before Reattach, since SetPos32 limits the position to the range in
    // force at that moment.
    spin->SetRange32(n.minimum, n.maximum);
    // Unlike a choice, a number is shifted down to its plain value: with mask 0x0FF0 and a shift
    // of 4, the word 0x1234 gives 0x0230 and then 0x23, shown as 35.
    n.truckValue = static_cast<std::uint16_t>((reads.readWord(n.address) & n.mask) >> n.Shift());
    // Starting from the truck's value means that CollectValues has a number to fall back on when
    // the edit's text is not usable.
    n.entered = n.truckValue;
    edit->SetFont(&m_font);
    edit->SetWindowText(Decimal(n.truckValue));
    Reattach(*spin, *edit);
    m_edits.push_back(std::move(edit));
    m_spins.push_back(std::move(spin));
  }
  Invalidate();
}

// Null for an index past the end, which callers test for, so a table entry without a control is
// skipped.
CComboBox* COptions::ComboOf(std::size_t choice) const {
  return choice < m_combos.size() ? m_combos[choice].get() : nullptr;
}

CEdit* COptions::EditOf(std::size_t numeric) const {
  return numeric < m_edits.size() ? m_edits[numeric].get() : nullptr;
}

// Check lines have no control and give null, as do line numbers out of range; MoveToLine then
// gives the focus to the list itself.
CWnd* COptions::ControlOf(int line) const {
  if (line < 0 || line >= GetCount()) return nullptr;
  const DWORD_PTR data = GetItemData(line);
  if (KindOf(data) == kChoice) return ComboOf(IndexOf(data));
  if (KindOf(data) == kNumeric) return EditOf(IndexOf(data));
  return nullptr;
}

// Gives -1 for null and for the list box itself, so on a check line PreTranslateMessage has to
// rely on the list's selection instead.
int COptions::LineOfControl(const CWnd* control) const {
  if (!control) return -1;
  for (int line = 0; line < GetCount(); ++line)
    if (ControlOf(line) == control) return line;
  // The focus in a drop-down list's own field counts as the list's.
  for (int line = 0; line < GetCount(); ++line)
    if (CWnd* c = ControlOf(line); c && c->IsChild(control)) return line;
  return -1;
}

// Copies what the controls show into the table and applies each entry there. Call it after
// ValidateSelections has returned true: a choice without a selection would be stored as -1, and a
// number out of range would leave the earlier entered value to be applied.
void COptions::CollectValues() {
  if (!m_table) return;
  for (int line = 0; line < GetCount(); ++line) {
    const DWORD_PTR data = GetItemData(line);
    const std::size_t i = IndexOf(data);
    switch (KindOf(data)) {
      case kCheck:
        if (i < m_table->checks.size()) m_table->SetChecked(m_table->checks[i], GetCheck(line) == 1);
        break;
      case kChoice:
        if (i < m_table->combos.size() && ComboOf(i)) {
          OptionChoice& c = m_table->combos[i];
          c.chosen = ComboOf(i)->GetCurSel();
          m_table->ApplyChoice(c);
        }
        break;
      case kNumeric:
        if (i < m_table->numerics.size() && EditOf(i)) {
          OptionNumeric& n = m_table->numerics[i];
          // A value outside the option's range is refused by
          // ValidateSelections before anything is written.
          if (const auto v = OptionValue(*EditOf(i), n)) n.entered = *v;
          m_table->ApplyNumeric(n);
        }
        break;
    }
  }
}

// Reads the controls directly, not the table, so it can run before CollectValues. It stops at the
// first fault, choices before numbers, so the user sees one message at a time; a refused number
// also gets the focus with its text selected. With no table there is nothing to refuse.
bool COptions::ValidateSelections() {
  if (!m_table) return true;
  for (std::size_t i = 0; i < m_table->combos.size(); ++i)
    if (CComboBox* c = ComboOf(i); c && c->GetCurSel() < 0) {
      AfxMessageBox(ToCString("Please make a selection for " + m_table->combos[i].name), MB_OK);
      return false;
    }
  for (std::size_t i = 0; i < m_table->numerics.size(); ++i)
    if (CEdit* e = EditOf(i); e && !OptionValue(*e, m_table->numerics[i])) {
      AfxMessageBox(OptionRangeText(m_table->numerics[i]), MB_OK);
      SelectAll(*e);
      return false;
    }
  return true;
}

// A click on a line's check box toggles it in the check list box, and the
// same click then selects the line: the line is toggled once.
BOOL COptions::OnCheckChange() {
  m_boxToggled = true;
  // The posted message arrives after the current click has been handled. If a selection change
  // belongs to the click, OnSelChange uses up the flag first; if none comes, OnBoxClickDone clears
  // it, since a flag left set would swallow the next click on a line's text.
  PostMessage(kBoxClickDone);
  return FALSE;  // the dialog hears of it too
}

LRESULT COptions::OnBoxClickDone(WPARAM, LPARAM) {
  m_boxToggled = false;
  return 0;
}

// Runs for a click and is also called directly for Space and Enter. The flag is read and cleared
// in one go, so it holds back one toggle at most. On a number line the edit takes the focus; a
// choice line needs nothing here.
void COptions::OnSelChange() {
  const int line = GetCurSel();
  if (line < 0) return;
  const DWORD_PTR data = GetItemData(line);
  const bool toggled = m_boxToggled;
  m_boxToggled = false;
  if (KindOf(data) == kCheck) {
    if (!toggled) SetCheck(line, GetCheck(line) ? 0 : 1);
  } else if (KindOf(data) == kNumeric) {
    if (CEdit* e = EditOf(IndexOf(data))) SelectAll(*e);
  }
}

void COptions::MoveToLine(int line) {
  // SetCurSel from code sends no LBN_SELCHANGE, so walking over check lines with the arrows or Tab
  // does not toggle them.
  SetCurSel(line);
  if (CWnd* c = ControlOf(line)) {
    c->SetFocus();
    if (auto* e = dynamic_cast<CEdit*>(c)) e->SetSel(0, -1);
  } else {
    SetFocus();
  }
}

void COptions::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) {
  const int count = GetCount();
  const int line = GetCurSel();
  switch (nChar) {
    case VK_SPACE:
      OnSelChange();
      return;
    case VK_UP:
      if (count > 0) MoveToLine(line < 0 ? 0 : (line == 0 ? count - 1 : line - 1));
      return;
    case VK_DOWN:
      if (count > 0) MoveToLine(line < 0 ? 0 : (line == count - 1 ? 0 : line + 1));
      return;
    default:
      CCheckListBox::OnKeyDown(nChar, nRepCnt, nFlags);
  }
}

// Sees keys bound for the list and for the controls inside it, before they are dispatched. Tab and
// Shift+Tab step from line to line and leave the list only past its last or first line.
BOOL COptions::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message != WM_KEYDOWN) return CCheckListBox::PreTranslateMessage(pMsg);
  if (pMsg->wParam == VK_RETURN) {
    // Enter acts as Space on the current line.
    if (CWnd::GetFocus() == this) OnSelChange();
    // Enter is used up even when a field has the focus, so it does not reach the dialog's default
    // button.
    return TRUE;
  }
  if (pMsg->wParam != VK_TAB) return CCheckListBox::PreTranslateMessage(pMsg);
  const bool back = GetKeyState(VK_SHIFT) < 0;
  const int count = GetCount();
  const int atControl = LineOfControl(CWnd::GetFocus());
  // A mouse click into a field gives it the focus without selecting its line, so the selection is
  // brought there first and Tab goes on from the field in use.
  if (atControl >= 0) SetCurSel(atControl);
  const int line = GetCurSel();
  if (count > 0 && line < 0) {
    MoveToLine(0);
    return TRUE;
  }
  if (count > 0 && back && line > 0) {
    MoveToLine(line - 1);
    return TRUE;
  }
  if (count > 0 && !back && line < count - 1) {
    MoveToLine(line + 1);
    return TRUE;
  }
  // Out of the list: the dialog's next (or previous) control.
  SetCurSel(-1);
  if (auto* dlg = dynamic_cast<CDialog*>(GetParent())) {
    // The dialog steps on from the control that has the focus; were that still a field inside the
    // list, the step would start from the field and not from the list.
    SetFocus();
    if (back)
      dlg->PrevDlgCtrl();
    else
      dlg->NextDlgCtrl();
    return TRUE;
  }
  return FALSE;
}

// The edit is remembered because the focus has already moved on when EN_KILLFOCUS arrives, and the
// shared id does not tell which edit lost it.
void COptions::OnEditSetFocus() {
  CWnd* focus = CWnd::GetFocus();
  for (auto& e : m_edits)
    if (e.get() == focus) {
      e->SetSel(0, -1);
      m_editing = e.get();
    }
}

// Checks the number in the edit being left and brings the user back if it is out of range. The
// owner's leavesWithoutSending callback can let the focus go to certain controls without this
// check; it must accept null, which GetFocus gives when the focus leaves for another program.
void COptions::OnEditKillFocus() {
  CEdit* e = m_editing;
  m_editing = nullptr;
  if (!e || !m_table || m_checkingRange) return;
  // The focus goes to the control that gains it before the line hears of
  // losing it.
  if (leavesWithoutSending && leavesWithoutSending(CWnd::GetFocus())) return;
  std::size_t i = 0;
  while (i < m_edits.size() && m_edits[i].get() != e) ++i;
  // An edit that was not found leaves i at the end of m_edits, which this test also catches.
  if (i >= m_table->numerics.size()) return;
  const OptionNumeric& n = m_table->numerics[i];
  if (OptionValue(*e, n)) return;
  // While the flag is set, focus changes caused by the message box or by SelectAll return early,
  // so two bad fields cannot answer each other with message after message.
  m_checkingRange = true;
  AfxMessageBox(OptionRangeText(n), MB_OK);
  SelectAll(*e);
  // Noted again so that the next loss of focus checks this same edit once more.
  m_editing = e;
  m_checkingRange = false;
}

// The two blanks added to the name form the gap before the control. It needs m_table, which
// DrawItem tests before calling, and measures in the font selected into the given dc.
int COptions::NameWidth(CDC& dc, int line) const {
  const DWORD_PTR data = GetItemData(line);
  const std::size_t i = IndexOf(data);
  std::string name;
  if (KindOf(data) == kChoice && i < m_table->combos.size()) name = m_table->combos[i].name;
  if (KindOf(data) == kNumeric && i < m_table->numerics.size()) name = m_table->numerics[i].name;
  return dc.GetTextExtent(ToCString(name + "  ")).cx;
}

// Gives a line its height until FillList sets one, with the same 5/4 rule as check lines. It can
// run before the first fill, so it makes sure of the font itself.
void COptions::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
  CClientDC dc(this);
  EnsureFont(m_font);
  CFont* old = dc.SelectObject(GetFont() ? GetFont() : &m_font);
  lpMeasureItemStruct->itemHeight = static_cast<UINT>(dc.GetTextExtent(L" ", 1).cy * 5 / 4);
  dc.SelectObject(old);
}

// Draws a line's name and, for choices and numbers, moves the control to the line's present place;
// this is how controls follow scrolling. An itemID of -1 stands for an empty list that is asked to
// paint.
void COptions::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  if (!m_table || static_cast<int>(lpDrawItemStruct->itemID) < 0) return;
  const int line = static_cast<int>(lpDrawItemStruct->itemID);
  CDC* dc = CDC::FromHandle(lpDrawItemStruct->hDC);
  CRect rect(lpDrawItemStruct->rcItem);
  dc->SetTextColor(RGB(0, 0, 0));
  dc->SetBkMode(TRANSPARENT);
  const DWORD_PTR data = GetItemData(line);
  const std::size_t i = IndexOf(data);
  if (KindOf(data) == kCheck) {
    if (i >= m_table->checks.size()) return;
    CRect text = rect;
    text.top += 2;
    dc->DrawText(ToCString(m_table->checks[i].name), &text, DT_SINGLELINE | DT_LEFT);
    return;
  }
  // Choice and numeric lines cover the check mark with their name.
  CRect whole = rect;
  // The given rectangle starts to the right of the check mark, so its left side is moved back by
  // the mark's width to cover the mark.
  whole.left -= CheckWidth_();
  const int width = NameWidth(*dc, line);
  CRect nameCell(whole.left, whole.top, whole.left + width, whole.bottom);
  dc->FillSolidRect(&nameCell, GetSysColor(COLOR_WINDOW));
  CRect text = nameCell;
  text.left += 2;
  if (KindOf(data) == kNumeric) text.top += 2;
  const std::string& name = KindOf(data) == kChoice ? m_table->combos[i].name : m_table->numerics[i].name;
  dc->DrawText(ToCString(name), &text, DT_SINGLELINE | DT_LEFT | DT_VCENTER);
  if (KindOf(data) == kChoice) {
    // The field keeps its own height; its list opens below it.
    if (CComboBox* c = ComboOf(i))
      Place(*c, CRect(whole.left + width, whole.top + 1, whole.right, whole.bottom - 1), false);
  } else if (CEdit* e = EditOf(i)) {
    const int left = std::max(whole.left + whole.Width() * 2 / 3, whole.left + width);
    CRect to(left, whole.top, whole.right, whole.bottom);
    CRect now;
    e->GetWindowRect(&now);
    ScreenToClient(&now);
    // Only the top is compared, because attaching the right-aligned spin narrows the edit and its
    // right side would differ from the wanted one at every paint.
    if (now.top != to.top) {
      e->MoveWindow(&to);
      if (i < m_spins.size()) Reattach(*m_spins[i], *e);
    }
  }
}

// =================================================================== CMeters

BEGIN_MESSAGE_MAP(CMeters, CListBox)
ON_EN_CHANGE(CMeters::kEditId, &CMeters::OnEditChange)
ON_CONTROL_REFLECT(LBN_SELCHANGE, &CMeters::OnSelChange)
ON_CONTROL_REFLECT(LBN_DBLCLK, &CMeters::OnSelChange)
END_MESSAGE_MAP()

CMeters::CMeters() = default;
CMeters::~CMeters() = default;

// Row number, item data and index into m_edits are all the meter's index in the table. With
// dataValid false the meters keep the values they had and only the display is renewed. A table
// without meters hides the list together with the parent's control 1059, if the parent has one.
void CMeters::FillList(MeterTable& table, int commType, bool dataValid) {
  EnsureFont(m_font);
  m_table = &table;
  CWnd* parent = GetParent();
  const bool any = !table.meters.empty();
  if (CWnd* label = parent ? parent->GetDlgItem(1059) : nullptr) label->ShowWindow(any ? SW_SHOW : SW_HIDE);
  ShowWindow(any ? SW_SHOW : SW_HIDE);
  if (!any) {
    ResetContent();
    m_spins.clear();
    m_edits.clear();
    return;
  }
  // Setting an edit's text sends EN_CHANGE; the flag keeps OnEditChange from checking limits while
  // the rows are being filled.
  m_filling = true;
  ResetContent();
  // One edit per meter, made at the first fill and kept.
  m_spins.resize(std::min(m_spins.size(), table.meters.size()));
  // Only surplus edits are dropped here, after their spins: going from 5 meters to 3 keeps 3
  // edits, while going from 5 to 7 keeps all 5 and the loop makes the last two.
  m_edits.resize(std::min(m_edits.size(), table.meters.size()));
  const CRect off(-400, -400, -300, -380);
  for (std::size_t i = 0; i < table.meters.size(); ++i) {
    Meter& m = table.meters[i];
    if (dataValid) m.value = MeterTable::Decode(commType, m.newHigh, m.newLow);
    const int row = AddString(L"");
    SetItemData(row, i);
    if (i >= m_edits.size()) {
      auto edit = std::make_unique<CEdit>();
      edit->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_CENTER, off, this, kEditId);
      auto spin = std::make_unique<CSpinButtonCtrl>();
      spin->Create(WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS | UDS_SETBUDDYINT | UDS_NOTHOUSANDS, off,
                   this, kSpinId);
      spin->SetBuddy(edit.get());
      m_edits.push_back(std::move(edit));
      m_spins.push_back(std::move(spin));
    }
    // The spin's range is signed, so a maximum of 4294967295 becomes 2147483647 for the arrows;
    // OnEditChange still compares typed numbers with the full maximum.
    m_spins[i]->SetRange32(0, static_cast<int>(std::min<std::uint32_t>(m.maximum, 0x7FFFFFFF)));
    m_edits[i]->SetFont(&m_font);
    m_edits[i]->SetWindowText(Decimal(static_cast<long>(m.value)));
    Reattach(*m_spins[i], *m_edits[i]);
  }
  m_filling = false;
  Invalidate();
}

CEdit* CMeters::EditOf(std::size_t meter) const { return meter < m_edits.size() ? m_edits[meter].get() : nullptr; }

// Offers each row's text to the table and returns the first refusal with its row, or an empty
// string and -1. Rows after a refused one are still offered, so accepted values are in the table
// even when the result is a refusal. The row can go straight to FocusRow.
std::string CMeters::TakeEditedValues(int commType, int& refusedRow) {
  std::string refusal;
  refusedRow = -1;
  if (!m_table) return refusal;
  for (std::size_t i = 0; i < m_table->meters.size() && i < m_edits.size(); ++i) {
    CString text;
    m_edits[i]->GetWindowText(text);
    const truck::Checked taken = m_table->TakeEditedValue(commType, i, FromCString(text));
    if (!taken && refusal.empty()) {
      refusal = taken.refusal;
      refusedRow = static_cast<int>(i);
    }
  }
  return refusal;
}

// Rows out of range are ignored, so OnSelChange can pass on the -1 that GetCurSel gives without a
// selection.
void CMeters::FocusRow(int row) {
  if (row < 0 || row >= static_cast<int>(m_edits.size())) return;
  SetCurSel(row);
  SelectAll(*m_edits[static_cast<std::size_t>(row)]);
}

void CMeters::SelectFirst() {
  if (GetCount() == 0) return;
  FocusRow(0);
  Invalidate();
}

int CMeters::RowOfControl(const CWnd* control) const {
  for (std::size_t i = 0; i < m_edits.size(); ++i)
    if (m_edits[i].get() == control) return static_cast<int>(i);
  return -1;
}

BOOL CMeters::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_TAB)) {
    const int row = RowOfControl(CWnd::GetFocus());
    // On the last row, or with the focus outside the edits, the key goes on to the base class, so
    // the dialog handles it as usual.
    if (row >= 0 && row + 1 < static_cast<int>(m_edits.size())) {
      FocusRow(row + 1);
      return TRUE;
    }
  }
  return CListBox::PreTranslateMessage(pMsg);
}

void CMeters::OnSelChange() { FocusRow(GetCurSel()); }

// Checks the number as it is typed, but only in the edit that has the focus. A number over the
// maximum is not changed; it is selected so that the next key replaces it.
void CMeters::OnEditChange() {
  if (m_filling || !m_table) return;
  const int row = RowOfControl(CWnd::GetFocus());
  if (row < 0 || row >= static_cast<int>(m_table->meters.size())) return;
  CString text;
  m_edits[static_cast<std::size_t>(row)]->GetWindowText(text);
  std::string digits;
  for (char c : FromCString(text))
    if (c != ',') digits += c;
  // Commas have been dropped, so "1,250" reads as 1250, and empty text reads as 0. A number too
  // long for 64 bits becomes the largest value strtoull can give and is still refused below.
  const unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  const Meter& m = m_table->meters[static_cast<std::size_t>(row)];
  if (v <= m.maximum) return;
  CString message;
  // Widened before adding 1, so that a maximum of 4294967295 is reported as "less than 4294967296"
  // and does not wrap to 0.
  message.Format(L"Please enter a value less than %llu.", static_cast<unsigned long long>(m.maximum) + 1);
  AfxMessageBox(message, MB_OK);
  SelectAll(*m_edits[static_cast<std::size_t>(row)]);
}

void CMeters::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) { lpMeasureItemStruct->itemHeight = 24; }

void CMeters::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  if (!m_table || static_cast<int>(lpDrawItemStruct->itemID) < 0) return;
  const std::size_t i = lpDrawItemStruct->itemData;
  if (i >= m_table->meters.size()) return;
  CDC* dc = CDC::FromHandle(lpDrawItemStruct->hDC);
  CRect rect(lpDrawItemStruct->rcItem);
  // Taken from the first row painted and then kept. A row 300 wide gives a unit of 100: the name
  // gets two units, 0 to 200, and the edit the rest.
  if (m_labelWidth == 0) m_labelWidth = rect.Width() / 3;
  CRect label(rect.left, rect.top, rect.left + 2 * m_labelWidth, rect.bottom);
  dc->DrawEdge(&label, EDGE_SUNKEN, BF_BOTTOMRIGHT);
  CRect text(label.left + 3, label.top + 4, label.right - 4, label.bottom);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(0, 0, 0));
  dc->DrawText(ToCString(m_table->meters[i].name), &text, DT_SINGLELINE | DT_LEFT);
  if (i < m_edits.size()) {
    const CRect to(label.right, rect.top, rect.right, rect.bottom - 1);
    CRect now;
    m_edits[i]->GetWindowRect(&now);
    ScreenToClient(&now);
    if (now.top != to.top) {
      m_edits[i]->MoveWindow(&to);
      Reattach(*m_spins[i], *m_edits[i]);
    }
  }
}

// ================================================================== CListCfg

BEGIN_MESSAGE_MAP(CListCfg, CListBox)
ON_CONTROL_REFLECT(LBN_SELCHANGE, &CListCfg::OnSelChange)
ON_WM_VSCROLL()
ON_NOTIFY(UDN_DELTAPOS, CListCfg::kSpinId, &CListCfg::OnSpinDelta)
ON_EN_SETFOCUS(CListCfg::kEditId, &CListCfg::OnEditSetFocus)
ON_EN_KILLFOCUS(CListCfg::kEditId, &CListCfg::OnEditKillFocus)
ON_CBN_CLOSEUP(CListCfg::kComboId, &CListCfg::OnComboCloseUp)
END_MESSAGE_MAP()

CListCfg::CListCfg() = default;
CListCfg::~CListCfg() = default;

void CListCfg::Clear() {
  // Forgotten first, so that an edit losing the focus while it is destroyed finds no item to
  // check. The list is then emptied before m_lines, because its item data points at the Line
  // objects that m_lines owns.
  m_remembered = -1;
  ResetContent();
  m_lines.clear();
}

// Adds a line for an item, which is kept by pointer and must outlive the line. Control type 2 gets
// an edit with a spin, type 1 a drop-down list of values and type 5 a drop-down list of file
// actions; other types show only their label.
int CListCfg::AddConfigItem(ConfigItem& item) {
  EnsureFont(m_font);
  const CRect off(-400, -400, -300, -380);
  const int index = AddString(L"");
  auto line = std::make_unique<Line>();
  line->item = &item;
  // The list box holds a bare pointer. It stays good because the Line lives on the heap: moving
  // its unique_ptr into m_lines, or m_lines growing, does not move the object.
  SetItemDataPtr(index, line.get());
  if (item.controlType == 2) {
    line->edit = std::make_unique<CEdit>();
    line->edit->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP, off, this, kEditId);
    line->spin = std::make_unique<CSpinButtonCtrl>();
    // No UDS_SETBUDDYINT here: the spin must not write whole numbers into the edit, since
    // OnSpinDelta works out scaled values and sets the text itself.
    line->spin->Create(WS_CHILD | WS_VISIBLE | UDS_ALIGNRIGHT | UDS_ARROWKEYS, off, this, kSpinId);
    line->edit->SetFont(&m_font);
    line->edit->SetWindowText(ToCString(item.displayText));
    line->spin->SetBuddy(line->edit.get());
  } else if (item.controlType == 1 || item.controlType == 5) {
    line->combo = std::make_unique<CComboBox>();
    line->combo->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | CBS_DROPDOWNLIST, off, this,
                        kComboId);
    line->combo->SetFont(&m_font);
    line->combo->ResetContent();
    // Lines are 24 pixels high, or as high as the toolkit's drop-down field.
    m_lineHeight = std::max(m_lineHeight, FieldHeight(*line->combo) + 2);
    if (item.controlType == 5) {
      // The order matters: OnComboCloseUp acts on entry 1 as reading and entry 2 as writing, and
      // returns to entry 0.
      line->combo->AddString(L"No Selection   ");
      line->combo->AddString(L"Read From Truck");
      line->combo->AddString(L"Write To Truck");
      line->combo->SetCurSel(0);
    } else {
      // For type 1 controlText supplies the entries; for type 5 the same field is used as a file
      // extension.
      for (const std::string& t : truckdata::Fields(item.controlText)) line->combo->AddString(ToCString(t));
      line->combo->SetCurSel(item.listIndex);
    }
  }
  m_lines.push_back(std::move(line));
  // A drop-down list added now can raise m_lineHeight, so the earlier lines are given the new
  // height too and all lines stay equally high.
  for (int i = 0; i < GetCount(); ++i) SetItemHeight(i, static_cast<UINT>(m_lineHeight));
  Invalidate();
  return index;
}

// Null for a line out of range, so callers can pass the -1 from LineInFocus, or line + 1 past the
// end, without a test of their own. The other lookups below keep the same rule.
ConfigItem* CListCfg::ItemAt(int line) const {
  if (line < 0 || line >= GetCount()) return nullptr;
  auto* l = static_cast<Line*>(GetItemDataPtr(line));
  return l ? l->item : nullptr;
}

CComboBox* CListCfg::ComboOf(int line) const {
  if (line < 0 || line >= GetCount()) return nullptr;
  auto* l = static_cast<Line*>(GetItemDataPtr(line));
  return l ? l->combo.get() : nullptr;
}

CEdit* CListCfg::EditOf(int line) const {
  if (line < 0 || line >= GetCount()) return nullptr;
  auto* l = static_cast<Line*>(GetItemDataPtr(line));
  return l ? l->edit.get() : nullptr;
}

CSpinButtonCtrl* CListCfg::SpinOf(int line) const {
  if (line < 0 || line >= GetCount()) return nullptr;
  auto* l = static_cast<Line*>(GetItemDataPtr(line));
  return l ? l->spin.get() : nullptr;
}

// Puts the item's default into its control: a list index for type 1, a text for type 2. Other
// types are left as they are.
void CListCfg::ShowValue(int line) {
  ConfigItem* item = ItemAt(line);
  if (!item) return;
  if (item->controlType == 1) {
    if (CComboBox* c = ComboOf(line)) c->SetCurSel(item->defaultValue);
  } else if (item->controlType == 2) {
    if (CEdit* e = EditOf(line)) e->SetWindowText(ToCString(item->DefaultText()));
  }
}

// Hands the control's content to the item and returns the item's answer, where ConfigItemsChanged
// takes anything but 0 as a change. The content is read before ShowValue runs, so with nothing
// chosen or typed the item still gets -1 or an empty text while the control goes on to show the
// default.
int CListCfg::ReadControl(int line) {
  ConfigItem* item = ItemAt(line);
  if (!item) return 0;
  if (item->controlType == 1) {
    CComboBox* c = ComboOf(line);
    const int chosen = c ? c->GetCurSel() : -1;
    if (chosen < 0) ShowValue(line);
    return item->TakeChoice(chosen);
  }
  if (item->controlType == 2) {
    CString text;
    if (CEdit* e = EditOf(line)) e->GetWindowText(text);
    if (text.IsEmpty()) ShowValue(line);
    return item->TakeNumber(FromCString(text));
  }
  return 0;
}

// A negative index shows the defaults on all lines, any other only on that line.
void CListCfg::ShowConfigItems(int index) {
  for (int line = 0; line < GetCount(); ++line)
    if (index < 0 || index == line) ShowValue(line);
}

// Stops at the first line that reports a change, so later items have not taken over their
// controls' content by then. WriteConfigItems therefore reads each control again and does not rely
// on this call.
int CListCfg::ConfigItemsChanged() {
  for (int line = 0; line < GetCount(); ++line) {
    ConfigItem* item = ItemAt(line);
    if (!item || item->controlType == 5) continue;
    if (const int changed = ReadControl(line)) return changed;
  }
  return 0;
}

int CListCfg::WriteConfigItems(const ConfigItem::ReadByteFn& readByte, const ConfigItem::ReadWordFn& readWord,
                               const std::function<void(std::uint16_t, std::uint8_t)>& writeByte,
                               const std::function<void(std::uint16_t, std::uint16_t)>& writeWord) {
  for (int line = 0; line < GetCount(); ++line)
    if (ConfigItem* item = ItemAt(line))
      item->WriteToTruck(ReadControl(line), readByte, readWord, writeByte, writeWord);
  // The number of lines in the list, not of values written.
  return GetCount();
}

void CListCfg::FocusLine(int line) {
  if (CComboBox* c = ComboOf(line)) {
    c->SetFocus();
  } else if (CEdit* e = EditOf(line)) {
    SelectAll(*e);
  }
}

void CListCfg::SelectFirst() {
  if (GetCount() == 0) return;
  SetCurSel(0);
  FocusLine(0);
  Invalidate();
}

// Looks at each line's drop-down list, edit and spin, and counts windows inside them as theirs. It
// gives -1 when the list itself has the focus.
int CListCfg::LineInFocus() const {
  CWnd* focus = CWnd::GetFocus();
  if (!focus) return -1;
  for (int line = 0; line < GetCount(); ++line) {
    CWnd* controls[3] = {ComboOf(line), EditOf(line), SpinOf(line)};
    for (CWnd* c : controls)
      if (c && (c == focus || c->IsChild(focus))) return line;
  }
  return -1;
}

BOOL CListCfg::PreTranslateMessage(MSG* pMsg) {
  if (pMsg->message == WM_KEYDOWN && (pMsg->wParam == VK_RETURN || pMsg->wParam == VK_TAB)) {
    const int line = LineInFocus();
    ConfigItem* item = ItemAt(line);
    ConfigItem* next = ItemAt(line + 1);
    // The step is made only between lines of type 1 or 2; before a line of another type, or on the
    // last line, the key is left to the base class and the dialog.
    if (item && (item->controlType == 1 || item->controlType == 2) && next &&
        (next->controlType == 1 || next->controlType == 2)) {
      SetCurSel(line + 1);
      FocusLine(line + 1);
      return TRUE;
    }
  }
  return CListBox::PreTranslateMessage(pMsg);
}

void CListCfg::OnSelChange() { FocusLine(GetCurSel()); }

// Windows passes a scroll bar object only for messages that come from a control; null means the
// list's own bar.
void CListCfg::OnVScroll(UINT nSBCode, UINT nPos, CScrollBar* pScrollBar) {
  // The spin buttons' scroll messages never scroll the list.
  if (pScrollBar) return;
  CListBox::OnVScroll(nSBCode, nPos, pScrollBar);
}

// Works out the new value before the spin moves and writes it into the edit itself. The line is
// found by the focus, as all spins share one id.
void CListCfg::OnSpinDelta(NMHDR* pNMHDR, LRESULT* pResult) {
  *pResult = 0;
  const int line = LineInFocus();
  ConfigItem* item = ItemAt(line);
  CEdit* edit = EditOf(line);
  if (!item || !edit || !SpinOf(line)) return;
  const auto* nm = reinterpret_cast<NMUPDOWN*>(pNMHDR);
  CString text;
  edit->GetWindowText(text);
  // An empty edit counts from the value last read, brought to display units: readValue 50 with
  // scale 10 starts at 5. A scale of 0 is treated as 1 to avoid dividing by zero.
  double value =
      text.IsEmpty() ? item->readValue / (item->scale ? item->scale : 1.0f) : std::wcstod(text.GetString(), nullptr);
  // This spin is given no range, and in the control's default one (lower end 100, upper end 0) the
  // up arrow lowers the position, so a negative delta means up. Each direction is limited at its
  // own end only: 9.8 with step 0.5 and maximum 10 becomes 10.3 and is cut to 10.
  if (nm->iDelta < 0) {
    value += item->step;
    if (value > item->maximum) value = item->maximum;
  } else if (nm->iDelta > 0) {
    value -= item->step;
    if (value < item->minimum) value = item->minimum;
  }
  edit->SetWindowText(ToCString(ConfigNumberText(value, item->scale)));
}

// Kept for OnEditKillFocus, which runs when the focus can no longer tell the line.
void CListCfg::OnEditSetFocus() { m_remembered = LineInFocus(); }

void CListCfg::OnEditKillFocus() {
  ConfigItem* item = ItemAt(m_remembered);
  CEdit* edit = EditOf(m_remembered);
  if (!item || !edit) return;
  CString text;
  edit->GetWindowText(text);
  std::string message;
  // A number that passes ends the matter, and the line is forgotten until an edit gets the focus
  // again.
  if (item->CheckNumber(FromCString(text), &message)) {
    m_remembered = -1;
    return;
  }
  if (m_refusing) return;  // the focus left for the message box
  // The refused text is replaced by the item's displayText and the focus brought back before the
  // message appears, so the edit already shows the item's own text behind the box.
  edit->SetWindowText(ToCString(item->displayText));
  SelectAll(*edit);
  Invalidate();
  m_refusing = true;
  AfxMessageBox(ToCString(message), MB_OK);
  m_refusing = false;
}

// The width in %4X pads with blanks, not zeros: model 0x9001 gives "Model9001", while 0x12 gives
// "Model" followed by two blanks and "12". With no truckModel callback the model counts as 0.
CString CListCfg::StartFolder() const {
  CString model;
  model.Format(L"%4X", m_host.truckModel ? unsigned(m_host.truckModel()) : 0u);
  return ToCString(g_ProgramFolder) + L"\\Model" + model;
}

// Saves valueWord bytes, starting at the item's address, to a file the user picks. The file is
// opened before the truck is read, so a path that cannot be written costs no transfer.
void CListCfg::ReadBlockToFile(Line& line) {
  const ConfigItem& item = *line.item;
  const CString ext = ToCString(item.controlText);
  const CString filter = ext + L" (*." + ext + L")|*." + ext + L"||";
  CFileDialog dlg(FALSE, ext, m_host.defaultFileName ? m_host.defaultFileName() : CString(),
                  OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_NOCHANGEDIR, filter, this);
  // The dialog's structure keeps only pointers to the folder and the title, so both strings must
  // be named variables that live until DoModal returns.
  const CString folder = StartFolder();
  dlg.m_ofn.lpstrInitialDir = folder;
  const CString title = L"Save extracted data as *." + ext;
  dlg.m_ofn.lpstrTitle = title;
  if (dlg.DoModal() != IDOK) return;
  CFile file;
  if (!file.Open(dlg.GetPathName(), CFile::modeCreate | CFile::modeWrite)) {
    AfxMessageBox(L"Unable to open file", MB_OK);
    return;
  }
  CProgressDlg progress(FALSE);
  progress.Create(this);
  progress.SetWindowText(ToCString(item.label));
  progress.SetStatus(L"Reading data from truck...");
  std::vector<std::uint8_t> data(item.valueWord);
  try {
    if (m_host.readBytes && !data.empty()) m_host.readBytes(item.address, data.data(), static_cast<int>(data.size()));
  } catch (CComm::CommErr&) {
    progress.DestroyWindow();
    AfxMessageBox(L"Unable to read data", MB_OK);
    return;
  }
  file.Write(data.data(), static_cast<UINT>(data.size()));
  file.Close();
  progress.DestroyWindow();
  AfxMessageBox(L"Success!\nTruck data read and saved to file " + dlg.GetPathName(), MB_OK);
}

// The whole file is read and its size checked, and the user has to confirm, before a first byte
// goes to the truck.
void CListCfg::WriteBlockFromFile(Line& line) {
  const ConfigItem& item = *line.item;
  const CString ext = ToCString(item.controlText);
  const CString filter = ext + L" (*." + ext + L")|*." + ext + L"||";
  CFileDialog dlg(TRUE, ext, nullptr, OFN_HIDEREADONLY | OFN_NOCHANGEDIR, filter, this);
  const CString folder = StartFolder();
  dlg.m_ofn.lpstrInitialDir = folder;
  const CString title = L"Write truck data from *." + ext;
  dlg.m_ofn.lpstrTitle = title;
  if (dlg.DoModal() != IDOK) return;
  CFile file;
  if (!file.Open(dlg.GetPathName(), CFile::modeRead)) {
    AfxMessageBox(L"Unable to open file", MB_OK);
    return;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.GetLength()));
  // Cut to the number of bytes actually read, so a short read also fails the size test that
  // follows.
  if (!bytes.empty()) bytes.resize(file.Read(bytes.data(), static_cast<UINT>(bytes.size())));
  file.Close();
  if (bytes.size() != item.valueWord) {
    AfxMessageBox(L"File size does not match expected data size", MB_OK);
    return;
  }
  if (AfxMessageBox(L"Write data to truck from file " + dlg.GetPathName(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  CProgressDlg progress(FALSE);
  progress.Create(this);
  progress.SetWindowText(ToCString(item.label));
  progress.SetStatus(L"Writing data to truck...");
  try {
    CWaitCursor wait;
    item.WriteDataBlock(bytes, m_host.writeByte);
  } catch (CComm::CommErr&) {
    progress.DestroyWindow();
    AfxMessageBox(L"Unable to write data", MB_OK);
    return;
  }
  progress.DestroyWindow();
  AfxMessageBox(L"Success! Data written", MB_OK);
}

// Runs a type 5 line's action when its list closes. The dialogs opened from here are modal and the
// line is used again after them, so the list must not be cleared while they are open.
void CListCfg::OnComboCloseUp() {
  const int index = LineInFocus();
  ConfigItem* item = ItemAt(index);
  if (!item || item->controlType != 5) return;
  Line& line = *static_cast<Line*>(GetItemDataPtr(index));
  const int chosen = line.combo->GetCurSel();
  if (chosen == 1) ReadBlockToFile(line);
  if (chosen == 2) WriteBlockFromFile(line);
  // Back to "No Selection", so the same action can be picked again.
  line.combo->SetCurSel(0);
}

void CListCfg::MeasureItem(LPMEASUREITEMSTRUCT lpMeasureItemStruct) {
  lpMeasureItemStruct->itemHeight = static_cast<UINT>(m_lineHeight);
}

void CListCfg::DrawItem(LPDRAWITEMSTRUCT lpDrawItemStruct) {
  const int index = static_cast<int>(lpDrawItemStruct->itemID);
  // Item data is the Line pointer set by AddConfigItem; a line without it is not painted.
  auto* line = index >= 0 ? reinterpret_cast<Line*>(lpDrawItemStruct->itemData) : nullptr;
  if (!line || !line->item) return;
  CDC* dc = CDC::FromHandle(lpDrawItemStruct->hDC);
  CRect rect(lpDrawItemStruct->rcItem);
  // A quarter of the width at the first paint, then kept. At a width of 800 the label takes three
  // units, 600; at 400 three units would be 300, but 140 pixels are kept for the control, so it
  // ends at 260. It never gets narrower than one unit.
  if (m_labelUnit == 0) m_labelUnit = rect.Width() / 4;
  EnsureFont(m_font);
  CFont* old = dc->SelectObject(&m_font);
  // Three units for the label, as long as the control keeps room for its text.
  const int labelRight = std::max(rect.left + m_labelUnit, std::min(rect.left + 3 * m_labelUnit, rect.right - 140));
  CRect label(rect.left, rect.top, labelRight, rect.bottom);
  dc->FillSolidRect(&label, RGB(255, 251, 240));
  dc->DrawEdge(&label, EDGE_ETCHED, BF_BOTTOMRIGHT);
  dc->SetBkMode(TRANSPARENT);
  dc->SetTextColor(RGB(0, 0, 0));
  CRect text(label.left + 3, label.top + 4, label.right - 4, label.bottom - 4);
  dc->DrawText(ToCString(line->item->label), &text, DT_SINGLELINE | DT_LEFT | DT_VCENTER);
  dc->SelectObject(old);
  const CRect cell(label.right, rect.top, rect.right, rect.bottom);
  if (line->combo) {
    // All sides can be compared here, as no spin narrows a drop-down list, so a change of width
    // moves it too.
    Place(*line->combo, CRect(cell.left, cell.top + 1, cell.right, cell.bottom - 1), true);
  } else if (line->edit) {
    CRect now;
    line->edit->GetWindowRect(&now);
    ScreenToClient(&now);
    const CRect to(cell.left, cell.top, cell.right, cell.bottom - 1);
    if (now.top != to.top) {
      line->edit->MoveWindow(&to);
      // Attaching again docks the spin at the edit's new place; the text needs no saving because
      // this spin does not write to the edit.
      if (line->spin) line->spin->SetBuddy(line->edit.get());
    }
  }
}
