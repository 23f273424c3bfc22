/*
 * Supplies what the dashboard tests run on: a log capture, a picture writer, a small signal
 * database and the set-up and tear-down around each test. SetUp empties the shared capture, builds
 * the manager and points the logger at the capture. A test then fills project, calls open, feeds
 * values through signal and waits with redraw before it looks at a display. TearDown removes the
 * window before its parent and puts the logger back last, so lines written while the windows go
 * are still captured.
 */
#include "suite/signals/dashboard/tests/dashboard_fixture.h"

#include <boost/make_shared.hpp>

#include "channel/Channel.h"
#include "signals/Message.h"
#include "signals/SignalList.h"

namespace dashtest {

using tarnix::logging::Logger;
using tarnix::signals::Message;
using tarnix::signals::SignalList;

void CaptureTarget::writeSafe(tarnix::time::Time&, Logger::LogLevel level, std::string text)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.emplace_back(level, std::move(text));
}

// Returns copies, so the caller can walk them without the lock while other lines arrive. Levels up
// to and including the given number pass: 2 keeps 0, 1 and 2.
std::vector<std::string> CaptureTarget::lines(int level)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : m_Lines)
        if (l <= level)
            out.push_back(text);
    return out;
}

void CaptureTarget::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Lines.clear();
}

CaptureTarget& CaptureTarget::instance()
{
    // Never deleted, so no destructor runs at program exit while something may still log.
    static CaptureTarget* target = new CaptureTarget;
    return *target;
}

// Compares whole lines, so text needs the prefix and the closing newline as logged. The lock is
// left to lines(): the mutex is not recursive.
bool CaptureTarget::has(const std::string& text)
{
    for (const std::string& line : lines())
        if (line == text)
            return true;
    return false;
}

bool writePicture(const std::string& path, const wxColour& colour)
{
    // Saving fails without a PNG handler; the check keeps the handlers from being installed twice.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxInitAllImageHandlers();
    wxImage image(8, 8);
    image.SetRGB(wxRect(0, 0, 8, 8), colour.Red(), colour.Green(), colour.Blue());
    return image.SaveFile(path, wxBITMAP_TYPE_PNG);
}

boost::shared_ptr<tarnix::signals::SignalManager> fixtureDatabase(boost::shared_ptr<tarnix::channel::Channel> channel)
{
    auto engine = Message::Create("Engine", 0x100, 8, 0, false);
    boost::shared_ptr<SignalList> list;
    // list is reused for all three messages, so each newSignal goes to the message whose
    // getListByCount ran last.
    engine->getListByCount(0, &list);
    // Read against the layout in the header, the first number is the field's last byte counted
    // from 1 and the third its length in bits: 2 with 16 bits is bytes 0-1, 8 with 32 bits bytes
    // 4-7.
    list->newSignal("Speed", "km/h", 2, 0, 16, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0)
        ->setLimits(0, 65535);
    list->newSignal("Temp", "C", 3, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0)
        ->setLimits(-128, 127);
    auto ratio =
        list->newSignal("Ratio", "%", 4, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 0);
    ratio->setDivider(10);
    list->newSignal("Flag", "", 5, 0, 1, Signal::FORMAT_UNSIGNED, Signal::TYPE_BOOL, Signal::ENDIAN_INTEL, 0);
    auto pulse = Message::Create("Pulse", 0x101, 8, 0, true);
    pulse->getListByCount(0, &list);
    list->newSignal("Count", "", 4, 0, 32, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    list->newSignal("Gear", "", 5, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0);
    auto cyclic = Message::Create("Cyclic", 0x102, 8, 100, true);
    cyclic->getListByCount(0, &list);
    auto level = list->newSignal("Level", "mm", 1, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT,
                                 Signal::ENDIAN_INTEL, 0);
    level->setLimits(-2.9, 99.9);
    list->newSignal("Mode", "", 8, 0, 32, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    // The messages reach the manager only through this tree, so the prefix given to deserialize
    // must be the one they are stored under.
    Serializer database("ostrevi2");
    database.store("signals.message[0]", *engine);
    database.store("signals.message[1]", *pulse);
    database.store("signals.message[2]", *cyclic);
    auto manager =
        tarnix::signals::SignalManager::Create(channel ? channel : boost::make_shared<tarnix::channel::Channel>());
    manager->deserialize("signals", database);
    return manager;
}

void DashboardTest::SetUp()
{
    capture.clear();
    manager = fixtureDatabase();
    // Saved before the two calls below replace them, for TearDown to restore.
    savedTarget = Logger::getDefaultLoggingTarget();
    savedLevel = Logger::getGlobalLogLevel();
    Logger::setDefaultLoggingTarget(&capture);
    Logger("test", &capture).setGlobalLogLevel(Logger::LL_VERBOSE);
    parent = new Parent;
}

// Call it before open, which hands manager to the window. Signals fetched earlier belong to the
// manager this one replaces.
void DashboardTest::useChannel(boost::shared_ptr<tarnix::channel::Channel> channel)
{
    manager = fixtureDatabase(std::move(channel));
}

void DashboardTest::TearDown()
{
    // The window may be gone already, which empties alive, or wait in wxPendingDelete, where the
    // pump below deletes it. Destroying it again would delete it twice.
    if (alive && !wxPendingDelete.Member(alive.get()))
        suitetest::destroyNow(alive.get());
    dashboard = nullptr;
    suitetest::pump();
    suitetest::destroyNow(parent);
    suitetest::pump();
    Logger("test", &capture).setGlobalLogLevel(savedLevel);
    Logger::setDefaultLoggingTarget(savedTarget);
}

Dashboard* DashboardTest::open()
{
    dashboard = new Dashboard(parent, wxID_ANY, project, manager);
    // Set before initialize, so a window that goes away during it is noticed. The result is kept,
    // not asserted, for tests in which initialize fails.
    alive = dashboard;
    initialized = dashboard->initialize();
    suitetest::pump();
    return dashboard;
}

boost::shared_ptr<Signal> DashboardTest::signal(const std::string& name)
{
    boost::shared_ptr<Signal> s;
    manager->getSignalByName(name, &s);
    return s;
}

void DashboardTest::redraw()
{
    suitetest::pump();
    // alive comes first: it guards the read through dashboard if the window has gone, and the
    // expectation then fails. With no timer running the wait ends at once.
    EXPECT_TRUE(suitetest::pumpUntil([this] { return alive && !dashboard->m_RedrawTimer.IsRunning(); }));
    suitetest::pump();
}

} // namespace dashtest
