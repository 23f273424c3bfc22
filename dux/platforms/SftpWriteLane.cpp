/*
 * Queues copies of file writes from callers and sends them over a second SSH connection from one
 * background thread. Connect logs on, Open opens the file and starts the thread, Post and Drain
 * feed it, and Close joins it before ending the session. The queue, the drain counters and the
 * error text are shared under m_mutex. Between Open and the join only the thread uses m_file,
 * which is why it can do so with the mutex released. The first error text stays until the next
 * successful Open.
 */
#include "dux/platforms/SftpWriteLane.h"

#include <libssh2.h>
#include <sys/socket.h>

namespace dux_ssh {

namespace {

// Bytes handed over and not yet taken by the thread, at most: the caller
// runs this far ahead of the lane.
constexpr size_t kQueueLimit = size_t(8) << 20;
// The log-on waits at most this long for the host (or the connection's own
// time-out, when shorter): the first connection, logged on beside it, waits
// for its end before the file's writes start, and a host that lets the
// first in but keeps the second waiting is written on one connection.
constexpr long kLogOnMs = 5000;

} // namespace

ConnectResult SftpWriteLane::Connect(const std::string& host, const std::string& user, const std::string& password,
                                     const SshSettings& settings)
{
    Close("Normal shutdown");
    SshSettings logOn = settings;
    // A setting of 0 (no limit) or 30000 becomes 5000 here, while 3000 stays.
    if (logOn.timeoutMs <= 0 || logOn.timeoutMs > kLogOnMs)
        logOn.timeoutMs = kLogOnMs;
    ConnectResult result = m_ssh.Connect(host, user, password, logOn);
    // The short limit is for the log-on only; transfers get the caller's own time-out back.
    if (result.step == Step::Ok)
        libssh2_session_set_timeout(m_ssh.session(), settings.timeoutMs);
    return result;
}

bool SftpWriteLane::Open(const std::string& path)
{
    if (!m_ssh.IsOpen()) {
        m_error = "the second connection is not open";
        return false;
    }
    if (m_file.Open(m_ssh.session(), path, SftpFile::kWrite, 0) != SftpFile::OpenStep::Ok) {
        m_error = "SFTP refused to open " + path + " on the second connection: " + m_file.Error();
        m_ssh.EndIfStalled();
        m_ssh.Disconnect("sftp_open failed");
        return false;
    }
    // No thread runs yet, so the state is reset without the mutex.
    m_error.clear();
    m_stop = false;
    m_pieces.clear();
    m_queued = 0;
    m_drainAsked = m_drainDone = 0;
    // Assigning over a joinable thread would terminate the process: another Open needs a Close,
    // and so a new Connect, first.
    m_thread = std::thread([this] { Run(); });
    return true;
}

bool SftpWriteLane::Post(const void* data, size_t size, uint64_t offset)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The limit is checked before the piece is added, so the queue can pass 8 MiB by up to one
    // piece.
    m_done.wait(lock, [this] { return !m_error.empty() || m_queued < kQueueLimit; });
    if (!m_error.empty())
        return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    m_pieces.push_back({offset, std::vector<uint8_t>(bytes, bytes + size)});
    m_queued += size;
    m_work.notify_one();
    return true;
}

bool SftpWriteLane::Drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_error.empty())
        return false;
    // Tickets let one drain serve several callers: with tickets 1 and 2 waiting, the thread reads
    // 2 and releases both. Ticket 3, taken during that drain, waits for the next round.
    const uint64_t ticket = ++m_drainAsked;
    m_work.notify_one();
    m_done.wait(lock, [&] { return !m_error.empty() || m_drainDone >= ticket; });
    return m_error.empty();
}

void SftpWriteLane::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [this] { return m_stop || !m_pieces.empty() || m_drainDone < m_drainAsked; });
        if (!m_error.empty()) {
            // Failed: nothing more goes out; waiters were woken.
            m_pieces.clear();
            m_queued = 0;
            m_drainDone = m_drainAsked;
            m_done.notify_all();
            if (m_stop)
                return;
            continue;
        }
        // Pieces come before drains and the stop check, so both take effect only once the queue is
        // empty.
        if (!m_pieces.empty()) {
            Piece piece = std::move(m_pieces.front());
            m_pieces.pop_front();
            m_queued -= piece.bytes.size();
            m_done.notify_all();
            lock.unlock();
            const bool sent = m_file.Write(piece.bytes.data(), piece.bytes.size(), piece.offset);
            lock.lock();
            // A reason set meanwhile by Abort is kept.
            if (!sent && m_error.empty())
                m_error = "SFTP write failed on the second connection: " + m_file.Error();
            continue;
        }
        if (m_drainDone < m_drainAsked) {
            const uint64_t asked = m_drainAsked;
            lock.unlock();
            const bool drained = m_file.Drain();
            lock.lock();
            if (!drained && m_error.empty())
                m_error = "SFTP write failed on the second connection: " + m_file.Error();
            // Uses the count read before unlocking, since later requests may cover writes this
            // drain missed.
            m_drainDone = asked;
            m_done.notify_all();
            continue;
        }
        if (m_stop)
            return;
    }
}

void SftpWriteLane::Abort()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Shutting the socket down, not closing it, wakes a blocked thread while the descriptor stays
    // valid for Disconnect.
    if (m_ssh.socket() >= 0)
        ::shutdown(m_ssh.socket(), SHUT_RDWR);
    if (m_error.empty())
        m_error = "the second connection was ended";
    m_work.notify_one();
    m_done.notify_all();
}

void SftpWriteLane::Close(const char* reason)
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
            m_work.notify_one();
        }
        m_thread.join();
    }
    if (!m_ssh.IsOpen())
        return;
    // After a time-out or socket error this shuts the socket, so closing the file does not wait on
    // a dead peer.
    m_ssh.EndIfStalled();
    m_file.Close();
    m_ssh.Disconnect(reason);
}

std::string SftpWriteLane::Error() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

} // namespace dux_ssh
