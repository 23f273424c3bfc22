// The about box and the single-line input dialog.
#pragma once

#include "suite/forms/TessaloopBaseGui.h"

// Declares two small dialogs on top of base classes from the form header. The about box keeps a
// pointer to its parent window; the input dialog has setters for its texts and length limit and a
// getter for the input.
class About_dlg : public dialogAbout {
public:
    explicit About_dlg(wxWindow* parent);

protected:
    void on_CloseClicked(wxCommandEvent& event);

private:
    wxWindow* m_parentWindow;
};

class InputDialog : public inputDialog {
public:
    InputDialog(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_DIALOG_STYLE);
    ~InputDialog() override;

    void SetInfo(const wxString& text);
    void SetInput(const wxString& text);
    wxString GetInput() const;
    void SetMaxLength(unsigned long length);

    void on_Enter(wxCommandEvent& event);
};
