// The framework's common dialogs: the file dialog (open, several files, and
// save with the overwrite prompt) with the framework's filter syntax, and
// property sheets and wizards.
#ifndef MFC_AFXDLGS_H
#define MFC_AFXDLGS_H

#include <memory>
#include <string>
#include <vector>

#include <afxwin.h>

#ifndef OFN_READONLY
#define OFN_READONLY 0x00000001
#define OFN_OVERWRITEPROMPT 0x00000002
#define OFN_HIDEREADONLY 0x00000004
#define OFN_NOCHANGEDIR 0x00000008
#define OFN_ALLOWMULTISELECT 0x00000200
#define OFN_EXTENSIONDIFFERENT 0x00000400
#define OFN_PATHMUSTEXIST 0x00000800
#define OFN_FILEMUSTEXIST 0x00001000
#define OFN_EXPLORER 0x00080000
#endif
#ifndef OFN_SHOWHELP
#define OFN_SHOWHELP 0x00000010
#endif

// The control ids of the classic file dialog's template.
#define chx1 0x0410
#define pshHelp 0x040e
#define stc1 0x0440
#define stc2 0x0441
#define stc3 0x0442
#define lst1 0x0460
#define lst2 0x0461
#define cmb1 0x0470
#define edt1 0x0480
// The classic templates: one file, several files.
#define FILEOPENORD 1536
#define MULTIFILEOPENORD 1537

struct MfcPosition;
using POSITION = MfcPosition*;

namespace mfc {
// One entry of a filter "Text|pat;pat|Text|pat||": its text and patterns.
struct FileFilter {
  std::wstring description;
  std::vector<std::wstring> patterns;
};
// Pairs are read up to the first empty text or pattern list (the "||" end; a
// missing end is accepted); a text without its pair, or with only blank
// patterns, is dropped.
// Patterns are trimmed and kept as written ("*s37" stays "*s37").
std::vector<FileFilter> ParseFileFilter(const wchar_t* filter);
}  // namespace mfc

struct OPENFILENAME {
  DWORD Flags = 0;
  LPCTSTR lpstrInitialDir = nullptr;
  LPCTSTR lpstrTitle = nullptr;
  LPTSTR lpstrFile = nullptr;  // the chosen path(s); see CFileDialog
  DWORD nMaxFile = 0;
  DWORD nFilterIndex = 1;  // 1-based
  LPCTSTR lpstrDefExt = nullptr;
};

class CFileDialog : public CDialog {
  DECLARE_DYNAMIC(CFileDialog)
 public:
  explicit CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                       DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR lpszFilter = nullptr,
                       CWnd* pParentWnd = nullptr, DWORD dwSize = 0, BOOL bVistaStyle = TRUE);
  // bVistaStyle TRUE: the desktop's file chooser; FALSE: the classic dialog
  // (templates FILEOPENORD, MULTIFILEOPENORD) built from the layer's own
  // controls, which OnInitDialog, SetControlText and HideControl can change.
  // IDOK or IDCANCEL. A save with OFN_OVERWRITEPROMPT asks before an existing
  // file is chosen; "No" goes back to choosing.
  INT_PTR DoModal() override;

  CString GetPathName() const;  // the first chosen file
  CString GetFileName() const;
  CString GetFileExt() const;
  CString GetFileTitle() const;
  CString GetFolderPath() const;
  POSITION GetStartPosition() const;
  CString GetNextPathName(POSITION& pos) const;

  // Asked when the user chose (the Get functions read the choice); non-zero
  // keeps the dialog open. Also asked for a scripted answer.
  virtual BOOL OnFileNameOK();
  // With the classic dialog (bVistaStyle FALSE), while it runs: a control's
  // text (the OK button: IDOK) and hiding a control (edt1, stc3, cmb1, ...).
  void SetControlText(int nID, LPCTSTR lpszText);
  void HideControl(int nID);

  // The classic dialog: fills the lists (a derived OnInitDialog calls this first).
  BOOL OnInitDialog() override;

  OPENFILENAME m_ofn;

 protected:
  void OnOK() override;
  afx_msg void OnFolderOpen_();
  afx_msg void OnFileDblClk_();
  afx_msg void OnFileSelChange_();
  afx_msg void OnFilterChange_();
  DECLARE_MESSAGE_MAP()

 private:
  void Fill_();
  bool Choose_(std::vector<std::wstring> paths);
  std::vector<std::wstring> ChooseWithToolkit_();
  BOOL m_bOpen;
  BOOL m_bVistaStyle;
  CString m_defExt;
  CString m_fileName;
  CString m_filter;
  std::vector<CString> m_chosen;
  std::vector<TCHAR> m_fileBuffer;
  std::wstring m_folder;        // the classic dialog's folder
  std::wstring m_typedPattern;  // a pattern typed into the name field
};

// ---------------------------------------------------------------- property sheets and wizards

#ifndef PSM_SETCURSEL
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
#define PSM_SETTITLEW (WM_USER + 120)
#define PSM_SETFINISHTEXTW (WM_USER + 121)
#define PSM_SETHEADERTITLEW (WM_USER + 126)
#define PSM_SETHEADERSUBTITLEW (WM_USER + 128)
#define PSM_INDEXTOHWND (WM_USER + 129)
#define PSM_HWNDTOINDEX (WM_USER + 130)
#define PSM_IDTOINDEX (WM_USER + 133)
#define PSM_INDEXTOID (WM_USER + 134)
#define PSM_GETRESULT (WM_USER + 135)
#define PSM_SETNEXTTEXTW (WM_USER + 137)
#define PSM_SHOWWIZBUTTONS (WM_USER + 138)
#define PSM_ENABLEWIZBUTTONS (WM_USER + 139)
#define PSM_SETBUTTONTEXTW (WM_USER + 140)
#define PSM_SETTITLE PSM_SETTITLEW
#define PSM_SETFINISHTEXT PSM_SETFINISHTEXTW
#define PSM_SETHEADERTITLE PSM_SETHEADERTITLEW
#define PSM_SETHEADERSUBTITLE PSM_SETHEADERSUBTITLEW
#define PSM_SETBUTTONTEXT PSM_SETBUTTONTEXTW

#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008
#define PSWIZB_CANCEL 0x00000010
#define PSWIZB_SHOW 0
#define PSWIZB_RESTORE 1

#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

#define PSN_FIRST (0U - 200U)
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARDHASFINISH 0x00000010
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_WIZARDCONTEXTHELP 0x00001000
#define PSH_AEROWIZARD 0x00004000
#define PSH_WATERMARK 0x00008000
#define PSH_HEADER 0x00080000
#define PSH_WIZARD_LITE 0x00400000
#define PSH_WIZARD97 0x01000000
#define PSH_NOCONTEXTHELP 0x02000000
#define PSH_RESIZABLE 0x04000000

#define PSP_DEFAULT 0x00000000
#define PSP_USETITLE 0x00000008
#define PSP_HASHELP 0x00000020
#define PSP_HIDEHEADER 0x00000800
#define PSP_USEHEADERTITLE 0x00001000
#define PSP_USEHEADERSUBTITLE 0x00002000

#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025
#define AFX_IDC_TAB_CONTROL 0x3020
#endif

class CTabCtrl;
class CPropertySheet;

// The page description the framework keeps for each page.
struct PROPSHEETPAGE {
  DWORD dwSize = 0;
  DWORD dwFlags = PSP_DEFAULT;
  HINSTANCE hInstance = nullptr;
  LPCTSTR pszTemplate = nullptr;
  HICON hIcon = nullptr;
  LPCTSTR pszTitle = nullptr;  // the tab text with PSP_USETITLE
  LPARAM lParam = 0;
  LPCTSTR pszHeaderTitle = nullptr;     // with PSP_USEHEADERTITLE
  LPCTSTR pszHeaderSubTitle = nullptr;  // with PSP_USEHEADERSUBTITLE
};

struct PROPSHEETHEADER {
  DWORD dwSize = 0;
  DWORD dwFlags = PSH_DEFAULT;
  HWND hwndParent = nullptr;
  HINSTANCE hInstance = nullptr;
  HICON hIcon = nullptr;
  LPCTSTR pszCaption = nullptr;
  UINT nPages = 0;
  UINT nStartPage = 0;
};

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};

// One page of a property sheet or wizard: a dialog built from its template
// as a child of the sheet, the first time the page is shown.
class CPropertyPage : public CDialog {
  DECLARE_DYNAMIC(CPropertyPage)
 public:
  CPropertyPage();
  explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0, DWORD dwSize = sizeof(PROPSHEETPAGE));
  CPropertyPage(UINT nIDTemplate, UINT nIDCaption, UINT nIDHeaderTitle, UINT nIDHeaderSubTitle = 0,
                DWORD dwSize = sizeof(PROPSHEETPAGE));
  ~CPropertyPage() override;
  void Construct(UINT nIDTemplate, UINT nIDCaption = 0, UINT nIDHeaderTitle = 0, UINT nIDHeaderSubTitle = 0);

  // Activation: TRUE accepts it; FALSE skips the page in the direction of travel.
  virtual BOOL OnSetActive();
  // Leaving the page: the default validates and saves the data (UpdateData); FALSE keeps the page.
  virtual BOOL OnKillActive();
  virtual void OnOK();      // after OnApply (the default OnApply calls it)
  virtual void OnCancel();  // the sheet was cancelled
  virtual BOOL OnApply();
  virtual void OnReset();
  // Cancel was pressed (also the close box and Esc): FALSE keeps the sheet open.
  virtual BOOL OnQueryCancel();
  // Wizard moves: 0 goes to the neighbouring page, -1 stays, any other value
  // is the template id of the page to show.
  virtual LRESULT OnWizardBack();
  virtual LRESULT OnWizardNext();
  // FALSE keeps the wizard open; the default validates and saves the data.
  virtual BOOL OnWizardFinish();
  virtual HWND OnWizardFinishEx();

  void SetModified(BOOL bChanged = TRUE);
  void CancelToClose();
  LRESULT QuerySiblings(WPARAM wParam, LPARAM lParam);
  CPropertySheet* GetSheet_() const { return m_pSheet; }

  PROPSHEETPAGE m_psp;
  CString m_strCaption;
  CString m_strHeaderTitle;
  CString m_strHeaderSubTitle;
  BOOL m_bFirstSetActive = TRUE;

 protected:
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  DECLARE_MESSAGE_MAP()

 private:
  friend class CPropertySheet;
  friend struct MfcSheetAccess;
  CPropertySheet* m_pSheet = nullptr;
};

// A property sheet (tabs, OK, Cancel, Apply) or, with PSH_WIZARD or
// PSH_AEROWIZARD in m_psh.dwFlags (SetWizardMode), a wizard (header title
// and subtitle, Back, Next, Finish, Cancel). DoModal returns IDOK or
// IDCANCEL, or ID_WIZFINISH for a finished wizard, and -1 when a page could
// not be created. The sheet answers the PSM_ messages, posted or sent.
class CPropertySheet : public CWnd {
  DECLARE_DYNAMIC(CPropertySheet)
 public:
  CPropertySheet();
  explicit CPropertySheet(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  explicit CPropertySheet(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  ~CPropertySheet() override;
  void Construct(UINT nIDCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);
  void Construct(LPCTSTR pszCaption, CWnd* pParentWnd = nullptr, UINT iSelectPage = 0);

  void AddPage(CPropertyPage* pPage);
  void RemovePage(CPropertyPage* pPage);
  void RemovePage(int nPage);
  int GetPageCount() const;
  CPropertyPage* GetPage(int nPage) const;
  int GetPageIndex(CPropertyPage* pPage);
  CPropertyPage* GetActivePage() const;
  int GetActiveIndex() const;
  BOOL SetActivePage(int nPage);
  BOOL SetActivePage(CPropertyPage* pPage);
  void SetTitle(LPCTSTR lpszText, UINT nStyle = 0);
  void SetWizardMode();
  BOOL IsWizard() const;
  // Posted, as the platform does: of several calls the last one wins.
  void SetWizardButtons(DWORD dwFlags);
  void EnableStackedTabs(BOOL) {}
  void SetFinishText(LPCTSTR lpszText);
  BOOL PressButton(int nButton);
  CTabCtrl* GetTabControl() const;
  void EndDialog(int nEndID);

  virtual INT_PTR DoModal();
  BOOL Create(CWnd* pParentWnd = nullptr, DWORD dwStyle = (DWORD)-1, DWORD dwExStyle = 0);
  virtual BOOL OnInitDialog();
  BOOL DestroyWindow() override;
  void EndModalLoop(int nResult) override;

  PROPSHEETHEADER m_psh;
  CString m_strCaption;
  CWnd* m_pParentWnd = nullptr;
  int m_nModalResult = -1;

 protected:
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()

 private:
  friend struct MfcSheetAccess;
  struct State;
  BOOL CreateSheet_(CWnd* owner, bool modal);
  std::vector<CPropertyPage*> m_pages;
  std::unique_ptr<State> m_state;
  UINT m_nStartPage = 0;
};

#endif
