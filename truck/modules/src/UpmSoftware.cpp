#include "truck/modules/UpmSoftware.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/modules/ModuleLibrary.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/Upload.h"

namespace upmsoftware {

using moduleloader::Lower;

std::wstring EntryText(const std::string& key, const std::string& fileName) {
  if (fileName.size() < 4) return {};
  const std::string extension = Lower(fileName.substr(fileName.size() - 4));
  const char* suffix = nullptr;
  if (extension == ".s19" || extension == ".bin")
    suffix = "";
  else if (extension == ".trk")
    suffix = " Upload";
  else if (extension == ".fsp")
    suffix = "pkg";
  else
    return {};
  std::string text = fileName.substr(0, fileName.size() - 4);
  // An empty key would be found at position 0 forever and erase nothing, so the loop must not run
  // for it.
  if (!key.empty())
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.erase(at, key.size());
  if (text.size() >= 2) text.insert(2, ".");
  return ToCString(text + suffix).GetString();
}

int HelpTopic(const std::string& key) {
  if (key == "Moskin") return 11;
  if (key == "UPM") return 25;
  if (key == "IPM") return 30;
  return 0;
}

}  // namespace upmsoftware

namespace {
// Callback for the library groups; the untyped pointer must point to a std::string, as the address
// of deviceKey in FillSoftwareTree does.
std::wstring Entry(const std::string& file, const void* key) {
  return upmsoftware::EntryText(*static_cast<const std::string*>(key), file);
}
using moduleloader::EndsWithNoCase;
}  // namespace

BEGIN_MESSAGE_MAP(CUpmSoftware, CDialogEx)
ON_NOTIFY(TVN_SELCHANGED, IDC_UPM_TREE, &CUpmSoftware::OnSelChangedTree)
ON_BN_CLICKED(IDC_UPM_LOAD, &CUpmSoftware::OnLoad)
ON_BN_CLICKED(IDC_UPM_INSTALL, &CUpmSoftware::OnInstall)
ON_BN_CLICKED(IDC_UPM_DELETE, &CUpmSoftware::OnDelete)
ON_BN_CLICKED(IDC_UPM_UPLOAD, &CUpmSoftware::OnUpload)
ON_BN_CLICKED(IDC_UPM_HELP, &CUpmSoftware::OnHelpButton)
END_MESSAGE_MAP()

CUpmSoftware::CUpmSoftware(CWnd* parent) : CDialogEx(IDD_UPM_SOFTWARE, parent) { RegisterModuleResources(); }

CUpmSoftware::~CUpmSoftware() = default;

void CUpmSoftware::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_UPM_TREE, m_tree);
}

// Caption, version and key are read here, so they must be set before the dialog is opened.
BOOL CUpmSoftware::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetWindowText(caption);
  SetDlgItemText(IDC_UPM_CURRENT, currentVersion);
  FillSoftwareTree();
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  return TRUE;
}

void CUpmSoftware::FillSoftwareTree() {
  const std::string prefix = deviceKey;
  std::vector<moduleloader::LibraryGroup> groups;
  // One group per file type, each passing the address of deviceKey on to Entry.
  for (const char* mask : {"*.s19", "*.bin", "*.trk", "*.fsp"}) groups.push_back({prefix + mask, Entry, &deviceKey});
  moduleloader::FillLibraryTree(m_tree, LibraryFolder(g_ProgramFolder, "\\Model" + deviceKey), groups, &m_entryFiles,
                                &folderName);
  // The refill drops the old selection; with the text blank, OnLoad and OnDelete ask for a new
  // one.
  SetDlgItemText(IDC_UPM_SELECTED, L"");
  Invalidate();
}

// Only an entry below a folder counts as a version. Its parent's text becomes folderName, which
// SelectedPath needs; choosing a folder itself blanks the version.
void CUpmSoftware::OnSelChangedTree(NMHDR*, LRESULT* result) {
  HTREEITEM item = m_tree.GetSelectedItem();
  HTREEITEM parent = item ? m_tree.GetParentItem(item) : nullptr;
  if (parent) {
    SetDlgItemText(IDC_UPM_SELECTED, m_tree.GetItemText(item));
    folderName = FromCString(m_tree.GetItemText(parent));
  } else {
    SetDlgItemText(IDC_UPM_SELECTED, L"");
  }
  if (result) *result = 0;
}

CString CUpmSoftware::SelectedVersion() const {
  CString text;
  GetDlgItemText(IDC_UPM_SELECTED, text);
  return text;
}

// Each entry acts on its own file: UPM102.s19 and UPM102.bin both show as
// 10.2, and each item loads and deletes its own.
std::string CUpmSoftware::SelectedPath() const {
  // The cast is needed because this method is const while the helper takes the tree by non-const
  // reference.
  const std::string file = moduleloader::SelectedLibraryFile(const_cast<CTreeCtrl&>(m_tree), m_entryFiles);
  if (file.empty()) return {};
  return JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + folderName), "\\" + file);
}

// Three routes by extension: a package goes to LoadPackage with no question or restart here, a
// .trk file goes through CUpload, and the rest through LoadFile.
void CUpmSoftware::OnLoad() {
  const CString selected = SelectedVersion();
  const std::string path = SelectedPath();
  if (selected.IsEmpty() || path.empty()) {
    AfxMessageBox(L"Please Select a software version");
    return;
  }
  if (EndsWithNoCase(path, ".fsp")) {
    CModuleLibrary::LoadPackage(path);
    return;
  }
  // The version of the question and the loader: the last four characters
  // of the key and the entry's version, its suffix left out.
  CString versionPart = selected;
  // Seven characters is the length of " Upload", so "10.2 Upload" becomes "10.2".
  if (CModuleLibrary::IsUploadEntry(versionPart)) versionPart = versionPart.Left(versionPart.GetLength() - 7);
  const CString s = ToCString(deviceKey) + versionPart;
  // With key "UPM" and "10.2" the joined text is "UPM10.2", whose last four characters are "10.2".
  // A shorter version would take in the end of the key.
  const CString version = s.Right(std::min(4, s.GetLength()));
  const CString question = ToCString(deviceKey) + L" Software Version " + version + L" will be Loaded.\nAre you sure?";
  try {
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (EndsWithNoCase(path, ".trk")) {
      CUpload().EraseAndLoadVmFile(path, FromCString(version));
    } else if (!g_pErgIf->LoadFile(path, FromCString(version))) {
      // A ".bin" entry loads its own binary image (comm type 4).
      AfxMessageBox(L"Unable to load truck software.", MB_ICONSTOP);
    }
    // Reached after a LoadFile that returned false as well; a CommErr skips it and goes to the
    // handler.
    g_pErgIf->Restart();
  } catch (const CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to load software.", MB_ICONSTOP);
    // On a USB adapter the port is closed and opened again after a lost connection, so that the
    // user can retry from the same dialog.
    if (g_usbAdapterPort) {
      g_pComm->Close();
      if (g_pComm->Open()) AfxMessageBox(L"Commport reset, try again", MB_ICONSTOP);
    }
  }
}

// The mask has no .trk files, because those are made by OnUpload. A false result leaves the tree
// as it is.
void CUpmSoftware::OnInstall() {
  const CString key = ToCString(deviceKey);
  const CString mask = key + L"*.s19;" + key + L"*.bin;" + key + L"*.fsp";
  if (!moduleloader::InstallLibraryFiles(
          this, L"s19;bin;fsp", mask, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY))
    return;
  FillSoftwareTree();
}

void CUpmSoftware::OnDelete() {
  const CString selected = SelectedVersion();
  const std::string path = SelectedPath();
  if (selected.IsEmpty() || path.empty()) {
    AfxMessageBox(L"Please select a software version to delete.");
    return;
  }
  // Shapes the text of the question only, "10.2 Upload" becoming "102UPLOAD"; the file to delete
  // comes from path.
  CString s = selected;
  s.Remove(L' ');
  s.Remove(L'.');
  s.MakeUpper();
  if (AfxMessageBox(ToCString(deviceKey) + L" Software Version " + s + L" will be DELETED.\nAre you sure?",
                    MB_YESNO | MB_ICONSTOP) != IDYES)
    return;
  moduleloader::DeleteLibraryFile(path);
  FillSoftwareTree();
}

// Reads the software out of the module into a .trk file in the module's library folder, named from
// the key and the version shown as current. Without a version there is no name to save under, so
// it stops.
void CUpmSoftware::OnUpload() {
  CString shown;
  GetDlgItemText(IDC_UPM_CURRENT, shown);
  if (shown.IsEmpty()) {
    AfxMessageBox(L"A version of software does not appear to be loaded.\nUpload is aborted!");
    return;
  }
  CString digits = shown;
  digits.Remove(L' ');
  const std::string part = modulelibrary::UploadNamePart(FromCString(digits));
  const std::string folder = JoinFolder(g_ProgramFolder, "\\Model" + deviceKey + "\\");
  if (part.empty()) {
    // A version text that is no file name part is refused as a file that
    // cannot be made.
    digits.Remove(L'.');
    AfxMessageBox(ToCString("Failed to create " + deviceKey + FromCString(digits) + ".trk"));
    return;
  }
  // CreateDirectoryA makes only the last level of a path, so the program folder must already
  // exist.
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryA(folder.c_str(), nullptr);
  CUpload().UploadModuleSoftware(folder + deviceKey + part + ".trk");
  FillSoftwareTree();
}

void CUpmSoftware::OnHelpButton() { ShowHelpTopic(upmsoftware::HelpTopic(deviceKey)); }
