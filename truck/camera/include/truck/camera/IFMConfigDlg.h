// The camera configuration dialog: sends a camera block of a model file, its
// node id and bit rate to the camera and its height limit to the daemon.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <memory>
#include <optional>
#include <string>

#include <truck/camera/ModelFileList.h>
#include <truck/camera/resource.h>

namespace ifm3d {
class Camera;
}

// The daemon's configuration text with the value after "height_max: " put
// in place of the old one up to its line end; none when the key or its line
// end is missing.
std::optional<std::string> SpliceHeightMax(const std::string& config, const std::string& value);
// A height limit that may go into the daemon's text: a plain decimal number.
bool IsHeightValue(const std::string& value);

class CIFMConfigDlg : public CDialog {
 public:
  explicit CIFMConfigDlg(CWnd* pParent = nullptr);

  CListCtrl m_list;
  CTreeCtrl m_tree;
  ModelFileList m_models{ModelDialogKind::Configuration};
  std::shared_ptr<ifm3d::Camera> m_camera;

  void RefreshCurrentConfiguration();

 protected:
  bool m_columnsMade = false;
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnInstallConfigurationFile();
  afx_msg void OnSendConfiguration();
  afx_msg void OnSelChangedConfigTree(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnDeleteConfigurationFile();
  DECLARE_MESSAGE_MAP()
};
