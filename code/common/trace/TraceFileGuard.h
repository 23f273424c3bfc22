#pragma once
// The trace files that a replay reads from, and those that an armed trace
// writes to. A trace never writes into a file a replay reads: a replay that
// sends its frames on a channel with an armed trace would otherwise record
// them into the very file it reads, changing the user's recording while it is
// replayed. Files are compared by what they are (device and inode), so two
// spellings of one path, or a link to it, are one file.

#include <string>

namespace tarnix::trace {

class TraceFileGuard {
public:
    enum Role { READ, ARMED };

    // Marks the file in its role while the returned guard lives. A file read
    // is marked when it can be found; an armed file by its name (it may not
    // exist before the trace starts).
    TraceFileGuard(const std::string& path, Role role);
    ~TraceFileGuard();
    TraceFileGuard(const TraceFileGuard&) = delete;
    TraceFileGuard& operator=(const TraceFileGuard&) = delete;

    // True when a replay reads this file now.
    static bool isRead(const std::string& path);
    // True when an armed trace would write into this file.
    static bool isArmed(const std::string& path);
    // Counts every file marked read or let go. A writer that still sees the
    // count it saw when it last asked isRead gets the same answer again, so
    // it asks only after a change (a load or unload in the player).
    static unsigned long long readChanges();

private:
    Role m_Role;
    bool m_Marked = false;
    std::string m_Path;
    unsigned long long m_Device = 0;
    unsigned long long m_Inode = 0;
};

} // namespace tarnix::trace
