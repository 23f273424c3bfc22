/*
 * Builds a trace recorder from the controls of a settings window and keeps it alive. The start and
 * stop settings share one code path: startPage and stopPage gather their controls into a Page,
 * which the build, store and restore code works on. arm checks the file and the fields, turns the
 * enabled pages into conditions, makes a TriggeredTraceListener from them and then stores the
 * settings. deserialize fills the controls and may call arm itself, so the constructor can leave
 * an armed window behind. The listener is given plain pointers to the two conditions, so it has to
 * be destroyed before them.
 */
#include "suite/trace/Trace_frame.h"

#include <wx/artprov.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>

#include "suite/kit/HexString.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "conditions/Conditions.h"
#include "trace/TraceFileGuard.h"
#include "trace/TraceListener.h"
#include "trace/TriggeredTraceListener.h"

#include "suite/kit/images/Tessaloop.xpm"

wxDEFINE_EVENT(TRACE_SETTINGS_OK, wxCommandEvent);

namespace cond = tarnix::conditions;

wxBEGIN_EVENT_TABLE(Trace_frame, frameTrace) EVT_BUTTON(ID_TRACE_ACTIVATE, Trace_frame::on_ArmItClicked)
    EVT_BUTTON(ID_TRACE_CANCEL, Trace_frame::on_CancelClicked)
        EVT_BUTTON(ID_TRACE_SELECT_FILE, Trace_frame::on_SelectFileClicked)
            EVT_RADIOBUTTON(ID_TRACE_START_MSG_COUNT, Trace_frame::on_MsgCountStartClicked)
                EVT_RADIOBUTTON(ID_TRACE_START_ID, Trace_frame::on_IdStartClicked)
                    EVT_RADIOBUTTON(ID_TRACE_START_BUSERROR, Trace_frame::on_BuserrorStartClicked)
                        EVT_RADIOBUTTON(ID_TRACE_STOP_MSG_COUNT, Trace_frame::on_MsgCountStopClicked)
                            EVT_RADIOBUTTON(ID_TRACE_STOP_ID, Trace_frame::on_IdStopClicked)
                                EVT_RADIOBUTTON(ID_TRACE_STOP_BUSERROR, Trace_frame::on_BuserrorStopClicked)
                                    EVT_CLOSE(Trace_frame::on_CloseEvent) wxEND_EVENT_TABLE()

    // The controls of one trigger page.
    struct Trace_frame::Page {
    // Tells the pages apart where shared code differs: the error texts in buildCondition and the
    // last key in storePage and restorePage.
    bool start;
    // Index 0 is the message count, 1 the identifier and 2 the bus error. panels uses the same
    // index, and the number is also what storePage writes as ".type", so reordering would change
    // the meaning of stored settings.
    wxRadioButton* kinds[3];
    wxPanel* panels[3];
    wxSpinCtrl* msgCount;
    wxSpinCtrl* buserror;
    wxTextCtrl* id;
    wxTextCtrl* mask;
    wxCheckBox* extended;
    wxCheckBox* remote;
    wxSpinCtrl* length;
    wxSpinCtrl* messages; // prepending (start) or trailing (stop)
    wxCheckBox* enable;
};

Trace_frame::Page Trace_frame::startPage()
{
    // The values follow the order of Page's fields, here and in stopPage. A new field needs its
    // control at the same place in both lists. The Page only borrows the controls, so it is cheap
    // to build for each call.
    return {true,
            {m_radioStartMsgCount, m_radioStartId, m_radioStartBuserror},
            {m_panelStartMsgCount, m_panelStartId, m_panelStartBuserror},
            m_spinStartMsgCount,
            m_spinStartBuserrorCount,
            m_textStartId,
            m_textStartMask,
            m_checkStartExtended,
            m_checkStartRemote,
            m_spinStartLength,
            m_spinPrepending,
            m_checkEnableStart};
}

Trace_frame::Page Trace_frame::stopPage()
{
    return {false,
            {m_radioStopMsgCount, m_radioStopId, m_radioStopBuserror},
            {m_panelStopMsgCount, m_panelStopId, m_panelStopBuserror},
            m_spinStopMsgCount,
            m_spinStopBuserrorCount,
            m_textStopId,
            m_textStopMask,
            m_checkStopExtended,
            m_checkStopRemote,
            m_spinStopLength,
            m_spinTrailing,
            m_checkEnableStop};
}

Trace_frame::Trace_frame(wxWindow* parent, boost::shared_ptr<tarnix::channel::Channel> channel,
                         wxEvtHandler* notifyHandler)
    : frameTrace(parent, wxID_ANY, wxT("Trace settings"), wxDefaultPosition, wxSize(419, 542), wxDEFAULT_FRAME_STYLE),
      m_notifyHandler(notifyHandler), m_channel(std::move(channel))
{
    // Both pages start with only the message count panel usable; the restore further down then
    // selects the stored kind.
    for (const Page& page : {startPage(), stopPage()}) {
        page.panels[1]->Enable(false);
        page.panels[2]->Enable(false);
        // Eight hex digits fill 32 bits at most (FFFFFFFF), so typed text cannot exceed what
        // checkHex converts. The tighter bound for the identifier is tested there.
        page.id->SetMaxLength(8);
        page.mask->SetMaxLength(8);
    }
    fillInformation();
    m_panelMain->Layout();
    m_panelMain->Fit();
    Fit();
    // Runs after the controls are set up and may arm at once. The notification arm posts is
    // queued, so its handler does not run while this constructor is still working.
    deserialize("trace", globalSerializer);
    SetIcon(wxIcon(Tessaloop_xpm));
}

Trace_frame::~Trace_frame()
{
    // The listener leaves the channel before its conditions go.
    m_listener.reset();
    m_startCondition.reset();
    m_stopCondition.reset();
}

void Trace_frame::fillInformation()
{
    // WriteImage below uses its default picture type, PNG, which needs a registered image handler.
    wxInitAllImageHandlers();
    wxRichTextCtrl* info = m_richTextInfo;
    // Each Begin call opens a style that lasts until its End call. They nest like brackets: bold
    // inside the font size, the font size inside the alignment.
    info->BeginAlignment(wxTEXT_ALIGNMENT_CENTRE);
    info->Clear();
    info->WriteImage(wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX, wxSize(24, 24)));
    info->BeginFontSize(9);
    info->WriteText(_("\r\nEach trigger has to be enabled separately!\r\n"));
    info->WriteText(_("If no start trigger is set, tracing is started\r\n"));
    info->WriteText(_("directly after"));
    info->BeginBold();
    info->WriteText(_(" activating "));
    info->EndBold();
    info->WriteText(_("the trace settings.\r\n"));
    info->WriteText(_("\r\nThe trace file will be overwritten on each \r\nactivation if configured!\r\n"));
    info->EndFontSize();
    info->EndAlignment();
}

// Leaves exactly one of the three panels enabled. The button is set here as well because
// restorePage calls this without a click; SetValue sends no radio button event, so the click
// handlers are not entered again.
void Trace_frame::selectKind(const Page& page, int kind)
{
    page.kinds[kind]->SetValue(true);
    for (int k = 0; k < 3; ++k)
        page.panels[k]->Enable(k == kind);
}

void Trace_frame::on_MsgCountStartClicked(wxCommandEvent&) { selectKind(startPage(), 0); }
void Trace_frame::on_IdStartClicked(wxCommandEvent&) { selectKind(startPage(), 1); }
void Trace_frame::on_BuserrorStartClicked(wxCommandEvent&) { selectKind(startPage(), 2); }
void Trace_frame::on_MsgCountStopClicked(wxCommandEvent&) { selectKind(stopPage(), 0); }
void Trace_frame::on_IdStopClicked(wxCommandEvent&) { selectKind(stopPage(), 1); }
void Trace_frame::on_BuserrorStopClicked(wxCommandEvent&) { selectKind(stopPage(), 2); }

void Trace_frame::on_SelectFileClicked(wxCommandEvent&)
{
    // wxFD_OPEN without wxFD_FILE_MUST_EXIST also accepts the name of a file yet to be created.
    // wxFD_CHANGE_DIR moves the working directory of the whole process to the chosen folder, which
    // affects relative paths used later.
    auto* dialog = new wxFileDialog(this, wxT("Choose a file"), wxEmptyString, wxEmptyString,
                                    wxT("Trace files(*.trace;*.trc)|*.trc;*.trace"), wxFD_OPEN | wxFD_CHANGE_DIR);
    if (dialog->ShowModal() == wxID_OK) {
        const wxString path = dialog->GetPath();
        m_traceFile = path.utf8_string();
        // Asked only when appending to an existing file is selected. Yes switches the window to
        // overwrite, No keeps append; the chosen path is taken in both cases. Nothing is written
        // to the file here.
        if (wxFileName::FileExists(path) && !m_radioOverwrite->GetValue()) {
            wxMessageDialog question(this, wxT("File exists. Do you want to overwrite?"), wxT("Overwrite?"), wxYES_NO);
            if (question.ShowModal() == wxID_YES)
                m_radioOverwrite->SetValue(true);
        }
        showTraceFile(path);
    }
    dialog->Destroy();
}

void Trace_frame::showTraceFile(const wxString& path)
{
    // A path longer than the field shows its end, the file's own name; the
    // whole path is the field's tip.
    m_textCtrlTraceFile->SetValue(path);
    m_textCtrlTraceFile->SetInsertionPointEnd();
    m_textCtrlTraceFile->ShowPosition(m_textCtrlTraceFile->GetLastPosition());
    m_textCtrlTraceFile->SetToolTip(path);
}

// Writes value and returns true only for a valid number within the bound. Otherwise it shows one
// message, puts a usable replacement into the field and returns false with value untouched, so the
// user has to activate again.
bool Trace_frame::checkHex(wxTextCtrl* field, bool extended, const char* notHexEnding, const char* notHexReplacement,
                           const char* aboveEnding, uint32_t& value)
{
    const std::string text = field->GetValue().utf8_string();
    if (!valid_hex_string(text.c_str())) {
        MESSAGE_DIALOG(this, wxT("Error '") + wxString::FromUTF8(text) + wxString::FromUTF8(notHexEnding), wxT("Error"),
                       wxOK | wxICON_ERROR);
        field->SetValue(wxString::FromUTF8(notHexReplacement));
        return false;
    }
    const unsigned long number = std::strtoul(text.c_str(), nullptr, 16);
    // An extended identifier has 29 bits, a standard one 11. The text "800" is 2048: above 7FF
    // (2047) it is refused and replaced by "7FF", while with the extended box set it passes.
    const unsigned long bound = extended ? 0x1FFFFFFFul : 0x7FFul;
    if (number > bound) {
        MESSAGE_DIALOG(this, wxT("Error '") + wxString::FromUTF8(text) + wxString::FromUTF8(aboveEnding), wxT("Error"),
                       wxOK | wxICON_ERROR);
        field->SetValue(extended ? wxT("1FFFFFFF") : wxT("7FF"));
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

// Returns the condition for the selected kind. A null result comes only with refused set to true,
// and the user has then already been told why, so the caller just stops.
std::unique_ptr<cond::ConditionOperand> Trace_frame::buildCondition(const Page& page, bool& refused)
{
    refused = false;
    if (page.kinds[0]->GetValue())
        return std::make_unique<cond::CanMsgCountCondition>(static_cast<uint32_t>(page.msgCount->GetValue()));
    if (page.kinds[1]->GetValue()) {
        const bool extended = page.extended->GetValue();
        const bool remote = page.remote->GetValue();
        // The extended box counts twice: it helps to choose the type value here and sets the bound
        // that checkHex applies to both identifier and mask.
        const uint8_t type = extended ? (remote ? 17 : 16) : (remote ? 8 : 1);
        uint32_t id = 0, mask = 0;
        // The && stops at the first bad field, so one attempt brings up at most one message; a
        // wrong mask is reported only once the identifier is accepted.
        const bool ok =
            page.start
                ? checkHex(page.id, extended, "' is not a valid hex value. Check start identifier", "7FF",
                           "' is bigger than highest possible identifier. Check start identifier.", id) &&
                      checkHex(page.mask, extended, "' is not a valid hex value. Check start identifier mask.",
                               "000007FF", "' is bigger than highest possible identifier. Check start identifier mask.",
                               mask)
                : checkHex(page.id, extended, "' is not a valid hex value. Check stop identifier.", "000007FF",
                           "' is bigger than highest possible identifier. Check stop identifier.", id) &&
                      checkHex(page.mask, extended, "' is not a valid hex value. Check stop identifier mask.",
                               "000007FF", "' is bigger than highest possible identifier. Check stop identifier mask.",
                               mask);
        if (!ok) {
            refused = true;
            return nullptr;
        }
        // The identifier kind combines two checks, identifier with mask and type, and the frame
        // length, so the length field matters for this kind only.
        return std::make_unique<cond::AndCondition>(
            new cond::CanIdMaskCondition(id, mask, type),
            new cond::CanLenCondition(static_cast<uint8_t>(page.length->GetValue())));
    }
    // Reached when neither of the first two buttons is set, so the bus error is the fallback kind.
    return std::make_unique<cond::CanBusErrorCondition>(static_cast<uint32_t>(page.buserror->GetValue()));
}

void Trace_frame::on_ArmItClicked(wxCommandEvent&) { arm(true); }

// Every check and both conditions come before m_listener.reset(). A return on the way there leaves
// the earlier listener and its conditions in place and the window open.
void Trace_frame::arm(bool byUser)
{
    m_state = 0;
    // The field takes a typed path as well as the one the file dialog chose.
    const wxString typed = m_textCtrlTraceFile->GetValue().Strip(wxString::both);
    if (typed.utf8_string() != m_traceFile) {
        m_traceFile = typed.utf8_string();
        m_textCtrlTraceFile->SetToolTip(typed);
    }
    if (m_traceFile.empty()) {
        MESSAGE_DIALOG(this, wxT("Error no trace file is chosen."), wxT("Error"), wxOK | wxICON_ERROR);
        return;
    }
    if (tarnix::trace::TraceFileGuard::isRead(m_traceFile)) {
        // The replayed frames would be recorded into the file being replayed.
        MESSAGE_DIALOG(this, wxT("Error the trace file is loaded in the trace player. Choose another file."),
                       wxT("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // An empty string means that no problem was found.
    if (const std::string problem = tarnix::listeners::traceFileProblem(m_traceFile); !problem.empty()) {
        // A trace that cannot open its file would record nothing without a word.
        MESSAGE_DIALOG(this,
                       wxT("Error the trace file cannot be written: ") + wxString::FromUTF8(problem) +
                           wxT(". Choose another file."),
                       wxT("Error"), wxOK | wxICON_ERROR);
        return;
    }
    // Not a refusal: the box is set and arming goes on. It has to happen before the box is read
    // below, so that both the SINGLE_MODE bit and the listener see the changed value.
    if (!m_checkEnableStart->GetValue() && m_checkEnableStop->GetValue() && !m_checkSingleMode->GetValue()) {
        MESSAGE_DIALOG(this, wxT("Stop trigger without start trigger set.\r\nActivating 'single trace mode'!"),
                       wxT("Error"), wxOK | wxICON_INFORMATION);
        m_checkSingleMode->SetValue(true);
    }
    std::unique_ptr<cond::ConditionOperand> start, stop;
    bool refused = false;
    if (m_checkEnableStart->GetValue()) {
        start = buildCondition(startPage(), refused);
        if (refused)
            return;
        m_state |= START_TRIGGER;
    }
    if (m_checkEnableStop->GetValue()) {
        stop = buildCondition(stopPage(), refused);
        if (refused)
            return;
        m_state |= STOP_TRIGGER;
    }
    const bool single = m_checkSingleMode->GetValue();
    if (single)
        m_state |= SINGLE_MODE;
    m_overwrite = m_radioOverwrite->GetValue();
    const bool decimal = m_radioDecimal->GetValue();
    if (decimal)
        m_state |= DECIMAL;
    const auto prepending = static_cast<uint32_t>(m_spinPrepending->GetValue());
    const auto trailing = static_cast<uint32_t>(m_spinTrailing->GetValue());

    // The order matters: the old listener was given pointers to the old conditions, and the two
    // move assignments destroy those. It is also gone before the new one is created for what may
    // be the same file.
    m_listener.reset();
    m_startCondition = std::move(start);
    m_stopCondition = std::move(stop);
    // A trigger that is not enabled is passed as a null pointer. Overwriting needs both the user's
    // click and the option: with overwrite selected, arm(false) still passes false and the
    // recorded frames stay.
    m_listener = std::make_unique<tarnix::listeners::TriggeredTraceListener>(
        m_channel, m_traceFile, byUser && m_overwrite, m_startCondition.get(), m_stopCondition.get(), decimal, single,
        prepending, trailing);
    // With no start condition nothing would begin the trace later, so it is started here.
    if (!m_startCondition)
        m_listener->startTracing(nullptr, tarnix::listeners::LS_STOP);
    // The handler may be null. AddPendingEvent queues a copy of the event, so the local one may go
    // out of scope, and the receiver finds the new listener in place.
    if (m_notifyHandler) {
        wxCommandEvent event(TRACE_SETTINGS_OK, 0);
        m_notifyHandler->AddPendingEvent(event);
    }
    // Reached only after a successful arming, so the stored settings are those of the latest armed
    // trace. Called from deserialize, this writes back what was just restored.
    serialize("trace", globalSerializer);
    Hide();
}

void Trace_frame::on_CancelClicked(wxCommandEvent&)
{
    // Discards the edits by reading the stored settings back into the controls.
    deserialize("trace", globalSerializer);
    Hide();
}

void Trace_frame::on_CloseEvent(wxCloseEvent& event)
{
    // A close that cannot be vetoed goes on to the default handling, which destroys the window.
    // Any other close only hides it, because this window owns the listener and the trace would end
    // with it. Unlike Cancel, edits stay in the controls.
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    Hide();
}

namespace {

// Converts without checking or telling the user: text with no leading hex digits gives 0. checkHex
// is the one that judges the input.
int hexNumber(wxTextCtrl* field)
{
    return static_cast<int>(std::strtoul(field->GetValue().utf8_string().c_str(), nullptr, 16));
}

wxString hexText(int value)
{
    char buffer[16];
    // The cast back to unsigned undoes the one in hexNumber, so a mask of FFFFFFFF, stored as -1,
    // is shown as FFFFFFFF again. Eight digits and the end mark fit into the buffer.
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(value));
    return wxString::FromUTF8(buffer);
}

} // namespace

// Writes one page below path, for example "trace.start.type". Keys and value types have to match
// restorePage.
void Trace_frame::storePage(const std::string& path, const Page& page, tarnix::serializer::Serializer& s)
{
    s.store(path + ".activate", page.enable->GetValue());
    s.store(path + ".type", page.kinds[0]->GetValue() ? 0 : page.kinds[1]->GetValue() ? 1 : 2);
    s.store(path + ".msgCount", page.msgCount->GetValue());
    s.store(path + ".buserror", page.buserror->GetValue());
    s.store(path + ".msgIdentifier", hexNumber(page.id));
    s.store(path + ".msgIdMask", hexNumber(page.mask));
    s.store(path + ".msgExtended", page.extended->GetValue());
    s.store(path + ".msgRemote", page.remote->GetValue());
    s.store(path + ".msgLength", page.length->GetValue());
    s.store(path + (page.start ? ".prepending" : ".trailing"), page.messages->GetValue());
}

void Trace_frame::restorePage(const std::string& path, const Page& page, tarnix::serializer::Serializer& s)
{
    bool flag = false;
    int number = 0;
    s.restore(path + ".activate", &flag, false);
    page.enable->SetValue(flag);
    s.restore(path + ".type", &number, 0);
    // Any number other than 0 and 1 selects the bus error, which keeps the index within the three
    // buttons whatever was stored.
    selectKind(page, number == 0 ? 0 : number == 1 ? 1 : 2);
    s.restore(path + ".msgCount", &number, 0);
    page.msgCount->SetValue(number);
    s.restore(path + ".buserror", &number, 0);
    page.buserror->SetValue(number);
    // 2047 is 7FF in hex, the highest standard identifier, and is shown that way by hexText.
    s.restore(path + ".msgIdentifier", &number, 2047);
    page.id->SetValue(hexText(number));
    s.restore(path + ".msgIdMask", &number, 2047);
    page.mask->SetValue(hexText(number));
    s.restore(path + ".msgExtended", &flag, false);
    page.extended->SetValue(flag);
    s.restore(path + ".msgRemote", &flag, false);
    page.remote->SetValue(flag);
    // Without a stored length the layout's 1 stands: a length of 0 would
    // wait for frames without data bytes only.
    s.restore(path + ".msgLength", &number, 1);
    page.length->SetValue(number);
    s.restore(path + (page.start ? ".prepending" : ".trailing"), &number, 0);
    page.messages->SetValue(number);
}

void Trace_frame::serialize(std::string path, tarnix::serializer::Serializer& s)
{
    s.store(path + ".overwrite", m_overwrite);
    s.store(path + ".singleTrace", m_checkSingleMode->GetValue());
    s.store(path + ".displayDecimal", m_radioDecimal->GetValue());
    s.store(path + ".file", m_textCtrlTraceFile->GetValue().utf8_string());
    storePage(path + ".start", startPage(), s);
    storePage(path + ".stop", stopPage(), s);
}

void Trace_frame::deserialize(std::string path, tarnix::serializer::Serializer& s)
{
    bool flag = false;
    s.restore(path + ".overwrite", &flag, true);
    m_overwrite = flag;
    (flag ? m_radioOverwrite : m_radioAppend)->SetValue(true);
    s.restore(path + ".singleTrace", &flag, false);
    m_checkSingleMode->SetValue(flag);
    s.restore(path + ".displayDecimal", &flag, false);
    (flag ? m_radioDecimal : m_radioHex)->SetValue(true);
    s.restore(path + ".file", &m_traceFile, std::string());
    showTraceFile(wxString::FromUTF8(m_traceFile));
    restorePage(path + ".start", startPage(), s);
    restorePage(path + ".stop", stopPage(), s);
    // Comes last because arm reads the controls, not the serializer. Settings with neither trigger
    // enabled stay unarmed: arming them would start recording at once.
    if (!m_traceFile.empty() && (m_checkEnableStart->GetValue() || m_checkEnableStop->GetValue()))
        arm(false);
}
