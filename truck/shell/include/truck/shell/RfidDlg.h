// CRfidDlg (dialog 317, "RFID"): the RFID reader module on the serial port:
// its software version, its firmware library (\ModelRFID), loading an
// Intel-hex file through the module's boot loader, and antenna tuning.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

#include <string>

class CProgressDlg;

class CRfidDlg : public CDialog {
 public:
  explicit CRfidDlg(CWnd* pParent = nullptr);
  ~CRfidDlg() override;

  // Reads byte by byte until text has matched in a row; with the empty-read
  // limit the 21st read that brings nothing ends the wait.
  bool WaitForText(const std::string& text, int maxReads, bool emptyLimit);
  void SendCommand(const std::string& command);
  std::string ReadAnswer(int count = 60);
  void ReadVersion();
  bool SetThresholds();
  bool Tune();
  void CheckTuning();
  bool Download(const std::string& path);
  void FillTree();

  // The check answer's values: t after the first blank, x after the second,
  // y after the last; texts that are too short give empty values.
  struct TuningValues {
    std::string t, x, y;
  };
  static TuningValues ParseCheck(const std::string& answer);
  static std::string VersionOf(const std::string& answer);

  CTreeCtrl m_tree;
  CString m_selectedFolder;
  CString m_selectedFile;
  std::string m_tuned;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnAutotune();
  afx_msg void OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult);
  DECLARE_MESSAGE_MAP()

 private:
  CImageList m_images;
  bool m_firstTick = true;
};
