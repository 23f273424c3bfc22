// The templates of the new-VM dialogs, in dialog units.
#include <afxwin.h>
#include <mfc_resource.h>

#include "dux/dialogs/resource.h"

namespace {

// Constructed during static initialisation, so both templates are registered before a dialog can
// ask for them. That works only if this object file is linked at all, which is why the empty
// function at the end must stay.
const mfc::ResourceRegistrar resources([] {
    using namespace mfc::rc;
    // Labels start at x = 10 and fields at x = 85 with a width of 205, which leaves a margin of 10
    // in the 300 units. WS_GROUP on the first radio button alone makes BIOS and UEFI exclude each
    // other. The height of 80 on a combo box is that of the dropped list. The network list is
    // sorted, so an entry's index there need not be the order of adding; the other lists keep that
    // order.
    mfc::RegisterDialog(
        {IDD_CONFIG_NEW_VBOX_VM,
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         0,
         0,
         300,
         190,
         L"Dialog",
         L"MS Shell Dlg",
         8,
         {
             LTEXT(L"Name:", IDC_VBOX_NAME_LABEL, 10, 12, 72, 8),
             EDITTEXT(IDC_VBOX_NAME, 85, 10, 205, 14, ES_AUTOHSCROLL),
             LTEXT(L"Boot type:", IDC_VBOX_BOOT_LABEL, 10, 31, 72, 8),
             AUTORADIOBUTTON(L"BIOS", IDC_VBOX_BIOS, 85, 30, 50, 10, WS_GROUP | WS_TABSTOP),
             AUTORADIOBUTTON(L"UEFI", IDC_VBOX_UEFI, 140, 30, 50, 10),
             LTEXT(L"Network connection:", IDC_VBOX_NET_LABEL, 10, 48, 72, 8),
             COMBOBOX(IDC_VBOX_NETWORK, 85, 46, 205, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"Cores", IDC_VBOX_CORES_LABEL, 10, 67, 72, 8),
             EDITTEXT(IDC_VBOX_CORES, 85, 65, 50, 14, ES_NUMBER),
             LTEXT(L"Memory MB", IDC_VBOX_MEMORY_LABEL, 150, 67, 50, 8),
             EDITTEXT(IDC_VBOX_MEMORY, 205, 65, 85, 14, ES_NUMBER),
             LTEXT(L"OS type:", IDC_VBOX_OS_LABEL, 10, 86, 72, 8),
             COMBOBOX(IDC_VBOX_OS_FAMILY, 85, 84, 205, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"OS Subtype:", IDC_VBOX_OS_SUBTYPE_LABEL, 10, 104, 72, 8),
             COMBOBOX(IDC_VBOX_OS_TYPE, 85, 102, 205, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"Select OS disk:", IDC_VBOX_OS_DISK_LABEL, 10, 122, 72, 8),
             COMBOBOX(IDC_VBOX_OS_DISK, 85, 120, 205, 80, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"", IDC_VBOX_FOLDER_NOTICE, 10, 140, 280, 20),
             DEFPUSHBUTTON(L"OK", IDOK, 185, 168, 50, 14),
             PUSHBUTTON(L"Cancel", IDCANCEL, 240, 168, 50, 14),
         }});
    // The path field is read-only, so its text comes from code, with the "..." button beside it.
    // The three combo boxes carry CBS_SORT, the OS disk list included: code that adds entries has
    // to use the index AddString returns, since a count of its own goes wrong as soon as sorting
    // moves an entry. For example, "b" and then "a" end up at 1 and 0. The CPU and memory fields
    // lack the ES_NUMBER that their VirtualBox counterparts have.
    mfc::RegisterDialog(
        {IDD_CONFIG_NEW_HYPERV_VM,
         WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME,
         0,
         0,
         300,
         192,
         L"Dialog",
         L"MS Shell Dlg",
         8,
         {
             LTEXT(L"Name:", IDC_HYPERV_NAME_LABEL, 10, 12, 85, 8),
             EDITTEXT(IDC_HYPERV_NAME, 100, 10, 190, 14, ES_AUTOHSCROLL),
             LTEXT(L"", IDC_HYPERV_PATH_LABEL, 10, 30, 280, 8),
             EDITTEXT(IDC_HYPERV_PATH, 10, 41, 255, 14, ES_AUTOHSCROLL | ES_READONLY),
             PUSHBUTTON(L"...", IDC_HYPERV_BROWSE, 270, 41, 20, 14),
             LTEXT(L"CPU count:", IDC_HYPERV_CPU_LABEL, 10, 64, 85, 8),
             EDITTEXT(IDC_HYPERV_CPU, 100, 62, 45, 14, ES_AUTOHSCROLL),
             LTEXT(L"Memory, MB:", IDC_HYPERV_MEMORY_LABEL, 155, 64, 65, 8),
             EDITTEXT(IDC_HYPERV_MEMORY, 225, 62, 65, 14, ES_AUTOHSCROLL),
             LTEXT(L"Generation:", IDC_HYPERV_GENERATION_LABEL, 10, 83, 85, 8),
             AUTORADIOBUTTON(L"G1", IDC_HYPERV_G1, 100, 82, 50, 10, WS_GROUP | WS_TABSTOP),
             AUTORADIOBUTTON(L"G2", IDC_HYPERV_G2, 155, 82, 50, 10),
             LTEXT(L"OS type:", IDC_HYPERV_OS_LABEL, 10, 102, 85, 8),
             COMBOBOX(IDC_HYPERV_OS, 100, 100, 190, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"Network connection:", IDC_HYPERV_NET_LABEL, 10, 123, 85, 8),
             COMBOBOX(IDC_HYPERV_NETWORK, 100, 121, 190, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
             LTEXT(L"Select OS disk:", IDC_HYPERV_OS_DISK_LABEL, 10, 144, 85, 8),
             COMBOBOX(IDC_HYPERV_OS_DISK, 100, 142, 190, 80, CBS_DROPDOWNLIST | CBS_SORT | WS_VSCROLL | WS_TABSTOP),
             DEFPUSHBUTTON(L"OK", IDOK, 185, 170, 50, 14),
             PUSHBUTTON(L"Cancel", IDCANCEL, 240, 170, 50, 14),
         }});
});

} // namespace

// Referenced by the dialogs, so that a program linking one of them links the templates.
void RegisterConfigDialogResources() { }
