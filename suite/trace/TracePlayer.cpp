/*
 * Replays CAN trace files and message scripts on a channel and lets the user move the start,
 * current and stop times. Loading builds a record provider and a player task on it, then reads
 * five times from the task, which the handlers keep in the order begin, start, current, stop, end.
 * While playing, a timed update task posts events through TracePlayerLink, and the window answers
 * them by reading the task's position. Tasks have to be unregistered before they are replaced, and
 * the link's lock guards the way from the task thread to the window.
 */
#include "suite/trace/TracePlayer.h"

#include <wx/choicdlg.h>
#include <wx/dateevt.h>
#include <wx/filedlg.h>
#include <wx/icon.h>
#include <wx/intl.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>

#include "suite/trace/BitmapToggleButton.h"
#include "suite/trace/DateTimeInput.h"
#include "suite/kit/MessageDialog.h"
#include "suite/trace/MultiSlider.h"
#include "suite/trace/SerialisedRecordProvider.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/trace/TimeText.h"
#include "replay/CanPlayerTask.h"
#include "replay/MfScriptCanRecordProvider.h"
#include "replay/TraceCanRecordProvider.h"
#include "trace/TraceFileGuard.h"

#include "suite/kit/images/Tessaloop.xpm"

namespace pt = boost::posix_time;
using namespace traceplayer;
using tarnix::logging::Logger;

// Made once at program start, in this order.
wxDEFINE_EVENT(TRACE_PLAYER_DESTROYED, wxCommandEvent);
wxDEFINE_EVENT(wxEVT_TRACE_PLAYER_UPDATE, wxNotifyEvent);

// Entries bound to wxID_ANY see events of every control below the window, so their handlers check
// the id or index themselves. Focus losses are missing here because focus events do not travel up
// to the parent; the constructor connects them field by field.
wxBEGIN_EVENT_TABLE(TracePlayer, tracePlayer) EVT_BUTTON(ID_TP_BUTTON_OPEN, TracePlayer::on_OpenFileClicked)
    EVT_BUTTON(ID_TP_BUTTON_PLAY, TracePlayer::on_StartOrPauseClicked)
        EVT_BUTTON(ID_TP_BUTTON_STOP, TracePlayer::on_StopClicked)
            EVT_BUTTON(ID_TP_BUTTON_LOOP, TracePlayer::on_LoopClicked) EVT_BUTTON(ID_TP_BUTTON_EXTENDED,
                                                                                  TracePlayer::on_ShowExtendedClicked)
                EVT_MENU(ID_TP_MENU_OPEN, TracePlayer::on_OpenFileClicked)
                    EVT_MENU(ID_TP_MENU_TIME_BASE, TracePlayer::on_MenuSetBaseDateClicked)
                        EVT_MENU(ID_TP_MENU_EXIT, TracePlayer::on_MenuCloseClicked)
                            EVT_MENU(ID_TP_MENU_DATE_TIME, TracePlayer::toggleDisplayFormat)
                                EVT_MENU(ID_TP_MENU_DURATION, TracePlayer::toggleDisplayFormat)
                                    EVT_TEXT_ENTER(wxID_ANY, TracePlayer::on_TimeChanged)
                                        EVT_DATE_CHANGED(wxID_ANY, TracePlayer::on_DateChanged)
                                            wx__DECLARE_EVT1(wxEVT_TRACE_PLAYER_UPDATE, wxID_ANY,
                                                             wxNotifyEventHandler(TracePlayer::updateSliderPosition))
                                                EVT_MULTI_SLIDER_MOTION(wxID_ANY, TracePlayer::on_SliderMotion)
                                                    EVT_MULTI_SLIDER_SET(wxID_ANY, TracePlayer::on_SliderSet)
                                                        EVT_CLOSE(TracePlayer::on_WindowClose) wxEND_EVENT_TABLE()

                                                            namespace
{
    // Exactly 15 characters, the length limit that stopAndReset gives the time fields.
    const wxString kTimeZero = wxT("00:00:00.000000");
    // The two escaped bytes are the micro sign in UTF-8. The second escape ends at the "s" only
    // because that is no hex digit; a letter from a to f there would be swallowed by it.
    const wxString kFormatDateTime = wxString::FromUTF8("Format: hh:mm:ss.\xC2\xB5s");
    const wxString kFormatDuration = wxString::FromUTF8("Format: s.\xC2\xB5s");

    wxString wx(const std::string& text) { return wxString::FromUTF8(text); }

    // The result points either to a literal or into buffer, so buffer has to outlive it and stay
    // unchanged while the text is used.
    const char* errorText(int code, std::string& buffer)
    {
        switch (code) {
        case -9: return "Error: The message script is larger than 4 MiB.\n";
        case -7: return "Error: Cannot open the given file.\n";
        case -6: return "Error: Given file is empty.\n";
        case -5: return "Error: Cannot find base date.\n";
        case -4: return "Error: Cannot read base date.\n";
        case -3: return "Error: Cannot read trace format.\n";
        case -2: return "Error: Stream reached EOF.\n";
        case -1: return "Error: Cannot read message format.\n";
        default: buffer = "Error: Unlisted error code " + std::to_string(code) + ".\n"; return buffer.c_str();
        }
    }
} // namespace

// To be called with the link's lock held, as processTask and Update do; otherwise the destructor
// could clear sink between the test and the queueing. A null sink means the window is going away
// and the update is dropped.
void TracePlayerLink::post()
{
    if (!sink)
        return;
    // Allocated on the heap because wxQueueEvent takes ownership of the event. Queueing is also
    // what makes the call usable from the task thread: the handler runs later, in the thread of
    // the event loop.
    auto* event = new wxNotifyEvent(wxEVT_TRACE_PLAYER_UPDATE, id);
    event->SetEventObject(object);
    wxQueueEvent(sink, event);
}

double UpdateCycle::processTask()
{
    std::lock_guard<std::mutex> lock(m_Link->lock);
    m_Link->post();
    // The time until the next step in milliseconds, the same 100 ms that pauseButtonClicked
    // reckons with.
    return 100;
}

// The link is filled before the first UpdateCycle is made from it. The unnamed style parameter is
// ignored: the window has a fixed frame style, and its size is set by the code according to the
// panels shown.
TracePlayer::TracePlayer(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel, wxWindowID id,
                         const wxString& title, const wxPoint& pos, const wxSize& size, long, const wxString& name)
    : tracePlayer(parent, id, title, pos, size, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX), Logger("TracePlayer"),
      m_SizeSmall(500, 190), m_SizeTime(500, 235), m_SizeDate(500, 260), m_SizeMax(500, 260),
      m_TaskManager(tarnix::tasks::TimedTaskManager::getInstance()), m_Channel(std::move(channel)),
      m_Link(std::make_shared<TracePlayerLink>())
{
    SetName(name);
    SetIcon(wxIcon(Tessaloop_xpm));
    // Updates are queued at a handler of their own and passed on to the window's handler, where
    // the event table picks them up.
    m_UpdateSink.Bind(wxEVT_TRACE_PLAYER_UPDATE,
                      [this](wxNotifyEvent& event) { GetEventHandler()->ProcessEvent(event); });
    m_Link->sink = &m_UpdateSink;
    m_Link->id = GetId();
    m_Link->object = this;
    // The last argument makes the window the receiver, so the handler runs on this object and not
    // on the text field. The destructor has to undo each connection with the same arguments.
    for (wxTextCtrl* field : {m_TextStart, m_TextCurrent, m_TextStop})
        field->Connect(wxEVT_KILL_FOCUS, wxFocusEventHandler(TracePlayer::on_TimeFocusChanged), nullptr, this);
    SetSizeHints(m_SizeSmall, m_SizeMax);
    m_FileDialog = new wxFileDialog(this, wxT("Select a file"), wxEmptyString, wxEmptyString,
                                    wxT("Trace Files (*.trace; *.trc)|*.trace;*.trc|All sources (*.*)|*.*"),
                                    wxFD_DEFAULT_STYLE, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    newUpdateCycle();
    SetSize(m_SizeSmall);
    // Negative widths share the remaining space in proportion: the first two fields get equal
    // parts, and the format text keeps 150 pixels.
    const int widths[3] = {-1, -1, 150};
    m_StatusBar->SetStatusWidths(3, widths);
    m_TimeFormat = FORMAT_DURATION;
    logf(LL_DEBUG, "TracePlayer created\n");
    // Brings the controls and m_State in step before the window is first used; with NO_FILE the
    // focus handler leaves the time fields unread.
    updateGUI(NO_FILE);
    Layout();
}

TracePlayer::~TracePlayer()
{
    if (m_RecordProvider)
        m_RecordProvider->holdFile(false);
    // No update step runs from here on, and none is waiting to.
    {
        std::lock_guard<std::mutex> lock(m_Link->lock);
        m_Link->sink = nullptr;
    }
    // The link's lock is free again here, as unregisterTasks needs. Only after this call is it
    // certain that neither task is still running, so the references may be dropped afterwards.
    unregisterTasks();
    m_PlayerTask.reset();
    m_UpdateTask.reset();
    // Both raw pointers only borrow the objects owned by m_PlayerTask and m_UpdateTask, so they
    // are cleared together with them.
    m_CanPlayer = nullptr;
    m_UpdateCycle = nullptr;
    // The fields are child windows and are destroyed later, by the base class. A focus loss during
    // that time would otherwise call a handler on an object already half gone.
    for (wxTextCtrl* field : {m_TextStart, m_TextCurrent, m_TextStop})
        field->Disconnect(wxEVT_KILL_FOCUS, wxFocusEventHandler(TracePlayer::on_TimeFocusChanged), nullptr, this);
    // The window's own queue goes with it: the notice goes to the main window.
    wxEvtHandler* target = GetParent() ? GetParent()->GetEventHandler() : getGlobalEvtHandler();
    if (target) {
        // AddPendingEvent queues a copy, so the local event may end with this block.
        wxCommandEvent destroyed(TRACE_PLAYER_DESTROYED, 0);
        target->AddPendingEvent(destroyed);
    }
    logf(LL_DEBUG, "TracePlayer deleted\n");
}

bool TracePlayer::Show(bool show)
{
    // The file is held only while the window is visible and something is loaded. Hiding the window
    // lets it go, and showing it again takes it back.
    if (m_RecordProvider)
        m_RecordProvider->holdFile(show && m_State != NO_FILE);
    return tracePlayer::Show(show);
}

// Requests one refresh outside the periodic cycle. The event is the same one, so it has no effect
// unless the state is PLAYING. The mutex is not recursive: a caller already holding the link's
// lock would block itself.
void TracePlayer::Update()
{
    std::lock_guard<std::mutex> lock(m_Link->lock);
    m_Link->post();
}

// The caption is translated here, so callers pass it untranslated; the text is shown just as it is
// given.
void TracePlayer::message(const wxString& text, const wxString& caption)
{
    MESSAGE_DIALOG(nullptr, text, wxGetTranslation(caption), wxOK | wxICON_ERROR);
}

// ---------------------------------------------------------------- states

void TracePlayer::updateGUI(ActionId state)
{
    // Each state has one row in ActionTable, and the column number is also the index into
    // controls. The two orders must agree: index 8 is empty because COL_MENU_OPEN is a menu item
    // and not a window, and COL_LOOP has to be 10, the last entry.
    const uint8_t* row = ActionTable[state];
    wxWindow* controls[] = {m_ButtonStop, m_TextStart,  m_TextCurrent, m_TextStop,   m_DateStart, m_DateCurrent,
                            m_DateStop,   m_ButtonOpen, nullptr,       m_ButtonPlay, m_ButtonLoop};
    for (int c = 0; c <= COL_LOOP; ++c) {
        if (c == COL_MENU_OPEN)
            m_MenuItemOpen->Enable(row[c] != 0);
        else
            controls[c]->Enable(row[c] != 0);
    }
    // on_Close reads this value to find out whether a replay has to be paused, so it must follow
    // the state.
    m_ButtonPlay->SetValue(row[COL_PLAY_PRESSED] != 0);
    // The loop button is only ever released here, never pressed; in rows without the flag the
    // user's choice outlives the change of state.
    if (row[COL_RELEASE_LOOP])
        m_ButtonLoop->SetValue(false);
    m_State = state;
}

// The task manager needs the shared pointer to the base type, while the window wants the concrete
// type for isFinished. Both members therefore refer to one object and have to change together.
void TracePlayer::newUpdateCycle()
{
    auto cycle = boost::make_shared<UpdateCycle>(m_Link);
    m_UpdateCycle = cycle.get();
    m_UpdateTask = cycle;
}

// Replaces the player task, which shares the record provider with the window. A registered task
// must be unregistered first, since unregisterTasks only reaches the one m_PlayerTask refers to.
void TracePlayer::newPlayerTask(int repetitions)
{
    auto task = boost::make_shared<tarnix::utils::CanPlayerTask>(m_Channel, m_RecordProvider, repetitions, 0.0);
    m_CanPlayer = task.get();
    m_PlayerTask = task;
}

// The player task's loop count: 0 with the loop button pressed, 1 for a single pass.
int TracePlayer::loopRepetitions() const { return m_ButtonLoop->GetValue() ? 0 : 1; }

// Takes both tasks from the dispatcher and returns once neither runs any more. It must not be
// called with the link's lock held: the dispatcher's pass may be inside an UpdateCycle waiting for
// that lock, and both sides would wait forever.
void TracePlayer::unregisterTasks()
{
    if (m_PlayerTask)
        m_TaskManager->unregisterTask(m_PlayerTask);
    if (m_UpdateTask)
        m_TaskManager->unregisterTask(m_UpdateTask);
    // The dispatcher runs a whole pass under its list lock and checks the
    // marks before each task: once the lock was free the old tasks are done.
    m_TaskManager->getTaskCount();
}

// Gives the slider's unit. With m_Begin at 10:00:00, a time of 10:01:30.25 lies at 90.25;
// on_SliderMotion goes the other way. An unset time lands at 0, the left end.
double TracePlayer::secondsFromBegin(const pt::ptime& t) const
{
    if (t.is_special() || m_Begin.is_special())
        return 0.0;
    return timeDurationToDouble(t - m_Begin);
}

void TracePlayer::on_StartOrPauseClicked(wxCommandEvent&)
{
    // The button's value already shows the wish: pressed asks for a start, released for a pause.
    if (m_ButtonPlay->GetValue())
        startButtonClicked();
    else
        pauseButtonClicked();
}

void TracePlayer::startButtonClicked()
{
    updateGUI(PLAYING);
    // During the replay the current pointer (index 1) is moved by the updates and locked for the
    // user, while start (0) and stop (2) can still be dragged.
    m_Slider->Unlock(0, true);
    m_Slider->Lock(1, true);
    m_Slider->Unlock(2, true);
    // A replay that ran to its end leaves the current pointer on the stop pointer, so the next
    // start begins again from the start pointer.
    if (m_Current == m_Stop)
        m_Current = m_Start;
    // Hands m_Current to the player task as pointer 2 before the provider is asked to update that
    // pointer.
    updateSliderTime(ID_TP_TEXT_CURRENT);
    if (!m_RecordProvider || !m_RecordProvider->updatePointer(2)) {
        logf(LL_DEBUG, "start: update current Pointer failed\n");
        return;
    }
    // The player task is already waiting, made by the load or by the last pause, stop or end of
    // replay. The update cycle is made anew for each start.
    newUpdateCycle();
    m_TaskManager->registerTask(m_UpdateTask, 0);
    m_TaskManager->registerTask(m_PlayerTask, 0);
}

void TracePlayer::pauseButtonClicked()
{
    updateGUI(PAUSED);
    m_Slider->Unlock();
    // Has to come before the position is read below, or the task could still move on after the
    // reading.
    unregisterTasks();
    // The stopped task knows the replay position exactly; the last update
    // may be up to 100 ms old, and a resume from there would send again the
    // frames of those 100 ms.
    if (m_CanPlayer) {
        const pt::ptime at = m_CanPlayer->getPointerTime(2);
        if (!at.is_special() && !m_Start.is_special() && !m_Stop.is_special()) {
            // The task's position may lie outside the range the user has set, so it is fitted
            // between start and stop before it becomes the current time.
            m_Current = clampTime(at, m_Start, m_Stop);
            m_Slider->SetSlider(1, secondsFromBegin(m_Current));
        }
    }
    newPlayerTask(loopRepetitions());
    // The replacement task is told the kept position explicitly, so that the next start resumes
    // there.
    m_CanPlayer->setPointerTime(m_Current, 2);
}

// Unlike a pause, a stop gives up the position: the provider, the current time and the slider all
// return to the start.
void TracePlayer::on_StopClicked(wxCommandEvent&)
{
    updateGUI(STOPPED);
    m_Slider->Unlock();
    unregisterTasks();
    newPlayerTask(loopRepetitions());
    // The read goes back to the start pointer: a replay stopped just after
    // the frames of the start time sends them again.
    if (m_RecordProvider)
        m_RecordProvider->resetProvider();
    m_Current = m_Start;
    m_Slider->SetSlider(1, secondsFromBegin(m_Current));
    // A hidden field need not follow, because showDateTimePanel rewrites all of them when the
    // panel opens.
    if (m_ShowTime)
        m_TextCurrent->ChangeValue(wx(ptimeToString(m_Current)));
}

void TracePlayer::on_LoopClicked(wxCommandEvent&)
{
    // Changes the existing task in place, so pressing the button also counts for a replay that is
    // running.
    if (m_CanPlayer)
        m_CanPlayer->setLoops(loopRepetitions());
}

// Returns the window to the state without a file. It serves both as the first step before opening
// another file and as the way out of errors, so it has to work from any state, including a
// half-finished load.
void TracePlayer::stopAndReset()
{
    unregisterTasks();
    // The file is let go with the window's state: the provider object stays
    // with the player task until the next load replaces both.
    if (m_RecordProvider)
        m_RecordProvider->holdFile(false);
    // Set before the panels are hidden: on_TimeFocusChanged ignores focus losses in NO_FILE, so a
    // field that loses the focus by being hidden is not read.
    updateGUI(NO_FILE);
    if (m_PanelTime->IsShown())
        m_PanelTime->Hide();
    if (m_PanelDate->IsShown())
        m_PanelDate->Hide();
    m_TextFile->SetValue(wxEmptyString);
    m_MenuItemDateTime->Enable(false);
    m_MenuItemDuration->Enable(false);
    m_MenuItemTimeBase->Enable(false);
    m_Slider->Clear();
    for (wxTextCtrl* field : {m_TextStart, m_TextCurrent, m_TextStop}) {
        field->SetMaxLength(15);
        field->ChangeValue(kTimeZero);
    }
    m_MenuItemDateTime->Check(true);
    // With both directions cleared, the next trace opened from the dialog asks for them again.
    m_Rx = m_Tx = m_ShowTime = m_ShowDate = false;
    showDateTimePanel(false, false);
    m_TimeFormat = FORMAT_DURATION;
    // An unset base time makes the next load take over the one its record provider reports.
    m_BaseTime = pt::ptime();
    SetSize(m_SizeSmall);
    Layout();
}

// Closing only hides the window. File, pointers and settings stay, so the replay can go on from
// its pause when the window is shown again.
void TracePlayer::on_Close()
{
    if (m_ButtonPlay->GetValue())
        pauseButtonClicked();
    Hide();
}

void TracePlayer::on_MenuCloseClicked(wxCommandEvent&) { on_Close(); }

void TracePlayer::on_WindowClose(wxCloseEvent& event)
{
    // A close that cannot be vetoed is a forced one. Skipping the event leaves it to the default
    // handling, which destroys the window; a normal close is refused and turned into hiding.
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    on_Close();
}

// Ends a replay that reached the stop pointer, either by itself or because the user dragged stop
// onto current. The current pointer stays at the end and is not rewound; startButtonClicked does
// that when it finds current equal to stop.
void TracePlayer::endReplay()
{
    unregisterTasks();
    updateGUI(STOPPED);
    m_Slider->SetSlider(2, secondsFromBegin(m_Stop));
    m_Slider->SetSlider(1, secondsFromBegin(m_Current));
    newPlayerTask(loopRepetitions());
    m_Slider->Unlock();
}

void TracePlayer::updateSliderPosition(wxNotifyEvent&)
{
    // An update that arrives after the replay left PLAYING (it was queued
    // before) finds nothing to follow.
    if (m_State != PLAYING || !m_CanPlayer)
        return;
    m_Current = m_CanPlayer->getPointerTime(2);
    // The task's pointer can be past the stop time by the time the update is handled; the display
    // must not run beyond stop.
    if (m_Current > m_Stop)
        m_Current = m_Stop;
    updateSliderTime(ID_TP_TEXT_CURRENT);
    m_Slider->SetSlider(1, secondsFromBegin(m_Current));
    // Tested last, so the final position is shown before the tasks are replaced.
    if (m_CanPlayer->isFinished())
        endReplay();
}

// ---------------------------------------------------------------- loading

void TracePlayer::on_OpenFileClicked(wxCommandEvent&)
{
    // A cancelled dialog leaves the loaded file and its positions untouched, since the reset comes
    // only after OK.
    if (m_FileDialog->ShowModal() != wxID_OK)
        return;
    stopAndReset();
    validateFileOpen(m_FileDialog->GetPath().utf8_string());
}

// The common way in for the file dialog and for deserialize. On false the load has already told
// the user of any error, so callers only need to stop.
bool TracePlayer::validateFileOpen(const std::string& path)
{
    if (!loadTraceFile(path)) {
        Layout();
        return false;
    }
    updateGUI(STOPPED);
    m_TextFile->ChangeValue(wx(path));
    // A path longer than the field shows its end, the file's own name; the
    // whole path is the field's tip.
    m_TextFile->SetInsertionPointEnd();
    m_TextFile->ShowPosition(m_TextFile->GetLastPosition());
    m_TextFile->SetToolTip(wx(path));
    m_ButtonExtended->Enable(true);
    m_Slider->Unlock();
    updateAllSliderTimes();
    Layout();
    return true;
}

// Builds provider, player task, times and slider for a file. The order matters: the base time goes
// in before the file is read, the task needs the initialised provider, and the five times come
// from the task.
bool TracePlayer::loadTraceFile(const std::string& path)
{
    const size_t dot = path.rfind('.');
    // The last dot counts, so "run.2.trc" gives "trc". Without a dot the whole path is compared.
    const std::string ext = dot == std::string::npos ? path : path.substr(dot + 1);
    std::unique_ptr<tarnix::utils::CanRecordProvider> source;
    wxString formatText;
    if (ext == "trace" || ext == "trc") {
        // Directions that are already set are kept without asking; deserialize restores them from
        // the project before it loads.
        if (!m_Rx && !m_Tx) {
            wxArrayString choices;
            choices.Add(_("Received messages"));
            choices.Add(_("Sent messages"));
            wxMultiChoiceDialog dialog(this, _("Select the directions you want to send."), _("Select directions"),
                                       choices, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxOK);
            if (dialog.ShowModal() != wxID_OK)
                return false;
            // Selections are indices in the order the choices were added: 0 for received, 1 for
            // sent.
            for (int choice : dialog.GetSelections()) {
                if (choice == 0)
                    m_Rx = true;
                else if (choice == 1)
                    m_Tx = true;
            }
            if (!m_Rx && !m_Tx) {
                message(wxT("Error, no direction selected."));
                return false;
            }
        }
        source = std::make_unique<tarnix::utils::TraceCanRecordProvider>(m_Rx, m_Tx);
        m_MenuItemDateTime->Enable(true);
        m_MenuItemDuration->Enable(true);
        m_MenuItemDateTime->Check(true);
        m_MenuItemTimeBase->Enable(true);
        m_TimeFormat = FORMAT_DATE_TIME;
        formatText = kFormatDateTime;
    } else if (ext == "mf") {
        // A script is shown in seconds only, so the date and time format is switched off, and no
        // directions are asked for.
        source = std::make_unique<tarnix::utils::MfScriptCanRecordProvider>();
        m_MenuItemDateTime->Enable(false);
        m_MenuItemDuration->Enable(true);
        m_MenuItemDuration->Check(true);
        m_TimeFormat = FORMAT_DURATION;
        formatText = kFormatDuration;
    } else {
        logf(LL_ERROR, "File extension missing or unknown.\n");
        stopAndReset();
        message(wxT("Unkown file extension, please try another file."));
        return false;
    }
    m_StatusBar->SetStatusText(formatText, 2);
    m_RecordProvider = boost::make_shared<SerialisedRecordProvider>(std::move(source));
    // Set only when deserialize restored a base time; after stopAndReset it is unset and the
    // file's own is used.
    if (!m_BaseTime.is_special())
        m_RecordProvider->setCreateTime(m_BaseTime);
    const int rc = m_RecordProvider->initRecordProvider(path);
    // Not a failure: a file without a base date is placed at the present local time.
    if (rc == tarnix::utils::CRP_NO_BASE_DATE) {
        m_RecordProvider->setCreateTime(pt::microsec_clock::local_time());
    } else if (rc != 0) {
        // Every other refusal is reported with its own text, with or without
        // a base date found; a script refused for its lines names the first.
        const tarnix::utils::SkippedLines refused = m_RecordProvider->getSkippedLines();
        if (rc == tarnix::utils::CRP_BAD_MESSAGE && refused.first != 0)
            handleError(rc, refused.first);
        else
            handleError(rc);
        return false;
    }
    // A restored base time is kept; otherwise the provider's becomes the one that is shown and
    // stored with the project.
    if (m_BaseTime.is_special())
        m_BaseTime = m_RecordProvider->getCreateTime();
    // The task is needed already here, because the times are read through it. Its pointers are
    // numbered 0 begin, 1 start, 2 current, 3 stop and 4 end.
    newPlayerTask(1);
    m_Start = m_CanPlayer->getPointerTime(1);
    m_Stop = m_CanPlayer->getPointerTime(3);
    // A recording without extent would leave the slider nothing to move along, so it is refused.
    if (m_Start == m_Stop) {
        logf(LL_ERROR, "The time for start and stop cannot be equal.\n");
        stopAndReset();
        message(wxT("The time for start and stop cannot be equal."));
        return false;
    }
    m_Current = m_CanPlayer->getPointerTime(2);
    m_Begin = m_CanPlayer->getPointerTime(0);
    m_End = m_CanPlayer->getPointerTime(4);
    // The date pickers are needed only when the recording passes midnight; within one day the time
    // of day is unambiguous.
    m_ShowDate = m_Start.date() != m_Stop.date();
    showDateTimePanel(m_ShowDate, m_ShowTime);
    updateSliderTime(ID_TP_TEXT_START);
    updateSliderTime(ID_TP_TEXT_CURRENT);
    updateSliderTime(ID_TP_TEXT_STOP);
    m_Slider->Clear();
    // The scale runs from 0 at m_Begin to the end in seconds. The order of the positions fixes the
    // slider indices used everywhere else: 0 start, 1 current, 2 stop.
    m_Slider->Init(secondsFromBegin(m_End),
                   {secondsFromBegin(m_Start), secondsFromBegin(m_Current), secondsFromBegin(m_Stop)},
                   {wxColour(125, 125, 125), wxColour(0, 255, 0), wxColour(125, 125, 255)}, wxColour(0, 0, 0));
    logf(LL_DEBUG, "File successfully loaded\n");
    const tarnix::utils::SkippedLines damaged = m_RecordProvider->getSkippedLines();
    // Damaged lines only lead to a warning; the remaining records are loaded and the result is
    // still true.
    if (damaged.count != 0)
        message(wxString::Format(wxT("%llu damaged lines of the file are not replayed, the first is line %llu."),
                                 static_cast<unsigned long long>(damaged.count),
                                 static_cast<unsigned long long>(damaged.first)),
                wxT("Warning"));
    if (tarnix::trace::TraceFileGuard::isArmed(path)) {
        logf(LL_WARNING, "The armed trace writes into the loaded file %s\n", path.c_str());
        message(wxT("The armed trace writes into this file. While the file is loaded here, the trace writes "
                    "nothing into it."),
                wxT("Warning"));
    }
    return true;
}

// A line other than 0 replaces the general text with one naming that line. The window is reset
// before the message opens, so events handled while the dialog is up already find the state
// without a file.
void TracePlayer::handleError(int code, uint64_t line)
{
    std::string buffer;
    const char* text = errorText(code, buffer);
    if (line != 0) {
        buffer = "Error: Cannot read message format in line " + std::to_string(line) + ".\n";
        text = buffer.c_str();
    }
    logf(LL_ERROR, "%s", text);
    stopAndReset();
    message(wxString::FromUTF8(text));
}

// ---------------------------------------------------------------- time line

std::string TracePlayer::ptimeToString(const pt::ptime& t)
{
    // An unknown format yields no text. The window is then reset, which also puts m_TimeFormat
    // back to a valid value, and the caller gets a placeholder.
    if (const auto text = traceplayer::ptimeToString(t, m_TimeFormat, m_Begin))
        return *text;
    logf(LL_ERROR, "Unkown time format %d\n", m_TimeFormat);
    stopAndReset();
    return "Error";
}

std::string TracePlayer::durationToString(const pt::time_duration& d)
{
    if (const auto text = traceplayer::durationToString(d, m_TimeFormat))
        return *text;
    logf(LL_ERROR, "Unkown time format %d\n", m_TimeFormat);
    stopAndReset();
    return "Error";
}

pt::ptime TracePlayer::stringToPtime(const std::string& text)
{
    return traceplayer::stringToPtime(text, m_TimeFormat, m_Begin);
}

// Gives null for any id that is not one of the three time fields; on_TimeChanged uses this as its
// filter.
wxTextCtrl* TracePlayer::timeField(int id)
{
    switch (id) {
    case ID_TP_TEXT_START: return m_TextStart;
    case ID_TP_TEXT_CURRENT: return m_TextCurrent;
    case ID_TP_TEXT_STOP: return m_TextStop;
    default: return nullptr;
    }
}

// Publishes one of the three times after it changed: to the player task, the text field, the date
// picker and the remaining time in the status bar. It does not move the slider and does not tell
// the record provider; callers do that where it is needed.
void TracePlayer::updateSliderTime(int id)
{
    wxTextCtrl* field = timeField(id);
    if (!field) {
        logf(LL_ERROR, "Unkown wxTextCtrl\n");
        stopAndReset();
        return;
    }
    const pt::ptime& t = id == ID_TP_TEXT_START ? m_Start : id == ID_TP_TEXT_CURRENT ? m_Current : m_Stop;
    // The three ids have to be consecutive in the order start, current, stop, which gives the
    // pointers 1, 2 and 3.
    const uint8_t pointer = static_cast<uint8_t>(id - ID_TP_TEXT_START + 1);
    if (m_CanPlayer)
        m_CanPlayer->setPointerTime(t, pointer);
    if (m_ShowTime)
        field->ChangeValue(wx(ptimeToString(t)));
    // The date ids follow in the same order, so a constant distance leads from a time field to its
    // picker.
    if (m_ShowDate)
        updateSliderDate(id + (ID_TP_DATE_START - ID_TP_TEXT_START));
    if (!m_Stop.is_special() && !m_Current.is_special())
        m_StatusBar->SetStatusText(wxT("Left: ") + wx(durationToString(m_Stop - m_Current)), 1);
}

void TracePlayer::updateAllSliderTimes()
{
    updateSliderTime(ID_TP_TEXT_STOP);
    updateSliderTime(ID_TP_TEXT_CURRENT);
    updateSliderTime(ID_TP_TEXT_START);
}

namespace {
wxDateTime convertDate(const pt::ptime& t)
{
    // An invalid date as a range limit means no limit for the picker.
    if (t.is_special())
        return wxDefaultDateTime;
    const auto d = t.date();
    // wxDateTime counts months from 0 and the date library from 1, so March goes from 3 to 2.
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(d.day().as_number()),
                      static_cast<wxDateTime::Month>(d.month().as_number() - 1), static_cast<int>(d.year()));
}
} // namespace

// Each time also limits its neighbours, so a change sets the ranges of the adjacent pickers as
// well as its own value. The ranges work by whole days; order within a day is kept by clampTime in
// on_DateChanged.
void TracePlayer::updateSliderDate(int id)
{
    switch (id) {
    case ID_TP_DATE_START:
        m_DateCurrent->SetRange(convertDate(m_Start), convertDate(m_Stop));
        m_DateStart->SetValue(convertDate(m_Start));
        break;
    case ID_TP_DATE_CURRENT:
        m_DateStart->SetRange(convertDate(m_Begin), convertDate(m_Current));
        m_DateStop->SetRange(convertDate(m_Current), convertDate(m_End));
        m_DateCurrent->SetValue(convertDate(m_Current));
        break;
    case ID_TP_DATE_STOP:
        m_DateCurrent->SetRange(convertDate(m_Start), convertDate(m_Stop));
        m_DateStop->SetValue(convertDate(m_Stop));
        break;
    default: logf(LL_ERROR, "Unkown wxDatePickerCtrl %d\n", id); stopAndReset();
    }
}

void TracePlayer::updateAllSliderDates()
{
    updateSliderDate(ID_TP_DATE_STOP);
    updateSliderDate(ID_TP_DATE_CURRENT);
    updateSliderDate(ID_TP_DATE_START);
}

void TracePlayer::showDateTimePanel(bool showDate, bool showTime)
{
    m_ButtonExtended->SetValue(showTime);
    wxSize size = m_SizeSmall;
    if (showTime) {
        // Texts are not maintained while the panel is hidden, so they are brought up to date
        // before it appears. updateSliderTime writes them only if m_ShowTime is set, which callers
        // therefore do first.
        updateAllSliderTimes();
        m_PanelTime->Show();
        // The date panel appears only together with the time panel.
        if (showDate) {
            m_PanelDate->Show();
            size = m_SizeDate;
        } else {
            m_PanelDate->Hide();
            size = m_SizeTime;
        }
    } else {
        m_PanelTime->Hide();
        m_PanelDate->Hide();
    }
    SetSize(size);
    Layout();
}

void TracePlayer::on_ShowExtendedClicked(wxCommandEvent&)
{
    m_ShowTime = m_ButtonExtended->GetValue();
    showDateTimePanel(m_ShowDate, m_ShowTime);
}

void TracePlayer::toggleDisplayFormat(wxCommandEvent& event)
{
    // Both menu entries lead here, and deserialize calls it with an event of its own, so the id
    // alone decides.
    if (event.GetId() == ID_TP_MENU_DATE_TIME) {
        m_TimeFormat = FORMAT_DATE_TIME;
        m_StatusBar->SetStatusText(kFormatDateTime, 2);
        for (wxTextCtrl* field : {m_TextStart, m_TextCurrent, m_TextStop})
            field->SetMaxLength(15);
        m_ShowDate = !m_Begin.is_special() && !m_End.is_special() && m_Begin.date() != m_End.date();
        m_MenuItemTimeBase->Enable(true);
        showDateTimePanel(m_ShowDate, m_ShowTime);
    } else if (event.GetId() == ID_TP_MENU_DURATION) {
        m_TimeFormat = FORMAT_DURATION;
        m_StatusBar->SetStatusText(kFormatDuration, 2);
        // 16 characters hold nine digits of seconds, the point and six decimals; a time of day
        // needs only 15.
        for (wxTextCtrl* field : {m_TextStart, m_TextCurrent, m_TextStop})
            field->SetMaxLength(16);
        m_ShowDate = false;
        m_MenuItemTimeBase->Enable(false);
        // Rewrites the visible fields in the new format through updateAllSliderTimes.
        showDateTimePanel(false, m_ShowTime);
    }
}

// Takes over a typed time: reads the field, fits the value between its neighbours and passes it on
// to the task, slider and provider.
void TracePlayer::reInitSlider(int id)
{
    wxTextCtrl* field = timeField(id);
    if (!field) {
        logf(LL_ERROR, "Unkown wxTextCtrl %d\n", id);
        stopAndReset();
        return;
    }
    pt::ptime* point = id == ID_TP_TEXT_START ? &m_Start : id == ID_TP_TEXT_CURRENT ? &m_Current : &m_Stop;
    // The neighbours bound each pointer: start lies between begin and current, current between
    // start and stop, stop between current and end.
    const pt::ptime lo = id == ID_TP_TEXT_START ? m_Begin : id == ID_TP_TEXT_CURRENT ? m_Start : m_Current;
    const pt::ptime hi = id == ID_TP_TEXT_START ? m_Current : id == ID_TP_TEXT_CURRENT ? m_Stop : m_End;
    const uint8_t pointer = static_cast<uint8_t>(id - ID_TP_TEXT_START + 1);
    pt::ptime t = stringToPtime(field->GetValue().utf8_string());
    // A typed time of day was read on begin's day and is moved to the day the pointer is on. With
    // begin on Monday and stop on Wednesday, 11:30 typed for stop becomes Monday 11:30 plus 2
    // days.
    if (!t.is_special() && m_TimeFormat == FORMAT_DATE_TIME)
        t += boost::gregorian::days(daysBetween(m_Begin, *point));
    if (t.is_special()) {
        // The valid text is put back before the message opens, so if the dialog takes the focus
        // from the field, the bad input is not read again.
        updateSliderTime(id);
        message(wxT("Invalid input"));
        return;
    }
    *point = clampTime(t, lo, hi);
    updateSliderTime(id);
    m_Slider->SetSlider(pointer - 1, secondsFromBegin(*point));
    if (!m_RecordProvider || !m_RecordProvider->updatePointer(pointer))
        logf(LL_DEBUG, "update Pointer failed %d\n", pointer);
}

void TracePlayer::on_TimeChanged(wxCommandEvent& event)
{
    if (timeField(event.GetId()))
        reInitSlider(event.GetId());
}

void TracePlayer::on_TimeFocusChanged(wxFocusEvent& event)
{
    // The text control needs the focus event for its own handling, so it is passed on in every
    // case.
    event.Skip();
    // Only a loaded time line has times to read.
    if (m_State != NO_FILE)
        reInitSlider(event.GetId());
}

void TracePlayer::on_DateChanged(wxDateEvent& event)
{
    const int id = event.GetId();
    if (id < ID_TP_DATE_START || id > ID_TP_DATE_STOP) {
        logf(LL_ERROR, "Unkown wxDatePickerCtrl %d\n", id);
        stopAndReset();
        return;
    }
    pt::ptime* point = id == ID_TP_DATE_START ? &m_Start : id == ID_TP_DATE_CURRENT ? &m_Current : &m_Stop;
    const pt::ptime lo = id == ID_TP_DATE_START ? m_Begin : id == ID_TP_DATE_CURRENT ? m_Start : m_Current;
    const pt::ptime hi = id == ID_TP_DATE_START ? m_Current : id == ID_TP_DATE_CURRENT ? m_Stop : m_End;
    const wxDateTime picked = event.GetDate();
    if (!picked.IsValid() || point->is_special())
        return;
    pt::ptime t;
    try {
        // The picker supplies only the day; the pointer keeps its time of day. The month is
        // counted from 0 in wx, hence the 1 added.
        t = pt::ptime(boost::gregorian::date(static_cast<unsigned short>(picked.GetYear()),
                                             static_cast<unsigned short>(picked.GetMonth() + 1),
                                             static_cast<unsigned short>(picked.GetDay())),
                      point->time_of_day());
    } catch (const std::exception&) {
        // The date library throws for years outside its range; the pointer then stays as it was.
        return;
    }
    *point = clampTime(t, lo, hi);
    const uint8_t pointer = static_cast<uint8_t>(id - ID_TP_DATE_START + 1);
    m_Slider->SetSlider(pointer - 1, secondsFromBegin(*point));
    // Leads back from the picker's id to the time field's. If the day had to be clamped, this also
    // corrects the picker.
    updateSliderTime(id - (ID_TP_DATE_START - ID_TP_TEXT_START));
    if (!m_RecordProvider || !m_RecordProvider->updatePointer(pointer)) {
        static const char* const texts[] = {"date change: update start Pointer failed\n",
                                            "date change: update current Pointer failed\n",
                                            "date change: update end Pointer failed\n"};
        logf(LL_DEBUG, "%s", texts[pointer - 1]);
    }
}

// Follows a thumb while it is dragged: times, texts and the task's pointers change at once, but
// the record provider is told only in on_SliderSet, when the thumb is released.
void TracePlayer::on_SliderMotion(wxMultiSliderEvent& event)
{
    const pt::ptime t = m_Begin + doubleToTimeDuration(event.GetUnits());
    wxString label;
    switch (event.GetIdx()) {
    case 1:
        m_Current = clampTime(t, m_Start, m_Stop);
        label = _("Current");
        updateSliderTime(ID_TP_TEXT_CURRENT);
        break;
    case 0:
        m_Start = clampTime(t, m_Begin, m_Current);
        label = _("Start");
        updateSliderTime(ID_TP_TEXT_START);
        break;
    case 2:
        m_Stop = clampTime(t, m_Current, m_End);
        label = _("Stop");
        updateSliderTime(ID_TP_TEXT_STOP);
        // Stop can be dragged during the replay. Once it meets the current pointer nothing is left
        // to play, so the replay ends here.
        if (m_Slider->Compare(1, 2) && m_UpdateCycle && !m_UpdateCycle->isFinished() && m_State == PLAYING)
            endReplay();
        break;
    default:
        logf(LL_ERROR, "Unkown slider index %d\n", static_cast<int>(event.GetIdx()));
        stopAndReset();
        break;
    }
    m_StatusBar->SetStatusText(label + wxT(":") + wx(ptimeToString(t)), 0);
}

void TracePlayer::on_SliderSet(wxMultiSliderEvent& event)
{
    switch (event.GetIdx()) {
    case 1:
        // A finished task is replaced, so the next start has one that can run. updateSliderTime
        // below then gives it the chosen position.
        if (m_CanPlayer && m_CanPlayer->isFinished())
            newPlayerTask(loopRepetitions());
        if (!m_RecordProvider || !m_RecordProvider->updatePointer(2))
            logf(LL_DEBUG, "slider set: update current Pointer failed\n");
        updateSliderTime(ID_TP_TEXT_CURRENT);
        break;
    case 0:
        if (!m_RecordProvider || !m_RecordProvider->updatePointer(1))
            logf(LL_DEBUG, "slider set: update start Pointer failed\n");
        updateSliderTime(ID_TP_TEXT_START);
        break;
    case 2:
        if (!m_RecordProvider || !m_RecordProvider->updatePointer(3))
            logf(LL_DEBUG, "slider set: update stop Pointer failed\n");
        updateSliderTime(ID_TP_TEXT_STOP);
        break;
    default:
        logf(LL_ERROR, "Unkown slider index\n");
        stopAndReset();
        message(wxT("Schwerer Ausnahmefehler mit einem MultiSlider"));
        break;
    }
    // Removes the label that on_SliderMotion wrote during the drag.
    m_StatusBar->SetStatusText(wxEmptyString, 0);
}

void TracePlayer::on_MenuSetBaseDateClicked(wxCommandEvent&)
{
    const pt::ptime initial = m_BaseTime.is_special() ? pt::microsec_clock::local_time() : m_BaseTime;
    // The distance from the base time to the start pointer, for the dialog; zero while either of
    // them is unset.
    const pt::time_duration offset =
        !m_Start.is_special() && !m_BaseTime.is_special() ? m_Start - m_BaseTime : pt::time_duration(0, 0, 0);
    auto* dialog = new DateTimeInput(this, initial, offset);
    if (dialog->ShowModal() == wxID_OK)
        updateGlobalTime(dialog->getTime());
    dialog->Destroy();
}

void TracePlayer::updateGlobalTime(const pt::ptime& t)
{
    if (!m_RecordProvider || !m_CanPlayer)
        return;
    // A new base time moves the whole recording, so all five times are read again. None may be
    // displayed before that, since the texts and slider positions are reckoned from m_Begin.
    m_RecordProvider->setCreateTime(t);
    m_BaseTime = m_RecordProvider->getCreateTime();
    m_Start = m_CanPlayer->getPointerTime(1);
    m_Current = m_CanPlayer->getPointerTime(2);
    m_Stop = m_CanPlayer->getPointerTime(3);
    m_Begin = m_CanPlayer->getPointerTime(0);
    m_End = m_CanPlayer->getPointerTime(4);
    updateAllSliderTimes();
    updateAllSliderDates();
    if (m_Begin.date() != m_End.date()) {
        m_ShowDate = true;
        showDateTimePanel(m_ShowDate, m_ShowTime);
    }
}

// ---------------------------------------------------------------- project

void TracePlayer::serialize(std::string k, tarnix::serializer::Serializer& s)
{
    // After stopAndReset the task still exists, so an entry with an empty file name is written,
    // and deserialize takes that as nothing loaded.
    if (!m_PlayerTask)
        return;
    s.store(k + ".file", m_TextFile->GetValue().utf8_string());
    s.store(k + ".rx", m_Rx);
    s.store(k + ".tx", m_Tx);
    s.store(k + ".loop", m_ButtonLoop->GetValue());
    s.store(k + ".showTime", m_ButtonExtended->GetValue());
    s.store(k + ".timeFormat", m_TimeFormat);
    s.store(k + ".start", toIsoText(m_Start));
    s.store(k + ".current", toIsoText(m_Current));
    s.store(k + ".stop", toIsoText(m_Stop));
    s.store(k + ".base", toIsoText(m_BaseTime));
}

void TracePlayer::deserialize(std::string k, tarnix::serializer::Serializer& s)
{
    std::string file;
    s.restore(k + ".file", &file, std::string());
    if (file.empty())
        return;
    bool loop = false, showTime = false;
    unsigned char format = 1;
    std::string start, current, stop, base;
    s.restore(k + ".rx", &m_Rx, false);
    s.restore(k + ".tx", &m_Tx, false);
    s.restore(k + ".loop", &loop, false);
    s.restore(k + ".showTime", &showTime, false);
    s.restore(k + ".timeFormat", &format, 1);
    s.restore(k + ".start", &start, std::string());
    s.restore(k + ".current", &current, std::string());
    s.restore(k + ".stop", &stop, std::string());
    s.restore(k + ".base", &base, std::string());
    // The base time has to be in place before the load, which hands it to the provider. If it
    // cannot be read, the load falls back on the file's own.
    if (!base.empty()) {
        const pt::ptime t = fromIsoText(base);
        if (t.is_special())
            logf(LL_ERROR, "Error while restoring base time\n");
        else
            m_BaseTime = t;
    }
    if (!validateFileOpen(file))
        return;

    // All three are read before any is applied: a text that cannot be read
    // leaves every pointer where the load put it.
    const pt::ptime stopTime = stop.empty() ? pt::ptime() : fromIsoText(stop);
    const pt::ptime currentTime = current.empty() ? pt::ptime() : fromIsoText(current);
    const pt::ptime startTime = start.empty() ? pt::ptime() : fromIsoText(start);
    // An empty text counts as not stored and is no error; only a text that is present but
    // unreadable is.
    if ((!stop.empty() && stopTime.is_special()) || (!current.empty() && currentTime.is_special()) ||
        (!start.empty() && startTime.is_special())) {
        logf(LL_ERROR, "Error while restoring slider positions\n");
        message(wxT("Error while restoring slider positions"));
    } else {
        // The references point to the locals above and to the members, so writing to point changes
        // the window's own time.
        struct Step {
            const pt::ptime& value;
            pt::ptime& point;
            int field;
            uint8_t pointer;
            const char* failure;
        };
        const Step steps[] = {
            {stopTime, m_Stop, ID_TP_TEXT_STOP, 3, "deserialize: update stop Pointer failed\n"},
            {currentTime, m_Current, ID_TP_TEXT_CURRENT, 2, "deserialize: update current Pointer failed\n"},
            {startTime, m_Start, ID_TP_TEXT_START, 1, "deserialize: update start Pointer failed\n"},
        };
        for (const Step& step : steps) {
            if (step.value.is_special())
                continue;
            step.point = step.value;
            updateSliderTime(step.field);
            if (!m_RecordProvider->updatePointer(step.pointer))
                logf(LL_DEBUG, "%s", step.failure);
        }
    }

    // A stored format other than 0 and 1 continues as date and time.
    if (format != FORMAT_DATE_TIME && format != FORMAT_DURATION) {
        logf(LL_WARNING, "Error while restoring TimeFormat, using default\n");
        message(wxT("Error while restoring TimeFormat, using default"), wxT("Warning"));
        format = FORMAT_DATE_TIME;
    }
    m_TimeFormat = format;
    // Check does not send a menu event, so the handler is called directly with one made here to
    // apply lengths, status text and panels.
    wxCommandEvent event(wxEVT_MENU);
    if (format == FORMAT_DATE_TIME) {
        m_MenuItemDuration->Check(false);
        m_MenuItemDateTime->Check(true);
        m_MenuItemTimeBase->Enable(true);
        event.SetId(ID_TP_MENU_DATE_TIME);
    } else {
        m_MenuItemDuration->Check(true);
        m_MenuItemDateTime->Check(false);
        m_MenuItemTimeBase->Enable(false);
        event.SetId(ID_TP_MENU_DURATION);
    }
    toggleDisplayFormat(event);

    m_ButtonLoop->SetValue(loop);
    // Must come after toggleDisplayFormat, which sets this button back to m_ShowTime through
    // showDateTimePanel.
    m_ButtonExtended->SetValue(showTime);
    wxCommandEvent loopClick(wxEVT_BUTTON, ID_TP_BUTTON_LOOP);
    loopClick.SetEventObject(m_ButtonLoop);
    // The clicks are queued and handled after this method has returned; their handlers then read
    // the button values set above.
    GetEventHandler()->AddPendingEvent(loopClick);
    wxCommandEvent extendedClick(wxEVT_BUTTON, ID_TP_BUTTON_EXTENDED);
    extendedClick.SetEventObject(m_ButtonExtended);
    GetEventHandler()->AddPendingEvent(extendedClick);

    // The restored times were given to the task and provider above, but the thumbs still stand
    // where the load put them.
    m_Slider->SetSlider(2, secondsFromBegin(m_Stop));
    m_Slider->SetSlider(1, secondsFromBegin(m_Current));
    m_Slider->SetSlider(0, secondsFromBegin(m_Start));
}
