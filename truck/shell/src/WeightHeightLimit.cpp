/*
 * Shows and edits six pairs of weight and height words held in the truck, checked against the
 * maximums of the chosen sub-model. Before the dialog opens, the caller runs ParseLimits, sets the
 * sub-model index, runs PrepareTexts and sets the numeric limits. OnInitDialog then reads each
 * pair into a row, OnEditChange marks rows as edited and blanks values that are too large, and
 * OnSend writes back the words that differ from those read. Sending and leaving both go by a row's
 * edited flag and stored words.
 */
#include "truck/shell/WeightHeightLimit.h"

#include <afxcmn.h>
#include <algorithm>
#include <mfc_resource.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/ServiceResource.h"
#include "truck/shell/ServiceSupport.h"
#include "truck/ui/ShellGlobals.h"

namespace {

void Register() {
  using namespace mfc::rc;
  const DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // Side by side: the desktop draws a vertical pair too small at the edit's height.
  const DWORD kSpin = UDS_ARROWKEYS | UDS_SETBUDDYINT | UDS_AUTOBUDDY | UDS_NOTHOUSANDS | UDS_HORZ;
  std::vector<mfc::DialogItem> items = {
      LTEXT(L"", IDC_WH_MODEL, 10, 8, 186, 8),
      LTEXT(L"", IDC_WH_MAX_WEIGHT, 10, 20, 186, 8),
      LTEXT(L"", IDC_WH_MAX_HEIGHT, 10, 32, 186, 8),
      LTEXT(L"", IDC_WH_MIN_HEIGHT, 10, 44, 186, 8).Without(WS_VISIBLE),
      CTEXT(L"Max. Weight (lbs)", IDC_STATIC, 25, 60, 78, 8),
      CTEXT(L"Max. Height (in)", IDC_STATIC, 117, 60, 78, 8),
  };
  for (int r = 0; r < 6; ++r) {
    // Edit boxes have even offsets and their spins the odd ones after them. Row 2 sits at y 114
    // and uses weight offsets 4 and 5.
    const int y = 74 + 20 * r;
    items.push_back(LTEXT(L"Lift ", IDC_STATIC, 7, y + 2, 18, 8));
    items.push_back(EDITTEXT(IDC_WH_WEIGHT1 + 2 * r, 25, y, 36, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP));
    items.push_back(CONTROL(L"", IDC_WH_WEIGHT1 + 2 * r + 1, UPDOWN_CLASS, kSpin, 61, y, 42, 14));
    items.push_back(CTEXT(L"to", IDC_STATIC, 104, y + 2, 12, 8));
    items.push_back(EDITTEXT(IDC_WH_HEIGHT1 + 2 * r, 117, y, 36, 14, ES_NUMBER | ES_AUTOHSCROLL | WS_TABSTOP));
    items.push_back(CONTROL(L"", IDC_WH_HEIGHT1 + 2 * r + 1, UPDOWN_CLASS, kSpin, 153, y, 42, 14));
  }
  items.push_back(LTEXT(L"To clear an entry...", IDC_STATIC, 10, 192, 186, 8));
  items.push_back(LTEXT(L"Enter a zero  or  use backspace to clear", IDC_STATIC, 10, 201, 186, 8));
  items.push_back(DEFPUSHBUTTON(L"&Send To Truck", IDOK, 30, 212, 66, 14));
  items.push_back(PUSHBUTTON(L"E&xit", IDCANCEL, 110, 212, 66, 14));
  mfc::RegisterDialog({IDD_WEIGHT_HEIGHT, kDialog, 0, 0, 206, 230, L"Weight vs. Height Limit Specification",
                       L"MS Shell Dlg", 8, items});
}

const mfc::ResourceRegistrar resources(Register);

// Field i (from 0) of a "|"-separated list; empty when the list has fewer.
CString FieldOf(const CString& list, int i) {
  // In "3000|2500|2000" field 1 starts at 5, after the bar at 4, and ends at the bar at 9, giving
  // "2500"; field 3 finds no bar and is empty.
  int start = 0;
  for (int n = 0; n < i; ++n) {
    const int bar = list.Find(L'|', start);
    if (bar < 0) return CString();
    start = bar + 1;
  }
  const int bar = list.Find(L'|', start);
  return bar < 0 ? list.Mid(start) : list.Mid(start, bar - start);
}

// The leading decimal digits' value; a value above 65535 reads as 65535, so
// that it is too large rather than wrapped to a small one.
std::uint16_t Number16(const CString& text) {
  unsigned v = 0;
  // Capping at every digit keeps the product small: "70000" goes 7, 70, 700, 7000, 65535. No
  // digits give 0.
  for (int i = 0; i < text.GetLength() && text[i] >= L'0' && text[i] <= L'9'; ++i)
    v = std::min(v * 10 + unsigned(text[i] - L'0'), 0xFFFFu);
  return static_cast<std::uint16_t>(v);
}

}  // namespace

BEGIN_MESSAGE_MAP(CWeightHeightLimit, CDialog)
ON_CONTROL_RANGE(EN_CHANGE, IDC_WH_WEIGHT1, IDC_WH_HEIGHT1 + 11, &CWeightHeightLimit::OnEditChange)
END_MESSAGE_MAP()

CWeightHeightLimit::CWeightHeightLimit(CWnd* parent) : CDialog(IDD_WEIGHT_HEIGHT, parent) {
  for (int r = 0; r < 6; ++r) {
    m_rows[r].weightEdit = IDC_WH_WEIGHT1 + 2 * r;
    m_rows[r].weightSpin = IDC_WH_WEIGHT1 + 2 * r + 1;
    m_rows[r].heightEdit = IDC_WH_HEIGHT1 + 2 * r;
    m_rows[r].heightSpin = IDC_WH_HEIGHT1 + 2 * r + 1;
  }
}

void CWeightHeightLimit::ParseLimits(const WeightHeightSection& section) {
  m_tableAddress = section.tableAddress;
  m_weightList = ToCString(section.weightList);
  m_heightList = ToCString(section.heightList);
}

// Needs the sub-model index and both lists in place. An index past the end of a list leaves that
// maximum empty.
void CWeightHeightLimit::PrepareTexts() {
  m_modelText = L"Model: " + m_modelText;
  m_maxHeightText = FieldOf(m_heightList, m_subModelIndex);
  m_maxWeightText = FieldOf(m_weightList, m_subModelIndex);
  m_minHeightText = L"0";
}

void CWeightHeightLimit::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_WH_MODEL, m_modelText);
  DDV_MaxChars(pDX, m_modelText, 80);
  DDX_Text(pDX, IDC_WH_MAX_WEIGHT, m_maxWeightText);
  DDV_MaxChars(pDX, m_maxWeightText, 80);
  DDX_Text(pDX, IDC_WH_MAX_HEIGHT, m_maxHeightText);
  DDV_MaxChars(pDX, m_maxHeightText, 80);
  DDX_Text(pDX, IDC_WH_MIN_HEIGHT, m_minHeightText);
  DDV_MaxChars(pDX, m_minHeightText, 80);
}

BOOL CWeightHeightLimit::OnInitDialog() {
  CDialog::OnInitDialog();
  m_outOfRange = false;
  // Setting a box's text raises EN_CHANGE, which would mark every row as edited if this flag were
  // not up.
  m_filling = true;
  CErgIf& erg = VmLink();
  for (int r = 1; r <= 6; ++r) {
    Row& row = m_rows[r - 1];
    row.edited = false;
    static_cast<CSpinButtonCtrl*>(GetDlgItem(row.weightSpin))->SetRange32(0, m_maxWeight);
    static_cast<CSpinButtonCtrl*>(GetDlgItem(row.heightSpin))->SetRange32(m_minHeight, m_maxHeight);
    const std::uint16_t a = WeightAddress(r);
    row.storedWeight = erg.ReadWord(a);
    // The height word lies two addresses below the weight word of the same row.
    row.storedHeight = erg.ReadWord(static_cast<std::uint16_t>(a - 2));
    bool empty = row.storedWeight == 0 || row.storedHeight == 0;
    // With a maximum of 3000, a stored 3500 is shown as blank. The stored words keep the truck's
    // values, so a blank, read as 0, still counts as a change once the row is edited.
    if (!empty && (row.storedWeight > m_maxWeight || row.storedHeight > m_maxHeight)) {
      empty = true;
      m_outOfRange = true;
    }
    SetDlgItemText(row.weightEdit, empty ? CString() : CString(std::to_wstring(row.storedWeight).c_str()));
    SetDlgItemText(row.heightEdit, empty ? CString() : CString(std::to_wstring(row.storedHeight).c_str()));
  }
  m_filling = false;
  return TRUE;
}

std::uint16_t CWeightHeightLimit::BoxValue(int id) {
  CString text;
  GetDlgItemText(id, text);
  return Number16(text);
}

// The id range also takes in the spins, whose offsets are odd and are dropped here. Weight offset
// 4 gives row 2, offset 5 is ignored.
void CWeightHeightLimit::OnEditChange(UINT id) {
  if (m_filling) return;
  const int offset = static_cast<int>(id) - IDC_WH_WEIGHT1;
  const bool weight = offset >= 0 && offset < 12;
  const int r = weight ? offset / 2 : (static_cast<int>(id) - IDC_WH_HEIGHT1) / 2;
  if (r < 0 || r >= 6 || (id - (weight ? IDC_WH_WEIGHT1 : IDC_WH_HEIGHT1)) % 2) return;
  m_rows[r].edited = true;
  if (BoxValue(id) > (weight ? m_maxWeight : m_maxHeight)) {
    // Blanking the box raises EN_CHANGE again; that nested call reads 0, which is never too large,
    // and ends there.
    SetDlgItemText(id, L"");
    AfxMessageBox(L"Value too large");
  }
}

void CWeightHeightLimit::OnSend() {
  if (AfxMessageBox(L"Send Changes to Truck?", MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  if (m_maxWeight == 0 || m_maxHeight == 0) {
    AfxMessageBox(kNoMaximums, MB_ICONSTOP);
    return;
  }
  CErgIf& erg = VmLink();
  bool written = false;
  for (int r = 1; r <= 6; ++r) {
    Row& row = m_rows[r - 1];
    if (!row.edited) continue;
    const std::uint16_t a = WeightAddress(r);
    const std::uint16_t weight = BoxValue(row.weightEdit);
    // Each word is compared separately, so changing only the height writes one word.
    if (weight != row.storedWeight) {
      row.storedWeight = weight;
      erg.WriteWord(a, weight);
      written = true;
    }
    const std::uint16_t height = BoxValue(row.heightEdit);
    if (height != row.storedHeight) {
      row.storedHeight = height;
      erg.WriteWord(static_cast<std::uint16_t>(a - 2), height);
      written = true;
    }
  }
  if (!written)
    AfxMessageBox(L"No changes detected");
  else if (m_afterWrite)
    m_afterWrite();
  EndDialog(IDOK);
}

void CWeightHeightLimit::OnExit() {
  for (const Row& row : m_rows) {
    if (!row.edited) continue;
    if (BoxValue(row.weightEdit) != row.storedWeight || BoxValue(row.heightEdit) != row.storedHeight) {
      if (AfxMessageBox(L"Changes detected. Are you sure you want to exit?", MB_YESNO | MB_ICONERROR) != IDYES) return;
      // One differing row is enough, so the question is asked once at most.
      break;
    }
  }
  if (m_outOfRange &&
      AfxMessageBox(L"The values currently in the truck are out of range!\nDo you still want to exit without setting "
                    L"values?",
                    MB_YESNO | MB_ICONERROR) != IDYES)
    return;
  EndDialog(IDCANCEL);
}

// Esc and the close box arrive here too and get the same questions as the Exit button.
void CWeightHeightLimit::OnCancel() { OnExit(); }
