// The connections a server of this library serves, each on a thread of its
// own: a stop shuts every socket still open and joins every thread.
#pragma once

#include <sys/socket.h>

#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace httpfake {

class Connections {
public:
    // Lists the socket before its thread runs, so that a stop that comes
    // first still shuts it down.
    template <class Serve> void add(int fd, Serve&& serve)
    {
        std::lock_guard<std::mutex> g(lock_);
        fds_.insert(fd);
        workers_.emplace_back(std::forward<Serve>(serve));
    }
    // Called by the connection's thread before it closes the socket.
    void remove(int fd)
    {
        std::lock_guard<std::mutex> g(lock_);
        fds_.erase(fd);
    }
    void stopAll()
    {
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> g(lock_);
            for (int fd : fds_)
                ::shutdown(fd, SHUT_RDWR);
            workers.swap(workers_);
        }
        for (auto& t : workers)
            t.join();
    }

private:
    std::mutex lock_;
    std::set<int> fds_;
    std::vector<std::thread> workers_;
};

} // namespace httpfake
