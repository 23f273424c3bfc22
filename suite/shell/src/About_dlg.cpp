/*
 * Adds behaviour to two dialogs whose controls come from their base classes: a box showing the
 * program's version and a prompt for one text. A caller fills the prompt through its setters and
 * reads the text back with GetInput. Enter ends a modal prompt with wxID_OK.
 */
#include "suite/shell/src/About_dlg.h"

#include "suite/kit/images/Tessaloop.xpm"

#include <wx/icon.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

About_dlg::About_dlg(wxWindow* parent)
    : dialogAbout(parent, wxID_ANY, _("About: Quorvane CANbus monitoring suite"), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_DIALOG_STYLE),
      m_parentWindow(parent)
{
    // The version line of this program.
    for (wxWindow* child : GetChildren())
        if (auto* label = dynamic_cast<wxStaticText*>(child); label && label->GetLabel().StartsWith(wxT("Version ")))
            label->SetLabel(_("Version 3.0.2.0"));
    // The new label may differ in width from the old one, so the layout and the size are worked
    // out again.
    Layout();
    SetSize(GetBestSize());
    SetIcon(wxIcon(Tessaloop_xpm));
    Bind(wxEVT_BUTTON, &About_dlg::on_CloseClicked, this, ID_ABOUT_CLOSE);
}

void About_dlg::on_CloseClicked(wxCommandEvent&) { Close(); }

InputDialog::InputDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                         long style)
    : inputDialog(parent, id, title, pos, size, style)
{
    m_textInput->SetFocus();
    m_textInput->Bind(wxEVT_TEXT_ENTER, &InputDialog::on_Enter, this);
}

InputDialog::~InputDialog() { m_textInput->Unbind(wxEVT_TEXT_ENTER, &InputDialog::on_Enter, this); }

void InputDialog::SetInfo(const wxString& text) { m_staticInfo->SetLabel(text); }

// ChangeValue, unlike SetValue, sends no text event.
void InputDialog::SetInput(const wxString& text) { m_textInput->ChangeValue(text); }

wxString InputDialog::GetInput() const { return m_textInput->GetValue(); }

void InputDialog::SetMaxLength(unsigned long length) { m_textInput->SetMaxLength(length); }

void InputDialog::on_Enter(wxCommandEvent&)
{
    // EndModal may only be called while the dialog runs modally; otherwise Enter does nothing.
    if (IsModal())
        EndModal(wxID_OK);
}
