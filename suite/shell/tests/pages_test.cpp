// The main window's view pages and projects against the real libkvxwin.so and
// the simulated bus: frames of a bus node in list and object form with names
// from the signal database, a view filter, history, the View commands and
// the tab pop-up; projects saved and loaded by menu, file and last project,
// their keys checked by xmllint, the Skornet question, legacy projects and a
// save that cannot be written.
#include "suite/shell/tests/shell_test_support.h"

#include "suite/shell/src/About_dlg.h"
#include "suite/shell/src/Filter_frame.h"
#include "suite/views/ProjectViews.h"
#include "suite/kit/SuiteGlobals.h"
#include <canbus/bus.h>
#include <canbus/node.h>

#include "conditions/Conditions.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/tglbtn.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>

using namespace shelltest;
using suitetest::Message;
using suitetest::Modal;

namespace {

// Republishes m_toggleHistory as public, so a test can set the history button directly, and
// inherits the constructors of Probe.
class Pages : public Probe {
public:
    using main_frame::m_toggleHistory;
    using Probe::Probe;
};

// Each test gets its own simulated bus and a fresh frame. The helpers drive the frame through menu
// commands and dialogs. A test that calls dropFrame must call makeFrame before it ends, because
// TearDown drops the frame again and dropFrame uses the pointer without a null check.
class PagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last project folder and globalSerializer both outlive a frame, so what an earlier
        // test left in them would reach the next one. They are emptied before the frame is made.
        std::filesystem::remove_all(Main_frame::lastProjectFolder());
        globalSerializer.remove(".channel", true);
        globalSerializer.remove(".control", true);
        globalSerializer.remove(".display", true);
        globalSerializer.remove(".filter", true);
        makeFrame();
    }
    void TearDown() override { dropFrame(); }
    void makeFrame()
    {
        frame = new Pages(nullptr);
        frame->Show();
        suitetest::pump();
    }
    // An open channel is closed first, while the frame still exists; that closing also writes the
    // last project, which the project tests rely on. The pump after the destruction lets pending
    // events run before the pointer is cleared.
    void dropFrame()
    {
        if (frame->getChannel())
            frame->closeEverything();
        suitetest::destroyNow(frame);
        suitetest::pump();
        frame = nullptr;
    }
    wxAuiNotebook* book() const { return frame->m_notebookViews; }
    // The "..." tab is a real page of the notebook, so it is in the list as well, and GetPageCount
    // is one more than the number of views.
    std::vector<std::string> labels() const
    {
        std::vector<std::string> out;
        for (size_t i = 0; i < book()->GetPageCount(); ++i)
            out.push_back(book()->GetPageText(i).utf8_string());
        return out;
    }
    // Check only sets the mark and sends no event, so the command has to be sent by hand after it.
    // The order matters to a handler that reads the new state from the item.
    void menuCheck(int id, bool on)
    {
        frame->GetMenuBar()->FindItem(id)->Check(on);
        suitetest::menu(frame, id);
    }
    // Sends one data frame from the given test node; an empty vector gives a frame of length 0.
    // The function has to return void, since ASSERT_TRUE leaves it with a plain return.
    void send(canbus::Node& node, uint32_t id, std::vector<uint8_t> data)
    {
        canbus::Frame f;
        f.id = id;
        f.dlc = static_cast<uint8_t>(data.size());
        std::copy(data.begin(), data.end(), f.data.begin());
        ASSERT_TRUE(node.send(f));
    }
    std::string tmpFile(const std::string& name) const
    {
        return (std::filesystem::path(suitetest::artefactDir()).parent_path() / ("pages-" + name)).string();
    }
    // Returns the result of the expression as text, without the trailing newlines that xmllint
    // prints. Both arguments stand in single quotes for the shell, so neither may contain one.
    // Errors are discarded: a missing file, a malformed document or an expression without result
    // gives an empty string, which fails a comparison with a value such as "3".
    static std::string xpath(const std::string& file, const std::string& expr)
    {
        std::string out;
        const std::string command = "xmllint --xpath '" + expr + "' '" + file + "' 2>/dev/null";
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[256];
            while (fgets(buffer, sizeof buffer, p))
                out += buffer;
            pclose(p);
        }
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }
    // Waits until the interface has joined the bus as its first node. Tests that add a node of
    // their own then wait for 2 before they send, so that no frame goes out before both are there.
    void openSkornet(const std::string& section = "CHAN00")
    {
        openChannel(frame, section, "125");
        ASSERT_TRUE(frame->getChannel());
        sim.waitForNodes(1);
    }
    // Three views: "View 1"; "Engine" (decimal, object view, bytes 1 and 2,
    // a filter on 0x200); "View 3"; the second selected; a channel filter.
    void buildProject()
    {
        // The new channel starts with one view, so two add commands make three.
        openSkornet();
        suitetest::menu(frame, ID_MENU_ADD_VIEW);
        suitetest::menu(frame, ID_MENU_ADD_VIEW);
        // The rename and the display commands below act on the selected view, so the middle one is
        // selected first and the other two keep their defaults.
        book()->SetSelection(1);
        wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_RENAME_VIEW), Modal<InputDialog>([](InputDialog* d) {
                          d->SetInput(wxT("Engine"));
                          return wxID_OK;
                      }));
        menuCheck(ID_MENU_DECIMAL, true);
        menuCheck(ID_MENU_OBJECT_VIEW, true);
        menuCheck(ID_MENU_SHOW_BYTE1, true);
        menuCheck(ID_MENU_SHOW_BYTE1 + 1, true);
        // The filters are set directly on the view and on the channel, not through the filter
        // window. They differ in type, so a load that mixed up the two places would show in
        // expectProject.
        frame->selectedView()->setCondition(new tarnix::conditions::CanIdCondition(0x200));
        frame->getChannel()->setCondition(new tarnix::conditions::CanRangeIdCondition(0x700, 0x7FF, false));
    }
    // Checks a loaded frame against what buildProject set up. The first and third view are checked
    // for defaults too, so settings of "Engine" that leaked into its neighbours would be noticed.
    void expectProject()
    {
        ASSERT_TRUE(frame->getChannel());
        EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "Engine", "View 3", "..."}));
        EXPECT_EQ(book()->GetSelection(), 1);
        ViewMsgListCtrl* engine = frame->viewAt(1);
        EXPECT_FALSE(engine->isDisplayHexadecimal());
        EXPECT_TRUE(engine->getObjectView());
        // Data byte n has the bit 0x0008 << (n - 1): byte 1 is 0x0008 and byte 2 is 0x0010, so the
        // whole value is 0xF818.
        EXPECT_EQ(engine->getObjectViewSettings(), 0xF800 | 0x0008 | 0x0010);
        // The menu has to follow the tab that the project selected, not the first one.
        EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_MENU_OBJECT_VIEW)->IsChecked());
        EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_MENU_DECIMAL)->IsChecked());
        // getCondition hands out an object that the caller has to delete, hence the unique_ptr; a
        // null result means that there is no filter.
        std::unique_ptr<tarnix::conditions::ConditionOperand> viewFilter(engine->getCondition());
        ASSERT_TRUE(viewFilter);
        EXPECT_EQ(viewFilter->getTypeString(), "Condition_CanID");
        std::unique_ptr<tarnix::conditions::ConditionOperand> channelFilter(frame->getChannel()->getCondition());
        ASSERT_TRUE(channelFilter);
        EXPECT_EQ(channelFilter->getTypeString(), "Condition_CanRangeId");
        EXPECT_TRUE(frame->viewAt(0)->isDisplayHexadecimal());
        EXPECT_FALSE(frame->viewAt(2)->getObjectView());
    }

    // A member of the fixture, so the bus is there before SetUp makes the frame and is still
    // running while TearDown closes the channel.
    suitetest::BusFixture sim;
    Pages* frame = nullptr;
};

TEST_F(PagesTest, ViewOneShowsBusFramesInListAndObjectFormWithNames)
{
    openSkornet();
    // Gives 0x123 a name in the signal database. 0x124 stays without one, so its line below falls
    // back to the printed id.
    frame->getSignalManager()->newMessage("EngineSpeed", 0x123, 2, 0, 0, 0);
    canbus::Node node;
    ASSERT_TRUE(node.connect(sim.port()));
    sim.waitForNodes(2);
    // Three frames with two different ids: the list form has to show three lines, the object form
    // two, with a count of 2 for 0x123.
    send(node, 0x123, {0x10, 0x20});
    send(node, 0x124, {0x01});
    send(node, 0x123, {0x11, 0x21});
    ViewMsgListCtrl* view = frame->viewAt(0);
    ASSERT_TRUE(suitetest::pumpUntil([&] { return view->displayedModel()->size() == 3; }));
    wxString line;
    view->displayedModel()->getElement(0, line);
    EXPECT_NE(line.Find(wxT("SD Rx")), wxNOT_FOUND) << line;
    EXPECT_NE(line.Find(wxT("EngineSpeed   Length: 2, Data: 10 20")), wxNOT_FOUND) << line;
    view->displayedModel()->getElement(1, line);
    EXPECT_NE(line.Find(wxT("Id: 00000124, Length: 1, Data: 01")), wxNOT_FOUND) << line;
    // The model fills before the window is drawn, so the painted lines need a running event loop.
    // The result of the wait is not used; the check below reports the count that was reached.
    suitetest::runLoopUntil([&] { return view->lastPainted().size() == 3u; });
    EXPECT_EQ(view->lastPainted().size(), 3u);
    suitetest::screenshot(frame, "pages_list");

    menuCheck(ID_MENU_OBJECT_VIEW, true);
    // The object form is built from the frames already received: 0x123 and 0x124 give one line
    // each without any new traffic.
    ASSERT_EQ(view->displayedModel()->size(), 2);
    view->displayedModel()->getElement(0, line);
    EXPECT_TRUE(line.StartsWith(wxT("#2        SD Rx"))) << line;
    EXPECT_NE(line.Find(wxT("EngineSpeed")), wxNOT_FOUND);
    suitetest::settle();
    suitetest::screenshot(frame, "pages_objects");

    // History: a snapshot that new frames do not change.
    frame->m_toggleHistory->SetValue(true);
    // SetValue moves the button without sending an event, so the command is sent separately, as
    // menuCheck does for menu items.
    suitetest::command(frame, ID_MAIN_TOGGLE_HISTORY, wxEVT_TOGGLEBUTTON);
    EXPECT_TRUE(view->getShowAllMessages());
    // A third id. It would add a line to the live object form, so a count that stays at 2 shows
    // that the snapshot is displayed.
    send(node, 0x300, {});
    ASSERT_TRUE(suitetest::pumpUntil([&] {
        std::unique_ptr<IMessageBufferModel> dummy;
        return frame->getChannel() && view->displayedModel()->size() == 2;
    }));
    suitetest::settle();
    EXPECT_EQ(view->displayedModel()->size(), 2);
    frame->m_toggleHistory->SetValue(false);
    suitetest::command(frame, ID_MAIN_TOGGLE_HISTORY, wxEVT_TOGGLEBUTTON);
    // The frame that arrived during the history was not lost: back in the live form there is one
    // line each for 0x123, 0x124 and 0x300.
    EXPECT_TRUE(suitetest::pumpUntil([&] { return view->displayedModel()->size() == 3; }));
}

TEST_F(PagesTest, AViewFilterDropsFramesWhileErrorRecordsPass)
{
    openSkornet();
    ViewMsgListCtrl* view = frame->viewAt(0);
    // The filter window makes a block of 0x100-0x1FF for the view.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_VIEW_FILTER), Modal<Filter_frame>([](Filter_frame* d) {
                      // The fields take hexadecimal digits without a prefix. ChangeValue fills
                      // them without sending a text event.
                      static_cast<wxTextCtrl*>(d->FindWindow(ID_FILTER_FROM))->ChangeValue(wxT("100"));
                      static_cast<wxTextCtrl*>(d->FindWindow(ID_FILTER_TO))->ChangeValue(wxT("1FF"));
                      suitetest::click(d, ID_FILTER_ADD);
                      suitetest::click(d, ID_FILTER_OK);
                      // The clicks above have already ended the dialog, so the expectation passes
                      // on the code that the OK button set instead of choosing one.
                      return d->GetReturnCode();
                  }));
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(view->getCondition());
    ASSERT_TRUE(filter);
    canbus::Node node;
    ASSERT_TRUE(node.connect(sim.port()));
    sim.waitForNodes(2);
    // 0x150 lies inside the block and 0x250 outside. The blocked frame goes first, so when 0x250
    // turns up as element 0 below, the earlier one has been dropped.
    send(node, 0x150, {1});
    send(node, 0x250, {2});
    ASSERT_TRUE(suitetest::pumpUntil([&] { return view->displayedModel()->size() >= 1; }));
    suitetest::settle();
    // Records the channel hands over as the bus sends them: an error frame
    // and an overrun pass any filter.
    KVX_MSG busError{}, overrun{}, dropped{};
    busError.type = KVX_MT_BUS_ERROR;
    busError.payload[0] = 1;
    overrun.type = KVX_MT_OVERRUN;
    dropped.type = KVX_MT_STD_DATA;
    // A data record carries its CAN message in the payload. Only the id matters here: 0x160 is
    // inside the block, so this record must not appear although it comes by the same way as the
    // two others.
    reinterpret_cast<KVX_CAN_MSG*>(dropped.payload)->id = 0x160;
    view->messageReceived(&busError);
    view->messageReceived(&overrun);
    view->messageReceived(&dropped);
    IMessageBufferModel* list = view->displayedModel();
    // The three are the frame 0x250, the bus error and the overrun; 0x150 and 0x160 are gone.
    ASSERT_EQ(list->size(), 3);
    wxString line;
    list->getElement(0, line);
    EXPECT_NE(line.Find(wxT("Id: 00000250")), wxNOT_FOUND) << line;
    list->getElement(1, line);
    EXPECT_NE(line.Find(wxT(" BE ")), wxNOT_FOUND) << line;
    menuCheck(ID_MENU_OBJECT_VIEW, true);
    // The object form has a line for 0x250 alone: the error and overrun records get none.
    EXPECT_EQ(view->displayedModel()->size(), 1);
}

TEST_F(PagesTest, AddDuplicateRenameClearAndCloseViews)
{
    openSkornet();
    // One view and "...": closing does nothing.
    suitetest::menu(frame, ID_MENU_CLOSE_VIEW);
    suitetest::menu(frame, ID_MENU_CLOSE_OTHERS);
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "..."}));

    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "View 2", "..."}));
    EXPECT_EQ(book()->GetSelection(), 1);
    menuCheck(ID_MENU_DECIMAL, true);
    // The copy takes over the decimal setting of "View 2" and becomes the selected tab, which is
    // why the rename below starts with the title "View 3".
    suitetest::menu(frame, ID_MENU_DUPLICATE_VIEW);
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "View 2", "View 3", "..."}));
    EXPECT_FALSE(frame->viewAt(2)->isDisplayHexadecimal());

    // Rename: empty input keeps the title; the entry holds at most 32.
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_RENAME_VIEW), Modal<InputDialog>([](InputDialog* d) {
                      EXPECT_EQ(d->GetInput(), wxT("View 3"));
                      d->SetInput(wxEmptyString);
                      return wxID_OK;
                  }));
    EXPECT_EQ(book()->GetPageText(2), wxT("View 3"));
    ASSERT_EQ(book()->GetSelection(), 2);
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_RENAME_VIEW), Modal<InputDialog>([](InputDialog* d) {
                      d->SetInput(wxString('x', 32)); // the entry takes no more
                      return wxID_OK;
                  }));
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "View 2", std::string(32, 'x'), "..."}));

    // Clear.
    KVX_MSG m{};
    // All else is zero, which makes this a data frame with id 0. It is handed straight to the
    // view, so the test needs no second node on the bus.
    m.type = KVX_MT_STD_DATA;
    frame->viewAt(2)->messageReceived(&m);
    suitetest::menu(frame, ID_MENU_CLEAR_VIEW);
    EXPECT_EQ(frame->viewAt(2)->displayedModel()->size(), 0);

    // A fourth data byte is refused.
    for (int i = 0; i < 3; ++i)
        menuCheck(ID_MENU_SHOW_BYTE1 + i, true);
    const unsigned short mask = frame->selectedView()->getObjectViewSettings();
    // Three bytes give 0x0008 + 0x0010 + 0x0020 = 0x0038, so the mask is 0xF838.
    EXPECT_EQ(mask, 0xF800 | 0x0008 | 0x0010 | 0x0020);
    // menuCheck has already set the mark when the command is refused, so the handler has to take
    // it away again and leave the mask as it was.
    wxTEST_DIALOG(menuCheck(ID_MENU_SHOW_BYTE8, true),
                  Message(wxID_OK, "You can only check up to 3 bytes at once", "Error"));
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(ID_MENU_SHOW_BYTE8)->IsChecked());
    EXPECT_EQ(frame->selectedView()->getObjectViewSettings(), mask);
    menuCheck(ID_MENU_SHOW_BYTE1, false);
    // Clearing byte 1 takes out its own bit alone: 0xF838 becomes 0xF830.
    EXPECT_EQ(frame->selectedView()->getObjectViewSettings(), mask & ~0x0008);

    // Switching pages sets the menu to the page's settings.
    book()->SetSelection(0);
    suitetest::pump();
    // "View 1" was never changed, so hexadecimal and no data byte are its defaults, while the view
    // just left has bytes 2 and 3 checked.
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_MENU_HEXADECIMAL)->IsChecked());
    EXPECT_FALSE(frame->GetMenuBar()->FindItem(ID_MENU_SHOW_BYTE1 + 1)->IsChecked());

    // The tab pop-up is a copy of the View menu.
    std::unique_ptr<wxMenu> popup(frame->viewPopupMenu());
    wxMenu* viewMenu = frame->GetMenuBar()->GetMenu(frame->GetMenuBar()->FindMenu(wxT("View")));
    EXPECT_EQ(popup->GetMenuItemCount(), viewMenu->GetMenuItemCount());
    ASSERT_TRUE(popup->FindItem(ID_MENU_HEXADECIMAL));
    EXPECT_TRUE(popup->FindItem(ID_MENU_HEXADECIMAL)->IsChecked());
    EXPECT_TRUE(popup->FindItem(ID_MENU_SHOW_IDENTIFIER));

    // Close the first view, then the others.
    suitetest::menu(frame, ID_MENU_CLOSE_VIEW);
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 2", std::string(32, 'x'), "..."}));
    EXPECT_EQ(book()->GetSelection(), 0);
    suitetest::menu(frame, ID_MENU_CLOSE_OTHERS);
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 2", "..."}));
    // A new view is named by the page count again.
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    // The number is the count of pages before the new one is added, with "..." included. "View 2"
    // and "..." make 2, so the new title is "View 2" again: titles need not be unique.
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 2", "View 2", "..."}));
    suitetest::screenshot(frame, "pages_views");
}

TEST_F(PagesTest, TheLastTabAddsAView)
{
    openSkornet();
    // Index 1 is the "..." tab here. The new view is inserted before it and takes over that index,
    // so the selection is still 1 but now stands for "View 2".
    book()->SetSelection(1);
    suitetest::pump();
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "View 2", "..."}));
    EXPECT_EQ(book()->GetSelection(), 1);
}

TEST_F(PagesTest, AProjectSavedAndLoadedByMenuFileAndLastProject)
{
    buildProject();
    const std::string file = tmpFile("three.pxq");
    // The file choosers (the tests drive what follows them).
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_SAVE_PROJECT), Modal<wxFileDialog>([&](wxFileDialog* d) {
                      EXPECT_TRUE(d->HasFlag(wxFD_SAVE));
                      return wxID_CANCEL;
                  }));
    // Writes the file directly, since the chooser above was cancelled.
    frame->saveConfiguration(file);
    EXPECT_EQ(xpath(file, "count(/ostrevi2/display)"), "3");
    EXPECT_EQ(xpath(file, "string(/ostrevi2/channel/@name)"), "CHAN00");
    // The selected tab is kept on the first display alone and counts from 0, while XPath counts
    // from 1: the value 1 means display[2], "Engine".
    EXPECT_EQ(xpath(file, "string(/ostrevi2/display[1]/@selected)"), "1");
    EXPECT_EQ(xpath(file, "string(/ostrevi2/display[2]/@name)"), "Engine");
    // A filter on the channel does not switch the global filter on; the two are stored separately.
    EXPECT_EQ(xpath(file, "string(/ostrevi2/control/@filterEnable)"), "false");
    EXPECT_EQ(xpath(file, "string(/ostrevi2/channel/@outp_contr)").empty(), false);
    // A view's filter sits inside the page of its display, the channel's filter directly under the
    // root, so the two counts tell them apart.
    EXPECT_EQ(xpath(file, "count(/ostrevi2/display[2]/page/filter)"), "1");
    EXPECT_EQ(xpath(file, "count(/ostrevi2/filter)"), "1");
    // The closing writes the last project.
    dropFrame();
    const std::string last = Main_frame::lastProjectFolder() + "/lastConfig.pxq";
    EXPECT_EQ(xpath(last, "count(/ostrevi2/display)"), "3");

    const wxString skornet =
        wxT("You are trying to open a Skornet network interface\nautomatically. If this interface is "
            "not active this\nwill lead to a long timeout period leaving this\napplication in an "
            "inaccessible state for user input.\nDo you want to open it anyway?");
    // By menu.
    makeFrame();
    wxTEST_DIALOG(suitetest::menu(frame, ID_MENU_LOAD_PROJECT_FILE), Modal<wxFileDialog>([&](wxFileDialog* d) {
                      EXPECT_TRUE(d->HasFlag(wxFD_OPEN));
                      return wxID_CANCEL;
                  }));
    wxTEST_DIALOG(frame->loadChosenProject(wxString::FromUTF8(file)), Message(wxID_YES, skornet.utf8_string(), "Info"));
    expectProject();
    dropFrame();
    // As the file argument.
    makeFrame();
    wxTEST_DIALOG(frame->loadProjectFile(wxString::FromUTF8(file)), Message(wxID_YES, skornet.utf8_string(), "Info"));
    expectProject();
    dropFrame();
    // As the last project ("p").
    makeFrame();
    // By now lastConfig.pxq was written by a frame that had itself loaded the project, so this
    // also shows that a loaded project is saved again unchanged.
    wxTEST_DIALOG(frame->loadLastProjectFile(), Message(wxID_YES, skornet.utf8_string(), "Info"));
    expectProject();
    suitetest::screenshot(frame, "pages_project_loaded");

    // Skornet No: no channel, and the command line's box.
    dropFrame();
    makeFrame();
    // Two boxes are expected in this order: the answer No leaves the channel closed, and the load
    // then reports that as a failure.
    wxTEST_DIALOG(frame->loadProjectFile(wxString::FromUTF8(file)), Message(wxID_NO, skornet.utf8_string(), "Info"),
                  Message::containing(wxID_OK, "Could not load the CAN channel settings from file '"));
    EXPECT_FALSE(frame->getChannel());
}

TEST_F(PagesTest, LastProjectRefusalsAndALegacyProject)
{
    // No folder.
    wxTEST_DIALOG(frame->loadLastProjectFile(), Message(wxID_OK, "Error no configuration to load.", "Error"));
    // A folder with neither file.
    std::filesystem::create_directories(Main_frame::lastProjectFolder());
    wxTEST_DIALOG(frame->loadLastProjectFile(), Message(wxID_OK, "Error no configuration to load.", "Error"));
    EXPECT_FALSE(frame->getChannel());

    // A legacy project whose extension is in capitals is read as XML, and
    // fails: nothing of it is loaded, and the message says so.
    const std::string upper = tmpFile("legacy.MPF");
    suitetest::writeFile(upper, "[Name]\r\nKeyName=OstrevMonitorProjectFile V1\r\n[ISetting]\r\nChannel=CHAN01\r\n");
    wxTEST_DIALOG(frame->loadChosenProject(wxString::FromUTF8(upper)),
                  Message(wxID_OK, "Error while loading settings from file '" + upper + "'.", "Error"));
    EXPECT_FALSE(frame->getChannel());

    // A legacy last project with a pass filter of 0x100-0x1FF.
    {
        // The inner block closes the stream, so the text is on disk before the load below reads
        // it. No lastConfig.pxq exists at this point, which leaves the legacy file as the one to
        // load.
        std::ofstream out(Main_frame::lastProjectFolder() + "/lastConfig.mpf", std::ios::binary);
        out << "[Name]\r\nKeyName=OstrevMonitorProjectFile V1\r\n[ISetting]\r\nChannel=CHAN01\r\n"
               "Param_btr0=0x03\r\nParam_btr1=0x1C\r\n[Filter]\r\nFilterEnable=1\r\nFilterStatus=1\r\n"
               "Passed=0x100-0x1FF-0;\r\n";
    }
    wxTEST_DIALOG(frame->loadLastProjectFile(),
                  Message::containing(wxID_YES, "Do you want to load the passed Identifiers?"));
    ASSERT_TRUE(frame->getChannel());
    EXPECT_EQ(frame->getChannel()->getDevice(), "CHAN01");
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(frame->getChannel()->getCondition());
    ASSERT_TRUE(filter);
    KVX_MSG inside{}, outside{};
    inside.type = outside.type = KVX_MT_STD_DATA;
    reinterpret_cast<KVX_CAN_MSG*>(inside.payload)->id = 0x150;
    reinterpret_cast<KVX_CAN_MSG*>(outside.payload)->id = 0x250;
    // Checks that the filter tells 0x150 from 0x250 without fixing which of them evaluates to
    // true.
    EXPECT_NE(filter->evaluate(&inside), filter->evaluate(&outside));
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_MENU_ENABLE_GLOBAL_FILTER)->IsChecked());
    EXPECT_TRUE(frame->GetMenuBar()->FindItem(ID_MENU_SAVE_PROJECT)->IsEnabled());
}

TEST_F(PagesTest, TheLastProjectSurvivesAnInterfaceLoss)
{
    openSkornet();
    const std::string last = Main_frame::lastProjectFolder() + "/lastConfig.pxq";
    // The open from the menu wrote it at once, from an empty project.
    ASSERT_EQ(xpath(last, "count(/ostrevi2/display)"), "1");
    EXPECT_EQ(xpath(last, "string(/ostrevi2/display/@name)"), "View 1");
    EXPECT_EQ(xpath(last, "string(/ostrevi2/display/@selected)"), "0");
    EXPECT_EQ(xpath(last, "count(/ostrevi2/channel)"), "1");
    EXPECT_EQ(xpath(last, "count(/ostrevi2/control)"), "1");
    // This second view exists in the window alone and is not yet in the file.
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    // The interface goes: the bus stops.
    sim.bus().stop();
    wxTEST_DIALOG(
        suitetest::pumpUntil([&] { return !frame->getChannel(); }),
        Message::plain(wxID_OK, "Connected interface disappered.\r\nChannel has been closed.", "Channel closed"));
    EXPECT_FALSE(frame->getChannel());
    // Still 1 and not 2: the closing after a lost interface does not write the project, and the
    // added view is not in the file.
    EXPECT_EQ(xpath(last, "count(/ostrevi2/display)"), "1");
}

TEST_F(PagesTest, ASaveThatCannotBeWrittenKeepsTheOldFile)
{
    openSkornet();
    const std::string last = Main_frame::lastProjectFolder() + "/lastConfig.pxq";
    const std::string before = suitetest::readFile(last);
    // With an empty text the comparison at the end would prove nothing.
    ASSERT_FALSE(before.empty());
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    // Files may grow to 64 bytes: the new document cannot be written.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    // Lowers the soft limit alone. The hard limit stays, so the old value can be set again without
    // special rights.
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    frame->saveProjectSettings();
    // The limit holds for every file this process writes, so it is lifted before the checks, whose
    // output may go to a file too.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(suitetest::readFile(last), before);
    for (const auto& entry : std::filesystem::directory_iterator(Main_frame::lastProjectFolder()))
        EXPECT_EQ(entry.path().filename(), "lastConfig.pxq"); // no half-written file beside it
}

TEST_F(PagesTest, AHostileProjectIsClampedAndNeverCrashes)
{
    std::string text = "<ostrevi2 version=\"1.0\"><channel name=\"CHAN00\" btr0=\"999\" btr1=\"3\"/>";
    for (int i = 0; i < 1000; ++i)
        text += "<display name=\"v" + std::to_string(i) +
                "\"><page dispMsgs=\"true\"><filter conditionType=\"Condition_Unknown\"/></page></display>";
    text += "<filter conditionType=\"Condition_Nothing\"/></ostrevi2>";
    // The selected tab is out of range.
    text.replace(text.find("<display name=\"v0\""), 18, "<display name=\"v0\" selected=\"4000\"");
    const std::string file = tmpFile("hostile.pxq");
    suitetest::writeFile(file, text);
    wxTEST_DIALOG(frame->loadProjectFile(wxString::FromUTF8(file)),
                  Message::containing(wxID_YES, "You are trying to open a Skornet network interface"));
    ASSERT_TRUE(frame->getChannel());
    // Of the 1000 displays kMaxViews are loaded; the one more is the "..." tab.
    EXPECT_EQ(book()->GetPageCount(), projectviews::kMaxViews + 1);
    // 4000 is beyond the last page, so the first view is selected.
    EXPECT_EQ(book()->GetSelection(), 0);
    // A filter of an unknown type is left out, for a view as well as for the channel below, and
    // the rest of the project still loads.
    EXPECT_EQ(frame->viewAt(0)->getCondition(), nullptr);
    EXPECT_EQ(frame->getChannel()->getCondition(), nullptr);
    // A byte key above 255 takes its default.
    KVX_INIT_PARAMS params{};
    frame->getChannel()->getInitParams(&params);
    // The default is 0. Cutting 999 down to its low byte would give 231 instead. The valid btr1
    // beside it is kept.
    EXPECT_EQ(params.btr0, 0);
    EXPECT_EQ(params.btr1, 3);
}

TEST_F(PagesTest, TheTabCloseButtonKeepsTheLastView)
{
    openSkornet();
    auto closeSelected = [&] {
        // Stands in for a click on the close button of a tab. The handler answers through the
        // event: a veto makes IsAllowed false and the tab has to stay.
        wxAuiNotebookEvent close(wxEVT_AUINOTEBOOK_PAGE_CLOSE, book()->GetId());
        close.SetSelection(book()->GetSelection());
        close.SetEventObject(book());
        book()->GetEventHandler()->ProcessEvent(close);
        return close.IsAllowed();
    };
    EXPECT_FALSE(closeSelected());
    EXPECT_EQ(labels(), (std::vector<std::string>{"View 1", "..."}));
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    // The last view before "..." goes: the selection moves back first.
    EXPECT_TRUE(closeSelected());
    EXPECT_EQ(book()->GetSelection(), 0);
}

TEST_F(PagesTest, AddViewIsConnectedOnlyWhileAChannelIsOpen)
{
    // Without a channel the command does nothing: the two pages are the first view and "...".
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    EXPECT_EQ(book()->GetPageCount(), 2u);
    openSkornet();
    // A second call with the same state must not connect the handler twice, or one command would
    // add two views and the count below would be 4.
    frame->changeMenubarState(true); // set again: still one view per command
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    EXPECT_EQ(book()->GetPageCount(), 3u);
    frame->closeEverything();
    suitetest::menu(frame, ID_MENU_ADD_VIEW);
    // Closing the channel leaves the views in place but disables the notebook, and the command is
    // without effect again.
    EXPECT_EQ(book()->GetPageCount(), 3u);
    EXPECT_FALSE(book()->IsEnabled());
}

TEST_F(PagesTest, AnUnreadableOrChannelLessProjectOpensNothing)
{
    // A marker in the tree. A failed load must leave it there, which is checked after each file
    // below.
    globalSerializer.store(".control.filterEnable", true);
    // A file that is no readable document loads nothing, and says so (not
    // that "all other settings" were loaded), by either way of loading.
    struct Unreadable {
        const char* name;
        // A std::string, because the binary case contains zero bytes: it is built with its length
        // of 18, where a plain C string would end at the first of them.
        std::string text;
        // Picks the way of loading: true for loadChosenProject, false for loadProjectFile.
        bool chosen;
    };
    const Unreadable unreadable[] = {
        {"broken.pxq", "<ostrevi2><display name=", false},
        {"truncated.pxq", "<ostrevi2 version=\"1.0\"><channel name=\"CHAN00\"", true},
        {"binary.pxq", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), true},
    };
    for (const Unreadable& u : unreadable) {
        SCOPED_TRACE(u.name);
        const std::string broken = tmpFile(u.name);
        suitetest::writeFile(broken, u.text);
        const std::string expected = "Error while loading settings from file '" + broken + "'.";
        const wxString path = wxString::FromUTF8(broken);
        wxTEST_DIALOG(u.chosen ? frame->loadChosenProject(path) : frame->loadProjectFile(path),
                      Message(wxID_OK, expected, "Error"));
        EXPECT_FALSE(frame->getChannel());
        // The tree keeps its content.
        bool kept = false;
        // The default is false, so true can come only from the value stored at the start of the
        // test.
        globalSerializer.restore(".control.filterEnable", &kept, false);
        EXPECT_TRUE(kept);
    }

    // Without a channel name the tree is loaded and nothing opened; an open
    // from the menu then applies its views.
    const std::string channelLess = tmpFile("nochannel.pxq");
    suitetest::writeFile(channelLess, "<ostrevi2 version=\"1.0\"><display name=\"Stored\" selected=\"0\"/></ostrevi2>");
    wxTEST_DIALOG(frame->loadProjectFile(wxString::FromUTF8(channelLess)),
                  Message::containing(wxID_OK, "Could not load the CAN channel settings from file '"));
    EXPECT_FALSE(frame->getChannel());
    // The channel is opened by hand this time. The display from the file is still in the tree, so
    // its title replaces the usual "View 1".
    openSkornet();
    EXPECT_EQ(labels(), (std::vector<std::string>{"Stored", "..."}));
}

} // namespace
