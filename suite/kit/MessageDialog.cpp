/*
 * Builds the message box on the stack and blocks in its modal loop until it is answered.
 */
#include "suite/kit/MessageDialog.h"

#include <wx/msgdlg.h>

int MESSAGE_DIALOG(wxWindow* parent, const wxString& message, const wxString& caption, long style)
{
    wxMessageDialog dialog(parent, message, caption, style | wxSTAY_ON_TOP, wxDefaultPosition);
    return dialog.ShowModal();
}
