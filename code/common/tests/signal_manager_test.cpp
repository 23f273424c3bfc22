// The signal manager and the signal send task without a bus: loading and its
// check interval, decoding handed-in frames, the sender tag, name lookups,
// removal and clear.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <boost/make_shared.hpp>

#include <w32/testing.h>

#include "serializer/Serializer.h"
#include "signals/SignalManager.h"
#include "signals/SignalSendTask.h"
#include "tasks/TimedTaskManager.h"

using namespace tarnix::signals;
using tarnix::channel::Channel;
using tarnix::serializer::Serializer;
using tarnix::tasks::SignalSendTask;
using tarnix::tasks::TimedTaskManager;

namespace {

// Starts from zeroed structs, so the bytes after d0 and the fields not set here read as 0. The CAN
// frame is copied whole into the payload, which must be large enough for it; the messageReceived
// and messageSent calls below take such a record directly, with no channel traffic.
KVX_MSG record(uint8_t type, uint32_t id, uint8_t length, uint8_t d0 = 0)
{
    KVX_MSG m{};
    m.type = type;
    KVX_CAN_MSG f{};
    f.id = id;
    f.length = length;
    f.msg[0] = d0;
    std::memcpy(m.payload, &f, sizeof f);
    return m;
}

// A database of plain messages with the given periods, one 8-bit signal each
// (identifier 0x100 + i, length 8).
void writeDatabase(Serializer& s, const std::vector<unsigned>& periods)
{
    // Message i goes to signals.message[i], the place deserialize("signals", ...) reads from. The
    // signal is added to the message's list before the store, since what is added afterwards would
    // not be in the document. An empty vector stores nothing, which gives the case of a document
    // without messages.
    for (size_t i = 0; i < periods.size(); ++i) {
        auto m = Message::Create("m" + std::to_string(i), static_cast<uint32_t>(0x100 + i), 8, periods[i], true);
        boost::shared_ptr<SignalList> list;
        m->getListByCount(0, &list);
        list->newSignal("s", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
        s.store("signals.message[" + std::to_string(i) + "]", *m);
    }
}

// A helper that returns a value cannot use ASSERT, so a failed lookup is recorded and -1 comes
// back. No unsigned signal can hold -1, so it is not mistaken for a decoded value.
double value(SignalManager& manager, const std::string& name)
{
    boost::shared_ptr<Signal> s;
    EXPECT_NE(manager.getSignalByName(name, &s), 0) << name;
    double v = -1;
    if (s)
        s->getValue(&v);
    return v;
}

class Manager : public ::testing::Test {
protected:
    tarnix::SingletonAccessor<TimedTaskManager> m_Scheduler = TimedTaskManager::getInstance();
    boost::shared_ptr<Channel> channel = boost::make_shared<Channel>(); // never opened
};

// The interval is the shortest period held between 10 and 100000: 5 is raised to 10, 200000 is cut
// to 100000, and no messages at all give 100000. A period of 0 is not skipped: {100, 250, 0} gives
// 10, not 100.
TEST_F(Manager, CheckIntervalFollowsTheShortestPeriod)
{
    struct Case {
        std::vector<unsigned> periods;
        unsigned interval;
    };
    for (const Case& c :
         {Case{{100, 250}, 100}, Case{{100, 250, 0}, 10}, Case{{5}, 10}, Case{{}, 100000}, Case{{200000}, 100000}}) {
        Serializer s("ostrevi2");
        writeDatabase(s, c.periods);
        auto manager = SignalManager::Create(channel);
        manager->deserialize("signals", s);
        EXPECT_EQ(manager->getCheckInterval(), c.interval);
        EXPECT_EQ(manager->processTask(), c.interval);
        // Registered, the scheduler holds a reference of its own.
        EXPECT_EQ(manager.use_count(), c.periods.empty() ? 1 : 2);
        // Clear each manager before its pointer goes out of scope: the scheduler's own reference
        // would otherwise keep it alive into the next case.
        manager->clear();
    }
}

// Messages are keyed by identifier and length together. Four are stored and three remain: "four"
// (0x100, 4), "m0" (0x100, 8) and "m1" (0x101, 8); "dup" has the key of "m0".
TEST_F(Manager, DecodesDataFramesOfItsDatabaseOnly)
{
    Serializer s("ostrevi2");
    writeDatabase(s, {100, 100});
    // A second message with the same key is dropped, but its period counts.
    auto dup = Message::Create("dup", 0x100, 8, 20, true);
    s.store("signals.message[2]", *dup);
    auto four = Message::Create("four", 0x100, 4, 0, false); // same identifier, other length
    boost::shared_ptr<SignalList> list;
    four->getListByCount(0, &list);
    list->newSignal("s", "", 1, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    s.store("signals.message[3]", *four);
    auto manager = SignalManager::Create(channel);
    manager->deserialize("signals", s);
    std::vector<boost::shared_ptr<Message>> all;
    manager->getMessages(&all);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]->getName(), "four"); // key order: identifier, then length
    EXPECT_EQ(all[1]->getName(), "m0");
    // The period 0 of "four" is enough to put the interval at its lower bound of 10.
    EXPECT_EQ(manager->getCheckInterval(), 10u);

    // Each frame carries its own first byte, so the value read back tells which frame was decoded
    // last. The extended frame updates "m0" as the standard one does, so the frame type is not
    // part of the key. The 8 goes to "four" and leaves "m0" at 6, and 0x555 matches no message.
    const KVX_MSG std8 = record(KVX_MT_STD_DATA, 0x100, 8, 5), ext8 = record(KVX_MT_EXT_DATA, 0x100, 8, 6),
                  rtr = record(KVX_MT_STD_RTR, 0x100, 8, 7), len4 = record(KVX_MT_STD_DATA, 0x100, 4, 8),
                  other = record(KVX_MT_STD_DATA, 0x555, 8, 9);
    manager->messageReceived(&std8);
    EXPECT_EQ(value(*manager, "m0:s"), 5);
    manager->messageReceived(&ext8);
    EXPECT_EQ(value(*manager, "m0:s"), 6);
    manager->messageReceived(&rtr); // remote frames are not decoded
    EXPECT_EQ(value(*manager, "m0:s"), 6);
    manager->messageReceived(&len4);
    EXPECT_EQ(value(*manager, "m0:s"), 6);
    EXPECT_EQ(value(*manager, "four:s"), 8);
    manager->messageReceived(&other);
    // Sent frames decode too, except those of the signal send tasks.
    const KVX_MSG sent = record(KVX_MT_STD_DATA, 0x100, 8, 11), own = record(KVX_MT_STD_DATA, 0x100, 8, 12);
    manager->messageSent(&sent, 0);
    EXPECT_EQ(value(*manager, "m0:s"), 11);
    // Differs from the frame before it in value and tag; the signal staying at 11 instead of
    // turning 12 shows that the tag decides.
    manager->messageSent(&own, SignalSendTask::tag());
    EXPECT_EQ(value(*manager, "m0:s"), 11);
    EXPECT_EQ(SignalSendTask::tag(), 0x53535430);

    // Saved in key order, and read back alike.
    Serializer out("ostrevi2");
    // Indices are given anew on saving: "four" was read from message[3] and is written as
    // message[0].
    manager->serialize("signals", out);
    EXPECT_EQ(out.count("signals.message"), 3u);
    std::string name;
    out.restore("signals.message[0].name", &name, "");
    EXPECT_EQ(name, "four");

    manager->clear();
    manager->messageReceived(&std8); // reaches nobody
    boost::shared_ptr<Signal> gone;
    EXPECT_EQ(manager->getSignalByName("m0:s", &gone), 0);
}

TEST_F(Manager, NamesRemovalAndGenerationRules)
{
    auto manager = SignalManager::Create(channel);
    auto mux = manager->newMessage("mux", 0x200, 8, 0, 1, 8);
    auto one = mux->newList("one", 1, 50, true);
    auto sig = one->newSignal("x", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    auto plain = manager->newMessage("plainish", 0x100, 8, 0, 1, 8);
    // The key of "mux" is taken, yet a usable message still comes back; it is just not entered in
    // the table, as the lookup by identifier below shows.
    EXPECT_EQ(manager->newMessage("clash", 0x200, 8, 0, 1, 8)->getName(), "clash");
    boost::shared_ptr<Message> m;
    EXPECT_TRUE(manager->getMessageByIdentifier(0x200, 8, &m));
    EXPECT_EQ(m, mux); // the table keeps its message

    boost::shared_ptr<Signal> s;
    // The result tells how the name matched: 2 for a bare name, 1 for a full path through message
    // and list, 0 for none. A path with a wrong message or list gives 0 and does not fall back to
    // the bare name "x".
    EXPECT_EQ(manager->getSignalByName("x", &s), 2);
    EXPECT_EQ(s, sig);
    EXPECT_EQ(manager->getSignalByName("mux:one:x", &s), 1);
    EXPECT_EQ(manager->getSignalByName("nomux:one:x", &s), 0);
    EXPECT_EQ(manager->getSignalByName("mux:two:x", &s), 0);
    boost::shared_ptr<SignalList> l;
    EXPECT_EQ(manager->getListByName("mux:one", &l), 1);
    EXPECT_EQ(manager->getListByName("one", &l), 2);
    EXPECT_TRUE(manager->getMessageBySignal(sig, &m));
    EXPECT_EQ(m, mux);
    EXPECT_TRUE(manager->getListBySignal(sig, &l));
    EXPECT_EQ(l, one);
    EXPECT_TRUE(manager->getMessageByList(one, &m));

    // "Generate nothing": accepted, nothing kept running.
    // A running send task holds the list.
    const long uses = one.use_count();
    EXPECT_TRUE(manager->registerListTask(one));
    EXPECT_EQ(one.use_count(), uses);
    EXPECT_FALSE(manager->unregisterListTask(one));
    mux->setGenerateMode(GENERATE_ALL);
    // Two registrations share one task, so the use count rises by 1, not 2. Only the first returns
    // true. Each needs its own unregister: the count goes from 2 to 1 to 0, and the third call
    // finds nothing to release and returns false.
    EXPECT_TRUE(manager->registerListTask(one));
    EXPECT_FALSE(manager->registerListTask(one)); // already sent: counted
    EXPECT_EQ(one.use_count(), uses + 1);
    EXPECT_TRUE(manager->unregisterListTask(one));
    EXPECT_TRUE(manager->unregisterListTask(one));
    EXPECT_FALSE(manager->unregisterListTask(one));
    auto zero = mux->newList("zero", 2, 0, true);
    EXPECT_FALSE(manager->registerListTask(zero)); // period 0: single shots only
    // This list belongs to no message of the manager, so it is refused although its period is
    // valid.
    EXPECT_FALSE(manager->registerListTask(SignalList::Create("stray", 0, 10, true)));

    EXPECT_TRUE(manager->removeMessage("plainish"));
    EXPECT_FALSE(manager->removeMessage("plainish"));
    EXPECT_TRUE(manager->removeMessage(0x200, 8));
    EXPECT_FALSE(manager->removeMessage(0x200, 8));
    manager->clear();
}

// The tasks are run by hand, without the scheduler. processTask returns the time until its next
// run, here the list's period of 100, or -1 when it is done.
TEST(SignalSendTask, BuildsItsFrameFromTheCurrentValues)
{
    auto channel = boost::make_shared<Channel>(); // stopped: the queue refuses, which the task ignores
    auto m = Message::CreateMuxed("m", 0x7FF, 8, 0, 1, 4);
    auto list = m->newList("l", 3, 100, true);
    list->newSignal("s", "", 2, 0, 8, Signal::FORMAT_UNSIGNED, Signal::TYPE_UINT, Signal::ENDIAN_INTEL, 0);
    SignalSendTask periodic(channel, m, "l", 0, false);
    EXPECT_EQ(periodic.processTask(), 100);
    EXPECT_EQ(periodic.processTask(), 100);
    EXPECT_FALSE(periodic.isFinished());
    // Ending a periodic task takes one more processTask call, which returns -1 and leaves the task
    // finished. A single shot gets there on its first call.
    periodic.scheduleForDeletion();
    EXPECT_EQ(periodic.processTask(), -1);
    EXPECT_TRUE(periodic.isFinished());

    SignalSendTask once(channel, m, "l", 0, true);
    EXPECT_EQ(once.processTask(), -1);
    EXPECT_TRUE(once.isFinished());
    SignalSendTask missing(channel, m, "nope", 0, false); // no such list: sends nothing
    EXPECT_EQ(missing.processTask(), -1);
}

// Goes from document to first manager to a.xml to second manager to b.xml. Equal texts mean that
// loading and saving again changes nothing; the checks on single values catch what both saves
// might lose alike.
TEST_F(Manager, ProjectDocumentRoundTripIsIdentical)
{
    const w32::testing::TempDir folder("signals-doc");
    const std::string dir = folder.root().string();
    Serializer s("ostrevi2");
    writeDatabase(s, {100, 0});
    auto mux = Message::CreateMuxed("mux", 0x1ABCDEF, 8, 4, 2, 12);
    mux->setGenerateMode(GENERATE_ALL);
    auto list = mux->newList("one", 7, 20, true);
    auto sig = list->newSignal("t", "°C", 3, 0, 16, Signal::FORMAT_TWOS_COMPLEMENT, Signal::TYPE_DOUBLE,
                               Signal::ENDIAN_MOTOROLA, 21.5);
    // Values that rounding to a few decimals would spoil: -1e-9 would become 0. They are compared
    // exactly below, so the saved text must carry enough digits to give back the same double.
    sig->setMultiplier(0.0001);
    sig->setOffset(-273.15);
    sig->setLimits(-1e-9, 1e9);
    // Index 2 follows the two messages of writeDatabase. The store comes after the setters, so
    // that the document holds the scaling and limits.
    s.store("signals.message[2]", *mux);
    auto first = SignalManager::Create(channel);
    first->deserialize("signals", s);
    ASSERT_TRUE(first->saveToFile(dir + "/a.xml"));

    auto second = SignalManager::Create(channel);
    ASSERT_TRUE(second->loadFromFile(dir + "/a.xml"));
    ASSERT_TRUE(second->saveToFile(dir + "/b.xml"));
    const std::string textA = w32::testing::readFile(dir + "/a.xml");
    EXPECT_EQ(textA, w32::testing::readFile(dir + "/b.xml"));
    EXPECT_NE(textA.find("minValue=\"-1e-09\""), std::string::npos);
    boost::shared_ptr<Signal> t;
    ASSERT_EQ(second->getSignalByName("mux:one:t", &t), 1);
    EXPECT_EQ(t->getMultiplier(), 0.0001);
    EXPECT_EQ(t->getMinLimit(), -1e-9);
    first->clear();
    second->clear();
}

} // namespace
