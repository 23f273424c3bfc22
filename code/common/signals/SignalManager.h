#pragma once
// The signal engine of one channel: its signal database (messages keyed by
// identifier and data length), decoding of the channel's frames into
// signals, reception time-outs checked as a task of the scheduler, and the
// generation and single shots of lists through signal send tasks.
//
// Locks: the table lock (reader-writer) before the generation lock, never the
// reverse; the scheduler's list lock is never taken while the table lock is
// held. Loading, saving, editing, generation and clear run on the window
// thread; decoding on the channel's threads; the time-out check on the
// dispatcher, whose observers must not register tasks.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "SingletonAccessor.h"
#include "channel/Channel.h"
#include "listeners/ChannelListener.h"
#include "logging/Logger.h"
#include "serializer/Serializer.h"
#include "signals/Message.h"
#include "tasks/ITask.h"
#include "tasks/TimedTaskManager.h"

namespace tarnix::signals {

class SignalManager : public tarnix::listeners::ChannelListener,
                      public serializer::ISerializable,
                      public boost::enable_shared_from_this<SignalManager>,
                      public tasks::ITask {
public:
    // A generation record: the send task of one list and how many
    // registrations still hold it.
    struct list_task {
        explicit list_task(boost::shared_ptr<tasks::ITask> t) : count(1), task(std::move(t)) { }
        int count;
        bool byGeneration = false;
        boost::shared_ptr<tasks::ITask> task;
    };

    static boost::shared_ptr<SignalManager> Create(boost::shared_ptr<channel::Channel> channel);
    ~SignalManager() override;

    void messageReceived(const KVX_MSG* msg) override;
    void messageSent(const KVX_MSG* msg, int tag) override;
    void serialize(std::string path, serializer::Serializer& s) override;
    void deserialize(std::string path, serializer::Serializer& s) override;
    // The time-out check; answers the delay until the next one.
    double processTask() override;
    bool isFinished() override { return true; }

    bool loadFromFile(const std::string& file);
    bool saveToFile(const std::string& file);

    bool getMessageByIdentifier(unsigned int identifier, unsigned char length, boost::shared_ptr<Message>* out);
    bool getMessageByName(const std::string& name, boost::shared_ptr<Message>* out);
    bool getMessageByList(const boost::shared_ptr<SignalList>& list, boost::shared_ptr<Message>* out);
    bool getMessageBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<Message>* out);
    bool getListBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<SignalList>* out);
    // 0 not found, 1 found by a qualified name ("message:signal",
    // "message:list:signal"), 2 found by a bare name.
    int getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out);
    int getListByName(const std::string& name, boost::shared_ptr<SignalList>* out);
    void getMessages(std::vector<boost::shared_ptr<Message>>* out);

    boost::shared_ptr<Message> newMessage(const std::string& name, uint32_t identifier, uint8_t length, uint8_t muxBit,
                                          uint8_t muxByte, uint8_t muxLen);
    bool removeMessage(const std::string& name);
    bool removeMessage(uint32_t identifier, uint8_t length);

    bool registerListTask(const boost::shared_ptr<SignalList>& list) { return registerListTask(list, false); }
    bool registerListTask(const boost::shared_ptr<SignalList>& list, bool byGeneration);
    bool unregisterListTask(const boost::shared_ptr<SignalList>& list) { return unregisterListTask(list, false); }
    bool unregisterListTask(const boost::shared_ptr<SignalList>& list, bool byGeneration);
    bool registerMessageTask(const boost::shared_ptr<Message>& message, bool byGeneration);
    bool unregisterMessageTask(const boost::shared_ptr<Message>& message)
    {
        return unregisterMessageTask(message, false);
    }
    bool unregisterMessageTask(const boost::shared_ptr<Message>& message, bool byGeneration);
    bool registerSingleShot(const boost::shared_ptr<SignalList>& list);
    bool registerSingleShot(const boost::shared_ptr<Message>& message);
    void enableSignalGeneration(bool on);

    // Detaches the manager from channel and scheduler and empties it.
    void clear();

    unsigned int getCheckInterval() const { return m_CheckInterval; }
    static uint64_t key(uint32_t identifier, uint8_t length) { return uint64_t(identifier) * 16 + (length & 0xF); }

private:
    explicit SignalManager(boost::shared_ptr<channel::Channel> channel);
    void decode(const KVX_MSG* msg);
    bool findMessageByList(const boost::shared_ptr<SignalList>& list, boost::shared_ptr<Message>* out);
    bool eraseMessage(std::map<uint64_t, boost::shared_ptr<Message>>::iterator it);

    logging::Logger m_Logger;
    unsigned int m_CheckInterval = 100000;
    bool m_GenerationEnabled = false;
    bool m_Cleared = false;
    std::shared_mutex m_TableLock;
    std::map<uint64_t, boost::shared_ptr<Message>> m_Messages;
    std::vector<std::unique_ptr<list_task>> m_Generation;
    boost::shared_ptr<channel::Channel> m_Channel;
    SingletonAccessor<tasks::TimedTaskManager> m_Scheduler;
    std::mutex m_GenerationLock;
};

} // namespace tarnix::signals
