// The picture displays on pictures made by the test: state pictures, the
// time-out and error pictures, transparency, sizes and bad files.
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <wx/dcmemory.h>

#include <fstream>

#include "suite/signals/dashboard/PictureDisplays.h"

namespace dashtest {
namespace {

// Fixture that makes its own picture files in a temporary directory before each test, so no stored
// pictures are needed. A test writes layout keys that point to those files, calls open() to have
// the displays built from them, then drives the signals and paints a display into a bitmap to
// probe single pixels. The keys have to be stored before open(), and a new value is followed by
// redraw() before its picture is probed.
class PictureTest : public DashboardTest {
protected:
    void SetUp() override
    {
        DashboardTest::SetUp();
        solid("red.png", *wxRED);
        solid("green.png", wxColour(0, 255, 0));
        solid("blue.png", *wxBLUE);
        // The file exists but does not decode, which sets it apart from missing.png, a path that
        // is never written.
        std::ofstream(dir.file("corrupt.png")) << "\x89PNG\r\n\x1a\n this is no picture";
        // A header that declares 100000 x 100000 pixels.
        const unsigned char huge[] = {0x89, 'P',  'N',  'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0,
                                      1,    0x86, 0xA0, 0,   1,    0x86, 0xA0, 8,    2, 0, 0, 0,  0,   0,   0,   0};
        // Binary mode keeps the newline bytes unchanged on platforms that translate line ends, and
        // write() with sizeof keeps the zero bytes. The temporary stream closes at the end of the
        // statement, so the file is complete before it is read.
        std::ofstream(dir.file("huge.png"), std::ios::binary).write(reinterpret_cast<const char*>(huge), sizeof huge);
        // 8 x 8 pixels: the left half red, the right half the transparent colour.
        const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x08, 0x00, 0x80, 0x00, 0x00,
                                     0xff, 0x00, 0x00, 0x01, 0x02, 0x03, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x01,
                                     0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x08, 0x00, 0x00, 0x02, 0x25,
                                     0x04, 0x08, 0x30, 0x61, 0x42, 0x80, 0x00, 0x13, 0x26, 0x04, 0x08, 0x30, 0x61,
                                     0x42, 0x80, 0x00, 0x13, 0x26, 0x04, 0x08, 0x30, 0x61, 0x42, 0x80, 0x00, 0x13,
                                     0x26, 0x04, 0x08, 0x30, 0x61, 0x42, 0x80, 0x00, 0x13, 0x26, 0x05, 0x00, 0x3b};
        std::ofstream(dir.file("half.gif"), std::ios::binary).write(reinterpret_cast<const char*>(gif), sizeof gif);
    }
    // ASSERT_TRUE returns only from this function: after a failed write the failure is recorded,
    // but SetUp goes on.
    void solid(const std::string& name, const wxColour& colour) { ASSERT_TRUE(writePicture(path(name), colour)); }
    std::string path(const std::string& name) { return dir.file(name); }
    // A picture display on Pulse:Gear, 32 x 32, with rows for values.
    std::string pictures(int i, const std::vector<std::pair<int, std::string>>& rows, int size = 32)
    {
        const std::string key = "signals_layout.bitmap_state_indicator[" + std::to_string(i) + "]";
        project.store(key + ".source.name", "Pulse:Gear");
        project.store(key + ".width", size);
        project.store(key + ".height", size);
        // The position in rows becomes the row's index in the layout, so the caller's order
        // decides which of two rows with the same value comes first.
        for (size_t k = 0; k < rows.size(); ++k) {
            const std::string row = key + ".states.state[" + std::to_string(k) + "]";
            project.store(row + ".value", rows[k].first);
            project.store(row + ".file", rows[k].second);
        }
        // Returned so that the caller can add further keys to the same display before open().
        return key;
    }
    // Calls the display's paint directly, without needing its window on screen. The new bitmap is
    // not cleared, so a probe for the panel's colour relies on paint having drawn the background.
    // Pass the display's own size, or the probed positions shift.
    template <class D> wxImage painted(D* display, int w = 32, int h = 32)
    {
        wxBitmap surface(w, h);
        {
            // The inner block ends the DC's life first: a bitmap must no longer be selected into a
            // DC when its pixels are read.
            wxMemoryDC dc(surface);
            display->paint(dc);
        }
        return surface.ConvertToImage();
    }
    // Counts exact matches of whole lines, so text must include the closing newline.
    int logged(const std::string& text)
    {
        int n = 0;
        for (const std::string& line : capture.lines())
            n += line == text;
        return n;
    }

    // Each test gets a fresh fixture and so its own directory, which lasts until the test is over;
    // SetBitmap can still load from it after open().
    w32::testing::TempDir dir{"dashpictures"};
};

TEST_F(PictureTest, FirstMatchingStateWinsAndAMissingStateShowsTheErrorPicture)
{
    pictures(0, {{0, path("red.png")},
                 {1, path("green.png")},
                 {1, path("blue.png")},
                 {2, path("corrupt.png")},
                 {3, path("missing.png")},
                 {4, path("huge.png")}});
    project.store("signals_layout.bitmap_state_indicator[0].name", "Gear");
    open();
    auto* d = displaysOf<BitmapDisplay>(dashboard).at(0);
    // Six rows give three states: red for 0, green and blue both for 1. The corrupt, missing and
    // huge files add none.
    EXPECT_EQ(d->stateCount(), 3u);
    ASSERT_NE(d->label(), nullptr);
    EXPECT_EQ(d->label()->GetLabel(), "Gear");
    EXPECT_EQ(logged("{BitmapDisplay} Cannot open loaded image\n"), 2);
    EXPECT_TRUE(
        capture.has("{BitmapDisplay} Picture " + path("huge.png") + " is too large to show (100000 x 100000).\n"));
    // The line holds an object address that differs from run to run, so its start and its end are
    // matched separately.
    bool missing = false;
    for (const std::string& line : capture.lines())
        missing |= line.rfind("{BitmapDisplay} Object 0x", 0) == 0 &&
                   line.find("cannot access image file: " + path("missing.png") + "\n") != std::string::npos;
    EXPECT_TRUE(missing);
    // Value 1 has a green and a blue row, and green, stored first, has to show. Going on to 0
    // checks that the picture follows the value.
    for (auto [value, colour] : {std::pair{1, wxColour(0, 255, 0)}, {0, *wxRED}}) {
        SCOPED_TRACE(value);
        signal("Pulse:Gear")->updateValue(value);
        redraw();
        EXPECT_EQ(pixelAt(painted(d), 16, 16), colour);
    }
    // No row for 5: the sheet with its black outline, the red cross box, the value.
    signal("Pulse:Gear")->updateValue(5);
    redraw();
    const wxImage error = painted(d);
    EXPECT_EQ(pixelAt(error, 0, 20), *wxBLACK);
    EXPECT_EQ(pixelAt(error, 5, 3), *wxRED);
    EXPECT_EQ(pixelAt(error, 25, 28), *wxWHITE);
    EXPECT_EQ(pixelAt(error, 31, 0), dashboard->m_panelContent->GetBackgroundColour()); // the cut corner
    // The error picture must not stick: a value with a row brings its state picture back.
    signal("Pulse:Gear")->updateValue(1);
    redraw();
    EXPECT_EQ(pixelAt(painted(d), 16, 16), wxColour(0, 255, 0));
}

TEST_F(PictureTest, TimeoutShowsTheClockOrItsOwnPictureUntilTheNextValue)
{
    pictures(0, {{0, path("red.png")}});
    const std::string own = pictures(1, {{0, path("red.png")}});
    project.store(own + ".timeout_picture", path("blue.png"));
    open();
    auto displays = displaysOf<BitmapDisplay>(dashboard);
    ASSERT_EQ(displays.size(), 2u);
    signal("Pulse:Gear")->updateTimeout();
    suitetest::pump();
    EXPECT_TRUE(displays[0]->timedOut());
    // The clock at (w/2 - 8, h/2 - 8) over the error picture.
    const wxImage clock = timeoutClock();
    const wxImage shown = painted(displays[0]);
    // In a 32 x 32 display the clock starts at 32/2 - 8 = 8, hence the offset 8 + x. Pixels that
    // are not fully opaque are skipped, since the picture below shows through them.
    int opaque = 0, same = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            if (clock.HasMask() ? clock.IsTransparent(x, y) : clock.HasAlpha() && clock.GetAlpha(x, y) < 255)
                continue;
            ++opaque;
            same += pixelAt(shown, 8 + x, 8 + y) == pixelAt(clock, x, y);
        }
    // Keeps the comparison from passing with nothing compared: more than 100 of the 256 pixels
    // must count.
    EXPECT_GT(opaque, 100);
    EXPECT_EQ(same, opaque);
    EXPECT_EQ(pixelAt(painted(displays[1]), 16, 16), *wxBLUE);
    signal("Pulse:Gear")->updateValue(0);
    redraw();
    EXPECT_FALSE(displays[0]->timedOut());
    EXPECT_EQ(pixelAt(painted(displays[0]), 16, 16), *wxRED);
    EXPECT_EQ(pixelAt(painted(displays[1]), 16, 16), *wxRED);
}

TEST_F(PictureTest, DefaultSizeCannotScaleAndTransparencyShowsThePanel)
{
    const std::string unsized = "signals_layout.bitmap_state_indicator[0]";
    project.store(unsized + ".source.name", "Pulse:Gear");
    project.store(unsized + ".timeout_picture", path("blue.png"));
    project.store(unsized + ".states.state[0].file", path("red.png"));
    pictures(1, {{0, path("half.gif")}});
    open();
    auto displays = displaysOf<BitmapDisplay>(dashboard);
    ASSERT_EQ(displays.size(), 2u);
    EXPECT_EQ(displays[0]->getSize(), wxSize(-1, -1));
    // red.png is a good file, but without a width and height there is no size to scale it to, so
    // its state is dropped.
    EXPECT_EQ(displays[0]->stateCount(), 0u);
    EXPECT_TRUE(capture.has("{BitmapDisplay} Cannot open rescaled image\n"));
    EXPECT_TRUE(capture.has("{BitmapDisplay} Cannot open rescaled timeout image\n"));
    EXPECT_EQ(pixelAt(painted(displays[0], 16, 16), 0, 12), *wxBLACK); // the error picture
    const wxImage half = painted(displays[1]);
    // The 8 pixels are scaled to 32, so the halves meet at x = 16; 4 and 28 lie well inside each.
    EXPECT_EQ(pixelAt(half, 4, 16), *wxRED);
    EXPECT_EQ(pixelAt(half, 28, 16), dashboard->m_panelContent->GetBackgroundColour());
}

TEST_F(PictureTest, ValuesByTypeChooseTheirRows)
{
    const std::string ratio = "signals_layout.bitmap_state_indicator[0]";
    project.store(ratio + ".source.name", "Engine:Ratio");
    project.store(ratio + ".width", 16);
    project.store(ratio + ".height", 16);
    project.store(ratio + ".states.state[0].value", 2);
    project.store(ratio + ".states.state[0].file", path("green.png"));
    const std::string count = "signals_layout.bitmap_state_indicator[1]";
    project.store(count + ".source.name", "Pulse:Count");
    project.store(count + ".width", 16);
    project.store(count + ".height", 16);
    project.store(count + ".states.state[0].value", -1);
    project.store(count + ".states.state[0].file", path("blue.png"));
    open();
    EXPECT_TRUE(capture.has("{BitmapDisplay} BitmapDisplay can only handle integers.\n"));
    auto displays = displaysOf<BitmapDisplay>(dashboard);
    ASSERT_EQ(displays.size(), 2u);
    // Fractions are cut towards zero: 2.9 gives 2, and -2.9 below gives -2, where rounding down
    // would give -3.
    signal("Engine:Ratio")->updateValue(2.9);
    // 4294967295 is 2^32 - 1, which as a signed 32-bit integer is -1 and so finds the row stored
    // for -1.
    signal("Pulse:Count")->updateValue(4294967295.0);
    redraw();
    EXPECT_EQ(displays[0]->getIntValue(), 2);
    EXPECT_EQ(displays[1]->getIntValue(), -1);
    EXPECT_EQ(pixelAt(painted(displays[0], 16, 16), 8, 8), wxColour(0, 255, 0));
    EXPECT_EQ(pixelAt(painted(displays[1], 16, 16), 8, 8), *wxBLUE);
    signal("Engine:Ratio")->updateValue(-2.9);
    EXPECT_EQ(displays[0]->getIntValue(), -2);
}

TEST_F(PictureTest, StaticPictureFilesAndReplacements)
{
    auto store = [&](int i, const std::string& file) {
        const std::string key = "signals_layout.static_bitmap[" + std::to_string(i) + "]";
        project.store(key + ".bitmap_path", file);
        project.store(key + ".width", 20);
        project.store(key + ".height", 20);
    };
    store(0, path("red.png"));
    store(1, "");
    store(2, path("huge.png"));
    open();
    auto displays = displaysOf<StaticBitmapDisplay>(dashboard);
    ASSERT_EQ(displays.size(), 3u);
    EXPECT_EQ(pixelAt(painted(displays[0], 20, 20), 10, 10), *wxRED);
    EXPECT_EQ(pixelAt(painted(displays[1], 20, 20), 0, 12), *wxBLACK); // the error picture
    EXPECT_FALSE(displays[2]->image().IsOk());
    // A refused file returns false and leaves the picture already shown in place, as the red pixel
    // below confirms.
    EXPECT_FALSE(displays[0]->SetBitmap(""));
    EXPECT_FALSE(displays[0]->SetBitmap(path("missing.png")));
    EXPECT_EQ(pixelAt(painted(displays[0], 20, 20), 10, 10), *wxRED);
    EXPECT_TRUE(displays[0]->SetBitmap(path("blue.png")));
    EXPECT_EQ(pixelAt(painted(displays[0], 20, 20), 10, 10), *wxBLUE);
    // A file that does not decode leaves only the background.
    EXPECT_TRUE(displays[0]->SetBitmap(path("corrupt.png")));
    // SetBitmap returned true although nothing could be decoded, so its result does not promise a
    // visible picture; the earlier blue one is gone.
    EXPECT_EQ(pixelAt(painted(displays[0], 20, 20), 10, 10), dashboard->m_panelContent->GetBackgroundColour());
}

} // namespace
} // namespace dashtest
