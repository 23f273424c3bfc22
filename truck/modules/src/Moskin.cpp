#include "truck/modules/Moskin.h"

#include <mfc_resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "truck/ui/ShellGlobals.h"

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"
#include "truck/modules/BsmDialogs.h"
#include "truck/modules/ModuleAdapter.h"
#include "truck/modules/UpmSoftware.h"
#include "truck/modules/resource.h"
#include "support/ByteOrder.h"
#include "support/NumberText.h"

// ------------------------------------------------------------------ records

namespace moskin {

namespace {

std::uint32_t Word(const std::uint8_t* p) { return support::load_le32(p); }
// The counterpart of Word, low byte first: 0x01020304 is stored as 04 03 02 01.
void PutWord(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
// A text that ends at its first 0 or at the end of its field.
std::string FieldText(const std::uint8_t* p, std::size_t field) {
  std::size_t n = 0;
  while (n < field && p[n]) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}
// Clears the whole field first, so nothing of a longer old text stays behind a shorter new one.
// Text beyond limit is cut. A limit one below the field size keeps room for a closing 0; with both
// equal a full text has none, and FieldText then stops at the field's end. The limit must not
// exceed the field.
void PutText(std::uint8_t* p, std::size_t field, const std::string& text, std::size_t limit) {
  std::memset(p, 0, field);
  std::memcpy(p, text.data(), std::min(text.size(), limit));
}
// The writes go through a volatile pointer, because a compiler may otherwise drop them as useless
// just before clear().
void Wipe(std::string& s) {
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Offsets of the fields that move between the two forms.
struct Form {
  std::size_t passwordField, passwordLimit, protocol;
};
// The password starts at byte 33 in both forms, so the protocol byte follows at 33 + 64 = 97 or 33
// + 32 = 65, and what comes after moves with it. The short form keeps the password's last byte for
// a 0.
Form FormOf(bool longForm) { return longForm ? Form{64, 64, 97} : Form{32, 31, 65}; }

}  // namespace

AddressTable DecodeTable(const std::uint8_t* bytes) {
  AddressTable t;
  for (std::size_t i = 0; i < t.t.size(); ++i) t.t[i] = Word(bytes + 4 * i);
  return t;
}

void WifiSettings::Wipe() {
  moskin::Wipe(password);
  moskin::Wipe(eapPassword);
}

// Reads a raw record in either form; EncodeWifi is its counterpart, and the offsets in both must
// change together. The addresses start two bytes after the protocol byte: in the short form the
// first is at 67, the second at 71, and the MAC address follows at 83.
WifiSettings DecodeWifi(const std::uint8_t* r, bool longForm) {
  const Form f = FormOf(longForm);
  WifiSettings s;
  s.ssid = FieldText(r, 31);
  s.security = r[32];
  s.password = FieldText(r + 33, f.passwordLimit);
  // Exactly 1 means DHCP; other values count as static.
  s.dhcp = r[f.protocol] == 1;
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 4; ++b) s.addresses[a][b] = r[f.protocol + 2 + 4 * a + b];
  for (std::size_t b = 0; b < 6; ++b) s.mac[b] = r[f.protocol + 18 + b];
  // In the long form the MAC address fills 115 to 120, so these fields start right behind it. The
  // two texts take 32 bytes each, from 123 and from 155.
  if (longForm) {
    s.eapMethod = r[121];
    s.eapInner = r[122];
    s.user = FieldText(r + 123, 32);
    s.eapPassword = FieldText(r + 155, 32);
    s.serverCertificates = r[188] != 0;
  }
  return s;
}

// Lays the settings over a record that should already hold the last one read. The MAC address is
// left alone, as are the bytes from 121 on unless enterprise is set, so whatever the caller put
// there is sent.
void EncodeWifi(const WifiSettings& s, bool longForm, bool enterprise, std::uint8_t* r) {
  const Form f = FormOf(longForm);
  PutText(r, 32, s.ssid, 31);
  r[32] = std::uint8_t(s.security);
  PutText(r + 33, f.passwordField, s.password, f.passwordLimit);
  r[f.protocol] = s.dhcp ? 1 : 0;
  r[f.protocol + 1] = 0;
  for (std::size_t a = 0; a < 4; ++a)
    for (std::size_t b = 0; b < 4; ++b) r[f.protocol + 2 + 4 * a + b] = s.addresses[a][b];
  if (longForm && enterprise) {
    r[188] = s.serverCertificates ? 1 : 0;
    r[121] = std::uint8_t(s.eapMethod);
    r[122] = std::uint8_t(s.eapInner);
    PutText(r + 123, 32, s.user, 32);
    PutText(r + 155, 32, s.eapPassword, 32);
  }
}

std::string MacText(const std::array<std::uint8_t, 6>& m) {
  char text[24];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return text;
}

// Deadman has a word of its own, while offset and lift share the word at byte 4. Flags of 5 mean
// deadman and lift. If both the offset and lift bits are set, the word is taken as the offset.
Meters DecodeMeters(const std::uint8_t* b) {
  Meters m;
  const std::uint8_t flags = b[25];
  if (flags & 1) {
    m.deadman = true;
    m.deadmanValue = Word(b);
  }
  if (flags & 2) {
    m.offset = true;
    m.offsetValue = Word(b + 4);
  } else if (flags & 4) {
    m.lift = true;
    m.liftValue = Word(b + 4);
  }
  return m;
}

// Changes the flag byte and the first two words and leaves the rest of the block as it came.
// Deadman with offset gives flags of 3. When offset is not set, the shared word gets the lift
// value.
void EncodeMeters(const Meters& m, std::uint8_t* b) {
  b[25] = std::uint8_t((m.deadman ? 1 : 0) + (m.offset ? 2 : 0) + (m.lift ? 4 : 0));
  PutWord(b, m.deadmanValue);
  PutWord(b + 4, m.offset ? m.offsetValue : m.liftValue);
}

// A unit is a hundredth of an hour. The added 0.001 makes up for binary fractions that fall just
// short: 0.29 * 100 comes out slightly below 29 and would be cut to 28, while 0.291 * 100 is cut
// to 29. Negating the comparison also turns a NaN into 0, and the limit is applied before the
// conversion, so the value fits.
std::uint32_t HoursToUnits(double hours) {
  if (!(hours > 0)) return 0;
  return std::uint32_t(std::min((hours + 0.001) * 100, double(kMeterMaximum)));
}

// Caps the number for display at seven digits: 12345678 is shown as 9999999. The number kept in
// the status block is not changed.
std::uint32_t ShownTruckNumber(std::uint32_t number) { return std::min<std::uint32_t>(number, 9999999); }

bool HasIllegalCharacter(const std::string& text) { return text.find_first_of(" {}") != std::string::npos; }

}  // namespace moskin

// ---------------------------------------------------------------- template

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kDropList = CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
constexpr DWORD kCheck = BS_AUTOCHECKBOX | WS_TABSTOP;

// Describes the dialog in code. The ids of the meter controls must stay in one run, because
// AcquireData loops from IDC_MOSKIN_DEADMAN to IDC_MOSKIN_LIFT_VALUE and the message map uses a
// range over the value boxes. Unicast starts hidden and is shown by AcquireData from layout 6 on.
void Register() {
  using namespace mfc::rc;
  mfc::RegisterDialog(
      {IDD_MOSKIN,
       kDialog,
       0,
       0,
       440,
       340,
       L"Corlund Ordavel Setup",
       L"MS Shell Dlg",
       8,
       {
           LTEXT(L"Current Software Version:", IDC_STATIC, 7, 9, 90, 8),
           EDITTEXT(IDC_MOSKIN_VERSION, 100, 7, 80, 13, ES_READONLY),
           GROUPBOX(L"WiFi Connection", IDC_STATIC, 7, 26, 335, 168),
           CONTROL(L"WiFi Enabled", IDC_MOSKIN_WIFI_ENABLED, L"Button", kCheck, 14, 39, 70, 10),
           CONTROL(L"5Ghz Network", IDC_MOSKIN_5GHZ, L"Button", kCheck, 100, 39, 70, 10).Without(WS_VISIBLE),
           CONTROL(L"Unicast", IDC_MOSKIN_UNICAST, L"Button", kCheck, 190, 39, 60, 10).Without(WS_VISIBLE),
           LTEXT(L"SSID:", IDC_STATIC, 14, 55, 52, 8),
           EDITTEXT(IDC_MOSKIN_SSID, 70, 53, 105, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           LTEXT(L"Security:", IDC_STATIC, 185, 55, 45, 8),
           COMBOBOX(IDC_MOSKIN_SECURITY, 233, 53, 100, 80, kDropList),
           LTEXT(L"Password:", IDC_STATIC, 14, 72, 52, 8),
           EDITTEXT(IDC_MOSKIN_PASSWORD, 70, 70, 105, 13, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
           LTEXT(L"Protocol:", IDC_STATIC, 185, 72, 45, 8),
           COMBOBOX(IDC_MOSKIN_PROTOCOL, 233, 70, 100, 60, kDropList),
           LTEXT(L"IP Address:", IDC_STATIC, 14, 89, 52, 8),
           CONTROL(L"", IDC_MOSKIN_IP, WC_IPADDRESS, WS_TABSTOP, 70, 87, 105, 13),
           LTEXT(L"Subnet:", IDC_STATIC, 185, 89, 45, 8),
           CONTROL(L"", IDC_MOSKIN_SUBNET, WC_IPADDRESS, WS_TABSTOP, 233, 87, 100, 13),
           LTEXT(L"Gateway:", IDC_STATIC, 14, 106, 52, 8),
           CONTROL(L"", IDC_MOSKIN_GATEWAY, WC_IPADDRESS, WS_TABSTOP, 70, 104, 105, 13),
           LTEXT(L"Server:", IDC_STATIC, 185, 106, 45, 8),
           CONTROL(L"", IDC_MOSKIN_SERVER, WC_IPADDRESS, WS_TABSTOP, 233, 104, 100, 13),
           LTEXT(L"MAC Address:", IDC_STATIC, 14, 123, 52, 8),
           EDITTEXT(IDC_MOSKIN_MAC, 70, 121, 105, 13, ES_READONLY),
           LTEXT(L"EAP Method:", IDC_MOSKIN_EAP_METHOD_LABEL, 14, 140, 52, 8),
           COMBOBOX(IDC_MOSKIN_EAP_METHOD, 70, 138, 105, 80, kDropList),
           LTEXT(L"Inner Method:", IDC_MOSKIN_EAP_INNER_LABEL, 185, 140, 45, 8),
           COMBOBOX(IDC_MOSKIN_EAP_INNER, 233, 138, 100, 80, kDropList),
           LTEXT(L"User Name:", IDC_MOSKIN_USER_LABEL, 14, 157, 52, 8),
           EDITTEXT(IDC_MOSKIN_USER, 70, 155, 105, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           LTEXT(L"EAP Password:", IDC_MOSKIN_EAP_PASSWORD_LABEL, 185, 157, 47, 8),
           EDITTEXT(IDC_MOSKIN_EAP_PASSWORD, 233, 155, 100, 13, ES_AUTOHSCROLL | ES_PASSWORD | WS_TABSTOP),
           CONTROL(L"Server Authenticated Certificates", IDC_MOSKIN_SERVER_CERTS, L"Button", kCheck, 14, 175, 150, 10),
           CONTROL(L"Certificates Valid", IDC_MOSKIN_CERTS_VALID, L"Button", kCheck, 185, 175, 100, 10),
           LTEXT(L"T Number:", IDC_STATIC, 14, 205, 52, 8),
           EDITTEXT(IDC_MOSKIN_TRUCK_NUMBER, 70, 203, 80, 13, ES_READONLY),
           CONTROL(L"Enable Smart Camera", IDC_MOSKIN_CAMERA, L"Button", kCheck, 185, 205, 100, 10),
           GROUPBOX(L"Travel Meter Offset", IDC_STATIC, 7, 224, 190, 82),
           CONTROL(L"Deadman", IDC_MOSKIN_DEADMAN, L"Button", kCheck, 14, 240, 60, 10),
           EDITTEXT(IDC_MOSKIN_DEADMAN_VALUE, 80, 238, 80, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           CONTROL(L"Offset", IDC_MOSKIN_OFFSET, L"Button", kCheck, 14, 261, 60, 10),
           EDITTEXT(IDC_MOSKIN_OFFSET_VALUE, 80, 259, 80, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           CONTROL(L"Lift", IDC_MOSKIN_LIFT, L"Button", kCheck, 14, 282, 60, 10),
           EDITTEXT(IDC_MOSKIN_LIFT_VALUE, 80, 280, 80, 13, ES_AUTOHSCROLL | WS_TABSTOP),
           GROUPBOX(L"Date and Time", IDC_STATIC, 205, 224, 137, 82),
           CONTROL(L"", IDC_MOSKIN_DATE, DATETIMEPICK_CLASS, WS_TABSTOP, 213, 240, 120, 14),
           CONTROL(L"", IDC_MOSKIN_TIME, DATETIMEPICK_CLASS, DTS_TIMEFORMAT | WS_TABSTOP, 213, 262, 120, 14),
           PUSHBUTTON(L"SELDRIN Software", IDC_MOSKIN_SOFTWARE, 350, 26, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"IPM1 Software", IDC_MOSKIN_IPM1_SOFTWARE, 350, 45, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"IPM2 Software", IDC_MOSKIN_IPM2_SOFTWARE, 350, 64, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"PELVANE", IDC_MOSKIN_PELVANE, 350, 83, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"Refresh Data", IDC_MOSKIN_REFRESH, 350, 110, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"Send Changes", IDC_MOSKIN_SEND, 350, 129, 83, 14, WS_TABSTOP),
           PUSHBUTTON(L"Help", IDC_MOSKIN_HELP, 350, 156, 83, 14, WS_TABSTOP),
           DEFPUSHBUTTON(L"OK", IDOK, 326, 318, 50, 14, WS_TABSTOP),
           PUSHBUTTON(L"Cancel", IDCANCEL, 383, 318, 50, 14, WS_TABSTOP),
       }});
}

constexpr const wchar_t* kUnableToConnect = L"Unable to connect.\nCheck cable connections\nRe-Key APM ";
constexpr const wchar_t* kUnableToRead = L"Unable to read SELDRIN";
constexpr const wchar_t* kUnableToWrite = L"Unable to write to SELDRIN";
// In hundredths of an hour this is 16777215, the largest number that 24 bits can hold.
constexpr double kMeterHoursMaximum = 167772.15;
// With a pause of 100 ms before each poll, a handshake is given up after roughly four seconds plus
// the time its transfers take.
constexpr int kPolls = 40;

constexpr int kEnterpriseControls[] = {
    IDC_MOSKIN_SERVER_CERTS, IDC_MOSKIN_CERTS_VALID,       IDC_MOSKIN_EAP_METHOD,       IDC_MOSKIN_EAP_INNER,
    IDC_MOSKIN_USER,         IDC_MOSKIN_EAP_PASSWORD,      IDC_MOSKIN_EAP_METHOD_LABEL, IDC_MOSKIN_EAP_INNER_LABEL,
    IDC_MOSKIN_USER_LABEL,   IDC_MOSKIN_EAP_PASSWORD_LABEL};

bool Read(std::uint32_t address, std::uint8_t* buffer, int count) {
  return g_pErgIf->ReadMemory32(address, buffer, count);
}
bool Write(std::uint32_t address, const std::uint8_t* data, int count) {
  return g_pErgIf->WriteMemory32(address, data, count);
}
// A write whose failure is the link's failure.
void MustWrite(std::uint32_t address, const std::uint8_t* data, int count) {
  if (!Write(address, data, count)) throw CComm::CommErr{};
}

// The text's characters by their low bytes.
std::string LowBytes(const CString& text) {
  std::string out;
  // Characters above 0xFF lose their high byte: U+00E9 becomes E9, but U+20AC becomes AC.
  for (int i = 0; i < text.GetLength(); ++i) out.push_back(char(text[i] & 0xFF));
  return out;
}
// Overwrites the CString's buffer with zeros before it is let go, so the text does not linger in
// freed memory. The edit box keeps its text, and the caller has to wipe the string it gets.
std::string TakeSecret(CWnd& dlg, int id) {
  CString text;
  dlg.GetDlgItemText(id, text);
  std::string out = LowBytes(text);
  const int n = text.GetLength();
  if (n) {
    wmemset(text.GetBuffer(n), L'\0', std::size_t(n));
    text.ReleaseBuffer(0);
  }
  return out;
}

// Turns units back into the text that ParseHours reads: 1205 becomes "12.05". The two-digit
// padding matters, as "12.5" would mean 1250 units.
CString Hours(std::uint32_t units) {
  CString s;
  s.Format(L"%u.%02u", units / 100, units % 100);
  return s;
}
// A meter box's text as hours, read whole by the one number reader; none
// when it is empty or no finite number ("nan" and "inf" are none).
bool ParseHours(const CString& text, double& hours) {
  const support::NumberRead read = support::ReadNumber(std::wstring_view(text.GetString(), text.GetLength()));
  if (!read) return false;
  hours = read.value;
  return true;
}

bool ValidMoment(int y, int mo, int d, int h, int mi, int s) {
  return y >= 1971 && y <= 2999 && mo >= 1 && mo <= 12 && d >= 1 && d <= 31 && h >= 0 && h <= 23 && mi >= 0 &&
         mi <= 59 && s >= 0 && s <= 59;
}

}  // namespace

void RegisterMoskinResources() {
  // The comma expression runs Register and yields true. Being the initializer of a static, it runs
  // once, however many dialogs are made.
  static const bool done = (Register(), true);
  (void)done;
}

// ------------------------------------------------------------------ dialog

BEGIN_MESSAGE_MAP(CMoskin, CDialogEx)
ON_BN_CLICKED(IDC_MOSKIN_SOFTWARE, &CMoskin::OnMonitorSoftware)
ON_BN_CLICKED(IDC_MOSKIN_IPM1_SOFTWARE, &CMoskin::OnIpm1Software)
ON_BN_CLICKED(IDC_MOSKIN_IPM2_SOFTWARE, &CMoskin::OnIpm2Software)
ON_BN_CLICKED(IDC_MOSKIN_PELVANE, &CMoskin::OnPelvane)
ON_BN_CLICKED(IDC_MOSKIN_WIFI_ENABLED, &CMoskin::OnWifiEnabled)
ON_BN_CLICKED(IDC_MOSKIN_SEND, &CMoskin::OnSendChanges)
ON_BN_CLICKED(IDC_MOSKIN_REFRESH, &CMoskin::OnRefreshData)
ON_CBN_SELCHANGE(IDC_MOSKIN_PROTOCOL, &CMoskin::OnProtocolChange)
ON_CBN_SELCHANGE(IDC_MOSKIN_SECURITY, &CMoskin::OnSecurityChange)
ON_BN_CLICKED(IDC_MOSKIN_DEADMAN, &CMoskin::OnDeadman)
ON_BN_CLICKED(IDC_MOSKIN_OFFSET, &CMoskin::OnOffset)
ON_BN_CLICKED(IDC_MOSKIN_LIFT, &CMoskin::OnLift)
ON_CONTROL_RANGE(EN_CHANGE, IDC_MOSKIN_DEADMAN_VALUE, IDC_MOSKIN_LIFT_VALUE, &CMoskin::OnMeterChange)
ON_CONTROL_RANGE(EN_KILLFOCUS, IDC_MOSKIN_DEADMAN_VALUE, IDC_MOSKIN_LIFT_VALUE, &CMoskin::OnMeterKillFocus)
ON_BN_CLICKED(IDC_MOSKIN_CERTS_VALID, &CMoskin::OnCertificatesValid)
ON_BN_CLICKED(IDC_MOSKIN_HELP, &CMoskin::OnHelp)
END_MESSAGE_MAP()

CMoskin::CMoskin(CWnd* parent) : CDialogEx(IDD_MOSKIN, parent) { RegisterMoskinResources(); }

// This dialog ends the life of the USB link. The global pointer is cleared along with it, so later
// code finds null instead of a freed object.
CMoskin::~CMoskin() {
  m_wifi.fill(0);
  m_wifiEx.fill(0);
  if (g_pErgIf) {
    delete g_pErgIf->m_pUsbLink;
    g_pErgIf->m_pUsbLink = nullptr;
  }
}

void CMoskin::DoDataExchange(CDataExchange* dx) {
  CDialogEx::DoDataExchange(dx);
  DDX_Control(dx, IDC_MOSKIN_SECURITY, m_security);
  DDX_Control(dx, IDC_MOSKIN_PROTOCOL, m_protocol);
  DDX_Control(dx, IDC_MOSKIN_EAP_METHOD, m_eapMethod);
  DDX_Control(dx, IDC_MOSKIN_EAP_INNER, m_eapInner);
  DDX_Control(dx, IDC_MOSKIN_IP, m_ip);
  DDX_Control(dx, IDC_MOSKIN_SUBNET, m_subnet);
  DDX_Control(dx, IDC_MOSKIN_GATEWAY, m_gateway);
  DDX_Control(dx, IDC_MOSKIN_SERVER, m_server);
  DDX_Control(dx, IDC_MOSKIN_DATE, m_date);
  DDX_Control(dx, IDC_MOSKIN_TIME, m_time);
  DDX_Control(dx, IDC_MOSKIN_DEADMAN_VALUE, m_deadmanBox);
  DDX_Control(dx, IDC_MOSKIN_OFFSET_VALUE, m_offsetBox);
  DDX_Control(dx, IDC_MOSKIN_LIFT_VALUE, m_liftBox);
}

BOOL CMoskin::PreTranslateMessage(MSG* msg) {
  // Enter never closes the dialog.
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) return TRUE;
  return CDialogEx::PreTranslateMessage(msg);
}

// Connects, makes sure that the module holds an application, then loads its data. Each failure
// ends the dialog from here, and TRUE is returned in those cases too.
BOOL CMoskin::OnInitDialog() {
  CDialogEx::OnInitDialog();
  g_commType = CommType::kLongFrameModule;
  for (const wchar_t* p : {L"Static", L"DHCP"}) m_protocol.AddString(p);
  for (const wchar_t* m : {L"TLS", L"TTLS", L"PEAP0", L"PEAP1", L"FAST"}) m_eapMethod.AddString(m);
  for (const wchar_t* m : {L"TLS", L"MSCHAPV2", L"PSK", L"AUTH", L"UNAUTH", L"NO"}) m_eapInner.AddString(m);
  SetSecurityList(false);
  // The limits match the field limits of the long WiFi record.
  GetDlgItem(IDC_MOSKIN_SSID)->SendMessage(EM_LIMITTEXT, 31);
  GetDlgItem(IDC_MOSKIN_PASSWORD)->SendMessage(EM_LIMITTEXT, 64);
  GetDlgItem(IDC_MOSKIN_USER)->SendMessage(EM_LIMITTEXT, 32);
  GetDlgItem(IDC_MOSKIN_EAP_PASSWORD)->SendMessage(EM_LIMITTEXT, 32);
  const CTime now(std::time(nullptr));
  m_date.SetTime(now);
  m_time.SetTime(now);

  // Returns TRUE so that a failing step can leave with "return fail()". The progress window is
  // closed first, ahead of the message box.
  auto fail = [this] {
    CurrentLinkProgress().Close();
    AfxMessageBox(kUnableToConnect, MB_OK);
    EndDialog(0);
    return TRUE;
  };
  CurrentLinkProgress().Open("Connecting to Moskin...", "Connecting to Moskin...");
  const AdapterStart start = StartUsbAdapter();
  if (start == AdapterStart::NoPort) {
    CurrentLinkProgress().Close();
    EndDialog(0);
    return TRUE;
  }
  if (start == AdapterStart::Failed) return fail();
  try {
    std::uint8_t marker[4];
    if (!g_pErgIf->PingUsbLink() || !Read(moskin::kMarkerAddress, marker, 4)) return fail();
    // Erased flash reads as 0xFF, so four such bytes at the marker address stand for a module
    // without an application.
    if (std::all_of(marker, marker + 4, [](std::uint8_t b) { return b == 0xFF; })) {
      // No application in the monitor: its software first.
      CurrentLinkProgress().Close();
      CUpmSoftware software(this);
      software.currentVersion = ToCString(m_version);
      software.deviceKey = "Moskin";
      software.caption = L"MOSKIN Software";
      software.DoModal();
      // The marker is read again after the software dialog. If it is still blank, nothing was
      // loaded and the dialog ends without a message.
      if (!g_pErgIf->PingUsbLink() || !Read(moskin::kMarkerAddress, marker, 4)) return fail();
      if (std::all_of(marker, marker + 4, [](std::uint8_t b) { return b == 0xFF; })) {
        EndDialog(0);
        return TRUE;
      }
    }
  } catch (const CComm::CommErr&) {
    return fail();
  }
  // Stands until ReadData shows the module's own state. If that read fails, the box stays checked
  // and the WiFi record is still asked for.
  CheckDlgButton(IDC_MOSKIN_WIFI_ENABLED, BST_CHECKED);
  CurrentLinkProgress().Close();
  // Stays false when AcquireData throws, so a thrown link error and a plain failure end the same
  // way.
  bool acquired = false;
  try {
    acquired = AcquireData();
  } catch (const CComm::CommErr&) {
  }
  if (!acquired) return fail();
  return TRUE;
}

// Locks the module, fetches its address table and fills the dialog for the layout found. False
// means that the connection is of no use. True may also follow a data read that failed and was
// reported, since the dialog can still serve to load software.
bool CMoskin::AcquireData() {
  bool runSoftware = false;
  {
    LinkProgressScope progress("Acquiring data...", "Acquiring data from SELDRIN ...");
    if (!g_pErgIf->PingUsbLink()) return false;
    // The answer to the lock is the address of the table; 0 means that it failed.
    const std::uint32_t a = g_pErgIf->m_pUsbLink->SendLock();
    std::uint8_t table[moskin::kTableSize];
    std::uint8_t processor[20];
    std::uint8_t version[8];
    if (!a || !Read(a, table, moskin::kTableSize)) return false;
    m_table = moskin::DecodeTable(table);
    if (!Read(m_table.t[1], processor, 20) || !Read(m_table.t[2], version, 8)) return false;
    // The texts need not end in a 0 within their field, so strnlen bounds the length at 20 and 8
    // bytes.
    m_processor = std::string(reinterpret_cast<char*>(processor), strnlen(reinterpret_cast<char*>(processor), 20));
    m_version = std::string(reinterpret_cast<char*>(version), strnlen(reinterpret_cast<char*>(version), 8));
    if (m_processor == "MK40X256VMD100") {
      CurrentLinkProgress().Close();
      AfxMessageBox(L"Wrong processor for APM?", MB_OK);
      return false;
    }
    // Link errors thrown up to here go to the caller, while those thrown from here on lead to the
    // software dialog.
    try {
      // The layout must be set before ReadData and ReadWifi, which both choose what to read by it.
      m_layout = m_table.Layout();
      SetDlgItemText(IDC_MOSKIN_VERSION, ToCString(m_version));
      if (!ReadData()) AfxMessageBox(kUnableToRead, MB_OK);
      const int v = m_layout;
      if (v < 3) {
        GetDlgItem(IDC_MOSKIN_DATE)->EnableWindow(FALSE);
        GetDlgItem(IDC_MOSKIN_TIME)->EnableWindow(FALSE);
      }
      // Cleared on each pass, because this method runs again after a software load and the new
      // module may have no enterprise mode.
      m_enterprise = false;
      if (v < 6) ShowEnterprise(false);
      CWnd* camera = GetDlgItem(IDC_MOSKIN_CAMERA);
      // Version "01.1f" is let through although its layout is below 2, so it keeps its meter
      // controls and is handled like layouts 2 to 4.
      if (v < 2 && m_version != "01.1f") {
        // A first-generation module: no meters, no smart camera.
        for (int id = IDC_MOSKIN_DEADMAN; id <= IDC_MOSKIN_LIFT_VALUE; ++id) GetDlgItem(id)->EnableWindow(FALSE);
        camera->ShowWindow(SW_HIDE);
        camera->EnableWindow(FALSE);
        SetSecurityList(false);
      } else if (v <= 4) {
        camera->ShowWindow(SW_HIDE);
        camera->EnableWindow(FALSE);
        SetSecurityList(false);
      } else {
        camera->ShowWindow(SW_SHOW);
        camera->EnableWindow(TRUE);
        // Rebuilding the list also drops an "Enterprise" entry left by an earlier pass.
        SetSecurityList(v >= 6);
        if (v >= 6) {
          CWnd* unicast = GetDlgItem(IDC_MOSKIN_UNICAST);
          unicast->ShowWindow(SW_SHOW);
          unicast->EnableWindow(TRUE);
          // Table entries 11 to 14 each point to a single byte, kept here at index 0 to 3. A byte
          // that cannot be read counts as 0, which leaves its option off.
          for (std::size_t i = 0; i < 4; ++i)
            if (!Read(m_table.t[11 + i], &m_t11to14[i], 1)) m_t11to14[i] = 0;
          CheckDlgButton(IDC_MOSKIN_UNICAST, (m_t11to14[2] & 0x20) ? BST_CHECKED : BST_UNCHECKED);
          m_enterprise = m_t11to14[3] == 1;
          // Added behind OPEN, WEP and WPA2, it gets index 3, the number UpdateWifiControls tests
          // for.
          if (m_enterprise) m_security.AddString(L"Enterprise");
          ShowEnterprise(m_enterprise);
        }
        if (!Read(m_table.t[9], &m_camera, 1)) m_camera = 0;
      }
      CheckDlgButton(IDC_MOSKIN_CAMERA, m_camera == 1 ? BST_CHECKED : BST_UNCHECKED);
      m_wifiEnabled = IsDlgButtonChecked(IDC_MOSKIN_WIFI_ENABLED) == BST_CHECKED;
      // Comes last, because showing the WiFi record needs the finished security list, the
      // enterprise flag and the option bytes.
      OnWifiEnabled();
    } catch (const CComm::CommErr&) {
      // Just noted here and acted on after the scope has ended, so that the progress window is
      // gone before the software dialog opens.
      runSoftware = true;
    }
  }
  // A module that fails after its first reads gets its software reloaded.
  if (runSoftware) RunMonitorSoftware(L"SELDRIN Software");
  return true;
}

// Reads the status block and, from layout 3 on, asks the module for fresh meters and clock. The
// request byte 4 is written to the address in entry 5, and the blocks are read once the module has
// changed that byte.
bool CMoskin::ReadData() {
  std::uint8_t status[moskin::kStatusSize];
  if (!Read(m_table.t[6], status, moskin::kStatusSize)) return false;
  std::copy(status, status + moskin::kStatusSize, m_status.begin());
  CheckDlgButton(IDC_MOSKIN_WIFI_ENABLED, status[0] ? BST_CHECKED : BST_UNCHECKED);
  // The number starts at the odd offset 1, so it is put together from bytes instead of being read
  // through a pointer.
  const std::uint32_t truck = support::load_le32(status + 1);
  CString number;
  number.Format(L"%u", moskin::ShownTruckNumber(truck));
  SetDlgItemText(IDC_MOSKIN_TRUCK_NUMBER, number);
  if (m_layout < 3) return true;
  GetDlgItem(IDC_MOSKIN_DATE)->EnableWindow(TRUE);
  GetDlgItem(IDC_MOSKIN_TIME)->EnableWindow(TRUE);
  const std::uint8_t refresh = 4;
  // A request the module never saw is a failed read, as one it never took.
  if (!Write(m_table.t[5], &refresh, 1)) return false;
  for (int poll = 0; poll < kPolls; ++poll) {
    LinkSleep(100);
    std::uint8_t request = 0;
    // A poll that cannot be read counts as "not yet" and is tried again; it does not end the wait.
    if (!Read(m_table.t[5], &request, 1) || request == refresh) continue;
    std::uint8_t meters[moskin::kMeterSize];
    std::uint8_t moment[moskin::kDateTimeSize];
    if (!Read(m_table.t[8], meters, moskin::kMeterSize) || !Read(m_table.t[10], moment, moskin::kDateTimeSize))
      return false;
    // Both blocks are stored just after both reads have worked, so a failure leaves the earlier
    // pair for Send Changes.
    std::copy(meters, meters + moskin::kMeterSize, m_meterBlock.begin());
    std::copy(moment, moment + moskin::kDateTimeSize, m_dateTime.begin());
    ShowMeters();
    ShowDateTime();
    return true;
  }
  return false;
}

// An absent meter gets an empty, disabled box. SendChanges finds no number in such a box and falls
// back to MeterValue.
void CMoskin::ShowMeters() {
  m_meters = moskin::DecodeMeters(m_meterBlock.data());
  const struct {
    bool present;
    std::uint32_t value;
    int check, box;
  } rows[] = {{m_meters.deadman, m_meters.deadmanValue, IDC_MOSKIN_DEADMAN, IDC_MOSKIN_DEADMAN_VALUE},
              {m_meters.offset, m_meters.offsetValue, IDC_MOSKIN_OFFSET, IDC_MOSKIN_OFFSET_VALUE},
              {m_meters.lift, m_meters.liftValue, IDC_MOSKIN_LIFT, IDC_MOSKIN_LIFT_VALUE}};
  // The check boxes show what the module offers; they stay disabled.
  for (const auto& r : rows) {
    CheckDlgButton(r.check, r.present ? BST_CHECKED : BST_UNCHECKED);
    GetDlgItem(r.check)->EnableWindow(FALSE);
    GetDlgItem(r.box)->EnableWindow(r.present);
    SetDlgItemText(r.box, r.present ? Hours(r.value) : CString());
  }
}

void CMoskin::ShowDateTime() {
  int v[6];
  // Six 16-bit words, low byte first, run from year to second: E8 07 is 2024.
  for (std::size_t i = 0; i < 6; ++i) v[i] = support::load_le16(m_dateTime.data() + 2 * i);
  // A moment the pickers cannot hold leaves them as they are.
  if (!ValidMoment(v[0], v[1], v[2], v[3], v[4], v[5])) return;
  const CTime t(v[0], v[1], v[2], v[3], v[4], v[5]);
  m_date.SetTime(t);
  m_time.SetTime(t);
}

// The position in the list is the number stored in the record, so the order of the entries must
// not change. Clearing the list also clears the selection, which ShowWifi sets again.
void CMoskin::SetSecurityList(bool wpa2) {
  m_security.ResetContent();
  if (wpa2)
    for (const wchar_t* s : {L"OPEN", L"WEP", L"WPA2"}) m_security.AddString(s);
  else
    for (const wchar_t* s : {L"None", L"WEP"}) m_security.AddString(s);
}

void CMoskin::ShowEnterprise(bool shown) {
  for (int id : kEnterpriseControls) {
    GetDlgItem(id)->ShowWindow(shown ? SW_SHOW : SW_HIDE);
    GetDlgItem(id)->EnableWindow(shown);
  }
}

// Layout 5 and above use the long record, and each form has its own member. That copy keeps the
// MAC address and the bytes that are not decoded, so SendChanges can return them as they were.
bool CMoskin::ReadWifi() {
  const bool longForm = m_layout >= 5;
  std::uint8_t* record = longForm ? m_wifiEx.data() : m_wifi.data();
  const int size = longForm ? moskin::kWifiExSize : moskin::kWifiSize;
  if (!Read(m_table.t[7], record, size)) return false;
  moskin::WifiSettings s = moskin::DecodeWifi(record, longForm);
  ShowWifi(s);
  s.Wipe();
  // The copy keeps what Send Changes carries; the passwords live only in their boxes.
  std::memset(record + 33, 0, longForm ? 64 : 32);
  // The same 32 bytes from which DecodeWifi takes the EAP password.
  if (longForm) std::memset(record + 155, 0, 32);
  return true;
}

void CMoskin::ShowWifi(const moskin::WifiSettings& s) {
  SetDlgItemText(IDC_MOSKIN_SSID, ToCString(s.ssid));
  // The numbers are kept as read, because a list may have no entry for them. Security 3 with just
  // three entries shows no selection, and SendChanges then sends the 3 back.
  m_readSecurity = s.security;
  m_readEapMethod = s.eapMethod;
  m_readEapInner = s.eapInner;
  m_security.SetCurSel(s.security < m_security.GetCount() ? s.security : -1);
  SetDlgItemText(IDC_MOSKIN_PASSWORD, ToCString(s.password));
  m_protocolStatic = !s.dhcp;
  m_protocol.SetCurSel(s.dhcp ? 1 : 0);
  CIPAddressCtrl* boxes[] = {&m_ip, &m_subnet, &m_gateway, &m_server};
  for (std::size_t i = 0; i < 4; ++i)
    boxes[i]->SetAddress(s.addresses[i][0], s.addresses[i][1], s.addresses[i][2], s.addresses[i][3]);
  SetDlgItemText(IDC_MOSKIN_MAC, ToCString(moskin::MacText(s.mac)));
  // Needs m_enterprise and the option bytes to be up to date, which is why AcquireData reads those
  // before the WiFi record.
  if (m_layout >= 5 && m_enterprise) {
    m_eapMethod.SetCurSel(s.eapMethod < m_eapMethod.GetCount() ? s.eapMethod : -1);
    m_eapInner.SetCurSel(s.eapInner < m_eapInner.GetCount() ? s.eapInner : -1);
    SetDlgItemText(IDC_MOSKIN_USER, ToCString(s.user));
    SetDlgItemText(IDC_MOSKIN_EAP_PASSWORD, ToCString(s.eapPassword));
    CheckDlgButton(IDC_MOSKIN_SERVER_CERTS, s.serverCertificates ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(IDC_MOSKIN_CERTS_VALID, m_t11to14[1] == 1 ? BST_CHECKED : BST_UNCHECKED);
  }
}

// Checking the box reads the record from the module again and so replaces unsent edits in the WiFi
// boxes. AcquireData and OnRefreshData also call this to show the record.
void CMoskin::OnWifiEnabled() {
  const bool on = IsDlgButtonChecked(IDC_MOSKIN_WIFI_ENABLED) == BST_CHECKED;
  if (on && !ReadWifi()) AfxMessageBox(kUnableToRead, MB_OK);
  m_wifiEnabled = on;
  UpdateWifiControls();
}

void CMoskin::UpdateWifiControls() {
  const bool w = IsDlgButtonChecked(IDC_MOSKIN_WIFI_ENABLED) == BST_CHECKED;
  // Index 3 is the "Enterprise" entry that AcquireData adds. With it chosen, the enterprise
  // controls open and the plain password box closes.
  const bool e = w && m_enterprise && m_security.GetCurSel() == 3;
  for (int id : {IDC_MOSKIN_SSID, IDC_MOSKIN_SECURITY, IDC_MOSKIN_PROTOCOL, IDC_MOSKIN_SUBNET, IDC_MOSKIN_GATEWAY,
                 IDC_MOSKIN_SERVER, IDC_MOSKIN_5GHZ, IDC_MOSKIN_UNICAST})
    GetDlgItem(id)->EnableWindow(w);
  GetDlgItem(IDC_MOSKIN_PASSWORD)->EnableWindow(w && !e);
  GetDlgItem(IDC_MOSKIN_IP)->EnableWindow(w && m_protocolStatic);
  for (int id : kEnterpriseControls) GetDlgItem(id)->EnableWindow(e);
}

void CMoskin::OnProtocolChange() { GetDlgItem(IDC_MOSKIN_IP)->EnableWindow(m_protocol.GetCurSel() == 0); }

void CMoskin::OnSecurityChange() { UpdateWifiControls(); }

void CMoskin::EnableMeterBox(int check, int box) {
  GetDlgItem(box)->EnableWindow(IsDlgButtonChecked(check) == BST_CHECKED);
}

void CMoskin::OnDeadman() { EnableMeterBox(IDC_MOSKIN_DEADMAN, IDC_MOSKIN_DEADMAN_VALUE); }

// Offset and lift share one word in the meter block, so choosing one clears the other and closes
// its box. OnLift does the same the other way round.
void CMoskin::OnOffset() {
  if (IsDlgButtonChecked(IDC_MOSKIN_OFFSET) == BST_CHECKED) {
    CheckDlgButton(IDC_MOSKIN_LIFT, BST_UNCHECKED);
    GetDlgItem(IDC_MOSKIN_LIFT_VALUE)->EnableWindow(FALSE);
  }
  EnableMeterBox(IDC_MOSKIN_OFFSET, IDC_MOSKIN_OFFSET_VALUE);
}

void CMoskin::OnLift() {
  if (IsDlgButtonChecked(IDC_MOSKIN_LIFT) == BST_CHECKED) {
    CheckDlgButton(IDC_MOSKIN_OFFSET, BST_UNCHECKED);
    GetDlgItem(IDC_MOSKIN_OFFSET_VALUE)->EnableWindow(FALSE);
  }
  EnableMeterBox(IDC_MOSKIN_LIFT, IDC_MOSKIN_LIFT_VALUE);
}

// The value last read from the module, used when a box has no usable number. An id that is neither
// deadman nor offset is taken as lift.
std::uint32_t CMoskin::MeterValue(int box) const {
  if (box == IDC_MOSKIN_DEADMAN_VALUE) return m_meters.deadmanValue;
  if (box == IDC_MOSKIN_OFFSET_VALUE) return m_meters.offsetValue;
  return m_meters.liftValue;
}

// Runs while the user types, so it steps in just for a number above the limit: typing 200000
// brings back the last value read. Empty or unfinished text is left alone here, and
// OnMeterKillFocus fills an empty box later.
void CMoskin::OnMeterChange(UINT id) {
  CString text;
  GetDlgItemText(int(id), text);
  double hours = 0;
  if (ParseHours(text, hours) && hours > kMeterHoursMaximum) SetDlgItemText(int(id), Hours(MeterValue(int(id))));
}

void CMoskin::OnMeterKillFocus(UINT id) {
  CString text;
  GetDlgItemText(int(id), text);
  if (text.IsEmpty()) SetDlgItemText(int(id), Hours(MeterValue(int(id))));
}

void CMoskin::OnCertificatesValid() {
  // The value comes only from the module.
  CheckDlgButton(IDC_MOSKIN_CERTS_VALID, m_t11to14[1] == 1 ? BST_CHECKED : BST_UNCHECKED);
}

// ReadData does not cover the WiFi record, so OnWifiEnabled fetches it afterwards, once the scope
// has closed the progress window.
void CMoskin::OnRefreshData() {
  {
    LinkProgressScope progress("Acquiring data...", "Acquiring data from SELDRIN ...");
    if (!ReadData()) AfxMessageBox(kUnableToRead, MB_OK);
  }
  OnWifiEnabled();
}

// The refresh follows just when SendChanges returns true. After a thrown link error refresh is
// still false, so the user's entries stay in the dialog.
void CMoskin::OnSendChanges() {
  bool refresh = false;
  try {
    refresh = SendChanges();
  } catch (const CComm::CommErr&) {
    CurrentLinkProgress().Close();
    AfxMessageBox(kUnableToWrite, MB_OK);
  }
  if (refresh) OnRefreshData();
}

// Checks the texts, then writes the blocks the layout offers, and last of all the request that
// makes the module take them. False means that it stopped early and the entries should stay as
// they are; true asks the caller for a refresh.
bool CMoskin::SendChanges() {
  LinkProgressScope progress("Writing data...", "Writing data to SELDRIN...");
  const bool longForm = m_layout >= 5;
  moskin::WifiSettings s;
  CString text;
  GetDlgItemText(IDC_MOSKIN_SSID, text);
  s.ssid = LowBytes(text);
  s.password = TakeSecret(*this, IDC_MOSKIN_PASSWORD);
  // Wipes the passwords through its destructor, so the early returns and a throw from MustWrite
  // are covered as well.
  struct Wiper {
    moskin::WifiSettings& s;
    ~Wiper() { s.Wipe(); }
  } wiper{s};
  if (moskin::HasIllegalCharacter(s.ssid)) {
    CurrentLinkProgress().Close();
    AfxMessageBox(L"SSID error; Space (' '), '{', '}' are illegal characters\nData was not sent", MB_OK);
    return false;
  }
  if (moskin::HasIllegalCharacter(s.password)) {
    CurrentLinkProgress().Close();
    AfxMessageBox(L"Password error;  Space (' '), '{', '}' are illegal characters\nData was not sent", MB_OK);
    return false;
  }
  // A value the list does not offer goes back as it was read.
  auto choice = [](const CComboBox& list, int read) { return list.GetCurSel() >= 0 ? list.GetCurSel() : read; };
  s.security = choice(m_security, m_readSecurity);
  s.dhcp = m_protocol.GetCurSel() == 1;
  CIPAddressCtrl* boxes[] = {&m_ip, &m_subnet, &m_gateway, &m_server};
  for (std::size_t i = 0; i < 4; ++i)
    boxes[i]->GetAddress(s.addresses[i][0], s.addresses[i][1], s.addresses[i][2], s.addresses[i][3]);
  if (longForm && m_enterprise) {
    s.serverCertificates = IsDlgButtonChecked(IDC_MOSKIN_SERVER_CERTS) == BST_CHECKED;
    s.eapMethod = choice(m_eapMethod, m_readEapMethod);
    s.eapInner = choice(m_eapInner, m_readEapInner);
    GetDlgItemText(IDC_MOSKIN_USER, text);
    s.user = LowBytes(text);
    s.eapPassword = TakeSecret(*this, IDC_MOSKIN_EAP_PASSWORD);
  }
  // Sized for the long form; the short record is copied over its front when needed. Starting from
  // the stored copy returns the MAC address and the undecoded bytes as they were read.
  std::array<std::uint8_t, moskin::kWifiExSize> record{};
  std::copy(m_wifiEx.begin(), m_wifiEx.end(), record.begin());
  if (!longForm) std::copy(m_wifi.begin(), m_wifi.end(), record.begin());
  moskin::EncodeWifi(s, longForm, m_enterprise, record.data());
  // The encoded record holds the passwords in plain form, so it too is zeroed on each way out,
  // again through a volatile pointer.
  struct RecordWiper {
    std::array<std::uint8_t, moskin::kWifiExSize>& r;
    ~RecordWiper() {
      volatile std::uint8_t* p = r.data();
      for (std::size_t i = 0; i < r.size(); ++i) p[i] = 0;
    }
  } recordWiper{record};

  moskin::Meters m;
  m.deadman = IsDlgButtonChecked(IDC_MOSKIN_DEADMAN) == BST_CHECKED;
  m.offset = IsDlgButtonChecked(IDC_MOSKIN_OFFSET) == BST_CHECKED;
  m.lift = IsDlgButtonChecked(IDC_MOSKIN_LIFT) == BST_CHECKED;
  // "12.34" gives 1234 units. Text that is no number gives the value last read, so an empty box
  // does not send a zero in its place.
  auto units = [this](int box) {
    CString t;
    GetDlgItemText(box, t);
    double hours = 0;
    return ParseHours(t, hours) ? moskin::HoursToUnits(hours) : MeterValue(box);
  };
  m.deadmanValue = units(IDC_MOSKIN_DEADMAN_VALUE);
  m.offsetValue = units(IDC_MOSKIN_OFFSET_VALUE);
  m.liftValue = units(IDC_MOSKIN_LIFT_VALUE);
  // Starts from the block as read, because EncodeMeters sets just the flags and the first two
  // words.
  std::array<std::uint8_t, moskin::kMeterSize> meters = m_meterBlock;
  moskin::EncodeMeters(m, meters.data());

  // A failed meter or clock write stops here; it is reported, not passed over.
  if (m_layout >= 4 && !Write(m_table.t[8], meters.data(), moskin::kMeterSize)) {
    CurrentLinkProgress().Close();
    AfxMessageBox(kUnableToWrite, MB_OK);
    return false;
  }
  if (m_layout >= 3) {
    CTime date, time;
    m_date.GetTime(date);
    m_time.GetTime(time);
    // The date comes from one picker and the time from the other; the seventh word is sent as 0.
    const int v[7] = {
        date.GetYear(), date.GetMonth(), date.GetDay(), time.GetHour(), time.GetMinute(), time.GetSecond(), 0};
    std::uint8_t moment[moskin::kDateTimeSize];
    for (std::size_t i = 0; i < 7; ++i) support::store_le16(moment + 2 * i, std::uint16_t(v[i]));
    if (!Write(m_table.t[10], moment, moskin::kDateTimeSize)) {
      CurrentLinkProgress().Close();
      AfxMessageBox(kUnableToWrite, MB_OK);
      return false;
    }
  }
  MustWrite(m_table.t[7], record.data(), longForm ? moskin::kWifiExSize : moskin::kWifiSize);
  // Only byte 0 is changed. The number from byte 1 on goes back as read, not in the capped form
  // that is shown.
  std::array<std::uint8_t, moskin::kStatusSize> status = m_status;
  status[0] = IsDlgButtonChecked(IDC_MOSKIN_WIFI_ENABLED) == BST_CHECKED ? 1 : 0;
  MustWrite(m_table.t[6], status.data(), moskin::kStatusSize);
  if (m_layout >= 5) {
    const std::uint8_t camera = IsDlgButtonChecked(IDC_MOSKIN_CAMERA) == BST_CHECKED ? 1 : 0;
    MustWrite(m_table.t[9], &camera, 1);
  }
  if (m_layout >= 6) {
    // Just bit 0x20 belongs to this check box: 0x41 becomes 0x61 when it is checked, and 0x61
    // becomes 0x41 when it is not.
    std::uint8_t flags = m_t11to14[2];
    if (IsDlgButtonChecked(IDC_MOSKIN_UNICAST) == BST_CHECKED)
      flags |= 0x20;
    else
      flags &= std::uint8_t(~0x20);
    MustWrite(m_table.t[13], &flags, 1);
    // Reached just after a successful write, since MustWrite throws otherwise, so the stored byte
    // follows the module's.
    m_t11to14[2] = flags;
  }
  // Written after all the blocks, so the module is not asked to apply a set that is still
  // incomplete.
  const std::uint8_t apply = 1;
  MustWrite(m_table.t[5], &apply, 1);
  LinkSleep(100);
  bool taken = false;
  for (int poll = 0; poll < kPolls && !taken; ++poll) {
    LinkSleep(100);
    g_pErgIf->PingUsbLink();
    // Preset to the request itself, so the answer counts as taken just when a read works and
    // brings back a different value.
    std::uint8_t request = apply;
    taken = Read(m_table.t[5], &request, 1) && request != apply;
  }
  if (!taken) {
    CurrentLinkProgress().Close();
    AfxMessageBox(kUnableToRead, MB_OK);
  }
  // True even when the request was not taken, so the refresh that follows shows what the module
  // really holds.
  return true;
}

// Opens the software dialog and then loads the data again, since a new application may have
// another table and layout. AcquireData itself comes back here when the link fails midway, so the
// two can call each other.
void CMoskin::RunMonitorSoftware(const wchar_t* caption) {
  {
    CUpmSoftware software(this);
    software.currentVersion = ToCString(m_version);
    software.deviceKey = "Moskin";
    software.caption = caption;
    software.DoModal();
  }
  bool acquired = false;
  try {
    acquired = AcquireData();
  } catch (const CComm::CommErr&) {
  }
  if (!acquired) AfxMessageBox(kUnableToConnect, MB_OK);
}

void CMoskin::OnMonitorSoftware() { RunMonitorSoftware(L"SELDRIN Software"); }

void CMoskin::OnIpm1Software() { OnIpmSoftware(1); }

void CMoskin::OnIpm2Software() { OnIpmSoftware(2); }

// Points the link at one of the two IPMs, reads its version and opens the software dialog. The
// target is global, so the paths must all reach the reset at the end; for that reason link errors
// are caught here and turned into an outcome.
void CMoskin::OnIpmSoftware(int which) {
  const bool first = which == 1;
  std::string& version = first ? m_ipm1Version : m_ipm2Version;
  g_usbTarget = first ? 3 : 2;
  // The outcome is noted inside the try block and shown after it, when the progress window is
  // already closed.
  enum class Outcome { Ready, NoConnection, ReadFailed } outcome = Outcome::Ready;
  try {
    LinkProgressScope progress(first ? "Connecting to IPM1..." : "Connecting to IMP2...",
                               first ? "Connecting to IPM1..." : "Connecting to IPM2...");
    auto readVersion = [&] {
      const std::uint32_t a = g_pErgIf->m_pUsbLink->SendLock();
      std::uint8_t table[12];
      std::uint8_t text[20];
      std::uint8_t v[8];
      if (!a || !Read(a, table, 12)) return false;
      const moskin::AddressTable t = moskin::DecodeTable(table);
      if (!Read(t.t[1], text, 20) || !Read(t.t[2], v, 8)) return false;
      version.assign(reinterpret_cast<char*>(v), strnlen(reinterpret_cast<char*>(v), 8));
      return true;
    };
    if (!g_pErgIf->PingUsbLink()) {
      outcome = Outcome::NoConnection;
    } else if (first) {
      if (!readVersion()) outcome = Outcome::ReadFailed;
    } else {
      std::uint8_t marker[4];
      if (Read(moskin::kMarkerAddress, marker, 4)) {
        // A blank marker means that there is no application to ask, so the old version text is
        // dropped and the software dialog still opens for a first load.
        if (std::all_of(marker, marker + 4, [](std::uint8_t b) { return b == 0xFF; }))
          version.clear();
        else
          readVersion();  // a failed read leaves the version as it was
      }
    }
  } catch (const CComm::CommErr&) {
    outcome = Outcome::ReadFailed;
  }
  if (outcome == Outcome::NoConnection)
    AfxMessageBox(first ? L"Unable to connect to IPM1" : L"Unable to connect to IPM2", MB_OK);
  else if (outcome == Outcome::ReadFailed)
    AfxMessageBox(first ? L"Unable to read IPM1" : L"Unable to read IPM2", MB_OK);
  if (outcome == Outcome::Ready) {
    CUpmSoftware software(this);
    software.currentVersion = ToCString(version);
    software.deviceKey = "IPM";
    software.caption = L"IPM Software";
    software.DoModal();
  }
  // The link addresses the monitor again.
  g_usbTarget = 0;
  g_pErgIf->PingUsbLink();
}

// Entry 3 of the address table is handed over, so AcquireData must have filled the table before.
void CMoskin::OnPelvane() {
  CPelvane dlg(this);
  dlg.m_mailboxAddress = m_table.t[3];
  dlg.DoModal();
}

void CMoskin::OnHelp() { ShowHelpTopic(28); }
