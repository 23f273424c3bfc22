#include "truck/modules/ModuleLibrary.h"

#include <afxdlgs.h>
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/LoadImage.h"
#include "truck/UsbLink.h"
#include "truck/modules/ModuleLoaderDlg.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"
#include "truck/ui/Upload.h"

const LibraryMember CAdvanceDlg::kMember{"ADV",
                                         "ModelADV",
                                         ".s37",
                                         "LUP",
                                         5,
                                         "ADV Software Version ",
                                         "ADV Software Version ",
                                         true,
                                         L"ADV*.s37;ADV*.fsp",
                                         L"*s37;*fsp",
                                         IDC_ADV_VERSION,
                                         IDC_ADV_SELECTED,
                                         IDC_ADV_TREE,
                                         IDC_ADV_LOAD,
                                         IDC_ADV_INSTALL,
                                         IDC_ADV_DELETE,
                                         IDC_ADV_UPLOAD};
// "LPU" lists packages before uploads, where the ADV table's "LUP" does the opposite;
// FillSoftwareTree builds its groups in this order.
const LibraryMember CApm0ZaP::kMember{"VLAPM",
                                      "ModelVLAPM",
                                      ".s37",
                                      "LPU",
                                      5,
                                      "VLAPM Software Version ",
                                      "VLAPM Software Version ",
                                      true,
                                      L"VLAPM*.s37;VLAPM*.fsp",
                                      L"s37;fsp",
                                      IDC_ADV_VERSION,
                                      IDC_ADV_SELECTED,
                                      IDC_ADV_TREE,
                                      IDC_VLAPM_LOAD,
                                      IDC_VLAPM_INSTALL,
                                      IDC_ADV_DELETE,
                                      IDC_VLAPM_UPLOAD};
const LibraryMember CQuaybox::kMember{"QUAYBOX",
                                      "ModelQUAYBOX",
                                      ".s37",
                                      "LPU",
                                      7,
                                      "Quaybox Software Version ",
                                      "QUAYBOX Software Version ",
                                      false,
                                      L"QUAYBOX*.s37;QUAYBOX*.fsp",
                                      L"s37;fsp",
                                      IDC_QUAYBOX_VERSION,
                                      IDC_QUAYBOX_SELECTED,
                                      IDC_QUAYBOX_TREE,
                                      IDC_QUAYBOX_LOAD,
                                      IDC_QUAYBOX_INSTALL,
                                      IDC_QUAYBOX_DELETE,
                                      IDC_QUAYBOX_UPLOAD};

namespace modulelibrary {

using moduleloader::Lower;

// Returns an empty text when the name lacks the extension of its kind. With key "ADV" and pointed
// entries, "ADV0123.s37" becomes "01.23", "ADV0123.trk" becomes "01.23 Upload" and "ADV0123.fsp"
// becomes "0123pkg". Only the file name is lowered for the comparison, so a member's loadExtension
// must be in lower case.
std::wstring EntryText(const LibraryMember& member, char kind, const std::string& fileName) {
  const std::string extension = kind == 'L' ? member.loadExtension : kind == 'U' ? ".trk" : ".fsp";
  const char* suffix = kind == 'U' ? " Upload" : kind == 'P' ? "pkg" : "";
  if (fileName.size() < extension.size() || Lower(fileName.substr(fileName.size() - extension.size())) != extension)
    return {};
  // Every occurrence of the extension goes, in either spelling.
  std::string text = fileName;
  // The search runs on a lowered copy and the erase on the original, which works because both have
  // the same length. "ADV.s37x.s37" is reduced to "ADVx".
  for (std::size_t at; (at = Lower(text).find(extension)) != std::string::npos;) text.erase(at, extension.size());
  if (member.pointedEntries) {
    // The key is removed by its length, without a comparison; the mask built in FillSoftwareTree
    // is what asks for names starting with it.
    text.erase(0, std::min(text.size(), std::strlen(member.key)));
    if (kind != 'P' && text.size() >= 2) text.insert(2, ".");
  }
  return ToCString(text + suffix).GetString();
}

std::string UploadNamePart(const std::string& version) {
  std::string part;
  for (char c : version) {
    if (c == '.') continue;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return {};
    part += c;
  }
  return part;
}

}  // namespace modulelibrary

namespace {

bool EndsWithNoCase(const CString& text, const wchar_t* tail) {
  const int n = int(std::wcslen(tail));
  if (text.GetLength() < n) return false;
  CString end = text.Right(n), t = tail;
  return end.CompareNoCase(t) == 0;
}

int Ask(const CString& text, UINT style) { return AfxMessageBox(text, style); }

}  // namespace

// ------------------------------------------------------------------ section

CModuleLibrary::CModuleLibrary(CDialog& owner, const LibraryMember& member) : m_owner(owner), m_member(member) {}

CModuleLibrary::~CModuleLibrary() = default;

void CModuleLibrary::Exchange(CDataExchange* pDX) { DDX_Control(pDX, m_member.tree, m_tree); }

// Returns false for an id that is not one of the four buttons, so that the owning dialog can go on
// to handle it.
bool CModuleLibrary::OnCommand(UINT id) {
  if (id == UINT(m_member.load))
    OnLoad();
  else if (id == UINT(m_member.install))
    OnInstall();
  else if (id == UINT(m_member.del))
    OnDelete();
  else if (id == UINT(m_member.upload))
    OnUpload();
  else
    return false;
  return true;
}

bool CModuleLibrary::OnNotify(NMHDR* nm, LRESULT* result) {
  if (nm->idFrom != UINT_PTR(m_member.tree) || nm->code != TVN_SELCHANGED) return false;
  OnSelChanged();
  *result = 0;
  return true;
}

void CModuleLibrary::ReadModuleVersion() {
  // Table entry 0 names the marker word, entry 1 the version text.
  std::string text = "??.? ";
  std::uint16_t marker = 0xFFFF;
  try {
    marker = g_pErgIf->ReadWord(g_pErgIf->m_infoWordAddress);
  } catch (const CComm::CommErr&) {
    AfxMessageBox(L"Communications Error, Unable to read version", MB_ICONERROR);
  }
  if (marker != 0xFFFF) {
    text.clear();
    for (int i = 0; i < 5; ++i) {
      const std::uint8_t b = g_pErgIf->ReadByte(std::uint16_t(g_pErgIf->m_moduleInfoBase + i));
      if (b == 0) break;
      text += char(b);
    }
  }
  m_versionText = ToCString(text);
  if (m_member.upperCase) m_versionText.MakeUpper();
}

void CModuleLibrary::ShowVersion() {
  m_owner.SetDlgItemText(m_member.versionBox, m_versionText);
  // Paints the box at once, since callers may go on to sleep or talk to the module before messages
  // are handled again.
  if (CWnd* box = m_owner.GetDlgItem(m_member.versionBox)) box->UpdateWindow();
  Sleep(1);
}

namespace {
struct KindRule {
  const LibraryMember* member;
  char kind;
};
// Callback for FillLibraryTree: the context pointer is the KindRule stored with the group, which
// brings back the member and kind that a plain function cannot capture.
std::wstring KindEntry(const std::string& file, const void* context) {
  const auto* rule = static_cast<const KindRule*>(context);
  return modulelibrary::EntryText(*rule->member, rule->kind, file);
}
}  // namespace

void CModuleLibrary::FillSoftwareTree() {
  // Filled completely before the next loop takes the address of its elements. Adding a rule after
  // that could move the vector's storage and leave the groups with dangling contexts.
  std::vector<KindRule> rules;
  for (const char* k = m_member.kinds; *k; ++k) rules.push_back({&m_member, *k});
  std::vector<moduleloader::LibraryGroup> groups;
  for (const KindRule& rule : rules) {
    const std::string extension = rule.kind == 'L' ? m_member.loadExtension : rule.kind == 'U' ? ".trk" : ".fsp";
    groups.push_back({std::string(m_member.key) + "*" + extension, KindEntry, &rule});
  }
  std::string found;
  moduleloader::FillLibraryTree(m_tree, LibraryFolder(g_ProgramFolder, std::string("\\") + m_member.folder), groups,
                                &m_entryFiles, &found);
  // If no folder name comes back, the previous one is kept.
  if (!found.empty()) m_folderName = found;
  // Emptying the box drops the old choice, so OnLoad and OnDelete do not act on an entry from
  // before the refill.
  m_owner.SetDlgItemText(m_member.selectedBox, L"");
  m_owner.Invalidate();
}

void CModuleLibrary::ShowTree() {
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  m_tree.ShowWindow(SW_SHOW);
}

// Only an item with a parent counts as a software entry. Its text goes to the selected box and its
// parent's text becomes m_folderName, from which SelectedFile builds the path. A top-level item
// clears the box, which makes OnLoad return without doing anything.
void CModuleLibrary::OnSelChanged() {
  HTREEITEM item = m_tree.GetSelectedItem();
  HTREEITEM parent = item ? m_tree.GetParentItem(item) : nullptr;
  if (parent) {
    m_owner.SetDlgItemText(m_member.selectedBox, m_tree.GetItemText(item));
    m_folderName = FromCString(m_tree.GetItemText(parent));
  } else {
    m_owner.SetDlgItemText(m_member.selectedBox, L"");
  }
}

// Each entry keeps the real name of its file, so that a name the entry rule
// cannot turn back ("ADV.s37x.s37") still loads and deletes its own file.
std::string CModuleLibrary::SelectedFile() const {
  const std::string file = moduleloader::SelectedLibraryFile(const_cast<CTreeCtrl&>(m_tree), m_entryFiles);
  if (file.empty()) return {};
  return JoinFolder(LibraryFolder(g_ProgramFolder, "\\" + m_folderName), "\\" + file);
}

bool CModuleLibrary::IsUploadEntry(const CString& entry) { return EndsWithNoCase(entry, L" Upload"); }

bool CModuleLibrary::IsPackageEntry(const CString& entry) {
  return !IsUploadEntry(entry) && EndsWithNoCase(entry, L"pkg");
}

void CModuleLibrary::LoadPackage(const std::string& path) {
  CTivaProcess loader;
  MemFile stream;
  // A nonzero result from LoadPackageFile is treated as failure.
  if (loader.LoadPackageFile(path, stream)) AfxMessageBox(moduleloader::kPackageNotLoaded);
}

void CModuleLibrary::OnLoad() {
  CString entry;
  m_owner.GetDlgItemText(m_member.selectedBox, entry);
  const std::string path = SelectedFile();
  if (entry.IsEmpty() || path.empty()) return;
  // A load callback replaces the rest of this method: the question, the error handling and
  // afterLoad are then its own concern.
  if (load) {
    load(entry, path);
    return;
  }
  const CString version = entry.Mid(std::min(m_member.versionSkip, entry.GetLength()));
  const CString question = ToCString(m_member.loadQuestion) + version + L" will be Loaded.\nAre you sure?";
  // Packages take their own path, without the question above and without afterLoad below.
  if (IsPackageEntry(entry)) {
    LoadPackage(path);
    return;
  }
  try {
    if (Ask(question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      if (IsUploadEntry(entry)) {
        // Program mode once the upload copy is read and checked.
        CUpload upload;
        upload.beforeChange = [] { g_pErgIf->EnterProgramMode(); };
        upload.LoadVmFile(path, FromCString(version));
      } else if (!g_pErgIf->LoadFile(path, FromCString(version))) {
        AfxMessageBox(L"Unable to load truck software.", MB_ICONERROR);
      }
    }
  } catch (const CComm::CommErr&) {
    if (connectFailure) connectFailure();
  }
  // This step runs even if the user answered No or the load failed. It has its own try block
  // because it talks to the module again and can lose the connection separately.
  try {
    if (afterLoad) afterLoad();
  } catch (const CComm::CommErr&) {
    if (connectFailure) connectFailure();
  }
}

void CModuleLibrary::OnInstall() {
  const CString mask = m_member.installMask;
  if (!moduleloader::InstallLibraryFiles(nullptr, m_member.defaultExtension, mask, 0x1604)) return;
  FillSoftwareTree();
}

// Deletes the selected file after two confirmations; anything but Yes to either leaves it alone.
// The tree is then filled again so that its entries match the folder.
void CModuleLibrary::OnDelete() {
  CString entry;
  m_owner.GetDlgItemText(m_member.selectedBox, entry);
  const std::string path = SelectedFile();
  if (entry.IsEmpty() || path.empty()) {
    AfxMessageBox(L"Please select a Software Version to delete.");
    return;
  }
  CString shown = entry;
  // Capitals come first because Replace is case-sensitive and the member keys are written in
  // capitals.
  shown.MakeUpper();
  shown.Replace(ToCString(m_member.key), L"");
  if (Ask(ToCString(m_member.deleteQuestion) + shown + L" will be DELETED.\nAre you sure?", MB_YESNO | MB_ICONERROR) !=
      IDYES)
    return;
  if (Ask(L"DELETE Software Version " + shown + L"?", MB_YESNO | MB_ICONERROR) != IDYES) return;
  moduleloader::DeleteLibraryFile(path);
  FillSoftwareTree();
}

// Takes the version from the dialog's box and builds the file name from it: with key "ADV",
// "01.23" gives "ADV0123.trk". EntryText turns that name back into "01.23 Upload" when entries are
// pointed. The refill and afterUpload also run when the name was refused.
void CModuleLibrary::OnUpload() {
  CString version;
  m_owner.GetDlgItemText(m_member.versionBox, version);
  if (version.IsEmpty()) {
    AfxMessageBox(L"A version of software does not appear to be loaded.\nUpload is aborted!");
    return;
  }
  const std::string part = modulelibrary::UploadNamePart(FromCString(version));
  const std::string fileName = std::string(m_member.key) + part + ".trk";
  const std::string folder = JoinFolder(g_ProgramFolder, std::string("\\") + m_member.folder + "\\");
  try {
    if (part.empty()) {
      // A version text that is no file name part (an unreadable version,
      // a separator) is refused as a file that cannot be made.
      std::string asked = FromCString(version);
      asked.erase(std::remove(asked.begin(), asked.end(), '.'), asked.end());
      AfxMessageBox(ToCString("Failed to create " + std::string(m_member.key) + asked + ".trk"));
    } else if (upload) {
      upload(FromCString(version), folder, fileName);
    } else {
      // Program mode must be entered before the upload starts; the afterUpload callback set by
      // CModuleLibraryDlg leaves it again.
      g_pErgIf->EnterProgramMode();
      CUpload().UploadSoftwareUsb(FromCString(version), folder, fileName);
    }
    FillSoftwareTree();
    if (afterUpload) afterUpload();
  } catch (const CComm::CommErr&) {
    if (connectFailure) connectFailure();
  }
}

// ------------------------------------------------------------------- dialog

CModuleLibraryDlg::CModuleLibraryDlg(UINT templateId, const LibraryMember& member, CWnd* parent)
    : CDialog(templateId, parent), m_library(*this, member) {
  RegisterModuleResources();
  m_library.connectFailure = [this] { ShowConnectFailure(); };
  // m_quaybox is read when the callback runs, not here, because CQuaybox sets it only after this
  // base constructor has finished. A Quaybox has its version read before it leaves program mode
  // and is then just pinged. Other modules leave program mode first, then are connected and read
  // afresh.
  m_library.afterLoad = [this] {
    if (m_quaybox) {
      m_library.ReadModuleVersion();
      m_library.ShowVersion();
      if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
      Sleep(1000);
      g_pErgIf->PingUsbLink();
      return;
    }
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
    Sleep(100);
    ConnectModule();
    RefreshModule();
  };
  m_library.afterUpload = [this] {
    if (g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink->ExitProgramMode();
    Sleep(1000);
    if (m_quaybox)
      g_pErgIf->PingUsbLink();
    else
      ConnectModule();
  };
}

// Except for a Quaybox, the dialog gives up the shared USB link here. Clearing the pointer matters
// because OnInitDialog creates a new link only when it is null. A Quaybox dialog leaves the link
// in place for later users.
CModuleLibraryDlg::~CModuleLibraryDlg() {
  if (!m_quaybox && g_pErgIf && g_pErgIf->m_pUsbLink) {
    delete g_pErgIf->m_pUsbLink;
    g_pErgIf->m_pUsbLink = nullptr;
  }
}

void CModuleLibraryDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  m_library.Exchange(pDX);
}

BOOL CModuleLibraryDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
  // The library section gets the click first, then the help button; what neither takes goes to
  // CDialog. An m_helpId of 0 means that the dialog has no help button.
  if (HIWORD(wParam) == BN_CLICKED && m_library.OnCommand(LOWORD(wParam))) return TRUE;
  if (HIWORD(wParam) == BN_CLICKED && m_helpId != 0 && LOWORD(wParam) == m_helpId) {
    ShowHelpTopic(m_helpTopic);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CModuleLibraryDlg::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (m_library.OnNotify(reinterpret_cast<NMHDR*>(lParam), pResult)) return TRUE;
  return CDialog::OnNotify(wParam, lParam, pResult);
}

void CModuleLibraryDlg::ShowConnectFailure() {
  AfxMessageBox(L"Unable to connect.\nCheck cable connections\nRe-Key truck ");
  EndDialog(0);
}

// Pings first, so a module that already answers gets no wake-up. Otherwise up to five rounds send
// the wake-up bytes at 19200 baud, wait m_wakeUpWaitMs, return to 115200 and ping again. A failed
// round asks whether to go on, and Cancel ends the loop with false.
bool CModuleLibraryDlg::ConnectModule() {
  CProgressDlg progress(FALSE);
  progress.Create(nullptr);
  progress.SetStatus(CString(L"Connecting to ") + m_connectingName + L" and acquiring version...");
  progress.SetWindowText(CString(L"Connecting to ") + m_connectingName + L"...");
  bool connected = g_pErgIf->PingUsbLink();
  for (int round = 0; round < 5 && !connected; ++round) {
    static const std::uint8_t kWakeUp[6] = {0x28, 0x29, 0xFF, 0x28, 0x29, 0xFF};
    bool written = false;
    try {
      g_pComm->SetBaudRate(19200);
      written = g_pComm->Write(kWakeUp, 6, false);
    } catch (const CComm::CommErr&) {
      written = false;
    }
    // Without a complete write there is nothing to wait for, so the round goes straight to the
    // question.
    if (written) {
      Sleep(m_wakeUpWaitMs);
      g_pComm->SetBaudRate(115200);
      connected = g_pErgIf->PingUsbLink();
    }
    if (!connected && AfxMessageBox(L"Communications Failure...Try Again?", MB_OKCANCEL) == IDCANCEL) break;
  }
  progress.DestroyWindow();
  return connected;
}

// The address table is read before the version, and the version before ShowVersion, which only
// displays the stored text. The result is true on each normal return; communication errors leave
// as CommErr, so callers need a handler.
bool CModuleLibraryDlg::RefreshModule() {
  g_pErgIf->ReadAddressTable();
  m_library.ReadModuleVersion();
  m_library.FillSoftwareTree();
  m_library.ShowTree();
  m_library.ShowVersion();
  return true;
}

BOOL CModuleLibraryDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_tree to its control. The tree cannot be
  // filled before that.
  CDialog::OnInitDialog();
  g_commType = CommType::kModule;
  std::unique_ptr<CProgressDlg> progress;
  // Only the Quaybox path needs a progress window here, since ConnectModule opens its own for the
  // others.
  if (m_quaybox) {
    progress = std::make_unique<CProgressDlg>(FALSE);
    progress->Create(nullptr);
    progress->SetStatus(L"Connecting to Quaybox and acquiring version...");
    progress->SetWindowText(L"Connecting to Quaybox...");
  }
  if (!g_pErgIf->m_pUsbLink) g_pErgIf->m_pUsbLink = new CUsbLink;
  // With no port chosen, the dialog closes before g_pComm is used.
  if (g_commPortName.empty()) {
    if (progress) progress->DestroyWindow();
    EndDialog(0);
    return FALSE;
  }
  try {
    g_pComm->SetBaudRate(115200);
    if (m_quaybox) {
      g_pErgIf->PingUsbLink();  // its answer is not used: the address table decides
      if (!g_pErgIf->ReadAddressTable()) throw CComm::CommErr();
      m_library.ReadModuleVersion();
      m_library.FillSoftwareTree();
      m_library.ShowTree();
      m_library.ShowVersion();
    } else {
      // A false result is turned into a CommErr so that refused and broken connections share the
      // handler below, which removes the progress window before showing the message.
      if (!ConnectModule()) throw CComm::CommErr();
      if (!g_pErgIf->ReadAddressTable() || !RefreshModule()) throw CComm::CommErr();
    }
  } catch (const CComm::CommErr&) {
    if (progress) progress->DestroyWindow();
    ShowConnectFailure();
    return TRUE;
  }
  if (progress) progress->DestroyWindow();
  return TRUE;
}

void CModuleLibraryDlg::OnOK() {
  // Program mode has to be left while the link still exists, as the destructor deletes it. A
  // CommErr is swallowed so that the dialog can close even when the module no longer answers.
  if (!m_quaybox && g_pErgIf->m_pUsbLink) {
    try {
      g_pErgIf->m_pUsbLink->ExitProgramMode();
    } catch (const CComm::CommErr&) {
    }
  }
  CDialog::OnOK();
}

// Cancel closes the dialog too, so it needs the same exit from program mode as OnOK.
void CModuleLibraryDlg::OnCancel() {
  if (!m_quaybox && g_pErgIf->m_pUsbLink) {
    try {
      g_pErgIf->m_pUsbLink->ExitProgramMode();
    } catch (const CComm::CommErr&) {
    }
  }
  CDialog::OnCancel();
}

CAdvanceDlg::CAdvanceDlg(CWnd* parent) : CModuleLibraryDlg(IDD_ADVANCE, kMember, parent) {}

CApm0ZaP::CApm0ZaP(CWnd* parent) : CModuleLibraryDlg(IDD_APM0ZAP, kMember, parent) {
  m_connectingName = L"VLAPM";
  m_helpId = IDC_ADV_HELP;
  m_helpTopic = 29;
}

CQuaybox::CQuaybox(CWnd* parent) : CModuleLibraryDlg(IDD_QUAYBOX, kMember, parent) {
  // Selects the Quaybox branches of the base class: the address table, not the ping, decides
  // whether the module is connected, and the USB link outlives the dialog.
  m_quaybox = true;
  m_connectingName = L"Quaybox";
  m_helpId = IDC_QUAYBOX_HELP;
  m_helpTopic = 36;
}
