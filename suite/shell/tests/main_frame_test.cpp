// The main window against the real libkvxwin.so and the simulated bus: start
// state and menu states, opening CHAN00 at 125 kbit/s (the init block and the
// six requests on the bus, title, status, information rows, CAN state),
// counters and bus load from a bus node, replies of every kind and length,
// the interface going away, the global filter, and closing.
#include "suite/shell/tests/shell_test_support.h"

#include "suite/shell/src/Filter_frame.h"
#include "suite/shell/src/About_dlg.h"
#include "EditorFrame.h"
#include "suite/shell/src/ExtendedSettings_dlg.h"
#include "suite/kit/SuiteGlobals.h"

#include <canbus/bus.h>
#include <canbus/node.h>

#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <cstring>
#include <map>

using namespace shelltest;
using suitetest::Message;
using suitetest::Modal;

namespace {

// Drives the main window from both ends: menu commands go in at the top, raw replies and frames go
// in through a simulated bus, and the title, status fields, menu states, counters and information
// rows are read back. The fixture gives a test its own bus and window, and channelNode() finds the
// number under which the window's channel can be reached on that bus. record() and infoRecord()
// build the replies that are delivered to that node. What the bus sends shows up in the window
// only while events are pumped, so the tests poll for the last expected effect before they compare
// the rest. A command that raises a dialog has to run inside wxTEST_DIALOG, which answers it.
const std::string kTitle = "Quorvane CANbus monitoring suite v3.0.2";

// The bus is a member, so it exists before SetUp() makes the window and outlives TearDown(): the
// channel is closed while its bus is still there. No channel is open after SetUp(); a test that
// needs one calls openChannel() itself.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        frame = new Probe(nullptr);
        frame->Show();
        suitetest::pump();
    }
    void TearDown() override
    {
        // The channel is closed before the window goes, so nothing is left open for the next test.
        // The frame pointer is used here without a null check: a test that lets the window be
        // destroyed must put another one in its place before it ends.
        if (frame->getChannel())
            frame->closeEverything();
        suitetest::destroyNow(frame);
        suitetest::pump();
    }
    // The node number of the main window's channel on the bus.
    unsigned channelNode()
    {
        // Waits until at least one node is connected and takes the last of the list, or 0 when
        // none came. Call it before a test connects a node of its own, since the last entry may
        // then no longer be the channel.
        const std::vector<unsigned> nodes = sim.waitForNodes(1);
        return nodes.empty() ? 0 : nodes.back();
    }
    bool waitForRows(size_t count)
    {
        // Rows are added while events are handled, so the wait pumps instead of sleeping. It asks
        // for at least the count: replies can arrive several at a time and one parameter reply
        // alone makes several rows.
        return suitetest::pumpUntil([&] { return frame->infoRows().size() >= count; });
    }

    suitetest::BusFixture sim;
    Probe* frame = nullptr;
};

// One menu item with the enabled state expected of it in each of the two situations;
// expectMenuState() picks the column.
struct MenuState {
    int id;
    bool noChannel;
    bool channelOpen;
};

// The items whose enabled state the menu states set.
const MenuState kMenuStates[] = {
    {ID_MENU_OPEN_CHANNEL, true, false},
    {ID_MENU_EDIT_CHANNELS, true, false},
    {ID_MENU_CLOSE_CHANNEL, false, true},
    {ID_MENU_QUIT, true, true},
    {ID_MENU_ABOUT, true, true},
    {ID_MENU_REACTIVATE_TRACE, false, false},
    {ID_MENU_DEACTIVATE_TRACE, false, false},
    {ID_MENU_EDIT_LAYOUT, false, false},
    {ID_MENU_SHOW_LAYOUT, false, false},
    {ID_MENU_SEND_GENERATABLE, false, false},
    {ID_MENU_EDIT_SIGNALS, true, true},
    {ID_MENU_SEND_MESSAGE, true, true},
    {ID_MENU_ENABLE_RECEIVING, true, true},
    {ID_MENU_GLOBAL_FILTER, true, true},
    {ID_MENU_ENABLE_GLOBAL_FILTER, true, true},
    {ID_MENU_RESET_COUNTER, true, true},
    {ID_MENU_REINIT_CONTROLLER, true, true},
    {ID_MENU_CHANGE_CAN_PARAMS, true, true},
    {ID_MENU_LIBRARY_VERSION, true, true},
    {ID_MENU_LOG_WINDOW, true, true},
};
// For a top menu the first value is the state without a channel, the second the state with one.
// Only "Program" and "?" can be used without a channel. An item may report itself enabled all the
// same, as ID_MENU_RESET_COUNTER does in the table above, so menus and items are checked
// separately.
const std::map<std::string, std::pair<bool, bool>> kTopMenus = {
    {"Program", {true, true}},  {"Trace", {false, true}},    {"View", {false, true}},   {"Messages", {false, true}},
    {"Signals", {false, true}}, {"Controls", {false, true}}, {"Extras", {false, true}}, {"?", {true, true}},
};

// Compares the whole menu bar with one column of both tables. The ASSERT lines leave only this
// helper, not the calling test: after a missing menu or item the rest of the tables goes unchecked
// while the test itself runs on.
void expectMenuState(Main_frame* frame, bool open)
{
    wxMenuBar* bar = frame->GetMenuBar();
    for (const auto& [label, state] : kTopMenus) {
        // FindMenu() compares titles without their accelerator marks, so the table can hold the
        // plain label.
        const int index = bar->FindMenu(wxString::FromUTF8(label));
        ASSERT_NE(index, wxNOT_FOUND) << label;
        EXPECT_EQ(bar->IsEnabledTop(index), open ? state.second : state.first) << label;
    }
    for (const MenuState& row : kMenuStates) {
        wxMenuItem* item = bar->FindItem(row.id);
        ASSERT_NE(item, nullptr) << row.id;
        EXPECT_EQ(item->IsEnabled(), open ? row.channelOpen : row.noChannel) << item->GetItemLabelText();
    }
}

// Builds a reply of any type with the rest of the payload zero. The length is the number of bytes
// given unless the caller states another, which lets a test send a record whose length disagrees
// with its content. The bytes are copied without a check, so they must fit the payload.
KVX_MSG record(unsigned char type, std::initializer_list<unsigned char> bytes, int length = -1)
{
    KVX_MSG r{};
    r.type = type;
    std::copy(bytes.begin(), bytes.end(), r.payload);
    r.length = static_cast<unsigned char>(length < 0 ? bytes.size() : length);
    return r;
}

// Builds an information reply: source, kind, then the text. By default the length counts the two
// header bytes, the text and its terminating zero, so "77" gives 2 + 2 + 1 = 5. Text beyond the
// payload is cut; a text of 62 characters fills the 64 bytes and leaves no room for a terminator.
KVX_MSG infoRecord(unsigned char source, unsigned char kind, const std::string& text, int length = -1)
{
    KVX_MSG r{};
    r.type = KVX_MT_INFO;
    r.payload[0] = source;
    r.payload[1] = kind;
    std::memcpy(r.payload + 2, text.data(), std::min<size_t>(text.size(), KVX_PAYLOAD_SIZE - 2));
    r.length = static_cast<unsigned char>(length < 0 ? 2 + text.size() + 1 : length);
    return r;
}

// The state that every other test starts from, and the one that closing a channel has to bring
// back, apart from the title.
TEST_F(MainWindow, StartsWithoutAChannelInTheNoChannelMenuState)
{
    EXPECT_EQ(frame->GetTitle().utf8_string(), kTitle);
    EXPECT_EQ(suitetest::text(frame->m_textChannel), "none");
    EXPECT_EQ(suitetest::text(frame->m_textBaudrate), "none");
    EXPECT_FALSE(frame->m_textChannel->IsEnabled());
    EXPECT_FALSE(frame->m_textBaudrate->IsEnabled());
    EXPECT_FALSE(frame->m_SplitterMessageList->IsSplit());
    EXPECT_FALSE(frame->getLogFrame()->IsShown());
    EXPECT_FALSE(frame->getChannel());
    // Code without a pointer to the main window posts its events to the global handler, so it must
    // be this window's handler as soon as the window exists.
    EXPECT_EQ(getGlobalEvtHandler(), frame->GetEventHandler());
    expectMenuState(frame, false);
    // Commands of an open channel are not connected: nothing happens.
    suitetest::menu(frame, ID_MENU_CLOSE_CHANNEL);
    suitetest::menu(frame, ID_MENU_RESET_COUNTER);
    EXPECT_EQ(frame->GetTitle().utf8_string(), kTitle);
    suitetest::screenshot(frame, "main_frame_start");
}

// Follows one channel through its whole life: what opening it puts on the bus, what the window
// makes of the replies, and what closing it takes back.
TEST_F(MainWindow, OpensChan00At125kbitAndSendsTheInitBlockAndTheSixRequests)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    EXPECT_EQ(frame->status(0), "Channel opened");
    EXPECT_EQ(suitetest::text(frame->m_textBaudrate), "125.00");
    EXPECT_EQ(suitetest::text(frame->m_textChannel), "CHAN00");
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Quorvane CANbus monitoring suite -  v3.0.2 - CHAN00 opened");
    EXPECT_TRUE(frame->m_notebookViews->IsEnabled());
    expectMenuState(frame, true);

    const unsigned node = channelNode();
    std::vector<KVX_MSG> log;
    // The last of the six requests is an information request and four of the six are of that type,
    // so the fourth one means that all have arrived. The result of the wait is not tested: on a
    // timeout the log holds what did come and the comparison below shows what is missing.
    suitetest::pumpUntil([&] {
        log = sim.bus().requests(node);
        return std::count_if(log.begin(), log.end(), [](const KVX_MSG& r) { return r.type == KVX_REQ_INFO; }) >= 4;
    });
    // The init block with the registers of 125 kbit/s, then the six requests in order.
    auto init = std::find_if(log.begin(), log.end(), [](const KVX_MSG& r) { return r.type == KVX_REQ_CAN_INIT; });
    ASSERT_NE(init, log.end());
    // The timing registers sit at payload bytes 10 and 11 of the init block; the same values come
    // back in the "Btr0: 03h Btr1: 1Ch" row further down.
    EXPECT_EQ(init->payload[10], 0x03); // btr0
    EXPECT_EQ(init->payload[11], 0x1C); // btr1
    // Each request is reduced to its type and one number so that the order can be compared as a
    // list. An information request becomes source * 10 + kind, so source 2 with kind 1 is 21; the
    // two CAN requests carry 0. Anything of another type is left out, and so is whatever came
    // before the init block.
    std::vector<std::pair<int, int>> requests;
    for (auto it = init; it != log.end(); ++it)
        if (it->type == KVX_REQ_INFO)
            requests.emplace_back(it->type, it->payload[0] * 10 + it->payload[1]);
        else if (it->type == KVX_REQ_CAN_STATE || it->type == KVX_REQ_CAN_PARAMS)
            requests.emplace_back(it->type, 0);
    const std::vector<std::pair<int, int>> expected = {
        {KVX_REQ_INFO, 11},      {KVX_REQ_INFO, 12}, {KVX_REQ_CAN_STATE, 0},
        {KVX_REQ_CAN_PARAMS, 0}, {KVX_REQ_INFO, 21}, {KVX_REQ_INFO, 22},
    };
    EXPECT_EQ(requests, expected);

    // The replies as the timer shows them.
    ASSERT_TRUE(waitForRows(2));
    suitetest::pumpUntil([&] { return !frame->status(1).empty(); });
    EXPECT_EQ(frame->status(1), "Bus-On (Error warning limit not reached)");
    // The list keeps one page of the newest lines.
    const std::string serial = std::string(7 - std::to_string(node).size(), '0') + std::to_string(node);
    // The eight rows the replies add up to. The parameter reply alone gives four of them, and the
    // CAN state gives none because it goes to status field 1. The serial is the bus node number
    // padded to seven digits, so node 3 reads 0000003. The driver serial is empty here, which
    // leaves its label with a trailing space.
    const std::vector<std::string> all = {"Interface Version: 1.0",
                                          "Interface Serial: " + serial,
                                          "Mode Register: 00h Output Control: DAh",
                                          "Btr0: 03h Btr1: 1Ch",
                                          "Acceptance code: 55h 55h 55h 55h",
                                          "Acceptance mask: FFh FFh FFh FFh",
                                          "Driver Version: 1.0",
                                          "Driver Serial: "};
    // Two rows were enough to know that replies come in; the full comparison has to wait for the
    // answer to the last request, or it would see the list half filled.
    ASSERT_TRUE(
        suitetest::pumpUntil([&] { return !frame->infoRows().empty() && frame->infoRows().back() == all.back(); }));
    // A list too low for a single row reports 0, which is raised to 1 so that at least the newest
    // line is compared. With a page of 5 and eight lines, the rows from "Btr0: 03h Btr1: 1Ch" to
    // the driver serial are expected.
    const size_t page = static_cast<size_t>(std::max(1, frame->m_listInfo->GetCountPerPage()));
    const size_t shown = std::min(page, all.size());
    EXPECT_EQ(frame->infoRows(), std::vector<std::string>(all.end() - static_cast<long>(shown), all.end()));

    suitetest::screenshot(frame, "main_frame_open");

    suitetest::menu(frame, ID_MENU_CLOSE_CHANNEL);
    EXPECT_FALSE(frame->getChannel());
    EXPECT_EQ(frame->status(0), "Channel closed");
    EXPECT_TRUE(frame->infoRows().empty());
    // A closed channel leaves the title with its dash, which differs from the title at the start,
    // so kTitle does not fit here.
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Quorvane CANbus monitoring suite -  v3.0.2");
    EXPECT_FALSE(frame->m_notebookViews->IsEnabled());
    expectMenuState(frame, false);
    // The window reports the channel closed at once, but the bus may notice the lost connection a
    // little later, so the empty node list is polled for.
    EXPECT_TRUE(suitetest::pumpUntil([&] { return sim.bus().nodes().empty(); })) << "the channel stayed connected";
}

// The click on Cancel sets the dialog's return code, and the hook hands that code on as the result
// of ShowModal(), so the program takes the same path as with a person at the dialog.
TEST_F(MainWindow, CancellingTheOpenDialogChangesNothing)
{
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_OPEN_CHANNEL), Modal<OpenChan_dlg>([](OpenChan_dlg* d) {
                      suitetest::click(d, ID_OPEN_CANCEL);
                      return d->GetReturnCode();
                  }));
    EXPECT_FALSE(frame->getChannel());
    EXPECT_EQ(frame->GetTitle().utf8_string(), kTitle);
    expectMenuState(frame, false);
}

TEST_F(MainWindow, CountersAndBusLoadFollowTheFramesOfABusNode)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    // Called only for its wait: the channel has to be on the bus before the second node joins, so
    // that the wait for two nodes below means both of them.
    channelNode();
    canbus::Node node;
    ASSERT_TRUE(node.connect(sim.port()));
    sim.waitForNodes(2);
    canbus::Frame f;
    f.id = 0x123;
    f.dlc = 8;
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(node.send(f));
    // The counter texts are refreshed from time to time, not per frame, so intermediate values may
    // show or be skipped. Only the final 50 is waited for.
    ASSERT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(frame->m_staticReceived) == "50"; }))
        << suitetest::text(frame->m_staticReceived);
    EXPECT_EQ(suitetest::text(frame->m_staticSent), "0");
    EXPECT_EQ(suitetest::text(frame->m_staticBusErrors), "0");
    EXPECT_EQ(suitetest::text(frame->m_staticLost), "0");
    const std::string load = suitetest::text(frame->m_staticBusload);
    EXPECT_EQ(load.rfind("Busload ", 0), 0u) << load;
    EXPECT_EQ(load.back(), '%') << load;
    // "Busload " is eight characters long, and stod() stops at the percent sign. The gauge takes
    // whole numbers, so 12.7 in the text goes with 12 in the gauge. Text and gauge are read
    // without pumping in between, so no refresh can come between the two readings.
    const double percent = std::stod(load.substr(8));
    EXPECT_EQ(frame->m_gaugeBusload->GetValue(), static_cast<int>(percent));

    // An overrun record counts its lost frames.
    ASSERT_TRUE(sim.bus().deliver(sim.bus().nodes().front(), record(KVX_MT_OVERRUN, {1, 5})));
    // The window adds the 5 carried in the record, not 1 for the record itself.
    EXPECT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(frame->m_staticLost) == "5"; }));

    suitetest::menu(frame, ID_MENU_RESET_COUNTER);
    EXPECT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(frame->m_staticReceived) == "0"; }));
}

// Replies of every kind as the bus delivers them to the channel, and what
// the window shows for them.
TEST_F(MainWindow, RepliesBecomeStateTextAndInformationRows)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    const unsigned node = channelNode();
    // The replies to the opening requests first: the driver serial comes last.
    ASSERT_TRUE(suitetest::pumpUntil(
        [&] { return !frame->infoRows().empty() && frame->infoRows().back() == "Driver Serial: "; }));

    const struct {
        const char* what;
        KVX_MSG reply;
        // The four state rows show which bits count. 0x80 means bus off and 0x40 means the warning
        // limit is reached: 0xC5 has both, 0x3F has neither, and the lower bits change nothing in
        // the text.
        const char* state; // status field 1, or null
        // A carriage return separates rows in this list, so one inside a reply must not get
        // through: "1.2\r\n" ends up as one row with a single trailing space.
        const char* row; // the newest information row, or null
    } rows[] = {
        {"state 0x3F", record(KVX_MT_CAN_STATE, {0x3F}), "Bus-On (Error warning limit not reached)", nullptr},
        {"state 0xC5", record(KVX_MT_CAN_STATE, {0xC5}), "Bus-Off (Error warning limit reached)", nullptr},
        {"state 0x80", record(KVX_MT_CAN_STATE, {0x80}), "Bus-Off", nullptr},
        {"state 0x40", record(KVX_MT_CAN_STATE, {0x40}), "Bus-On (Error warning limit reached)", nullptr},
        {"CR LF in info", infoRecord(1, 1, "1.2\r\n"), nullptr, "Interface Version: 1.2 "},
        {"library serial", infoRecord(3, 2, "77"), nullptr, "Library Serial: 77"},
        {"length 0", infoRecord(2, 1, "xyz", 0), nullptr, nullptr},
        {"length 1", infoRecord(2, 2, "xyz", 1), nullptr, nullptr},
        {"length 70", infoRecord(1, 2, std::string(62, 'S'), 70), nullptr, nullptr},
        {"kind 1 parameters", record(KVX_MT_CAN_PARAMS, {1, 0xA1, 0xA2, 0x03, 0x1C, 0xDA}, 18), nullptr,
         "Acceptance mask: A2h"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t before = frame->infoRows().size();
        const std::string last = before ? frame->infoRows().back() : "";
        ASSERT_TRUE(sim.bus().deliver(node, row.reply));
        if (row.state) {
            EXPECT_TRUE(suitetest::pumpUntil([&] { return frame->status(1) == row.state; })) << frame->status(1);
        }
        if (row.row) {
            EXPECT_TRUE(suitetest::pumpUntil([&] {
                const auto now = frame->infoRows();
                return !now.empty() && now.back() == row.row;
            })) << (frame->infoRows().empty() ? "" : frame->infoRows().back());
        }
        // For these two replies the table has no row to wait for, and that something does not
        // appear can be checked only after a later reply has been shown.
        if (row.reply.type == KVX_MT_INFO && row.reply.length < 2) {
            // Without its two header bytes a reply shows no text: a marker
            // line follows, and nothing before it carries text of the reply.
            ASSERT_TRUE(sim.bus().deliver(node, infoRecord(3, 1, "mark")));
            ASSERT_TRUE(suitetest::pumpUntil([&] {
                const auto now = frame->infoRows();
                return !now.empty() && now.back() == "Library Version: mark";
            }));
            for (const std::string& shown : frame->infoRows()) {
                EXPECT_EQ(shown.find("xyz"), std::string::npos) << shown;
            }
        }
        // The expected row is put together at run time, which the table's plain pointers cannot
        // hold, so this case is recognised by its name. Changing that name in the table alone
        // would drop the check without any failure.
        if (std::string(row.what) == "length 70") {
            // The library hands on at most the 64 payload bytes: 62 text bytes.
            EXPECT_TRUE(suitetest::pumpUntil([&] {
                const auto now = frame->infoRows();
                return !now.empty() && now.back() == "Interface Serial: " + std::string(62, 'S');
            })) << frame->infoRows().back();
        }
        // Paging: at most one page of the newest lines.
        const int page = frame->m_listInfo->GetCountPerPage();
        if (page >= 1) {
            EXPECT_LE(frame->m_listInfo->GetItemCount(), page);
        }
    }
}

// Checks the conversion functions directly, without window or bus, so lengths can be tried that
// the library would not hand on.
TEST(Replies, InformationTextsAreCutToTheRecordWhateverTheLengthSays)
{
    // The text is what the length leaves after the two header bytes, never below 0 and never above
    // 62: length 1 gives 0, 10 gives 8, and 65 gives 62 as 64 does.
    const struct {
        int length;
        size_t text;
    } rows[] = {{0, 0}, {1, 0}, {2, 0}, {3, 1}, {10, 8}, {64, 62}, {65, 62}, {70, 62}, {255, 62}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.length);
        // The text fills the payload to its last byte, so the record has no terminating zero.
        // strlen() gives the expected figure only because infoFromReply() ends the text itself.
        KVX_MSG msg = infoRecord(1, 1, std::string(62, 'x'), row.length);
        const KVX_INFO info = infoFromReply(msg);
        EXPECT_EQ(std::strlen(info.text), row.text);
        // Source and kind are taken even at length 0; only the text depends on the length.
        EXPECT_EQ(info.source, 1);
        EXPECT_EQ(info.kind, 1);
    }
    // An unknown source and an unknown kind each give an empty text, not a label without a value.
    EXPECT_EQ(infoText(infoFromReply(infoRecord(5, 1, "x"))), "");
    EXPECT_EQ(infoText(infoFromReply(infoRecord(1, 3, "x"))), "");

    // The first byte is the controller type and decides how the rest is laid out. In the record of
    // type 1, code A1 and mask A2 come before the registers 03 and 1C and the output control DA,
    // while the text begins with the output control. Lines are separated by a carriage return with
    // none at the end, and type 3 gives no text at all.
    const struct {
        std::vector<unsigned char> bytes;
        const char* text;
    } params[] = {
        {{2, 0x08, 0x11, 0x22, 0x33, 0x44, 0xF1, 0xF2, 0xF3, 0xF4, 0x03, 0x1C, 0xDA},
         "Mode Register: 08h Output Control: DAh\rBtr0: 03h Btr1: 1Ch\rAcceptance code: 11h 22h 33h 44h\r"
         "Acceptance mask: F1h F2h F3h F4h"},
        {{1, 0xA1, 0xA2, 0x03, 0x1C, 0xDA},
         "Output Control: DAh\rBtr0: 03h Btr1: 1Ch\rAcceptance code: A1h\rAcceptance mask: A2h"},
        {{4, 0xC0, 0xC1, 0x70, 0x71, 0x99, 0x10, 0x11, 0xE0, 0xE1, 0xE2, 0xE3, 0x20, 0x21, 0xF0, 0xF1, 0xF2, 0xF3},
         "Ctlr0: 70h Ctlr1: 71h\rCon0: C0h Con1: C1h\rAcceptance standard code: 10h 11h\r"
         "Acceptance standard mask: 20h 21h\rAcceptance extended code: E0h E1h E2h E3h\r"
         "Acceptance extended mask: F0h F1h F2h F3h"},
        {{3, 1, 2}, ""},
    };
    for (const auto& row : params) {
        KVX_CAN_PARAMS p{};
        // The bytes are laid over the structure as they would come from a reply, so a row must not
        // be longer than KVX_CAN_PARAMS; what a shorter row leaves out stays zero.
        std::memcpy(&p, row.bytes.data(), row.bytes.size());
        EXPECT_EQ(canParamsText(p), row.text);
    }
}

// Calls the window's reply handlers directly, which puts many lines into the queue before the list
// is next filled.
TEST_F(MainWindow, PendingLinesAreSplitAtCarriageReturnsAndKeepOnePage)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    // The replies to the opening requests first: the driver serial comes last.
    ASSERT_TRUE(suitetest::pumpUntil(
        [&] { return !frame->infoRows().empty() && frame->infoRows().back() == "Driver Serial: "; }));
    const int page = frame->m_listInfo->GetCountPerPage();
    ASSERT_GE(page, 1);
    // The rows already shown are the start of the expected list, because old and new lines share
    // the one page.
    std::vector<std::string> expected = frame->infoRows();

    KVX_INFO info{};
    info.source = 3;
    info.kind = 1;
    std::strcpy(info.text, "A");
    // The same structure is filled again for the following lines, so the expected rows come out
    // only if the handler takes the text before it returns.
    frame->can_process_info_msg(&info);
    expected.push_back("Library Version: A");
    KVX_CAN_PARAMS unknown{};
    unknown.contr_type = 9; // an empty text: after its carriage return, an empty row
    frame->can_process_can_prms(&unknown);
    expected.push_back("");
    // With the two lines above this makes page - 1 new lines. For a page of 6 that is 2 + 3 = 5,
    // so one older row stays visible and the empty row is still on the page; on a very small page
    // at least one more line is added.
    const int more = std::max(page - 3, 1);
    for (int i = 0; i < more; ++i) {
        std::snprintf(info.text, sizeof info.text, "%d", i);
        frame->can_process_info_msg(&info);
        expected.push_back("Library Version: " + std::to_string(i));
    }
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        const auto rows = frame->infoRows();
        return !rows.empty() && rows.back() == expected.back();
    }));
    const size_t shown = std::min(expected.size(), static_cast<size_t>(page));
    EXPECT_EQ(frame->infoRows(), std::vector<std::string>(expected.end() - static_cast<long>(shown), expected.end()));
}

// Both messages are delivered before the window handles events again, so the second can still be
// waiting when the first closes the channel. It must not bring a second box or a second close.
TEST_F(MainWindow, TwoInterfaceRemovedMessagesCloseTheChannelOnce)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    const unsigned node = channelNode();
    ASSERT_TRUE(sim.bus().deliver(node, record(24, {})));
    ASSERT_TRUE(sim.bus().deliver(node, record(24, {})));
    wxTEST_DIALOG(
        suitetest::pumpUntil([&] { return !frame->getChannel(); }),
        Message::plain(wxID_OK, "Connected interface disappered.\r\nChannel has been closed.", "Channel closed"));
    // Gives a leftover second message time to be handled, so that a wrong reaction to it would
    // show before the test ends.
    suitetest::settle();
    EXPECT_FALSE(frame->getChannel());
    EXPECT_EQ(frame->status(0), "Channel closed");
    expectMenuState(frame, false);
}

// No message announces the loss here: the bus simply goes away, and the window must reach the same
// box and the same closed state. The box comes up while events are pumped, which is why the wait
// itself runs inside wxTEST_DIALOG.
TEST_F(MainWindow, StoppingTheBusShowsTheInterfaceBoxOnceAndClosesTheChannel)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    channelNode();
    sim.bus().stop();
    wxTEST_DIALOG(
        EXPECT_TRUE(suitetest::pumpUntil([&] { return !frame->getChannel(); })),
        Message::plain(wxID_OK, "Connected interface disappered.\r\nChannel has been closed.", "Channel closed"));
    suitetest::settle();
    EXPECT_EQ(frame->GetTitle().utf8_string(), "Quorvane CANbus monitoring suite -  v3.0.2");
    expectMenuState(frame, false);
}

TEST_F(MainWindow, TheGlobalFilterStopsItsIdentifiersAtTheChannel)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    channelNode();
    // The open applied the project's switch (off in an empty project).
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(ID_MENU_ENABLE_GLOBAL_FILTER)->IsChecked());
    // Check() changes only the mark and sends no event, so the command has to be sent as well, in
    // this order: mark first, as a click would leave it.
    frame->GetMenuBar()->FindItem(ID_MENU_ENABLE_GLOBAL_FILTER)->Check(true);
    suitetest::menu(frame, ID_MENU_ENABLE_GLOBAL_FILTER);
    // Block 100-1FF (standard).
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_GLOBAL_FILTER), Modal<Filter_frame>([](Filter_frame* d) {
                      d->FindWindow(ID_FILTER_FROM)->SetLabel(wxT(""));
                      static_cast<wxTextCtrl*>(d->FindWindow(ID_FILTER_FROM))->ChangeValue(wxT("100"));
                      static_cast<wxTextCtrl*>(d->FindWindow(ID_FILTER_TO))->ChangeValue(wxT("1FF"));
                      suitetest::click(d, ID_FILTER_ADD);
                      suitetest::click(d, ID_FILTER_OK);
                      return d->GetReturnCode();
                  }));
    canbus::Node node;
    ASSERT_TRUE(node.connect(sim.port()));
    sim.waitForNodes(2);
    // Both ends of the block and one identifier inside it are stopped; 0x0FF and 0x200 just
    // outside it and 0x7FF pass, which makes three.
    for (std::uint32_t id : {0x100u, 0x150u, 0x1FFu, 0x200u, 0x7FFu, 0x0FFu}) {
        canbus::Frame f;
        f.id = id;
        f.dlc = 1;
        ASSERT_TRUE(node.send(f));
    }
    EXPECT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(frame->m_staticReceived) == "3"; }))
        << suitetest::text(frame->m_staticReceived);
    // Three could also be a moment on the way to a higher count. After settling, a blocked frame
    // that slipped through would show as 4.
    suitetest::settle();
    EXPECT_EQ(suitetest::text(frame->m_staticReceived), "3");

    // Switching the filters off lets them through.
    frame->GetMenuBar()->FindItem(ID_MENU_ENABLE_GLOBAL_FILTER)->Check(false);
    suitetest::menu(frame, ID_MENU_ENABLE_GLOBAL_FILTER);
    // The same identifier that was stopped before: with the switch off it raises the count from 3
    // to 4.
    canbus::Frame blocked;
    blocked.id = 0x150;
    ASSERT_TRUE(node.send(blocked));
    EXPECT_TRUE(suitetest::pumpUntil([&] { return suitetest::text(frame->m_staticReceived) == "4"; }));

    // The dialog opens on the channel's filter.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_GLOBAL_FILTER), Modal<Filter_frame>([](Filter_frame* d) {
                      // The block is still listed although the filters are off: the switch
                      // suspends the filter and does not empty it.
                      EXPECT_EQ(d->rowCount(), 1);
                      return wxID_CANCEL;
                  }));
}

TEST_F(MainWindow, ChangeCanParamsWithoutAChangeLeavesTheChannel)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_CHANGE_CAN_PARAMS),
                  Modal<ExtendedSettings_dlg>([](ExtendedSettings_dlg* d) {
                      // OK with untouched fields must leave the rate as it was.
                      suitetest::click(d, ID_EXT_OK);
                      return d->GetReturnCode();
                  }));
    EXPECT_EQ(suitetest::text(frame->m_textBaudrate), "125.00");
    // A changed btr0 re-initialises the controller at the new rate.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_CHANGE_CAN_PARAMS),
                  Modal<ExtendedSettings_dlg>([](ExtendedSettings_dlg* d) {
                      // The bit rate goes with 1 / (btr0 + 1) for these values: from 03 to 01 the
                      // divider falls from 4 to 2, and 125 kbit/s becomes 250.
                      static_cast<wxTextCtrl*>(d->FindWindow(ID_EXT_BTR0))->SetValue(wxT("01"));
                      suitetest::click(d, ID_EXT_OK);
                      return d->GetReturnCode();
                  }));
    EXPECT_EQ(suitetest::text(frame->m_textBaudrate), "250.00");
}

TEST_F(MainWindow, InquiriesAndControllerCommandsSendTheirRequests)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    const unsigned node = channelNode();
    const struct {
        // For a command that leads to several requests, the type is that of the last one. Source
        // and kind are looked at for information requests only and are 0 elsewhere.
        int id;
        int type; // the request the bus sees
        int source; // information requests: source and kind
        int kind;
    } rows[] = {
        {ID_MENU_INTERFACE_VERSION, KVX_REQ_INFO, 1, 1},      {ID_MENU_INTERFACE_SERIAL, KVX_REQ_INFO, 1, 2},
        {ID_MENU_CAN_STATE, KVX_REQ_CAN_STATE, 0, 0},         {ID_MENU_CAN_PARAMS, KVX_REQ_CAN_PARAMS, 0, 0},
        {ID_MENU_DRIVER_VERSION, KVX_REQ_INFO, 2, 1},         {ID_MENU_DRIVER_SERIAL, KVX_REQ_INFO, 2, 2},
        {ID_MENU_REINIT_CONTROLLER, KVX_REQ_CAN_STATE, 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        // The log keeps every request since the opening, so its length before the command marks
        // where the new ones begin. Two commands in a row can end in the same type, as version and
        // serial do, and the type alone would then match the older request.
        const size_t before = sim.bus().requests(node).size();
        suitetest::menu(frame, row.id);
        std::vector<KVX_MSG> log;
        ASSERT_TRUE(suitetest::pumpUntil([&] {
            log = sim.bus().requests(node);
            return log.size() > before && log.back().type == row.type;
        }));
        if (row.type == KVX_REQ_INFO) {
            EXPECT_EQ(log.back().payload[0], row.source);
            EXPECT_EQ(log.back().payload[1], row.kind);
        }
        if (row.id == ID_MENU_REINIT_CONTROLLER) {
            // The controller is initialised again before the state request.
            EXPECT_TRUE(std::any_of(log.begin() + static_cast<long>(before), log.end(),
                                    [](const KVX_MSG& r) { return r.type == KVX_REQ_CAN_INIT; }));
        }
    }
    // The replies to the requests above are shown first: a marker that the
    // bus queues after them comes last.
    ASSERT_TRUE(sim.bus().deliver(node, infoRecord(3, 1, "mark")));
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        const auto rows = frame->infoRows();
        return !rows.empty() && rows.back() == "Library Version: mark";
    }));
    // The library's version is asked at once.
    suitetest::menu(frame, ID_MENU_LIBRARY_VERSION);
    // This label has a dot where the one for a reply has a space, which tells the two apart. It is
    // 17 characters long, so a longer row means that some version follows; which one depends on
    // the library.
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        const auto rows = frame->infoRows();
        return !rows.empty() && rows.back().rfind("Library.Version: ", 0) == 0 && rows.back().size() > 17;
    })) << (frame->infoRows().empty() ? "" : frame->infoRows().back());
}

TEST_F(MainWindow, ExitQuestionDeclinedKeepsTheProgramAcceptedClosesEverything)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    // Answering No must leave the channel open and the window out of the list of windows waiting
    // to be deleted.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_QUIT),
                  Message(wxID_NO, "Exit Quorvane CANbus monitoring suite?", "Info"));
    EXPECT_TRUE(frame->getChannel());
    EXPECT_FALSE(wxPendingDelete.Member(frame));

    bool destroyed = false;
    // Destroy events of child windows travel up to their parents, so the handler checks that the
    // event is about the frame itself. Skip() lets the other handlers of the event run.
    frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == frame)
            destroyed = true;
        e.Skip();
    });
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_QUIT),
                  Message(wxID_YES, "Exit Quorvane CANbus monitoring suite?", "Info"));
    // Closed and destroyed (at the idle time the pumping gave it).
    EXPECT_TRUE(destroyed);
    // The channel manager no longer finds the name, so the exit has closed the channel as well as
    // the window.
    boost::shared_ptr<tarnix::channel::Channel> still;
    EXPECT_FALSE(tarnix::channel::ChannelManager::getInstance()->getChannelByName("CHAN00", &still));
    // The fixture must not delete it again.
    frame = new Probe(nullptr);
}

TEST_F(MainWindow, AboutBoxLogWindowAndSignalView)
{
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_ABOUT), Modal<About_dlg>([](About_dlg* d) {
                      EXPECT_EQ(d->GetTitle().utf8_string(), "About: Quorvane CANbus monitoring suite");
                      return wxID_OK;
                  }));
    suitetest::menu(frame, ID_MENU_LOG_WINDOW);
    EXPECT_TRUE(frame->getLogFrame()->IsShown());
    // Closing the log window only hides it; the main window keeps it, and the pointer is good for
    // the next line.
    frame->getLogFrame()->Close();
    EXPECT_FALSE(frame->getLogFrame()->IsShown());

    wxMenuItem* signalView = frame->GetMenuBar()->FindItem(ID_MENU_SIGNAL_VIEW);
    signalView->Check(true);
    // The item's mark is set first and the command sent after it, as Check() alone would not reach
    // the window.
    suitetest::menu(frame, ID_MENU_SIGNAL_VIEW);
    EXPECT_TRUE(frame->m_SplitterMessageList->IsSplit());
    signalView->Check(false);
    suitetest::menu(frame, ID_MENU_SIGNAL_VIEW);
    EXPECT_FALSE(frame->m_SplitterMessageList->IsSplit());
}

// The editor is a window of its own and no dialog, so the command returns with it open and it is
// looked up among the top level windows.
TEST_F(MainWindow, EditChannelsOpensTheEditorOnTheFile)
{
    suitetest::menu(frame, ID_MENU_EDIT_CHANNELS);
    auto editors = suitetest::topLevels<EditorFrame>();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_EQ(editors[0]->GetTitle().utf8_string(), "KVX-Conf Editor");
    EXPECT_FALSE(frame->IsEnabled()) << "the editor is modal over the program";
    suitetest::screenshot(editors[0], "edit_channels");
    // Ends the modal state before the window goes, so that the main window takes input again.
    editors[0]->MakeModal(false);
    suitetest::destroyNow(editors[0]);
}

// "Edit channels ..." of the open-channel dialog: the dialog ends, the editor
// opens over the program, and when it goes the dialog comes back.
TEST_F(MainWindow, EditingFromTheOpenDialogComesBackToIt)
{
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_OPEN_CHANNEL), Modal<OpenChan_dlg>([](OpenChan_dlg* d) {
                      suitetest::click(d, ID_OPEN_EDIT_CHANNELS);
                      return d->GetReturnCode();
                  }));
    EXPECT_FALSE(frame->getChannel());
    auto editors = suitetest::topLevels<EditorFrame>();
    ASSERT_EQ(editors.size(), 1u);
    // Set by the hook, so the test can tell that the dialog came back and did not merely end with
    // no channel.
    bool asked = false;
    // The dialog returns as a result of the editor's end, so the whole sequence of ending,
    // destroying and pumping has to run where the dialog is answered.
    wxTEST_DIALOG(
        {
            editors[0]->MakeModal(false);
            suitetest::destroyNow(editors[0]);
            suitetest::pump();
        },
        Modal<OpenChan_dlg>([&](OpenChan_dlg* d) {
            asked = true;
            suitetest::click(d, ID_OPEN_CANCEL);
            return d->GetReturnCode();
        }));
    EXPECT_TRUE(asked);
    EXPECT_TRUE(frame->IsEnabled());
}

// A view repainted alone, as its timer does ten times a second while frames
// come, is drawn through the notebook and the windows around it, which leave
// their own drawing out of such a repaint: the window looks as it does after
// a repaint of the whole of it. (Last in the file: the focus it leaves on
// the notebook's tabs would show in the pictures of the tests after it.)
TEST_F(MainWindow, AViewRepaintedAloneLeavesTheWindowAsARepaintOfTheWholeWindowDoes)
{
    openChannel(frame, "CHAN00", "125");
    ASSERT_TRUE(frame->getChannel());
    // The comparison needs a notebook with at least two views. A view is added only when there are
    // fewer, and the flag makes sure that only an added one is closed again at the end.
    const bool added = frame->m_notebookViews->GetPageCount() < 2;
    if (added)
        suitetest::menu(frame->GetEventHandler(), ID_MENU_ADD_VIEW);
    ViewMsgListCtrl* view = frame->viewAt(0);
    ASSERT_NE(view, nullptr);
    // The replies to the six requests shown, so that nothing changes between the pictures.
    ASSERT_TRUE(suitetest::pumpUntil(
        [&] { return !frame->infoRows().empty() && frame->infoRows().back() == "Driver Serial: "; }));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return !frame->status(1).empty(); }));

    const std::string whole = suitetest::readFile(suitetest::screenshot(frame, "main_frame_whole_repaint"));
    for (int i = 0; i < 3; ++i) {
        // Marks only the view for repainting, without erasing its background, and Update() paints
        // it at once. Three rounds give a fault that builds up from one repaint to the next a
        // chance to show.
        view->Refresh(false);
        view->Update();
        suitetest::settle();
    }
    // Takes the picture from the screen area of the window, so it covers the same pixels as the
    // first one.
    const std::string alone =
        suitetest::readFile(suitetest::screenshotOf(frame->GetScreenRect(), "main_frame_view_repaint"));
    // Two pictures that failed would both be empty and count as equal, so the first is checked on
    // its own. The comparison uses EXPECT_TRUE because EXPECT_EQ would print the image bytes on a
    // failure.
    EXPECT_FALSE(whole.empty());
    EXPECT_TRUE(whole == alone) << "the pictures differ";
    // The project saved at the end has the views it had before.
    if (added)
        suitetest::menu(frame->GetEventHandler(), ID_MENU_CLOSE_VIEW);
}

} // namespace
