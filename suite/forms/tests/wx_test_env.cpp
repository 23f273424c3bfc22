/*
 * Starts the toolkit once for the whole test program and gives the tests helpers to run events,
 * search window trees and compare controls with tables. No main loop ever runs: an event loop is
 * only marked as active, and pump() drives it by hand whenever a test needs events handled. The
 * table checks rest on descendants() and text(), so every test reads a control's content in the
 * same way.
 */
#include "wx_test_env.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdio>
#include <map>

namespace
{

// Records a non-fatal failure, so a toolkit assertion fails the running test without stopping it
// or opening a dialog.
void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    ADD_FAILURE() << "toolkit assertion " << cond.utf8_string() << " (" << msg.utf8_string() << ") at "
                  << file.utf8_string() << ":" << line << " in " << func.utf8_string();
}

class WxEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Static, because the toolkit may keep using the arguments after this function returns.
        static int argc = 1;
        static char name[] = "suite_forms_tests";
        static char* argv[] = {name, nullptr};
        // The instance must be set before wxEntryStart(), which then uses it and doesn't create
        // its own.
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv));
        ASSERT_TRUE(wxTheApp->CallOnInit());
        wxSetAssertHandler(failOnAssert);
        // SetActiveTarget() hands back the previous target, which the caller must delete. Messages
        // now go to stderr.
        delete wxLog::SetActiveTarget(new wxLogStderr());
        m_loop = new wxEventLoop();
        wxEventLoopBase::SetActive(m_loop);
    }
    void TearDown() override
    {
        // Handles what is still queued while the loop is active. The loop is then deactivated
        // before it is deleted, and the toolkit is shut down last.
        formstest::pump();
        wxEventLoopBase::SetActive(nullptr);
        delete m_loop;
        wxEntryCleanup();
    }

private:
    wxEventLoop* m_loop = nullptr;
};

// Registered during static initialisation, before the tests run. GoogleTest owns the environment
// and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new WxEnvironment);


} // namespace

namespace formstest
{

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
    for (wxWindow* w : descendants(root))
        if (w->GetClassInfo()->GetClassName() == className && text(w) == label.utf8_string())
            out.push_back(w);
    return out;
}

void pump()
{
    // Idle handling can queue new events, so one round may not be enough.
    for (int i = 0; i < 3; ++i) {
        while (wxTheApp->Pending())
            wxTheApp->Dispatch();
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

void settle()
{
    // Twenty rounds with 10 ms pauses wait at least 200 ms in all.
    for (int i = 0; i < 20; ++i) {
        pump();
        wxMilliSleep(10);
    }
}

void destroyNow(wxWindow* topLevel)
{
    // Deletes at once, where Destroy() would put a top-level window off until idle time.
    delete topLevel;
}

DestroyCounter::DestroyCounter(wxWindow* root) : m_windows(descendants(root)), m_count(m_windows.size(), 0)
{
    for (size_t i = 0; i < m_windows.size(); ++i)
        m_windows[i]->Bind(wxEVT_DESTROY, [this, i](wxWindowDestroyEvent& event) {
            // Destroy events travel up to parent windows, so a child's event also arrives here and
            // must not be counted for the parent.
            if (event.GetEventObject() == m_windows[i])
                ++m_count[i];
            event.Skip();
        });
}

DestroyCounter::~DestroyCounter() = default;

std::vector<wxWindow*> DestroyCounter::twice() const
{
    std::vector<wxWindow*> out;
    for (size_t i = 0; i < m_windows.size(); ++i)
        if (m_count[i] > 1)
            out.push_back(m_windows[i]);
    return out;
}

std::vector<wxWindow*> DestroyCounter::never() const
{
    std::vector<wxWindow*> out;
    for (size_t i = 0; i < m_windows.size(); ++i)
        if (m_count[i] == 0)
            out.push_back(m_windows[i]);
    return out;
}

std::string text(wxWindow* window)
{
    // A spin control is read as its number, so 8 gives "8".
    if (auto* spin = dynamic_cast<wxSpinCtrl*>(window))
        return std::to_string(spin->GetValue());
    if (auto* entry = dynamic_cast<wxTextEntry*>(window))
        return entry->GetValue().utf8_string();
    return window->GetLabel().utf8_string();
}

void expectControls(wxWindow* root, const std::vector<ControlRow>& rows)
{
    const std::vector<wxWindow*> all = descendants(root);
    for (const ControlRow& row : rows) {
        SCOPED_TRACE("id " + std::to_string(row.id));
        // FindWindow() returns just the first match, so duplicate ids only show up in this count.
        const auto carriers = std::count_if(all.begin(), all.end(),
                                            [&](wxWindow* w) { return w->GetId() == row.id; });
        EXPECT_EQ(carriers, 1);
        wxWindow* w = root->FindWindow(row.id);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->GetClassInfo()->GetClassName(), wxString(row.className));
        // A null text skips the content check.
        if (row.text) {
            EXPECT_EQ(text(w), row.text);
        }
    }
}

void expectLabels(wxWindow* root, const std::vector<LabelRow>& rows)
{
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(std::string(row.className) + " \"" + row.label + "\"");
        const auto found = findByLabel(root, row.className, wxString::FromUTF8(row.label));
        EXPECT_EQ(found.size(), row.count);
    }
}

} // namespace formstest

