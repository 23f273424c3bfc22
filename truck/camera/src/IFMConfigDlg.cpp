/*
 * Shows the camera's node ID and baud rate, and sends a selected camera block to two receivers:
 * its height limits into the daemon's configuration text, then its node ID and baud rate into the
 * camera's JSON. The daemon comes first, so a failure there ends the send before the camera is
 * changed. Afterwards the camera is read back, and success is reported only if both settings match
 * the file. The opener sets m_camera before DoModal; a null one is reported as "no camera".
 */
#include <truck/camera/IFMConfigDlg.h>

#include "support/NumberText.h"
#include <vector>

#include <ifm3d/camera.h>
#include <nlohmann/json.hpp>
#include "tkm/client.h"
#include <truck/camera/CameraEndpoint.h>
#include <truck/camera/CameraJson.h>
#include "CameraCall.h"
#include <truck/camera/IFMDlg.h>
#include "truck/ui/ProgressDlg.h"
#include "truck/ui/ShellGlobals.h"

// Replaces what follows the first "height_max: " up to the end of that line. For example
// "height_max: 2.5\nx" with the value "3" becomes "height_max: 3\nx". The result is empty when the
// key is absent or no newline follows it, and the sender then leaves the daemon's configuration as
// it is.
std::optional<std::string> SpliceHeightMax(const std::string& config, const std::string& value) {
  static const std::string kKey = "height_max: ";
  const std::size_t key = config.find(kKey);
  if (key == std::string::npos) return std::nullopt;
  const std::size_t end = config.find('\n', key + kKey.size());
  if (end == std::string::npos) return std::nullopt;
  return config.substr(0, key + kKey.size()) + value + config.substr(end);
}

// Read by the programs' one number reader ("nan" and "inf" are no heights);
// the text goes into the daemon's text as it stands, so no blank around it.
bool IsHeightValue(const std::string& value) {
  // SpliceHeightMax copies the value unchanged, so a newline in it would add a line to the
  // daemon's configuration.
  if (value.empty() || value.find_first_of(" \t\r\n") != std::string::npos) return false;
  return bool(support::ReadNumber(std::string_view(value)));
}

BEGIN_MESSAGE_MAP(CIFMConfigDlg, CDialog)
ON_BN_CLICKED(IDC_CONFIG_INSTALL, &CIFMConfigDlg::OnInstallConfigurationFile)
ON_BN_CLICKED(IDC_CONFIG_SEND, &CIFMConfigDlg::OnSendConfiguration)
ON_NOTIFY(TVN_SELCHANGED, IDC_CONFIG_TREE, &CIFMConfigDlg::OnSelChangedConfigTree)
ON_BN_CLICKED(IDC_CONFIG_DELETE, &CIFMConfigDlg::OnDeleteConfigurationFile)
END_MESSAGE_MAP()

CIFMConfigDlg::CIFMConfigDlg(CWnd* pParent) : CDialog(IDD_IFM_CONFIG, pParent) { RegisterCameraResources(); }

void CIFMConfigDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CONFIG_LIST, m_list);
  DDX_Control(pDX, IDC_CONFIG_TREE, m_tree);
}

BOOL CIFMConfigDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_models.Reload();
  m_models.FillTree(m_tree);
  RefreshCurrentConfiguration();
  return TRUE;
}

void CIFMConfigDlg::RefreshCurrentConfiguration() {
  m_list.DeleteAllItems();
  m_list.SetExtendedStyle(0x21);
  // This method runs again after a send, and DeleteAllItems removes rows but not columns, so the
  // columns are made only once.
  if (!m_columnsMade) {
    m_columnsMade = true;
    m_list.InsertColumn(0, L"Settings", LVCFMT_LEFT, 65);
    m_list.InsertColumn(1, L"Version", LVCFMT_CENTER, 62);
  }
  // Both rows go in at index 0, so the second pushes the first down: row 0 is Node ID and row 1 is
  // Baud-rate, as the SetItemText calls below expect.
  m_list.InsertItem(0, L"Baud-rate");
  m_list.InsertItem(0, L"Node ID");
  try {
    // Thrown into the catch below, so a missing camera is reported like one that fails to answer;
    // both rows then stay without a value.
    if (!m_camera) throw std::runtime_error("no camera");
    const nlohmann::json doc = RunCameraCall(*this, [&] { return m_camera->ToJSON(); });
    const auto [node, rate] = CameraCanSettings(doc);
    m_list.SetItemText(0, 1, ToCString(node));
    m_list.SetItemText(1, 1, ToCString(rate));
  } catch (const std::exception& e) {
    AfxMessageBox(ToCString(e.what()));
  }
}

void CIFMConfigDlg::OnSelChangedConfigTree(NMHDR* pNMHDR, LRESULT* pResult) {
  HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(pNMHDR)->itemNew.hItem;
  // Only a leaf can be sent: a parent or an empty selection disables the button.
  if (CWnd* send = GetDlgItem(IDC_CONFIG_SEND)) send->EnableWindow(item && !m_tree.ItemHasChildren(item));
  *pResult = 0;
}

void CIFMConfigDlg::OnInstallConfigurationFile() { m_models.Install(m_tree); }
void CIFMConfigDlg::OnDeleteConfigurationFile() { m_models.DeleteFileOfItem(m_tree); }

void CIFMConfigDlg::OnSendConfiguration() {
  HTREEITEM item = m_tree.GetSelectedItem();
  const std::string camera = item ? FromCString(m_tree.GetItemText(item)) : std::string();
  ModelFile* file = item ? m_models.FindFileOfItem(m_tree, item) : nullptr;
  // An absent setting stays nullopt and can be told from an empty text. If NodeID or BaudRate is
  // repeated, the last one counts; the HeightMax texts are collected in file order.
  std::optional<std::string> node, rate;
  std::vector<std::string> heights;
  if (file)
    ModelFileList::ReadBlock(*file, "Camera", camera, {"NodeID", "BaudRate", "HeightMax"}, [&](const ModelElement& e) {
      if (e.name == "NodeID")
        node = e.text;
      else if (e.name == "BaudRate")
        rate = e.text;
      else
        heights.push_back(e.text);
    });
  // Only a camera block with both settings is sent: empty values would be
  // written to the camera.
  if (!node || !rate) {
    AfxMessageBox(L"The selected item holds no camera settings (NodeID and BaudRate).", MB_ICONERROR);
    return;
  }
  // All heights are checked before the first is sent, so a bad one later in the list cannot stop a
  // half-finished send.
  for (const std::string& h : heights)
    if (!IsHeightValue(h)) {
      AfxMessageBox(L"The height limit \"" + ToCString(h) + L"\" is not a number.", MB_ICONERROR);
      return;
    }

  CProgressDlg progress(TRUE);
  // Over this dialog, which it disables while the daemon and the camera work.
  progress.Create(this);
  progress.SetWindowText(L"Sending configuration ");
  progress.SetStatus(L"Sending configuration. This may take a few minutes.");
  progress.SetRange(0, 100);
  progress.SetPos(0);
  try {
    // The daemon's whole text is fetched, changed in one line, set and then saved. Without height
    // limits the loop does not run and the daemon is not contacted.
    RunCameraCall(*this, [&] {
      for (const std::string& h : heights) {
        tkm::Client client(CameraDaemonEndpoint.address, CameraDaemonEndpoint.port);
        if (const auto text = SpliceHeightMax(client.GetConfig(), h)) {
          client.SetConfig(*text);
          client.SaveConfig();
        }
      }
    });
  } catch (const std::exception& e) {
    progress.DestroyWindow();
    AfxMessageBox(L"Unable to send the height limit: " + ToCString(e.what()));
    return;
  }
  std::string readNode, readRate;
  try {
    if (!m_camera) throw std::runtime_error("no camera");
    progress.SetPos(25);
    nlohmann::json doc = RunCameraCall(*this, [&] { return m_camera->ToJSON(); });
    progress.SetPos(50);
    // The document just read is changed in place and sent back whole, so the camera's other
    // settings go out as they were read.
    SetCameraCanSettings(doc, *node, *rate);
    // A failed write is shown but does not end the send: the read-back below finds out what the
    // camera really holds.
    try {
      RunCameraCall(*this, [&] { m_camera->FromJSON(doc); });
      progress.SetPos(75);
    } catch (const std::exception& e) {
      AfxMessageBox(ToCString(e.what()));
    }
    const nlohmann::json back = RunCameraCall(*this, [&] { return m_camera->ToJSON(); });
    progress.SetPos(100);
    std::tie(readNode, readRate) = CameraCanSettings(back);
  } catch (const std::exception& e) {
    progress.DestroyWindow();
    AfxMessageBox(ToCString(e.what()));
    // The list is read anew after a failure too, because the camera may already have taken the
    // settings.
    RefreshCurrentConfiguration();
    return;
  }
  progress.DestroyWindow();
  // Compared as text, so "020" in the file against "20" read back counts as not configured. If
  // both settings differ, only the node ID is reported.
  if (readNode != *node)
    AfxMessageBox(L"Unable to configure node ID.");
  else if (readRate != *rate)
    AfxMessageBox(L"Unable to configure baud rate.");
  else
    AfxMessageBox(L"Camera has been successfully configured.");
  RefreshCurrentConfiguration();
}
