/*
 * Puts message boxes and file choosers behind one replaceable object, and converts text between
 * wxString and bytes of code page 1252. Callers ask prompter() for the object at each prompt, so
 * whatever setPrompter() installs takes effect from the next call; with nothing installed the
 * toolkit's own dialogs answer.
 */
#include "Prompter.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/strconv.h>

namespace confeditor
{
namespace
{

class ToolkitPrompter : public Prompter {
public:
    int message(const wxString& text, const wxString& caption, long style, wxWindow* parent) override
    {
        return wxMessageBox(text, caption, style, parent);
    }
    wxString chooseFile(wxWindow* parent, const wxString& title, const wxString& folder, const wxString& file,
                        const wxString& extension, const wxString& filter, long style) override
    {
        wxFileDialog dialog(parent, title, folder, file, filter, style);
        (void)extension; // the dialog of this toolkit takes no default extension
        // Cancel gives an empty string, which the caller must take as no file chosen.
        if (dialog.ShowModal() != wxID_OK)
            return wxString();
        return dialog.GetPath();
    }
};

Prompter* g_installed = nullptr;

wxCSConv& codePage()
{
    static wxCSConv conv(wxFONTENCODING_CP1252);
    return conv;
}

} // namespace

Prompter& prompter()
{
    static ToolkitPrompter toolkit;
    return g_installed ? *g_installed : toolkit;
}

Prompter* setPrompter(Prompter* p)
{
    // The caller gets the former pointer back and can install it again later; passing null brings
    // the toolkit dialogs back.
    Prompter* old = g_installed;
    g_installed = p;
    return old;
}

wxString toWx(const std::string& bytes)
{
    if (bytes.empty())
        return wxString();
    // One byte that cannot be converted makes the whole result empty, so empty text from non-empty
    // bytes means failure.
    wxString text(bytes.data(), codePage(), bytes.size());
    if (!text.empty())
        return text;
    // A byte the code page leaves undefined: convert byte by byte.
    for (char c : bytes) {
        wxString one(&c, codePage(), 1);
        text += one.empty() ? wxString("?") : one;
    }
    return text;
}

std::string toBytes(const wxString& text)
{
    if (text.empty())
        return std::string();
    wxCharBuffer buf = text.mb_str(codePage());
    if (buf.length() > 0)
        return std::string(buf.data(), buf.length());
    std::string out;
    for (wxUniChar c : text) {
        // A character outside the code page becomes "?" and the rest of the text survives.
        wxCharBuffer one = wxString(c).mb_str(codePage());
        out += one.length() > 0 ? std::string(one.data(), one.length()) : std::string("?");
    }
    return out;
}

} // namespace confeditor
