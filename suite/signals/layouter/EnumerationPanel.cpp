/*
 * Edits a table whose columns come from a schema in a Serializer document and whose rows are
 * texts. A row is held both in the list control and in m_Lines, and its number is also its index
 * in the document, so the three have to stay in step. Add and Edit open a modal EditFrame, which
 * makes one control per column and on OK passes the texts back through editEntry; the list's
 * selection at that moment decides whether a row is changed or appended. A column that is itself a
 * table puts another EnumerationPanel into the frame, and its rows go straight to the document.
 */
#include "suite/signals/layouter/EnumerationPanel.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "suite/kit/MessageDialog.h"
#include "suite/signals/layouter/PropertyControls.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "signals/Signal.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

using tarnix::serializer::Serializer;

// clang-format off
wxBEGIN_EVENT_TABLE(EnumerationPanel, panelEnumeration)
    EVT_BUTTON(ID_ENUMERATION_ADD, EnumerationPanel::on_AddEnumerationClicked)
    EVT_BUTTON(ID_ENUMERATION_REMOVE, EnumerationPanel::on_RemoveEnumerationClicked)
    EVT_BUTTON(ID_ENUMERATION_EDIT, EnumerationPanel::on_EditEnumerationClicked)
wxEND_EVENT_TABLE()

wxBEGIN_EVENT_TABLE(EditFrame, wxDialog)
    EVT_BUTTON(wxID_OK, EditFrame::on_OkClicked)
    EVT_BUTTON(wxID_CANCEL, EditFrame::on_CancelClicked)
wxEND_EVENT_TABLE()
    // clang-format on

    EnumerationPanel::EnumerationPanel(wxWindow* parent, wxWindowID, const wxPoint&, const wxSize&, long,
                                       const wxString& name)
    : panelEnumeration(parent, ID_ENUMERATION_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL)
{
    // The base class names every panel "panel", so the name is set here. For a nested panel it is
    // the column's name, from which EditFrame::nestedKey builds the document key.
    SetName(name);
}

EnumerationPanel::~EnumerationPanel() = default;

// Reads the columns from the schema and has to run before rows are added or deserialized: without
// m_Attributes, addNewEntry drops the row. A null document leaves the panel without columns. The
// rows themselves are not loaded here.
void EnumerationPanel::initialize(wxWindow* dialog, Serializer* document, std::string attributesKey,
                                  std::string valuesKey)
{
    m_Dialog = dialog;
    m_Serializer = document;
    m_AttributesKey = std::move(attributesKey);
    m_ValuesKey = std::move(valuesKey);
    m_Attributes.clear();
    if (!m_Serializer)
        return;
    // (An absent schema element would list the document root's children.)
    const std::vector<std::string> names = m_Serializer->count(m_AttributesKey) > 0
                                               ? m_Serializer->getVectorOfChilds(m_AttributesKey)
                                               : std::vector<std::string>{};
    // A schema without columns gives a list without columns (and no division).
    const unsigned width = names.empty() ? 0u : unsigned(m_listCtrl->GetSize().GetWidth()) / unsigned(names.size());
    // The columns share the list's width equally if that gives more than 89 pixels: 400 pixels and
    // 4 columns make 100 each, while 5 columns would make 80 and get -1 (wxLIST_AUTOSIZE) instead.
    long column = 0;
    for (const std::string& name : names) {
        std::string label;
        int type = TreeEntry::String;
        m_Serializer->restore(m_AttributesKey + "." + name + ".label", &label, "");
        m_Serializer->restore(m_AttributesKey + "." + name + ".type", &type, int(TreeEntry::String));
        m_listCtrl->InsertColumn(column++, wxString::FromUTF8(label), wxLIST_FORMAT_LEFT, width > 89 ? int(width) : -1);
        m_Attributes.emplace_back(name, label, TreeEntry::PropertyType(type));
    }
}

// Appends a row to the list and to m_Lines. Texts beyond the last column are dropped, so 3 values
// for 2 columns keep 2; with fewer values the row stays short until editEntry fills it up.
void EnumerationPanel::addNewEntry(std::vector<std::string>& values)
{
    if (values.empty() || m_Attributes.empty())
        return;
    const long line = m_listCtrl->GetItemCount();
    std::vector<std::string> kept;
    // InsertItem creates the row and sets column 0; SetItem can fill the further columns only once
    // the row exists.
    m_listCtrl->InsertItem(line, wxString::FromUTF8(values[0]));
    kept.push_back(values[0]);
    for (size_t k = 1; k < values.size() && k < m_Attributes.size(); ++k) {
        m_listCtrl->SetItem(line, int(k), wxString::FromUTF8(values[k]));
        kept.push_back(values[k]);
    }
    // Valid as long as m_Lines had as many rows as the list before the insertion, since line is
    // the list's old item count.
    m_Lines.insert(m_Lines.begin() + line, std::move(kept));
}

// The row's index, or -1 without a selection; the list is created with wxLC_SINGLE_SEL, so the
// first hit is the only one.
long EnumerationPanel::selectedLine() { return m_listCtrl->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

// Writes the texts into the selected row, or appends a row if none is selected. This is how one OK
// handler serves both Add and Edit: Add clears the selection before its dialog opens, Edit
// requires one.
void EnumerationPanel::editEntry(std::vector<std::string>& values)
{
    const long line = selectedLine();
    if (line < 0) {
        addNewEntry(values);
        return;
    }
    std::vector<std::string>& kept = m_Lines[size_t(line)];
    for (size_t k = 0; k < values.size() && k < m_Attributes.size(); ++k) {
        m_listCtrl->SetItem(line, int(k), wxString::FromUTF8(values[k]));
        // A row kept with fewer texts than there are columns grows here, one text at a time and in
        // column order.
        if (k < kept.size())
            kept[k] = values[k];
        else
            kept.push_back(values[k]);
    }
}

// Stores each text under key[row].column.value, for example "enumeration[0].values[2].label.value"
// for the third row's column "label". It deletes nothing: a removed row leaves the document in
// on_RemoveEnumerationClicked.
void EnumerationPanel::serialize(std::string key, Serializer& document)
{
    for (size_t i = 0; i < m_Lines.size(); ++i) {
        const std::string entry = key + "[" + std::to_string(i) + "]";
        for (size_t k = 0; k < m_Lines[i].size() && k < m_Attributes.size(); ++k)
            document.store(entry + "." + m_Attributes[k].getName() + ".value", m_Lines[i][k]);
    }
}

// Replaces the rows by those stored under key, at most kMaxListEntries of them. The key is
// remembered, so that Add, Edit and Remove afterwards address the same entries. The columns must
// already be known from initialize.
void EnumerationPanel::deserialize(std::string key, Serializer& document)
{
    m_ValuesKey = key;
    m_listCtrl->DeleteAllItems();
    m_Lines.clear();
    const unsigned count = std::min(document.count(key), TreeEntry::kMaxListEntries);
    for (unsigned i = 0; i < count; ++i) {
        const std::string entry = key + "[" + std::to_string(i) + "]";
        std::vector<std::string> children = document.getVectorOfChilds(entry);
        std::vector<std::string> values;
        // Goes by the schema's columns rather than the entry's children, so a missing child gives
        // an empty text and the later texts stay in their columns: with columns "label" and
        // "value", an entry holding just the value 5 becomes {"", "5"}.
        for (const EnumerationAttribute& column : m_Attributes) {
            std::string text;
            for (auto child = children.begin(); child != children.end(); ++child)
                if (*child == column.getName()) {
                    // A matched child is taken out so that it is not compared again for later
                    // columns. The erase invalidates the iterator, hence the break right after it.
                    document.restore(entry + "." + column.getName() + ".value", &text, "");
                    children.erase(child);
                    break;
                }
            values.push_back(text);
        }
        addNewEntry(values);
    }
}

void EnumerationPanel::on_AddEnumerationClicked(wxCommandEvent&)
{
    // With the selection cleared, editEntry appends a row instead of overwriting the one that was
    // selected.
    const long selected = selectedLine();
    if (selected >= 0)
        m_listCtrl->SetItemState(selected, 0, wxLIST_STATE_SELECTED);
    // The key of the row to come: with 3 rows, indices 0 to 2 are taken and the new entry gets
    // [3].
    const std::string entry = m_ValuesKey + "[" + std::to_string(m_listCtrl->GetItemCount()) + "]";
    EditFrame editor(m_Dialog, m_Attributes, m_Serializer, m_AttributesKey, entry, this, wxID_ANY, _("Add enumeration"),
                     wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    // OK stores nested rows below the entry before valuesTaken can refuse the values. If the user
    // then cancels, those rows would remain for a line that was never added, so the entry is
    // removed.
    if (editor.ShowModal() == wxID_CANCEL && m_Serializer)
        m_Serializer->remove(entry, true);
}

void EnumerationPanel::on_RemoveEnumerationClicked(wxCommandEvent&)
{
    const long line = selectedLine();
    if (line < 0)
        return;
    // Only an entry that is stored goes from the document; the later stored
    // entries then move up in step with the lines.
    if (m_Serializer && m_Serializer->count(m_ValuesKey) > unsigned(line))
        m_Serializer->remove(m_ValuesKey + "[" + std::to_string(line) + "]", true);
    m_Lines.erase(m_Lines.begin() + line);
    m_listCtrl->DeleteItem(line);
}

void EnumerationPanel::on_EditEnumerationClicked(wxCommandEvent&)
{
    const long line = selectedLine();
    if (line < 0) {
        MESSAGE_DIALOG(this, _("No entry selected!"), _("Error no selection"), wxOK | wxICON_ERROR);
        return;
    }
    const std::string entry = m_ValuesKey + "[" + std::to_string(line) + "]";
    EditFrame editor(m_Dialog, m_Attributes, m_Serializer, m_AttributesKey, entry, this, wxID_ANY,
                     _("Edit enumeration"), wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE);
    // A copy fills the controls, so the row itself changes only when OK calls editEntry. The
    // dialog is modal, which keeps the selection on this row until then.
    std::vector<std::string> values = m_Lines[size_t(line)];
    editor.initialize(&values);
    editor.ShowModal();
}

// ---- EditFrame --------------------------------------------------------------

EditFrame::EditFrame(wxWindow* dialog, std::vector<EnumerationAttribute>& columns, Serializer* document,
                     std::string attributesKey, std::string entryKey, EnumerationPanel* parent, wxWindowID id,
                     const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog"), Logger("EnumEditor", Logger::getDefaultLoggingTarget()),
      m_Panel(parent), m_Dialog(dialog), m_EntryKey(std::move(entryKey)), m_Serializer(document)
{
    auto* lines = new wxBoxSizer(wxVERTICAL);
    // One control per column, in schema order: index k in m_Controls is also the index of the
    // column in m_Attributes and of the text in a row.
    for (const EnumerationAttribute& column : columns) {
        auto* line = new wxBoxSizer(wxHORIZONTAL);
        // The column's name becomes the window name of the controls that take one; nestedKey and
        // valuesTaken read it back from there.
        const wxString name = wxString::FromUTF8(column.getName());
        const auto caption = [&] {
            line->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(column.getLabel()), wxDefaultPosition,
                                       wxDefaultSize, 0, "staticText"),
                      1, wxALL, 6);
        };
        wxWindow* control = nullptr;
        switch (column.getType()) {
        case TreeEntry::Boolean:
            caption();
            control = new BooleanCheckBox(this, wxID_ANY, _(""), wxDefaultPosition, wxDefaultSize, 0,
                                          wxDefaultValidator, name, nullptr, "");
            break;
        case TreeEntry::Integer:
            caption();
            control = new IntegerTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                          name, nullptr, "");
            break;
        case TreeEntry::Double:
            caption();
            control = new DoubleTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                         name, nullptr, "");
            break;
        case TreeEntry::Color:
            caption();
            // The stock light grey (192, 192, 192), as in the property panel.
            control = new ColorColourPickerCtrl(this, wxID_ANY, *wxLIGHT_GREY, wxDefaultPosition, wxDefaultSize, 0,
                                                wxDefaultValidator, name, nullptr, "");
            break;
        case TreeEntry::Signal: {
            caption();
            wxArrayString choices;
            // The dialog is handed down through nested panels as well, so signal columns at any
            // depth can ask it for names. If it is no SignalLayouter_dialog, the choice list stays
            // empty.
            if (auto* layouter = dynamic_cast<SignalLayouter_dialog*>(m_Dialog))
                layouter->getStrArrayOfSignals(&choices);
            control = new SignalComboBox(this, wxID_ANY, _("Empty:Empty"), wxDefaultPosition, wxDefaultSize, choices,
                                         wxCB_READONLY | wxCB_DROPDOWN, wxDefaultValidator, name, nullptr, "");
            break;
        }
        case TreeEntry::Enumeration: {
            auto* nested = new EnumerationPanel(this, ID_ENUMERATION_PANEL, wxDefaultPosition, wxDefaultSize,
                                                wxTAB_TRAVERSAL, name);
            // The nested schema lies below this column's own: for a column "levels" it is the
            // attributes key followed by ".levels.enumeration". This call sets up columns only;
            // when an existing row is edited, EditFrame::initialize loads the nested rows.
            nested->initialize(m_Dialog, m_Serializer, attributesKey + "." + column.getName() + ".enumeration",
                               nestedKey(nested));
            control = nested;
            break;
        }
        case TreeEntry::File:
            caption();
            control = new FileSelectorCtrl(this, wxID_ANY, _("FileSelector"), "", nullptr, "");
            break;
        default:
            caption();
            control = new StringTextCtrl(this, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                         name, nullptr, "");
            break;
        }
        line->Add(control, 1, wxALL, 2);
        m_Controls.emplace_back(control, column.getType());
        lines->Add(line, 0, wxEXPAND, 0);
    }
    // The standard ids wxID_OK and wxID_CANCEL tie these buttons to the handlers in the event
    // table.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(
        new wxButton(this, wxID_OK, _("&OK"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button"), 1,
        wxALL, 4);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("&Cancel"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              "button"),
                 1, wxALL, 4);
    lines->Add(buttons, 1, wxEXPAND, 0);
    SetSizer(lines);
    lines->Fit(this);
    Layout();
    SetBackgroundColour(parent->GetBackgroundColour());
}

EditFrame::~EditFrame() = default;

// Key of a nested table's rows: entry "enumeration[0].values[2]" and column "levels" give
// "enumeration[0].values[2].levels.enumeration.values". The constructor, initialize and
// on_OkClicked all use it, so reading and writing meet at the same place.
std::string EditFrame::nestedKey(wxWindow* nested) const
{
    return m_EntryKey + "." + std::string(nested->GetName().utf8_str()) + ".enumeration.values";
}

namespace {

// The text operations of the control of a plain column type.
template <class F> bool withControl(wxWindow* window, TreeEntry::PropertyType type, F&& use)
{
    // Picks the control's class by the column type and calls use with it, so callers pass a
    // generic lambda that is compiled for each class. If the window is null or of another class,
    // use is not called and the result is false; the same goes for Enumeration, which has no
    // single text.
    switch (type) {
    case TreeEntry::Boolean:
        if (auto* c = dynamic_cast<BooleanCheckBox*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::Integer:
        if (auto* c = dynamic_cast<IntegerTextCtrl*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::Double:
        if (auto* c = dynamic_cast<DoubleTextCtrl*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::Color:
        if (auto* c = dynamic_cast<ColorColourPickerCtrl*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::String:
        if (auto* c = dynamic_cast<StringTextCtrl*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::Signal:
        if (auto* c = dynamic_cast<SignalComboBox*>(window))
            return use(*c), true;
        return false;
    case TreeEntry::File:
        if (auto* c = dynamic_cast<FileSelectorCtrl*>(window))
            return use(*c), true;
        return false;
    default: return false;
    }
}

// Called for plain types alone, so the default case stands for File.
const char* wrongTypeText(TreeEntry::PropertyType type)
{
    switch (type) {
    case TreeEntry::Boolean: return "Wrong enumeration type:  TreeEntry::Boolean\n";
    case TreeEntry::Signal: return "Wrong enumeration type: TreeEntry::Signal\n";
    case TreeEntry::Color: return "Wrong enumeration type: TreeEntry::Color\n";
    case TreeEntry::Integer: return "Wrong enumeration type:TreeEntry::Integer\n";
    case TreeEntry::Double: return "Wrong enumeration type: TreeEntry::Double\n";
    case TreeEntry::String: return "Wrong enumeration type: TreeEntry::String\n";
    default: return "Wrong enumeration type: TreeEntry::File\n";
    }
}

// Depends on the order in which the types are declared: those up to Signal are plain, and
// Enumeration has to come after it. A new type placed before Signal would count as plain and need
// a case in withControl.
bool isPlain(TreeEntry::PropertyType type) { return type <= TreeEntry::Signal || type == TreeEntry::File; }

} // namespace

// Puts the texts of an existing row into the controls, the k-th text into the k-th control. For a
// nested table the text is just the placeholder "...", so its rows are read from the document
// instead.
void EditFrame::initialize(std::vector<std::string>* values)
{
    for (size_t k = 0; k < values->size() && k < m_Controls.size(); ++k) {
        auto [control, type] = m_Controls[k];
        if (isPlain(type))
            withControl(control, type, [&](auto& c) { c.setNewValue((*values)[k]); });
        else if (type == TreeEntry::Enumeration && m_Serializer)
            if (auto* nested = dynamic_cast<EnumerationPanel*>(control))
                nested->deserialize(nestedKey(nested), *m_Serializer);
    }
}

// Collects one text per column in the order of the controls, stores nested tables on the way, and
// passes the texts to the panel once valuesTaken accepts them. After a refusal the dialog stays
// open with the input intact.
void EditFrame::on_OkClicked(wxCommandEvent&)
{
    std::vector<std::string> values;
    bool storedLines = false;
    for (auto [control, type] : m_Controls) {
        if (isPlain(type)) {
            if (!withControl(control, type, [&](auto& c) { values.push_back(c.getCurrentValue()); }))
                logf(LL_ERROR, "%s", wrongTypeText(type));
        } else if (type == TreeEntry::Enumeration) {
            auto* nested = dynamic_cast<EnumerationPanel*>(control);
            if (nested && m_Serializer) {
                // The nested entries go below the entry's own index: the lines
                // before it are stored first, so that the document holds them.
                if (!storedLines)
                    m_Panel->serialize(m_Panel->valuesKey(), *m_Serializer);
                // The panel's own lines need storing just once, however many nested columns
                // follow.
                storedLines = true;
                nested->serialize(nestedKey(nested), *m_Serializer);
            }
            // The placeholder holds the nested column's position: a text, a table and a number
            // give {"abc", "...", "5"}, so the 5 still lands in the third column.
            values.push_back("...");
        }
    }
    if (!valuesTaken(values))
        return;
    // The row is updated before the dialog ends, while the selection still tells editEntry which
    // one is meant.
    m_Panel->editEntry(values);
    finish(wxID_OK);
}

// Returns false, after a message, for the first value the signal refuses. Where the check does not
// apply, because there is no layouter dialog, the list has another name or the signal is not
// found, it returns true and the values pass unchecked.
bool EditFrame::valuesTaken(const std::vector<std::string>& values)
{
    // The values of a choice control are sent as its signal's value: one
    // its signal does not take (outside its limits, or more than its field
    // holds) is refused here as the dashboard would refuse it.
    const std::string key = m_Panel->valuesKey(); // "enumeration[0].values"
    auto* layouter = dynamic_cast<SignalLayouter_dialog*>(m_Dialog);
    std::string list;
    // Cutting the key at its last dot gives the list's own element: "enumeration[0].values"
    // becomes "enumeration[0]", whose ".name" is read. Without a document or a dot, list stays
    // empty and the check below ends the method.
    if (m_Serializer && key.rfind('.') != std::string::npos)
        m_Serializer->restore(key.substr(0, key.rfind('.')) + ".name", &list, "");
    if (!layouter || list != "values.value")
        return true;
    boost::shared_ptr<tarnix::signals::SignalManager> manager;
    layouter->getSignalManager(&manager);
    std::string name;
    // The document cannot be null here, since list is filled only from it and a different name has
    // already returned.
    m_Serializer->restore("source.value", &name, "");
    boost::shared_ptr<tarnix::signals::Signal> signal;
    // A signal that cannot be looked up sets no limits to check against.
    if (!manager || manager->getSignalByName(name, &signal) == 0 || !signal)
        return true;
    for (size_t k = 0; k < values.size() && k < m_Controls.size(); ++k) {
        // The column "value" (its window "value[0]").
        const wxString column = m_Controls[k].first->GetName().BeforeFirst('[');
        // Other columns, such as a label, pass through; a name without a bracket is compared
        // whole.
        if (m_Controls[k].second != TreeEntry::Integer || column != wxT("value"))
            continue;
        double value = 0;
        // The whole text has to parse as a number before the signal is asked, so an empty text or
        // "12a" is refused just like a number out of range.
        if (wxString::FromUTF8(values[k]).ToDouble(&value) && signal->takes(value))
            continue;
        MESSAGE_DIALOG(this,
                       _("Error '") + wxString::FromUTF8(values[k]) + _("' is not a valid value (Signal: '") +
                           wxString::FromUTF8(signal->getName()) + _("')."),
                       _("Error"), wxOK | wxICON_ERROR);
        return false;
    }
    return true;
}

// Leaves the panel's rows as they are; the result tells on_AddEnumerationClicked to remove the
// entry it had prepared.
void EditFrame::on_CancelClicked(wxCommandEvent&) { finish(wxID_CANCEL); }

void EditFrame::finish(int result)
{
    // A dialog answered without its modal loop (a test's expectation) takes
    // the result as its return code.
    if (IsModal())
        EndModal(result);
    else
        SetReturnCode(result);
}

} // namespace tarnix::suite::modules::signals
