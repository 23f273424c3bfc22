// Project files: the main window's keys, the order in which a project is
// applied to the running program, the load and save commands, the last
// project and legacy projects.
#include "suite/shell/src/Main_frame.h"

#include "suite/shell/src/Filter_frame.h"
#include "suite/views/ProjectViews.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/shell/src/SignalEditorLink.h"
#include "suite/trace/TracePlayer.h"
#include "suite/trace/Trace_frame.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/Text.h"

#include "ConfigFile.h"
#include "conditions/Conditions.h"
#include "legacy/ProjectScripts.h"

#include "kvxlib.h"
#include <w32/paths.h>

#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

using tarnix::serializer::Serializer;

namespace {

// Ties a key suffix to one byte of KVX_INIT_PARAMS through a member pointer, so that serialize and
// deserialize walk the same table and a new entry is both written and read.
struct ByteKey {
    const char* key;
    unsigned char KVX_INIT_PARAMS::*field;
    // Used by deserialize alone, as the default it hands to restore; serialize stores the byte
    // that the channel reports.
    unsigned char fallback;
};

const ByteKey kByteKeys[] = {
    {"btr0", &KVX_INIT_PARAMS::btr0, 0},
    {"btr1", &KVX_INIT_PARAMS::btr1, 20},
    {"acc_code0", &KVX_INIT_PARAMS::acc_code0, 85},
    {"acc_code1", &KVX_INIT_PARAMS::acc_code1, 85},
    {"acc_code2", &KVX_INIT_PARAMS::acc_code2, 85},
    {"acc_code3", &KVX_INIT_PARAMS::acc_code3, 85},
    {"acc_mask0", &KVX_INIT_PARAMS::acc_mask0, 255},
    {"acc_mask1", &KVX_INIT_PARAMS::acc_mask1, 255},
    {"acc_mask2", &KVX_INIT_PARAMS::acc_mask2, 255},
    {"acc_mask3", &KVX_INIT_PARAMS::acc_mask3, 255},
    {"mode", &KVX_INIT_PARAMS::mode, 0},
    {"outp_contr", &KVX_INIT_PARAMS::outp_contr, 218},
};

// With the empty prefix that saveConfiguration and loadProject pass, the result starts with a dot:
// "" and "channel.name" give ".channel.name", the form that saveProjectSettings looks up directly.
std::string key(const std::string& prefix, const std::string& name) { return prefix + "." + name; }

// Text that is not valid UTF-8 converts to an empty string, so it simply compares unequal to a
// non-empty name.
bool sameNoCase(const std::string& a, const char* b)
{
    return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) == 0;
}

} // namespace

// Falls back to the current directory when no configuration folder is known. The folder may not
// exist yet: saveProjectSettings creates it and loadLastProjectFile tests for it.
std::string Main_frame::lastProjectFolder()
{
    const char* base = W32AppDataDir();
    return std::string(base ? base : ".") + "/.ostrevitor";
}

void Main_frame::serialize(std::string prefix, Serializer& s)
{
    s.store(key(prefix, "channel.baudrate"), toNarrow(m_textBaudrate->GetValue()));
    s.store(key(prefix, "channel.name"), m_channel ? m_channel->getDevice() : std::string());
    s.store(key(prefix, "channel.contr_type"), true);
    // Zeroed first, so that without a channel every byte is stored as 0 and not as stack garbage.
    KVX_INIT_PARAMS params{};
    if (m_channel)
        m_channel->getInitParams(&params);
    for (const ByteKey& b : kByteKeys)
        s.store(key(prefix, std::string("channel.") + b.key), static_cast<int>(params.*b.field));
    s.store(key(prefix, "control.filterEnable"), m_menuItemEnableGlobalFilter->IsChecked());
    s.store(key(prefix, "control.logFrameAutoRaise"), m_logFrame->getAutoRaise());
}

// Opens the project's channel and, once it runs, lets restoreSettings apply the rest. Whether
// m_channel is set afterwards is what loadProject reports, so a failed open has to leave it empty.
void Main_frame::deserialize(std::string prefix, Serializer& s)
{
    std::string baudrate, name;
    s.restore(key(prefix, "channel.baudrate"), &baudrate, "");
    s.restore(key(prefix, "channel.name"), &name, "");
    // An empty name is also what a missing key gives, and there is then no channel to open.
    if (name.empty())
        return;

    ConfigFile config(get_kvx_conf_ini_pathA());
    config.readConfig();
    KVX_INIT_PARAMS params{};
    for (const ByteKey& b : kByteKeys)
        s.restore(key(prefix, std::string("channel.") + b.key), &(params.*b.field), b.fallback);

    // The loop finds the configuration section that belongs to this channel name just to learn its
    // interface type; other sections and other types fall through to the open without a question.
    const std::string section = ConfigFile::getHash(config.getCurrent(), name);
    for (auto it = config.getCurrent().begin(); it != config.getCurrent().end(); ++it) {
        if (it->first != section || !sameNoCase(it->second.get("InterfaceType"), "SKORNET"))
            continue;
        if (MESSAGE_DIALOG(this,
                           _("You are trying to open a Skornet network interface\nautomatically. If this interface "
                             "is not active this\nwill lead to a long timeout period leaving this\napplication in an "
                             "inaccessible state for user input.\nDo you want to open it anyway?"),
                           _("Info"), wxYES_NO | wxICON_QUESTION) != wxID_YES)
            return;
        break;
    }

    // The open can fail through a negative result or by leaving the pointer empty, so both are
    // tested before the channel is used.
    const int result = m_channelManager->open(name, &params, &m_channel);
    if (result < 0 || !m_channel) {
        m_channel.reset();
        MESSAGE_DIALOG(this, _("Error while opening channel '") + fromNarrow(name) + wxT("'."), _("Error"),
                       wxOK | wxICON_ERROR);
        return;
    }
    // restoreSettings comes last: it enables single menu items on top of the channel-open state,
    // and it starts listeners and makes windows that need the running channel.
    m_channel->start();
    channelOpened(name);
    changeMenubarState(true);
    restoreSettings(prefix, s);
}

// For a project without stored views: the present pages stay and are tied to this window and the
// open channel. The last page gets no listener; of three pages, 0 and 1 listen and 2 does not.
void Main_frame::attachViews()
{
    const size_t pages = m_notebookViews->GetPageCount();
    for (size_t page = 0; page < pages; ++page) {
        ViewMsgListCtrl* view = viewAt(page);
        if (!view)
            continue;
        view->setMainFrame(this);
        if (page + 1 < pages && m_channel)
            view->startListener(m_channel->getDevice(), true);
    }
}

// Applies everything but the channel. Optional sections are tested with count first, so a section
// the project lacks makes no window and leaves an existing one as it is. The command handlers run
// at the end, when the views, the filter condition and the menu marks they work with are in place.
void Main_frame::restoreSettings(std::string prefix, Serializer& s)
{
    bool flag = false;
    s.restore(key(prefix, "control.filterEnable"), &flag, false);
    m_menuItemEnableGlobalFilter->Check(flag);
    s.restore(key(prefix, "control.logFrameAutoRaise"), &flag, false);
    m_logFrame->setAutoRaise(flag);

    const projectviews::StoredViews stored = projectviews::readViews(prefix, s);
    if (stored.views.empty()) {
        attachViews();
    } else {
        // Deleting and inserting pages can move the selection, even onto "...". The flag keeps
        // that from adding a view while the pages are rebuilt.
        m_restoring = true;
        // One old view stays beside "..." until the stored ones are in. Pages A, B, C, "..."
        // shrink to C, "...". Each view is stopped before DeletePage destroys it.
        while (m_notebookViews->GetPageCount() > 2) {
            stopView(0);
            m_notebookViews->DeletePage(0);
        }
        // Inserting at 0 in reverse order restores the stored order: for X, Y, first Y goes in,
        // then X in front of it, giving X, Y, C, "...".
        for (auto k = stored.views.rbegin(); k != stored.views.rend(); ++k) {
            auto* view = new ViewMsgListCtrl(m_notebookViews, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                             wxT("panel"));
            view->SetScrollRate(5, 5);
            m_notebookViews->InsertPage(0, view, fromNarrow(k->label), false);
            view->setMainFrame(this);
            // Settings are read before the listener starts, so the view is already configured when
            // the first frames arrive.
            view->deserialize(k->page, s);
            if (m_channel)
                view->startListener(m_channel->getDevice(), true);
        }
        // Moves the selection to a restored view before the old page goes. The stored index holds
        // before and after the deletion, because the old view lies behind all restored ones.
        m_notebookViews->SetSelection(static_cast<size_t>(stored.selected));
        // The old view page, now just before "...".
        const size_t old = m_notebookViews->GetPageCount() - 2;
        // With X, Y, C, "..." the count is 4, so index 2 is C.
        stopView(old);
        m_notebookViews->DeletePage(old);
        m_restoring = false;
        m_notebookViews->SetSelection(static_cast<size_t>(stored.selected));
        syncViewMenu();
    }

    // The queued on_SignalOk reads the signals from globalSerializer, not from s, so the project's
    // data must still be there when the event is handled.
    if (s.count(key(prefix, "signals")) > 0) {
        m_menuItemEditLayout->Enable(true);
        m_menuItemSendGeneratable->Enable(true);
        // Applied once this function has returned, with no file to offer a layout.
        GetEventHandler()->QueueEvent(new wxCommandEvent(SIGNAL_OK_CLICKED));
        if (s.count(key(prefix, "signals_layout")) > 0)
            m_menuItemShowLayout->Enable(true);
    }
    // An existing send window is reused and takes over the project's values; a new one belongs to
    // this window as its wx parent.
    if (m_channel && s.count(key(prefix, "sendmsg")) > 0) {
        if (!m_sendFrame) {
            m_sendFrame = new SendMessage_frame(this, m_channel);
            m_sendFrame->Centre(wxBOTH);
        }
        m_sendFrame->deserialize(key(prefix, "sendmsg"), s);
    }
    if (m_channel && s.count(key(prefix, "trace")) > 0) {
        // m_traceFrame is used right after this call, so makeTraceFrame must leave it set; the
        // same holds for makePlayer and m_player below.
        makeTraceFrame();
        m_traceFrame->deserialize(key(prefix, "trace"), s);
    }
    if (m_channel && s.count(key(prefix, "filter")) > 0)
        m_channel->setCondition(projectviews::readCondition(key(prefix, "filter"), s));
    if (m_channel && s.count(key(prefix, "player")) > 0) {
        makePlayer();
        m_player->deserialize(key(prefix, "player"), s);
    }
    // Setting a menu mark from code sends no menu event, so the handlers are called directly, with
    // an empty event.
    wxCommandEvent none;
    on_ShowAllMsgClicked(none);
    on_ObjectViewClicked(none);
    on_DisplayMessagesClicked(none);
    on_EnableFilterClicked(none);
    on_EnableReceivingClicked(none);
}

// Updates globalSerializer and writes it out whole. Sections not refreshed here, such as the
// signals or those of a window that was never made, keep the values of the last loaded project.
void Main_frame::saveConfiguration(std::string file)
{
    Serializer& s = globalSerializer;
    // Without a channel, serialize would overwrite the stored channel name with an empty one and
    // its bytes with zeros.
    if (m_channel)
        serialize("", s);
    // Cleared first, or views closed since the last load or save would stay in the file: after
    // going from three views to one, elements 1 and 2 would remain.
    s.remove(".display", true);
    const size_t pages = m_notebookViews->GetPageCount();
    // Written as page + 1 < pages to leave out "..." without wrapping below zero when there are no
    // pages. Three pages give .display[0] and .display[1].
    for (size_t page = 0; page + 1 < pages; ++page) {
        const std::string element = ".display[" + std::to_string(page) + "]";
        s.store(element + ".name", toNarrow(m_notebookViews->GetPageText(page)));
        if (ViewMsgListCtrl* view = viewAt(page))
            view->serialize(element + ".page", s);
    }
    // GetSelection returns -1 when no page is selected; 0 is stored then.
    s.store(".display.selected", std::max(0, m_notebookViews->GetSelection()));
    if (m_sendFrame)
        s.store("sendmsg", *m_sendFrame);
    if (m_traceFrame)
        s.store("trace", *m_traceFrame);
    // Removed even if nothing replaces it, so a filter that was cleared does not return with the
    // next load.
    s.remove(".filter", true);
    if (m_channel) {
        // The condition returned by getCondition is owned here and freed at the end of the block.
        std::unique_ptr<tarnix::conditions::ConditionOperand> condition(m_channel->getCondition());
        if (condition)
            s.store(".filter", *condition);
    }
    if (m_player)
        s.store("player", *m_player);
    if (!s.save(file))
        logf(LL_ERROR, _("Project settings not saved: %s\n").utf8_string().c_str(), file.c_str());
}

void Main_frame::saveProjectSettings()
{
    // With no channel open, the file is written just when globalSerializer still names one from an
    // earlier load or save. Otherwise a session without a channel would replace the last usable
    // project.
    if (!m_channel) {
        std::string name;
        if (globalSerializer.count(".channel") > 0)
            globalSerializer.restore(".channel.name", &name, "");
        if (name.empty())
            return;
    }
    const std::string folder = lastProjectFolder();
    struct stat info;
    // Creates one folder level; if its parent is missing, mkdir fails and nothing is saved.
    if (stat(folder.c_str(), &info) != 0 && mkdir(folder.c_str(), 0755) != 0)
        return;
    // Catches a plain file of that name: the first stat succeeds for it, so mkdir is never tried.
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return;
    const std::string file = folder + "/lastConfig.pxq";
    saveConfiguration(file);
    logf(LL_NORMAL, _("Project settings saved: %s\n").utf8_string().c_str(), file.c_str());
}

bool Main_frame::loadPXQSettings(std::string file) { return loadProject(file) == ProjectLoad::LOADED; }

// A file that cannot be loaded returns before deserialize, so the running channel and windows stay
// untouched.
Main_frame::ProjectLoad Main_frame::loadProject(const std::string& file)
{
    if (!globalSerializer.load(file))
        return ProjectLoad::NOT_READ;
    deserialize("", globalSerializer);
    return m_channel ? ProjectLoad::LOADED : ProjectLoad::NO_CHANNEL;
}

// Stays silent on success; callers that want a success line log it themselves.
void Main_frame::reportProjectLoad(ProjectLoad result, const wxString& file)
{
    if (result == ProjectLoad::LOADED)
        return;
    if (result == ProjectLoad::NOT_READ) {
        // Nothing of the file was taken: no text may say that the rest was.
        logf(LL_WARNING, _("Project settings not loaded: %s\n").utf8_string().c_str(), toNarrow(file).c_str());
        MESSAGE_DIALOG(this, _("Error while loading settings from file '") + file + wxT("'."), _("Error"),
                       wxOK | wxICON_ERROR);
        return;
    }
    logf(LL_WARNING, _("Channel settings not loaded: %s\n").utf8_string().c_str(), toNarrow(file).c_str());
    MESSAGE_DIALOG(this,
                   _("Could not load the CAN channel settings from file '") + file +
                       _("'. Please check your settings. All other settings in the choosen file were loaded."),
                   _("Information"), wxOK | wxICON_INFORMATION);
}

void Main_frame::loadProjectFile(const wxString& file)
{
    const wxString extension = file.AfterLast('.');
    // The comparison is case-sensitive: "a.mpf" is read as a legacy script, while "a.MPF" and
    // every other ending go to loadProject.
    if (extension == wxT("mpf")) {
        MPF_SCRIPT script;
        if (MpfScript::readFile(&script, toNarrow(file)))
            setConfiguration(&script);
        return;
    }
    reportProjectLoad(loadProject(toNarrow(file)), file);
}

void Main_frame::on_LoadProjectfileClicked(wxCommandEvent&)
{
    // wxFD_CHANGE_DIR makes the chosen file's folder the working directory of the whole program,
    // so relative paths resolve there afterwards.
    wxFileDialog dialog(this, _("Open"), wxEmptyString, wxEmptyString,
                        _("Tessaloop files (*.pxq)|*.pxq|Monitor project files(*.mpf)|*.mpf"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                        wxT("filedlg"));
    if (dialog.ShowModal() == wxID_OK)
        loadChosenProject(dialog.GetPath());
}

// Differs from loadProjectFile in logging a successful load; legacy scripts are passed on to it.
void Main_frame::loadChosenProject(const wxString& path)
{
    if (path.AfterLast('.') == wxT("mpf")) {
        loadProjectFile(path);
        return;
    }
    const ProjectLoad result = loadProject(toNarrow(path));
    if (result == ProjectLoad::LOADED)
        logf(LL_NORMAL, _("Project settings loaded: %s\n").utf8_string().c_str(), toNarrow(path).c_str());
    reportProjectLoad(result, path);
}

void Main_frame::loadLastProjectFile()
{
    const std::string folder = lastProjectFolder();
    if (!wxFileName::DirExists(fromNarrow(folder))) {
        MESSAGE_DIALOG(this, _("Error no configuration to load."), _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    const std::string pxq = folder + "/lastConfig.pxq";
    // lastConfig.pxq takes precedence: if it exists but fails to load, the legacy lastConfig.mpf
    // is not tried.
    if (wxFileName::FileExists(fromNarrow(pxq))) {
        if (loadPXQSettings(pxq))
            logf(LL_NORMAL, _("Last project settings loaded: %s\n").utf8_string().c_str(), pxq.c_str());
        else
            MESSAGE_DIALOG(this, _("Error while loading settings from file '") + fromNarrow(pxq) + wxT("'."),
                           _("Error"), wxOK | wxICON_ERROR);
        return;
    }
    MPF_SCRIPT script;
    if (MpfScript::readFile(&script, folder + "/lastConfig.mpf"))
        setConfiguration(&script);
    else
        MESSAGE_DIALOG(this, _("Error no configuration to load."), _("Error"), wxOK | wxICON_ERROR);
}

void Main_frame::on_LoadLastConfigClicked(wxCommandEvent&) { loadLastProjectFile(); }

// Applies a legacy script: its channel, its filter rules and the filter mark. Views and the other
// windows are not restored from it, as restoreSettings is not involved.
bool Main_frame::setConfiguration(MPF_SCRIPT* script)
{
    const int result = m_channelManager->open(script->channel, &script->initParams, &m_channel);
    if (result < 0 || !m_channel) {
        MESSAGE_DIALOG(this, _("Could not open channel ") + fromNarrow(script->channel), _("Error"),
                       wxOK | wxICON_ERROR);
        m_channel.reset();
        return false;
    }
    m_channel->start();
    channelOpened(script->channel);
    // With a status of 2 the script's rules are skipped and the channel keeps the condition it
    // has.
    if (script->filter.filterStatus != 2) {
        std::unique_ptr<tarnix::conditions::ConditionOperand> current(m_channel->getCondition());
        // The filter window is never shown here; it serves to turn the script's rules into a
        // condition, and the channel's condition is replaced just when setFilterRules accepts
        // them.
        auto* dialog = new Filter_frame(this, current.get());
        if (dialog->setFilterRules(&script->filter))
            m_channel->setCondition(dialog->getCondition());
        dialog->Destroy();
    }
    m_menuItemEnableGlobalFilter->Check(script->filterEnabled);
    changeMenubarState(true);
    return true;
}

void Main_frame::on_SaveProjectClicked(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Save"), wxEmptyString, wxEmptyString, _("PXQ-File(*.pxq)|*.pxq"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                        wxT("filedlg"));
    // Cancelling leaves globalSerializer as it was, since saveConfiguration is what updates it.
    if (dialog.ShowModal() == wxID_OK)
        saveConfiguration(toNarrow(dialog.GetPath()));
}
