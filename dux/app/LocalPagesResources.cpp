// The templates of the pages of local and physical conversions, as data, and
// the pages made for the sheet.
#include "dux/app/LocalPagesResource.h"
#include "dux/app/LocalPagesWindow.h"
#include "dux/app/Wizard.h"

#include <afxcmn.h>
#include <mfc_resource.h>

#include <vector>

namespace {

// A column of choices (1017...) with their descriptions (1021...) below.
std::vector<mfc::DialogItem> Choices(int count, short step)
{
    using namespace mfc::rc;
    // Four controls exist for each kind, so count may be at most 4.
    const int buttons[4] = {IDC_OPTION_1, IDC_OPTION_2, IDC_OPTION_3, IDC_OPTION_4};
    const int texts[4] = {IDC_OPTION_DESCRIPTION_1, IDC_OPTION_DESCRIPTION_2, IDC_OPTION_DESCRIPTION_3,
                          IDC_OPTION_DESCRIPTION_4};
    std::vector<mfc::DialogItem> items;
    // Buttons are inserted at position i and texts appended, so two choices give button, button,
    // text, text. A radio group runs on in dialog order up to the next control with WS_GROUP, so
    // the buttons must stay together, and only the first carries that style.
    for (int i = 0; i < count; ++i) {
        // With a step of 34 the buttons stand at 4, 38, 72 and 106. Each text starts 11 below its
        // button and is step - 14 high, so the first runs from 15 to 35 and leaves 3 units before
        // the next button.
        short y = short(4 + i * step);
        items.insert(items.begin() + i,
                     AUTORADIOBUTTON(L"", buttons[i], 7, y, 300, 10, (i == 0 ? WS_GROUP : 0) | WS_TABSTOP));
        items.push_back(LTEXT(L"", texts[i], 19, short(y + 11), 288, short(step - 14)));
    }
    return items;
}

} // namespace

void RegisterLocalPageTemplates()
{
    // The templates are registered once per process; later calls return at once, so AddLocalPages
    // can call this each time.
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;

    // Both file pages use this template. The path starts read-only, and the input page lifts that
    // in its setTexts.
    mfc::RegisterDialog({IDD_FILE,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"", IDC_FILE_PATH_LABEL, 7, 7, 300, 8),
                             EDITTEXT(IDC_FILE_PATH, 7, 18, 270, 14, ES_AUTOHSCROLL | ES_READONLY),
                             PUSHBUTTON(L"...", IDC_FILE_BROWSE, 282, 18, 28, 14, WS_TABSTOP),
                             LTEXT(L"", IDC_FILE_INFO_LABEL, 7, 42, 300, 8),
                             EDITTEXT(IDC_FILE_INFO, 7, 53, 303, 70, ES_MULTILINE | ES_READONLY | WS_VSCROLL),
                         }});

    // The four choices end at 137, above the group box at 146. The check box carries WS_GROUP,
    // which closes the radio group before it.
    std::vector<mfc::DialogItem> four = Choices(4, 34);
    four.push_back(GROUPBOX(L"", IDC_OPTION_GROUP, 7, 146, 303, 34));
    four.push_back(AUTOCHECKBOX(L"", IDC_OPTION_REPAIR, 17, 160, 280, 12, WS_TABSTOP | WS_GROUP));
    mfc::RegisterDialog({IDD_OPTIONS, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, four});
    // There is no repair box here; OptionPage tells the two dialogs apart by their template id.
    mfc::RegisterDialog({IDD_OPTIONS_TWO, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, Choices(2, 40)});

    // Shared by both physical lists: one row can be selected, and it stays marked when the list
    // loses the focus.
    const DWORD list = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_BORDER | WS_TABSTOP;
    // The combo box height of 100 includes its dropped list; closed, it takes one line above the
    // volume list at 26.
    mfc::RegisterDialog({IDD_HDD_SELECT,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             LTEXT(L"", IDC_HDD_LABEL, 7, 8, 60, 8),
                             COMBOBOX(IDC_HDD_COMBO, 70, 6, 240, 100, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP),
                             CONTROL(L"", IDC_HDD_VOLUMES, WC_LISTVIEW, list, 7, 26, 303, 213),
                         }});
    mfc::RegisterDialog({IDD_VOLUME_SELECT,
                         page,
                         0,
                         0,
                         317,
                         246,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             CONTROL(L"", IDC_VOLUME_LIST, WC_LISTVIEW, list, 7, 7, 303, 232),
                         }});

    // The ids 1022 to 1025 also occur in the option dialogs. That works because a control id is
    // looked up within its own dialog.
    mfc::RegisterDialog(
        {IDD_CONVERTING,
         page,
         0,
         0,
         337,
         200,
         L"",
         L"MS Shell Dlg",
         8,
         {
             CONTROL(L"", IDC_CONVERT_PROGRESS, PROGRESS_CLASS, WS_BORDER, 7, 10, 323, 9),
             LTEXT(L"", IDC_CONVERT_PERCENT, 148, 0, 50, 8),
             LTEXT(L"", IDC_CONVERT_LOG_CAPTION, 7, 25, 323, 10),
             CONTROL(L"", IDC_CONVERT_LOG, WC_LISTVIEW, LVS_REPORT | LVS_NOSORTHEADER | WS_BORDER, 7, 35, 323, 161),
         }});
}

void AddLocalPages(CPS_Dux_Converter& sheet)
{
    // The pages name their dialogs by template id, so the templates must be registered before a
    // page's window is created.
    RegisterLocalPageTemplates();
    sheet.m_pages[eInputFile] = NewInputFilePage();
    sheet.m_pages[eOutputFile] = NewOutputFilePage();
    AddOptionPages(sheet);
    AddPhysicalPages(sheet);
    sheet.m_pages[eConverting] = NewConvertingPage();
}
