// Window layouts of the suite's shell and trace windows (see the header).
// Every constructor builds its tree depth first: a container's sizer, its
// children with their initial states, then the sizer is handed on.

#include "suite/forms/TessaloopBaseGui.h"

#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/views/ViewMsgListCtrl.h"

#include <wx/font.h>
#include <wx/gbsizer.h>
#include <wx/imaglist.h>
#include <wx/settings.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/treebase.h>

#include "suite/forms/images/logo.xpm"
#include "suite/forms/images/minus.xpm"
#include "suite/forms/images/plus.xpm"

namespace
{

// Product data shown in the about box.
const wxString kMakerName = wxT("Quorvane Systems");
const wxString kMakerStreet = wxT("Harbour Road 12");
const wxString kMakerTown = wxT("12345 Eastfield");
const wxString kMakerMail = wxT("E-Mail: support@quorvane.example");
const wxString kMakerPhone = wxT("Phone: +00 123 456789-0");
const wxString kMakerFax = wxT("Fax: +00 123 456789-9");
// Plain text shown as it stands. No build value feeds it, so a new version number has to be
// entered here by hand.
const wxString kProgramVersion = wxT("Version 1.0.0.0");
const wxString kYearsLine = wxT("2006-2026 Quorvane Systems");
const wxString kMakerWeb = wxT("www.quorvane.example");

// A static text is never wrapped.
wxStaticText* newLabel(wxWindow* parent, const wxString& text, long style = 0, const wxSize& size = wxDefaultSize)
{
    // The parent window owns the label and deletes it with itself, as with the other controls made
    // in this file. The returned pointer is for adding the label to a sizer, setting its font or
    // changing its text later, not for deleting.
    auto* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, size, style);
    label->Wrap(-1);
    return label;
}

// A panel takes its sizer, lays itself out and has the sizer fitted to it.
void finishPanel(wxPanel* panel, wxSizer* sizer)
{
    // The panel owns the sizer from here on. Call this once the children are in the sizer, because
    // both the layout and the fitted size are worked out from them. The callers finish an inner
    // panel before adding it to the outer sizer, so that the outer one sees a size that already
    // covers the content.
    panel->SetSizer(sizer);
    panel->Layout();
    sizer->Fit(panel);
}

// The pixel sizes of the small fields suit thinner controls than this toolkit
// draws (its entries carry wide padding, its spin controls two buttons); such a
// field grows until it shows its sample text whole.
void sizeForText(wxControl* control, const wxSize& size, const wxString& sample)
{
    // IncTo takes the larger value of each dimension on its own. With a size of 30 by 23 and a
    // sample that needs 26 by 34, the field becomes 30 by 34: the width stays as given and only
    // the height grows.
    wxSize best = size;
    // The text extent covers the bare letters; GetSizeFromTextSize adds the borders and padding
    // the control draws around them. The extent depends on the control's font, so a different font
    // has to be set before this call.
    best.IncTo(control->GetSizeFromTextSize(control->GetTextExtent(sample)));
    // SetInitialSize also records the size as the control's minimum, which is what the sizers
    // read. A plain SetSize would be undone by the next layout.
    control->SetInitialSize(best);
}

// FitToContent ignores the size passed to the constructor of the window, while KeepGivenSize
// treats it as a lower bound. The windows with large lists or notebooks of settings use the
// second, since such controls report a small size of their own.
enum class Sizing { FitToContent, KeepGivenSize };

// A top-level window takes its sizer and lays itself out. Fitted, it takes the
// size its content needs; otherwise it keeps the size it was given, and grows
// only where this toolkit's taller controls would be cut off.
void finishWindow(wxTopLevelWindow* window, wxSizer* sizer, Sizing sizing)
{
    // The sizer must be complete at this point, as its minimum decides the window's size in both
    // modes. Callers that centre the window do so afterwards, because the position depends on the
    // final size.
    window->SetSizer(sizer);
    window->Layout();
    if (sizing == Sizing::FitToContent) {
        sizer->Fit(window);
        return;
    }
    // This is the size of the whole window, with its frame and title, that gives the content its
    // minimum. It can therefore be compared with GetSize, which also counts the decorations; the
    // sizer's own minimum could not.
    const wxSize needed = sizer->ComputeFittingWindowSize(window);
    wxSize size = window->GetSize();
    // A window of 400 by 300 whose content needs 380 by 340 becomes 400 by 340. If the content
    // fits in both directions the size is left alone, and spare room goes to the items with a
    // proportion.
    if (needed.x > size.x || needed.y > size.y) {
        size.IncTo(needed);
        window->SetSize(size);
    }
}

wxStaticBoxSizer* newBoxSizer(wxWindow* parent, const wxString& title, int orient)
{
    // The box takes the same parent as the controls that later go into the sizer, so they are
    // siblings and not its children. It is made before them, which keeps it behind them in the
    // stacking order. The sizer owns the box.
    return new wxStaticBoxSizer(new wxStaticBox(parent, wxID_ANY, title), orient);
}

// A menu item: the label, then a tab and the accelerator text when there is one.
wxMenuItem* appendItem(wxMenu* menu, int id, const wxString& label, const wxString& accel, const wxString& help,
                       wxItemKind kind)
{
    // wxWidgets reads the part after the tab as the shortcut, so the accelerator text must be in a
    // form it can parse; both "Ctrl-O" and "CTRL+SHIFT+A" are. An empty accelerator adds no tab,
    // and the item then has no shortcut.
    wxString text = label;
    if (!accel.empty())
        text << wxT('\t') << accel;
    auto* item = new wxMenuItem(menu, id, text, help, kind);
    // The menu owns the item once it is appended. Callers enable or check the returned item only
    // after this, when it is part of a menu; for radio items the group is known only then.
    menu->Append(item);
    return item;
}

// The controls of one trigger page of the trace window.
struct TriggerPage {
    // The texts and ids are what tells the start page from the stop page. The rest of the
    // structure says where the finished controls are to be stored.
    wxString title;
    bool selected;
    wxString intro;
    // Each id goes to one radio button, so the events of the start page and the stop page can be
    // told apart although one function builds both.
    int idMsgCount, idId, idBuserror;
    wxString windowLabel;
    wxString enableLabel;
    wxStaticText** intro_member; // null where the intro is not kept
    // These are references to the frame's own member pointers, so making a control here fills the
    // member directly. frameTrace sets the fields by position: when one is added or moved, both
    // initialisers must follow. Two neighbours of the same type, such as textId and textMask,
    // would change places without a compiler error.
    wxRadioButton*& radioMsgCount;
    wxRadioButton*& radioId;
    wxRadioButton*& radioBuserror;
    wxPanel*& panelMsgCount;
    wxSpinCtrl*& spinMsgCount;
    wxPanel*& panelId;
    wxTextCtrl*& textId;
    wxTextCtrl*& textMask;
    wxCheckBox*& checkExtended;
    wxCheckBox*& checkRemote;
    wxSpinCtrl*& spinLength;
    wxPanel*& panelBuserror;
    wxSpinCtrl*& spinBuserrorCount;
    wxSpinCtrl*& spinWindow;
    wxStaticLine*& staticline;
    wxCheckBox*& checkEnable;
};

// Count spin controls stop at nine digits.
constexpr int kTriggerCountMax = 429496729;

// Builds one page from top to bottom: the intro, the type choice, the settings of the three types,
// the message window and the enable box. It stores the controls through the references in t and
// adds the page to the notebook last. The three settings panels are all made and left visible
// here, and no handler is bound, so the radio buttons by themselves only change their own state.
void buildTriggerPage(wxNotebook* notebook, TriggerPage& t)
{
    auto* page = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* pageSizer = new wxBoxSizer(wxVERTICAL);

    wxStaticText* intro = newLabel(page, t.intro);
    // The start page keeps its intro label in a member. The stop page passes null, and its label
    // is then reachable only as a child of the page.
    if (t.intro_member)
        *t.intro_member = intro;
    pageSizer->Add(intro, 0, wxLEFT | wxTOP, 5);

    wxStaticBoxSizer* typeBox = newBoxSizer(page, wxT("Type"), wxVERTICAL);
    // wxRB_GROUP opens a new group, and the next two buttons join it because they lack the flag
    // and have the same parent. The order of creation matters: a button made between them with the
    // flag would split the group.
    t.radioMsgCount =
        new wxRadioButton(page, t.idMsgCount, wxT("Message Count"), wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    t.radioMsgCount->SetValue(true);
    typeBox->Add(t.radioMsgCount, 0, wxLEFT | wxTOP, 5);
    t.radioId = new wxRadioButton(page, t.idId, wxT("Identifier"), wxDefaultPosition, wxDefaultSize, 0);
    typeBox->Add(t.radioId, 0, wxLEFT | wxTOP, 5);
    t.radioBuserror = new wxRadioButton(page, t.idBuserror, wxT("Buserror"), wxDefaultPosition, wxDefaultSize, 0);
    typeBox->Add(t.radioBuserror, 0, wxLEFT | wxTOP, 5);
    pageSizer->Add(typeBox, 0, wxEXPAND | wxALL, 4);

    // The settings of a type sit in a panel of their own, so that they can be shown, hidden or
    // disabled with one call on the panel.
    t.panelMsgCount = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* countBox = newBoxSizer(t.panelMsgCount, wxT("Message count settings"), wxHORIZONTAL);
    auto* countRow = new wxBoxSizer(wxHORIZONTAL);
    // The label and the field both have proportion 1 and share the width of the row equally, which
    // lines up the fields of different rows. The three pixels above the label bring its text
    // nearer to the middle of the taller field.
    countRow->Add(newLabel(t.panelMsgCount, wxT("Message count")), 1, wxTOP, 3);
    // The range starts at 1, so a trigger on zero messages cannot be set. The last argument is the
    // starting value.
    t.spinMsgCount = new wxSpinCtrl(t.panelMsgCount, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxSP_ARROW_KEYS, 1, kTriggerCountMax, 1);
    countRow->Add(t.spinMsgCount, 1, 0, 0);
    countBox->Add(countRow, 1, wxEXPAND | wxALL, 2);
    finishPanel(t.panelMsgCount, countBox);
    pageSizer->Add(t.panelMsgCount, 0, wxEXPAND | wxALL, 4);

    // The identifier panel, the bus error panel and the message window go into one column. It is
    // the only item of the page with a proportion, so it takes the spare height and keeps the line
    // and the enable box at the bottom.
    auto* settingsColumn = new wxBoxSizer(wxVERTICAL);

    t.panelId = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* idBox = newBoxSizer(t.panelId, wxT("Identifier settings"), wxVERTICAL);
    auto* idRow = new wxBoxSizer(wxHORIZONTAL);
    idRow->Add(newLabel(t.panelId, wxT("Identifier")), 1, wxTOP, 3);
    // The text is hexadecimal: 7FF has its eleven low bits set, the width of a standard CAN
    // identifier, which agrees with the Extended box starting unchecked. The mask below starts
    // with the same value and so covers all eleven bits.
    t.textId = new wxTextCtrl(t.panelId, wxID_ANY, wxT("000007FF"), wxDefaultPosition, wxDefaultSize, 0);
    idRow->Add(t.textId, 1, 0, 0);
    idBox->Add(idRow, 1, wxEXPAND | wxALL, 2);
    auto* maskRow = new wxBoxSizer(wxHORIZONTAL);
    maskRow->Add(newLabel(t.panelId, wxT("Identifier mask")), 1, wxTOP, 3);
    t.textMask = new wxTextCtrl(t.panelId, wxID_ANY, wxT("000007FF"), wxDefaultPosition, wxDefaultSize, 0);
    maskRow->Add(t.textMask, 1, 0, 0);
    idBox->Add(maskRow, 1, wxEXPAND | wxALL, 2);
    auto* frameTypeRow = new wxBoxSizer(wxHORIZONTAL);
    frameTypeRow->Add(newLabel(t.panelId, wxT("Type")), 1, wxTOP, 3);
    // The two check boxes form a sizer of their own, so that together they fill the right half of
    // the row, where the other rows have a single field.
    auto* flagRow = new wxBoxSizer(wxHORIZONTAL);
    t.checkExtended = new wxCheckBox(t.panelId, wxID_ANY, wxT("Extended"), wxDefaultPosition, wxDefaultSize, 0);
    t.checkExtended->SetValue(false);
    flagRow->Add(t.checkExtended, 0, wxALIGN_CENTER, 0);
    t.checkRemote = new wxCheckBox(t.panelId, wxID_ANY, wxT("Remote Frame"), wxDefaultPosition, wxDefaultSize, 0);
    t.checkRemote->SetValue(false);
    flagRow->Add(t.checkRemote, 0, wxALIGN_CENTER | wxLEFT, 5);
    frameTypeRow->Add(flagRow, 1, wxEXPAND, 0);
    idBox->Add(frameTypeRow, 1, wxEXPAND | wxALL, 2);
    auto* lengthRow = new wxBoxSizer(wxHORIZONTAL);
    lengthRow->Add(newLabel(t.panelId, wxT("Length")), 1, wxTOP, 3);
    // A classic CAN frame carries zero to eight data bytes, which gives the range. The starting
    // length is 1.
    t.spinLength =
        new wxSpinCtrl(t.panelId, wxID_ANY, wxT("1"), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 8, 1);
    lengthRow->Add(t.spinLength, 1, 0, 0);
    idBox->Add(lengthRow, 1, wxEXPAND | wxALL, 2);
    finishPanel(t.panelId, idBox);
    settingsColumn->Add(t.panelId, 0, wxEXPAND | wxALL, 4);

    t.panelBuserror = new wxPanel(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* errorBox = newBoxSizer(t.panelBuserror, wxT("Buserror settings"), wxHORIZONTAL);
    auto* errorRow = new wxBoxSizer(wxHORIZONTAL);
    errorRow->Add(newLabel(t.panelBuserror, wxT("Buserror count")), 1, wxTOP, 3);
    // The same limits as for the message count apply, so at least one bus error is needed to meet
    // the condition.
    t.spinBuserrorCount = new wxSpinCtrl(t.panelBuserror, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                         wxSP_ARROW_KEYS, 1, kTriggerCountMax, 1);
    errorRow->Add(t.spinBuserrorCount, 1, 0, 0);
    errorBox->Add(errorRow, 1, wxEXPAND | wxALL, 2);
    finishPanel(t.panelBuserror, errorBox);
    settingsColumn->Add(t.panelBuserror, 0, wxEXPAND | wxALL, 4);

    auto* windowRow = new wxBoxSizer(wxHORIZONTAL);
    windowRow->Add(newLabel(page, t.windowLabel), 1, wxTOP, 3);
    // Both pages use this field for a number of messages, and only the label differs: those before
    // the start trigger or those after the stop trigger. Zero is allowed and is the starting
    // value.
    t.spinWindow =
        new wxSpinCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 10000, 0);
    windowRow->Add(t.spinWindow, 1, 0, 0);
    settingsColumn->Add(windowRow, 0, wxEXPAND | wxALL, 4);
    pageSizer->Add(settingsColumn, 1, wxEXPAND, 0);

    t.staticline = new wxStaticLine(page, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL);
    pageSizer->Add(t.staticline, 0, wxEXPAND | wxALL, 5);
    // The trigger starts switched off, whatever the other fields of the page show.
    t.checkEnable = new wxCheckBox(page, wxID_ANY, t.enableLabel, wxDefaultPosition, wxDefaultSize, 0);
    t.checkEnable->SetValue(false);
    pageSizer->Add(t.checkEnable, 0, wxALIGN_RIGHT | wxALL, 5);

    // The page is laid out before it joins the notebook, which takes its own size from the pages
    // it holds. The start page passes true as selected and so is in front when the window opens,
    // although the trace page is the first tab.
    finishPanel(page, pageSizer);
    notebook->AddPage(page, t.title, t.selected);
}

} // namespace

// ---------------------------------------------------------------- about box

dialogAbout::dialogAbout(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    // Two default sizes mean no lower and no upper limit, so the size is left to finishWindow at
    // the end of the constructor.
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);

    auto* titleRow = new wxBoxSizer(wxHORIZONTAL);
    titleRow->Add(new wxStaticBitmap(this, wxID_ANY, wxBitmap(logo_xpm), wxDefaultPosition, wxDefaultSize, 0), 0, 0, 0);
    auto* nameColumn = new wxBoxSizer(wxVERTICAL);
    wxStaticText* name = newLabel(this, wxT("Quorvane"), wxALIGN_CENTRE);
    // The font is set before the window is fitted. Set later, the larger letters would need more
    // room than the sizer had measured for them.
    name->SetFont(wxFont(22, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Sans")));
    nameColumn->Add(name, 0, wxTOP, 5);
    wxStaticText* subtitle = newLabel(this, wxT("CANbus monitoring suite"));
    subtitle->SetFont(wxFont(12, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, wxT("Sans")));
    nameColumn->Add(subtitle, 0, 0, 0);
    titleRow->Add(nameColumn, 0, wxALL, 5);
    dialogSizer->Add(titleRow, 0, wxALIGN_CENTER | wxALL, 5);

    wxStaticBoxSizer* contactBox = newBoxSizer(this, wxT("Contact"), wxVERTICAL);
    auto* contactRow = new wxBoxSizer(wxHORIZONTAL);
    auto* addressColumn = new wxBoxSizer(wxVERTICAL);
    // The labels appear from top to bottom in the order of the list. One label per line keeps the
    // row height to the toolkit.
    for (const wxString& line : {kMakerName, kMakerStreet, kMakerTown})
        addressColumn->Add(newLabel(this, line), 0, 0, 0);
    contactRow->Add(addressColumn, 0, wxRIGHT, 5);
    // The line has next to no height of its own. wxEXPAND stretches it to the height of the row,
    // which the address and contact columns decide.
    contactRow->Add(new wxStaticLine(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL), 0,
                    wxEXPAND | wxLEFT | wxRIGHT, 5);
    auto* reachColumn = new wxBoxSizer(wxVERTICAL);
    for (const wxString& line : {kMakerMail, kMakerPhone, kMakerFax})
        reachColumn->Add(newLabel(this, line), 0, 0, 0);
    contactRow->Add(reachColumn, 0, wxALL, 0);
    contactBox->Add(contactRow, 0, wxEXPAND | wxALL, 5);
    dialogSizer->Add(contactBox, 1, wxEXPAND | wxALL, 5);

    wxStaticBoxSizer* infoBox = newBoxSizer(this, wxT("Information"), wxVERTICAL);
    auto* infoColumn = new wxBoxSizer(wxVERTICAL);
    infoColumn->Add(newLabel(this, kProgramVersion), 0, 0, 0);
    wxStaticText* years = newLabel(this, kYearsLine);
    // Only the year line gets a smaller font. The empty face name leaves the choice of the face to
    // the toolkit's default family.
    years->SetFont(wxFont(8, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    infoColumn->Add(years, 0, 0, 0);
    infoColumn->Add(newLabel(this, kMakerWeb), 0, 0, 0);
    infoBox->Add(infoColumn, 0, wxALL, 5);
    dialogSizer->Add(infoBox, 0, wxEXPAND | wxALL, 5);

    // As the default button it is pressed by the Enter key. No handler is bound here, so closing
    // the dialog depends on whoever handles ID_ABOUT_CLOSE.
    m_buttonClose = new wxButton(this, ID_ABOUT_CLOSE, wxT("Close"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonClose->SetDefault();
    dialogSizer->Add(m_buttonClose, 0, wxALIGN_RIGHT | wxALL, 12);

    // The dialog is sized to its texts and logo, so the size argument of the constructor has no
    // lasting effect.
    finishWindow(this, dialogSizer, Sizing::FitToContent);
}

// There is nothing to release: wxWidgets deletes the child windows with their parent, and the
// window deletes its sizer tree. The member pointers are plain references to those children.
dialogAbout::~dialogAbout() = default;

// ---------------------------------------------------------------- controller settings

dialogExtendedSettings::dialogExtendedSettings(wxWindow* parent, wxWindowID id, const wxString& title,
                                               const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    // The controls have this panel as their parent and not the dialog. The panel gives them the
    // usual background and moves the focus between them with the Tab key.
    m_panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);

    const wxSize byteSize(30, 23);
    // The helper makes a field for one byte and makes sure that two wide hexadecimal digits can be
    // read in it. It needs m_panel to exist. With wxTE_PROCESS_ENTER the Enter key sends a text
    // event from the field instead of pressing the default button.
    auto newByteField = [&](int fieldId, const wxString& value) {
        auto* field = new wxTextCtrl(m_panel, fieldId, value, wxDefaultPosition, byteSize, wxTE_PROCESS_ENTER);
        sizeForText(field, byteSize, wxT("FF"));
        return field;
    };

    wxStaticBoxSizer* controllerBox = newBoxSizer(m_panel, wxT("Channel controller settings"), wxHORIZONTAL);
    // The cells are addressed as row and column. Rows 0 and 1 hold a label, a field and an option,
    // and row 2 holds only the second filter option in column 2. Two items may not claim the same
    // cell, so a new control needs a free position.
    auto* controllerGrid = new wxGridBagSizer(0, 0);
    controllerGrid->SetFlexibleDirection(wxBOTH);
    controllerGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    controllerGrid->Add(newLabel(m_panel, wxT("Btr0 ")), wxGBPosition(0, 0), wxGBSpan(1, 1), wxALL, 5);
    // The two timing fields start with 00 and 14, the same pair dialogOpenChannel shows next to
    // its preselected rate. Changing the starting values means changing them in both dialogs.
    m_textBtr0 = newByteField(ID_EXT_BTR0, wxT("00"));
    controllerGrid->Add(m_textBtr0, wxGBPosition(0, 1), wxGBSpan(1, 1), wxALL, 5);
    controllerGrid->Add(newLabel(m_panel, wxT("Btr1  ")), wxGBPosition(1, 0), wxGBSpan(1, 1), wxALL, 5);
    m_textBtr1 = newByteField(ID_EXT_BTR1, wxT("14"));
    controllerGrid->Add(m_textBtr1, wxGBPosition(1, 1), wxGBSpan(1, 1), wxALL, 5);
    m_checkListenOnly =
        new wxCheckBox(m_panel, ID_EXT_LISTEN_ONLY, wxT("Listen only"), wxDefaultPosition, wxDefaultSize, 0);
    // The dialog opens with listening only switched on, so sending has to be allowed by clearing
    // this box.
    m_checkListenOnly->SetValue(true);
    controllerGrid->Add(m_checkListenOnly, wxGBPosition(0, 2), wxGBSpan(1, 1), wxEXPAND | wxLEFT, 5);
    // These two are the only radio buttons of the panel and are made one after the other, so they
    // exclude each other without a group flag. Dual is the starting choice.
    m_radioDualFilter =
        new wxRadioButton(m_panel, ID_EXT_DUAL_FILTER, wxT("Dual Filter Mode"), wxDefaultPosition, wxDefaultSize, 0);
    m_radioDualFilter->SetValue(true);
    controllerGrid->Add(m_radioDualFilter, wxGBPosition(1, 2), wxGBSpan(1, 1), wxEXPAND | wxLEFT, 5);
    m_radioSingleFilter = new wxRadioButton(m_panel, ID_EXT_SINGLE_FILTER, wxT("Single Filter Mode"), wxDefaultPosition,
                                            wxDefaultSize, 0);
    controllerGrid->Add(m_radioSingleFilter, wxGBPosition(2, 2), wxGBSpan(1, 1), wxEXPAND | wxLEFT, 5);
    controllerBox->Add(controllerGrid, 1, wxEXPAND, 5);
    panelSizer->Add(controllerBox, 0, wxEXPAND | wxALL, 6);

    wxStaticBoxSizer* filterBox = newBoxSizer(m_panel, wxT("Acceptance filter"), wxVERTICAL);
    // The grid has four columns: the label and field of a code, then the label and field of a
    // mask. Row 0 holds the two headings, each spanning the two columns below it, so the entry
    // with number n stands in row n + 1.
    auto* filterGrid = new wxGridBagSizer(3, 5);
    filterGrid->SetFlexibleDirection(wxBOTH);
    filterGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    filterGrid->Add(newLabel(m_panel, wxT("Code"), wxALIGN_CENTRE), wxGBPosition(0, 0), wxGBSpan(1, 2),
                    wxEXPAND | wxALL, 5);
    filterGrid->Add(newLabel(m_panel, wxT("Mask"), wxALIGN_CENTRE), wxGBPosition(0, 2), wxGBSpan(1, 2),
                    wxEXPAND | wxALL, 5);
    // The arrays hold the addresses of the member pointers, so the loops below can fill the
    // members by index. Their order has to match the numbers in the labels and ids.
    wxTextCtrl** codes[] = {&m_textAccCode0, &m_textAccCode1, &m_textAccCode2, &m_textAccCode3};
    wxTextCtrl** masks[] = {&m_textAccMask0, &m_textAccMask1, &m_textAccMask2, &m_textAccMask3};
    // For n = 2 this makes the label Code2 in row 3, gives the field the id ID_EXT_ACC_CODE0 + 2
    // and stores it in m_textAccCode2. The four ids must therefore be consecutive numbers in the
    // header.
    for (int n = 0; n < 4; ++n) {
        filterGrid->Add(newLabel(m_panel, wxString::Format(wxT("Code%d"), n)), wxGBPosition(n + 1, 0), wxGBSpan(1, 1),
                        wxALL, 5);
        *codes[n] = newByteField(ID_EXT_ACC_CODE0 + n, wxT("55"));
        filterGrid->Add(*codes[n], wxGBPosition(n + 1, 1), wxGBSpan(1, 1), wxALL, 5);
    }
    // The masks have a loop of their own because the Tab key follows the order of creation: it
    // runs down the codes first and then down the masks. The four mask ids must be consecutive as
    // well.
    for (int n = 0; n < 4; ++n) {
        filterGrid->Add(newLabel(m_panel, wxString::Format(wxT("Mask%d"), n)), wxGBPosition(n + 1, 2), wxGBSpan(1, 1),
                        wxALL, 5);
        *masks[n] = newByteField(ID_EXT_ACC_MASK0 + n, wxT("FF"));
        filterGrid->Add(*masks[n], wxGBPosition(n + 1, 3), wxGBSpan(1, 1), wxALL, 5);
    }
    filterBox->Add(filterGrid, 1, wxEXPAND, 5);
    panelSizer->Add(filterBox, 1, wxEXPAND | wxALL, 6);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonCancel = new wxButton(m_panel, ID_EXT_CANCEL, wxT("Cancel"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonCancel->SetDefault();
    buttonRow->Add(m_buttonCancel, 1, wxEXPAND | wxALL, 4);
    m_buttonOk = new wxButton(m_panel, ID_EXT_OK, wxT("Ok"), wxDefaultPosition, wxDefaultSize, 0);
    // A window has one default button, and the later call replaces the earlier one, so Ok and not
    // Cancel is the default here.
    m_buttonOk->SetDefault();
    buttonRow->Add(m_buttonOk, 1, wxEXPAND | wxALL, 4);
    panelSizer->Add(buttonRow, 0, wxEXPAND | wxALL, 4);

    finishPanel(m_panel, panelSizer);
    topSizer->Add(m_panel, 1, wxEXPAND, 5);

    // The panel has been finished just before, so its size is known when the dialog is fitted
    // around it. Centre comes last since it needs the final size.
    finishWindow(this, topSizer, Sizing::FitToContent);
    Centre(wxBOTH);
}

dialogExtendedSettings::~dialogExtendedSettings() = default;

// ---------------------------------------------------------------- filter dialog

frameFilterOptions::frameFilterOptions(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* dialogSizer = new wxBoxSizer(wxHORIZONTAL);
    // The dialog holds this one panel, which in turn holds the notebook and a second panel for the
    // buttons. Each level is finished before the one around it.
    auto* mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    auto* notebook = new wxNotebook(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    auto* selectionPage = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* selectionSizer = new wxBoxSizer(wxVERTICAL);
    selectionSizer->Add(newLabel(selectionPage, wxT("Choose your needed filter class:")), 0, wxALL, 4);
    m_radioDisplayOnly = new wxRadioButton(selectionPage, ID_FILTER_DISPLAY_ONLY,
                                           wxT("Display only messages with the specified identifiers"),
                                           wxDefaultPosition, wxDefaultSize, 0);
    selectionSizer->Add(m_radioDisplayOnly, 0, wxALL, 8);
    m_radioDoNotDisplay = new wxRadioButton(selectionPage, ID_FILTER_DO_NOT_DISPLAY,
                                            wxT("Do not display messages with the specified identifiers"),
                                            wxDefaultPosition, wxDefaultSize, 0);
    // The two radio buttons exclude each other, so setting this one makes hiding the listed
    // identifiers the starting choice.
    m_radioDoNotDisplay->SetValue(true);
    selectionSizer->Add(m_radioDoNotDisplay, 0, wxALL, 8);
    finishPanel(selectionPage, selectionSizer);
    // The page is added unselected and the next one selected, so the dialog opens on the filter
    // list although this tab comes first.
    notebook->AddPage(selectionPage, wxT("Filter selection"), false);

    auto* filtersPage = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* filtersSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* entryColumn = new wxBoxSizer(wxVERTICAL);
    auto* fromRow = new wxBoxSizer(wxHORIZONTAL);
    fromRow->Add(newLabel(filtersPage, wxT("From")), 0, wxEXPAND | wxTOP, 4);
    // The field starts empty and takes any text. The word hex beside it is only a label: the
    // conversion of the number and the check that From is not above To are not done by the
    // control.
    m_textFrom = new wxTextCtrl(filtersPage, ID_FILTER_FROM, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    fromRow->Add(m_textFrom, 0, wxEXPAND | wxLEFT, 6);
    fromRow->Add(newLabel(filtersPage, wxT("hex")), 0, wxEXPAND | wxLEFT | wxTOP, 4);
    entryColumn->Add(fromRow, 0, wxEXPAND | wxALL, 10);
    auto* toRow = new wxBoxSizer(wxHORIZONTAL);
    toRow->Add(newLabel(filtersPage, wxT("To")), 0, wxEXPAND | wxTOP, 4);
    m_textTo = new wxTextCtrl(filtersPage, ID_FILTER_TO, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    // The left border is 25 pixels here and 6 in the row above, which makes up for the shorter
    // word, so that the two fields start at about the same place.
    toRow->Add(m_textTo, 0, wxEXPAND | wxLEFT, 25);
    toRow->Add(newLabel(filtersPage, wxT("hex")), 0, wxEXPAND | wxLEFT | wxTOP, 4);
    entryColumn->Add(toRow, 0, wxEXPAND | wxALL, 10);
    // panelMessageList gives its own Extended box the same id. A handler for it must therefore be
    // bound to the window concerned, as the id alone does not tell which box was clicked.
    m_checkExtended =
        new wxCheckBox(filtersPage, ID_CHECK_EXTENDED, wxT("Extended identifier"), wxDefaultPosition, wxDefaultSize, 0);
    m_checkExtended->SetValue(true);
    entryColumn->Add(m_checkExtended, 0, wxLEFT, 10);
    auto* buttonColumn = new wxBoxSizer(wxVERTICAL);
    // The spaces inside this label and the next push the arrows to the right, where they roughly
    // line up. The two buttons have equal widths because both expand to the column.
    m_buttonAdd = new wxButton(filtersPage, ID_FILTER_ADD, wxT("Add                       ->"), wxDefaultPosition,
                               wxDefaultSize, 0);
    buttonColumn->Add(m_buttonAdd, 0, wxEXPAND | wxALL, 5);
    m_buttonRemove = new wxButton(filtersPage, ID_FILTER_REMOVE, wxT("Remove                <-"), wxDefaultPosition,
                                  wxDefaultSize, 0);
    buttonColumn->Add(m_buttonRemove, 0, wxEXPAND | wxALL, 5);
    entryColumn->Add(buttonColumn, 1, wxEXPAND | wxTOP, 4);
    filtersSizer->Add(entryColumn, 0, wxEXPAND | wxRIGHT, 5);
    // The list is 250 pixels wide at the start and takes the spare width of the page. With single
    // selection at most one row is chosen at a time. No column is inserted here, and a report list
    // shows no rows without one.
    m_listFilters = new wxListCtrl(filtersPage, ID_FILTER_LIST, wxDefaultPosition, wxSize(250, -1),
                                   wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_SUNKEN);
    filtersSizer->Add(m_listFilters, 1, wxEXPAND | wxALL, 4);
    finishPanel(filtersPage, filtersSizer);
    notebook->AddPage(filtersPage, wxT("Filters"), true);
    panelSizer->Add(notebook, 0, wxEXPAND | wxALL, 5);

    auto* buttonPanel = new wxPanel(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonLoad = new wxButton(buttonPanel, ID_FILTER_LOAD, wxT("Load..."), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonLoad, 1, wxEXPAND | wxALL, 4);
    m_buttonSave = new wxButton(buttonPanel, ID_FILTER_SAVE, wxT("Save..."), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonSave, 1, wxEXPAND | wxALL, 4);
    // The empty label is a spacer with the same proportion as the three buttons. The row is thus
    // split into four equal parts, with Load and Save on the left and Ok at the right edge.
    buttonRow->Add(newLabel(buttonPanel, wxEmptyString), 1, wxEXPAND, 0);
    m_buttonOk = new wxButton(buttonPanel, ID_FILTER_OK, wxT("Ok"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonOk->SetDefault();
    buttonRow->Add(m_buttonOk, 1, wxEXPAND | wxALL, 4);
    finishPanel(buttonPanel, buttonRow);
    panelSizer->Add(buttonPanel, 0, wxEXPAND | wxTOP | wxBOTTOM, 4);

    finishPanel(mainPanel, panelSizer);
    dialogSizer->Add(mainPanel, 0, wxEXPAND, 0);

    // The notebook's larger page decides the fitted size, so changing between the tabs does not
    // resize the dialog.
    finishWindow(this, dialogSizer, Sizing::FitToContent);
    Centre(wxBOTH);
}

frameFilterOptions::~frameFilterOptions() = default;

// ---------------------------------------------------------------- open-channel dialog

dialogOpenChannel::dialogOpenChannel(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                     const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* body = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* bodySizer = new wxBoxSizer(wxHORIZONTAL);

    // The left half shows the channels and the right half the settings. Both are added to the body
    // with proportion 1 and so share the width.
    wxStaticBoxSizer* overviewBox = newBoxSizer(body, wxT("Channel Overview"), wxVERTICAL);
    m_listChannels =
        new wxListCtrl(body, ID_OPEN_CHANNEL_LIST, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxSUNKEN_BORDER);
    // This toolkit's list asks for 400 pixels while it has no columns; the
    // channel list takes its width from the dialog instead.
    m_listChannels->SetMinSize(wxSize(0, -1));
    // The list has proportion 8 and the buttons below it 1. Of 270 pixels the list gets 240 and
    // the buttons 30, as long as the buttons do not need more than that.
    overviewBox->Add(m_listChannels, 8, wxEXPAND, 0);
    auto* overviewButtons = new wxBoxSizer(wxVERTICAL);
    // The two buttons have a panel of their own, so that both can be hidden or disabled together
    // through m_panelChannelButtons.
    m_panelChannelButtons = new wxPanel(body, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* channelButtonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonEditChannels = new wxButton(m_panelChannelButtons, ID_OPEN_EDIT_CHANNELS, wxT("Edit channels ..."),
                                        wxDefaultPosition, wxDefaultSize, 0);
    // The button starts disabled and needs a call to Enable before it can be used. The matching
    // menu entry of main_frame starts the same way.
    m_buttonEditChannels->Enable(false);
    m_buttonEditChannels->SetToolTip(wxT("Launch external channel editor"));
    channelButtonRow->Add(m_buttonEditChannels, 1, wxALL, 5);
    m_buttonReloadChannels = new wxButton(m_panelChannelButtons, ID_OPEN_RELOAD_CHANNELS, wxT("Reload channels"),
                                          wxDefaultPosition, wxDefaultSize, 0);
    channelButtonRow->Add(m_buttonReloadChannels, 1, wxALL, 5);
    finishPanel(m_panelChannelButtons, channelButtonRow);
    overviewButtons->Add(m_panelChannelButtons, 1, wxEXPAND, 5);
    overviewBox->Add(overviewButtons, 1, wxEXPAND, 5);
    bodySizer->Add(overviewBox, 1, wxEXPAND | wxRIGHT, 4);

    auto* settingsColumn = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* settingsBox = newBoxSizer(body, wxT("Channel Settings"), wxVERTICAL);
    // The list box is made without entries; the zero and null arguments stand for an empty set of
    // choices.
    m_listChannelSettings = new wxListBox(body, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0);
    settingsBox->Add(m_listChannelSettings, 1, wxEXPAND, 0);
    settingsBox->Add(newLabel(body, wxT("Controller Type")), 0, 0, 0);
    // The field only displays a fixed text. No pointer to it is kept, so it stays as it is for the
    // life of the dialog.
    settingsBox->Add(new wxTextCtrl(body, wxID_ANY, wxT("SJA1000"), wxDefaultPosition, wxDefaultSize, wxTE_READONLY), 0,
                     wxEXPAND, 0);
    settingsColumn->Add(settingsBox, 1, wxEXPAND, 0);

    wxStaticBoxSizer* rateBox = newBoxSizer(body, wxT("Baudrate Settings"), wxVERTICAL);
    rateBox->Add(newLabel(body, wxT("Predefined Baudrates")), 0, wxALL, 2);
    // The order here is the order in the box: index 0 is 1000 and index 8 is 10. Code that works
    // with the selected index instead of the text would depend on it.
    const wxString rates[] = {wxT("1000"), wxT("800"), wxT("500"), wxT("250"), wxT("125"),
                              wxT("100"),  wxT("50"),  wxT("20"),  wxT("10")};
    m_comboBaudrate = new wxComboBox(body, ID_OPEN_BAUDRATE, wxT("1000"), wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                     wxCB_READONLY);
    for (const wxString& rate : rates)
        m_comboBaudrate->Append(rate);
    // A read-only combo box shows only a value that is one of its choices.
    m_comboBaudrate->SetValue(wxT("1000"));
    rateBox->Add(m_comboBaudrate, 1, wxEXPAND | wxALL, 2);
    rateBox->Add(newLabel(body, wxT("Bit Timing Register")), 0, wxALL, 2);
    auto* registerRow = new wxBoxSizer(wxHORIZONTAL);
    // The labels and fields of the two registers share this size and proportion 1, so the row is
    // split evenly. The fields may come out larger after sizeForText, which then sets their
    // minimum.
    const wxSize registerSize(30, 25);
    registerRow->Add(newLabel(body, wxT("Btr0"), wxALIGN_CENTRE, registerSize), 1, wxEXPAND, 0);
    // wxTE_PROCESS_TAB hands the Tab key to the field; without it the dialog would use the key to
    // move the focus before the field sees it.
    m_textBtr0 = new wxTextCtrl(body, ID_OPEN_BTR0, wxT("00"), wxDefaultPosition, registerSize, wxTE_PROCESS_TAB);
    sizeForText(m_textBtr0, registerSize, wxT("FF"));
    registerRow->Add(m_textBtr0, 1, wxEXPAND, 0);
    registerRow->Add(newLabel(body, wxT("Btr1"), wxALIGN_CENTRE, registerSize), 1, wxEXPAND | wxLEFT, 5);
    m_textBtr1 = new wxTextCtrl(body, ID_OPEN_BTR1, wxT("14"), wxDefaultPosition, registerSize, wxTE_PROCESS_TAB);
    sizeForText(m_textBtr1, registerSize, wxT("FF"));
    registerRow->Add(m_textBtr1, 1, wxEXPAND, 0);
    rateBox->Add(registerRow, 0, wxEXPAND | wxALL, 2);
    settingsColumn->Add(rateBox, 0, wxEXPAND, 0);

    wxStaticBoxSizer* miscBox = newBoxSizer(body, wxT("Misc"), wxHORIZONTAL);
    m_buttonExtendedSettings =
        new wxButton(body, ID_OPEN_EXTENDED_SETTINGS, wxT("Extended Settings"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonExtendedSettings->SetDefault();
    miscBox->Add(m_buttonExtendedSettings, 1, 0, 0);
    settingsColumn->Add(miscBox, 0, wxEXPAND, 0);
    bodySizer->Add(settingsColumn, 1, wxEXPAND | wxLEFT, 4);

    finishPanel(body, bodySizer);
    topSizer->Add(body, 1, wxEXPAND | wxALL, 4);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonCancel = new wxButton(this, ID_OPEN_CANCEL, wxT("Cancel"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonCancel->SetDefault();
    buttonRow->Add(m_buttonCancel, 1, wxEXPAND | wxRIGHT, 4);
    m_buttonOpenChannel =
        new wxButton(this, ID_OPEN_OPEN_CHANNEL, wxT("Open Channel"), wxDefaultPosition, wxDefaultSize, 0);
    // Three buttons of this dialog ask to be the default one. The last call counts, so the Enter
    // key opens the channel.
    m_buttonOpenChannel->SetDefault();
    buttonRow->Add(m_buttonOpenChannel, 1, wxEXPAND | wxLEFT, 4);
    topSizer->Add(buttonRow, 0, wxEXPAND | wxALL, 6);

    // The channel list reports a minimum width of 0 and would add nothing to a fitted width.
    // Keeping the given size leaves it the room the caller planned for.
    finishWindow(this, topSizer, Sizing::KeepGivenSize);
    Centre(wxBOTH);
}

dialogOpenChannel::~dialogOpenChannel() = default;

// ---------------------------------------------------------------- send-message page

panelMessageList::panelMessageList(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style)
{
    // This class is itself the panel, so the controls take it as their parent and finishPanel is
    // called on it at the end. It has no title or frame and has to be placed in another window,
    // for example as a notebook page.
    auto* topSizer = new wxBoxSizer(wxVERTICAL);

    auto* nameRow = new wxBoxSizer(wxHORIZONTAL);
    nameRow->Add(newLabel(this, wxT("Name")), 0, wxRIGHT | wxTOP, 2);
    m_textName = new wxTextCtrl(this, ID_MSG_NAME, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    nameRow->Add(m_textName, 2, wxEXPAND | wxTOP | wxBOTTOM, 2);
    // This is an empty stretch with the same proportion as the name field. If the label leaves 300
    // pixels, the field gets 150 and the other 150 stay blank.
    nameRow->Add(0, 0, 2, wxEXPAND, 5);
    topSizer->Add(nameRow, 0, wxEXPAND | wxTOP | wxLEFT, 4);

    wxStaticBoxSizer* sourceBox = newBoxSizer(this, wxT("Source"), wxVERTICAL);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    m_radioSendFile =
        new wxRadioButton(this, ID_MSG_SEND_FILE, wxT("Send from a script/trace"), wxDefaultPosition, wxDefaultSize, 0);
    m_radioSendFile->SetValue(true);
    fileRow->Add(m_radioSendFile, 0, wxEXPAND | wxTOP | wxBOTTOM, 2);
    m_buttonLoadFile =
        new wxButton(this, ID_MSG_LOAD_FILE, wxT("Load script/trace..."), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonLoadFile->SetDefault();
    fileRow->Add(m_buttonLoadFile, 0, wxEXPAND | wxLEFT, 55);
    sourceBox->Add(fileRow, 0, wxEXPAND | wxBOTTOM, 2);
    m_radioSendUser = new wxRadioButton(this, ID_MSG_SEND_USER, wxT("Send user defined message"), wxDefaultPosition,
                                        wxDefaultSize, 0);
    // Both radio buttons belong to one group, so this call clears the one set above. The page
    // therefore starts with the user defined message, and the order of the two calls decides it.
    m_radioSendUser->SetValue(true);
    sourceBox->Add(m_radioSendUser, 0, wxTOP | wxBOTTOM, 2);

    wxStaticBoxSizer* messageBox = newBoxSizer(this, wxT("Message"), wxVERTICAL);
    // The grid has four rows of two cells and is filled from left to right, so each label must be
    // followed directly by its field. Eight items fill it: one more row also needs a larger row
    // count here.
    auto* messageGrid = new wxFlexGridSizer(4, 2, 0, 0);
    messageGrid->SetFlexibleDirection(wxBOTH);
    messageGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    messageGrid->Add(newLabel(this, wxT("Type")), 0, wxEXPAND | wxLEFT | wxRIGHT, 2);
    // Two check boxes have to share one cell, hence the sizer around them. Added singly, the
    // second would slip into the label column and shift all that follows.
    auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
    m_checkExtended = new wxCheckBox(this, ID_CHECK_EXTENDED, wxT("Extended"), wxDefaultPosition, wxDefaultSize, 0);
    m_checkExtended->SetValue(true);
    typeRow->Add(m_checkExtended, 1, wxEXPAND, 2);
    m_checkRtr = new wxCheckBox(this, ID_MSG_RTR, wxT("RTR"), wxDefaultPosition, wxDefaultSize, 0);
    m_checkRtr->SetValue(true);
    typeRow->Add(m_checkRtr, 1, wxEXPAND, 0);
    messageGrid->Add(typeRow, 1, wxEXPAND | wxBOTTOM, 2);
    messageGrid->Add(newLabel(this, wxT("Identifier")), 1, wxEXPAND | wxLEFT | wxRIGHT, 2);
    // The text is hexadecimal, 2047 in decimal, and stays within a standard CAN identifier as well
    // as an extended one.
    m_textIdentifier = new wxTextCtrl(this, ID_MSG_IDENTIFIER, wxT("07FF"), wxDefaultPosition, wxDefaultSize, 0);
    messageGrid->Add(m_textIdentifier, 0, wxBOTTOM, 2);
    messageGrid->Add(newLabel(this, wxT("Length")), 1, wxEXPAND | wxBOTTOM, 2);
    auto* lengthRow = new wxBoxSizer(wxHORIZONTAL);
    // The upper limit of 8 equals the number of data fields below. It is also the starting length,
    // so at first all eight bytes count as used.
    m_spinLength =
        new wxSpinCtrl(this, ID_MSG_LENGTH, wxT("8"), wxDefaultPosition, wxSize(40, 27), wxSP_ARROW_KEYS, 0, 8, 8);
    sizeForText(m_spinLength, wxSize(40, 27), wxT("8"));
    lengthRow->Add(m_spinLength, 0, 0, 0);
    messageGrid->Add(lengthRow, 3, wxEXPAND | wxBOTTOM, 2);
    messageGrid->Add(newLabel(this, wxT("Data")), 0, wxEXPAND | wxLEFT | wxRIGHT, 2);
    auto* dataRow = new wxBoxSizer(wxHORIZONTAL);
    // The addresses of the eight members let the loop make the fields by index. The order of the
    // array is the order of the bytes on the screen.
    wxTextCtrl** data[] = {&m_textData0, &m_textData1, &m_textData2, &m_textData3,
                           &m_textData4, &m_textData5, &m_textData6, &m_textData7};
    // For n = 3 the field gets the id ID_MSG_DATA0 + 3 and is stored in m_textData3, so the eight
    // ids must be consecutive in the header.
    for (int n = 0; n < 8; ++n) {
        *data[n] = new wxTextCtrl(this, ID_MSG_DATA0 + n, wxT("FF"), wxDefaultPosition, wxSize(25, 25), 0);
        sizeForText(*data[n], wxSize(25, 25), wxT("FF"));
        // Neighbours have one pixel each on the side where they meet, which makes a gap of two.
        // The first field has no border on its left and the last none on its right, so the row
        // lines up with the fields above.
        const int sides = n == 0 ? wxRIGHT : n == 7 ? wxLEFT : wxLEFT | wxRIGHT;
        dataRow->Add(*data[n], 0, sides, 1);
    }
    messageGrid->Add(dataRow, 3, wxEXPAND | wxBOTTOM, 2);
    messageBox->Add(messageGrid, 1, wxEXPAND | wxLEFT, 5);
    sourceBox->Add(messageBox, 1, wxEXPAND | wxALL, 5);
    topSizer->Add(sourceBox, 0, wxEXPAND | wxALL, 5);

    wxStaticBoxSizer* timingBox = newBoxSizer(this, wxT("Timing and Iterations"), wxVERTICAL);
    auto* countRow = new wxBoxSizer(wxHORIZONTAL);
    countRow->Add(newLabel(this, wxT("Count"), wxALIGN_CENTRE), 0, wxEXPAND | wxALL, 2);
    // The field has no id of its own, so its value is read through the member. It accepts zero;
    // what a count of zero leads to is up to the code that reads it.
    m_spinCount =
        new wxSpinCtrl(this, wxID_ANY, wxT("1"), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 10000000, 1);
    countRow->Add(m_spinCount, 0, wxEXPAND | wxLEFT, 40);
    m_checkInfinite = new wxCheckBox(this, ID_MSG_INFINITE, wxT("Infinite"), wxDefaultPosition, wxDefaultSize, 0);
    // The page starts with endless repetition chosen, while the count beside it already shows 1.
    // Nothing here disables the count while this box is checked.
    m_checkInfinite->SetValue(true);
    countRow->Add(m_checkInfinite, 0, wxEXPAND | wxLEFT, 10);
    timingBox->Add(countRow, 1, wxEXPAND | wxTOP | wxBOTTOM, 2);
    auto* intervalRow = new wxBoxSizer(wxHORIZONTAL);
    intervalRow->Add(newLabel(this, wxT("Interval"), wxALIGN_CENTRE), 0, wxEXPAND | wxALL, 2);
    m_spinInterval =
        new wxSpinCtrl(this, wxID_ANY, wxT("1"), wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, 0, 10000000, 1);
    // The gap is 31 pixels here and 40 in the row above, because Interval is a longer word than
    // Count. The two number fields thus start at about the same place.
    intervalRow->Add(m_spinInterval, 0, wxEXPAND | wxLEFT, 31);
    intervalRow->Add(newLabel(this, wxT("msec."), wxALIGN_CENTRE), 0, wxEXPAND | wxLEFT, 10);
    timingBox->Add(intervalRow, 1, wxEXPAND | wxTOP | wxBOTTOM, 2);
    topSizer->Add(timingBox, 0, wxEXPAND | wxALL, 5);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonStart = new wxButton(this, ID_MSG_START, wxT("Start"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonStart->SetDefault();
    buttonRow->Add(m_buttonStart, 1, wxEXPAND | wxRIGHT, 4);
    m_buttonStop = new wxButton(this, ID_MSG_STOP, wxT("Stop"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonStop->SetDefault();
    buttonRow->Add(m_buttonStop, 1, wxEXPAND, 4);
    m_buttonRemove = new wxButton(this, ID_MSG_REMOVE, wxT("Remove"), wxDefaultPosition, wxDefaultSize, 0);
    m_buttonRemove->SetDefault();
    buttonRow->Add(m_buttonRemove, 1, wxEXPAND | wxLEFT, 4);
    topSizer->Add(buttonRow, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // The page is laid out and fitted as the constructor ends. A derived class that adds controls
    // or changes texts to longer ones has to lay it out again.
    finishPanel(this, topSizer);
}

panelMessageList::~panelMessageList() = default;

// ---------------------------------------------------------------- trace settings

frameTrace::frameTrace(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    // The panel carries the notebook and the two buttons below it. It is kept in a member, unlike
    // the notebook, which can be reached through the panel's children only.
    m_panelMain = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    auto* notebook = new wxNotebook(m_panelMain, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);

    auto* tracePage = new wxPanel(notebook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* tracePageSizer = new wxBoxSizer(wxVERTICAL);
    wxStaticBoxSizer* settingsBox = newBoxSizer(tracePage, wxT("Global trace settings"), wxVERTICAL);
    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    // The name can be typed as well as chosen with the button beside it, so the text is not
    // certain to name an existing or writable file.
    m_textCtrlTraceFile = new wxTextCtrl(tracePage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    fileRow->Add(m_textCtrlTraceFile, 2, wxEXPAND | wxALL, 4);
    m_buttonSelectFile =
        new wxButton(tracePage, ID_TRACE_SELECT_FILE, wxT("Select file"), wxDefaultPosition, wxDefaultSize, 0);
    fileRow->Add(m_buttonSelectFile, 1, 0, 4);
    settingsBox->Add(fileRow, 0, wxEXPAND | wxALL, 15);
    // The number format is the first of two groups on this page. The flag starts it, and the
    // decimal button joins by being made next.
    m_radioHex = new wxRadioButton(tracePage, wxID_ANY, wxT("Save message with hexadecimal values"), wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    m_radioHex->SetValue(true);
    settingsBox->Add(m_radioHex, 0, wxLEFT | wxTOP, 15);
    m_radioDecimal = new wxRadioButton(tracePage, wxID_ANY, wxT("Save messages with decimal values"), wxDefaultPosition,
                                       wxDefaultSize, 0);
    settingsBox->Add(m_radioDecimal, 0, wxLEFT | wxTOP | wxBOTTOM, 15);
    tracePageSizer->Add(settingsBox, 0, wxEXPAND | wxALL, 10);

    wxStaticBoxSizer* generalBox = newBoxSizer(tracePage, wxT("General settings"), wxVERTICAL);
    m_checkSingleMode =
        new wxCheckBox(tracePage, wxID_ANY, wxT("Single mode tracing"), wxDefaultPosition, wxDefaultSize, 0);
    m_checkSingleMode->SetValue(false);
    generalBox->Add(m_checkSingleMode, 0, wxLEFT | wxRIGHT | wxTOP, 10);
    auto* modeRow = new wxBoxSizer(wxHORIZONTAL);
    // A second wxRB_GROUP ends the group of the number format. Without the flag all four buttons
    // of the page would exclude one another, and choosing to overwrite would clear the chosen
    // format.
    m_radioOverwrite = new wxRadioButton(tracePage, wxID_ANY, wxT("Overwrite tracefile"), wxDefaultPosition,
                                         wxDefaultSize, wxRB_GROUP);
    modeRow->Add(m_radioOverwrite, 0, wxRIGHT, 5);
    m_radioAppend =
        new wxRadioButton(tracePage, wxID_ANY, wxT("Append to tracefile"), wxDefaultPosition, wxDefaultSize, 0);
    modeRow->Add(m_radioAppend, 0, wxLEFT, 5);
    generalBox->Add(modeRow, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
    tracePageSizer->Add(generalBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* notesSizer = new wxBoxSizer(wxVERTICAL);
    // wxRE_READONLY keeps the user from typing, while the program can still write into the
    // control. It has proportion 1 on the page and so grows with the window, unlike the two boxes
    // above.
    m_richTextInfo = new wxRichTextCtrl(tracePage, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxRE_READONLY | wxBORDER_RAISED | wxBORDER_DOUBLE);
    // If the named face is not installed, the toolkit chooses another one that suits the modern
    // family.
    m_richTextInfo->SetFont(
        wxFont(10, wxFONTFAMILY_MODERN, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false, wxT("Bitstream Vera Sans")));
    m_richTextInfo->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_INFOTEXT));
    m_richTextInfo->SetBackgroundColour(wxColour(239, 235, 231));
    notesSizer->Add(m_richTextInfo, 1, wxEXPAND, 5);
    tracePageSizer->Add(notesSizer, 1, wxEXPAND | wxALL, 10);
    finishPanel(tracePage, tracePageSizer);
    notebook->AddPage(tracePage, wxT("Trace"), false);

    // The values follow the order of the fields in TriggerPage. The structure lives only for the
    // call below: what remains afterwards are the frame's members, which the references have
    // filled.
    TriggerPage start{wxT("Start trigger"),
                      true,
                      wxT("Configure start trigger"),
                      ID_TRACE_START_MSG_COUNT,
                      ID_TRACE_START_ID,
                      ID_TRACE_START_BUSERROR,
                      wxT("Prepending messages"),
                      wxT("Enable start trigger"),
                      &m_staticTextStartTrigger,
                      m_radioStartMsgCount,
                      m_radioStartId,
                      m_radioStartBuserror,
                      m_panelStartMsgCount,
                      m_spinStartMsgCount,
                      m_panelStartId,
                      m_textStartId,
                      m_textStartMask,
                      m_checkStartExtended,
                      m_checkStartRemote,
                      m_spinStartLength,
                      m_panelStartBuserror,
                      m_spinStartBuserrorCount,
                      m_spinPrepending,
                      m_staticlineStart,
                      m_checkEnableStart};
    // Before this call the members named above do not point to controls yet, so nothing may use
    // them earlier in the constructor.
    buildTriggerPage(notebook, start);
    // The stop page differs from the start page in its texts, ids and members. It is not selected,
    // and the null pointer means that its intro label is not kept.
    TriggerPage stop{wxT("Stop trigger"),
                     false,
                     wxT("Configure stop-trigger condition."),
                     ID_TRACE_STOP_MSG_COUNT,
                     ID_TRACE_STOP_ID,
                     ID_TRACE_STOP_BUSERROR,
                     wxT("Trailing messages"),
                     wxT("Enable stop trigger"),
                     nullptr,
                     m_radioStopMsgCount,
                     m_radioStopId,
                     m_radioStopBuserror,
                     m_panelStopMsgCount,
                     m_spinStopMsgCount,
                     m_panelStopId,
                     m_textStopId,
                     m_textStopMask,
                     m_checkStopExtended,
                     m_checkStopRemote,
                     m_spinStopLength,
                     m_panelStopBuserror,
                     m_spinStopBuserrorCount,
                     m_spinTrailing,
                     m_staticlineStop,
                     m_checkEnableStop};
    buildTriggerPage(notebook, stop);
    panelSizer->Add(notebook, 1, wxEXPAND | wxALL, 4);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    m_buttonCancel = new wxButton(m_panelMain, ID_TRACE_CANCEL, wxT("Cancel"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonCancel, 1, wxALL, 4);
    m_buttonActivate =
        new wxButton(m_panelMain, ID_TRACE_ACTIVATE, wxT("Activate"), wxDefaultPosition, wxDefaultSize, 0);
    buttonRow->Add(m_buttonActivate, 1, wxALL, 4);
    panelSizer->Add(buttonRow, 0, wxEXPAND, 0);

    finishPanel(m_panelMain, panelSizer);
    frameSizer->Add(m_panelMain, 1, wxEXPAND, 5);

    // The size given by the caller is kept unless the tallest page needs more. The notebook takes
    // the height to spare, since it is the only item of the panel with a proportion.
    finishWindow(this, frameSizer, Sizing::KeepGivenSize);
    Centre(wxBOTH);
}

frameTrace::~frameTrace() = default;

// ---------------------------------------------------------------- main window

main_frame::main_frame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    // The main window cannot be made smaller than 800 by 650, and the default size sets no upper
    // limit. This bound holds for the user's resizing too, not only for the start.
    SetSizeHints(wxSize(800, 650), wxDefaultSize);

    // The menus are filled first and then hung into the bar, and the bar is given to the frame
    // when it is complete. The items are kept in members so that the program can enable or check
    // them later.
    m_menubar = new wxMenuBar(0);

    m_menuProgram = new wxMenu();
    m_menuItemOpenChannel = appendItem(m_menuProgram, ID_MENU_OPEN_CHANNEL, wxT("Open channel..."), wxT("Ctrl-O"),
                                       wxT("Open CAN channel"), wxITEM_NORMAL);
    m_menuItemCloseChannel = appendItem(m_menuProgram, ID_MENU_CLOSE_CHANNEL, wxT("Close channel"), wxT("Ctrl-C"),
                                        wxT("Close currently opened channel"), wxITEM_NORMAL);
    m_menuItemEditChannels = appendItem(m_menuProgram, ID_MENU_EDIT_CHANNELS, wxT("Edit channels ..."), wxEmptyString,
                                        wxEmptyString, wxITEM_NORMAL);
    // The entry starts disabled, like the button with the same label in dialogOpenChannel.
    m_menuItemEditChannels->Enable(false);
    m_menuProgram->AppendSeparator();
    // A submenu is built like any other menu and then appended to its parent with a title. The
    // parent menu owns it from then on, so the member must not be deleted separately.
    m_menuLoadProject = new wxMenu();
    m_menuItemLoadProjectFile = appendItem(m_menuLoadProject, ID_MENU_LOAD_PROJECT_FILE, wxT("Load projectfile..."),
                                           wxEmptyString, wxT("Load a project file"), wxITEM_NORMAL);
    m_menuItemLoadLastProject = appendItem(m_menuLoadProject, ID_MENU_LOAD_LAST_PROJECT, wxT("Load last project"),
                                           wxEmptyString, wxT("Load last project file"), wxITEM_NORMAL);
    m_menuProgram->Append(wxID_ANY, wxT("Load project"), m_menuLoadProject);
    m_menuItemSaveProject = appendItem(m_menuProgram, ID_MENU_SAVE_PROJECT, wxT("Save project as..."), wxEmptyString,
                                       wxT("Save this project"), wxITEM_NORMAL);
    m_menuProgram->AppendSeparator();
    m_menuItemQuit = appendItem(m_menuProgram, ID_MENU_QUIT, wxT("Quit program"), wxT("Ctrl-Q"), wxT("Exit Tessaloop"),
                                wxITEM_NORMAL);
    // The bar takes ownership of the menu. Items can still be added through the pointer, but the
    // menu is deleted with the bar.
    m_menubar->Append(m_menuProgram, wxT("Program"));

    m_menuTrace = new wxMenu();
    m_menuItemConfigureTrace = appendItem(m_menuTrace, ID_MENU_CONFIGURE_TRACE, wxT("Configure..."), wxEmptyString,
                                          wxT("Setup tracing (file, start/stop triggers)"), wxITEM_NORMAL);
    m_menuTrace->AppendSeparator();
    // Deactivate and reactivate are two plain entries and not one check item, so the menu itself
    // does not show which state is in force.
    m_menuItemDeactivateTrace = appendItem(m_menuTrace, ID_MENU_DEACTIVATE_TRACE, wxT("Deactivate trace"),
                                           wxEmptyString, wxT("Deactivate trace triggers"), wxITEM_NORMAL);
    m_menuItemReactivateTrace = appendItem(m_menuTrace, ID_MENU_REACTIVATE_TRACE, wxT("Reactivate trace"),
                                           wxEmptyString, wxT("Reactivate trace triggers"), wxITEM_NORMAL);
    m_menuTrace->AppendSeparator();
    m_menuItemReplayTrace = appendItem(m_menuTrace, ID_MENU_REPLAY_TRACE, wxT("Replay trace..."), wxEmptyString,
                                       wxT("Playback a trace file"), wxITEM_NORMAL);
    m_menubar->Append(m_menuTrace, wxT("Trace"));

    m_menuView = new wxMenu();
    m_menuItemAddView = appendItem(m_menuView, ID_MENU_ADD_VIEW, wxT("Add view"), wxT("CTRL+SHIFT+A"),
                                   wxT("Create a new view"), wxITEM_NORMAL);
    m_menuItemDuplicateView = appendItem(m_menuView, ID_MENU_DUPLICATE_VIEW, wxT("Duplicate view"), wxEmptyString,
                                         wxT("Create a new view with the current settings"), wxITEM_NORMAL);
    m_menuItemRenameView = appendItem(m_menuView, ID_MENU_RENAME_VIEW, wxT("Rename view"), wxEmptyString,
                                      wxT("Rename the current view"), wxITEM_NORMAL);
    m_menuItemClearView = appendItem(m_menuView, ID_MENU_CLEAR_VIEW, wxT("Clear view"), wxT("CTRL+SHIFT+C"),
                                     wxT("Clear current view"), wxITEM_NORMAL);
    m_menuView->AppendSeparator();
    // Radio items that follow one another form a group, and the separator below ends it. An item
    // of another kind put between the two would split them into two groups.
    m_menuItemDecimal = appendItem(m_menuView, ID_MENU_DECIMAL, wxT("Display decimal"), wxEmptyString,
                                   wxT("Display CAN messages as decimal values"), wxITEM_RADIO);
    m_menuItemHexadecimal = appendItem(m_menuView, ID_MENU_HEXADECIMAL, wxT("Display hexadecimal"), wxEmptyString,
                                       wxT("Display CAN message as hexadecimal values"), wxITEM_RADIO);
    // The first item of a radio group is checked by the toolkit, so hexadecimal has to be chosen
    // explicitly. This call also clears the decimal item.
    m_menuItemHexadecimal->Check(true);
    m_menuView->AppendSeparator();
    m_menuItemDisplayMessages = appendItem(m_menuView, ID_MENU_DISPLAY_MESSAGES, wxT("Display messages"), wxEmptyString,
                                           wxT("Actual display received/sent messages"), wxITEM_CHECK);
    // A check item changes its mark by itself when it is clicked. The start value here has to
    // agree with the state the program begins in, because no event is sent for this call.
    m_menuItemDisplayMessages->Check(true);
    m_menuItemObjectView =
        appendItem(m_menuView, ID_MENU_OBJECT_VIEW, wxT("Object view"), wxEmptyString,
                   wxT("Display only the last received message of each identifier (CAN object)"), wxITEM_CHECK);
    m_menuItemSignalView = appendItem(m_menuView, ID_MENU_SIGNAL_VIEW, wxT("Signal view"), wxEmptyString,
                                      wxT("Display all Rx and Tx signals."), wxITEM_CHECK);
    // The signal view cannot be chosen until the program enables the item.
    m_menuItemSignalView->Enable(false);
    m_menuView->AppendSeparator();
    // These items say which columns the object view shows. The five for the parts of the message
    // start checked, those for the data bytes do not.
    m_menuObjectViewSettings = new wxMenu();
    m_menuItemShowIdentifier = appendItem(m_menuObjectViewSettings, ID_MENU_SHOW_IDENTIFIER, wxT("Identifier"),
                                          wxEmptyString, wxT("Message identifier"), wxITEM_CHECK);
    m_menuItemShowIdentifier->Check(true);
    m_menuItemShowLength = appendItem(m_menuObjectViewSettings, ID_MENU_SHOW_LENGTH, wxT("Length"), wxEmptyString,
                                      wxT("Message length"), wxITEM_CHECK);
    m_menuItemShowLength->Check(true);
    m_menuItemShowFrameFormat = appendItem(m_menuObjectViewSettings, ID_MENU_SHOW_FRAME_FORMAT, wxT("Frame format"),
                                           wxEmptyString, wxT("Extended and standard frame format"), wxITEM_CHECK);
    m_menuItemShowFrameFormat->Check(true);
    m_menuItemShowFrameType = appendItem(m_menuObjectViewSettings, ID_MENU_SHOW_FRAME_TYPE, wxT("Frame type"),
                                         wxEmptyString, wxT("Remote and data frame"), wxITEM_CHECK);
    m_menuItemShowFrameType->Check(true);
    m_menuItemShowDirection = appendItem(m_menuObjectViewSettings, ID_MENU_SHOW_DIRECTION, wxT("Direction"),
                                         wxEmptyString, wxT("Transmission direction"), wxITEM_CHECK);
    m_menuItemShowDirection->Check(true);
    // This submenu is needed only while it is filled, so it has no member;
    // m_menuObjectViewSettings takes it over below.
    auto* dataBytes = new wxMenu();
    wxMenuItem** bytes[] = {&m_menuItemShowByte1, &m_menuItemShowByte2, &m_menuItemShowByte3, &m_menuItemShowByte4,
                            &m_menuItemShowByte5, &m_menuItemShowByte6, &m_menuItemShowByte7, &m_menuItemShowByte8};
    // The index runs from 1 to match the labels. For n = 1 the item "1. Byte" gets the id
    // ID_MENU_SHOW_DIRECTION + 1 and goes into slot 0; for n = 8 it is slot 7. The eight numbers
    // after ID_MENU_SHOW_DIRECTION must therefore stay reserved for the bytes, or another menu
    // entry would share an id with one of them.
    for (int n = 1; n <= 8; ++n)
        *bytes[n - 1] = appendItem(dataBytes, ID_MENU_SHOW_DIRECTION + n, wxString::Format(wxT("%d. Byte"), n),
                                   wxEmptyString, wxEmptyString, wxITEM_CHECK);
    m_menuObjectViewSettings->Append(wxID_ANY, wxT("Data bytes"), dataBytes);
    m_menuView->Append(wxID_ANY, wxT("Object View settings"), m_menuObjectViewSettings);
    m_menuItemViewFilter =
        appendItem(m_menuView, ID_MENU_VIEW_FILTER, wxT("Filter..."), wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuView->AppendSeparator();
    m_menuItemCloseView = appendItem(m_menuView, ID_MENU_CLOSE_VIEW, wxT("Close view"), wxEmptyString,
                                     wxT("Close the current view"), wxITEM_NORMAL);
    m_menuItemCloseOthers = appendItem(m_menuView, ID_MENU_CLOSE_OTHERS, wxT("Close others"), wxEmptyString,
                                       wxT("Close all but the current view"), wxITEM_NORMAL);
    m_menubar->Append(m_menuView, wxT("View"));

    m_menuMessages = new wxMenu();
    m_menuItemSendMessage = appendItem(m_menuMessages, ID_MENU_SEND_MESSAGE, wxT("Send message ..."), wxT("Ctrl-S"),
                                       wxT("Open send dialog"), wxITEM_NORMAL);
    m_menuItemEnableReceiving = appendItem(m_menuMessages, ID_MENU_ENABLE_RECEIVING, wxT("Enable receiving"),
                                           wxEmptyString, wxT("Enable or disable receiving"), wxITEM_CHECK);
    // Receiving starts switched on in the menu, while the global filters further down start
    // switched off.
    m_menuItemEnableReceiving->Check(true);
    m_menuMessages->AppendSeparator();
    m_menuItemGlobalFilter = appendItem(m_menuMessages, ID_MENU_GLOBAL_FILTER, wxT("Global filter options..."),
                                        wxEmptyString, wxT("Configure global filter settings"), wxITEM_NORMAL);
    // Setting up the global filters and applying them are separate steps: the entry above opens
    // the options, and this mark says whether they are in force.
    m_menuItemEnableGlobalFilter =
        appendItem(m_menuMessages, ID_MENU_ENABLE_GLOBAL_FILTER, wxT("Enable global filters"), wxEmptyString,
                   wxT("Enable global filter settings"), wxITEM_CHECK);
    m_menubar->Append(m_menuMessages, wxT("Messages"));

    m_menuSignals = new wxMenu();
    m_menuItemEditSignals = appendItem(m_menuSignals, ID_MENU_EDIT_SIGNALS, wxT("Edit signals..."), wxEmptyString,
                                       wxT("Signal database editor"), wxITEM_NORMAL);
    m_menuItemEditLayout = appendItem(m_menuSignals, ID_MENU_EDIT_LAYOUT, wxT("Edit layout..."), wxEmptyString,
                                      wxT("Signal layout editor"), wxITEM_NORMAL);
    m_menuItemShowLayout = appendItem(m_menuSignals, ID_MENU_SHOW_LAYOUT, wxT("Show layout"), wxEmptyString,
                                      wxT("Show signal layout"), wxITEM_NORMAL);
    // The item starts unchecked, so generating messages from signals has to be asked for.
    m_menuItemSendGeneratable =
        appendItem(m_menuSignals, ID_MENU_SEND_GENERATABLE, wxT("Send generatable messages"), wxEmptyString,
                   wxT("Enable or disable generation of messages with signals"), wxITEM_CHECK);
    m_menubar->Append(m_menuSignals, wxT("Signals"));

    m_menuControls = new wxMenu();
    m_menuItemResetCounter = appendItem(m_menuControls, ID_MENU_RESET_COUNTER, wxT("Reset counter"), wxT("Ctrl-R"),
                                        wxT("Reset message and error counters"), wxITEM_NORMAL);
    m_menuControls->AppendSeparator();
    m_menuItemReinitController = appendItem(m_menuControls, ID_MENU_REINIT_CONTROLLER, wxT("Reinitialize controller"),
                                            wxT("Ctrl-I"), wxT("Reinitialize CAN controller"), wxITEM_NORMAL);
    m_menubar->Append(m_menuControls, wxT("Controls"));

    m_menuExtras = new wxMenu();
    m_menuItemInterfaceVersion = appendItem(m_menuExtras, ID_MENU_INTERFACE_VERSION, wxT("Inquire interface version"),
                                            wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuItemInterfaceSerial = appendItem(m_menuExtras, ID_MENU_INTERFACE_SERIAL, wxT("Inquire interface serial"),
                                           wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuItemCanState = appendItem(m_menuExtras, ID_MENU_CAN_STATE, wxT("Inquire CAN state"), wxEmptyString,
                                    wxEmptyString, wxITEM_NORMAL);
    m_menuItemCanParams = appendItem(m_menuExtras, ID_MENU_CAN_PARAMS, wxT("Inquire CAN parameters"), wxEmptyString,
                                     wxEmptyString, wxITEM_NORMAL);
    m_menuExtras->AppendSeparator();
    m_menuItemDriverVersion = appendItem(m_menuExtras, ID_MENU_DRIVER_VERSION, wxT("Inquire driver version"),
                                         wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuItemDriverSerial = appendItem(m_menuExtras, ID_MENU_DRIVER_SERIAL, wxT("Inquire driver serial"),
                                        wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuItemLibraryVersion = appendItem(m_menuExtras, ID_MENU_LIBRARY_VERSION, wxT("Inquire KVX library version"),
                                          wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menuExtras->AppendSeparator();
    m_menuItemChangeCanParams = appendItem(m_menuExtras, ID_MENU_CHANGE_CAN_PARAMS, wxT("Change CAN params..."),
                                           wxT("Ctrl-P"), wxT("Change channel parameters"), wxITEM_NORMAL);
    m_menuExtras->AppendSeparator();
    m_menuItemLogWindow = appendItem(m_menuExtras, ID_MENU_LOG_WINDOW, wxT("Display log window..."), wxEmptyString,
                                     wxT("Open Log window (errors, warnings, script messages)"), wxITEM_NORMAL);
    m_menubar->Append(m_menuExtras, wxT("Extras"));

    m_menuHelp = new wxMenu();
    m_menuItemAbout =
        appendItem(m_menuHelp, ID_MENU_ABOUT, wxT("About..."), wxEmptyString, wxEmptyString, wxITEM_NORMAL);
    m_menubar->Append(m_menuHelp, wxT("?"));

    // The frame owns the bar from here on. It is set before finishWindow, so that its height is
    // part of the decorations when the needed size of the window is worked out.
    SetMenuBar(m_menubar);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);

    // The upper panel is added without a proportion and keeps its height. The splitter below has
    // proportion 1 and takes all the height gained when the window grows.
    m_panelTop = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    wxStaticBoxSizer* infoBox = newBoxSizer(m_panelTop, wxT("Information"), wxHORIZONTAL);
    // The list keeps a width of 310 pixels, because its box has no proportion in the row; the
    // status box beside it takes the rest. The header is hidden, but a report list still needs
    // columns before it can show rows.
    m_listInfo = new wxListCtrl(m_panelTop, wxID_ANY, wxDefaultPosition, wxSize(310, -1),
                                wxLC_REPORT | wxLC_NO_HEADER | wxSUNKEN_BORDER);
    infoBox->Add(m_listInfo, 1, wxEXPAND, 0);
    topSizer->Add(infoBox, 0, wxEXPAND | wxALL, 2);

    wxStaticBoxSizer* statusBox = newBoxSizer(m_panelTop, wxT("Status"), wxHORIZONTAL);
    auto* statusColumn = new wxBoxSizer(wxVERTICAL);
    auto* channelRow = new wxBoxSizer(wxHORIZONTAL);
    // The user cannot edit this field or the rate beside it. Both say none until the program
    // writes the open channel into them.
    m_textChannel = new wxTextCtrl(m_panelTop, wxID_ANY, wxT("none"), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    channelRow->Add(m_textChannel, 1, wxEXPAND | wxRIGHT, 3);
    channelRow->Add(newLabel(m_panelTop, wxT("running at")), 0, wxEXPAND | wxALL, 5);
    m_textBaudrate = new wxTextCtrl(m_panelTop, wxID_ANY, wxT("none"), wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
    channelRow->Add(m_textBaudrate, 1, wxEXPAND | wxLEFT, 3);
    statusColumn->Add(channelRow, 0, wxEXPAND | wxLEFT, 2);

    auto* countersRow = new wxBoxSizer(wxHORIZONTAL);
    // The arguments are five rows, two columns, two pixels between rows and five between columns.
    // A sixth counter needs a sixth row here besides its entry in the table.
    auto* counterGrid = new wxFlexGridSizer(5, 2, 2, 5);
    counterGrid->SetFlexibleDirection(wxBOTH);
    counterGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    // Each entry pairs the caption with the address of the member that is to hold the number's
    // label, so that one loop can make both cells of a row.
    struct Counter {
        const wxChar* label;
        wxStaticText** value;
    };
    const Counter counters[] = {{wxT("Received CAN messages"), &m_staticReceived},
                                {wxT("Sent CAN messages"), &m_staticSent},
                                {wxT("Bus errors"), &m_staticBusErrors},
                                {wxT("Tx errors"), &m_staticTxErrors},
                                {wxT("Lost messages"), &m_staticLost}};
    // The number is made 90 pixels wide although it starts as a single 0. That size serves as the
    // minimum, so there is room for more digits, and the right alignment keeps the units under
    // each other.
    for (const Counter& counter : counters) {
        counterGrid->Add(newLabel(m_panelTop, counter.label), 0, 0, 0);
        *counter.value = newLabel(m_panelTop, wxT("0"), wxALIGN_RIGHT, wxSize(90, 17));
        counterGrid->Add(*counter.value, 0, 0, 0);
    }
    countersRow->Add(counterGrid, 0, wxALL, 5);

    auto* rateColumn = new wxBoxSizer(wxVERTICAL);
    m_toggleHistory = new wxToggleButton(m_panelTop, ID_MAIN_TOGGLE_HISTORY, wxT("Message History"), wxDefaultPosition,
                                         wxDefaultSize, 0);
    m_toggleHistory->SetValue(false);
    rateColumn->Add(m_toggleHistory, 1, wxEXPAND | wxBOTTOM, 5);
    auto* rateRow = new wxBoxSizer(wxHORIZONTAL);
    rateRow->Add(newLabel(m_panelTop, wxT("Messages/second")), 0, wxRIGHT, 5);
    m_staticMsgPerSecond = newLabel(m_panelTop, wxT("0"), wxALIGN_RIGHT);
    rateRow->Add(m_staticMsgPerSecond, 0, wxEXPAND, 0);
    rateColumn->Add(rateRow, 0, wxEXPAND | wxBOTTOM, 5);
    // The percentage is part of the text, so an update has to write the whole label again and set
    // the gauge below as well.
    m_staticBusload = newLabel(m_panelTop, wxT("Busload 0%"));
    rateColumn->Add(m_staticBusload, 0, 0, 0);
    // The range of the gauge is 100, so the bus load in percent can be set as its value without
    // scaling.
    m_gaugeBusload = new wxGauge(m_panelTop, wxID_ANY, 100, wxDefaultPosition, wxDefaultSize, wxGA_HORIZONTAL);
    m_gaugeBusload->SetValue(0);
    rateColumn->Add(m_gaugeBusload, 0, wxEXPAND, 0);
    countersRow->Add(rateColumn, 1, wxEXPAND | wxALL, 5);
    statusColumn->Add(countersRow, 0, wxEXPAND, 2);
    statusBox->Add(statusColumn, 1, wxEXPAND | wxTOP, 2);
    topSizer->Add(statusBox, 1, wxEXPAND | wxALL, 2);
    finishPanel(m_panelTop, topSizer);
    frameSizer->Add(m_panelTop, 0, wxEXPAND, 0);

    m_SplitterMessageList = new wxSplitterWindow(this, ID_MAIN_SPLITTER_MESSAGE_LIST, wxDefaultPosition, wxDefaultSize,
                                                 wxSP_3D | wxSP_LIVE_UPDATE);
    // The sash position is set once more on the first idle event, when the window has its real
    // size. During the constructor the splitter is still small and may not be able to hold a
    // position that far to the right.
    m_SplitterMessageList->Bind(wxEVT_IDLE, &main_frame::m_SplitterMessageListOnIdle, this);

    // A splitter can only manage windows that are its own children, hence the parent of this panel
    // and of m_panelSignals.
    m_panelViews = new wxPanel(m_SplitterMessageList, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* viewsSizer = new wxBoxSizer(wxVERTICAL);
    m_notebookViews = new wxAuiNotebook(m_panelViews, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                        wxAUI_NB_SCROLL_BUTTONS | wxAUI_NB_WINDOWLIST_BUTTON |
                                            wxAUI_NB_CLOSE_ON_ACTIVE_TAB | wxTAB_TRAVERSAL);
    // The notebook and both of its pages start disabled, so the views do not react to the user
    // until the program enables them. The notebook and the pages were disabled separately, and a
    // page stays disabled until its own Enable call.
    m_notebookViews->Enable(false);
    m_view1 = new ViewMsgListCtrl(m_notebookViews, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                  wxASCII_STR(wxPanelNameStr));
    // One scroll step is five pixels in each direction. A rate of zero would switch scrolling off
    // for that direction.
    m_view1->SetScrollRate(5, 5);
    m_view1->Enable(false);
    m_notebookViews->AddPage(m_view1, wxT("View 1"), true, wxNullBitmap);
    m_viewMore = new ViewMsgListCtrl(m_notebookViews, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                     wxASCII_STR(wxPanelNameStr));
    m_viewMore->SetScrollRate(5, 5);
    m_viewMore->Enable(false);
    // The page is added unselected so that View 1 stays in front.
    m_notebookViews->AddPage(m_viewMore, wxT("..."), false, wxNullBitmap);
    viewsSizer->Add(m_notebookViews, 1, wxEXPAND, 5);
    finishPanel(m_panelViews, viewsSizer);

    m_panelSignals = new wxPanel(m_SplitterMessageList, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* signalsSizer = new wxBoxSizer(wxVERTICAL);
    m_SplitterSignalView =
        new wxSplitterWindow(m_panelSignals, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D | wxSP_LIVE_UPDATE);
    m_SplitterSignalView->Bind(wxEVT_IDLE, &main_frame::m_SplitterSignalViewOnIdle, this);
    // With the default minimum of zero, dragging the sash to the edge would remove a pane and end
    // the split. One pixel prevents that while the pane can still be made almost invisible.
    m_SplitterSignalView->SetMinimumPaneSize(1);

    // The received and sent signals use the same tree style, so the two lists look and expand
    // alike.
    const long treeStyle = wxTR_HAS_BUTTONS | wxTR_LINES_AT_ROOT;
    m_panelRxSignals = new wxPanel(m_SplitterSignalView, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* rxBox = newBoxSizer(m_panelRxSignals, wxT("Rx Signals"), wxVERTICAL);
    // The same control class serves both lists, and the last argument tells which signals it is
    // for. It must differ from the one passed for m_signalViewTx below.
    m_signalViewRx = new SignalViewListCtrl(m_panelRxSignals, wxID_ANY, wxDefaultPosition, wxDefaultSize, treeStyle,
                                            wxDefaultValidator, wxT("wxTreeListCtrl"), SignalViewListCtrl::RX_SIGNALS);
    rxBox->Add(m_signalViewRx, 1, wxEXPAND | wxALL, 5);
    finishPanel(m_panelRxSignals, rxBox);

    m_panelTxSignals = new wxPanel(m_SplitterSignalView, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    wxStaticBoxSizer* txBox = newBoxSizer(m_panelTxSignals, wxT("Tx Signals"), wxVERTICAL);
    m_signalViewTx = new SignalViewListCtrl(m_panelTxSignals, wxID_ANY, wxDefaultPosition, wxDefaultSize, treeStyle,
                                            wxDefaultValidator, wxT("wxTreeListCtrl"), SignalViewListCtrl::TX_SIGNALS);
    txBox->Add(m_signalViewTx, 1, wxEXPAND | wxALL, 5);
    finishPanel(m_panelTxSignals, txBox);

    // A position of 0 does not mean the top edge: the splitter takes it as a request for the
    // middle, which gives the received and the sent signals equal heights.
    m_SplitterSignalView->SplitHorizontally(m_panelRxSignals, m_panelTxSignals, 0);
    signalsSizer->Add(m_SplitterSignalView, 1, wxEXPAND, 5);
    finishPanel(m_panelSignals, signalsSizer);

    // The sash is asked for at 579 pixels from the left. The same number stands in the idle
    // handler, and the two have to be changed together.
    m_SplitterMessageList->SplitVertically(m_panelViews, m_panelSignals, 579);
    frameSizer->Add(m_SplitterMessageList, 1, wxEXPAND, 5);

    finishWindow(this, frameSizer, Sizing::KeepGivenSize);
    // The status bar with its two fields is made after the size check, so its height is not
    // counted there. It is taken from the area of the splitter, the part that can give way.
    m_statusBar = CreateStatusBar(2, wxST_SIZEGRIP, wxID_ANY);
    Centre(wxBOTH);
}

main_frame::~main_frame() = default;

void main_frame::m_SplitterMessageListOnIdle(wxIdleEvent&)
{
    // Runs on the first idle event after the layout, when the splitter is wide enough for the
    // position asked for in the constructor.
    m_SplitterMessageList->SetSashPosition(579);
    // The handler removes itself after one run. If it stayed bound, each idle event would put the
    // sash back and the user could not move it.
    m_SplitterMessageList->Unbind(wxEVT_IDLE, &main_frame::m_SplitterMessageListOnIdle, this);
}

void main_frame::m_SplitterSignalViewOnIdle(wxIdleEvent&)
{
    // Zero again asks for the middle, now measured on the real height of the splitter. In the
    // constructor the middle was that of a much smaller window.
    m_SplitterSignalView->SetSashPosition(0);
    // As with the other splitter, the binding must go after one run, or a sash moved by the user
    // would jump back to the middle.
    m_SplitterSignalView->Unbind(wxEVT_IDLE, &main_frame::m_SplitterSignalViewOnIdle, this);
}

// ---------------------------------------------------------------- send-message window

frameSendMessage::frameSendMessage(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* topSizer = new wxBoxSizer(wxHORIZONTAL);
    m_notebookMessages = new wxNotebook(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0);
    // AssignImageList hands the list to the notebook, which deletes it; SetImageList would leave
    // that to this class. Pages refer to the pictures by index, and the pages added here use none.
    m_notebookMessages->AssignImageList(new wxImageList(32, 32, true, 1));

    // The first page is an empty panel with an empty sizer, so the notebook has a tab from the
    // start. The page has no controls for a message of its own.
    auto* firstPage = new wxPanel(m_notebookMessages, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    finishPanel(firstPage, new wxBoxSizer(wxHORIZONTAL));
    m_notebookMessages->AddPage(firstPage, wxT("Msg1"), true);
    topSizer->Add(m_notebookMessages, 1, wxEXPAND, 0);

    // The fit covers the notebook with its empty page only. Pages with more content that are added
    // later need a new fit or a larger window.
    finishWindow(this, topSizer, Sizing::FitToContent);

    m_toolBar = CreateToolBar(wxTB_TEXT, wxID_ANY);
    // The picture size has to be set before the first tool is added, as the bar prepares the
    // bitmaps for that size.
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    m_toolBar->SetToolSeparation(0);
    m_toolBar->SetToolPacking(0);
    // The null bitmap is the picture for the disabled state; the toolkit then makes one from the
    // normal picture. The style wxTB_TEXT shows the label as well as the picture.
    m_toolBar->AddTool(ID_SEND_ADD_MESSAGE, wxT("Add Message"), wxBitmap(plus_xpm), wxNullBitmap, wxITEM_NORMAL,
                       wxEmptyString, wxEmptyString);
    m_toolBar->AddTool(ID_SEND_DELETE_MESSAGE, wxT("Delete Message"), wxBitmap(minus_xpm), wxNullBitmap, wxITEM_NORMAL,
                       wxEmptyString, wxEmptyString);
    // Realize has to follow the last AddTool, since the bar shows its tools only after it. Tools
    // added later need another call.
    m_toolBar->Realize();
}

frameSendMessage::~frameSendMessage() = default;

// ---------------------------------------------------------------- input dialog

inputDialog::inputDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* dialogSizer = new wxBoxSizer(wxVERTICAL);
    m_panelInput = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* panelSizer = new wxBoxSizer(wxVERTICAL);
    // The text is only a start value: the label is kept in a member so that the caller can put the
    // real question there. A longer text needs a new layout.
    m_staticInfo = newLabel(m_panelInput, wxT("Waiting for input"));
    panelSizer->Add(m_staticInfo, 0, wxALL, 5);
    // The field sends its own event when Enter is pressed instead of passing the key to the
    // default button. Its width follows the dialog through wxEXPAND.
    m_textInput = new wxTextCtrl(m_panelInput, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 wxTE_PROCESS_ENTER | wxTAB_TRAVERSAL);
    panelSizer->Add(m_textInput, 0, wxALL | wxEXPAND, 5);
    // This sizer puts the buttons into the order that is usual on the platform, so the order of
    // the AddButton calls does not matter. It accepts only buttons with standard ids.
    m_sdbSizer = new wxStdDialogButtonSizer();
    // With no label given, the standard id supplies the text. wxDialog itself handles wxID_OK and
    // wxID_CANCEL by closing the dialog with that id as the result, which the dialogs with ids of
    // their own do not get.
    m_sdbSizerOK = new wxButton(m_panelInput, wxID_OK);
    m_sdbSizer->AddButton(m_sdbSizerOK);
    m_sdbSizerCancel = new wxButton(m_panelInput, wxID_CANCEL);
    m_sdbSizer->AddButton(m_sdbSizerCancel);
    // Realize places the buttons and must come after the last AddButton; until then they are not
    // in the sizer's layout.
    m_sdbSizer->Realize();
    panelSizer->Add(m_sdbSizer, 1, wxALL | wxEXPAND, 5);
    finishPanel(m_panelInput, panelSizer);
    dialogSizer->Add(m_panelInput, 1, wxEXPAND | wxALL, 5);

    // The given size is kept so that the input field stays wide; fitted, the dialog would be only
    // as wide as the buttons or the short label require.
    finishWindow(this, dialogSizer, Sizing::KeepGivenSize);
    Centre(wxBOTH);
}

inputDialog::~inputDialog() = default;
