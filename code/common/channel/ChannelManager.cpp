/*
 * Keeps the list of open channels and looks them up by name. Both kinds of open build a Channel,
 * let it open itself and pass the result to add, so a channel is listed only after its open
 * succeeded. Lookups walk the list in the order of opening and compare getDevice() with the name.
 * Ownership is shared with callers that asked for a pointer.
 */
#include "channel/ChannelManager.h"

namespace tarnix::channel {

using logging::Logger;

ChannelManager* ChannelManager::m_Instance = nullptr;
int ChannelManager::m_RefCount = 0;
std::mutex ChannelManager::m_RefCountMutex;

SingletonAccessor<ChannelManager> ChannelManager::getInstance() { return SingletonAccessor<ChannelManager>::acquire(); }

void ChannelManager::destroy() { SingletonAccessor<ChannelManager>::release(); }

ChannelManager::ChannelManager() : m_Logger("ChannelManager")
{
    m_Logger.logf(Logger::LL_DEBUG, "ChannelManager created.\n");
}

ChannelManager::~ChannelManager()
{
    m_Logger.logf(Logger::LL_DEBUG, "Destroying ChannelManager.\n");
    // One by one from the front: each channel ends as soon as nobody else holds it.
    while (!m_Channels.empty())
        m_Channels.erase(m_Channels.begin());
}

// Common end of both opens. A negative result leaves the list and out untouched, and the caller's
// local pointer lets the channel go. Any other result, even a positive one, becomes 0.
int ChannelManager::add(boost::shared_ptr<Channel> channel, int result, boost::shared_ptr<Channel>* out)
{
    if (result < 0)
        return result;
    m_Channels.push_back(channel);
    if (out)
        *out = channel;
    return 0;
}

int ChannelManager::open(const std::string& section, unsigned int baudrate, bool active)
{
    return open(section, baudrate, nullptr, active);
}

int ChannelManager::open(const std::string& section, const KVX_INIT_PARAMS* params)
{
    return open(section, params, nullptr);
}

int ChannelManager::open(const std::string& section, unsigned int baudrate, boost::shared_ptr<Channel>* channel,
                         bool active)
{
    boost::shared_ptr<Channel> created(new Channel());
    int result = created->open(section, baudrate, active);
    return add(created, result, channel);
}

int ChannelManager::open(const std::string& section, const KVX_INIT_PARAMS* params, boost::shared_ptr<Channel>* channel)
{
    boost::shared_ptr<Channel> created(new Channel());
    int result = created->open(section, params);
    return add(created, result, channel);
}

// The returned pointer is borrowed: it stays valid while the list or another holder keeps the
// channel.
Channel* ChannelManager::find(const std::string& section)
{
    for (auto& channel : m_Channels)
        if (channel->getDevice() == section)
            return channel.get();
    return nullptr;
}

int ChannelManager::close(const std::string& section)
{
    for (auto it = m_Channels.begin(); it != m_Channels.end(); ++it) {
        if ((*it)->getDevice() == section) {
            // This drops the list's share; other holders keep the channel alive. The iterator is
            // invalid afterwards, so the loop must end here.
            m_Channels.erase(it);
            return 0;
        }
    }
    return -1;
}

int ChannelManager::registerListener(const std::string& section, listeners::ChannelListener* listener)
{
    Channel* channel = find(section);
    if (!channel)
        return -1;
    channel->registerListener(listener);
    return 0;
}

// Has to run before close(section): afterwards the channel is not found and the result is -1.
int ChannelManager::unregisterListener(const std::string& section, listeners::ChannelListener* listener)
{
    Channel* channel = find(section);
    if (!channel)
        return -1;
    channel->unregisterListener(listener);
    return 0;
}

bool ChannelManager::getChannelByName(const std::string& section, boost::shared_ptr<Channel>* channel)
{
    for (auto& c : m_Channels) {
        if (c->getDevice() == section) {
            *channel = c;
            return true;
        }
    }
    return false;
}

bool ChannelManager::getFirstChannel(boost::shared_ptr<Channel>* channel)
{
    if (m_Channels.empty())
        return false;
    *channel = m_Channels.front();
    return true;
}

// Continues a walk begun with getFirstChannel: with A, B and C open, "A" gives B and "C" gives
// false. An unknown name gives false too, so closing the current channel before this call ends the
// walk. The position is the first match, so the walk relies on distinct names.
bool ChannelManager::getNextChannel(const std::string& section, boost::shared_ptr<Channel>* channel)
{
    for (size_t i = 0; i < m_Channels.size(); ++i) {
        if (m_Channels[i]->getDevice() == section) {
            if (i + 1 >= m_Channels.size())
                return false;
            *channel = m_Channels[i + 1];
            return true;
        }
    }
    return false;
}

} // namespace tarnix::channel
