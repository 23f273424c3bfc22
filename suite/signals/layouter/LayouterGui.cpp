/*
 * Builds two frames from nested panels and sizers. The editor frame puts a tree and a scrolled
 * property area side by side in a splitter, with a row of buttons below and a tool bar filled from
 * a table; the dashboard frame wraps an empty content panel in a scrolled window. Each constructor
 * works from the outside in, since a control needs its parent first, and fits the sizers once
 * their contents are in. The property area and the content panel stay empty here and are reached
 * through protected members.
 */
#include "suite/signals/layouter/LayouterGui.h"

#include <wx/button.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/splitter.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include "suite/signals/layouter/LayouterPictures.h"
#include "suite/signals/editor/SignalPictures.h"

namespace tarnix::suite::modules::signals {

namespace {

// A row of the tool bar table. The id is what a derived window binds its handler to, so tools can
// be reordered without touching the handlers.
struct Tool {
    int id;
    // Kept untranslated; the constructor passes it through the translation when it adds the tool,
    // so the language set by then applies.
    const char* help;
    // Points at XPM data with static storage, which the table does not own.
    const char* const* picture;
};

// The tools in the order of the tool bar.
const Tool kTools[] = {
    {ID_MOVE_DOWN, "Move selected entry down", MoveDown_xpm},
    {ID_MOVE_UP, "Move selected entry up", MoveUp_xpm},
    {ID_MOVE_RIGHT, "Move selected entry right", MoveRight_xpm},
    {ID_MOVE_LEFT, "Move selected entry left", MoveLeft_xpm},
    {ID_NEW_ROW, "Append new row", AddRow_xpm},
    {ID_NEW_ANGULAR_METER, "Append new angular meter display", AngularMeterDisplay_xpm},
    {ID_NEW_LEVEL_METER, "Append new level meter display", LevelMeterDisplay_xpm},
    {ID_NEW_STATE_DISPLAY, "Append new state display", StateDisplay_xpm},
    {ID_NEW_VALUE_DISPLAY, "Append new value display", ValueDisplay_xpm},
    {ID_NEW_BITMAP_DISPLAY, "Append new bitmap display", BitmapDisplay_xpm},
    {ID_NEW_SPACER, "Add new spacer item", Spacer_xpm},
    {ID_NEW_MULTILINE_DISPLAY, "Append new static multiline text display", MultilineValueDisplay_xpm},
    {ID_NEW_STATIC_BITMAP, "Append new static bitmap display", StaticBitmapDisplay_xpm},
    {ID_NEW_STATIC_VALUE, "Append new static value display", StaticValueDisplay_xpm},
    {ID_NEW_BUTTON_CONTROL, "Append new button control", ButtonControl_xpm},
    {ID_NEW_COMBOBOX_CONTROL, "Append new combo box control", ComboBoxControl_xpm},
    {ID_NEW_SLIDER_CONTROL, "Append new slider control", SliderControl_xpm},
    {ID_NEW_TOGGLE_CONTROL, "Append new toggle control", ToggleControl_xpm},
    {ID_DELETE_ITEM, "Delete selected item", Delete_xpm},
    {ID_COPY_ITEM, "Copy selected item", Copy_xpm},
};

} // namespace

dialogSignalLayouter::dialogSignalLayouter(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                           const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    // Sets the smallest size of the frame; the fit further down leaves this limit in place.
    SetSizeHints(wxSize(800, 600), wxDefaultSize);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    auto* outer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    auto* outerSizer = new wxBoxSizer(wxVERTICAL);

    m_splitter1 = new wxSplitterWindow(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxSP_3D, wxT("splitter"));
    // The sash is placed again at idle time, because the splitter has not got its final size while
    // the constructor runs.
    m_splitter1->Bind(wxEVT_IDLE, &dialogSignalLayouter::m_splitter1OnIdle, this);
    // Neither pane can be dragged below 230 pixels, which also keeps the user from closing a pane
    // with the sash. The sash position of 230 used below is the smallest this allows.
    m_splitter1->SetMinimumPaneSize(230);

    m_panelTree = new wxPanel(m_splitter1, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    auto* treeSizer = new wxBoxSizer(wxVERTICAL);
    m_treeCtrl = new wxTreeCtrl(m_panelTree, ID_LAYOUT_TREE, wxDefaultPosition, wxDefaultSize,
                                wxTR_HAS_BUTTONS | wxTR_NO_LINES | wxTR_LINES_AT_ROOT | wxFULL_REPAINT_ON_RESIZE |
                                    wxSUNKEN_BORDER,
                                wxDefaultValidator, wxT("treeCtrl"));
    treeSizer->Add(m_treeCtrl, 1, wxEXPAND | wxALL, 0);
    m_panelTree->SetSizer(treeSizer);
    m_panelTree->Layout();
    treeSizer->Fit(m_panelTree);

    // Gets no sizer and no children here.
    m_scrolledProperties = new wxScrolledWindow(m_splitter1, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                                wxHSCROLL | wxVSCROLL | wxTAB_TRAVERSAL, wxT("panel"));
    // Without a scroll rate the window would show no scroll bars, however large its contents.
    m_scrolledProperties->SetScrollRate(5, 5);
    // Both panes must already be children of the splitter.
    m_splitter1->SplitVertically(m_panelTree, m_scrolledProperties, 230);
    // Proportion 1 here against 0 for the button row gives all extra height to the splitter.
    outerSizer->Add(m_splitter1, 1, wxEXPAND | wxALL, 5);

    // The three buttons have proportion 1 each and so share the width equally.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    m_buttonCancel = new wxButton(outer, ID_LAYOUT_CANCEL, _("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, wxT("button"));
    buttons->Add(m_buttonCancel, 1, wxALL, 5);
    m_buttonApply = new wxButton(outer, ID_LAYOUT_APPLY, _("Apply"), wxDefaultPosition, wxDefaultSize, 0,
                                 wxDefaultValidator, wxT("button"));
    buttons->Add(m_buttonApply, 1, wxALL, 5);
    m_buttonOk = new wxButton(outer, ID_LAYOUT_OK, _("Ok"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              wxT("button"));
    // Makes Ok the button that the Enter key presses.
    m_buttonOk->SetDefault();
    buttons->Add(m_buttonOk, 1, wxALL, 5);
    outerSizer->Add(buttons, 0, wxEXPAND, 0);

    outer->SetSizer(outerSizer);
    outer->Layout();
    outerSizer->Fit(outer);
    frameSizer->Add(outer, 1, wxEXPAND | wxALL, 0);
    SetSizer(frameSizer);
    Layout();
    // Sizes the frame to its contents, so the size handed to the constructor does not last.
    frameSizer->Fit(this);

    m_toolBar = CreateToolBar(wxTB_TEXT, wxID_ANY, wxT("toolbar"));
    // The size has to be set before Realize, which lays the tools out.
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    m_toolBar->SetToolSeparation(0);
    m_toolBar->SetToolPacking(0);
    // The labels are empty, so the help text, shown as a tooltip, is the only wording a tool has.
    for (const Tool& tool : kTools)
        m_toolBar->AddTool(tool.id, wxEmptyString, wxBitmap(tool.picture), wxNullBitmap, wxITEM_NORMAL, _(tool.help),
                           wxEmptyString);
    // Needed after the last AddTool; tools added later would not appear until it is called again.
    m_toolBar->Realize();

    m_menubar = new wxMenuBar(0);
    m_menuFile = new wxMenu();
    m_menuFile->Append(ID_FILE_OPEN, _("Open..."), wxEmptyString, wxITEM_NORMAL);
    m_menuFile->Append(ID_FILE_SAVE, _("Save..."), wxEmptyString, wxITEM_NORMAL);
    m_menuFile->Append(ID_FILE_SAVE_AS, _("Save as..."), wxEmptyString, wxITEM_NORMAL);
    m_menuFile->AppendSeparator();
    m_menuFile->Append(ID_FILE_CLOSE, _("Close"), wxEmptyString, wxITEM_NORMAL);
    // The bar takes ownership of the menu, and the frame of the bar below, so neither is deleted
    // by hand.
    m_menubar->Append(m_menuFile, _("File"));
    SetMenuBar(m_menubar);
}

// Runs once: it sets the sash and then removes itself. If it stayed bound, every idle event would
// pull the sash back to 230 after the user had moved it.
void dialogSignalLayouter::m_splitter1OnIdle(wxIdleEvent&)
{
    m_splitter1->SetSashPosition(230, true);
    // The arguments must match those of Bind in the constructor, or the handler is not found and
    // stays.
    m_splitter1->Unbind(wxEVT_IDLE, &dialogSignalLayouter::m_splitter1OnIdle, this);
}

// Builds the frame around m_sizerContent, which is empty at this point, so the fit below measures
// a window without contents. A derived window that adds controls has to lay out again.
frameSignalsDialog::frameSignalsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                       const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);

    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    m_scrolledWindow =
        new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, wxT("panel"));
    m_scrolledWindow->SetScrollRate(5, 5);
    auto* scrolledSizer = new wxBoxSizer(wxVERTICAL);
    m_panelContent =
        new wxPanel(m_scrolledWindow, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    m_sizerContent = new wxBoxSizer(wxVERTICAL);
    m_panelContent->SetSizer(m_sizerContent);
    m_panelContent->Layout();
    m_sizerContent->Fit(m_panelContent);
    // Proportion 1 with wxEXPAND lets the content panel grow with the scrolled window.
    scrolledSizer->Add(m_panelContent, 1, wxEXPAND | wxALL, 5);
    m_scrolledWindow->SetSizer(scrolledSizer);
    m_scrolledWindow->Layout();
    scrolledSizer->Fit(m_scrolledWindow);
    frameSizer->Add(m_scrolledWindow, 1, wxEXPAND | wxALL, 5);
    SetSizer(frameSizer);
    Layout();
    frameSizer->Fit(this);

    m_menubar = new wxMenuBar(0);
    m_menuFile = new wxMenu();
    m_menuFile->Append(ID_FILE_CLOSE, _("Close"), wxEmptyString, wxITEM_NORMAL);
    m_menubar->Append(m_menuFile, _("File"));
    SetMenuBar(m_menubar);

    // Comes after the fit, since centring depends on the final size.
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, &frameSignalsDialog::on_WindowCloseEvent, this);
    // Bound to the one menu id, so other menu commands do not arrive here.
    Bind(wxEVT_MENU, &frameSignalsDialog::on_MenuClose, this, ID_FILE_CLOSE);
}

// Takes off both handlers with the same arguments that bound them.
frameSignalsDialog::~frameSignalsDialog()
{
    Unbind(wxEVT_CLOSE_WINDOW, &frameSignalsDialog::on_WindowCloseEvent, this);
    Unbind(wxEVT_MENU, &frameSignalsDialog::on_MenuClose, this, ID_FILE_CLOSE);
}

// Skipping hands the event to the default handling of the frame, which destroys the window. An
// override that does not skip must see to that itself.
void frameSignalsDialog::on_WindowCloseEvent(wxCloseEvent& event) { event.Skip(); }

// Skipping only passes the command on; it does not close the frame.
void frameSignalsDialog::on_MenuClose(wxCommandEvent& event) { event.Skip(); }

} // namespace tarnix::suite::modules::signals
