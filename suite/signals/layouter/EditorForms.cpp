/*
 * Builds the controls of two panels in code: the constructors create them as children of the
 * panel, hand them to sizers and keep pointers to some of them in protected members for the
 * derived classes. wxWidgets destroys child windows with their parent and a sizer with its window,
 * so the pointers own nothing and the destructors have nothing to free. The ids given to buttons
 * and tools are what a derived class's event table matches, so a control made with another id
 * would no longer reach its handler.
 */
#include "suite/signals/layouter/EditorForms.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include "suite/signals/layouter/LayouterPictures.h"

namespace tarnix::suite::modules::signals {

panelEnumeration::panelEnumeration(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style, "panel")
{
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    m_listCtrl = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                wxLC_REPORT | wxLC_SINGLE_SEL | wxSUNKEN_BORDER, wxDefaultValidator, "listCtrl");
    // The proportions 17 and 6 share out the width: the list gets 17/23 of it, about 74 percent,
    // and the button column the rest.
    top->Add(m_listCtrl, 17, wxALL | wxEXPAND, 4);
    auto* buttons = new wxBoxSizer(wxVERTICAL);
    const auto button = [&](int buttonId, const char* label) {
        auto* b =
            new wxButton(this, buttonId, _(label), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
        // The default button belongs to the top-level window, so a later call replaces an earlier
        // one and Edit, made last, keeps the role.
        b->SetDefault();
        buttons->Add(b, 1, wxALL | wxEXPAND, 6);
        return b;
    };
    m_buttonAdd = button(ID_ENUMERATION_ADD, "Add");
    m_buttonRemove = button(ID_ENUMERATION_REMOVE, "Remove");
    m_buttonEdit = button(ID_ENUMERATION_EDIT, "Edit");
    top->Add(buttons, 6, wxEXPAND, 0);
    SetSizer(top);
    Layout();
    top->Fit(this);
}

panelEnumeration::~panelEnumeration() = default;

panelRichtext::panelRichtext(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
    : wxPanel(parent, id, pos, size, style, "panel")
{
    SetBackgroundColour(wxColour(0, 0, 0, 255));
    auto* top = new wxBoxSizer(wxVERTICAL);
    m_toolBar = new wxToolBar(this, wxID_ANY, wxDefaultPosition, wxSize(230, 33),
                              wxTB_HORIZONTAL | wxTAB_TRAVERSAL | wxSIMPLE_BORDER, "toolbar");
    const auto tool = [&](int toolId, const char* label, const char* help, const char* const* picture) {
        m_toolBar->AddTool(toolId, _(label), wxBitmap(picture), wxNullBitmap, wxITEM_NORMAL, _(help), wxEmptyString,
                           nullptr);
    };
    tool(ID_RICHTEXT_FONT, "font", "Add font attribute to selection", font_xpm);
    m_toolBar->AddSeparator();
    tool(ID_RICHTEXT_BOLD, "bold", "Add bold attribute to selection", bold_xpm);
    tool(ID_RICHTEXT_ITALIC, "italic", "Add italic attribute to selection", italic_xpm);
    tool(ID_RICHTEXT_UNDERLINE, "underline", "Add underline attribute to selection", underline_xpm);
    m_toolBar->AddSeparator();
    tool(ID_RICHTEXT_UNDO, "undo", "Undo last action", undo_xpm);
    tool(ID_RICHTEXT_REDO, "redo", "Redo last action", redo_xpm);
    m_toolBar->AddSeparator();
    tool(ID_RICHTEXT_PREVIEW, "preview", "preview result", preview_xpm);
    // Realize has to follow the last AddTool, as it lays out the tools added so far.
    m_toolBar->Realize();
    // Proportion 0 keeps the tool bar at its own height; the text field below, with proportion 1,
    // takes the height that is left.
    top->Add(m_toolBar, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 1);
    // wxWANTS_CHARS lets the field receive Tab and Enter, which a dialog would otherwise use for
    // navigation.
    m_richText = new wxRichTextCtrl(this, ID_RICHTEXT_TEXT, wxEmptyString, wxDefaultPosition, wxSize(230, 100),
                                    wxVSCROLL | wxHSCROLL | wxSIMPLE_BORDER | wxTAB_TRAVERSAL | wxWANTS_CHARS,
                                    wxDefaultValidator, "text");
    top->Add(m_richText, 1, wxEXPAND, 0);
    SetSizer(top);
    Layout();
}

panelRichtext::~panelRichtext() = default;

} // namespace tarnix::suite::modules::signals
