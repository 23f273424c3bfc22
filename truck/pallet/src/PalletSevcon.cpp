// The steer amplifier parameters dialog and its change entry.
#include "truck/pallet/PalletSevcon.h"
#include "support/ByteOrder.h"

#include <afxdlgs.h>
#include <mfc_resource.h>

#include <filesystem>
#include <system_error>

#include <truck/tables/globals.h>
#include <truck/tables/pallet.h>
#include <truck/tables/tables.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletLink.h"
#include "truck/pallet/PalletSettingsFile.h"
#include "truck/pallet/SteerParams.h"
#include "truck/ui/ShellGlobals.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr std::uint8_t kNode = 7;
constexpr const char* kReadStopped = "Read Stopped, Check connection and retry Read";

void Register() {
  using namespace mfc::rc;
  // Left edge, width and height shared by the column of buttons, in dialog units.
  const short bx = 314, bw = 104, bh = 14;
  mfc::RegisterDialog({IDD_PALLET_SEVCON,
                       kDialog,
                       0,
                       0,
                       426,
                       250,
                       L"Steer Amplifier Parameters",
                       L"MS Shell Dlg",
                       8,
                       {
                           CONTROL(L"", IDC_SEVCON_LIST, WC_LISTVIEW,
                                   LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 8, 8, 298, 234),
                           PUSHBUTTON(L"Read Parameters", IDC_SEVCON_READ, bx, 8, bw, bh),
                           PUSHBUTTON(L"Read Raw Parameters", IDC_SEVCON_READ_RAW, bx, 26, bw, bh),
                           PUSHBUTTON(L"Save To Flash", IDC_SEVCON_SAVE_FLASH, bx, 56, bw, bh),
                           PUSHBUTTON(L"Load From Flash", IDC_SEVCON_LOAD_FLASH, bx, 74, bw, bh),
                           PUSHBUTTON(L"Restore Default Parameters", IDC_SEVCON_RESTORE, bx, 92, bw, bh),
                           PUSHBUTTON(L"Save Parameters to File", IDC_SEVCON_SAVE_FILE, bx, 122, bw, bh),
                           PUSHBUTTON(L"Exit", IDCANCEL, bx, 228, bw, bh),
                       }});
  mfc::RegisterDialog({IDD_PALLET_SEVCON_ENTRY,
                       kDialog,
                       0,
                       0,
                       220,
                       82,
                       L"Change Parameter",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"", IDC_SEVCON_ENTRY_NAME, 8, 8, 204, 10),
                           EDITTEXT(IDC_SEVCON_ENTRY_VALUE, 8, 24, 100, 12, ES_AUTOHSCROLL | ES_NUMBER),
                           LTEXT(L"HEX value", IDC_SEVCON_ENTRY_HINT, 114, 26, 60, 8, 0),
                           DEFPUSHBUTTON(L"Send Change", IDOK, 44, 60, 60, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 116, 60, 60, 14),
                       }});
}

// Constructed during static initialization, so the templates are handed over before the program's
// normal code can open either dialog.
const mfc::ResourceRegistrar resources(Register);

}  // namespace

// --- Change Parameter -----------------------------------------------------------

BOOL CPalletSevconEntry::OnInitDialog() {
  // The base call comes first because it sets up the dialog's controls for the lines below.
  CDialog::OnInitDialog();
  SetDlgItemText(IDC_SEVCON_ENTRY_NAME, ToCString(name));
  SetDlgItemText(IDC_SEVCON_ENTRY_VALUE, ToCString(text));
  GetDlgItem(IDC_SEVCON_ENTRY_HINT)->ShowWindow(hex ? SW_SHOW : SW_HIDE);
  // The template's number style would block the letters A to F, so it is taken off when the value
  // is edited in hex.
  if (hex) GetDlgItem(IDC_SEVCON_ENTRY_VALUE)->ModifyStyle(ES_NUMBER, 0);
  return TRUE;
}

// The text is checked against the parameter's size before the dialog may close. A bad entry keeps
// the dialog open with what was typed, and the text member changes only on an accepted one. The
// number itself is dropped; OnItemActivate converts the text again.
void CPalletSevconEntry::OnOK() {
  CString t;
  GetDlgItemText(IDC_SEVCON_ENTRY_VALUE, t);
  std::uint32_t v = 0;
  if (!pallet::SteerEntryText(FromCString(t), hex, v, size)) {
    LinkMessageBox("Bad Value");
    return;
  }
  text = FromCString(t);
  CDialog::OnOK();
}

// --- Steer Amplifier Parameters --------------------------------------------------

BEGIN_MESSAGE_MAP(CPalletSevcon, CDialog)
ON_NOTIFY(LVN_ITEMACTIVATE, IDC_SEVCON_LIST, &CPalletSevcon::OnItemActivate)
ON_NOTIFY(NM_CUSTOMDRAW, IDC_SEVCON_LIST, &CPalletSevcon::OnCustomDraw)
ON_BN_CLICKED(IDC_SEVCON_READ, &CPalletSevcon::OnReadParameters)
ON_BN_CLICKED(IDC_SEVCON_READ_RAW, &CPalletSevcon::OnReadRawParameters)
ON_BN_CLICKED(IDC_SEVCON_SAVE_FLASH, &CPalletSevcon::OnSaveToFlash)
ON_BN_CLICKED(IDC_SEVCON_LOAD_FLASH, &CPalletSevcon::OnLoadFromFlash)
ON_BN_CLICKED(IDC_SEVCON_RESTORE, &CPalletSevcon::OnRestoreDefaults)
ON_BN_CLICKED(IDC_SEVCON_SAVE_FILE, &CPalletSevcon::OnSaveToFile)
END_MESSAGE_MAP()

BOOL CPalletSevcon::OnInitDialog() {
  CDialog::OnInitDialog();
  // Ties m_list to the list control from the template; the calls after it work on that control.
  m_list.SubclassDlgItem(IDC_SEVCON_LIST, this);
  m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT);
  m_list.InsertColumn(0, L"Item", LVCFMT_LEFT, 200);
  m_list.InsertColumn(1, L"Value", LVCFMT_RIGHT, 90);
  // The first read runs before the dialog is shown, so it opens with the rows already filled as
  // far as the read got.
  ReadParameters();
  return TRUE;
}

bool CPalletSevcon::Request(const sdo::Request& request, std::uint8_t (&reply)[8]) {
  if (!link->SdoRequest(kNode, request, 50, true)) return false;
  const KVX_CAN_MSG m = link->Reply();
  std::copy(m.msg, m.msg + 8, reply);
  return true;
}

std::uint32_t CPalletSevcon::ReadMemoryWord(std::uint32_t address) {
  std::uint8_t reply[8] = {};
  if (!Request(sdo::DownloadLowWord({0x3010, 1}, address), reply)) LinkMessageBox(kReadStopped);
  if (!Request(sdo::Upload({0x3010, 2}), reply)) LinkMessageBox(kReadStopped);
  return pallet::ReplyWord32(reply);
}

bool CPalletSevcon::ReadRow(std::uint16_t index, std::uint8_t sub, const char* name, std::uint8_t (&reply)[8]) {
  if (!Request(sdo::UploadShort({index, sub}), reply)) {
    LinkMessageBox(kReadStopped);
    return false;
  }
  // After an abort the row shows the abort code.
  if (pallet::SdoAbort(reply)) LinkMessageBox(std::string("Read error - ") + name);
  return true;
}

// Fills the list from the shared parameter table and stores each value read back into it, where
// OnItemActivate finds it for editing. A read without a reply ends the loop: rows already filled
// stay and later ones do not appear.
void CPalletSevcon::ReadParameters() {
  m_list.DeleteAllItems();
  rawMode = false;
  auto& table = truck::tables().SteerAmpParams;
  for (std::size_t i = 0; i < table.size(); ++i) {
    truck::SteerParam& p = table[i];
    const int row = m_list.InsertItem(int(i), ToCString(p.name));
    // Entries with index 0 have nothing to read. The item data -1 marks them, so that OnCustomDraw
    // colours them red and OnItemActivate ignores them.
    if (p.index == 0) {
      m_list.SetItemData(row, DWORD_PTR(-1));
      continue;
    }
    // The item data is the position in the table and leads from a clicked row back to its
    // parameter.
    m_list.SetItemData(row, DWORD_PTR(i));
    if (p.index == 0x3001 && p.subIndex == 0) {
      // This value is put together from two memory words. Reading the high one in a statement of
      // its own fixes the order, because C++ does not say which argument of a call is evaluated
      // first.
      const std::uint32_t high = ReadMemoryWord(0x202);
      p.value = truck::configurationWord(std::uint16_t(high), std::uint16_t(ReadMemoryWord(0x200)));
    } else {
      std::uint8_t reply[8] = {};
      if (!ReadRow(p.index, p.subIndex, p.name, reply)) return;
      p.value = pallet::SteerUploadValue(p, reply);
    }
    m_list.SetItemText(row, 1, ToCString(truck::steerValueText(p)));
  }
}

// Works like ReadParameters on the register table, but sets rawMode, which makes the list
// read-only: OnItemActivate returns at once while it is set.
void CPalletSevcon::ReadRawParameters() {
  m_list.DeleteAllItems();
  rawMode = true;
  auto& table = truck::tables().SteerAmpRegisters;
  for (std::size_t i = 0; i < table.size(); ++i) {
    truck::SteerRegister& p = table[i];
    const int row = m_list.InsertItem(int(i), ToCString(truck::steerRegisterLineText(p)));
    std::uint8_t reply[8] = {};
    if (!ReadRow(p.index, p.subIndex, p.text, reply)) return;
    p.value = pallet::ReplyWord32(reply);
    m_list.SetItemText(row, 1, ToCString(truck::steerRegisterValueText(p)));
  }
}

void CPalletSevcon::OnItemActivate(NMHDR* nm, LRESULT* result) {
  *result = 0;
  if (rawMode) return;
  const int row = reinterpret_cast<NMITEMACTIVATE*>(nm)->iItem;
  if (row < 0 || row >= m_list.GetItemCount()) return;
  const auto data = std::intptr_t(m_list.GetItemData(row));
  auto& table = truck::tables().SteerAmpParams;
  if (data < 0 || std::size_t(data) >= table.size()) return;
  truck::SteerParam& p = table[std::size_t(data)];
  CPalletSevconEntry entry;
  entry.name = p.name;
  entry.hex = truck::steerEditsHex(p);
  entry.size = p.size;
  char buf[16];
  if (entry.hex)
    std::snprintf(buf, sizeof buf, "%0x", p.value);
  else
    std::snprintf(buf, sizeof buf, "%d", int(p.value));
  entry.text = buf;
  if (entry.DoModal() != IDOK) return;
  std::uint32_t v = 0;
  // The entry's text is read again at the write: a text the parameter's
  // width cannot hold sends nothing.
  if (!pallet::SteerEntryText(entry.text, entry.hex, v, entry.size)) return;
  // The value's own bytes only: one, two or four.
  const sdo::Object object{p.index, p.subIndex};
  const sdo::Request frame = p.size == 1   ? sdo::DownloadTrimmed(object, std::uint8_t(v))
                             : p.size == 2 ? sdo::DownloadTrimmed(object, std::uint16_t(v))
                                           : sdo::DownloadUnsized(object, v);
  std::uint8_t reply[8] = {};
  // An abort is no change: the amplifier kept its value.
  if (!Request(frame, reply) || pallet::SdoAbort(reply)) return;
  p.value = v;
  m_list.SetItemText(row, 1, ToCString(entry.text));
}

void CPalletSevcon::OnCustomDraw(NMHDR* nm, LRESULT* result) {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(nm);
  // The list sends drawing notices for single items only when this first stage asks for them;
  // without that answer the heading test below would not run.
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT) {
    *result = CDRF_NOTIFYITEMDRAW;
    return;
  }
  if (draw->nmcd.dwDrawStage == CDDS_ITEMPREPAINT && std::intptr_t(draw->nmcd.lItemlParam) == -1)
    draw->clrText = RGB(255, 0, 0);
  *result = CDRF_DODEFAULT;
}

void CPalletSevcon::CommandWord(std::uint32_t bit, const wchar_t* question, const char* failure) {
  bool ok = false;
  if (AfxMessageBox(question, MB_YESNO | MB_ICONQUESTION) == IDYES) {
    std::uint8_t reply[8] = {};
    // An aborted read has no command word to set the bit in.
    if (Request(sdo::UploadShort({0x3002, 0}), reply) && !pallet::SdoAbort(reply)) {
      const std::uint32_t v = pallet::ReplyWord32(reply) | bit;
      ok = Request(sdo::DownloadUnsized({0x3002, 0}, v), reply) && !pallet::SdoAbort(reply);
    }
  }
  if (ok)
    ReadParameters();
  else
    LinkMessageBox(failure);
}

void CPalletSevcon::OnSaveToFlash() {
  CommandWord(0x1000, L"Save all parameters to Flash?", "Unable to Save parameters");
}

void CPalletSevcon::OnLoadFromFlash() {
  CommandWord(0x2000, L"Load all parameters from Flash?", "Unable to load parameters");
}

void CPalletSevcon::OnRestoreDefaults() {
  CommandWord(0x4000, L"Restore default parameters?", "Unable to restore default parameters");
}

void CPalletSevcon::OnSaveToFile() {
  namespace fs = std::filesystem;
  // The same folder name that ReportFolderName builds, so steer files and reports of a model can
  // share a folder.
  const std::string folder = (fs::path(g_SavePath) / ("Model" + modelText)).string();
  std::error_code ec;
  // Creates only the last level, so the save path has to exist already. An error is not reported
  // here; the file dialog opens all the same.
  if (!fs::exists(folder, ec)) fs::create_directory(folder, ec);
  // The dialog structure stores only a pointer to this text, so the string must live until DoModal
  // returns.
  const CString initial = ToCString(folder);
  CFileDialog dlg(FALSE, nullptr, ToCString(pallet::SteerFileName(serial)), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                  L"Steer mAmplifier settings file (*.str)|*.str|Text file|*.txt|All files|*.*|", this);
  dlg.m_ofn.lpstrInitialDir = initial;
  if (dlg.DoModal() != IDOK) return;
  // The rows are taken from the list as displayed, so the file holds the named or the raw
  // parameters, whichever were read last, with headings as rows without a value.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < m_list.GetItemCount(); ++i)
    rows.emplace_back(FromCString(m_list.GetItemText(i, 0)), FromCString(m_list.GetItemText(i, 1)));
  if (!pallet::ReplaceFile(FromCString(dlg.GetPathName()), pallet::FormatSteerFile(rows)))
    LinkMessageBox("File could not be opened.");
}
