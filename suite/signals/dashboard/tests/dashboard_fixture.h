// The dashboard's tests: a window on a project tree of the test's own, a
// recording parent in place of the main window, a small signal database and
// a capture of the log lines.
#pragma once

#include <suite_testing.h>

#include <wx/stattext.h>
#include <wx/weakref.h>

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "DisplayBase.h"
#include "Displays.h"
#include "SignalLayouter_dialog.h"
#include "SignalsDialog.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/Signal.h"
#include "signals/SignalManager.h"

namespace dashtest {

using namespace tarnix::suite::modules::signals;
using tarnix::serializer::Serializer;
using tarnix::signals::Signal;

// A frame that counts SIGNAL_SHOW_CLOSE, as the main window would.
struct Parent : wxFrame {
    int closes = 0;
    Parent() : wxFrame(nullptr, wxID_ANY, "parent")
    {
        Bind(SIGNAL_SHOW_CLOSE, [this](wxCommandEvent&) { ++closes; });
    }
};

// The window with its members in reach.
struct Dashboard : SignalsDialog {
    using SignalsDialog::SignalsDialog;
    using SignalsDialog::m_Controls;
    using SignalsDialog::m_Displays;
    using SignalsDialog::m_IgnoreAll;
    using SignalsDialog::m_RedrawTimer;
    using SignalsDialog::m_sizerContent;
    using SignalsDialog::m_panelContent;
};

class CaptureTarget : public tarnix::logging::ILoggingTarget {
public:
    void writeSafe(tarnix::time::Time&, tarnix::logging::Logger::LogLevel level, std::string text) override;
    std::vector<std::string> lines(int level = 5);
    bool has(const std::string& text);

private:
    std::mutex m_Mutex;
    std::vector<std::pair<int, std::string>> m_Lines;
};

// "Engine" (id 0x100, period 0: no time-outs of its own): Speed (uint, km/h), Temp (int, C),
// Ratio (double, factor 0.1, unit %), Flag (bool); "Pulse" (0x101, period 0):
// Count (uint, no unit).
boost::shared_ptr<tarnix::signals::SignalManager> fixtureDatabase();

class DashboardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the window on project and initialises it.
    Dashboard* open();
    // The signal by its name in manager.
    boost::shared_ptr<Signal> signal(const std::string& name);
    // Runs the toolkit until the redraw timer has fired once more.
    void redraw();

    Serializer project{"ostrevi2"};
    Parent* parent = nullptr;
    boost::shared_ptr<tarnix::signals::SignalManager> manager;
    Dashboard* dashboard = nullptr;
    wxWeakRef<wxWindow> alive;
    CaptureTarget capture;
    tarnix::logging::ILoggingTarget* savedTarget = nullptr;
    tarnix::logging::Logger::LogLevel savedLevel = tarnix::logging::Logger::LL_WARNING;
    bool initialized = false;
};

} // namespace dashtest
