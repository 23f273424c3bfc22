#include "truck/shell/LinkTests.h"

#include <dbt.h>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"

#include "truck/shell/MainFrm.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

// ------------------------------------------------------------ CCommBase

BEGIN_MESSAGE_MAP(CCommBase, CDialog)
ON_WM_CTLCOLOR()
ON_WM_TIMER()
ON_WM_HELPINFO()
ON_WM_DEVICECHANGE()
ON_EN_SETFOCUS(IDC_COMM_LAMP, &CCommBase::OnLampFocus)
END_MESSAGE_MAP()

CCommBase::CCommBase(CWnd* pParent) : CDialog(IDD_COMM_TEST, pParent) {}
CCommBase::~CCommBase() = default;

int CCommBase::RunTest() { return 1; }
void CCommBase::OnTestTimer(UINT_PTR) {}

void CCommBase::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_COMM_STATUS, m_status);
  DDV_MaxChars(pDX, m_status, 20);
  DDX_Text(pDX, IDC_COMM_LAMP, m_lamp);
  DDV_MaxChars(pDX, m_lamp, 2);
  DDX_Text(pDX, IDC_COMM_PORT, m_port);
  DDV_MaxChars(pDX, m_port, 20);
}

BOOL CCommBase::OnInitDialog() {
  CDialog::OnInitDialog();
  // The button is only hidden: Escape still reaches OnCancel, so that handler has to stop the
  // timer too.
  if (CWnd* cancel = GetDlgItem(IDCANCEL)) cancel->ShowWindow(SW_HIDE);
  if (!g_usbAdapterPort) g_pComm->SetBaudRate(7200);
  g_pComm->SetParity(CComm::PARITY_NONE);
  m_port = ToCString(g_commPortName);
  m_port.MakeUpper();
  UpdateData(FALSE);
  // The first round waits for the timer, so the dialog's setup is finished before a test starts.
  SetTimer(1, 10, nullptr);
  SetWindowText(m_title);
  // The lamp is an edit box only for its colours: the focus, and with it a
  // text caret, goes to OK.
  if (CWnd* ok = GetDlgItem(IDOK)) {
    GotoDlgCtrl(ok);
    return FALSE;
  }
  return TRUE;
}

void CCommBase::OnLampFocus() {
  if (CWnd* ok = GetDlgItem(IDOK)) GotoDlgCtrl(ok);
}

void CCommBase::OnOK() {
  m_closing = true;
  KillTimer(1);
  CDialog::OnOK();
}

void CCommBase::OnCancel() {
  m_closing = true;
  KillTimer(1);
  CDialog::OnCancel();
}

// OnCtlColor picks the brush from m_status, so the text is stored before the repaint. The lamp is
// invalidated by itself because its colour can change while its text stays the same.
void CCommBase::ShowStatus(const CString& status, const CString& lamp) {
  m_status = status;
  m_lamp = lamp;
  UpdateData(FALSE);
  if (CWnd* lampBox = GetDlgItem(IDC_COMM_LAMP)) lampBox->Invalidate();
  RedrawWindow();
}

HBRUSH CCommBase::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  // A read-only edit box asks for its colour as a static control, so the lamp is also matched by
  // its ID.
  if (nCtlColor == CTLCOLOR_EDIT || pWnd->GetDlgCtrlID() == IDC_COMM_LAMP) {
    if (m_status == L"PASS") return static_cast<HBRUSH>(m_green);
    if (m_status == L"FAIL") return static_cast<HBRUSH>(m_red);
    return static_cast<HBRUSH>(m_white);
  }
  return CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
}

void CCommBase::OnTimer(UINT_PTR id) { OnTestTimer(id); }

BOOL CCommBase::OnHelpInfo(HELPINFO*) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, 11);
  return TRUE;
}

BOOL CCommBase::OnDeviceChange(UINT nEventType, DWORD_PTR) {
  if ((nEventType == DBT_DEVICEARRIVAL || nEventType == DBT_DEVICEREMOVECOMPLETE) && g_MainFrame)
    g_MainFrame->RescanComPorts();
  return TRUE;
}

// ------------------------------------------------------------ CCommTest

void CCommTest::OnTestTimer(UINT_PTR id) {
  // The timer stays off during the round: messages are handled while the test waits, and another
  // tick would start a second test on the same port.
  KillTimer(1);
  ShowStatus(L"Testing", L"");
  // A silent truck keeps the test waiting on the line: it runs as busy work,
  // so that the window shows "Testing" painted and answers meanwhile.
  int result = 0;
  LinkRunBusy([&] { result = RunTest(); });
  ShowStatus(result ? L"PASS" : L"FAIL", L"");
  // The dialog may have been closed during the wait, and the timer must not come back after OnOK
  // or OnCancel killed it.
  if (!m_closing) SetTimer(1, 1000, nullptr);
  CDialog::OnTimer(id);
}

int CCommTest::RunTest() {
  if (g_usbAdapterPort) {
    LinkSleep(100);
    if (!g_pComm->Open()) return 0;
    if (!g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink = new CUsbLink();
    return g_pErgIf->m_pUsbLink->Connect() ? 1 : 0;
  }
  // Every port call reports its failure; a port failure is a failed test.
  try {
    CComm& port = *g_pComm;
    std::uint8_t b = 0;
    auto ask = [&](std::uint32_t baud) {
      if (!port.SetBaudRate(baud)) return false;
      // A byte left from an earlier attempt could pass for the answer, so both buffers are emptied
      // before 0x80 goes out.
      port.Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
      return port.WriteByte(0x80, false) && port.ReadByte(&b, false) && b == 0x7F;
    };
    port.SetParity(CComm::PARITY_MARK);
    if (ask(115200)) {
      LinkSleep(200);
      return 1;
    }
    if (ask(7200)) {
      LinkSleep(50);
      return 1;
    }
    // Neither rate brought the answer 0x7F. RTS is now cleared, set and cleared again for 100 ms
    // each, and the purge afterwards drops whatever arrived meanwhile.
    port.SetParity(CComm::PARITY_SPACE);
    port.ClearRts();
    LinkSleep(100);
    port.SetRts();
    LinkSleep(100);
    port.ClearRts();
    LinkSleep(100);
    port.Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
    if (!port.WriteByte(0xFF, false) || !port.WriteByte(0x5A, false)) return 0;
    // The 0x5A may follow other bytes: FF 5A passes at the second read. Six bytes without it, or
    // one failed read, fail the test.
    for (int i = 0; i < 6; ++i) {
      if (!port.ReadByte(&b, false)) return 0;
      if (b == 0x5A) return 1;
    }
    return 0;
  } catch (const CComm::CommErr&) {
    return 0;
  }
}

// ------------------------------------------------------------ CVDPTest

std::uint16_t VdpCrc(const std::uint8_t* data, std::size_t n) {
  // A 16-bit CRC, highest bit first, with polynomial 0x1021. For the single byte FF, the start
  // value FFFF becomes 00FF, eight shifts meet no set top bit, and the result is FF00. No bytes at
  // all give FFFF.
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

namespace {

void ApplyVdpSettings() {
  g_pComm->SetBaudRate(19200);
  g_pComm->SetParity(CComm::PARITY_NONE);
  g_pComm->SetTimeouts(false);
}

int HexValue(wchar_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

std::string Hex4(std::uint16_t v) {
  char text[5];
  // Leading zeros are kept, as the result is compared as text: 0x1F becomes "001F".
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

}  // namespace

CVDPTest::~CVDPTest() {
  if (CComm::IsOpen()) {
    try {
      g_pComm->ClearBreak();
    } catch (const CComm::CommErr&) {
    }
  }
}

int CVDPTest::RunTest() {
  ApplyVdpSettings();
  std::uint8_t b = 0;
  // A truck that echoes '#' at these settings already answers, so the connect and the restart are
  // skipped.
  if (g_pComm->WriteByte('#') && g_pComm->ReadByte(&b, false) && b == '#') return TRUE;
  for (;;) {
    CProgressDlg progress(FALSE);
    progress.Create();
    progress.SetWindowText(L"Connecting to truck...");
    progress.SetStatus(L"Connecting to truck...");
    LinkConnectingStatus connecting;
    bool connected = false;
    {
      CWaitCursor wait;
      try {
        connected = g_pErgIf->Connect(false);
      } catch (const CComm::CommErr&) {
        connected = false;
      }
    }
    progress.DestroyWindow();
    if (connected) break;
    if (AfxMessageBox(L"Unable to connect on " + ToCString(g_commPortName) +
                          L"\nCheck cable connections\n\nRe-Key truck then\n\nselect OK to retry\nor Cancel to abort",
                      MB_OKCANCEL | MB_ICONQUESTION) == IDCANCEL)
      return FALSE;
    break;
  }
  CProgressDlg restart(TRUE);
  restart.Create();
  restart.SetWindowText(L"Restart ");
  restart.SetStatus(L"Restarting software...");
  g_pErgIf->Synchronize();
  g_pComm->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
  restart.SetRange(0, 99);
  restart.SetStep(1);
  // 99 steps of 80 ms give the restart about 8 seconds.
  for (int i = 0; i < 99; ++i) {
    LinkSleep(80);
    restart.StepIt();
  }
  restart.DestroyWindow();
  return TRUE;
}

void CVDPTest::OnTestTimer(UINT_PTR id) {
  KillTimer(1);
  ShowStatus(L"Testing", L" ");
  const bool ok = TestExchange();
  ShowStatus(ok ? L"PASS" : L"FAIL", L"");
  SetTimer(1, 500, nullptr);
  CDialog::OnTimer(id);
}

BOOL CVDPTest::OnInitDialog() {
  // The base goes first: it sets 7200 baud on a serial port, which would undo the rate set below.
  CCommBase::OnInitDialog();
  // The settings go on once: a change of rate here also empties the receive
  // buffer, which would drop the start of a frame at every step.
  ApplyVdpSettings();
  return TRUE;
}

// A frame is "(", hex digits, ")", the CRC in hex and a carriage return: (FF)FF00 is answered with
// {FF}FF00. The reply repeats only the first byte, with a CRC over that byte alone, however long
// the payload was.
bool CVDPTest::TestExchange() {
  CComm& port = *g_pComm;
  std::uint8_t b = 0;
  if (!port.ReadByte(&b, false)) return false;
  if (b == '#') {
    port.WriteByte('#', false);
    return false;
  }
  if (b != '(') return false;
  std::string payload, crcText;
  for (;;) {
    if (!port.ReadByte(&b, false)) return false;
    if (b == ')') break;
    payload += static_cast<char>(b);
  }
  for (;;) {
    if (!port.ReadByte(&b, false)) return false;
    if (b == '\r') break;
    crcText += static_cast<char>(b);
  }
  // Two digits make one byte; an odd last digit is left out, so FF1 gives one byte.
  std::vector<std::uint8_t> bytes(payload.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(HexValue(payload[2 * i]) * 16 + HexValue(payload[2 * i + 1]));
  if (Hex4(VdpCrc(bytes.data(), bytes.size())) != crcText) return false;
  // An empty payload has no first byte to answer with.
  if (bytes.empty()) return false;
  const std::string reply = "{" + payload.substr(0, 2) + "}" + Hex4(VdpCrc(bytes.data(), 1)) + "\r";
  return port.Write(reply.data(), static_cast<int>(reply.size()), false);
}

// ------------------------------------------------------------ CBatteryReset

BEGIN_MESSAGE_MAP(CBatteryReset, CDialog)
ON_BN_CLICKED(IDC_RESET_SEND, &CBatteryReset::OnSendReset)
ON_BN_CLICKED(IDC_RESET_DONE, &CBatteryReset::OnDone)
END_MESSAGE_MAP()

CBatteryReset::CBatteryReset(CWnd* pParent) : CDialog(IDD_VM_RESET, pParent) {}

// Destroying a std::thread that is still joinable would terminate the program.
CBatteryReset::~CBatteryReset() { StopWorker(); }

BOOL CBatteryReset::OnInitDialog() {
  CDialog::OnInitDialog();
  CWnd* done = GetDlgItem(IDC_RESET_DONE);
  done->ShowWindow(SW_HIDE);
  done->EnableWindow(FALSE);
  if (g_usbAdapterPort || !g_pComm->OpenForReset()) {
    // The reset needs the serial cable: the USB adapter is refused.
    EndDialog(-1);
    return TRUE;
  }
  g_pComm->SetParity(CComm::PARITY_NONE);
  return TRUE;
}

void CBatteryReset::OnSendReset() {
  // A worker stays joinable until it is joined, even when its loop has ended, and assigning a new
  // thread over it would terminate the program.
  if (m_worker.joinable()) return;
  CWnd* send = GetDlgItem(IDC_RESET_SEND);
  send->ShowWindow(SW_HIDE);
  send->EnableWindow(FALSE);
  CWnd* done = GetDlgItem(IDC_RESET_DONE);
  done->ShowWindow(SW_SHOW);
  done->EnableWindow(TRUE);
  SetDlgItemText(IDC_RESET_TEXT, L"Key on truck and press Done.");
  m_sendByte = 0x00;
  // StopWorker leaves the flag set, so it is cleared before the thread starts; otherwise the new
  // worker would send nothing.
  m_stop = false;
  // A failed write ends the worker; the dialog goes on.
  m_worker = std::thread([this] {
    try {
      while (!m_stop)
        if (!g_pComm->Write(&m_sendByte, 1, false)) break;
    } catch (const CComm::CommErr&) {
    }
  });
}

void CBatteryReset::OnDone() {
  CWnd* done = GetDlgItem(IDC_RESET_DONE);
  done->EnableWindow(FALSE);
  done->ShowWindow(SW_HIDE);
  SetDlgItemText(IDC_RESET_TEXT,
                 L"Reset Complete. Please exit this menu and attempt connecting to the truck VM. \nDo not cycle truck "
                 L"power at this time.");
  // The worker ends here, its write under way included: no byte goes after Done.
  StopWorker();
}

// The flag is set first, or the join could wait on a loop that nothing ends. Repeated calls do no
// harm, as a joined thread is no longer joinable.
void CBatteryReset::StopWorker() {
  m_stop = true;
  if (m_worker.joinable()) m_worker.join();
}

void CBatteryReset::OnCancel() {
  // The worker has ended before the port closes.
  StopWorker();
  try {
    g_pComm->Close();
  } catch (const CComm::CommErr&) {
  }
  CDialog::OnCancel();
}
