/*
 * Lets the user edit a signal database as a tree of messages, multiplexer lists and signals, with
 * one settings page per kind of row and a grid that draws the bits. Selecting a row loads its page
 * from the model; leaving it runs saveCurrentSelection, which checks the page, writes it back and
 * can veto the change. List and signal rows are found in the model by their label, so label and
 * name must change together, while messages are found by tree id. Ok stores the database in
 * globalSerializer and notifies the handler; Load, Import and Save work on files.
 */
#include "suite/signals/editor/Signal_frame.h"

#include <cmath>
#include <ctime>
#include <memory>

#include <wx/datetime.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include "suite/signals/editor/ImportDialog.h"
#include "suite/signals/editor/Importers.h"
#include "suite/kit/MessageDialog.h"
#include "suite/signals/editor/SignalPictures.h"
#include "suite/signals/editor/SignalRules.h"
#include "suite/kit/SuiteGlobals.h"
#include "serializer/Utils.h"

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;
namespace rules = signaleditor;

wxDEFINE_EVENT(SIGNAL_OK_CLICKED, wxCommandEvent);
wxDEFINE_EVENT(SIGNAL_FRAME_DESTROYED, wxCommandEvent);
wxDEFINE_EVENT(SIGNAL_CHANGING_TREE, wxCommandEvent);
wxDEFINE_EVENT(SIGNAL_CHANGED_TREE, wxCommandEvent);
wxDEFINE_EVENT(SIGNAL_FOCUSEVENT, wxCommandEvent);

namespace {
// Icon numbers for the icon provider, one for each kind of row below the root.
const int kIconMessage = 1, kIconMultiMessage = 2, kIconList = 3, kIconSignal = 4;
// The values are passed to the settings book as page indices, so they must follow the order of its
// pages.
enum Page : size_t { kPageGlobal = 0, kPageMessage = 1, kPageList = 2, kPageSignal = 3 };
// The multiplexer field is drawn in the grid like a signal under this name.
// on_SignalHighlightChanged uses the name to tell it from real signals.
const wxString kMuxer = wxT("Muxer");

std::string todayText()
{
    // Fixed English month names keep the stored date independent of the user's language.
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 100 and 2 give 2000 and Mar. The day gets no
    // leading zero.
    return std::to_string(local.tm_year + 1900) + "-" + months[local.tm_mon] + "-" + std::to_string(local.tm_mday);
}
} // namespace

// Plain text comparison of the fields, so a change of letter case or a trailing blank counts as an
// edit.
bool DefSettings::equal(const DefSettings& o) const
{
    return name == o.name && company == o.company && author == o.author && version == o.version && date == o.date &&
           comment == o.comment;
}

// The database and message names are followed at each keystroke, while the signal name and the
// message id wait for Enter. SIGNAL_FOCUSEVENT brings list and signal names here when their
// control loses focus. The selection-changing event is missing on purpose: it is bound at run time
// so that on_RemoveClicked can suspend it.
wxBEGIN_EVENT_TABLE(Signal_frame, frameSignal) EVT_MENU(ID_SAVE, Signal_frame::on_SaveFileClicked) EVT_MENU(
    ID_SAVE_AS, Signal_frame::on_SaveAsFileClicked) EVT_MENU(ID_OPEN, Signal_frame::on_LoadFileClicked)
    EVT_MENU(ID_IMPORT, Signal_frame::on_ImportClicked) EVT_MENU(ID_ADD_MSG, Signal_frame::on_AddMsgClicked) EVT_MENU(
        ID_ADD_MUX_MSG, Signal_frame::on_AddMuxMsgClicked) EVT_MENU(ID_ADD_LIST, Signal_frame::on_AddListClicked)
        EVT_MENU(ID_ADD_SIGNAL, Signal_frame::on_AddSignalClicked) EVT_MENU(ID_REMOVE, Signal_frame::on_RemoveClicked)
            EVT_MENU(ID_COPY, Signal_frame::on_CopyClicked) EVT_MENU(ID_CANCEL, Signal_frame::on_CancelClicked)
                EVT_MENU(ID_SCIENTIFIC,
                         Signal_frame::on_scientificFPChanged) EVT_MENU(ID_FIXED, Signal_frame::on_scientificFPChanged)
                    EVT_BUTTON(ID_CANCEL, Signal_frame::on_CancelClicked) EVT_BUTTON(ID_OK, Signal_frame::on_OkClicked)
                        EVT_TREE_SEL_CHANGED(ID_SIGNAL_TREE, Signal_frame::on_TreeCtrlSelChanged)
                            EVT_TEXT(ID_DB_NAME, Signal_frame::on_NameChanged) EVT_TEXT(ID_MSG_NAME,
                                                                                        Signal_frame::on_NameChanged)
                                EVT_TEXT_ENTER(ID_SIGNAL_NAME, Signal_frame::on_NameChanged)
                                    EVT_TEXT_ENTER(ID_MSG_ID, Signal_frame::on_IdChanged)
                                        EVT_COMMAND(wxID_ANY, SIGNAL_FOCUSEVENT, Signal_frame::on_NameChanged)
                                            EVT_SPINCTRL(ID_START_BYTE, Signal_frame::on_SignalRangeChanged)
                                                EVT_SPINCTRL(ID_START_BIT, Signal_frame::on_SignalRangeChanged)
                                                    EVT_SPINCTRL(ID_LENGTH, Signal_frame::on_SignalRangeChanged)
                                                        EVT_SPINCTRL(ID_MUX_SPINS, Signal_frame::on_MuxerRangeChanged)
                                                            EVT_COMMAND(wxID_ANY, SIGNAL_EDITOR_HIGHLIGHT_CHANGED,
                                                                        Signal_frame::on_SignalHighlightChanged)
                                                                EVT_COMMAND(wxID_ANY, SIGNAL_EDITOR_SIGNAL_CHANGED,
                                                                            Signal_frame::on_SignalChanged)
                                                                    EVT_CLOSE(Signal_frame::on_CloseEvent)
                                                                        wxEND_EVENT_TABLE()

    // ---- construction ---------------------------------------------------------

    Signal_frame::Signal_frame(wxWindow* parent, wxEvtHandler* notifyHandler, bool withMenus)
    : frameSignal(parent, wxID_ANY, wxGetTranslation("Signal Editing"), wxDefaultPosition, wxDefaultSize,
                  wxDEFAULT_FRAME_STYLE | wxFULL_REPAINT_ON_RESIZE | wxTAB_TRAVERSAL),
      tarnix::logging::Logger("Signal_frame", tarnix::logging::Logger::getDefaultLoggingTarget()),
      m_notifyHandler(notifyHandler)
{
    Centre(wxBOTH);
    m_TreeCtrl->SetIndent(15);
    m_TreeCtrl->SetImageList(m_iconProvider.getImageList());
    // The root must exist before the restore below, because loading selects it and hangs the
    // messages under it.
    m_rootItem = m_TreeCtrl->AddRoot(wxGetTranslation("Sample"), 0, -1);
    m_messageCount = 0;
    m_fileName.clear();
    m_floatFormat = wxGetTranslation("%.*f");
    // Ends in deserialize, which looks up the Settings menu and stops without loading anything if
    // it is not there. This must therefore happen before the menu bar may be replaced by an empty
    // one further down.
    globalSerializer.restore("", *this);

    m_pageListView = m_SettingsBook->GetListView();
    m_pageListView->Enable(false);
    m_pageListView->SetSize(-1, -1, -1, 32, wxSIZE_AUTO_WIDTH | wxSIZE_FORCE);
    m_SettingsSizer->Layout();
    SetIcon(wxIcon(signalEditor_xpm));
    // The frame gives up the old bar when another one is set, so it is deleted here. Later menu
    // lookups in the empty bar find nothing, which the callers check.
    if (!withMenus) {
        wxMenuBar* old = GetMenuBar();
        m_MenuBar = new wxMenuBar();
        SetMenuBar(m_MenuBar);
        delete old;
    }
    Fit();
    // Focus events do not travel up to the parent window, so they are bound on the controls
    // themselves rather than in the event table.
    m_ListNameText->Bind(wxEVT_KILL_FOCUS, &Signal_frame::on_ListNameKillFocus, this);
    m_SignalNameText->Bind(wxEVT_KILL_FOCUS, &Signal_frame::on_SignalNameKillFocus, this);
    // The grid draws a field on the bits its byte order reads.
    for (wxRadioButton* order : {m_IntelRadio, m_MotorolaRadio})
        order->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { refreshSignalSettings(); });
    // Bound last, so that the selections made while loading above do not save half-filled pages.
    Bind(wxEVT_TREE_SEL_CHANGING, &Signal_frame::on_TreeCtrlSelChanging, this, ID_SIGNAL_TREE);
}

Signal_frame::~Signal_frame()
{
    // Has to come before the rows are deleted: losing the selected row could otherwise call the
    // saving handler on a frame that is being torn down.
    Unbind(wxEVT_TREE_SEL_CHANGING, &Signal_frame::on_TreeCtrlSelChanging, this, ID_SIGNAL_TREE);
    // The image list belongs to m_iconProvider; SetImageList did not pass its ownership to the
    // tree.
    m_TreeCtrl->SetImageList(nullptr);
    m_TreeCtrl->DeleteAllItems();
    m_ListNameText->Unbind(wxEVT_KILL_FOCUS, &Signal_frame::on_ListNameKillFocus, this);
    m_SignalNameText->Unbind(wxEVT_KILL_FOCUS, &Signal_frame::on_SignalNameKillFocus, this);
    while (!m_messageEntries.empty())
        m_messageEntries.erase(m_messageEntries.begin());
}

// ---- the database and the document ---------------------------------------

void Signal_frame::serialize(std::string key, tarnix::serializer::Serializer& s)
{
    s.store(key + ".signaleditor.fpmode", m_scientificFP);
    // The old section goes first. With five messages stored before and three now, numbers 3 and 4
    // would otherwise survive and come back at the next load.
    s.remove(key + ".signals[0]", true);
    // The position in m_messageEntries becomes the stored index, so the messages return in the
    // same order.
    for (size_t i = 0; i < m_messageEntries.size(); ++i)
        s.store(key + ".signals.message[" + std::to_string(i) + "]", *m_messageEntries[i]->message);
    s.store(key + ".signals.name", m_defSettings.name);
    s.store(key + ".signals.company", m_defSettings.company);
    s.store(key + ".signals.author", m_defSettings.author);
    s.store(key + ".signals.version", m_defSettings.version);
    s.store(key + ".signals.date", m_defSettings.date);
    s.store(key + ".signals.comment", m_defSettings.comment);
}

void Signal_frame::deserialize(std::string key, tarnix::serializer::Serializer& s)
{
    m_messageCount = 0;
    s.restore(key + ".signaleditor.fpmode", &m_scientificFP, false);
    wxMenuBar* bar = GetMenuBar();
    const int settings = bar ? bar->FindMenu(wxGetTranslation("Settings")) : wxNOT_FOUND;
    wxMenu* menu = settings == wxNOT_FOUND ? nullptr : bar->GetMenu(settings);
    const int fixedId = menu ? menu->FindItem(wxGetTranslation("Fixed floating point")) : wxNOT_FOUND;
    // Without the menu items the method ends before any message is replaced.
    if (fixedId == wxNOT_FOUND) {
        logf(LL_ERROR, "Menu item \"Fixed floating point\" in Menu \"Settings\" not available.\n");
        return;
    }
    const int scientificId = menu->FindItem(wxGetTranslation("Scientific"));
    if (scientificId == wxNOT_FOUND) {
        logf(LL_ERROR, "Menu item \"Scientific\" in Menu \"Settings\" not available.\n");
        return;
    }
    if (m_scientificFP) {
        menu->Check(scientificId, true);
        // The star takes the precision as an argument, so the format is used only through
        // setNumber, which leaves the number of digits to numberText.
        m_floatFormat = wxGetTranslation("%.*e");
    } else {
        menu->Check(fixedId, true);
        m_floatFormat = wxGetTranslation("%.*f");
    }
    // Counted before the old messages are dropped. removeAllMessages then sets m_messageCount to
    // 0, and the loop uses it as its index.
    const unsigned int n = s.count(key + ".signals.message");
    removeAllMessages();
    while (static_cast<unsigned int>(m_messageCount) < n) {
        // A blank message is only a vessel; restore fills it before addMessage reads its name,
        // lists and signals into the tree.
        auto message = Message::Create("", 0, 1, 0, false);
        s.restore(key + ".signals.message[" + std::to_string(m_messageCount) + "]", *message);
        // addMessage raises m_messageCount, and this is what moves the loop on to the next index
        // and ends it.
        addMessage(message);
    }
    // A database without these entries gets the name Sample, today's date and empty texts.
    s.restore(key + ".signals.name", &m_defSettings.name, "Sample");
    s.restore(key + ".signals.company", &m_defSettings.company, "");
    s.restore(key + ".signals.author", &m_defSettings.author, "");
    s.restore(key + ".signals.version", &m_defSettings.version, "");
    s.restore(key + ".signals.date", &m_defSettings.date, todayText());
    s.restore(key + ".signals.comment", &m_defSettings.comment, "");
    loadDefSettings();
}

void Signal_frame::removeAllMessages()
{
    // Selecting the root first keeps the selection from wandering from one doomed row to the next.
    m_TreeCtrl->SelectItem(m_rootItem);
    while (!m_messageEntries.empty()) {
        // Empties the message object itself, so anyone else holding the same pointer sees it
        // without lists as well.
        m_messageEntries.front()->message->removeAllLists();
        m_TreeCtrl->Delete(m_messageEntries.front()->treeItem);
        m_messageEntries.erase(m_messageEntries.begin());
    }
    m_messageCount = 0;
}

void Signal_frame::loadDefSettings()
{
    m_SignalCtrl->RemoveAllSignals();
    // SetValue raises a text event, so on_NameChanged runs as well and copies this name to the
    // selected root row.
    m_DbNameText->SetValue(wxString::FromUTF8(m_defSettings.name));
    m_CompanyText->SetValue(wxString::FromUTF8(m_defSettings.company));
    m_AuthorText->SetValue(wxString::FromUTF8(m_defSettings.author));
    m_VersionText->SetValue(wxString::FromUTF8(m_defSettings.version));
    m_DateText->SetValue(wxString::FromUTF8(m_defSettings.date));
    m_CommentText->SetValue(wxString::FromUTF8(m_defSettings.comment));
    // The root is neither copied nor removed, and it takes messages only, so the list and signal
    // tools are switched off too.
    m_ToolBar->EnableTool(ID_ADD_LIST, false);
    m_ToolBar->EnableTool(ID_ADD_SIGNAL, false);
    m_ToolBar->EnableTool(ID_COPY, false);
    m_ToolBar->EnableTool(ID_REMOVE, false);
    m_TreeCtrl->SetItemText(m_rootItem, wxString::FromUTF8(m_defSettings.name));
}

// Reads the global page into any settings object. saveCurrentSelection uses it once on a scratch
// copy to detect edits and then on the real settings.
void Signal_frame::saveCurrentDefinitions(DefSettings* d)
{
    d->name = utf8(field(m_DbNameText));
    d->company = utf8(field(m_CompanyText));
    d->author = utf8(field(m_AuthorText));
    d->version = utf8(field(m_VersionText));
    d->date = utf8(field(m_DateText));
    d->comment = utf8(field(m_CommentText));
}

// ---- File menu, Ok, Cancel -------------------------------------------------

void Signal_frame::on_LoadFileClicked(wxCommandEvent&)
{
    wxFileDialog dialog(
        this, wxGetTranslation("Open"), wxEmptyString, wxEmptyString, wxGetTranslation("Tessaloop files (*.pxq)|*.pxq"),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string path = utf8(dialog.GetPath());
    tarnix::serializer::Serializer file("ostrevi2");
    // A file that is no document keeps the database and its name, so that a
    // later Save cannot overwrite the unreadable file with an empty database.
    if (!file.load(path)) {
        MESSAGE_DIALOG(this,
                       wxGetTranslation("Error: The file '") + dialog.GetPath() +
                           wxGetTranslation("' cannot be read as a signal database. The database is unchanged."),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // Replaces the whole database through deserialize, in contrast to an import, which adds to it.
    file.restore("", *this);
    // Remembered only after the file was read; from now on Save writes here without asking.
    m_fileName = path;
    if (wxMenuBar* bar = GetMenuBar()) {
        const int id = bar->FindMenuItem(wxGetTranslation("File"), wxGetTranslation("Save"));
        // In a frame without menus the search finds nothing and this step is skipped.
        if (id != wxNOT_FOUND)
            bar->Enable(id, true);
    }
}

void Signal_frame::on_ImportClicked(wxCommandEvent&)
{
    wxFileDialog dialog(this, wxGetTranslation("Open"), wxEmptyString, wxEmptyString,
                        wxGetTranslation("All sources (*.pxq, *.sym)|*.pxq;*.sym|Tessaloop files (*.pxq)|*.pxq|"
                                         "pCAN files (*.sym)|*.sym"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR, wxDefaultPosition, wxDefaultSize,
                        wxT("filedlg"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    // The factory gives a null pointer for a file type it does not support.
    const std::unique_ptr<BasicImporter> importer(ImporterFactory::Create(utf8(dialog.GetPath())));
    if (!importer) {
        MESSAGE_DIALOG(this, wxGetTranslation("Error, file type is not supported."), wxGetTranslation("Error"),
                       wxOK | wxICON_ERROR);
        return;
    }
    // What was read before and after the complaints is still offered.
    if (!importer->initialize())
        MESSAGE_DIALOG(this, wxT("The following errors occured:\n") + wxString::FromUTF8(importer->getError()),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
    std::vector<boost::shared_ptr<Message>> messages = importer->getMsgList();
    if (messages.empty()) {
        MESSAGE_DIALOG(this, wxGetTranslation("No messages to import available"), wxGetTranslation("Info"),
                       wxOK | wxICON_INFORMATION);
        return;
    }
    ImportDialog select(this, wxID_ANY, wxT("Import messages"), wxDefaultPosition, wxDefaultSize,
                        wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP);
    select.setMsgList(&messages);
    // The chosen messages are appended to the existing ones without a check for equal names or
    // identifiers; on_OkClicked reports such clashes.
    if (select.ShowModal() == wxID_OK)
        for (const auto& message : select.getMsgList())
            addMessage(message);
}

// Shared by Save and Save As. It reports its own failure, so callers use the result only to decide
// whether to take over the path.
bool Signal_frame::writeFile(const std::string& path)
{
    // Over an existing document only the editor's two elements are replaced,
    // so that a project file keeps its other settings and its layout.
    tarnix::serializer::Serializer file("ostrevi2");
    if (wxFileName::FileExists(wxString::FromUTF8(path)))
        file.load(path); // a file that is no document is replaced whole
    file.store("", *this);
    if (file.save(path))
        return true;
    MESSAGE_DIALOG(this,
                   wxGetTranslation("Error: The signal database cannot be written to '") + wxString::FromUTF8(path) +
                       wxGetTranslation("'."),
                   wxGetTranslation("Error"), wxOK | wxICON_ERROR);
    return false;
}

void Signal_frame::on_SaveFileClicked(wxCommandEvent& event)
{
    // A database that was never loaded from or saved to a file has no path yet, so Save asks for
    // one.
    if (m_fileName.empty()) {
        on_SaveAsFileClicked(event);
        return;
    }
    writeFile(m_fileName);
}

void Signal_frame::on_SaveAsFileClicked(wxCommandEvent&)
{
    wxFileDialog dialog(this, wxGetTranslation("Save"), wxEmptyString, wxEmptyString,
                        wxGetTranslation("PXQ-File(*.pxq)|*.pxq"), wxFD_SAVE | wxFD_OVERWRITE_PROMPT | wxFD_CHANGE_DIR,
                        wxDefaultPosition, wxDefaultSize, wxT("filedlg"));
    if (dialog.ShowModal() != wxID_OK)
        return;
    const std::string path = utf8(dialog.GetPath());
    // A failed write leaves the earlier file name in force, so the next Save does not go to the
    // place that just failed.
    if (!writeFile(path))
        return;
    m_fileName = path;
    if (wxMenuBar* bar = GetMenuBar()) {
        const int id = bar->FindMenuItem(wxGetTranslation("File"), wxGetTranslation("Save"));
        if (id != wxNOT_FOUND)
            bar->Enable(id, true);
    }
}

// The steps build on each other: save the open page, compare the messages, check the id field,
// store, notify, close. A failure in one of the checks leaves the editor open.
void Signal_frame::on_OkClicked(wxCommandEvent&)
{
    if (!saveCurrentSelection())
        return;
    // All clashes are gathered into one text, so the user sees them in a single dialog.
    std::string lines;
    for (size_t i = 0; i < m_messageEntries.size(); ++i)
        for (size_t j = i + 1; j < m_messageEntries.size(); ++j) {
            const Message& a = *m_messageEntries[i]->message;
            const Message& b = *m_messageEntries[j]->message;
            if (a.getName() == b.getName())
                lines += utf8(wxGetTranslation("Multiple definition of message \"")) + a.getName() +
                         utf8(wxGetTranslation("\"\n"));
            // Two messages clash when identifier and length both agree. The same identifier with a
            // different length is accepted.
            if (a.getIdentifier() == b.getIdentifier() && a.getLength() == b.getLength())
                lines += utf8(wxGetTranslation("Message \"")) + a.getName() +
                         utf8(wxGetTranslation("\" and message \"")) + b.getName() +
                         utf8(wxGetTranslation("\" define signals for the same CAN-Frame\n"));
        }
    if (!lines.empty()) {
        MESSAGE_DIALOG(this, wxGetTranslation("Message validation failed:\n") + wxString::FromUTF8(lines),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        return;
    }
    if (!checkForValidId())
        return;
    // The selection is moved to a different row in either case, which sends the row being left
    // through the selection handlers once more before the store. An empty database has no first
    // message, so there the selection is cleared.
    if (m_TreeCtrl->GetSelection() == m_rootItem) {
        wxTreeItemIdValue cookie;
        const wxTreeItemId first = m_TreeCtrl->GetFirstChild(m_rootItem, cookie);
        if (first.IsOk())
            m_TreeCtrl->SelectItem(first);
        else
            m_TreeCtrl->Unselect();
    } else {
        m_TreeCtrl->SelectItem(m_rootItem);
    }
    // Stored before the notice is sent, so the handler finds the new database when it reads
    // globalSerializer.
    globalSerializer.store("", *this);
    wxCommandEvent ok(SIGNAL_OK_CLICKED, 0);
    ok.SetString(wxString::FromUTF8(m_fileName));
    // AddPendingEvent keeps a copy of the event and delivers it from the event loop, so the local
    // object may go out of scope.
    if (m_notifyHandler)
        m_notifyHandler->AddPendingEvent(ok);
    // A forced close cannot be vetoed, so on_CloseEvent hides the frame without asking about
    // discarded changes.
    Close(true);
}

// The unforced close lets on_CloseEvent ask first; Ok uses the forced one.
void Signal_frame::on_CancelClicked(wxCommandEvent&) { Close(false); }

// Returns the id of the pressed button as ShowModal gives it, so callers compare with values such
// as wxID_YES.
int Signal_frame::answerDirect(const wxString& message, const wxString& caption, long style)
{
    wxMessageDialog dialog(this, message, caption, style);
    return dialog.ShowModal();
}

void Signal_frame::on_CloseEvent(wxCloseEvent& event)
{
    // The forced path, taken by Ok: the frame is hidden but not destroyed.
    if (!event.CanVeto()) {
        Hide();
        return;
    }
    // The default close is refused in any case, and the frame carries out its own hiding and
    // destruction once the user agrees. Any answer but Yes therefore leaves everything as it was.
    event.Veto();
    if (answerDirect(wxGetTranslation("Do you really want to discard any changes you've made?"),
                     wxGetTranslation("Discard changes?"), wxYES_NO | wxICON_INFORMATION | wxSTAY_ON_TOP) != wxID_YES)
        return;
    wxCommandEvent gone(SIGNAL_FRAME_DESTROYED, 0);
    // The handler is optional; without one the editor closes silently.
    if (m_notifyHandler)
        m_notifyHandler->AddPendingEvent(gone);
    Hide();
    // Nobody uses a discarded editor again: it goes at the next idle time,
    // after the notice, instead of living on hidden until the main window closes.
    Destroy();
}

// ---- tree helpers ----------------------------------------------------------

boost::shared_ptr<SignalMessage> Signal_frame::findMessageEntryByTreeId(wxTreeItemId item) const
{
    // Gives an empty pointer for the root and for list and signal rows. Callers use that as the
    // test for a message row and as the stop condition when climbing the tree.
    if (!item.IsOk())
        return {};
    for (const auto& e : m_messageEntries)
        if (e->treeItem == item)
            return e;
    return {};
}

// The kind follows from the position in the tree alone: a child of the root is a message, a child
// of a multiplexed message is a list, and the rest are signals. A signal thus lies at depth two in
// a plain message and at depth three in a multiplexed one.
Signal_frame::Kind Signal_frame::kindOf(wxTreeItemId item) const
{
    if (!item.IsOk())
        return Kind::None;
    if (item == m_rootItem)
        return Kind::Root;
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(item);
    if (parent == m_rootItem)
        return Kind::Message;
    const auto entry = findMessageEntryByTreeId(parent);
    if (entry && entry->message->isMuxActive())
        return Kind::List;
    return Kind::Signal;
}

// Tries the parent first, for a plain message, and then the grandparent, for a multiplexed one.
// The item must be valid.
boost::shared_ptr<SignalMessage> Signal_frame::signalEntry(wxTreeItemId item) const
{
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(item);
    if (auto e = findMessageEntryByTreeId(parent))
        return e;
    if (!parent.IsOk())
        return {};
    return findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(parent));
}

// In a multiplexed message the parent row's label is the key, so it must still equal the list's
// name. The result is empty if no such list exists.
boost::shared_ptr<SignalList> Signal_frame::listOfSignalItem(wxTreeItemId item, const SignalMessage& entry) const
{
    boost::shared_ptr<SignalList> list;
    // List 0 of a plain message is addressed by its position, whatever its name.
    if (!entry.message->isMuxActive())
        entry.message->getListByCount(0, &list);
    else
        entry.message->getListByName(utf8(m_TreeCtrl->GetItemText(m_TreeCtrl->GetItemParent(item))), &list);
    return list;
}

// Builds the rows for a finished message and takes the shared pointer, not a copy, so later edits
// change the caller's object too.
void Signal_frame::addMessage(boost::shared_ptr<Message> message)
{
    auto entry = boost::shared_ptr<SignalMessage>(new SignalMessage);
    entry->message = message;
    entry->treeItem =
        m_TreeCtrl->AppendItem(m_rootItem, wxString::FromUTF8(message->getName()),
                               m_iconProvider.getIconID(message->isMuxActive() ? kIconMultiMessage : kIconMessage));
    // Appended in the same order as the rows, so the entries and the tree list the messages alike.
    m_messageEntries.push_back(entry);
    ++m_messageCount;
    std::vector<boost::shared_ptr<SignalList>> lists;
    message->getLists(&lists);
    for (const auto& list : lists) {
        // Signals hang under the message itself, or under their list row when the message is
        // multiplexed.
        wxTreeItemId parent = entry->treeItem;
        if (message->isMuxActive())
            parent = m_TreeCtrl->AppendItem(entry->treeItem, wxString::FromUTF8(list->getName()),
                                            m_iconProvider.getIconID(kIconList));
        else if (list != lists.front())
            continue; // a plain message shows the signals of its first list
        std::vector<boost::shared_ptr<Signal>> signals;
        list->getSignals(&signals);
        for (const auto& signal : signals) {
            // Counts across all lists of the message and feeds the numbers in new signal names.
            // Removing a signal does not lower it, so it is no count of the present rows.
            ++entry->signalCount;
            m_TreeCtrl->AppendItem(parent, wxString::FromUTF8(signal->getName()),
                                   m_iconProvider.getIconID(kIconSignal));
        }
    }
    m_TreeCtrl->Expand(m_rootItem);
}

// Looks for the name among the siblings of the selected row and returns an empty string if it is
// free, otherwise the name with _2 appended. A row that is being renamed passes itself as skip, or
// it would collide with its own label.
wxString Signal_frame::checkSignalName(wxString name, wxTreeItemId skip)
{
    const wxTreeItemId selected = m_TreeCtrl->GetSelection();
    if (!selected.IsOk() || selected == m_rootItem)
        return wxString();
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(selected);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = m_TreeCtrl->GetFirstChild(parent, cookie); child.IsOk();
         child = m_TreeCtrl->GetNextChild(parent, cookie)) {
        if (skip.IsOk() && child == skip)
            continue;
        if (m_TreeCtrl->GetItemText(child) == name)
            return name + wxGetTranslation("_2");
    }
    return wxString();
}

// Checks the text in the id control, not a stored message, and puts the focus back there on
// failure so that the user can correct it.
bool Signal_frame::checkForValidId()
{
    unsigned long id = 0;
    if (rules::parseIdentifier(m_MsgIdText->GetValue(), &id))
        return true;
    MESSAGE_DIALOG(this,
                   wxGetTranslation("Error: Message id '") + m_MsgIdText->GetValue() +
                       wxGetTranslation("' is no valid hex value. Please enter a new."),
                   wxGetTranslation("Error"), wxOK | wxICON_ERROR);
    m_MsgIdText->SetFocus();
    return false;
}

// ---- adding, copying, removing --------------------------------------------

void Signal_frame::on_AddMsgClicked(wxCommandEvent&)
{
    const wxString name = rules::numberedName(wxT("Device "), m_messageCount);
    auto entry = boost::shared_ptr<SignalMessage>(new SignalMessage);
    // A new message starts with identifier 0, length 8 and repetition period 0, and is not
    // generatable.
    entry->message = Message::Create(utf8(name), 0, 8, 0, false);
    entry->treeItem = m_TreeCtrl->AppendItem(m_rootItem, name, m_iconProvider.getIconID(kIconMessage));
    // The entry must be in the list before its row is selected, because the selection handler
    // looks it up by tree id to fill the page.
    m_messageEntries.push_back(entry);
    m_TreeCtrl->Expand(m_rootItem);
    m_TreeCtrl->SelectItem(entry->treeItem);
    ++m_messageCount;
}

void Signal_frame::on_AddMuxMsgClicked(wxCommandEvent&)
{
    const wxString name = rules::numberedName(wxT("Device "), m_messageCount);
    auto entry = boost::shared_ptr<SignalMessage>(new SignalMessage);
    // The multiplexer field starts at bit 0 of start byte 1 and is 8 bits long. No list exists
    // yet; the user adds them one by one.
    entry->message = Message::CreateMuxed(utf8(name), 0, 8, 0, 1, 8);
    entry->treeItem = m_TreeCtrl->AppendItem(m_rootItem, name, m_iconProvider.getIconID(kIconMultiMessage));
    m_messageEntries.push_back(entry);
    m_TreeCtrl->Expand(m_rootItem);
    m_TreeCtrl->SelectItem(entry->treeItem);
    ++m_messageCount;
}

void Signal_frame::on_AddListClicked(wxCommandEvent&)
{
    wxTreeItemId item = m_TreeCtrl->GetSelection();
    if (!item.IsOk() || item == m_rootItem)
        return;
    boost::shared_ptr<SignalMessage> entry;
    // Climbs from a list or signal row to the message that owns it, so the command works wherever
    // the selection lies inside the message.
    while (!(entry = findMessageEntryByTreeId(item))) {
        item = m_TreeCtrl->GetItemParent(item);
        if (!item.IsOk() || item == m_rootItem)
            return;
    }
    if (!entry->message->isMuxActive())
        return;
    // The number comes from the list count, which can repeat a name after a removal; uniqueName
    // settles that through checkSignalName.
    const wxString name = rules::uniqueName(rules::numberedName(wxT("Muxer "), entry->message->getListCount()),
                                            [this](const wxString& n) { return checkSignalName(n, wxTreeItemId()); });
    uint64_t value = 0;
    // Each list needs a multiplexer value of its own. When the field's length leaves none free,
    // nothing is created.
    if (!rules::freeMuxValue(*entry->message, &value)) {
        MESSAGE_DIALOG(
            this,
            wxGetTranslation("Error, no more multiplexer values supported. Increase the multiplexer range first."),
            wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // The list enters the model before its row is selected, because loadListSettings finds it by
    // that label. It starts with repetition period 0 and not generatable.
    entry->message->newList(utf8(name), static_cast<unsigned int>(value), 0, false);
    const wxTreeItemId node = m_TreeCtrl->AppendItem(entry->treeItem, name, m_iconProvider.getIconID(kIconList));
    boost::shared_ptr<SignalList> found;
    if (!entry->message->getListByName(utf8(name), &found))
        logf(LL_ERROR, "Created list %s cannot be found.\n", utf8(name).c_str());
    m_TreeCtrl->Expand(entry->treeItem);
    m_TreeCtrl->SelectItem(node);
}

void Signal_frame::on_AddSignalClicked(wxCommandEvent&)
{
    const wxTreeItemId selected = m_TreeCtrl->GetSelection();
    if (!selected.IsOk() || selected == m_rootItem)
        return;
    wxTreeItemId item = selected;
    boost::shared_ptr<SignalMessage> entry;
    // The same climb as for lists. It leaves selected untouched, which is still needed to find the
    // target list.
    while (!(entry = findMessageEntryByTreeId(item))) {
        item = m_TreeCtrl->GetItemParent(item);
        if (!item.IsOk() || item == m_rootItem)
            return;
    }
    const wxString name = rules::uniqueName(rules::numberedName(wxT("Signal "), entry->signalCount),
                                            [this](const wxString& n) { return checkSignalName(n, wxTreeItemId()); });
    wxTreeItemId target;
    boost::shared_ptr<SignalList> list;
    if (entry->message->isMuxActive()) {
        // In a multiplexed message signals live in lists, so the message row alone does not say
        // where the new one belongs.
        if (selected == entry->treeItem)
            return;
        // A selected list is itself the target; with a signal selected, the new one goes beside it
        // into the same list.
        target =
            m_TreeCtrl->GetItemParent(selected) == entry->treeItem ? selected : m_TreeCtrl->GetItemParent(selected);
        if (!entry->message->getListByName(utf8(m_TreeCtrl->GetItemText(target)), &list))
            return;
    } else {
        target = entry->treeItem;
        if (!entry->message->getListByCount(0, &list))
            return;
    }
    // The signal is created by name in the list and then fetched by that name, since the remaining
    // properties are set on the object itself.
    list->newSignal(utf8(name), "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0.0);
    const wxTreeItemId node = m_TreeCtrl->AppendItem(target, name, m_iconProvider.getIconID(kIconSignal));
    boost::shared_ptr<Signal> signal;
    if (!list->getSignalByName(utf8(name), &signal)) {
        logf(LL_ERROR, "Created signal %s cannot be found.\n", utf8(name).c_str());
        return;
    }
    signal->setName(utf8(name));
    signal->setUnit("");
    signal->setStartByte(1);
    signal->setStartBit(0);
    signal->setLength(8);
    signal->setOffset(0.0);
    // Factor 1, divider 1 and offset 0 leave the raw number unscaled.
    signal->setMultiplier(1.0);
    signal->setDivider(1.0);
    // Matches the 8-bit unsigned field, whose largest value is 2 to the power of 8 minus 1, or
    // 255.
    signal->setLimits(0.0, 255.0);
    signal->setDefValue(0.0);
    signal->updateValue(0.0);
    signal->setDisplay(Signal::DISPLAY_DECIMAL);
    signal->setType(Signal::TYPE_INT);
    signal->setEndianess(Signal::ENDIAN_INTEL);
    ++entry->signalCount;
    m_TreeCtrl->Expand(entry->treeItem);
    // Selected last, when the signal is complete, as this loads its page from the model.
    m_TreeCtrl->SelectItem(node);
}

void Signal_frame::on_RemoveClicked(wxCommandEvent&)
{
    // Moving the selection would otherwise save the page into the row that is going away, and a
    // failed check there could veto the move.
    Unbind(wxEVT_TREE_SEL_CHANGING, &Signal_frame::on_TreeCtrlSelChanging, this, ID_SIGNAL_TREE);
    // The destructor binds the handler again on each way out, including the early returns below;
    // without it, edits would no longer be saved after a removal.
    struct Rebind {
        Signal_frame* f;
        ~Rebind() { f->Bind(wxEVT_TREE_SEL_CHANGING, &Signal_frame::on_TreeCtrlSelChanging, f, ID_SIGNAL_TREE); }
    } rebind{this};

    const wxTreeItemId selected = m_TreeCtrl->GetSelection();
    if (!selected.IsOk() || selected == m_rootItem)
        return;
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(selected);
    // Chosen while the row still exists: the next sibling, else the previous one, else the parent.
    wxTreeItemId successor = m_TreeCtrl->GetNextSibling(selected);
    if (!successor.IsOk())
        successor = m_TreeCtrl->GetPrevSibling(selected);
    if (!successor.IsOk())
        successor = parent;

    switch (kindOf(selected)) {
    case Kind::Message: {
        const auto entry = findMessageEntryByTreeId(selected);
        if (!entry)
            return;
        // Here the selection moves before the row is deleted, so the successor's page is loaded
        // while the entry is still in the list.
        if (successor.IsOk())
            m_TreeCtrl->SelectItem(successor);
        m_TreeCtrl->Delete(selected);
        // The local entry pointer keeps the message alive after the erase, so its lists can still
        // be emptied.
        m_messageEntries.erase(std::find(m_messageEntries.begin(), m_messageEntries.end(), entry));
        entry->message->removeAllLists();
        --m_messageCount;
        break;
    }
    case Kind::List: {
        const auto entry = findMessageEntryByTreeId(parent);
        // The label is the key to the model and must be read before the row is deleted.
        const std::string name = utf8(m_TreeCtrl->GetItemText(selected));
        boost::shared_ptr<SignalList> list;
        if (!entry->message->getListByName(name, &list))
            return;
        // Row and list both go before the successor is selected, so the page that is loaded next
        // sees the reduced message.
        m_TreeCtrl->Delete(selected);
        entry->message->removeList(name);
        if (successor.IsOk())
            m_TreeCtrl->SelectItem(successor);
        break;
    }
    case Kind::Signal: {
        const auto entry = signalEntry(selected);
        if (!entry)
            return;
        const auto list = listOfSignalItem(selected, *entry);
        const std::string name = utf8(m_TreeCtrl->GetItemText(selected));
        boost::shared_ptr<Signal> signal;
        // If the model does not know the signal, the row stays too, and both sides remain
        // unchanged.
        if (!list || !list->getSignalByName(name, &signal))
            return;
        // Removed before the successor is shown, so that its grid no longer holds it.
        m_TreeCtrl->Delete(selected);
        list->removeSignal(name);
        if (successor.IsOk())
            m_TreeCtrl->SelectItem(successor);
        break;
    }
    default: break;
    }
}

void Signal_frame::on_CopyClicked(wxCommandEvent&)
{
    const wxTreeItemId selected = m_TreeCtrl->GetSelection();
    if (selected.IsOk() && selected == m_rootItem)
        return;
    // Pending edits are written first so that the copy contains them. If the page fails its
    // checks, the user may still go on, and the copy takes what the model holds.
    if (!saveCurrentSelection() && MESSAGE_DIALOG(this, wxGetTranslation("Do you still want to copy?"),
                                                  wxGetTranslation("Info"), wxYES_NO | wxICON_QUESTION) == wxID_NO)
        return;
    if (!selected.IsOk()) {
        logf(LL_ERROR, "No valid selection available.\n");
        return;
    }
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(selected);
    // The depth of the row decides what is copied: a message with its contents, a list within its
    // message, or a single signal within its list.
    if (parent == m_rootItem) {
        const auto source = findMessageEntryByTreeId(selected);
        if (!source)
            return;
        const Message& from = *source->message;
        // Only the name differs at first. The identifier and length are copied too, and
        // on_OkClicked refuses that pair until one of them is changed.
        const wxString name = rules::copyName(wxString::FromUTF8(from.getName()), m_messageCount);
        auto copy = boost::shared_ptr<SignalMessage>(new SignalMessage);
        int icon = kIconMessage;
        // Plain and multiplexed messages are created by different calls, and the kind must match
        // the source because the children are cloned accordingly.
        if (from.isMuxActive()) {
            copy->message = Message::CreateMuxed(utf8(name), from.getIdentifier(), from.getLength(), from.getMuxBit(),
                                                 from.getMuxByte(), from.getMuxLen());
            icon = kIconMultiMessage;
        } else {
            copy->message = Message::Create(utf8(name), from.getIdentifier(), from.getLength(),
                                            from.getRepetitionPeriod(), from.isGeneratable());
        }
        copy->treeItem = m_TreeCtrl->AppendItem(m_rootItem, name, m_iconProvider.getIconID(icon));
        m_messageEntries.push_back(copy);
        wxTreeItemIdValue cookie;
        // The rows are collected first, since cloning adds rows and moves the selection while the
        // loop runs.
        std::vector<wxTreeItemId> children;
        for (wxTreeItemId c = m_TreeCtrl->GetFirstChild(selected, cookie); c.IsOk();
             c = m_TreeCtrl->GetNextChild(selected, cookie))
            children.push_back(c);
        for (const wxTreeItemId& child : children) {
            if (from.isMuxActive())
                cloneList(child, copy, source);
            else
                cloneSignal(child, copy, source, 0);
        }
        m_TreeCtrl->Expand(m_rootItem);
        m_TreeCtrl->SelectItem(copy->treeItem);
        ++m_messageCount;
        return;
    }
    // Below the top level source and destination are the same message, so the clone functions get
    // the entry twice.
    auto entry = findMessageEntryByTreeId(parent);
    if (entry && entry->message->isMuxActive()) {
        cloneList(selected, entry, entry);
        return;
    }
    if (!entry) {
        entry = findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(parent));
        if (!entry) {
            logf(LL_ERROR, "No valid selection available.\n");
            return;
        }
        // cloneSignal addresses the destination list by position, so the list's label is
        // translated here. A negative position means that it was not found.
        const int position = entry->message->getListPositionByName(utf8(m_TreeCtrl->GetItemText(parent)));
        if (position < 0)
            return;
        cloneSignal(selected, entry, entry, static_cast<unsigned int>(position));
        return;
    }
    cloneSignal(selected, entry, entry, 0);
}

void Signal_frame::cloneList(wxTreeItemId listItem, boost::shared_ptr<SignalMessage> destination,
                             boost::shared_ptr<SignalMessage> source)
{
    boost::shared_ptr<SignalList> from;
    if (!source->message->getListByName(utf8(m_TreeCtrl->GetItemText(listItem)), &from))
        return;
    // The copied name is numbered from the destination's list count and then checked against the
    // siblings of the selected row.
    const wxString name =
        rules::uniqueName(rules::copyName(wxString::FromUTF8(from->getName()), destination->message->getListCount()),
                          [this](const wxString& n) { return checkSignalName(n, wxTreeItemId()); });
    // The copy gets a free multiplexer value instead of the source's, because two lists of one
    // message may not share one.
    uint64_t value = 0;
    if (!rules::freeMuxValue(*destination->message, &value)) {
        MESSAGE_DIALOG(this,
                       wxGetTranslation("Error, no more multiplexer values supported. Increase the multiplexer range"),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        return;
    }
    destination->message->newList(utf8(name), static_cast<unsigned int>(value), from->getRepetitionPeriod(),
                                  from->isGeneratable());
    // The new list is taken to be the last one, so its position is the count minus one.
    const int position = static_cast<int>(destination->message->getListCount()) - 1;
    const wxTreeItemId node = m_TreeCtrl->AppendItem(destination->treeItem, name, m_iconProvider.getIconID(kIconList));
    std::vector<wxTreeItemId> children;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = m_TreeCtrl->GetFirstChild(listItem, cookie); c.IsOk();
         c = m_TreeCtrl->GetNextChild(listItem, cookie))
        children.push_back(c);
    // Each signal goes to the new list by its position, while its source list is found through the
    // parent row's label.
    for (const wxTreeItemId& child : children)
        cloneSignal(child, destination, source, static_cast<unsigned int>(position));
    m_TreeCtrl->Expand(node);
    m_TreeCtrl->SelectItem(node);
}

// Copies one signal into the list at listPosition, first in the model and then in the tree. Source
// and destination must be of the same kind, plain or multiplexed.
void Signal_frame::cloneSignal(wxTreeItemId signalItem, boost::shared_ptr<SignalMessage> destination,
                               boost::shared_ptr<SignalMessage> source, unsigned int listPosition)
{
    const wxString label = m_TreeCtrl->GetItemText(signalItem);
    boost::shared_ptr<Signal> from;
    boost::shared_ptr<SignalList> sourceList;
    // The source's list: by the parent's label in a multiplexed message, by
    // position 0 (whatever its name) in a plain one.
    if (source->message->isMuxActive())
        source->message->getListByName(utf8(m_TreeCtrl->GetItemText(m_TreeCtrl->GetItemParent(signalItem))),
                                       &sourceList);
    else
        source->message->getListByCount(0, &sourceList);
    if (!sourceList || !sourceList->getSignalByName(utf8(label), &from))
        return;
    // The number in the name comes from the destination's signal counter, so copies within one
    // message get rising numbers.
    const wxString name = rules::uniqueName(rules::copyName(label, destination->signalCount),
                                            [this](const wxString& n) { return checkSignalName(n, wxTreeItemId()); });
    boost::shared_ptr<SignalList> list;
    if (!destination->message->getListByCount(listPosition, &list))
        return;
    list->newSignal(utf8(name), from->getUnit(), from->getStartByte(), from->getStartBit(), from->getLength(),
                    from->getSourceFormat(), from->getType(), from->getEndianess(), from->getDefValue());
    boost::shared_ptr<Signal> made;
    if (!list->getSignalByName(utf8(name), &made)) {
        logf(LL_ERROR, "Unable to clone selected signal. Signal %s is not found.\n", utf8(name).c_str());
        return;
    }
    // newSignal takes the bit position, types and default value; scaling, limits and display have
    // to be carried over one by one.
    made->setOffset(from->getOffset());
    made->setMultiplier(from->getMultiplier());
    made->setDivider(from->getDivider());
    made->setLimits(from->getMinLimit(), from->getMaxLimit());
    made->setDisplay(from->getDisplay());
    wxTreeItemId parent = destination->treeItem;
    // In a multiplexed message the new row belongs under the destination list's row, which is
    // found by comparing labels with the list's name.
    if (source->message->isMuxActive()) {
        wxTreeItemIdValue cookie;
        const wxString listName = wxString::FromUTF8(list->getName());
        wxTreeItemId c = m_TreeCtrl->GetFirstChild(destination->treeItem, cookie);
        for (; c.IsOk(); c = m_TreeCtrl->GetNextChild(destination->treeItem, cookie))
            if (m_TreeCtrl->GetItemText(c) == listName)
                break;
        if (!c.IsOk())
            return;
        parent = c;
    }
    const wxTreeItemId node = m_TreeCtrl->AppendItem(parent, name, m_iconProvider.getIconID(kIconSignal));
    m_TreeCtrl->Expand(destination->treeItem);
    m_TreeCtrl->SelectItem(node);
    ++destination->signalCount;
}

// ---- showing the selection -------------------------------------------------

wxString Signal_frame::getStringOfDestType(Signal::Type type) { return rules::destTypeText(type); }

Signal::Type Signal_frame::getDestTypeByString(wxString text) { return rules::destTypeFromText(text); }

wxString Signal_frame::getStringOfSourceFormat(Signal::SourceFormat format) { return rules::sourceFormatText(format); }

Signal::SourceFormat Signal_frame::getSourceFormatByString(wxString text) { return rules::sourceFormatFromText(text); }

// ChangeSelection switches the page without sending page events, unlike SetSelection.
void Signal_frame::showPage(size_t page) { m_SettingsBook->ChangeSelection(page); }

// For each argument, 1 enables, 0 disables and a negative number leaves the tool as it is. The
// call (1, 0, -1) allows lists, forbids signals and keeps Copy and Remove.
void Signal_frame::enableTools(int addList, int addSignal, int removeCopy)
{
    if (addList >= 0)
        m_ToolBar->EnableTool(ID_ADD_LIST, addList != 0);
    if (addSignal >= 0)
        m_ToolBar->EnableTool(ID_ADD_SIGNAL, addSignal != 0);
    if (removeCopy >= 0) {
        m_ToolBar->EnableTool(ID_COPY, removeCopy != 0);
        m_ToolBar->EnableTool(ID_REMOVE, removeCopy != 0);
    }
}

// Draws the signals of one list on top of what the grid already shows, so callers clear it first.
// The format must take the list name as %s and then the position as %d.
void Signal_frame::showListSignals(const SignalList& list, const wxString& listName, const char* format)
{
    for (unsigned int i = 0; i < list.getSignalCount(); ++i) {
        boost::shared_ptr<Signal> s;
        if (list.getSignalByCount(i, &s))
            m_SignalCtrl->ChangeSignal(wxString::FromUTF8(s->getName()), static_cast<uint8_t>(s->getStartByte()),
                                       static_cast<uint8_t>(s->getStartBit()), static_cast<uint8_t>(s->getLength()),
                                       s->getEndianess() == Signal::ENDIAN_INTEL);
        else
            logf(LL_ERROR, format, utf8(listName).c_str(), static_cast<int>(i));
    }
}

// At this moment the old row is still selected, so the page is saved to the row being left. The
// veto keeps the user there until the input is valid.
void Signal_frame::on_TreeCtrlSelChanging(wxTreeEvent& event)
{
    if (!saveCurrentSelection())
        event.Veto();
}

// Fills the page that fits the new row. on_scientificFPChanged calls it directly to show the same
// row again.
void Signal_frame::on_TreeCtrlSelChanged(wxTreeEvent& event)
{
    const wxTreeItemId item = event.GetItem();
    m_SignalCtrl->UnhighlightAllSignals();
    switch (kindOf(item)) {
    case Kind::Root:
        showPage(kPageGlobal);
        loadDefSettings();
        break;
    case Kind::Message: {
        showPage(kPageMessage);
        loadMsgSettings(item);
        const auto entry = findMessageEntryByTreeId(item);
        if (entry && entry->message->isMuxActive())
            m_SignalCtrl->HighlightSignal(kMuxer, true);
        // loadMsgSettings shows or hides whole panels, so the frame is laid out again.
        Layout();
        break;
    }
    case Kind::List:
        showPage(kPageList);
        loadListSettings(item);
        break;
    case Kind::Signal:
        showPage(kPageSignal);
        loadSignalSettings(item);
        break;
    default: break;
    }
}

void Signal_frame::loadMsgSettings(wxTreeItemId item)
{
    const auto entry = findMessageEntryByTreeId(item);
    if (!entry) {
        logf(LL_ERROR, "Unable to identify a message for given ID.\n");
        return;
    }
    const Message& m = *entry->message;
    // The text event raised here makes on_NameChanged write the same name to the selected row,
    // which changes nothing.
    m_MsgNameText->SetValue(wxString::FromUTF8(m.getName()));
    m_MsgIdText->SetValue(rules::hexText(m.getIdentifier()));
    m_MsgLengthSpin->SetValue(m.getLength());
    if (m.isMuxActive()) {
        m_MuxStartBitSpin->SetValue(m.getMuxBit());
        m_MuxStartByteSpin->SetValue(m.getMuxByte());
        m_MuxLengthSpin->SetValue(m.getMuxLen());
        // How long the field may be depends on where it starts, so the range is renewed for each
        // message.
        m_MuxLengthSpin->SetRange(1, rules::maxLength(m.getMuxByte(), m.getMuxBit()));
        m_GenerateModeChoice->SetSelection(m.getGenerateMode());
        m_MsgMuxerPanel->Show();
        m_MsgRepetitionPanel->Hide();
        // A multiplexed message takes lists but no signals of its own; the plain branch below sets
        // the opposite.
        enableTools(1, 0, -1);
    } else {
        m_MsgRepetitionSpin->SetValue(static_cast<int>(m.getRepetitionPeriod()));
        m_MsgGenerateToggle->SetValue(m.isGeneratable());
        m_MsgMuxerPanel->Hide();
        m_MsgRepetitionPanel->Show();
        enableTools(0, 1, -1);
    }
    enableTools(-1, -1, 1);
    m_SignalCtrl->RemoveAllSignals();
    // For a multiplexed message the grid shows the multiplexer field alone, since its signals
    // depend on the list. A plain message shows the signals of list 0.
    if (m.isMuxActive()) {
        m_SignalCtrl->ChangeSignal(kMuxer, m.getMuxByte(), m.getMuxBit(), m.getMuxLen(), true);
    } else {
        boost::shared_ptr<SignalList> list;
        if (m.getListByCount(0, &list))
            showListSignals(*list, wxString::FromUTF8(list->getName()), "Unknown signal in list: %s at position %d.\n");
    }
    m_MessagePanel->Layout();
}

void Signal_frame::loadListSettings(wxTreeItemId item)
{
    const auto entry = findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(item));
    const wxString listName = m_TreeCtrl->GetItemText(item);
    if (!entry) {
        logf(LL_ERROR, "Unable to load settings for list %s.\n", utf8(listName).c_str());
        return;
    }
    const Message& m = *entry->message;
    boost::shared_ptr<SignalList> list;
    if (!m.getListByName(utf8(listName), &list))
        return;
    m_ListNameText->SetValue(wxString::FromUTF8(list->getName()));
    m_MuxValueText->SetValue(rules::hexText(list->getMuxValue()));
    m_ListRepetitionSpin->SetValue(static_cast<int>(list->getRepetitionPeriod()));
    m_ListGenerateToggle->SetValue(list->isGeneratable());
    // Only in the user-defined mode does each list decide about its generation. In the others the
    // message setting rules, and the switch shows its state but is locked.
    if (m.getGenerateMode() == tarnix::signals::GENERATE_USER_DEFINED) {
        m_ListGenerateToggle->Enable(true);
        m_ListGenerateToggle->SetToolTip(wxGetTranslation("Enable or disable message generation"));
    } else {
        m_ListGenerateToggle->Enable(false);
        m_ListGenerateToggle->SetToolTip(wxGetTranslation("Deactivated due to global message setting"));
    }
    enableTools(1, 1, 1);
    m_SignalCtrl->RemoveAllSignals();
    // The multiplexer is drawn beside the list's signals because they all share the bytes of the
    // same message.
    m_SignalCtrl->ChangeSignal(kMuxer, m.getMuxByte(), m.getMuxBit(), m.getMuxLen(), true);
    showListSignals(*list, listName, "Unknown signal in list: %s at position %d.\n");
}

void Signal_frame::loadSignalSettings(wxTreeItemId item)
{
    const auto entry = signalEntry(item);
    if (!entry) {
        logf(LL_ERROR, "Unable to load signal settings for tree ID.\n");
        return;
    }
    const Message& m = *entry->message;
    const std::string signalName = utf8(m_TreeCtrl->GetItemText(item));
    wxString listName = m_TreeCtrl->GetItemText(m_TreeCtrl->GetItemParent(item));
    m_SignalCtrl->RemoveAllSignals();
    // Found through the row's position in the tree; it can be empty, which is tested before each
    // use below.
    const auto list = listOfSignalItem(item, *entry);
    if (m.isMuxActive()) {
        enableTools(1, -1, -1);
        m_SignalCtrl->ChangeSignal(kMuxer, m.getMuxByte(), m.getMuxBit(), m.getMuxLen(), true);
    } else {
        enableTools(0, -1, -1);
        // In a plain message the parent row carries the message's name, so the log texts take the
        // list's real name instead.
        if (list)
            listName = wxString::FromUTF8(list->getName());
    }
    boost::shared_ptr<Signal> signal;
    if (list && list->getSignalByName(signalName, &signal)) {
        enableTools(-1, 1, 1);
        showListSignals(*list, listName, "Unknown signal in list \"%s\" at position %d.\n");
        // The whole list is drawn, and the highlight marks the signal whose values the page shows.
        m_SignalCtrl->HighlightSignal(wxString::FromUTF8(signal->getName()), true);
        refreshSignalPanel(signal);
    }
    // Limits and default can be edited only in a generatable message. Otherwise the fields are
    // disabled, and saveCurrentSignal computes the limits from the field's length, type and
    // scaling.
    const bool generatable = m.isGeneratable();
    m_MinText->Enable(generatable);
    m_DefaultText->Enable(generatable);
    m_MaxText->Enable(generatable);
}

// ChangeValue sends no text event, so writing a number does not look like an edit by the user.
void Signal_frame::setNumber(wxTextCtrl* control, double value)
{
    control->ChangeValue(rules::numberText(m_floatFormat, value));
}

void Signal_frame::refreshSignalPanel(boost::shared_ptr<Signal> s)
{
    // The range comes before the value: if it still stood at 1 to 8 from the signal shown earlier,
    // a length of 16 would be cut to 8.
    m_LengthSpin->SetRange(1,
                           rules::maxLength(static_cast<int>(s->getStartByte()), static_cast<int>(s->getStartBit())));
    m_UnitText->ChangeValue(wxString::FromUTF8(s->getUnit()));
    m_StartByteSpin->SetValue(static_cast<int>(s->getStartByte()));
    m_StartBitSpin->SetValue(static_cast<int>(s->getStartBit()));
    m_LengthSpin->SetValue(static_cast<int>(s->getLength()));
    setNumber(m_OffsetText, s->getOffset());
    setNumber(m_FactorText, s->getMultiplier());
    setNumber(m_DivisorText, s->getDivider());
    setNumber(m_MinText, s->getMinLimit());
    setNumber(m_MaxText, s->getMaxLimit());
    setNumber(m_DefaultText, s->getDefValue());
    // A display or byte order other than the two known ones leaves the radio buttons as they were.
    if (s->getDisplay() == Signal::DISPLAY_DECIMAL)
        m_DecimalRadio->SetValue(true);
    else if (s->getDisplay() == Signal::DISPLAY_HEXADECIMAL)
        m_HexadecimalRadio->SetValue(true);
    m_DestTypeCombo->SetValue(getStringOfDestType(s->getType()));
    m_SourceFormatCombo->SetValue(getStringOfSourceFormat(s->getSourceFormat()));
    if (s->getEndianess() == Signal::ENDIAN_INTEL)
        m_IntelRadio->SetValue(true);
    else if (s->getEndianess() == Signal::ENDIAN_MOTOROLA)
        m_MotorolaRadio->SetValue(true);
    m_SignalNameText->ChangeValue(wxString::FromUTF8(s->getName()));
}

void Signal_frame::on_scientificFPChanged(wxCommandEvent&)
{
    wxMenuBar* bar = GetMenuBar();
    const int settings = bar ? bar->FindMenu(wxGetTranslation("Settings")) : wxNOT_FOUND;
    if (settings == wxNOT_FOUND) {
        logf(LL_ERROR, "Menu entry \"Settings\" is not available.\n");
        return;
    }
    wxMenu* menu = bar->GetMenu(settings);
    const int id = menu->FindItem(wxGetTranslation("Scientific"));
    if (id == wxNOT_FOUND) {
        logf(LL_ERROR, "Menu item \"Scientific\" (in \"Settings\") is not available.\n");
        return;
    }
    // The menu's check mark is the source of the setting; serialize stores it with the database.
    m_scientificFP = menu->IsChecked(id);
    m_floatFormat = m_scientificFP ? wxGetTranslation("%.*e") : wxGetTranslation("%.*f");
    const wxTreeItemId item = m_TreeCtrl->GetSelection();
    if (item.IsOk()) {
        // Loading the same row once more writes its numbers in the new format, straight from the
        // model.
        wxTreeEvent again(wxEVT_TREE_SEL_CHANGED, m_TreeCtrl, item);
        on_TreeCtrlSelChanged(again);
    }
    // The page's own reading and writing code runs against a throw-away signal, so the fields are
    // brought into the new format while the stored signal stays as it is.
    if (kindOf(item) == Kind::Signal)
        saveCurrentSignal(
            Signal::Create("empty", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0));
}

// ---- validating and storing ------------------------------------------------

bool Signal_frame::askManualTrigger(const wxString& question)
{
    return answerDirect(question, wxGetTranslation("Information"), wxYES_NO | wxICON_INFORMATION | wxSTAY_ON_TOP) ==
           wxID_YES;
}

// Checks the open page and writes it to the model. A false result means that the user must stay:
// the tree vetoes the change of row, and Ok stops. The grid is checked first, whatever is
// selected.
bool Signal_frame::saveCurrentSelection()
{
    const wxTreeItemId S = m_TreeCtrl->GetSelection();
    // An empty report means that the fields in the grid are acceptable.
    const wxString report = m_SignalCtrl->ValidateSignals();
    if (!report.empty()) {
        answerDirect(report, wxGetTranslation("Error!"), wxOK | wxICON_ERROR);
        m_SignalCtrl->UnhighlightAllSignals();
        return false;
    }
    if (!S.IsOk())
        return true;
    if (S == m_rootItem) {
        // The page is read into a scratch object first, so that the settings and the root label
        // are touched only after a real edit.
        DefSettings page;
        saveCurrentDefinitions(&page);
        if (page != m_defSettings) {
            saveCurrentDefinitions(&m_defSettings);
            m_TreeCtrl->SetItemText(m_rootItem, field(m_DbNameText));
        }
        m_pageListView->Select(kPageGlobal, true);
        showPage(kPageGlobal);
        return true;
    }
    const wxTreeItemId P = m_TreeCtrl->GetItemParent(S);
    if (P == m_rootItem) {
        const auto entry = findMessageEntryByTreeId(S);
        if (!entry)
            return true;
        const auto& stored = entry->message;
        // The scratch message must be of the same kind as the stored one, since saveCurrentMessage
        // decides by that which controls it reads.
        auto scratch = stored->isMuxActive() ? Message::CreateMuxed("empty", 0, 8, 0, 1, 8)
                                             : Message::Create("empty", 0, 1, 0, false);
        // A trial run: a bad id or multiplexer shows its error here, and the stored message is not
        // touched.
        if (!saveCurrentMessage(scratch)) {
            m_SignalCtrl->UnhighlightAllSignals();
            m_MsgIdText->SetFocus();
            return false;
        }
        // Only a difference leads to the second run, this time on the stored message.
        if (!scratch->equal(*stored)) {
            saveCurrentMessage(stored);
            m_TreeCtrl->SetItemText(entry->treeItem, field(m_MsgNameText));
        }
        // Without a period such a message is sent only by hand, so the user is asked. Yes is
        // remembered in the message, which keeps the question from returning at each change of
        // row. Multiplexed messages are left out because their lists are asked one by one below.
        if (stored->getRepetitionPeriod() == 0 && stored->isGeneratable() && !stored->getTriggerManual() &&
            !stored->isMuxActive()) {
            const bool yes = askManualTrigger(
                wxGetTranslation("A generatable message with a repetition period of \"0\"\ncan only be triggered "
                                 "manually from layout controls. \n\nIs this really what you want to do?"));
            stored->setTriggerManual(yes);
            if (!yes) {
                m_SignalCtrl->UnhighlightAllSignals();
                return false;
            }
        }
        m_pageListView->Select(kPageMessage, true);
        showPage(kPageMessage);
        return true;
    }
    const auto parentEntry = findMessageEntryByTreeId(P);
    if (parentEntry && parentEntry->message->isMuxActive()) {
        // The label still holds the old name here, and this is the key under which the list is
        // found; the new name is set on the row after the save.
        const wxString label = m_TreeCtrl->GetItemText(S);
        boost::shared_ptr<SignalList> list;
        if (!parentEntry->message->getListByName(utf8(label), &list)) {
            logf(LL_ERROR, "Multiplexed list %s cannot be found.\n", utf8(label).c_str());
            m_SignalCtrl->UnhighlightAllSignals();
            return false;
        }
        // Unlike a message, a list is written directly, and a false result reports that a name or
        // value had to be corrected.
        if (!saveCurrentList(list)) {
            m_SignalCtrl->UnhighlightAllSignals();
            return false;
        }
        // The same question as for plain messages, put to each list, because here the period and
        // the generation belong to the list.
        if (list->getRepetitionPeriod() == 0 && list->isGeneratable() && !list->getTriggerManual()) {
            const bool yes = askManualTrigger(
                wxGetTranslation("A generatable multiplexer with a repetition period of \"0\"\ncan only be "
                                 "triggered manually from layout controls. \n\nIs this really what you want to do?"));
            list->setTriggerManual(yes);
            if (!yes) {
                m_SignalCtrl->UnhighlightAllSignals();
                return false;
            }
        }
        m_TreeCtrl->SetItemText(S, field(m_ListNameText));
        m_pageListView->Select(kPageList, true);
        showPage(kPageList);
        return true;
    }
    const auto entry = signalEntry(S);
    if (!entry)
        return true;
    const auto list = listOfSignalItem(S, *entry);
    // Serves only the log text below.
    const std::string path =
        (list ? list->getName() : utf8(m_TreeCtrl->GetItemText(P))) + ":" + utf8(m_TreeCtrl->GetItemText(S));
    boost::shared_ptr<Signal> signal;
    if (!list || !list->getSignalByName(utf8(m_TreeCtrl->GetItemText(S)), &signal)) {
        logf(LL_ERROR, "Unable to save signal. Signal %s is not found.\n", path.c_str());
        m_SignalCtrl->UnhighlightAllSignals();
        return false;
    }
    if (!saveCurrentSignal(signal)) {
        // The signal may have got a new name during the save, so the highlight asks the object and
        // not the earlier label.
        m_SignalCtrl->HighlightSignal(wxString::FromUTF8(signal->getName()), true);
        return false;
    }
    // Runs on the values just stored, so a failure does not undo them; it keeps the user on the
    // page until maximum, scaling and length fit together.
    const rules::RangeCheck range = rules::checkRange(signal->getMaxLimit(), signal->getOffset(), signal->getDivider(),
                                                      signal->getMultiplier(), signal->getLength());
    if (range.fails) {
        MESSAGE_DIALOG(this, rules::rangeWarning(range), wxGetTranslation("Warning"), wxOK | wxICON_WARNING);
        m_SignalCtrl->UnhighlightAllSignals();
        return false;
    }
    m_TreeCtrl->SetItemText(S, field(m_SignalNameText));
    m_pageListView->Select(kPageSignal, true);
    showPage(kPageSignal);
    return true;
}

// Writes all fields first and checks them afterwards, so the message may hold bad values when it
// returns false. Callers therefore try it on a scratch message before the real one.
bool Signal_frame::saveCurrentMessage(boost::shared_ptr<Message> message)
{
    message->setName(utf8(field(m_MsgNameText)));
    message->setIdentifier(rules::parseHex(field(m_MsgIdText)));
    message->setLength(static_cast<unsigned long>(m_MsgLengthSpin->GetValue()));
    // Period and generation switch belong to a plain message; a multiplexed one takes the position
    // of its field and the generate mode instead.
    if (!message->isMuxActive()) {
        message->setRepetitionPeriod(static_cast<unsigned long>(m_MsgRepetitionSpin->GetValue()));
        message->setGeneratable(m_MsgGenerateToggle->GetValue());
    } else {
        message->setMuxBit(static_cast<uint8_t>(m_MuxStartBitSpin->GetValue()));
        message->setMuxByte(static_cast<uint8_t>(m_MuxStartByteSpin->GetValue()));
        message->setMuxLen(static_cast<uint8_t>(m_MuxLengthSpin->GetValue()));
        message->setGenerateMode(static_cast<tarnix::signals::generate_mode_t>(m_GenerateModeChoice->GetSelection()));
    }
    // The identifier was already converted above; this check of the same text decides whether that
    // result counts.
    if (!checkForValidId())
        return false;
    if (message->isMuxActive() && !message->isMuxValid()) {
        MESSAGE_DIALOG(this, wxGetTranslation("Error: Muxer values are invalid. \nPlease correct them."),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        return false;
    }
    return true;
}

// Puts a free name into the control and tells the user. With siblings Speed and Speed_2, the input
// Speed becomes Speed_2 and then Speed_2_2. It returns false if anything was changed, although the
// name is free by then, so that the user sees the correction before leaving the row.
bool Signal_frame::freeSiblingName(wxTextCtrl* name, wxTreeItemId item, const wxString& what)
{
    bool free = true;
    // Each round makes the name longer, so it runs out of siblings to collide with and the loop
    // ends.
    for (wxString suggestion = checkSignalName(field(name), item); !suggestion.empty();
         suggestion = checkSignalName(field(name), item)) {
        const wxString chosen = field(name);
        name->ChangeValue(suggestion);
        MESSAGE_DIALOG(this, what + chosen + wxGetTranslation("' already exists. Added '_2' to chosen name."),
                       wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        free = false;
    }
    return free;
}

bool Signal_frame::saveCurrentList(boost::shared_ptr<SignalList> list)
{
    const wxTreeItemId S = m_TreeCtrl->GetSelection();
    const auto entry = findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(S));
    if (!entry)
        return false;
    bool ok = freeSiblingName(m_ListNameText, S, wxGetTranslation("Error: List name '"));
    const bool nameOk = ok;
    uint32_t v = rules::parseHex(field(m_MuxValueText));
    const Message& m = *entry->message;
    // Checked only when the name was free, so the user gets one kind of complaint at a time.
    if (nameOk) {
        for (unsigned int i = 0; i < m.getListCount(); ++i) {
            boost::shared_ptr<SignalList> other;
            // The list itself is left out, otherwise its own unchanged value would count as taken.
            if (m.getListByCount(i, &other) && other != list && other->getMuxValue() == v) {
                MESSAGE_DIALOG(this,
                               wxGetTranslation("Error: Multiplexer '") + rules::hexText(v) +
                                   wxGetTranslation("' already exists."),
                               wxGetTranslation("Error"), wxOK | wxICON_ERROR);
                // The stored value replaces the refused one in the control and in v, so the write
                // below changes nothing in this respect.
                v = list->getMuxValue();
                m_MuxValueText->ChangeValue(rules::hexText(v));
                ok = false;
                break;
            }
        }
    }
    // The limit is exclusive: a value equal to it no longer fits the multiplexer's length.
    if (ok && v >= rules::muxValueLimit(m.getMuxLen())) {
        MESSAGE_DIALOG(
            this, wxGetTranslation("Error: Multiplexer '") + rules::hexText(v) + wxGetTranslation("' is out of range."),
            wxGetTranslation("Error"), wxOK | wxICON_ERROR);
        v = list->getMuxValue();
        m_MuxValueText->ChangeValue(rules::hexText(v));
        ok = false;
    }
    // Reached in each case, with names and values already corrected; the result tells the caller
    // whether something had to be.
    list->setName(utf8(field(m_ListNameText)));
    list->setMuxValue(v);
    list->setRepetitionPeriod(static_cast<unsigned int>(m_ListRepetitionSpin->GetValue()));
    list->setGeneratable(m_ListGenerateToggle->GetValue());
    return ok;
}

// The output is set on both paths, so callers may ignore the result and go on with the fallback,
// which the warning has announced.
bool Signal_frame::readDouble(wxTextCtrl* control, double fallback, const wxString& warning, double* value)
{
    if (rules::parseDouble(field(control), value))
        return true;
    MESSAGE_DIALOG(this, warning, wxGetTranslation("Warning"), wxOK | wxICON_WARNING);
    *value = fallback;
    return false;
}

// Takes the whole signal page into the given signal and writes the accepted numbers back to the
// controls. Bad numbers are replaced with a warning, and only a name that was already taken makes
// the result false.
bool Signal_frame::saveCurrentSignal(boost::shared_ptr<Signal> signal)
{
    const wxTreeItemId S = m_TreeCtrl->GetSelection();
    const bool nameOk = freeSiblingName(m_SignalNameText, S, wxGetTranslation("Error: Signal name '"));
    const int b = m_StartByteSpin->GetValue(), t = m_StartBitSpin->GetValue();
    // Narrowing the range first makes the spin control cut a length that no longer fits the start
    // position, so the value read next is valid.
    m_LengthSpin->SetRange(1, rules::maxLength(b, t));
    const int length = m_LengthSpin->GetValue();

    double factor, offset, divisor;
    readDouble(m_FactorText, 1, wxGetTranslation("Invalid format for multiplier value. Setting default value!"),
               &factor);
    readDouble(m_OffsetText, 0, wxGetTranslation("Invalid format for offset value. Setting default value!"), &offset);
    readDouble(m_DivisorText, 1, wxGetTranslation("Invalid format for divider value. Setting default value!"),
               &divisor);
    // The divider is used in the scaling, so zero is replaced by 1, which leaves the value
    // unscaled.
    if (divisor == 0) {
        MESSAGE_DIALOG(this, wxGetTranslation("Division by zero isn't defined. Changing divider value to '1.0'!"),
                       wxGetTranslation("Warning"), wxOK | wxICON_WARNING);
        divisor = 1;
    }
    signal->setName(utf8(field(m_SignalNameText)));
    signal->setUnit(utf8(field(m_UnitText)));
    signal->setStartByte(static_cast<unsigned int>(b));
    signal->setStartBit(static_cast<unsigned int>(t));
    signal->setLength(static_cast<unsigned int>(length));
    signal->setOffset(offset);
    // Each number is written back after it was stored, so a fallback or a differently written
    // input shows in the common format.
    setNumber(m_OffsetText, offset);
    signal->setMultiplier(factor);
    setNumber(m_FactorText, factor);
    signal->setDivider(divisor);
    setNumber(m_DivisorText, divisor);

    double min, max, def;
    // loadSignalSettings enables these fields only for generatable messages, so their state tells
    // whether the user's limits count.
    if (m_MinText->IsEnabled()) {
        // Read before setLimits below overwrites it; it is the fallback for an unreadable default
        // value.
        const double previousMin = signal->getMinLimit();
        readDouble(m_MinText, 0, wxGetTranslation("Invalid format for minimal value. Setting default value!"), &min);
        readDouble(m_MaxText, 255, wxGetTranslation("Invalid format for maximal value. Setting default value!"), &max);
        readDouble(m_DefaultText, previousMin,
                   wxGetTranslation("Invalid format for default value. Setting default value!"), &def);
    } else {
        // Nobody can type limits here, so they follow from what the field can hold after scaling.
        const rules::Limits limits =
            rules::computedLimits(static_cast<unsigned int>(length), getDestTypeByString(m_DestTypeCombo->GetValue()),
                                  factor, divisor, offset);
        min = limits.min;
        max = limits.max;
        def = 0;
    }
    signal->setLimits(min, max);
    // Read back from the signal, so the controls show what it really holds.
    setNumber(m_MinText, signal->getMinLimit());
    setNumber(m_MaxText, signal->getMaxLimit());
    // The default is pulled into the limits: with 0 to 100, an input of 150 becomes 100 and -5
    // becomes 0.
    if (signal->getMinLimit() > def)
        def = signal->getMinLimit();
    else if (def > signal->getMaxLimit())
        def = signal->getMaxLimit();
    signal->setDefValue(def);
    setNumber(m_DefaultText, def);

    signal->setDisplay(m_DecimalRadio->GetValue() ? Signal::DISPLAY_DECIMAL : Signal::DISPLAY_HEXADECIMAL);
    signal->setType(getDestTypeByString(m_DestTypeCombo->GetValue()));
    signal->setSourceFormat(getSourceFormatByString(m_SourceFormatCombo->GetValue()));
    signal->setEndianess(m_IntelRadio->GetValue() ? Signal::ENDIAN_INTEL : Signal::ENDIAN_MOTOROLA);
    // The row gets the new name together with the signal, because the next lookup uses the label
    // as its key.
    if (S.IsOk())
        m_TreeCtrl->SetItemText(S, wxString::FromUTF8(signal->getName()));
    return nameOk;
}

// ---- live edits --------------------------------------------------------------

void Signal_frame::on_NameChanged(wxCommandEvent&)
{
    const wxTreeItemId item = m_TreeCtrl->GetSelection();
    switch (kindOf(item)) {
    case Kind::None: return;
    // Root and message labels follow the typing at once, while the model takes the name when the
    // page is saved. That is possible because neither is looked up by its label.
    case Kind::Root: m_TreeCtrl->SetItemText(item, field(m_DbNameText)); return;
    case Kind::Message: m_TreeCtrl->SetItemText(item, field(m_MsgNameText)); return;
    case Kind::List: {
        const auto entry = findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(item));
        // The old label is needed to find the list; from there, name and label are changed
        // together.
        const wxString old = m_TreeCtrl->GetItemText(item);
        boost::shared_ptr<SignalList> list;
        if (!entry->message->getListByName(utf8(old), &list)) {
            logf(LL_ERROR, "Unable to change signal name. List %s is not found.\n", utf8(old).c_str());
            return;
        }
        const wxString chosen = field(m_ListNameText);
        const wxString suggestion = checkSignalName(chosen, item);
        // A taken name is not applied. The control gets the proposal, and the list keeps its old
        // name until the next event or save.
        if (!suggestion.empty()) {
            m_ListNameText->ChangeValue(suggestion);
            MESSAGE_DIALOG(this,
                           wxGetTranslation("Error: List name '") + chosen +
                               wxGetTranslation("' already exists. Added '_2' to chosen name."),
                           wxGetTranslation("Error"), wxOK | wxICON_ERROR);
            return;
        }
        list->setName(utf8(chosen));
        m_TreeCtrl->SetItemText(item, chosen);
        return;
    }
    // For a signal the whole page is taken over, which includes the check of the name.
    case Kind::Signal: refreshSignalSettings(); return;
    }
}

void Signal_frame::on_ListNameKillFocus(wxFocusEvent& event)
{
    // The event is queued instead of handled at once, so a dialog about a taken name opens after
    // the change of focus is complete. As a command event it climbs from the text control to the
    // frame, whose table leads it to on_NameChanged.
    wxCommandEvent focus(SIGNAL_FOCUSEVENT, 0);
    m_ListNameText->GetEventHandler()->AddPendingEvent(focus);
    // Skip lets the control do its own focus handling, which it needs in order to work properly.
    event.Skip();
}

void Signal_frame::on_SignalNameKillFocus(wxFocusEvent& event)
{
    wxCommandEvent focus(SIGNAL_FOCUSEVENT, 0);
    m_SignalNameText->GetEventHandler()->AddPendingEvent(focus);
    event.Skip();
}

// Reports a bad id at Enter; the model takes the id when the page is saved.
void Signal_frame::on_IdChanged(wxCommandEvent&) { checkForValidId(); }

void Signal_frame::on_SignalRangeChanged(wxSpinEvent&) { refreshSignalSettings(); }

// Takes the signal page into the model while the user is still editing and redraws the field in
// the grid. Changes of range, byte order and name and moves in the grid all lead here.
void Signal_frame::refreshSignalSettings()
{
    const wxTreeItemId item = m_TreeCtrl->GetSelection();
    if (!item.IsOk() || item == m_rootItem)
        return;
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(item);
    boost::shared_ptr<SignalMessage> entry = findMessageEntryByTreeId(parent);
    std::string qualified;
    // An entry at the parent means a plain message, and one at the grandparent a multiplexed one.
    // A message row has neither and is left alone.
    if (entry) {
        qualified = utf8(m_TreeCtrl->GetItemText(item));
    } else if ((entry = findMessageEntryByTreeId(m_TreeCtrl->GetItemParent(parent)))) {
        qualified = utf8(m_TreeCtrl->GetItemText(parent)) + ":" + utf8(m_TreeCtrl->GetItemText(item));
    } else {
        return;
    }
    const auto list = listOfSignalItem(item, *entry);
    boost::shared_ptr<Signal> signal;
    if (!list || !list->getSignalByName(utf8(m_TreeCtrl->GetItemText(item)), &signal)) {
        logf(LL_ERROR, "Unable to reload settings. Signal %s is not found.\n", qualified.c_str());
        return;
    }
    m_LengthSpin->SetRange(1, rules::maxLength(m_StartByteSpin->GetValue(), m_StartBitSpin->GetValue()));
    // The save can rename the signal and its row, but the grid still knows it by the old name, so
    // that name is kept for the call that replaces it.
    const wxString old = m_TreeCtrl->GetItemText(item);
    saveCurrentSignal(signal);
    m_SignalCtrl->ChangeSignal(old, wxString::FromUTF8(signal->getName()), static_cast<uint8_t>(signal->getStartByte()),
                               static_cast<uint8_t>(signal->getStartBit()), static_cast<uint8_t>(signal->getLength()),
                               signal->getEndianess() == Signal::ENDIAN_INTEL);
}

void Signal_frame::on_MuxerRangeChanged(wxSpinEvent&)
{
    // The multiplexer controls belong to the message page, so any other selected row has no entry
    // here and is ignored.
    const auto entry = findMessageEntryByTreeId(m_TreeCtrl->GetSelection());
    if (!entry)
        return;
    const int bit = m_MuxStartBitSpin->GetValue(), byte = m_MuxStartByteSpin->GetValue();
    // The range is renewed before the length is read, so a start nearer to the end shortens the
    // field at once.
    m_MuxLengthSpin->SetRange(1, rules::maxLength(byte, bit));
    const int length = m_MuxLengthSpin->GetValue();
    // Written directly to the stored message without validation; saveCurrentMessage checks the
    // field when the page is left.
    entry->message->setMuxBit(static_cast<uint8_t>(bit));
    entry->message->setMuxByte(static_cast<uint8_t>(byte));
    entry->message->setMuxLen(static_cast<uint8_t>(length));
    // The multiplexer is read in the Intel byte order.
    m_SignalCtrl->ChangeSignal(kMuxer, static_cast<uint8_t>(byte), static_cast<uint8_t>(bit),
                               static_cast<uint8_t>(length), true);
}

// Carries a field that was moved or resized in the grid back to the spin controls.
void Signal_frame::on_SignalChanged(wxCommandEvent& event)
{
    const signalgrid::Position r = signalChangedPosition(event);
    const wxTreeItemId item = m_TreeCtrl->GetSelection();
    if (kindOf(item) == Kind::Message) {
        const auto entry = findMessageEntryByTreeId(item);
        if (entry && entry->message->isMuxActive()) {
            // With a multiplexed message selected, the moved field is the multiplexer. Only the
            // controls are set here; the message takes the values when its page is saved.
            m_MuxStartBitSpin->SetValue(r.startBit);
            m_MuxStartByteSpin->SetValue(r.startByte);
            m_MuxLengthSpin->SetRange(1, rules::maxLength(r.startByte, r.startBit));
            m_MuxLengthSpin->SetValue(r.length);
            return;
        }
    }
    m_StartBitSpin->SetValue(r.startBit);
    m_StartByteSpin->SetValue(r.startByte);
    // The range follows the new start before the length is set, or the old range could cut it.
    m_LengthSpin->SetRange(1, rules::maxLength(r.startByte, r.startBit));
    m_LengthSpin->SetValue(r.length);
    // Setting a spin control from code sends no spin event, so the signal is updated by an
    // explicit call.
    refreshSignalSettings();
}

// Follows a click in the grid by selecting the matching row in the tree; a name without a row
// changes nothing.
void Signal_frame::on_SignalHighlightChanged(wxCommandEvent& event)
{
    const wxString name = event.GetString();
    wxTreeItemId item = m_TreeCtrl->GetSelection();
    if (!item.IsOk())
        return;
    if (name == wxGetTranslation(kMuxer)) {
        // The climb ends at the root when nothing below it is selected.
        while (item.IsOk() && item != m_rootItem && m_TreeCtrl->GetItemParent(item) != m_rootItem)
            item = m_TreeCtrl->GetItemParent(item);
        if (!item.IsOk() || item == m_rootItem)
            return;
        m_SignalCtrl->HighlightSignal(kMuxer, true);
        // This selects the message's row, whose page holds the multiplexer settings.
        m_TreeCtrl->SelectItem(item);
        return;
    }
    if (item == m_rootItem)
        return;
    const wxTreeItemId parent = m_TreeCtrl->GetItemParent(item);
    // base is the row under which the name is searched: the parent of a selected signal or list,
    // or the message itself when a plain one is selected.
    wxTreeItemId base = parent;
    if (parent == m_rootItem) {
        const auto entry = findMessageEntryByTreeId(item);
        // Here the grid shows nothing but the multiplexer, which was handled above.
        if (entry && entry->message->isMuxActive())
            return;
        base = item;
    }
    const auto baseEntry = findMessageEntryByTreeId(base);
    wxTreeItemIdValue cookie;
    // True when a list row is selected, as its parent is the multiplexed message. All lists are
    // searched in tree order, and the first signal with this name wins.
    if (baseEntry && baseEntry->message->isMuxActive()) {
        for (wxTreeItemId list = m_TreeCtrl->GetFirstChild(base, cookie); list.IsOk();
             list = m_TreeCtrl->GetNextChild(base, cookie)) {
            wxTreeItemIdValue inner;
            for (wxTreeItemId s = m_TreeCtrl->GetFirstChild(list, inner); s.IsOk();
                 s = m_TreeCtrl->GetNextChild(list, inner))
                if (m_TreeCtrl->GetItemText(s) == name) {
                    m_TreeCtrl->SelectItem(s);
                    return;
                }
        }
        return;
    }
    // Reached for a plain message, or for a signal in a multiplexed one, where base is its list,
    // so only signals of the same list are considered.
    for (wxTreeItemId s = m_TreeCtrl->GetFirstChild(base, cookie); s.IsOk(); s = m_TreeCtrl->GetNextChild(base, cookie))
        if (m_TreeCtrl->GetItemText(s) == name) {
            m_TreeCtrl->SelectItem(s);
            return;
        }
}
