// The property panel of a layout item: built from the item's attribute store,
// read back into it, and filled from a chosen signal.
#include <wx/combobox.h>
#include <wx/gbsizer.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/stattext.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>

#include "suite/signals/layouter/EnumerationPanel.h"
#include "suite/kit/MessageDialog.h"
#include "suite/signals/layouter/PropertyControls.h"
#include "suite/signals/layouter/RichtextPanel.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "suite/signals/layouter/TreeEntry.h"
#include "signals/Signal.h"
#include "signals/SignalManager.h"

namespace tarnix::suite::modules::signals {

namespace {

// The editor named name among the panel's own windows (windows of other
// top-level windows, such as an open row editor, are not looked at), as the
// class of its type, or null.
wxWindow* findNamed(wxWindow* root, const wxString& name)
{
    // The search goes depth first in child order and stops at the first name that fits, testing a
    // window before its descendants. The root itself is never compared. Skipping a top-level child
    // also skips everything below it.
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel())
            continue;
        if (child->GetName() == name)
            return child;
        if (wxWindow* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

template <class T> T* findEditor(wxWindow* panel, const std::string& entry)
{
    // The cast comes after the search, so a window that carries the name but belongs to another
    // class gives null, and the search does not go on to a later window of the same name. A null
    // panel gives null as well, which the callers treat like a missing editor.
    return panel ? dynamic_cast<T*>(findNamed(panel, wxString::FromUTF8(entry))) : nullptr;
}

// Each text is a format string with exactly one %s, which the callers fill with the entry's key. A
// new text must keep that shape, since it is handed to logf as the format. File and any unlisted
// number share the default text.
const char* missingText(int type)
{
    switch (type) {
    case TreeEntry::Position: return "Unable to find PositionCtrl \"%s\".\n";
    case TreeEntry::Richtext: return "Unable to find RichtextPanel \"%s\".\n";
    case TreeEntry::Enumeration: return "Unable to find EnumerationPanel \"%s\".\n";
    case TreeEntry::Signal: return "Unable to find SignalComboBox \"%s\".\n";
    case TreeEntry::Boolean: return "Unable to find BooleanCheckBox \"%s\".\n";
    case TreeEntry::Color: return "Unable to find ColorColourPickerCtrl \"%s\".\n";
    case TreeEntry::Integer: return "Unable to find IntegerTextCtrl \"%s\".\n";
    case TreeEntry::Double: return "Unable to find DoubleTextCtrl \"%s\".\n";
    case TreeEntry::String: return "Unable to find StringTextCtrl \"%s\".\n";
    default: return "Unable to find FileSelectorCtrl \"%s\".\n";
    }
}

// A limit cut toward zero, within the range of a whole number.
std::string wholeText(double value)
{
    // NaN must be caught first: both comparisons below are false for it, so it would reach the
    // cast, which is undefined for NaN.
    if (std::isnan(value))
        return "0";
    const double cut = std::trunc(value);
    const double low = double(std::numeric_limits<long long>::min());
    // The largest long long has no exact double and rounds up to 2 to the power 63, one more than
    // fits. That is why the test below is >= and returns the integer limit without casting. For
    // example 12.9 gives "12", -12.9 gives "-12", and 1e30 or infinity gives
    // "9223372036854775807".
    const double high = double(std::numeric_limits<long long>::max());
    return std::to_string(cut <= low    ? std::numeric_limits<long long>::min()
                          : cut >= high ? std::numeric_limits<long long>::max()
                                        : (long long)cut);
}

// A real as an output stream writes it by default (%g), in the C locale.
std::string shortText(double value)
{
    // The stream keeps six significant digits and drops trailing zeros: 0.5 gives "0.5" and
    // 1234567 gives "1.23457e+06". The classic locale is set before writing so that a global
    // locale with a decimal comma or digit grouping cannot change the text.
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

} // namespace

// Rebuilds the panel from nothing, one grid row per top-level key of the store. Each editor gets
// its entry's key as window name; savePropertiesPanel and setSignalValues find it again by that
// name alone, so name and key must stay equal.
void TreeEntry::buildPropertiesPanel(wxPanel* panel)
{
    // The old editors go first; otherwise a rebuilt panel would hold two windows of the same name
    // and findNamed could return the outdated one.
    panel->DestroyChildren();
    const std::vector<std::string> entries = m_Serializer.getVectorOfChilds("");
    auto* box = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxGridBagSizer(5, 5);
    panel->SetSizer(box);
    box->Add(grid, 1, wxEXPAND | wxALL, 5);
    int row = 0;
    for (const std::string& entry : entries) {
        // An entry without a stored type is edited as a String, and one without a label shows
        // "EmptyLabel".
        int type = String;
        std::string label;
        m_Serializer.restore(entry + ".type", &type, int(String));
        m_Serializer.restore(entry + ".label", &label, "EmptyLabel");
        const wxString name = wxString::FromUTF8(entry);
        const std::string value = entry + ".value";
        // Both helpers capture row by reference and so place into the current row: the label in
        // column 0, the editor across columns 1 and 2.
        const auto addLabel = [&] {
            grid->Add(new wxStaticText(panel, wxID_ANY, wxString::FromUTF8(label), wxDefaultPosition, wxDefaultSize, 0),
                      wxGBPosition(row, 0), wxGBSpan(1, 1), wxEXPAND | wxALL, 10);
        };
        const auto place = [&](wxWindow* editor, int border) {
            grid->Add(editor, wxGBPosition(row, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, border);
        };
        switch (type) {
        case Position:
            addLabel();
            place(new PositionCtrl(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, name, &m_Serializer, value),
                  5);
            break;
        case Richtext: {
            int width = 300, height = 200;
            m_Serializer.restore(entry + ".width", &width, 300);
            // The key is spelled "heigth" in the store. An entry without exactly this key gets a
            // height of 200.
            m_Serializer.restore(entry + ".heigth", &height, 200);
            auto* editor =
                new RichtextPanel(panel, ID_RICHTEXT_PANEL, wxDefaultPosition, wxSize(width, height), 0x82000, name);
            addLabel();
            place(editor, 10);
            // Unlike the plain controls, this editor is not given the store when it is created, so
            // its value has to be loaded in a separate step.
            editor->deserialize(value, m_Serializer);
            break;
        }
        case Enumeration: {
            auto* editor =
                new EnumerationPanel(panel, ID_ENUMERATION_PANEL, wxDefaultPosition, wxDefaultSize, 0x82000, name);
            // The list editor keeps its data under two keys, ".attributes" and ".values", instead
            // of ".value". The panel is initialized with both before its values are read, and
            // savePropertiesPanel writes back to the same ".values" key.
            editor->initialize(m_Dialog, &m_Serializer, entry + ".attributes", entry + ".values");
            // This editor takes all three columns, including the one for labels, so addLabel must
            // not be called here: a grid bag sizer does not accept two items in the same cell.
            grid->Add(editor, wxGBPosition(row, 0), wxGBSpan(1, 3), wxEXPAND | wxALL, 5);
            editor->deserialize(entry + ".values", m_Serializer);
            break;
        }
        case File:
            addLabel();
            place(new FileSelectorCtrl(panel, wxID_ANY, name, "", &m_Serializer, value), 5);
            break;
        case Signal: {
            addLabel();
            // The choices must be complete before the combo box is created, because it reads its
            // stored text then, and a text selects only an entry that is already in the list.
            // Without a dialog the list stays empty and no change handler is bound.
            wxArrayString choices;
            if (m_Dialog)
                m_Dialog->getStrArrayOfSignals(&choices);
            auto* editor = new SignalComboBox(panel, wxID_ANY, _("Empty:Empty"), wxDefaultPosition, wxDefaultSize,
                                              choices, 0x2030, wxDefaultValidator, name, &m_Serializer, value);
            place(editor, 5);
            if (m_Dialog)
                editor->Bind(wxEVT_COMBOBOX, &SignalLayouter_dialog::on_SignalComboBoxChanged, m_Dialog);
            break;
        }
        case Boolean:
            addLabel();
            // The text fields' 0x2000 (keep the selection shown) means a
            // third state for users on a check box here: the box takes none.
            place(new BooleanCheckBox(panel, wxID_ANY, _(""), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                                      name, &m_Serializer, value),
                  5);
            break;
        case Color:
            addLabel();
            place(new ColorColourPickerCtrl(panel, wxID_ANY, *wxLIGHT_GREY, wxDefaultPosition, wxDefaultSize, 0x2000,
                                            wxDefaultValidator, name, &m_Serializer, value),
                  5);
            break;
        // Integer, Double and String share this branch for their common minimum size. A type
        // number that no case names also ends here and gets a StringTextCtrl.
        default: {
            addLabel();
            wxWindow* editor = nullptr;
            if (type == Integer)
                editor = new IntegerTextCtrl(panel, wxID_ANY, _(""), wxDefaultPosition, wxDefaultSize, 0x2000,
                                             wxDefaultValidator, name, &m_Serializer, value);
            else if (type == Double)
                editor = new DoubleTextCtrl(panel, wxID_ANY, _(""), wxDefaultPosition, wxDefaultSize, 0x2000,
                                            wxDefaultValidator, name, &m_Serializer, value);
            else
                editor = new StringTextCtrl(panel, wxID_ANY, _(""), wxDefaultPosition, wxDefaultSize, 0x2000,
                                            wxDefaultValidator, name, &m_Serializer, value);
            editor->SetMinSize(wxSize(200, 25));
            place(editor, 5);
            break;
        }
        }
        ++row;
    }
    // An invisible spacer in the row after the last entry stretches the three columns to the
    // panel's width less 25: a client width of 400 gives 375. The lower bound of 0 keeps a panel
    // narrower than 25 from asking for a negative width. The width is taken once, at build time.
    grid->Add(std::max(0, panel->GetClientSize().GetWidth() - 25), 0, wxGBPosition(row, 0), wxGBSpan(1, 3), wxEXPAND,
              0);
    panel->FitInside();
    panel->Refresh(true);
    box->Layout();
}

// Walks the store's entries, not the windows, and writes each editor's value back under the key it
// was built from. An entry whose editor is missing is logged and keeps its stored value, while the
// others are still saved.
void TreeEntry::savePropertiesPanel(wxPanel* panel)
{
    for (const std::string& entry : m_Serializer.getVectorOfChilds("")) {
        int type = String;
        m_Serializer.restore(entry + ".type", &type, int(String));
        // The range test relies on Boolean being the lowest and Position the highest number of the
        // enumeration. A type added outside that range would be passed over here without a log
        // line.
        if (type < Boolean || type > Position)
            continue;
        const std::string value = entry + ".value";
        bool found = false;
        // The lambda is generic because the controls share the signature of saveValue but no
        // common base class that declares it. It sets found only for a non-null editor.
        const auto save = [&](auto* editor) {
            if (editor) {
                editor->saveValue(m_Serializer, value);
                found = true;
            }
        };
        switch (type) {
        case Boolean: save(findEditor<BooleanCheckBox>(panel, entry)); break;
        case Integer: save(findEditor<IntegerTextCtrl>(panel, entry)); break;
        case Double: save(findEditor<DoubleTextCtrl>(panel, entry)); break;
        case Color: save(findEditor<ColorColourPickerCtrl>(panel, entry)); break;
        case String: save(findEditor<StringTextCtrl>(panel, entry)); break;
        case Signal: save(findEditor<SignalComboBox>(panel, entry)); break;
        case File: save(findEditor<FileSelectorCtrl>(panel, entry)); break;
        case Position: save(findEditor<PositionCtrl>(panel, entry)); break;
        // The two composite editors offer serialize, with the path before the store, instead of
        // saveValue, so the helper above does not fit them.
        case Richtext:
            if (auto* editor = findEditor<RichtextPanel>(panel, entry)) {
                editor->serialize(value, m_Serializer);
                found = true;
            }
            break;
        case Enumeration:
            if (auto* editor = findEditor<EnumerationPanel>(panel, entry)) {
                editor->serialize(entry + ".values", m_Serializer);
                found = true;
            }
            break;
        }
        if (!found)
            logf(LL_ERROR, missingText(type), entry.c_str());
    }
    // The cached name is refreshed after the loop, once the editor of the entry "name" has written
    // its value; reading it earlier would give the name from before the edit.
    m_Serializer.restore("name.value", &m_Name, "");
}

// Offers a signal's limits, unit and name as new values for matching entries. Only the editors
// change; the store keeps its old values until savePropertiesPanel runs.
void TreeEntry::setSignalValues(std::string signal, wxPanel* panel)
{
    if (MESSAGE_DIALOG(m_Dialog, _("Load default values from signal?"), _("Info"), 0x40A) != wxID_YES)
        return;
    boost::shared_ptr<tarnix::signals::SignalManager> manager;
    if (m_Dialog)
        m_Dialog->getSignalManager(&manager);
    boost::shared_ptr<tarnix::signals::Signal> found;
    // A lookup result of 0 or a null signal ends the call with every editor unchanged.
    if (!manager || manager->getSignalByName(signal, &found) == 0 || !found)
        return;
    for (const std::string& entry : m_Serializer.getVectorOfChilds("")) {
        int type = String;
        m_Serializer.restore(entry + ".type", &type, int(String));
        // The key up to the first bracket decides the match, so "lower_limit[2]" counts as
        // "lower_limit". A key without a bracket is taken whole.
        const std::string name = entry.substr(0, entry.find('['));
        std::string text;
        // This flag is kept apart from the text because an empty text can be a real offer: a
        // signal with an empty unit clears the unit field, while an entry that matches nothing
        // keeps its content.
        bool offered = false;
        if (type == Integer || type == Double) {
            const bool lower = name == "lower_limit";
            if (lower || name == "upper_limit") {
                const double limit = lower ? found->getMinLimit() : found->getMaxLimit();
                // The same limit is written to suit the editor: 12.7 becomes "12" for an Integer
                // entry and "12.7" for a Double.
                text = type == Integer ? wholeText(limit) : shortText(limit);
                offered = true;
            }
        } else if (type == String) {
            if (name == "unit" || name == "name") {
                text = name == "unit" ? found->getUnit() : found->getName();
                offered = true;
            }
        } else {
            continue;
        }
        // A missing editor is logged even when the signal has nothing to offer for the entry.
        const auto fill = [&](auto* editor) {
            if (!editor) {
                logf(LL_ERROR, missingText(type), entry.c_str());
                return;
            }
            if (offered)
                editor->setNewValue(text);
        };
        if (type == Integer)
            fill(findEditor<IntegerTextCtrl>(panel, entry));
        else if (type == Double)
            fill(findEditor<DoubleTextCtrl>(panel, entry));
        else
            fill(findEditor<StringTextCtrl>(panel, entry));
    }
}

} // namespace tarnix::suite::modules::signals
