// CMoskin (dialog 281 "Corlund Ordavel Setup"): the warehouse accessory
// kit's service dialog over the USB adapter link (comm type 4, 32-bit
// module memory): the monitor's version, Wi-Fi settings, truck number,
// meters, clock and smart camera; the software dialogs of the monitor and
// the two IPM modules, and the battery-state dialog through the monitor's
// mailbox. The record layouts are in the moskin namespace.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>
#include <afxdialogex.h>

#include <array>
#include <cstdint>
#include <string>

#include "truck/modules/UpmEditors.h"

namespace moskin {

constexpr std::uint32_t kMarkerAddress = 0x4004;
constexpr int kTableSize = 60;
constexpr int kStatusSize = 20;
constexpr int kMeterSize = 32;
constexpr int kDateTimeSize = 14;
constexpr int kWifiSize = 89;
constexpr int kWifiExSize = 189;
// Meter values in 1/100 h.
constexpr std::uint32_t kMeterMaximum = 16777215;

// The fifteen entries of the monitor's address table.
struct AddressTable {
  std::array<std::uint32_t, 15> t{};
  int Layout() const { return int(t[0] & 0xFF); }
};
AddressTable DecodeTable(const std::uint8_t* bytes);

// The Wi-Fi record's fields (short form below layout 5, long form from 5).
struct WifiSettings {
  std::string ssid;
  int security = 0;
  std::string password;
  bool dhcp = false;
  std::array<std::array<std::uint8_t, 4>, 4> addresses{};  // IP, subnet, gateway, server
  std::array<std::uint8_t, 6> mac{};
  int eapMethod = 0;
  int eapInner = 0;
  std::string user;
  std::string eapPassword;
  bool serverCertificates = false;
  void Wipe();  // clears the passwords' bytes
};
// Reads a record of its size (89 or 189 bytes); texts end within their field.
WifiSettings DecodeWifi(const std::uint8_t* record, bool longForm);
// Fills a record as last read with the settings: texts within the field's
// limits (the rest of the field 0), the byte after the protocol 0, the MAC
// address and the carried bytes as they were; the enterprise fields only
// when the module supports them.
void EncodeWifi(const WifiSettings& settings, bool longForm, bool enterprise, std::uint8_t* record);
// "%02x:%02x:%02x:%02x:%02x:%02x".
std::string MacText(const std::array<std::uint8_t, 6>& mac);

// The meters' present flags and values (1/100 h) of the 32-byte block.
struct Meters {
  bool deadman = false, offset = false, lift = false;
  std::uint32_t deadmanValue = 0, offsetValue = 0, liftValue = 0;
};
Meters DecodeMeters(const std::uint8_t* block);
// Flags and values into a block as last read (other bytes kept).
void EncodeMeters(const Meters& meters, std::uint8_t* block);
// Hours as typed into 1/100 h: (hours + 0.001) x 100, cut.
std::uint32_t HoursToUnits(double hours);

// A truck number as shown: at most 9999999.
std::uint32_t ShownTruckNumber(std::uint32_t number);

// True for an SSID or password that the module refuses (a space, "{", "}").
bool HasIllegalCharacter(const std::string& text);

}  // namespace moskin

class CMoskin : public CDialogEx {
 public:
  explicit CMoskin(CWnd* parent = nullptr);
  ~CMoskin() override;

  // What the module gave, as last read.
  std::string m_version, m_ipm1Version, m_ipm2Version, m_processor;
  moskin::AddressTable m_table;
  std::array<std::uint8_t, moskin::kStatusSize> m_status{};
  std::array<std::uint8_t, moskin::kMeterSize> m_meterBlock{};
  std::array<std::uint8_t, moskin::kDateTimeSize> m_dateTime{};
  std::array<std::uint8_t, moskin::kWifiSize> m_wifi{};
  std::array<std::uint8_t, moskin::kWifiExSize> m_wifiEx{};
  moskin::Meters m_meters;
  bool m_wifiEnabled = false;
  bool m_protocolStatic = true;  // the protocol read from the module
  // The list indexes read from the module: sent again while a list shows none.
  int m_readSecurity = 0, m_readEapMethod = 0, m_readEapInner = 0;
  std::uint8_t m_camera = 0;
  std::array<std::uint8_t, 4> m_t11to14{};
  bool m_enterprise = false;
  int m_layout = 0;

  CComboBox m_security, m_protocol, m_eapMethod, m_eapInner;
  CIPAddressCtrl m_ip, m_subnet, m_gateway, m_server;
  CDateTimeCtrl m_date, m_time;
  CFloatEdit m_deadmanBox, m_offsetBox, m_liftBox;

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  BOOL PreTranslateMessage(MSG* msg) override;
  afx_msg void OnMonitorSoftware();
  afx_msg void OnIpm1Software();
  afx_msg void OnIpm2Software();
  afx_msg void OnPelvane();
  afx_msg void OnWifiEnabled();
  afx_msg void OnSendChanges();
  afx_msg void OnRefreshData();
  afx_msg void OnProtocolChange();
  afx_msg void OnSecurityChange();
  afx_msg void OnDeadman();
  afx_msg void OnOffset();
  afx_msg void OnLift();
  afx_msg void OnMeterChange(UINT id);
  afx_msg void OnMeterKillFocus(UINT id);
  afx_msg void OnCertificatesValid();
  afx_msg void OnHelp();
  DECLARE_MESSAGE_MAP()

  bool AcquireData();
  bool ReadData();
  void UpdateWifiControls();
  void OnIpmSoftware(int which);

 private:
  bool ReadWifi();
  void ShowWifi(const moskin::WifiSettings& s);
  void ShowMeters();
  void ShowDateTime();
  void SetSecurityList(bool wpa2);
  void ShowEnterprise(bool shown);
  void EnableMeterBox(int check, int box);
  void RunMonitorSoftware(const wchar_t* caption);
  bool SendChanges();
  std::uint32_t MeterValue(int box) const;  // the module's value behind a meter box
};
