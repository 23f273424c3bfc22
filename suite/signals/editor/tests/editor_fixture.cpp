/*
 * Gives each test an empty project tree and a window that is gone before the next test starts. A
 * test seeds the shared serializer first and opens the window after that, since the window takes
 * its messages from there. The helpers then find tree items by their labels, set controls and send
 * the events a user's action would cause. They pump the event loop before returning, so notices
 * the window posts to itself are handled when the test looks. Lookups that fail record a test
 * failure and hand back an invalid item or a null pointer.
 */
#include "suite/signals/editor/tests/editor_fixture.h"

#include <wx/spinctrl.h>

namespace editortest {

void EditorTest::SetUp()
{
    globalSerializer.remove("signals", true);
    globalSerializer.remove("signaleditor", true);
}

void EditorTest::TearDown()
{
    // A window closed during the test may already wait in wxPendingDelete; destroying it here as
    // well would delete it twice.
    if (editor && !wxPendingDelete.Member(editor))
        suitetest::destroyNow(editor);
    editor = nullptr;
    // Delivers what is still queued while the recorder, a member of the fixture, is alive.
    suitetest::pump();
    globalSerializer.remove("signals", true);
    globalSerializer.remove("signaleditor", true);
}

void EditorTest::seedProject()
{
    auto engine = Message::Create("Engine", 0x100, 8, 100, false);
    boost::shared_ptr<SignalList> list;
    engine->getListByCount(0, &list);
    list->newSignal("Speed", "km/h", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    list->newSignal("Temp", "C", 2, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0);
    auto body = Message::CreateMuxed("Body", 0x200, 8, 0, 1, 8);
    auto a = body->newList("Mux A", 0, 50, false);
    // Door takes bits 0 to 3 of byte 2 and Window bits 4 to 7, clear of the multiplexer in byte 1.
    // Overlapping signals would keep the window from leaving a signal's page.
    a->newSignal("Door", "", 2, 0, 4, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    a->newSignal("Window", "", 2, 4, 4, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    auto b = body->newList("Mux B", 1, 50, false);
    b->newSignal("Light", "", 3, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    globalSerializer.store("signals.message[0]", *engine);
    globalSerializer.store("signals.message[1]", *body);
    globalSerializer.store("signals.name", std::string("Car"));
    globalSerializer.store("signals.date", std::string("2011-Mar-5"));
}

suitetest::Modal<wxFileDialog> choose(const std::string& path)
{
    // The path is captured by value because the lambda runs when the dialog is shown, after this
    // function has returned.
    return suitetest::Modal<wxFileDialog>([path](wxFileDialog* d) {
        // GTK's chooser takes the path over only once its events are delivered.
        d->SetPath(wxString::FromUTF8(path));
        EXPECT_TRUE(suitetest::pumpUntil([d] { return !d->GetPath().empty(); }));
        return wxID_OK;
    });
}

Editor* EditorTest::open()
{
    editor = new Editor(nullptr, &recorder, true);
    editor->SetClientSize(900, 700);
    suitetest::pump();
    return editor;
}

// Goes down one level per label and takes the first child that matches, so of two siblings with
// the same name only the earlier can be reached. No labels give the root.
wxTreeItemId EditorTest::item(const std::vector<std::string>& labels)
{
    wxTreeCtrl* tree = editor->m_TreeCtrl;
    wxTreeItemId at = tree->GetRootItem();
    for (const std::string& label : labels) {
        wxTreeItemIdValue cookie;
        wxTreeItemId child = tree->GetFirstChild(at, cookie);
        while (child.IsOk() && tree->GetItemText(child).utf8_string() != label)
            child = tree->GetNextChild(at, cookie);
        if (!child.IsOk())
            ADD_FAILURE() << "no tree item " << label;
        at = child;
        if (!at.IsOk())
            break;
    }
    return at;
}

// The window may refuse to leave a page whose fields are wrong, so the target need not be selected
// afterwards; tests of a refusal check the selection themselves.
void EditorTest::select(const std::vector<std::string>& labels)
{
    const wxTreeItemId target = item(labels);
    if (target.IsOk())
        editor->m_TreeCtrl->SelectItem(target);
    suitetest::pump();
}

void EditorTest::spin(wxSpinCtrl* control, int value)
{
    control->SetValue(value);
    wxSpinEvent event(wxEVT_SPINCTRL, control->GetId());
    event.SetEventObject(control);
    // Read back from the control, which keeps the value within its range: 20 with a maximum of 11
    // is sent as 11.
    event.SetPosition(control->GetValue());
    control->GetEventHandler()->ProcessEvent(event);
    suitetest::pump();
}

void EditorTest::enter(wxTextCtrl* control, const std::string& text)
{
    // ChangeValue sends no text event, so what the test sees comes from Enter alone.
    control->ChangeValue(wxString::FromUTF8(text));
    wxCommandEvent event(wxEVT_TEXT_ENTER, control->GetId());
    event.SetEventObject(control);
    event.SetString(control->GetValue());
    control->GetEventHandler()->ProcessEvent(event);
    suitetest::pump();
}

std::vector<std::string> EditorTest::children(wxTreeItemId parent)
{
    std::vector<std::string> out;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId c = editor->m_TreeCtrl->GetFirstChild(parent, cookie); c.IsOk();
         c = editor->m_TreeCtrl->GetNextChild(parent, cookie))
        out.push_back(editor->m_TreeCtrl->GetItemText(c).utf8_string());
    return out;
}

std::vector<std::string> EditorTest::gridNames()
{
    std::vector<std::string> out;
    for (const auto& s : editor->m_SignalCtrl->signals())
        out.push_back(s->name.utf8_string() + (s->highlighted ? "*" : ""));
    return out;
}

void EditorTest::expectTreeMatchesModel()
{
    wxTreeCtrl* tree = editor->m_TreeCtrl;
    const auto& entries = editor->messageEntries();
    std::vector<std::string> names;
    for (const auto& e : entries)
        names.push_back(e->message->getName());
    ASSERT_EQ(children(editor->rootItem()), names);
    for (const auto& e : entries) {
        SCOPED_TRACE(e->message->getName());
        EXPECT_EQ(tree->GetItemText(e->treeItem).utf8_string(), e->message->getName());
        std::vector<boost::shared_ptr<SignalList>> lists;
        e->message->getLists(&lists);
        auto signalNames = [](const SignalList& l) {
            std::vector<boost::shared_ptr<Signal>> signals;
            l.getSignals(&signals);
            std::vector<std::string> out;
            for (const auto& s : signals)
                out.push_back(s->getName());
            return out;
        };
        if (e->message->isMuxActive()) {
            std::vector<std::string> listNames;
            for (const auto& l : lists)
                listNames.push_back(l->getName());
            // Equal names mean equal counts, which keeps lists[i] below within bounds.
            ASSERT_EQ(children(e->treeItem), listNames);
            wxTreeItemIdValue cookie;
            size_t i = 0;
            for (wxTreeItemId c = tree->GetFirstChild(e->treeItem, cookie); c.IsOk();
                 c = tree->GetNextChild(e->treeItem, cookie), ++i)
                EXPECT_EQ(children(c), signalNames(*lists[i]));
        } else {
            // A plain message has no tree node for its list; the signals of list 0 hang directly
            // under the message.
            ASSERT_FALSE(lists.empty());
            EXPECT_EQ(children(e->treeItem), signalNames(*lists[0]));
        }
    }
}

boost::shared_ptr<Message> EditorTest::message(const std::string& name)
{
    for (const auto& e : editor->messageEntries())
        if (e->message->getName() == name)
            return e->message;
    ADD_FAILURE() << "no message " << name;
    return {};
}

boost::shared_ptr<Signal> EditorTest::signal(const std::string& m, const std::string& path)
{
    boost::shared_ptr<Signal> out;
    auto msg = message(m);
    if (msg && !msg->getSignalByName(path, &out))
        ADD_FAILURE() << "no signal " << path;
    return out;
}

} // namespace editortest
