/*
 * Runs one page for composing and sending CAN messages, either a single frame typed by the user or
 * the records of a script or trace file. Starting a send checks the input, builds a task for the
 * chosen source, wraps it in an EventTask and registers that with the task manager. The end of a
 * send comes back through SendNoticeRelay, matched by the page's relay id and a serial number.
 * Initialize has to run before a send or a restore, because it supplies the channel, the owner and
 * the page number. Serializing and deserializing use the same keys and rebuild the enabled state
 * of the controls.
 */
#include "suite/shell/src/MessagePanel.h"

#include "suite/shell/src/EventTask.h"
#include "suite/kit/HexString.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/Text.h"

#include "replay/CanPlayerTask.h"
#include "replay/MfScriptCanRecordProvider.h"
#include "replay/ReplayText.h"
#include "replay/TraceCanRecordProvider.h"
#include "tasks/CountSendTask.h"
#include "tasks/TimedTaskManager.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choicdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdlib>

using tarnix::serializer::Serializer;

// Both events go from a page to its owner: one asks for the page to be closed, the other carries
// the new name as its string.
wxDEFINE_EVENT(CLOSE_CURRENT_PAGE, CloseEvent);
wxDEFINE_EVENT(MSG_NAME_CHANGED, wxCommandEvent);

CloseEvent::CloseEvent(wxEventType type) : wxEvent(-1, type) { }

// AddPendingEvent queues a clone of the event, so the temporary made in on_CloseSendClicked may
// die at once.
wxEvent* CloseEvent::Clone() const { return new CloseEvent(*this); }

namespace {

// Upper limit for a restored count or interval; deserialize clamps both to it before they reach
// the spin controls.
const int kMaxSpin = 10000000;

// Gives 0 for an empty text, as strtoul does when it finds no digits. The identifier field holds
// at most 8 characters, so its largest value is FFFFFFFF.
unsigned long parseHex(const wxString& text) { return std::strtoul(toNarrow(text).c_str(), nullptr, 16); }

int clampInt(int value, int low, int high) { return std::min(std::max(value, low), high); }

bool isTrace(const std::string& name)
{
    // The length is compared first, so the subtraction cannot wrap around for a name shorter than
    // the ending.
    auto endsWith = [&name](const std::string& end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return endsWith(".trace") || endsWith(".trc");
}

bool isScript(const std::string& name) { return name.size() >= 3 && name.compare(name.size() - 3, 3, ".mf") == 0; }

} // namespace

wxIMPLEMENT_CLASS(MessagePanel, wxPanel);

// Only the parent is used; the page's id, position, size and style are fixed here. The handlers
// are bound once and stay for the life of the page.
MessagePanel::MessagePanel(wxWindow* parent, wxWindowID, const wxPoint&, const wxSize&, long, const wxString&)
    : panelMessageList(parent, ID_MSG_PAGE, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL),
      m_taskManager(tarnix::tasks::TimedTaskManager::getInstance())
{
    Layout();
    Fit();
    // Names under which the kind of source is stored. The numbers must agree with serialize and
    // deserialize, where 0 is a file and 1 a typed message.
    m_sourceNames = {{"script", 0}, {"message", 1}};
    // The id is given to every EventTask of this page and compared again when a notice arrives.
    m_relayId = SendNoticeRelay::enrol(GetEventHandler());

    Bind(wxEVT_BUTTON, &MessagePanel::on_StartSendClicked, this, ID_MSG_START);
    Bind(wxEVT_BUTTON, &MessagePanel::on_StopSendClicked, this, ID_MSG_STOP);
    Bind(wxEVT_BUTTON, &MessagePanel::on_CloseSendClicked, this, ID_MSG_REMOVE);
    Bind(wxEVT_BUTTON, &MessagePanel::on_LoadFileClicked, this, ID_MSG_LOAD_FILE);
    Bind(wxEVT_TEXT, &MessagePanel::on_IdentifierChanged, this, ID_MSG_IDENTIFIER);
    // One handler serves the whole id range; on_DataChanged subtracts ID_MSG_DATA0 to get the
    // field, so the eight ids must stay consecutive.
    Bind(wxEVT_TEXT, &MessagePanel::on_DataChanged, this, ID_MSG_DATA0, ID_MSG_DATA7);
    Bind(wxEVT_RADIOBUTTON, &MessagePanel::on_SendFromChanged, this, ID_MSG_SEND_USER);
    Bind(wxEVT_RADIOBUTTON, &MessagePanel::on_SendFromChanged, this, ID_MSG_SEND_FILE);
    Bind(wxEVT_CHECKBOX, &MessagePanel::on_MsgTypeChanged, this, ID_CHECK_EXTENDED);
    Bind(wxEVT_CHECKBOX, &MessagePanel::on_MsgTypeChanged, this, ID_MSG_RTR);
    Bind(wxEVT_SPINCTRL, &MessagePanel::on_MsgLengthChanged, this, ID_MSG_LENGTH);
    Bind(wxEVT_CHECKBOX, &MessagePanel::on_InfiniteChanged, this, ID_MSG_INFINITE);
    Bind(TIMER_SENT_ALL_MSGS, &MessagePanel::on_EventAllMsgSent, this);
}

MessagePanel::~MessagePanel()
{
    // The page leaves the relay before its task is stopped, so a notice raised while stopping no
    // longer finds it. The channel is released last, after the page has let go of the task.
    SendNoticeRelay::forget(m_relayId);
    stopSend();
    m_channel.reset();
}

// The number gives the default name here and again in deserialize. The owner may be null, in which
// case name and close notices are dropped.
void MessagePanel::Initialize(boost::shared_ptr<tarnix::channel::Channel> channel, wxEvtHandler* owner,
                              wxFrame* dialogParent, unsigned int number)
{
    m_channel = std::move(channel);
    m_owner = owner;
    m_dialogParent = dialogParent;
    m_number = number;
    for (int i = 0; i < 8; ++i)
        dataText(i)->SetMaxLength(2);
    // Eight hexadecimal digits are enough for the largest extended identifier, 1FFFFFFF.
    m_textIdentifier->SetMaxLength(8);
    m_buttonLoadFile->Disable();
    m_buttonStop->Disable();
    m_buttonStart->SetDefault();
    m_textName->ChangeValue(wxString::Format(_("Message%d"), number));
    Bind(wxEVT_TEXT, &MessagePanel::on_NameChanged, this, ID_MSG_NAME);
}

// The index must be 0 to 7; it is not checked here, so callers keep to that range.
wxTextCtrl* MessagePanel::dataText(int index) const
{
    wxTextCtrl* const texts[8] = {m_textData0, m_textData1, m_textData2, m_textData3,
                                  m_textData4, m_textData5, m_textData6, m_textData7};
    return texts[index];
}

// Only the label differs; a click posts the same close event in both cases.
void MessagePanel::setIsLastPage(bool last) { m_buttonRemove->SetLabel(last ? _("Close") : _("Remove")); }

bool MessagePanel::isMessage() const { return m_radioSendUser->GetValue(); }

// Encodes the two check boxes in one number: 1 is a standard data frame, 8 a standard remote
// frame, 16 an extended data frame and 17 an extended remote frame. Callers test 16 or 17 for
// extended and 8 or 17 for remote.
unsigned char MessagePanel::get_message_type() const
{
    const bool extended = m_checkExtended->GetValue();
    const bool remote = m_checkRtr->GetValue();
    if (extended)
        return remote ? 17 : 16;
    return remote ? 8 : 1;
}

std::string MessagePanel::dataToken(int index) const
{
    // The fields are hexadecimal without a prefix; an empty one is 0.
    const std::string text = toNarrow(dataText(index)->GetValue().Strip(wxString::both));
    // The prefix is put on here because the field holds bare digits: "7F" becomes "x7F" and a
    // blank field "x0".
    return "x" + (text.empty() ? std::string("0") : text);
}

// Turns the fields into the text form that makeFrame reads. With length 3 and the fields 1, blank
// and FF, the tokens are " x1 x0 xFF". badField receives the index of the first field that does
// not read as a byte, or -1 if there is none.
bool MessagePanel::buildFrame(unsigned long id, KVX_CAN_MSG& frame, int* badField) const
{
    const unsigned char type = get_message_type();
    const unsigned length = static_cast<unsigned>(clampInt(m_spinLength->GetValue(), 0, 8));
    std::string tokens;
    *badField = -1;
    for (unsigned i = 0; i < length; ++i) {
        unsigned char byte;
        // Once a bad field is found, the test on badField keeps later ones from replacing it, so
        // the user is told of the first.
        if (*badField < 0 && !tarnix::utils::replaytext::readDataByte(dataToken(static_cast<int>(i)), byte))
            *badField = static_cast<int>(i);
        tokens += ' ' + dataToken(static_cast<int>(i));
    }
    // The data fields do not count for a remote frame, so none of them is reported as bad.
    const bool remote = type == 8 || type == 17;
    if (remote)
        *badField = -1;
    // The identifier is passed in decimal, unlike the data tokens with their prefix.
    return tarnix::utils::replaytext::makeFrame(std::to_string(id), length, tokens, type == 16 || type == 17, remote,
                                                frame);
}

// ---------------------------------------------------------------- sending

void MessagePanel::on_StartSendClicked(wxCommandEvent&)
{
    boost::shared_ptr<tarnix::tasks::ITask> task;
    if (!isMessage()) {
        if (m_fileName.empty()) {
            MESSAGE_DIALOG(m_dialogParent, _("No script file selected!"), _("Error"), wxOK | wxICON_ERROR);
            return;
        }
        const bool infinite = m_checkInfinite->GetValue();
        const int count = m_spinCount->GetValue();
        const int interval = m_spinInterval->GetValue();
        // Kind 1 is a trace, which is filtered by the directions picked in chooseFile; any other
        // kind is read as a script.
        if (m_fileKind == 1)
            m_source.reset(new tarnix::utils::TraceCanRecordProvider(m_replayReceived, m_replaySent));
        else
            m_source.reset(new tarnix::utils::MfScriptCanRecordProvider());
        // Any result other than 0 is an error; the return then comes before a task is registered,
        // so the buttons stay as they were.
        const int result = m_source->initRecordProvider(m_fileName);
        if (result != 0) {
            MESSAGE_DIALOG(m_dialogParent, wxString::Format(_("Loading of script file returned error: %d!"), result),
                           _("Error"), wxOK | wxICON_ERROR);
            return;
        }
        // Lines that cannot be read are not sent; the page says so, as the
        // trace player does.
        const tarnix::utils::SkippedLines damaged = m_source->getSkippedLines();
        if (damaged.count != 0)
            MESSAGE_DIALOG(
                m_dialogParent,
                wxString::Format(_("%llu damaged lines of the file are not replayed, the first is line %llu."),
                                 static_cast<unsigned long long>(damaged.count),
                                 static_cast<unsigned long long>(damaged.first)),
                _("Warning"), wxOK | wxICON_WARNING);
        // Endless sending is expressed as a count of 0, here and in the task for a typed message.
        task.reset(
            new tarnix::utils::CanPlayerTask(m_channel, m_source, infinite ? 0 : count, static_cast<double>(interval)));
    } else {
        const unsigned long id = parseHex(m_textIdentifier->GetValue());
        const unsigned char type = get_message_type();
        // An extended identifier has 29 bits and a standard one 11. So 800 is refused for types 1
        // and 8, whose limit is 7FF, but accepted for types 16 and 17.
        if ((type == 16 || type == 17) && id > 0x1FFFFFFFUL) {
            MESSAGE_DIALOG(m_dialogParent,
                           wxString::Format(_("Error '%lX' is not a valid extended CAN identifier."), id), _("Error"),
                           wxOK | wxICON_ERROR);
            return;
        }
        if ((type == 1 || type == 8) && id > 0x7FFUL) {
            MESSAGE_DIALOG(m_dialogParent,
                           wxString::Format(_("Error '%lX' is not a valid standard CAN identifier."), id), _("Error"),
                           wxOK | wxICON_ERROR);
            return;
        }
        // Built where every frame is built: a field that a byte cannot hold
        // is refused, never sent as its low bits.
        KVX_CAN_MSG frame{};
        int badField = -1;
        if (!buildFrame(id, frame, &badField)) {
            const wxString text = badField >= 0 ? dataText(badField)->GetValue() : wxString();
            MESSAGE_DIALOG(m_dialogParent,
                           wxString::Format(_("Error '%s' is not a valid data byte (byte %d)."), text, badField),
                           _("Error"), wxOK | wxICON_ERROR);
            return;
        }
        const uint32_t count = m_checkInfinite->GetValue() ? 0 : static_cast<uint32_t>(m_spinCount->GetValue());
        task.reset(new tarnix::tasks::CountSendTask(m_channel, frame, type, count,
                                                    static_cast<double>(m_spinInterval->GetValue())));
    }

    // The notice goes to the relay, which outlives the page, and names this
    // page and this send: a late notice finds no page, a stale one a newer
    // serial number.
    ++m_sendSerial;
    m_task.reset(new EventTask(SendNoticeRelay::handler(), task, m_relayId, m_sendSerial));
    // The serial number was raised before the task was made and registered, so even a very early
    // notice carries the current one.
    m_taskManager->registerTask(m_task, 0);
    m_buttonStop->Enable();
    // The focus moves to Stop before Start is disabled, so that it is not left on a disabled
    // button.
    m_buttonStop->SetFocus();
    m_buttonStart->Disable();
}

// Does nothing when no send is running, so the destructor can call it at any time. Clearing m_task
// also makes on_EventAllMsgSent ignore a notice already on its way.
void MessagePanel::stopSend()
{
    if (m_task) {
        m_taskManager->unregisterTask(m_task);
        m_task.reset();
    }
}

void MessagePanel::on_StopSendClicked(wxCommandEvent&)
{
    stopSend();
    m_buttonStop->Disable();
    m_buttonStart->Enable();
    m_buttonStart->SetFocus();
}

void MessagePanel::on_EventAllMsgSent(TaskEvent& event)
{
    // Accepts only a notice for this page's current send. If send 2 is stopped and send 3 started,
    // a late notice with serial 2 is dropped. If nothing was started after the stop, the serial
    // still matches, but m_task is empty.
    if (event.owner() != m_relayId || event.serial() != m_sendSerial || !m_task)
        return;
    sendEnded();
}

// Puts the buttons back to idle after a send that ran to its end and drops the page's references
// to the task and the record source. A second notice for the same send then finds m_task empty.
void MessagePanel::sendEnded()
{
    m_buttonStop->Disable();
    m_buttonStart->Enable();
    m_buttonStart->SetFocus();
    m_task.reset();
    m_source.reset();
}

// ---------------------------------------------------------------- files

void MessagePanel::on_LoadFileClicked(wxCommandEvent&)
{
    // wxFD_CHANGE_DIR makes the folder of the chosen file the working directory of the whole
    // process.
    wxFileDialog dialog(this, _("Choose a file"), wxEmptyString, wxEmptyString,
                        _("All sources (*.mf;*.trc;*.trace)|*.mf;*.trc;*.trace|MF scripts (*.mf)|*.mf|Traces "
                          "(*.trace;*.trc)|*.trace;*.trc"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_CHANGE_DIR);
    if (dialog.ShowModal() != wxID_OK)
        return;
    chooseFile(dialog.GetPath());
}

// The ending of the name decides how the file will be read. For an unknown ending the name is
// cleared, so a later start reports that no file is selected.
void MessagePanel::chooseFile(const wxString& path)
{
    m_fileName = toNarrow(path);
    if (isTrace(m_fileName)) {
        wxArrayString choices;
        choices.Add(_("Received messages"));
        choices.Add(_("Sent messages"));
        wxMultiChoiceDialog dialog(this, _("Select the directions you want to send."), _("Select directions"), choices,
                                   wxOK | wxCENTRE);
        dialog.SetSelections(wxArrayInt());
        dialog.ShowModal();
        const wxArrayInt chosen = dialog.GetSelections();
        // GetSelections returns the positions of the ticked entries. With only "Sent messages"
        // ticked it holds just 1, so received messages are off and sent ones on.
        m_replayReceived = chosen.Index(0) != wxNOT_FOUND;
        m_replaySent = chosen.Index(1) != wxNOT_FOUND;
        m_fileKind = 1;
    } else if (isScript(m_fileName)) {
        m_fileKind = 0;
    } else {
        m_fileName.clear();
        wxMessageBox(_("Prefix of given file isn't known. Sending this file won't work!"), _("Unknown source type"),
                     wxOK | wxICON_ERROR, this);
    }
}

// ---------------------------------------------------------------- input checks and enable rules

void MessagePanel::on_IdentifierChanged(wxCommandEvent&)
{
    // Runs on each edit of the field, so a wrong character is reported as soon as it is typed.
    const wxString text = m_textIdentifier->GetValue();
    if (valid_hex_string(toNarrow(text).c_str()))
        return;
    MESSAGE_DIALOG(m_dialogParent, _("Error '") + text + _("' is not a valid hex value."), _("Error"),
                   wxOK | wxICON_ERROR);
    const unsigned char type = get_message_type();
    // Falls back to the highest identifier of the current frame type. ChangeValue raises no text
    // event, so the handler is not entered again.
    m_textIdentifier->ChangeValue(type == 16 || type == 17 ? wxT("1FFFFFFF") : wxT("07FF"));
}

void MessagePanel::on_DataChanged(wxCommandEvent& event)
{
    const int index = event.GetId() - ID_MSG_DATA0;
    if (index < 0 || index > 7)
        return;
    wxTextCtrl* text = dataText(index);
    const wxString value = text->GetValue();
    if (valid_hex_string(toNarrow(value).c_str()))
        return;
    MESSAGE_DIALOG(m_dialogParent, _("Error '") + value + _("' is not a valid hex value."), _("Error"),
                   wxOK | wxICON_ERROR);
    // As with the identifier, ChangeValue keeps the replacement from starting another check.
    text->ChangeValue(wxT("FF"));
}

// Enables the fields the frame will use: length 3 leaves 0 to 2 open. A remote frame carries no
// data, so all eight are disabled whatever the length.
void MessagePanel::updateSensitivityDataFields(int length, bool remote)
{
    for (int i = 0; i < 8; ++i)
        dataText(i)->Enable(!remote && i < length);
}

// Switches the controls between the two sources. Name, count and interval are left alone, since
// they apply to both.
void MessagePanel::on_SendFromChanged(wxCommandEvent&)
{
    const bool user = isMessage();
    m_buttonLoadFile->Enable(!user);
    m_textIdentifier->Enable(user);
    m_spinLength->Enable(user);
    m_checkExtended->Enable(user);
    m_checkRtr->Enable(user);
    if (user)
        updateSensitivityDataFields(m_spinLength->GetValue(), m_checkRtr->GetValue());
    else
        updateSensitivityDataFields(0, true);
}

void MessagePanel::on_MsgTypeChanged(wxCommandEvent&)
{
    updateSensitivityDataFields(m_spinLength->GetValue(), m_checkRtr->GetValue());
}

void MessagePanel::on_MsgLengthChanged(wxSpinEvent&)
{
    updateSensitivityDataFields(m_spinLength->GetValue(), m_checkRtr->GetValue());
}

void MessagePanel::on_InfiniteChanged(wxCommandEvent&) { m_spinCount->Enable(!m_checkInfinite->GetValue()); }

// ---------------------------------------------------------------- notices

void MessagePanel::on_NameChanged(wxCommandEvent&)
{
    if (!m_owner)
        return;
    wxCommandEvent notice(MSG_NAME_CHANGED, 0);
    notice.SetString(m_textName->GetValue());
    // The event is queued, so the owner handles it after the text handler has returned.
    m_owner->AddPendingEvent(notice);
}

void MessagePanel::on_CloseSendClicked(wxCommandEvent&)
{
    // Queued as well: the owner acts on it only once the button's own handler is done with the
    // page.
    if (m_owner)
        m_owner->AddPendingEvent(CloseEvent(CLOSE_CURRENT_PAGE));
}

// ---------------------------------------------------------------- persistence

void MessagePanel::serialize(std::string key, Serializer& s)
{
    const bool user = isMessage();
    s.store(key + ".type", user ? 1 : 0, &m_sourceNames);
    if (user) {
        s.store(key + ".id", static_cast<int>(parseHex(m_textIdentifier->GetValue())));
        const int length = m_spinLength->GetValue();
        s.store(key + ".length", length);
        s.store(key + ".extended", m_checkExtended->GetValue());
        const bool remote = m_checkRtr->GetValue();
        s.store(key + ".remote", remote);
        if (!remote) {
            // A field that does not read as a byte is not stored (it comes
            // back as the default).
            for (int j = 0; j < length && j < 8; ++j) {
                unsigned char byte;
                if (tarnix::utils::replaytext::readDataByte(dataToken(j), byte))
                    s.store(key + ".data[" + std::to_string(j) + "]", static_cast<int>(byte));
            }
        }
    } else {
        // The file kind itself is not stored; deserialize works it out again from the ending of
        // the name.
        if (m_fileKind == 1) {
            s.store(key + ".traced_rx", m_replayReceived);
            s.store(key + ".traced_tx", m_replaySent);
        }
        s.store(key + ".script", m_fileName);
    }
    s.store(key + ".name", toNarrow(m_textName->GetValue()));
    s.store(key + ".count", m_spinCount->GetValue());
    s.store(key + ".infinite", m_checkInfinite->GetValue());
    s.store(key + ".interval", m_spinInterval->GetValue());
}

// Reads what serialize stored, with a default for each key. Values are put in with calls that
// raise no change events, so the handlers do not run and the enabled state has to be set here by
// hand.
void MessagePanel::deserialize(std::string key, Serializer& s)
{
    int type = 1;
    s.restore(key + ".type", &type, 1, &m_sourceNames);
    const std::string defaultName = "Message" + std::to_string(m_number);
    std::string name;
    bool flag = false;
    int value = 0;
    // Shared by both branches; it reuses value and flag, so neither may hold anything still needed
    // when it is called.
    auto restoreRun = [&] {
        s.restore(key + ".count", &value, 1);
        m_spinCount->SetValue(clampInt(value, 0, kMaxSpin));
        s.restore(key + ".infinite", &flag, false);
        m_checkInfinite->SetValue(flag);
        m_spinCount->Enable(!flag);
        s.restore(key + ".interval", &value, 1);
        m_spinInterval->SetValue(clampInt(value, 0, kMaxSpin));
    };

    // Every type but 0 counts as a typed message, which is also the default.
    if (type != 0) {
        // Has to be read before the identifier, whose default and number of digits depend on it. A
        // stored 291 is shown as 0123 in standard form and as 00000123 in extended form.
        bool extended = false;
        s.restore(key + ".extended", &extended, false);
        m_checkExtended->SetValue(extended);
        s.restore(key + ".id", &value, extended ? 0x1FFFFFFF : 2047);
        m_textIdentifier->ChangeValue(
            wxString::Format(extended ? wxT("%08X") : wxT("%04X"), static_cast<unsigned>(value)));
        s.restore(key + ".length", &value, 8);
        const int length = clampInt(value, 0, 8);
        m_spinLength->SetValue(length);
        bool remote = false;
        s.restore(key + ".remote", &remote, false);
        m_checkRtr->SetValue(remote);
        s.restore(key + ".name", &name, defaultName);
        m_textName->ChangeValue(fromNarrow(name));
        restoreRun();
        for (int j = 0; j < 8; ++j) {
            s.restore(key + ".data[" + std::to_string(j) + "]", &value, 255);
            // A number that does not fit in a byte is replaced by the default, so 300 is shown as
            // FF.
            if (value < 0 || value > 255)
                value = 255;
            dataText(j)->ChangeValue(wxString::Format(wxT("%X"), static_cast<unsigned>(value)));
        }
        // Uses the clamped length, not value, which the loop above has overwritten.
        updateSensitivityDataFields(length, remote);
        return;
    }

    s.restore(key + ".script", &m_fileName, "");
    // The directions are read only for a trace, matching the condition under which serialize
    // stores them.
    if (isTrace(m_fileName)) {
        m_fileKind = 1;
        s.restore(key + ".traced_rx", &m_replayReceived, false);
        s.restore(key + ".traced_tx", &m_replaySent, false);
    } else {
        m_fileKind = 0;
    }
    restoreRun();
    // From here the controls get the state that on_SendFromChanged would give them for a file,
    // because setting the radio button in code does not raise its event.
    updateSensitivityDataFields(0, true);
    m_textIdentifier->Disable();
    m_spinLength->Disable();
    m_checkExtended->Disable();
    m_checkRtr->Disable();
    m_buttonLoadFile->Enable();
    s.restore(key + ".name", &name, defaultName);
    m_textName->ChangeValue(fromNarrow(name));
    m_radioSendFile->SetValue(true);
}
