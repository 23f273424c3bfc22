/*
 * Lets the user pick messages, with the list control itself holding the choice: the text in column
 * 0 is the mark, and the item data of a row is the index of its message in the caller's vector.
 * setMsgList() fills the rows and keeps the vector's address, the handlers rewrite marks, and
 * getMsgList() turns marked rows back into messages. The vector must therefore keep its order
 * between those two calls.
 */
#include "suite/signals/editor/ImportDialog.h"

namespace {
// Marks are compared as exact text, so code that sets column 0 of a row has to use one of these
// two.
const wxString kChosen = wxT(" X ");
const wxString kNotChosen = wxT("   ");
} // namespace

// The buttons and the list sit on a panel inside the dialog; their events travel up to this table.
wxBEGIN_EVENT_TABLE(ImportDialog, dialogImport) EVT_BUTTON(ID_IMPORT_SELECT, ImportDialog::on_SelectClicked)
    EVT_BUTTON(ID_IMPORT_DESELECT, ImportDialog::on_DeselectClicked)
        EVT_BUTTON(ID_IMPORT_SELECT_ALL, ImportDialog::on_SelectAllClicked)
            EVT_BUTTON(ID_IMPORT_DESELECT_ALL, ImportDialog::on_DeselectAllClicked)
                EVT_LIST_ITEM_ACTIVATED(wxID_ANY, ImportDialog::on_ItemActivated) wxEND_EVENT_TABLE()

                    ImportDialog::ImportDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                               const wxPoint& pos, const wxSize& size, long style)
    : dialogImport(parent, id, title, pos, size, style)
{
    m_MessageList->InsertColumn(0, kNotChosen, wxLIST_FORMAT_LEFT, 30);
    m_MessageList->InsertColumn(1, wxT("Name"), wxLIST_FORMAT_LEFT, 100);
    m_MessageList->InsertColumn(2, wxT("ID"), wxLIST_FORMAT_LEFT, 75);
    m_MessageList->InsertColumn(3, wxT("Length"), wxLIST_FORMAT_LEFT, 50);
}

ImportDialog::~ImportDialog() { m_MessageList->DeleteAllItems(); }

void ImportDialog::setMsgList(std::vector<boost::shared_ptr<tarnix::signals::Message>>* messages)
{
    // Rows go before the null check, so passing null leaves an empty list and getMsgList() then
    // returns nothing.
    m_MessageList->DeleteAllItems();
    m_msgList = messages;
    if (!messages)
        return;
    for (size_t i = 0; i < messages->size(); ++i) {
        const auto& message = (*messages)[i];
        const long row = m_MessageList->InsertItem(static_cast<long>(i), kChosen);
        m_MessageList->SetItem(row, 1, wxString::FromUTF8(message->getName()));
        // Eight upper-case hex digits with leading zeros: 0x1A3 is shown as 000001A3.
        m_MessageList->SetItem(row, 2, wxString::Format(wxT("%8.8X"), message->getIdentifier()));
        m_MessageList->SetItem(row, 3, wxString::Format(wxT("%d"), int(message->getLength())));
        m_MessageList->SetItemPtrData(row, static_cast<wxUIntPtr>(i));
    }
}

std::vector<boost::shared_ptr<tarnix::signals::Message>> ImportDialog::getMsgList() const
{
    std::vector<boost::shared_ptr<tarnix::signals::Message>> chosen;
    if (!m_msgList)
        return chosen;
    for (long row = 0; row < m_MessageList->GetItemCount(); ++row) {
        if (m_MessageList->GetItemText(row, 0) != kChosen)
            continue;
        const size_t index = static_cast<size_t>(m_MessageList->GetItemData(row));
        // Skips rows whose index is past the end, should the vector have shrunk since the rows
        // were filled.
        if (index < m_msgList->size())
            chosen.push_back((*m_msgList)[index]);
    }
    return chosen;
}

void ImportDialog::mark(bool chosen, bool highlightedOnly)
{
    for (long row = 0; row < m_MessageList->GetItemCount(); ++row)
        if (!highlightedOnly || m_MessageList->GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED)
            m_MessageList->SetItemText(row, chosen ? kChosen : kNotChosen);
}

void ImportDialog::on_SelectClicked(wxCommandEvent&) { mark(true, true); }
void ImportDialog::on_DeselectClicked(wxCommandEvent&) { mark(false, true); }
void ImportDialog::on_SelectAllClicked(wxCommandEvent&) { mark(true, false); }
void ImportDialog::on_DeselectAllClicked(wxCommandEvent&) { mark(false, false); }

void ImportDialog::on_ItemActivated(wxListEvent& event)
{
    const long row = event.GetIndex();
    if (row < 0 || row >= m_MessageList->GetItemCount())
        return;
    m_MessageList->SetItemText(row, m_MessageList->GetItemText(row, 0) == kChosen ? kNotChosen : kChosen);
}
