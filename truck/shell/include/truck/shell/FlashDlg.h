// CFlashDlg (dialog 143, "VM Software"): the software library as a tree of
// model folders and versions; the user picks the version to program, and the
// dialog checks it against the memory-size and no-downgrade rules. It also
// installs, deletes and uploads library files. Its caller programs the truck.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>

// What the dialog needs of its owner, the truck setup dialog.
class FlashDlgOwner {
 public:
  virtual ~FlashDlgOwner() = default;
  // The truck's software prefix text ("VM ").
  virtual std::string SoftwarePrefix() const { return "VM "; }
  // The truck's software kind: '0' VM, '1' CM, '?' unknown.
  virtual char SoftwareKind() const = 0;
  // Whether the truck connected now is the one the dialog was opened for.
  virtual bool CheckSameTruck() = 0;
};

// Uploads the truck's present software into its model's library folder as
// the upload copy of its version (the dialog's Upload does): false, after
// the message, when the truck's software kind is unknown or the upload failed.
bool UploadPresentSoftware(const std::string& truckModel, char kind, const std::string& currentVersion);

class CFlashDlg : public CDialog {
 public:
  CFlashDlg(const CString& truckFilePattern, FlashDlgOwner* owner, CWnd* pParent = nullptr);

  void ListAllModels(bool clear);

  int m_programRequest = 0;
  CString m_selectedFolder;
  CString m_selectedFile;
  CString m_selectedVersion;
  CString m_currentVersion;
  char m_softwareKind = '0';
  CString m_truckModel;
  CTreeCtrl m_tree;
  CStatic m_description;

  static constexpr int kMaxFolders = 100;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnLoadSoftware();
  afx_msg void OnInstallSoftware();
  afx_msg void OnDeleteSoftware();
  afx_msg void OnUploadSoftware();
  afx_msg void OnExit();
  afx_msg void OnViewModelList();
  afx_msg void OnHelp();
  afx_msg BOOL OnHelpInfo(HELPINFO* info);
  afx_msg void OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg void OnGetInfoTipTree(NMHDR* pNMHDR, LRESULT* pResult);
  afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
  DECLARE_MESSAGE_MAP()

 private:
  int CheckRules();
  FlashDlgOwner* m_owner;
  CString m_truckFilePattern;
  std::string m_folderMask;
  CImageList m_images;
  HTREEITEM m_folders[kMaxFolders] = {};
};
