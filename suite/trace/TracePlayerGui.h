/*
 * Declares two base windows that hand their controls to derived classes as protected pointers,
 * with a shared set of ids by which event handlers can tell the controls apart.
 */
#pragma once
// The layouts of the trace player window (tracePlayer) and of its base date
// and time dialog (datePicker): controls, ids, pictures, menus, status bar and
// initial states, no behaviour.

#include <wx/datectrl.h>
#include <wx/dialog.h>
#include <wx/frame.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>

// Forward declarations are enough for the pointers below; code that calls these controls must
// include their headers itself.
class MultiSlider;
class BitmapToggleButton;

// The ids are fixed so that event tables can name them, and unique across both windows. They stay
// below the range 4999 to 5999 that wxWidgets keeps for its own ids, such as wxID_OK. The slider
// has no id here, as it is created with wxID_ANY.
enum TracePlayerIds {
    ID_TP_TEXT_FILE = 1500,
    ID_TP_BUTTON_OPEN = 1501,
    ID_TP_BUTTON_PLAY = 1502,
    ID_TP_BUTTON_STOP = 1503,
    ID_TP_BUTTON_LOOP = 1504,
    ID_TP_BUTTON_EXTENDED = 1505,
    ID_TP_TEXT_START = 1506,
    ID_TP_TEXT_CURRENT = 1507,
    ID_TP_TEXT_STOP = 1508,
    ID_TP_DATE_START = 1509,
    ID_TP_DATE_CURRENT = 1510,
    ID_TP_DATE_STOP = 1511,
    ID_TP_MENU_OPEN = 1512,
    ID_TP_MENU_TIME_BASE = 1513,
    ID_TP_MENU_EXIT = 1514,
    ID_TP_MENU_DATE_TIME = 1515,
    ID_TP_MENU_DURATION = 1516,
    ID_DP_DATE = 1517,
    ID_DP_TIME = 1518
};

// Differs from its derived class TracePlayer only in the case of the first letter. The pointers
// are set in the constructor's body and do not own their controls, so a derived class may use them
// from its own constructor body on but must not delete them.
class tracePlayer : public wxFrame {
protected:
    wxPanel* m_PanelMain;
    wxPanel* m_PanelFile;
    wxTextCtrl* m_TextFile;
    wxBitmapButton* m_ButtonOpen;
    MultiSlider* m_Slider;
    wxPanel* m_PanelButtons;
    BitmapToggleButton* m_ButtonPlay;
    wxBitmapButton* m_ButtonStop;
    BitmapToggleButton* m_ButtonLoop;
    BitmapToggleButton* m_ButtonExtended;
    wxStaticText* m_StaticTextExtended;
    wxPanel* m_PanelTime;
    wxStaticText* m_StaticTextStart;
    wxStaticText* m_StaticTextCurrent;
    wxStaticText* m_StaticTextStop;
    wxTextCtrl* m_TextStart;
    wxTextCtrl* m_TextCurrent;
    wxTextCtrl* m_TextStop;
    wxPanel* m_PanelDate;
    wxDatePickerCtrl* m_DateStart;
    wxDatePickerCtrl* m_DateCurrent;
    wxDatePickerCtrl* m_DateStop;
    wxMenuBar* m_MenuBar;
    wxMenuItem* m_MenuItemOpen;
    wxMenuItem* m_MenuItemTimeBase;
    wxMenuItem* m_MenuItemDateTime;
    wxMenuItem* m_MenuItemDuration;
    wxStatusBar* m_StatusBar;

public:
    tracePlayer(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                long style);
    ~tracePlayer() override;
};

// There are no accessors, so the chosen date and time can be read only by a derived class.
class datePicker : public wxDialog {
protected:
    wxPanel* m_PanelMain;
    wxDatePickerCtrl* m_DatePicker;
    wxTextCtrl* m_TextTime;
    wxStaticText* m_StaticTextOffset;
    wxStdDialogButtonSizer* m_Buttons;

public:
    datePicker(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
               long style);
    ~datePicker() override;
};
