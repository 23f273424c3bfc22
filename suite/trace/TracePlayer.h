#pragma once
// The trace player window: replays a trace file or a message script on the
// channel that was open when it was made, along a time line with a start, a
// current and a stop pointer. The replay runs on the task dispatcher's
// thread; every 100 ms an UpdateCycle posts wxEVT_TRACE_PLAYER_UPDATE, so
// that every change of controls and time points happens on the GUI thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>

#include "suite/trace/PlayerActions.h"
#include "SingletonAccessor.h"
#include "suite/trace/TracePlayerGui.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "tasks/ITask.h"
#include "tasks/TimedTaskManager.h"

class wxDateEvent;
class wxFileDialog;
class wxMultiSliderEvent;

namespace tarnix::channel {
class Channel;
}
namespace tarnix::utils {
class CanPlayerTask;
class CanRecordProvider;
} // namespace tarnix::utils

wxDECLARE_EVENT(TRACE_PLAYER_DESTROYED, wxCommandEvent);
wxDECLARE_EVENT(wxEVT_TRACE_PLAYER_UPDATE, wxNotifyEvent);

class TracePlayer;

// What the update cycles know of their window: the handler that takes the
// window's update events (a plain handler of the window's, not the window, so
// that a step never reads the window while it is being destroyed), cleared
// under the lock when the window goes, so that no step runs for a window
// that is gone.
struct TracePlayerLink {
    std::mutex lock;
    wxEvtHandler* sink = nullptr;
    wxWindowID id = wxID_ANY;
    wxObject* object = nullptr;
    // Posts wxEVT_TRACE_PLAYER_UPDATE to the sink; call with the lock held.
    void post();
};

class UpdateCycle : public tarnix::tasks::ITask {
public:
    explicit UpdateCycle(std::shared_ptr<TracePlayerLink> link) : m_Link(std::move(link)) { }
    double processTask() override;
    bool isFinished() override { return isScheduledForDeletion(); }

private:
    std::shared_ptr<TracePlayerLink> m_Link;
};

class TracePlayer : public tracePlayer, public tarnix::logging::Logger, public tarnix::serializer::ISerializable {
public:
    using ActionId = traceplayer::ActionId;

    TracePlayer(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel, wxWindowID id,
                const wxString& title, const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxString& name = wxT("frame"));
    ~TracePlayer() override;

    // Posts wxEVT_TRACE_PLAYER_UPDATE to the window itself; safe from any thread.
    void Update() override;
    // A hidden player lets its file go, so that a trace writes into it again;
    // shown again with the file loaded, it takes the file back.
    bool Show(bool show = true) override;

    void serialize(std::string path, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& serializer) override;

    ActionId getActionState() const { return m_State; }

protected:
    void updateGUI(ActionId state);
    void startButtonClicked();
    void pauseButtonClicked();
    void stopAndReset();
    void on_Close();

    bool validateFileOpen(const std::string& path);
    bool loadTraceFile(const std::string& path);
    // The error's text; a bad message line refused by its number (from 1).
    void handleError(int code, uint64_t line = 0);

    // The time line.
    std::string ptimeToString(const boost::posix_time::ptime& t);
    std::string durationToString(const boost::posix_time::time_duration& d);
    boost::posix_time::ptime stringToPtime(const std::string& text);
    void updateSliderTime(int id);
    void updateAllSliderTimes();
    void updateSliderDate(int id);
    void updateAllSliderDates();
    void showDateTimePanel(bool showDate, bool showTime);
    void reInitSlider(int id);
    void updateGlobalTime(const boost::posix_time::ptime& t);

    // Handlers.
    void on_OpenFileClicked(wxCommandEvent& event);
    void on_StartOrPauseClicked(wxCommandEvent& event);
    void on_StopClicked(wxCommandEvent& event);
    void on_LoopClicked(wxCommandEvent& event);
    void on_ShowExtendedClicked(wxCommandEvent& event);
    void on_MenuSetBaseDateClicked(wxCommandEvent& event);
    void on_MenuCloseClicked(wxCommandEvent& event);
    void toggleDisplayFormat(wxCommandEvent& event);
    void on_TimeChanged(wxCommandEvent& event);
    void on_TimeFocusChanged(wxFocusEvent& event);
    void on_DateChanged(wxDateEvent& event);
    void updateSliderPosition(wxNotifyEvent& event);
    void on_SliderMotion(wxMultiSliderEvent& event);
    void on_SliderSet(wxMultiSliderEvent& event);
    void on_WindowClose(wxCloseEvent& event);

    // The window sizes: file row, time line and buttons; with the time row;
    // with the time and date rows; the largest.
    wxSize m_SizeSmall, m_SizeTime, m_SizeDate, m_SizeMax;
    bool m_Rx = false;
    bool m_Tx = false;
    bool m_ShowTime = false;
    bool m_ShowDate = false;
    int m_TimeFormat = 1;
    wxFileDialog* m_FileDialog = nullptr;
    UpdateCycle* m_UpdateCycle = nullptr;
    tarnix::SingletonAccessor<tarnix::tasks::TimedTaskManager> m_TaskManager;
    tarnix::utils::CanPlayerTask* m_CanPlayer = nullptr;
    boost::shared_ptr<tarnix::utils::CanRecordProvider> m_RecordProvider;
    boost::shared_ptr<tarnix::channel::Channel> m_Channel;
    boost::shared_ptr<tarnix::tasks::ITask> m_PlayerTask;
    boost::shared_ptr<tarnix::tasks::ITask> m_UpdateTask;
    boost::posix_time::ptime m_Start, m_Stop, m_Current, m_End, m_Begin, m_BaseTime;

private:
    void newUpdateCycle();
    void newPlayerTask(int repetitions);
    int loopRepetitions() const;
    // Unregisters both tasks and waits until the dispatcher's pass that may
    // be running one of them is over, so that neither runs again.
    void unregisterTasks();
    void endReplay();
    double secondsFromBegin(const boost::posix_time::ptime& t) const;
    void message(const wxString& text, const wxString& caption = wxT("Error"));
    wxTextCtrl* timeField(int id);

    // Hands the update events on to the window, on the GUI thread.
    wxEvtHandler m_UpdateSink;
    std::shared_ptr<TracePlayerLink> m_Link;
    ActionId m_State = traceplayer::NO_FILE;

    wxDECLARE_EVENT_TABLE();
};
