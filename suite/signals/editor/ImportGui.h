#pragma once
// The layout of the dialog that offers imported messages for selection: a
// list with a mark per row, four buttons that set the marks, OK and Cancel.
// No behaviour; ImportDialog adds it.

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

enum {
    ID_IMPORT_SELECT = 1276,
    ID_IMPORT_DESELECT = 1277,
    ID_IMPORT_SELECT_ALL = 1278,
    ID_IMPORT_DESELECT_ALL = 1279,
};

class dialogImport : public wxDialog {
public:
    dialogImport(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxDEFAULT_DIALOG_STYLE);
    ~dialogImport() override;

protected:
    wxPanel* m_ImportPanel;
    wxStaticText* m_ImportLabel;
    wxListCtrl* m_MessageList;
    wxButton* m_SelectButton;
    wxButton* m_DeselectButton;
    wxButton* m_SelectAllButton;
    wxButton* m_DeselectAllButton;
    wxStdDialogButtonSizer* m_DialogButtons;
    wxButton* m_DialogButtonsOK;
    wxButton* m_DialogButtonsCancel;
};
