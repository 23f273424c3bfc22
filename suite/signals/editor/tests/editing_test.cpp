// Edits on the pages and in the grid: live names, spins, Enter, focus loss
// and drags; the checks of storing a page and their messages.
#include "suite/signals/editor/tests/editor_fixture.h"

#include <wx/spinctrl.h>

using namespace editortest;

namespace {
// The grid of the editor laid out at 450 x 180, so that cells are 50 x 20.
void gridAt450(Editor* e)
{
    e->m_SignalCtrl->SetSize(e->m_SignalCtrl->GetPosition().x, e->m_SignalCtrl->GetPosition().y, 450, 180);
    wxSizeEvent size(wxSize(450, 180));
    e->m_SignalCtrl->GetEventHandler()->ProcessEvent(size);
}
void mouse(SignalCtrl* grid, wxEventType type, int byte, int bit)
{
    wxMouseEvent e(type);
    e.SetPosition(wxPoint((8 - bit) * 50 + 25, byte * 20 + 10));
    e.SetEventObject(grid);
    grid->GetEventHandler()->ProcessEvent(e);
}
} // namespace

TEST_F(EditorTest, NamesShowInTheTreeAsTheyAreEdited)
{
    seedProject();
    open();
    select({"Engine"});
    editor->m_MsgNameText->SetValue("Motor");
    EXPECT_EQ(children(editor->rootItem())[0], "Motor");
    EXPECT_EQ(message("Engine")->getName(), "Engine"); // stored with the page
    select({"Body"});
    EXPECT_EQ(editor->messageEntries()[0]->message->getName(), "Motor");

    // A list renamed to a free name changes at once; to a taken name, the
    // field gets "_2" and the tree keeps the old name.
    select({"Body", "Mux A"});
    editor->m_ListNameText->ChangeValue("Front");
    wxFocusEvent lost(wxEVT_KILL_FOCUS, editor->m_ListNameText->GetId());
    editor->m_ListNameText->GetEventHandler()->ProcessEvent(lost);
    suitetest::pump();
    EXPECT_EQ(children(item({"Body"})), (std::vector<std::string>{"Front", "Mux B"}));
    boost::shared_ptr<SignalList> list;
    EXPECT_TRUE(message("Body")->getListByName("Front", &list));
    editor->m_ListNameText->ChangeValue("Mux B");
    wxTEST_DIALOG(
        {
            editor->m_ListNameText->GetEventHandler()->ProcessEvent(lost);
            suitetest::pump();
        },
        suitetest::Message(wxID_OK, "Error: List name 'Mux B' already exists. Added '_2' to chosen name.", "Error"));
    EXPECT_EQ(editor->m_ListNameText->GetValue(), "Mux B_2");
    EXPECT_EQ(children(item({"Body"})), (std::vector<std::string>{"Front", "Mux B"}));

    // A signal name confirmed with Enter is stored at once.
    select({"Motor", "Speed"});
    wxTEST_DIALOG(
        enter(editor->m_SignalNameText, "Temp"),
        suitetest::Message(wxID_OK, "Error: Signal name 'Temp' already exists. Added '_2' to chosen name.", "Error"));
    EXPECT_EQ(children(item({"Motor"})), (std::vector<std::string>{"Temp_2", "Temp"}));
    enter(editor->m_SignalNameText, "Rpm");
    EXPECT_EQ(children(item({"Motor"})), (std::vector<std::string>{"Rpm", "Temp"}));
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Rpm*", "Temp"}));
    EXPECT_TRUE(signal("Motor", "Rpm"));
    // Leaving the field stores it too, once the posted notice is handled.
    editor->m_SignalNameText->ChangeValue("Revs");
    wxFocusEvent left(wxEVT_KILL_FOCUS, editor->m_SignalNameText->GetId());
    editor->m_SignalNameText->GetEventHandler()->ProcessEvent(left);
    EXPECT_EQ(children(item({"Motor"})), (std::vector<std::string>{"Rpm", "Temp"}));
    suitetest::pump();
    EXPECT_EQ(children(item({"Motor"})), (std::vector<std::string>{"Revs", "Temp"}));
    EXPECT_TRUE(signal("Motor", "Revs"));
}

TEST_F(EditorTest, SpinsAndGridFollowEachOther)
{
    seedProject();
    open();
    select({"Engine", "Speed"});
    gridAt450(editor);
    // Start byte 2 with start bit 5 allows 11 bits; each change is stored at once.
    spin(editor->m_StartByteSpin, 2);
    spin(editor->m_StartBitSpin, 5);
    EXPECT_EQ(editor->m_LengthSpin->GetMax(), 11);
    spin(editor->m_LengthSpin, 20);
    EXPECT_EQ(editor->m_LengthSpin->GetValue(), 11);
    auto speed = signal("Engine", "Speed");
    EXPECT_EQ(speed->getStartByte(), 2u);
    EXPECT_EQ(speed->getStartBit(), 5u);
    EXPECT_EQ(speed->getLength(), 11u);
    EXPECT_EQ(speed->getMaxLimit(), 2047); // limits follow the width (fields disabled)
    EXPECT_EQ(editor->m_SignalCtrl->signals()[0]->position(), (signalgrid::Position{2, 5, 11, true}));

    // Back to one byte, then a drag in the grid moves the signal: spins and model follow.
    spin(editor->m_StartBitSpin, 0);
    spin(editor->m_StartByteSpin, 1);
    spin(editor->m_LengthSpin, 8);
    SignalCtrl* grid = editor->m_SignalCtrl;
    mouse(grid, wxEVT_LEFT_DOWN, 1, 3); // already highlighted: a move
    mouse(grid, wxEVT_MOTION, 4, 3); // three rows down
    mouse(grid, wxEVT_LEFT_UP, 4, 3);
    suitetest::pump();
    EXPECT_EQ(editor->m_StartByteSpin->GetValue(), 4);
    EXPECT_EQ(speed->getStartByte(), 4u);
    EXPECT_EQ(speed->getStartBit(), 0u);
    EXPECT_EQ(speed->getLength(), 8u);

    // A click on another entry selects its node, storing this one first.
    mouse(grid, wxEVT_LEFT_DOWN, 2, 4); // Temp
    mouse(grid, wxEVT_LEFT_UP, 2, 4);
    suitetest::pump();
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Temp");
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Speed", "Temp*"}));

    // The multiplexer's entry: a drag changes only the spins; the spins themselves write at once.
    select({"Body"});
    gridAt450(editor);
    auto body = message("Body");
    mouse(grid, wxEVT_LEFT_DOWN, 1, 3);
    mouse(grid, wxEVT_MOTION, 2, 3);
    mouse(grid, wxEVT_LEFT_UP, 2, 3);
    suitetest::pump();
    EXPECT_EQ(editor->m_MuxStartByteSpin->GetValue(), 2);
    EXPECT_EQ(body->getMuxByte(), 1);
    spin(editor->m_MuxStartByteSpin, 1);
    spin(editor->m_MuxStartBitSpin, 4);
    EXPECT_EQ(editor->m_MuxLengthSpin->GetMax(), 4);
    EXPECT_EQ(body->getMuxBit(), 4);
    EXPECT_EQ(body->getMuxLen(), 4);
    spin(editor->m_MuxStartBitSpin, 0);
    spin(editor->m_MuxLengthSpin, 8);

    // From a list's view a click selects the first signal of that name in
    // tree order; "Muxer" selects the message; from the message itself a
    // signal's entry selects nothing.
    select({"Body", "Mux B"});
    gridAt450(editor);
    mouse(grid, wxEVT_LEFT_DOWN, 3, 0);
    mouse(grid, wxEVT_LEFT_UP, 3, 0);
    suitetest::pump();
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Light");
    mouse(grid, wxEVT_LEFT_DOWN, 1, 0);
    mouse(grid, wxEVT_LEFT_UP, 1, 0);
    suitetest::pump();
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Body"}));
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Muxer*"}));
}

TEST_F(EditorTest, ComputedLimitsAndTheRangeCheck)
{
    open();
    tool(ID_ADD_MSG);
    tool(ID_ADD_SIGNAL);
    struct Row {
        const char* type;
        int length;
        const char *factor, *offset;
        const char *min, *max;
    };
    const Row rows[] = {
        {"Unsigned Integer", 8, "1", "0", "0", "255"},
        {"Integer", 8, "1", "0", "-128", "127"},
        {"Integer", 8, "0.5", "10", "-54", "73.5"},
        {"Unsigned Integer", 32, "1", "0", "0", "4294967295"},
        {"Integer", 32, "1", "0", "-2147483648", "2147483647"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " " + std::to_string(r.length));
        spin(editor->m_StartByteSpin, r.length > 8 ? 5 : 1);
        editor->m_DestTypeCombo->SetValue(r.type);
        editor->m_FactorText->ChangeValue(r.factor);
        editor->m_OffsetText->ChangeValue(r.offset);
        spin(editor->m_LengthSpin, r.length);
        EXPECT_EQ(editor->m_MinText->GetValue(), r.min);
        EXPECT_EQ(editor->m_MaxText->GetValue(), r.max);
    }
    // Letters in number fields: the warnings, in the order factor, offset, divisor.
    editor->m_FactorText->ChangeValue("abc");
    editor->m_OffsetText->ChangeValue("1x");
    editor->m_DivisorText->ChangeValue("0");
    wxTEST_DIALOG(
        spin(editor->m_LengthSpin, 8),
        suitetest::Message(wxID_OK, "Invalid format for multiplier value. Setting default value!", "Warning"),
        suitetest::Message(wxID_OK, "Invalid format for offset value. Setting default value!", "Warning"),
        suitetest::Message(wxID_OK, "Division by zero isn't defined. Changing divider value to '1.0'!", "Warning"));
    EXPECT_EQ(editor->m_FactorText->GetValue(), "1");
    EXPECT_EQ(editor->m_OffsetText->GetValue(), "0");
    EXPECT_EQ(editor->m_DivisorText->GetValue(), "1");

    // A generatable message: the limits are typed; 300 does not fit 8 bits.
    select({"Device 0"});
    editor->m_MsgRepetitionSpin->SetValue(100);
    editor->m_MsgGenerateToggle->SetValue(true);
    select({"Device 0", "Signal 0"});
    ASSERT_TRUE(editor->m_MaxText->IsEnabled());
    editor->m_DestTypeCombo->SetValue("Unsigned Integer");
    editor->m_MaxText->ChangeValue("300");
    wxTEST_DIALOG(
        select({"Device 0"}),
        suitetest::Message(wxID_OK, "Invalid signal range: \nrange maximum:\t255\ngiven maximum:\t300\n\n", "Warning"));
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Signal 0");
    boost::shared_ptr<Signal> s = signal("Device 0", "Signal 0");
    EXPECT_EQ(s->getMaxLimit(), 300); // written before the check
    // 32 bits hold 4294967295: shown as such.
    spin(editor->m_StartByteSpin, 5);
    spin(editor->m_LengthSpin, 32);
    editor->m_MaxText->ChangeValue("5e9");
    wxTEST_DIALOG(select({"Device 0"}),
                  suitetest::Message::containing(wxID_OK, "range maximum:\t4294967295\ngiven maximum:\t5000000000"));
    editor->m_MinText->ChangeValue("0");
    editor->m_MaxText->ChangeValue("x");
    editor->m_DefaultText->ChangeValue("-3");
    wxTEST_DIALOG(select({"Device 0"}),
                  suitetest::Message(wxID_OK, "Invalid format for maximal value. Setting default value!", "Warning"));
    EXPECT_EQ(s->getMaxLimit(), 255);
    EXPECT_EQ(s->getDefValue(), 0); // clamped into the limits
    EXPECT_EQ(editor->m_TreeCtrl->GetItemText(editor->m_TreeCtrl->GetSelection()), "Device 0");
}

TEST_F(EditorTest, StoringAPageChecksItsFields)
{
    seedProject();
    open();
    // An identifier that is no hex number keeps the stored message.
    select({"Engine"});
    editor->m_MsgIdText->ChangeValue("12G");
    wxTEST_DIALOG(
        select({"Body"}),
        suitetest::Message(wxID_OK, "Error: Message id '12G' is no valid hex value. Please enter a new.", "Error"));
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Engine"}));
    EXPECT_EQ(message("Engine")->getIdentifier(), 0x100u);
    editor->m_MsgIdText->ChangeValue("1FFFFFFE");
    // A generatable message with period 0: No keeps the user, Yes lets go for good.
    editor->m_MsgRepetitionSpin->SetValue(0);
    editor->m_MsgGenerateToggle->SetValue(true);
    const std::string question = "A generatable message with a repetition period of \"0\"\ncan only be triggered "
                                 "manually from layout controls. \n\nIs this really what you want to do?";
    wxTEST_DIALOG(select({"Body"}), suitetest::Message(wxID_NO, question, "Information"));
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Engine"}));
    EXPECT_EQ(message("Engine")->getIdentifier(), 0x1FFFFFFEu);
    wxTEST_DIALOG(select({"Body"}), suitetest::Message(wxID_YES, question, "Information"));
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Body"}));
    select({"Engine"});
    select({"Body"}); // not asked again
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Body"}));

    // Invalid multiplexer settings.
    editor->m_MuxStartByteSpin->SetValue(3);
    editor->m_MsgLengthSpin->SetValue(2);
    wxTEST_DIALOG(select({"Engine"}),
                  suitetest::Message(wxID_OK, "Error: Muxer values are invalid. \nPlease correct them.", "Error"));
    EXPECT_EQ(message("Body")->getLength(), 8);
    editor->m_MsgLengthSpin->SetValue(8);
    editor->m_MuxStartByteSpin->SetValue(1);

    // Multiplexer values: taken, out of range, and both a name clash and a value clash.
    select({"Body", "Mux A"});
    editor->m_MuxValueText->ChangeValue("1");
    wxTEST_DIALOG(select({"Engine"}),
                  suitetest::Message(wxID_OK, "Error: Multiplexer '00000001' already exists.", "Error"));
    EXPECT_EQ(editor->m_MuxValueText->GetValue(), "00000000");
    editor->m_MuxValueText->ChangeValue("100");
    wxTEST_DIALOG(select({"Engine"}),
                  suitetest::Message(wxID_OK, "Error: Multiplexer '00000100' is out of range.", "Error"));
    editor->m_MuxValueText->ChangeValue("FF");
    select({"Body", "Mux B"});
    boost::shared_ptr<SignalList> list;
    ASSERT_TRUE(message("Body")->getListByName("Mux A", &list));
    EXPECT_EQ(list->getMuxValue(), 0xFFu);
}

TEST_F(EditorTest, APlainMessageIsEditedWhateverItsListIsCalled)
{
    // An imported database may name list 0 of a plain message otherwise.
    auto m = Message::Create("Gear", 0x50, 8, 0, false);
    boost::shared_ptr<SignalList> list;
    m->getListByCount(0, &list);
    list->setName("Imported");
    list->newSignal("Pos", "", 1, 0, 4, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0)
        ->setLimits(0, 15);
    globalSerializer.store("signals.message[0]", *m);
    open();
    select({"Gear", "Pos"});
    EXPECT_EQ(gridNames(), (std::vector<std::string>{"Pos*"}));
    spin(editor->m_StartByteSpin, 2); // stored at once
    EXPECT_EQ(signal("Gear", "Pos")->getStartByte(), 2u);
    select({"Gear"}); // leaving the signal is allowed
    EXPECT_EQ(editor->m_TreeCtrl->GetSelection(), item({"Gear"}));
    select({"Gear", "Pos"});
    tool(ID_COPY); // the copy finds its source
    EXPECT_EQ(children(item({"Gear"})), (std::vector<std::string>{"Pos", "Pos_1"}));
    expectTreeMatchesModel();
}

TEST_F(EditorTest, TheDisplayModeRewritesTheNumberFields)
{
    seedProject();
    open();
    signal("Engine", "Speed")->setMultiplier(0.25);
    select({"Engine", "Speed"});
    EXPECT_EQ(editor->m_FactorText->GetValue(), "0.25");
    editor->GetMenuBar()->Check(ID_SCIENTIFIC, true);
    tool(ID_SCIENTIFIC);
    EXPECT_TRUE(editor->scientific());
    EXPECT_EQ(editor->m_FactorText->GetValue(), "2.50e-01");
    // 255 · 0.25: "%.*e" with the 15-digit precision would show 6.38e+01,
    // which reads back as another value; the field shows one that does not.
    EXPECT_EQ(editor->m_MaxText->GetValue(), "6.375e+01");
    EXPECT_EQ(signal("Engine", "Speed")->getMultiplier(), 0.25);
    editor->m_FactorText->ChangeValue("2.50");
    select({"Engine"});
    select({"Engine", "Speed"});
    EXPECT_EQ(signal("Engine", "Speed")->getMultiplier(), 2.5);
    // The mode is stored with the database.
    editor->m_TreeCtrl->SelectItem(editor->rootItem());
    suitetest::pump();
    suitetest::click(editor, ID_OK);
    bool fp = false;
    globalSerializer.restore("signaleditor.fpmode", &fp, false);
    EXPECT_TRUE(fp);
}
