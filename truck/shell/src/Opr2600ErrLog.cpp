/*
 * Shows the truck's error log in a list dialog and lets the user clear it. ParseLogSection has to
 * run before the dialog opens, because OnInitDialog calls FillLog, which finds the ring of
 * entries, its position and count bytes and the text table through the addresses stored there.
 * Truck memory is reached over the link that VmLink returns, so a missing link surfaces as
 * CommErr.
 */
#include "truck/shell/Opr2600ErrLog.h"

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
  mfc::RegisterDialog(
      {IDD_OPR_ERRLOG,
       kDialog,
       0,
       0,
       320,
       210,
       L"Error Log",
       L"MS Shell Dlg",
       8,
       {
           CONTROL(L"", IDC_ERRLOG_LIST, WC_LISTVIEW, LVS_REPORT | WS_BORDER | WS_TABSTOP, 7, 7, 306, 174),
           DEFPUSHBUTTON(L"Clear Log", IDC_ERRLOG_CLEAR, 90, 188, 60, 14),
           PUSHBUTTON(L"Exit", IDOK, 170, 188, 60, 14),
       }});
}

const mfc::ResourceRegistrar resources(Register);

}  // namespace

BEGIN_MESSAGE_MAP(COpr2600ErrLog, CDialog)
ON_COMMAND(IDC_ERRLOG_CLEAR, &COpr2600ErrLog::OnClearLog)
END_MESSAGE_MAP()

COpr2600ErrLog::COpr2600ErrLog(CWnd* parent) : CDialog(IDD_OPR_ERRLOG, parent) {}

void COpr2600ErrLog::ParseLogSection(const ErrorLogSection& s) {
  m_tableAddress = s.tableAddress;
  m_positionAddress = s.positionAddress;
  m_countAddress = s.countAddress;
  m_slotCount = s.slotCount;
  m_entrySize = s.entrySize;
  m_textTableAddress = s.textTableAddress;
  m_textRecordSize = s.textRecordSize;
}

void COpr2600ErrLog::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_ERRLOG_LIST, m_logList);
}

BOOL COpr2600ErrLog::OnInitDialog() {
  CDialog::OnInitDialog();
  m_logList.SetExtendedStyle(LVS_EX_GRIDLINES);
  m_logList.InsertColumn(0, L"Log", LVCFMT_CENTER, 30);
  m_logList.InsertColumn(1, L"Error", LVCFMT_CENTER, 225);
  m_logList.InsertColumn(2, L"BSOC", LVCFMT_CENTER, 40);
  FillLog();
  return TRUE;
}

void COpr2600ErrLog::FillLog() {
  CErgIf& erg = VmLink();
  const int count = erg.ReadByte(m_countAddress);
  // The entries form a ring, read backwards from the slot before the position byte. With 20 slots,
  // a position of 3 and a count of 5, the slots shown are 2, 1, 0, 19 and 18; a position of 0
  // gives slot -1 and wraps to 19 at once.
  int slot = static_cast<int>(erg.ReadByte(m_positionAddress)) - 1;
  // The address is kept as a signed long so that a step below the table start can be seen by a
  // plain comparison, even for a table near address 0.
  long entry = long(m_tableAddress) + long(m_entrySize) * slot;
  for (int i = 0; i < count; ++i) {
    if (entry < long(m_tableAddress)) {
      slot = m_slotCount - 1;
      entry = long(m_tableAddress) + long(m_entrySize) * (m_slotCount - 1);
    }
    const std::uint8_t code = erg.ReadByte(static_cast<std::uint16_t>(entry));
    const std::uint8_t charge = erg.ReadByte(static_cast<std::uint16_t>(entry + 1));
    // The error code is an index into the text table: with records of 5 bytes, code 4 lies 20
    // bytes past its start.
    const CString text = ReadErrorText(static_cast<std::uint16_t>(m_textTableAddress + m_textRecordSize * code));
    AddLogRow(i, text, charge);
    entry -= m_entrySize;
  }
}

CString COpr2600ErrLog::ReadErrorText(std::uint16_t record) {
  CErgIf& erg = VmLink();
  // The record holds at offset 3 the address of the text, not the text itself.
  return ReadVmText41(erg, erg.ReadWord(static_cast<std::uint16_t>(record + 3)));
}

void COpr2600ErrLog::AddLogRow(int row, const CString& text, std::uint8_t charge) {
  const int item = m_logList.InsertItem(row, std::to_wstring(row + 1).c_str());
  m_logList.SetItemText(item, 1, text);
  m_logList.SetItemText(item, 2, std::to_wstring(charge).c_str());
}

void COpr2600ErrLog::ClearLogInTruck() {
  CErgIf& erg = VmLink();
  erg.WriteByte(m_countAddress, 0);
  LinkSleep(10);
  erg.WriteByte(m_positionAddress, 0);
  LinkSleep(10);
  FillLog();
}

void COpr2600ErrLog::OnClearLog() {
  if (AfxMessageBox(L"Clear the error log?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
  try {
    ClearLogInTruck();
  } catch (CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to clear log.", MB_ICONINFORMATION);
    // The dialog closes because its link is gone, and the rethrow lets the caller handle the loss
    // too.
    EndDialog(0);
    throw;
  }
  LinkSleep(300);
  m_logList.DeleteAllItems();
  FillLog();
}
