// The suite's one modal message box. Every window of the suite shows its
// messages and questions through it, on the GUI thread only.
#pragma once

#include <wx/string.h>

class wxWindow;

// Shows a wxMessageDialog with the parent, message and caption given and the
// style with wxSTAY_ON_TOP added, modally, and returns the id of the button
// pressed (wxID_OK, wxID_YES, wxID_NO, wxID_CANCEL). Callers pass
// wxOK | wxICON_INFORMATION, wxOK | wxICON_ERROR or wxYES_NO | wxICON_QUESTION.
int MESSAGE_DIALOG(wxWindow* parent, const wxString& message, const wxString& caption, long style);
