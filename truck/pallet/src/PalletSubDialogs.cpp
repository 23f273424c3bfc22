// The truck report, wheelbase and amplifier information dialogs.
#include "truck/pallet/PalletSubDialogs.h"

#include <mfc_resource.h>

#include "truck/pallet/PalletLink.h"
#include "truck/ui/ShellGlobals.h"

namespace {

constexpr DWORD kDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

void Register() {
  using namespace mfc::rc;
  // The serial number is read-only and the other fields are typed in. ES_WANTRETURN makes Enter
  // start a new line in the notes where it would otherwise press OK.
  mfc::RegisterDialog({IDD_PALLET_TRUCK_INFO,
                       kDialog,
                       0,
                       0,
                       236,
                       164,
                       L"Truck Report",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Serial Number:", IDC_STATIC, 8, 10, 56, 8),
                           EDITTEXT(IDC_PALLET_REPORT_SERIAL, 68, 8, 80, 12, ES_READONLY),
                           LTEXT(L"Customer:", IDC_STATIC, 8, 26, 56, 8),
                           EDITTEXT(IDC_PALLET_REPORT_CUSTOMER, 68, 24, 160, 12, ES_AUTOHSCROLL),
                           LTEXT(L"Technician:", IDC_STATIC, 8, 42, 56, 8),
                           EDITTEXT(IDC_PALLET_REPORT_TECHNICIAN, 68, 40, 160, 12, ES_AUTOHSCROLL),
                           LTEXT(L"Company:", IDC_STATIC, 8, 58, 56, 8),
                           EDITTEXT(IDC_PALLET_REPORT_COMPANY, 68, 56, 160, 12, ES_AUTOHSCROLL),
                           LTEXT(L"Notes:", IDC_STATIC, 8, 74, 56, 8),
                           EDITTEXT(IDC_PALLET_REPORT_NOTES, 68, 72, 160, 64,
                                    ES_MULTILINE | ES_WANTRETURN | ES_AUTOVSCROLL | WS_VSCROLL),
                           DEFPUSHBUTTON(L"OK", IDOK, 60, 144, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 126, 144, 50, 14),
                       }});
  // The fork label has an id of its own, unlike the other labels, because OnInitDialog hides it
  // together with its list.
  mfc::RegisterDialog({IDD_PALLET_WHEELBASE,
                       kDialog,
                       0,
                       0,
                       210,
                       110,
                       L"Wheelbase",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Operator compartment:", IDC_STATIC, 8, 11, 84, 8),
                           COMBOBOX(IDC_PALLET_WB_COMPARTMENT, 96, 8, 60, 80, CBS_DROPDOWNLIST | WS_VSCROLL),
                           LTEXT(L"Fork length:", IDC_PALLET_WB_FORK_LABEL, 8, 37, 84, 8),
                           COMBOBOX(IDC_PALLET_WB_FORK, 96, 34, 60, 100, CBS_DROPDOWNLIST | WS_VSCROLL),
                           LTEXT(L"wheelbase (inches) = ", IDC_STATIC, 8, 62, 84, 8),
                           LTEXT(L"", IDC_PALLET_WB_RESULT, 96, 62, 60, 8),
                           DEFPUSHBUTTON(L"OK", IDOK, 44, 88, 50, 14),
                           PUSHBUTTON(L"Cancel", IDCANCEL, 116, 88, 50, 14),
                       }});
  // The type is fixed text, and the three empty labels are filled by DoDataExchange. The only
  // button has the id IDCANCEL, so Close and Esc do the same.
  mfc::RegisterDialog({IDD_PALLET_AMP_INFO,
                       kDialog,
                       0,
                       0,
                       200,
                       100,
                       L"Amplifier Information",
                       L"MS Shell Dlg",
                       8,
                       {
                           LTEXT(L"Type:", IDC_STATIC, 8, 10, 96, 8),
                           LTEXT(L"1243", IDC_STATIC, 108, 10, 84, 8),
                           LTEXT(L"Drive Current Limit Amps:", IDC_STATIC, 8, 26, 96, 8),
                           LTEXT(L"", IDC_PALLET_AMP_CURRENT, 108, 26, 84, 8),
                           LTEXT(L"Manufacture Date:", IDC_STATIC, 8, 42, 96, 8),
                           LTEXT(L"", IDC_PALLET_AMP_DATE, 108, 42, 84, 8),
                           LTEXT(L"Software Version:", IDC_STATIC, 8, 58, 96, 8),
                           LTEXT(L"", IDC_PALLET_AMP_VERSION, 108, 58, 84, 8),
                           DEFPUSHBUTTON(L"Close", IDCANCEL, 75, 78, 50, 14),
                       }});
}

// Registers all three templates; nothing else in this file calls Register.
const mfc::ResourceRegistrar resources(Register);

std::string ComboText(CWnd& dlg, int id) {
  auto* combo = static_cast<CComboBox*>(dlg.GetDlgItem(id));
  const int sel = combo->GetCurSel();
  // With nothing selected the text is empty, which matches no table entry, so WheelbaseFor returns
  // 0 wherever it needs that text.
  if (sel < 0) return {};
  CString t;
  combo->GetLBText(sel, t);
  return FromCString(t);
}

}  // namespace

// --- Truck Report ---------------------------------------------------------------

void CPalletTruckInfo::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  // The exchange runs both ways: members go to the controls when the dialog opens and come back on
  // OK. The caller therefore sets them before DoModal, and Cancel leaves them as they were.
  DDX_Text(pDX, IDC_PALLET_REPORT_SERIAL, m_serial);
  DDX_Text(pDX, IDC_PALLET_REPORT_CUSTOMER, m_customer);
  DDX_Text(pDX, IDC_PALLET_REPORT_TECHNICIAN, m_technician);
  DDX_Text(pDX, IDC_PALLET_REPORT_COMPANY, m_company);
  DDX_Text(pDX, IDC_PALLET_REPORT_NOTES, m_notes);
}

// --- Wheelbase --------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPalletWheelbase, CDialogEx)
ON_CBN_SELCHANGE(IDC_PALLET_WB_COMPARTMENT, &CPalletWheelbase::OnSelection)
ON_CBN_SELCHANGE(IDC_PALLET_WB_FORK, &CPalletWheelbase::OnSelection)
END_MESSAGE_MAP()

BOOL CPalletWheelbase::OnInitDialog() {
  CDialogEx::OnInitDialog();
  auto* compartment = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_WB_COMPARTMENT));
  compartment->ResetContent();
  const auto& compartments = pallet::WheelbaseCompartments(model);
  // Only 5410 and 5420 have compartments. For another model the dialog still opens, but with empty
  // lists, so no wheelbase can be chosen.
  if (compartments.empty()) {
    AfxMessageBox(L"Invalid model");
    return TRUE;
  }
  for (const auto& c : compartments) compartment->AddString(ToCString(c));
  // On a 5420 the compartment alone decides the wheelbase, so the fork list is hidden and stays
  // unfilled.
  if (model == 5420) {
    for (int id : {IDC_PALLET_WB_FORK, IDC_PALLET_WB_FORK_LABEL}) {
      GetDlgItem(id)->ShowWindow(SW_HIDE);
      GetDlgItem(id)->EnableWindow(FALSE);
    }
  } else {
    auto* fork = static_cast<CComboBox*>(GetDlgItem(IDC_PALLET_WB_FORK));
    // OnSelection passes on the text, not the position, so these strings must be the very ones
    // WheelbaseFor searches.
    for (const auto& f : pallet::WheelbaseForkLengths()) fork->AddString(ToCString(f));
  }
  return TRUE;
}

// Runs on a change in either list. On a 5410, compartment "23.25" with fork "48" gives 91; with
// only one of the two chosen the result is 0 and the previous wheelbase stands.
void CPalletWheelbase::OnSelection() {
  const int w =
      pallet::WheelbaseFor(model, ComboText(*this, IDC_PALLET_WB_COMPARTMENT), ComboText(*this, IDC_PALLET_WB_FORK));
  if (w == 0) return;  // the combination is not complete yet
  // The member changes at once and not on OK. The largest table value, 112, fits the byte.
  wheelbase = std::uint8_t(w);
  SetDlgItemText(IDC_PALLET_WB_RESULT, ToCString(std::to_string(w)));
}

// --- Amplifier Information ----------------------------------------------------------

void CPalletAmpInfo::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
  DDX_Text(pDX, IDC_PALLET_AMP_CURRENT, m_currentLimit);
  DDX_Text(pDX, IDC_PALLET_AMP_DATE, m_date);
  DDX_Text(pDX, IDC_PALLET_AMP_VERSION, m_version);
}

AmpInfoTexts CPalletAmpInfo::Read(CPalletLink& link, std::uint16_t model,
                                  const std::vector<pallet::PalletDevice>& devices) {
  std::uint8_t node = 37;
  const bool firstDevice = model == 0x9040 || model == 0x9041 || model == 0x9154 || model == 0x9155;
  if (firstDevice && !devices.empty()) node = devices[0].node;
  // The request holds two bytes, the reply carries the value in its bytes 2
  // and 3: only the item number (byte 1) can be compared.
  auto item = [&](std::uint8_t n, std::uint8_t& hi, std::uint8_t& lo) {
    if (!link.SdoRequest(node, sdo::InfoItem(n), 50, false)) return false;
    const KVX_CAN_MSG m = link.Reply();
    if (!firstDevice && (m.msg[0] == 0x80 || m.msg[1] != n)) return false;
    hi = m.msg[2];
    lo = m.msg[3];
    return true;
  };
  AmpInfoTexts t;
  std::uint8_t hi = 0, lo = 0;
  if (item(4, hi, lo)) t.date = pallet::AmpDateText(std::uint16_t(hi * 256 + lo));
  if (item(6, hi, lo)) t.version = std::to_string(hi * 256 + lo);
  if (item(8, hi, lo)) t.currentLimit = std::to_string(lo * 4) + " A";
  return t;
}
