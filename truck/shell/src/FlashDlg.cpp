#include "truck/shell/FlashDlg.h"

#include <windows.h>

#include "truck/LinkGlobals.h"

#include "truck/shell/FlashRules.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/Upload.h"
#include "truck/ui/resource.h"

namespace {

// A folder such as "model7C14" yields its model "7C14"; text of four characters or fewer comes
// back whole.
std::string Last4(const std::string& s) { return s.size() > 4 ? s.substr(s.size() - 4) : s; }

// Cuts at the last dot only, so "a.b.s19" keeps "a.b".
std::string WithoutExtension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

BEGIN_MESSAGE_MAP(CFlashDlg, CDialog)
ON_BN_CLICKED(IDC_FLASH_LOAD, &CFlashDlg::OnLoadSoftware)
ON_BN_CLICKED(IDC_FLASH_INSTALL, &CFlashDlg::OnInstallSoftware)
ON_BN_CLICKED(IDC_FLASH_DELETE, &CFlashDlg::OnDeleteSoftware)
ON_BN_CLICKED(IDC_FLASH_UPLOAD, &CFlashDlg::OnUploadSoftware)
ON_BN_CLICKED(IDC_FLASH_EXIT, &CFlashDlg::OnExit)
ON_BN_CLICKED(IDC_FLASH_MODEL_LIST, &CFlashDlg::OnViewModelList)
ON_BN_CLICKED(IDC_FLASH_HELP, &CFlashDlg::OnHelp)
ON_WM_HELPINFO()
ON_WM_CTLCOLOR()
ON_NOTIFY(TVN_SELCHANGED, IDC_FLASH_TREE, &CFlashDlg::OnSelChangedTree)
ON_NOTIFY(TVN_GETINFOTIP, IDC_FLASH_TREE, &CFlashDlg::OnGetInfoTipTree)
END_MESSAGE_MAP()

CFlashDlg::CFlashDlg(const CString& truckFilePattern, FlashDlgOwner* owner, CWnd* pParent)
    : CDialog(IDD_FLASH, pParent), m_owner(owner), m_truckFilePattern(truckFilePattern) {
  m_images.Create(IDB_FLASH_TREE, 16, 1, RGB(0, 0, 0));
}

void CFlashDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_FLASH_CURRENT, m_currentVersion);
  DDX_Control(pDX, IDC_FLASH_TREE, m_tree);
  DDX_Control(pDX, IDC_FLASH_DESCRIPTION, m_description);
}

BOOL CFlashDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_tree and m_description to their controls,
  // so it must come before either member is used.
  CDialog::OnInitDialog();
  m_truckModel = m_truckFilePattern.Left(4);
  m_description.SetWindowText(L"");
  m_folderMask = JoinFolder(g_ProgramFolder, "\\model????");
  // Version items use image 2, which shows nothing.
  m_images.Add(static_cast<HICON>(nullptr));
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  m_tree.ShowWindow(SW_SHOW);
  ListAllModels(true);
  return TRUE;
}

// Folders become root items and their files become children; the other handlers rely on this,
// telling a version from a folder by whether it has a parent. With clear false, the new items are
// added to those already in the tree.
void CFlashDlg::ListAllModels(bool clear) {
  if (clear) m_tree.DeleteAllItems();
  int count = 0;
  HTREEITEM matching = nullptr;
  const std::string model = FromCString(m_truckModel);
  const char kind = m_owner ? m_owner->SoftwareKind() : '0';
  const std::string truckPrefix = m_owner ? m_owner->SoftwarePrefix() : "VM ";
  ForEachFileMatch(m_folderMask, [&](const std::string& folderName) {
    // Keeps the index into m_folders below kMaxFolders.
    if (count >= kMaxFolders) return false;
    HTREEITEM folder = m_tree.InsertItem(ToCString(folderName), 0, 1, TVI_ROOT, TVI_LAST);
    if (Last4(folderName) == model) matching = folder;
    m_folders[count] = folder;
    // A kind of '?' acts as a one-character wildcard in the patterns below: "7C14?*.s19" finds
    // both "7C140086.s19" and "7C141086.s19", and label() then decides by the fifth character of
    // the name.
    const std::string base = Last4(folderName) + kind;
    const std::string dir = JoinFolder(g_ProgramFolder, "\\" + folderName + "\\");
    // Prefix of a file: the truck's, or by the file's own kind when the truck's is unknown.
    auto label = [&](const std::string& name, bool anyKind, std::string& out) {
      std::string prefix = truckPrefix;
      if (kind == '?') {
        // Files of kind '1' get a label only where anyKind is true, which is the .s19 pass; the
        // other two passes leave them out.
        const char fileKind = name.size() > 4 ? name[4] : ' ';
        if (fileKind == '0')
          prefix = "VM ";
        else if (fileKind == '1' && anyKind)
          prefix = "CM ";
        else
          return false;
      }
      const auto dot = name.find('.');
      // The minor part is one character in names of up to twelve characters and runs up to the dot
      // in longer ones. "7C140086.s19" gives "VM 08.6"; "7C1400861.s19" has its dot at 9, so two
      // characters are taken and the label ends in "08.61".
      const std::size_t minorLength = name.size() > 12 && dot != std::string::npos && dot > 7 ? dot - 7 : 1;
      // Names too short to hold both version parts are left out, which also keeps the substr
      // positions in range.
      if (name.size() < 7 + minorLength) return false;
      out = prefix + name.substr(5, 2) + "." + name.substr(7, minorLength);
      return true;
    };
    // Each .s19 file goes to the top of its folder, so these appear in the reverse of the order
    // found, with the .trk and .fsp entries below them.
    ForEachFileMatch(dir + base + "*.s19", [&](const std::string& name) {
      std::string text;
      if (label(name, true, text)) m_tree.InsertItem(ToCString(text), 2, 2, folder, TVI_FIRST);
      return true;
    });
    // The " UpLoad" ending is what makes LabelToFile choose .trk again, as " Pkg" does for .fsp.
    ForEachFileMatch(dir + base + "*.trk", [&](const std::string& name) {
      std::string text;
      if (label(name, false, text)) m_tree.InsertItem(ToCString(text + " UpLoad"), 2, 2, folder, TVI_LAST);
      return true;
    });
    ForEachFileMatch(dir + base + "*.fsp", [&](const std::string& name) {
      std::string text;
      if (label(name, false, text)) m_tree.InsertItem(ToCString(text + " Pkg"), 2, 2, folder, TVI_LAST);
      return true;
    });
    ++count;
    return true;
  });
  const std::string development = JoinFolder(g_ProgramFolder, "\\development");
  if (GetFileAttributesA(development.c_str()) != INVALID_FILE_ATTRIBUTES && count < kMaxFolders) {
    HTREEITEM folder = m_tree.InsertItem(L"development", 0, 1, TVI_ROOT, TVI_LAST);
    ForEachFileMatch(JoinFolder(development, "\\*.s19"), [&](const std::string& name) {
      // These labels are the bare file names, since LabelToFile rebuilds a development file from
      // its label without decoding a version.
      m_tree.InsertItem(ToCString(WithoutExtension(name)), 2, 2, folder, TVI_FIRST);
      return true;
    });
    ForEachFileMatch(JoinFolder(development, "\\*.fsp"), [&](const std::string& name) {
      m_tree.InsertItem(ToCString(WithoutExtension(name) + " Pkg"), 2, 2, folder, TVI_FIRST);
      return true;
    });
    // A development folder takes over the selection even when a model folder matched the truck.
    matching = folder;
  }
  if (matching) {
    m_tree.SelectItem(matching);
    m_tree.Expand(matching, TVE_EXPAND);
  }
  GetDlgItem(IDC_FLASH_DELETE)->EnableWindow(TRUE);
  GetDlgItem(IDC_FLASH_LOAD)->EnableWindow(TRUE);
  Invalidate();
}

void CFlashDlg::OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult) {
  auto* tree = reinterpret_cast<NMTREEVIEW*>(pNMHDR);
  // Cleared first so that selecting a folder leaves no file behind for OnDeleteSoftware to act on.
  m_selectedFile.Empty();
  HTREEITEM item = tree->itemNew.hItem;
  HTREEITEM parent = item ? m_tree.GetParentItem(item) : nullptr;
  CString label;
  if (item && parent) {
    label = m_tree.GetItemText(item);
    m_selectedFolder = m_tree.GetItemText(parent);
    const std::string prefix = m_owner ? m_owner->SoftwarePrefix() : "VM ";
    // For example, "VM 08.6 UpLoad" under "model7C14" gives the file "\7C140086.trk" and the
    // version "086".
    const auto file = flashrules::LabelToFile(FromCString(label), FromCString(m_selectedFolder), prefix);
    m_selectedFile = ToCString(file.fileName);
    m_selectedVersion = ToCString(file.version);
  }
  // For a folder the label is still empty, and OnLoadSoftware reads this field to detect that no
  // version is chosen.
  SetDlgItemText(IDC_FLASH_SELECTED, label);
  *pResult = 0;
}

// Returns 1 when the selection may be loaded and 2 after showing a refusal. The downgrade rule
// runs only if the version rules raise no objection, so the user sees one message at most.
int CFlashDlg::CheckRules() {
  const std::string model = FromCString(m_truckModel), version = FromCString(m_selectedVersion);
  std::string refusal = flashrules::CheckVersionRules(model, version, g_flashSize, FromCString(m_selectedFolder));
  if (refusal.empty())
    refusal = flashrules::CheckNoDowngradeRule(model, g_flashSize, FromCString(m_currentVersion), version);
  if (refusal.empty()) return 1;
  AfxMessageBox(ToCString(refusal), MB_OK | MB_ICONSTOP);
  return 2;
}

void CFlashDlg::OnLoadSoftware() {
  CString label;
  GetDlgItemText(IDC_FLASH_SELECTED, label);
  if (label.IsEmpty()) {
    AfxMessageBox(L"Please select a software version", MB_OK | MB_ICONSTOP);
    return;
  }
  m_softwareKind = label[0] == L'C' ? '1' : '0';
  if (CheckRules() == 1) {
    // Set before the dialog ends so the request is in place when DoModal returns; a refused
    // version leaves the dialog open for another choice.
    m_programRequest = 1;
    EndDialog(IDOK);
  }
}

void CFlashDlg::OnInstallSoftware() {
  const CString pattern = L"*.s19;*.fsp";
  const CString filter = L"Firmware Files (" + pattern + L")|" + pattern + L"||";
  CInstallDlg dlg(TRUE, nullptr, pattern, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, filter);
  if (dlg.DoModal() != IDOK) return;
  dlg.InstallSoftware();
  m_folderMask = JoinFolder(g_ProgramFolder, "\\model????");
  ListAllModels(true);
  Invalidate();
}

void CFlashDlg::OnDeleteSoftware() {
  if (m_selectedFile.IsEmpty()) {
    AfxMessageBox(L"Please select a Software Version to delete.");
    return;
  }
  if (AfxMessageBox(L"Truck Software Version " + m_selectedVersion + L" will be DELETED.\nAre you sure?",
                    MB_YESNO | MB_ICONSTOP) != IDYES ||
      AfxMessageBox(L"DELETE Software Version " + m_selectedVersion + L"?", MB_YESNO | MB_ICONSTOP) != IDYES)
    return;
  // m_selectedFile already starts with a backslash, so the parts join as "\model7C14" and
  // "\7C140086.s19".
  const std::string path =
      JoinFolder(g_ProgramFolder, "\\" + FromCString(m_selectedFolder) + FromCString(m_selectedFile));
  // DeleteFile fails on a read-only file, so that attribute is removed first, and only after both
  // questions were answered with yes.
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_OK | MB_ICONSTOP);
  ListAllModels(true);
  Invalidate();
}

bool UploadPresentSoftware(const std::string& truckModel, char kind, const std::string& currentVersion) {
  // Stops before a name is built, because SafeNamePart would drop the '?' and leave the name
  // without its kind character.
  if (kind == '?') {
    AfxMessageBox(L"Truck software is not a valid version\nUnable to upload");
    return false;
  }
  // Model "7C14", kind '0' and version "VM 08.6" give "7C140086.trk", a name ListAllModels can
  // show as "VM 08.6 UpLoad" once the tree is rebuilt.
  const std::string name = flashrules::UploadFileName(truckModel, kind, currentVersion);
  const std::string folder = JoinFolder(LibraryFolder(g_ProgramFolder, "\\Model" + truckModel), "\\");
  CUpload upload;
  return upload.UploadSoftware(currentVersion, folder, name);
}

void CFlashDlg::OnUploadSoftware() {
  UploadPresentSoftware(FromCString(m_truckModel), m_owner ? m_owner->SoftwareKind() : '0',
                        FromCString(m_currentVersion));
  ListAllModels(true);
  Invalidate();
}

void CFlashDlg::OnExit() {
  m_programRequest = 0;
  EndDialog(IDCANCEL);
}

void CFlashDlg::OnViewModelList() { ShowSoftwareTable(); }

void CFlashDlg::OnHelp() { ShowHelpTopic(24); }

BOOL CFlashDlg::OnHelpInfo(HELPINFO*) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, 11);
  return TRUE;
}

// Uses the tip request to fill the description control instead of the tip text. A version takes
// its folder's name for the lookup, so hovering over either shows the same description.
void CFlashDlg::OnGetInfoTipTree(NMHDR* pNMHDR, LRESULT* pResult) {
  auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(pNMHDR);
  HTREEITEM parent = m_tree.GetParentItem(tip->hItem);
  CString text = m_tree.GetItemText(parent ? parent : tip->hItem);
  text.MakeUpper();
  const std::string description = truck::softwareModelDescription(FromCString(text));
  m_description.SetWindowText(description.empty() ? CString(L"") : ToCString(description));
  *pResult = 0;
}

HBRUSH CFlashDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
  HBRUSH brush = CDialog::OnCtlColor(pDC, pWnd, nCtlColor);
  // Set after the base call so the base handler cannot replace the colour; the brush is passed on
  // unchanged.
  if (nCtlColor == CTLCOLOR_STATIC && pWnd->GetDlgCtrlID() == IDC_FLASH_DESCRIPTION) pDC->SetTextColor(RGB(0, 0, 255));
  return brush;
}
