// The shell's dialogs driven through their controls: the open-channel dialog
// (sections of kvxconf.ini, the baud table both ways, register texts, the
// open), the controller settings, the about box and input dialog, and the
// filter window (rows, modes, trees, files).
#include "suite/shell/tests/shell_test_support.h"

#include "suite/shell/src/About_dlg.h"
#include "suite/shell/src/ExtendedSettings_dlg.h"
#include "suite/shell/src/Filter_frame.h"
#include "suite/kit/SuiteGlobals.h"

#include "conditions/Conditions.h"

#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/radiobut.h>

#include <algorithm>
#include <cstring>
#include <set>

using namespace shelltest;
using namespace tarnix::conditions;
using suitetest::Message;
using suitetest::Modal;

namespace {

std::string textOf(wxWindow* root, int id) { return suitetest::text(root->FindWindow(id)); }

// Enters text as a user would and lets the resulting events run. The identifier has to belong to a
// text control under root, because the cast is unchecked.
void type(wxWindow* root, int id, const char* value)
{
    // SetValue raises the change notification, as typing does.
    static_cast<wxTextCtrl*>(root->FindWindow(id))->SetValue(wxString::FromUTF8(value));
    suitetest::pump();
}

// ---------------------------------------------------------------- open-channel dialog

class OpenDialog : public ::testing::Test {
protected:
    // The empty prefix makes the dialog read keys such as ".channel.btr0". The fixture owns the
    // dialog, so the returned pointer is good until the next make or the end of the test; the new
    // dialog is built before the old one goes.
    OpenChan_dlg* make(tarnix::serializer::Serializer& tree)
    {
        m_dialog = std::make_unique<OpenChan_dlg>(nullptr, &m_name, tarnix::channel::ChannelManager::getInstance(),
                                                  &m_sections);
        m_dialog->initialize(tree, "");
        suitetest::pump();
        return m_dialog.get();
    }
    std::vector<std::pair<std::string, std::string>> rows()
    {
        std::vector<std::pair<std::string, std::string>> out;
        wxListCtrl* list = probe(m_dialog.get())->m_listChannels;
        for (long row = 0; row < list->GetItemCount(); ++row)
            out.emplace_back(list->GetItemText(row, 0).utf8_string(), list->GetItemText(row, 1).utf8_string());
        return out;
    }
    // Collected from top to bottom, so the result is in the list's sorted order.
    std::vector<std::string> selected()
    {
        std::vector<std::string> out;
        wxListCtrl* list = probe(m_dialog.get())->m_listChannels;
        for (long row = 0; row < list->GetItemCount(); ++row)
            if (list->GetItemState(row, wxLIST_STATE_SELECTED))
                out.push_back(list->GetItemText(row).utf8_string());
        return out;
    }
    // The dialog goes first and gives up its share of the channel. The manager is shared between
    // tests, so a channel left open here would be found by the next one.
    void TearDown() override
    {
        m_dialog.reset();
        auto manager = tarnix::channel::ChannelManager::getInstance();
        for (const char* name : {"CHAN00", "CHAN01"})
            if (boost::shared_ptr<tarnix::channel::Channel> ch; manager->getChannelByName(name, &ch) && ch) {
                ch->stop();
                manager->close(name);
            }
    }

    // Members are destroyed in reverse order: the dialog before the map and the name it points to,
    // the bus last.
    suitetest::BusFixture sim;
    std::string m_name;
    SectionMap m_sections;
    std::unique_ptr<OpenChan_dlg> m_dialog;
};

TEST_F(OpenDialog, ListsTheSectionsWithTheirTypeAndStartsAt1000)
{
    // Adds awkward input to ordinary sections: no InterfaceType, a line without a key, a nameless
    // section, a name used twice and one with a slash.
    sim.writeConfig(sim.section("CHAN00") +
                    "[NOTYPE]\nk=v\n[CHAN01]\nInterfaceType=VIRTUAL\n"
                    "garbage without a key\n[]\n[dup]\nk=1\n[dup]\nk=2\n[a/b]\nInterfaceType=X\n");
    tarnix::serializer::Serializer tree("ostrevi2");
    OpenChan_dlg* d = make(tree);
    const auto listed = rows();
    // Tells a section that is not listed ("<missing>") from one listed with an empty type column.
    auto find = [&](const std::string& name) {
        auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& r) { return r.first == name; });
        return it == listed.end() ? std::string("<missing>") : it->second;
    };
    EXPECT_EQ(find("CHAN00"), "SKORNET");
    EXPECT_EQ(find("CHAN01"), "VIRTUAL");
    EXPECT_EQ(find("NOTYPE"), "");
    EXPECT_EQ(find("dup"), "");
    // Both [dup] blocks set k; the later value wins.
    EXPECT_EQ(m_sections[wxT("dup")][wxT("k")], wxT("2"));
    EXPECT_EQ(m_sections[wxT("CHAN00")][wxT("IpPort")], wxString::Format(wxT("%d"), sim.port()));

    // The tree is empty, so the dialog falls back to 1000 kbit/s with locked registers 00 and 14
    // and selects no row.
    EXPECT_EQ(suitetest::text(probe(d)->m_comboBaudrate), "1000");
    EXPECT_EQ(suitetest::text(probe(d)->m_textBtr0), "00");
    EXPECT_EQ(suitetest::text(probe(d)->m_textBtr1), "14");
    EXPECT_FALSE(probe(d)->m_textBtr0->IsEnabled());
    EXPECT_FALSE(probe(d)->m_textBtr1->IsEnabled());
    EXPECT_TRUE(selected().empty());
    EXPECT_TRUE(probe(d)->m_buttonEditChannels->IsEnabled());

    selectSection(d, "CHAN00");
    suitetest::pump();
    // The key lines come out of a hash map in no fixed order, so they are compared as a set; only
    // the heading is tied to its place.
    std::set<std::string> lines;
    wxListBox* keys = probe(d)->m_listChannelSettings;
    ASSERT_GE(keys->GetCount(), 1u);
    EXPECT_EQ(keys->GetString(0).utf8_string(), "[CHAN00]");
    for (unsigned i = 1; i < keys->GetCount(); ++i)
        lines.insert(keys->GetString(i).utf8_string());
    EXPECT_EQ(lines, (std::set<std::string>{"InterfaceType=SKORNET", "IpAddress=127.0.0.1",
                                            "IpPort=" + std::to_string(sim.port())}));
    suitetest::screenshot(d, "open_channel");
}

// Three ways a stored record can turn out: 03 and 1C are the 125 row, 03 and 1D match no row and
// unlock the fields, and 31 and 1C still show as 10 although the stored section does not exist.
// The first two need CHAN01 and CHAN00 to be in the fixture's own configuration.
TEST_F(OpenDialog, StoredRegistersShowTheirRateOrCustom)
{
    const struct {
        unsigned char btr0, btr1;
        const char* name;
        const char* combo;
        bool enabled;
        std::vector<std::string> selected;
    } rows[] = {
        {0x03, 0x1C, "CHAN01", "125", false, {"CHAN01"}},
        {0x03, 0x1D, "CHAN00", "Custom", true, {"CHAN00"}},
        {0x31, 0x1C, "NOSUCH", "10", false, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.combo);
        tarnix::serializer::Serializer tree("ostrevi2");
        // Storing any key below .channel is enough for initialize to treat the tree as filled.
        tree.store(".channel.btr0", static_cast<int>(row.btr0));
        tree.store(".channel.btr1", static_cast<int>(row.btr1));
        tree.store(".channel.name", row.name);
        OpenChan_dlg* d = make(tree);
        EXPECT_EQ(suitetest::text(probe(d)->m_comboBaudrate), row.combo);
        EXPECT_EQ(probe(d)->m_textBtr0->IsEnabled(), row.enabled);
        EXPECT_EQ(suitetest::text(probe(d)->m_textBtr0), wxString::Format("%02X", row.btr0).utf8_string());
        EXPECT_EQ(suitetest::text(probe(d)->m_textBtr1), wxString::Format("%02X", row.btr1).utf8_string());
        EXPECT_EQ(selected(), row.selected);
        // These keys were not stored, so the defaults of initControllerTable show through.
        EXPECT_EQ(d->params().outp_contr, 0xDA);
        EXPECT_EQ(d->params().acc_code2, 0x55);
        EXPECT_EQ(d->params().acc_mask3, 0xFF);
    }
}

// For each row the rate is turned into registers, then the box is set to Custom and setBaudrate
// has to find the same rate from the registers alone. This fails if two rows share a register
// pair.
TEST_F(OpenDialog, TheBaudTableBothWaysAndCustomRegisters)
{
    tarnix::serializer::Serializer tree("ostrevi2");
    OpenChan_dlg* d = make(tree);
    for (const BaudrateRow& row : kBaudrateTable) {
        SCOPED_TRACE(row.kbits);
        chooseRate(d, std::to_string(row.kbits));
        EXPECT_EQ(d->params().btr0, row.btr0);
        EXPECT_EQ(d->params().btr1, row.btr1);
        EXPECT_EQ(suitetest::text(probe(d)->m_textBtr0), wxString::Format("%02X", row.btr0).utf8_string());
        EXPECT_FALSE(probe(d)->m_textBtr1->IsEnabled());
        chooseRate(d, "Custom"); // the registers stay and may be edited
        EXPECT_TRUE(probe(d)->m_textBtr1->IsEnabled());
        d->setBaudrate();
        EXPECT_EQ(suitetest::text(probe(d)->m_comboBaudrate), std::to_string(row.kbits));
    }
    chooseRate(d, "Custom");
    // One digit and lower case are both accepted.
    type(d, ID_OPEN_BTR0, "3");
    type(d, ID_OPEN_BTR1, "1d");
    EXPECT_EQ(d->params().btr0, 0x03);
    EXPECT_EQ(d->params().btr1, 0x1D);
    // Refused text takes the field and the parameter to 00 together.
    wxTEST_DIALOG(type(d, ID_OPEN_BTR1, "G"), Message(wxID_OK, "Error 'G' is not a valid hex value.", "Error"));
    EXPECT_EQ(suitetest::text(probe(d)->m_textBtr1), "00");
    EXPECT_EQ(d->params().btr1, 0x00);
    // An emptied field reads as 0 and raises no message.
    type(d, ID_OPEN_BTR0, "");
    EXPECT_EQ(d->params().btr0, 0x00);
    d->setBaudrate();
    EXPECT_EQ(suitetest::text(probe(d)->m_comboBaudrate), "Custom");
}

// 03 and 1C would be 125 in the table, but registers set in the controller settings stay Custom
// and editable.
TEST_F(OpenDialog, ControllerSettingsWithAChangeGiveCustomEvenForATableRow)
{
    tarnix::serializer::Serializer tree("ostrevi2");
    OpenChan_dlg* d = make(tree);
    wxTEST_DIALOG(suitetest::click(d, ID_OPEN_EXTENDED_SETTINGS),
                  Modal<ExtendedSettings_dlg>([](ExtendedSettings_dlg* e) {
                      type(e, ID_EXT_BTR0, "03");
                      type(e, ID_EXT_BTR1, "1C");
                      suitetest::click(e, ID_EXT_OK);
                      return e->GetReturnCode();
                  }));
    EXPECT_EQ(suitetest::text(probe(d)->m_comboBaudrate), "Custom");
    EXPECT_TRUE(probe(d)->m_textBtr0->IsEnabled());
    EXPECT_EQ(suitetest::text(probe(d)->m_textBtr0), "03");
    EXPECT_EQ(d->params().btr1, 0x1C);
}

// Goes through the refusals in turn, nothing selected and then a section that cannot be reached,
// and ends with an open that succeeds in the same dialog.
TEST_F(OpenDialog, OpenRefusalsAndTheFirstSelectedRow)
{
    sim.writeConfig(sim.section("CHAN00") + sim.section("CHAN01") +
                    "[DEAD]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=1\n");
    tarnix::serializer::Serializer tree("ostrevi2");
    OpenChan_dlg* d = make(tree);
    wxTEST_DIALOG(suitetest::click(d, ID_OPEN_OPEN_CHANNEL),
                  Message(wxID_OK, "Could not find a channel. Please select a channel to open.", "Error"));
    selectSection(d, "DEAD");
    wxTEST_DIALOG(suitetest::click(d, ID_OPEN_OPEN_CHANNEL), Message::containing(wxID_OK, "Could not open DEAD - "));
    EXPECT_TRUE(m_name.empty());

    wxListCtrl* list = probe(d)->m_listChannels;
    // Clears DEAD and selects the others, so two rows are selected and the upper one, CHAN00, has
    // to be opened.
    for (long row = 0; row < list->GetItemCount(); ++row)
        list->SetItemState(row, list->GetItemText(row) == wxT("DEAD") ? 0 : wxLIST_STATE_SELECTED,
                           wxLIST_STATE_SELECTED);
    ASSERT_EQ(selected(), (std::vector<std::string>{"CHAN00", "CHAN01"}));
    // Activating a row acts as "Open Channel".
    wxListEvent activate(wxEVT_LIST_ITEM_ACTIVATED, ID_OPEN_CHANNEL_LIST);
    activate.SetEventObject(list);
    list->ProcessWindowEvent(activate);
    suitetest::pump();
    EXPECT_EQ(m_name, "CHAN00");
    EXPECT_EQ(d->GetReturnCode(), wxID_OK);
    boost::shared_ptr<tarnix::channel::Channel> ch;
    EXPECT_TRUE(tarnix::channel::ChannelManager::getInstance()->getChannelByName("CHAN00", &ch) && ch);
}

TEST_F(OpenDialog, EditChannelsPostsTheEditorCommandAndCancels)
{
    auto* hub = new wxFrame(nullptr, wxID_ANY, wxT("hub"));
    // The global handler is swapped for the hub's and put back before the hub is destroyed, so it
    // does not keep pointing at a dead window.
    wxEvtHandler* previous = evtHandler;
    evtHandler = hub->GetEventHandler();
    // -1 tells an event that never came from one with a zero value.
    long extra = -1;
    hub->Bind(
        wxEVT_MENU, [&](wxCommandEvent& e) { extra = e.GetExtraLong(); }, ID_MENU_EDIT_CHANNELS);
    tarnix::serializer::Serializer tree("ostrevi2");
    OpenChan_dlg* d = make(tree);
    suitetest::click(d, ID_OPEN_EDIT_CHANNELS);
    EXPECT_EQ(d->GetReturnCode(), wxID_CANCEL);
    EXPECT_EQ(extra, 1);
    evtHandler = previous;
    suitetest::destroyNow(hub);
}

// ---------------------------------------------------------------- controller settings

KVX_INIT_PARAMS record(unsigned char mode)
{
    // Each code, mask and register gets its own value, so a mix-up of two fields shows.
    // reserved[0] marks a byte that getResult is not to hand back.
    KVX_INIT_PARAMS p{};
    p.contr_type = 2;
    p.mode = mode;
    p.acc_code0 = 0x11;
    p.acc_code1 = 0x22;
    p.acc_code2 = 0x33;
    p.acc_code3 = 0x44;
    p.acc_mask0 = 0xA1;
    p.acc_mask1 = 0xA2;
    p.acc_mask2 = 0xA3;
    p.acc_mask3 = 0xA4;
    p.btr0 = 0x03;
    p.btr1 = 0x1C;
    p.outp_contr = 0xDA;
    p.reserved[0] = 0x77;
    return p;
}

bool same(const KVX_INIT_PARAMS& a, const KVX_INIT_PARAMS& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ExtendedSettings, ModeBitsAndOkWithoutAChange)
{
    // 0x0A has bits 0x02 and 0x08 set, which together show as listen-only and single filter.
    KVX_INIT_PARAMS p = record(0x0A);
    {
        ExtendedSettings_dlg d(nullptr, &p);
        EXPECT_TRUE(static_cast<wxCheckBox*>(d.FindWindow(ID_EXT_LISTEN_ONLY))->GetValue());
        EXPECT_TRUE(static_cast<wxRadioButton*>(d.FindWindow(ID_EXT_SINGLE_FILTER))->GetValue());
        EXPECT_EQ(textOf(&d, ID_EXT_ACC_MASK2), "A3");
        EXPECT_EQ(textOf(&d, ID_EXT_BTR1), "1C");
        suitetest::click(&d, ID_EXT_OK);
        EXPECT_EQ(d.GetReturnCode(), 1);
        KVX_INIT_PARAMS out = record(0x0A);
        // OK without an edit ends with code 1, yet getResult refuses and leaves its argument as it
        // was.
        EXPECT_FALSE(d.getResult(&out));
        EXPECT_TRUE(same(out, record(0x0A)));
        suitetest::screenshot(&d, "controller_settings");
    }
    // 0x01 sets neither of these bits, so listen-only is off and the dual filter is chosen; the
    // mode handed back is 0x00, without the 0x01.
    p = record(0x01);
    ExtendedSettings_dlg d(nullptr, &p);
    EXPECT_FALSE(static_cast<wxCheckBox*>(d.FindWindow(ID_EXT_LISTEN_ONLY))->GetValue());
    EXPECT_TRUE(static_cast<wxRadioButton*>(d.FindWindow(ID_EXT_DUAL_FILTER))->GetValue());
    // Emptying a field counts as a change and reads as 0x00.
    type(&d, ID_EXT_ACC_CODE1, "");
    suitetest::click(&d, ID_EXT_OK);
    KVX_INIT_PARAMS out{};
    ASSERT_TRUE(d.getResult(&out));
    EXPECT_EQ(out.mode, 0x00);
    EXPECT_EQ(out.acc_code1, 0x00);
    EXPECT_EQ(out.acc_mask2, 0xA3);
    EXPECT_EQ(out.outp_contr, 0xDA);
    EXPECT_EQ(out.reserved[0], 0); // only the 13 bytes are handed back
}

// Each kind of field falls back to a value of its own: masks to FF, codes to 55, and the timing
// registers here to 03 and 1C, the pair record() gives them.
TEST(ExtendedSettings, BadHexIsResetPerField)
{
    const struct {
        int id;
        const char* reset;
    } rows[] = {{ID_EXT_ACC_MASK2, "FF"}, {ID_EXT_ACC_CODE0, "55"}, {ID_EXT_BTR0, "03"}, {ID_EXT_BTR1, "1C"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        KVX_INIT_PARAMS p = record(0);
        ExtendedSettings_dlg d(nullptr, &p);
        wxTEST_DIALOG(type(&d, row.id, "Z"), Message(wxID_OK, "Error 'Z' is not a valid hex value.", "Error"));
        EXPECT_EQ(textOf(&d, row.id), row.reset);
        // The reset itself counts as an edit.
        EXPECT_TRUE(d.changed());
    }
    // Cancel after an edit leaves the caller's record.
    KVX_INIT_PARAMS p = record(0);
    ExtendedSettings_dlg d(nullptr, &p);
    type(&d, ID_EXT_BTR0, "07");
    suitetest::click(&d, ID_EXT_CANCEL);
    // OpenChan_dlg takes this 0 as cancelled and keeps its record.
    EXPECT_EQ(d.GetReturnCode(), 0);
    EXPECT_TRUE(same(p, record(0)));
}

// ---------------------------------------------------------------- about box and input dialog

TEST(SmallDialogs, AboutBoxAndInputDialog)
{
    {
        About_dlg about(nullptr);
        EXPECT_EQ(about.GetTitle().utf8_string(), "About: Quorvane CANbus monitoring suite");
        EXPECT_EQ(suitetest::findByLabel(&about, "wxStaticText", "Version 3.0.2.0").size(), 1u);
        suitetest::screenshot(&about, "about");
    }
    InputDialog input(nullptr, wxID_ANY, wxT("Rename view"));
    input.SetInfo(wxT("Please select a new name"));
    // Counts text events that reach the dialog; SetInput must not raise one, or a caller would
    // take its own preset for typing.
    int changes = 0;
    input.Bind(wxEVT_TEXT, [&](wxCommandEvent& e) {
        ++changes;
        e.Skip();
    });
    input.SetInput(wxT("View 1"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(input.GetInput(), wxT("View 1"));
    input.SetMaxLength(32);
    input.Fit();
    suitetest::screenshot(&input, "input_dialog");
}

// The real modal loops: Enter in the field ends the input dialog as OK does,
// "Close" and the close box end the about box.
TEST(SmallDialogs, WhatEndsTheirModalRun)
{
    // Modal loops run for real while this object lives.
    suitetest::AllowModal real;
    InputDialog input(nullptr, wxID_ANY, wxT("Rename view"));
    wxTextCtrl* field = nullptr;
    for (wxWindow* w : suitetest::descendants(&input))
        if (auto* t = dynamic_cast<wxTextCtrl*>(w))
            field = t;
    ASSERT_NE(field, nullptr);
    // Queued first, because ShowModal does not return until something ends it; the call runs
    // inside its loop.
    input.CallAfter([field] {
        wxCommandEvent enter(wxEVT_TEXT_ENTER, field->GetId());
        enter.SetEventObject(field);
        field->ProcessWindowEvent(enter);
    });
    EXPECT_EQ(input.ShowModal(), wxID_OK);

    About_dlg about(nullptr);
    about.CallAfter([&about] { suitetest::click(&about, ID_ABOUT_CLOSE); });
    about.ShowModal();
    EXPECT_FALSE(about.IsModal());
    // Close must end the loop too, and the same dialog can be run modally a second time.
    about.CallAfter([&about] { about.Close(); });
    about.ShowModal();
    EXPECT_FALSE(about.IsModal());
}

// ---------------------------------------------------------------- filter window

struct Row {
    std::string type, from, to;
    // Lets EXPECT_EQ compare whole vectors of rows.
    bool operator==(const Row&) const = default;
};

std::vector<Row> filterRows(Filter_frame* f)
{
    auto* list = static_cast<wxListCtrl*>(f->FindWindow(ID_FILTER_LIST));
    std::vector<Row> out;
    for (long row = 0; row < list->GetItemCount(); ++row)
        out.push_back({list->GetItemText(row, 0).utf8_string(), list->GetItemText(row, 1).utf8_string(),
                       list->GetItemText(row, 2).utf8_string()});
    return out;
}

// ChangeValue raises no text event, so the texts reach the Add button without the check made while
// typing, and the refusal comes from Add itself.
void add(Filter_frame* f, const char* from, const char* to, bool extended)
{
    static_cast<wxTextCtrl*>(f->FindWindow(ID_FILTER_FROM))->ChangeValue(wxString::FromUTF8(from));
    static_cast<wxTextCtrl*>(f->FindWindow(ID_FILTER_TO))->ChangeValue(wxString::FromUTF8(to));
    static_cast<wxCheckBox*>(f->FindWindow(ID_CHECK_EXTENDED))->SetValue(extended);
    suitetest::click(f, ID_FILTER_ADD);
}

KVX_MSG frame(uint32_t id, bool extended);
// The window's conditions say what to hide: true means the frame is dropped.
bool drops(ConditionOperand* condition, uint32_t id, bool extended)
{
    const KVX_MSG m = frame(id, extended);
    return condition->evaluate(&m);
}

bool passMode(Filter_frame* f)
{
    return static_cast<wxRadioButton*>(f->FindWindow(ID_FILTER_DISPLAY_ONLY))->GetValue();
}

// Builds the smallest frame the conditions need: a type that tells standard from extended, and the
// identifier in host byte order at the start of the payload.
KVX_MSG frame(uint32_t id, bool extended)
{
    KVX_MSG m{};
    m.type = extended ? KVX_MT_EXT_DATA : KVX_MT_STD_DATA;
    m.length = 13;
    std::memcpy(m.payload, &id, 4);
    return m;
}

TEST(FilterWindow, AddRefusesBadRangesWithTheirMessages)
{
    Filter_frame f(nullptr, nullptr);
    EXPECT_FALSE(passMode(&f));
    // The numbers are compared as hex values: 100 to FF is refused since 256 is above 255, though
    // as text it would sort the other way. 800 is refused as standard and accepted as extended,
    // and fifteen digits must be refused, not cut down to 32 bits.
    const struct {
        const char* from;
        const char* to;
        bool extended;
        const char* refusal; // null: a row is added
    } rows[] = {
        {"", "10", false, "No from identifier to save."},
        {"100", "FF", false, "To identifier is smaller than from identifier."},
        {"800", "", false, "From identifier is bigger than highest possible identifier (0x7FF)."},
        {"700", "800", false, "To identifier is bigger than highest possible identifier (0x7FF)."},
        {"20000000", "", true, "From identifier is bigger than highest possible identifier (0x1FFFFFFF)."},
        {"1", "20000000", true, "To identifier is bigger than highest possible identifier (0x1FFFFFFF)."},
        {"123456789ABCDEF", "", true, "From identifier is bigger than highest possible identifier (0x1FFFFFFF)."},
        {"7FF", "", false, nullptr},
        {"800", "1ABCDE", true, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.from) + "-" + row.to);
        if (row.refusal) {
            wxTEST_DIALOG(add(&f, row.from, row.to, row.extended), Message(wxID_OK, row.refusal, "Error"));
        } else {
            add(&f, row.from, row.to, row.extended);
        }
    }
    // Only the two good rows were added, and a missing To stays empty in the list.
    EXPECT_EQ(filterRows(&f), (std::vector<Row>{{"Std", "7FF", ""}, {"Ext", "800", "1ABCDE"}}));
    // A successful add clears the fields and the extended box for the next entry.
    EXPECT_EQ(textOf(&f, ID_FILTER_FROM), "");
    EXPECT_FALSE(static_cast<wxCheckBox*>(f.FindWindow(ID_CHECK_EXTENDED))->GetValue());
    wxTEST_DIALOG(type(&f, ID_FILTER_FROM, "12G"), Message(wxID_OK, "Error '12G' is not a valid hex value.", "Error"));
    EXPECT_EQ(textOf(&f, ID_FILTER_FROM), "");

    // Block mode: the listed identifiers are dropped, others pass.
    std::unique_ptr<ConditionOperand> block(f.getCondition());
    ASSERT_TRUE(block);
    // A row without To covers just its one identifier: 7FF is dropped and 7FE passes.
    EXPECT_TRUE(drops(block.get(), 0x7FF, false));
    EXPECT_FALSE(drops(block.get(), 0x7FE, false));

    // Removing the first selected row.
    auto* list = static_cast<wxListCtrl*>(f.FindWindow(ID_FILTER_LIST));
    list->SetItemState(1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    suitetest::click(&f, ID_FILTER_REMOVE);
    EXPECT_EQ(filterRows(&f), (std::vector<Row>{{"Std", "7FF", ""}}));
    suitetest::click(&f, ID_FILTER_REMOVE); // nothing selected
    EXPECT_EQ(f.rowCount(), 1);
    suitetest::screenshot(&f, "filter_window");
}

TEST(FilterWindow, TreesRoundTripThroughTheRowsInBothModes)
{
    // Pass mode: standard 100-1FF and the single extended 1ABCDE.
    NotCondition pass(new OrCondition(new CanRangeIdCondition(0x100, 0x1FF, false),
                                      new CanRangeIdCondition(0x1ABCDE, 0x1ABCDE, true)));
    // The Not at the top is what selects pass mode; the ranges below it become the rows from left
    // to right.
    Filter_frame f(nullptr, &pass);
    EXPECT_TRUE(passMode(&f));
    EXPECT_EQ(filterRows(&f), (std::vector<Row>{{"Std", "100", "1FF"}, {"Ext", "1ABCDE", "1ABCDE"}}));
    std::unique_ptr<ConditionOperand> back(f.getCondition());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->getTypeString(), "Condition_Not");
    // Wanted identifiers are kept and the rest dropped. The last case has an identifier inside
    // 100-1FF, but as an extended frame it does not match the standard range.
    for (const auto& [id, extended, dropped] : std::vector<std::tuple<uint32_t, bool, bool>>{
             {0x150, false, false}, {0x1ABCDE, true, false}, {0x200, false, true}, {0x150, true, true}})
        EXPECT_EQ(drops(back.get(), id, extended), dropped) << id;
    Filter_frame again(nullptr, back.get());
    EXPECT_EQ(filterRows(&again), filterRows(&f));

    // A chain of three that leans left, in block mode, comes back in order.
    OrCondition chain(new OrCondition(new CanRangeIdCondition(1, 2, false), new CanRangeIdCondition(3, 4, false)),
                      new CanRangeIdCondition(5, 6, true));
    Filter_frame blocks(nullptr, &chain);
    EXPECT_FALSE(passMode(&blocks));
    EXPECT_EQ(filterRows(&blocks), (std::vector<Row>{{"Std", "1", "2"}, {"Std", "3", "4"}, {"Ext", "5", "6"}}));
    std::unique_ptr<ConditionOperand> rebuilt(blocks.getCondition());
    // The rebuilt tree leans left as well: the last range is on the right and the first two are
    // joined on the left.
    auto* top = dynamic_cast<OrCondition*>(rebuilt.get());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->getRightCondition()->getTypeString(), "Condition_CanRangeId");
    EXPECT_EQ(top->getLeftCondition()->getTypeString(), "Condition_Or");

    // Empty lists: pass mode hides every frame, block mode has no condition.
    Filter_frame empty(nullptr, nullptr);
    EXPECT_EQ(empty.getCondition(), nullptr);
    static_cast<wxRadioButton*>(empty.FindWindow(ID_FILTER_DISPLAY_ONLY))->SetValue(true);
    std::unique_ptr<ConditionOperand> all(empty.getCondition());
    ASSERT_TRUE(all);
    EXPECT_TRUE(drops(all.get(), 0x10, false));
    // It has to read back as pass mode without rows, not as an unknown node.
    Filter_frame fromAll(nullptr, all.get());
    EXPECT_TRUE(passMode(&fromAll));
    EXPECT_EQ(fromAll.rowCount(), 0);

    // An unknown node ends the walk with a warning and an empty list.
    AndCondition unknown(new CanRangeIdCondition(1, 2, false), new CanRangeIdCondition(3, 4, false));
    // Declared outside the macro because the message comes up inside the constructor and the
    // window is still needed afterwards.
    std::unique_ptr<Filter_frame> warned;
    wxTEST_DIALOG(warned = std::make_unique<Filter_frame>(nullptr, &unknown),
                  Message(wxID_OK, "Unknown condition type: Condition_And, restore conditions aborted.", "Warning"));
    EXPECT_EQ(warned->rowCount(), 0);
}

TEST(FilterWindow, LoadsLegacyFilterFilesAndProjectDocumentsAndSavesTheWholeDocument)
{
    const std::string dir = suitetest::locations().root();
    const std::string fpf = dir + "/filter.fpf";
    // The entries read as from, to and an optional kind, 0 for standard and 1 for extended. 0x
    // marks hex; plain numbers are decimal, so 50-60 becomes 32-3C, a standard row.
    suitetest::writeFile(fpf, "[Status]\nFilterStatus=0\n[Passed]\nValue=0x100-0x1FF-0;0x300-0x300-1\n"
                              "[Blocked]\nValue=50-60\n");
    Filter_frame f(nullptr, nullptr);
    wxTEST_DIALOG(f.loadFrom(wxString::FromUTF8(fpf)),
                  Message(wxID_YES,
                          "Do you want to load the passed Identifiers? (Click no for loading the blocked Identifiers).",
                          "Filter"));
    EXPECT_TRUE(passMode(&f));
    EXPECT_EQ(filterRows(&f), (std::vector<Row>{{"Std", "100", "1FF"}, {"Ext", "300", "300"}}));
    wxTEST_DIALOG(f.loadFrom(wxString::FromUTF8(fpf)), Message(wxID_NO, "", "Filter"));
    EXPECT_EQ(filterRows(&f), (std::vector<Row>{{"Std", "32", "3C"}}));

    // A project document: the other keys stay through a save.
    const std::string project = dir + "/project.pxq";
    {
        tarnix::serializer::Serializer doc("ostrevi2");
        // A key the filter window has no interest in, there to show that saving keeps it.
        doc.store(".channel.name", "CHAN07");
        CanRangeIdCondition stored(0x10, 0x20, false);
        doc.store("filter", stored);
        ASSERT_TRUE(doc.save(project));
    }
    Filter_frame g(nullptr, nullptr);
    g.loadFrom(wxString::FromUTF8(project));
    EXPECT_EQ(filterRows(&g), (std::vector<Row>{{"Std", "10", "20"}}));
    // Added without To, so it comes back from the saved file as 7 to 7 rather than with an empty
    // end.
    add(&g, "7", "", false);
    const std::string saved = dir + "/saved.pxq";
    ASSERT_TRUE(g.saveTo(wxString::FromUTF8(saved)));
    tarnix::serializer::Serializer back("ostrevi2");
    ASSERT_TRUE(back.load(saved));
    std::string name;
    back.restore(".channel.name", &name, "");
    EXPECT_EQ(name, "CHAN07");
    // Takes in the stored condition and hands the tree over through getCondition; the unique_ptr
    // then owns it.
    RestoreCondition restored;
    back.restore("filter", restored);
    std::unique_ptr<ConditionOperand> tree(restored.getCondition());
    Filter_frame h(nullptr, tree.get());
    EXPECT_EQ(filterRows(&h), (std::vector<Row>{{"Std", "10", "20"}, {"Std", "7", "7"}}));

    // "FPF" in capitals is a project document (no question); it does not
    // parse, so the list shows the filter of the document kept from before.
    const std::string capitals = dir + "/filter.FPF";
    // The same bytes as the lower-case file, so only the ending decides how they are read.
    suitetest::writeFile(capitals, suitetest::readFile(fpf));
    g.loadFrom(wxString::FromUTF8(capitals));
    EXPECT_EQ(filterRows(&g), (std::vector<Row>{{"Std", "10", "20"}, {"Std", "7", "7"}}));
}

} // namespace
