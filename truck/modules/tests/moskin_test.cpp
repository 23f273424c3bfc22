// The warehouse accessory dialog under the window system against the
// simulated monitor and its IPM modules behind the USB adapter (long
// frames): what each layout of the module's software offers, the values
// read and sent, the request byte's hand-shake, the refusals, the IPM
// software buttons and the connection failures.
#include <gtest/gtest.h>
#include <mfc_testing.h>

#include <w32/testing.h>

#include <trucksim/bsm.h>
#include <trucksim/moskin.h>

#include "dialog_kit.h"
#include "fake_comm.h"
#include "truck/UsbLink.h"
#include "truck/modules/BsmDialogs.h"
#include "truck/modules/Moskin.h"
#include "truck/modules/UpmSoftware.h"
#include "truck/modules/resource.h"
#include "truck/shell/MainFrm.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

void RegisterShellResources();

namespace {

// The comma expression runs processLocations while statics are initialised, before any test body,
// and yields true whatever that call returns. The bool is there to give the call a place to run.
const bool g_moskinReady = (w32::testing::processLocations("truckmodules-moskin"), true);

using namespace mfc::testing;
using dialogkit::Boxes;
using Bytes = std::vector<std::uint8_t>;
using M = trucksim::MoskinModule;

constexpr const wchar_t* kUnableToRead = L"Unable to read SELDRIN";
// The link's question after its tries; Cancel gives up.
constexpr const wchar_t* kRetry = L"Communications Failure...Try Again?";
// The trailing space belongs to the text. Boxes() is compared for exact equality, so trimming it
// here would fail the tests that use it.
constexpr const wchar_t* kUnableToConnect = L"Unable to connect.\nCheck cable connections\nRe-Key APM ";

// Returns the texts in list order, so comparing the result also fixes each entry's index. Select
// relies on those indexes, for example 3 for Enterprise. The id must name a combo box of the
// dialog, because the cast is unchecked.
std::vector<std::wstring> ComboTexts(CDialog& d, int id) {
  auto* combo = static_cast<CComboBox*>(FindControl(&d, id));
  std::vector<std::wstring> out;
  for (int i = 0; i < combo->GetCount(); ++i) {
    CString text;
    combo->GetLBText(i, text);
    out.push_back(text.GetString());
  }
  return out;
}

// Builds a fixed-width record field: the characters, then zeros up to the width, so "Yard" in 32
// bytes is 4 letters and 28 zeros. As an expected value it also catches leftovers: after "Dock-2"
// replaces "Warehouse-7", the five bytes behind the new name must be zero.
Bytes Text(const std::string& s, std::size_t field) {
  Bytes b(field, 0);
  std::copy(s.begin(), s.end(), b.begin());
  return b;
}

// Wires one simulated module to the dialog for each test. The dialog works through the global port
// and link pointers, which SetUp aims at this fixture's objects. The fake port leads to the
// adapter and the adapter to the module's memory. Tests arrange that memory first, drive the
// dialog through Run, and then compare the bytes, the recorded requests and the message boxes.
class Moskin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitGui();
    RegisterShellResources();
  }
  // Every test gets a new fixture object, so the global pointers have to be set again each time;
  // otherwise they would still name the members of the previous one.
  void SetUp() override {
    EnableScript();
    ResetScript();
    InstallLinkHooks();
    g_usbAdapterPort = true;
    g_commPortName = "COM4";
    api.port.attach(&adapter);
    g_pComm = &comm;
    g_pErgIf = &erg;
    module.setByte(M::kStatus, 1);  // Wi-Fi enabled
  }
  void TearDown() override {
    RemoveLinkHooks();
    // Frees an adapter link that a test left in the link object. The pointer is cleared so that
    // nothing later can use or delete it a second time; with no link left, the delete does
    // nothing.
    delete erg.m_pUsbLink;
    erg.m_pUsbLink = nullptr;
  }
  // A Wi-Fi record of the form with these fields.
  void SetWifi(bool longForm, const std::string& ssid, const std::string& password, bool dhcp) {
    // The password starts at 33 and takes 64 bytes in the long form or 32 in the short, so the
    // addressing byte lands at 97 or 65. Everything after it shifts by the same 32 bytes.
    const std::size_t protocol = longForm ? 97 : 65;
    module.setBytes(M::kWifi, Text(ssid, 32));
    module.setByte(M::kWifi + 32, 1);
    module.setBytes(M::kWifi + 33, Text(password, longForm ? 64 : 32));
    module.setByte(M::kWifi + std::uint32_t(protocol), dhcp ? 1 : 0);
    // Four addresses of four bytes fill the 16 bytes from protocol + 2, the module's own address
    // first. The hardware address therefore starts at protocol + 18, which is 115 in the long form
    // and 83 in the short.
    const Bytes addresses = {192, 168, 1, 20, 255, 255, 255, 0, 192, 168, 1, 1, 10, 0, 0, 5};
    module.setBytes(M::kWifi + std::uint32_t(protocol) + 2, addresses);
    module.setBytes(M::kWifi + std::uint32_t(protocol) + 18, {0x00, 0x1b, 0x2c, 0xa0, 0xff, 0x07});
  }
  // Shows the dialog and runs the body inside it. DoModal does not return until the dialog closes,
  // so the handler has to be registered first and all checks on live controls belong in the body.
  void Run(const std::function<void(CMoskin&)>& body, INT_PTR expected = IDCANCEL) {
    CMoskin dlg;
    OnDialog(IDD_MOSKIN, [&](CDialog& d) {
      body(static_cast<CMoskin&>(d));
      // Ends the modal loop for a body that left the dialog open. The test on the window lets a
      // body close the dialog itself.
      if (d.m_hWnd && d.IsWindowVisible()) Click(&d, IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), expected);
  }

  LinkState state;
  FakeCommApi api;
  trucksim::VmModel vm;
  // Order of declaration matters from here: the adapter is built on vm and the module on the
  // adapter, so each must be constructed before, and destroyed after, the one that refers to it.
  trucksim::UsbAdapterPeer adapter{vm, true};
  CComm comm;
  CErgIf erg;
  M module{adapter, 6};
};

// Opens the dialog once for each layout and compares which controls are usable or visible. The
// meter block is all zeros, so no meter counts as offered.
TEST_F(Moskin, EachLayoutOffersItsOwnControls) {
  const struct {
    int layout;
    const char* version;
    std::uint8_t t14;
    bool meters, date, camera, unicast, enterprise;
    std::vector<std::wstring> security;
  } cases[] = {
      {1, "01.1f", 0, true, false, false, false, false, {L"None", L"WEP"}},  // acts as layout 2
      {1, "01.10", 0, false, false, false, false, false, {L"None", L"WEP"}},
      {2, "02.01", 0, true, false, false, false, false, {L"None", L"WEP"}},
      {4, "04.00", 1, true, true, false, false, false, {L"None", L"WEP"}},
      {5, "05.00", 1, true, true, true, false, false, {L"None", L"WEP"}},
      {6, "06.00", 0, true, true, true, true, false, {L"OPEN", L"WEP", L"WPA2"}},
      {6, "06.00", 1, true, true, true, true, true, {L"OPEN", L"WEP", L"WPA2", L"Enterprise"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.layout) + " " + c.version);
    // Forgets the message boxes of the previous case, so the check for an empty list at the end
    // covers this case alone.
    ResetScript();
    module.setLayout(c.layout);
    module.setText(M::kVersion, c.version, 8);
    // This flag brings in the Enterprise choice, but just on layout 6: layouts 4 and 5 set it too
    // and still offer none, while the two layout 6 cases differ in nothing else.
    module.setByte(M::kT11 + 3, c.t14);
    module.setBytes(M::kMeters, Bytes(32, 0));
    // A case from layout 3 up leaves its refresh request, 4, in this list. Without the clear it
    // would be counted against the next case.
    module.requests.clear();
    Run([&](CMoskin& d) {
      EXPECT_EQ(GetText(&d, IDC_MOSKIN_VERSION), ToCString(c.version).GetString());
      // Meters of a module that has them: the deadman check box stays
      // usable until a meter block says what the module offers.
      if (c.layout < 3) {
        EXPECT_EQ(IsEnabled(&d, IDC_MOSKIN_DEADMAN), c.meters);
      }
      // From layout 3 the value box depends on what the meter block offers. The block is zero
      // here, so the box is off even where the layout has meters.
      EXPECT_EQ(IsEnabled(&d, IDC_MOSKIN_DEADMAN_VALUE), c.meters && c.layout < 3);
      EXPECT_EQ(IsEnabled(&d, IDC_MOSKIN_DATE), c.date);
      EXPECT_EQ(IsVisible(&d, IDC_MOSKIN_CAMERA), c.camera);
      EXPECT_EQ(IsVisible(&d, IDC_MOSKIN_UNICAST), c.unicast);
      EXPECT_EQ(IsVisible(&d, IDC_MOSKIN_EAP_METHOD), c.enterprise);
      EXPECT_EQ(IsVisible(&d, IDC_MOSKIN_USER_LABEL), c.enterprise);
      EXPECT_FALSE(IsVisible(&d, IDC_MOSKIN_5GHZ));
      EXPECT_EQ(ComboTexts(d, IDC_MOSKIN_SECURITY), c.security);
      if (c.enterprise) {
        EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_PASSWORD));
        EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_EAP_METHOD));
        // Entry 3 is Enterprise. Choosing it must swap the two groups: the plain password box goes
        // off and the user, method and certificate controls come on.
        Select(&d, IDC_MOSKIN_SECURITY, 3);
        EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_PASSWORD));
        for (int id : {IDC_MOSKIN_EAP_METHOD, IDC_MOSKIN_EAP_INNER, IDC_MOSKIN_USER, IDC_MOSKIN_EAP_PASSWORD,
                       IDC_MOSKIN_SERVER_CERTS, IDC_MOSKIN_CERTS_VALID})
          EXPECT_TRUE(IsEnabled(&d, id)) << id;
        SaveScreenshot(&d, L"moskin_enterprise");
      }
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
    // Layouts from 3 ask for fresh meters and clock through the request byte.
    EXPECT_EQ(module.requests, c.layout >= 3 ? Bytes{4} : Bytes{});
  }
}

// A full round trip on the long record: fill the module, check what is shown, edit some fields,
// send, then compare memory. Fields that were not edited are compared too, since a send must not
// disturb them.
TEST_F(Moskin, ShowsTheModulesValuesAndSendsThemBack) {
  module.setLayout(6);
  module.setByte(M::kT11 + 3, 1);
  SetWifi(true, "Warehouse-7", "s3cret-pass", false);
  // The hardware address ends at 120. Behind it come two selections at 121 and 122, the user name
  // at 123, its password at 155 (32 bytes each), and two single bytes at 187 and 188, which makes
  // 189 bytes in all.
  module.setByte(M::kWifi + 121, 2);  // PEAP0
  module.setByte(M::kWifi + 122, 1);  // MSCHAPV2
  module.setBytes(M::kWifi + 123, Text("driver7", 32));
  module.setBytes(M::kWifi + 155, Text("eap-secret", 32));
  module.setByte(M::kWifi + 187, 0x5A);  // carried unchanged
  module.setByte(M::kWifi + 188, 1);
  module.setByte(M::kT11 + 1, 1);     // certificates valid
  module.setByte(M::kT11 + 2, 0x21);  // unicast and another flag
  module.setByte(M::kCamera, 1);
  // Byte 0 is the Wi-Fi switch and bytes 1 to 4 hold the truck number, lowest byte first:
  // 0x00BC614E is 12345678.
  Bytes status = {1, 0x4E, 0x61, 0xBC, 0x00};  // 12345678
  // Distinct values in the rest of the block make a shifted, dropped or cleared byte visible in
  // the comparison after the send.
  for (std::uint8_t i = 5; i < 20; ++i) status.push_back(i);
  module.setBytes(M::kStatus, status);
  // Meters are stored in hundredths of an hour, lowest byte first: 0x10, 0x27 is 0x2710, or 10000.
  // The low bits of byte 25 say which meters are offered; 0x03 gives deadman and offset, and no
  // lift.
  Bytes meters(32, 0);
  meters[0] = 0x10;  // deadman 10000 = 100.00 h
  meters[1] = 0x27;
  meters[4] = 0x64;  // offset 100 = 1.00 h
  meters[25] = 0x03;
  meters[30] = 0x77;  // carried unchanged
  module.setBytes(M::kMeters, meters);
  module.setDateTime(2024, 2, 29, 13, 30, 5);

  Run([&](CMoskin& d) {
    // The stored number has eight digits and is shown as 9999999. The status comparison after the
    // send proves that this display value is not written back.
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_TRUCK_NUMBER), L"9999999");
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_SSID), L"Warehouse-7");
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_MAC), L"00:1b:2c:a0:ff:07");
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_USER), L"driver7");
    EXPECT_EQ(d.m_eapMethod.GetCurSel(), 2);
    EXPECT_EQ(d.m_eapInner.GetCurSel(), 1);
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_SERVER_CERTS), BST_CHECKED);
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_CERTS_VALID), BST_CHECKED);
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_UNICAST), BST_CHECKED);
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_CAMERA), BST_CHECKED);
    BYTE a[4];
    d.m_ip.GetAddress(a[0], a[1], a[2], a[3]);
    EXPECT_EQ(Bytes(a, a + 4), (Bytes{192, 168, 1, 20}));
    EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_IP));  // static addressing
    // Both passwords are shown masked, and the dialog's copies of the
    // record keep neither of them.
    for (int id : {IDC_MOSKIN_PASSWORD, IDC_MOSKIN_EAP_PASSWORD})
      EXPECT_TRUE(FindControl(&d, id)->GetStyle() & ES_PASSWORD) << id;
    // Bytes 33 to 96 are the Wi-Fi password. A result of npos means that no byte other than zero
    // was found there.
    EXPECT_EQ(std::string(d.m_wifiEx.begin() + 33, d.m_wifiEx.begin() + 97).find_first_not_of('\0'), std::string::npos);
    EXPECT_EQ(std::string(d.m_wifiEx.begin() + 155, d.m_wifiEx.begin() + 187).find_first_not_of('\0'),
              std::string::npos);
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_DEADMAN_VALUE), L"100.00");
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_OFFSET_VALUE), L"1.00");
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_OFFSET), BST_CHECKED);
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_OFFSET));  // shows what the module offers
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_LIFT_VALUE));
    CTime date, time;
    d.m_date.GetTime(date);
    d.m_time.GetTime(time);
    EXPECT_EQ(date.GetYear() * 10000 + date.GetMonth() * 100 + date.GetDay(), 20240229);
    EXPECT_EQ(time.GetHour() * 10000 + time.GetMinute() * 100 + time.GetSecond(), 133005);

    // A value above the meters' range goes back to the module's value.
    SetText(&d, IDC_MOSKIN_OFFSET_VALUE, L"167772.16");
    // 167772.16 hours is 16777216 hundredths, one more than three bytes can hold (16777215).
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_OFFSET_VALUE), L"1.00");
    // A text that is no finite number sends the module's value ("nan" was
    // sent as 0 hours).
    SetText(&d, IDC_MOSKIN_OFFSET_VALUE, L"nan");
    // 1234.56 hours must arrive as 123456 hundredths. That is 0x01E240, so all three bytes of the
    // stored value are exercised.
    SetText(&d, IDC_MOSKIN_DEADMAN_VALUE, L"1234.56");
    SetText(&d, IDC_MOSKIN_SSID, L"Dock-2");
    SetText(&d, IDC_MOSKIN_PASSWORD, L"new-pass");
    // Unicast and camera were both read as checked, so one click clears each. The flag byte 0x21
    // must lose 0x20 and keep 0x01, and the camera byte goes from 1 to 0.
    Click(&d, IDC_MOSKIN_UNICAST);
    Click(&d, IDC_MOSKIN_CAMERA);
    Click(&d, IDC_MOSKIN_WIFI_ENABLED);  // off: the boxes go, the record is still sent
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_SSID));
    // Drops the refresh made when the dialog opened, so the list checked later holds what the send
    // caused.
    module.requests.clear();
    Click(&d, IDC_MOSKIN_SEND);
    SaveScreenshot(&d, L"moskin_values");
  });
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
  EXPECT_EQ(module.requests, (Bytes{1, 4}));  // apply, then the refresh
  EXPECT_EQ(module.applied, 1);
  const Bytes sentMeters = module.bytes(M::kMeters, 32);
  EXPECT_EQ(sentMeters[0] | sentMeters[1] << 8 | sentMeters[2] << 16, 123456);
  // The box held "nan" at the send, so the 100 first read from the module has to come back.
  EXPECT_EQ(sentMeters[4], 100);
  EXPECT_EQ(sentMeters[25], 0x03);
  EXPECT_EQ(sentMeters[30], 0x77);
  Bytes expectedStatus = status;
  expectedStatus[0] = 0;
  EXPECT_EQ(module.bytes(M::kStatus, 20), expectedStatus);  // the truck number as it was read
  const Bytes wifi = module.bytes(M::kWifi, 189);
  EXPECT_EQ(Bytes(wifi.begin(), wifi.begin() + 32), Text("Dock-2", 32));
  EXPECT_EQ(Bytes(wifi.begin() + 33, wifi.begin() + 97), Text("new-pass", 64));
  // The dialog's copy of the record holds zeros in this field, so the send has to put the
  // untouched password back in.
  EXPECT_EQ(Bytes(wifi.begin() + 155, wifi.begin() + 187), Text("eap-secret", 32));
  EXPECT_EQ(wifi[32], 1);
  EXPECT_EQ(wifi[98], 0);
  EXPECT_EQ(Bytes(wifi.begin() + 99, wifi.begin() + 103), (Bytes{192, 168, 1, 20}));
  EXPECT_EQ(wifi[115], 0x00);
  EXPECT_EQ(wifi[120], 0x07);
  EXPECT_EQ(wifi[187], 0x5A);
  EXPECT_EQ(module.byte(M::kT11 + 2), 0x01);  // unicast cleared, the other flag kept
  EXPECT_EQ(module.byte(M::kCamera), 0);
  // Seven 16-bit numbers, lowest byte first: 0xE8, 0x07 is 2024, followed by month, day, hour,
  // minute, second and a zero. The untouched date and time go back as they were shown.
  const Bytes moment = module.bytes(M::kDateTime, 14);
  EXPECT_EQ(moment, (Bytes{0xE8, 0x07, 2, 0, 29, 0, 13, 0, 30, 0, 5, 0, 0, 0}));
}

TEST_F(Moskin, TheShortRecordOfEarlyLayouts) {
  module.setLayout(4);
  SetWifi(false, "Yard", "abcdefghijklmnopqrstuvwxyz0123456789", true);
  module.setByte(M::kWifi + 32, 2);  // a security this layout's list does not offer
  Run([&](CMoskin& d) {
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_SSID), L"Yard");
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_PASSWORD), L"abcdefghijklmnopqrstuvwxyz01234");  // 31 characters
    EXPECT_EQ(d.m_protocol.GetCurSel(), 1);
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_IP));  // DHCP
    // Static addressing opens the address boxes. DHCP is chosen again before the send, which is
    // why the addressing byte is expected to be 1.
    Select(&d, IDC_MOSKIN_PROTOCOL, 0);
    EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_IP));
    Select(&d, IDC_MOSKIN_PROTOCOL, 1);
    Click(&d, IDC_MOSKIN_SEND);
  });
  // The short record is 89 bytes: the addressing byte at 65, the hardware address at 83 and its
  // six bytes.
  const Bytes wifi = module.bytes(M::kWifi, 89);
  EXPECT_EQ(Bytes(wifi.begin() + 33, wifi.begin() + 65), Text("abcdefghijklmnopqrstuvwxyz01234", 32));
  EXPECT_EQ(wifi[65], 1);
  EXPECT_EQ(wifi[32], 2);  // sent back as it was read
  EXPECT_EQ(Bytes(wifi.begin() + 83, wifi.begin() + 89), (Bytes{0x00, 0x1b, 0x2c, 0xa0, 0xff, 0x07}));
}

// Each case edits both the deadman value and the date, then looks at which edit reached the
// module: neither on layout 2, the clock alone on layout 3, both on layout 4.
TEST_F(Moskin, MetersAndClockAreWrittenFromTheirLayouts) {
  const struct {
    int layout;
    bool meters, clock;
  } cases[] = {{2, false, false}, {3, false, true}, {4, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    ResetScript();
    module.setLayout(c.layout);
    Bytes meters(32, 0);
    meters[25] = 0x01;  // deadman present
    module.setBytes(M::kMeters, meters);
    // The module starts in 2023 and the dialog is set to 2025, so the low byte of the year alone
    // tells a written clock from an untouched one.
    module.setDateTime(2023, 6, 1, 8, 0, 0);
    Run([&](CMoskin& d) {
      if (c.layout < 3) Click(&d, IDC_MOSKIN_DEADMAN);  // the check boxes are the user's below layout 3
      // 2.5 hours is 250 hundredths, which fits in one byte, so checking the first byte of the
      // block is enough.
      SetText(&d, IDC_MOSKIN_DEADMAN_VALUE, L"2.5");
      d.m_date.SetTime(CTime(2025, 12, 24, 0, 0, 0));
      Click(&d, IDC_MOSKIN_SEND);
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
    EXPECT_EQ(module.byte(M::kMeters), c.meters ? 250 : 0);
    EXPECT_EQ(module.byte(M::kDateTime), c.clock ? 0xE9 : 0xE7);  // 2025 or 2023, low byte
  }
}

TEST_F(Moskin, AFailedWriteOfSendChangesIsReported) {
  // The meter block first (it ends Send Changes), then the Wi-Fi record.
  for (std::uint32_t refused : {M::kMeters, M::kWifi}) {
    SCOPED_TRACE(refused);
    ResetScript();
    AnswerMessageBox(kRetry, IDCANCEL);
    module.setLayout(4);
    module.requests.clear();
    Run([&](CMoskin& d) {
      // The refusal is set once the dialog is open, so that opening is unaffected, and lifted
      // before it closes. 0xFFFFFFFF stands for no refused address.
      adapter.refuseWrite32At = refused;
      Click(&d, IDC_MOSKIN_SEND);
      adapter.refuseWrite32At = 0xFFFFFFFF;
    });
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>{kRetry, L"Unable to write to SELDRIN"}));
    EXPECT_EQ(module.requests, Bytes{4});  // no request to apply settings
  }
}

TEST_F(Moskin, MeterCheckBoxesOfferOffsetOrLift) {
  // Below layout 3 the meter check boxes belong to the user. From layout 3 they are disabled and
  // show what the module offers, so this exchange could not be tried there.
  module.setLayout(2);
  Run([&](CMoskin& d) {
    for (int box : {IDC_MOSKIN_DEADMAN_VALUE, IDC_MOSKIN_OFFSET_VALUE, IDC_MOSKIN_LIFT_VALUE}) {
      // An emptied box gets the module's value back when it is left.
      SetText(&d, box, L"");
      // Setting the text moves no focus, so the notification is sent by hand in the form a control
      // uses: id in the low word, code in the high word, window handle in the second parameter.
      d.SendMessage(WM_COMMAND, MAKEWPARAM(box, EN_KILLFOCUS), LPARAM(FindControl(&d, box)->GetSafeHwnd()));
      EXPECT_EQ(GetText(&d, box), L"0.00") << box;
    }
    Click(&d, IDC_MOSKIN_OFFSET);
    EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_OFFSET_VALUE));
    // Offset and lift exclude each other: checking lift must uncheck offset and turn its value box
    // off. Unchecking lift later closes its own box as well.
    Click(&d, IDC_MOSKIN_LIFT);
    EXPECT_EQ(GetCheck(&d, IDC_MOSKIN_OFFSET), BST_UNCHECKED);
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_OFFSET_VALUE));
    EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_LIFT_VALUE));
    Click(&d, IDC_MOSKIN_LIFT);
    EXPECT_FALSE(IsEnabled(&d, IDC_MOSKIN_LIFT_VALUE));
    Click(&d, IDC_MOSKIN_DEADMAN);
    EXPECT_TRUE(IsEnabled(&d, IDC_MOSKIN_DEADMAN_VALUE));
  });
}

TEST_F(Moskin, IllegalCharactersAreRefusedWithNothingWritten) {
  const struct {
    int box;
    const wchar_t* text;
    const wchar_t* message;
  } cases[] = {
      {IDC_MOSKIN_SSID, L"my yard", L"SSID error; Space (' '), '{', '}' are illegal characters\nData was not sent"},
      {IDC_MOSKIN_SSID, L"{yard}", L"SSID error; Space (' '), '{', '}' are illegal characters\nData was not sent"},
      {IDC_MOSKIN_PASSWORD, L"pa}ss",
       L"Password error;  Space (' '), '{', '}' are illegal characters\nData was not sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.text)));
    ResetScript();
    // A snapshot over the length of the long record. Comparing it after the refused send shows
    // that no Wi-Fi byte changed.
    const Bytes before = module.bytes(M::kWifi, 189);
    module.requests.clear();
    Run([&](CMoskin& d) {
      SetText(&d, c.box, c.text);
      Click(&d, IDC_MOSKIN_SEND);
    });
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{c.message});
    EXPECT_EQ(module.bytes(M::kWifi, 189), before);
    EXPECT_EQ(module.requests, Bytes{4});  // only the start's refresh
  }
}

TEST_F(Moskin, ARequestTheModuleNeverTakesIsReported) {
  // With -1 the simulated module never takes a request, so the dialog's wait for the request byte
  // has to end in a message.
  module.requestPolls = -1;
  Run([&](CMoskin& d) {
    // The start's refresh: the dialog stays open.
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{kUnableToRead});
    EXPECT_TRUE(d.IsWindowVisible());
    // Enter does not close it.
    PressKey(&d, VK_RETURN);
    EXPECT_TRUE(d.IsWindowVisible());
    // Clears the recorded start message, so the two boxes expected below both come from the send.
    ResetScript();
    // The refresh was never taken, so the request byte is emptied by hand before the send makes
    // its own request.
    module.setByte(M::kRequest, 0);
    Click(&d, IDC_MOSKIN_SEND);
    // Settings not taken, then the refresh that follows.
    EXPECT_EQ(Boxes(), (std::vector<std::wstring>{kUnableToRead, kUnableToRead}));
  });
  // The apply request, 1, was written but not carried out, and the dialog still asks for a
  // refresh, 4, afterwards.
  EXPECT_EQ(module.applied, 0);
  EXPECT_EQ(module.requests, (Bytes{4, 1, 4}));
}

TEST_F(Moskin, IpmSoftwareAddressesEachModuleAndReturnsToTheMonitor) {
  module.setIpm(M::kIpm2, "", false);  // IPM2 without application
  // The targets do not follow the button numbers: IPM1 is reached at 3 and IPM2 at 2. The monitor
  // itself is 0.
  const struct {
    int button;
    std::uint8_t target;
    const wchar_t* version;
  } cases[] = {{IDC_MOSKIN_IPM1_SOFTWARE, 3, L"01.03"}, {IDC_MOSKIN_IPM2_SOFTWARE, 2, L""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ResetScript();
    // -1 is no target used here, so a software dialog that never opened cannot pass for a correct
    // address.
    int seen = -1;
    CString version, caption;
    std::string key;
    Run([&](CMoskin& d) {
      // The inner handler must be in place before the click, because the click does not return
      // until the software dialog has closed. Its values are copied out for the same reason: that
      // dialog is gone when they are checked.
      OnDialog(IDD_UPM_SOFTWARE, [&](CDialog& s) {
        auto& sw = static_cast<CUpmSoftware&>(s);
        seen = g_usbTarget;
        version = sw.currentVersion;
        caption = sw.caption;
        key = sw.deviceKey;
        Click(&s, IDCANCEL);
      });
      Click(&d, c.button);
      EXPECT_EQ(g_usbTarget, 0);
    });
    EXPECT_EQ(seen, c.target);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(caption, L"IPM Software");
    EXPECT_EQ(key, "IPM");
    EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
  }
  // A silent IPM: the message, and the link back at the monitor.
  ResetScript();
  AnswerMessageBox(kRetry, IDCANCEL);
  // Just the IPM goes quiet. The monitor still answers, so the main dialog opens normally and the
  // failure appears at the button.
  adapter.modules32[M::kIpm1].silent = true;
  Run([&](CMoskin& d) {
    Click(&d, IDC_MOSKIN_IPM1_SOFTWARE);
    EXPECT_EQ(g_usbTarget, 0);
  });
  EXPECT_EQ(Boxes(), (std::vector<std::wstring>{kRetry, L"Unable to connect to IPM1"}));
}

TEST_F(Moskin, PelvaneReachesTheBatteryMonitorThroughTheMonitorsMailbox) {
  trucksim::BsmModel bsm;
  std::uint32_t mailbox = 0;
  std::wstring version;
  Run([&](CMoskin& d) {
    // The gateway is created before the click and lasts until the body ends, so it serves the
    // mailbox for as long as the battery dialog is open.
    trucksim::AccessoryBsmGateway gateway(adapter, M::kMailbox, bsm);
    OnDialog(IDD_PELVANE, [&](CDialog& p) {
      mailbox = static_cast<CPelvane&>(p).m_mailboxAddress;
      auto& list = *static_cast<CListCtrl*>(FindControl(&p, IDC_BSM_LIST));
      // Row and column count from zero, so this is the second column of the nineteenth row. It is
      // filled only if the battery monitor's data came through.
      version = list.GetItemText(18, 1).GetString();
      Click(&p, IDCANCEL);
    });
    Click(&d, IDC_MOSKIN_PELVANE);
  });
  EXPECT_EQ(mailbox, M::kMailbox);
  EXPECT_FALSE(version.empty());
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
}

TEST_F(Moskin, ConnectionFailuresEndTheDialog) {
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::wstring> boxes;
  } cases[] = {
      {"silent module", [&] { adapter.silentAfter = 0; }, {kRetry, kUnableToConnect}},
      {"wrong processor",
       [&] { module.setText(M::kProcessor, "MK40X256VMD100", 20); },
       {L"Wrong processor for APM?", kUnableToConnect}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetScript();
    AnswerMessageBox(kRetry, IDCANCEL);
    c.arrange();
    CMoskin dlg;
    bool shown = false;
    OnDialog(IDD_MOSKIN, [&](CDialog&) { shown = true; });
    // A failed connection ends DoModal with 0 before the dialog is shown. Run is not used here
    // because its body would never be called.
    EXPECT_EQ(dlg.DoModal(), 0);
    EXPECT_FALSE(shown);
    EXPECT_EQ(Boxes(), c.boxes);
    // Both arrangements are undone after every case, whichever one was made, so the next case
    // starts with a module that answers and has the accepted processor.
    adapter.silentAfter = -1;
    module.setText(M::kProcessor, "MK22FN512VLH12", 20);
  }
}

// The software dialog comes before the main one when the monitor has no application. Cancelling it
// leaves the monitor as it was, so DoModal ends with 0 and without a message.
TEST_F(Moskin, AMonitorWithoutApplicationGetsItsSoftwareFirst) {
  module.setApplication(false);
  CString caption;
  OnDialog(IDD_UPM_SOFTWARE, [&](CDialog& s) {
    caption = static_cast<CUpmSoftware&>(s).caption;
    Click(&s, IDCANCEL);
  });
  CMoskin dlg;
  EXPECT_EQ(dlg.DoModal(), 0);  // still none after the software dialog
  EXPECT_EQ(caption, L"MOSKIN Software");
  EXPECT_EQ(Boxes(), std::vector<std::wstring>{});
}

TEST_F(Moskin, TheMenuCommandRunsTheDialogOnTheMonitor) {
  // Both globals start at values other than the expected ones, so the checks for target 0 and type
  // 4 pass only if the command sets them.
  g_usbTarget = 3;
  g_commType = 0;
  CMainFrame frame;  // the program's own port and link objects
  int target = -1;
  OnDialog(IDD_MOSKIN, [&](CDialog& d) {
    target = g_usbTarget;
    EXPECT_EQ(GetText(&d, IDC_MOSKIN_VERSION), L"02.05");
    Click(&d, IDCANCEL);
  });
  // Sends the command through the frame's message routing, as the menu would. A true result means
  // that a handler took it.
  EXPECT_TRUE(frame.OnCmdMsg(ID_MOSKIN, CN_COMMAND, nullptr, nullptr));
  EXPECT_EQ(target, 0);
  EXPECT_EQ(g_commType, 4);
  EXPECT_EQ(g_pErgIf->m_pUsbLink, nullptr);  // the dialog's adapter link is gone with it
}

}  // namespace
