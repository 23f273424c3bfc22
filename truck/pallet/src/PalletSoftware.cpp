// The pallet truck software dialog.
#include "truck/pallet/PalletSoftware.h"

#include <mfc_resource.h>

#include <cstdio>

#include <truck/tables/globals.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/ui/InstallDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"
#include "truck/ui/TivaProcess.h"
#include "truck/ui/resource.h"

namespace {

using pallet::SoftwareKind;

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
// Closes every load that got past its file check; the power amplifier upload ends with it too,
// because it stops the amplifiers' communication first.
constexpr const char* kReKey = "Please re-key to restart truck\nSelect OK after restart";

void Register() {
  using namespace mfc::rc;
  const short bx = 8, bw = 200, bh = 14;
  // Rows lie 17 units apart from y = 150: row 0 is at 150, and row 4 at 218 ends at 232, just
  // above Help and EXIT at 235. A sixth row would run into them.
  auto button = [&](const wchar_t* text, int id, int row) {
    return PUSHBUTTON(text, id, bx, short(150 + row * 17), bw, bh);
  };
  // The tree is created hidden and OnInitDialog shows it. OK and Cancel are also in the template
  // but stay hidden, which leaves EXIT as the visible way out.
  mfc::RegisterDialog(
      {IDD_PALLET_SOFTWARE,
       kDialog,
       0,
       0,
       400,
       264,
       L"Truck Software",
       L"MS Shell Dlg",
       8,
       {
           GROUPBOX(L"Select a  Device", IDC_STATIC, 8, 6, 200, 108),
           CONTROL(L"", IDC_PSW_DEVICES, WC_LISTVIEW,
                   LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP, 14, 18, 188, 90),
           LTEXT(L"Selected Version", IDC_STATIC, 10, 120, 100, 8),
           EDITTEXT(IDC_PSW_SELECTED, 8, 130, 200, 13, ES_READONLY | ES_AUTOHSCROLL),
           button(L"Load Device With Selected Software Version", IDC_PSW_LOAD, 0),
           button(L"Install Software Version into Directory", IDC_PSW_INSTALL, 1),
           button(L"Delete Selected Software Version from Directory", IDC_PSW_DELETE, 2),
           button(L"Upload (extract) Software From Device to File", IDC_PSW_UPLOAD, 3),
           button(L"View S/W Model Number/Truck S/W List", IDC_PSW_MODEL_LIST, 4),
           PUSHBUTTON(L"Help", IDC_PSW_HELP, 8, 235, 96, 14),
           PUSHBUTTON(L"E&XIT", IDC_PSW_EXIT, 112, 235, 96, 14),
           GROUPBOX(L"Select a Software Version", IDC_STATIC, 214, 6, 178, 228),
           CONTROL(L"", IDC_PSW_TREE, WC_TREEVIEW,
                   TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_SINGLEEXPAND |
                       TVS_TRACKSELECT | TVS_INFOTIP | WS_BORDER | WS_TABSTOP,
                   220, 18, 166, 210)
               .Without(WS_VISIBLE),
           LTEXT(L"", IDC_PSW_DESCRIPTION, 214, 240, 178, 18),
           DEFPUSHBUTTON(L"OK", IDOK, 300, 246, 40, 14).Without(WS_VISIBLE),
           PUSHBUTTON(L"Cancel", IDCANCEL, 346, 246, 40, 14).Without(WS_VISIBLE),
       }});
}

// Nothing else in this file refers to Register, so without this object the dialog would have no
// template.
const mfc::ResourceRegistrar resources(Register);

// "Model9040" gives "9040"; a shorter string comes back whole, which keeps the substr offset from
// wrapping below zero.
std::string Last4(const std::string& s) { return s.size() >= 4 ? s.substr(s.size() - 4) : s; }

// True for a folder as well as for a file; OnUpload uses it for both.
bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Upper(std::string s) {
  // The cast matters: toupper is undefined for a negative char, which a letter beyond ASCII can
  // be.
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A development load file named ".s??" is the one of either generation's
// extension that exists.
std::string ExistingFile(const std::string& path) {
  if (!pallet::EndsWithNoCase(path, ".s??") || Exists(path)) return path;
  const std::string stem = path.substr(0, path.size() - 4);
  for (const char* ext : {".s19", ".s37", ".S19", ".S37"})
    if (Exists(stem + ext)) return stem + ext;
  // With no match the pattern itself goes back, and OnDelete then reports that the file can't be
  // deleted.
  return path;
}

}  // namespace

// Control runs from left to right in the dialog: choosing a device refills the tree, choosing a
// tree item sets selectedPath and the Selected Version box, and the buttons work on that device
// and path.
BEGIN_MESSAGE_MAP(CPalletSoftware, CDialog)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_PSW_DEVICES, &CPalletSoftware::OnDeviceChanged)
ON_NOTIFY(TVN_SELCHANGED, IDC_PSW_TREE, &CPalletSoftware::OnVersionSelected)
ON_NOTIFY(TVN_GETINFOTIP, IDC_PSW_TREE, &CPalletSoftware::OnTreeInfoTip)
ON_WM_CTLCOLOR()
ON_BN_CLICKED(IDC_PSW_LOAD, &CPalletSoftware::OnLoad)
ON_BN_CLICKED(IDC_PSW_INSTALL, &CPalletSoftware::OnInstall)
ON_BN_CLICKED(IDC_PSW_DELETE, &CPalletSoftware::OnDelete)
ON_BN_CLICKED(IDC_PSW_UPLOAD, &CPalletSoftware::OnUpload)
ON_BN_CLICKED(IDC_PSW_MODEL_LIST, &CPalletSoftware::OnViewModelList)
ON_BN_CLICKED(IDC_PSW_HELP, &CPalletSoftware::OnHelp)
ON_BN_CLICKED(IDC_PSW_EXIT, &CPalletSoftware::OnExit)
END_MESSAGE_MAP()

CPalletSoftware::CPalletSoftware(CPalletLink* l, CPalletDlg* parent)
    : CDialog(IDD_PALLET_SOFTWARE, parent && parent->GetSafeHwnd() ? parent : nullptr), link(l), parentDialog(parent) {
  // Images are 16 pixels wide with black as the mask colour. FillSoftwareTree uses 0 and 1 for a
  // folder, unselected and selected, and 2 for a file.
  imageList.Create(IDB_FLASH_TREE, 16, 1, RGB(0, 0, 0));
}

CPalletSoftware::~CPalletSoftware() = default;

void CPalletSoftware::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_PSW_DEVICES, deviceList);
  DDX_Control(pDX, IDC_PSW_TREE, softwareTree);
  DDX_Control(pDX, IDC_PSW_DESCRIPTION, descriptionLine);
}

// Built afresh on each call, so that labels, masks and paths follow the device, amplifier kind and
// VM generation of the moment.
SoftwareKind CPalletSoftware::Kind() const { return {selectedDevice, ampKind, link->vmGeneration.load()}; }

// The index in rowKinds is also the row in deviceList, which holds only as long as both grow
// together. Gives -1 for a device that has no row.
int CPalletSoftware::RowOf(int kind) const {
  for (std::size_t i = 0; i < rowKinds.size(); ++i)
    if (rowKinds[i] == kind) return int(i);
  return -1;
}

void CPalletSoftware::SetVersion(int kind, const std::string& text) {
  const int row = RowOf(kind);
  // A device without a row is passed over silently, so the Show functions need not check for one.
  if (row >= 0) deviceList.SetItemText(row, 1, ToCString(text));
}

BOOL CPalletSoftware::OnInitDialog() {
  // The base call runs DoDataExchange, which attaches the list, the tree and the description line
  // to their windows. They can't be used before it.
  CDialog::OnInitDialog();
  deviceList.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  deviceList.InsertColumn(0, L"Device", LVCFMT_LEFT, 150);
  deviceList.InsertColumn(1, L"Software Version", LVCFMT_CENTER, 112);  // the heading whole in this font
  deviceList.InsertItem(0, L"Durezev Adudaze");
  // Row 0 is the VM whatever the truck's table says. It must be in rowKinds before ShowVmVersion,
  // because SetVersion finds the row there.
  rowKinds = {pallet::kRowVm};
  ShowVmVersion();
  descriptionLine.SetWindowText(L"");
  // Each row keeps the kind of its device, so that a table without one of
  // the devices (no steer amplifier, say) still binds every row to its own.
  const pallet::TruckInfo& info = parentDialog->info;
  // ParseTruckInfo leaves the interface modules it appends out of blockDevices, so when the
  // truck's own table is empty those modules get no row either.
  if (info.blockDevices > 0) {
    for (const auto& d : info.devices) {
      // Adds to the list and to rowKinds in one step to keep their indexes equal. It has to run
      // before the matching Show function, which writes into the new row.
      auto add = [&](int kind) {
        deviceList.InsertItem(deviceList.GetItemCount(), ToCString(d.name));
        rowKinds.push_back(kind);
      };
      switch (d.type) {
        case '8':
          add(pallet::kRowPowerAmp);
          powerAmpNode = d.node;
          ShowPowerAmpVersion(d.node);
          break;
        case '9':
          // With hbNode07 unset the steer amplifier gets no row, even though the truck's table
          // names it.
          if (!link->hbNode07) break;
          add(pallet::kRowSteerAmp);
          steerAmpNode = d.node;
          ShowSteerAmpVersion(d.node);
          break;
        case 'C':
          // Both interface modules have type 'C', so the exact name tells them apart. The texts
          // must stay equal to those AddInterfaceModules gives.
          if (d.name == "Platform Interface Module") {
            add(pallet::kRowPim);
            pimNode = d.node;
            ShowPimVersion(d.node);
          } else if (d.name == "Tractor Interface Module") {
            add(pallet::kRowTim);
            timNode = d.node;
            ShowTimVersion(d.node);
          } else {
            // An unrecognised 'C' device is listed but has kind -1: selecting it empties the tree,
            // and the load, install, delete and upload buttons then ask for a device.
            add(-1);
          }
          break;
        default:
          break;
      }
    }
  }
  softwareTree.SetImageList(&imageList, TVSIL_NORMAL);
  softwareTree.ShowWindow(SW_SHOW);
  // Matches folders such as Model9040. The tree stays empty until a device is chosen, since the
  // file masks depend on it.
  folderPattern = JoinFolder(g_ProgramFolder, "\\Model9???");
  return TRUE;
}

void CPalletSoftware::ShowVmVersion() {
  vmVersion = "???";
  std::uint8_t number[5] = {};
  if (link->ReadSoftwareNumber(number)) {
    char buf[8];
    // Only the fifth byte is shown, padded to three digits: 7 becomes "007". The text also goes
    // into the name of an uploaded file.
    std::snprintf(buf, sizeof buf, "%03d", number[4]);
    vmVersion = buf;
  }
  SetVersion(pallet::kRowVm, vmVersion);
}

void CPalletSoftware::ShowPowerAmpVersion(int node) {
  powerAmpVersion = "??.?";
  std::string kind;
  link->ReadAmpRevision(std::uint8_t(node), kind);
  // The kind's first letter decides which version request is sent here and, through Kind, which
  // files are offered. '0' stands for no answer and leads to the "Unknown amp" message.
  ampKind = kind.empty() ? '0' : kind[0];
  if (ampKind == 'F' || ampKind == 'E' || ampKind == 'N') {
    std::string text;
    const bool ok = ampKind == 'F' ? link->ReadFAmpVersion(std::uint8_t(node), text)
                                   : link->ReadAmpVersion(std::uint8_t(node), text);
    if (ok)
      powerAmpVersion = text;
    else
      LinkMessageBox("Unable to get Power Amplifier software version");
  } else {
    LinkMessageBox("Error: Unknown amp.");
  }
  SetVersion(pallet::kRowPowerAmp, powerAmpVersion);
}

void CPalletSoftware::ShowSteerAmpVersion(int node) {
  // OnLoad compares with this exact text to tell the loader that the version is unknown, so both
  // places must change together.
  steerAmpVersion = "??.?";
  bool ok = false;
  // Up to three tries, ending at the first that succeeds; the message appears only after the third
  // failure.
  for (int attempt = 0; attempt < 3 && !ok; ++attempt) ok = link->ReadAmpSerial(std::uint8_t(node), steerAmpVersion);
  if (!ok) LinkMessageBox("Unable to get Steer Amplifier software version");
  SetVersion(pallet::kRowSteerAmp, steerAmpVersion);
}

void CPalletSoftware::ShowPimVersion(int node) {
  pimVersion = "??.?";
  // The same request serves both interface modules, and the node decides which one answers.
  if (!link->ReadTimVersion(std::uint8_t(node), pimVersion)) LinkMessageBox("Unable to get Pim software version");
  SetVersion(pallet::kRowPim, pimVersion);
}

void CPalletSoftware::ShowTimVersion(int node) {
  timVersion = "??.?";
  if (!link->ReadTimVersion(std::uint8_t(node), timVersion)) LinkMessageBox("Unable to get Tim software version");
  SetVersion(pallet::kRowTim, timVersion);
}

void CPalletSoftware::OnDeviceChanged(NMHDR* nm, LRESULT* result) {
  const auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
  *result = 0;
  // The list notifies on every state change, including the loss of a selection. Only a row that
  // has just become selected, and that rowKinds knows, goes on.
  if (!(lv->uNewState & LVIS_SELECTED) || lv->iItem < 0 || lv->iItem >= int(rowKinds.size())) return;
  selectedDevice = rowKinds[lv->iItem];
  // The amplifier is asked again on each selection because the tree and the Upload button below
  // both depend on its kind. This must come before FillSoftwareTree.
  if (selectedDevice == pallet::kRowPowerAmp) {
    std::string kind;
    if (!link->ReadAmpRevision(std::uint8_t(powerAmpNode), kind)) LinkMessageBox("Error: Unknown amp.");
    ampKind = kind.empty() ? '0' : kind[0];
  }
  FillSoftwareTree(true);
  CWnd* upload = GetDlgItem(IDC_PSW_UPLOAD);
  const int gen = link->vmGeneration;
  // The comparison relies on the numbering of the kinds: those from kRowSteerAmp upwards offer no
  // upload. Nor does a generation 2 VM.
  if (selectedDevice < 0 || selectedDevice >= pallet::kRowSteerAmp || (selectedDevice == pallet::kRowVm && gen == 2)) {
    upload->EnableWindow(FALSE);
    upload->ShowWindow(SW_HIDE);
  } else if (selectedDevice == pallet::kRowPowerAmp && ampKind == 'F') {
    upload->EnableWindow(FALSE);
  } else {
    upload->EnableWindow(TRUE);
    upload->ShowWindow(SW_SHOW);
  }
}

// Builds one root item per model folder, with the files for the selected device under it, then the
// development folder. OnVersionSelected later turns a label and its folder's name back into a
// path, so label and path rules belong together.
void CPalletSoftware::FillSoftwareTree(bool clear) {
  if (clear) softwareTree.DeleteAllItems();
  // Comes after the clearing, so that a row without a known kind shows an empty tree and not the
  // last device's files.
  if (selectedDevice < 0) return;
  const SoftwareKind k = Kind();
  const char d = pallet::DeviceChar(k.row);
  const std::string mask = pallet::LoadMask(k);
  HTREEITEM selected = nullptr, first = nullptr;
  int folders = 0;
  ForEachFileMatch(folderPattern, [&](const std::string& folderName) {
    if (folders >= 200) return false;
    HTREEITEM folder = softwareTree.InsertItem(ToCString(folderName), 0, 1, TVI_ROOT, TVI_LAST);
    if (!first) first = folder;
    const std::string code = Last4(folderName);
    if (code == parentDialog->modelText) selected = folder;
    // A path prefix, not a folder: it ends in the model code, as in "\Model9040\9040", and the
    // masks appended below complete the file name.
    const std::string dir = JoinFolder(g_ProgramFolder, "\\" + folderName + "\\" + code);
    ForEachFileMatch(dir + mask, [&](const std::string& name) {
      // Each load file goes in at the top, so files found as a, b, c are listed c, b, a. Upload
      // copies and packages are added at the end and stay below them.
      softwareTree.InsertItem(ToCString(pallet::VersionLabel(k, name)), 2, 2, folder, TVI_FIRST);
      return true;
    });
    if (pallet::HasUploadCopies(k))
      ForEachFileMatch(dir + d + "*.trk", [&](const std::string& name) {
        softwareTree.InsertItem(ToCString(pallet::UploadLabel(k, name)), 2, 2, folder, TVI_LAST);
        return true;
      });
    ForEachFileMatch(dir + d + "*.fsp", [&](const std::string& name) {
      softwareTree.InsertItem(ToCString(pallet::PackageLabel(name)), 2, 2, folder, TVI_LAST);
      return true;
    });
    ++folders;
    return true;
  });
  const std::string development = JoinFolder(g_ProgramFolder, "\\development");
  // The search is for the folder itself, which yields its name as stored on disk for the root
  // item.
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(development.c_str(), &data);
  // The development folder is added only when fewer than 50 model folders were listed. The else
  // branch is there to close the search handle in the other case.
  if (h != INVALID_HANDLE_VALUE && folders < 50) {
    FindClose(h);
    HTREEITEM folder = softwareTree.InsertItem(ToCString(data.cFileName), 0, 1, TVI_ROOT, TVI_LAST);
    if (!first) first = folder;
    const std::string dir = JoinFolder(development, "\\");
    ForEachFileMatch(dir + pallet::DevelopmentMask(k), [&](const std::string& name) {
      softwareTree.InsertItem(ToCString(pallet::DevelopmentLabel(name)), 2, 2, folder, TVI_FIRST);
      return true;
    });
    if (k.row == pallet::kRowVm && k.vmGeneration == 2)
      ForEachFileMatch(dir + "*.fsp", [&](const std::string& name) {
        // The suffix sets a package apart from the load files in the same folder.
        softwareTree.InsertItem(ToCString(pallet::DevelopmentLabel(name) + "pkg"), 2, 2, folder, TVI_FIRST);
        return true;
      });
    // Without a folder for the truck's own model, the development folder is the one opened.
    if (!selected) selected = folder;
  } else if (h != INVALID_HANDLE_VALUE) {
    FindClose(h);
  }
  if (!selected) {
    if (first) softwareTree.Expand(first, TVE_EXPAND);
  } else {
    // Selecting a root item brings OnVersionSelected, which finds no parent and so leaves the
    // Selected Version box empty until a file is picked.
    softwareTree.SelectItem(selected);
    softwareTree.Expand(selected, TVE_EXPAND);
  }
  GetDlgItem(IDC_PSW_DELETE)->EnableWindow(TRUE);
  GetDlgItem(IDC_PSW_LOAD)->EnableWindow(TRUE);
  Invalidate();
}

void CPalletSoftware::OnVersionSelected(NMHDR* nm, LRESULT* result) {
  const auto* tv = reinterpret_cast<NMTREEVIEW*>(nm);
  *result = 0;
  // Cleared first, so that a click on a folder, or a label that yields no path, can't leave the
  // previous file selected.
  selectedPath.clear();
  HTREEITEM item = tv->itemNew.hItem;
  HTREEITEM parent = item ? softwareTree.GetParentItem(item) : nullptr;
  std::string text;
  if (item && parent && selectedDevice >= 0) {
    const std::string label = FromCString(softwareTree.GetItemText(item));
    parentFolderName = FromCString(softwareTree.GetItemText(parent));
    // folderModelCode goes along with this call; OnLoad later compares it with the truck's model.
    selectedPath = pallet::VersionPath(Kind(), parentFolderName, label, folderModelCode);
    // The text stays empty when there is no path. OnLoad and OnDelete test the box, not
    // selectedPath, so the two must agree.
    if (!selectedPath.empty()) text = pallet::SelectedText(Kind(), label);
  }
  SetDlgItemText(IDC_PSW_SELECTED, ToCString(text));
}

void CPalletSoftware::OnTreeInfoTip(NMHDR* nm, LRESULT* result) {
  auto* tip = reinterpret_cast<NMTVGETINFOTIP*>(nm);
  HTREEITEM parent = softwareTree.GetParentItem(tip->hItem);
  // A file is described by its folder, since the model is in the folder's name. The result goes to
  // the line under the tree, and the tip itself gets no text.
  const std::string label = FromCString(softwareTree.GetItemText(parent ? parent : tip->hItem));
  const std::string description = truck::softwareModelDescription(Upper(label));
  descriptionLine.SetWindowText(ToCString(description));
  *result = 0;
}

HBRUSH CPalletSoftware::OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlColor) {
  HBRUSH brush = CDialog::OnCtlColor(dc, wnd, ctlColor);
  // Read-only edit boxes send CTLCOLOR_STATIC too, so the control's id is needed to colour the
  // description line alone.
  if (ctlColor == CTLCOLOR_STATIC && wnd->GetDlgCtrlID() == IDC_PSW_DESCRIPTION) dc->SetTextColor(RGB(0, 0, 255));
  return brush;
}

std::string CPalletSoftware::SelectedText() {
  CString t;
  GetDlgItemText(IDC_PSW_SELECTED, t);
  return FromCString(t);
}

void CPalletSoftware::OnLoad() {
  if (selectedDevice < 0) {
    LinkMessageBox("Please select a device.");
    return;
  }
  if (SelectedText().empty()) {
    LinkMessageBox("Please select a software version", LINK_MB_ICONSTOP);
    return;
  }
  // No separator is put between the folder's name and selectedPath, so VersionPath has to supply
  // it.
  const std::string path = JoinFolder(g_ProgramFolder, "\\" + parentFolderName + selectedPath);
  if (selectedDevice != pallet::kRowVm && pallet::EndsWithNoCase(path, "fsp")) {
    CTivaProcess reader;
    MemFile stream;
    (void)reader.LoadPackageFile(path, stream);
    return;
  }
  switch (selectedDevice) {
    case pallet::kRowVm: {
      CPalletSoftwareVM loader(link, this);
      loader.LoadSoftware(ExistingFile(path));
      softwareLoaded = loader.loaded;
      ShowVmVersion();
      // Only a load that succeeded makes the folder's model the truck's.
      if (loader.loaded && pallet::StartsWithNoCase(parentFolderName, "Model") &&
          Upper(Last4(parentFolderName)) != Upper(parentDialog->modelText))
        parentDialog->modelText = Last4(parentFolderName);
      // EndDialog only marks the dialog for closing; this function runs on, and the re-key message
      // below still appears.
      if (parentDialog->modelText.empty()) EndDialog(0);
      break;
    }
    case pallet::kRowPowerAmp: {
      // The amplifiers' communication stops once the file is read and
      // checked; a refused file leaves the truck as it was.
      bool stopped = false;
      // Lets the load go on whatever StopAmpComm returns, unlike the interface modules below. The
      // flag records that the loader got as far as changing the device.
      const BeforeDeviceChange stop = [&] {
        stopped = true;
        link->StopAmpComm(true);
        return true;
      };
      if (ampKind == 'F') {
        CPalletSoftwareFAmp loader(link);
        loader.beforeChange = stop;
        loader.LoadPackage(path, std::uint8_t(powerAmpNode));
        softwareLoaded = loader.loaded;
      } else {
        CPalletSoftwarePamp loader(link);
        loader.beforeChange = stop;
        loader.LoadSoftware(path);
        softwareLoaded = loader.loaded;
      }
      // The loader never asked for the stop, so the truck needs neither a boot nor a re-key.
      if (!stopped) return;
      link->InitiateBoot();
      ShowPowerAmpVersion(powerAmpNode);
      break;
    }
    case pallet::kRowSteerAmp: {
      CPalletSoftwareSevcon loader(link);
      if (steerAmpVersion == "??.?") loader.versionUnknown = true;
      // Set for this load only, and taken back before the version is read again.
      link->acceptAnySdoReply = true;
      loader.LoadSoftwareWithStop(path);
      link->acceptAnySdoReply = false;
      // The box waits for OK, which the operator gives after the restart, so the version is read
      // from a restarted truck. The return below then avoids showing the message twice.
      LinkMessageBox(kReKey);
      ShowSteerAmpVersion(steerAmpNode);
      return;
    }
    default: {
      const bool tim = selectedDevice == pallet::kRowTim;
      // As for the power amplifier, the stop follows the file's check.
      bool asked = false, loading = false;
      CPalletSoftwareCANExpander loader(link);
      loader.beforeChange = [&] {
        asked = true;
        const bool stopped = link->StopAmpComm(true);
        loading = stopped || (tim ? timVersion : pimVersion) != "??.?";
        return loading;
      };
      loader.LoadSoftware(path, tim ? 4 : 3);
      // Two flags are needed: asked is false when the file was refused, which ends quietly, while
      // asked without loading means that the stop failed, which skips the boot but still shows the
      // message.
      if (!asked) return;
      if (loading) {
        softwareLoaded = loader.loaded;
        link->InitiateBoot();
        if (tim)
          ShowTimVersion(timNode);
        else
          ShowPimVersion(pimNode);
      }
      break;
    }
  }
  LinkMessageBox(kReKey);
  // Leaves the dialog after a VM load from a folder whose model code differs from the model read
  // from the truck. A code of 0 doesn't count as a difference.
  if (selectedDevice == pallet::kRowVm && folderModelCode != 0 && folderModelCode != parentDialog->info.model) OnExit();
}

void CPalletSoftware::OnInstall() {
  if (selectedDevice < 0) {
    LinkMessageBox("Please select a device to install software.");
    return;
  }
  const CString pattern = ToCString(pallet::InstallPattern(Kind()));
  // MFC takes pairs of description and pattern separated by bars, with a double bar at the end:
  // "*.s19" would give "Firmware Files (*.s19)|*.s19||".
  const CString filter = L"Firmware Files (" + pattern + L")|" + pattern + L"||";
  CInstallDlg dlg(TRUE, pattern, pattern, OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY, filter, nullptr);
  if (dlg.DoModal() != IDOK) return;
  dlg.InstallSoftware();
  FillSoftwareTree(true);
}

void CPalletSoftware::OnDelete() {
  if (selectedDevice < 0) {
    LinkMessageBox("Please select a device");
    return;
  }
  const std::string text = SelectedText();
  if (text.empty()) {
    LinkMessageBox("Please select a software version", LINK_MB_ICONSTOP);
    return;
  }
  const std::string path = ExistingFile(JoinFolder(g_ProgramFolder, "\\" + parentFolderName + selectedPath));
  if (LinkMessageBox("Delete Version " + text, MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // DeleteFile refuses a read-only file, so that attribute is cleared first while the others are
  // kept.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(path.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
  if (!DeleteFileA(path.c_str())) LinkMessageBox("Unable to delete file.", LINK_MB_ICONSTOP);
  FillSoftwareTree(true);
}

void CPalletSoftware::OnUpload() {
  if (selectedDevice < 0) {
    LinkMessageBox("Please select a device");
    return;
  }
  const std::string model = parentDialog->modelText;
  if (model.empty() || (selectedDevice != pallet::kRowVm && selectedDevice != pallet::kRowPowerAmp)) return;
  const bool vm = selectedDevice == pallet::kRowVm;
  const std::string version = vm ? vmVersion : powerAmpVersion;
  if (LinkMessageBox("Upload version " + version + (vm ? " from VM" : " from PA"), MB_OKCANCEL | MB_ICONQUESTION) !=
      IDOK)
    return;
  const std::string name = pallet::UploadFileName(model, selectedDevice, version);
  const std::string folder = LibraryFolder(g_ProgramFolder, "\\Model" + model);
  const std::string file = JoinFolder(folder, "\\" + name);
  // A folder just created can't hold the file, so the overwrite question belongs to the other
  // branch. If the folder can't be created, the fopen below fails and reports it.
  if (!Exists(folder)) {
    CreateDirectoryA(folder.c_str(), nullptr);
  } else if (Exists(file)) {
    if (LinkMessageBox("File " + name + " already exists. Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    // Opening for writing fails on a read-only or hidden file, hence the reset of its attributes.
    SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  // Opening empties an existing file before the device is read, so after a failed upload only a
  // partial file is left, and it is deleted below.
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (!out) {
    LinkMessageBox("Unable to open file " + name, LINK_MB_ICONSTOP);
    return;
  }
  bool ok = false;
  if (vm) {
    CPalletSoftwareVM loader(link, this);
    ok = loader.UploadSoftware(out);
  } else {
    link->StopAmpComm(true);
    CPalletSoftwarePamp loader(link);
    ok = loader.UploadSoftware(out);
    LinkMessageBox(kReKey);
  }
  // Must come before the delete, because Windows won't delete a file this process still holds
  // open.
  std::fclose(out);
  if (!ok && !DeleteFileA(file.c_str())) LinkMessageBox("Unable to delete file.", LINK_MB_ICONSTOP);
  FillSoftwareTree(true);
}

void CPalletSoftware::OnViewModelList() { ShowSoftwareTable(); }

void CPalletSoftware::OnHelp() { ShowHelpTopic(23); }

bool RunPalletSoftware(CPalletDlg& dlg) {
  CPalletSoftware software(&dlg.link, &dlg);
  software.DoModal();
  // The answer is the flag OnLoad left behind, not DoModal's result. A later load that fails
  // overwrites an earlier success.
  return software.softwareLoaded != 0;
}
