#include "truck/modules/Apm01Dlg.h"

#include <afxdlgs.h>

#include <ctime>
#include <sstream>
#include <string>

#include <truck/tables/globals.h>
#include "truck/ui/ShellGlobals.h"

#include "truck/Comm.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"
#include "truck/UsbLink.h"
#include "truck/modules/ModuleAdapter.h"
#include "truck/modules/resource.h"

namespace {

constexpr const wchar_t* kUnableToConnect = L"Unable to connect.\nCheck cable connections\nRe-Key truck ";

// The year limits keep year - 2000, the form the module's record uses, between 0 and 98.
bool DateInRange(int day, int month, int year) {
  return day >= 1 && day <= 31 && month >= 1 && month <= 12 && year >= 2000 && year <= 2098;
}

CString Tenths(double v) {
  CString s;
  s.Format(L"%.1f", v);
  return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CApm01, CDialogEx)
ON_BN_CLICKED(IDC_APM01_READ, &CApm01::OnReadData)
ON_BN_CLICKED(IDC_APM01_SEND_DATE_TIME, &CApm01::OnSendDateTime)
ON_BN_CLICKED(IDC_APM01_FILL_FROM_PC, &CApm01::OnFillDateTime)
ON_NOTIFY(DTN_DATETIMECHANGE, IDC_APM01_DATE_PICKER, &CApm01::OnDateChange)
ON_NOTIFY(DTN_DATETIMECHANGE, IDC_APM01_TIME_PICKER, &CApm01::OnTimeChange)
ON_EN_KILLFOCUS(IDC_APM01_ID, &CApm01::OnIdKillFocus)
ON_EN_KILLFOCUS(IDC_APM01_VERTICAL, &CApm01::OnThresholdKillFocus)
ON_EN_KILLFOCUS(IDC_APM01_HORIZONTAL, &CApm01::OnThresholdKillFocus)
ON_NOTIFY(UDN_DELTAPOS, IDC_APM01_VERTICAL_SPIN, &CApm01::OnThresholdSpin)
ON_NOTIFY(UDN_DELTAPOS, IDC_APM01_HORIZONTAL_SPIN, &CApm01::OnThresholdSpin)
ON_BN_CLICKED(IDC_APM01_PROGRAM_USB, &CApm01::OnProgramUsb)
END_MESSAGE_MAP()

const LibraryMember CApm01::kLibrary{"APM01",
                                     "ModelAPM01",
                                     ".s37",
                                     "LPU",
                                     0,
                                     "APM01 Software Version ",
                                     "APM01 Software Version ",
                                     false,
                                     L"APM01*.s37;APM01*.fsp",
                                     L"s37;fsp",
                                     IDC_APM01_VERSION,
                                     IDC_APM01_SELECTED,
                                     IDC_APM01_TREE,
                                     IDC_APM01_LOAD,
                                     IDC_APM01_INSTALL,
                                     IDC_APM01_DELETE,
                                     IDC_APM01_UPLOAD,
                                     true};

// m_link is bound to *g_pErgIf here, so that object must exist before the dialog is constructed
// and must outlive it.
CApm01::CApm01(CWnd* parent) : CDialogEx(IDD_APM01, parent), m_library(*this, kLibrary), m_link(*g_pErgIf) {
  RegisterBsmResources();
  m_library.connectFailure = [this] {
    AfxMessageBox(kUnableToConnect, MB_OK);
    EndDialog(0);
  };
  // A load can change the module's software, so the version is read again after reconnecting; the
  // clock, ID and threshold controls are left as they are.
  m_library.afterLoad = [this] {
    ReconnectApm01();
    m_link.ReadData();
    SetDlgItemText(IDC_APM01_VERSION, ToCString(m_link.version));
  };
  m_library.afterUpload = [this] {
    ReconnectApm01();
    RefreshLibrary();
  };
}

// The order matters: program mode is left first, then a pause, and only then is the module woken
// for normal exchange.
void CApm01::ReconnectApm01() {
  if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
  LinkSleep(200);
  m_link.Wake();
}

// The library gets the first chance at a click; what it accepts never reaches this class's message
// map. The BN_CLICKED test keeps other notifications, such as an edit losing focus, away from it.
BOOL CApm01::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && m_library.OnCommand(LOWORD(wParam))) return TRUE;
  return CDialogEx::OnCommand(wParam, lParam);
}

BOOL CApm01::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (m_library.OnNotify(reinterpret_cast<NMHDR*>(lParam), pResult)) return TRUE;
  return CDialogEx::OnNotify(wParam, lParam, pResult);
}

void CApm01::RefreshLibrary() {
  m_library.FillSoftwareTree();
  m_library.ShowTree();
}

// A destructor must not let an exception out, so a link failure while leaving program mode is
// swallowed. Both pointers are tested because the dialog may close without a working link.
CApm01::~CApm01() {
  try {
    if (g_pErgIf && g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
  } catch (const CComm::CommErr&) {
  }
}

// Each DDV call must directly follow the DDX_Text of its control, because a failed check puts the
// focus on the control exchanged last.
void CApm01::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  m_library.Exchange(dx);
  DDX_Control(dx, IDC_APM01_DATE_PICKER, m_date);
  DDX_Control(dx, IDC_APM01_TIME_PICKER, m_time);
  DDX_Text(dx, IDC_APM01_VERTICAL, m_vertical);
  DDV_MinMaxFloat(dx, m_vertical, 0.0f, 10.0f);
  DDX_Text(dx, IDC_APM01_HORIZONTAL, m_horizontal);
  DDV_MinMaxFloat(dx, m_horizontal, 0.0f, 10.0f);
}

BOOL CApm01::OnInitDialog() {
  CDialogEx::OnInitDialog();
  g_commType = CommType::kModule;
  LinkProgressScope progress("Connecting to APM01...", "Connecting to APM01 and acquiring version...");
  const AdapterStart start = StartUsbAdapter();
  if (start != AdapterStart::Ready) {
    // Only a failed start gets the message; other results that are not Ready close the dialog
    // silently.
    if (start == AdapterStart::Failed) AfxMessageBox(kUnableToConnect, MB_OK);
    EndDialog(0);
    return TRUE;
  }
  m_link.Wake();
  if (!g_pErgIf->ReadAddressTable()) {
    AfxMessageBox(kUnableToConnect, MB_OK);
    EndDialog(0);
    return TRUE;
  }
  m_link.ReadData();
  RefreshLibrary();
  SetDlgItemText(IDC_APM01_VERSION, ToCString(m_link.version));
  ShowData();
  m_started = true;
  return TRUE;
}

// Both pickers get the whole moment, though each shows just its part. The caller must have checked
// the record first, since CTime needs a real date.
void CApm01::ShowPickers() {
  const CTime t(m_year, m_month, m_day, m_hour, m_minute, m_second);
  m_date.SetTime(t);
  m_time.SetTime(t);
}

void CApm01::ShowData() {
  const Apm01DateTime& r = g_apm01LastRecord;
  m_hour = r.hour;
  m_minute = r.minute;
  m_second = r.second;
  m_month = r.month;
  m_day = r.day;
  // The record counts years from 2000, so 24 becomes 2024. The members are set even from an
  // invalid record, which is why OnDateChange checks them before going back to them.
  m_year = r.year + 2000;
  if (r.Valid()) {
    ShowPickers();
    Invalidate();
    // The pickers' moment in one fixed form (month/day/year, 24 hours).
    CString text;
    text.Format(L"%02d/%02d/%04d", m_month, m_day, m_year);
    SetDlgItemText(IDC_APM01_DATE, text);
    text.Format(L"%02d:%02d:%02d", m_hour, m_minute, m_second);
    SetDlgItemText(IDC_APM01_TIME, text);
  } else {
    AfxMessageBox(L"Invalid Date and/or Time read...Displaying current date and time", MB_OK);
  }
  SetDlgItemText(IDC_APM01_ID, ToCString(m_link.idText));
  m_vertical = float(m_link.thresholds[0]);
  m_horizontal = float(m_link.thresholds[1]);
  SetDlgItemText(IDC_APM01_VERTICAL, Tenths(m_link.thresholds[0]));
  SetDlgItemText(IDC_APM01_HORIZONTAL, Tenths(m_link.thresholds[1]));
}

void CApm01::OnReadData() {
  m_link.ReadData();
  ShowData();
}

void CApm01::OnDateChange(NMHDR*, LRESULT* result) {
  *result = 0;
  CTime t;
  m_date.GetTime(t);
  // Only an accepted date reaches the members, so they remain the one to return to: picking a day
  // in 2099 gives the message and restores the earlier date.
  if (DateInRange(t.GetDay(), t.GetMonth(), t.GetYear())) {
    m_day = t.GetDay();
    m_month = t.GetMonth();
    m_year = t.GetYear();
    return;
  }
  AfxMessageBox(L"Date is out of range, date not changed", MB_OK);
  m_date.SetFocus();
  // After an invalid record there is no selected date to go back to: the
  // picker then shows the current date.
  if (DateInRange(m_day, m_month, m_year))
    m_date.SetTime(CTime(m_year, m_month, m_day, m_hour, m_minute, m_second));
  else
    m_date.SetTime(CTime(std::time(nullptr)));
}

void CApm01::OnTimeChange(NMHDR*, LRESULT* result) {
  *result = 0;
  CTime t;
  m_time.GetTime(t);
  m_hour = t.GetHour();
  m_minute = t.GetMinute();
  m_second = t.GetSecond();
}

// Changes the pickers only. Nothing goes to the module until OnSendDateTime, which reads the
// pickers itself and so does not depend on the members being updated here.
void CApm01::OnFillDateTime() {
  const CTime now(std::time(nullptr));
  m_date.SetTime(now);
  m_time.SetTime(now);
}

void CApm01::OnSendDateTime() {
  // This validates the whole dialog, so a threshold outside 0 to 10 also stops the date and time
  // from being sent.
  if (!UpdateData(TRUE)) return;
  CTime date, time;
  m_date.GetTime(date);
  m_time.GetTime(time);
  m_day = date.GetDay();
  m_month = date.GetMonth();
  m_year = date.GetYear();
  m_hour = time.GetHour();
  m_minute = time.GetMinute();
  m_second = time.GetSecond();
  const Apm01DateTime record{std::uint8_t(m_hour),  std::uint8_t(m_minute), std::uint8_t(m_second),
                             std::uint8_t(m_month), std::uint8_t(m_day),    std::uint8_t(m_year - 2000)};
  // The question is handed over as a callback for SendDateTime to ask. ShowData then fills the
  // controls from g_apm01LastRecord, not from the pickers.
  const bool sent = m_link.SendDateTime(
      record, [] { return AfxMessageBox(L"Send Date/Time Changes to APM01?", MB_YESNO | MB_ICONQUESTION) == IDYES; });
  if (sent) ShowData();
}

void CApm01::OnIdKillFocus() {
  CString text;
  GetDlgItemText(IDC_APM01_ID, text);
  // An ID that is too long puts the focus back in the edit so that the user can shorten it.
  if (m_link.WriteId(FromCString(text)) == Apm01Link::IdResult::TooLong) GetDlgItem(IDC_APM01_ID)->SetFocus();
}

void CApm01::OnThresholdKillFocus() {
  if (!UpdateData(TRUE)) {
    // Refused by the data validation: the old values go back.
    m_vertical = float(m_link.thresholds[0]);
    m_horizontal = float(m_link.thresholds[1]);
    SetDlgItemText(IDC_APM01_VERTICAL, Tenths(m_link.thresholds[0]));
    SetDlgItemText(IDC_APM01_HORIZONTAL, Tenths(m_link.thresholds[1]));
    return;
  }
  // Both edits share this handler, so both thresholds are passed on whichever one lost the focus.
  m_link.WriteThreshold(0, m_vertical);
  m_link.WriteThreshold(1, m_horizontal);
}

void CApm01::OnThresholdSpin(NMHDR* nm, LRESULT* result) {
  const auto* ud = reinterpret_cast<NMUPDOWN*>(nm);
  const int edit = ud->hdr.idFrom == IDC_APM01_VERTICAL_SPIN ? IDC_APM01_VERTICAL : IDC_APM01_HORIZONTAL;
  CString text;
  GetDlgItemText(edit, text);
  double v = std::wcstod(text, nullptr);
  if (ud->iDelta > 0 && v > 0.1) v -= 0.1;
  if (ud->iDelta < 0 && v < 10) v += 0.1;
  SetDlgItemText(edit, Tenths(v));
  *result = 1;
}

void CApm01::OnProgramUsb() {
  const CString root = ToCString(g_ProgramFolder);
  CFileDialog dlg(TRUE, nullptr, root + L"\\*.rom", OFN_HIDEREADONLY, L"USB program (*.rom)|*.rom||", this);
  if (dlg.DoModal() != IDOK) return;
  CFile file;
  CFileException error;
  // Opened only to report a cause if that fails; the contents are read by ReadUserFile below.
  if (!file.Open(dlg.GetPathName(), CFile::modeRead | CFile::shareDenyNone, &error)) {
    CString message;
    message.Format(L"File could not be opened %d\n", error.m_cause);
    AfxMessageBox(message, MB_OK);
    return;
  }
  file.Close();
  // The program is read whole, holds data and fits before the module is
  // told a load starts.
  std::string bytes;
  const FileRead read = ReadUserFile(FromCString(dlg.GetPathName()), CMailboxCanopen::kMaxPackageEntry, bytes);
  const std::size_t length = bytes.size();
  DeviceImage checked = DeviceImage::Plain(CMailboxCanopen::kMaxPackageEntry);
  checked.Append(length);
  // A file over the limit is reported by the read itself, so that fault comes before the image's
  // own check.
  const DeviceImage::Fault fault =
      read.fault == FileRead::Fault::kTooLarge ? DeviceImage::Fault::kTooLarge : checked.Check(read.whole);
  if (fault != DeviceImage::Fault::kNone) {
    AfxMessageBox(ToCString(DeviceImage::FaultText(fault)), MB_ICONERROR);
    return;
  }
  LinkProgressScope progress("APM01...", "Loading USB...");
  // Progress counts blocks of 128 bytes: a file of 64000 bytes gives a range of 0 to 500.
  CurrentLinkProgress().SetRange(0, int(length / 128));
  CurrentLinkProgress().SetPos(0);
  // The load takes its data from the checked copy in memory, so a change to the file meanwhile has
  // no effect.
  std::istringstream in(bytes);
  // A time-out is a failed load: the power-cycle request would say it was done.
  if (m_link.ProgramUsb(in, [](int block) { CurrentLinkProgress().SetPos(block); }))
    AfxMessageBox(L"Cycle Power at APM01, then click OK", MB_OK);
  // The module is woken again whether the load succeeded or not.
  m_link.Wake();
}
