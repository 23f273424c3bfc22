// Test hooks of the framework layer: message boxes and modal dialogs
// answered from a script, controls found by id and worked as a user would.
// Every function may be called from the test's main thread while no loop
// runs; actions given to OnDialog run inside the dialog's modal loop.
#ifndef MFC_TESTING_H
#define MFC_TESTING_H

#include <functional>
#include <string>
#include <vector>

#include <afxwin.h>

namespace mfc::testing {

// Starts the window system for a test program (once; later calls do nothing).
void InitGui();

struct MessageBoxCall {
  std::wstring text;
  std::wstring caption;
  UINT type;
  int result;
  bool scripted;  // answered by an AnswerMessageBox entry
};

// With the script on, no message box is shown: each is recorded and
// answered by the first waiting AnswerMessageBox entry whose text is part
// of the box's text ("" matches any box), else with the default answer
// (0: the box's first button).
void EnableScript(bool on = true);
void ResetScript();
void AnswerMessageBox(const std::wstring& textContains, int result);
// The same answer given only once until() holds (or timeoutMs passed): the
// box stays open meanwhile and what is posted to the program is dispatched.
void AnswerMessageBoxWhen(const std::wstring& textContains, int result, std::function<bool()> until,
                          int timeoutMs = 60000);
void SetDefaultAnswer(int result);
std::vector<MessageBoxCall> MessageBoxes();

// When DoModal of a dialog with this template id (or caption) has shown
// it, action runs once inside its modal loop.
void OnDialog(UINT templateId, std::function<void(CDialog&)> action);
void OnDialog(const std::wstring& caption, std::function<void(CDialog&)> action);
// Answers the next file dialog with these full paths (none: Cancel); it is
// not shown. Answers are used in order; without one the dialog is shown.
void AnswerFileDialog(std::vector<std::wstring> paths);

// Controls of a dialog or window, by id.
CWnd* FindControl(CWnd* parent, int id);
bool Click(CWnd* parent, int id);                           // as a mouse click: nothing when disabled or hidden
bool SetText(CWnd* parent, int id, const wchar_t* text);    // as typed: the edit sends EN_UPDATE and EN_CHANGE
bool Select(CWnd* parent, int id, int index);               // a list or combo choice, with its notification
bool TypeChars(CWnd* parent, int id, const wchar_t* text);  // key by key: the edit's WM_CHAR handling and filters
bool PressKey(CWnd* window, UINT vk);                       // a key to the window's keyboard handling (Enter, Esc, F1)
bool SendCommand(CWnd* window, UINT id);                    // WM_COMMAND as from a menu
std::wstring GetText(CWnd* parent, int id);
int GetCheck(CWnd* parent, int id);
bool IsVisible(CWnd* parent, int id);
bool IsEnabled(CWnd* parent, int id);
RECT ControlRect(CWnd* parent, int id);  // in client pixels of the parent
RECT ScreenRect(CWnd* parent, int id);   // on the screen, for real mouse input
// The colours OnCtlColor gave a control; CLR_INVALID while it has its own.
COLORREF TextColour(CWnd* parent, int id);
COLORREF BackColour(CWnd* parent, int id);

// Real input through the window system, as a person gives it: the pointer
// moved to a screen point (or a control's centre) and its left button
// clicked, and keys pressed where the keyboard focus is (a virtual-key code,
// with Shift, Ctrl or Alt held). A move returns once the display has the
// pointer there; the rest is queued: wait for its effect.
void PointerClick(int x, int y);
bool PointerClick(CWnd* parent, int id);
// A double click: the pointer moved there, then both clicks given back to
// back, as a mouse gives them (two clicks with the window's events handled
// between them can fall apart beyond the double-click time on a busy machine).
void PointerDoubleClick(int x, int y);
void PointerMove(int x, int y);
// A click as PointerClick that returns once the display has taken it and
// the program has handled its events (the click handler has run; a disabled
// control's window drops them); false when the display did not take it.
bool PointerClickHandled(int x, int y);
bool PointerClickHandled(CWnd* parent, int id);
// Whether the display has the pointer over the window or a window inside it
// (nothing covers it there): a click given now lands on it.
bool PointerOver(CWnd* window);
void KeyStroke(UINT vk, bool shift = false, bool ctrl = false, bool alt = false);
void TypeKeys(const wchar_t* text);

// Looks at the serial ports present now, as the once-a-second monitor does,
// and sends the WM_DEVICECHANGE notices of what changed since its last look.
void CheckPorts();

// Writes the window as it shows on the screen to <name>.png in the build's
// artefact folder (MFC_ARTEFACT_DIR, else "artefacts" in the current
// folder); the file's path, or "" when it could not be written. The window
// is raised first; with raise false it is taken as it stands, with a menu or
// a drop-down list open over it.
std::wstring SaveScreenshot(CWnd* window, const std::wstring& name, bool raise = true);

// Dispatches what is waiting; Pump(ms) keeps doing it for that long.
void Pump(int ms = 0);
// Pumps until cond holds or timeoutMs passed; returns cond(). The bound is a
// safety net for a loaded machine, never the wait itself.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 60000);
// Dispatches what is waiting and lets the windows do what they put off until
// the loop is idle (their layout: a tree's item places after an expand), then
// waits until the display has answered what was asked of it and every shown
// top-level window of the program is mapped and has drawn a frame since the
// call (what was laid out or asked to be drawn before is on the screen);
// false when a window was not.
bool Settle();
// The innermost running modal dialog, or null.
CDialog* ActiveModalDialog();

}  // namespace mfc::testing

#endif
