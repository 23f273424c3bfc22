#include "dashboard_fixture.h"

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

std::vector<std::string> CaptureTarget::lines(int level)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> out;
    for (const auto& [l, text] : m_Lines)
        if (l <= level)
            out.push_back(text);
    return out;
}

bool CaptureTarget::has(const std::string& text)
{
    for (const std::string& line : lines())
        if (line == text)
            return true;
    return false;
}

boost::shared_ptr<tarnix::signals::SignalManager> fixtureDatabase()
{
    auto engine = Message::Create("Engine", 0x100, 8, 0, false);
    boost::shared_ptr<SignalList> list;
    engine->getListByCount(0, &list);
    list->newSignal("Speed", "km/h", 0, 0, 16, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    list->newSignal("Temp", "C", 2, 0, 8, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_INT, Signal::ENDIAN_INTEL, 0);
    auto ratio =
        list->newSignal("Ratio", "%", 3, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_DOUBLE, Signal::ENDIAN_INTEL, 0);
    ratio->setDivider(10);
    list->newSignal("Flag", "", 4, 0, 1, Signal::FORMAT_UNSIGNED, Signal::TYPE_BOOL, Signal::ENDIAN_INTEL, 0);
    auto pulse = Message::Create("Pulse", 0x101, 8, 0, false);
    pulse->getListByCount(0, &list);
    list->newSignal("Count", "", 0, 0, 32, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    Serializer database("ostrevi2");
    database.store("signals.message[0]", *engine);
    database.store("signals.message[1]", *pulse);
    auto manager = tarnix::signals::SignalManager::Create(boost::make_shared<tarnix::channel::Channel>());
    manager->deserialize("signals", database);
    return manager;
}

void DashboardTest::SetUp()
{
    manager = fixtureDatabase();
    savedTarget = Logger::getDefaultLoggingTarget();
    savedLevel = Logger::getGlobalLogLevel();
    Logger::setDefaultLoggingTarget(&capture);
    Logger("test", &capture).setGlobalLogLevel(Logger::LL_VERBOSE);
    parent = new Parent;
}

void DashboardTest::TearDown()
{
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
    EXPECT_TRUE(suitetest::pumpUntil([this] { return alive && !dashboard->m_RedrawTimer.IsRunning(); }));
    suitetest::pump();
}

} // namespace dashtest
