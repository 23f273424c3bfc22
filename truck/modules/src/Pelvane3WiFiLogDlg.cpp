#include "truck/modules/Pelvane3WiFiLogDlg.h"

#include <ctime>

#include "truck/ui/ShellGlobals.h"

namespace {
constexpr UINT_PTR kConnectTimer = 1;
constexpr UINT_PTR kShowTimer = 2;
}  // namespace

BEGIN_MESSAGE_MAP(CPelvane3WiFiLogDlg, CDialog)
ON_BN_CLICKED(IDC_WIFI_LOG_ENABLE, &CPelvane3WiFiLogDlg::OnEnableLogging)
ON_WM_TIMER()
ON_WM_CLOSE()
END_MESSAGE_MAP()

CPelvane3WiFiLogDlg::CPelvane3WiFiLogDlg(CWnd* parent) : CDialog(IDD_PELVANE3_WIFI_LOG, parent) {
  RegisterModuleResources();
  // The receive thread frames the stream; the window shows and writes the
  // records on its own thread (timer 2), so the receive thread never waits
  // on the window, which may itself wait for an SDO reply.
  m_link.onFrame = [this](const KVX_CAN_MSG& frame) {
    if (frame.id != pelvane3::kLogFrameId) return;
    m_framer.Add(frame.msg, frame.length > 8 ? 8 : frame.length, [this](const std::string& record) {
      if (pelvane3::IsRecordShown(record)) m_records.Push(record);
    });
  };
}

CPelvane3WiFiLogDlg::~CPelvane3WiFiLogDlg() {
  // Covers ways out that pass neither OnOK nor OnClose, such as EndDialog(-2) in OnTimer.
  EndChannel();
  CloseLogFile();
}

void CPelvane3WiFiLogDlg::DoDataExchange(CDataExchange* pDX) { CDialog::DoDataExchange(pDX); }

BOOL CPelvane3WiFiLogDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CloseCanChannel();
  // The channel is opened from a timer message, so OnInitDialog has returned before a failed open
  // can ask its question.
  SetTimer(kConnectTimer, 1, nullptr);
  SetTimer(kShowTimer, m_showPeriodMs, nullptr);
  Sleep(20);
  return TRUE;
}

void CPelvane3WiFiLogDlg::OnTimer(UINT_PTR id) {
  if (id == kShowTimer) {
    ShowRecords();
    return;
  }
  if (id != kConnectTimer) {
    CDialog::OnTimer(id);
    return;
  }
  KillTimer(kConnectTimer);
  if (g_canHandle >= 0) return;
  if (OpenCanChannel(kChannelMode, &m_link)) {
    g_canLinkStatus = CAN_LINK_IDLE;
    m_link.Send(ModuleCanLink::Nmt::kStart, kNode);
    return;
  }
  if (AfxMessageBox(L"Try again?", MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL)
    EndDialog(-2);
  else
    SetTimer(kConnectTimer, 100, nullptr);
}

bool CPelvane3WiFiLogDlg::SetLogOutput(bool on) {
  switch (m_link.Exchange(kNode, sdo::Download({0x2701, 0}, std::uint8_t(on ? 1 : 0)), 50)) {
    case ModuleCanLink::Result::kOk:
      return true;
    case ModuleCanLink::Result::kAborted:
      AfxMessageBox(L"BSM Communication fault Occurred", MB_OK);
      return false;
    default:
      AfxMessageBox(L"BSM Communication fault occurred.", MB_OK);
      return false;
  }
}

void CPelvane3WiFiLogDlg::OnEnableLogging() {
  auto* box = static_cast<CButton*>(GetDlgItem(IDC_WIFI_LOG_ENABLE));
  const bool on = box->GetCheck() == BST_CHECKED;
  if (on) {
    CloseLogFile();
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const pelvane3::TimeOfDay t{local.tm_hour, local.tm_min, local.tm_sec, 0};
    std::string path = JoinFolder(g_ProgramFolder,
                                  std::string(pelvane3::kLogFolder) + "\\" +
                                      pelvane3::LogFileName(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, t));
    // Drops every ".\" step from the path: "C:\App\.\Logs" becomes "C:\App\Logs".
    for (size_t at = 0; (at = path.find(".\\", at)) != std::string::npos;) path.erase(at, 2);
    // A missing folder leaves the file closed: the view works on.
    m_file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file != INVALID_HANDLE_VALUE) m_fileName = path;
    // The file is opened before the module starts to log, so the first records find it open; a
    // refusal takes box and file back.
    if (!SetLogOutput(true)) {
      box->SetCheck(BST_UNCHECKED);
      CloseLogFile();
    }
    return;
  }
  if (!SetLogOutput(false)) {
    box->SetCheck(BST_CHECKED);  // the module logs on: so does the file
    return;
  }
  // Queued records are written before the file closes.
  ShowRecords();
  CloseLogFile();
}

void CPelvane3WiFiLogDlg::ShowRecords() {
  const auto records = m_records.Take();
  if (records.empty() || !m_hWnd) return;
  auto* view = static_cast<CEdit*>(GetDlgItem(IDC_WIFI_LOG_VIEW));
  for (const auto& record : records) {
    // An empty selection at the end makes ReplaceSel append.
    const int end = view->GetWindowTextLength();
    view->SetSel(end, end);
    view->ReplaceSel(ToCString(record));
    if (m_file != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(m_file, record.data(), DWORD(record.size()), &written, nullptr);
    }
  }
}

void CPelvane3WiFiLogDlg::CloseLogFile() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  m_file = INVALID_HANDLE_VALUE;
  m_fileName.clear();
}

void CPelvane3WiFiLogDlg::StopLogging() {
  static_cast<CButton*>(GetDlgItem(IDC_WIFI_LOG_ENABLE))->SetCheck(BST_UNCHECKED);
  OnEnableLogging();
  m_link.Send(ModuleCanLink::Nmt::kEnterPreOperational, kNode);
}

// The window stops being the channel's receiver before it ends: the owner
// opens the channel again for itself.
void CPelvane3WiFiLogDlg::EndChannel() {
  if (g_canReceiver == &m_link) CloseCanChannel();
}

// The channel ends last, since StopLogging still exchanges messages over it.
void CPelvane3WiFiLogDlg::OnOK() {
  StopLogging();
  ShowRecords();
  CloseLogFile();
  EndChannel();
  CDialog::OnOK();
}

void CPelvane3WiFiLogDlg::OnClose() {
  StopLogging();
  ShowRecords();
  CloseLogFile();
  EndChannel();
  CDialog::OnClose();
}
