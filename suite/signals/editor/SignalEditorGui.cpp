/*
 * Builds the editor's main window in the frame's constructor: a splitter with the tree on the left
 * and, on the right, a book of settings pages above the bit grid, then the buttons, menus and
 * toolbar. Small helpers create the labels, fields and rows, so that the pages share one layout.
 * The constructor stores the controls in members and gives those that need telling apart their own
 * ids. The one handler bound here is a single-use idle handler that fixes the sash position. Page
 * order matters to code that selects pages by index: global settings, message, multiplexer,
 * signal.
 */
#include "suite/signals/editor/SignalEditorGui.h"

#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/settings.h>
#include <wx/statbox.h>

#include "suite/signals/editor/SignalPictures.h"

namespace {

wxStaticText* label(wxWindow* parent, const wxString& text)
{
    auto* l = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxT("staticText"));
    l->Wrap(-1);
    return l;
}

wxTextCtrl* field(wxWindow* parent, wxWindowID id, const wxString& text, long style)
{
    return new wxTextCtrl(parent, id, text, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator, wxT("text"));
}

wxSpinCtrl* spin(wxWindow* parent, wxWindowID id, const wxString& text, int min, int max, int initial)
{
    return new wxSpinCtrl(parent, id, text, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS | wxTAB_TRAVERSAL, min,
                          max, initial, wxT("wxSpinCtrl"));
}

// A row of the message and multiplexer pages: a box H with the label
// (1, wxTOP | wxLEFT, 5) and the field (2, 0, 5), added to the sizer with
// (proportion, wxEXPAND | wxTOP | wxLEFT, 5).
void pageRow(wxSizer* to, wxWindow* parent, const wxString& text, wxWindow* control, int rowProportion = 0,
             wxStaticText** labelOut = nullptr)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxStaticText* l = label(parent, text);
    if (labelOut)
        *labelOut = l;
    row->Add(l, 1, wxTOP | wxLEFT, 5);
    // Label and field share the width 1 to 2. The border of 5 has no effect here, because
    // wxWidgets applies a border only to the sides named in the flags.
    row->Add(control, 2, 0, 5);
    to->Add(row, rowProportion, wxEXPAND | wxTOP | wxLEFT, 5);
}

// A stretch spacer and the "Generate message" toggle, added to the sizer.
wxToggleButton* toggleRow(wxSizer* to, wxWindow* parent, int rowProportion);

wxRadioButton* radio(wxWindow* parent, const wxString& text, long style)
{
    auto* r = new wxRadioButton(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, style, wxDefaultValidator,
                                wxT("radioButton"));
    // Every button is switched on as it is created, and that switches the others of its group off,
    // so the last one created in a group starts selected.
    r->SetValue(true);
    return r;
}

// The list is empty while the control is constructed, so the text is set again after Append. It
// must match an item exactly: "Integer" selects the third destination type.
wxComboBox* combo(wxWindow* parent, const wxString& text, const wxArrayString& items)
{
    auto* c = new wxComboBox(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                             wxCB_DROPDOWN | wxCB_READONLY | wxTAB_TRAVERSAL, wxDefaultValidator, wxT("comboBox"));
    c->Append(items);
    // A read-only combo box shows only a text that is one of its choices.
    c->SetValue(text);
    return c;
}

// The window takes ownership of the sizer. Fit then sets the window to the sizer's minimum size,
// replacing a size given at creation, so call this after the last item is added, and for inner
// panels before outer ones.
void setSizer(wxWindow* window, wxSizer* sizer)
{
    window->SetSizer(sizer, true);
    window->Layout();
    sizer->Fit(window);
}

wxToggleButton* toggle(wxWindow* parent)
{
    return new wxToggleButton(parent, wxID_ANY, wxT("Generate message"), wxDefaultPosition, wxDefaultSize,
                              wxTAB_TRAVERSAL, wxDefaultValidator, wxT("check"));
}

wxToggleButton* toggleRow(wxSizer* to, wxWindow* parent, int rowProportion)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The spacer takes the share that a label has in pageRow, 1 to 2, which lines the toggle up
    // with the fields above it.
    row->Add(0, 0, 1, wxEXPAND, 5);
    wxToggleButton* t = toggle(parent);
    row->Add(t, 2, 0, 4);
    to->Add(row, rowProportion, wxEXPAND | wxTOP | wxLEFT, 5);
    return t;
}

} // namespace

// Works from the inside out: each panel is created under its parent window, and its sizer is
// filled and fitted before the enclosing one is. Windows, menus and sizers belong to wxWidgets
// once they are attached; the members are plain pointers for later access, valid as long as the
// controls exist.
frameSignal::frameSignal(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* frameSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, wxT("panel"));
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* splitterRow = new wxBoxSizer(wxHORIZONTAL);
    m_SplitterSettings =
        new wxSplitterWindow(mainPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, wxT("splitter"));
    m_SplitterSettings->Bind(wxEVT_IDLE, &frameSignal::m_SplitterSettingsOnIdle, this);
    // A minimum above zero also keeps the user from closing a pane by dragging the sash to the
    // edge.
    m_SplitterSettings->SetMinimumPaneSize(220);

    m_TreePanel =
        new wxPanel(m_SplitterSettings, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    auto* treeSizer = new wxBoxSizer(wxVERTICAL);
    m_TreeCtrl =
        new wxTreeCtrl(m_TreePanel, ID_SIGNAL_TREE, wxDefaultPosition, wxSize(-1, -1),
                       wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_LINES_AT_ROOT | wxTR_TWIST_BUTTONS | wxSUNKEN_BORDER,
                       wxDefaultValidator, wxT("treeCtrl"));
    m_TreeCtrl->SetMinSize(wxSize(200, -1));
    treeSizer->Add(m_TreeCtrl, 1, wxEXPAND, 4);
    setSizer(m_TreePanel, treeSizer);

    m_SettingsPanel =
        new wxPanel(m_SplitterSettings, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    // One column with two rows: the settings book and the bit grid. Both rows are growable with
    // the same weight, so they share spare height evenly.
    m_SettingsSizer = new wxFlexGridSizer(2, 1, 0, 0);
    m_SettingsSizer->AddGrowableCol(0);
    m_SettingsSizer->AddGrowableRow(0);
    m_SettingsSizer->AddGrowableRow(1);
    m_SettingsSizer->SetFlexibleDirection(wxVERTICAL);
    m_SettingsSizer->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);

    m_SettingsBook =
        new wxListbook(m_SettingsPanel, ID_SETTINGS_BOOK, wxDefaultPosition, wxDefaultSize, wxLB_TOP, wxEmptyString);
    auto* bookImages = new wxImageList(16, 10, true, 1);
    // AssignImageList hands the list over to the book, which deletes it; bookImages stays usable
    // for addPage as long as the book lives.
    m_SettingsBook->AssignImageList(bookImages);
    m_SettingsBook->SetFont(wxFont(wxNORMAL_FONT->GetPointSize(), wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL,
                                   wxFONTWEIGHT_NORMAL, false, wxEmptyString));
    int imageIndex = 0;
    // Adds the page first, because the picture is attached to the last page by index. A picture
    // that cannot be read leaves its page without one and does not advance imageIndex, so the
    // index keeps matching the position in the image list.
    auto addPage = [&](wxPanel* page, const wxString& caption, bool selected, const char* const* xpm) {
        m_SettingsBook->AddPage(page, caption, selected);
        wxBitmap picture(xpm);
        if (picture.IsOk()) {
            wxImage image = picture.ConvertToImage();
            // The image list was created for 16 x 10 pixels, so each picture is scaled to that
            // size.
            image.Rescale(16, 10, wxIMAGE_QUALITY_NORMAL);
            bookImages->Add(wxBitmap(image));
            m_SettingsBook->SetPageImage(m_SettingsBook->GetPageCount() - 1, imageIndex++);
        }
    };

    // Page 0: the database header.
    m_GlobalPanel =
        new wxPanel(m_SettingsBook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    {
        auto* page = new wxBoxSizer(wxVERTICAL);
        // Each entry ties a caption to the address of the member that receives the new field; the
        // order of the entries is the order on the page.
        struct Row {
            const wxChar* label;
            wxTextCtrl** field;
            wxWindowID id;
            const wxChar* text;
            long style;
        } rows[] = {
            {wxT("Name"), &m_DbNameText, ID_DB_NAME, wxT("Sample"), wxTE_PROCESS_ENTER},
            {wxT("Company"), &m_CompanyText, wxID_ANY, wxT(""), wxTE_PROCESS_ENTER},
            {wxT("Author"), &m_AuthorText, wxID_ANY, wxT(""), wxTE_PROCESS_ENTER},
            {wxT("Version"), &m_VersionText, wxID_ANY, wxT(""), wxTE_PROCESS_ENTER | wxTE_PROCESS_TAB},
            {wxT("Date"), &m_DateText, wxID_ANY, wxT(""), wxTE_PROCESS_ENTER},
            {wxT("Comment"), &m_CommentText, wxID_ANY, wxT(""), wxTE_PROCESS_ENTER},
        };
        // The count here and the test for 5 below follow the table by hand: a seventh entry needs
        // 7 here and 6 there, or it is not built and the bottom margin sits on the wrong row.
        for (size_t i = 0; i < 6; ++i) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(label(m_GlobalPanel, rows[i].label), 1, wxALL, 4);
            *rows[i].field = field(m_GlobalPanel, rows[i].id, rows[i].text, rows[i].style);
            row->Add(*rows[i].field, 2, 0, 4);
            page->Add(row, 0, i == 5 ? wxEXPAND | wxTOP | wxBOTTOM | wxLEFT : wxEXPAND | wxTOP | wxLEFT, 5);
        }
        setSizer(m_GlobalPanel, page);
    }
    addPage(m_GlobalPanel, wxT("Global settings"), true, root_xpm);

    // Page 1: a message.
    m_MessagePanel =
        new wxPanel(m_SettingsBook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    {
        auto* page = new wxBoxSizer(wxVERTICAL);
        m_MsgNameText = field(m_MessagePanel, ID_MSG_NAME, wxT("Device 0"), 0);
        pageRow(page, m_MessagePanel, wxT("Name"), m_MsgNameText);
        m_MsgIdText = field(m_MessagePanel, ID_MSG_ID, wxT("00000000"), wxTE_PROCESS_ENTER);
        // Eight hexadecimal digits hold at most FFFFFFFF, a 32-bit value.
        m_MsgIdText->SetMaxLength(8);
        pageRow(page, m_MessagePanel, wxT("Identifier (hex)"), m_MsgIdText);
        m_MsgLengthSpin = spin(m_MessagePanel, wxID_ANY, wxEmptyString, 1, 8, 1);
        pageRow(page, m_MessagePanel, wxT("Message length (byte)"), m_MsgLengthSpin);

        // The parent of these two rows is this panel, not the page, so both can be shown or hidden
        // in one call. The same holds for the multiplexer panel below.
        m_MsgRepetitionPanel =
            new wxPanel(m_MessagePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
        auto* repetition = new wxBoxSizer(wxVERTICAL);
        m_MsgRepetitionSpin = spin(m_MsgRepetitionPanel, wxID_ANY, wxEmptyString, 0, 60000, 0);
        pageRow(repetition, m_MsgRepetitionPanel, wxT("Repetition period    "), m_MsgRepetitionSpin, 1);
        m_MsgGenerateToggle = toggleRow(repetition, m_MsgRepetitionPanel, 1);
        setSizer(m_MsgRepetitionPanel, repetition);
        page->Add(m_MsgRepetitionPanel, 0, wxEXPAND, 5);

        m_MsgMuxerPanel =
            new wxPanel(m_MessagePanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
        auto* muxer = new wxBoxSizer(wxVERTICAL);
        // The three spin boxes share one id, so one event entry can serve them all, and a handler
        // has to look at the event's source to tell them apart. Bytes count from 1 and bits from
        // 0, as in signal_def.
        m_MuxStartByteSpin = spin(m_MsgMuxerPanel, ID_MUX_SPINS, wxEmptyString, 1, 8, 1);
        pageRow(muxer, m_MsgMuxerPanel, wxT("Multiplexer start byte"), m_MuxStartByteSpin);
        m_MuxStartBitSpin = spin(m_MsgMuxerPanel, ID_MUX_SPINS, wxEmptyString, 0, 7, 0);
        pageRow(muxer, m_MsgMuxerPanel, wxT("Multiplexer start bit"), m_MuxStartBitSpin);
        // Starts at 8 bits. The limit of 32 fits the eight hexadecimal digits of the multiplexer
        // value on the next page, 32 / 4 = 8.
        m_MuxLengthSpin = spin(m_MsgMuxerPanel, ID_MUX_SPINS, wxEmptyString, 1, 32, 8);
        pageRow(muxer, m_MsgMuxerPanel, wxT("Multiplexer length (bit)"), m_MuxLengthSpin);
        // The selection is an index into this array: SetSelection(1) picks "User-defined".
        // Changing the order changes what each index means.
        const wxString modes[] = {wxT("Generate nothing"), wxT("User-defined"), wxT("Generate all")};
        m_GenerateModeChoice = new wxChoice(m_MsgMuxerPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 3, modes, 0,
                                            wxDefaultValidator, wxT("choice"));
        m_GenerateModeChoice->SetSelection(1);
        pageRow(muxer, m_MsgMuxerPanel, wxT("Generate mode"), m_GenerateModeChoice, 0, &m_GenerateModeLabel);
        setSizer(m_MsgMuxerPanel, muxer);
        page->Add(m_MsgMuxerPanel, 0, wxEXPAND, 5);
        setSizer(m_MessagePanel, page);
    }
    addPage(m_MessagePanel, wxT("Message settings"), false, message_xpm);

    // Page 2: a multiplexer (one signal list).
    m_ListPanel =
        new wxPanel(m_SettingsBook, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    {
        auto* page = new wxBoxSizer(wxVERTICAL);
        m_ListNameText = field(m_ListPanel, ID_LIST_NAME, wxT("List 0"), 0);
        pageRow(page, m_ListPanel, wxT("Name"), m_ListNameText);
        m_MuxValueText = field(m_ListPanel, ID_MUX_VALUE, wxT("00000000"), 0);
        m_MuxValueText->SetMaxLength(8);
        pageRow(page, m_ListPanel, wxT("Multiplexer (hex)"), m_MuxValueText, 0, &m_MuxValueLabel);
        m_ListRepetitionSpin = spin(m_ListPanel, wxID_ANY, wxEmptyString, 0, 60000, 0);
        pageRow(page, m_ListPanel, wxT("Repetition period    "), m_ListRepetitionSpin);
        m_ListGenerateToggle = toggleRow(page, m_ListPanel, 0);
        setSizer(m_ListPanel, page);
    }
    addPage(m_ListPanel, wxT("Muxer settings"), false, list_xpm);

    // Page 3: a signal.
    m_SignalPanel =
        new wxPanel(m_SettingsBook, wxID_ANY, wxDefaultPosition, wxSize(-1, -1), wxTAB_TRAVERSAL, wxT("panel"));
    {
        wxPanel* p = m_SignalPanel;
        auto* page = new wxBoxSizer(wxVERTICAL);
        // The box is a sibling of the controls it frames, as both have p as parent. Create it
        // before them, as is done below, to keep it behind them in the window order.
        auto box = [p](const wxString& caption, int orient) {
            return new wxStaticBoxSizer(
                new wxStaticBox(p, wxID_ANY, caption, wxDefaultPosition, wxDefaultSize, 0, wxT("groupBox")), orient);
        };
        // Caption and control share the width equally, unlike in pageRow. rowFlags names the sides
        // that get the margin of 4, and only the first row of a box passes wxTOP. fieldBorder does
        // not show, as the control is added without any side flags.
        auto pair = [p](wxSizer* to, const wxString& text, wxWindow* control, int fieldBorder, int rowFlags) {
            auto* row = new wxBoxSizer(wxHORIZONTAL);
            row->Add(label(p, text), 1, 0, 0);
            row->Add(control, 1, 0, fieldBorder);
            to->Add(row, 1, rowFlags, 4);
        };
        auto* upper = new wxBoxSizer(wxHORIZONTAL);
        auto* left = new wxBoxSizer(wxVERTICAL);
        auto* common = box(wxT("Common settings"), wxVERTICAL);
        m_SignalNameText = field(p, ID_SIGNAL_NAME, wxT("Signal 0"), wxTE_PROCESS_ENTER);
        pair(common, wxT("Name"), m_SignalNameText, 5, wxEXPAND | wxTOP | wxLEFT | wxRIGHT);
        m_UnitText = field(p, wxID_ANY, wxEmptyString, 0);
        pair(common, wxT("Unit"), m_UnitText, 5, wxEXPAND | wxLEFT | wxRIGHT);
        left->Add(common, 0, wxEXPAND, 0);
        auto* bits = box(wxT("Bit and Type settings"), wxVERTICAL);
        m_StartByteSpin = spin(p, ID_START_BYTE, wxT("1"), 1, 8, 1);
        pair(bits, wxT("Start byte"), m_StartByteSpin, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT);
        m_StartBitSpin = spin(p, ID_START_BIT, wxEmptyString, 0, 7, 0);
        pair(bits, wxT("Start bit"), m_StartBitSpin, 0, wxEXPAND | wxLEFT | wxRIGHT);
        m_LengthSpin = spin(p, ID_LENGTH, wxT("1"), 1, 32, 1);
        pair(bits, wxT("Length"), m_LengthSpin, 0, wxEXPAND | wxLEFT | wxRIGHT);
        left->Add(bits, 1, wxEXPAND | wxTOP, 2);
        upper->Add(left, 1, wxEXPAND, 0);

        auto* right = new wxBoxSizer(wxVERTICAL);
        auto* dataType = box(wxT("Data Type"), wxVERTICAL);
        auto* inner = new wxBoxSizer(wxVERTICAL);
        auto* endian = new wxBoxSizer(wxHORIZONTAL);
        endian->Add(label(p, wxT("Endianness")), 1, wxEXPAND, 2);
        // wxRB_GROUP opens a group that runs until the next button with that style, in order of
        // creation. Motorola joins Intel and, being created last, starts selected.
        m_IntelRadio = radio(p, wxT("Intel"), wxRB_GROUP | wxTAB_TRAVERSAL);
        endian->Add(m_IntelRadio, 1, wxEXPAND, 2);
        m_MotorolaRadio = radio(p, wxT("Motorola"), wxTAB_TRAVERSAL);
        endian->Add(m_MotorolaRadio, 1, wxEXPAND | wxALL, 2);
        inner->Add(endian, 0, wxEXPAND | wxBOTTOM, 2);
        auto* display = new wxBoxSizer(wxHORIZONTAL);
        display->Add(label(p, wxT("Display")), 1, wxEXPAND, 2);
        // Without a new group here all four buttons would exclude each other. Hexadecimal starts
        // selected for the same reason as Motorola.
        m_DecimalRadio = radio(p, wxT("Decimal"), wxRB_GROUP | wxTAB_TRAVERSAL);
        display->Add(m_DecimalRadio, 1, wxEXPAND, 2);
        m_HexadecimalRadio = radio(p, wxT("Hexadecimal"), wxTAB_TRAVERSAL);
        display->Add(m_HexadecimalRadio, 1, wxEXPAND, 2);
        inner->Add(display, 0, wxEXPAND | wxBOTTOM, 4);
        dataType->Add(inner, 0, wxEXPAND | wxALL, 4);
        right->Add(dataType, 0, wxEXPAND, 0);

        auto* conversion = box(wxT("Conversion"), wxVERTICAL);
        auto* innerConversion = new wxBoxSizer(wxVERTICAL);
        wxArrayString formats;
        for (const wxChar* f : {wxT("Unsigned"), wxT("Sign and Magnitude"), wxT("Ones' complement"),
                                wxT("Two's complement"), wxT("Floating point (IEEE 754)")})
            formats.Add(f);
        wxArrayString types;
        for (const wxChar* t : {wxT("Boolean"), wxT("Double"), wxT("Integer"), wxT("Unsigned Integer")})
            types.Add(t);
        auto* formatRow = new wxBoxSizer(wxHORIZONTAL);
        formatRow->Add(label(p, wxT("Source format")), 1, wxRIGHT, 4);
        m_SourceFormatCombo = combo(p, wxT("Unsigned"), formats);
        formatRow->Add(m_SourceFormatCombo, 0, 0, 2);
        innerConversion->Add(formatRow, 1, wxEXPAND, 5);
        auto* typeRow = new wxBoxSizer(wxHORIZONTAL);
        typeRow->Add(label(p, wxT("Destination type")), 1, wxRIGHT, 4);
        m_DestTypeCombo = combo(p, wxT("Integer"), types);
        typeRow->Add(m_DestTypeCombo, 0, 0, 10);
        innerConversion->Add(typeRow, 1, wxEXPAND, 5);
        conversion->Add(innerConversion, 0, wxEXPAND | wxALL, 4);
        right->Add(conversion, 1, wxEXPAND | wxTOP, 2);
        upper->Add(right, 1, wxEXPAND | wxLEFT, 5);
        page->Add(upper, 0, wxEXPAND | wxTOP | wxLEFT, 5);

        auto* scaling = box(wxT("Scaling and Offsets"), wxHORIZONTAL);
        auto* innerScaling = new wxBoxSizer(wxVERTICAL);
        auto* scalingRow = new wxBoxSizer(wxHORIZONTAL);
        // The row reads as the conversion formula: a CAN value of 50 with factor 2, divisor 4 and
        // offset 10 gives 50 * 2 / 4 + 10 = 35. The initial 1, 1 and 0 leave the value as it is.
        m_FactorLabel = label(p, wxT("Signal value  =  CAN value   *   "));
        scalingRow->Add(m_FactorLabel, 0, wxTOP, 5);
        m_FactorText = field(p, wxID_ANY, wxT("1.0000"), 0);
        scalingRow->Add(m_FactorText, 0, wxEXPAND, 5);
        m_DivisorLabel = label(p, wxT("    /    "));
        scalingRow->Add(m_DivisorLabel, 0, wxTOP, 5);
        m_DivisorText = field(p, wxID_ANY, wxT("1.0000"), 0);
        scalingRow->Add(m_DivisorText, 0, wxEXPAND, 5);
        m_OffsetLabel = label(p, wxT("   +   "));
        scalingRow->Add(m_OffsetLabel, 0, wxTOP, 5);
        m_OffsetText = field(p, wxID_ANY, wxT("0.0000"), 0);
        scalingRow->Add(m_OffsetText, 0, wxEXPAND, 5);
        innerScaling->Add(scalingRow, 1, wxEXPAND | wxTOP | wxRIGHT, 4);
        scaling->Add(innerScaling, 1, wxEXPAND | wxALL, 4);
        page->Add(scaling, 0, wxEXPAND | wxLEFT, 5);

        auto* bounds = box(wxT("Default and boundary values (only Tx-Signals)"), wxHORIZONTAL);
        auto* innerBounds = new wxBoxSizer(wxVERTICAL);
        // Zero rows means as many as needed: the three cells fill two columns from left to right,
        // so the maximum goes under the minimum.
        auto* grid = new wxGridSizer(0, 2, 0, 0);
        auto cell = [&](wxStaticText** l, const wxString& text, wxTextCtrl** f, const wxString& value, int fieldFlags,
                        int cellFlags, int cellBorder) {
            auto* c = new wxBoxSizer(wxHORIZONTAL);
            *l = label(p, text);
            c->Add(*l, 1, 0, 0);
            *f = field(p, wxID_ANY, value, 0);
            // Neither border value shows in the calls below: 0 is no margin, and 5 is used only
            // when the flags name no side. The gap between the columns comes from cellBorder.
            c->Add(*f, 1, fieldFlags, fieldFlags & wxLEFT ? 0 : 5);
            grid->Add(c, 1, cellFlags, cellBorder);
        };
        cell(&m_MinLabel, wxT("Minimal value"), &m_MinText, wxT("0.0000"), wxEXPAND, wxEXPAND | wxRIGHT, 9);
        cell(&m_DefaultLabel, wxT("Default value"), &m_DefaultText, wxT("0.0000"), wxEXPAND | wxLEFT, wxEXPAND | wxLEFT,
             14);
        cell(&m_MaxLabel, wxT("Maximal value"), &m_MaxText, wxT("1000.0000"), wxEXPAND, wxEXPAND | wxRIGHT, 9);
        innerBounds->Add(grid, 0, wxEXPAND, 5);
        bounds->Add(innerBounds, 1, wxEXPAND | wxALL, 4);
        page->Add(bounds, 0, wxEXPAND | wxLEFT, 5);
        setSizer(m_SignalPanel, page);
    }
    addPage(m_SignalPanel, wxT("Signal settings"), false, signal_xpm);

    m_SettingsSizer->Add(m_SettingsBook, 0, wxEXPAND, 0);
    // The style replaces the control's default wxVSCROLL, so there is no scroll bar, and asks for
    // a full repaint on resize, because the size of every cell follows the window size.
    m_SignalCtrl = new SignalCtrl(m_SettingsPanel, wxID_ANY, wxDefaultPosition, wxSize(-1, 200),
                                  wxFULL_REPAINT_ON_RESIZE, wxT("panel"));
    m_SignalCtrl->SetExtraStyle(wxWS_EX_PROCESS_UI_UPDATES);
    m_SettingsSizer->Add(m_SignalCtrl, 1, wxEXPAND | wxBOTTOM | wxLEFT, 5);
    setSizer(m_SettingsPanel, m_SettingsSizer);

    m_SplitterSettings->SplitVertically(m_TreePanel, m_SettingsPanel, 220);
    splitterRow->Add(m_SplitterSettings, 1, wxEXPAND | wxALL, 5);
    mainSizer->Add(splitterRow, 1, wxEXPAND | wxLEFT | wxRIGHT, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_CancelButton = new wxButton(mainPanel, ID_CANCEL, wxT("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, wxT("button"));
    buttons->Add(m_CancelButton, 1, wxLEFT | wxRIGHT, 5);
    m_OkButton = new wxButton(mainPanel, ID_OK, wxT("Ok"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              wxT("button"));
    buttons->Add(m_OkButton, 1, wxLEFT | wxRIGHT, 5);
    mainSizer->Add(buttons, 0, wxEXPAND, 0);
    setSizer(mainPanel, mainSizer);

    frameSizer->Add(mainPanel, 1, wxEXPAND, 0);
    setSizer(this, frameSizer);

    m_MenuBar = new wxMenuBar(0);
    m_FileMenu = new wxMenu(0);
    m_SettingsMenu = new wxMenu(0);
    m_FloatingPointMenu = new wxMenu(0);
    // The menu takes ownership of each item, the menu bar of each menu and the frame of the bar,
    // so none of them is deleted here.
    auto item = [](wxMenu* menu, int id, const wxString& text, wxItemKind kind) {
        menu->Append(new wxMenuItem(menu, id, text, wxEmptyString, kind));
    };
    item(m_FileMenu, ID_OPEN, wxT("Open..."), wxITEM_NORMAL);
    item(m_FileMenu, ID_SAVE, wxT("Save"), wxITEM_NORMAL);
    item(m_FileMenu, ID_SAVE_AS, wxT("Save As..."), wxITEM_NORMAL);
    m_FileMenu->AppendSeparator();
    item(m_FileMenu, ID_IMPORT, wxT("Import database..."), wxITEM_NORMAL);
    m_FileMenu->AppendSeparator();
    // The id is that of the Cancel button, but the menu sends a menu event and the button a button
    // event, so a handler has to be bound for each type.
    item(m_FileMenu, ID_CANCEL, wxT("Close"), wxITEM_NORMAL);
    m_MenuBar->Append(m_FileMenu, wxT("File"));
    // Neighbouring radio items form one group in which the first is checked at the start; the
    // Check call below moves the mark to the fixed display.
    item(m_FloatingPointMenu, ID_SCIENTIFIC, wxT("Scientific"), wxITEM_RADIO);
    item(m_FloatingPointMenu, ID_FIXED, wxT("Fixed floating point"), wxITEM_RADIO);
    m_FloatingPointMenu->Check(ID_FIXED, true);
    m_SettingsMenu->Append(new wxMenuItem(m_SettingsMenu, wxID_ANY, wxT("Floating point display mode"), wxEmptyString,
                                          wxITEM_NORMAL, m_FloatingPointMenu));
    m_MenuBar->Append(m_SettingsMenu, wxT("Settings"));
    SetMenuBar(m_MenuBar);

    m_ToolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY, wxT("toolbar"));
    m_ToolBar->SetToolBitmapSize(wxSize(35, 20));
    m_ToolBar->SetToolSeparation(0);
    m_ToolBar->SetToolPacking(0);
    auto tool = [this](int id, const char* const* xpm, const wxString& help) {
        // The label is empty, so the picture stands alone, and help becomes the tooltip.
        // wxNullBitmap leaves it to wxWidgets to derive the greyed picture.
        m_ToolBar->AddTool(id, wxEmptyString, wxBitmap(xpm), wxNullBitmap, wxITEM_NORMAL, help, wxEmptyString);
    };
    tool(ID_ADD_MSG, message_xpm, wxT("Add a message"));
    tool(ID_ADD_MUX_MSG, multi_message_xpm, wxT("Add a multiplexed message"));
    m_ToolBar->AddSeparator();
    tool(ID_ADD_LIST, list_xpm, wxT("Add a multiplexer"));
    tool(ID_ADD_SIGNAL, signal_xpm, wxT("Add a signal"));
    m_ToolBar->AddSeparator();
    tool(ID_REMOVE, minus_xpm, wxT("Remove the selected item"));
    tool(ID_COPY, copy_xpm, wxT("Copy the selected item"));
    // Needed after the last tool; tools added later may not appear until it is called again.
    m_ToolBar->Realize();
}

// The wxFrame base class destroys the child windows, and with them the sizers and the menu bar, so
// nothing is deleted by hand.
frameSignal::~frameSignal() = default;

// Runs once. A splitter can adjust its sash while the window is still being laid out, so the 220
// from the constructor may not last; it is set again at the first idle event.
void frameSignal::m_SplitterSettingsOnIdle(wxIdleEvent&)
{
    m_SplitterSettings->SetSashPosition(220, true);
    // Must name the same event, method and handler as the Bind call to match it. If the handler
    // stayed bound, it would put the sash back to 220 at idle time and undo what the user drags.
    m_SplitterSettings->Unbind(wxEVT_IDLE, &frameSignal::m_SplitterSettingsOnIdle, this);
}
