#pragma once
// The trace settings window: the trace file, the number format, single mode,
// overwrite or append, the start and stop triggers and the messages kept
// before the start and after the stop. "Activate" builds the trigger
// conditions and a TriggeredTraceListener on the channel and posts
// TRACE_SETTINGS_OK to the window it notifies. The settings live in the
// project tree below "trace".

#include <cstdint>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "suite/forms/TessaloopBaseGui.h"
#include "serializer/Serializer.h"

namespace tarnix::channel {
class Channel;
}
namespace tarnix::conditions {
class ConditionOperand;
}
namespace tarnix::listeners {
class TriggeredTraceListener;
}

wxDECLARE_EVENT(TRACE_SETTINGS_OK, wxCommandEvent);

class Trace_frame : public frameTrace, public tarnix::serializer::ISerializable {
public:
    // Bits of getState.
    enum StateBits : uint32_t { START_TRIGGER = 1, STOP_TRIGGER = 2, DECIMAL = 4, SINGLE_MODE = 8 };

    Trace_frame(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel, wxEvtHandler* notifyHandler);
    ~Trace_frame() override;

    // The armed listener (the window keeps it) until the next arming.
    tarnix::listeners::TriggeredTraceListener* getTriggeredTraceListener() { return m_listener.get(); }
    uint32_t getState() const { return m_state; }

    void serialize(std::string path, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& serializer) override;

protected:
    void on_ArmItClicked(wxCommandEvent& event);
    void on_CancelClicked(wxCommandEvent& event);
    void on_SelectFileClicked(wxCommandEvent& event);
    void on_MsgCountStartClicked(wxCommandEvent& event);
    void on_IdStartClicked(wxCommandEvent& event);
    void on_BuserrorStartClicked(wxCommandEvent& event);
    void on_MsgCountStopClicked(wxCommandEvent& event);
    void on_IdStopClicked(wxCommandEvent& event);
    void on_BuserrorStopClicked(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

private:
    struct Page;
    Page startPage();
    Page stopPage();
    // byUser: the user's "Activate"; otherwise a re-arm of stored settings,
    // which never truncates the trace file.
    void arm(bool byUser);
    std::unique_ptr<tarnix::conditions::ConditionOperand> buildCondition(const Page& page, bool& refused);
    void showTraceFile(const wxString& path);
    bool checkHex(wxTextCtrl* field, bool extended, const char* notHexEnding, const char* notHexReplacement,
                  const char* aboveEnding, uint32_t& value);
    static void selectKind(const Page& page, int kind);
    void storePage(const std::string& path, const Page& page, tarnix::serializer::Serializer& s);
    void restorePage(const std::string& path, const Page& page, tarnix::serializer::Serializer& s);
    void fillInformation();

    wxEvtHandler* m_notifyHandler;
    uint32_t m_state = 0;
    boost::shared_ptr<tarnix::channel::Channel> m_channel;
    std::string m_traceFile;
    bool m_overwrite = true;
    // The conditions of the armed listener: it uses them and they go after it.
    std::unique_ptr<tarnix::conditions::ConditionOperand> m_startCondition;
    std::unique_ptr<tarnix::conditions::ConditionOperand> m_stopCondition;
    std::unique_ptr<tarnix::listeners::TriggeredTraceListener> m_listener;

    wxDECLARE_EVENT_TABLE();
};
