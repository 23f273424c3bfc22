// The suite's main window: the owner of the one open channel, its counters
// and controller information, and the hub of the suite's windows.
#pragma once

#include "suite/shell/src/LogFrame.h"
#include "suite/shell/src/SectionMap.h"
#include "suite/forms/TessaloopBaseGui.h"
#include "suite/views/ViewMsgListCtrl.h"

#include "SingletonAccessor.h"
#include "channel/ChannelManager.h"
#include "listeners/BusloadListener.h"
#include "listeners/ChannelListener.h"
#include "listeners/MessageCountListener.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/SignalManager.h"
#include "tasks/TimedTaskManager.h"
#include "trace/TriggeredTraceListener.h"

#include <boost/shared_ptr.hpp>
#include <wx/aui/auibook.h>
#include <wx/timer.h>

#include <atomic>
#include <memory>
#include <utility>
#include <vector>
#include <mutex>
#include <string>

// An information reply: source (1 interface, 2 driver, 3 library), kind (1
// version, 2 serial number) and the text, always terminated.
struct KVX_INFO {
    unsigned char source;
    unsigned char kind;
    char text[KVX_PAYLOAD_SIZE - 1];
};

// A CAN-parameter reply: the controller kind, then its register bytes.
struct KVX_CAN_PARAMS {
    unsigned char contr_type;
    unsigned char regs[KVX_PAYLOAD_SIZE - 1];
};

// The information record of a type-18 reply: at most the payload after the
// two header bytes is copied, whatever the length byte says (a length of 0 or
// 1 gives an empty text), and the text is terminated.
KVX_INFO infoFromReply(const KVX_MSG& msg);
// The texts the main window shows for replies; empty when nothing is shown.
std::string infoText(const KVX_INFO& info);
std::string canParamsText(const KVX_CAN_PARAMS& params);
std::string canStateText(unsigned char state);

struct MPF_SCRIPT;
class SendMessage_frame;
class Trace_frame;
class TracePlayer;
namespace tarnix::suite::modules::signals {
class SignalLayouter_dialog;
class SignalsDialog;
} // namespace tarnix::suite::modules::signals

// Posted by the main window to itself when a layout is to be loaded from the
// signal file named by the event's string.
wxDECLARE_EVENT(SIGNAL_LOAD_LAYOUT, wxCommandEvent);

class Main_frame : public main_frame,
                   public ViewHost,
                   public tarnix::listeners::ChannelListener,
                   public tarnix::listeners::ITriggeredTraceListenerListener,
                   public tarnix::serializer::ISerializable,
                   public tarnix::logging::Logger {
public:
    explicit Main_frame(wxWindow* parent);
    ~Main_frame() override;

    // Channel listener, on the channel's receive thread.
    void messageReceived(const KVX_MSG* msg) override;
    // Triggered-trace callbacks, on any thread.
    void startTracing() override;
    void stopTracing() override;
    // The trace stopped on a write its file refused: the box with the reason,
    // the status bar, and the menu offers Reactivate.
    void traceFailed(const std::string& reason) override;
    // The project keys of the main window.
    void serialize(std::string path, tarnix::serializer::Serializer& serializer) override;
    void deserialize(std::string path, tarnix::serializer::Serializer& serializer) override;

    // The name of the signal-database message of a frame (channel threads).
    std::string symbolName(unsigned int identifier, unsigned char length) override;

    // Projects.
    void saveConfiguration(std::string file);
    void saveProjectSettings();
    void restoreSettings(std::string prefix, tarnix::serializer::Serializer& serializer);
    bool loadPXQSettings(std::string file);
    // A project file is read and applied with a channel, applied without one,
    // or not read at all (missing, truncated, not a document): then nothing
    // of it was applied.
    enum class ProjectLoad { LOADED, NO_CHANNEL, NOT_READ };
    ProjectLoad loadProject(const std::string& file);
    void reportProjectLoad(ProjectLoad result, const wxString& file);
    void loadProjectFile(const wxString& file);
    // "Load projectfile..." after its file chooser.
    void loadChosenProject(const wxString& file);
    void loadLastProjectFile();
    bool setConfiguration(MPF_SCRIPT* script);
    // The last-project folder: the user's configuration folder and ".ostrevitor".
    static std::string lastProjectFolder();
    void on_LoadProjectfileClicked(wxCommandEvent& event);
    void on_LoadLastConfigClicked(wxCommandEvent& event);
    void on_SaveProjectClicked(wxCommandEvent& event);

    // View pages: every notebook page but the last ("...") is a view.
    ViewMsgListCtrl* viewAt(size_t page) const;
    ViewMsgListCtrl* selectedView() const;
    void on_AddViewClicked(wxCommandEvent& event);
    void on_CopyViewClicked(wxCommandEvent& event);
    void on_RenameViewClicked(wxCommandEvent& event);
    void on_ClearViewClicked(wxCommandEvent& event);
    void on_DisplayDecimalClicked(wxCommandEvent& event);
    void on_DisplayHexalClicked(wxCommandEvent& event);
    void on_DisplayMessagesClicked(wxCommandEvent& event);
    void on_ObjectViewClicked(wxCommandEvent& event);
    void on_ObjectViewSettingsChanged(wxCommandEvent& event);
    void on_DisplayFilter(wxCommandEvent& event);
    void on_CloseViewClicked(wxCommandEvent& event);
    void on_CloseOthersClicked(wxCommandEvent& event);
    void on_ShowAllMsgClicked(wxCommandEvent& event);
    void on_ViewChanging(wxAuiNotebookEvent& event);
    void on_ViewChanged(wxAuiNotebookEvent& event);
    void on_PageClose(wxAuiNotebookEvent& event);
    void on_AuiNotebookRightDown(wxAuiNotebookEvent& event);
    // The pop-up of a tab's right click: a copy of the View menu.
    wxMenu* viewPopupMenu();

    // The windows around the views erase nothing of their own in a view's
    // repaint, and the notebook draws nothing of its own for a repaint of its
    // shown page alone.
    void keepBackgroundsOutOfViewRepaints();
    void removePageRepaintFilters();
    // Switches the menus between their no-channel and channel-open states.
    void changeMenubarState(bool open);
    // After every successful open, with the section name.
    void channelOpened(std::string name);
    // Closes the channel and every window bound to it.
    void closeEverything();
    // The signal manager of the open channel, made on first use (any thread).
    boost::shared_ptr<tarnix::signals::SignalManager> getSignalManager();
    // The open channel, empty while none is open.
    boost::shared_ptr<tarnix::channel::Channel> getChannel() const { return m_channel; }
    LogFrame* getLogFrame() const { return m_logFrame; }
    SectionMap& getSections() { return m_sections; }

    // Reply handlers of messageReceived (receive thread).
    void can_process_info_msg(const KVX_INFO* info);
    void can_process_can_prms(const KVX_CAN_PARAMS* params);
    void can_process_canstate(unsigned char state);
    void close_channel_on_disconnect();

    // Menu commands (GUI thread).
    void on_OpenChannelClicked(wxCommandEvent& event);
    void on_CloseChannelClicked(wxCommandEvent& event);
    void on_EditChannelsClicked(wxCommandEvent& event);
    void on_QuitProgramClicked(wxCommandEvent& event);
    void on_displayLogWindowClicked(wxCommandEvent& event);
    void on_AboutClicked(wxCommandEvent& event);
    void on_FilterOptionsClicked(wxCommandEvent& event);
    void on_EnableFilterClicked(wxCommandEvent& event);
    void on_SignalViewClicked(wxCommandEvent& event);
    void on_SignalViewDoubleClicked(wxSplitterEvent& event);
    void on_EnableReceivingClicked(wxCommandEvent& event);
    void on_ResetCounterClicked(wxCommandEvent& event);
    void on_reinitControllerClicked(wxCommandEvent& event);
    void on_changeCANParamsClicked(wxCommandEvent& event);
    void on_InquireInterfaceVersionClicked(wxCommandEvent& event);
    void on_InquireInterfaceSerialClicked(wxCommandEvent& event);
    void on_InquireCANStateClicked(wxCommandEvent& event);
    void on_InquireCANParamsClicked(wxCommandEvent& event);
    void on_InquireDriverVersionClicked(wxCommandEvent& event);
    void on_InquireDriverSerialClicked(wxCommandEvent& event);
    void on_InquireKVXLibraryVersionClicked(wxCommandEvent& event);
    // "Send message ...": the send window of the open channel, made once.
    void on_SendMessageClicked(wxCommandEvent& event);
    SendMessage_frame* getSendFrame() const { return m_sendFrame; }
    // The trace commands, the trace window's arming and the trace player.
    void on_ConfigureTraceClicked(wxCommandEvent& event);
    void on_StartTraceClicked(wxCommandEvent& event);
    void on_StopTraceClicked(wxCommandEvent& event);
    void on_TracePlayerClicked(wxCommandEvent& event);
    void on_TraceOk(wxCommandEvent& event);
    void on_TracePlayerDestroyed(wxCommandEvent& event);
    Trace_frame* getTraceFrame() const { return m_traceFrame; }
    TracePlayer* getPlayer() const { return m_player; }
    // The signal commands, applying a signal database and loading a layout,
    // and the notices of the signal windows.
    void on_EditSignalsClicked(wxCommandEvent& event);
    void on_EditLayoutClicked(wxCommandEvent& event);
    void on_ShowLayoutClicked(wxCommandEvent& event);
    void on_EnableGenerateMsgsClicked(wxCommandEvent& event);
    void on_SignalOk(wxCommandEvent& event);
    void on_SignalLoadLayout(wxCommandEvent& event);
    void on_SignalFrameDestroyed(wxCommandEvent& event);
    void on_SignalLayouterClosed(wxCommandEvent& event);
    void on_SignalShowClose(wxCommandEvent& event);
    // The signal database editor, or null.
    wxFrame* getSignalFrame() const { return m_signalFrame; }
    tarnix::suite::modules::signals::SignalLayouter_dialog* getLayouter() const { return m_layouter; }
    tarnix::suite::modules::signals::SignalsDialog* getDashboard() const { return m_dashboard; }
    void on_TimerShowCounters(wxTimerEvent& event);
    void on_CloseEvent(wxCloseEvent& event);

private:
    void bindViewCommands();
    void addView();
    void insertView(ViewMsgListCtrl* view, const wxString& label);
    void refreshView();
    void syncViewMenu();
    void stopView(size_t page);
    void attachViews();

    void appendInfo(const wxString& text);
    void setTraceItems(bool reactivate, bool deactivate);
    void makeTraceFrame();
    void makePlayer();
    // The live value lists: detached from their manager, or attached to one
    // and filled.
    void detachSignalViews();
    void attachSignalViews(const boost::shared_ptr<tarnix::signals::SignalManager>& manager);
    void dropDashboard();
    // The dashboard, the layout editor and the database editor, destroyed.
    void dropSignalWindows();
    void bindSignalCommands();

    tarnix::SingletonAccessor<tarnix::channel::ChannelManager> m_channelManager;
    boost::shared_ptr<tarnix::channel::Channel> m_channel;
    std::atomic<bool> m_interfaceGone{false};
    tarnix::listeners::TriggeredTraceListener* m_traceListener = nullptr;
    SectionMap m_sections;
    EventLogTarget* m_logTarget = nullptr; // lives until the process ends
    LogFrame* m_logFrame = nullptr;
    SendMessage_frame* m_sendFrame = nullptr;
    Trace_frame* m_traceFrame = nullptr;
    TracePlayer* m_player = nullptr;
    wxFrame* m_signalFrame = nullptr; // the signal database editor
    tarnix::suite::modules::signals::SignalLayouter_dialog* m_layouter = nullptr;
    tarnix::suite::modules::signals::SignalsDialog* m_dashboard = nullptr;
    std::mutex m_infoMutex;
    wxString m_infoText;
    std::mutex m_stateMutex;
    wxString m_stateText;
    // Status field 0 says so while the armed trace is held back by a replay
    // of its file; the notice it covered comes back after.
    void showTraceHold();
    bool m_traceHeld = false;
    wxString m_statusBeforeHold;
    int m_nextInfoRow = 0;
    wxTimer m_countersTimer;
    // Pushed onto the views' notebook and the splitter around it
    // (keepBackgroundsOutOfViewRepaints).
    std::vector<std::pair<wxWindow*, std::unique_ptr<wxEvtHandler>>> m_pageRepaintFilters;
    std::unique_ptr<tarnix::listeners::BusloadListener> m_busload;
    std::unique_ptr<tarnix::listeners::MessageCountListener> m_messageCount;
    std::mutex m_signalManagerMutex;
    boost::shared_ptr<tarnix::signals::SignalManager> m_signalManager;
    tarnix::SingletonAccessor<tarnix::tasks::TimedTaskManager> m_taskManager;
    wxString m_baseTitle;
    bool m_restoring = false; // restoreSettings moves pages: no view is added
};
