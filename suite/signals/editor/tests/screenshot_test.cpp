// Pictures of the editor on each of its pages, for people to look at. One
// page per run (SIGNAL_EDITOR_PAGE names it): a second picture read from
// the screen in the same process comes out as the first one again.
#include "suite/signals/editor/tests/editor_fixture.h"

#include <cstdlib>

using namespace editortest;

TEST_F(EditorTest, ScreenshotIsWritten)
{
    struct Shot {
        const char* page;
        std::vector<std::string> path;
    };
    const Shot shots[] = {
        {"global", {}},
        {"message", {"Engine"}},
        {"multiplexed_message", {"Body"}},
        {"multiplexer", {"Body", "Mux A"}},
        {"signal", {"Body", "Mux A", "Window"}},
    };
    const char* wanted = std::getenv("SIGNAL_EDITOR_PAGE");
    const std::string page = wanted && *wanted ? wanted : "signal";
    seedProject();
    open();
    editor->SetSize(1000, 760);
    for (const Shot& s : shots)
        if (page == s.page) {
            if (!s.path.empty())
                select(s.path);
            suitetest::screenshot(editor, "signal_editor_" + page);
            return;
        }
    ADD_FAILURE() << "no page " << page;
}
