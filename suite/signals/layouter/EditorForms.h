#pragma once
// The window layouts of the two property editors: panelEnumeration (a report
// list beside the buttons Add, Remove and Edit) and panelRichtext (a
// formatting tool bar above a rich-text field). They create the controls with
// their fixed ids and handle nothing; EnumerationPanel and RichtextPanel add
// the behaviour.

#include <wx/panel.h>

class wxButton;
class wxListCtrl;
class wxToolBar;
class wxRichTextCtrl;

namespace tarnix::suite::modules::signals {

enum {
    ID_ENUMERATION_PANEL = 1000,
    ID_ENUMERATION_ADD = 1001,
    ID_ENUMERATION_REMOVE = 1002,
    ID_ENUMERATION_EDIT = 1003,
    ID_RICHTEXT_PANEL = 1004,
    ID_RICHTEXT_FONT = 1005,
    ID_RICHTEXT_BOLD = 1006,
    ID_RICHTEXT_ITALIC = 1007,
    ID_RICHTEXT_UNDERLINE = 1008,
    ID_RICHTEXT_UNDO = 1009,
    ID_RICHTEXT_REDO = 1010,
    ID_RICHTEXT_PREVIEW = 1011,
    ID_RICHTEXT_TEXT = 1012,
};

class panelEnumeration : public wxPanel {
public:
    panelEnumeration(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
    ~panelEnumeration() override;

protected:
    wxButton* m_buttonAdd;
    wxButton* m_buttonRemove;
    wxButton* m_buttonEdit;
    wxListCtrl* m_listCtrl;
};

class panelRichtext : public wxPanel {
public:
    panelRichtext(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);
    ~panelRichtext() override;

protected:
    wxToolBar* m_toolBar;
    wxRichTextCtrl* m_richText;
};

} // namespace tarnix::suite::modules::signals
