// The camera software dialog: the camera's version, the firmware library in
// the folder "ModelIFM" and the firmware update that keeps the extrinsics.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "truck/WholeFile.h"
#include <truck/camera/resource.h>

namespace ifm3d {
class Camera;
class SWUpdater;
}  // namespace ifm3d
class CTivaProcess;
class CProgressDlg;

class CIFMDlg : public CDialog {
 public:
  explicit CIFMDlg(CWnd* pParent = nullptr);
  ~CIFMDlg() override;

  int m_nSelectedDevice = -1;
  bool m_bFirstRead = true;
  CString m_strVersionFolder;
  CString m_strVersionEntry;
  CImageList m_imageList;
  CTreeCtrl m_versionTree;
  CListCtrl m_deviceList;
  std::shared_ptr<ifm3d::Camera> m_camera;
  CTivaProcess* m_pTivaProcess = nullptr;
  // The update's time limits in milliseconds (tests shorten them).
  struct Timeouts {
    long recovery = 500000;
    long flash = 1000000;
    long productive = 50000;
    unsigned savePause = 1000;
  } m_timeouts;

  void InitVersionTree();
  void RefreshVersionTree();
  bool ReadCameraVersion();
  void LoadSoftware(const CString& path, bool isPackage);
  // The largest camera software file taken (it is read whole into memory).
  static constexpr std::uint64_t kMaxImage = std::uint64_t{1} << 30;
  static bool ReadFirmwareFile(const CString& path, std::vector<unsigned char>& image, std::string& error);
  static std::optional<WholeFile> ReadFirmware(const CString& path, std::vector<unsigned char>& image,
                                               std::string& error);
  bool EnterRecoveryMode(const std::shared_ptr<ifm3d::SWUpdater>& updater);
  bool FlashCameraFirmware(const std::shared_ptr<ifm3d::SWUpdater>& updater, const std::vector<unsigned char>& image,
                           const CString& path);
  bool ReturnToProductive(const std::shared_ptr<ifm3d::SWUpdater>& updater);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR nIDEvent);
  afx_msg void OnClose();
  afx_msg void OnVersionTreeSelChanged(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnLoadVersion();
  afx_msg void OnInstallVersion();
  afx_msg void OnDeleteVersion();
  afx_msg void OnExit();
  afx_msg void OnCalibrateCamera();
  afx_msg void OnConfiguration();
  DECLARE_MESSAGE_MAP()
};

// The progress callback of the firmware write: moves the load window's bar.
void OnFirmwareProgress(float fraction, const std::string& text);
extern CProgressDlg* g_pLoadProgress;
extern CProgressDlg* g_pCameraProgress;

// The camera dialogs' templates and strings.
void RegisterCameraResources();
