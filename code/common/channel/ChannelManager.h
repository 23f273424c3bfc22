#pragma once
// The process-wide registry of open channels, keyed by section name. Used from
// the window thread only; it takes no lock.

#include <mutex>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "SingletonAccessor.h"
#include "channel/Channel.h"
#include "logging/Logger.h"

namespace tarnix::channel {

class ChannelManager {
public:
    static SingletonAccessor<ChannelManager> getInstance();
    // Called by the last copy of an accessor family.
    static void destroy();

    // 0, or the negative KVX code of the failed open.
    int open(const std::string& section, unsigned int baudrate, bool active);
    int open(const std::string& section, const KVX_INIT_PARAMS* params);
    int open(const std::string& section, unsigned int baudrate, boost::shared_ptr<Channel>* channel, bool active);
    int open(const std::string& section, const KVX_INIT_PARAMS* params, boost::shared_ptr<Channel>* channel);

    // 0, or -1 when no channel has that name.
    int close(const std::string& section);
    int registerListener(const std::string& section, listeners::ChannelListener* listener);
    int unregisterListener(const std::string& section, listeners::ChannelListener* listener);

    bool getChannelByName(const std::string& section, boost::shared_ptr<Channel>* channel);
    bool getFirstChannel(boost::shared_ptr<Channel>* channel);
    bool getNextChannel(const std::string& section, boost::shared_ptr<Channel>* channel);
    int GetChannelCount() const { return static_cast<int>(m_Channels.size()); }

private:
    friend class SingletonAccessor<ChannelManager>;
    ChannelManager();
    ~ChannelManager();
    int add(boost::shared_ptr<Channel> channel, int result, boost::shared_ptr<Channel>* out);
    Channel* find(const std::string& section);

    logging::Logger m_Logger;
    std::vector<boost::shared_ptr<Channel>> m_Channels;

    static ChannelManager* m_Instance;
    static int m_RefCount;
    static std::mutex m_RefCountMutex;
};

} // namespace tarnix::channel
