// The module CANopen software loaders: one dialog design for the modules
// that sit on the truck's CAN bus as CANopen nodes and take their program
// through the program-download objects (0x1F51.1 program control, 0x1F50.1
// program data by SDO block download, 0x100A the version). Each member
// (battery wake module, location module, SCC module) is its own dialog class
// over the design with its own parameters.
#pragma once

#include <afxwin.h>
#include <afxcmn.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "truck/LoadImage.h"
#include "truck/SdoRequestLink.h"
#include <truck/modules/ModuleChannelDlg.h>
#include "truck/modules/resource.h"

class CTivaProcess;
class CProgressDlg;

// What one member does differently from the battery wake module.
struct ModuleLoaderMember {
  UINT templateId;
  int channelMode;
  std::uint8_t node;
  const wchar_t* deviceRow;  // the device list's one row
  const char* folder;        // "ModelBWM"
  const char* prefix;        // "BWM"
  bool listsUploads;         // ".trk" files as " Upload" entries
  const wchar_t* installPattern;
  int exitId;  // the Exit button
  // The location and SCC modules: the version read never ends the dialog
  // (the location module shows "????"), a boot request always comes first
  // and the load takes the entry back to its file.
  bool alwaysBoot;
  bool versionFailureShowsUnknown;
  bool bootFailureMessage;  // "Did not receive boot request response."
  bool waitsWithoutBootUp;  // the download goes on after the boot-up wait
};

// The rules of the library tree, without the window.
namespace moduleloader {

// Shown after a package that a dialog only reads and checks was read.
inline constexpr const wchar_t* kPackageNotLoaded =
    L"Software packages cannot be loaded into this device. Nothing was loaded.";

// The tree text of a library file, "" when the member does not list it:
// ".S37" removed (any case), ".fsp" removed and "pkg" appended, ".trk"
// removed and " Upload" appended.
std::wstring EntryText(const ModuleLoaderMember& member, const std::string& fileName);

// Fills a library tree: the folder (when it exists) as the root item, and
// below it the files of each group in turn, each file inserted at the top
// with the text `text` gives it ("" leaves it out). The real name of each
// listed file goes to `files`; item data is its index + 1. The root is
// selected and expanded; its text goes to `*folderName`.
struct LibraryGroup {
  std::string pattern;  // "BWM*.S37", below the folder
  std::wstring (*text)(const std::string& fileName, const void* context);
  const void* context = nullptr;
};
void FillLibraryTree(CTreeCtrl& tree, const std::string& folderPath, const std::vector<LibraryGroup>& groups,
                     std::vector<std::string>* files, std::string* folderName);
// The real file of the selected entry ("" for the root or no selection).
std::string SelectedLibraryFile(CTreeCtrl& tree, const std::vector<std::string>& files);

// The segments of an SDO block download after its initiate: blocks of
// blockSize segments (sequence 1 to blockSize; bit 7 on the image's last),
// sent back to back with a 1 ms pause; the segment that ends a block waits
// ackTimeoutMs for 0xA2 naming its number. With followModule the answer's
// byte 2 is the next block's size. A failed segment fails the transfer after
// its block. beforeLast runs just before the last segment goes out. The
// progress advances by each segment's data bytes. True when every block was
// acknowledged; *lastBytes is the data bytes of the last segment (0 for an
// empty image).
struct BlockRules {
  std::uint8_t blockSize = 127;
  bool followModule = false;
  DWORD ackTimeoutMs = 12000;
};
bool SendBlocks(ModuleCanLink& link, std::uint8_t node, MemFile& stream, BlockRules rules, CProgressDlg& progress,
                int* lastBytes, const std::function<void()>& beforeLast = {});

// The library buttons' shared steps: the install chooser with the
// "Firmware Files (" filter of the mask (true when files were installed);
// deleting a library file, its read-only attribute cleared first ("Unable
// to delete file." on failure); the device list's two columns and rows.
bool InstallLibraryFiles(CWnd* owner, const wchar_t* defaultExtension, const CString& mask, DWORD flags);
void DeleteLibraryFile(const std::string& path);
void SetUpDeviceList(CListCtrl& list, std::initializer_list<const wchar_t*> rows);

// The library files' name tests: the text in lower case; whether s ends in
// tail (written in lower case) in any letter case.
std::string Lower(std::string s);
bool EndsWithNoCase(const std::string& s, const std::string& tail);

// The text of the dialog's selected-version box (boxId) into *box; false,
// after "Please select a software version", when the box or the chosen
// library file is empty.
bool VersionSelected(CWnd& dialog, int boxId, const std::string& selectedFile, CString* box);

}  // namespace moduleloader

class CModuleLoaderDlg : public CModuleChannelDlg {
 public:
  CModuleLoaderDlg(const ModuleLoaderMember& member, CWnd* parent = nullptr);
  ~CModuleLoaderDlg() override;

  // The SDO layer: time-out 0 sends only; else up to 10 tries, an abort ends
  // them at once (0x08000024 shows "No Data exists for log file.",
  // 0x08000021 sets the refused flag).
  bool SdoExchange(std::uint8_t node, const sdo::Request& request, DWORD timeoutMs);
  void WaitBootUp();
  bool RequestBootMode();
  bool StartModuleProgram();
  bool ReadSoftwareVersion();
  bool BlockDownload(MemFile& stream);
  bool InitiateBlockDownload(std::uint32_t size);
  bool EndBlockDownload(int unusedBytes);
  bool CheckModuleImage(std::string& name, std::uint8_t node, bool plain);
  bool ReadS37File(const std::string& path, MemFile& stream);
  bool ReadUploadFile(const std::string& path, MemFile& stream);
  void LoadSelectedSoftware(const std::string& path);
  void FillSoftwareTree();

  const ModuleLoaderMember& Member() const { return m_member; }
  int m_channelMode;  // the menu command may set it before the dialog runs
  std::atomic<bool> m_booted{false};
  bool m_versionPending = true;
  bool m_refused = false;
  std::uint8_t m_moduleBlockSize = 0;  // noted from the initiate answer, not used
  DWORD m_bootUpWaitMs = 1000;

  CListCtrl m_deviceList;
  CTreeCtrl m_tree;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg void OnLoad();
  afx_msg void OnInstall();
  afx_msg void OnDelete();
  afx_msg void OnExit();
  afx_msg void OnButton1716();
  afx_msg void OnButton1708();
  afx_msg void OnSelChangedTree(NMHDR* nm, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  class Sdo;  // the device checks' requests through SdoExchange
  void ShowSoftwareTree();
  std::string EntryFile(bool forDelete) const;
  std::string FolderPath() const;

  const ModuleLoaderMember& m_member;
  CTivaProcess* m_loader;
  CImageList m_images;
  std::string m_folderName, m_entryName;
  // The real file of each tree entry (item data - 1).
  std::vector<std::string> m_entryFiles;
  std::string m_selectedFile;
};

// "Battery Wake Module (BWM)" (dialog 140, command 32867).
class CBatteryWakeModule : public CModuleLoaderDlg {
 public:
  static const ModuleLoaderMember kMember;
  explicit CBatteryWakeModule(CWnd* parent = nullptr) : CModuleLoaderDlg(kMember, parent) {}
};

// The location module (dialog 132, command 32870; channel mode 8).
class CRtlsDlg : public CModuleLoaderDlg {
 public:
  static const ModuleLoaderMember kMember;
  explicit CRtlsDlg(CWnd* parent = nullptr) : CModuleLoaderDlg(kMember, parent) {}
};

// The SCC module (dialog 130, command 32869).
class CSccDlg : public CModuleLoaderDlg {
 public:
  static const ModuleLoaderMember kMember;
  explicit CSccDlg(CWnd* parent = nullptr) : CModuleLoaderDlg(kMember, parent) {}
};
