// Every message box and file chooser of the configuration editor goes through
// one prompter, so that a test can read the questions and answer them.
#pragma once

#include <wx/string.h>

#include <string>

class wxWindow;

namespace confeditor
{

class Prompter {
public:
    virtual ~Prompter() = default;
    // As wxMessageBox: wxYES, wxNO, wxOK or wxCANCEL.
    virtual int message(const wxString& text, const wxString& caption, long style, wxWindow* parent) = 0;
    // As a modal wxFileDialog: the chosen path, empty when cancelled.
    virtual wxString chooseFile(wxWindow* parent, const wxString& title, const wxString& folder, const wxString& file,
                                const wxString& extension, const wxString& filter, long style) = 0;
};

// The installed prompter; the toolkit's own dialogs when none is installed.
Prompter& prompter();
// Installs p (null: the toolkit's dialogs again); returns the one it replaces.
Prompter* setPrompter(Prompter* p);

// The file's 8-bit text (Windows-1252) as shown, and back; a character the
// code page lacks becomes "?".
wxString toWx(const std::string& bytes);
std::string toBytes(const wxString& text);

} // namespace confeditor
