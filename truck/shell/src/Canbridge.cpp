#include "truck/shell/Canbridge.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>

#include "support/NumberText.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"
#include "support/ByteOrder.h"

namespace {

// By CANopen's default SDO ids both belong to node 0x2A, as 0x600 + 0x2A and 0x580 + 0x2A, so they
// have to change together.
constexpr std::uint32_t kRequestId = 0x62A;
constexpr std::uint32_t kReplyId = 0x5AA;
constexpr int kAttempts = 10;
constexpr const wchar_t* kCommError = L"Error during communication with CANBridge.";

// A field's text read as a number, a decimal fraction truncated; 0 for no
// number ("nan" and "inf" are none), and a number beyond every field for one
// too large for a double ("1e999"), so that each field's check refuses it.
double FieldNumber(const CString& text) {
  const support::NumberRead read = support::ReadNumber(std::wstring_view(text.GetString(), size_t(text.GetLength())));
  if (read.fault == support::NumberFault::kNotFinite) return 1e300;
  return read ? std::trunc(read.value) : 0.0;
}

// Pads to at least five digits, 42 to "00042"; a longer number is not cut.
CString Padded5(std::uint32_t v) {
  CString s;
  s.Format(L"%05u", unsigned(v));
  return s;
}

CString Decimal(unsigned v) {
  CString s;
  s.Format(L"%u", v);
  return s;
}

}  // namespace

BEGIN_MESSAGE_MAP(CCanbridge, CDialog)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_BN_CLICKED(IDC_BRIDGE_EXIT, &CCanbridge::OnExit)
ON_EN_KILLFOCUS(IDC_BRIDGE_SERIAL, &CCanbridge::OnKillFocusSerial)
ON_EN_KILLFOCUS(IDC_BRIDGE_MODEL, &CCanbridge::OnKillFocusModel)
ON_EN_KILLFOCUS(IDC_BRIDGE_YEAR, &CCanbridge::OnKillFocusYear)
END_MESSAGE_MAP()

CCanbridge::CCanbridge(CWnd* pParent) : CDialog(IDD_CANBRIDGE, pParent) {}

// Covers a dialog whose window never got to OnDestroy, which clears the flag after closing the
// channel.
CCanbridge::~CCanbridge() {
  if (m_channelOpen) CloseCanChannel();
}

void CCanbridge::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_BRIDGE_SOFTWARE, m_softwareText);
  DDX_Text(pDX, IDC_BRIDGE_YEAR, m_yearText);
  DDX_Text(pDX, IDC_BRIDGE_SERIAL, m_serialText);
  DDX_Text(pDX, IDC_BRIDGE_MODEL, m_modelText);
}

void CCanbridge::OnCanMessage(const KVX_MSG* record) {
  KVX_CAN_MSG m;
  // The payload is raw bytes; copying them avoids reading through a pointer of another type and
  // alignment.
  std::memcpy(&m, record->payload, sizeof m);
  m_request.Offer(m);
}

bool CCanbridge::Exchange(const KVX_CAN_MSG& frame) {
  // The frame's length tells the two kinds apart: Upload builds frames of 4 bytes and Download of
  // 8.
  const bool write = frame.length == 8;
  // A read takes only an upload response of its object (an abort is a failed
  // attempt); a write is done at its download response. An answer that names
  // another object is a late one of an earlier request.
  const auto answers = [write, frame](const KVX_CAN_MSG& m) {
    if (std::memcmp(m.msg + 1, frame.msg + 1, 3) != 0) return CanRequest::Take::kPass;
    const std::uint8_t command = m.msg[0];
    // The mask lets through upload responses of different sizes, such as 0x43 for four bytes and
    // 0x4B for two.
    return (write ? command == 0x60 : (command & 0xF0) == 0x40) ? CanRequest::Take::kReply : CanRequest::Take::kRetry;
  };
  return bool(m_request.Exchange(frame, kReplyId, m_attemptTimeoutMs, kAttempts, answers));
}

bool CCanbridge::Upload(std::uint16_t index, std::uint8_t sub) {
  return Exchange(SdoFrame(kRequestId, sdo::UploadShort({index, sub})));
}

bool CCanbridge::Download(const truck::Binding& binding, double value) {
  const truck::Checked checked = truck::checkWrite(binding, value);
  if (!checked) {
    AfxMessageBox(ToCString(checked.refusal), MB_OK | MB_ICONEXCLAMATION);
    return false;
  }
  // The object's word gives the download's size: four bytes or two.
  const bool four = binding.word == truck::Word::kU32;
  const std::uint32_t raw = std::uint32_t(checked.raw);
  const sdo::Object object{binding.index, binding.subIndex};
  return Exchange(SdoFrame(kRequestId, four ? sdo::Download(object, raw) : sdo::Download(object, std::uint16_t(raw))));
}

// Stops at the first object that gives no answer, and shows the numbers only after all have been
// read.
bool CCanbridge::ReadAll() {
  m_softwareText.Empty();
  const auto reply = [this] { return m_request.Reply(); };
  auto data = [&](int i) { return reply().msg[i]; };
  bool ok = true;
  // Four sub-objects bring four characters each, the last data byte first: bytes 4 to 7 holding
  // "DCBA" are appended as "ABCD".
  for (std::uint8_t sub = 1; ok && sub <= 4; ++sub) {
    ok = Upload(0x2007, sub);
    if (ok)
      for (int i : {7, 6, 5, 4}) m_softwareText += wchar_t(data(i));
  }
  if (ok && (ok = Upload(0x2009, 1))) m_serialRead = support::load_le32(reply().msg + 4);
  if (ok && (ok = Upload(0x2009, 3))) m_modelRead = support::load_le16(reply().msg + 4);
  if (ok && (ok = Upload(0x2009, 2))) m_yearRead = support::load_le16(reply().msg + 4);
  if (!ok) {
    AfxMessageBox(kCommError, MB_OK);
    return false;
  }
  ShowValues();
  return true;
}

void CCanbridge::ShowValues() {
  m_serialText = Padded5(m_serialRead);
  m_modelText = Decimal(m_modelRead);
  m_yearText = Decimal(m_yearRead);
  // The values to write start as those just read, so saving without an edit sends back what the
  // device reported.
  m_serialWrite = m_serialRead;
  m_modelWrite = m_modelRead;
  m_yearWrite = m_yearRead;
  if (m_hWnd) UpdateData(FALSE);
}

BOOL CCanbridge::OnInitDialog() {
  CDialog::OnInitDialog();
  {
    CProgressDlg progress(TRUE);
    if (progress.Create()) {
      progress.SetWindowText(L"Connecting to CANBridge...");
      progress.SetStatus(L"Connecting to CANBridge and acquiring data...");
    }
    if (g_MainFrame && g_MainFrame->GetSafeHwnd()) g_MainFrame->SetStatusText(L"Connecting...");
    // The connection waits for this timer, whose message is handled only after OnInitDialog has
    // returned.
    SetTimer(1, 1, nullptr);
    Sleep(20);
  }
  return TRUE;
}

void CCanbridge::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != 1) return;
  // Stops the timer before anything else, since a message box below would let a further tick start
  // a second connection.
  KillTimer(1);
  // A channel that is already open is used as it is; m_channelOpen then stays false, and closing
  // the dialog leaves that channel open.
  if (g_canHandle < 0) {
    if (!OpenCanChannel(3, this)) {
      EndDialog(-2);
      return;
    }
    m_channelOpen = true;
    g_canLinkStatus = CAN_LINK_IDLE;
  }
  if (g_canLinkStatus == CAN_LINK_REMOVED && g_canHandle >= 0) {
    CloseCanChannel();
    m_channelOpen = false;
    AfxMessageBox(kCommError, MB_OK);
    EndDialog(-2);
    return;
  }
  if (!ReadAll()) {
    EndDialog(-2);
    return;
  }
  // Until the first complete read, CheckField accepts any value without a message.
  m_starting = false;
}

void CCanbridge::RefillControls() { UpdateData(FALSE); }

// A refused value leaves the stored one untouched, puts the last accepted text back and sets the
// field's flag, which stays set until a later check passes. m_checkRunning turns away calls that
// come in while a message box moves the focus.
void CCanbridge::CheckField(int id) {
  if (m_checkRunning) return;
  m_checkRunning = true;
  m_checkingField = id;
  CString text;
  GetDlgItemText(id, text);
  const double v = FieldNumber(text);
  if (id == IDC_BRIDGE_SERIAL) {
    if (!m_starting && (v > 99999 || v < 0)) {
      AfxMessageBox(L"Invalid Entry: Value must be between 00000 and 99999.", MB_OK);
      m_serialInvalid = true;
      RefillControls();
    } else {
      m_serialInvalid = false;
      m_serialWrite = v;
      // Without the clamp, a negative or oversized number, possible while m_starting skips the
      // range check, would make the conversion undefined.
      m_serialText = Padded5(std::uint32_t(std::clamp(v, 0.0, 4294967295.0)));
      SetDlgItemText(id, m_serialText);
    }
  } else if (id == IDC_BRIDGE_MODEL) {
    if (!m_starting && v != 6660 && v != 6850) {
      AfxMessageBox(L"Invalid Entry: Value must be a known model number (6660 or 6850).", MB_OK);
      m_modelInvalid = true;
      RefillControls();
    } else {
      m_modelInvalid = false;
      m_modelWrite = v;
      m_modelText = text;
    }
  } else if (id == IDC_BRIDGE_YEAR) {
    // The year object holds 16 bits: a larger year would be written cut
    // (70000 as 4464).
    if (!m_starting && v <= 2015) {
      AfxMessageBox(L"Invalid entry: Value must be 2016 or greater.", MB_OK);
      m_yearInvalid = true;
      RefillControls();
    } else if (!m_starting && v > 65535) {
      AfxMessageBox(L"Invalid entry: Value must be between 2016 and 65535.", MB_OK);
      m_yearInvalid = true;
      RefillControls();
    } else {
      m_yearInvalid = false;
      m_yearWrite = v;
      m_yearText = text;
    }
  }
  m_checkingField = 0;
  m_checkRunning = false;
}

void CCanbridge::OnKillFocusSerial() { CheckField(IDC_BRIDGE_SERIAL); }
void CCanbridge::OnKillFocusModel() { CheckField(IDC_BRIDGE_MODEL); }
void CCanbridge::OnKillFocusYear() { CheckField(IDC_BRIDGE_YEAR); }

void CCanbridge::OnOK() {
  CWnd* save = GetDlgItem(IDOK);
  CWnd* focus = GetFocus();
  // With the focus elsewhere, as after Enter in a field, nothing is sent; the call only runs that
  // field's check. Sending needs the focus on the button itself.
  if (save && focus != save) {
    save->SetFocus();  // the field's check runs as it loses the focus
    if (focus) focus->SetFocus();
    if (!m_invalidEntries) {
      NextDlgCtrl();
      if (CWnd* next = GetFocus()) next->SendMessage(EM_SETSEL, 0, -1);
    }
    return;
  }
  m_writeFailed = false;
  if (m_yearInvalid || m_serialInvalid || m_modelInvalid || m_checkRunning) {
    m_invalidEntries = true;
    CString text = L"The following entries are invalid:\n";
    if (!m_checkRunning) {
      if (m_yearInvalid) text += L"Manufacturer Year\n";
      if (m_serialInvalid) text += L"Serial Number\n";
      if (m_modelInvalid) text += L"Model Number\n";
    }
    AfxMessageBox(text, MB_OK);
    return;
  }
  m_invalidEntries = false;
  CString failed = L"Failed to load the following entries:\n";
  // Each entry is tried even if an earlier one failed, so the message can name all that were not
  // loaded.
  if (!Download(truck::canBridgeBinding(2), m_yearWrite)) {
    failed += L"Manufacturer Year\n";
    m_writeFailed = true;
  }
  if (!Download(truck::canBridgeBinding(1), m_serialWrite)) {
    failed += L"Serial Number\n";
    m_writeFailed = true;
  }
  if (!Download(truck::canBridgeBinding(3), m_modelWrite)) {
    failed += L"Model Number\n";
    m_writeFailed = true;
  }
  if (m_writeFailed) {
    AfxMessageBox(failed, MB_OK);
    return;
  }
  AfxMessageBox(L"Send complete.", MB_OK);
  // Reads the device again, so the dialog shows what it now holds.
  ReadAll();
}

void CCanbridge::OnCancel() { EndDialog(IDCANCEL); }

void CCanbridge::OnExit() { EndDialog(IDCANCEL); }

void CCanbridge::OnDestroy() {
  // The request is disarmed while the channel still exists, and only then is the channel closed.
  m_request.Disarm();
  if (m_channelOpen) {
    CloseCanChannel();
    m_channelOpen = false;
  }
  CDialog::OnDestroy();
}
