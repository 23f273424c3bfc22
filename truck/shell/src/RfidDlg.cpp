#include "truck/shell/RfidDlg.h"

#include <windows.h>

#include <fstream>
#include <sstream>

#include "truck/CanChannel.h"
#include "truck/Comm.h"
#include "truck/LinkGlobals.h"
#include "truck/LoadImage.h"
#include <w32/paths.h>

#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

BEGIN_MESSAGE_MAP(CRfidDlg, CDialog)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_RFID_LOAD, &CRfidDlg::OnLoad)
ON_BN_CLICKED(IDC_RFID_INSTALL, &CRfidDlg::OnInstall)
ON_BN_CLICKED(IDC_RFID_DELETE, &CRfidDlg::OnDelete)
ON_BN_CLICKED(IDC_RFID_AUTOTUNE, &CRfidDlg::OnAutotune)
ON_NOTIFY(TVN_SELCHANGED, IDC_RFID_TREE, &CRfidDlg::OnSelChangedTree)
END_MESSAGE_MAP()

CRfidDlg::CRfidDlg(CWnd* pParent) : CDialog(IDD_RFID, pParent) {
  m_images.Create(IDB_FLASH_TREE, 16, 1, RGB(0, 0, 0));
  m_images.Add(static_cast<HICON>(nullptr));
}

CRfidDlg::~CRfidDlg() {
  // A CommErr is swallowed here because an exception leaving a destructor would end the program.
  try {
    if (g_pComm) g_pComm->Close();
  } catch (const CComm::CommErr&) {
  }
}

void CRfidDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_RFID_TREE, m_tree);
}

BOOL CRfidDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  CloseCanChannel();
  if (!g_pComm->Open()) {
    EndDialog(0);
    return TRUE;
  }
  g_pComm->SetParity(CComm::PARITY_NONE);
  g_pComm->SetBaudRate(115200);
  m_tree.SetImageList(&m_images, TVSIL_NORMAL);
  FillTree();
  // The 1 ms timer puts off the first version query until messages are dispatched again, so the
  // wait for an answer does not hold up OnInitDialog.
  SetTimer(1, 1, nullptr);
  return TRUE;
}

void CRfidDlg::OnTimer(UINT_PTR id) {
  if (id != 1) return;
  KillTimer(1);
  if (m_firstTick) {
    m_firstTick = false;
    ReadVersion();
  }
  SetTimer(1, 10000, nullptr);
}

void CRfidDlg::SendCommand(const std::string& command) {
  const std::string line = command + "\n\r";
  g_pComm->Write(line.data(), static_cast<int>(line.size()));
}

std::string CRfidDlg::ReadAnswer(int count) {
  std::string buffer(static_cast<std::size_t>(count), '\0');
  const int got = g_pComm->Read(buffer.data(), count, false);
  buffer.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return buffer;
}

std::string CRfidDlg::VersionOf(const std::string& answer) {
  const auto colon = answer.find(':');
  // Skips the colon and the character after it: "ver: 1.20" followed by a carriage return has its
  // colon at 3, starts at 5 and yields "1.20". Without a colon the text starts at index 1, and the
  // clamp below keeps substr from throwing on an empty answer.
  std::size_t start = colon == std::string::npos ? 1 : colon + 2;
  if (start > answer.size()) start = answer.size();
  const auto end = answer.find('\r', start);
  return answer.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

void CRfidDlg::ReadVersion() {
  SendCommand("version");
  const std::string version = VersionOf(ReadAnswer(60));
  const bool good = version.find("Syntax") == std::string::npos && version.size() > 3;
  SetDlgItemText(IDC_RFID_VERSION, good ? ToCString(version) : CString(L"???"));
}

// Reads bytes until text has come in one unbroken run. maxReads limits successful and empty reads
// together; with emptyLimit the 21st empty read ends the wait early, and empty reads are counted
// over the whole wait, not in a row. The text must not be empty.
bool CRfidDlg::WaitForText(const std::string& text, int maxReads, bool emptyLimit) {
  std::size_t matched = 0;
  int empty = 0;
  for (int i = 0; i < maxReads; ++i) {
    std::uint8_t b = 0;
    if (!g_pComm->ReadByte(&b, false)) {
      if (emptyLimit && ++empty >= 21) return false;
      continue;
    }
    matched = b == static_cast<std::uint8_t>(text[matched]) ? matched + 1 : 0;
    if (matched == text.size()) return true;
  }
  return false;
}

void CRfidDlg::FillTree() {
  m_tree.DeleteAllItems();
  const std::string folder = LibraryFolder(g_ProgramFolder, "\\ModelRFID");
  if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  const std::string folderName = folder.substr(folder.find_last_of("\\/") + 1);
  HTREEITEM root = m_tree.InsertItem(ToCString(folderName), 0, 1, TVI_ROOT, TVI_LAST);
  WIN32_FIND_DATAA data;
  // The search pattern comes from the last four characters of the folder name: ModelRFID gives
  // RFID*.hex. The name must therefore have at least four characters.
  HANDLE h =
      FindFirstFileA(JoinFolder(folder, "\\" + folderName.substr(folderName.size() - 4) + "*.hex").c_str(), &data);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name.size() >= 4) name.resize(name.size() - 4);
      m_tree.InsertItem(ToCString(name), 2, 2, root, TVI_FIRST);
    } while (FindNextFileA(h, &data));
    FindClose(h);
  }
  m_tree.SelectItem(root);
  m_tree.Expand(root, TVE_EXPAND);
}

void CRfidDlg::OnSelChangedTree(NMHDR* pNMHDR, LRESULT* pResult) {
  auto* tree = reinterpret_cast<NMTREEVIEW*>(pNMHDR);
  HTREEITEM item = tree->itemNew.hItem;
  HTREEITEM parent = item ? m_tree.GetParentItem(item) : nullptr;
  CString shown;
  m_selectedFile.Empty();
  if (item && parent) {
    const CString text = m_tree.GetItemText(item);
    m_selectedFile = L"\\" + text;
    m_selectedFolder = m_tree.GetItemText(parent);
    // Drops the four-character prefix, so RFID120 is shown as 120. OnLoad and OnDelete take an
    // empty field as no selection, which is also what selecting the root leaves.
    shown = text.Mid(4);
  }
  SetDlgItemText(IDC_RFID_SELECTED, shown);
  *pResult = 0;
}

void CRfidDlg::OnInstall() {
  const CString mask = CString(L"RFID*") + L"hex";
  const CString filter = L"Firmware Files (" + mask + L")|" + mask + L"||";
  CInstallDlg dlg(TRUE, L"hex", mask, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST,
                  filter);
  if (dlg.DoModal() != IDOK) return;
  dlg.InstallSoftware();
  FillTree();
}

void CRfidDlg::OnDelete() {
  CString shown;
  GetDlgItemText(IDC_RFID_SELECTED, shown);
  if (shown.IsEmpty()) {
    AfxMessageBox(L"Please select a software version", MB_OK | MB_ICONERROR);
    return;
  }
  if (AfxMessageBox(L"Delete Version RFID" + shown, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const std::string path =
      JoinFolder(g_ProgramFolder, "\\" + FromCString(m_selectedFolder) + FromCString(m_selectedFile) + ".hex");
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // DeleteFile refuses a read-only file, so that attribute is taken off first.
  if (attributes != INVALID_FILE_ATTRIBUTES)
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_OK | MB_ICONERROR);
  FillTree();
}

bool CRfidDlg::Download(const std::string& path) {
  char resolved[4096];
  const std::string local = W32ResolvePathA(path.c_str(), resolved, sizeof resolved) ? std::string(resolved) : path;
  // The module's load file, read by the bounded reader (a load file's bound).
  std::string content;
  if (const FileRead read = ReadUserFile(local, LoadFile::kMaxLength, content);
      read.fault == FileRead::Fault::kTooLarge) {
    AfxMessageBox(ToCString(read.Text(path)), MB_ICONSTOP);
    return false;
  }
  CProgressDlg progress(TRUE);
  progress.Create();
  progress.SetWindowText(L"Beginning load process ");
  progress.SetStatus(L"Beginning load process. This may take a few minutes.");
  progress.SetRange32(0, static_cast<int>(content.size()));
  progress.SetStep(1);
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char c : line) {
      g_pComm->WriteByte(static_cast<std::uint8_t>(c));
      LinkSleep(2);
      progress.StepIt();
    }
    g_pComm->WriteByte('\n');
    LinkSleep(2);
    g_pComm->WriteByte('\r');
    LinkSleep(5);
    // Two more steps for the line ending: a line of 43 characters plus CR and LF takes 45 bytes of
    // the content and 45 steps, so the bar keeps to its range.
    progress.StepIt();
    progress.StepIt();
    // The module must answer a line with '.' before the next one is sent; silence or another
    // character ends the transfer.
    std::uint8_t answer = 0;
    if (!g_pComm->ReadByte(&answer, false) || answer != '.') {
      const CString received = answer ? CString(static_cast<wchar_t>(answer)) : CString();
      AfxMessageBox(L"File Download Failed. Receved message: " + received);
      progress.DestroyWindow();
      return false;
    }
  }
  progress.DestroyWindow();
  return true;
}

void CRfidDlg::OnLoad() {
  CString shown;
  GetDlgItemText(IDC_RFID_SELECTED, shown);
  if (shown.IsEmpty()) {
    AfxMessageBox(L"Please select a software version", MB_OK | MB_ICONERROR);
    return;
  }
  {
    CProgressDlg preparing(FALSE);
    preparing.Create();
    preparing.SetWindowText(L"Preparing");
    preparing.SetStatus(L"Preparing the RFID for loading. This may take a few minutes.");
    SendCommand("weeprom 3ff fe");
    LinkSleep(30);
    SendCommand("restart");
    LinkSleep(30);
    // The load runs at 9600 baud after the restart, so the port changes over, and bytes received
    // before that are dropped ahead of the wait for the module's prompt.
    g_pComm->SetBaudRate(9600);
    g_pComm->Purge(PURGE_RXCLEAR);
    WaitForText("downl...", 100, true);
    preparing.DestroyWindow();
  }
  const std::string path =
      JoinFolder(g_ProgramFolder, "\\" + FromCString(m_selectedFolder) + FromCString(m_selectedFile) + ".hex");
  if (Download(path)) {
    WaitForText("restarting!", 1000, false);
    g_pComm->SetBaudRate(115200);
    LinkSleep(5000);
    // Leftover restart text has to go, since SetThresholds accepts nothing but an exact CR LF as
    // its answer.
    g_pComm->Purge(PURGE_TXCLEAR | PURGE_RXCLEAR);
    CProgressDlg tuning(FALSE);
    tuning.Create();
    tuning.SetWindowText(L"Tuning");
    tuning.SetStatus(L"Tuning the RFID. This may take a few minutes.");
    // Tuning runs with the thresholds already set, and CheckTuning needs the value that Tune left
    // in m_tuned; a failed step stops the chain.
    if (SetThresholds() && Tune()) CheckTuning();
    tuning.DestroyWindow();
  }
  ReadVersion();
}

bool CRfidDlg::SetThresholds() {
  SendCommand("set_detect_threshold 28 10");
  const std::string answer = ReadAnswer(60);
  if (answer == "\r\n") return true;
  AfxMessageBox(ToCString("Error: " + answer));
  return false;
}

bool CRfidDlg::Tune() {
  SendCommand("autotune 1");
  const std::string answer = ReadAnswer(60);
  const auto at = answer.find("t:");
  // The tuned value is the two characters after "t:"; a shorter answer has none.
  if (at == std::string::npos || at + 4 > answer.size()) {
    AfxMessageBox(ToCString("Error: " + answer));
    return false;
  }
  m_tuned = answer.substr(at + 2, 2);
  return true;
}

// Takes up to two characters after the first, second and last blank: "1: 35 28 10" gives 35, 28
// and 10. A missing blank gives an empty string, which then fails the comparison in CheckTuning.
CRfidDlg::TuningValues CRfidDlg::ParseCheck(const std::string& answer) {
  auto two = [&](std::size_t blank) {
    return blank == std::string::npos || blank + 1 >= answer.size() ? std::string() : answer.substr(blank + 1, 2);
  };
  const auto first = answer.find(' ');
  const auto second = first == std::string::npos ? std::string::npos : answer.find(' ', first + 1);
  return {two(first), two(second), two(answer.find_last_of(' '))};
}

void CRfidDlg::CheckTuning() {
  SendCommand("reeprom 1 3");
  const TuningValues v = ParseCheck(ReadAnswer(60));
  // 28 and 10 repeat the arguments of the command in SetThresholds; a change there has to be made
  // here and in the message below as well.
  if (v.t == m_tuned && v.x == "28" && v.y == "10") {
    AfxMessageBox(L"AutoTune Complete. Values succesfully saved to device.");
    return;
  }
  AfxMessageBox(ToCString("AutoTune failed. Results do not match expected values.\n\nExpected t: " + m_tuned +
                          "\nActual t: " + v.t + "\n\nExpected x threshold: 28\nActual x threshold: " + v.x +
                          "\n\nExpected y threshold: 10\nActual y threshold: " + v.y));
}

void CRfidDlg::OnAutotune() {
  // The thresholds are not sent here, so CheckTuning succeeds only if the device already holds 28
  // and 10.
  if (Tune())
    CheckTuning();
  else
    AfxMessageBox(L"Autotune process failed.");
}
