// The main window as hub of the signal windows, against the real
// libkvxwin.so and the simulated bus: "Edit signals...", "Edit layout..." and
// "Show layout" each make their window once and then only raise it; a
// database confirmed in the editor decodes a bus node's frames in the live
// value lists and the dashboard; a second database drops an open dashboard;
// Apply in the layout editor rebuilds it; "Load layout?" answered Yes and No;
// a value typed into the transmitted list sent once and "Send generatable
// messages" starting and stopping generated frames at a bus node; closing the channel destroys every signal window and empties the
// lists; screenshot of all windows open.
#include "suite/shell/tests/shell_test_support.h"

#include "suite/signals/dashboard/Displays.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "suite/shell/src/SignalEditorLink.h"
#include "suite/shell/tests/signal_editor_probe.h"
#include "suite/signals/editor/SignalViewListCtrl.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "suite/trace/TracePlayer.h"
#include "suite/trace/Trace_frame.h"

#include "channel/Channel.h"

#include <canbus/bus.h>
#include <canbus/node.h>

#include <wx/filedlg.h>
#include <wx/treectrl.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

using namespace shelltest;
using suitetest::Message;
using tarnix::suite::modules::signals::SignalLayouter_dialog;
using tarnix::suite::modules::signals::SignalsDialog;
using tarnix::suite::modules::signals::ValueDisplay;

namespace fs = std::filesystem;
namespace sig = tarnix::suite::modules::signals;

namespace {

// The row below the view's root reached through the labels, or an invalid id.
wxTreeItemId row(SignalViewListCtrl* view, const std::vector<std::string>& labels)
{
    wxTreeItemId at = view->GetRootItem();
    for (const std::string& label : labels) {
        if (!at.IsOk())
            return at;
        wxTreeItemIdValue cookie;
        wxTreeItemId child = view->GetFirstChild(at, cookie);
        while (child.IsOk() && view->GetItemText(child).utf8_string() != label)
            child = view->GetNextChild(at, cookie);
        at = child;
    }
    return at;
}

std::string valueOf(SignalViewListCtrl* view, const std::vector<std::string>& labels)
{
    const wxTreeItemId r = row(view, labels);
    return r.IsOk() ? view->GetItemText(r, SignalViewListCtrl::COLUMN_VALUE).utf8_string() : "<no row>";
}

std::vector<ValueDisplay*> valueDisplays(wxWindow* dashboard)
{
    std::vector<ValueDisplay*> out;
    for (wxWindow* w : suitetest::descendants(dashboard))
        if (auto* d = dynamic_cast<ValueDisplay*>(w))
            out.push_back(d);
    return out;
}

canbus::Frame busFrame(uint32_t id, std::vector<uint8_t> data)
{
    canbus::Frame f;
    f.id = id;
    f.dlc = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), f.data.begin());
    return f;
}

class SignalHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = freshProject("signal_hub");
        frame = new Probe(nullptr);
        frame->Show();
        suitetest::pump();
        openChannel(frame, "CHAN00", "500");
        ASSERT_TRUE(frame->getChannel());
        ASSERT_TRUE(node.connect(sim.port()));
        sim.waitForNodes(2);
    }
    void TearDown() override
    {
        node.close();
        if (frame->getChannel())
            frame->closeEverything();
        suitetest::destroyNow(frame);
        suitetest::pump();
    }
    bool enabled(int id) { return frame->GetMenuBar()->FindItem(id)->IsEnabled(); }
    void command(int id) { suitetest::menu(frame->GetEventHandler(), id); }
    // "Edit signals..." and Ok in the editor: the database applied.
    wxFrame* confirmDatabase()
    {
        command(ID_MENU_EDIT_SIGNALS);
        wxFrame* editor = frame->getSignalFrame();
        EXPECT_NE(editor, nullptr);
        if (!editor)
            return nullptr;
        suitetest::click(editor, kEditorOk);
        suitetest::pump();
        return editor;
    }
    // The frames of the identifier that reach the test's node before a mark
    // the window's channel queues now, behind what it has sent so far.
    size_t framesBeforeMark(uint32_t id)
    {
        KVX_CAN_MSG mark{};
        mark.id = suitetest::kMarkId;
        EXPECT_EQ(frame->getChannel()->queueMsg(mark, false, false, 0), 0);
        size_t n = 0;
        const auto end = std::chrono::steady_clock::now() + suitetest::kWaitBound;
        while (std::chrono::steady_clock::now() < end)
            if (auto f = node.read_frame(20); f && f->id == id)
                ++n;
            else if (f && f->id == suitetest::kMarkId)
                return n;
        ADD_FAILURE() << "the mark did not arrive";
        return n;
    }
    // Reads until count frames of id have come, or the (generous) time is up.
    size_t framesUntil(uint32_t id, size_t count)
    {
        size_t n = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (n < count && std::chrono::steady_clock::now() < end)
            if (auto f = node.read_frame(20); f && f->id == id)
                ++n;
        return n;
    }
    std::string path(const std::string& name) { return (dir / name).string(); }

    suitetest::BusFixture sim;
    canbus::Node node;
    Probe* frame = nullptr;
    fs::path dir;
};

TEST_F(SignalHubTest, SignalWindowsAreMadeOnceAndTheDatabaseDecodesBusFrames)
{
    seedSignals();
    seedLayout(path("scratch.pxq"), "Drive");
    EXPECT_TRUE(enabled(ID_MENU_EDIT_SIGNALS));
    for (int id : {ID_MENU_EDIT_LAYOUT, ID_MENU_SHOW_LAYOUT, ID_MENU_SEND_GENERATABLE})
        EXPECT_FALSE(enabled(id)) << id;

    // The editor: made once, raised by a second command.
    command(ID_MENU_EDIT_SIGNALS);
    wxFrame* editor = frame->getSignalFrame();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->IsShown());
    command(ID_MENU_EDIT_SIGNALS);
    EXPECT_EQ(frame->getSignalFrame(), editor);
    EXPECT_EQ(signalEditors(), 1u);

    // Ok applies the database: the items follow, the live lists fill.
    suitetest::click(editor, kEditorOk);
    suitetest::pump();
    EXPECT_FALSE(editor->IsShown());
    EXPECT_EQ(frame->getSignalFrame(), editor);
    EXPECT_TRUE(enabled(ID_MENU_EDIT_LAYOUT));
    EXPECT_TRUE(enabled(ID_MENU_SEND_GENERATABLE));
    EXPECT_FALSE(enabled(ID_MENU_SHOW_LAYOUT));
    EXPECT_EQ(frame->m_signalViewRx->GetItemText(frame->m_signalViewRx->GetRootItem()).utf8_string(), "Car");
    EXPECT_EQ(valueOf(frame->m_signalViewRx, {"Engine", "Speed"}), "0");
    EXPECT_FALSE(row(frame->m_signalViewRx, {"Status"}).IsOk());
    EXPECT_EQ(valueOf(frame->m_signalViewTx, {"Status", "Lamp"}), "7");
    EXPECT_FALSE(row(frame->m_signalViewTx, {"Engine"}).IsOk());

    // A bus node's frame is decoded into both lists' signals.
    ASSERT_TRUE(node.send(busFrame(0x100, {200, 0xF6, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(suitetest::pumpUntil([&] { return valueOf(frame->m_signalViewRx, {"Engine", "Speed"}) == "200"; }));
    EXPECT_EQ(valueOf(frame->m_signalViewRx, {"Engine", "Temp"}), "-10");

    // The layout editor: made once; Apply saves, keeps it open and makes
    // "Show layout" usable.
    command(ID_MENU_EDIT_LAYOUT);
    SignalLayouter_dialog* layouter = frame->getLayouter();
    ASSERT_NE(layouter, nullptr);
    EXPECT_TRUE(layouter->IsShown());
    command(ID_MENU_EDIT_LAYOUT);
    EXPECT_EQ(frame->getLayouter(), layouter);
    EXPECT_EQ(suitetest::topLevels<SignalLayouter_dialog>().size(), 1u);
    suitetest::click(layouter, sig::ID_LAYOUT_APPLY);
    suitetest::pump();
    EXPECT_EQ(frame->getLayouter(), layouter);
    EXPECT_TRUE(enabled(ID_MENU_SHOW_LAYOUT));

    // The dashboard: made once, its display showing the decoded value.
    command(ID_MENU_SHOW_LAYOUT);
    SignalsDialog* dashboard = frame->getDashboard();
    ASSERT_NE(dashboard, nullptr);
    EXPECT_TRUE(dashboard->IsShown());
    EXPECT_NE(logText(frame).find("Layout is shown."), std::string::npos);
    command(ID_MENU_SHOW_LAYOUT);
    EXPECT_EQ(frame->getDashboard(), dashboard);
    EXPECT_EQ(suitetest::topLevels<SignalsDialog>().size(), 1u);
    ASSERT_EQ(valueDisplays(dashboard).size(), 1u);
    ASSERT_TRUE(node.send(busFrame(0x100, {201, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(suitetest::pumpUntil(
        [&] { return valueDisplays(dashboard)[0]->valueText().utf8_string().find("201") != std::string::npos; }));

    // A second display copied in the layout editor and applied: the open
    // dashboard is built again from the saved layout.
    auto* tree = suitetest::find<wxTreeCtrl>(layouter, sig::ID_LAYOUT_TREE);
    ASSERT_NE(tree, nullptr);
    wxTreeItemIdValue cookie, inner;
    const wxTreeItemId rowItem = tree->GetFirstChild(tree->GetRootItem(), cookie);
    ASSERT_TRUE(rowItem.IsOk());
    tree->SelectItem(tree->GetFirstChild(rowItem, inner));
    suitetest::pump();
    suitetest::menu(layouter, sig::ID_COPY_ITEM);
    suitetest::click(layouter, sig::ID_LAYOUT_APPLY);
    suitetest::pump();
    EXPECT_EQ(frame->getDashboard(), dashboard);
    EXPECT_TRUE(dashboard->IsShown());
    EXPECT_EQ(valueDisplays(dashboard).size(), 2u);
    EXPECT_EQ(globalSerializer.count("signals_layout.row.display"), 2u);

    // Every window open at once.
    command(ID_MENU_SEND_MESSAGE);
    command(ID_MENU_CONFIGURE_TRACE);
    command(ID_MENU_REPLAY_TRACE);
    command(ID_MENU_EDIT_SIGNALS);
    frame->m_menuItemSignalView->Check(true);
    wxCommandEvent split(wxEVT_MENU, ID_MENU_SIGNAL_VIEW);
    frame->on_SignalViewClicked(split);
    for (SignalViewListCtrl* view : {frame->m_signalViewRx, frame->m_signalViewTx}) {
        wxTreeItemIdValue c;
        for (wxTreeItemId m = view->GetFirstChild(view->GetRootItem(), c); m.IsOk();
             m = view->GetNextChild(view->GetRootItem(), c))
            view->Expand(m);
    }
    suitetest::pump();
    for (wxFrame* w : std::initializer_list<wxFrame*>{frame->getSendFrame(), frame->getTraceFrame(), frame->getPlayer(),
                                                      editor, layouter, dashboard})
        EXPECT_TRUE(w && w->IsShown());
    suitetest::screenshot(frame, "hub_all_windows_main");
    suitetest::screenshot(editor, "hub_all_windows_signal_editor");
    suitetest::screenshot(layouter, "hub_all_windows_layout_editor");
    suitetest::screenshot(dashboard, "hub_all_windows_dashboard");

    // Ok in the layout editor: the editor goes and is forgotten.
    suitetest::click(layouter, sig::ID_LAYOUT_OK);
    suitetest::pump();
    EXPECT_EQ(frame->getLayouter(), nullptr);
    EXPECT_TRUE(suitetest::topLevels<SignalLayouter_dialog>().empty());

    // A second database applied drops the open dashboard.
    suitetest::click(editor, kEditorOk);
    suitetest::pump();
    EXPECT_EQ(frame->getDashboard(), nullptr);
    EXPECT_TRUE(suitetest::topLevels<SignalsDialog>().empty());
    EXPECT_EQ(valueOf(frame->m_signalViewRx, {"Engine", "Speed"}), "0");
    ASSERT_TRUE(node.send(busFrame(0x100, {42, 0, 0, 0, 0, 0, 0, 0})));
    EXPECT_TRUE(suitetest::pumpUntil([&] { return valueOf(frame->m_signalViewRx, {"Engine", "Speed"}) == "42"; }));

    // A dashboard closed by the user is forgotten; the next command makes one.
    command(ID_MENU_SHOW_LAYOUT);
    dashboard = frame->getDashboard();
    ASSERT_NE(dashboard, nullptr);
    dashboard->Close();
    suitetest::pump();
    EXPECT_EQ(frame->getDashboard(), nullptr);
    command(ID_MENU_SHOW_LAYOUT);
    EXPECT_NE(frame->getDashboard(), nullptr);
    command(ID_MENU_EDIT_LAYOUT);
    ASSERT_NE(frame->getLayouter(), nullptr);

    // Closing the channel destroys every signal window and empties the lists.
    frame->closeEverything();
    suitetest::pump();
    EXPECT_EQ(frame->getSignalFrame(), nullptr);
    EXPECT_EQ(frame->getLayouter(), nullptr);
    EXPECT_EQ(frame->getDashboard(), nullptr);
    EXPECT_TRUE(signalEditors() == 0);
    EXPECT_TRUE(suitetest::topLevels<SignalLayouter_dialog>().empty());
    EXPECT_TRUE(suitetest::topLevels<SignalsDialog>().empty());
    EXPECT_FALSE(frame->m_signalViewRx->GetRootItem().IsOk());
    EXPECT_FALSE(frame->m_signalViewTx->GetRootItem().IsOk());

    // A notice that comes after the close applies nothing.
    wxCommandEvent late(SIGNAL_OK_CLICKED);
    frame->GetEventHandler()->ProcessEvent(late);
    EXPECT_FALSE(enabled(ID_MENU_EDIT_LAYOUT));
    EXPECT_FALSE(frame->m_signalViewRx->GetRootItem().IsOk());
}

TEST_F(SignalHubTest, DiscardedEditorIsForgotten)
{
    seedSignals();
    command(ID_MENU_EDIT_SIGNALS);
    wxFrame* editor = frame->getSignalFrame();
    ASSERT_NE(editor, nullptr);
    wxTEST_DIALOG(editor->Close(),
                  Message(wxID_YES, "Do you really want to discard any changes you've made?", "Discard changes?"));
    suitetest::pump();
    EXPECT_EQ(frame->getSignalFrame(), nullptr);
    EXPECT_TRUE(signalEditors() == 0);
    EXPECT_FALSE(enabled(ID_MENU_EDIT_LAYOUT));
    command(ID_MENU_EDIT_SIGNALS);
    EXPECT_NE(frame->getSignalFrame(), nullptr);
}

// A database opened from a file that also holds a layout: the main window
// offers to load the layout with it.
TEST_F(SignalHubTest, LoadLayoutQuestionAfterADatabaseFromAFile)
{
    seedSignals();
    globalSerializer.store("signals.name", std::string("FromFile"));
    const std::string withLayout = path("with_layout.pxq");
    const std::string database = path("database_only.pxq");
    globalSerializer.save(database);
    seedLayout(path("file_layout.pxq"), "FromFile");
    globalSerializer.save(withLayout);
    seedSignals();
    seedLayout(path("scratch.pxq"), "Current");

    auto openFile = [&](const std::string& file) {
        command(ID_MENU_EDIT_SIGNALS);
        wxTEST_DIALOG(suitetest::menu(frame->getSignalFrame(), kEditorOpen),
                      suitetest::Modal<wxFileDialog>([file](wxFileDialog* d) {
                          d->SetPath(wxString::FromUTF8(file));
                          EXPECT_TRUE(suitetest::pumpUntil([d] { return !d->GetPath().empty(); }));
                          return wxID_OK;
                      }));
    };
    auto confirm = [&] {
        suitetest::click(frame->getSignalFrame(), kEditorOk);
        suitetest::pump();
    };
    auto rowName = [] {
        std::string name;
        globalSerializer.restore("signals_layout.row.name", &name, "");
        return name;
    };
    const char* question = "A corresponding layout has been found.\nDo you want to load it?";

    // No: the project's layout stays.
    openFile(withLayout);
    wxTEST_DIALOG(confirm(), Message(wxID_NO, question, "Load layout?"));
    suitetest::pump();
    EXPECT_EQ(rowName(), "Current");
    EXPECT_FALSE(enabled(ID_MENU_SHOW_LAYOUT));
    EXPECT_EQ(frame->m_signalViewRx->GetItemText(frame->m_signalViewRx->GetRootItem()).utf8_string(), "FromFile");

    // Yes: the file's layout replaces it and can be shown.
    openFile(withLayout);
    wxTEST_DIALOG(confirm(), Message(wxID_YES, question, "Load layout?"));
    suitetest::pump();
    EXPECT_EQ(rowName(), "FromFile");
    EXPECT_EQ(globalSerializer.count(".signals_layout"), 1u);
    EXPECT_TRUE(enabled(ID_MENU_SHOW_LAYOUT));
    command(ID_MENU_SHOW_LAYOUT);
    ASSERT_NE(frame->getDashboard(), nullptr);
    EXPECT_EQ(valueDisplays(frame->getDashboard()).size(), 1u);

    // A file without a layout asks nothing (an unexpected box fails the test).
    openFile(database);
    confirm();
    EXPECT_EQ(rowName(), "FromFile");

    // A notice naming a file that is no document (or none at all) applies the
    // database and asks nothing.
    const std::string broken = path("broken.pxq");
    suitetest::writeFile(broken, "<ostrevi2><signals_layout>");
    for (const std::string& name : {broken, path("missing.pxq")}) {
        wxCommandEvent notice(SIGNAL_OK_CLICKED);
        notice.SetString(wxString::FromUTF8(name));
        frame->GetEventHandler()->ProcessEvent(notice);
        suitetest::pump();
        EXPECT_EQ(frame->m_signalViewRx->GetItemText(frame->m_signalViewRx->GetRootItem()).utf8_string(), "FromFile");
        EXPECT_EQ(rowName(), "FromFile");
    }

    // A layout file gone by the time it is loaded leaves the layout alone.
    auto* load = new wxCommandEvent(SIGNAL_LOAD_LAYOUT);
    load->SetString(wxString::FromUTF8(path("gone.pxq")));
    frame->GetEventHandler()->QueueEvent(load);
    suitetest::pump();
    EXPECT_EQ(rowName(), "FromFile");
    EXPECT_EQ(globalSerializer.count(".signals_layout"), 1u);
}

TEST_F(SignalHubTest, SendGeneratableMessagesStartsAndStopsTheGeneratedFrames)
{
    seedSignals();
    confirmDatabase();
    ASSERT_TRUE(enabled(ID_MENU_SEND_GENERATABLE));
    const size_t idle = suitetest::scheduledTasks();
    EXPECT_EQ(framesBeforeMark(0x300), 0u);

    // A value typed into the transmitted list is sent once on the channel.
    const wxTreeItemId lamp = row(frame->m_signalViewTx, {"Status", "Lamp"});
    ASSERT_TRUE(lamp.IsOk());
    frame->m_signalViewTx->GetDataView()->GetModel()->ChangeValue(wxVariant(wxString("9")),
                                                                  wxDataViewItem(lamp.GetID()), 1);
    std::optional<canbus::Frame> sent = node.read_frame(2000);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->id, 0x300u);
    EXPECT_EQ(sent->dlc, 1);
    EXPECT_EQ(sent->data[0], 9);
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle)); // the send is done
    EXPECT_EQ(framesBeforeMark(0x300), 0u);

    frame->m_menuItemSendGeneratable->Check(true);
    command(ID_MENU_SEND_GENERATABLE);
    EXPECT_GE(framesUntil(0x300, 3), 3u);
    EXPECT_NE(logText(frame).find("Message generation activated."), std::string::npos);

    frame->m_menuItemSendGeneratable->Check(false);
    command(ID_MENU_SEND_GENERATABLE);
    // The generation's tasks have left the scheduler; what was under way
    // comes before the first mark, nothing before the second.
    ASSERT_TRUE(suitetest::scheduledTasksAtMost(idle));
    framesBeforeMark(0x300);
    EXPECT_EQ(framesBeforeMark(0x300), 0u);
    EXPECT_NE(logText(frame).find("Message generation deactivated."), std::string::npos);

    // A database applied while the item is checked generates at once.
    frame->m_menuItemSendGeneratable->Check(true);
    suitetest::click(frame->getSignalFrame(), kEditorOk);
    suitetest::pump();
    EXPECT_GE(framesUntil(0x300, 3), 3u);
}

} // namespace
