/*
 * Lets the user pick a CAN channel from the sections of kvxconf.ini, choose its bit timing and
 * open it through the channel manager. The caller constructs the dialog, then calls initialize,
 * which fills the list and loads the stored controller settings before the dialog is shown. The
 * rate box, the two register fields and the extended settings all edit one parameter record, and
 * that record goes to the manager when the channel is opened. The section map and the channel name
 * belong to the caller and are written through pointers.
 */
#include "suite/shell/src/OpenChan_dlg.h"

#include "suite/shell/src/ExtendedSettings_dlg.h"
#include "suite/kit/HexString.h"
#include "suite/shell/src/Main_frame.h"
#include "suite/kit/MessageDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/kit/Text.h"

#include "suite/kit/images/Tessaloop.xpm"

#include "ConfigFile.h"

#include "kvxlib.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/file.h>
#include <wx/icon.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <vector>

// Each row is a rate in kbit/s with its btr0 and btr1. In the rows with btr1 0x1C the rate times
// (btr0 + 1) is 500: 125 * (3 + 1), or 10 * (49 + 1) for 0x31. No two rows share a rate or a
// register pair, so the lookup gives one answer in both directions. Every rate here needs its item
// in the rate box, since setBaudrate shows it there as text.
const BaudrateRow kBaudrateTable[9] = {
    {1000, 0x00, 0x14}, {800, 0x00, 0x16}, {500, 0x00, 0x1C}, {250, 0x01, 0x1C}, {125, 0x03, 0x1C},
    {100, 0x04, 0x1C},  {50, 0x09, 0x1C},  {20, 0x18, 0x1C},  {10, 0x31, 0x1C},
};

namespace {

// Pads to two digits, so 5 becomes "05" and a register fills its two-character field.
wxString hex2(unsigned char value) { return wxString::Format(wxT("%02X"), value); }

} // namespace

// Keeps the pointers to the channel name and the section map without copying what they point to,
// so both must outlive the dialog.
OpenChan_dlg::OpenChan_dlg(wxWindow* parent, std::string* channelName,
                           tarnix::SingletonAccessor<tarnix::channel::ChannelManager> manager, SectionMap* sections)
    : dialogOpenChannel(parent, wxID_ANY, _("Open dialog"), wxDefaultPosition, wxSize(550, 500),
                        wxDEFAULT_DIALOG_STYLE),
      m_channelName(channelName), m_manager(manager), m_sections(sections), m_parentWindow(parent)
{
    SetIcon(wxIcon(Tessaloop_xpm));
    // A read-only combo box shows only its items: "Custom" is one of them.
    if (m_comboBaudrate->FindString(wxT("Custom")) == wxNOT_FOUND)
        m_comboBaudrate->Append(wxT("Custom"));

    Bind(wxEVT_BUTTON, &OpenChan_dlg::on_ExtendedSettingsClicked, this, ID_OPEN_EXTENDED_SETTINGS);
    Bind(wxEVT_BUTTON, &OpenChan_dlg::on_CancelClicked, this, ID_OPEN_CANCEL);
    Bind(wxEVT_BUTTON, &OpenChan_dlg::on_OpenChannelClicked, this, ID_OPEN_OPEN_CHANNEL);
    Bind(wxEVT_BUTTON, &OpenChan_dlg::on_EditChannelsClicked, this, ID_OPEN_EDIT_CHANNELS);
    Bind(wxEVT_BUTTON, &OpenChan_dlg::on_ReloadChannelsClicked, this, ID_OPEN_RELOAD_CHANNELS);
    // Selection and focus share one handler, which asks the list for its selected row and takes
    // nothing from the event.
    Bind(wxEVT_LIST_ITEM_SELECTED, &OpenChan_dlg::on_ChannelListSelected, this, ID_OPEN_CHANNEL_LIST);
    Bind(wxEVT_LIST_ITEM_FOCUSED, &OpenChan_dlg::on_ChannelListSelected, this, ID_OPEN_CHANNEL_LIST);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &OpenChan_dlg::on_ChannelListActivated, this, ID_OPEN_CHANNEL_LIST);
    Bind(wxEVT_COMBOBOX, &OpenChan_dlg::on_BaudrateChanged, this, ID_OPEN_BAUDRATE);
    Bind(wxEVT_TEXT, &OpenChan_dlg::on_BtrValueChanged, this, ID_OPEN_BTR0);
    Bind(wxEVT_TEXT, &OpenChan_dlg::on_BtrValueChanged, this, ID_OPEN_BTR1);
}

void OpenChan_dlg::readFile(const wxString& path)
{
    // The suite's own reader of the file: repeated sections, sections without
    // a name and lines without a key are taken as the configuration editor
    // takes them (the toolkit's profile reader asserts on some of them).
    ConfigFile config(toNarrow(path));
    config.readConfig();
    readConfig(config);
}

// Order matters here: the channel list is filled before the stored channel is looked up in it, and
// the controller record is read before setBaudrate derives the rate from it.
void OpenChan_dlg::initialize(tarnix::serializer::Serializer& tree, const std::string& prefix)
{
    m_textBtr0->Disable();
    m_textBtr1->Disable();
    // Two hex digits are one register byte, 00 to FF.
    m_textBtr0->SetMaxLength(2);
    m_textBtr1->SetMaxLength(2);
    // The column check keeps a second call from adding the columns again.
    if (m_listChannels->GetColumnCount() == 0) {
        m_listChannels->InsertColumn(0, _("Channel"), wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE);
        m_listChannels->InsertColumn(1, _("Type"), wxLIST_FORMAT_LEFT, 170);
    }

    const wxString path = fromNarrow(get_kvx_conf_ini_pathA());
    // Editing needs write access to the file, while listing the channels needs only read access,
    // so a read-only file still fills the list.
    m_buttonEditChannels->Enable(!path.empty() && wxFile::Access(path, wxFile::read_write));
    if (!path.empty() && wxFile::Access(path, wxFile::read))
        readFile(path);
    else
        MESSAGE_DIALOG(this, _("Could not read kvxconf.ini in path: ") + path, _("Error"), wxOK | wxICON_ERROR);

    // Whether the tree names a channel is asked before the controller record
    // is read: reading a key makes the elements on its path.
    const bool stored = tree.count(prefix + ".channel") > 0;
    initControllerTable(tree, prefix);
    if (!stored) {
        // Setting the box from code raises no wxEVT_COMBOBOX, so the registers have to be set by a
        // call of their own.
        m_comboBaudrate->SetValue(wxT("1000"));
        setBaudrateRegister(wxT("1000"));
    } else {
        std::string name;
        tree.restore(prefix + ".channel.name", &name, "CHAN00");
        const wxString wanted = fromNarrow(name);
        // When no row bears the stored name, nothing is selected, but the stored bit timing is
        // still shown.
        for (long row = 0; row < m_listChannels->GetItemCount(); ++row)
            if (m_listChannels->GetItemText(row, 0) == wanted)
                m_listChannels->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        setBaudrate();
    }
    m_buttonOpenChannel->SetDefault();
}

// Replaces the section map and adds one list row per section. It does not remove rows already in
// the list; a caller that reads again has to empty the list first.
void OpenChan_dlg::readConfig(ConfigFile& config)
{
    m_sections->clear();
    struct Section {
        std::string name;
        ConfigSection keys;
    };
    std::vector<Section> sections;
    for (auto it = config.getCurrent().begin(); it != config.getCurrent().end(); ++it)
        sections.push_back({it->first, it->second});
    // Compares character by character without regard to case, so "chan10" comes before "CHAN2".
    auto byName = [](const std::string& a, const std::string& b) {
        return wxString::FromUTF8(a).CmpNoCase(wxString::FromUTF8(b)) < 0;
    };
    // The stable sort leaves sections whose names differ only in case, or not at all, in file
    // order. The same holds for the keys below, where the last of several equal keys therefore
    // wins.
    std::stable_sort(sections.begin(), sections.end(),
                     [&](const Section& a, const Section& b) { return byName(a.name, b.name); });
    long row = 0;
    for (const Section& section : sections) {
        const wxString name = fromNarrow(section.name);
        const long item = m_listChannels->InsertItem(row++, name);
        // A repeated section name gets a second row but no second map entry: the keys of both are
        // merged, and either row shows the merged set.
        addSection(name);
        std::vector<ConfigSection::Entry> keys;
        // These two keys are kept out of the map, so they do not appear in the settings list
        // either.
        for (const ConfigSection::Entry& entry : section.keys)
            if (entry.first != "SectionName" && entry.first != "Comment")
                keys.push_back(entry);
        std::stable_sort(keys.begin(), keys.end(),
                         [&](const auto& a, const auto& b) { return byName(a.first, b.first); });
        for (const auto& [key, value] : keys) {
            if (key == "InterfaceType")
                m_listChannels->SetItem(item, 1, fromNarrow(value));
            addSectionEntry(name, fromNarrow(key), fromNarrow(value));
        }
    }
}

// Returns false for a known section and leaves its entries alone.
bool OpenChan_dlg::addSection(const wxString& section)
{
    if (m_sections->find(section) != m_sections->end())
        return false;
    (*m_sections)[section] = KeyMap();
    return true;
}

// Overwrites the value of a key already there, and creates the section if it is new.
bool OpenChan_dlg::addSectionEntry(const wxString& section, const wxString& key, const wxString& value)
{
    (*m_sections)[section][key] = value;
    return true;
}

void OpenChan_dlg::initControllerTable(tarnix::serializer::Serializer& tree, const std::string& prefix)
{
    const std::string p = prefix + ".channel.";
    tree.restore(p + "btr0", &m_params.btr0, 0x00);
    tree.restore(p + "btr1", &m_params.btr1, 0x14);
    // The pointer arrays let one loop reach the eight separate fields; with i = 2 it reads
    // "acc_code2" into acc_code2 and "acc_mask2" into acc_mask2.
    unsigned char* codes[] = {&m_params.acc_code0, &m_params.acc_code1, &m_params.acc_code2, &m_params.acc_code3};
    unsigned char* masks[] = {&m_params.acc_mask0, &m_params.acc_mask1, &m_params.acc_mask2, &m_params.acc_mask3};
    for (int i = 0; i < 4; ++i) {
        tree.restore(p + "acc_code" + std::to_string(i), codes[i], 0x55);
        tree.restore(p + "acc_mask" + std::to_string(i), masks[i], 0xFF);
    }
    tree.restore(p + "mode", &m_params.mode, 0x00);
    tree.restore(p + "outp_contr", &m_params.outp_contr, 0xDA);
}

// Goes from rate to registers. "500" finds the row 0x00, 0x1C, shows "00" and "1C" and locks both
// fields. A text that is no number, such as "Custom", or a rate outside the table unlocks the
// fields and takes the registers from what they hold.
void OpenChan_dlg::setBaudrateRegister(const wxString& rate)
{
    long kbits = 0;
    if (rate.ToLong(&kbits))
        for (const BaudrateRow& row : kBaudrateTable)
            if (row.kbits == kbits) {
                // ChangeValue sends no text event, so on_BtrValueChanged does not run for values
                // set by the program.
                m_textBtr0->ChangeValue(hex2(row.btr0));
                m_textBtr1->ChangeValue(hex2(row.btr1));
                m_textBtr0->Disable();
                m_textBtr1->Disable();
                m_params.btr0 = row.btr0;
                m_params.btr1 = row.btr1;
                return;
            }
    m_textBtr0->Enable();
    m_textBtr1->Enable();
    m_params.btr0 = hexByte(m_textBtr0->GetValue());
    m_params.btr1 = hexByte(m_textBtr1->GetValue());
}

// The reverse of setBaudrateRegister: registers 0x03 and 0x1C show 125 with the fields locked.
// Both bytes must match a row; 0x03 with 0x14 matches none and is shown as "Custom" with the
// fields open. The parameter record is left unchanged.
void OpenChan_dlg::setBaudrate()
{
    for (const BaudrateRow& row : kBaudrateTable)
        if (row.btr0 == m_params.btr0 && row.btr1 == m_params.btr1) {
            m_comboBaudrate->SetValue(wxString::Format(wxT("%d"), row.kbits));
            m_textBtr0->ChangeValue(hex2(row.btr0));
            m_textBtr1->ChangeValue(hex2(row.btr1));
            m_textBtr0->Disable();
            m_textBtr1->Disable();
            return;
        }
    m_textBtr0->Enable();
    m_textBtr1->Enable();
    m_textBtr0->ChangeValue(hex2(m_params.btr0));
    m_textBtr1->ChangeValue(hex2(m_params.btr1));
    m_comboBaudrate->SetValue(wxT("Custom"));
}

wxString OpenChan_dlg::firstSelected() const
{
    // The search starts at the first row when given -1, and returns -1 if no row is selected,
    // which becomes the empty string.
    const long row = m_listChannels->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    return row < 0 ? wxString() : m_listChannels->GetItemText(row, 0);
}

// Clearing first means that no settings of an earlier channel remain when nothing is selected. A
// section missing from the map shows just its "[name]" line.
void OpenChan_dlg::on_ChannelListSelected(wxListEvent&)
{
    m_listChannelSettings->Clear();
    const wxString section = firstSelected();
    if (section.empty())
        return;
    m_listChannelSettings->Append(wxT("[") + section + wxT("]"));
    auto it = m_sections->find(section);
    if (it == m_sections->end())
        return;
    for (const auto& entry : it->second)
        m_listChannelSettings->Append(entry.first + wxT("=") + entry.second);
}

void OpenChan_dlg::on_ChannelListActivated(wxListEvent&)
{
    // A double click or Enter on a row is sent on as a click of the Open button, so both ways
    // share the same checks and error messages.
    wxCommandEvent click(wxEVT_BUTTON, ID_OPEN_OPEN_CHANNEL);
    click.SetEventObject(m_buttonOpenChannel);
    ProcessWindowEvent(click);
}

void OpenChan_dlg::on_BaudrateChanged(wxCommandEvent&) { setBaudrateRegister(m_comboBaudrate->GetValue()); }

void OpenChan_dlg::on_BtrValueChanged(wxCommandEvent& event)
{
    wxTextCtrl* text = event.GetId() == ID_OPEN_BTR0 ? m_textBtr0 : m_textBtr1;
    const wxString value = text->GetValue();
    if (!valid_hex_string(value.utf8_string().c_str())) {
        MESSAGE_DIALOG(this, _("Error '") + value + _("' is not a valid hex value."), _("Error"), wxOK | wxICON_ERROR);
        text->ChangeValue(wxT("00"));
    }
    (event.GetId() == ID_OPEN_BTR0 ? m_params.btr0 : m_params.btr1) = hexByte(text->GetValue());
}

void OpenChan_dlg::on_ExtendedSettingsClicked(wxCommandEvent&)
{
    ExtendedSettings_dlg dialog(this, &m_params);
    // Accepted settings are shown as "Custom" with the fields open, even if the registers equal a
    // row of the table.
    if (dialog.ShowModal() != 0 && dialog.getResult(&m_params)) {
        m_textBtr0->Enable();
        m_textBtr1->Enable();
        m_textBtr0->ChangeValue(hex2(m_params.btr0));
        m_textBtr1->ChangeValue(hex2(m_params.btr1));
        m_comboBaudrate->SetValue(wxT("Custom"));
    }
}

void OpenChan_dlg::endWith(int code)
{
    // EndModal may be called only while the dialog runs modally; otherwise just the return code is
    // stored.
    if (IsModal())
        EndModal(code);
    else
        SetReturnCode(code);
}

void OpenChan_dlg::on_CancelClicked(wxCommandEvent&) { endWith(wxID_CANCEL); }

void OpenChan_dlg::on_OpenChannelClicked(wxCommandEvent&)
{
    const wxString section = firstSelected();
    if (section.empty()) {
        MESSAGE_DIALOG(this, _("Could not find a channel. Please select a channel to open."), _("Error"),
                       wxOK | wxICON_ERROR);
        return;
    }
    const std::string name = toNarrow(section);
    const int result = m_manager->open(name, &m_params, &m_channel);
    // A failure leaves the dialog open for another try and the caller's channel name untouched,
    // since the name is written only after this check.
    if (result < 0 || !m_channel) {
        MESSAGE_DIALOG(this, _("Could not open ") + section + wxT(" - ") + fromNarrow(KVX_DecodeErrorMsg(result)),
                       _("Error"), wxOK | wxICON_ERROR);
        m_channel.reset();
        return;
    }
    *m_channelName = name;
    m_channel->start();
    endWith(wxID_OK);
    // EndModal merely asks the modal loop to stop, so this still runs before ShowModal returns. A
    // parent of another class is passed over.
    if (auto* main = dynamic_cast<Main_frame*>(m_parentWindow))
        main->changeMenubarState(true);
}

void OpenChan_dlg::on_EditChannelsClicked(wxCommandEvent&)
{
    // An event handler set for the dialog takes precedence over the parent window; with neither,
    // the dialog just closes.
    if (wxEvtHandler* target =
            evtHandler ? evtHandler : (m_parentWindow ? m_parentWindow->GetEventHandler() : nullptr)) {
        wxCommandEvent edit(wxEVT_MENU, ID_MENU_EDIT_CHANNELS);
        edit.SetExtraLong(1);
        // The event is queued as a copy, so the local object may go out of scope, and endWith runs
        // before the command is handled.
        target->AddPendingEvent(edit);
    }
    endWith(wxID_CANCEL);
}

void OpenChan_dlg::on_ReloadChannelsClicked(wxCommandEvent&)
{
    const wxString path = fromNarrow(get_kvx_conf_ini_pathA());
    if (!path.empty() && wxFile::Access(path, wxFile::read_write))
        m_buttonEditChannels->Enable();
    // The old rows must go first, because readConfig inserts from row 0 and would put the new ones
    // ahead of them. The columns stay.
    m_listChannels->DeleteAllItems();
    if (!path.empty() && wxFile::Access(path, wxFile::read))
        readFile(path);
    else
        MESSAGE_DIALOG(this, _("Could not read kvxconf.ini."), _("Error"), wxOK | wxICON_ERROR);
}
