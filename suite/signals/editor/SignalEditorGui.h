/*
 * Gives the editor's form its window ids and a wxFrame subclass whose controls are protected raw
 * pointers, so a derived frame can read and fill the fields directly. The rules for the texts in
 * those fields are in SignalRules.h, and the grid's arithmetic is in SignalGrid.h. The pointers
 * have no initialisers and must not be used before they are assigned.
 */
#pragma once
// The layout of the signal database editor window: the database tree, the
// four settings pages above the bit grid, Cancel and Ok, the File and
// Settings menus and the tool bar. No behaviour; Signal_frame adds it.

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/frame.h>
#include <wx/listbook.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include "suite/signals/editor/SignalCtrl.h"

// Window ids of the editor's form.
enum {
    // The values stay below wxID_LOWEST (4999), clear of stock ids such as wxID_OPEN.
    ID_SIGNAL_TREE = 1250,
    ID_SETTINGS_BOOK = 1251,
    ID_DB_NAME = 1252,
    ID_MSG_NAME = 1253,
    ID_MSG_ID = 1254,
    ID_MUX_SPINS = 1255,
    ID_LIST_NAME = 1256,
    ID_MUX_VALUE = 1257,
    ID_SIGNAL_NAME = 1258,
    ID_START_BYTE = 1259,
    ID_START_BIT = 1260,
    ID_LENGTH = 1261,
    ID_CANCEL = 1262,
    ID_OK = 1263,
    ID_OPEN = 1264,
    ID_SAVE = 1265,
    ID_SAVE_AS = 1266,
    ID_IMPORT = 1267,
    ID_SCIENTIFIC = 1268,
    ID_FIXED = 1269,
    ID_ADD_MSG = 1270,
    ID_ADD_MUX_MSG = 1271,
    ID_ADD_LIST = 1272,
    ID_ADD_SIGNAL = 1273,
    ID_REMOVE = 1274,
    ID_COPY = 1275,
};

class frameSignal : public wxFrame {
public:
    frameSignal(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxT("Signal Editing"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(-1, -1),
                long style = wxDEFAULT_FRAME_STYLE | wxFULL_REPAINT_ON_RESIZE | wxTAB_TRAVERSAL);
    ~frameSignal() override;

    // Not virtual: a derived frame that declares the same name hides this handler instead of
    // overriding it.
    void m_SplitterSettingsOnIdle(wxIdleEvent& event);

protected:
    // wxWidgets destroys child windows with their parent and attached menus with their bar, so a
    // derived frame must not delete these.
    wxButton* m_CancelButton;
    wxButton* m_OkButton;
    wxMenuBar* m_MenuBar;
    wxMenu* m_FileMenu;
    wxMenu* m_SettingsMenu;
    wxMenu* m_FloatingPointMenu;
    wxSplitterWindow* m_SplitterSettings;
    wxPanel* m_TreePanel;
    wxTreeCtrl* m_TreeCtrl;
    wxPanel* m_SettingsPanel;
    wxFlexGridSizer* m_SettingsSizer;
    wxListbook* m_SettingsBook;
    wxPanel* m_GlobalPanel;
    wxTextCtrl* m_DbNameText;
    wxTextCtrl* m_CompanyText;
    wxTextCtrl* m_AuthorText;
    wxTextCtrl* m_VersionText;
    wxTextCtrl* m_DateText;
    wxTextCtrl* m_CommentText;
    wxPanel* m_MessagePanel;
    wxTextCtrl* m_MsgNameText;
    // Plain text because the identifier is hexadecimal; signaleditor::parseIdentifier refuses
    // anything above 0x1FFFFFFE.
    wxTextCtrl* m_MsgIdText;
    wxSpinCtrl* m_MsgLengthSpin;
    wxPanel* m_MsgRepetitionPanel;
    wxSpinCtrl* m_MsgRepetitionSpin;
    wxToggleButton* m_MsgGenerateToggle;
    wxPanel* m_MsgMuxerPanel;
    wxSpinCtrl* m_MuxStartByteSpin;
    wxSpinCtrl* m_MuxStartBitSpin;
    wxSpinCtrl* m_MuxLengthSpin;
    wxStaticText* m_GenerateModeLabel;
    wxChoice* m_GenerateModeChoice;
    wxPanel* m_ListPanel;
    wxTextCtrl* m_ListNameText;
    wxStaticText* m_MuxValueLabel;
    wxTextCtrl* m_MuxValueText;
    wxSpinCtrl* m_ListRepetitionSpin;
    wxToggleButton* m_ListGenerateToggle;
    wxPanel* m_SignalPanel;
    wxTextCtrl* m_SignalNameText;
    wxTextCtrl* m_UnitText;
    wxSpinCtrl* m_StartByteSpin;
    wxSpinCtrl* m_StartBitSpin;
    // The upper bound depends on the start: signaleditor::maxLength gives 8 * 2 - 3 = 13 for byte
    // 2, bit 3.
    wxSpinCtrl* m_LengthSpin;
    // Sibling radio buttons form one group unless wxRB_GROUP starts another, so the byte order and
    // number base pairs need a group each.
    wxRadioButton* m_IntelRadio;
    wxRadioButton* m_MotorolaRadio;
    wxRadioButton* m_DecimalRadio;
    wxRadioButton* m_HexadecimalRadio;
    // sourceFormatFromText and destTypeFromText compare translated texts; an entry that matches
    // none reads as Unsigned or Boolean.
    wxComboBox* m_SourceFormatCombo;
    wxComboBox* m_DestTypeCombo;
    wxStaticText* m_FactorLabel;
    wxTextCtrl* m_FactorText;
    wxStaticText* m_DivisorLabel;
    wxTextCtrl* m_DivisorText;
    wxStaticText* m_OffsetLabel;
    wxTextCtrl* m_OffsetText;
    wxStaticText* m_MinLabel;
    wxTextCtrl* m_MinText;
    wxStaticText* m_DefaultLabel;
    wxTextCtrl* m_DefaultText;
    wxStaticText* m_MaxLabel;
    wxTextCtrl* m_MaxText;
    SignalCtrl* m_SignalCtrl;
    wxToolBar* m_ToolBar;
};
