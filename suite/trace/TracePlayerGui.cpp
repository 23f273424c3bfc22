/*
 * Both constructors work from the inside out: they create the panels and their controls, give each
 * panel a sizer, stack the panels in a main sizer and let that fill the window. The player starts
 * as it must look with no file loaded, so opening a file and leaving are the actions left enabled,
 * and the time and date rows are hidden. No events are bound here; a derived class reaches the
 * controls through the protected members and enables or shows them. The dialog builds its three
 * rows with one shared lambda and then takes its size from its contents.
 */
#include "suite/trace/TracePlayerGui.h"

#include <wx/bitmap.h>

#include "suite/trace/BitmapToggleButton.h"
#include "suite/trace/MultiSlider.h"

#include "suite/trace/images/arrow_down_black.xpm"
#include "suite/trace/images/arrow_down_white.xpm"
#include "suite/trace/images/arrow_right_black.xpm"
#include "suite/trace/images/arrow_right_white.xpm"
#include "suite/trace/images/noreplay.xpm"
#include "suite/trace/images/open.xpm"
#include "suite/trace/images/pause.xpm"
#include "suite/trace/images/play.xpm"
#include "suite/trace/images/replay.xpm"
#include "suite/trace/images/stop.xpm"

namespace {
// Exactly 15 characters, 8 for hh:mm:ss, 1 for the point and 6 for the microseconds. The
// SetMaxLength(15) calls below rest on this length, so a longer format has to change them too.
const wxString kTimeZero = wxT("00:00:00.000000");
}

tracePlayer::tracePlayer(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // Minimum and maximum are equal, so the user cannot resize the frame. Showing the time or date
    // row needs more height, and therefore new size hints as well.
    SetSizeHints(wxSize(500, 190), wxSize(500, 190));

    const long button = wxBU_AUTODRAW | wxNO_BORDER | wxTAB_TRAVERSAL;
    m_PanelMain = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_PanelFile = new wxPanel(m_PanelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_TextFile = new wxTextCtrl(m_PanelFile, ID_TP_TEXT_FILE, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER | wxTAB_TRAVERSAL);
    m_TextFile->Disable();
    m_ButtonOpen = new wxBitmapButton(m_PanelFile, ID_TP_BUTTON_OPEN, wxBitmap(open_xpm), wxDefaultPosition,
                                      wxSize(34, 34), button);
    m_Slider = new MultiSlider(m_PanelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxNO_BORDER | wxTAB_TRAVERSAL,
                               wxT("MultiSlider"));
    m_Slider->Disable();
    m_PanelButtons = new wxPanel(m_PanelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_ButtonPlay = new BitmapToggleButton(m_PanelButtons, ID_TP_BUTTON_PLAY, wxBitmap(play_xpm), wxDefaultPosition,
                                          wxSize(34, 34), button);
    // The picture given to the constructor is the first one, play, and this adds pause for the
    // toggled state. The loop button below pairs noreplay and replay in the same way.
    m_ButtonPlay->SetSecondBitmap(wxBitmap(pause_xpm), 0);
    m_ButtonPlay->Disable();
    m_ButtonStop = new wxBitmapButton(m_PanelButtons, ID_TP_BUTTON_STOP, wxBitmap(stop_xpm), wxDefaultPosition,
                                      wxSize(34, 34), button);
    m_ButtonStop->Disable();
    m_ButtonLoop = new BitmapToggleButton(m_PanelButtons, ID_TP_BUTTON_LOOP, wxBitmap(noreplay_xpm), wxDefaultPosition,
                                          wxSize(34, 34), button);
    m_ButtonLoop->SetSecondBitmap(wxBitmap(replay_xpm), 0);
    m_ButtonLoop->Disable();
    m_ButtonExtended = new BitmapToggleButton(m_PanelMain, ID_TP_BUTTON_EXTENDED, wxBitmap(arrow_right_white_xpm),
                                              wxDefaultPosition, wxDefaultSize, wxBU_AUTODRAW | wxTAB_TRAVERSAL);
    // The black arrows go to the same indices, 1 and 4, in the first and the second set, so that
    // the right and the down arrow change colour alike. Change both sets together.
    m_ButtonExtended->SetFirstBitmap(wxBitmap(arrow_right_black_xpm), 1);
    m_ButtonExtended->SetFirstBitmap(wxBitmap(arrow_right_black_xpm), 4);
    m_ButtonExtended->SetSecondBitmap(wxBitmap(arrow_down_white_xpm), 0);
    m_ButtonExtended->SetSecondBitmap(wxBitmap(arrow_down_black_xpm), 1);
    m_ButtonExtended->SetSecondBitmap(wxBitmap(arrow_down_black_xpm), 4);
    m_ButtonExtended->Disable();
    m_StaticTextExtended = new wxStaticText(m_PanelMain, wxID_ANY, wxT("Extended options"));
    // A negative width turns wrapping off, so the label stays on one line.
    m_StaticTextExtended->Wrap(-1);

    m_PanelTime = new wxPanel(m_PanelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    // Hidden before the sizers run: a sizer skips hidden windows, so this panel and the date panel
    // take no height in the first layout.
    m_PanelTime->Hide();
    m_StaticTextStart =
        new wxStaticText(m_PanelTime, wxID_ANY, wxT("Start time"), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    m_StaticTextStart->Wrap(-1);
    m_StaticTextCurrent =
        new wxStaticText(m_PanelTime, wxID_ANY, wxT("Current time"), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    m_StaticTextCurrent->Wrap(-1);
    m_StaticTextStop =
        new wxStaticText(m_PanelTime, wxID_ANY, wxT("Stop time"), wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
    m_StaticTextStop->Wrap(-1);
    // Makes the three time fields alike. It reads m_PanelTime when called, so the panel must exist
    // by then. With wxTE_PROCESS_ENTER the Enter key arrives as a text event of the field instead
    // of being used for dialog navigation.
    auto timeField = [this](int id) {
        auto* text = new wxTextCtrl(m_PanelTime, id, kTimeZero, wxDefaultPosition, wxDefaultSize,
                                    wxTE_PROCESS_ENTER | wxTE_RIGHT);
        text->SetMaxLength(15);
        return text;
    };
    m_TextStart = timeField(ID_TP_TEXT_START);
    m_TextCurrent = timeField(ID_TP_TEXT_CURRENT);
    m_TextStop = timeField(ID_TP_TEXT_STOP);

    m_PanelDate = new wxPanel(m_PanelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    m_PanelDate->Hide();
    // An invalid date such as wxDefaultDateTime makes the picker show today, so a date seen here
    // before one is set says nothing about a trace. Unlike the time fields, the pickers are also
    // disabled, and showing their panel does not make them editable.
    auto dateField = [this](int id) {
        auto* date = new wxDatePickerCtrl(m_PanelDate, id, wxDefaultDateTime);
        date->Disable();
        return date;
    };
    m_DateStart = dateField(ID_TP_DATE_START);
    m_DateCurrent = dateField(ID_TP_DATE_CURRENT);
    m_DateStop = dateField(ID_TP_DATE_STOP);

    // The inner panels get their sizers before the main sizer is fitted, because a panel's best
    // size comes from its own sizer. The panel owns the sizer from SetSizer on.
    auto* sizerFile = new wxBoxSizer(wxHORIZONTAL);
    sizerFile->Add(m_TextFile, 1, wxALIGN_CENTER | wxRIGHT, 5);
    sizerFile->Add(m_ButtonOpen, 0, wxALIGN_CENTER, 0);
    m_PanelFile->SetSizer(sizerFile);
    m_PanelFile->Layout();
    sizerFile->Fit(m_PanelFile);

    auto* sizerButtons = new wxBoxSizer(wxHORIZONTAL);
    sizerButtons->Add(m_ButtonPlay, 0, wxALIGN_CENTER | wxALL, 0);
    sizerButtons->Add(m_ButtonStop, 0, wxALIGN_CENTER | wxALL, 0);
    // An empty stretching item takes all spare width, which keeps play and stop at the left edge
    // and pushes loop to the right.
    sizerButtons->Add(0, 0, 1, wxEXPAND, 0);
    sizerButtons->Add(m_ButtonLoop, 0, wxALIGN_CENTER | wxALL, 0);
    m_PanelButtons->SetSizer(sizerButtons);
    m_PanelButtons->Layout();
    sizerButtons->Fit(m_PanelButtons);

    auto* sizerTime = new wxBoxSizer(wxVERTICAL);
    auto* sizerLabels = new wxBoxSizer(wxHORIZONTAL);
    sizerLabels->Add(m_StaticTextStart, 1, wxALIGN_CENTER, 5);
    sizerLabels->Add(m_StaticTextCurrent, 1, wxALIGN_CENTER, 5);
    sizerLabels->Add(m_StaticTextStop, 1, wxALIGN_CENTER, 5);
    sizerTime->Add(sizerLabels, 0, wxEXPAND, 5);
    auto* sizerTexts = new wxBoxSizer(wxHORIZONTAL);
    // Equal proportions give three columns. The 5 pixel borders of two neighbours add up to a gap
    // of 10, while the outer edges get none. The date row repeats these flags so that each date
    // stands under its time; change both rows together.
    sizerTexts->Add(m_TextStart, 1, wxALIGN_CENTER | wxRIGHT, 5);
    sizerTexts->Add(m_TextCurrent, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 5);
    sizerTexts->Add(m_TextStop, 1, wxALIGN_CENTER | wxLEFT, 5);
    sizerTime->Add(sizerTexts, 0, wxEXPAND, 5);
    m_PanelTime->SetSizer(sizerTime);
    m_PanelTime->Layout();
    sizerTime->Fit(m_PanelTime);

    auto* sizerDate = new wxBoxSizer(wxHORIZONTAL);
    sizerDate->Add(m_DateStart, 1, wxALIGN_CENTER | wxRIGHT, 5);
    sizerDate->Add(m_DateCurrent, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 5);
    sizerDate->Add(m_DateStop, 1, wxALIGN_CENTER | wxLEFT, 5);
    m_PanelDate->SetSizer(sizerDate);
    m_PanelDate->Layout();
    sizerDate->Fit(m_PanelDate);

    auto* sizerMain = new wxBoxSizer(wxVERTICAL);
    sizerMain->Add(m_PanelFile, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizerMain->Add(m_Slider, 0, wxEXPAND | wxALL, 5);
    sizerMain->Add(m_PanelButtons, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* sizerExtended = new wxBoxSizer(wxVERTICAL);
    auto* sizerExpander = new wxBoxSizer(wxHORIZONTAL);
    sizerExpander->Add(m_ButtonExtended, 0, wxALIGN_CENTER | wxALL, 0);
    sizerExpander->Add(m_StaticTextExtended, 0, wxALIGN_CENTER | wxLEFT, 5);
    sizerExtended->Add(sizerExpander, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    // The hidden panels are already in the sizer, so showing one later needs only Show and a new
    // Layout, with no change to the sizers.
    sizerExtended->Add(m_PanelTime, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizerExtended->Add(m_PanelDate, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    sizerMain->Add(sizerExtended, 0, wxEXPAND, 5);
    m_PanelMain->SetSizer(sizerMain);
    m_PanelMain->Layout();
    sizerMain->Fit(m_PanelMain);

    auto* sizerFrame = new wxBoxSizer(wxVERTICAL);
    sizerFrame->Add(m_PanelMain, 1, wxEXPAND, 0);
    SetSizer(sizerFrame);
    Layout();

    m_MenuBar = new wxMenuBar(0);
    auto* menuFile = new wxMenu();
    m_MenuItemOpen =
        new wxMenuItem(menuFile, ID_TP_MENU_OPEN, wxT("Open trace file ..."), wxT("Open a file"), wxITEM_NORMAL);
    menuFile->Append(m_MenuItemOpen);
    m_MenuItemTimeBase = new wxMenuItem(menuFile, ID_TP_MENU_TIME_BASE, wxT("Set time base ..."),
                                        wxT("Set base date and time"), wxITEM_NORMAL);
    menuFile->Append(m_MenuItemTimeBase);
    // Disabled after Append, when the item belongs to its menu; the two format items follow the
    // same order. The menu owns its items from Append on, so the members only refer to them.
    m_MenuItemTimeBase->Enable(false);
    menuFile->AppendSeparator();
    menuFile->Append(
        new wxMenuItem(menuFile, ID_TP_MENU_EXIT, wxT("Exit"), wxT("Close the TracePlayer"), wxITEM_NORMAL));
    auto* menuFormat = new wxMenu();
    // Neighbouring radio items form one group whose first item starts out checked, here date and
    // time. An item of another kind between the two would split the group.
    m_MenuItemDateTime = new wxMenuItem(menuFormat, ID_TP_MENU_DATE_TIME, wxT("date and time"),
                                        wxString::FromUTF8("Time as hh:mm:ss.\xC2\xB5s"), wxITEM_RADIO);
    menuFormat->Append(m_MenuItemDateTime);
    m_MenuItemDateTime->Enable(false);
    m_MenuItemDuration = new wxMenuItem(menuFormat, ID_TP_MENU_DURATION, wxT("duration"),
                                        wxString::FromUTF8("Time as s.\xC2\xB5s"), wxITEM_RADIO);
    menuFormat->Append(m_MenuItemDuration);
    m_MenuItemDuration->Enable(false);
    m_MenuBar->Append(menuFile, wxT("File"));
    m_MenuBar->Append(menuFormat, wxT("Format"));
    SetMenuBar(m_MenuBar);

    m_StatusBar = CreateStatusBar(3, 0, wxID_ANY);
    m_StatusBar->Disable();

    // Centring comes last and overrides the pos passed to the constructor.
    Centre(wxBOTH);
}

// Nothing is deleted by hand: wxWidgets destroys child windows with their parent, a window deletes
// its sizer, and the frame its menu bar.
tracePlayer::~tracePlayer() = default;

datePicker::datePicker(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_PanelMain = new wxPanel(this, wxID_ANY);
    auto* sizerMain = new wxBoxSizer(wxVERTICAL);

    // Adds one row of label and value. The control is created by make with the row's panel as its
    // parent, since the panel's sizer may only manage that panel's children. It comes back as a
    // wxWindow pointer because a reference to one cannot bind to the typed members.
    auto row = [this, sizerMain](const wxString& label, wxWindow*& value, auto make) {
        auto* panel = new wxPanel(m_PanelMain, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        auto* text = new wxStaticText(panel, wxID_ANY, label);
        // The choice hangs on the label's text, so rewording that label loses the wrapping.
        // Wrapping comes before Add so that the sizer measures the wrapped label.
        if (label.StartsWith(wxT("Offset")))
            text->Wrap(70);
        sizer->Add(text, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        value = make(panel);
        sizer->Add(value, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        panel->SetSizer(sizer);
        panel->Layout();
        sizer->Fit(panel);
        sizerMain->Add(panel, 0, wxEXPAND, 0);
    };
    wxWindow* w = nullptr;
    row(wxT("Date:"), w, [](wxWindow* p) { return new wxDatePickerCtrl(p, ID_DP_DATE); });
    // Each call of row overwrites w, so the pointer must be saved before the next one. The cast
    // holds because the lambda just passed created this very type.
    m_DatePicker = static_cast<wxDatePickerCtrl*>(w);
    row(wxT("Time:"), w, [](wxWindow* p) {
        auto* t = new wxTextCtrl(p, ID_DP_TIME, kTimeZero, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
        t->SetMaxLength(15);
        // Wide enough to show the whole time with its microseconds.
        t->SetMinSize(wxSize(t->GetTextExtent(kTimeZero + wxT("0")).GetWidth() + 24, -1));
        return t;
    });
    m_TextTime = static_cast<wxTextCtrl*>(w);
    row(wxT("Offset for start time:"), w, [](wxWindow* p) { return new wxStaticText(p, wxID_ANY, kTimeZero); });
    m_StaticTextOffset = static_cast<wxStaticText*>(w);

    m_Buttons = new wxStdDialogButtonSizer();
    m_Buttons->AddButton(new wxButton(m_PanelMain, wxID_OK));
    m_Buttons->AddButton(new wxButton(m_PanelMain, wxID_CANCEL));
    // Realize puts the buttons into the platform's usual order and must follow the last AddButton.
    m_Buttons->Realize();
    sizerMain->Add(m_Buttons, 0, wxEXPAND | wxALL, 5);

    m_PanelMain->SetSizer(sizerMain);
    m_PanelMain->Layout();
    sizerMain->Fit(m_PanelMain);
    auto* sizerDialog = new wxBoxSizer(wxVERTICAL);
    sizerDialog->Add(m_PanelMain, 1, wxEXPAND, 0);
    SetSizer(sizerDialog);
    Layout();
    // Shrinks or grows the dialog to its contents, whatever size was passed in. Centring has to
    // wait for this final size.
    sizerDialog->Fit(this);
    Centre(wxBOTH);
}

datePicker::~datePicker() = default;
