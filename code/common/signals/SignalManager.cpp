/*
 * Keeps the messages known on one channel, decodes the channel's frames into them and schedules
 * the tasks that send their signal lists. A frame from the channel is matched by identifier and
 * length in m_Messages and handed to the message found; the periodic processTask looks for
 * messages that stay away. Sending is counted per list in m_Generation, so several users can share
 * one task. m_TableLock guards changes to the messages and m_GenerationLock the send records;
 * removing a message takes the second while holding the first, so the reverse order could
 * deadlock. After clear nothing more is scheduled for sending.
 */
#include "signals/SignalManager.h"

#include <cstring>

#include "signals/SignalSendTask.h"

namespace tarnix::signals {

using logging::Logger;
using serializer::Serializer;
using tasks::SignalSendTask;

boost::shared_ptr<SignalManager> SignalManager::Create(boost::shared_ptr<channel::Channel> channel)
{
    // The object must be owned by a shared pointer, because shared_from_this is used to register
    // and unregister it as a task.
    return boost::shared_ptr<SignalManager>(new SignalManager(std::move(channel)));
}

SignalManager::SignalManager(boost::shared_ptr<channel::Channel> channel)
    : m_Logger("SignalManager"), m_Channel(std::move(channel)), m_Scheduler(tasks::TimedTaskManager::getInstance())
{
    // The channel is given a plain pointer to this object, so the registration has to be withdrawn
    // before the object goes: by clear or else by the destructor.
    m_Channel->registerListener(this);
    m_Logger.logf(Logger::LL_VERBOSE, "SignalManager started on channel %s\n", m_Channel->getDevice().c_str());
}

SignalManager::~SignalManager()
{
    // Only the listener is withdrawn here. The destructor cannot call clear instead, since
    // shared_from_this no longer works once the last shared pointer is gone.
    if (!m_Cleared)
        m_Channel->unregisterListener(this);
}

void SignalManager::messageReceived(const KVX_MSG* msg) { decode(msg); }

void SignalManager::messageSent(const KVX_MSG* msg, int tag)
{
    // Frames sent under the tag of SignalSendTask are left out; frames sent by others update the
    // signals just as received ones do.
    if (tag != SignalSendTask::tag())
        decode(msg);
}

void SignalManager::decode(const KVX_MSG* msg)
{
    // Only standard and extended data frames carry signal values; other message types end here.
    if (msg->type != KVX_MT_STD_DATA && msg->type != KVX_MT_EXT_DATA)
        return;
    KVX_CAN_MSG frame;
    // Copied instead of cast, so the frame is properly aligned and stays valid whatever happens to
    // the payload.
    std::memcpy(&frame, msg->payload, sizeof frame);
    m_Logger.logf(Logger::LL_VERBOSE, "Received message %lX\n", static_cast<unsigned long>(frame.id));
    // The pointer is copied under the lock and used after its release. The message thus stays
    // alive even if it is removed from the table meanwhile, and decoding does not hold up changes
    // to the table.
    boost::shared_ptr<Message> message;
    {
        std::shared_lock<std::shared_mutex> lock(m_TableLock);
        const auto it = m_Messages.find(key(frame.id, frame.length));
        if (it != m_Messages.end())
            message = it->second;
    }
    if (!message) {
        m_Logger.logf(Logger::LL_VERBOSE, "Signal (key %08X:%d) not found.\n", frame.id, frame.length);
        return;
    }
    m_Logger.logf(Logger::LL_VERBOSE, "Signal (key %08X:%d) found.\n", frame.id, frame.length);
    message->input(frame);
}

double SignalManager::processTask()
{
    // The lock is held for the whole round, so code run by a time-out must not add or remove
    // messages: that needs the same lock exclusively, and this thread would wait for itself.
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    for (const auto& [k, message] : m_Messages)
        message->checkTimeout();
    return m_CheckInterval;
}

void SignalManager::deserialize(std::string path, Serializer& s)
{
    const unsigned int n = s.count(path + ".message");
    {
        std::unique_lock<std::shared_mutex> lock(m_TableLock);
        m_Messages.clear();
        // An upper bound from which the smallest repetition period of the lists is searched:
        // periods of 100, 20 and 500 give 20.
        m_CheckInterval = 100000;
        for (unsigned int i = 0; i < n; ++i) {
            auto message = Message::Create("empty", 0, 1, 0, false);
            // Restored before the key is formed, as identifier and length are placeholders until
            // then.
            s.restore(path + ".message[" + std::to_string(i) + "]", *message);
            std::vector<boost::shared_ptr<SignalList>> lists;
            message->getLists(&lists);
            for (const auto& list : lists)
                if (list->getRepetitionPeriod() < m_CheckInterval)
                    m_CheckInterval = list->getRepetitionPeriod();
            // The first message with a given identifier and length wins; emplace drops a later one
            // with the same key.
            m_Messages.emplace(key(message->getIdentifier(), message->getLength()), message);
        }
        // Keeps the check from running too often. A period of 5 ends up as 10, and so does a
        // period of 0, which also takes part in the search for the smallest.
        if (m_CheckInterval <= 9)
            m_CheckInterval = 10;
    }
    // Registered after the table lock is released: the dispatcher holds its
    // list lock when it takes the table lock for the check.
    if (n > 0 && !m_Cleared) {
        m_Logger.logf(Logger::LL_DEBUG, "Registering timeout task (%d timeout)\n", m_CheckInterval);
        m_Scheduler->registerTask(shared_from_this(), m_CheckInterval);
    }
}

void SignalManager::serialize(std::string path, Serializer& s)
{
    std::unique_lock<std::shared_mutex> lock(m_TableLock);
    unsigned int i = 0;
    // The numbering follows the order of the keys in the map, so messages may be stored in another
    // order than they were added in.
    for (const auto& [k, message] : m_Messages)
        s.store(path + ".message[" + std::to_string(i++) + "]", *message);
}

bool SignalManager::loadFromFile(const std::string& file)
{
    Serializer s("ostrevi2");
    // A file that cannot be loaded leaves the present messages as they are.
    if (s.load(file))
        deserialize("signals", s);
    return true;
}

bool SignalManager::saveToFile(const std::string& file)
{
    Serializer s("ostrevi2");
    serialize("signals", s);
    s.save(file);
    return true;
}

bool SignalManager::getMessageByIdentifier(unsigned int identifier, unsigned char length,
                                           boost::shared_ptr<Message>* out)
{
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    const auto it = m_Messages.find(key(identifier, length));
    if (it == m_Messages.end())
        return false;
    *out = it->second;
    return true;
}

bool SignalManager::getMessageByName(const std::string& name, boost::shared_ptr<Message>* out)
{
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    // Names need not be unique, unlike keys: the first match in key order is taken.
    for (const auto& [k, message] : m_Messages)
        if (message->getName() == name) {
            *out = message;
            return true;
        }
    return false;
}

bool SignalManager::findMessageByList(const boost::shared_ptr<SignalList>& list, boost::shared_ptr<Message>* out)
{
    for (const auto& [k, message] : m_Messages)
        if (message->getListPosition(list) >= 0) {
            *out = message;
            return true;
        }
    return false;
}

bool SignalManager::getMessageByList(const boost::shared_ptr<SignalList>& list, boost::shared_ptr<Message>* out)
{
    return findMessageByList(list, out);
}

bool SignalManager::getMessageBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<Message>* out)
{
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    for (const auto& [k, message] : m_Messages) {
        std::vector<boost::shared_ptr<SignalList>> lists;
        message->getLists(&lists);
        for (const auto& list : lists) {
            boost::shared_ptr<Signal> first;
            // Comparing the objects as well as the names matters when two lists each have a signal
            // of the same name: only the list holding this very object counts.
            if (list->getSignalByName(signal->getName(), &first) && first == signal) {
                *out = message;
                return true;
            }
        }
    }
    return false;
}

bool SignalManager::getListBySignal(const boost::shared_ptr<Signal>& signal, boost::shared_ptr<SignalList>* out)
{
    for (const auto& [k, message] : m_Messages)
        if (message->getListBySignal(signal, out))
            return true;
    return false;
}

int SignalManager::getSignalByName(const std::string& name, boost::shared_ptr<Signal>* out)
{
    // "Engine:Speed" looks for the signal Speed in the message Engine and yields 1. The split is
    // at the first colon, so "A:B:C" means signal "B:C" in message "A". A name with a colon that
    // is not found yields 0 and is not searched for elsewhere.
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        boost::shared_ptr<Message> message;
        return getMessageByName(name.substr(0, colon), &message) &&
                       message->getSignalByName(name.substr(colon + 1), out)
                   ? 1
                   : 0;
    }
    m_Logger.logf(Logger::LL_WARNING, "No explicit name given for signal '%s'.\n", name.c_str());
    // Locked only from here on, because getMessageByName above takes the same lock itself and a
    // thread may not lock a shared_mutex twice.
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    for (const auto& [k, message] : m_Messages) {
        std::vector<boost::shared_ptr<SignalList>> lists;
        message->getLists(&lists);
        for (const auto& list : lists)
            if (list->getSignalByName(name, out))
                return 2;
    }
    return 0;
}

int SignalManager::getListByName(const std::string& name, boost::shared_ptr<SignalList>* out)
{
    // The same scheme as for signals: 1 for "message:list", 2 for the first list of that name in
    // any message, 0 for none.
    const size_t colon = name.find(':');
    if (colon != std::string::npos) {
        boost::shared_ptr<Message> message;
        return getMessageByName(name.substr(0, colon), &message) && message->getListByName(name.substr(colon + 1), out)
                   ? 1
                   : 0;
    }
    m_Logger.logf(Logger::LL_WARNING, "No explicit name given for list '%s'.\n", name.c_str());
    for (const auto& [k, message] : m_Messages)
        if (message->getListByName(name, out))
            return 2;
    return 0;
}

void SignalManager::getMessages(std::vector<boost::shared_ptr<Message>>* out)
{
    // The caller gets its own copy of the pointers and can walk it without the lock, even while
    // messages are removed from the table.
    out->clear();
    std::shared_lock<std::shared_mutex> lock(m_TableLock);
    for (const auto& [k, message] : m_Messages)
        out->push_back(message);
}

boost::shared_ptr<Message> SignalManager::newMessage(const std::string& name, uint32_t identifier, uint8_t length,
                                                     uint8_t muxBit, uint8_t muxByte, uint8_t muxLen)
{
    m_Logger.logf(Logger::LL_DEBUG, "Message %08X:%d added on %s\n", identifier, length,
                  m_Channel->getDevice().c_str());
    // Built before the lock is taken, so that the table is held only for the insertion.
    auto message = Message::CreateMuxed(name, identifier, length, muxBit, muxByte, muxLen);
    std::unique_lock<std::shared_mutex> lock(m_TableLock);
    m_Messages.emplace(key(identifier, length), message);
    return message;
}

bool SignalManager::eraseMessage(std::map<uint64_t, boost::shared_ptr<Message>>::iterator it)
{
    // Expects the caller to hold the table lock exclusively. The copied pointer keeps the message
    // alive beyond the erase below.
    const boost::shared_ptr<Message> message = it->second;
    // Two calls, since a list may be registered both by a user and by signal generation; each call
    // drops one count, and the second skips records that generation never registered.
    unregisterMessageTask(message, false);
    unregisterMessageTask(message, true);
    m_Messages.erase(it);
    // With the last message gone there is nothing left to check for time-outs.
    if (m_Messages.empty()) {
        m_Logger.logf(Logger::LL_DEBUG, "Unregistering timeout task\n");
        m_Scheduler->unregisterTask(shared_from_this());
    }
    return true;
}

bool SignalManager::removeMessage(const std::string& name)
{
    std::unique_lock<std::shared_mutex> lock(m_TableLock);
    for (auto it = m_Messages.begin(); it != m_Messages.end(); ++it)
        if (it->second->getName() == name)
            return eraseMessage(it);
    return false;
}

bool SignalManager::removeMessage(uint32_t identifier, uint8_t length)
{
    std::unique_lock<std::shared_mutex> lock(m_TableLock);
    const auto it = m_Messages.find(key(identifier, length));
    return it != m_Messages.end() && eraseMessage(it);
}

bool SignalManager::registerListTask(const boost::shared_ptr<SignalList>& list, bool byGeneration)
{
    // A list without a repetition period has no cycle to be sent in; it can still go out through
    // registerSingleShot.
    if (!list || list->getRepetitionPeriod() == 0 || m_Cleared)
        return false;
    std::lock_guard<std::mutex> lock(m_GenerationLock);
    // A list has at most one sending task. A further registration only raises the count and
    // returns false, so true stands for a registration that found no record yet.
    for (const auto& record : m_Generation)
        if (static_cast<SignalSendTask*>(record->task.get())->List() == list) {
            ++record->count;
            // Once set, the mark stays, so that switching generation off can later withdraw its
            // share of the count.
            record->byGeneration = record->byGeneration || byGeneration;
            return false;
        }
    boost::shared_ptr<Message> message;
    if (!findMessageByList(list, &message))
        return false;
    auto task = boost::shared_ptr<tasks::ITask>(new SignalSendTask(m_Channel, message, list->getName(), 0, false));
    auto record = std::make_unique<list_task>(task);
    record->byGeneration = byGeneration;
    // Only a generatable message is scheduled and recorded; for others the task is dropped on
    // return and there is nothing to unregister later.
    if (message->isGeneratable()) {
        m_Scheduler->registerTask(task, 0);
        m_Generation.push_back(std::move(record));
    }
    return true;
}

bool SignalManager::unregisterListTask(const boost::shared_ptr<SignalList>& list, bool byGeneration)
{
    std::lock_guard<std::mutex> lock(m_GenerationLock);
    for (auto it = m_Generation.begin(); it != m_Generation.end(); ++it) {
        list_task& record = **it;
        if (static_cast<SignalSendTask*>(record.task.get())->List() != list)
            continue;
        // Generation may only withdraw what it registered itself; a task started by a user alone
        // keeps running when generation is switched off.
        if (byGeneration && !record.byGeneration)
            return false;
        // The task stops with its last registration: a count of 2 falls to 1 and sending goes on,
        // the next call brings 0 and ends it.
        if (--record.count <= 0) {
            m_Scheduler->unregisterTask(record.task);
            // The record owns the task pointer passed to the scheduler, so it is erased
            // afterwards. Both the iterator and the reference are invalid from here on, hence the
            // return below.
            m_Generation.erase(it);
        }
        return true;
    }
    return false;
}

bool SignalManager::registerMessageTask(const boost::shared_ptr<Message>& message, bool byGeneration)
{
    std::vector<boost::shared_ptr<SignalList>> lists;
    message->getLists(&lists);
    bool any = false;
    for (const auto& list : lists)
        any = registerListTask(list, byGeneration) || any;
    return any;
}

bool SignalManager::unregisterMessageTask(const boost::shared_ptr<Message>& message, bool byGeneration)
{
    std::vector<boost::shared_ptr<SignalList>> lists;
    message->getLists(&lists);
    for (const auto& list : lists)
        unregisterListTask(list, byGeneration);
    return true;
}

bool SignalManager::registerSingleShot(const boost::shared_ptr<SignalList>& list)
{
    boost::shared_ptr<Message> message;
    if (m_Cleared || !findMessageByList(list, &message))
        return true;
    // Unlike a repeated task, this one is not entered in m_Generation: it has no count, and
    // unregisterListTask does not find it.
    m_Scheduler->registerTask(
        boost::shared_ptr<tasks::ITask>(new SignalSendTask(m_Channel, message, list->getName(), 0, true)), 0);
    return true;
}

bool SignalManager::registerSingleShot(const boost::shared_ptr<Message>& message)
{
    std::vector<boost::shared_ptr<SignalList>> lists;
    message->getLists(&lists);
    for (const auto& list : lists)
        registerSingleShot(list);
    return true;
}

void SignalManager::enableSignalGeneration(bool on)
{
    // Without this test a second call with the same value would raise or lower the counts once
    // more.
    if (on == m_GenerationEnabled)
        return;
    // The lists are collected first and registered after the table lock is released, so the
    // scheduler is not called with that lock held, for the reason given in deserialize.
    std::vector<boost::shared_ptr<SignalList>> chosen;
    {
        std::shared_lock<std::shared_mutex> lock(m_TableLock);
        for (const auto& [k, message] : m_Messages) {
            std::vector<boost::shared_ptr<SignalList>> lists;
            message->getLists(&lists);
            for (const auto& list : lists)
                if (message->getGenerateMode() == GENERATE_ALL ||
                    (message->getGenerateMode() == GENERATE_USER_DEFINED && list->isGeneratable()))
                    chosen.push_back(list);
        }
    }
    for (const auto& list : chosen) {
        if (on)
            registerListTask(list, true);
        else
            unregisterListTask(list, true);
    }
    m_GenerationEnabled = on;
}

void SignalManager::clear()
{
    if (m_Cleared)
        return;
    // Needs a living shared pointer to this object, so clear has to be called by an owner before
    // letting go of it.
    m_Scheduler->unregisterTask(shared_from_this());
    {
        // The two locks are taken in separate blocks, one after the other, so neither is held
        // while waiting for the other.
        std::lock_guard<std::mutex> lock(m_GenerationLock);
        for (const auto& record : m_Generation)
            m_Scheduler->unregisterTask(record->task);
        m_Generation.clear();
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_TableLock);
        m_Messages.clear();
    }
    m_Channel->unregisterListener(this);
    // Makes a second clear do nothing and keeps the destructor from unregistering the listener
    // again.
    m_Cleared = true;
    m_Logger.logf(Logger::LL_DEBUG, "SignalManager destroyed on channel %s\n", m_Channel->getDevice().c_str());
}

} // namespace tarnix::signals
