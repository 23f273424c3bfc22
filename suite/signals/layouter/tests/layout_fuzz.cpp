// Layout files from outside: loaded as Open loads them, restored into the
// editor's tree, written back as OK writes them, and the first item copied.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/treectrl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "serializer/Serializer.h"

namespace {

using tarnix::serializer::Serializer;
using tarnix::suite::modules::signals::ID_COPY_ITEM;
using tarnix::suite::modules::signals::ID_MOVE_DOWN;
using tarnix::suite::modules::signals::SignalLayouter_dialog;

// Feeds arbitrary bytes through loading, restoring, copying, moving and saving in one editor that
// is created on the first input and reused for later ones. The tree is emptied at the start of
// each input, so items do not carry over. Results are not compared; the run only has to get
// through.
struct Editor : SignalLayouter_dialog {
    using SignalLayouter_dialog::m_RootItem;
    using SignalLayouter_dialog::m_treeCtrl;
    using SignalLayouter_dialog::SignalLayouter_dialog;
};

// Constructed before the exit handler is registered, hence destroyed after it has run: the editor
// never outlives its project.
Serializer& project()
{
    static Serializer tree("ostrevi2");
    return tree;
}

Editor* editor()
{
    static Editor* e = [] {
        static int argc = 1;
        static char name[] = "suite_signal_layouter_fuzz";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
            std::abort();
        // Static, so that the exit handler can name it without a capture, which a plain function
        // pointer does not allow.
        static Editor* made = new Editor(nullptr, nullptr, project(), nullptr);
        made->initialize();
        // The toolkit is ended as a program ends it, so that nothing is left over.
        std::atexit([] {
            // The window has to go while the toolkit is still running.
            delete made;
            wxEntryCleanup();
        });
        return made;
    }();
    return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Editor* e = editor();
    static const std::string file = "/tmp/suite_signal_layouter_fuzz." + std::to_string(getpid()) + ".layout";
    {
        // The inner scope closes the stream, so all bytes are written before the file is loaded.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    Serializer document("layout");
    document.load(file);
    std::remove(file.c_str());

    e->m_treeCtrl->DeleteChildren(e->m_RootItem);
    if (document.count("signals_layout") > 0)
        e->restoreRow("signals_layout", e->m_RootItem, -1, document);
    wxTreeItemIdValue cookie;
    const wxTreeItemId first = e->m_treeCtrl->GetFirstChild(e->m_RootItem, cookie);
    if (first.IsOk()) {
        // The menu events carry just a command id, so the item is chosen by selecting it first.
        e->m_treeCtrl->SelectItem(first);
        wxCommandEvent copy(wxEVT_MENU, ID_COPY_ITEM);
        e->ProcessWindowEvent(copy);
        wxCommandEvent down(wxEVT_MENU, ID_MOVE_DOWN);
        e->ProcessWindowEvent(down);
    }
    Serializer out("ostrevi2");
    wxTreeItemId root = e->m_RootItem;
    e->saveTreeItem(root, "signals_layout", out);
    return 0;
}
