#pragma once
// The window layouts of the dashboard layout editor (dialogSignalLayouter) and
// of the dashboard window (frameSignalsDialog). They create the controls with
// their fixed ids, labels and tool pictures and handle no command; the windows
// that derive from them add the behaviour.

#include <wx/frame.h>

class wxButton;
class wxBoxSizer;
class wxIdleEvent;
class wxMenu;
class wxMenuBar;
class wxPanel;
class wxScrolledWindow;
class wxSplitterWindow;
class wxToolBar;
class wxTreeCtrl;

namespace tarnix::suite::modules::signals {

// The fixed ids of the layout editor's controls, tools and menu items.
enum {
    ID_LAYOUT_TREE = 1013,
    ID_LAYOUT_CANCEL = 1014,
    ID_LAYOUT_APPLY = 1015,
    ID_LAYOUT_OK = 1016,
    ID_MOVE_DOWN = 1017,
    ID_MOVE_UP = 1018,
    ID_MOVE_RIGHT = 1019,
    ID_MOVE_LEFT = 1020,
    ID_NEW_ROW = 1021,
    ID_NEW_ANGULAR_METER = 1022,
    ID_NEW_LEVEL_METER = 1023,
    ID_NEW_STATE_DISPLAY = 1024,
    ID_NEW_VALUE_DISPLAY = 1025,
    ID_NEW_BITMAP_DISPLAY = 1026,
    ID_NEW_SPACER = 1027,
    ID_NEW_MULTILINE_DISPLAY = 1028,
    ID_NEW_STATIC_BITMAP = 1029,
    ID_NEW_STATIC_VALUE = 1030,
    ID_NEW_BUTTON_CONTROL = 1031,
    ID_NEW_COMBOBOX_CONTROL = 1032,
    ID_NEW_SLIDER_CONTROL = 1033,
    ID_NEW_TOGGLE_CONTROL = 1034,
    ID_DELETE_ITEM = 1035,
    ID_COPY_ITEM = 1036,
    ID_FILE_OPEN = 1037,
    ID_FILE_SAVE = 1038,
    ID_FILE_SAVE_AS = 1039,
    ID_FILE_CLOSE = 1040,
};

class dialogSignalLayouter : public wxFrame {
public:
    dialogSignalLayouter(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style);

protected:
    wxButton* m_buttonCancel;
    wxButton* m_buttonApply;
    wxButton* m_buttonOk;
    wxSplitterWindow* m_splitter1;
    wxPanel* m_panelTree;
    wxTreeCtrl* m_treeCtrl;
    wxScrolledWindow* m_scrolledProperties;
    wxToolBar* m_toolBar;
    wxMenuBar* m_menubar;
    wxMenu* m_menuFile;

    // Places the sash once, at the first idle time of the splitter.
    void m_splitter1OnIdle(wxIdleEvent& event);
};

class frameSignalsDialog : public wxFrame {
public:
    frameSignalsDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                       long style);
    ~frameSignalsDialog() override;

protected:
    wxScrolledWindow* m_scrolledWindow;
    wxPanel* m_panelContent;
    wxBoxSizer* m_sizerContent;
    wxMenuBar* m_menubar;
    wxMenu* m_menuFile;

    // Both let the event go on; the dashboard window overrides them (the
    // constructor binds them through the virtual table).
    virtual void on_WindowCloseEvent(wxCloseEvent& event);
    virtual void on_MenuClose(wxCommandEvent& event);
};

} // namespace tarnix::suite::modules::signals
