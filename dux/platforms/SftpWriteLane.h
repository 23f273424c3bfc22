// A second SSH connection to a host, with a file that the first connection
// made open on it for writing, and a thread of its own that sends the writes
// handed to it. libssh2 encrypts a session's packets on the thread that sends
// them, one cipher block per call: one session's sending thread is where an
// upload's time goes, and two sessions side by side send about twice as much.
//
// The caller decides which bytes of the file go through the lane: a byte
// always goes the same way, so that the writes of each byte keep their order.
// Writes are copied and sent in the order they were handed over; a write the
// server refused (or a broken connection) fails the next Post and Drain, with
// the reason in Error().
#pragma once

#include "dux/platforms/SftpFile.h"
#include "dux/platforms/SshSession.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace dux_ssh {

class SftpWriteLane {
public:
    SftpWriteLane() = default;
    ~SftpWriteLane() { Close("Normal shutdown"); }
    SftpWriteLane(const SftpWriteLane&) = delete;
    SftpWriteLane& operator=(const SftpWriteLane&) = delete;

    // Logs in as SshSession::Connect does. Blocking; may run on a thread of
    // its own beside the first connection's log-on.
    ConnectResult Connect(const std::string& host, const std::string& user, const std::string& password,
                          const SshSettings& settings);
    // Opens path (which must exist) for writing and starts the thread. False
    // (Error() says why) when the server refused; the connection then ends.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_thread.joinable(); }

    // Hands size bytes for offset to the thread, waiting while many bytes
    // wait to be sent. False when this lane failed.
    bool Post(const void* data, size_t size, uint64_t offset);
    // Waits until every write handed over is sent and answered; false when
    // one failed.
    bool Drain();
    // Shuts the connection's socket: whatever the thread waits for fails at
    // once (for a peer that stopped answering).
    void Abort();
    // Sends what waits (unless the lane failed or was aborted), closes the
    // file and ends the connection. Nothing when not connected.
    void Close(const char* reason);

    // Why the lane failed ("" while it did not).
    std::string Error() const;
    LIBSSH2_SESSION* Session() const { return m_ssh.session(); }

private:
    struct Piece {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    void Run();

    SshSession m_ssh;
    SftpFile m_file;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::condition_variable m_work; // to the thread: pieces, a drain or the end
    std::condition_variable m_done; // to callers: room, a drain done, a failure
    std::deque<Piece> m_pieces;
    size_t m_queued = 0; // bytes in m_pieces
    uint64_t m_drainAsked = 0, m_drainDone = 0; // counts of drains asked for and done
    bool m_stop = false;
    std::string m_error;
};

} // namespace dux_ssh
