// 1,000 widgets in nested rows (10 rows of 10 rows of 10 value displays, each
// with a signal and two named values) restored into the editor's tree and
// written back as OK writes them; best of 5 runs of each (goal: under 1 s).
#include <wx/app.h>
#include <wx/init.h>
#include <wx/treectrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "serializer/Serializer.h"

namespace {

using tarnix::serializer::Serializer;
using tarnix::suite::modules::signals::SignalLayouter_dialog;

// Times two passes over the same data: building the editor's tree from a document and saving that
// tree to a new one. One document is filled once, handed to the editor as its project and restored
// from in each run. Emptying the tree and creating the output document stay outside the timed
// spans. The save depends on the restore before it, since it writes the tree that the restore has
// just built.
struct Editor : SignalLayouter_dialog {
    using SignalLayouter_dialog::m_RootItem;
    using SignalLayouter_dialog::m_treeCtrl;
    using SignalLayouter_dialog::SignalLayouter_dialog;
};

// Gives 10 outer rows, 100 inner rows and 1000 displays, 1110 elements in all. A display's path
// looks like "signals_layout.row[3].row[7].display[0]".
void fill(Serializer& document)
{
    for (int i = 0; i < 10; ++i) {
        const std::string outer = "signals_layout.row[" + std::to_string(i) + "]";
        document.store(outer + ".name", "outer" + std::to_string(i));
        document.store(outer + ".orientation", true);
        document.store(outer + ".border", 5);
        for (int j = 0; j < 10; ++j) {
            const std::string inner = outer + ".row[" + std::to_string(j) + "]";
            document.store(inner + ".name", "inner" + std::to_string(j));
            document.store(inner + ".orientation", false);
            document.store(inner + ".border", 2);
            for (int k = 0; k < 10; ++k) {
                const std::string display = inner + ".display[" + std::to_string(k) + "]";
                document.store(display + ".source[0].name", std::string("Engine:Speed"));
                document.store(display + ".name", "d" + std::to_string(k));
                document.store(display + ".font_size", 6);
                document.store(display + ".enum.entry[0].name", std::string("Stop"));
                document.store(display + ".enum.entry[0].value", 0.0);
                document.store(display + ".enum.entry[1].name", std::string("Go"));
                document.store(display + ".enum.entry[1].value", 2.5);
            }
        }
    }
}

// A duration counted in double has seconds as its default unit, so 1500 ms gives 1.5.
double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new wxApp());
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "cannot start the toolkit\n");
        return 1;
    }
    Serializer project("ostrevi2");
    fill(project);
    auto* editor = new Editor(nullptr, nullptr, project, nullptr);
    editor->initialize();
    // Start values far above any expected time, so the first run replaces them through std::min.
    double restore = 1e9, write = 1e9;
    for (int run = 0; run < 5; ++run) {
        // Without this, each run would add another set of items and the later saves would write
        // more than 1,000 widgets.
        editor->m_treeCtrl->DeleteChildren(editor->m_RootItem);
        auto start = std::chrono::steady_clock::now();
        editor->restoreRow("signals_layout", editor->m_RootItem, -1, project);
        restore = std::min(restore, seconds(std::chrono::steady_clock::now() - start));
        Serializer out("ostrevi2");
        start = std::chrono::steady_clock::now();
        wxTreeItemId root = editor->m_RootItem;
        editor->saveTreeItem(root, "signals_layout", out);
        write = std::min(write, seconds(std::chrono::steady_clock::now() - start));
    }
    // The count includes the root, which is taken off.
    std::printf("items in the tree: %u\n", unsigned(editor->m_treeCtrl->GetCount()) - 1);
    std::printf("restore 1000 widgets in nested rows: %.3f s (best of 5; goal under 1 s)\n", restore);
    std::printf("write   1000 widgets in nested rows: %.3f s (best of 5; goal under 1 s)\n", write);
    // Destroy may only queue the window; the toolkit's cleanup then deletes it, while project, a
    // local of main, still exists.
    editor->Destroy();
    wxEntryCleanup();
    return 0;
}
