// The signal database of the dashboard's benchmarks: count messages M0, M1,
// ... (ids from 0x100), each with one unsigned signal "S" (bytes 0-1, unit
// "u"), on a channel of their own; signals receives M0:S, M1:S, ...
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

#include "channel/Channel.h"
#include "serializer/Serializer.h"
#include "signals/Message.h"
#include "signals/Signal.h"
#include "signals/SignalList.h"
#include "signals/SignalManager.h"

inline boost::shared_ptr<tarnix::signals::SignalManager>
benchSignals(int count, std::vector<boost::shared_ptr<tarnix::signals::Signal>>* signals)
{
    using tarnix::signals::Signal;
    tarnix::serializer::Serializer database("ostrevi2");
    for (int i = 0; i < count; ++i) {
        auto message = tarnix::signals::Message::Create("M" + std::to_string(i), 0x100 + i, 8, 0, false);
        boost::shared_ptr<tarnix::signals::SignalList> list;
        message->getListByCount(0, &list);
        list->newSignal("S", "u", 2, 0, 16, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0)
            ->setLimits(0, 65535);
        database.store("signals.message[" + std::to_string(i) + "]", *message);
    }
    auto manager = tarnix::signals::SignalManager::Create(boost::make_shared<tarnix::channel::Channel>());
    manager->deserialize("signals", database);
    for (int i = 0; i < count; ++i) {
        boost::shared_ptr<Signal> s;
        manager->getSignalByName("M" + std::to_string(i) + ":S", &s);
        signals->push_back(s);
    }
    return manager;
}
