// The message view: font trial and line positions as pure functions, then a
// view in a window fed directly as the channel threads feed it (filter,
// names, display kinds, history, copy, project keys).
#include "suite/views/ViewMsgListCtrl.h"
#include "suite/kit/testing/suite_testing.h"

#include "conditions/Conditions.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/sizer.h>

#include <cstring>
#include <functional>
#include <tuple>
#include <memory>

using tarnix::conditions::CanIdCondition;

namespace {

// The outer length is the fixed size of a CAN message; the length argument goes only into the CAN
// message inside the payload. Value initialisation leaves the data bytes and the nanoseconds zero,
// so frames differ only in what the arguments set.
KVX_MSG frame(unsigned type, unsigned id, unsigned char length = 1, unsigned sec = 0)
{
    KVX_MSG m{};
    m.type = static_cast<unsigned char>(type);
    m.length = KVX_CAN_MSG_SIZE;
    m.ts_sec = sec;
    auto* f = reinterpret_cast<KVX_CAN_MSG*>(m.payload);
    f->id = id;
    f->length = length;
    return m;
}

// Only 0x100 has a name; any other identifier gets an empty one, so a line with "EngineData" in it
// proves that the lookup ran for that frame.
struct Names : ViewHost {
    std::string symbolName(unsigned int identifier, unsigned char) override
    {
        return identifier == 0x100 ? "EngineData" : "";
    }
};

// Gives each test a window and a view of its own. The window is the view's parent and destroys it
// along with itself, so a test must not delete `view`.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window = new wxFrame(nullptr, wxID_ANY, "view", wxDefaultPosition, wxSize(820, 420));
        view = new ViewMsgListCtrl(window);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        // Proportion 1 with wxEXPAND lets the view fill the window's client area, so the view's
        // client size, from which tests work out how many rows fit, follows the size of the
        // window.
        sizer->Add(view, 1, wxEXPAND);
        window->SetSizer(sizer);
        window->Show();
        window->Layout();
        suitetest::settle();
    }
    void TearDown() override { suitetest::destroyNow(window); }
    // Refresh only marks the view as due for drawing and Update asks for the paint at once. Tests
    // call this before they read lastPainted(), which otherwise still holds the lines of an
    // earlier paint.
    void paint()
    {
        view->Refresh(false);
        view->Update();
        suitetest::settle();
    }
    wxFrame* window = nullptr;
    ViewMsgListCtrl* view = nullptr;
};

// Reads from index 0 until getElement returns false, so the loop ends only because the store
// refuses the first index past its last line. In the list store index 0 is the oldest line.
std::vector<std::string> lines(IMessageBufferModel* store)
{
    std::vector<std::string> out;
    wxString text;
    for (int i = 0; store->getElement(i, text); ++i)
        out.push_back(text.utf8_string());
    return out;
}

} // namespace

TEST(ViewGeometry, FontTrialAndSample)
{
    EXPECT_EQ(viewgeometry::sampleText(97).length(), 97u);
    EXPECT_EQ(viewgeometry::sampleText(150).length(), 100u);
    EXPECT_TRUE(viewgeometry::sampleText(12) == "123456789012");
    // A text measurer of 8 pixels per point per 10 characters.
    auto measure = [](int points, const wxString& text) {
        // Multiplying before dividing keeps the whole-number result exact: 100 characters at 11
        // points give 100 x 11 x 8 / 10 = 880.
        return wxSize(static_cast<int>(text.length()) * points * 8 / 10, points + 3);
    };
    const wxString sample = viewgeometry::sampleText(100); // 80 px per point
    struct Case {
        int width;
        int size;
    };
    // A size still fits when its text is exactly as wide as the window. At 800 the 10 point text
    // (800) fits and 11 points (880) does not, giving 10; at 1039 the 13 point text (1040) is one
    // pixel too wide, giving 12, and at 1040 it fits. 700 and 5000 reach the lower and upper ends,
    // 9 and 13.
    for (const Case& c : {Case{700, 9}, Case{800, 10}, Case{880, 11}, Case{1039, 12}, Case{1040, 13}, Case{5000, 13}})
        EXPECT_EQ(viewgeometry::fontSize(c.width, sample, measure), c.size) << c.width;
}

TEST(ViewGeometry, LiveLinePositions)
{
    // 3 lines in a view for 20: the newest at 3 x 15 - 13, the oldest at 15 - 13.
    EXPECT_EQ(viewgeometry::liveLineY(0, 3, 3, 20, 15, 300), 32);
    // The index counts back from the newest line, so 2 is the oldest of three and stands in the
    // top row.
    EXPECT_EQ(viewgeometry::liveLineY(2, 3, 3, 20, 15, 300), 2);
    // More than fit: the newest 25 pixels above the bottom edge.
    EXPECT_EQ(viewgeometry::liveLineY(0, 20, 40, 20, 15, 300), 275);
    // Each older line is one text height further up: 275 - 15 = 260.
    EXPECT_EQ(viewgeometry::liveLineY(1, 20, 40, 20, 15, 300), 260);
    // The first history row is at (0 + 1) x 15 - 13 = 2, the same place as the top line of a live
    // list that is not yet full.
    EXPECT_EQ(viewgeometry::historyLineY(0, 15), 2);
}

TEST(ViewGeometry, TextBlocksJoinPlainLinesOnePitchApart)
{
    using Lines = std::vector<std::pair<int, wxString>>;
    struct Case {
        const char* what;
        Lines lines;
        std::vector<std::tuple<int, int, wxString>> blocks; // y, lines, text
    };
    const wxString umlaut = wxString::FromUTF8("b\xC3\xBC");
    // The lines are 10 apart because the loop below passes a pitch of 10. Blocks are expected from
    // the top down whatever the order of the input: lines at 30, 20 and 10 become one block at y
    // 10 with the text of the lowest y first.
    const std::vector<Case> cases = {
        {"newest first, as the live list", {{30, "c"}, {20, "b"}, {10, "a"}}, {{10, 3, "a\nb\nc"}}},
        {"a gap ends a block", {{10, "a"}, {20, "b"}, {40, "d"}}, {{10, 2, "a\nb"}, {40, 1, "d"}}},
        {"empty lines are left out and split", {{10, "a"}, {20, ""}, {30, "c"}}, {{10, 1, "a"}, {30, 1, "c"}}},
        {"a non-ASCII line stands alone",
         {{10, "a"}, {20, umlaut}, {30, "c"}, {40, "d"}},
         {{10, 1, "a"}, {20, 1, umlaut}, {30, 2, "c\nd"}}},
        {"a line with a newline or tab stands alone",
         {{10, "a\nz"}, {20, "b"}, {30, "c\td"}},
         {{10, 1, "a\nz"}, {20, 1, "b"}, {30, 1, "c\td"}}},
        {"at most eight lines a block",
         {{10, "a"}, {20, "b"}, {30, "c"}, {40, "d"}, {50, "e"}, {60, "f"}, {70, "g"}, {80, "h"}, {90, "i"}},
         {{10, 8, "a\nb\nc\nd\ne\nf\ng\nh"}, {90, 1, "i"}}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        const auto blocks = viewgeometry::textBlocks(c.lines, 10);
        // Has to stop the test on a mismatch, since the loop indexes both lists by the same k.
        ASSERT_EQ(blocks.size(), c.blocks.size()) << c.what;
        for (size_t k = 0; k < blocks.size(); ++k) {
            EXPECT_EQ(blocks[k].y, std::get<0>(c.blocks[k])) << c.what;
            EXPECT_EQ(blocks[k].lines, std::get<1>(c.blocks[k])) << c.what;
            EXPECT_TRUE(blocks[k].text == std::get<2>(c.blocks[k])) << c.what << ": " << blocks[k].text;
        }
    }
}

// The view's picture (its plain lines put together from glyph cells, the
// others laid out in blocks) against the same lines drawn one text at a time
// at their own y (how the view drew them before):
// every pixel the same, in the live list, the object view and the history,
// with names beside the lines, one of them not ASCII and one with a character
// whose ink leaves its cell.
TEST_F(ViewTest, LinesInBlocksDrawTheSamePixelsAsLineByLine)
{
    struct AllNames : ViewHost {
        std::string symbolName(unsigned int identifier, unsigned char) override
        {
            // Must come before the test for multiples of three: 0x105 is 261, which is divisible
            // by 3 and would otherwise get the plain name.
            if (identifier == 0x105)
                return "Drehzahl\xC3\xBC\xE6\x97\xA5";
            if (identifier == 0x104)
                return "Engine_Load"; // the underscore reaches into the next cell
            // Among the identifiers used, 0x100 to 0x108, this names 0x102 (258) and 0x108 (264);
            // the rest stay without a name, so lines with and without one are both compared.
            return identifier % 3 == 0 ? "EngineSpeed" : "";
        }
    } names;
    view->setMainFrame(&names);
    for (unsigned i = 0; i < 120; ++i) {
        // Identifier and length both follow i % 9, so an identifier comes with the same length
        // each time and the 120 frames make nine different pairs, with data lengths from 0 to 8.
        KVX_MSG m = frame(1, 0x100 + i % 9, static_cast<unsigned char>(i % 9), i);
        view->messageReceived(&m);
    }
    const wxSize size = view->GetClientSize();
    auto picture = [&](const std::function<void(wxDC&)>& draw) {
        wxBitmap bitmap(size);
        {
            // The inner scope ends the device context before the bitmap is converted; a bitmap
            // should not be read while it is still selected into a context.
            wxMemoryDC dc(bitmap);
            draw(dc);
        }
        return bitmap.ConvertToImage();
    };
    struct Kind {
        const char* name;
        bool objects;
        bool history;
    };
    for (const Kind& kind :
         {Kind{"live list", false, false}, Kind{"objects", true, false}, Kind{"history", false, true}}) {
        view->setObjectView(kind.objects);
        view->showAllMessages(kind.history);
        wxFont font;
        std::vector<std::pair<int, wxString>> painted;
        // The font and the painted lines are copied out of this paint because the reference
        // picture must use exactly these. lastPainted() returns a reference to the view's own
        // list, which a later paint replaces.
        const wxImage blocks = picture([&](wxDC& dc) {
            view->paint(dc);
            font = dc.GetFont();
            painted = view->lastPainted();
        });
        // Guards the comparison against passing on nothing: two pictures without lines would be
        // equal too. Nine is the number of different identifiers fed in, the fewest lines expected
        // in the object view.
        ASSERT_GE(painted.size(), 9u) << kind.name;
        // This display's fixed-pitch font takes whole pixels a character: the
        // plain lines come from its glyph cells.
        EXPECT_TRUE(view->paintedFromCells()) << kind.name;
        const wxImage lineByLine = picture([&](wxDC& dc) {
            dc.SetBackground(*wxWHITE_BRUSH);
            dc.Clear();
            dc.SetFont(font);
            dc.SetPen(*wxBLACK_PEN);
            dc.SetBrush(*wxTRANSPARENT_BRUSH);
            dc.SetTextForeground(*wxBLACK);
            wxGraphicsContext* gc = dc.GetGraphicsContext();
            // A failed ASSERT leaves only this lambda, not the test, and compiles here because the
            // lambda returns void. It keeps the loop below from drawing through a null context.
            ASSERT_NE(gc, nullptr);
            for (const auto& [y, text] : painted)
                gc->DrawText(text, 5, y);
            // Drawn last and with the transparent brush, so only the one-pixel border is added and
            // the text inside it stays.
            dc.DrawRectangle(0, 0, size.GetWidth(), size.GetHeight());
        });
        // The loop below walks both pixel buffers with one index, so their sizes must agree first.
        ASSERT_EQ(blocks.GetSize(), lineByLine.GetSize());
        const size_t bytes = static_cast<size_t>(size.GetWidth()) * size.GetHeight() * 3;
        size_t differing = 0;
        // Counts differing colour bytes, not pixels: one pixel that is black in one picture and
        // white in the other adds 3.
        for (size_t k = 0; k < bytes; ++k)
            differing += blocks.GetData()[k] != lineByLine.GetData()[k];
        EXPECT_EQ(differing, 0u) << kind.name;
        if (differing) {
            blocks.SaveFile(wxString(suitetest::artefactDir()) + "/view_blocks_" + kind.name + ".png",
                            wxBITMAP_TYPE_PNG);
            lineByLine.SaveFile(wxString(suitetest::artefactDir()) + "/view_lines_" + kind.name + ".png",
                                wxBITMAP_TYPE_PNG);
        }
        // Leaves the history so that the next kind, and the screenshot after the loop, start from
        // the live stores.
        view->showAllMessages(false);
    }
    suitetest::screenshot(window, "view_blocks");
}

TEST_F(ViewTest, LiveListDrawsTheNewestAtTheBottomOfWhatIsThere)
{
    for (unsigned i = 1; i <= 3; ++i) {
        KVX_MSG m = frame(1, i);
        view->messageReceived(&m);
    }
    paint();
    const auto& painted = view->lastPainted();
    ASSERT_EQ(painted.size(), 3u);
    const int th = view->textHeight();
    // The live list is painted newest first, so index 0 is frame 3 in the lowest row and index 2
    // is frame 1 in the top row. The history is painted the other way round.
    EXPECT_EQ(painted[0].first, 3 * th - 13);
    EXPECT_EQ(painted[2].first, th - 13);
    EXPECT_TRUE(painted[0].second.StartsWith("#3 SD Rx"));
    suitetest::screenshot(window, "view_live_list");
}

TEST_F(ViewTest, FilterDropsFramesFromBothStoresButNotErrorRecords)
{
    Names names;
    view->setMainFrame(&names);
    // The condition names what to drop, not what to keep: a frame for which it evaluates to true
    // is left out.
    view->setCondition(new CanIdCondition(0x200));
    KVX_MSG kept = frame(1, 0x100), dropped = frame(1, 0x200), busError = frame(23, 0), overrun = frame(21, 0);
    busError.payload[0] = 1;
    for (KVX_MSG* m : {&kept, &dropped, &busError, &overrun})
        view->messageReceived(m);
    KVX_MSG sent = frame(1, 0x200);
    // The filter applies to sent frames as well; without that the list would hold a fourth line.
    view->messageSent(&sent, 0);
    const auto list = lines(view->displayedModel());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_NE(list[0].find("EngineData    Length: 1"), std::string::npos) << list[0];
    EXPECT_NE(list[1].find(" BE Rx "), std::string::npos);
    EXPECT_NE(list[2].find(" OR Rx "), std::string::npos);
    view->setObjectView(true);
    const auto objects = lines(view->displayedModel());
    // The object store was filled while the list was displayed, so switching the view shows the
    // earlier frame at once. The bus error and overrun records appear in the list only.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_NE(objects[0].find("EngineData"), std::string::npos);
    std::unique_ptr<tarnix::conditions::ConditionOperand> copy(view->getCondition());
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->evaluate(&dropped));
    paint();
    suitetest::screenshot(window, "view_objects");
}

TEST_F(ViewTest, HistoryIsASnapshotOfTheDisplayedKind)
{
    KVX_MSG a = frame(1, 1), b = frame(1, 2);
    view->messageReceived(&a);
    view->showAllMessages(true);
    // The view is enabled while it shows the history and disabled while it shows live traffic.
    EXPECT_TRUE(view->IsEnabled());
    view->messageReceived(&b);
    // Frame b went to the live stores; the snapshot keeps the one line it was taken with.
    EXPECT_EQ(view->displayedModel()->size(), 1);
    view->showAllMessages(true); // again: a fresh snapshot
    EXPECT_EQ(view->displayedModel()->size(), 2);
    view->setObjectView(true);
    EXPECT_EQ(lines(view->displayedModel()).size(), 2u);
    // With a start position of 0, rfind can match only at the beginning of the line, so this is a
    // prefix test. The wider gap after the number marks an object line; a list line reads "#1 SD".
    EXPECT_TRUE(lines(view->displayedModel())[0].rfind("#1        SD", 0) == 0);
    paint();
    EXPECT_EQ(view->lastPainted().size(), 2u);
    EXPECT_EQ(view->lastPainted()[1].first, 2 * view->textHeight() - 13);
    view->showAllMessages(false);
    EXPECT_FALSE(view->IsEnabled());
    KVX_MSG c = frame(1, 3);
    view->messageReceived(&c);
    // Frames a, b and c: b arrived while the history was displayed and was still stored.
    EXPECT_EQ(view->displayedModel()->size(), 3);
    view->clearMessageQueue();
    EXPECT_EQ(view->displayedModel()->size(), 0);
}

// A long history draws the rows in the window only, the newest of them at
// the bottom once it has scrolled to its end.
TEST_F(ViewTest, HistoryDrawsOnlyTheRowsInTheWindow)
{
    for (unsigned i = 1; i <= 300; ++i) {
        KVX_MSG m = frame(1, i);
        view->messageReceived(&m);
    }
    view->showAllMessages(true);
    paint();
    paint(); // after the scroll to the end
    const auto& painted = view->lastPainted();
    const int th = view->textHeight();
    const int rows = view->GetClientSize().GetHeight() / th;
    // The comparisons below mean nothing if not even one whole row fits.
    ASSERT_GT(rows, 0);
    ASSERT_FALSE(painted.empty());
    // The two extra rows allow for ones cut off at the top and bottom edges: a client height of
    // 300 with 15 pixel lines gives 20 rows and permits 22.
    EXPECT_LE(painted.size(), size_t(rows + 2));
    EXPECT_TRUE(painted.back().second.StartsWith("#300 SD Rx")) << painted.back().second;
    // Starts at 1 because each row is compared with the one before it. A constant step shows that
    // no row is skipped or drawn twice.
    for (size_t k = 1; k < painted.size(); ++k)
        EXPECT_EQ(painted[k].first - painted[k - 1].first, th);
    suitetest::screenshot(window, "view_history_end");
    // At its start: the oldest rows, and none of the hundreds below them.
    view->Scroll(0, 0);
    paint();
    ASSERT_FALSE(view->lastPainted().empty());
    EXPECT_LE(view->lastPainted().size(), size_t(rows + 2));
    EXPECT_TRUE(view->lastPainted().front().second.StartsWith("#1 SD Rx")) << view->lastPainted().front().second;
    suitetest::screenshot(window, "view_history_start");
}

TEST_F(ViewTest, CopyTakesSettingsAndFilterButNoMessages)
{
    Names names;
    view->setMainFrame(&names);
    view->doDisplayHexadecimal(false);
    // Object view and display are both set to the opposite of a new view's initial values, so a
    // copy that missed them would fail the checks below.
    view->setObjectView(true);
    view->setObjectViewSettings(0x4008);
    view->setDisplayMessages(false);
    view->setCondition(new CanIdCondition(7));
    KVX_MSG m = frame(1, 1);
    view->messageReceived(&m);
    // The caller owns the copy; the pointer deletes it at the end of the test, before TearDown
    // destroys the window.
    std::unique_ptr<ViewMsgListCtrl> copy(view->copy());
    EXPECT_FALSE(copy->isDisplayHexadecimal());
    EXPECT_TRUE(copy->getObjectView());
    EXPECT_EQ(copy->getObjectViewSettings(), 0x4008);
    EXPECT_FALSE(copy->getDisplayMessages());
    EXPECT_EQ(copy->getMainFrame(), &names);
    EXPECT_EQ(copy->displayedModel()->size(), 0);
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(copy->getCondition());
    ASSERT_TRUE(filter);
    KVX_MSG seven = frame(1, 7);
    EXPECT_TRUE(filter->evaluate(&seven));
    EXPECT_FALSE(copy->timerRunning());
}

TEST_F(ViewTest, ProjectKeysRoundTripAndDefaults)
{
    tarnix::serializer::Serializer tree("ostrevi2");
    view->doDisplayHexadecimal(false);
    view->setObjectView(true);
    view->setObjectViewSettings(0x8000 | 0x0008 | 0x0400);
    view->setCondition(new CanIdCondition(0x55));
    view->serialize("display[0].page", tree);

    ViewMsgListCtrl* back = new ViewMsgListCtrl(window);
    // The path must be the one given to serialize, as the view's keys are stored beneath it.
    back->deserialize("display[0].page", tree);
    EXPECT_FALSE(back->isDisplayHexadecimal());
    EXPECT_TRUE(back->getObjectView());
    // The value can only come from the stored key, since a tree without it turns the display off,
    // as the second half of the test shows.
    EXPECT_TRUE(back->getDisplayMessages());
    EXPECT_EQ(back->getObjectViewSettings(), 0x8000 | 0x0008 | 0x0400);
    std::unique_ptr<tarnix::conditions::ConditionOperand> filter(back->getCondition());
    ASSERT_TRUE(filter);

    // An empty subtree: display off, hexadecimal, list, settings 0xF800, no filter.
    tarnix::serializer::Serializer empty("ostrevi2");
    // Reads into the view that has just been given settings and a filter, so the checks show that
    // missing keys reset earlier values: the settings go from 0x8408 to 0xF800 and the filter is
    // removed.
    back->deserialize("display[0].page", empty);
    EXPECT_TRUE(back->isDisplayHexadecimal());
    EXPECT_FALSE(back->getDisplayMessages());
    EXPECT_FALSE(back->getObjectView());
    EXPECT_EQ(back->getObjectViewSettings(), 0xF800);
    EXPECT_EQ(back->getCondition(), nullptr);
    // Windows are released with Destroy rather than delete. Should an ASSERT above end the test
    // early, the parent window still destroys this view.
    back->Destroy();
}
