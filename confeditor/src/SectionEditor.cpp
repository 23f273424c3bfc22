/*
 * Shows one configuration section as a form with a labelled text box for each key, and stores the
 * boxes in the current configuration on Save. The constructor builds the rows through addRow(),
 * which also records them in m_fields. OnButtonPaste() then works from m_fields: it checks the
 * input, renames or creates the section, stores the rows and has the editor frame rebuild its
 * tree. A refused input leaves the window open with the typed text still in it.
 */
#include "SectionEditor.h"

#include "ConfigFile.h"
#include "EditorFrame.h"
#include "Prompter.h"
#include "Text.h"

#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

// The Save button carries wxID_PASTE, so this table and the button made in the constructor must
// keep the same id.
wxBEGIN_EVENT_TABLE(SectionEditor, wxFrame) EVT_BUTTON(wxID_PASTE, SectionEditor::OnButtonPaste)
    EVT_BUTTON(wxID_CANCEL, SectionEditor::OnButtonExit) wxEND_EVENT_TABLE()

        SectionEditor::SectionEditor(EditorFrame* editor, ConfigSection* source, const wxString& name, bool edit,
                                     bool nameIsKind)
    : wxFrame(editor, wxID_ANY, _("Section"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE | wxSTAY_ON_TOP),
      m_editor(editor), m_edit(edit), m_nameIsKind(nameIsKind && !edit)
{
    const std::string full = confeditor::toBytes(name);
    // Cuts a detected name down to its kind: "KVX-USB [Serial #1234567]" gives "KVX-USB". Without
    // " [" find() returns npos and the whole name stays.
    m_sourceName = full.substr(0, full.find(" ["));
    // For a new section m_oldName stays empty, so OnButtonPaste() sees any non-empty name as a
    // changed one and creates the section.
    if (m_edit)
        m_oldName = m_sourceName;

    auto* panel = new wxPanel(this);
    auto* column = new wxBoxSizer(wxVERTICAL);
    addRow(panel, column, "SectionName", m_edit ? confeditor::toWx(m_oldName) : wxString("CHANXX"), false);

    // Reading the stored section adds the keys it lacks, empty.
    std::string comment = source ? (*source)["Comment"] : std::string();
    // An empty comment gets a default made of the kind and the current time. The kind is the
    // stored InterfaceType when editing, else the shortened source name.
    if (comment.empty())
        comment = ConfigFile::getTimeString(m_edit && source ? (*source)["InterfaceType"] : m_sourceName);
    addRow(panel, column, "Comment", confeditor::toWx(comment), true);

    // Comment and SectionName have their rows already; a second row for either would store its
    // value twice.
    if (source)
        for (const auto& [key, value] : *source)
            if (!confeditor::equalNoCase(key, "Comment") && !confeditor::equalNoCase(key, "SectionName"))
                addRow(panel, column, key, confeditor::toWx(value), false);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(panel, wxID_CANCEL, _("Cancel")), 3, wxLEFT | wxRIGHT, 2);
    buttons->Add(new wxButton(panel, wxID_PASTE, _("Save")), 3, wxLEFT | wxRIGHT, 2);
    column->Add(buttons, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 5);

    panel->SetSizer(column);
    // Comes after all rows are added, because it fits the window to them and makes that the
    // smallest size.
    column->SetSizeHints(this);
    CentreOnScreen();
}

// The text box belongs to the panel, which deletes it; m_fields keeps a plain pointer for reading
// it back. The order of the calls is the order on screen and the order in which Save stores the
// keys.
void SectionEditor::addRow(wxWindow* panel, wxSizer* column, const std::string& key, const wxString& value,
                           bool multiLine)
{
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(panel, wxID_ANY, confeditor::toWx(key)), 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 2);
    auto* text = new wxTextCtrl(panel, wxID_ANY, value, wxDefaultPosition, wxSize(200, multiLine ? 50 : 20),
                                multiLine ? wxTE_MULTILINE : 0);
    row->Add(text, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 2);
    column->Add(row, 1, wxALIGN_CENTER | wxLEFT | wxRIGHT, 5);
    m_fields.emplace_back(key, text);
}

// Compares the key with regard to case and gives null when there is no such row. OnButtonPaste()
// uses the result for "SectionName" unchecked, relying on the row the constructor adds.
wxTextCtrl* SectionEditor::field(const std::string& key) const
{
    for (const auto& [k, text] : m_fields)
        if (k == key)
            return text;
    return nullptr;
}

void SectionEditor::OnButtonPaste(wxCommandEvent&)
{
    ConfigFile& config = m_editor->getLoadedConfig();
    const std::string newName = kvxconf_trim_name(confeditor::toBytes(field("SectionName")->GetValue()));

    // What the file could not give back the same way is refused.
    if (!kvxconf_name_fits(newName)) {
        confeditor::prompter().message(_("A section name must not be empty nor hold \"[\", \"]\" or a line break!\n"),
                                       _("Information"), wxOK | wxICON_QUESTION, this);
        return;
    }
    for (const auto& [key, text] : m_fields) {
        // The name has been checked above, and a comment may span several lines, so neither goes
        // through the value check.
        if (key == "SectionName" || key == "Comment")
            continue;
        if (!kvxconf_value_fits(confeditor::toBytes(text->GetValue()))) {
            confeditor::prompter().message(confeditor::toWx(key) +
                                               _(": a value must not hold \"=\" or a line break!\n"),
                                           _("Information"), wxOK | wxICON_QUESTION, this);
            return;
        }
    }

    // A change of case alone, such as "CHAN00" to "chan00", is no new name. Without this test the
    // clash check would find the section being edited and refuse it.
    if (!confeditor::equalNoCase(newName, m_oldName)) {
        if (config.hasSection(ConfigFile::CURRENT_CONFIG, newName)) {
            confeditor::prompter().message(confeditor::toWx(newName) + _(" already exists!\n"), _("Information"),
                                           wxOK | wxICON_QUESTION, this);
            return;
        }
        if (m_edit) {
            // A rename erases the old section and builds the new one from the rows. getHash()
            // finds the stored spelling of the name, and the change is marked by hand because the
            // erase goes straight to the sections.
            ConfigSections& current = config.getCurrent();
            current.erase(ConfigFile::getHash(current, m_oldName));
            config.setChanged();
        }
        config.addSection(ConfigFile::CURRENT_CONFIG, newName);
    }

    if (config.hasSection(ConfigFile::CURRENT_CONFIG, newName) || m_writeable) {
        // Only a detected interface or a template names its kind; a section's
        // own name is no interface kind.
        if (m_nameIsKind)
            config.addSectionEntry(ConfigFile::CURRENT_CONFIG, newName, "InterfaceType", m_sourceName);
        for (const auto& [key, text] : m_fields) {
            std::string value = confeditor::toBytes(text->GetValue());
            // The box still holds the name as typed; the trimmed one that passed the checks is
            // stored.
            if (key == "SectionName")
                value = newName;
            // Leaves LF as the only line break: "a\r\nb" is stored as "a\nb".
            if (key == "Comment")
                value.erase(std::remove(value.begin(), value.end(), '\r'), value.end());
            config.addSectionEntry(ConfigFile::CURRENT_CONFIG, newName, key, value);
        }
        m_editor->createCurrentTree();
        // A top-level window is deleted only after pending events are handled, so this handler can
        // still return normally.
        Destroy();
    }
}

void SectionEditor::OnButtonExit(wxCommandEvent&) { Destroy(); }
