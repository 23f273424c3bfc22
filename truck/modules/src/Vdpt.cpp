#include "truck/modules/Vdpt.h"

#include <windows.h>

#include <algorithm>

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/Upload.h"

// Initialized by position, so the values must keep the order in which LibraryMember declares its
// fields.
const LibraryMember CVdpt::kMember{"VDPT",
                                   "ModelVDPT",
                                   ".s19",
                                   "LPU",
                                   4,
                                   "VDPT Software Version ",
                                   "VDPT Software Version ",
                                   false,
                                   L"VDPT*.s19;VDPT*.fsp",
                                   L"s19;fsp",
                                   IDC_VDPT_VERSION,
                                   IDC_VDPT_SELECTED,
                                   IDC_VDPT_TREE,
                                   IDC_VDPT_LOAD,
                                   IDC_VDPT_INSTALL,
                                   IDC_VDPT_DELETE,
                                   IDC_VDPT_UPLOAD};

namespace {
// The board's version: a marker word (0xFFFF: none), a page value copied to
// the address in table entry 26, and the word naming the text.
constexpr std::uint16_t kMarker = 0x418A, kPageValue = 0x419A, kTextAddress = 0x4192;
}  // namespace

// The callbacks capture this, which holds because m_library is a member and ends with the dialog.
// An upload first puts the board in its boot loader, and afterUpload brings it back to its
// program.
CVdpt::CVdpt(CWnd* parent) : CDialog(IDD_VDPT, parent), m_library(*this, kMember) {
  RegisterModuleResources();
  m_library.load = [this](const CString& entry, const std::string& path) { Load(entry, path); };
  m_library.upload = [this](const std::string& version, const std::string& folder, const std::string& fileName) {
    g_pErgIf->ResetToBootLoader();
    CUpload().UploadSoftware(version, folder, fileName);
  };
  m_library.afterUpload = [] { g_pErgIf->Restart(); };
  m_library.connectFailure = [this] { ShowConnectFailure(); };
}

// Closes the port only if this dialog opened it; a start refused for a USB port leaves the port
// alone.
CVdpt::~CVdpt() {
  if (m_portOpened && g_pComm) g_pComm->Close();
}

void CVdpt::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  m_library.Exchange(pDX);
}

// The library gets each click first, and what it does not handle goes on to the help button and
// then to the base class.
BOOL CVdpt::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HIWORD(wParam) == BN_CLICKED && m_library.OnCommand(LOWORD(wParam))) return TRUE;
  if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) == IDC_VDPT_HELP) {
    CWaitCursor wait;
    ShowHelpTopic(32);
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

BOOL CVdpt::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  if (m_library.OnNotify(reinterpret_cast<NMHDR*>(lParam), pResult)) return TRUE;
  return CDialog::OnNotify(wParam, lParam, pResult);
}

void CVdpt::ShowConnectFailure() {
  AfxMessageBox(L"Unable to connect.\nCheck cable connections\nRe-Key truck ");
  EndDialog(0);
}

BOOL CVdpt::OnInitDialog() {
  CDialog::OnInitDialog();
  if (g_usbAdapterPort) {
    AfxMessageBox(
        L"Select a non USB port from the Communications Menu for VDPT communications.\nYou may change back to USB "
        L"when finished VDPT programming");
    EndDialog(0);
    return TRUE;
  }
  CProgressDlg progress(FALSE);
  progress.Create(nullptr);
  progress.SetStatus(L"Connecting to VDPT and acquiring version...");
  progress.SetWindowText(L"Connecting to VDPT...");
  // Set before Open, so that the port is opened with this link type already selected.
  g_commType = CommType::kS12Vm;
  if (!g_pComm->Open()) {
    progress.DestroyWindow();
    EndDialog(0);
    return TRUE;
  }
  // Noted as soon as the port is open, so the destructor closes it even if connecting fails below.
  m_portOpened = true;
  try {
    g_pComm->SetBaudRate(115200);
    // A false result at 115200 leads to a second try at 7200. A second false is thrown as CommErr
    // so that both kinds of failure end in the same handler.
    if (!g_pErgIf->ReadAddressTable()) {
      g_pComm->SetBaudRate(7200);
      if (!g_pErgIf->ReadAddressTable()) throw CComm::CommErr();
    }
    ReadModuleVersion();
  } catch (const CComm::CommErr&) {
    // The progress window goes first, so it does not stay up behind the message box.
    progress.DestroyWindow();
    ShowConnectFailure();
    return TRUE;
  }
  m_library.FillSoftwareTree();
  m_library.ShowTree();
  m_library.ShowVersion();
  progress.DestroyWindow();
  return TRUE;
}

// Needs the address table to have been read, since the page select address comes from it.
void CVdpt::ReadModuleVersion() {
  // Set first, so a board without a marker, or a read that throws, leaves question marks instead
  // of an old version.
  m_library.m_versionText = L"????";
  if (g_pErgIf->ReadWord(kMarker) == 0xFFFF) return;
  const std::uint8_t page = g_pErgIf->ReadByte(kPageValue);
  // The page must be selected before the text is read through its address.
  g_pErgIf->WriteByte(g_pErgIf->m_pageSelectAddress, page);
  const std::uint16_t text = g_pErgIf->ReadWord(kTextAddress);
  std::string version;
  // At most eight characters; a zero byte ends the text sooner.
  for (int i = 0; i < 8; ++i) {
    const std::uint8_t b = g_pErgIf->ReadByte(std::uint16_t(text + i));
    if (b == 0) break;
    version += char(b);
  }
  m_library.m_versionText = ToCString(version);
}

// Order of a load: reset to the boot loader, ask, program, restart, read the new version.
void CVdpt::Load(const CString& entry, const std::string& path) {
  // Skips the first four characters; an entry of four or fewer gives an empty version.
  const CString version = entry.Mid(std::min(4, entry.GetLength()));
  // A package is only read and checked: the board stays in its program (a
  // reset into the boot loader would leave it there, with no restart after).
  if (CModuleLibrary::IsPackageEntry(entry)) {
    m_library.LoadPackage(path);
    return;
  }
  try {
    // A failed reset is ignored here: the question still follows, and a dead link shows itself in
    // the programming or restart below.
    g_pErgIf->ResetToBootLoader();
  } catch (const CComm::CommErr&) {
  }
  const CString question = L"VDPT Software Version " + version + L" will be Loaded.\nAre you sure?";
  try {
    if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
      if (CModuleLibrary::IsUploadEntry(entry))
        CUpload().ProgramVmFile(path, FromCString(version));
      else if (!g_pErgIf->LoadFile(path, FromCString(version)))
        AfxMessageBox(L"Unable to load truck software.", MB_ICONERROR);
    }
  } catch (const CComm::CommErr&) {
    AfxMessageBox(L"Connection lost:\nUnable to load truck software.", MB_ICONERROR);
  }
  try {
    // Runs after a No or a failed load too, because the board was already reset into its boot
    // loader before the question.
    g_pErgIf->Restart();
    ReadModuleVersion();
    m_library.ShowVersion();
  } catch (const CComm::CommErr&) {
    ShowConnectFailure();
  }
}
