/*
 * Lets the user pick a stored camera pose, has the daemon compute and save the extrinsics from it,
 * and can clear them again. The text of the selected tree leaf is the pose name that is looked up
 * in the leaf's file. The pose goes from file text through the table bindings' checks into seven
 * floats and is sent only when all seven are there and admitted. Calls to the daemon run through
 * RunCameraCall, which disables this dialog meanwhile and lets exceptions come out in the handler
 * that made the call.
 */
#include <truck/camera/IFMCalibrationDlg.h>

#include <cstdio>
#include <memory>

#include "tkm/client.h"
#include "tkm/records.h"
#include <truck/camera/CameraEndpoint.h>
#include "CameraCall.h"
#include <truck/camera/IFMDlg.h>
#include <truck/tables/binding.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"

namespace {

CString Narrow(const char* text) { return ToCString(text); }

}  // namespace

// Fills one slot per name in kFields; the order of the names must match the order of the bindings,
// because the same index serves both. A field that occurs twice takes its last value, and a bad
// last value empties the slot again, while the refusal keeps the first text refused. One empty
// slot makes the whole result empty.
std::optional<std::array<float, 7>> ReadCameraPose(const ModelFile& file, const std::string& poseName,
                                                   std::string* refusal) {
  static const std::vector<std::string> kFields{"Depth", "X", "Y", "Z", "Roll", "Pitch", "Yaw"};
  const auto bindings = truck::cameraPoseBindings();
  std::array<std::optional<float>, 7> read{};
  std::string refused;
  ModelFileList::ReadBlock(file, "CameraPose", poseName, kFields, [&](const ModelElement& e) {
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (e.name != kFields[i]) continue;
      const truck::Checked c = truck::checkText(bindings[i], e.text);
      read[i] = c ? std::optional<float>(float(c.value)) : std::nullopt;
      if (!c && refused.empty()) refused = c.refusal;
    }
  });
  // An empty result with an empty refusal means that a field is missing, not bad;
  // OnLoadSelectedPose chooses its message by this.
  if (refusal) *refusal = refused;
  std::array<float, 7> values{};
  for (std::size_t i = 0; i < read.size(); ++i) {
    if (!read[i]) return std::nullopt;
    values[i] = *read[i];
  }
  return values;
}

// Puts the finished floats through the write check, after ReadCameraPose has checked their texts.
// Returns the first refusal, or an empty string when all seven pass.
std::string PoseRefusal(const std::array<float, 7>& values) {
  const auto bindings = truck::cameraPoseBindings();
  for (std::size_t i = 0; i < values.size(); ++i)
    if (const truck::Checked c = truck::checkWrite(bindings[i], double(values[i])); !c) return c.refusal;
  return {};
}

BEGIN_MESSAGE_MAP(CIFMCalibrationDlg, CDialog)
ON_NOTIFY(TVN_SELCHANGED, IDC_CAL_TREE, &CIFMCalibrationDlg::OnSelChangedPoseTree)
ON_BN_CLICKED(IDC_CAL_INSTALL, &CIFMCalibrationDlg::OnInstallConfigurationFile)
ON_BN_CLICKED(IDC_CAL_CLEAR, &CIFMCalibrationDlg::OnClearCameraPose)
ON_BN_CLICKED(IDC_CAL_LOAD, &CIFMCalibrationDlg::OnLoadSelectedPose)
ON_BN_CLICKED(IDC_CAL_DELETE, &CIFMCalibrationDlg::OnDeleteConfigurationFile)
END_MESSAGE_MAP()

CIFMCalibrationDlg::CIFMCalibrationDlg(CWnd* pParent) : CDialog(IDD_IFM_CALIBRATION, pParent) {
  // The base constructor only notes the template's ID; the template itself is needed when DoModal
  // creates the window, so registering it here is early enough.
  RegisterCameraResources();
}

void CIFMCalibrationDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CAL_TREE, m_tree);
}

BOOL CIFMCalibrationDlg::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches m_tree to its control; the tree can be
  // filled only after that.
  CDialog::OnInitDialog();
  m_models.Reload();
  m_models.FillTree(m_tree);
  return TRUE;
}

void CIFMCalibrationDlg::OnSelChangedPoseTree(NMHDR* pNMHDR, LRESULT* pResult) {
  HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(pNMHDR)->itemNew.hItem;
  // Only leaves reach the selection box. Selecting a parent leaves the earlier text standing
  // there.
  if (item && !m_tree.ItemHasChildren(item)) {
    const CString text = m_tree.GetItemText(item);
    if (!text.IsEmpty()) SetDlgItemText(IDC_CAL_SELECTED, text);
  }
  *pResult = 0;
}

void CIFMCalibrationDlg::OnInstallConfigurationFile() { m_models.Install(m_tree); }
void CIFMCalibrationDlg::OnDeleteConfigurationFile() { m_models.DeleteFileOfItem(m_tree); }

void CIFMCalibrationDlg::OnLoadSelectedPose() {
  CProgressDlg progress(FALSE);
  // Over this dialog, which it disables while the daemon and the camera work.
  progress.Create(this);
  progress.SetWindowText(L"Calibrating camera ");
  progress.SetStatus(L"Beginning Calibration process.");
  std::unique_ptr<tkm::Client> client;
  try {
    // The client is built on the worker thread so that the windows keep painting, and it stays
    // alive for the request further down.
    client = RunCameraCall(
        *this, [] { return std::make_unique<tkm::Client>(CameraDaemonEndpoint.address, CameraDaemonEndpoint.port); });
  } catch (const std::exception& e) {
    AfxMessageBox(L"Extrinsics could not be saved.\n" + Narrow(e.what()));
    progress.DestroyWindow();
    return;
  }
  CString box;
  // The box only shows that some leaf was chosen. The pose comes from the tree's present
  // selection, which may have moved to a parent since, so the checks below decide whether it can
  // be sent.
  GetDlgItemText(IDC_CAL_SELECTED, box);
  if (box.IsEmpty()) {
    AfxMessageBox(L"Please select a Camera Pose", MB_ICONERROR);
    progress.DestroyWindow();
    return;
  }
  HTREEITEM item = m_tree.GetSelectedItem();
  const std::string pose = item ? FromCString(m_tree.GetItemText(item)) : std::string();
  const ModelFile* file = item ? m_models.FindFileOfItem(m_tree, item) : nullptr;
  std::string refusal;
  const auto values = file ? ReadCameraPose(*file, pose, &refusal) : std::nullopt;
  // Only a whole pose of the selected file is sent: missing values would go
  // out as zeros, and a value that is no finite number would be stored as the
  // camera's calibration.
  if (values && refusal.empty()) refusal = PoseRefusal(*values);
  if (!refusal.empty()) {
    progress.DestroyWindow();
    AfxMessageBox(ToCString(refusal), MB_ICONERROR);
    return;
  }
  if (!values) {
    progress.DestroyWindow();
    AfxMessageBox(L"The selected item is no complete Camera Pose (Depth, X, Y, Z, Roll, Pitch and Yaw).", MB_ICONERROR);
    return;
  }
  tkm::ComputeAndSaveExtrinsicsRequest req;
  // The indexes follow kFields in ReadCameraPose: 0 is Depth, 6 is Yaw.
  req.depth = (*values)[0];
  req.x = (*values)[1];
  req.y = (*values)[2];
  req.z = (*values)[3];
  req.roll = (*values)[4];
  req.pitch = (*values)[5];
  req.yaw = (*values)[6];
  std::error_code code;
  tkm::ComputeAndSaveExtrinsicsResponse reply;
  try {
    std::tie(code, reply) = RunCameraCall(*this, [&] { return client->ComputeAndSaveExtrinsics(req); });
  } catch (const tkm::client_exception& e) {
    progress.DestroyWindow();
    AfxMessageBox(L"Extrinsics could not be saved.\n" + Narrow(e.what()));
    return;
  }
  // A request that comes back without an exception can still have failed: only code 0 counts as
  // success, and the computed values are shown only when the display box is ticked.
  char text[512];
  if (code.value() != 0)
    std::snprintf(text, sizeof text, "An error has occured while calibrating.\nError Code: %d", code.value());
  else if (IsDlgButtonChecked(IDC_CAL_DISPLAY) == BST_CHECKED)
    std::snprintf(text, sizeof text,
                  "Calibration sucsessful\nX: %f\nY: %f\nZ: %f\nRoll: %f\nPitch: %f\nYaw: %f\nError Code: %d", reply.x,
                  reply.y, reply.z, reply.roll, reply.pitch, reply.yaw, code.value());
  else
    std::snprintf(text, sizeof text, "Calibration sucsessful");
  AfxMessageBox(Narrow(text));
  progress.DestroyWindow();
}

void CIFMCalibrationDlg::OnClearCameraPose() {
  try {
    // The construction and the clearing both throw into the catch below, so the success message
    // appears only when both went through.
    RunCameraCall(*this, [] {
      tkm::Client client(CameraDaemonEndpoint.address, CameraDaemonEndpoint.port);
      client.ClearExtrinsics();
    });
    AfxMessageBox(L"Calibration cleared");
  } catch (const std::exception& e) {
    AfxMessageBox(L"Extrinsics could not be cleared.\n" + Narrow(e.what()));
  }
}
