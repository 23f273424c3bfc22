/*
 * Reads the camera's software version, lists the firmware files on disk as a tree, and installs,
 * deletes or loads them. A load fetches the stored extrinsics from the daemon, reads and checks
 * the image, takes the camera through recovery mode, flash and productive mode, and then writes
 * the extrinsics back. The tree's selection handler leaves the folder and entry names in two
 * members, from which load and delete build the file path. The progress windows hang on two global
 * pointers because the flash callback is a plain function without access to the dialog.
 */
#include <truck/camera/IFMDlg.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>

#include <ifm3d/camera.h>
#include <ifm3d/swupdater.h>
#include <nlohmann/json.hpp>
#include "tkm/client.h"
#include "tkm/err.h"
#include "tkm/records.h"
#include "truck/DeviceImage.h"
#include "truck/LoadImage.h"
#include <truck/camera/CameraEndpoint.h>
#include <truck/camera/CameraJson.h>
#include <truck/camera/IFMCalibrationDlg.h>
#include <truck/camera/IFMConfigDlg.h>
#include <truck/tables/globals.h>
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/TivaProcess.h"

CProgressDlg* g_pLoadProgress = nullptr;
CProgressDlg* g_pCameraProgress = nullptr;

namespace {

constexpr UINT_PTR kTimer = 1;

// The window is made on the heap and belongs to the caller, who must hand the pointer to
// CloseProgress.
CProgressDlg* OpenProgress(CWnd* owner, BOOL bar, const wchar_t* caption, const wchar_t* status) {
  auto* dlg = new CProgressDlg(bar);
  dlg->Create(owner);
  dlg->SetWindowText(caption);
  dlg->SetStatus(status);
  return dlg;
}

// Takes the pointer by reference, so the global is null again once its window is gone;
// OnFirmwareProgress relies on that test.
void CloseProgress(CProgressDlg*& dlg) {
  delete dlg;
  dlg = nullptr;
}

CString Text(const std::string& s) { return ToCString(s); }

bool EndsWith(const CString& s, const wchar_t* tail) {
  const int n = static_cast<int>(wcslen(tail));
  return s.GetLength() >= n && s.Right(n) == tail;
}

}  // namespace

void OnFirmwareProgress(float fraction, const std::string&) {
  if (g_pLoadProgress) g_pLoadProgress->SetPos(static_cast<int>(fraction * 100.0));
}

BEGIN_MESSAGE_MAP(CIFMDlg, CDialog)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_NOTIFY(TVN_SELCHANGED, IDC_IFM_VERSIONS, &CIFMDlg::OnVersionTreeSelChanged)
ON_BN_CLICKED(IDC_IFM_LOAD, &CIFMDlg::OnLoadVersion)
ON_BN_CLICKED(IDC_IFM_INSTALL, &CIFMDlg::OnInstallVersion)
ON_BN_CLICKED(IDC_IFM_DELETE, &CIFMDlg::OnDeleteVersion)
ON_BN_CLICKED(IDC_IFM_EXIT, &CIFMDlg::OnExit)
ON_BN_CLICKED(IDC_IFM_CALIBRATE, &CIFMDlg::OnCalibrateCamera)
ON_BN_CLICKED(IDC_IFM_CONFIGURATION, &CIFMDlg::OnConfiguration)
END_MESSAGE_MAP()

CIFMDlg::CIFMDlg(CWnd* pParent) : CDialog(IDD_IFM, pParent), m_pTivaProcess(new CTivaProcess) {
  RegisterCameraResources();
}

CIFMDlg::~CIFMDlg() {
  delete m_pTivaProcess;
  m_camera.reset();
}

void CIFMDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_IFM_VERSIONS, m_versionTree);
  DDX_Control(pDX, IDC_IFM_DEVICES, m_deviceList);
}

BOOL CIFMDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_deviceList.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  m_deviceList.InsertColumn(0, L"Device", LVCFMT_LEFT, 150);
  m_deviceList.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 130);  // 100 cuts its heading
  m_deviceList.InsertItem(0, L"Camera Module");
  // The list's one row is the device that install and delete work for.
  m_nSelectedDevice = 0;
  try {
    // If this throws, m_camera stays null and the dialog still opens; the first timer tick then
    // fails in ReadCameraVersion and closes it.
    m_camera = ifm3d::Camera::MakeShared(ifm3d::DEFAULT_IP, ifm3d::DEFAULT_XMLRPC_PORT, ifm3d::DEFAULT_PASSWORD);
  } catch (const std::exception& e) {
    AfxMessageBox(Text(e.what()));
  }
  InitVersionTree();
  // The camera is first asked from the timer, so that this handler returns and the window can
  // appear before a slow answer.
  SetTimer(kTimer, 1, nullptr);
  Sleep(20);
  return TRUE;
}

void CIFMDlg::InitVersionTree() {
  RefreshVersionTree();
  m_versionTree.SetImageList(&m_imageList, TVSIL_NORMAL);
  m_versionTree.ShowWindow(SW_SHOW);
}

// Rebuilds the tree from disk. Its item texts are shortened file names, and OnLoadVersion and
// OnDeleteVersion turn them back into paths, so a change to the naming here must be made there
// too.
void CIFMDlg::RefreshVersionTree() {
  m_versionTree.DeleteAllItems();
  HTREEITEM last = nullptr;
  WIN32_FIND_DATAA data{};
  // The pattern has no wildcard, so it matches the folder ModelIFM itself. That becomes the root
  // item, and the files go one level below it.
  HANDLE folders = FindFirstFileA(JoinFolder(g_ProgramFolder, "\\ModelIFM").c_str(), &data);
  if (folders != INVALID_HANDLE_VALUE) {
    int count = 0;
    do {
      const std::string name = data.cFileName;
      HTREEITEM folder = m_versionTree.InsertItem(Text(name), 0, 1, TVI_ROOT, TVI_LAST);
      last = folder;
      WIN32_FIND_DATAA f{};
      HANDLE h = FindFirstFileA(JoinFolder(g_ProgramFolder, "\\" + name + "\\IFM*.swu").c_str(), &f);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          std::string entry = f.cFileName;
          // "IFM_1.swu" is shown as "IFM_1"; the load and delete handlers append the extension
          // again.
          if (const auto at = entry.find(".swu"); at != std::string::npos) entry.erase(at, 4);
          // Each entry goes in at the top, so the files stand in the reverse of the order found,
          // with the packages, added later, above the images.
          m_versionTree.InsertItem(Text(entry), 2, 2, folder, TVI_FIRST);
        } while (FindNextFileA(h, &f));
        FindClose(h);
      }
      h = FindFirstFileA(JoinFolder(g_ProgramFolder, "\\" + name + "\\*.fsp").c_str(), &f);
      if (h != INVALID_HANDLE_VALUE) {
        do {
          std::string entry = f.cFileName;
          std::string tail = entry.size() >= 4 ? entry.substr(entry.size() - 4) : entry;
          for (char& c : tail) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
          if (tail == ".fsp")
            for (std::size_t at; (at = entry.find(".fsp")) != std::string::npos;) entry.erase(at, 4);
          // The ending "pkg" marks a package: "IFM_1.fsp" is shown as "IFM_1pkg". The load and
          // delete handlers tell the two file kinds apart by this ending alone.
          m_versionTree.InsertItem(Text(entry + "pkg"), 2, 2, folder, TVI_FIRST);
        } while (FindNextFileA(h, &f));
        FindClose(h);
      }
    } while (++count < 100 && FindNextFileA(folders, &data));
    FindClose(folders);
  }
  if (last) {
    // Selecting the root runs OnVersionTreeSelChanged, which clears the chosen version because the
    // root has no parent. After a refresh the user has to pick a version again.
    m_versionTree.SelectItem(last);
    m_versionTree.Expand(last, TVE_EXPAND);
  }
  Invalidate();
}

bool CIFMDlg::ReadCameraVersion() {
  std::string version = "????";
  if (!m_camera) return false;  // no camera object: nothing can be read
  try {
    // An empty ID means that no session is open, and the cancel call is skipped.
    if (!m_camera->SessionID().empty() && !m_camera->CancelSession()) {
      AfxMessageBox(L"Unable to cancel current session. Please cycle power and try again.");
      return false;
    }
  } catch (const std::exception&) {
    return false;  // the camera does not answer
  }
  try {
    const nlohmann::json doc = m_camera->ToJSON();
    version = CameraSoftwareVersion(doc);
    // Both buttons are enabled only after the version was read, since their dialogs work with a
    // camera that answers.
    if (CWnd* w = GetDlgItem(IDC_IFM_CONFIGURATION)) w->EnableWindow(TRUE);
    if (CWnd* w = GetDlgItem(IDC_IFM_CALIBRATE)) w->EnableWindow(TRUE);
  } catch (const std::exception&) {
    Sleep(20);
  }
  m_deviceList.SetItemText(0, 1, Text(version));
  return true;
}

void CIFMDlg::OnTimer(UINT_PTR nIDEvent) {
  if (nIDEvent != kTimer) {
    CDialog::OnTimer(nIDEvent);
    return;
  }
  // Stopped while the handler works: a message box shown by ReadCameraVersion dispatches messages,
  // and another tick could enter here meanwhile.
  KillTimer(kTimer);
  if (m_bFirstRead) {
    // Only the first tick reads the camera; the later ones, 10000 ms apart, just set the timer
    // again.
    m_bFirstRead = false;
    if (!ReadCameraVersion()) {
      // EndDialog only marks the dialog as finished. It is torn down after this handler returns,
      // so the message can still be shown, and the timer is not set again.
      EndDialog(-2);
      AfxMessageBox(L"Unable to communicate with camera.");
      return;
    }
  }
  SetTimer(kTimer, 10000, nullptr);
}

void CIFMDlg::OnClose() { CDialog::OnClose(); }

void CIFMDlg::OnVersionTreeSelChanged(NMHDR* pNMHDR, LRESULT* pResult) {
  auto* tv = reinterpret_cast<NMTREEVIEW*>(pNMHDR);
  // Emptied first, so that selecting the root leaves no entry from an earlier choice behind.
  m_strVersionEntry.Empty();
  HTREEITEM item = tv->itemNew.hItem;
  HTREEITEM parent = item ? m_versionTree.GetParentItem(item) : nullptr;
  if (parent) {
    const CString text = m_versionTree.GetItemText(item);
    // The backslash is stored with the entry: "ModelIFM" and "\IFM_1" are later joined without a
    // separator.
    m_strVersionEntry = L"\\" + text;
    m_strVersionFolder = m_versionTree.GetItemText(parent);
    SetDlgItemText(IDC_IFM_SELECTED, text);
  } else {
    SetDlgItemText(IDC_IFM_SELECTED, L"");
  }
  *pResult = 0;
}

void CIFMDlg::OnLoadVersion() {
  CString selected;
  GetDlgItemText(IDC_IFM_SELECTED, selected);
  if (selected.IsEmpty()) {
    AfxMessageBox(L"Please select a software version", MB_ICONERROR);
    return;
  }
  // With the program folder C:\Truck, the entry "\IFM_1" loads C:\Truck\ModelIFM\IFM_1.swu, and
  // "\IFM_1pkg" loads IFM_1.fsp from the same folder as a package.
  CString path =
      Text(JoinFolder(g_ProgramFolder, "\\" + FromCString(m_strVersionFolder) + FromCString(m_strVersionEntry)));
  if (EndsWith(m_strVersionEntry, L"pkg")) {
    path.Replace(L"pkg", L"");
    LoadSoftware(path + L".fsp", true);
  } else {
    LoadSoftware(path + L".swu", false);
  }
}

bool CIFMDlg::ReadFirmwareFile(const CString& path, std::vector<unsigned char>& image, std::string& error) {
  return ReadFirmware(path, image, error).has_value();
}

// The file read whole by the bounded reader: a file larger than any camera
// software is not read past that size. The proof that it was read to its
// end, or none with the error.
std::optional<WholeFile> CIFMDlg::ReadFirmware(const CString& path, std::vector<unsigned char>& image,
                                               std::string& error) {
  // The limit is 2^30 bytes, which is 1 GiB. Only a file above it gets a message of its own; other
  // faults are reported as a file that cannot be opened.
  const FileRead read = ReadUserFile(FromCString(path), kMaxImage, image);
  if (!read)
    error = read.fault == FileRead::Fault::kTooLarge ? DeviceImage::FaultText(DeviceImage::Fault::kTooLarge)
                                                     : "unable to open " + FromCString(path);
  return read.whole;
}

// Keeps a fixed order: fetch the extrinsics, read and check the image, update the camera, write
// the extrinsics back. Until the daemon has answered and the user has accepted a missing
// calibration, nothing is changed. Once past that point, fetched extrinsics are written back on
// every path, even if the image was unusable or the flash failed.
void CIFMDlg::LoadSoftware(const CString& path, bool isPackage) {
  g_pLoadProgress =
      OpenProgress(this, FALSE, L"Beginning load process ", L"Beginning load process. This may take a few minutes.");
  std::shared_ptr<tkm::Client> client;
  std::optional<std::array<float, 6>> extrinsics;
  try {
    client = std::make_shared<tkm::Client>(CameraDaemonEndpoint.address, CameraDaemonEndpoint.port);
    // Six values are taken in the order X, Y, Z, Roll, Pitch, Yaw. An empty array leaves
    // extrinsics unset and leads to the question below; another count ends the load.
    const tkm::Array<float> stored = client->GetArray(tkm::kStoredExtrinsicsArray);
    if (!stored.data.empty() && stored.data.size() != 6) {
      // Six values or none: a partial calibration is not written back.
      AfxMessageBox(L"Failed to connect to camera: the stored calibration holds " +
                    Text(std::to_string(stored.data.size())) + L" values instead of 6");
      CloseProgress(g_pLoadProgress);
      return;
    }
    if (stored.data.size() == 6)
      extrinsics = std::array<float, 6>{stored.data[0], stored.data[1], stored.data[2],
                                        stored.data[3], stored.data[4], stored.data[5]};
  } catch (const std::exception& e) {
    AfxMessageBox(L"Failed to connect to camera: " + Text(e.what()));
    CloseProgress(g_pLoadProgress);
    return;
  }
  if (!extrinsics && AfxMessageBox(L"Warning: Calibration information not found. Continuing with the load will require "
                                   L"recalibration.",
                                   MB_OKCANCEL) == IDCANCEL) {
    CloseProgress(g_pLoadProgress);
    return;
  }
  // The extrinsics outlive a failed write-back in a file of their own.
  const std::string keptPath = camerafiles::ExtrinsicsPath();
  // False when there was nothing to keep or the file could not be written. It decides below
  // whether a failed write-back can be retried.
  const bool kept = extrinsics && camerafiles::SaveExtrinsics(keptPath, *extrinsics);

  std::vector<unsigned char> image;
  std::string error;
  bool usable = false;
  if (!isPackage) {
    const std::optional<WholeFile> whole = ReadFirmware(path, image, error);
    usable = whole.has_value();
    // The image is known to be whole before the camera leaves its
    // productive mode.
    DeviceImage checked = DeviceImage::Plain(kMaxImage);
    checked.Append(image.size());
    // The check's fault counts only if the read succeeded, so a file that could not be read keeps
    // its own error text.
    if (const DeviceImage::Fault fault = checked.Check(whole); usable && fault != DeviceImage::Fault::kNone) {
      usable = false;
      error = DeviceImage::FaultText(fault);
    }
  } else {
    MemFile package;
    m_pTivaProcess->LoadPackageFile(FromCString(path), package);
    usable = false;
    error = "Fsp file format not fully supported on this version of veltrane.";
  }
  std::shared_ptr<ifm3d::SWUpdater> updater;
  // Made even for an unusable file, but an error here replaces the text only if the file was good:
  // the user sees the first cause.
  try {
    updater = std::make_shared<ifm3d::SWUpdater>(m_camera,
                                                 std::function<void(float, const std::string&)>(&OnFirmwareProgress));
  } catch (const std::exception& e) {
    if (usable) error = e.what();
    usable = false;
  }
  // Closed here because FlashCameraFirmware opens its own window on the same global pointer, and
  // this one would be lost.
  CloseProgress(g_pLoadProgress);

  if (usable) {
    // Each branch handles the failure of one step, and a step runs only after the one before it
    // succeeded. The last branch is reached with all three done, and it reads the version again so
    // that the list shows the new software.
    if (!EnterRecoveryMode(updater)) {
      AfxMessageBox(L"The camera did not enter recovery mode. The software was not loaded.", MB_ICONERROR);
    } else if (!FlashCameraFirmware(updater, image, path)) {
      // The camera is in recovery mode: it is brought back, or the message
      // says that it stays there.
      if (ReturnToProductive(updater))
        AfxMessageBox(L"The camera software could not be written.\nThe camera was returned to productive mode.",
                      MB_ICONERROR);
      else
        AfxMessageBox(
            L"The camera software could not be written.\nThe camera is still in recovery mode: restart the "
            L"camera before it is used again.",
            MB_ICONERROR);
    } else if (!ReturnToProductive(updater)) {
      AfxMessageBox(L"The camera did not return to productive mode after the load.", MB_ICONERROR);
    } else {
      AfxMessageBox(L"Download Success.");
      ReadCameraVersion();
    }
  } else {
    AfxMessageBox(L"Failed to read file: " + Text(error));
  }

  if (extrinsics) {
    g_pLoadProgress = OpenProgress(this, FALSE, L"Saving Extrinics", L"Saving Extrinics. This may take a few minutes.");
    // The loop ends when the values are refused, when they are saved, when a save fails without a
    // kept file, or when the user declines to retry.
    for (;;) {
      std::string failure;
      bool saved = false;
      // The kept calibration goes back through the pose's gate: a value that
      // is no finite number never becomes the camera's calibration.
      if (const std::string refusal = camerafiles::ExtrinsicsRefusal(*extrinsics); !refusal.empty()) {
        AfxMessageBox(L"Calibration data could not be saved, recalibration required. \n" + Text(refusal), MB_ICONERROR);
        break;
      }
      try {
        // Each attempt makes a new client, so a connection that broke in an earlier attempt is not
        // used again.
        client = std::make_shared<tkm::Client>(CameraDaemonEndpoint.address, CameraDaemonEndpoint.port);
        tkm::SaveExtrinsicsRequest req;
        // The same index order as in the array fetched at the start.
        req.x = (*extrinsics)[0];
        req.y = (*extrinsics)[1];
        req.z = (*extrinsics)[2];
        req.roll = (*extrinsics)[3];
        req.pitch = (*extrinsics)[4];
        req.yaw = (*extrinsics)[5];
        client->SaveExtrinsics(req);
        saved = true;
      } catch (const std::exception& e) {
        failure = e.what();
        Sleep(m_timeouts.savePause);
      }
      if (saved) break;
      CString text = L"Calibration data could not be saved, recalibration required. \n" + Text(failure);
      if (!kept) {
        AfxMessageBox(text);
        break;
      }
      // The kept values are offered for another write-back.
      text += L"\nThe calibration values are kept in " + Text(keptPath) + L"; Retry writes them back.";
      if (AfxMessageBox(text, MB_RETRYCANCEL) != IDRETRY) break;
      // A retry takes the values from the file, and the gate at the top of the loop checks them
      // again. If the file cannot be read, the values in memory are used.
      if (const auto again = camerafiles::LoadExtrinsics(keptPath)) extrinsics = again;
    }
    CloseProgress(g_pLoadProgress);
  }
}

// Asks with -1 first, which returns at once, so a camera already in recovery mode is not rebooted.
// After that it waits up to 500000 ms by default, a little over eight minutes. An exception counts
// as a camera that did not get there.
bool CIFMDlg::EnterRecoveryMode(const std::shared_ptr<ifm3d::SWUpdater>& updater) {
  g_pCameraProgress =
      OpenProgress(this, FALSE, L"Configuring Camera ", L"Starting Recovery mode. This may take a few minutes.");
  bool result = false;
  try {
    if (!updater->WaitForRecovery(-1)) updater->RebootToRecovery();
    result = updater->WaitForRecovery(m_timeouts.recovery);
  } catch (const std::exception&) {
    result = false;
  }
  CloseProgress(g_pCameraProgress);
  return result;
}

// Writes the image and returns whether that succeeded. An exception is shown here and ends as
// false; the caller then tries to bring the camera out of recovery mode. The default limit is
// 1000000 ms, about 17 minutes.
bool CIFMDlg::FlashCameraFirmware(const std::shared_ptr<ifm3d::SWUpdater>& updater,
                                  const std::vector<unsigned char>& image, const CString&) {
  g_pLoadProgress = OpenProgress(this, TRUE, L"Loading Software Version ", L"Loading camera software");
  // The range must stay 0 to 100, because OnFirmwareProgress sets the position in percent.
  g_pLoadProgress->SetRange(0, 100);
  g_pLoadProgress->SetPos(0);
  bool result = false;
  try {
    result = updater->FlashFirmware(image, m_timeouts.flash);
  } catch (const std::exception& e) {
    AfxMessageBox(Text(e.what()));
  }
  CloseProgress(g_pLoadProgress);
  return result;
}

// The counterpart of EnterRecoveryMode, used after a good flash and after a failed one. A camera
// already in productive mode is not rebooted; otherwise the wait is 50000 ms by default.
bool CIFMDlg::ReturnToProductive(const std::shared_ptr<ifm3d::SWUpdater>& updater) {
  g_pCameraProgress = OpenProgress(this, FALSE, L"Configuring Camera ",
                                   L"Camera is currently restarting. This may take a few minutes.");
  bool result = false;
  try {
    if (!updater->WaitForProductive(-1)) updater->RebootToProductive();
    result = updater->WaitForProductive(m_timeouts.productive);
  } catch (const std::exception&) {
    result = false;
  }
  CloseProgress(g_pCameraProgress);
  return result;
}

void CIFMDlg::OnInstallVersion() {
  if (m_nSelectedDevice == -1) {
    AfxMessageBox(L"Please select a device to install software.");
    return;
  }
  const wchar_t* pattern = L"IFM*.swu;IFM*.fsp";
  // MFC's filter form is label, bar, pattern and a closing double bar; the pattern is used in the
  // label as well.
  const CString filter = CString(L"Firmware Files (") + pattern + L")|" + pattern + L"||";
  CInstallDlg dlg(TRUE, L"swu;fsp", pattern, 0x1604, filter, nullptr);
  if (dlg.DoModal() == IDOK) {
    dlg.InstallSoftware();
    RefreshVersionTree();
  }
}

void CIFMDlg::OnDeleteVersion() {
  if (m_nSelectedDevice == -1) {
    AfxMessageBox(L"Please select a device");
    return;
  }
  CString selected;
  GetDlgItemText(IDC_IFM_SELECTED, selected);
  if (selected.IsEmpty()) {
    AfxMessageBox(L"Please select a software version", MB_ICONERROR);
    return;
  }
  CString entry = m_strVersionEntry;
  CString tail = entry.GetLength() >= 3 ? entry.Right(3) : entry;
  tail.MakeLower();
  std::string path;
  // The same mapping as in OnLoadVersion: "\IFM_1pkg" leads to IFM_1.fsp, and an entry without
  // that ending leads to the .swu file.
  if (tail == L"pkg") {
    entry.Replace(L"pkg", L"");
    path = JoinFolder(g_ProgramFolder, "\\" + FromCString(m_strVersionFolder) + FromCString(entry) + ".fsp");
  } else {
    path = JoinFolder(g_ProgramFolder, "\\" + FromCString(m_strVersionFolder) + FromCString(entry) + ".swu");
  }
  if (AfxMessageBox(L"Delete Version " + selected, MB_OKCANCEL | MB_ICONQUESTION) == IDOK) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // DeleteFile refuses a read-only file, so the attribute is cleared first. If the file is gone,
    // its attributes are invalid, this step is skipped and the delete below reports the failure.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!DeleteFileA(path.c_str())) AfxMessageBox(L"Unable to delete file.", MB_ICONERROR);
    // Also done after a failed delete, so that the tree again shows what is on disk.
    RefreshVersionTree();
  }
}

void CIFMDlg::OnExit() { EndDialog(IDOK); }

void CIFMDlg::OnCalibrateCamera() {
  CIFMCalibrationDlg dlg(this);
  dlg.DoModal();
}

void CIFMDlg::OnConfiguration() {
  CIFMConfigDlg dlg(this);
  // Handed over before DoModal, because the dialog reads the camera while it initialises. Both
  // dialogs share the one camera object, and the pointer may be null.
  dlg.m_camera = m_camera;
  dlg.DoModal();
}
