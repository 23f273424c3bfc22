// The module software library of the modules that answer the vehicle
// manager's memory protocol over the USB adapter link: one section (a tree of
// the member's library folder, the current and the selected version, Load,
// Install, Delete and Upload) that a member dialog holds, and the member
// dialogs of their own: "Advance" (ADV), "Velmora Quaybox" (VLAPM) and
// "Quaybox Software" (QUAYBOX).
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <functional>
#include <string>
#include <vector>

#include "truck/modules/resource.h"

// What one member of the library family does differently.
struct LibraryMember {
  const char* key;            // "ADV": the file prefix
  const char* folder;         // "ModelADV"
  const char* loadExtension;  // ".s37"
  const char* kinds;          // insertion order: 'L' load files, 'U' uploads, 'P' packages
  int versionSkip;            // leading characters of the entry left out of the load question
  const char* loadQuestion;   // "ADV Software Version "
  const char* deleteQuestion;
  bool upperCase;  // the version read is shown in upper case
  const wchar_t* installMask;
  const wchar_t* defaultExtension;
  int versionBox, selectedBox, tree, load, install, del, upload;
  // APM01: entries without the key; load files and uploads with a point
  // after their second character (APM010123.s37 shows as 01.23).
  bool pointedEntries = false;
};

namespace modulelibrary {

// The entry text of a library file of a kind ('L', 'U', 'P'), "" when the
// name does not end in the kind's extension.
std::wstring EntryText(const LibraryMember& member, char kind, const std::string& fileName);
// The file name part that a version text gives an upload ("01.2" → "012"):
// the points removed; "" when anything but letters, digits, '_' and '-' is
// left (or nothing), so that a device text never names a path.
std::string UploadNamePart(const std::string& version);

}  // namespace modulelibrary

// The section inside its owner dialog. The owner binds the tree in its
// DoDataExchange (`Exchange`) and routes the section's control ids to
// `OnCommand` and `OnNotify`.
class CModuleLibrary {
 public:
  CModuleLibrary(CDialog& owner, const LibraryMember& member);
  ~CModuleLibrary();

  void Exchange(CDataExchange* pDX);
  bool OnCommand(UINT id);  // true when the id is one of the section's
  bool OnNotify(NMHDR* nm, LRESULT* result);

  // The version from the module's memory through the address table.
  void ReadModuleVersion();
  void ShowVersion();
  void FillSoftwareTree();
  void OnLoad();
  void OnInstall();
  void OnDelete();
  void OnUpload();
  // The image list in the tree, the tree shown.
  void ShowTree();

  const LibraryMember& Member() const { return m_member; }
  CString m_versionText;
  std::string m_folderName;
  CTreeCtrl m_tree;

  // The owner's parts of a load and an upload (the reconnection after them)
  // and the end on a lost link.
  std::function<void()> afterLoad;
  std::function<void()> afterUpload;
  std::function<void()> connectFailure;
  // A member with a load of its own (the battery monitor, the translator
  // board): called with every chosen entry and its file in place of the
  // family's load; it reads packages with LoadPackage.
  std::function<void(const CString& entry, const std::string& path)> load;
  // A member with an upload of its own (the translator board): the version,
  // the library folder and the file name, once they passed the name check.
  std::function<void(const std::string& version, const std::string& folder, const std::string& fileName)> upload;
  // Reads and checks a package; nothing reaches the module.
  static void LoadPackage(const std::string& path);
  static bool IsUploadEntry(const CString& entry);
  static bool IsPackageEntry(const CString& entry);

 private:
  void OnSelChanged();
  std::string SelectedFile() const;

  CDialog& m_owner;
  const LibraryMember& m_member;
  CImageList m_images;
  std::vector<std::string> m_entryFiles;
};

// A member dialog of its own over the USB adapter link.
class CModuleLibraryDlg : public CDialog {
 public:
  CModuleLibraryDlg(UINT templateId, const LibraryMember& member, CWnd* parent = nullptr);
  ~CModuleLibraryDlg() override;

  // True when the module answers: a ping, then (ADV, VLAPM) up to five
  // wake-up rounds at 19200 baud.
  bool ConnectModule();
  bool RefreshModule();
  void ShowConnectFailure();

  CModuleLibrary m_library;
  // The wait of each wake-up round; tests shorten it.
  DWORD m_wakeUpWaitMs = 200;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
  void OnOK() override;
  void OnCancel() override;

  // QUAYBOX: one ping whose answer is not used, no wake-up rounds, the
  // version read again after a load; the link is kept at the end.
  bool m_quaybox = false;
  const wchar_t* m_connectingName = L"ADV";
  int m_helpId = 0, m_helpTopic = 0;  // 0: no Help handler
};

class CAdvanceDlg : public CModuleLibraryDlg {
 public:
  static const LibraryMember kMember;
  explicit CAdvanceDlg(CWnd* parent = nullptr);
};

class CApm0ZaP : public CModuleLibraryDlg {
 public:
  static const LibraryMember kMember;
  explicit CApm0ZaP(CWnd* parent = nullptr);
};

class CQuaybox : public CModuleLibraryDlg {
 public:
  static const LibraryMember kMember;
  explicit CQuaybox(CWnd* parent = nullptr);
};
