// The dashboard's tests: a window on a project tree of the test's own, a
// recording parent in place of the main window, a small signal database and
// a capture of the log lines.
#pragma once

#include "suite/kit/testing/suite_testing.h"

#include <wx/image.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <boost/shared_ptr.hpp>

#include <mutex>
#include <string>
#include <vector>

#include "suite/signals/dashboard/DisplayBase.h"
#include "suite/signals/dashboard/Displays.h"
#include "suite/signals/layouter/SignalLayouter_dialog.h"
#include "suite/signals/dashboard/SignalsDialog.h"
#include "channel/Channel.h"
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
    using SignalsDialog::m_Controls;
    using SignalsDialog::m_Displays;
    using SignalsDialog::m_IgnoreAll;
    using SignalsDialog::m_panelContent;
    using SignalsDialog::m_RedrawTimer;
    using SignalsDialog::m_sizerContent;
    using SignalsDialog::SignalsDialog;
};

// The displays of type T that the window holds, in build order.
template <class T> std::vector<T*> displaysOf(Dashboard* d)
{
    std::vector<T*> out;
    for (DisplayBase* display : d->m_Displays)
        if (auto* t = dynamic_cast<T*>(display))
            out.push_back(t);
    return out;
}

// A warning of the window answered with result (0 Ignore, 1 Ignore all, 2 Cancel).
inline suitetest::Modal<WarningDialog> answerWarning(int result)
{
    return suitetest::Modal<WarningDialog>([result](WarningDialog*) { return result; });
}

// Writes a PNG of 8 x 8 pixels in one colour; false when it cannot.
bool writePicture(const std::string& path, const wxColour& colour);

// The colour of one pixel of a picture.
inline wxColour pixelAt(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

class CaptureTarget : public tarnix::logging::ILoggingTarget {
public:
    void writeSafe(tarnix::time::Time&, tarnix::logging::Logger::LogLevel level, std::string text) override;
    std::vector<std::string> lines(int level = 5);
    bool has(const std::string& text);
    void clear();
    // One for the whole program: objects of a finished test (signal managers
    // still known to the task dispatcher) may log into it later.
    static CaptureTarget& instance();

private:
    std::mutex m_Mutex;
    std::vector<std::pair<int, std::string>> m_Lines;
};

// Data bytes from 0: "Engine" (0x100, period 0, so no time-outs of its own):
// Speed (uint, bytes 0-1, km/h, 0 to 65535), Temp (int, byte 2, C, -128 to 127), Ratio
// (double, byte 3, divider 10, %), Flag (bool, byte 4); "Pulse" (0x101,
// period 0): Count (uint, bytes 0-3, no unit), Gear (int, byte 4); "Cyclic"
// (0x102, period 100): Level (int, byte 0, limits -2.9 to 99.9, mm), Mode
// (uint, bytes 4-7). Signals are decoded from and sent on channel.
boost::shared_ptr<tarnix::signals::SignalManager>
fixtureDatabase(boost::shared_ptr<tarnix::channel::Channel> channel = nullptr);

class DashboardTest : public ::testing::Test {
protected:
    void SetUp() override;
    // The database on channel in place of the one SetUp makes.
    void useChannel(boost::shared_ptr<tarnix::channel::Channel> channel);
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
    CaptureTarget& capture = CaptureTarget::instance();
    tarnix::logging::ILoggingTarget* savedTarget = nullptr;
    tarnix::logging::Logger::LogLevel savedLevel = tarnix::logging::Logger::LL_WARNING;
    bool initialized = false;
};

} // namespace dashtest
