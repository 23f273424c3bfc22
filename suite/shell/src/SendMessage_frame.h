// The send-message window: a notebook of send pages for the open channel and
// a toolbar to add and delete pages. Closing it stores and hides it; the main
// window destroys it when it closes the channel.
#pragma once

#include "suite/shell/src/MessagePanel.h"
#include "suite/forms/TessaloopBaseGui.h"

#include "channel/Channel.h"
#include "serializer/Serializer.h"

#include <boost/shared_ptr.hpp>

#include <vector>

class SendMessage_frame : public frameSendMessage, public tarnix::serializer::ISerializable {
public:
    SendMessage_frame(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel);
    ~SendMessage_frame() override;

    // The key always names the top-level "sendmsg" element.
    void serialize(std::string key, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string key, tarnix::serializer::Serializer& serializer) override;

    const std::vector<MessagePanel*>& pages() const { return m_pages; }
    wxNotebook* notebook() const { return m_notebookMessages; }
    unsigned int nextPageNumber() const { return m_nextPage; }

    void on_AddMsgClicked(wxCommandEvent& event);
    void on_DeleteMsgClicked(wxCommandEvent& event);
    void on_EventClosePage(CloseEvent& event);
    void on_EventChangedName(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

private:
    // A container in the notebook and a page in it, added as a selected tab
    // and initialised with the next page number.
    MessagePanel* newPage(const wxString& title);

    boost::shared_ptr<tarnix::channel::Channel> m_channel;
    unsigned int m_nextPage = 0;
    std::vector<MessagePanel*> m_pages;
};
