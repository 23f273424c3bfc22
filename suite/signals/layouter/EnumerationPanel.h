#pragma once
// The editor of a list property: one list column per column of the item's
// list schema and one line per entry, with Add, Remove and Edit. The lines
// are the working copy of the list; serialize writes them back as entries
// 0 to N-1. EditFrame is the modal row editor of Add and Edit, built from the
// columns, with a nested list editor for a column that is itself a list.

#include <wx/dialog.h>

#include <string>
#include <utility>
#include <vector>

#include "suite/signals/layouter/EditorForms.h"
#include "suite/signals/layouter/TreeEntry.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"

namespace tarnix::suite::modules::signals {

class EnumerationPanel : public panelEnumeration, public tarnix::serializer::ISerializable {
public:
    // Id, position, size and style are those of the form whatever is passed.
    EnumerationPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                     const wxString& name);
    ~EnumerationPanel() override;

    // Keeps the owner window (the layout editor, source of the signal texts),
    // the document and the two keys, and builds the columns from attributes.
    void initialize(wxWindow* dialog, tarnix::serializer::Serializer* document, std::string attributesKey,
                    std::string valuesKey);
    // Appends a line; texts beyond the columns are dropped.
    void addNewEntry(std::vector<std::string>& values);
    // Replaces the cells of the selected line, or appends one without a selection.
    void editEntry(std::vector<std::string>& values);

    void serialize(std::string key, tarnix::serializer::Serializer& document) override;
    void deserialize(std::string key, tarnix::serializer::Serializer& document) override;

    void on_AddEnumerationClicked(wxCommandEvent& event);
    void on_RemoveEnumerationClicked(wxCommandEvent& event);
    void on_EditEnumerationClicked(wxCommandEvent& event);

    // The value texts of every line, in line order.
    const std::vector<std::vector<std::string>>& lines() const { return m_Lines; }
    std::string valuesKey() const { return m_ValuesKey; }

protected:
    long selectedLine();

    tarnix::serializer::Serializer* m_Serializer = nullptr;
    std::string m_AttributesKey;
    std::string m_ValuesKey;
    wxWindow* m_Dialog = nullptr;
    std::vector<EnumerationAttribute> m_Attributes;
    // The value list of each line, in step with the list control's lines.
    std::vector<std::vector<std::string>> m_Lines;

private:
    wxDECLARE_EVENT_TABLE();
};

class EditFrame : public wxDialog, public tarnix::logging::Logger {
public:
    EditFrame(wxWindow* dialog, std::vector<EnumerationAttribute>& columns, tarnix::serializer::Serializer* document,
              std::string attributesKey, std::string entryKey, EnumerationPanel* parent, wxWindowID id,
              const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~EditFrame() override;

    // Shows the texts of an existing entry (a nested list reads its own entries).
    void initialize(std::vector<std::string>* values);

    void on_OkClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);

    // The control made for each column and the column's type.
    const std::vector<std::pair<wxWindow*, TreeEntry::PropertyType>>& controls() const { return m_Controls; }

private:
    std::string nestedKey(wxWindow* nested) const;
    void finish(int result);
    // False, after the box, when a value of the line is one the list's
    // signal does not take (the values of a choice control).
    bool valuesTaken(const std::vector<std::string>& values);

    std::vector<std::pair<wxWindow*, TreeEntry::PropertyType>> m_Controls;
    EnumerationPanel* m_Panel;
    wxWindow* m_Dialog;
    std::string m_EntryKey;
    tarnix::serializer::Serializer* m_Serializer;

    wxDECLARE_EVENT_TABLE();
};

} // namespace tarnix::suite::modules::signals
