// The property controls: what each shows of a stored value, what its text
// operations give, and what it writes back, over tables of texts.
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <wx/frame.h>
#include <wx/radiobut.h>

#include <climits>

#include "suite/signals/layouter/PropertyControls.h"

namespace layoutertest {
namespace {

// Gives each test its own frame and an empty store. Controls created with new are children of the
// frame and are deleted with it, which is why the tests don't delete them; the store is a member
// and outlives them.
class ControlsTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        suitetest::destroyNow(frame);
        suitetest::pump();
    }
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "controls");
    Serializer store{"store"};
};

// saved is the text expected in the store for the number fields; the colour and signal tests
// compare it with getCurrentValue instead.
struct TextCase {
    const char* text;
    std::string saved;
};

TEST_F(ControlsTest, IntegerSavesTheLeadingDecimalClampedTo32Bits)
{
    auto* field = new IntegerTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "n",
                                      nullptr, "");
    // Leading blanks and a sign are accepted and reading stops at the first character that is no
    // decimal digit, so 0x1F gives 0. The 30-digit case does not fit 64 bits either, so the clamp
    // must also hold when the conversion itself overflows.
    const std::vector<TextCase> cases = {
        {"12abc", "12"},
        {"-7", "-7"},
        {"", "0"},
        {"abc", "0"},
        {"  +42", "42"},
        {"0x1F", "0"},
        {"99999999999", std::to_string(INT_MAX)},
        {"-99999999999", std::to_string(INT_MIN)},
        {"123456789012345678901234567890", std::to_string(INT_MAX)},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        field->setNewValue(c.text);
        // The field keeps the text as it was set; it becomes a number only on saving.
        EXPECT_EQ(field->getCurrentValue(), c.text);
        field->saveValue(store, "n.value");
        std::string saved;
        // The fallback "?" tells a value that was not written from a saved 0.
        store.restore("n.value", &saved, "?");
        EXPECT_EQ(saved, c.saved);
    }
    store.store("m.value", -15);
    // This control lives on the stack. It is destroyed at the end of the test body and leaves its
    // parent then, before TearDown destroys the frame.
    IntegerTextCtrl loaded(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "m", &store,
                           "m.value");
    EXPECT_EQ(loaded.getCurrentValue(), "-15");
}

TEST_F(ControlsTest, DoubleShowsSixDecimalsAndSavesTheLeadingReal)
{
    store.store("d.value", 2.5);
    auto* field = new DoubleTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "d",
                                     &store, "d.value");
    EXPECT_EQ(field->getCurrentValue(), "2.500000");
    // The six decimals belong to the display only: 2.500000 is saved as 2.5. An exponent is read,
    // so -0.25e1 gives -2.5, but a comma ends the number and 3,5 gives 3.
    const std::vector<TextCase> cases = {
        {"2.500000", "2.5"}, {"2.5x", "2.5"}, {"  -0.25e1", "-2.5"}, {"", "0"}, {"x2", "0"}, {"3,5", "3"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        field->setNewValue(c.text);
        field->saveValue(store, "d.value");
        std::string saved;
        store.restore("d.value", &saved, "?");
        EXPECT_EQ(saved, c.saved);
    }
    EXPECT_EQ(propertytext::formatDouble(-1.0 / 3.0), "-0.333333");
}

TEST_F(ControlsTest, ColourReadsRgbHashAndNamesAndKeepsItsColourOtherwise)
{
    auto* picker = new ColorColourPickerCtrl(frame, wxID_ANY, *wxLIGHT_GREY, wxDefaultPosition, wxDefaultSize, 0,
                                             wxDefaultValidator, "c", &store, "c.value");
    // Nothing has been stored under c.value yet, so the picker stays at light grey.
    EXPECT_EQ(picker->getCurrentValue(), "rgb(192, 192, 192)") << "an empty stored text keeps the initial colour";
    // The order matters, since a refused text leaves the colour of the case before it: #12345
    // still shows 10, 11, 12 from #0a0B0c. Components are clamped to 0 to 255, so 300, -4, 17
    // becomes 255, 0, 17. The prefix is taken as rgb or RGB but not as Rgb, and a hash needs
    // exactly six hex digits.
    const std::vector<TextCase> cases = {
        {"RGB(255,0,0)", "rgb(255, 0, 0)"},   {"rgb( 1 , 2, 3)", "rgb(255, 0, 0)"},
        {"rgb(1, 2, 3)", "rgb(1, 2, 3)"},     {"rgb(300, -4, 17)", "rgb(255, 0, 17)"},
        {"#0a0B0c", "rgb(10, 11, 12)"},       {"#12345", "rgb(10, 11, 12)"},
        {"#1234567", "rgb(10, 11, 12)"},      {"#12345g", "rgb(10, 11, 12)"},
        {"AQUAMARINE", "rgb(112, 219, 147)"}, {"no such colour", "rgb(112, 219, 147)"},
        {"", "rgb(112, 219, 147)"},           {"Rgb(1,2,3)", "rgb(112, 219, 147)"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        picker->setNewValue(c.text);
        EXPECT_EQ(picker->getCurrentValue(), c.saved);
    }
    picker->saveValue(store, "c.value");
    std::string saved;
    store.restore("c.value", &saved, "");
    EXPECT_EQ(saved, "rgb(112, 219, 147)");
}

TEST_F(ControlsTest, SignalMatchesInAnyCaseAndKeepsItsSelectionOtherwise)
{
    wxArrayString choices;
    choices.Add("Engine:Speed");
    choices.Add("Body:Mux A:Door");
    store.store("s.value", "Empty:Empty");
    auto* combo = new SignalComboBox(frame, wxID_ANY, "Empty:Empty", wxDefaultPosition, wxDefaultSize, choices, 0x2030,
                                     wxDefaultValidator, "s", &store, "s.value");
    EXPECT_EQ(combo->getCurrentValue(), "") << "the placeholder selects nothing";
    // These cases also build on each other: a text that matches no choice leaves the previous
    // selection. A match gives the spelling of the choice, not that of the text.
    const std::vector<TextCase> cases = {
        {"body:mux a:DOOR", "Body:Mux A:Door"},
        {"Engine:Nothing", "Body:Mux A:Door"},
        {"", "Body:Mux A:Door"},
        {"ENGINE:speed", "Engine:Speed"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.text);
        combo->setNewValue(c.text);
        EXPECT_EQ(combo->getCurrentValue(), c.saved);
    }
    combo->saveValue(store, "s.value");
    std::string saved;
    store.restore("s.value", &saved, "");
    EXPECT_EQ(saved, "Engine:Speed");
}

TEST_F(ControlsTest, BooleanFileAndStringTexts)
{
    auto* box = new BooleanCheckBox(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "b",
                                    nullptr, "");
    box->setNewValue("true");
    EXPECT_EQ(box->getCurrentValue(), "true");
    // Only the exact text true ticks the box. Any other spelling clears it rather than keeping the
    // state, which shows here because the box was ticked before.
    box->setNewValue("True");
    EXPECT_EQ(box->getCurrentValue(), "false");
    box->setNewValue("true");
    box->saveValue(store, "b.value");
    std::string saved;
    store.restore("b.value", &saved, "");
    EXPECT_EQ(saved, "true");

    store.store("f.value", "/tmp/picture.png");
    // The path is shown as stored; the test does not create the file.
    auto* file = new FileSelectorCtrl(frame, wxID_ANY, "f", "", &store, "f.value");
    EXPECT_EQ(file->getCurrentValue(), "/tmp/picture.png");
    // savePropertiesPanel looks editors up by window name, so the control must carry the name it
    // was given.
    EXPECT_EQ(file->GetName(), "f");

    // The ampersand and the angle brackets are markup characters in XML and must reach the field
    // as plain text.
    store.store("t.value", "a & <b>");
    auto* text = new StringTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "t",
                                    &store, "t.value");
    EXPECT_EQ(text->getCurrentValue(), "a & <b>");
}

TEST_F(ControlsTest, PositionSelectsItsCellAndOutOfRangeKeepsTheTopLeft)
{
    struct Case {
        const char* stored;
        int shown;
    };
    // Valid values run from 0 to 8. Others show 6, the top left cell, so 9 and -1 both end there.
    for (const Case& c : std::vector<Case>{{"4", 4}, {"0", 0}, {"2", 2}, {"8", 8}, {"9", 6}, {"12", 6}, {"-1", 6}}) {
        SCOPED_TRACE(c.stored);
        store.store("p.value", std::string(c.stored));
        auto* position = new PositionCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "p", &store, "p.value");
        EXPECT_EQ(position->GetPosValue(), c.shown);
        position->saveValue(store, "p.value");
        // -100 is neither a cell nor one of the stored cases, so a missing or unreadable value
        // cannot pass for a result.
        int saved = -100;
        store.restore("p.value", &saved, -100);
        // Saving replaces an out-of-range value with the cell shown: a stored 12 becomes 6.
        EXPECT_EQ(saved, c.shown);
        position->Destroy();
    }
    // The centre is the fifth button created (row by row from the top left).
    auto* position = new PositionCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, "p", nullptr, "");
    position->SetPosValue(4);
    std::vector<wxRadioButton*> buttons;
    for (wxWindow* child : position->GetChildren())
        buttons.push_back(dynamic_cast<wxRadioButton*>(child));
    // Must stop the test on failure, because the lines below index the buttons.
    ASSERT_EQ(buttons.size(), 9u);
    EXPECT_TRUE(buttons[4]->GetValue());
    // The last button is the bottom right cell and stands for 2, so values don't follow the order
    // of creation. Setting it also clears the centre button of the same group, and GetPosValue has
    // to follow the buttons rather than the number set earlier.
    buttons[8]->SetValue(true);
    EXPECT_EQ(position->GetPosValue(), 2);
}

} // namespace
} // namespace layoutertest
