/*
 * Shows log lines from any thread in a window and saves them to a file. EventLogTarget writes each
 * line to cerr, queues it under a mutex and wakes the window with an event; on the GUI thread
 * LogFrame takes the whole queue and puts it on top of a virtual list. The queue and the list are
 * both capped, and each drops its oldest entries first. The target must be detached before the
 * window goes, because it holds a bare pointer to it.
 */
#include "suite/shell/src/LogFrame.h"

#include "suite/kit/MessageDialog.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <iostream>
#include <sstream>

using tarnix::logging::Logger;

// The report list of the logging window, virtual: its rows, newest first,
// are kept here, so that a new line at the top costs the same whatever the
// list holds.
class LogList : public wxListCtrl {
public:
    LogList(wxWindow* parent)
        : wxListCtrl(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VRULES | wxLC_VIRTUAL,
                     wxDefaultValidator, wxT("listCtrl"))
    { }
    void addOnTop(const wxString& time, const wxString& level, const wxString& text)
    {
        m_rows.push_front({time, level, text});
    }
    void trim(size_t most)
    {
        // The oldest rows sit at the back, so they are the ones to go.
        while (m_rows.size() > most)
            m_rows.pop_back();
    }
    void show()
    {
        // A virtual list knows its length only from SetItemCount, so this has to follow every
        // change of m_rows; otherwise new rows stay out of view and removed ones are still asked
        // for.
        SetItemCount(static_cast<long>(m_rows.size()));
        Refresh(false);
    }
    void clearRows()
    {
        m_rows.clear();
        show();
    }
    size_t rows() const { return m_rows.size(); }
    // Not range-checked, unlike OnGetItemText: row must be below rows() and column from 0 to 2.
    const wxString& cell(size_t row, int column) const { return m_rows[row][static_cast<size_t>(column)]; }

protected:
    wxString OnGetItemText(long item, long column) const override
    {
        // The control asks by the count it was last given, which can be larger than m_rows until
        // show() runs; such a row reads as empty.
        if (item < 0 || static_cast<size_t>(item) >= m_rows.size() || column < 0 || column > 2)
            return wxString();
        return m_rows[static_cast<size_t>(item)][static_cast<size_t>(column)];
    }

private:
    // The three cells follow the column order set in the LogFrame constructor: time, level, text.
    std::deque<std::array<wxString, 3>> m_rows;
};

wxDEFINE_EVENT(wxEVT_LOG_EVENT, LogEvent);

LogEvent::LogEvent(tarnix::time::Time& time, Logger::LogLevel level, std::string text)
    : wxEvent(wxID_ANY, wxEVT_LOG_EVENT), m_text(fromNarrow(text)), m_time(time), m_level(level)
{ }

std::string logSeconds(const tarnix::time::Time& time)
{
    std::ostringstream out;
    out << (time - tarnix::time::GlobalStartupTime) / 1000;
    return out.str();
}

EventLogTarget::EventLogTarget(wxEvtHandler* handler) : m_handler(handler) { }

void EventLogTarget::writeSafe(tarnix::time::Time& time, Logger::LogLevel level, std::string text)
{
    // Comes before the handler test, so a line reaches cerr even after the window has gone.
    std::cerr << "[" << logSeconds(time) << "] (" << Logger::getLogLevelString(level) << "): " << text;
    // The lock keeps the window from going between the test and the post;
    // posting only queues, so it is held for a moment.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_handler)
        return;
    m_queue.emplace_back(time, level, std::move(text));
    // When the GUI thread falls behind, the oldest waiting line is given up; it has already been
    // written to cerr.
    if (m_queue.size() > kMaxQueued)
        m_queue.erase(m_queue.begin());
    // Only a write that finds the queue empty posts an event; later lines wait for the same one.
    // Three lines logged before the GUI thread gets its turn make one event, and take() returns
    // all three.
    if (m_queue.size() == 1)
        m_handler->AddPendingEvent(m_queue.front());
}

std::vector<LogEvent> EventLogTarget::take()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<LogEvent> out;
    // The swap leaves the queue empty, so the next write posts a new event. The lines are then
    // shown without the lock, and writers need not wait for the list.
    out.swap(m_queue);
    return out;
}

void EventLogTarget::detach()
{
    // writeSafe posts under the same lock, so once this returns no thread can reach the window
    // through the target. Lines still queued are discarded.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = nullptr;
    m_queue.clear();
}

LogFrame::LogFrame(wxWindow* parent, int id, const wxString& title, const wxPoint& pos, const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxT("frame"))
{
    auto* panel = new wxPanel(this);
    // Entry i is the name of level i. on_LogLevelChanged casts the chosen index straight back to a
    // LogLevel, so the entries must keep the order of the enum.
    wxString levels[5];
    for (int i = 0; i < 5; ++i)
        levels[i] = wxString::FromAscii(Logger::getLogLevelString(static_cast<Logger::LogLevel>(i)));
    const wxString current = wxString::FromAscii(Logger::getLogLevelString(Logger::getGlobalLogLevel()));
    m_comboLevel = new wxComboBox(panel, wxID_ANY, current, wxDefaultPosition, wxDefaultSize, 5, levels, wxCB_READONLY,
                                  wxDefaultValidator, wxT("comboBox"));
    if (m_comboLevel->FindString(current) == wxNOT_FOUND)
        m_comboLevel->SetValue(levels[4]); // VERBOSE is not offered: the nearest entry
    m_checkRaise = new wxCheckBox(panel, wxID_ANY, _("Raise window on event"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, wxT("check"));
    auto* save = new wxButton(panel, wxID_SAVE, _("Save"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                              wxT("button"));
    auto* clear = new wxButton(panel, wxID_CLEAR, _("Clear"), wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                               wxT("button"));
    auto* label = new wxStaticText(panel, wxID_ANY, _("LogLevel: "));
    m_list = new LogList(panel);
    m_list->InsertColumn(0, _("Time"), wxLIST_FORMAT_LEFT, 125);
    m_list->InsertColumn(1, _("Level"), wxLIST_FORMAT_LEFT, 75);
    m_list->InsertColumn(2, _("Text"), wxLIST_FORMAT_LEFT, 375);
    m_list->SetMinSize(wxSize(575, 250));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(label, 0, wxALL | wxALIGN_CENTER_VERTICAL, 12);
    row->Add(m_comboLevel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 7);
    row->Add(m_checkRaise, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
    row->Add(save, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    row->Add(clear, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(row, 0, wxEXPAND);
    column->Add(m_list, 1, wxEXPAND | wxALL, 5);
    panel->SetSizer(column);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(panel, 1, wxEXPAND);
    SetSizerAndFit(frameSizer);
    SetIcon(wxIcon(Tessaloop_xpm));

    Bind(wxEVT_LOG_EVENT, &LogFrame::on_LogEvent, this);
    m_comboLevel->Bind(wxEVT_COMBOBOX, &LogFrame::on_LogLevelChanged, this);
    Bind(wxEVT_CLOSE_WINDOW, &LogFrame::on_CloseEvent, this);
    clear->Bind(wxEVT_BUTTON, &LogFrame::on_ClearClicked, this);
    save->Bind(wxEVT_BUTTON, &LogFrame::on_SaveClicked, this);
}

LogFrame::~LogFrame()
{
    // Other threads may go on logging while the window is destroyed, so the target has to let go
    // of it first.
    if (m_target)
        m_target->detach();
}

bool LogFrame::getAutoRaise() const { return m_checkRaise->GetValue(); }

void LogFrame::setAutoRaise(bool raise) { m_checkRaise->SetValue(raise); }

void LogFrame::on_LogEvent(LogEvent& event)
{
    // The event of the target brings the target's whole queue; an event
    // posted by anyone else brings its own line.
    std::vector<LogEvent> lines = m_target ? m_target->take() : std::vector<LogEvent>{};
    // Without a target the event itself holds the one line to show.
    if (!m_target)
        lines.push_back(event);
    insertLines(lines);
}

void LogFrame::insertLines(const std::vector<LogEvent>& lines)
{
    if (lines.empty())
        return;
    // Of a batch longer than the list may be, only the newest part is inserted: with kMaxRows + 5
    // lines the first five are skipped. The rest go in from old to new, so the newest ends on top.
    const size_t first = lines.size() > static_cast<size_t>(kMaxRows) ? lines.size() - kMaxRows : 0;
    for (size_t i = first; i < lines.size(); ++i)
        m_list->addOnTop(wxString::FromUTF8(logSeconds(lines[i].getTime())),
                         wxString::FromAscii(Logger::getLogLevelString(lines[i].getLevel())), lines[i].getText());
    // Trimmed before show(), so that the control is given the final count.
    m_list->trim(kMaxRows);
    m_list->show();
    // Closing the window only hides it, and Raise alone would not bring a hidden window back.
    if (getAutoRaise()) {
        Show();
        Raise();
    }
}

void LogFrame::on_LogLevelChanged(wxCommandEvent&)
{
    const int index = m_comboLevel->GetSelection();
    if (index < 0)
        return;
    Logger("LogFrame").setGlobalLogLevel(static_cast<Logger::LogLevel>(index));
}

void LogFrame::on_CloseEvent(wxCloseEvent& event)
{
    // The window lives as long as the main window: a close only hides it.
    Hide();
    // Where a veto is not allowed, Skip passes the event to the default handling, which destroys
    // the frame.
    if (event.CanVeto())
        event.Veto();
    else
        event.Skip();
}

void LogFrame::on_ClearClicked(wxCommandEvent&) { m_list->clearRows(); }

bool LogFrame::exportTo(const wxString& path)
{
    // O_TRUNC empties an existing file at once, so its former content is gone even if writing
    // fails later.
    const int fd = ::open(path.utf8_string().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        MESSAGE_DIALOG(this, wxString::Format(_("Could not write %s."), path), _("Error"), wxOK | wxICON_ERROR);
        return false;
    }
    std::string out;
    const size_t rows = std::min(m_list->rows(), static_cast<size_t>(kMaxRows));
    for (size_t row = 0; row < rows; ++row)
        for (int column = 0; column < 3; ++column) {
            // Tabs stand between cells only. No line end is added, so a row ends as its text does.
            if (column > 0)
                out += '\t';
            out += m_list->cell(row, column).utf8_string();
        }
    bool written = true;
    // write may take fewer bytes than asked: if 60 of 100 go out, the next round starts at byte
    // 60. An empty list skips the loop and still counts as written.
    for (size_t done = 0; done < out.size();) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n <= 0) {
            written = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // close comes first in the expression, so it runs even after a failed write and the descriptor
    // is released; an error it reports makes the export fail.
    written = ::close(fd) == 0 && written;
    if (!written) {
        MESSAGE_DIALOG(this, wxString::Format(_("Could not write %s."), path), _("Error"), wxOK | wxICON_ERROR);
        return false;
    }
    MESSAGE_DIALOG(this, _("Log messages successfully written to logfile."), _("SUCCESS"), wxOK | wxICON_INFORMATION);
    return true;
}

void LogFrame::on_SaveClicked(wxCommandEvent&)
{
    const wxString path = wxFileSelector(_("Choose a logfile"), wxEmptyString, wxEmptyString, wxT(".log"),
                                         _("Logfile (*.log)|*.log|All files (*.*)|*.*"), wxFD_SAVE, this);
    // The path is empty when the chooser was cancelled.
    if (path.empty())
        return;
    exportTo(path);
}
