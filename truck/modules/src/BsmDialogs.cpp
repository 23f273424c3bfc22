#include "truck/modules/BsmDialogs.h"
#include "support/NumberText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cwchar>

#include "truck/ui/ShellGlobals.h"

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"
#include "truck/modules/ModuleAdapter.h"
#include "truck/modules/resource.h"

// Stays 0 until RefreshApm finds a version that has the flag; OnWired writes to it.
std::uint16_t g_apm0WiredFlagAddress = 0;

namespace {

constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kLightRed = RGB(255, 80, 80);
constexpr const wchar_t* kUnableToConnect = L"Unable to connect.\nCheck cable connections\nRe-Key truck ";

// The whole text as one decimal number, read by the programs' one reader
// (support/NumberText.h): not a number (NaN) for any other text, so that
// "1e3x", "12abc", "nan" or "inf" is never taken for a number (the value
// stored from the text reads it whole as well).
double ReadNumber(const CString& text) {
  const support::NumberRead read = support::ReadNumber(std::wstring_view(text.GetString(), size_t(text.GetLength())));
  return read ? read.value : std::nan("");
}

}  // namespace

void RunBsmSoftware(CWnd* owner, BsmEditor* editor) {
  // Declared before the loader, so it outlives the dialog that holds its address.
  BsmBlockChannel channel(editor);
  CApm0Software loader(owner);
  loader.channel = &channel;
  loader.hideUpload = true;
  loader.DoModal();
}

// ------------------------------------------------------------------ CApm0Entry

BEGIN_MESSAGE_MAP(CApm0Entry, CDialog)
ON_NOTIFY(UDN_DELTAPOS, IDC_BSM_ENTRY_SPIN, &CApm0Entry::OnSpin)
ON_CBN_SELCHANGE(IDC_BSM_ENTRY_LIST, &CApm0Entry::OnListChange)
END_MESSAGE_MAP()

CApm0Entry::CApm0Entry(CWnd* parent) : CDialog(IDD_APM0_ENTRY, parent) { RegisterBsmResources(); }

void CApm0Entry::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_BSM_ENTRY_EDIT, m_edit);
  DDX_Control(dx, IDC_BSM_ENTRY_SPIN, m_spin);
  DDX_Control(dx, IDC_BSM_ENTRY_LIST, m_list);
}

BOOL CApm0Entry::OnInitDialog() {
  CDialog::OnInitDialog();
  // Mode 1 is a number with arrows and mode 2 a text without them; any other mode picks from the
  // list. The caller fills in the members before DoModal.
  if (m_mode == 1 || m_mode == 2) {
    m_list.ShowWindow(SW_HIDE);
    m_list.EnableWindow(FALSE);
    m_edit.ShowWindow(SW_SHOW);
    m_edit.EnableWindow(TRUE);
    m_edit.SetWindowText(m_currentValue);
    m_spin.ShowWindow(m_mode == 1 ? SW_SHOW : SW_HIDE);
    m_spin.EnableWindow(m_mode == 1);
  } else {
    m_edit.ShowWindow(SW_HIDE);
    m_edit.EnableWindow(FALSE);
    m_spin.ShowWindow(SW_HIDE);
    m_spin.EnableWindow(FALSE);
    m_list.ShowWindow(SW_SHOW);
    // 27 is also the number of entries that Activate copies at most.
    const int count = std::clamp(m_entryCount, 0, 27);
    m_presetIndex = 0;
    for (int i = 0; i < count; ++i) {
      m_list.AddString(m_entries[i]);
      // A value that is not in the list leaves the first entry selected; of equal entries the last
      // one wins.
      if (m_entries[i] == m_currentValue) m_presetIndex = i;
    }
    m_list.SetCurSel(m_presetIndex);
    m_chosenIndex = m_presetIndex;
  }
  // m_text brings the label in and takes the result out: OnOK overwrites it with the value
  // entered.
  SetDlgItemText(IDC_BSM_ENTRY_LABEL, m_text);
  if (m_text.CompareNoCase(L"Battery Name") == 0) GetDlgItem(IDC_BSM_ENTRY_WARNING)->ShowWindow(SW_SHOW);
  return TRUE;
}

bool CApm0Entry::Validate() {
  CString text;
  m_edit.GetWindowText(text);
  bool ok = true;
  auto refuse = [&](const wchar_t* message) {
    AfxMessageBox(message, MB_OK);
    ok = false;
  };
  if (m_mode == 2) {
    // Both text checks run, so a long text with a space in it gives two messages.
    if (text.FindOneOf(L" {}") >= 0) refuse(L"Space (' '), '{', '}' are illegal characters");
    if (text.GetLength() > 12) refuse(L"More than 12 characters entered");
  } else {
    // The limits are in scaled units: with a multiplier of 10, a typed 2.5 is compared as 25.
    const double v = ReadNumber(text) * m_multiplier;
    // NaN compares false with both limits, so this is then the one message shown.
    if (std::isnan(v)) refuse(L"Value entered is not a number");
    if (v < m_minimum) refuse(L"Value entered is less than the minimum");
    if (v > m_maximum) refuse(L"Value entered is greater than the maximum");
  }
  // Comes after the message boxes, so that the user can go on typing at once.
  if (!ok) m_edit.SetFocus();
  return ok;
}

// The typed text is checked here, where the focus would move to the OK
// button; the dialog stays open when a check fails.
void CApm0Entry::OnOK() {
  if (m_mode == 1 || m_mode == 2) {
    if (!Validate()) return;
    m_edit.GetWindowText(m_text);
  } else {
    m_presetIndex = m_list.GetCurSel();
    // The index is tested because GetCurSel gives -1 when nothing is selected. Activate later
    // passes m_presetIndex on to the editor along with the text.
    if (m_presetIndex >= 0 && m_presetIndex < m_entryCount) m_text = m_entries[m_presetIndex];
  }
  EndDialog(IDOK);
}

void CApm0Entry::OnSpin(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  CString text;
  m_edit.GetWindowText(text);
  double v = ReadNumber(text);
  if (std::isnan(v)) v = 0;  // no number: the arrows step from 0
  // Steps in scaled units, and a negative iDelta raises the value: "2.5" with multiplier 10 is 25,
  // a delta of -1 makes it 26, and 2.6 is shown.
  v = v * m_multiplier - ud->iDelta;
  // The value wraps round: one step below the minimum gives the maximum, and one above the maximum
  // gives the minimum.
  if (v < m_minimum)
    v = m_maximum;
  else if (v > m_maximum)
    v = m_minimum;
  v /= m_multiplier;
  CString shown;
  // The decimals follow the multiplier: none for 1, one for 10 and two for anything else, so that
  // a single step stays visible.
  shown.Format(m_multiplier == 1 ? L"%.0f" : m_multiplier == 10 ? L"%.1f" : L"%.2f", v);
  m_edit.SetWindowText(shown);
  *result = 1;  // the edit shows the value; the control keeps no position of its own
}

// OnOK reads the selection itself and does not depend on this index.
void CApm0Entry::OnListChange() { m_chosenIndex = m_list.GetCurSel(); }

// ---------------------------------------------------------------- BsmListPanel

void BsmListPanel::Setup() {
  list_.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE);
  // The columns are inserted on each call, so Setup runs once per dialog, after the list control
  // has been attached.
  list_.InsertColumn(0, L"Item", LVCFMT_LEFT, 170);
  list_.InsertColumn(1, L"Value", LVCFMT_CENTER, 80);
  Refresh();
}

// Rows of a group whose read has not succeeded draw and act as read-only.
void BsmListPanel::Refresh() {
  for (int r = 0; r < kBsmRowCount; ++r) {
    const BsmRow& row = editor_.rows[std::size_t(r)];
    // Rows are inserted on the first pass; later passes just replace their texts.
    if (list_.GetItemCount() <= r) list_.InsertItem(r, ToCString(row.item));
    list_.SetItemText(r, 0, ToCString(row.item));
    list_.SetItemText(r, 1, ToCString(row.value));
    const int data = row.data == 1 && !editor_.Editable(r) ? 0 : row.data;
    // CustomDraw reads this number back to choose the colour. Going through intptr_t keeps the
    // sign, so that -1 comes back as -1.
    list_.SetItemData(r, DWORD_PTR(std::intptr_t(data)));
  }
}

// Takes one row through an edit: the editor says how the row is entered, CApm0Entry gets the
// value, and it is sent after the user confirms. Rows that can't be edited, a cancelled input and
// an unchanged value end it without a question.
void BsmListPanel::Activate(int row) {
  if (!editor_.Editable(row)) return;
  const BsmRow& shown = editor_.rows[std::size_t(row)];
  const BsmEntrySetup setup = editor_.SetupFor(row);
  CApm0Entry entry(&owner_);
  entry.m_text = ToCString(shown.item);
  entry.m_currentValue = ToCString(shown.value);
  entry.m_mode = setup.mode;
  // Cut to 27 entries, the same limit that the input box applies when it fills its list.
  entry.m_entryCount = int(std::min<std::size_t>(setup.entries.size(), 27));
  for (int i = 0; i < entry.m_entryCount; ++i) entry.m_entries[i] = ToCString(setup.entries[std::size_t(i)]);
  entry.m_multiplier = setup.multiplier;
  entry.m_minimum = setup.minimum;
  entry.m_maximum = setup.maximum;
  if (entry.DoModal() != IDOK) return;
  const std::string text = FromCString(entry.m_text);
  if (text == shown.value) return;
  const CString question = L"Send change to BSM?\n" + ToCString(shown.item) + L" = " + entry.m_text;
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  // The editor gets the text and the list index, then Refresh shows what the rows hold now.
  editor_.ApplyEdit(row, text, entry.m_presetIndex);
  Refresh();
}

void BsmListPanel::CustomDraw(NMHDR* nm, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  // The list asks in stages, and each answer requests the next: the whole list, then the item,
  // then the cell. Without the first two answers the cell stage, where the colour is set, would
  // not come.
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      *result = CDRF_NOTIFYITEMDRAW;
      return;
    case CDDS_ITEMPREPAINT:
      *result = CDRF_NOTIFYSUBITEMDRAW;
      return;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const auto data = std::intptr_t(list_.GetItemData(int(draw->nmcd.dwItemSpec)));
      // 0 marks a read-only row and -1 is drawn in red; other values keep the list's own colour.
      if (data == 0) draw->clrText = kGrey;
      if (data == -1) draw->clrText = kLightRed;
      *result = CDRF_DODEFAULT;
      return;
    }
    default:
      *result = CDRF_DODEFAULT;
  }
}

void BsmListPanel::ClearCode() {
  if (AfxMessageBox(L"Clear Code M5/C005?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  editor_.ClearCode();
  Refresh();
}

void BsmListPanel::ClearAhMeters() {
  if (AfxMessageBox(L"Clear AH Meters?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  editor_.ClearAhMeters();
  Refresh();
}

// -------------------------------------------------------------------- CPelvane

std::array<BsmRow, kBsmRowCount>& BsmValueTable() {
  // Built on the first call and kept until the program ends, so the values outlast the dialog that
  // read them.
  static std::array<BsmRow, kBsmRowCount> table = [] {
    auto rows = BsmDefaultRows();
    // Rows 1 to 6 start as editable and the others as read-only; Ensure copies these marks into
    // each new editor.
    for (int r = 0; r < kBsmRowCount; ++r) rows[std::size_t(r)].data = r >= 1 && r <= 6 ? 1 : 0;
    return rows;
  }();
  return table;
}

BEGIN_MESSAGE_MAP(CPelvane, CDialogEx)
ON_BN_CLICKED(IDC_BSM_READ, &CPelvane::OnReadFromBsm)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_BSM_LIST, &CPelvane::OnItemActivate)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_BSM_LIST, &CPelvane::OnCustomDraw)
ON_BN_CLICKED(IDC_BSM_CLEAR_CODE, &CPelvane::OnClearCode)
ON_BN_CLICKED(IDC_BSM_CLEAR_AH, &CPelvane::OnClearAhMeters)
ON_BN_CLICKED(IDC_BSM_SOFTWARE, &CPelvane::OnBsmSoftware)
ON_BN_CLICKED(IDC_PELVANE_HELP, &CPelvane::OnHelp)
END_MESSAGE_MAP()

CPelvane::CPelvane(CWnd* parent) : CDialogEx(IDD_PELVANE, parent) { RegisterBsmResources(); }

CPelvane::~CPelvane() {
  // The mailbox is missing when the dialog was created but never opened. Otherwise this undoes the
  // SetActive(true) of OnInitDialog.
  if (m_box) m_box->SetActive(false);
}

void CPelvane::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_BSM_LIST, m_list);
}

void CPelvane::Ensure() {
  // Repeated calls keep the objects built first. g_pErgIf has to be set by now, since the mailbox
  // is given a reference to it.
  if (m_box) return;
  m_box = std::make_unique<AccessoryBsmMailbox>(*g_pErgIf, m_mailboxAddress);
  m_editor = std::make_unique<BsmEditor>(*m_box);
  // The list starts with the values read last; row 0 is never editable here.
  for (int r = 0; r < kBsmRowCount; ++r) {
    m_editor->rows[std::size_t(r)].value = BsmValueTable()[std::size_t(r)].value;
    m_editor->rows[std::size_t(r)].data = BsmValueTable()[std::size_t(r)].data;
  }
  m_panel = std::make_unique<BsmListPanel>(*this, m_list, *m_editor);
}

BOOL CPelvane::OnInitDialog() {
  CDialogEx::OnInitDialog();
  Ensure();
  // The mailbox is made active before the first read, and Setup fills the list with the stored
  // values, so the user sees those while the read runs.
  m_box->SetActive(true);
  m_panel->Setup();
  {
    // The inner block ends the progress display before the dialog is marked as read.
    LinkProgressScope progress("Connecting to PELVANE...", "Reading BSM values...");
    LinkSleep(100);
    OnReadFromBsm();
  }
  m_readDone = true;
  return TRUE;
}

// What a read (or the re-read after a clear) brought goes into the
// program-wide table; the fault row keeps the first code only.
void CPelvane::KeepInTable() {
  auto& table = BsmValueTable();
  for (int r : m_editor->changedRows) table[std::size_t(r)].value = m_editor->rows[std::size_t(r)].value;
  const std::string& faults = m_editor->rows[kBsmFaultRow].value;
  // Takes the text up to the first comma, at most two characters: "12,34" gives "12" and "5,12"
  // gives "5". With no comma find returns npos, the limit of 2 holds, and an empty text stays
  // empty.
  table[kBsmFaultRow].value = faults.substr(0, std::min<std::size_t>(2, faults.find(',')));
  m_editor->changedRows.clear();
}

void CPelvane::OnReadFromBsm() {
  // Emptied first, so that KeepInTable copies just the rows that this read brings.
  m_editor->changedRows.clear();
  m_editor->ReadAll();
  KeepInTable();
  m_panel->Refresh();
}

void CPelvane::OnItemActivate(NMHDR* nm, LRESULT* result) {
  *result = 0;
  m_panel->Activate(reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem);
  m_editor->changedRows.clear();  // edits change the list only
}

void CPelvane::OnCustomDraw(NMHDR* nm, LRESULT* result) { m_panel->CustomDraw(nm, result); }

void CPelvane::OnClearCode() {
  // When the user answers No, the list of changed rows stays empty and no old change gets into the
  // table.
  m_editor->changedRows.clear();
  m_panel->ClearCode();
  KeepInTable();
}

void CPelvane::OnClearAhMeters() {
  m_editor->changedRows.clear();
  m_panel->ClearAhMeters();
  KeepInTable();
}

void CPelvane::OnBsmSoftware() { RunBsmSoftware(this, m_editor.get()); }

void CPelvane::OnHelp() { ShowHelpTopic(33); }

// ----------------------------------------------------------------------- CApm0

int Apm0VersionNumber(const std::string& text) {
  if (text.size() != 5 || text[2] != '.') return -1;
  for (int i : {0, 1, 3, 4})
    if (!std::isdigit(static_cast<unsigned char>(text[std::size_t(i)]))) return -1;
  return std::atoi(text.substr(0, 2).c_str()) * 100 + std::atoi(text.substr(3, 2).c_str());
}

BEGIN_MESSAGE_MAP(CApm0, CDialog)
ON_BN_CLICKED(IDC_BSM_READ, &CApm0::OnReadFromBsm)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_BSM_LIST, &CApm0::OnItemActivate)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_BSM_LIST, &CApm0::OnCustomDraw)
ON_BN_CLICKED(IDC_BSM_CLEAR_CODE, &CApm0::OnClearCode)
ON_BN_CLICKED(IDC_BSM_CLEAR_AH, &CApm0::OnClearAhMeters)
ON_BN_CLICKED(IDC_BSM_SOFTWARE, &CApm0::OnBsmSoftware)
ON_BN_CLICKED(IDC_APM0_WIRED, &CApm0::OnWired)
ON_BN_CLICKED(IDC_APM0_HELP, &CApm0::OnHelp)
END_MESSAGE_MAP()

const LibraryMember CApm0::kLibrary{"APM00",
                                    "ModelAPM00",
                                    ".s37",
                                    "LPU",
                                    4,
                                    "APM00 Software Version ",
                                    "APM00 Software Version ",
                                    true,
                                    L"APM00*.s37;APM00*.fsp",
                                    L"s37;fsp",
                                    IDC_APM0_VERSION,
                                    IDC_APM0_SELECTED,
                                    IDC_APM0_TREE,
                                    IDC_APM0_LOAD,
                                    IDC_APM0_INSTALL,
                                    IDC_APM0_DELETE,
                                    IDC_APM0_UPLOAD};

CApm0::CApm0(CWnd* parent) : CDialog(IDD_APM0, parent), m_library(*this, kLibrary) {
  RegisterBsmResources();
  m_library.connectFailure = [this] { Fail(); };
  // After a load the module is taken out of program mode, given 100 ms and connected again;
  // RefreshApm then rereads the version and addresses, which the new program may have changed.
  m_library.afterLoad = [this] {
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
    LinkSleep(100);
    ConnectApm();
    RefreshApm();
  };
  // An upload waits longer, 1000 ms, and connects again without rereading the version.
  m_library.afterUpload = [this] {
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
    LinkSleep(1000);
    ConnectApm();
  };
}

CApm0::~CApm0() {
  // The panel refers to the editor and the editor to the mailbox, so they go in this order, and
  // all of them before the link is deleted.
  m_panel.reset();
  m_editor.reset();
  m_box.reset();
  if (g_pErgIf) {
    delete g_pErgIf->m_pUsbLink;
    // Cleared so that nobody uses or deletes the old link afterwards.
    g_pErgIf->m_pUsbLink = nullptr;
  }
}

void CApm0::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  m_library.Exchange(dx);
  DDX_Control(dx, IDC_BSM_LIST, m_list);
  DDX_Control(dx, IDC_APM0_WIRED, m_wired);
}

BOOL CApm0::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The library sees button clicks first; what it does not take goes on to the message map.
  if (HIWORD(wParam) == BN_CLICKED && m_library.OnCommand(LOWORD(wParam))) return TRUE;
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CApm0::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (m_library.OnNotify(reinterpret_cast<NMHDR*>(lParam), pResult)) return TRUE;
  return CDialog::OnNotify(wParam, lParam, pResult);
}

void CApm0::RefreshLibrary() {
  m_library.FillSoftwareTree();
  m_library.ShowTree();
}

void CApm0::Fail() {
  AfxMessageBox(kUnableToConnect, MB_OK);
  EndDialog(0);
}

BOOL CApm0::OnInitDialog() {
  CDialog::OnInitDialog();
  g_commType = CommType::kModule;
  const AdapterStart start = StartUsbAdapter();
  // No port ends the dialog without a message from here, while a failed start, connection or
  // version read goes through Fail.
  if (start == AdapterStart::NoPort) {
    EndDialog(0);
    return TRUE;
  }
  // The order matters: each step runs only if the one before it worked, and RefreshApm talks over
  // the link that ConnectApm has checked.
  if (start == AdapterStart::Failed || !ConnectApm() || !RefreshApm()) {
    Fail();
    return TRUE;
  }
  m_box = std::make_unique<Apm0BsmMailbox>(*g_pErgIf);
  m_editor = std::make_unique<BsmEditor>(*m_box);
  m_panel = std::make_unique<BsmListPanel>(*this, m_list, *m_editor);
  m_panel->Setup();
  OnReadFromBsm();
  // Has to follow the read, which brings the version. Texts are compared, so this relies on two
  // digits before the point: "09.50" sorts below "12.00", but "9.50" would not.
  if (m_editor->version >= "12.00") m_editor->MakeNameEditable();
  // Drawn again because the name row may have just become editable.
  m_panel->Refresh();
  m_readDone = true;
  return TRUE;
}

bool CApm0::ConnectApm() {
  LinkProgressScope progress("Connecting to APM00...", "Connecting to APM00 and acquiring version...");
  // A module that answers at once needs no wake-up. Otherwise up to five wake-ups follow, and the
  // user can give up after each failed one.
  if (g_pErgIf->PingUsbLink()) return true;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (SendWakeUp() && g_pErgIf->PingUsbLink()) return true;
    if (AfxMessageBox(L"Communications Failure...Try Again?", MB_OKCANCEL) == IDCANCEL) return false;
  }
  return false;
}

bool CApm0::RefreshApm() {
  CErgIf& erg = *g_pErgIf;
  if (!erg.ReadAddressTable()) return false;
  // Taken after ReadAddressTable, so that both addresses belong to the module now connected.
  const std::uint16_t checkAt = erg.m_infoWordAddress;
  const std::uint16_t block = erg.m_moduleInfoBase;
  std::string version = "??.? ";
  try {
    // Stays 0xFFFF if the read below fails. The dialog then goes on with the placeholder version,
    // whereas a link error further down makes the whole refresh fail.
    std::uint16_t check = 0xFFFF;
    try {
      check = erg.ReadWord(checkAt);
    } catch (const CComm::CommErr&) {
      AfxMessageBox(L"Communications Error, Unable to read version", MB_OK | MB_ICONSTOP);
    }
    if (check != 0xFFFF) {
      version.clear();
      for (int i = 0; i < 5; ++i) {
        const std::uint8_t c = erg.ReadByte(std::uint16_t(block + i));
        // The version is up to five characters long, and a zero byte ends it early.
        if (c == 0) break;
        version += char(std::toupper(c));
      }
      g_bsmMailboxAddress = erg.ReadWord(std::uint16_t(block + 6));
      // Set after the read, so a link error there does not mark an address as known that was never
      // received.
      g_bsmMailboxKnown = true;
    }
    m_version = version;
    RefreshLibrary();
    SetDlgItemText(IDC_APM0_VERSION, ToCString(m_version));
    // Only a readable version from 02.22 on has the wired flag: the address
    // at V + 10 means nothing in an older or unread block.
    const bool wired = Apm0VersionNumber(m_version) >= 222;
    if (wired) {
      g_apm0WiredFlagAddress = erg.ReadWord(std::uint16_t(block + 10));
      m_wired.SetCheck(erg.ReadByte(g_apm0WiredFlagAddress) == 1 ? BST_CHECKED : BST_UNCHECKED);
    }
    // OnWired goes by this visibility, so hiding the box also blocks writes to an address that was
    // not read.
    m_wired.ShowWindow(wired ? SW_SHOW : SW_HIDE);
    m_wired.EnableWindow(wired);
    return true;
  } catch (const CComm::CommErr&) {
    return false;
  }
}

void CApm0::OnOK() {
  try {
    // A link error is swallowed so that the dialog can still close. The link itself stays until
    // the destructor deletes it.
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
  } catch (const CComm::CommErr&) {
  }
  CDialog::OnOK();
}

void CApm0::OnCancel() {
  // Leaves program mode here as well, since Cancel does not go through OnOK.
  try {
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
  } catch (const CComm::CommErr&) {
  }
  CDialog::OnCancel();
}

// Without a mailbox address from the module's version block the requests
// would go to whatever lies at address 0 of the module.
void CApm0::OnReadFromBsm() {
  if (!g_bsmMailboxKnown) {
    AfxMessageBox(L"BSM Communication Error, Check BSM connection and/or Re-key BSM", MB_OK);
    return;
  }
  m_editor->ReadAll();
  m_panel->Refresh();
}

void CApm0::OnItemActivate(NMHDR* nm, LRESULT* result) {
  *result = 0;
  m_panel->Activate(reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem);
}

void CApm0::OnCustomDraw(NMHDR* nm, LRESULT* result) { m_panel->CustomDraw(nm, result); }
void CApm0::OnClearCode() { m_panel->ClearCode(); }
void CApm0::OnClearAhMeters() { m_panel->ClearAhMeters(); }

// Without a mailbox address the loader's messages would go to address 0 of
// the module, as the reads would: the loader runs, but every message fails.
void CApm0::OnBsmSoftware() { RunBsmSoftware(this, g_bsmMailboxKnown ? m_editor.get() : nullptr); }

void CApm0::OnWired() {
  // A hidden box means that this module gave no flag address.
  if (!m_wired.IsWindowVisible()) return;
  const std::uint8_t b = m_wired.GetCheck() == BST_CHECKED ? 1 : 0;
  try {
    g_pErgIf->WriteBytes(g_apm0WiredFlagAddress, &b, 1);
  } catch (const CComm::CommErr&) {
  }
}

void CApm0::OnHelp() { ShowHelpTopic(29); }
