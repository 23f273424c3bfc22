/*
 * Keeps process-wide counts of the files replays read and of the paths armed traces name, both
 * behind one mutex. A guard adds its mark when constructed and takes it back when destroyed, and
 * the static queries look the marks up. Read marks are keyed by device and inode, armed ones by
 * path.
 */
#include "trace/TraceFileGuard.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>

namespace tarnix::trace {

namespace {

using FileId = std::pair<unsigned long long, unsigned long long>;

std::mutex& lock()
{
    static std::mutex m;
    return m;
}

// How many replays read each file.
std::map<FileId, int>& readers()
{
    static std::map<FileId, int> files;
    return files;
}

// Atomic, so that a writer can poll it for each message without taking the mutex.
std::atomic<unsigned long long> g_readChanges{0};

// How many armed traces name each path.
std::map<std::string, int>& armed()
{
    static std::map<std::string, int> paths;
    return paths;
}

bool identify(const std::string& path, FileId& id)
{
    struct stat st { };
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return false;
    id = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino)};
    return true;
}

// Two guards on one file count 2 and the first to go leaves 1; the entry is erased at 0, because
// isRead tests only for its presence.
template <class Map, class Key> void release(Map& map, const Key& key)
{
    auto it = map.find(key);
    if (it != map.end() && --it->second <= 0)
        map.erase(it);
}

} // namespace

TraceFileGuard::TraceFileGuard(const std::string& path, Role role) : m_Role(role), m_Path(path)
{
    std::lock_guard<std::mutex> hold(lock());
    if (role == ARMED) {
        m_Marked = !path.empty();
        if (m_Marked)
            ++armed()[path];
        return;
    }
    FileId id;
    if (!identify(path, id))
        return;
    ++readers()[id];
    g_readChanges.fetch_add(1, std::memory_order_release);
    m_Marked = true;
    // Kept so that the destructor releases the entry counted here, even if the path names another
    // file by then.
    m_Device = id.first;
    m_Inode = id.second;
}

TraceFileGuard::~TraceFileGuard()
{
    if (!m_Marked)
        return;
    std::lock_guard<std::mutex> hold(lock());
    if (m_Role == ARMED)
        release(armed(), m_Path);
    else {
        release(readers(), FileId{m_Device, m_Inode});
        g_readChanges.fetch_add(1, std::memory_order_release);
    }
}

unsigned long long TraceFileGuard::readChanges() { return g_readChanges.load(std::memory_order_acquire); }

bool TraceFileGuard::isRead(const std::string& path)
{
    FileId id;
    if (!identify(path, id))
        return false;
    std::lock_guard<std::mutex> hold(lock());
    return readers().count(id) != 0;
}

bool TraceFileGuard::isArmed(const std::string& path)
{
    FileId id;
    if (!identify(path, id))
        return false;
    std::lock_guard<std::mutex> hold(lock());
    // Resolved at each call, since an armed file may be created or replaced after its guard.
    for (const auto& entry : armed()) {
        FileId other;
        if (identify(entry.first, other) && other == id)
            return true;
    }
    return false;
}

} // namespace tarnix::trace
