// One page of the send-message window: a composed CAN frame or a message
// script or trace to replay, how often and how fast, Start and Stop.
#pragma once

#include "suite/forms/TessaloopBaseGui.h"

#include "channel/Channel.h"
#include "replay/CanRecordProvider.h"
#include "serializer/Serializer.h"
#include "SingletonAccessor.h"
#include "tasks/ITask.h"
#include "tasks/TimedTaskManager.h"

#include <boost/shared_ptr.hpp>
#include <wx/event.h>

#include "kvxwin.h"

class TaskEvent;

// The notices of a page to its window (both queued, never processed at once).
class CloseEvent : public wxEvent {
public:
    explicit CloseEvent(wxEventType type);
    CloseEvent(const CloseEvent& other) = default;
    wxEvent* Clone() const override;
};

wxDECLARE_EVENT(CLOSE_CURRENT_PAGE, CloseEvent);
wxDECLARE_EVENT(MSG_NAME_CHANGED, wxCommandEvent);

class MessagePanel : public panelMessageList, public tarnix::serializer::ISerializable {
    wxDECLARE_CLASS(MessagePanel);

public:
    // The other arguments of the toolkit's usual form are not used.
    explicit MessagePanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                          const wxSize& size = wxDefaultSize, long style = 0, const wxString& name = wxPanelNameStr);
    ~MessagePanel() override;

    void Initialize(boost::shared_ptr<tarnix::channel::Channel> channel, wxEvtHandler* owner, wxFrame* dialogParent,
                    unsigned int number);
    void setIsLastPage(bool last);
    bool isMessage() const;
    unsigned char get_message_type() const;
    // The form's frame of that identifier, built by the frame maker of the
    // replay sources: false when a data field a byte cannot hold (its index
    // in badField, from 0) or the identifier refuses it.
    bool buildFrame(unsigned long id, KVX_CAN_MSG& frame, int* badField) const;

    void serialize(std::string key, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string key, tarnix::serializer::Serializer& serializer) override;

    // Whether a send runs.
    bool isSending() const { return static_cast<bool>(m_task); }
    const std::string& fileName() const { return m_fileName; }
    int fileKind() const { return m_fileKind; }
    bool replayReceived() const { return m_replayReceived; }
    bool replaySent() const { return m_replaySent; }
    // Takes a chosen file as "Load script/trace..." does after its file
    // dialog (the directions question included).
    void chooseFile(const wxString& path);

    void on_StartSendClicked(wxCommandEvent& event);
    void on_StopSendClicked(wxCommandEvent& event);
    void on_CloseSendClicked(wxCommandEvent& event);
    void on_LoadFileClicked(wxCommandEvent& event);
    void on_IdentifierChanged(wxCommandEvent& event);
    void on_DataChanged(wxCommandEvent& event);
    void on_SendFromChanged(wxCommandEvent& event);
    void on_MsgTypeChanged(wxCommandEvent& event);
    void on_MsgLengthChanged(wxSpinEvent& event);
    void on_InfiniteChanged(wxCommandEvent& event);
    void on_EventAllMsgSent(TaskEvent& event);
    void on_NameChanged(wxCommandEvent& event);

private:
    // Data field index as a number token of the frame maker.
    std::string dataToken(int index) const;

    wxTextCtrl* dataText(int index) const;
    void updateSensitivityDataFields(int length, bool remote);
    void stopSend();
    void sendEnded();

    // Held for the page's life: the scheduler lives while someone holds it.
    tarnix::SingletonAccessor<tarnix::tasks::TimedTaskManager> m_taskManager;
    boost::shared_ptr<tarnix::channel::Channel> m_channel;
    wxEvtHandler* m_owner = nullptr;
    wxFrame* m_dialogParent = nullptr;
    unsigned int m_number = 0;
    boost::shared_ptr<tarnix::tasks::ITask> m_task;
    std::string m_fileName;
    int m_fileKind = 0;
    bool m_replayReceived = false;
    bool m_replaySent = false;
    boost::shared_ptr<tarnix::utils::CanRecordProvider> m_source;
    tarnix::serializer::NameTable m_sourceNames;
    // The page's number at the notice relay and the serial number of its
    // current send: a notice of an earlier send is passed over.
    unsigned long m_relayId = 0;
    unsigned long m_sendSerial = 0;
};
