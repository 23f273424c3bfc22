// The setup dialog's service buttons: the settings report, the amplifier
// information, erasing the vehicle manager's software, help, and the
// wheelbase and serial number fields.
#include <afxdlgs.h>

#include <ctime>
#include <filesystem>
#include <system_error>

#include <truck/tables/globals.h>

#include "truck/LinkGlobals.h"
#include "truck/pallet/PalletAdaptrunDiag.h"
#include "truck/pallet/PalletDlg.h"
#include "truck/pallet/PalletLoaders.h"
#include "truck/pallet/PalletLrnWeight.h"
#include "truck/pallet/PalletSevcon.h"
#include "truck/pallet/PalletSubDialogs.h"
#include "truck/ui/SharedControls.h"
#include "truck/ui/ShellGlobals.h"
#include "truck/ui/SmallDialogs.h"

namespace fs = std::filesystem;

// Texts for the serial, model and meter come from the controls as they stand at the call, so typed
// but unsent changes appear in the report. The tables come from params, and the error log is
// fetched through the link at this moment.
pallet::PalletReport CPalletDlg::ReportData(const std::string& customer, const std::string& technician,
                                            const std::string& company, const std::string& notes) {
  pallet::PalletReport r;
  char when[64];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(when, sizeof when, "%m/%d/%Y %H:%M:%S", &local);
  r.dateTime = when;
  r.serialText = Text(IDC_PALLET_SERIAL);
  r.modelText = Text(IDC_PALLET_MODEL);
  r.customer = customer;
  r.technician = technician;
  r.company = company;
  r.notes = notes;
  r.access = params.AccessText();
  // The outer loop walks the driver columns and the inner one the parameters, because the report
  // wants one complete list for each driver. DriverCell takes the parameter index first and the
  // column second.
  for (int n = 0; n < params.driverColumns; ++n) {
    std::vector<pallet::NameValue> rows;
    for (std::size_t i = 0; i < params.drivers.size(); ++i)
      rows.emplace_back(params.drivers[i].name, params.DriverCell(i, n));
    r.drivers.push_back(std::move(rows));
  }
  for (std::size_t i = 0; i < params.truck.size(); ++i) r.truck.emplace_back(params.truck[i].name, params.TruckCell(i));
  r.meterShown = Text(IDC_PALLET_METER_SHOWN);
  for (std::size_t i = 0; i < params.meters.size(); ++i)
    r.meters.emplace_back(params.meters[i].name, params.MeterCell(i));
  r.errors = pallet::ReadErrorLogEntries(link);
  return r;
}

// The customer dialog and the save dialog both come before ReportData, so cancelling either ends
// the work before the error log is fetched. The path passes through three stages: a proposed
// folder and name, the user's choice, and an overwrite question.
void CPalletDlg::OnSaveSettings() {
  CPalletTruckInfo customer;
  customer.m_serial = ToCString(Text(IDC_PALLET_SERIAL));
  if (customer.DoModal() != IDOK) return;

  const std::string folder = (fs::path(g_SavePath) / pallet::ReportFolderName(modelText)).string();
  std::error_code ec;
  // A folder that already exists is no error here, and the error_code form keeps a failure from
  // throwing. Only the last level is created, so g_SavePath itself must exist.
  fs::create_directory(folder, ec);
  const std::string name = pallet::ReportFileName(modelText, Text(IDC_PALLET_SERIAL));
  std::string path = (fs::path(folder) / name).string();
  CSaveSettings save(this);
  save.m_folder = ToCString(path);
  save.DoModal();
  switch (save.m_result) {
    case CSaveSettings::Cancelled:
      return;
    case CSaveSettings::Change: {
      // OFN_OVERWRITEPROMPT makes the file dialog ask about an existing file itself, which is why
      // this case breaks out past the question below.
      CFileDialog dlg(FALSE, nullptr, ToCString(path), OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR,
                      L"Vehicle settings file (*.cfg)|*.cfg|Text file|*.txt|All files|*.*|", this);
      // The dialog structure stores only the pointer, so this string must live until DoModal
      // returns.
      const CString initial = ToCString(folder);
      dlg.m_ofn.lpstrInitialDir = initial;
      if (dlg.DoModal() != IDOK) return;
      path = FromCString(dlg.GetPathName());
      break;
    }
    case CSaveSettings::SaveLocal:
      // "Save Local" is the program folder, as in the other settings reports.
      path = (fs::path(g_ProgramFolder) / name).string();
      [[fallthrough]];
    default:
      if (fs::exists(path, ec) &&
          AfxMessageBox(L"File already exists, Overwrite?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
      break;
  }
  const pallet::PalletReport report = ReportData(FromCString(customer.m_customer), FromCString(customer.m_technician),
                                                 FromCString(customer.m_company), FromCString(customer.m_notes));
  if (!pallet::ReplaceFile(path, pallet::FormatReport(report))) LinkMessageBox("File could not be opened.");
}

void CPalletDlg::OnAmpInfo() {
  CPalletAmpInfo dlg;
  const AmpInfoTexts t = CPalletAmpInfo::Read(link, info.model, info.devices);
  dlg.m_currentLimit = ToCString(t.currentLimit);
  dlg.m_date = ToCString(t.date);
  dlg.m_version = ToCString(t.version);
  dlg.DoModal();
}

void CPalletDlg::OnSteerAmp() {
  CPalletSevcon dlg;
  dlg.link = &link;
  dlg.serial = serialRead;
  dlg.modelText = modelText;
  dlg.DoModal();
}

// The diag object is a member that outlives each showing, so its link, model, steer type and flag
// are set again every time before it opens.
void CPalletDlg::OnDiagnostics() {
  if (g_canLinkStatus != CAN_LINK_DATA) return;
  if (LinkMessageBox("WARNING - Jack up truck and use caution since truck is operational during diagnostic display",
                     LINK_MB_OKCANCEL | LINK_MB_ICONSTOP) != LINK_IDOK)
    return;
  diag.link = &link;
  diag.modelNumber = info.model;
  diag.steerVariant = pallet::SteerTypeFor(info.model, steerPresent);
  diag.featureFlag = featureFlag;
  diag.DoModal();
}

void CPalletDlg::OnLearnAdaptrun() {
  CPalletLrnWeight dlg(&link, this);
  dlg.serialNumber = serialRead;
  dlg.modelNumber = info.model;
  dlg.DoModal();
}

// The button stays hidden: no condition of the truck shows it.
void CPalletDlg::OnAdaptrunDiag() {
  CPalletAdaptrunDiag dlg(&link, this);
  dlg.DoModal();
}

void CPalletDlg::OnClearVm() {
  CEraseVM erase(this, info.model);
  if (erase.DoModal() != IDOK) return;
  std::uint32_t zero = 0;
  link.WriteSerialNumber(zero);
  CPalletSoftwareVM vm(&link, this);
  bool erased = false;
  if (link.vmGeneration == 2)
    erased = vm.EraseProgram();
  else
    erased = vm.BootAndLoadRoutines() && vm.EraseSoftware();
  modelText.clear();
  SetText(IDC_PALLET_SW_MODEL, "");
  if (erased) LinkMessageBox("VM software has been erased", MB_ICONINFORMATION);
  EndDialog(0);
}

void CPalletDlg::OnHelpButton() { ShowHelpTopic(pallet::HelpTopicFor(info.model)); }

void CPalletDlg::OnWheelbaseFocus() {
  // Focus leaves the field before a box opens, because Windows returns it to its former holder
  // when a modal box closes, which could start this handler again.
  if (CWnd* label = GetDlgItem(IDC_PALLET_WHEELBASE_LABEL)) label->SetFocus();
  const std::string model = Text(IDC_PALLET_MODEL);
  // Only these four texts get past the test, so std::stoi below cannot throw on an empty or
  // non-numeric model.
  if (model != "5410" && model != "5420" && model != "5430" && model != "5620") {
    LinkMessageBox("Invalid model");
    return;
  }
  CPalletWheelbase dlg;
  dlg.model = std::stoi(model);
  dlg.wheelbase = wheelbaseRead;
  if (dlg.DoModal() != IDOK) return;
  wheelbase = dlg.wheelbase;
  SetText(IDC_PALLET_WHEELBASE, " " + std::to_string(wheelbase));
}

void CPalletDlg::OnSerialKillFocus() {
  // Parsing works on a copy, so text that ParseSerialText refuses leaves the stored serial as it
  // was. The year has no such fallback: text that is not a whole number makes it 0.
  std::uint32_t v = serial;
  if (pallet::ParseSerialText(Text(IDC_PALLET_SERIAL), serialFormat, v)) serial = v;
  year = WholeNumber(ToCString(Text(IDC_PALLET_YEAR))).value_or(0);
}
