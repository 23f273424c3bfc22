/*
 * Runs the window's pages and moves them to and from the settings tree. m_pages and the notebook's
 * tabs run in parallel: index n in one is index n in the other, so each add or delete has to touch
 * both. newPage only makes the tab; its callers append the page to m_pages and raise m_nextPage
 * afterwards.
 */
#include "suite/shell/src/SendMessage_frame.h"

#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include <wx/icon.h>
#include <wx/notebook.h>
#include <wx/sizer.h>
#include <wx/toolbar.h>

#include <algorithm>

using tarnix::serializer::Serializer;

namespace {

std::string pageKey(const std::string& key, unsigned int index)
{
    return key + ".message[" + std::to_string(index) + "]";
}

} // namespace

SendMessage_frame::SendMessage_frame(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel)
    : frameSendMessage(parent, wxID_ANY, _("Send message"), wxDefaultPosition, wxDefaultSize,
                       wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_channel(std::move(channel))
{
    Bind(wxEVT_TOOL, &SendMessage_frame::on_AddMsgClicked, this, ID_SEND_ADD_MESSAGE);
    Bind(wxEVT_TOOL, &SendMessage_frame::on_DeleteMsgClicked, this, ID_SEND_DELETE_MESSAGE);
    Bind(CLOSE_CURRENT_PAGE, &SendMessage_frame::on_EventClosePage, this);
    Bind(MSG_NAME_CHANGED, &SendMessage_frame::on_EventChangedName, this);
    Bind(wxEVT_CLOSE_WINDOW, &SendMessage_frame::on_CloseEvent, this);

    // Makes at least one page, so the fitting below has real content to measure.
    deserialize("sendmsg", globalSerializer);
    Layout();
    Fit();
    SetSize(GetBestSize());
    SetIcon(wxIcon(Tessaloop_xpm));
}

SendMessage_frame::~SendMessage_frame()
{
    // Each page stops its send as it goes; the notebook then deletes the
    // emptied containers.
    for (MessagePanel* page : m_pages)
        delete page;
    m_pages.clear();
    m_channel.reset();
}

MessagePanel* SendMessage_frame::newPage(const wxString& title)
{
    auto* container =
        new wxPanel(m_notebookMessages, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, wxT("panel"));
    auto* page = new MessagePanel(container);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(page, 1, wxEXPAND);
    container->SetSizer(sizer);
    sizer->SetSizeHints(container);
    m_notebookMessages->AddPage(container, title, true);
    page->Initialize(m_channel, GetEventHandler(), this, m_nextPage);
    return page;
}

void SendMessage_frame::on_AddMsgClicked(wxCommandEvent&)
{
    MessagePanel* page = newPage(wxString::Format(_("Message%d"), m_nextPage));
    // If the tree holds settings under this number, the new page takes them.
    page->deserialize(pageKey("sendmsg", m_nextPage), globalSerializer);
    m_pages.push_back(page);
    if (m_pages.size() > 1)
        m_pages.front()->setIsLastPage(false);
    ++m_nextPage;
}

void SendMessage_frame::on_DeleteMsgClicked(wxCommandEvent&)
{
    // Queued, so the page goes after the toolbar's handler has returned, by the same route as a
    // page's own close request.
    GetEventHandler()->AddPendingEvent(CloseEvent(CLOSE_CURRENT_PAGE));
}

void SendMessage_frame::on_EventClosePage(CloseEvent&)
{
    // The last page is not deleted; closing the window stores it and hides the window.
    if (m_notebookMessages->GetPageCount() < 2) {
        Close();
        return;
    }
    const int selected = m_notebookMessages->GetSelection();
    if (selected < 0 || static_cast<size_t>(selected) >= m_pages.size())
        return;
    MessagePanel* page = m_pages[static_cast<size_t>(selected)];
    m_pages.erase(m_pages.begin() + selected);
    // Deleting the child first takes it out of its container, so DeletePage cannot delete it a
    // second time.
    delete page;
    m_notebookMessages->DeletePage(static_cast<size_t>(selected));
    if (m_pages.size() == 1)
        m_pages.front()->setIsLastPage(true);
}

void SendMessage_frame::on_EventChangedName(wxCommandEvent& event)
{
    const int selected = m_notebookMessages->GetSelection();
    if (selected >= 0)
        m_notebookMessages->SetPageText(static_cast<size_t>(selected), event.GetString());
}

// No Skip and no Destroy: the frame and its pages live on hidden.
void SendMessage_frame::on_CloseEvent(wxCloseEvent&)
{
    globalSerializer.store("sendmsg", *this);
    Hide();
}

void SendMessage_frame::serialize(std::string key, Serializer& s)
{
    // Without this, going from three stored pages to one would leave message[1] and message[2]
    // behind to come back on the next load.
    s.remove("sendmsg", true);
    for (size_t index = 0; index < m_pages.size(); ++index)
        m_pages[index]->serialize(pageKey(key, static_cast<unsigned int>(index)), s);
}

void SendMessage_frame::deserialize(std::string key, Serializer& s)
{
    m_pages.clear();
    m_nextPage = 0;
    // Counted before the loop, since restoring a key creates the elements on its path.
    const unsigned int count = s.count(key + ".message");
    // Deleting the tabs destroys the containers and with them the old pages,
    // which stop their sends.
    m_notebookMessages->DeleteAllPages();
    // Runs at least once: a count of 0 gives one page titled Message0, a count of 3 gives pages 0
    // to 2.
    do {
        std::string title;
        s.restore(pageKey(key, m_nextPage) + ".name", &title, "Message" + std::to_string(m_nextPage));
        MessagePanel* page = newPage(fromNarrow(title));
        page->deserialize(pageKey(key, m_nextPage), s);
        m_pages.push_back(page);
        ++m_nextPage;
    } while (m_nextPage < count);
    if (m_pages.size() == 1)
        m_pages.front()->setIsLastPage(true);
}
