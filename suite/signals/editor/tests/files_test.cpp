// Open, Save and Save As through the file dialog, Ok with its checks and
// the notice to the main window, the discard question, and the database
// stored by Ok decoding frames of a node on the simulated bus.
#include "suite/signals/editor/tests/editor_fixture.h"

#include <canbus/bus.h>
#include "kvxlib.h"

#include <wx/filedlg.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include <boost/make_shared.hpp>

#include "channel/Channel.h"
#include "signals/SignalManager.h"

using namespace editortest;

namespace {

// Gives back what a shell command prints on its standard output, without trailing newlines and
// blanks. A command that cannot be started gives an empty string, and the exit status is dropped,
// so a failing command shows only through text that differs from the expected one.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        // fread returns 0 at the end of the output as well as on an error, and either ends the
        // loop. Exactly n bytes are appended, because the last block is usually short and the
        // buffer has no terminating zero.
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, n);
        pclose(p);
    }
    // xmllint ends its answer with a newline, and "2\n" would not equal the expected "2".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

} // namespace

// The database is saved, loaded over a changed tree, walked item by item in two number displays
// and saved under a second name. Equal files then show that neither loading nor showing an item
// alters a stored value.
TEST_F(EditorTest, SavedOpenedVisitedAndSavedAgainIsTheSameFile)
{
    seedProject();
    open();
    // Numbers that a 15-digit rendering would change: 1e-07 and a scientific display.
    // Generatable messages, so that the limits are the typed ones.
    message("Engine")->setGeneratable(true);
    message("Body")->setGenerateMode(tarnix::signals::GENERATE_ALL);
    for (const char* path : {"Mux A:Door", "Mux A:Window"})
        signal("Body", path)->setLimits(0, 15);
    auto speed = signal("Engine", "Speed");
    speed->setMultiplier(1e-07);
    // As a double this sum is 0.30000000000000004. With 15 digits it prints as 0.3, which reads
    // back as a different double, so rounding between the two saves changes the second file.
    speed->setOffset(0.1 + 0.2);
    // The maximum is raw 255 in physical units: 255 * 1e-07 plus the offset, about 0.3000255. The
    // minimum needs eight decimals or an exponent to be shown at all.
    speed->setLimits(-1.5e-07, 255 * 1e-07 + (0.1 + 0.2));
    speed->setDefValue(1.5e-07);
    const std::string first = dir.file("first.pxq"), second = dir.file("second.pxq");
    wxTEST_DIALOG(tool(ID_SAVE), choose(first)); // Save before any path is Save As
    EXPECT_EQ(editor->fileName(), first);
    ASSERT_TRUE(std::filesystem::exists(first));
    // The structure checks run only where xmllint is installed; elsewhere they are skipped and the
    // rest of the test still counts.
    if (!w32::testing::findProgram("xmllint").empty()) {
        // XPath positions start at 1. The three queries together fix the order, the editor's
        // settings before the database, and that a fresh file holds nothing else.
        EXPECT_EQ(run("xmllint --xpath 'name(/ostrevi2/*[1])' " + first), "signaleditor");
        EXPECT_EQ(run("xmllint --xpath 'name(/ostrevi2/*[2])' " + first), "signals");
        EXPECT_EQ(run("xmllint --xpath 'count(/ostrevi2/*)' " + first), "2");
    }

    // The extra message makes the tree differ from the file. Finding just Engine and Body after
    // Open shows that loading replaces the database and does not merge into it.
    tool(ID_ADD_MSG); // changed, then replaced by the file
    wxTEST_DIALOG(tool(ID_OPEN), choose(first));
    EXPECT_EQ(children(editor->rootItem()), (std::vector<std::string>{"Engine", "Body"}));
    for (auto scientific : {false, true}) {
        if (scientific) {
            // Check() only sets the mark and sends no event, so the command has to be sent as well
            // for the display to change.
            editor->GetMenuBar()->Check(ID_SCIENTIFIC, true);
            tool(ID_SCIENTIFIC);
        }
        for (const auto& path : std::vector<std::vector<std::string>>{{"Engine"},
                                                                      {"Engine", "Speed"},
                                                                      {"Engine", "Temp"},
                                                                      {"Body"},
                                                                      {"Body", "Mux A"},
                                                                      {"Body", "Mux A", "Door"},
                                                                      {"Body", "Mux A", "Window"},
                                                                      {"Body", "Mux B"},
                                                                      {"Body", "Mux B", "Light"}})
            select(path);
        // Going back to the root leaves the last signal too, so each item of the list has been
        // both entered and left in this display.
        editor->m_TreeCtrl->SelectItem(editor->rootItem());
        suitetest::pump();
    }
    // The fixed display is chosen again before the second save, so that both files are written
    // under the same display setting and can be compared whole.
    editor->GetMenuBar()->Check(ID_FIXED, true);
    tool(ID_FIXED);
    // An exact comparison on purpose: the factor must be the very same double, not one close to
    // it.
    EXPECT_EQ(signal("Engine", "Speed")->getMultiplier(), 1e-07);
    wxTEST_DIALOG(tool(ID_SAVE_AS), choose(second));
    EXPECT_EQ(suitetest::readFile(second), suitetest::readFile(first));
    tool(ID_SAVE); // to the path of Save As, without a dialog
    EXPECT_EQ(suitetest::readFile(second), suitetest::readFile(first));
}

// An Open that fails must leave both the file name and the tree as they were, and a Save As that
// fails must leave the name. Each failure is expected to show its own message box.
TEST_F(EditorTest, UnreadableFilesAndFailedWritesKeepTheDatabase)
{
    seedProject();
    open();
    const std::string good = dir.file("good.pxq");
    wxTEST_DIALOG(tool(ID_SAVE_AS), choose(good));
    const std::string bad = dir.file("bad.pxq");
    // Three ways to be unreadable: text that is no XML, elements that are never closed, and an
    // empty file. They share one path, which is written anew on each turn.
    for (const std::string text : {"this is no document", "<ostrevi2><signals>", ""}) {
        suitetest::writeFile(bad, text);
        // The dialogs are expected in the order listed: first the file dialog, then the complaint.
        wxTEST_DIALOG(tool(ID_OPEN), choose(bad), suitetest::Message::containing(wxID_OK, "cannot be read"));
        EXPECT_EQ(editor->fileName(), good);
        EXPECT_EQ(children(editor->rootItem()), (std::vector<std::string>{"Engine", "Body"}));
    }
    (void)bad;
    // A hostile document that parses: odd values are taken as they come, nothing breaks.
    const std::string odd = dir.file("odd.pxq");
    // The document is well-formed XML with values out of their ranges: an identifier that is no
    // number, a length of 200, a negative multiplexer value, a signal of no bits at byte 99, a
    // message without attributes and one with an empty name.
    suitetest::writeFile(odd,
                         "<?xml version=\"1.0\"?><ostrevi2 version=\"1.0\"><signals name=\"&lt;x&gt;\">"
                         "<message name=\"M\" identifier=\"zz\" length=\"200\" muxActive=\"true\" muxLen=\"300\">"
                         "<signalList name=\"L\" muxValue=\"-5\"><signal name=\"S\" startByte=\"99\" length=\"0\"/>"
                         "</signalList></message><message/><message name=\"\"/></signals></ostrevi2>");
    wxTEST_DIALOG(tool(ID_OPEN), choose(odd));
    EXPECT_EQ(editor->fileName(), odd);
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->rootItem()), "<x>");
    // Messages without a name count as well: "M", the one without attributes and the one with an
    // empty name make three.
    EXPECT_EQ(editor->messageEntries().size(), 3u);
    // Selecting an entry brings its odd values into the editor's controls, a step that loading
    // alone does not cover.
    for (const auto& e : editor->messageEntries()) {
        editor->m_TreeCtrl->SelectItem(e->treeItem);
        suitetest::pump();
    }
    // A write that fails is reported; the name stays.
    std::filesystem::create_directory(dir.file("folder"));
    // The chosen path is a directory, which cannot be opened as a file for writing, so the failure
    // does not depend on file permissions.
    wxTEST_DIALOG(tool(ID_SAVE_AS), choose(dir.file("folder")),
                  suitetest::Message::containing(wxID_OK, "cannot be written"));
    EXPECT_EQ(editor->fileName(), odd);
}

TEST_F(EditorTest, SaveOverAProjectReplacesOnlyTheDatabase)
{
    seedProject();
    open();
    const std::string project = dir.file("project.pxq");
    // The existing file holds two elements the editor does not own, mainwindow and signals_layout,
    // beside an older database with a single message.
    suitetest::writeFile(project,
                         "<?xml version=\"1.0\"?>\n<ostrevi2 version=\"1.0\"><mainwindow width=\"800\"/>"
                         "<signaleditor fpmode=\"true\"/><signals name=\"Old\"><message name=\"Old\"/></signals>"
                         "<signals_layout><row kind=\"meter\"/></signals_layout></ostrevi2>\n");
    wxTEST_DIALOG(tool(ID_SAVE_AS), choose(project));
    tarnix::serializer::Serializer back("ostrevi2");
    ASSERT_TRUE(back.load(project));
    EXPECT_EQ(back.count("signals_layout"), 1u);
    EXPECT_EQ(back.count("mainwindow"), 1u);
    // One signals element means the old one was replaced, not joined by a second. Two messages are
    // the seeded Engine and Body; a leftover "Old" would make three.
    EXPECT_EQ(back.count("signals"), 1u);
    EXPECT_EQ(back.count("signals.message"), 2u);
    // The variable and the default are both true, and so was the old file's value. False can
    // therefore come only from an editor section that was written anew.
    bool fp = true;
    back.restore("signaleditor.fpmode", &fp, true);
    EXPECT_FALSE(fp);
    std::string name;
    back.restore("signals.name", &name, "");
    EXPECT_EQ(name, "Car");
}

TEST_F(EditorTest, OkChecksTheMessagesThenStoresAndTellsTheMainWindow)
{
    seedProject();
    // Three messages named alike, and two with the same identifier and length.
    auto same = Message::Create("Engine", 0x100, 8, 0, false);
    globalSerializer.store("signals.message[2]", *same);
    same->setName("Engine");
    same->setIdentifier(0x300);
    globalSerializer.store("signals.message[3]", *same);
    open();
    // Three messages of one name form three pairs, hence three "Multiple definition" lines. Just
    // one of these pairs also shares identifier and length, which adds the single CAN-Frame line.
    // The text is compared whole, so the order of the complaints counts too.
    wxTEST_DIALOG(suitetest::click(editor, ID_OK),
                  suitetest::Message(wxID_OK,
                                     "Message validation failed:\n"
                                     "Multiple definition of message \"Engine\"\n"
                                     "Message \"Engine\" and message \"Engine\" define signals for the same CAN-Frame\n"
                                     "Multiple definition of message \"Engine\"\n"
                                     "Multiple definition of message \"Engine\"\n",
                                     "Error"));
    // A refused Ok must send no notice to the main window.
    EXPECT_TRUE(recorder.events.empty());
    // Rename the copies and change the second identifier's length: Ok passes.
    select({"Engine"});
    int i = 0;
    // The counter is raised before the name is built, so the third entry becomes "Other 3" and the
    // fourth "Other 4"; the first two keep their names.
    for (const auto& e : editor->messageEntries())
        if (i++ >= 2)
            e->message->setName("Other " + std::to_string(i));
    // This copy still has identifier 0x100. A length of 4 in place of 8 is enough to end the frame
    // conflict, since the check looks at identifier and length together.
    editor->messageEntries()[2]->message->setLength(4);
    editor->m_TreeCtrl->SelectItem(editor->rootItem());
    suitetest::pump();
    // ChangeValue sends no text event, so the name has to reach the database without one.
    editor->m_DbNameText->ChangeValue("Stored");
    suitetest::click(editor, ID_OK);
    suitetest::pump();
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].first, SIGNAL_OK_CLICKED);
    EXPECT_EQ(recorder.events[0].second, "");
    EXPECT_FALSE(editor->IsShown());
    // Ok writes to the shared serializer: two seeded messages and the two renamed copies.
    EXPECT_EQ(globalSerializer.count("signals.message"), 4u);
    std::string name;
    globalSerializer.restore("signals.name", &name, "");
    EXPECT_EQ(name, "Stored");
}

TEST_F(EditorTest, DiscardingAsksAndDestroysTheWindowAfterItsNotice)
{
    open();
    editor->Show();
    wxTEST_DIALOG(
        suitetest::click(editor, ID_CANCEL),
        suitetest::Message(wxID_NO, "Do you really want to discard any changes you've made?", "Discard changes?"));
    EXPECT_TRUE(editor->IsShown());
    EXPECT_TRUE(recorder.events.empty());
    bool destroyed = false;
    // Destroy events of child windows travel up to the frame as well, so the handler compares the
    // sender before it sets the flag. Skip() lets other handlers see the event too.
    editor->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& e) {
        if (e.GetEventObject() == editor)
            destroyed = true;
        e.Skip();
    });
    // This time the command comes from the menu, where the refused attempt above came from the
    // button; both have to ask the question.
    wxTEST_DIALOG(suitetest::menu(editor, ID_CANCEL), suitetest::Message(wxID_YES));
    // Destroying a top-level window is put off until the event loop is idle, so the test pumps
    // events until the window is really gone.
    EXPECT_TRUE(suitetest::pumpUntil([&] { return destroyed; }));
    ASSERT_EQ(recorder.events.size(), 1u);
    EXPECT_EQ(recorder.events[0].first, SIGNAL_FRAME_DESTROYED);
    // The window no longer exists; clearing the pointer keeps later code from using it.
    editor = nullptr;
}

TEST_F(EditorTest, StoredDatabaseDecodesFramesOfABusNode)
{
    open();
    // Intel unsigned, Motorola signed and scaled, a multiplexed list.
    tool(ID_ADD_MSG);
    // The field is read as hexadecimal: the frame below needs identifier 0x123 to match.
    enter(editor->m_MsgIdText, "123");
    tool(ID_ADD_SIGNAL); // Signal 0: byte 1, 8 bits, Intel
    editor->m_DestTypeCombo->SetValue("Unsigned Integer");
    enter(editor->m_SignalNameText, "rpm");
    // The message is selected again so that the second signal is added to it.
    select({"Device 0"});
    tool(ID_ADD_SIGNAL);
    editor->m_MotorolaRadio->SetValue(true);
    editor->m_SourceFormatCombo->SetValue("Two's complement");
    editor->m_DestTypeCombo->SetValue("Integer");
    editor->m_FactorText->ChangeValue("0.5");
    editor->m_OffsetText->ChangeValue("10");
    // For Motorola the start byte is the one with the lowest bits. Sixteen bits from byte 3
    // therefore take byte 2 as the high part.
    spin(editor->m_StartByteSpin, 3);
    spin(editor->m_LengthSpin, 16);
    enter(editor->m_SignalNameText, "temp");
    editor->m_TreeCtrl->SelectItem(editor->rootItem());
    suitetest::pump();
    suitetest::click(editor, ID_OK);
    ASSERT_EQ(recorder.events.size(), 1u);

    KVX_CAN_MSG frame{};
    frame.id = 0x123;
    frame.length = 8;
    // msg counts from 0 while the editor counts bytes from 1, so this is byte 1, the rpm signal.
    frame.msg[0] = 200;
    // Motorola, 16 bits from byte 3 bit 0: byte 2 holds the high part. -100 raw.
    frame.msg[1] = 0xFF;
    // Bytes 2 and 3 give 0xFF9C, which is 65436, or -100 in two's complement. With factor 0.5 and
    // offset 10 the physical value is -40.
    frame.msg[2] = 0x9C;
    // The import test uses the same helper, so both databases name their signals rpm and temp and
    // scale temp alike.
    expectDecodedOnBus("Device 0", frame);
}
