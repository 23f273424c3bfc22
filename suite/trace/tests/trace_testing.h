// Helpers of the trace window tests: answers for the file dialog, and clicks
// on the two-state picture buttons as the mouse gives them.
#pragma once

#include "suite/kit/testing/suite_testing.h"

#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <chrono>
#include <functional>

#include "suite/trace/BitmapToggleButton.h"

namespace tracetest {

// The file dialog answered with a path: the toolkit's chooser takes a set
// path only once it has looked into the folder (the file must exist).
inline suitetest::Modal<wxFileDialog> pick(const std::string& path)
{
    return suitetest::Modal<wxFileDialog>([path](wxFileDialog* d) {
        // Set again while waiting: a file new in a folder the chooser has
        // already read shows up only once the folder has been read again.
        EXPECT_TRUE(suitetest::pumpUntil([&] {
            if (d->GetPath() == wxString::FromUTF8(path))
                return true;
            d->SetPath(wxString::FromUTF8(path));
            return false;
        })) << d->GetPath().utf8_string();
        return wxID_OK;
    });
}

// A mouse click on the button: press and release on it (the value flips),
// then the button's click command, as the toolkit sends it; then pumps.
inline void mouseClick(BitmapToggleButton* button)
{
    for (wxEventType type : {wxEVT_LEFT_DOWN, wxEVT_LEFT_UP}) {
        wxMouseEvent e(type);
        e.m_x = e.m_y = 5;
        e.m_leftDown = type == wxEVT_LEFT_DOWN;
        e.SetEventObject(button);
        button->GetEventHandler()->ProcessEvent(e);
    }
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
    suitetest::pump();
}

// A click of the real pointer (XTest events of the display) on the middle of
// the shown window; then pumps until done() holds or the time is up, and
// returns done(). Modal dialogs the click opens are answered inside it.
inline bool pointerClick(wxWindow* window, const std::function<bool()>& done,
                         std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    wxUIActionSimulator pointer;
    const wxRect r = window->GetScreenRect();
    pointer.MouseMove(r.GetPosition() + wxPoint(r.GetWidth() / 2, r.GetHeight() / 2));
    suitetest::settle();
    pointer.MouseClick();
    return suitetest::pumpUntil(done, limit);
}

} // namespace tracetest
