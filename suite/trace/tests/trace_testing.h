// Helpers of the trace window tests: answers for the file dialog, and clicks
// on the two-state picture buttons as the mouse gives them.
#pragma once

#include "suite/kit/testing/suite_testing.h"

#include <wx/filedlg.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <system_error>

#include "suite/trace/BitmapToggleButton.h"

namespace tracetest {

// The file dialog answered with a path: the toolkit's chooser takes a set
// path only once it has changed to the file's folder and read it (the file
// must exist), both in the background. A path set while the chooser still
// changes folder starts the change anew, so the path is set once; it is set
// again only while the chooser shows the folder without the file (a file new
// in a folder it had read before), which a further set cannot cut short.
inline suitetest::Modal<wxFileDialog> pick(const std::string& path)
{
    return suitetest::Modal<wxFileDialog>([path](wxFileDialog* d) {
        const wxString want = wxString::FromUTF8(path);
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        const auto inFolder = [&] {
            std::error_code error;
            const std::string shown = d->GetDirectory().utf8_string();
            return !shown.empty() && std::filesystem::equivalent(shown, folder, error);
        };
        d->SetPath(want);
        EXPECT_TRUE(suitetest::pumpUntil([&] {
            if (d->GetPath() == want)
                return true;
            if (inFolder())
                d->SetPath(want);
            return false;
        })) << d->GetPath().utf8_string()
            << " in " << d->GetDirectory().utf8_string();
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
                         std::chrono::milliseconds limit = suitetest::kWaitBound)
{
    suitetest::pointerClick(window);
    return suitetest::pumpUntil(done, limit);
}

} // namespace tracetest
