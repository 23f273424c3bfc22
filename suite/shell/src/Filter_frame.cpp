/*
 * Keeps a list of identifier ranges and a display mode, and turns them into a condition tree and
 * back. Each row owns one CanRangeIdCondition through its item data, and m_rows follows the number
 * of rows. Ranges are typed in or come from a tree or a legacy record, either of which may be read
 * from a file; getCondition hands out clones, so trees and rows share no node. The tree reads as
 * what to hide: ranges joined by Or are hidden, and a Not above them leaves only those ranges
 * displayed.
 */
#include "suite/shell/src/Filter_frame.h"

#include "suite/kit/HexString.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include "conditions/Conditions.h"
#include "legacy/ProjectScripts.h"

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <stack>
#include <vector>

using namespace tarnix::conditions;

namespace {

void refuse(wxWindow* parent, const wxString& text) { MESSAGE_DIALOG(parent, text, _("Error"), wxOK | wxICON_ERROR); }

wxString hexId(uint32_t id) { return wxString::Format(wxT("%X"), id); }

} // namespace

Filter_frame::Filter_frame(wxWindow* parent, ConditionOperand* condition)
    : frameFilterOptions(parent, wxID_ANY, _("Filter options"), wxDefaultPosition, wxDefaultSize,
                         wxDEFAULT_DIALOG_STYLE),
      m_logger("Filter_frame"), m_document(std::make_unique<tarnix::serializer::Serializer>("ostrevi2"))
{
    SetIcon(wxIcon(Tessaloop_xpm));
    // Columns are added only if the base form has not made them already.
    if (m_listFilters->GetColumnCount() == 0) {
        m_listFilters->InsertColumn(0, _("Type"), wxLIST_FORMAT_LEFT, 50);
        m_listFilters->InsertColumn(1, _("From"), wxLIST_FORMAT_LEFT, 100);
        m_listFilters->InsertColumn(2, _("To"), wxLIST_FORMAT_LEFT, 100);
        m_rows = 0;
        m_buttonOk->SetDefault();
    }
    m_checkExtended->SetValue(false);

    Bind(wxEVT_TEXT, &Filter_frame::on_HexValueChanged, this, ID_FILTER_FROM);
    Bind(wxEVT_TEXT, &Filter_frame::on_HexValueChanged, this, ID_FILTER_TO);
    Bind(wxEVT_BUTTON, &Filter_frame::on_AddFilterClicked, this, ID_FILTER_ADD);
    Bind(wxEVT_BUTTON, &Filter_frame::on_RemoveFilterClicked, this, ID_FILTER_REMOVE);
    Bind(wxEVT_BUTTON, &Filter_frame::on_LoadFiltersettingsClicked, this, ID_FILTER_LOAD);
    Bind(wxEVT_BUTTON, &Filter_frame::on_SaveFiltersettingsClicked, this, ID_FILTER_SAVE);
    Bind(wxEVT_BUTTON, &Filter_frame::on_OkFiltersettingsClicked, this, ID_FILTER_OK);
    Bind(wxEVT_CLOSE_WINDOW, &Filter_frame::on_CloseEvent, this);

    updateGUI(condition);
}

// The list control still exists here, as child windows go in the base class destructor. It does
// not free item data itself, so the conditions must be deleted now.
Filter_frame::~Filter_frame() { clearRows(); }

CanRangeIdCondition* Filter_frame::rowCondition(long row) const
{
    // Holds only for rows made by appendRow, which stores this pointer.
    return reinterpret_cast<CanRangeIdCondition*>(m_listFilters->GetItemData(row));
}

void Filter_frame::clearRows()
{
    // The conditions go first: once the items are deleted, their pointers can no longer be read.
    for (long row = 0; row < m_listFilters->GetItemCount(); ++row)
        delete rowCondition(row);
    m_listFilters->DeleteAllItems();
    m_rows = 0;
}

// Takes ownership of range. The type column is read from the range itself, while from and to are
// shown as given and need not match the numbers digit for digit.
void Filter_frame::appendRow(CanRangeIdCondition* range, const wxString& from, const wxString& to)
{
    uint32_t first = 0, last = 0;
    bool extended = false;
    range->getIds(&first, &last, &extended);
    const long row = m_listFilters->InsertItem(m_listFilters->GetItemCount(), extended ? wxT("Ext") : wxT("Std"));
    m_listFilters->SetItem(row, 1, from);
    m_listFilters->SetItem(row, 2, to);
    m_listFilters->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(range));
    ++m_rows;
}

void Filter_frame::updateGUI(ConditionOperand* condition)
{
    // A null condition leaves an empty list and the mode as it was.
    clearRows();
    if (!condition)
        return;
    ConditionOperand* root = condition;
    // Not over a Bool carries no ranges: Not(false) hides everything and selects display-only,
    // Not(true) hides nothing and selects do-not-display. Not over anything else is display-only
    // with the ranges below it. A tree without a Not on top lists the ranges to hide.
    if (condition->getTypeString() == "Condition_Not") {
        ConditionOperand* left = static_cast<Condition*>(condition)->getLeftCondition();
        if (left && left->getTypeString() == "Condition_Bool") {
            (left->evaluate(nullptr) ? m_radioDoNotDisplay : m_radioDisplayOnly)->SetValue(true);
            root = nullptr;
        } else {
            m_radioDisplayOnly->SetValue(true);
            root = left;
        }
    } else {
        m_radioDoNotDisplay->SetValue(true);
    }
    if (!root)
        return;

    // The ranges are gathered first and the rows made after the walk, so an unknown node leaves
    // the list empty instead of half filled. The mode has been set by then.
    std::vector<CanRangeIdCondition*> ranges;
    std::stack<ConditionOperand*> todo;
    todo.push(root);
    while (!todo.empty()) {
        ConditionOperand* node = todo.top();
        todo.pop();
        if (!node)
            continue;
        const std::string type = node->getTypeString();
        if (type == "Condition_Or") {
            auto* inner = static_cast<Condition*>(node);
            // Or(Or(a, b), c) pushes c and then Or(a, b), which pushes b and then a. The rows come
            // out as a, b, c, the order in which getCondition chained them.
            todo.push(inner->getRightCondition()); // the left is taken first
            todo.push(inner->getLeftCondition());
        } else if (type == "Condition_CanRangeId") {
            ranges.push_back(static_cast<CanRangeIdCondition*>(node));
        } else {
            MESSAGE_DIALOG(this, _("Unknown condition type: ") + fromNarrow(type) + _(", restore conditions aborted."),
                           _("Warning"), wxOK | wxICON_ERROR);
            return;
        }
    }
    for (CanRangeIdCondition* range : ranges) {
        uint32_t first = 0, last = 0;
        bool extended = false;
        range->getIds(&first, &last, &extended);
        // The row needs a clone of its own, since the tree stays with the caller.
        appendRow(static_cast<CanRangeIdCondition*>(range->clone()), hexId(first), hexId(last));
    }
}

ConditionOperand* Filter_frame::getCondition()
{
    ConditionOperand* chain = nullptr;
    for (long row = 0; row < m_listFilters->GetItemCount(); ++row) {
        ConditionOperand* range = rowCondition(row)->clone();
        // Rows a, b, c become Or(Or(a, b), c); a single row stays a bare range with no Or around
        // it.
        chain = chain ? new OrCondition(chain, range) : range;
    }
    // Without rows, Not(false) stands for showing nothing at all, a shape updateGUI recognises.
    if (m_radioDisplayOnly->GetValue())
        return new NotCondition(chain ? chain : new BoolCondition(false));
    return chain;
}

int Filter_frame::setFilterRules(FPF_SCRIPT* script)
{
    // The old rows go even when the record is null or empty; the mode then stays as it was.
    clearRows();
    if (!script || (script->passed.empty() && script->blocked.empty()))
        return 0;
    const int answer = MESSAGE_DIALOG(
        this, _("Do you want to load the passed Identifiers? (Click no for loading the blocked Identifiers)."),
        _("Filter"), wxYES_NO | wxICON_QUESTION);
    // Any answer but Yes takes the blocked list. If the chosen list is empty while the other is
    // not, the result is still 1, with no rows.
    const auto& list = answer == wxID_YES ? script->passed : script->blocked;
    for (const auto& entry : list)
        appendRow(new CanRangeIdCondition(entry->from, entry->to, entry->extended), hexId(entry->from),
                  hexId(entry->to));
    (script->filterStatus == 0 ? m_radioDisplayOnly : m_radioDoNotDisplay)->SetValue(true);
    return 1;
}

void Filter_frame::on_HexValueChanged(wxCommandEvent& event)
{
    wxTextCtrl* text = event.GetId() == ID_FILTER_FROM ? m_textFrom : m_textTo;
    const wxString value = text->GetValue();
    if (valid_hex_string(value.utf8_string().c_str()))
        return;
    MESSAGE_DIALOG(this, _("Error '") + value + _("' is not a valid hex value."), _("Error"), wxOK | wxICON_ERROR);
    // ChangeValue sends no event, so clearing the field does not call this handler again.
    text->ChangeValue(wxEmptyString);
}

void Filter_frame::on_AddFilterClicked(wxCommandEvent&)
{
    const wxString fromText = m_textFrom->GetValue();
    const wxString toText = m_textTo->GetValue();
    if (fromText.empty()) {
        refuse(this, _("No from identifier to save."));
        return;
    }
    unsigned long from = 0, to = 0;
    // Only hexadecimal digits reach here; more than eight of them are beyond
    // every limit below.
    if (!fromText.ToULong(&from, 16))
        from = 0xFFFFFFFFul + 1ul;
    // An empty To means a single identifier: 123 alone becomes the range 123 to 123, and the To
    // column stays blank because the typed text is shown.
    if (toText.empty())
        to = from;
    else if (!toText.ToULong(&to, 16))
        to = 0xFFFFFFFFul + 1ul;
    // Tested before the limits, so 900 to 800 is reported as reversed although both exceed 0x7FF.
    if (to < from) {
        refuse(this, _("To identifier is smaller than from identifier."));
        return;
    }
    const bool extended = m_checkExtended->GetValue();
    // The highest 29-bit and 11-bit CAN identifiers: 7FF passes as standard, 800 needs the
    // extended box.
    const unsigned long limit = extended ? 0x1FFFFFFF : 0x7FF;
    const wxString limitText = extended ? wxT("0x1FFFFFFF") : wxT("0x7FF");
    if (from > limit) {
        refuse(this, _("From identifier is bigger than highest possible identifier (") + limitText + wxT(")."));
        return;
    }
    if (to > limit) {
        refuse(this, _("To identifier is bigger than highest possible identifier (") + limitText + wxT(")."));
        return;
    }
    // Both values are within the limit here, so the casts to 32 bits lose nothing.
    appendRow(new CanRangeIdCondition(static_cast<uint32_t>(from), static_cast<uint32_t>(to), extended), fromText,
              toText);
    m_textFrom->ChangeValue(wxEmptyString);
    m_textTo->ChangeValue(wxEmptyString);
    m_checkExtended->SetValue(false);
}

void Filter_frame::on_RemoveFilterClicked(wxCommandEvent&)
{
    // Starting from -1 finds the first selected row; one row is removed for each click.
    const long row = m_listFilters->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0)
        return;
    // The pointer is read from the row, so the condition is deleted before the item.
    delete rowCondition(row);
    m_listFilters->DeleteItem(row);
    --m_rows;
}

void Filter_frame::loadFrom(const wxString& path)
{
    const std::string file = toNarrow(path);
    // "a.fpf" gives "fpf"; a path without a dot is compared whole. The comparison is
    // case-sensitive, so "a.FPF" goes to the serializer.
    const size_t dot = file.rfind('.');
    const std::string extension = dot == std::string::npos ? file : file.substr(dot + 1);
    if (extension == "fpf") {
        FPF_SCRIPT script;
        // If the file cannot be read, the rows and the mode stay untouched.
        if (FpfScript::readFile(&script, file))
            setFilterRules(&script);
        return;
    }
    m_document->load(file);
    if (m_document->count("filter") > 0) {
        RestoreCondition restored;
        m_document->restore("filter", restored);
        // The tree is needed only during updateGUI, which clones the ranges it shows, so it can be
        // freed at the end of this block.
        std::unique_ptr<ConditionOperand> tree(restored.getCondition());
        updateGUI(tree.get());
    } else {
        updateGUI(nullptr);
    }
}

bool Filter_frame::saveTo(const wxString& path)
{
    if (std::unique_ptr<ConditionOperand> condition{getCondition()}) {
        m_document->remove("filter", true); // the new tree replaces the old one whole
        m_document->store("filter", *condition);
    }
    return m_document->save(toNarrow(path));
}

void Filter_frame::on_LoadFiltersettingsClicked(wxCommandEvent&)
{
    wxFileDialog chooser(
        this, _("Open"), wxEmptyString, wxEmptyString, _("PXQ-File(*.pxq)|*.pxq|Filter project files(*.fpf)|*.fpf"),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    if (chooser.ShowModal() == wxID_OK)
        loadFrom(chooser.GetPath());
}

void Filter_frame::on_SaveFiltersettingsClicked(wxCommandEvent&)
{
    wxFileDialog chooser(this, _("Save"), wxEmptyString, wxEmptyString, _("PXQ-File(*.pxq)|*.pxq"),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                         wxT("filedlg"));
    if (chooser.ShowModal() == wxID_OK && !saveTo(chooser.GetPath()))
        MESSAGE_DIALOG(this, _("Could not write ") + chooser.GetPath(), _("Error"), wxOK | wxICON_ERROR);
}

void Filter_frame::on_OkFiltersettingsClicked(wxCommandEvent&)
{
    // EndModal is allowed only while the dialog runs modally; otherwise just the return code is
    // set.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
    m_logger.logf(tarnix::logging::Logger::LL_NORMAL, "Filter settings changed for active view %d.\n", 0);
}

// The event is not skipped, so the default close handling does not run and the result is set here.
void Filter_frame::on_CloseEvent(wxCloseEvent&)
{
    if (IsModal())
        EndModal(wxID_CANCEL);
    else
        SetReturnCode(wxID_CANCEL);
}
