// The window-test kit of every suite test program (suite/forms, confeditor,
// suite/shell and the windows built on them):
//   - the toolkit is started once per program, before the first test, and a
//     toolkit assertion fails the running test;
//   - a modal dialog that no wxTEST_DIALOG expects fails the test and is
//     answered with wxID_CANCEL instead of blocking the program;
//   - pumping, finding and driving controls;
//   - expectations of message boxes and of dialogs for wxTEST_DIALOG;
//   - screenshots into <build>/artefacts/<folder>/ (SUITE_ARTEFACT_DIR);
//   - private Windows locations for the whole program, and a simulated CAN bus
//     in the test's process with kvxconf.ini SKORNET sections pointing at it.
#pragma once

#include <gtest/gtest.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/testing.h>
#include <wx/window.h>

#include <w32/testing.h>

#include "kvxwin.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnix::channel {
class Channel;
}

class wxComboBox;
class wxNotebook;
class wxToolBar;

namespace canbus {
class Bus;
}

namespace suitetest {

// The private Windows locations of the program (registry, system folder with
// kvxconf.ini, runtime folder, application data), made before main.
const w32::testing::IsolatedLocations& locations();

// Registers the toolkit environment; called by the initialiser below, so that
// every program that includes this header starts the toolkit once.
bool registerEnvironment();
inline const bool g_environmentRegistered = (locations(), registerEnvironment());

// ---- pumping ---------------------------------------------------------------

// The bound of the waits below: a safety net for a loaded machine, never the
// wait itself (each wait ends as soon as its state holds).
inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::seconds(60);

// Lets the toolkit deliver what is waiting, idle events included.
void pump();
// Waits until the display has answered what was asked of it so far and every
// shown top-level window of the program is mapped by the display and has
// drawn a frame since the call (sizes and drawing requested have arrived).
void settle();
// Pumps until done() holds or the time is up; returns done().
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitBound);
// Runs a real loop of the toolkit until done() holds or the time is up
// (drawing happens in it); returns done().
bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitBound);
// Runs a real loop of the toolkit for the time (drawing happens in it).
void runLoopFor(std::chrono::milliseconds time);
// Shows the top-level window of the window and waits until the display has
// mapped it and it has drawn a frame; false when that did not happen.
bool shown(wxWindow* window);
// Destroys a top-level window now (not at the next idle time).
void destroyNow(wxWindow* topLevel);

// ---- finding and driving controls -----------------------------------------

// The window with this id below root (root itself included), as T, or null.
template <class T> T* find(wxWindow* root, int id) { return dynamic_cast<T*>(root->FindWindow(id)); }
// Every window below root, depth first, root excluded.
std::vector<wxWindow*> descendants(wxWindow* root);
// All windows below root with this exact class and text (see text()).
std::vector<wxWindow*> findByLabel(wxWindow* root, const wxString& className, const wxString& label);
// The label of a window as shown (for text fields and spin controls: their value).
std::string text(wxWindow* window);
// The top-level windows of this class that are not waiting for deletion.
template <class T> std::vector<T*> topLevels()
{
    std::vector<T*> out;
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w); t && !wxPendingDelete.Member(t))
            out.push_back(t);
    return out;
}

// Presses the button with this id below root as a click does, then pumps.
void click(wxWindow* root, int id);
// Sends the menu command (with the extra value) to the handler, then pumps.
void menu(wxEvtHandler* target, int id, long extra = 0);
// Sends an event of this type and id to the window below root that carries
// the id (check boxes, radio buttons, combo boxes, text fields), then pumps.
void command(wxWindow* root, int id, wxEventType type);

// One control that hand-written code reaches by its id: exactly one window
// below the root carries the id, of this class, showing this text (null: any).
struct ControlRow {
    int id;
    const char* className;
    const char* text;
};
void expectControls(wxWindow* root, const std::vector<ControlRow>& rows);

// Windows without an id of their own (labels, boxes): how many carry the label.
struct LabelRow {
    const char* className;
    const char* label;
    size_t count;
};
void expectLabels(wxWindow* root, const std::vector<LabelRow>& rows);

// Counts the destruction of every window below root, each one by itself.
class DestroyCounter {
public:
    explicit DestroyCounter(wxWindow* root);
    ~DestroyCounter();
    size_t watched() const { return m_windows.size(); }
    // Windows destroyed more than once, and windows never destroyed.
    std::vector<wxWindow*> twice() const;
    std::vector<wxWindow*> never() const;

private:
    std::vector<wxWindow*> m_windows;
    std::shared_ptr<std::vector<int>> m_count;
};

// ---- the real pointer (XTest events of the display) -------------------------

// The parts the toolkit draws itself (the tools of a tool bar, the entries of
// an open list, the buttons of a message box) are found on the screen through
// the windowing layer's widgets of them.

// Moves the pointer to the point of the screen and waits until the display
// reports it there (over the window, when one is given); false when it did
// not arrive.
bool movePointer(const wxPoint& screen, wxWindow* over = nullptr);
// Moves the pointer to the point of the screen, waits for it there, and
// clicks the left button.
void pointerClickAt(const wxPoint& screen);
// The same on the middle of the window, once its top-level window is shown.
void pointerClick(wxWindow* window);
// The screen rectangle of the tool; empty when the bar shows no such tool.
wxRect toolRect(wxToolBar* bar, int id);
// A pointer click on the tool; false when it is not shown.
bool clickTool(wxToolBar* bar, int id);
// A pointer click on the tab of the page; false when no tab of it is shown.
bool clickTab(wxNotebook* book, size_t page);
// Picks the entry of a combo box as a person does: a click opens its list, a
// click on the entry picks it. False when the list did not open or holds no
// such entry. What the pick opens (a question) is answered inside it.
bool pickEntry(wxComboBox* combo, const wxString& entry);

// While it lives, the message boxes that open run their real modal loop and
// are answered in turn by a pointer click on the button of the next answer
// (wxID_YES, wxID_NO, wxID_OK, wxID_CANCEL); each box is first written as the
// screenshot <name>_<n>. A box that opens after the last answer fails the test
// and is cancelled.
class ClickAnswers {
public:
    struct Answer {
        int button;
        std::string text; // the whole message the box must show; empty: any
    };
    ClickAnswers(std::vector<Answer> answers, std::string name);
    ~ClickAnswers();
    ClickAnswers(const ClickAnswers&) = delete;
    ClickAnswers& operator=(const ClickAnswers&) = delete;
    // The messages of the boxes that opened, in order.
    const std::vector<std::string>& shown() const;
    // Every answer given and its box closed.
    bool done() const;

private:
    class Hook;
    std::unique_ptr<Hook> m_hook;
};

// ---- modal answers (inside wxTEST_DIALOG) ---------------------------------

// A message box answered with the button given; with a text, the box must
// show exactly that message (and that caption, when one is given):
//   wxTEST_DIALOG(frame->close(), suitetest::Message(wxID_YES, "Exit ...?"));
class Message : public wxExpectModalBase<wxMessageDialog, Message> {
public:
    explicit Message(int answer, std::string text = {}, std::string caption = {});
    // The same, matching a box whose message contains the part.
    static Message containing(int answer, std::string part);
    // A box shown without the stay-on-top style (a plain wxMessageDialog).
    static Message plain(int answer, std::string text, std::string caption = {});

protected:
    int OnInvoked(wxMessageDialog* dialog) const override;
    wxString GetDefaultDescription() const override;

private:
    int m_answer;
    std::string m_text;
    std::string m_caption;
    bool m_part = false;
    bool m_onTop = true;
};

// While it lives, a modal dialog that no wxTEST_DIALOG expects runs its real
// modal loop (for tests of what ends that loop: CallAfter the action first).
class AllowModal {
public:
    AllowModal();
    ~AllowModal();
    AllowModal(const AllowModal&) = delete;
    AllowModal& operator=(const AllowModal&) = delete;
};

// A dialog of class T handed to act, whose result stands for ShowModal's
// (act may drive the dialog's controls and read it out first; the dialog
// is not shown).
template <class T> class Modal : public wxExpectModalBase<T, Modal<T>> {
public:
    explicit Modal(std::function<int(T*)> act) : m_act(std::move(act)) { }

protected:
    int OnInvoked(T* dialog) const override { return m_act(dialog); }

private:
    std::function<int(T*)> m_act;
};

// ---- screenshots ----------------------------------------------------------

// The folder of this program's screenshots: $SUITE_ARTEFACT_DIR, or
// <working folder>/artefacts when it is not set; made when missing.
std::string artefactDir();
// Shows and raises the window, lets it draw, and writes what the screen shows
// of it to <artefactDir()>/<name>.png. Fails the test when the picture is one
// flat colour (nothing drawn). Returns the path.
std::string screenshot(wxWindow* window, const std::string& name);
// The same of a rectangle of the screen (a box the toolkit draws by itself).
std::string screenshotOf(const wxRect& screen, const std::string& name);

// ---- files ----------------------------------------------------------------

using w32::testing::readFile;
using w32::testing::writeFile;

// ---- the simulated bus ----------------------------------------------------

// A simulated CAN bus in the test's process, on 127.0.0.1 and a free port,
// and the system folder's kvxconf.ini with SKORNET sections to it (CHAN00 and
// CHAN01 unless others are named). Stopped and the file removed at the end.
class BusFixture {
public:
    explicit BusFixture(std::vector<std::string> sections = {"CHAN00", "CHAN01"});
    ~BusFixture();
    BusFixture(const BusFixture&) = delete;
    BusFixture& operator=(const BusFixture&) = delete;

    canbus::Bus& bus() { return *m_bus; }
    std::uint16_t port() const;

    // The kvxconf.ini that kvxwin and the suite find (the system folder).
    static std::string configPath();
    // "[name]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=<port>\n".
    std::string section(const std::string& name) const;
    // Replaces kvxconf.ini by the text.
    void writeConfig(const std::string& text) const;

    // Waits (pumping the toolkit) until count nodes are connected; returns the
    // numbers of the nodes connected then.
    std::vector<unsigned> waitForNodes(size_t count, std::chrono::milliseconds limit = kWaitBound);

private:
    std::unique_ptr<canbus::Bus> m_bus;
};

// ---- what was sent has arrived --------------------------------------------

// The CAN frame a channel's listener was given (the payload of the frame
// types), or nothing for another message.
std::optional<KVX_CAN_MSG> canFrameOf(const KVX_MSG& msg);
// The identifier of the mark below; no database or page of the tests uses it.
inline constexpr std::uint32_t kMarkId = 0x7EE;
// Every frame that from has queued so far has reached to: a mark frame
// (standard, kMarkId, no data) queued behind them comes after them on the bus.
// The listeners of to hear the mark as well. False when it did not arrive.
bool framesArrived(tarnix::channel::Channel& from, tarnix::channel::Channel& to);
// The tasks in the send scheduler (every periodic or single send is one).
std::size_t scheduledTasks();
// Pumps until the scheduler holds no more than n tasks: a task unregistered
// or done leaves at the dispatcher's next visit, after what it was sending.
bool scheduledTasksAtMost(std::size_t n);

} // namespace suitetest
