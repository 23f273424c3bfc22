// "Diagnostics": ten times a second the live state of a running pallet
// truck: the speed-lever switches, handle buttons and option outputs as
// lamps, the battery and potentiometer voltages, and the values decoded from
// the traction amplifier, the steer amplifier, the AGV controller and the
// interface modules. It borrows the setup dialog's link and open channel.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <truck/tables/status.h>

#include "truck/pallet/PalletTruckInfo.h"
#include "truck/ui/SharedControls.h"

class CPalletLink;

enum : int {
  IDD_PALLET_DIAG = 243,

  IDC_DIAG_STEER_LIST = 1292,
  IDC_DIAG_S1 = 1314,   // S1 to S9: 1314 to 1322
  IDC_DIAG_S10 = 1323,  // S10 to S16: 1323 to 1329
  IDC_DIAG_S17 = 1343,
  IDC_DIAG_S18 = 1344,
  IDC_DIAG_BUTTON1 = 1345,  // the button lamps 1345 to 1349
  IDC_DIAG_OPTION1 = 1350,  // the option lamps 1350 to 1355
  IDC_DIAG_BATTERY = 1356,
  IDC_DIAG_POT1 = 1357,
  IDC_DIAG_POT2 = 1358,
  IDC_DIAG_POT2_LABEL = 1372,
  IDC_DIAG_POT1_LABEL = 1373,
  IDC_DIAG_S17_LABEL = 1374,
  IDC_DIAG_STEER_GROUP = 1432,
  IDC_DIAG_TRACTION_LIST = 1433,
  IDC_DIAG_AGV_LIST = 1492,
  IDC_DIAG_PIM_LIST = 1493,
  IDC_DIAG_TIM_LIST = 1494,
  IDC_DIAG_AGV_GROUP = 1501,
  IDC_DIAG_PIM_GROUP = 1502,
  IDC_DIAG_TIM_GROUP = 1503,
  IDC_DIAG_ANALOG_LIST = 1682,
  IDC_DIAG_ANALOG_GROUP = 1686,
};

namespace pallet {

constexpr int kDiagLamps = 29;

// A label entry placed on the dialog: its lamp and label static (0: none)
// and the byte of the switch block that holds its bit.
struct DiagLabelPlace {
  int lamp = 0;
  int label = 0;
  int statusByte = 0;
};
// 'B' 3-7 take a button lamp, 'B' 1 and 2 name the potentiometers, 'C' 0-5
// take an option lamp; anything else has no place.
DiagLabelPlace DiagPlaceOf(const DiagLabel& label);

// The 18 speed-lever lamps' states (2 set, 3 clear) from the switch block.
std::array<int, 18> SpeedLeverStates(const std::uint8_t (&switchBytes)[7]);
// A label that holds "N/A" (any case; whole: is "N/A"): a light-grey lamp,
// a disabled label.
bool LabelNotAvailable(const std::string& label, bool whole = false);

// The rows of the analog/digital list (software model 0x9064).
std::vector<std::pair<std::string, std::string>> AnalogListRows(const std::uint8_t (&switchBytes)[7],
                                                                const std::uint8_t (&analogBytes)[7]);

// The lists the software model shows.
struct DiagLayout {
  bool agv = false, modules = false, analog = false, narrow = false;
};
DiagLayout DiagLayoutFor(std::uint16_t model);

}  // namespace pallet

class CPalletDiag : public CDialog {
 public:
  explicit CPalletDiag(CWnd* parent = nullptr) : CDialog(IDD_PALLET_DIAG, parent) {}

  CPalletLink* link = nullptr;
  std::uint16_t modelNumber = 0;
  int steerVariant = 0;      // 0 none, 1 the short steer table, 2 the long one
  bool featureFlag = false;  // truck parameter 48 reads 1
  std::string ampClass = "0";
  std::uint8_t switchBytes[7] = {};
  std::uint8_t analogBytes[7] = {};
  unsigned periodMs = 100;

  // Places the label entries of the truck's configuration.
  void SetDiagLabels(const std::vector<pallet::DiagLabel>& labels);
  // The lamp of a control id (null for another id).
  CLed* Lamp(int id);
  // The steer list's power-stage gate as the last refresh left it.
  bool SteerSdoAllowed() const { return !m_steer.powerStageOn(); }

 protected:
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor);
  DECLARE_MESSAGE_MAP()

 private:
  struct PlacedLabel {
    pallet::DiagLabel label;
    pallet::DiagLabelPlace place;
  };
  using Rows = std::vector<std::pair<std::string, std::string>>;
  void ResetLamps();
  void UpdateSwitchLamps();
  void UpdateAnalogInputs();
  void UpdateSteerList();
  void UpdateTractionList();
  void UpdateAgvList();
  void UpdatePlatformList();
  void UpdateTractorList();
  bool AskRetry();
  void ShowRows(int list, bool& first, const Rows& rows);
  void SetLamp(int id, int state);
  std::optional<truck::SdoReply> SteerUpload(std::uint16_t index, std::uint8_t sub);

  std::vector<PlacedLabel> m_labels;
  int m_g1Label = -1;
  std::array<CLed, pallet::kDiagLamps> m_lamps;  // their states; drawn as the statics' background
  std::array<CBrush, 5> m_brushes;
  std::array<bool, 6> m_first{};  // steer, traction, AGV, platform, tractor, analog
  truck::SteerStatusDecoder m_steer;
  bool m_ended = false;
  int m_narrowTries = 0;
};
