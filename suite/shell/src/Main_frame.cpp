/*
 * Runs the suite's main window: it opens and closes one CAN channel and connects it to the trace,
 * player, send and signal windows. Channel messages arrive in messageReceived, which turns replies
 * into text and stores it under a mutex; the counters timer later moves that text into the status
 * bar and the info list, so the widgets are touched only on the GUI thread. Trace notices from
 * other threads come over through CallAfter, and a lost interface through a queued menu event.
 * channelOpened registers the listener before it requests anything, and closeEverything takes
 * everything down in a fixed order, whether the user, a lost interface or the closing window asked
 * for it.
 */
#include "suite/shell/src/Main_frame.h"

#include "suite/shell/src/About_dlg.h"
#include "suite/shell/src/ExtendedSettings_dlg.h"
#include "suite/shell/src/Filter_frame.h"
#include "suite/kit/MessageDialog.h"
#include "suite/shell/src/OpenChan_dlg.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/trace/TracePlayer.h"
#include "suite/trace/Trace_frame.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include "ConfigFile.h"
#include "EditorFrame.h"

#include "kvxlib.h"

#include <wx/aui/auibook.h>
#include <wx/file.h>
#include <wx/gauge.h>
#include <wx/icon.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/splitter.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

using tarnix::logging::Logger;

namespace {

// Starts with a blank because it is joined directly onto the window titles.
const wxString kVersion = wxT(" v3.0.2");

// Formats up to four values into one line. The list is padded with zeros to four, so snprintf gets
// four arguments whatever the format uses; with {0x14, 0x1C} the last two are zeros that the
// format ignores. A fifth value would be dropped, and text beyond 159 characters is cut.
std::string hex(const char* format, std::initializer_list<unsigned> values)
{
    char buffer[160];
    std::vector<unsigned> v(values);
    v.resize(4, 0);
    std::snprintf(buffer, sizeof buffer, format, v[0], v[1], v[2], v[3]);
    return buffer;
}

} // namespace

// Unpacks an info reply: two header bytes, then text that need not be terminated. The length byte
// counts the header too, so a length of 10 gives 8 characters and a terminator at text[8], while
// 0, 1 and 2 all give an empty text.
KVX_INFO infoFromReply(const KVX_MSG& msg)
{
    KVX_INFO info{};
    info.source = msg.payload[0];
    info.kind = msg.payload[1];
    // The length byte comes from the interface: 0 or 1 would reach below the
    // two header bytes, above 64 beyond the record.
    const size_t length = std::min<size_t>(std::max<size_t>(msg.length, 2), KVX_PAYLOAD_SIZE) - 2;
    // Relies on info.text holding at least KVX_PAYLOAD_SIZE - 1 bytes: the longest text plus its
    // terminator.
    std::memcpy(info.text, msg.payload + 2, length);
    info.text[length] = 0;
    return info;
}

// Builds one list row such as "Driver Serial: 123" from source 2 and kind 2. An unknown source or
// kind gives an empty string, which the caller takes as nothing to show.
std::string infoText(const KVX_INFO& info)
{
    std::string out;
    switch (info.source) {
    case 1: out = "Interface"; break;
    case 2: out = "Driver"; break;
    case 3: out = "Library"; break;
    default: return {};
    }
    switch (info.kind) {
    case 1: out += " Version: "; break;
    case 2: out += " Serial: "; break;
    default: return {};
    }
    // The text must stay free of carriage returns, since on_TimerShowCounters splits the pending
    // text at them and one reply would become several rows. A line feed becomes a blank, so
    // "A\r\nB" ends up as "A B".
    for (const char* c = info.text; *c; ++c) {
        if (*c == '\n')
            out += ' ';
        else if (*c != '\r')
            out += *c;
    }
    return out;
}

// Lists the controller registers as rows separated by '\r', with none after the last row; kinds 1
// and 2 give four rows, kind 4 gives six. An unknown kind gives an empty string.
std::string canParamsText(const KVX_CAN_PARAMS& params)
{
    // The structure is read as plain bytes counted from contr_type, so the indexes below depend on
    // its layout: contr_type comes first and the registers follow without gaps. The highest index
    // used is 17, for kind 4. The same index means a different register for each kind.
    const unsigned char* b = &params.contr_type; // byte 0 the kind, then the registers
    switch (params.contr_type) {
    case 2:
        return hex("Mode Register: %02Xh Output Control: %02Xh\r", {b[1], b[12]}) +
               hex("Btr0: %02Xh Btr1: %02Xh\r", {b[10], b[11]}) +
               hex("Acceptance code: %02Xh %02Xh %02Xh %02Xh\r", {b[2], b[3], b[4], b[5]}) +
               hex("Acceptance mask: %02Xh %02Xh %02Xh %02Xh", {b[6], b[7], b[8], b[9]});
    case 1:
        return hex("Output Control: %02Xh\rBtr0: %02Xh Btr1: %02Xh\r", {b[5], b[3], b[4]}) +
               hex("Acceptance code: %02Xh\r", {b[1]}) + hex("Acceptance mask: %02Xh", {b[2]});
    case 4:
        return hex("Ctlr0: %02Xh Ctlr1: %02Xh\r", {b[3], b[4]}) + hex("Con0: %02Xh Con1: %02Xh\r", {b[1], b[2]}) +
               hex("Acceptance standard code: %02Xh %02Xh\r", {b[6], b[7]}) +
               hex("Acceptance standard mask: %02Xh %02Xh\r", {b[12], b[13]}) +
               hex("Acceptance extended code: %02Xh %02Xh %02Xh %02Xh\r", {b[8], b[9], b[10], b[11]}) +
               hex("Acceptance extended mask: %02Xh %02Xh %02Xh %02Xh", {b[14], b[15], b[16], b[17]});
    default: return {};
    }
}

// Bit 0x80 is bus-off and bit 0x40 the warning limit. So 0x00 reads "Bus-On (Error warning limit
// not reached)", 0x40 "Bus-On (Error warning limit reached)", 0x80 plain "Bus-Off", and 0xC0
// "Bus-Off (Error warning limit reached)". Other bits are ignored.
std::string canStateText(unsigned char state)
{
    const bool off = state & 0x80;
    const bool warning = state & 0x40;
    std::string out = off ? "Bus-Off" : "Bus-On";
    if (warning)
        out += " (Error warning limit reached)";
    else if (!off)
        out += " (Error warning limit not reached)";
    return out;
}

// Builds the window in its closed state. The log target is set up first, so that loggers created
// later already write to it, and the menu state is set after the permanent commands are bound.
Main_frame::Main_frame(wxWindow* parent)
    : main_frame(parent, wxID_ANY, _("Quorvane CANbus monitoring suite"), wxDefaultPosition, wxSize(800, 650),
                 wxDEFAULT_FRAME_STYLE),
      Logger("Main_frame"), m_channelManager(tarnix::channel::ChannelManager::getInstance()),
      m_countersTimer(this, 100), m_taskManager(tarnix::tasks::TimedTaskManager::getInstance())
{
    // Kept without the version, which is added when the title is set below.
    m_baseTitle = GetTitle();
    evtHandler = GetEventHandler();

    m_logFrame = new LogFrame(this, wxID_ANY, _("Logging Window"), wxDefaultPosition, wxDefaultSize,
                              wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    m_logFrame->CentreOnParent(wxBOTH);
    // The target stays the default target of the loggers built from now on
    // until the process ends, so it is never deleted; the window detaches it
    // when it goes.
    static std::vector<EventLogTarget*>* const targets = new std::vector<EventLogTarget*>();
    m_logTarget = new EventLogTarget(m_logFrame);
    // The list is static and never freed, so the targets stay reachable until the process ends,
    // even if the main window is built more than once.
    targets->push_back(m_logTarget);
    m_logFrame->setTarget(m_logTarget);
    Logger::setDefaultLoggingTarget(m_logTarget);
    // The Logger base of this object was built before the default target was set, so it has to be
    // given the target explicitly.
    setLoggingTarget(m_logTarget);

    // These commands stay bound for the life of the window, and handlers that need a channel test
    // m_channel themselves. Commands that come and go with the channel are bound in
    // changeMenubarState.
    Bind(wxEVT_MENU, &Main_frame::on_EditChannelsClicked, this, ID_MENU_EDIT_CHANNELS);
    Bind(wxEVT_MENU, &Main_frame::on_QuitProgramClicked, this, ID_MENU_QUIT);
    Bind(wxEVT_MENU, &Main_frame::on_displayLogWindowClicked, this, ID_MENU_LOG_WINDOW);
    Bind(wxEVT_MENU, &Main_frame::on_AboutClicked, this, ID_MENU_ABOUT);
    Bind(wxEVT_MENU, &Main_frame::on_FilterOptionsClicked, this, ID_MENU_GLOBAL_FILTER);
    Bind(wxEVT_MENU, &Main_frame::on_EnableFilterClicked, this, ID_MENU_ENABLE_GLOBAL_FILTER);
    Bind(wxEVT_MENU, &Main_frame::on_SignalViewClicked, this, ID_MENU_SIGNAL_VIEW);
    Bind(wxEVT_SPLITTER_UNSPLIT, &Main_frame::on_SignalViewDoubleClicked, this, ID_MAIN_SPLITTER_MESSAGE_LIST);
    Bind(wxEVT_MENU, &Main_frame::on_EnableReceivingClicked, this, ID_MENU_ENABLE_RECEIVING);
    Bind(wxEVT_MENU, &Main_frame::on_InquireInterfaceVersionClicked, this, ID_MENU_INTERFACE_VERSION);
    Bind(wxEVT_MENU, &Main_frame::on_InquireInterfaceSerialClicked, this, ID_MENU_INTERFACE_SERIAL);
    Bind(wxEVT_MENU, &Main_frame::on_InquireCANStateClicked, this, ID_MENU_CAN_STATE);
    Bind(wxEVT_MENU, &Main_frame::on_InquireCANParamsClicked, this, ID_MENU_CAN_PARAMS);
    Bind(wxEVT_MENU, &Main_frame::on_InquireDriverVersionClicked, this, ID_MENU_DRIVER_VERSION);
    Bind(wxEVT_MENU, &Main_frame::on_InquireDriverSerialClicked, this, ID_MENU_DRIVER_SERIAL);
    Bind(wxEVT_MENU, &Main_frame::on_InquireKVXLibraryVersionClicked, this, ID_MENU_LIBRARY_VERSION);
    Bind(wxEVT_MENU, &Main_frame::on_ConfigureTraceClicked, this, ID_MENU_CONFIGURE_TRACE);
    Bind(wxEVT_MENU, &Main_frame::on_StopTraceClicked, this, ID_MENU_DEACTIVATE_TRACE);
    Bind(wxEVT_MENU, &Main_frame::on_StartTraceClicked, this, ID_MENU_REACTIVATE_TRACE);
    Bind(wxEVT_MENU, &Main_frame::on_TracePlayerClicked, this, ID_MENU_REPLAY_TRACE);
    Bind(TRACE_SETTINGS_OK, &Main_frame::on_TraceOk, this);
    Bind(TRACE_PLAYER_DESTROYED, &Main_frame::on_TracePlayerDestroyed, this);
    // The id must match the one given to m_countersTimer in the initializer list.
    Bind(wxEVT_TIMER, &Main_frame::on_TimerShowCounters, this, 100);
    Bind(wxEVT_CLOSE_WINDOW, &Main_frame::on_CloseEvent, this);
    Bind(wxEVT_MENU, &Main_frame::on_LoadProjectfileClicked, this, ID_MENU_LOAD_PROJECT_FILE);
    Bind(wxEVT_MENU, &Main_frame::on_LoadLastConfigClicked, this, ID_MENU_LOAD_LAST_PROJECT);
    Bind(wxEVT_MENU, &Main_frame::on_SaveProjectClicked, this, ID_MENU_SAVE_PROJECT);
    bindViewCommands();
    bindSignalCommands();

    // Also binds the open command for the first time; the Unbind calls of the closed branch find
    // nothing yet and simply return false.
    changeMenubarState(false);

    m_textChannel->Disable();
    m_textBaudrate->Disable();
    m_menuItemDisplayMessages->Check(true);
    m_menuItemEnableGlobalFilter->Check(true);
    m_menuItemEnableReceiving->Check(true);
    m_menuItemHexadecimal->Check(true);

    m_listInfo->InsertColumn(0, wxEmptyString, wxLIST_FORMAT_LEFT, 300);
    SetTitle(m_baseTitle + kVersion);
    m_nextInfoRow = 0;
    m_infoText.clear();

    // Unsplit only hides the signal panel, so on_SignalViewClicked can split it in again later.
    m_SplitterMessageList->Unsplit(m_panelSignals);
    keepBackgroundsOutOfViewRepaints();
    get_kvx_conf_ini_pathA();
    SetIcon(wxIcon(Tessaloop_xpm));
}

Main_frame::~Main_frame()
{
    // Stopped first, so that no tick reaches a window that is already half taken down.
    m_countersTimer.Stop();
    removePageRepaintFilters();
    // The close handler closes the channel first; a window deleted otherwise
    // must at least not be called by the channel's threads any more.
    if (m_channel)
        m_channel->unregisterListener(this);
    // Cleared only while it still refers to this window, so that a handler set by someone else is
    // left alone.
    if (evtHandler == GetEventHandler())
        evtHandler = nullptr;
}

// ---------------------------------------------------------------- menu state

void Main_frame::setTraceItems(bool reactivate, bool deactivate)
{
    m_menuItemReactivateTrace->Enable(reactivate);
    m_menuItemDeactivateTrace->Enable(deactivate);
}

// Switches menus and commands between channel open and channel closed. Exactly one of the open and
// close commands is bound afterwards, so a queued close event finds its handler only while the
// channel counts as open.
void Main_frame::changeMenubarState(bool open)
{
    // The menus are looked up by their English labels, and a label that is not found is skipped.
    for (const char* label : {"Trace", "View", "Messages", "Signals", "Controls", "Extras"}) {
        const int index = m_menubar->FindMenu(wxString::FromAscii(label));
        if (index != wxNOT_FOUND)
            m_menubar->EnableTop(index, open);
    }

    // Bind and Unbind must go to the same handler, or the Unbind calls would not find what was
    // bound earlier.
    wxEvtHandler* handler = evtHandler ? evtHandler : GetEventHandler();
    if (open) {
        handler->Bind(wxEVT_MENU, &Main_frame::on_ResetCounterClicked, this, ID_MENU_RESET_COUNTER);
        handler->Bind(wxEVT_MENU, &Main_frame::on_reinitControllerClicked, this, ID_MENU_REINIT_CONTROLLER);
        handler->Bind(wxEVT_MENU, &Main_frame::on_changeCANParamsClicked, this, ID_MENU_CHANGE_CAN_PARAMS);
        // At most once each, however often the open state is set.
        handler->Unbind(wxEVT_MENU, &Main_frame::on_AddViewClicked, this, ID_MENU_ADD_VIEW);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_ClearViewClicked, this, ID_MENU_CLEAR_VIEW);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_SendMessageClicked, this, ID_MENU_SEND_MESSAGE);
        handler->Bind(wxEVT_MENU, &Main_frame::on_SendMessageClicked, this, ID_MENU_SEND_MESSAGE);
        handler->Bind(wxEVT_MENU, &Main_frame::on_AddViewClicked, this, ID_MENU_ADD_VIEW);
        handler->Bind(wxEVT_MENU, &Main_frame::on_ClearViewClicked, this, ID_MENU_CLEAR_VIEW);
    } else {
        handler->Unbind(wxEVT_MENU, &Main_frame::on_ResetCounterClicked, this, ID_MENU_RESET_COUNTER);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_reinitControllerClicked, this, ID_MENU_REINIT_CONTROLLER);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_changeCANParamsClicked, this, ID_MENU_CHANGE_CAN_PARAMS);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_AddViewClicked, this, ID_MENU_ADD_VIEW);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_ClearViewClicked, this, ID_MENU_CLEAR_VIEW);
        handler->Unbind(wxEVT_MENU, &Main_frame::on_SendMessageClicked, this, ID_MENU_SEND_MESSAGE);
    }

    // Both items start disabled in either state, because there is no armed trace until on_TraceOk
    // has run.
    setTraceItems(false, false);
    m_menuItemConfigureTrace->Enable(true);
    m_menuItemEditLayout->Enable(false);
    m_menuItemShowLayout->Enable(false);
    m_menuItemSendGeneratable->Enable(false);

    // Connected at most once each: an open while open (or a close while
    // closed) leaves the commands as they are.
    handler->Unbind(wxEVT_MENU, &Main_frame::on_CloseChannelClicked, this, ID_MENU_CLOSE_CHANNEL);
    handler->Unbind(wxEVT_MENU, &Main_frame::on_OpenChannelClicked, this, ID_MENU_OPEN_CHANNEL);
    if (open)
        handler->Bind(wxEVT_MENU, &Main_frame::on_CloseChannelClicked, this, ID_MENU_CLOSE_CHANNEL);
    else
        handler->Bind(wxEVT_MENU, &Main_frame::on_OpenChannelClicked, this, ID_MENU_OPEN_CHANNEL);
    for (wxMenuItem* item :
         {m_menuItemOpenChannel, m_menuItemLoadProjectFile, m_menuItemLoadLastProject, m_menuItemEditChannels})
        item->Enable(!open);
    for (wxMenuItem* item : {m_menuItemCloseChannel, m_menuItemSaveProject})
        item->Enable(open);
}

// ---------------------------------------------------------------- channel life

void Main_frame::on_OpenChannelClicked(wxCommandEvent&)
{
    // Filled in by the dialog through the pointer. The inner block destroys the dialog before the
    // channel is set up.
    std::string name;
    {
        OpenChan_dlg dialog(this, &name, m_channelManager, &m_sections);
        dialog.initialize(globalSerializer, "");
        dialog.ShowModal();
    }
    // An empty name means no channel was chosen. The lookup also fills m_channel, which is why
    // channelOpened normally finds it already set.
    if (name.empty() || !m_channelManager->getChannelByName(name, &m_channel) || !m_channel)
        return;
    channelOpened(name);
    restoreSettings("", globalSerializer);
    saveProjectSettings();
}

// Connects the window to the channel. It can also be called with just a name, in which case it
// looks the channel up itself, and it does nothing when there is none.
void Main_frame::channelOpened(std::string name)
{
    if (!m_channel)
        m_channelManager->getChannelByName(name, &m_channel);
    if (!m_channel)
        return;
    m_statusBar->SetStatusText(_("Channel opened"), 0);
    m_notebookViews->Enable();
    // Must come before the requests below: their replies arrive as messages, and an unregistered
    // window would miss them.
    m_channel->registerListener(this);
    m_busload = std::make_unique<tarnix::listeners::BusloadListener>(m_channel);
    m_messageCount = std::make_unique<tarnix::listeners::MessageCountListener>(m_channel);
    // Twice a second. This tick is also what brings stored replies and the bus state onto the
    // screen.
    m_countersTimer.Start(500);
    m_textBaudrate->SetValue(wxString::Format(wxT("%.2f"), m_channel->getBaudrate()));
    m_textChannel->SetValue(fromNarrow(name));

    const int h = m_channel->getHandle();
    // The last two arguments are source and kind as infoText reads them: source 1 is the interface
    // and 2 the driver, kind 1 the version and 2 the serial.
    KVX_RequestInfo(h, 0, 1, 1);
    KVX_RequestInfo(h, 0, 1, 2);
    KVX_RequestCANState(h, 0);
    KVX_RequestCANParams(h, 0);
    KVX_RequestInfo(h, 0, 2, 1);
    KVX_RequestInfo(h, 0, 2, 2);

    SetTitle(_("Quorvane CANbus monitoring suite - ") + kVersion + wxT(" - ") + fromNarrow(name) + _(" opened"));
    // Arms close_channel_on_disconnect again, which acts once per opened channel.
    m_interfaceGone = false;
}

// Serves both the menu item and the event queued when the interface is lost; m_interfaceGone tells
// them apart, and only the second case shows the box.
void Main_frame::on_CloseChannelClicked(wxCommandEvent&)
{
    if (m_interfaceGone) {
        wxMessageDialog box(this, _("Connected interface disappered.\r\nChannel has been closed."), _("Channel closed"),
                            wxOK | wxICON_INFORMATION);
        box.ShowModal();
    }
    closeEverything();
}

// Takes down everything that depends on the channel, in order: save, windows, views, channel,
// counters, signals, stored texts, menus. It also runs with no channel open, when the main window
// is closed, so the steps that need an object test for it first.
void Main_frame::closeEverything()
{
    // Saving comes first because the steps below destroy the windows and views. It is skipped when
    // the interface has gone.
    if (!m_interfaceGone)
        saveProjectSettings();
    m_textBaudrate->SetValue(wxEmptyString);
    m_textChannel->SetValue(wxEmptyString);
    m_statusBar->SetStatusText(wxEmptyString, 1);
    dropSignalWindows();
    if (m_player) {
        m_player->Destroy();
        m_player = nullptr;
    }
    m_notebookViews->Disable();

    // Stops every page except the last. Writing page + 1 on the left keeps an empty notebook from
    // wrapping below zero: with no pages 1 < 0 fails at once, with three pages 0 and 1 are
    // stopped.
    if (m_channel)
        for (size_t page = 0; page + 1 < m_notebookViews->GetPageCount(); ++page)
            stopView(page);
    if (m_traceFrame) {
        // The listener was obtained from the trace window, so the pointer is dropped before that
        // window goes.
        m_traceListener = nullptr;
        m_traceFrame->Destroy();
        m_traceFrame = nullptr;
    }
    if (m_sendFrame) {
        // Deleted at the next idle pass, after the channel has stopped: a
        // send still running then ends by itself.
        m_sendFrame->Destroy();
        m_sendFrame = nullptr;
    }
    if (m_channel) {
        // Unregistering comes first, so no more messages are delivered here while the channel
        // stops. The manager needs the device name, so the shared pointer is released last.
        m_channel->unregisterListener(this);
        m_channel->stop();
        m_channelManager->close(m_channel->getDevice());
        m_channel.reset();
    }
    m_busload.reset();
    m_messageCount.reset();
    m_countersTimer.Stop();
    detachSignalViews();
    {
        // m_channel is already empty here, so a getSignalManager call after this block returns
        // null and does not build a new manager on the closed channel.
        std::lock_guard<std::mutex> lock(m_signalManagerMutex);
        if (m_signalManager) {
            m_signalManager->clear();
            m_signalManager.reset();
        }
    }
    {
        // Without this the next channel would show the old bus state until its first reply.
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_stateText.clear();
    }
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        m_infoText.clear();
    }
    changeMenubarState(false);
    // Keeps the next showTraceHold from seeing the end of a hold and putting the older status text
    // back over "Channel closed".
    m_traceHeld = false;
    m_statusBar->SetStatusText(_("Channel closed"), 0);
    m_listInfo->DeleteAllItems();
    // Must go back to 0 together with the emptied list, since it is the insert position of the
    // next row.
    m_nextInfoRow = 0;
    SetTitle(_("Quorvane CANbus monitoring suite - ") + kVersion);
}

// Creates the window on first use and keeps it until closeEverything, so its settings survive
// being hidden. Callers make sure there is a channel.
void Main_frame::makeTraceFrame()
{
    if (!m_traceFrame)
        m_traceFrame = new Trace_frame(this, m_channel, GetEventHandler());
}

void Main_frame::makePlayer()
{
    if (!m_player)
        m_player = new TracePlayer(this, m_channel, wxID_ANY, wxT("TracePlayer"), wxDefaultPosition, wxDefaultSize,
                                   wxDEFAULT_FRAME_STYLE, wxT("frame"));
}

void Main_frame::on_ConfigureTraceClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    makeTraceFrame();
    m_traceFrame->Show();
    m_traceFrame->Raise();
}

void Main_frame::on_TracePlayerClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    makePlayer();
    m_player->Show();
    m_player->Raise();
}

// The player may go by itself; forgetting the pointer lets the next click build a new one and
// keeps closeEverything from destroying it twice.
void Main_frame::on_TracePlayerDestroyed(wxCommandEvent&) { m_player = nullptr; }

// Takes over the settings confirmed in the trace window. The listener is fetched again each time,
// because the window may have replaced it when it armed.
void Main_frame::on_TraceOk(wxCommandEvent&)
{
    // This member only sets the menu items; it does not stop a running trace.
    stopTracing();
    m_traceListener = m_traceFrame ? m_traceFrame->getTriggeredTraceListener() : nullptr;
    if (m_traceListener)
        m_traceListener->registerListener(this);
    setTraceItems(false, true);
    // Without a start trigger the trace starts right here; with one it waits for the trigger. A
    // non-null listener implies that m_traceFrame exists, so it can be used without another test.
    if (m_traceListener && !(m_traceFrame->getState() & Trace_frame::START_TRIGGER)) {
        if (!m_traceListener->startTracing(nullptr, tarnix::listeners::LS_START)) {
            // The trace window checked the file when it armed; it may have
            // gone since, or refuse its header (a full disk). Say so, and
            // give the window back to choose again.
            setTraceItems(true, false);
            // An empty reason stands for a file that could not be opened; otherwise the reason is
            // shown as part of a write error.
            const std::string reason = m_traceListener->failure();
            MESSAGE_DIALOG(this,
                           reason.empty() ? _("Error the trace file cannot be opened. Choose another file.")
                                          : _("Error the trace file cannot be written: ") + wxString::FromUTF8(reason) +
                                                _(". Choose another file."),
                           _("Error"), wxOK | wxICON_ERROR);
            m_traceFrame->Show();
            m_traceFrame->Raise();
            return;
        }
        logf(LL_NORMAL, "%s", _("Manual start, no start trigger\n").utf8_string().c_str());
    }
}

void Main_frame::on_StartTraceClicked(wxCommandEvent&)
{
    if (m_traceListener) {
        m_traceListener->startTracing(nullptr, tarnix::listeners::LS_START);
        logf(LL_NORMAL, "%s", _("Reactivated trace triggers.\n").utf8_string().c_str());
    }
    setTraceItems(false, true);
}

// Stops by hand and offers reactivation, whatever mode the trace has, unlike stopTracing, which
// looks at single mode.
void Main_frame::on_StopTraceClicked(wxCommandEvent&)
{
    if (m_traceListener) {
        m_traceListener->stopTracing(nullptr, tarnix::listeners::LS_STOP);
        logf(LL_NORMAL, "%s", _("Deactivate trace triggers.\n").utf8_string().c_str());
    }
    setTraceItems(true, false);
}

void Main_frame::on_SendMessageClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    // The window is built once per channel and then only shown again, so its contents last until
    // the channel closes.
    if (!m_sendFrame) {
        m_sendFrame = new SendMessage_frame(this, m_channel);
        m_sendFrame->Centre(wxBOTH);
    }
    m_sendFrame->Show();
    m_sendFrame->Raise();
}

// Creates the manager on first request, under the lock so that two threads cannot create two.
// Returns null when there is neither a manager nor a channel. The returned shared pointer keeps
// the manager alive even if the channel is closed meanwhile.
boost::shared_ptr<tarnix::signals::SignalManager> Main_frame::getSignalManager()
{
    std::lock_guard<std::mutex> lock(m_signalManagerMutex);
    if (!m_signalManager && m_channel)
        m_signalManager = tarnix::signals::SignalManager::Create(m_channel);
    return m_signalManager;
}

void Main_frame::on_EditChannelsClicked(wxCommandEvent& event)
{
    const wxString path = fromNarrow(get_kvx_conf_ini_pathA());
    if (!path.empty() && wxFile::Access(path, wxFile::read_write)) {
        // Allocated with new because it outlives this method; as a top-level window it deletes
        // itself once it is destroyed.
        auto* editor = new EditorFrame(this, _("KVX-Conf Editor"), 100, 100, 600, 400, path, event.GetExtraLong() == 1);
        editor->Show();
        editor->Raise();
        editor->MakeModal(true);
        return;
    }
    wxMessageDialog box(
        this, _("Your configuration file is not writeable!\n") + _("Please allow write access on: \n\t") + path,
        _("Information"), wxOK | wxICON_INFORMATION);
    box.ShowModal();
}

void Main_frame::on_displayLogWindowClicked(wxCommandEvent&)
{
    m_logFrame->Show();
    m_logFrame->Raise();
}

// ---------------------------------------------------------------- program, filters, help

void Main_frame::on_QuitProgramClicked(wxCommandEvent&) { Close(false); }

// Asks only when the close can be vetoed, as it can after the Quit command's Close(false). A
// forced close goes through without a question.
void Main_frame::on_CloseEvent(wxCloseEvent& event)
{
    if (event.CanVeto() && MESSAGE_DIALOG(this, _("Exit Quorvane CANbus monitoring suite?"), _("Info"),
                                          wxYES_NO | wxICON_QUESTION) != wxID_YES) {
        event.Veto();
        return;
    }
    // Must come before Destroy, so that the channel is stopped while this window still exists.
    closeEverything();
    Destroy();
}

void Main_frame::on_AboutClicked(wxCommandEvent&)
{
    About_dlg dialog(this);
    dialog.ShowModal();
}

void Main_frame::on_FilterOptionsClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    // The unique_ptr owns the condition handed out by the channel. It is declared before the
    // dialog, so it outlives the dialog that uses the raw pointer.
    std::unique_ptr<tarnix::conditions::ConditionOperand> current(m_channel->getCondition());
    Filter_frame dialog(this, current.get());
    if (dialog.ShowModal() == wxID_OK)
        m_channel->setCondition(dialog.getCondition());
}

void Main_frame::on_EnableFilterClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    const bool on = m_menuItemEnableGlobalFilter->IsChecked();
    m_channel->enableFilter(on);
    // The text is used as a format, so a translation must keep exactly one %s; it receives "" or
    // "de".
    logf(LL_NORMAL, _("Global filters %sactivated.\n").utf8_string().c_str(), on ? "" : "de");
}

void Main_frame::on_SignalViewClicked(wxCommandEvent&)
{
    // The item has already toggled when the event arrives, so its check mark is the wanted state.
    // The negative sash position is measured from the right edge and gives the signal panel 220
    // pixels.
    if (m_menuItemSignalView->IsChecked()) {
        if (!m_SplitterMessageList->IsSplit())
            m_SplitterMessageList->SplitVertically(m_panelViews, m_panelSignals, -220);
    } else if (m_SplitterMessageList->IsSplit()) {
        m_SplitterMessageList->Unsplit(m_panelSignals);
    }
}

// The user closed the panel at the splitter itself, so only the check mark has to follow. Skip
// lets the event continue to other handlers.
void Main_frame::on_SignalViewDoubleClicked(wxSplitterEvent& event)
{
    m_menuItemSignalView->Check(false);
    event.Skip();
}

// Called by the trace listener, possibly from another thread; menu items may be changed only on
// the GUI thread, so the work is then queued.
void Main_frame::startTracing()
{
    if (wxIsMainThread())
        setTraceItems(false, true);
    else
        CallAfter([this] { setTraceItems(false, true); });
}

void Main_frame::traceFailed(const std::string& reason)
{
    // The reason is captured by value, because the lambda runs after this method has returned and
    // the caller's string may be gone. It is queued even on the main thread, so the modal box
    // never holds up the caller.
    auto apply = [this, reason] {
        setTraceItems(true, false);
        const wxString text = _("Error the trace file cannot be written: ") + wxString::FromUTF8(reason);
        // The field is short: the reason alone, the box says the rest.
        m_statusBar->SetStatusText(_("Trace stopped: ") + wxString::FromUTF8(reason), 0);
        logf(LL_ERROR, "%s\n", text.utf8_string().c_str());
        MESSAGE_DIALOG(this, text, _("Error"), wxOK | wxICON_ERROR);
    };
    // Heard on the thread that wrote.
    CallAfter(apply);
}

void Main_frame::stopTracing()
{
    // A single-mode trace waits to be reactivated; any other re-arms itself.
    auto apply = [this] {
        // Read inside the lambda, so that m_traceFrame is looked at only on the GUI thread. Single
        // mode enables reactivate and disables deactivate; any other mode does the opposite.
        const bool single = m_traceFrame && (m_traceFrame->getState() & Trace_frame::SINGLE_MODE);
        setTraceItems(single, !single);
    };
    if (wxIsMainThread())
        apply();
    else
        CallAfter(apply);
}

// ---------------------------------------------------------------- counters and controller information

void Main_frame::messageReceived(const KVX_MSG* msg)
{
    // Runs on the channel's threads, so no branch may touch a widget: texts are stored for the
    // timer and a close is queued.
    switch (msg->type) {
    case KVX_MT_CAN_STATE: can_process_canstate(msg->payload[0]); break;
    case KVX_MT_INFO: {
        const KVX_INFO info = infoFromReply(*msg);
        can_process_info_msg(&info);
        break;
    }
    case 24: close_channel_on_disconnect(); break;
    case KVX_MT_CAN_PARAMS: {
        KVX_CAN_PARAMS params;
        // Copied because the payload is a plain byte array that need not be aligned for the
        // structure. The structure must not be larger than the payload.
        std::memcpy(&params, msg->payload, sizeof params);
        can_process_can_prms(&params);
        break;
    }
    default: break;
    }
}

// Queues text for the info list, with '\r' between entries: "A" and then "B" wait as "A\rB" and
// become two rows at the next tick.
void Main_frame::appendInfo(const wxString& text)
{
    std::lock_guard<std::mutex> lock(m_infoMutex);
    if (!m_infoText.empty())
        m_infoText += wxT("\r");
    m_infoText += text;
}

void Main_frame::can_process_info_msg(const KVX_INFO* info)
{
    const std::string text = infoText(*info);
    if (!text.empty())
        appendInfo(fromNarrow(text));
}

void Main_frame::can_process_can_prms(const KVX_CAN_PARAMS* params) { appendInfo(fromNarrow(canParamsText(*params))); }

void Main_frame::can_process_canstate(unsigned char state)
{
    // Only the latest state is kept; unlike the info texts, an older one is overwritten.
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_stateText = fromNarrow(canStateText(state));
}

// Queues the close command instead of closing directly, since closing stops the channel and
// destroys windows, which belongs on the GUI thread.
void Main_frame::close_channel_on_disconnect()
{
    // exchange returns the previous value, so repeated notices queue a single close and a single
    // message box.
    if (m_interfaceGone.exchange(true))
        return;
    auto* close = new wxCommandEvent(wxEVT_MENU, ID_MENU_CLOSE_CHANNEL);
    // QueueEvent may be called from any thread and takes ownership of the event, so it is not
    // deleted here.
    close->SetEventObject(this);
    (evtHandler ? evtHandler : GetEventHandler())->QueueEvent(close);
}

// Acts only when the hold begins or ends: the status text is saved at the beginning and put back
// at the end, and the ticks between leave it alone.
void Main_frame::showTraceHold()
{
    // The trace window's own listener: the one held since the last notice may
    // already be gone when the window re-armed.
    tarnix::listeners::TriggeredTraceListener* trace =
        m_traceFrame ? m_traceFrame->getTriggeredTraceListener() : nullptr;
    const bool held = trace && trace->isHeldBack();
    if (held == m_traceHeld)
        return;
    m_traceHeld = held;
    if (held) {
        m_statusBeforeHold = m_statusBar->GetStatusText(0);
        m_statusBar->SetStatusText(_("Trace held back: its file is loaded in the trace player"), 0);
    } else {
        m_statusBar->SetStatusText(m_statusBeforeHold, 0);
    }
}

void Main_frame::on_TimerShowCounters(wxTimerEvent&)
{
    showTraceHold();
    if (!m_busload || !m_messageCount)
        return;
    const double busload = m_busload->getBusload();
    const int perSecond = m_messageCount->getMessagesPerSeconds();
    m_staticMsgPerSecond->SetLabel(wxString::Format(wxT("%d"), perSecond));
    // The gauge takes whole numbers, so 37.9 moves it to 37 while the label shows 37.90%.
    m_gaugeBusload->SetValue(static_cast<int>(busload));
    m_staticBusload->SetLabel(wxString::Format(_("Busload %.2f%%"), busload));
    m_staticSent->SetLabel(wxString::Format(wxT("%d"), static_cast<int>(m_messageCount->getSentCount())));
    m_staticReceived->SetLabel(wxString::Format(wxT("%d"), static_cast<int>(m_messageCount->getReceivedCount())));
    m_staticBusErrors->SetLabel(wxString::Format(wxT("%d"), static_cast<int>(m_messageCount->getBusErrorCount())));
    m_staticTxErrors->SetLabel(wxString::Format(wxT("%d"), static_cast<int>(m_messageCount->getTxErrorCount())));
    m_staticLost->SetLabel(wxString::Format(wxT("%d"), static_cast<int>(m_messageCount->getOverrunCount())));
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_statusBar->SetStatusText(m_stateText, 1);
    }
    // Swapped out under the lock, so each text is shown once and the channel's threads do not wait
    // while the list is filled.
    wxString pending;
    {
        std::lock_guard<std::mutex> lock(m_infoMutex);
        pending.swap(m_infoText);
    }
    if (pending.empty())
        return;
    // The 0 turns off wxSplit's escape character, so a backslash in a text stays as it is.
    const wxArrayString parts = wxSplit(pending, wxT('\r'), 0);
    for (const wxString& part : parts) {
        // Keeps the list to one visible page by dropping the oldest row. With 10 rows per page and
        // 10 present, row 0 goes, the insert position falls from 10 to 9, and after the insert it
        // is 10 again. A page size below 1 drops nothing.
        const int page = m_listInfo->GetCountPerPage();
        if (page >= 1 && m_listInfo->GetItemCount() >= page) {
            m_listInfo->DeleteItem(0);
            m_nextInfoRow = std::max(0, m_nextInfoRow - 1);
        }
        m_listInfo->InsertItem(m_nextInfoRow, part);
        ++m_nextInfoRow;
    }
}

void Main_frame::on_EnableReceivingClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    const bool on = m_menuItemEnableReceiving->IsChecked();
    m_channel->enableReceiving(on);
    logf(LL_NORMAL, _("Receiving of messages is %s.\n").utf8_string().c_str(), on ? "enabled" : "disabled");
}

void Main_frame::on_ResetCounterClicked(wxCommandEvent&)
{
    if (m_busload)
        m_busload->reset();
    if (m_messageCount)
        m_messageCount->reset();
}

void Main_frame::on_reinitControllerClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    m_channel->canInit();
    // Asks for the state afresh, so that the status bar shows the controller after the restart;
    // the answer comes through messageReceived.
    KVX_RequestCANState(m_channel->getHandle(), 0);
    logf(LL_NORMAL, _("Reinit controller on Channel: %s\n").utf8_string().c_str(), m_channel->getDevice().c_str());
}

void Main_frame::on_changeCANParamsClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    KVX_INIT_PARAMS params{};
    // Preloads the dialog with the current values; the same structure then receives the edited
    // ones.
    m_channel->getInitParams(&params);
    ExtendedSettings_dlg dialog(this, &params);
    // The order matters: the parameters reach the channel only after the dialog was accepted and
    // gave a valid result, and the baud rate is shown again only if the channel took them.
    if (dialog.ShowModal() != 0 && dialog.getResult(&params) && m_channel->setInitParams(&params) >= 0)
        m_textBaudrate->SetValue(wxString::Format(wxT("%.2f"), m_channel->getBaudrate()));
}

void Main_frame::on_InquireInterfaceVersionClicked(wxCommandEvent&)
{
    // Only sends the request; the answer arrives later as a message and appears in the info list
    // at a timer tick. The other inquiries that use a KVX_Request call work the same way.
    if (m_channel)
        KVX_RequestInfo(m_channel->getHandle(), 0, 1, 1);
}

void Main_frame::on_InquireInterfaceSerialClicked(wxCommandEvent&)
{
    if (m_channel)
        KVX_RequestInfo(m_channel->getHandle(), 0, 1, 2);
}

void Main_frame::on_InquireCANStateClicked(wxCommandEvent&)
{
    if (m_channel)
        KVX_RequestCANState(m_channel->getHandle(), 0);
}

void Main_frame::on_InquireCANParamsClicked(wxCommandEvent&)
{
    if (m_channel)
        KVX_RequestCANParams(m_channel->getHandle(), 0);
}

void Main_frame::on_InquireDriverVersionClicked(wxCommandEvent&)
{
    if (m_channel)
        KVX_RequestInfo(m_channel->getHandle(), 0, 2, 1);
}

void Main_frame::on_InquireDriverSerialClicked(wxCommandEvent&)
{
    if (m_channel)
        KVX_RequestInfo(m_channel->getHandle(), 0, 2, 2);
}

void Main_frame::on_InquireKVXLibraryVersionClicked(wxCommandEvent&)
{
    if (!m_channel)
        return;
    // Unlike the requests above, this call returns the text at once, so no message follows. A null
    // result is shown as an empty version, and the row still waits for the next timer tick.
    const char* version = KVX_GetInfo(m_channel->getHandle(), 3, 1);
    appendInfo(_("Library.Version: ") + fromNarrow(version ? version : ""));
}
