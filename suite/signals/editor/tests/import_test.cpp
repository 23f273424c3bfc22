// File > Import: the file dialog, the complaint and information boxes, the
// selection dialog's marks, the chosen messages entering the editor's tree,
// and an imported symbol file decoding frames of a node on the simulated bus.
#include "suite/signals/editor/tests/editor_fixture.h"

#include <canbus/bus.h>
#include "kvxlib.h"

#include <chrono>
#include <functional>
#include <thread>

#include <wx/uiaction.h>

#include <boost/make_shared.hpp>

#include "suite/signals/editor/ImportDialog.h"
#include "channel/Channel.h"
#include "signals/SignalManager.h"

using namespace editortest;

namespace {

// The selection dialog with its list in reach.
struct Selection : ImportDialog {
    using ImportDialog::m_DeselectAllButton;
    using ImportDialog::m_MessageList;
    using ImportDialog::m_SelectAllButton;
    // One list row as text: mark, name, identifier in hexadecimal and length. Marks are three
    // characters wide, " X " or three blanks.
    std::vector<std::string> row(long i) const
    {
        std::vector<std::string> cells;
        for (int c = 0; c < 4; ++c)
            cells.push_back(m_MessageList->GetItemText(i, c).utf8_string());
        return cells;
    }
    // Stands in for a double click on a row. The event is processed at once and not queued, so the
    // changed mark can be read as soon as this returns.
    void activate(long i)
    {
        // Identifier and sender are those of the list, so that handlers bound by identifier find
        // the event.
        wxListEvent e(wxEVT_LIST_ITEM_ACTIVATED, m_MessageList->GetId());
        e.SetEventObject(m_MessageList);
        e.m_itemIndex = i;
        m_MessageList->GetEventHandler()->ProcessEvent(e);
    }
    // Makes the highlight exactly the given rows: every row is cleared first, or rows from an
    // earlier call would stay highlighted and be marked along with the new ones.
    void highlight(std::initializer_list<long> rows)
    {
        for (long i = 0; i < m_MessageList->GetItemCount(); ++i)
            m_MessageList->SetItemState(i, 0, wxLIST_STATE_SELECTED);
        // The third argument is the mask of the state bits to change; the second holds their new
        // values.
        for (long i : rows)
            m_MessageList->SetItemState(i, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
};

Selection* selection(ImportDialog* d) { return static_cast<Selection*>(d); }

// Builds the expectation for the selection dialog. When the dialog comes up, its title and style
// are checked, then act works on it and its return value becomes the result of the modal call. The
// lambda holds act by value because it runs after this function has returned.
suitetest::Modal<ImportDialog> answer(std::function<int(Selection*)> act)
{
    return suitetest::Modal<ImportDialog>([act](ImportDialog* d) {
        EXPECT_EQ(d->GetTitle(), "Import messages");
        EXPECT_TRUE(d->HasFlag(wxSTAY_ON_TOP));
        return act(selection(d));
    });
}

// Fifteen lines with three messages. Motor has two bytes, rpm in the first and temp in the second;
// "0,5" uses the comma that is the default decimal separator. Engine has the name of a seeded
// message, which the tree test relies on.
const char* const kSym = "FormatVersion=5.0\n"
                         "{SEND}\n"
                         "[Motor]\n"
                         "ID=1ABh\n"
                         "Picture=AAAAAAAABBBBBBBB\n"
                         "A=rpm unsigned\n"
                         "B=temp signed /f:0,5 /o:10 /min:-100 /max:100\n"
                         "[Door]\n"
                         "ID=200h\n"
                         "Picture=CCCCCCCC\n"
                         "C=open\n"
                         "[Engine]\n"
                         "ID=100h\n"
                         "Picture=DDDDDDDDDDDDDDDD\n"
                         "D=speed\n";

// Names in the order of the editor's entries, for comparison with the order of the tree.
std::vector<std::string> messageNames(Editor* editor)
{
    std::vector<std::string> names;
    for (const auto& e : editor->messageEntries())
        names.push_back(e->message->getName());
    return names;
}

} // namespace

TEST_F(EditorTest, ImportDialogSetsTheMarks)
{
    open();
    // 0x1FFFFFFF is the largest 29-bit identifier and fills the eight digits of the column; 0x1AB
    // shows the padding with zeros.
    std::vector<boost::shared_ptr<Message>> messages = {Message::Create("A", 0x1AB, 8, 0, false),
                                                        Message::Create("B", 2, 3, 0, false),
                                                        Message::Create("C", 0x1FFFFFFF, 1, 0, false)};
    // The dialog is never shown here: marks and buttons are worked directly on its list, without a
    // modal loop.
    auto* d = selection(new ImportDialog(editor, wxID_ANY, "Import messages"));
    d->setMsgList(&messages);
    EXPECT_EQ(d->row(0), (std::vector<std::string>{" X ", "A", "000001AB", "8"}));
    EXPECT_EQ(d->row(2), (std::vector<std::string>{" X ", "C", "1FFFFFFF", "1"}));
    EXPECT_EQ(d->m_MessageList->GetColumnCount(), 4);

    // Activating a row toggles its mark: the first call clears it, the second sets it again.
    d->activate(1);
    EXPECT_EQ(d->row(1)[0], "   ");
    // The result keeps the order of the list. The elements compare as pointers, so the dialog has
    // to hand back the same message objects, not copies.
    EXPECT_EQ(d->getMsgList(), (std::vector<boost::shared_ptr<Message>>{messages[0], messages[2]}));
    d->activate(1);
    EXPECT_EQ(d->row(1)[0], " X ");

    // Highlighting alone changes no mark; Deselect and Select act on the highlighted rows.
    d->highlight({0, 2});
    EXPECT_EQ(d->getMsgList().size(), 3u);
    suitetest::click(d, ID_IMPORT_DESELECT);
    EXPECT_EQ(d->getMsgList(), (std::vector<boost::shared_ptr<Message>>{messages[1]}));
    // Only row 2 is highlighted now, so Select marks it again while row 0 stays without a mark.
    d->highlight({2});
    suitetest::click(d, ID_IMPORT_SELECT);
    EXPECT_EQ(d->getMsgList(), (std::vector<boost::shared_ptr<Message>>{messages[1], messages[2]}));
    suitetest::click(d, ID_IMPORT_DESELECT_ALL);
    EXPECT_TRUE(d->getMsgList().empty());
    suitetest::click(d, ID_IMPORT_SELECT_ALL);
    EXPECT_EQ(d->getMsgList(), messages);
    // wxWidgets windows are destroyed with Destroy() and not with delete, so that pending events
    // can still be handled.
    d->Destroy();
}

TEST_F(EditorTest, ImportedMessagesEnterTheTreeInOrder)
{
    seedProject();
    open();
    const std::string sym = dir.file("messages.sym");
    suitetest::writeFile(sym, std::string(kSym) + "X\n"); // one complaint, in line 16
    wxTEST_DIALOG(tool(ID_IMPORT), choose(sym),
                  suitetest::Message(
                      wxID_OK, "The following errors occured:\nIgnoring invalid command \"X\" in line 16.\n", "Error"),
                  answer([](Selection* d) {
                      EXPECT_EQ(d->m_MessageList->GetItemCount(), 3);
                      // The length comes from the picture: 16 characters are 16 bits, which is 2
                      // bytes.
                      EXPECT_EQ(d->row(0), (std::vector<std::string>{" X ", "Motor", "000001AB", "2"}));
                      d->activate(1); // Door stays out
                      return wxID_OK;
                  }));
    // An existing name is added once more, after the database's own messages.
    EXPECT_EQ(messageNames(editor), (std::vector<std::string>{"Engine", "Body", "Motor", "Engine"}));
    // The tree has to show the entries in the same order, including the second Engine.
    EXPECT_EQ(children(editor->rootItem()), messageNames(editor));
    EXPECT_EQ(children(item({"Motor"})), (std::vector<std::string>{"rpm", "temp"}));
    expectTreeMatchesModel();

    // Cancel, and OK with every row deselected, add nothing.
    wxTEST_DIALOG(tool(ID_IMPORT), choose(sym), suitetest::Message(wxID_OK),
                  answer([](Selection*) { return wxID_CANCEL; }));
    // The complaint box appears again on each import of this file, before the selection, and must
    // be expected each time.
    wxTEST_DIALOG(tool(ID_IMPORT), choose(sym), suitetest::Message(wxID_OK), answer([](Selection* d) {
                      suitetest::click(d, ID_IMPORT_DESELECT_ALL);
                      return wxID_OK;
                  }));
    // Still the four entries of the first import.
    EXPECT_EQ(editor->messageEntries().size(), 4u);
}

TEST_F(EditorTest, ImportWithoutMessagesSaysSo)
{
    open();
    // The extension is compared with its case, so ".SYM" finds no importer although the text in
    // the file is a valid symbol file.
    const std::string unsupported = dir.file("messages.SYM");
    // The extension is known here, but the file holds no document. It is read without a complaint
    // and yields no messages, which is answered with the information box.
    const std::string empty = dir.file("empty.pxq");
    suitetest::writeFile(unsupported, kSym);
    suitetest::writeFile(empty, "not a document");
    wxTEST_DIALOG(tool(ID_IMPORT), choose(unsupported),
                  suitetest::Message(wxID_OK, "Error, file type is not supported.", "Error"));
    wxTEST_DIALOG(tool(ID_IMPORT), choose(empty),
                  suitetest::Message(wxID_OK, "No messages to import available", "Info"));
    // Cancelling the file dialog ends the import: no second dialog is listed because none may
    // appear.
    wxTEST_DIALOG(tool(ID_IMPORT), suitetest::Modal<wxFileDialog>([](wxFileDialog*) { return wxID_CANCEL; }));
    EXPECT_TRUE(editor->messageEntries().empty());
}

TEST_F(EditorTest, ImportedSymbolFileDecodesFramesOfABusNode)
{
    open();
    const std::string sym = dir.file("bus.sym");
    suitetest::writeFile(sym, kSym);
    // No message box is listed between the two dialogs, since this text draws no complaint.
    wxTEST_DIALOG(tool(ID_IMPORT), choose(sym), answer([](Selection*) { return wxID_OK; }));
    // The selection returns to the root before Ok, as in the other tests that store a database.
    editor->m_TreeCtrl->SelectItem(editor->rootItem());
    suitetest::pump();
    suitetest::click(editor, ID_OK);
    ASSERT_EQ(recorder.events.size(), 1u);

    KVX_CAN_MSG frame{};
    // The identifier was written as 1ABh in the file. Motor is two bytes long, and so is the
    // frame.
    frame.id = 0x1AB;
    frame.length = 2;
    frame.msg[0] = 200;
    // 0x9C is 156, and 156 - 256 is -100. Factor 0.5 and offset 10 from the file make it -40.
    frame.msg[1] = 0x9C; // two's complement: -100 raw
    expectDecodedOnBus("Motor", frame);
}

// A real pointer click on the middle of a shown control, then pumps until
// done() holds.
static bool pointerClick(wxWindow* window, const std::function<bool()>& done)
{
    // The simulator moves the real pointer of the display, so the control has to be visible and
    // not covered by another window.
    wxUIActionSimulator pointer;
    const wxRect r = window->GetScreenRect();
    pointer.MouseMove(r.GetPosition() + wxPoint(r.GetWidth() / 2, r.GetHeight() / 2));
    // The move is handled before the button goes down, so that the click lands on the window now
    // under the pointer.
    suitetest::settle();
    pointer.MouseClick();
    // False means that done() did not hold within ten seconds.
    return suitetest::pumpUntil(done, std::chrono::seconds(10));
}

TEST_F(EditorTest, AFieldThatCrossesAByteIsImportedOnItsBits)
{
    // Brake on bit 0 of byte 4; Torque, 12 Intel bits from bit 1 of byte 4 to
    // bit 4 of byte 5 (picture character k is bit k % 8 of byte k / 8 + 1).
    std::string picture(64, '_');
    // Character 24 is bit 24 % 8 = 0 of byte 24 / 8 + 1 = 4.
    picture[24] = 'B';
    // Both ends are included: 25 to 36 are twelve characters, seven in byte 4 and five in byte 5.
    for (size_t k = 25; k <= 36; ++k)
        picture[k] = 'T';
    const std::string sym = dir.file("drive.sym");
    // 4095 is the largest value of twelve bits, so the limit leaves the whole range of Torque
    // open.
    suitetest::writeFile(sym, "FormatVersion=5.0\n{SEND}\n[Drive]\nID=120h\nPicture=" + picture +
                                  "\nB=Brake bit\nT=Torque unsigned /max:4095\n");
    open();
    editor->Show();
    suitetest::settle();
    wxTEST_DIALOG(tool(ID_IMPORT), choose(sym), answer([](Selection*) { return wxID_OK; }));
    select({"Drive", "Torque"});
    suitetest::settle();
    // An Intel start byte is the first byte plus the bytes its length needs, less one. Twelve bits
    // need two bytes, so from byte 4 this is 4 + 2 - 1 = 5. The start bit is that of the lowest
    // bit, bit 1 in byte 4.
    EXPECT_EQ(editor->m_StartByteSpin->GetValue(), 5);
    EXPECT_EQ(editor->m_StartBitSpin->GetValue(), 1);
    EXPECT_TRUE(editor->m_IntelRadio->GetValue());
    // The grid shows Torque on the cells the decoder reads: byte 4 bits 1-7
    // and byte 5 bits 0-4 (window (byte - 1) * 8 + 7 - bit).
    auto torque = [&]() -> const signal_def* {
        // The signal is looked up on each call and no pointer is kept, so the answer is right even
        // after the grid has been given new signals.
        for (const auto& s : editor->m_SignalCtrl->signals())
            if (s->name == "Torque")
                return s.get();
        return nullptr;
    };
    ASSERT_TRUE(torque());
    // By the formula, bit 1 of byte 4 is 3 * 8 + 7 - 1 = 30 and bit 7 is 24; bit 0 of byte 5 is 39
    // and bit 4 is 35. The cells are listed from the lowest bit upwards.
    EXPECT_EQ(signalgrid::cellsOf(torque()->position()),
              (std::vector<int>{30, 29, 28, 27, 26, 25, 24, 39, 38, 37, 36, 35}));
    suitetest::screenshot(editor, "import_crossing_field");
    // The byte order chosen by a click moves the field in the grid.
    EXPECT_TRUE(pointerClick(editor->m_MotorolaRadio, [&] { return !torque()->intel; }));
    // Intel has to be set again before Ok, because the value expected from the bus below is worked
    // out for that order.
    EXPECT_TRUE(pointerClick(editor->m_IntelRadio, [&] { return torque()->intel; }));

    // Ok takes the database: the two fields share no bit.
    editor->m_TreeCtrl->SelectItem(editor->rootItem());
    suitetest::pump();
    // The notice to the main window is the sign that Ok has accepted and stored the database.
    EXPECT_TRUE(pointerClick(editor->FindWindow(ID_OK), [&] { return recorder.events.size() == 1; }));

    // The simulated bus has to be there before the channels on it are opened.
    suitetest::BusFixture sim;
    auto listen = boost::make_shared<tarnix::channel::Channel>();
    auto node = boost::make_shared<tarnix::channel::Channel>();
    ASSERT_EQ(listen->open("CHAN00", 500, true), 0);
    ASSERT_EQ(node->open("CHAN01", 500, true), 0);
    // The manager decodes what the listening channel receives; the frame is sent by the second
    // channel, as if from another node.
    auto manager = tarnix::signals::SignalManager::Create(listen);
    // This reads the database that Ok has just put into the shared serializer, so the editor's
    // result is tested and not the importer's.
    manager->deserialize("signals", globalSerializer);
    listen->start();
    node->start();
    boost::shared_ptr<Signal> brake, value;
    // Signals are addressed as "message:signal", and the result 1 says that one was found.
    ASSERT_EQ(manager->getSignalByName("Drive:Brake", &brake), 1);
    ASSERT_EQ(manager->getSignalByName("Drive:Torque", &value), 1);
    KVX_CAN_MSG frame{};
    frame.id = 0x120;
    frame.length = 8;
    frame.msg[3] = 0x4B; // bits 1-7: 37; bit 0: the brake
    // Seven bits of Torque lie in byte 4, so the bits of byte 5 count from 2^7 upwards: 37 + 19 *
    // 128.
    frame.msg[4] = 0x13; // bits 0-4: 19
    ASSERT_EQ(node->queueMsg(frame, false, false, 0), 0);
    unsigned torqueValue = 0, brakeValue = 0;
    // The frame arrives some time after it was queued, so the values are polled. Torque is read
    // before Brake: once Torque is no longer zero, the Brake read after it comes from the same
    // frame.
    EXPECT_TRUE(suitetest::pumpUntil([&] {
        value->getValue(&torqueValue);
        brake->getValue(&brakeValue);
        return torqueValue != 0;
    }));
    EXPECT_EQ(torqueValue, 37u + 19u * 128u); // 2469
    EXPECT_EQ(brakeValue, 1u);
    // The manager gives up its signals while the channels are still running; they are stopped
    // afterwards.
    manager->clear();
    listen->stop();
    node->stop();
}

TEST_F(EditorTest, ImportScreenshotIsWritten)
{
    open();
    std::vector<boost::shared_ptr<Message>> messages = {Message::Create("Motor", 0x1AB, 3, 0, false),
                                                        Message::Create("Door", 0x200, 1, 0, false),
                                                        Message::CreateMuxed("Body", 0x300, 8, 0, 1, 8)};
    auto* d = selection(new ImportDialog(editor, wxID_ANY, "Import messages", wxDefaultPosition, wxDefaultSize,
                                         wxCAPTION | wxCLOSE_BOX | wxSTAY_ON_TOP));
    d->setMsgList(&messages);
    // One row loses its mark, so that the picture shows both states.
    d->activate(1);
    suitetest::screenshot(d, "import_dialog");
    d->Destroy();
}
