/*
 * Shows the truck's configuration items in a dialog and writes edited ones back through g_pErgIf.
 * Opening it fills the list by reading the truck. Saving writes the items and, for some trucks,
 * corrects the stored check word, which needs a restart and a reconnect before the list can be
 * filled again. Without g_TruckDlg the list is left as it is.
 */
#include "truck/shell/ConfigDlg.h"

#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/shell/TruckDlg.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/resource.h"

// Null slots and items whose read fails are left out, so the list may be shorter than the set.
void FillConfigItemList(ConfigItemSet& set, CListCfg& list, const TruckReads& reads) {
  list.Clear();
  for (auto& item : set.items)
    if (item && item->ReadFromTruck(reads.readByte, reads.readWord)) list.AddConfigItem(*item);
  list.Invalidate();
}

namespace {
constexpr UINT kHelpFinder = 11;  // the help finder
}  // namespace

BEGIN_MESSAGE_MAP(CConfig, CDialog)
ON_BN_CLICKED(IDC_CFG_SAVE_EXIT, &CConfig::OnSaveAndExit)
ON_BN_CLICKED(IDC_CFG_RESET, &CConfig::OnResetDefaults)
ON_BN_CLICKED(IDC_CFG_HELP, &CConfig::OnHelp)
ON_WM_HELPINFO()
END_MESSAGE_MAP()

CConfig::CConfig(ConfigItemSet& items, CWnd* pParent) : CDialog(IDD_CONFIG, pParent), m_items(items) {}

void CConfig::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_CFG_LIST, m_list);
}

void CConfig::Refill() {
  if (g_TruckDlg) {
    m_list.SetHost(g_TruckDlg->ConfigListHost());
    FillConfigItemList(m_items, m_list, g_TruckDlg->Reads());
  }
}

BOOL CConfig::OnInitDialog() {
  CDialog::OnInitDialog();
  Refill();
  return TRUE;
}

void CConfig::SaveChanges() {
  if (!m_list.ConfigItemsChanged()) return;
  CErgIf& erg = *g_pErgIf;
  m_list.WriteConfigItems([&](std::uint16_t a) { return erg.ReadByte(a); },
                          [&](std::uint16_t a) { return erg.ReadWord(a); },
                          [&](std::uint16_t a, std::uint8_t v) { erg.WriteByte(a, v); },
                          [&](std::uint16_t a, std::uint16_t v) { erg.WriteWord(a, v); });
  CTruckDlg* truck = g_TruckDlg;
  // Trucks with a factory-defaults address skip the check word, as does a save without a truck
  // dialog.
  if (!truck || truck->m_setup.block.factoryDefaultsAddress != 0) return;
  TruckSetup& setup = truck->m_setup;
  // The options are read back after the write, so that the check is computed with what the truck
  // now holds.
  setup.block.options.ReadFromTruck([&](std::uint16_t a) { return erg.ReadByte(a); });
  const std::uint16_t check = truck->ComputeConfigCheck();
  // An unchanged check spares the truck the restart.
  if (check == setup.checkRead) return;
  // The check word is stored as its complement: a check of 0x1234 is written as 0xEDCB.
  erg.WriteWord(setup.block.checkWordAddress, static_cast<std::uint16_t>(~check));
  truck->RestartTruck();
  truck->Reconnect(false);
  // Reading the truck again made new items: the list shows those.
  if (GetSafeHwnd()) Refill();
}

void CConfig::OnSaveAndExit() {
  SaveChanges();
  EndDialog(IDOK);
}

void CConfig::OnCancel() {
  // Answering No keeps the dialog open with the edits still in the list.
  if (m_list.ConfigItemsChanged() &&
      AfxMessageBox(L"Changes have not been saved!\nDo you still want to exit?", MB_YESNO | MB_ICONSTOP) == IDNO)
    return;
  EndDialog(IDCANCEL);
}

void CConfig::OnResetDefaults() {
  m_list.ShowConfigItems(-1);
  if (AfxMessageBox(L"IMPORTANT: Configuration items will be reset to their Factory Defaults.\n\nYou MUST set each "
                    L"item back to the customer's setting using the set configuration mode on the truck.\n\nThe "
                    L"truck will be restarted momentarily to set the defaults.\n\nAre you sure?",
                    MB_YESNO) == IDYES) {
    SaveChanges();
    if (g_TruckDlg) g_TruckDlg->ResetFactoryDefaults();
    return;
  }
  // A refusal reads the truck again and rebuilds the list.
  Refill();
}

void CConfig::OnHelp() { ShowHelpTopic(22); }

BOOL CConfig::OnHelpInfo(HELPINFO* pHelpInfo) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(0, kHelpFinder);
  return CDialog::OnHelpInfo(pHelpInfo);
}
