/*
 * Lets the operator pick software files and copies each into the library folder that its name
 * calls for. The constructor prepares the file dialog and its name buffer; after the dialog
 * closes, InstallSoftware walks the selection. For each file, TargetFolder tests the extension,
 * derives a device key from the name and chooses a model folder, the development folder or the
 * library root. The working directory found at construction is restored after the installation and
 * again on destruction.
 */
#include "truck/ui/InstallDlg.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "truck/ui/ShellGlobals.h"

namespace {

std::wstring g_installInitialDir = L"c:\\";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

constexpr const char* kKnownKeys[] = {"VDPT", "APM00", "APM01", "QUAYBOX", "BMS",  "APMFC",    "Moskin", "IPM", "VLAPM",
                                      "RTLS", "SCC",   "ADV",   "BWM",     "3BSM", "TOLLMARK", "IFM",    "UPM", "RFID"};
constexpr const char* kLoadExtensions[] = {"S19", "HEX", "CBF", "H86", "S37", "BIN", "EPF",
                                           "UCF", "ZIP", "FSP", "BSL", "SWU", "XML", "XSD"};

}  // namespace

CString SystemErrorText(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return L"The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND:
      return L"The system cannot find the path specified.";
    case ERROR_ACCESS_DENIED:
      return L"Access is denied.";
    default: {
      CString text;
      text.Format(L"System error %lu.", static_cast<unsigned long>(code));
      return text;
    }
  }
}

CInstallDlg::CInstallDlg(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd* pParentWnd)
    : CFileDialog(bOpenFileDialog, lpszDefExt, lpszFileName, dwFlags, lpszFilter, pParentWnd, 0, FALSE),
      m_nameBuffer(kNameBufferSize, L'\0') {
  char dir[MAX_PATH + 1] = {};
  // An unreadable directory, or one of 180 characters or more, leaves m_savedDirectory empty, and
  // both restore steps are then skipped.
  if (GetCurrentDirectoryA(sizeof dir, dir) > 0 && std::char_traits<char>::length(dir) < 180)
    m_savedDirectory = ToCString(dir);
  m_ofn.lpstrTitle = L"Select Software File to Install";
  m_ofn.nFilterIndex = 1;
  m_ofn.Flags |= OFN_NOCHANGEDIR;
  m_ofn.lpstrInitialDir = g_installInitialDir.c_str();
  // The dialog writes the selected paths here and InstallSoftware reads them back through
  // GetNextPathName, so the buffer must not be resized or moved in between.
  m_ofn.lpstrFile = m_nameBuffer.data();
  m_ofn.nMaxFile = kNameBufferSize;
}

CInstallDlg::~CInstallDlg() {
  if (!m_savedDirectory.IsEmpty()) SetCurrentDirectoryA(FromCString(m_savedDirectory).c_str());
}

BOOL CInstallDlg::OnInitDialog() {
  CFileDialog::OnInitDialog();
  SetControlText(IDOK, L"&Install");
  HideControl(edt1);
  HideControl(stc3);
  return TRUE;
}

// Starts from the first four characters in upper case and lets later rules replace them, so their
// order matters. "2C40_V12" gives "2C40", "bsm7" gives "APM00", and "APM01_3" gives "APM01", since
// APM names take five characters, in the name's own case.
std::string CInstallDlg::DeviceKey(const std::string& baseName) {
  std::string key = Upper(baseName.substr(0, 4));
  if (StartsWith(key, "APM")) key = baseName.substr(0, 5);
  if (StartsWith(key, "BSM")) key = "APM00";
  if (StartsWith(key, "QUA")) key = "QUAYBOX";
  if (StartsWith(key, "UPM")) key = "UPM";
  if (StartsWith(Upper(baseName), "MOSKIN")) key = "Moskin";
  if (StartsWith(key, "IPM")) key = "IPM";
  // A BMS name becomes the plain key only if BMC, BMU or LIBUI follows at the fifth character:
  // "BMS_BMC2" gives "BMS", while "BMS_X" keeps "BMS_", which is not a known key.
  if (StartsWith(key, "BMS")) {
    const std::string rest = baseName.size() > 4 ? baseName.substr(4) : std::string();
    if (StartsWith(rest, "BMC") || StartsWith(rest, "BMU") || StartsWith(rest, "LIBUI")) key = "BMS";
  }
  if (StartsWith(key, "VLAP")) key = "VLAPM";
  if (StartsWith(key, "RTLS")) key = "RTLS";
  if (StartsWith(key, "SCC")) key = "SCC";
  if (StartsWith(key, "ADV")) key = "ADV";
  if (StartsWith(key, "BWM")) key = "BWM";
  if (StartsWith(key, "3BSM")) key = "3BSM";
  if (StartsWith(key, "TOLL")) key = "TOLLMARK";
  if (StartsWith(key, "IFM")) key = "IFM";
  if (StartsWith(key, "RFID")) key = "RFID";
  return key;
}

// A key made up of hex digits counts as a model number, so "2C40" needs no table entry; other keys
// are compared with the table without regard to case.
bool CInstallDlg::IsRecognisedKey(const std::string& key) {
  if (std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
    return true;
  return std::any_of(std::begin(kKnownKeys), std::end(kKnownKeys),
                     [&](const char* k) { return Upper(key) == Upper(k); });
}

bool CInstallDlg::IsLoadFileExtension(const std::string& fileName) {
  const std::string ext = Upper(fileName.size() >= 3 ? fileName.substr(fileName.size() - 3) : fileName);
  return std::any_of(std::begin(kLoadExtensions), std::end(kLoadExtensions), [&](const char* e) { return ext == e; });
}

// For example "2C40_V12.S19" goes to the folder Model2C40 and "readme.zip" to Development, while
// "notes.txt" stays in the root, because its last three characters are not a load extension.
std::string CInstallDlg::TargetFolder(const std::string& root, const std::string& fileName) {
  if (!IsLoadFileExtension(fileName)) return root;
  const auto dot = fileName.find_last_of('.');
  const std::string base = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string key = DeviceKey(base);
  return LibraryFolder(root, IsRecognisedKey(key) ? "\\Model" + key : std::string("\\Development"));
}

void CInstallDlg::InstallSoftware() {
  CString summary;
  POSITION pos = GetStartPosition();
  while (pos) {
    const std::string path = FromCString(GetNextPathName(pos));
    const auto cut = path.find_last_of("\\/");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string folder = TargetFolder(g_ProgramFolder, name);
    const std::string destination = JoinFolder(folder, "\\" + name);
    const CString wname = ToCString(name);
    // A folder that had to be created cannot hold the file yet, so the overwrite question is
    // skipped. A failed creation shows up as the error of the copy below.
    if (GetFileAttributesA(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
      CreateDirectoryA(folder.c_str(), nullptr);
    } else if (GetFileAttributesA(destination.c_str()) != INVALID_FILE_ATTRIBUTES) {
      if (AfxMessageBox(L"File " + wname + L" already exists. Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        continue;
      // CopyFile refuses to overwrite a read-only or hidden file, so the attributes are cleared
      // once the operator has agreed.
      SetFileAttributesA(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    CWaitCursor wait;
    // The copy goes to a new file that replaces the old one only when whole.
    if (CopyFileA(path.c_str(), destination.c_str(), FALSE)) {
      summary += L"File " + wname + L" installed to " + ToCString(folder) + L".\n\n";
    } else {
      // Fetched first, since the message box and the string work could change the thread's last
      // error.
      const DWORD error = GetLastError();
      AfxMessageBox(SystemErrorText(error), MB_OK | MB_ICONINFORMATION);
      summary += L"File " + wname + L" NOT installed";
    }
  }
  if (!m_savedDirectory.IsEmpty()) SetCurrentDirectoryA(FromCString(m_savedDirectory).c_str());
  if (!summary.IsEmpty()) AfxMessageBox(summary, MB_OK | MB_ICONINFORMATION);
  // The selection is used up. Pointer and size are set again because they must match the buffer's
  // new storage.
  m_nameBuffer.assign(1, L'\0');
  m_ofn.lpstrFile = m_nameBuffer.data();
  m_ofn.nMaxFile = 1;
}
