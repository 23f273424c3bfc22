// The page templates of the windowed converter, as data.
#include "dux/app/Wizard.h"
#include "dux/app/resource.h"

#include <mfc_resource.h>

#include <vector>

// Hands the dialog layer the templates that pages name by id, so it has to run before such a page
// is created. A second call returns at once.
void RegisterPageTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    using namespace mfc::rc;
    const DWORD page = WS_CHILD | DS_SHELLFONT;
    const int radios[9] = {IDC_RADIO_1, IDC_RADIO_2, IDC_RADIO_3, IDC_RADIO_4, IDC_RADIO_5,
                           IDC_RADIO_6, IDC_RADIO_7, IDC_RADIO_8, IDC_RADIO_9};
    const int texts[9] = {IDC_DESCRIPTION_1, IDC_DESCRIPTION_2, IDC_DESCRIPTION_3, IDC_DESCRIPTION_4, IDC_DESCRIPTION_5,
                          IDC_DESCRIPTION_6, IDC_DESCRIPTION_7, IDC_DESCRIPTION_8, IDC_DESCRIPTION_9};
    std::vector<mfc::DialogItem> location;
    for (int i = 0; i < 9; ++i) {
        // Rows are 26 units apart: 10 for the radio and 16 for its text. Row 2 has its radio at y
        // 56 and its text at 66, ending at 82 where row 3 starts.
        short y = short(4 + i * 26);
        auto radio = AUTORADIOBUTTON(L"", radios[i], 7, y, 300, 10, (i == 0 ? WS_GROUP : 0) | WS_TABSTOP);
        auto text = LTEXT(L"", texts[i], 19, short(y + 10), 288, 16);
        if (i >= 3) { // shown by the pages that use them
            radio.Without(WS_VISIBLE);
            text.Without(WS_VISIBLE);
        }
        // Inserting at i keeps the radios ahead of the texts already added: [r0, t0] becomes [r0,
        // r1, t0, t1]. With WS_GROUP on the first radio alone, the arrow keys and the automatic
        // unticking work across the whole run; a text between them would break up that run.
        location.insert(location.begin() + i, radio); // the radios first: one group
        location.push_back(text);
    }
    location.push_back(LTEXT(L"", IDC_WAIT_TEXT, 7, 236, 300, 8).Without(WS_VISIBLE));
    mfc::RegisterDialog({IDD_LOCATION, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, location});

    const int formats[5] = {IDC_FORMAT_VMDK, IDC_FORMAT_VHD, IDC_FORMAT_QCOW2, IDC_FORMAT_RAW, IDC_FORMAT_VDI};
    const int formatTexts[5] = {IDC_FORMAT_DESCRIPTION_VMDK, IDC_FORMAT_DESCRIPTION_VHD, IDC_FORMAT_DESCRIPTION_QCOW2,
                                IDC_FORMAT_DESCRIPTION_RAW, IDC_FORMAT_DESCRIPTION_VDI};
    std::vector<mfc::DialogItem> format;
    for (int i = 0; i < 5; ++i) {
        // The same pattern with taller texts: 10 + 24 gives a step of 34, so the last radio is at
        // y 140 and its text ends at 174.
        short y = short(4 + i * 34);
        format.insert(format.begin() + i,
                      AUTORADIOBUTTON(L"", formats[i], 7, y, 300, 10, (i == 0 ? WS_GROUP : 0) | WS_TABSTOP));
        format.push_back(LTEXT(L"", formatTexts[i], 19, short(y + 10), 288, 24));
    }
    mfc::RegisterDialog({IDD_FORMAT, page, 0, 0, 317, 246, L"", L"MS Shell Dlg", 8, format});

    // The splash: no caption, one picture covering it.
    mfc::RegisterDialog({IDD_SPLASH,
                         WS_POPUP | DS_CENTER,
                         0,
                         0,
                         399,
                         204,
                         L"",
                         L"MS Shell Dlg",
                         8,
                         {
                             CONTROL(L"", IDC_SPLASH_PICTURE, WC_STATIC, SS_BITMAP, 0, 0, 399, 204),
                         }});
}
