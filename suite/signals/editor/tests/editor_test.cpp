// The editor window on seeded projects: the tree, the pages, the grid and
// the tools per selection; adding, copying and removing; edits by typing,
// spins, Enter, focus loss and grid drags; storing and its checks.
#include "suite/signals/editor/tests/editor_fixture.h"

#include <wx/spinctrl.h>

using namespace editortest;

TEST_F(EditorTest, EmptyProjectGivesTheSampleDatabase)
{
    open();
    // Year, English month and day without a leading zero, as in "2011-Mar-5". The month name is
    // asked for in English because a formatted one would follow the locale.
    const std::string today =
        wxDateTime::Now().Format("%Y-").utf8_string() +
        std::string(
            wxDateTime::GetEnglishMonthName(wxDateTime::Now().GetMonth(), wxDateTime::Name_Abbr).utf8_string()) +
        "-" + std::to_string(wxDateTime::Now().GetDay());
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->rootItem()), "Sample");
    EXPECT_EQ(editor->defSettings().name, "Sample");
    EXPECT_EQ(editor->defSettings().date, today);
    EXPECT_EQ(editor->m_DateText->GetValue(), today);
    EXPECT_EQ(editor->defSettings().company, "");
    EXPECT_FALSE(editor->scientific());
    EXPECT_TRUE(editor->GetMenuBar()->IsChecked(ID_FIXED));
    EXPECT_TRUE(editor->messageEntries().empty());
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), editor->rootItem());
    EXPECT_EQ(editor->m_SettingsBook->GetSelection(), 0);
    // With the root selected there is no message to add a list or signal to, and nothing to remove
    // or copy.
    for (int id : {ID_ADD_LIST, ID_ADD_SIGNAL, ID_REMOVE, ID_COPY})
        EXPECT_FALSE(editor->m_ToolBar->GetToolEnabled(id)) << id;
    EXPECT_TRUE(editor->m_ToolBar->GetToolEnabled(ID_ADD_MSG));
    // Reading made the missing parents in the project tree.
    EXPECT_EQ(globalSerializer.count("signaleditor"), 1u);
    EXPECT_EQ(globalSerializer.count("signals"), 1u);
    EXPECT_EQ(editor->iconProvider().getImageList(), editor->m_TreeCtrl->GetImageList());
    EXPECT_EQ(editor->GetTitle(), "Signal Editing");
}

TEST_F(EditorTest, SelectionDecidesPageToolsAndGrid)
{
    seedProject();
    open();
    EXPECT_EQ(children(editor->rootItem()), (std::vector<std::string>{"Engine", "Body"}));
    EXPECT_EQ(children(item({"Engine"})), (std::vector<std::string>{"Speed", "Temp"}));
    EXPECT_EQ(children(item({"Body"})), (std::vector<std::string>{"Mux A", "Mux B"}));
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->rootItem()), "Car");
    EXPECT_EQ(editor->m_TreeCtrl->GetItemImage(item({"Body"})), 2);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemImage(item({"Body", "Mux A"})), 3);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemImage(item({"Engine", "Speed"})), 4);
    expectTreeMatchesModel();

    // What one selection must give: the page of the settings book, the state of the tools, with
    // one flag for remove and copy together, and the grid's entries, where a star marks the
    // highlighted ones.
    struct Row {
        std::vector<std::string> path;
        int page;
        bool addList, addSignal, removeCopy;
        std::vector<std::string> grid;
    };
    // A plain message takes signals but no lists, and a multiplexed one takes lists but no signals
    // directly. On a list or a signal inside it both tools are on, and the grid shows only that
    // list's signals beside the multiplexer.
    const Row rows[] = {
        {{"Engine"}, 1, false, true, true, {"Speed", "Temp"}},
        {{"Body"}, 1, true, false, true, {"Muxer*"}},
        {{"Body", "Mux A"}, 2, true, true, true, {"Muxer", "Door", "Window"}},
        {{"Engine", "Temp"}, 3, false, true, true, {"Speed", "Temp*"}},
        {{"Body", "Mux B", "Light"}, 3, true, true, true, {"Muxer", "Light*"}},
        {{}, 0, false, false, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.path.empty() ? std::string("root") : r.path.back());
        if (r.path.empty())
            editor->m_TreeCtrl->SelectItem(editor->rootItem());
        else
            select(r.path);
        suitetest::pump();
        EXPECT_EQ(editor->m_SettingsBook->GetSelection(), r.page);
        EXPECT_EQ(editor->m_ToolBar->GetToolEnabled(ID_ADD_LIST), r.addList);
        EXPECT_EQ(editor->m_ToolBar->GetToolEnabled(ID_ADD_SIGNAL), r.addSignal);
        EXPECT_EQ(editor->m_ToolBar->GetToolEnabled(ID_REMOVE), r.removeCopy);
        EXPECT_EQ(editor->m_ToolBar->GetToolEnabled(ID_COPY), r.removeCopy);
        EXPECT_EQ(gridNames(), r.grid);
    }
    // The grid's colours count from its clearing: Muxer first, signals by position.
    select({"Body", "Mux A"});
    EXPECT_EQ(editor->m_SignalCtrl->signals()[0]->colour, wxColour(112, 219, 147));
    EXPECT_EQ(editor->m_SignalCtrl->signals()[1]->colour, wxColour(0, 0, 255));
    EXPECT_EQ(editor->m_ListNameText->GetValue(), "Mux A");
    // Multiplexer values and identifiers are shown as eight hex digits, so 0x100 below reads
    // "00000100".
    EXPECT_EQ(editor->m_MuxValueText->GetValue(), "00000000");
    EXPECT_FALSE(editor->m_ListGenerateToggle->IsEnabled()); // generate mode 0
    select({"Engine"});
    EXPECT_EQ(editor->m_MsgIdText->GetValue(), "00000100");
    EXPECT_EQ(editor->m_MsgRepetitionSpin->GetValue(), 100);
    EXPECT_TRUE(editor->m_MsgRepetitionPanel->IsShown());
    EXPECT_FALSE(editor->m_MsgMuxerPanel->IsShown());
    select({"Engine", "Speed"});
    EXPECT_EQ(editor->m_SignalNameText->GetValue(), "Speed");
    EXPECT_EQ(editor->m_UnitText->GetValue(), "km/h");
    EXPECT_EQ(editor->m_DestTypeCombo->GetValue(), "Unsigned Integer");
    EXPECT_TRUE(editor->m_IntelRadio->GetValue());
    EXPECT_TRUE(editor->m_DecimalRadio->GetValue());
    EXPECT_EQ(editor->m_FactorText->GetValue(), "1");
    // Eight unsigned bits with factor 1 and offset 0 reach 2^8 - 1 = 255.
    EXPECT_EQ(editor->m_MaxText->GetValue(), "255");
    EXPECT_FALSE(editor->m_MinText->IsEnabled()); // the message is not generatable
}

TEST_F(EditorTest, AddCopyAndRemoveByTheTools)
{
    open();
    tool(ID_ADD_MSG);
    tool(ID_ADD_MSG);
    EXPECT_EQ(children(editor->rootItem()), (std::vector<std::string>{"Device 0", "Device 1"}));
    select({"Device 0"});
    tool(ID_REMOVE);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Device 1");
    tool(ID_ADD_MSG); // the counter is 1 again
    // The number in a new name is the count of messages, not a search for a free name, so two
    // messages now share a label. Their nodes are therefore reached through messageEntries()
    // below, as a label no longer tells them apart.
    EXPECT_EQ(children(editor->rootItem()), (std::vector<std::string>{"Device 1", "Device 1"}));
    expectTreeMatchesModel();

    // Signals of a plain message, each moved to a byte of its own as it comes.
    editor->m_TreeCtrl->SelectItem(editor->messageEntries()[0]->treeItem);
    suitetest::pump();
    // A new signal starts on byte 1, and adding the next one leaves its page. Each must have moved
    // by then, or the overlap would stop the selection; the four end up on bytes 1 to 4.
    for (int i = 0; i < 4; ++i) {
        tool(ID_ADD_SIGNAL);
        spin(editor->m_StartByteSpin, i + 1);
    }
    const wxTreeItemId device = editor->messageEntries()[0]->treeItem;
    EXPECT_EQ(children(device), (std::vector<std::string>{"Signal 0", "Signal 1", "Signal 2", "Signal 3"}));
    tool(ID_REMOVE); // asks nothing; the previous sibling is selected
    EXPECT_EQ(children(device), (std::vector<std::string>{"Signal 0", "Signal 1", "Signal 2"}));
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Signal 2");
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Signal 0", "Signal 1", "Signal 2*"}));
    tool(ID_ADD_SIGNAL); // numbers are never reused
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Signal 4");
    boost::shared_ptr<Signal> added;
    ASSERT_TRUE(editor->messageEntries()[0]->message->getSignalByName("Signal 4", &added));
    EXPECT_EQ(added->getStartByte(), 1u); // on the first byte, whatever lies there
    EXPECT_EQ(added->getLength(), 8u);
    EXPECT_EQ(added->getType(), Signal::TYPE_INT);
    EXPECT_EQ(added->getMaxLimit(), 255);

    // Leaving overlapping signals is refused with the grid's report.
    wxTEST_DIALOG(tool(ID_ADD_MUX_MSG), suitetest::Modal<wxMessageDialog>([](wxMessageDialog* d) {
                      EXPECT_EQ(d->GetTitle(), "Error!");
                      EXPECT_EQ(d->GetMessage(), "The following errors has to be resolved: \n"
                                                 "-> Signal 0 overlaps Signal 4\n");
                      return wxID_OK;
                  }));
    // Only the change of selection was refused: the multiplexed message has been added all the
    // same and is found as "Device 2" below.
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Signal 4");
    // Byte 4 has been free since Signal 3 was removed, so the move ends the overlap with Signal 0
    // and the page can be left.
    spin(editor->m_StartByteSpin, 4);
    select({"Device 2"});
    auto mux = editor->messageEntries().back()->message;
    ASSERT_TRUE(mux->isMuxActive());
    const wxTreeItemId muxNode = editor->messageEntries().back()->treeItem;

    // Multiplexers: Muxer 0, 1, 2 with the values 0, 1, 2; 2 becomes 3 on
    // its page, and the next one takes the free value 2.
    for (int i = 0; i < 3; ++i)
        tool(ID_ADD_LIST);
    EXPECT_EQ(children(muxNode), (std::vector<std::string>{"Muxer 0", "Muxer 1", "Muxer 2"}));
    // Muxer 2, added last, is still selected. ChangeValue only fills the field; leaving the page
    // with the next selection stores the value.
    editor->m_MuxValueText->ChangeValue("00000003");
    select({"Device 2", "Muxer 0"});
    tool(ID_ADD_LIST);
    boost::shared_ptr<SignalList> list;
    for (auto [name, value] : {std::pair{"Muxer 0", 0u}, {"Muxer 1", 1u}, {"Muxer 2", 3u}, {"Muxer 3", 2u}}) {
        ASSERT_TRUE(mux->getListByName(name, &list)) << name;
        EXPECT_EQ(list->getMuxValue(), value) << name;
    }
    // A signal in Muxer 0 (moved off the multiplexer's byte), then copies.
    select({"Device 2", "Muxer 0"});
    tool(ID_ADD_SIGNAL);
    spin(editor->m_StartByteSpin, 2);
    // Adding the signal selected it, so the list has to be selected again for the copy to take the
    // whole list.
    select({"Device 2", "Muxer 0"});
    tool(ID_COPY);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Muxer 0_4");
    ASSERT_TRUE(mux->getListByName("Muxer 0_4", &list));
    // The values 0 to 3 are taken by the four lists, which leaves 4 as the next free one.
    EXPECT_EQ(list->getMuxValue(), 4u);
    ASSERT_EQ(list->getSignalCount(), 1u);
    boost::shared_ptr<Signal> copied;
    ASSERT_TRUE(list->getSignalByCount(0, &copied));
    // The signals are copied along with the list. The copy gets a name of its own but stays on
    // byte 2, which is no clash because the two lists have different multiplexer values.
    EXPECT_EQ(copied->getName(), "Signal 0_1");
    EXPECT_EQ(copied->getStartByte(), 2u);
    select({"Device 2"});
    tool(ID_COPY);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Device 2_3");
    auto copy = editor->messageEntries().back()->message;
    // Must hold before the loop below means anything: an empty copy would pass it without a single
    // check.
    ASSERT_EQ(copy->getListCount(), mux->getListCount());
    std::vector<boost::shared_ptr<SignalList>> lists;
    copy->getLists(&lists);
    // The source lists hold 0, 1, 3, 2, 4 in this order; the copy does not take these over but
    // counts 0, 1, 2, 3, 4.
    for (size_t i = 0; i < lists.size(); ++i)
        EXPECT_EQ(lists[i]->getMuxValue(), i); // fresh values in list order
    EXPECT_EQ(copy->getGenerateMode(), tarnix::signals::GENERATE_NOTHING);
    EXPECT_EQ(copy->getMuxLen(), 8);
    // The two named "Device 1", "Device 2" and its copy.
    EXPECT_EQ(editor->messageCount(), 4);
    expectTreeMatchesModel();

    // Removing a list and the only message of a database.
    select({"Device 2", "Muxer 3"});
    // Muxer 3 has a neighbour on each side, Muxer 2 and Muxer 0_4, and the one after it is
    // selected. Signal 3 above was the last of its message, so there the selection went back to
    // the one before.
    tool(ID_REMOVE);
    EXPECT_FALSE(mux->getListByName("Muxer 3", &list));
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Muxer 0_4"); // the next sibling
    expectTreeMatchesModel();
}

TEST_F(EditorTest, MultiplexerValuesRunOut)
{
    open();
    tool(ID_ADD_MUX_MSG);
    // One bit leaves only the values 0 and 1, so two lists use up the range and the third is
    // refused.
    spin(editor->m_MuxLengthSpin, 1);
    EXPECT_EQ(editor->messageEntries()[0]->message->getMuxLen(), 1); // written at once
    tool(ID_ADD_LIST);
    tool(ID_ADD_LIST);
    wxTEST_DIALOG(
        tool(ID_ADD_LIST),
        suitetest::Message(
            wxID_OK, "Error, no more multiplexer values supported. Increase the multiplexer range first.", "Error"));
    EXPECT_EQ(editor->messageEntries()[0]->message->getListCount(), 2u);
    // The second list is still selected, and its copy would need a value of its own too, so it
    // fails for the same reason with a slightly different text.
    wxTEST_DIALOG(tool(ID_COPY),
                  suitetest::Message(
                      wxID_OK, "Error, no more multiplexer values supported. Increase the multiplexer range", "Error"));
    EXPECT_EQ(editor->messageEntries()[0]->message->getListCount(), 2u);
    // A refused add or copy must leave nothing half done, neither a list without a node nor a node
    // without a list.
    expectTreeMatchesModel();
}

TEST_F(EditorTest, WithoutMenusTheModeIsStillRead)
{
    // Stored before the window is built, because the mode is read while it opens.
    globalSerializer.store("signaleditor.fpmode", true);
    // Built here and not by open(), which asks for the menus. Keeping it in the fixture's pointer
    // lets TearDown destroy it.
    editor = new Editor(nullptr, &recorder, false);
    suitetest::pump();
    EXPECT_TRUE(editor->scientific()); // read before the menus went
    // The menu bar itself remains and is merely empty. The check is fatal because the next line
    // goes through the pointer.
    ASSERT_NE(editor->GetMenuBar(), nullptr);
    EXPECT_EQ(editor->GetMenuBar()->GetMenuCount(), 0u);
    // Ok with the root selected and no message: stored and posted all the same.
    suitetest::click(editor, ID_OK);
    // The recorder also notes the notice that the window was destroyed, so a count of one shows
    // that only Ok has been reported so far. The check is fatal since the next line reads the
    // first entry.
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].first, SIGNAL_OK_CLICKED);
    EXPECT_EQ(globalSerializer.count("signals.message"), 0u);
}
