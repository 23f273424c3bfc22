// The window in which one channel section is edited, or a new one is made
// from a detected interface, a template or an existing section.
#pragma once

#include <wx/frame.h>

#include <string>
#include <utility>
#include <vector>

class ConfigSection;
class EditorFrame;
class wxTextCtrl;

class SectionEditor : public wxFrame {
public:
    // source: the stored section the window starts from (or null); name: its
    // name, or the label of a detected interface; edit: edit that section
    // rather than make a new one; nameIsKind: the name up to " [" is the
    // interface kind of the new section (a detected interface or template).
    SectionEditor(EditorFrame* editor, ConfigSection* source, const wxString& name, bool edit, bool nameIsKind = false);

    void setWriteable(bool writeable) { m_writeable = writeable; }
    bool isWriteable() const { return m_writeable; }

    // The text field of a key ("SectionName", "Comment" or a key row), or null.
    wxTextCtrl* field(const std::string& key) const;

    void OnButtonPaste(wxCommandEvent& event);
    void OnButtonExit(wxCommandEvent& event);

private:
    void addRow(wxWindow* panel, wxSizer* column, const std::string& key, const wxString& value, bool multiLine);

    EditorFrame* m_editor;
    std::string m_sourceName;
    std::string m_oldName;
    bool m_edit;
    bool m_nameIsKind;
    bool m_writeable = false;
    std::vector<std::pair<std::string, wxTextCtrl*>> m_fields;

    wxDECLARE_EVENT_TABLE();
};
