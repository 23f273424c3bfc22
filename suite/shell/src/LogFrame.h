// The logging window: the lines of every logger built after the main window,
// newest first, with a level choice, auto-raise, clearing and export.
#pragma once

#include "logging/Logger.h"
#include "time/Time.h"

#include <wx/event.h>
#include <wx/frame.h>

#include <mutex>
#include <string>
#include <vector>

class wxCheckBox;
class wxComboBox;
class LogList;

// One log line on its way from the writing thread to the GUI thread.
class LogEvent : public wxEvent {
public:
    LogEvent(tarnix::time::Time& time, tarnix::logging::Logger::LogLevel level, std::string text);
    LogEvent(const LogEvent& other) = default;
    wxEvent* Clone() const override { return new LogEvent(*this); }

    const wxString& getText() const { return m_text; }
    const tarnix::time::Time& getTime() const { return m_time; }
    tarnix::logging::Logger::LogLevel getLevel() const { return m_level; }

private:
    wxString m_text;
    tarnix::time::Time m_time;
    tarnix::logging::Logger::LogLevel m_level;
};

wxDECLARE_EVENT(wxEVT_LOG_EVENT, LogEvent);

// The logging target of the suite: every line goes to standard error and to
// the handler. Lines wait in the target's queue; the first line of an empty
// queue is posted as a LogEvent, and the handler takes the whole queue with
// it (take), so that a worker writing thousands of lines a second does not
// bury the GUI thread under one event per line. At most the newest
// kMaxQueued lines wait. The target outlives the logging window (loggers keep
// it until the process ends): the window detaches it when it goes, and later
// lines reach standard error only.
class EventLogTarget : public tarnix::logging::ILoggingTarget {
public:
    static constexpr size_t kMaxQueued = 1000;

    explicit EventLogTarget(wxEvtHandler* handler);
    void writeSafe(tarnix::time::Time& time, tarnix::logging::Logger::LogLevel level, std::string text) override;
    void detach();
    // The lines waiting, oldest first; the queue is empty afterwards.
    std::vector<LogEvent> take();

private:
    std::mutex m_mutex;
    wxEvtHandler* m_handler;
    std::vector<LogEvent> m_queue;
};

// The seconds since program start as the logging window and standard error
// show them (a stream's default format).
std::string logSeconds(const tarnix::time::Time& time);

class LogFrame : public wxFrame {
public:
    // The most rows the list keeps.
    static constexpr int kMaxRows = 1000;

    LogFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style);
    ~LogFrame() override;

    bool getAutoRaise() const;
    void setAutoRaise(bool raise);
    // The target that posts to this window; detached when the window goes.
    void setTarget(EventLogTarget* target) { m_target = target; }

    // The export of the rows (newest first, at most kMaxRows) to the file.
    bool exportTo(const wxString& path);

protected:
    void on_LogEvent(LogEvent& event);
    void insertLines(const std::vector<LogEvent>& lines);
    void on_LogLevelChanged(wxCommandEvent& event);
    void on_CloseEvent(wxCloseEvent& event);
    void on_ClearClicked(wxCommandEvent& event);
    void on_SaveClicked(wxCommandEvent& event);

    wxComboBox* m_comboLevel;
    wxCheckBox* m_checkRaise;
    LogList* m_list;
    EventLogTarget* m_target = nullptr;
};
