/*
 * Runs GUI tests against a live toolkit and display. One environment starts wxWidgets and keeps an
 * event loop active; since no main loop runs, the helpers deliver events themselves, either by
 * pump or, where drawing matters, by a short-lived running loop. Input comes in two ways: events
 * built and sent straight to a window, or the real pointer, whose targets are found by asking GTK
 * through functions looked up at run time. Modal dialogs pass through hooks that answer them or
 * fail the test. The last part sets up a simulated bus and waits for its nodes, frames and
 * scheduled tasks.
 */
#include "suite/kit/testing/suite_testing.h"

#include <canbus/bus.h>
#include "channel/Channel.h"
#include "channel/FrameTypes.h"
#include "tasks/TimedTaskManager.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/evtloop.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/modalhook.h>
#include <wx/notebook.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <w32/display.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

// Records a nonfatal failure and returns, so the code that raised the assertion continues and the
// test can report later problems as well.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " (" << msg.utf8_string() << ") at "
                  << file.utf8_string() << ":" << line << " in " << func.utf8_string();
}

// The last hook asked: a modal dialog that nothing in the test expected. It
// would wait for a user who is not there; it fails the test and is cancelled.
int g_allowModal = 0;

class UnexpectedModal : public wxModalDialogHook {
protected:
    // wxID_NONE lets the dialog open; any other value becomes the result of ShowModal without the
    // dialog being shown. Returning cancel therefore keeps an unattended run from hanging.
    int Enter(wxDialog* dialog) override
    {
        if (g_allowModal > 0)
            return wxID_NONE;
        // A message box is reported by its message, which says more than its title; other dialogs
        // are reported by title.
        wxString what = dialog->GetTitle();
        if (auto* box = dynamic_cast<wxMessageDialog*>(dialog))
            what = box->GetMessage();
        ADD_FAILURE() << "unexpected modal dialog \"" << what.utf8_string() << "\" ("
                      << dialog->GetClassInfo()->GetClassName() << ")";
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override { }
};

class WxEnvironment : public ::testing::Environment {
public:
    // The order matters: the application object must exist before wxEntryStart, and the toolkit
    // must be initialised before the log target, event loop and hook are created.
    void SetUp() override
    {
        static int argc = 1;
        // Static storage keeps the argument array valid after SetUp has returned.
        static char name[] = "suite_test";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(wxTheApp->CallOnInit());
        wxSetAssertHandler(failOnAssert);
        // SetActiveTarget hands back the previous target, which the caller then owns. Logging to
        // stderr keeps log messages from opening dialogs during a test.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        m_loop = new wxEventLoop();
        // Pending and Dispatch of the application work on the active loop. Without one, Pending
        // reports nothing and pump would deliver no native events.
        wxEventLoopBase::SetActive(m_loop);
        m_unexpected = new UnexpectedModal();
        // Hooks registered later are asked first, so a test's own hook can answer a dialog before
        // this one sees it.
        m_unexpected->Register();
    }
    void TearDown() override
    {
        // Deferred work is delivered while the loop and the toolkit still exist; the loop is
        // deactivated before it is deleted, and the toolkit is shut down last.
        suitetest::pump();
        m_unexpected->Unregister();
        delete m_unexpected;
        wxEventLoopBase::SetActive(nullptr);
        delete m_loop;
        wxEntryCleanup();
    }

private:
    wxEventLoop* m_loop = nullptr;
    UnexpectedModal* m_unexpected = nullptr;
};

} // namespace

namespace suitetest {

namespace display = w32::testing::display;

const w32::testing::IsolatedLocations& locations() { return w32::testing::processLocations("suite-test"); }

bool registerEnvironment()
{
    // The function-local static adds the environment on the first call only; repeated calls just
    // return true. GoogleTest takes ownership of the object. The call has to come before the tests
    // are run, or SetUp is not invoked for them.
    static const bool done = (::testing::AddGlobalTestEnvironment(new WxEnvironment), true);
    return done;
}

void pump()
{
    // Handlers run in one round may post events or request idle work, so three rounds are made.
    // Each drains the native queue, then the posted events, then does one idle pass. Work that
    // keeps producing more work is not followed to its end; pumpUntil serves that case.
    for (int i = 0; i < 3; ++i) {
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pump();
        // The condition is tested after pumping and before the clock, so even a limit of zero
        // gives it one chance.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // The pause leaves the processor to other threads, whose progress the condition may depend
        // on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Avoids starting a loop when there is nothing to wait for.
    if (done())
        return true;
    // A running loop of the toolkit (see runLoopFor), looked at by a timer.
    const auto end = std::chrono::steady_clock::now() + limit;
    wxGUIEventLoop loop;
    wxTimer look;
    // The condition runs inside the loop every 5 ms and once more after it, so it must tolerate
    // repeated calls and stay true once it has been met.
    look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done() || std::chrono::steady_clock::now() >= end)
            loop.Exit();
    });
    look.Start(5);
    loop.Run();
    look.Stop();
    // The loop also ends on timeout, so the condition is asked again to tell the two endings
    // apart.
    return done();
}

void runLoopFor(std::chrono::milliseconds time)
{
    // A running loop of the toolkit: drawing on GTK 3 follows its frame
    // clock, which a loop that only dispatches what is pending never ticks.
    wxGUIEventLoop loop;
    wxTimer stop;
    stop.Bind(wxEVT_TIMER, [&loop](wxTimerEvent&) { loop.Exit(); });
    // The one-shot timer is the loop's way out; it must be started before Run, which blocks.
    stop.StartOnce(static_cast<int>(time.count()));
    loop.Run();
}

void destroyNow(wxWindow* topLevel) { delete topLevel; }

// Recursion puts a child directly before its own subtree: a root holding A (with A1 inside) and B
// gives A, A1, B. The list is a snapshot, and its pointers dangle once the windows are destroyed.
std::vector<wxWindow*> descendants(wxWindow* root)
{
    std::vector<wxWindow*> out;
    for (wxWindow* child : root->GetChildren()) {
        out.push_back(child);
        for (wxWindow* below : descendants(child))
            out.push_back(below);
    }
    return out;
}

std::vector<wxWindow*> findByLabel(wxWindow* root, const wxString& className, const wxString& label)
{
    std::vector<wxWindow*> out;
    // The comparison uses text(), so a spin control is found by its current value, for example
    // "5", and not by its label.
    for (wxWindow* w : descendants(root))
        if (w->GetClassInfo()->GetClassName() == className && text(w) == label.utf8_string())
            out.push_back(w);
    return out;
}

std::string text(wxWindow* window)
{
    if (auto* spin = dynamic_cast<wxSpinCtrl*>(window))
        return std::to_string(spin->GetValue());
    // wxTextEntry is the shared base of text fields and combo boxes, so both report their content
    // here. Windows that match neither cast fall through to the label.
    if (auto* entry = dynamic_cast<wxTextEntry*>(window))
        return entry->GetValue().utf8_string();
    return window->GetLabel().utf8_string();
}

// Sends the button event directly instead of moving the pointer, so the test does not depend on
// where the button lies. A missing button ends only this function, by the fatal assertion; the
// calling test carries on.
void click(wxWindow* root, int id)
{
    wxWindow* button = root->FindWindow(id);
    ASSERT_NE(button, nullptr) << "no button " << id;
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    // Command events propagate to the parents, so a handler bound on the enclosing dialog or frame
    // is reached as well.
    button->ProcessWindowEvent(event);
    pump();
}

// The event goes to the target itself and needs no menu item to exist. The extra value travels in
// the event for handlers that read it.
void menu(wxEvtHandler* target, int id, long extra)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetExtraLong(extra);
    target->ProcessEvent(event);
    pump();
}

void command(wxWindow* root, int id, wxEventType type)
{
    wxWindow* w = root->FindWindow(id);
    ASSERT_NE(w, nullptr) << "no window " << id;
    wxCommandEvent event(type, id);
    event.SetEventObject(w);
    // A real text event carries the field's content, so handlers that read GetString instead of
    // the control get the same here.
    if (auto* entry = dynamic_cast<wxTextEntry*>(w))
        event.SetString(entry->GetValue());
    w->ProcessWindowEvent(event);
    pump();
}

void expectControls(wxWindow* root, const std::vector<ControlRow>& rows)
{
    const std::vector<wxWindow*> all = descendants(root);
    for (const ControlRow& row : rows) {
        SCOPED_TRACE("id " + std::to_string(row.id));
        // FindWindow stops at its first match and would hide a duplicate id, so the carriers are
        // counted separately over all descendants.
        const auto carriers = std::count_if(all.begin(), all.end(), [&](wxWindow* w) { return w->GetId() == row.id; });
        EXPECT_EQ(carriers, 1);
        wxWindow* w = root->FindWindow(row.id);
        // Unlike the EXPECT checks, this ends the whole function: the rows after a missing control
        // are not checked.
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetClassInfo()->GetClassName(), wxString(row.className));
        if (row.text) {
            EXPECT_EQ(text(w), row.text);
        }
    }
}

void expectLabels(wxWindow* root, const std::vector<LabelRow>& rows)
{
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " \"" + row.label + "\"");
        // A row with a count of 0 asserts that no such window exists.
        const auto found = findByLabel(root, row.className, wxString::FromUTF8(row.label));
        EXPECT_EQ(found.size(), row.count);
    }
}

// The counts are held by a shared pointer that each handler copies, so windows destroyed after the
// counter is gone still write to valid memory.
DestroyCounter::DestroyCounter(wxWindow* root)
    : m_windows(descendants(root)), m_count(std::make_shared<std::vector<int>>(m_windows.size(), 0))
{
    for (size_t i = 0; i < m_windows.size(); ++i) {
        wxWindow* w = m_windows[i];
        std::shared_ptr<std::vector<int>> count = m_count;
        w->Bind(wxEVT_DESTROY, [count, w, i](wxWindowDestroyEvent& event) {
            // Destroy events propagate upwards, so a panel's handler also hears of its children.
            // Without this test, destroying a button inside a panel would raise the panel's count
            // too.
            if (event.GetEventObject() == w)
                ++(*count)[i];
            event.Skip();
        });
    }
}

DestroyCounter::~DestroyCounter() = default;

// The pointers returned belong to windows already destroyed; they may be compared with known
// addresses but not dereferenced.
std::vector<wxWindow*> DestroyCounter::twice() const
{
    std::vector<wxWindow*> out;
    for (size_t i = 0; i < m_windows.size(); ++i)
        if ((*m_count)[i] > 1)
            out.push_back(m_windows[i]);
    return out;
}

// Windows still alive when this is called count as never destroyed, so ask only after the root has
// been torn down.
std::vector<wxWindow*> DestroyCounter::never() const
{
    std::vector<wxWindow*> out;
    for (size_t i = 0; i < m_windows.size(); ++i)
        if ((*m_count)[i] == 0)
            out.push_back(m_windows[i]);
    return out;
}

// A counter instead of a flag lets these objects nest: dialogs stay allowed until the last one is
// gone.
AllowModal::AllowModal() { ++g_allowModal; }

AllowModal::~AllowModal() { --g_allowModal; }

Message::Message(int answer, std::string text, std::string caption)
    : m_answer(answer), m_text(std::move(text)), m_caption(std::move(caption))
{ }

// The text only has to occur somewhere in the message; the caption is not given here and keeps its
// default.
Message Message::containing(int answer, std::string part)
{
    Message m(answer, std::move(part));
    m.m_part = true;
    return m;
}

// Expects the box to lack wxSTAY_ON_TOP, while the other ways of building a Message leave that
// expectation as it is.
Message Message::plain(int answer, std::string text, std::string caption)
{
    Message m(answer, std::move(text), std::move(caption));
    m.m_onTop = false;
    return m;
}

// An empty expected text or caption switches that check off. Mismatches are nonfatal, so the
// configured answer is returned in each case and the calling code runs on.
int Message::OnInvoked(wxMessageDialog* dialog) const
{
    const std::string shown = dialog->GetMessage().utf8_string();
    if (!m_text.empty()) {
        if (m_part) {
            EXPECT_NE(shown.find(m_text), std::string::npos) << "message box: " << shown;
        } else {
            EXPECT_EQ(shown, m_text);
        }
    }
    if (!m_caption.empty()) {
        EXPECT_EQ(dialog->GetTitle().utf8_string(), m_caption);
    }
    // Both directions are checked: a box with the flag fails where a plain one is expected, and
    // the reverse.
    EXPECT_EQ((dialog->GetMessageDialogStyle() & wxSTAY_ON_TOP) != 0, m_onTop) << "message box: " << shown;
    return m_answer;
}

wxString Message::GetDefaultDescription() const { return wxString::FromUTF8("message box \"" + m_text + "\""); }

namespace {

// The screen's pixels of the rectangle, read by the windowing layer itself
// (the toolkit's screen context gave the first picture of a window only).
wxImage grabScreen(const wxRect& rect)
{
    using RootFn = void* (*)();
    using GrabFn = void* (*)(void*, int, int, int, int);
    using IntFn = int (*)(const void*);
    using PixelsFn = unsigned char* (*)(const void*);
    using UnrefFn = void (*)(void*);
    // RTLD_DEFAULT searches the libraries already loaded into the process, and the static
    // variables make each lookup happen once. A missing function gives null, which is tested below
    // before any call.
    static auto root = reinterpret_cast<RootFn>(dlsym(RTLD_DEFAULT, "gdk_get_default_root_window"));
    static auto grab = reinterpret_cast<GrabFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_from_window"));
    static auto width = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_width"));
    static auto height = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_height"));
    static auto stride = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_rowstride"));
    static auto channels = reinterpret_cast<IntFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_n_channels"));
    static auto pixels = reinterpret_cast<PixelsFn>(dlsym(RTLD_DEFAULT, "gdk_pixbuf_get_pixels"));
    static auto unref = reinterpret_cast<UnrefFn>(dlsym(RTLD_DEFAULT, "g_object_unref"));
    // At least one pixel each way keeps the image valid, also when it is returned after a failure.
    wxImage image(std::max(rect.width, 1), std::max(rect.height, 1));
    if (!root || !grab || !width || !height || !stride || !channels || !pixels || !unref) {
        ADD_FAILURE() << "the windowing layer's screen functions are missing";
        return image;
    }
    void* buffer = grab(root(), rect.x, rect.y, rect.width, rect.height);
    if (!buffer) {
        ADD_FAILURE() << "the screen could not be read";
        return image;
    }
    const int w = width(buffer), h = height(buffer), rowBytes = stride(buffer), n = channels(buffer);
    const unsigned char* data = pixels(buffer);
    // The buffer's own size is used, since it can differ from the rectangle asked for, for
    // instance on a scaled display.
    image.Create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows can be padded, so the row stride is used and not width times channels. With 5
            // pixels of 3 channels in rows of 16 bytes, pixel x=1, y=2 starts at byte 2*16 + 1*3 =
            // 35. A fourth channel, if present, is skipped.
            const unsigned char* p = data + y * rowBytes + x * n;
            image.SetRGB(x, y, p[0], p[1], p[2]);
        }
    // The buffer came with a reference owned by this function; without the release each picture
    // would leak.
    unref(buffer);
    return image;
}

} // namespace

std::string artefactDir()
{
    const char* dir = std::getenv("SUITE_ARTEFACT_DIR");
    // An empty variable counts as unset, and the folder then lies under the current directory.
    const wxString folder = dir && *dir ? wxString::FromUTF8(dir) : wxGetCwd() + wxT("/artefacts");
    // With wxPATH_MKDIR_FULL missing parents are created and an existing folder is no error, so
    // this can run for each picture.
    wxFileName::Mkdir(folder, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
    return folder.utf8_string();
}

// Takes the whole top-level window around the given one. The pixels come from the screen, so the
// window is shown and raised first; anything covering it would be in the picture.
std::string screenshot(wxWindow* window, const std::string& name)
{
    wxWindow* top = wxGetTopLevelParent(window);
    top->Show();
    top->Raise();
    top->Refresh();
    EXPECT_TRUE(shown(top)) << name << ": the window was not shown by the display";
    return screenshotOf(top->GetScreenRect(), name);
}

std::string screenshotOf(const wxRect& rect, const std::string& name)
{
    const wxImage image = grabScreen(rect);
    std::set<unsigned long> colours;
    // Every fifth pixel each way is enough to judge: a 100 by 50 picture is sampled at 20 * 10 =
    // 200 points. Each colour is packed into one number, so red 0x12, green 0x34, blue 0x56
    // becomes 0x123456.
    for (int y = 0; y < image.GetHeight(); y += 5)
        for (int x = 0; x < image.GetWidth(); x += 5)
            colours.insert((image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
    // An undrawn window shows one or two flat colours, so at least three are required.
    EXPECT_GT(colours.size(), 2u) << name << ": nothing drawn";

    // The handler is added only when none is registered, which keeps repeated screenshots from
    // adding duplicates.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    const std::string path = artefactDir() + "/" + name + ".png";
    EXPECT_TRUE(image.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
    std::printf("screenshot: %s\n", path.c_str());
    return path;
}

// ---- the real pointer ---------------------------------------------------------

namespace {

// The windowing layer's calls on its widgets, looked up in the process (the
// toolkit links them; their headers are not needed for a handful of calls).
struct Allocation {
    // Filled in by GTK through a pointer, so the order and type of the four fields must match its
    // allocation rectangle.
    int x, y, width, height;
};
// Mirrors GLib's doubly linked list node; the field order must stay as it is, because lists built
// by the library are walked through it.
struct ListNode {
    void* data;
    ListNode* next;
    ListNode* prev;
};

// Each member is filled by its initialiser with a looked-up function, or null when it is not
// found. Callers must see ok() return true before using the members.
struct Widgets {
    using WidgetFn = void* (*)(void*);
    using BoolFn = int (*)(void*);
    using AllocationFn = void (*)(void*, Allocation*);
    using OriginFn = int (*)(void*, int*, int*);
    using IntFn = int (*)(void*);
    using NthFn = void* (*)(void*, int);
    using ListFn = ListNode* (*)(void*);
    using FreeFn = void (*)(ListNode*);
    using TypeFn = unsigned long (*)();
    using IsAFn = int (*)(void*, unsigned long);
    using ResponseFn = void (*)(void*, int);
    using ForallFn = void (*)(void*, void (*)(void*, void*), void*);

    WidgetFn window = sym<WidgetFn>("gtk_widget_get_window");
    BoolFn mapped = sym<BoolFn>("gtk_widget_get_mapped");
    BoolFn hasWindow = sym<BoolFn>("gtk_widget_get_has_window");
    AllocationFn allocation = sym<AllocationFn>("gtk_widget_get_allocation");
    OriginFn origin = sym<OriginFn>("gdk_window_get_origin");
    IntFn windowWidth = sym<IntFn>("gdk_window_get_width");
    IntFn windowHeight = sym<IntFn>("gdk_window_get_height");
    TypeFn toolbarType = sym<TypeFn>("gtk_toolbar_get_type");
    IntFn toolCount = sym<IntFn>("gtk_toolbar_get_n_items");
    NthFn nthTool = sym<NthFn>("gtk_toolbar_get_nth_item");
    ListFn menusOf = sym<ListFn>("gtk_menu_get_for_attach_widget");
    ListFn children = sym<ListFn>("gtk_container_get_children");
    ForallFn forall = sym<ForallFn>("gtk_container_forall");
    FreeFn freeList = sym<FreeFn>("g_list_free");
    IsAFn isA = sym<IsAFn>("g_type_check_instance_is_a");
    TypeFn dialogType = sym<TypeFn>("gtk_dialog_get_type");
    TypeFn containerType = sym<TypeFn>("gtk_container_get_type");
    TypeFn comboType = sym<TypeFn>("gtk_combo_box_get_type");
    TypeFn toggleType = sym<TypeFn>("gtk_toggle_button_get_type");
    NthFn forResponse = sym<NthFn>("gtk_dialog_get_widget_for_response");
    ResponseFn respond = sym<ResponseFn>("gtk_dialog_response");
    template <class F> static F sym(const char* name) { return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name)); }
    bool ok() const
    {
        return window && mapped && hasWindow && allocation && origin && windowWidth && windowHeight && toolbarType &&
               toolCount && nthTool && menusOf && children && forall && freeList && isA && dialogType &&
               containerType && comboType && toggleType && forResponse && respond;
    }

    // The widget itself or the first below it of the type, or null; the
    // parts a widget is made of (a combo box's arrow button) included.
    void* below(void* widget, unsigned long type) const
    {
        // This test also ends the search for a null widget, which is returned as it is.
        if (!widget || isA(widget, type))
            return widget;
        if (!isA(widget, containerType()))
            return nullptr;
        struct Search {
            const Widgets* w;
            unsigned long type;
            void* found;
        } search{this, type, nullptr};
        // The C callback cannot capture, so the search state travels through the data pointer. The
        // walk cannot be stopped early; once something is found, the remaining children are merely
        // passed over.
        forall(
            widget,
            [](void* child, void* data) {
                auto* s = static_cast<Search*>(data);
                if (!s->found)
                    s->found = s->w->below(child, s->type);
            },
            &search);
        return search.found;
    }

    // Where the shown widget lies on the screen; empty when it is not shown.
    wxRect screenRect(void* widget) const
    {
        if (!widget || !mapped(widget))
            return {};
        void* own = window(widget);
        if (!own)
            return {};
        int x = 0, y = 0;
        // For a widget without a window of its own this is the origin of the window it draws into,
        // and the allocation is relative to that. With the origin at 100,200 and an allocation at
        // 8,4 the widget lies at 108,204.
        origin(own, &x, &y);
        if (hasWindow(widget)) // its window is where it lies
            return {x, y, windowWidth(own), windowHeight(own)};
        Allocation a{};
        allocation(widget, &a);
        return {x + a.x, y + a.y, a.width, a.height};
    }
};

const Widgets& widgets()
{
    static const Widgets w;
    // The table is built once, but a missing function fails each test that asks for it.
    if (!w.ok())
        ADD_FAILURE() << "the windowing layer's widget functions are missing";
    return w;
}

// For a rectangle at 10,20 of size 100 by 30 this gives 60,35.
wxPoint middle(const wxRect& r) { return r.GetPosition() + wxPoint(r.GetWidth() / 2, r.GetHeight() / 2); }

// The response of the windowing layer's dialog for a button id.
int responseOf(int button)
{
    switch (button) {
    case wxID_YES: return -8;
    case wxID_NO: return -9;
    case wxID_OK: return -5;
    default: return -6; // cancel
    }
}

} // namespace

namespace {

bool drawn(const std::vector<void*>& windows)
{
    // Waiting is done by runLoopUntil and not by pumpUntil, because drawing needs a running loop.
    const bool ok = display::drawn(windows, [](const std::function<bool()>& done) { return runLoopUntil(done); });
    pump();
    return ok;
}

} // namespace

void settle()
{
    // Requests already made reach the display before its windows are examined.
    display::sync();
    pump();
    std::vector<void*> windows;
    // Hidden windows and those already queued for deletion are left out, since waiting for them to
    // be drawn could not succeed.
    for (wxWindow* top : wxTopLevelWindows)
        if (top->IsShown() && !wxPendingDelete.Member(top))
            if (void* window = display::toplevelWindow(top->GetHandle()))
                windows.push_back(window);
    EXPECT_TRUE(drawn(windows)) << "a shown window was not mapped or drawn by the display";
}

// Shows the window if it was hidden, so this is an action as well as a question. It is false when
// there is no native window or the drawing did not arrive in time.
bool shown(wxWindow* window)
{
    wxWindow* top = wxGetTopLevelParent(window);
    top->Show();
    pump();
    void* shownWindow = display::toplevelWindow(top->GetHandle());
    return shownWindow && drawn({shownWindow});
}

// The move passes through the display and takes effect later, so the position is polled. Given a
// window, the pointer must also be over it, which fails when another window covers the spot.
bool movePointer(const wxPoint& screen, wxWindow* over)
{
    wxUIActionSimulator pointer;
    pointer.MouseMove(screen);
    const bool arrived =
        pumpUntil([&] { return display::pointerAt(screen.x, screen.y, over ? over->GetHandle() : nullptr); });
    EXPECT_TRUE(arrived) << "the pointer did not arrive at " << screen.x << "," << screen.y
                         << (over ? " over the window" : "");
    return arrived;
}

void pointerClickAt(const wxPoint& screen)
{
    // Without this return the click would land wherever the pointer happens to be.
    if (!movePointer(screen))
        return;
    wxUIActionSimulator pointer;
    pointer.MouseClick();
    pump();
}

void pointerClick(wxWindow* window)
{
    // Nonfatal: the click is still attempted, and movePointer decides whether it is given.
    EXPECT_TRUE(shown(window)) << "the window was not shown by the display";
    if (!movePointer(middle(window->GetScreenRect()), window))
        return;
    wxUIActionSimulator pointer;
    pointer.MouseClick();
    pump();
}

wxRect toolRect(wxToolBar* bar, int id)
{
    const Widgets& w = widgets();
    if (!w.ok())
        return {};
    // The bar's widget holds the windowing layer's tool bar.
    void* toolbar = w.below(bar->GetHandle(), w.toolbarType());
    const int pos = bar->GetToolPos(id);
    // The toolkit's position is used as the index into the native bar, so it is checked against
    // the native item count first. An empty rectangle stands for a tool that is absent or not
    // shown.
    if (!toolbar || pos == wxNOT_FOUND || pos >= w.toolCount(toolbar))
        return {};
    return w.screenRect(w.nthTool(toolbar, pos));
}

bool clickTool(wxToolBar* bar, int id)
{
    const wxRect r = toolRect(bar, id);
    if (r.IsEmpty())
        return false;
    pointerClickAt(middle(r));
    // True means that the tool was found and aimed at, not that its command ran.
    return true;
}

bool clickTab(wxNotebook* book, size_t page)
{
    // The tabs lie along an edge of the book; their spans are the points the
    // book's own hit test gives to the page.
    wxRect tab;
    const wxSize size = book->GetSize();
    for (int y = 0; y < size.y; y += 2)
        for (int x = 0; x < size.x; x += 2) {
            long flags = 0;
            // Testing every second pixel and joining the hits gives the label's extent. Hits from
            // 10,4 to 48,20 make a rectangle of 39 by 17, whose middle is 29,12.
            if (book->HitTest(wxPoint(x, y), &flags) == int(page) && (flags & wxBK_HITTEST_ONLABEL))
                tab = tab.IsEmpty() ? wxRect(x, y, 1, 1) : tab.Union(wxRect(x, y, 1, 1));
        }
    if (tab.IsEmpty())
        return false;
    // The hit test works in the book's client coordinates, the pointer in screen coordinates.
    pointerClickAt(book->ClientToScreen(middle(tab)));
    return true;
}

bool pickEntry(wxComboBox* combo, const wxString& entry)
{
    // The match is case-sensitive, and the index found also serves as the entry's position in the
    // open list.
    const int index = combo->FindString(entry, true);
    const Widgets& w = widgets();
    if (index == wxNOT_FOUND || !w.ok())
        return false;
    // The list opens on the box's arrow button (its text field takes no click).
    void* box = w.below(combo->GetHandle(), w.comboType());
    // The arrow is the toggle button inside the combo box; an empty rectangle means it is missing
    // or not shown.
    const wxRect arrow = w.screenRect(w.below(box, w.toggleType()));
    if (arrow.IsEmpty())
        return false;
    // The open list: the menu attached to the combo box that is shown.
    const auto openList = [&] {
        void* menu = nullptr;
        // This list stays with the widget and must not be freed, unlike the list of children
        // below, which is a new one for each call.
        for (ListNode* n = w.menusOf(box); n; n = n->next)
            if (w.mapped(n->data))
                menu = n->data;
        return menu;
    };
    const auto entryRect = [&](void* menu) {
        wxRect item;
        ListNode* items = w.children(menu);
        int i = 0;
        for (ListNode* n = items; n; n = n->next, ++i)
            if (i == index)
                item = w.screenRect(n->data);
        w.freeList(items);
        return item;
    };
    // A click the list did not see yet (it was still being placed) is given
    // again, on the entry where it lies then.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // The arrow is clicked only while the list is closed, because a click with the list open
        // would close it.
        if (!openList())
            pointerClickAt(middle(arrow));
        void* menu = nullptr;
        wxRect item;
        // The open list gets its place a little later, so both the menu and the entry's rectangle
        // are looked up afresh in each round.
        pumpUntil(
            [&] {
                menu = openList();
                item = menu ? entryRect(menu) : wxRect();
                return !item.IsEmpty();
            },
            std::chrono::seconds(20));
        if (item.IsEmpty())
            return false;
        pointerClickAt(middle(item));
        // The wait also ends when the list closes without the selection having changed. The second
        // comparison tells this from success, and the loop then tries again.
        if (pumpUntil([&] { return combo->GetSelection() == index || !openList(); }, std::chrono::seconds(10)) &&
            combo->GetSelection() == index)
            return true;
    }
    return false;
}

// Follows one message box at a time: Enter checks its text and starts the timer, tick pictures and
// clicks it from within its modal loop, and Exit stops the timer. Boxes take the answers in the
// order given.
class ClickAnswers::Hook : public wxModalDialogHook {
public:
    Hook(std::vector<Answer> answers, std::string name) : m_answers(std::move(answers)), m_name(std::move(name))
    {
        m_timer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { tick(); });
        Register();
    }
    ~Hook() override { Unregister(); }

    std::vector<std::string> m_shown;
    size_t m_closed = 0;
    size_t count() const { return m_answers.size(); }

protected:
    int Enter(wxDialog* dialog) override
    {
        auto* box = dynamic_cast<wxMessageDialog*>(dialog);
        // Other dialogs are not answered here and use up no answer.
        if (!box)
            return wxID_NONE;
        const std::string text = box->GetMessage().utf8_string();
        // The number of boxes shown so far is the index of the next answer. With two answers, a
        // third box finds 2 >= 2, fails the test and is cancelled without opening.
        if (m_shown.size() >= m_answers.size()) {
            ADD_FAILURE() << "a message box after the last answer: \"" << text << "\"";
            return wxID_CANCEL;
        }
        const Answer& answer = m_answers[m_shown.size()];
        if (!answer.text.empty()) {
            EXPECT_EQ(text, answer.text);
        }
        // From here on the current answer is at size minus one, which tick relies on.
        m_shown.push_back(text);
        m_box = box;
        m_clicks = 0;
        m_sinceClick = 0;
        m_pictured = false;
        // ShowModal blocks the test's own code, so a timer served by the box's modal loop does the
        // work from now on.
        m_timer.Start(20);
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override
    {
        // Exit is called for other dialogs too; only the box being followed may stop the timer and
        // count as closed.
        if (dialog != m_box)
            return;
        m_timer.Stop();
        m_box = nullptr;
        ++m_closed;
    }

private:
    // Runs inside the box's modal loop: once the box is shown with its
    // buttons laid out, its picture is taken and the answer clicked; a click
    // the box did not see yet (it was still being placed) is given again.
    void tick()
    {
        if (!m_box)
            return;
        const Widgets& w = widgets();
        void* dialog = m_box->GetHandle();
        // The box is not ready yet; the next tick looks again.
        if (!w.ok() || !dialog || !w.isA(dialog, w.dialogType()) || !w.mapped(dialog))
            return;
        const int answer = m_answers[m_shown.size() - 1].button;
        void* button = w.forResponse(dialog, responseOf(answer));
        if (!button) {
            ADD_FAILURE() << "the message box has no button for the answer " << answer;
            // Closes the box after the failure, since its modal loop would otherwise go on with
            // nobody to end it.
            w.respond(dialog, responseOf(wxID_CANCEL));
            return;
        }
        const wxRect at = w.screenRect(button);
        if (at.IsEmpty())
            return;
        // After a click the box gets 50 ticks of 20 ms, about a second, to close before another
        // click is given.
        if (m_clicks > 0 && ++m_sinceClick < 50)
            return;
        if (m_clicks == 0 && !m_pictured) {
            // Mapped is not yet drawn (a loaded machine draws late): the
            // picture and the click wait for the box's pixels.
            const wxImage image = grabScreen(w.screenRect(dialog));
            std::set<unsigned long> colours;
            for (int y = 0; y < image.GetHeight() && colours.size() <= 2; y += 5)
                for (int x = 0; x < image.GetWidth(); x += 5)
                    colours.insert((image.GetRed(x, y) << 16) | (image.GetGreen(x, y) << 8) | image.GetBlue(x, y));
            // Two colours or fewer count as not drawn yet, the same measure that screenshotOf
            // applies, so its check is not run too early.
            if (colours.size() <= 2)
                return;
            // The pictures are numbered from 1, as the current box has already been added to the
            // list.
            screenshotOf(w.screenRect(dialog), m_name + "_" + std::to_string(m_shown.size()));
            m_pictured = true;
        }
        // The click once the display has the pointer over the button.
        wxUIActionSimulator pointer;
        const wxPoint target = middle(at);
        // The move needs time to arrive, so this tick only requests it and a later one clicks.
        if (!display::pointerAt(target.x, target.y, button)) {
            pointer.MouseMove(target);
            return;
        }
        // Five clicks are given at most. At the sixth attempt the test fails and the answer is
        // sent to the dialog directly, so that the run continues.
        if (++m_clicks > 5) {
            ADD_FAILURE() << "the message box took no click on its button";
            w.respond(dialog, responseOf(answer));
            return;
        }
        m_sinceClick = 0;
        pointer.MouseClick();
    }

    std::vector<Answer> m_answers;
    std::string m_name;
    wxTimer m_timer;
    // Null whenever no box is being followed; tick and Exit both rely on that.
    wxMessageDialog* m_box = nullptr;
    int m_clicks = 0;
    int m_sinceClick = 0;
    bool m_pictured = false;
    // Keeps the count of allowed modals above zero while this hook lives. Otherwise the box that
    // Enter lets through would be cancelled by UnexpectedModal, which is asked afterwards.
    AllowModal m_real;
};

ClickAnswers::ClickAnswers(std::vector<Answer> answers, std::string name)
    : m_hook(std::make_unique<Hook>(std::move(answers), std::move(name)))
{ }

ClickAnswers::~ClickAnswers() = default;

const std::vector<std::string>& ClickAnswers::shown() const { return m_hook->m_shown; }

// Counts boxes that have closed, so it is still false while the last one is open. With an empty
// list of answers it is true from the start.
bool ClickAnswers::done() const { return m_hook->m_closed == m_hook->count(); }

BusFixture::BusFixture(std::vector<std::string> sections) : m_bus(std::make_unique<canbus::Bus>())
{
    // The bus starts before the configuration is written, because each section contains the port
    // that the bus reports.
    EXPECT_TRUE(m_bus->start(0)) << "the simulated bus did not start";
    std::string text;
    for (const std::string& name : sections)
        text += section(name);
    writeConfig(text);
}

BusFixture::~BusFixture()
{
    m_bus->stop();
    // The file lies at one path shared by the whole process, so it is removed to keep a later test
    // from reading this bus's port.
    std::remove(configPath().c_str());
}

std::uint16_t BusFixture::port() const { return m_bus->port(); }

std::string BusFixture::configPath() { return locations().systemDir() + "/kvxconf.ini"; }

std::string BusFixture::section(const std::string& name) const
{
    return "[" + name + "]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(port()) + "\n";
}

void BusFixture::writeConfig(const std::string& text) const { writeFile(configPath(), text); }

std::vector<unsigned> BusFixture::waitForNodes(size_t count, std::chrono::milliseconds limit)
{
    pumpUntil([&] { return m_bus->nodes().size() >= count; }, limit);
    // The nodes are returned whether or not the limit ran out, so the caller has to check how many
    // there are.
    return m_bus->nodes();
}

// Other message types give an empty result, since their payload is no CAN frame. Copying the bytes
// avoids reading the payload through a pointer of another type.
std::optional<KVX_CAN_MSG> canFrameOf(const KVX_MSG& msg)
{
    if (!tarnix::channel::isCanFrame(msg.type))
        return std::nullopt;
    KVX_CAN_MSG f;
    std::memcpy(&f, msg.payload, sizeof f);
    return f;
}

namespace {

// Hears the mark frame on a channel, received or reported sent.
class MarkListener : public tarnix::listeners::ChannelListener {
public:
    void messageReceived(const KVX_MSG* msg) override
    {
        if (isMark(*msg))
            ++heard;
    }
    void messageSent(const KVX_MSG* msg, int) override
    {
        if (isMark(*msg))
            ++sent;
    }
    static bool isMark(const KVX_MSG& msg)
    {
        const auto f = canFrameOf(msg);
        // Both the type and the id must match, so a frame of another type with the same id is not
        // taken for the mark.
        return f && msg.type == KVX_MT_STD_DATA && f->id == kMarkId;
    }
    // Atomic, because a channel thread may count while the test thread polls.
    std::atomic<int> heard{0};
    std::atomic<int> sent{0};
};

} // namespace

// Sends one mark frame and waits until the sender has reported it sent and the receiver has heard
// it.
bool framesArrived(tarnix::channel::Channel& from, tarnix::channel::Channel& to)
{
    // from has told its listeners of the mark as sent as well: none
    // registered later hears of it.
    MarkListener received, sent;
    // Both listeners are registered before the frame is queued, so that neither report can be
    // missed.
    to.registerListener(&received);
    from.registerListener(&sent);
    KVX_CAN_MSG f{};
    f.id = kMarkId;
    // A nonzero result means that the frame was not queued, and the wait is then skipped.
    const bool arrived = from.queueMsg(f, false, false, 0) == 0 &&
                         pumpUntil([&] { return received.heard.load() > 0 && sent.sent.load() > 0; });
    // The listeners live on this stack frame, so both are unregistered before the return, after a
    // timeout too.
    from.unregisterListener(&sent);
    to.unregisterListener(&received);
    return arrived;
}

std::size_t scheduledTasks() { return tarnix::tasks::TimedTaskManager::getInstance()->getTaskCount(); }

bool scheduledTasksAtMost(std::size_t n)
{
    // Tasks may end on other threads, so the count is polled until it has fallen to n or the
    // default limit has run out.
    return pumpUntil([&] { return scheduledTasks() <= n; });
}

} // namespace suitetest
