// "Software" (dialog 273): the software library of one kind of accessory
// module (its device key: "UPM", "Moskin", "IPM"), opened by the module's
// dialog, which has connected the module over the USB adapter link and
// gives the version the module reports. Loads, installs, deletes and
// uploads the module's software.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <string>
#include <vector>

#include "truck/modules/resource.h"

namespace upmsoftware {

// The tree text of a library file of the key: the name without its
// extension, every occurrence of the key removed, a point after the second
// character; " Upload" after an upload image, "pkg" after a package. ""
// for a name that is none of ".s19", ".bin", ".trk", ".fsp".
std::wstring EntryText(const std::string& key, const std::string& fileName);
// The help topic of a key: 11 "Moskin", 25 "UPM", 30 "IPM", else 0.
int HelpTopic(const std::string& key);

}  // namespace upmsoftware

class CUpmSoftware : public CDialogEx {
 public:
  explicit CUpmSoftware(CWnd* parent = nullptr);
  ~CUpmSoftware() override;

  // Set by the owner before the modal run.
  CString currentVersion;
  std::string deviceKey = "UPM";
  CString caption = L"Software";

  void FillSoftwareTree();
  CTreeCtrl m_tree;
  std::string folderName;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnSelChangedTree(NMHDR* nm, LRESULT* result);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnUpload();
  afx_msg void OnHelpButton();
  DECLARE_MESSAGE_MAP()

 private:
  std::string SelectedPath() const;
  CString SelectedVersion() const;

  CImageList m_images;
  std::vector<std::string> m_entryFiles;  // the real file of each entry (item data - 1)
};
