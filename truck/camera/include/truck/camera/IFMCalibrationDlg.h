// The extrinsic calibration dialog: sends a camera pose of a model file to
// the pallet-detection daemon, or clears the stored extrinsics.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <array>
#include <optional>

#include <truck/camera/ModelFileList.h>
#include <truck/camera/resource.h>

// The seven values (Depth, X, Y, Z, Roll, Pitch, Yaw) of the pose named
// poseName in file; none unless every one was read as a number. Each value's
// whole text is one finite number that a single-precision value holds ("nan",
// "inf" and "1.5mm" are none); a value the pose has but cannot take sets
// *refusal to a message naming it.
std::optional<std::array<float, 7>> ReadCameraPose(const ModelFile& file, const std::string& poseName,
                                                   std::string* refusal = nullptr);
// The refusal of a pose about to be sent (empty: every value finite and held
// by a single-precision value), naming the first value it cannot take.
std::string PoseRefusal(const std::array<float, 7>& values);

class CIFMCalibrationDlg : public CDialog {
 public:
  explicit CIFMCalibrationDlg(CWnd* pParent = nullptr);

  CTreeCtrl m_tree;
  ModelFileList m_models{ModelDialogKind::Calibration};

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnSelChangedPoseTree(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnInstallConfigurationFile();
  afx_msg void OnClearCameraPose();
  afx_msg void OnLoadSelectedPose();
  afx_msg void OnDeleteConfigurationFile();
  DECLARE_MESSAGE_MAP()
};
