// Every layout is constructed, shown and destroyed, and destroying a window
// destroys every child of its layout exactly once.
#include "suite/kit/testing/suite_testing.h"

#include "suite/forms/TessaloopBaseGui.h"

#include <wx/sizer.h>

#include <functional>
#include <memory>

using namespace suitetest;

namespace
{

struct Case {
    const char* name;
    std::function<wxWindow*()> make; // a top-level window
    size_t minChildren;
};

wxFrame* framed(wxPanel* (*make)(wxWindow*))
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "page");
    make(frame);
    return frame;
}

const Case kCases[] = {
    {"about", [] { return new dialogAbout(nullptr); }, 15},
    {"controller settings", [] { return new dialogExtendedSettings(nullptr); }, 30},
    {"filter", [] { return new frameFilterOptions(nullptr); }, 20},
    {"open channel", [] { return new dialogOpenChannel(nullptr); }, 20},
    {"message page", [] { return framed([](wxWindow* p) -> wxPanel* { return new panelMessageList(p); }); }, 30},
    {"trace", [] { return new frameTrace(nullptr); }, 70},
    {"main", [] { return new main_frame(nullptr); }, 30},
    {"send message", [] { return new frameSendMessage(nullptr); }, 3},
    {"input", [] { return new inputDialog(nullptr, wxID_ANY, "Rename view"); }, 4},
};

} // namespace

TEST(Lifecycle, EveryLayoutIsShownAndDestroyedOnce)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        wxWindow* window = c.make();
        EXPECT_FALSE(window->IsShown());
        // Only the main window sets a minimum size.
        const bool isMain = dynamic_cast<main_frame*>(window) != nullptr;
        EXPECT_EQ(window->GetMinSize(), isMain ? wxSize(800, 650) : wxDefaultSize);
        window->Show();
        pump();
        EXPECT_TRUE(window->IsShown());
        DestroyCounter counter(window);
        EXPECT_GE(counter.watched(), c.minChildren);
        destroyNow(window);
        EXPECT_TRUE(counter.twice().empty());
        EXPECT_TRUE(counter.never().empty());
    }
    pump();
}

// The windows that are not fitted to their content keep the size they are
// given, and grow beyond it only as far as their content needs.
TEST(Lifecycle, UnfittedWindowsKeepTheirSizeUnlessContentNeedsMore)
{
    struct Unfitted {
        const char* name;
        std::function<wxTopLevelWindow*(wxSize)> make;
        wxSize defaultSize;
    };
    const Unfitted cases[] = {
        {"open channel", [](wxSize s) { return new dialogOpenChannel(nullptr, wxID_ANY, "x", wxDefaultPosition, s); },
         wxSize(550, 500)},
        {"trace", [](wxSize s) { return new frameTrace(nullptr, wxID_ANY, "x", wxDefaultPosition, s); },
         wxSize(419, 542)},
        {"main", [](wxSize s) { return new main_frame(nullptr, wxID_ANY, "x", wxDefaultPosition, s); },
         wxSize(800, 650)},
        {"input", [](wxSize s) { return new inputDialog(nullptr, wxID_ANY, "x", wxDefaultPosition, s); },
         wxSize(300, 160)},
    };
    for (const Unfitted& c : cases) {
        SCOPED_TRACE(c.name);
        const wxSize large(1000, 900);
        std::unique_ptr<wxTopLevelWindow> big(c.make(large));
        EXPECT_EQ(big->GetSize(), large);

        std::unique_ptr<wxTopLevelWindow> normal(c.make(c.defaultSize));
        const wxSize size = normal->GetSize(), content = normal->GetSizer()->GetMinSize();
        EXPECT_GE(size.x, c.defaultSize.x);
        EXPECT_GE(size.y, c.defaultSize.y);
        // Nothing is cut off, and the window is no larger than it must be.
        EXPECT_GE(normal->GetClientSize().x, content.x);
        EXPECT_GE(normal->GetClientSize().y, content.y);
        if (size.x > c.defaultSize.x) {
            EXPECT_EQ(normal->GetClientSize().x, content.x);
        }
        if (size.y > c.defaultSize.y) {
            EXPECT_LE(normal->GetClientSize().y, content.y + 1);
        }
    }
}
