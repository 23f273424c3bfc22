// The main window as the hub of the suite's windows, against the real
// libkvxwin.so and the simulated bus: "Send message ...", "Configure..." and
// "Replay trace..." each make their window once and then only raise it; the
// trace menu follows arming (with and without a start trigger), Deactivate,
// Reactivate and triggers met on channel threads; closing the channel
// destroys every window; a whole project is saved as the last project and
// restored by a new main window; screenshot of all windows open.
#include "suite/shell/tests/shell_test_support.h"

#include "suite/shell/src/LogFrame.h"
#include "suite/shell/src/MessagePanel.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "suite/kit/SuiteGlobals.h"
#include "suite/trace/TracePlayer.h"
#include "suite/trace/Trace_frame.h"
#include "suite/trace/tests/trace_testing.h"
#include "replay/TraceCanRecordProvider.h"
#include "trace/TraceFileGuard.h"

#include <wx/choicdlg.h>

#include <boost/make_shared.hpp>

#include <wx/notebook.h>
#include <wx/spinctrl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace shelltest;
using suitetest::Message;

namespace fs = std::filesystem;

namespace {

class HubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = freshProject("hub");
        makeFrame();
    }
    void TearDown() override { dropFrame(); }
    void makeFrame()
    {
        frame = new Probe(nullptr);
        frame->Show();
        suitetest::pump();
    }
    void dropFrame()
    {
        if (!frame)
            return;
        if (frame->getChannel())
            frame->closeEverything();
        suitetest::destroyNow(frame);
        suitetest::pump();
        frame = nullptr;
    }
    void open()
    {
        openChannel(frame, "CHAN00", "500");
        ASSERT_TRUE(frame->getChannel());
    }
    bool enabled(int id) { return frame->GetMenuBar()->FindItem(id)->IsEnabled(); }
    std::pair<bool, bool> traceItems()
    {
        return {enabled(ID_MENU_REACTIVATE_TRACE), enabled(ID_MENU_DEACTIVATE_TRACE)};
    }
    // Stored trace settings: the trace window arms itself with them.
    void storeTrace(bool startTrigger, bool single)
    {
        globalSerializer.remove("trace", true);
        globalSerializer.store("trace.file", (dir / "t.trace").string());
        globalSerializer.store("trace.singleTrace", single);
        globalSerializer.store("trace.start.activate", startTrigger);
        globalSerializer.store("trace.stop.activate", !startTrigger);
    }
    std::string logText() { return shelltest::logText(frame); }

    suitetest::BusFixture sim;
    Probe* frame = nullptr;
    fs::path dir;
};

TEST_F(HubTest, EachCommandMakesItsWindowOnceAndThenRaisesIt)
{
    open();
    for (int id : {ID_MENU_SEND_MESSAGE, ID_MENU_CONFIGURE_TRACE, ID_MENU_REPLAY_TRACE})
        EXPECT_TRUE(enabled(id)) << id;

    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    SendMessage_frame* send = frame->getSendFrame();
    ASSERT_NE(send, nullptr);
    EXPECT_TRUE(send->IsShown());
    send->Close();
    suitetest::pump();
    EXPECT_FALSE(send->IsShown());
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    EXPECT_EQ(frame->getSendFrame(), send);
    EXPECT_TRUE(send->IsShown());
    EXPECT_EQ(suitetest::topLevels<SendMessage_frame>().size(), 1u);

    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    Trace_frame* trace = frame->getTraceFrame();
    ASSERT_NE(trace, nullptr);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    EXPECT_EQ(frame->getTraceFrame(), trace);
    EXPECT_TRUE(trace->IsShown());

    suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
    TracePlayer* player = frame->getPlayer();
    ASSERT_NE(player, nullptr);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
    EXPECT_EQ(frame->getPlayer(), player);
    EXPECT_EQ(suitetest::topLevels<TracePlayer>().size(), 1u);
    suitetest::screenshot(send, "hub_send_window");
    suitetest::screenshot(frame, "hub_main_window");

    // The player reports its end; the next command makes a new one.
    suitetest::destroyNow(player);
    suitetest::pump();
    EXPECT_EQ(frame->getPlayer(), nullptr);

    // Closing the channel destroys every window.
    suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
    frame->closeEverything();
    suitetest::pump();
    EXPECT_EQ(frame->getSendFrame(), nullptr);
    EXPECT_EQ(frame->getTraceFrame(), nullptr);
    EXPECT_EQ(frame->getPlayer(), nullptr);
    EXPECT_TRUE(suitetest::topLevels<SendMessage_frame>().empty());
    EXPECT_TRUE(suitetest::topLevels<Trace_frame>().empty());
    EXPECT_TRUE(suitetest::topLevels<TracePlayer>().empty());
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    EXPECT_EQ(frame->getSendFrame(), nullptr);
}

TEST_F(HubTest, TraceMenuFollowsArmingAndTriggers)
{
    open();
    EXPECT_EQ(traceItems(), std::make_pair(false, false));

    // With a start trigger: armed, not started.
    storeTrace(true, false);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    suitetest::pump();
    EXPECT_EQ(traceItems(), std::make_pair(false, true));
    EXPECT_EQ(logText().find("Manual start, no start trigger"), std::string::npos);

    // Deactivate and Reactivate toggle.
    suitetest::menu(frame->GetEventHandler(), ID_MENU_DEACTIVATE_TRACE);
    EXPECT_EQ(traceItems(), std::make_pair(true, false));
    suitetest::menu(frame->GetEventHandler(), ID_MENU_REACTIVATE_TRACE);
    EXPECT_EQ(traceItems(), std::make_pair(false, true));
    suitetest::menu(frame->GetEventHandler(), ID_MENU_DEACTIVATE_TRACE);
    EXPECT_EQ(traceItems(), std::make_pair(true, false));
    EXPECT_NE(logText().find("Deactivate trace triggers."), std::string::npos);
    EXPECT_NE(logText().find("Reactivated trace triggers."), std::string::npos);

    // Without a start trigger (single mode with a stop trigger): started at once.
    storeTrace(false, true);
    frame->getTraceFrame()->deserialize("trace", globalSerializer);
    suitetest::pump();
    EXPECT_EQ(traceItems(), std::make_pair(false, true));
    EXPECT_NE(logText().find("Manual start, no start trigger"), std::string::npos);

    // A trigger met on a channel thread: the menu changes on the GUI thread.
    std::thread([this] { frame->stopTracing(); }).join();
    EXPECT_EQ(traceItems(), std::make_pair(false, true));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return traceItems() == std::make_pair(true, false); }));
    std::thread([this] { frame->startTracing(); }).join();
    ASSERT_TRUE(suitetest::pumpUntil([&] { return traceItems() == std::make_pair(false, true); }));
}

// A trace on a disk that fills, as a person meets it: the trace window's
// file on a file system of 64 KiB of its own (a tmpfs mounted for the test),
// Activate pressed with the pointer, frames from a node of the bus. The first
// write that fails stops the trace: the box names the reason, the status bar
// says so, the menu offers Reactivate, and the file holds whole lines and
// its trailer and reads back as a trace. A disk without room is refused at
// Activate; once room is back the next Activate traces again.
TEST_F(HubTest, ATraceThatCannotWriteStopsAndSaysWhy)
{
    const fs::path small = dir / "small";
    fs::create_directories(small);
    ASSERT_EQ(std::system(("mount -t tmpfs -o size=64k tmpfs '" + small.string() + "'").c_str()), 0);
    struct Unmount {
        std::string at;
        ~Unmount() { std::system(("umount -l '" + at + "'").c_str()); }
    } unmount{small.string()};
    // Room for some 250 frame lines: a filler takes the rest.
    const fs::path filler = small / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        for (int i = 0; i < 13; ++i)
            out << block;
    }
    const std::string file = (small / "bench.trace").string();
    suitetest::writeFile(file, "");
    const auto tracedLines = [&] {
        const std::string text = suitetest::readFile(file);
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    };

    open();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(node->open("CHAN01", 500, true), 0);
    node->start();
    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    Trace_frame* trace = frame->getTraceFrame();
    ASSERT_NE(trace, nullptr);
    wxTEST_DIALOG(suitetest::click(trace, ID_TRACE_SELECT_FILE), tracetest::pick(file));
    const auto showTrace = [&] {
        suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
        suitetest::settle();
    };
    showTrace();
    wxWindow* activate = trace->FindWindow(ID_TRACE_ACTIVATE);
    suitetest::pointerClick(activate);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return traceItems() == std::make_pair(false, true); }));
    ASSERT_TRUE(suitetest::pumpUntil([&] { return tracedLines() >= 1; })); // the header

    const std::string full = std::string("Error the trace file cannot be written: ") + std::strerror(ENOSPC);
    {
        suitetest::ClickAnswers answers({{wxID_OK, full}}, "hub_trace_disk_full");
        // Sent until the disk is full and the box is answered.
        for (uint32_t id = 1; !answers.done(); ++id) {
            KVX_CAN_MSG f{};
            f.id = id & 0x7FF;
            f.length = 8;
            if (node->queueMsg(f, false, false, 0) != 0 || id % 64 == 0)
                suitetest::pumpUntil([&] { return answers.done(); }, std::chrono::milliseconds(20));
            ASSERT_LT(id, 200000u) << "no box";
        }
    }
    EXPECT_EQ(frame->status(0), "Trace stopped: " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(traceItems(), std::make_pair(true, false));
    suitetest::screenshot(frame, "hub_trace_stopped_status");
    const std::string written = suitetest::readFile(file);
    EXPECT_GT(tracedLines(), 100u);
    ASSERT_GE(written.size(), 12u);
    EXPECT_EQ(written.substr(written.size() - 12), "Stop trace\r\n");
    {
        tarnix::utils::TraceCanRecordProvider reader(true, true);
        EXPECT_EQ(reader.initRecordProvider(file), 0);
        EXPECT_EQ(reader.getSkippedLines().count, 0u);
    }

    // No room at all: Activate says so and arms nothing.
    fs::remove(file);
    {
        std::ofstream out(filler, std::ios::binary | std::ios::app);
        const std::string block(1024, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) { }
    }
    {
        showTrace();
        suitetest::ClickAnswers answers({{wxID_OK, full + ". Choose another file."}}, "hub_trace_no_room");
        suitetest::pointerClick(activate);
        ASSERT_TRUE(suitetest::pumpUntil([&] { return answers.done(); }, std::chrono::seconds(30)));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(trace->IsShown());

    // Room again: the next Activate traces.
    fs::remove(filler);
    suitetest::pointerClick(activate);
    EXPECT_FALSE(trace->IsShown());
    ASSERT_TRUE(suitetest::pumpUntil([&] { return traceItems() == std::make_pair(false, true); }));
    KVX_CAN_MSG f{};
    f.id = 0x42;
    ASSERT_EQ(node->queueMsg(f, false, false, 0), 0);
    ASSERT_TRUE(
        suitetest::pumpUntil([&] { return suitetest::readFile(file).find(" 0x00000042 0 ") != std::string::npos; },
                             std::chrono::seconds(30)));
    node->stop();
}

// A whole project: saved as the last project, restored by a new main window
// with "-p" (loadLastProjectFile).
TEST_F(HubTest, WholeProjectRoundTripsThroughTheLastProject)
{
    open();
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    SendMessage_frame* send = frame->getSendFrame();
    wxCommandEvent add(wxEVT_TOOL, ID_SEND_ADD_MESSAGE);
    send->ProcessWindowEvent(add);
    suitetest::pump();
    send->pages().back()->FindWindow(ID_MSG_NAME)->SetLabel(wxT("second"));
    static_cast<wxTextCtrl*>(send->pages().back()->FindWindow(ID_MSG_NAME))->SetValue(wxT("second"));
    suitetest::pump();
    storeTrace(true, false);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    // The player's keys as a loaded project leaves them.
    const std::string script = (dir / "s.mf").string();
    suitetest::writeFile(script, "D 0x201 1 0x01\n");
    globalSerializer.store("player.file", script);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
    // A confirmed database and a saved layout, as the signal windows leave them.
    seedSignals();
    seedLayout((dir / "layout.pxq").string(), "Drive");
    suitetest::pump();
    suitetest::screenshot(frame->getTraceFrame(), "hub_trace_window");
    suitetest::screenshot(frame->getPlayer(), "hub_player");
    frame->saveProjectSettings();
    const std::string file = Main_frame::lastProjectFolder() + "/lastConfig.pxq";
    ASSERT_TRUE(fs::exists(file));
    const std::string command = "xmllint --noout '" + file + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    const std::string text = suitetest::readFile(file);
    for (const char* element : {"<sendmsg", "<trace", "<player", "<display", "<signals ", "<signals_layout"})
        EXPECT_NE(text.find(element), std::string::npos) << element;

    // The player destroyed: its subtree stays in the project.
    suitetest::destroyNow(frame->getPlayer());
    suitetest::pump();
    frame->saveProjectSettings();
    EXPECT_NE(suitetest::readFile(file).find("<player"), std::string::npos);

    dropFrame();
    for (const char* k : {"sendmsg", "trace", "player", "signals", "signals_layout"})
        globalSerializer.remove(k, true);
    makeFrame();
    wxTEST_DIALOG(frame->loadLastProjectFile(), Message(wxID_YES, "", "Info"));
    ASSERT_TRUE(frame->getChannel());
    ASSERT_NE(frame->getSendFrame(), nullptr);
    EXPECT_FALSE(frame->getSendFrame()->IsShown());
    ASSERT_EQ(frame->getSendFrame()->pages().size(), 2u);
    EXPECT_EQ(frame->getSendFrame()->notebook()->GetPageText(1), wxT("second"));
    ASSERT_NE(frame->getTraceFrame(), nullptr);
    EXPECT_NE(frame->getTraceFrame()->getTriggeredTraceListener(), nullptr);
    suitetest::pump();
    EXPECT_EQ(traceItems(), std::make_pair(false, true));
    EXPECT_NE(frame->getPlayer(), nullptr);

    // The database is applied after the restore (no file, so no question)
    // and the layout can be shown.
    for (int id : {ID_MENU_EDIT_LAYOUT, ID_MENU_SEND_GENERATABLE, ID_MENU_SHOW_LAYOUT})
        EXPECT_TRUE(enabled(id)) << id;
    EXPECT_EQ(frame->m_signalViewRx->GetItemText(frame->m_signalViewRx->GetRootItem()).utf8_string(), "Car");
    EXPECT_EQ(frame->m_signalViewTx->GetChildrenCount(frame->m_signalViewTx->GetRootItem()), 1u);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SHOW_LAYOUT);
    ASSERT_NE(frame->getDashboard(), nullptr);
    EXPECT_TRUE(frame->getDashboard()->IsShown());
}

// A trace runs into x.trace; x.trace is loaded in the player, which holds
// the trace back (the main window says so) until the player lets the file go.
// Every way it lets go gives the file back: the trace records again (or is
// gone with the channel), and nothing of the file stays marked as read.
TEST_F(HubTest, EveryWayThePlayerLetsTheFileGoReleasesIt)
{
    const std::string file = (dir / "x.trace").string();
    const std::string script = (dir / "other.mf").string();
    suitetest::writeFile(script, "D 0x1 0\n");
    const std::string held = "Trace held back: its file is loaded in the trace player";
    boost::shared_ptr<tarnix::channel::Channel> node;
    auto nodeSends = [&](uint32_t id) {
        KVX_CAN_MSG f{};
        f.id = id;
        f.length = 1;
        return node->queueMsg(f, false, false, 0) == 0;
    };
    auto recorded = [&](uint32_t id) {
        char text[16];
        std::snprintf(text, sizeof text, " 0x%08X ", id);
        return suitetest::readFile(file).find(text) != std::string::npos;
    };
    auto openInPlayer = [&](TracePlayer* player, const std::string& path, bool armedFile) {
        auto directions = suitetest::Modal<wxMultiChoiceDialog>([](wxMultiChoiceDialog* d) {
            d->SetSelections(wxArrayInt(1, 0));
            d->TransferDataFromWindow();
            return wxID_OK;
        });
        wxWindow* openButton = player->FindWindow(ID_TP_BUTTON_OPEN);
        auto loaded = [&] { return player->getActionState() == traceplayer::STOPPED; };
        if (armedFile) {
            wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(openButton, loaded)), tracetest::pick(path), directions,
                          Message(wxID_OK,
                                  "The armed trace writes into this file. While the file is loaded here, the trace "
                                  "writes nothing into it.",
                                  "Warning"));
        } else {
            wxTEST_DIALOG(EXPECT_TRUE(tracetest::pointerClick(openButton, loaded)), tracetest::pick(path));
        }
    };
    struct Way {
        const char* name;
        std::function<void()> letGo;
        bool traceStays; // the trace window and its trace outlive the way
    };
    const Way ways[] = {
        {"File > Exit", [&] { suitetest::menu(frame->getPlayer()->GetEventHandler(), ID_TP_MENU_EXIT); }, true},
        {"the close box", [&] { frame->getPlayer()->Close(); }, true},
        {"another file", [&] { openInPlayer(frame->getPlayer(), script, false); }, true},
        {"the channel closed", [&] { suitetest::menu(frame, ID_MENU_CLOSE_CHANNEL); }, false},
        {"the program's exit",
         [&] {
             wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_QUIT),
                           Message(wxID_YES, "Exit Quorvane CANbus monitoring suite?", "Info"));
             frame = nullptr; // closed and destroyed
         },
         false},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (!frame)
            makeFrame();
        open();
        node = boost::make_shared<tarnix::channel::Channel>();
        ASSERT_EQ(node->open("CHAN01", 500, true), 0);
        node->start();
        // Trace > Configure..., the file, Activate: a trace without triggers runs at once.
        fs::remove(file);
        globalSerializer.remove("trace", true);
        globalSerializer.store("trace.file", file);
        suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
        Trace_frame* settings = frame->getTraceFrame();
        ASSERT_NE(settings, nullptr);
        settings->deserialize("trace", globalSerializer);
        suitetest::settle();
        ASSERT_TRUE(tracetest::pointerClick(settings->FindWindow(ID_TRACE_ACTIVATE),
                                            [&] { return !settings->IsShown() && traceItems().second; }));
        ASSERT_TRUE(nodeSends(0x301));
        ASSERT_TRUE(suitetest::pumpUntil([&] { return recorded(0x301); }));
        suitetest::runLoopFor(std::chrono::milliseconds(30)); // a replay spans some time
        ASSERT_TRUE(nodeSends(0x300));
        ASSERT_TRUE(suitetest::pumpUntil([&] { return recorded(0x300); }));

        // Trace > Replay trace..., x.trace loaded: the trace is held back, and the main window says so.
        suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
        TracePlayer* player = frame->getPlayer();
        ASSERT_NE(player, nullptr);
        suitetest::settle();
        openInPlayer(player, file, true);
        EXPECT_TRUE(tarnix::trace::TraceFileGuard::isRead(file));
        ASSERT_TRUE(suitetest::pumpUntil([&] { return frame->status(0) == held; })) << frame->status(0);
        if (std::string(way.name) == "File > Exit")
            suitetest::screenshot(frame, "hub_trace_held");
        ASSERT_TRUE(nodeSends(0x302));
        suitetest::runLoopFor(std::chrono::milliseconds(300));
        EXPECT_FALSE(recorded(0x302)) << "the loaded file was written into";

        way.letGo();
        suitetest::pump();
        EXPECT_FALSE(tarnix::trace::TraceFileGuard::isRead(file));
        if (way.traceStays) {
            ASSERT_TRUE(nodeSends(0x303));
            EXPECT_TRUE(suitetest::pumpUntil([&] { return recorded(0x303); })) << "the trace stays silenced";
            EXPECT_TRUE(suitetest::pumpUntil([&] { return frame->status(0) == "Channel opened"; })) << frame->status(0);
        }
        if (std::string(way.name) == "File > Exit") {
            // Shown again with its file, the player takes it back.
            suitetest::menu(frame->GetEventHandler(), ID_MENU_REPLAY_TRACE);
            EXPECT_EQ(frame->getPlayer()->getActionState(), traceplayer::STOPPED);
            EXPECT_TRUE(tarnix::trace::TraceFileGuard::isRead(file));
            EXPECT_TRUE(suitetest::pumpUntil([&] { return frame->status(0) == held; }));
            frame->getPlayer()->Close();
            suitetest::pump();
            EXPECT_FALSE(tarnix::trace::TraceFileGuard::isRead(file));
        }
        if (frame && frame->getChannel())
            frame->closeEverything();
        suitetest::pump();
        node->stop();
        node.reset();
    }
    globalSerializer.remove("trace", true);
}

TEST_F(HubTest, DeclinedExitKeepsTheWindowAndItsChildren)
{
    open();
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    wxTEST_DIALOG(frame->Close(), Message(wxID_NO, "Exit Quorvane CANbus monitoring suite?", "Info"));
    suitetest::pump();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_NE(frame->getSendFrame(), nullptr);
    EXPECT_TRUE(frame->getChannel());
}

} // namespace
