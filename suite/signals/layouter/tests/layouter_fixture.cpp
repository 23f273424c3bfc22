/*
 * Builds what the layout editor's tests run on and reads the outcome back as plain text. SetUp
 * stores two messages in a document and lets a signal manager read them. open then creates the
 * editor on the test's project, recorder and that manager, and the tree helpers work on the editor
 * it leaves in the fixture, so they need open first. TearDown destroys a window that no command
 * has closed.
 */
#include "suite/signals/layouter/tests/layouter_fixture.h"

#include <boost/make_shared.hpp>

#include <cstdio>
#include <filesystem>
#include <cstdlib>

#include "channel/Channel.h"
#include "signals/Message.h"

namespace layoutertest {

using tarnix::signals::Message;
using tarnix::signals::Signal;
using tarnix::signals::SignalList;

boost::shared_ptr<tarnix::signals::SignalManager> fixtureDatabase()
{
    // The message objects serve only to fill the document: the manager gets both by reading
    // signals.message[0] and signals.message[1] back.
    auto engine = Message::Create("Engine", 0x100, 8, 100, false);
    boost::shared_ptr<SignalList> list;
    engine->getListByCount(0, &list);
    list->newSignal("Speed", "km/h", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    list->newSignal("Temp", "C", 2, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0);
    auto body = Message::CreateMuxed("Body", 0x200, 8, 0, 1, 8);
    auto a = body->newList("Mux A", 0, 50, false);
    a->newSignal("Door", "", 2, 0, 4, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    a->newSignal("Window", "", 2, 4, 4, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    auto b = body->newList("Mux B", 1, 50, false);
    b->newSignal("Light", "", 3, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    Serializer database("ostrevi2");
    database.store("signals.message[0]", *engine);
    database.store("signals.message[1]", *body);
    auto manager = tarnix::signals::SignalManager::Create(boost::make_shared<tarnix::channel::Channel>());
    manager->deserialize("signals", database);
    return manager;
}

std::string dataFile(const std::string& name)
{
    // A relative folder is resolved against the working directory at the time of the call, and
    // choosing a file in the editor can move that directory. An absolute value in the variable
    // doesn't depend on it.
    const char* folder = std::getenv("SUITE_LAYOUTER_DATA");
    return std::filesystem::absolute(std::string(folder ? folder : "data") + "/" + name).lexically_normal().string();
}

suitetest::Modal<wxFileDialog> choose(const std::string& path)
{
    // The path is captured by value because the lambda runs later, when the dialog comes up.
    return suitetest::Modal<wxFileDialog>([path](wxFileDialog* d) {
        d->SetPath(wxString::FromUTF8(path));
        EXPECT_TRUE(suitetest::pumpUntil([d] { return !d->GetPath().empty(); }));
        return wxID_OK;
    });
}

namespace {

// Works depth first: a node's attributes, then each child's key followed at once by all that lies
// below that child. The starting path itself gets no line.
void flattenInto(Serializer& document, const std::string& path, std::vector<std::string>& out)
{
    for (const auto& [name, value] : document.getAttributes(path))
        out.push_back(path + "@" + name + "=" + value);
    for (const std::string& child : document.getVectorOfChilds(path)) {
        const std::string key = path + "." + child;
        out.push_back(key);
        flattenInto(document, key, out);
    }
}

} // namespace

std::vector<std::string> flatten(Serializer& document, const std::string& path)
{
    std::vector<std::string> out;
    // A missing path gives an empty list, the same as an element without attributes and children.
    if (document.count(path) > 0)
        flattenInto(document, path, out);
    return out;
}

std::string xpath(const std::string& file, const std::string& expression)
{
    // The expression stands in single quotes, so string literals within it need double quotes.
    // Errors are dropped: if xmllint fails, the result is what it printed, usually nothing.
    const std::string command = "xmllint --xpath '" + expression + "' '" + file + "' 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
    }
    // Lets "4" followed by a line end compare equal to "4".
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

void LayouterTest::SetUp() { manager = fixtureDatabase(); }

void LayouterTest::TearDown()
{
    // The weak reference is null once the window is gone. A window in wxPendingDelete still
    // exists, but the event loop will delete it, so it must not be destroyed here as well.
    if (alive && !wxPendingDelete.Member(alive.get()))
        suitetest::destroyNow(alive.get());
    editor = nullptr;
    suitetest::pump();
}

Layouter* LayouterTest::open()
{
    // The window has no parent to delete it. A second open overwrites both pointers, so the
    // earlier editor must be gone by then.
    editor = new Layouter(nullptr, &recorder, project, manager);
    alive = editor;
    editor->initialize();
    editor->Show();
    suitetest::pump();
    return editor;
}

// ASSERT_TRUE leaves only this helper; the calling test runs on after a failed load.
void LayouterTest::loadProject(const std::string& name) { ASSERT_TRUE(project.load(dataFile(name))) << name; }

std::string LayouterTest::shape(wxTreeItemId parent)
{
    wxTreeCtrl* tree = editor->m_treeCtrl;
    if (!parent.IsOk())
        parent = tree->GetRootItem();
    std::string out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = tree->GetFirstChild(parent, cookie); c.IsOk(); c = tree->GetNextChild(parent, cookie)) {
        if (!out.empty())
            out += ",";
        out += tree->GetItemText(c).utf8_string();
        TreeEntry* e = entry(c);
        // Only rows get brackets, even when empty: a row shows as "First[]", a display as "E".
        if (e && e->getTagName() == "row")
            out += "[" + shape(c) + "]";
    }
    return out;
}

// Takes the first match on each level. No labels give the root; an unknown label records a failure
// and returns an invalid item, on which select keeps the selection as it was.
wxTreeItemId LayouterTest::item(const std::vector<std::string>& labels)
{
    wxTreeCtrl* tree = editor->m_treeCtrl;
    wxTreeItemId at = tree->GetRootItem();
    for (const std::string& label : labels) {
        wxTreeItemIdValue cookie;
        wxTreeItemId child = tree->GetFirstChild(at, cookie);
        while (child.IsOk() && tree->GetItemText(child).utf8_string() != label)
            child = tree->GetNextChild(at, cookie);
        if (!child.IsOk()) {
            ADD_FAILURE() << "no tree item " << label;
            return child;
        }
        at = child;
    }
    return at;
}

void LayouterTest::select(const std::vector<std::string>& labels)
{
    const wxTreeItemId target = item(labels);
    if (target.IsOk())
        editor->m_treeCtrl->SelectItem(target);
    suitetest::pump();
}

std::string LayouterTest::selected()
{
    const wxTreeItemId s = editor->m_treeCtrl->GetSelection();
    return s.IsOk() ? editor->m_treeCtrl->GetItemText(s).utf8_string() : "<none>";
}

TreeEntry* LayouterTest::entry(wxTreeItemId item)
{
    return item.IsOk() ? dynamic_cast<TreeEntry*>(editor->m_treeCtrl->GetItemData(item)) : nullptr;
}

} // namespace layoutertest
