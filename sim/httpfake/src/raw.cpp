/*
 * Serves raw byte connections on the loopback address: an accept thread hands each socket to a
 * thread of its own, which does the TLS handshake if wanted and then runs the script on a
 * Connection. The accept loop and the connections share one Stop record, which they look at
 * between waits of 50 ms. A stop sets that flag and wakes the pauses, then joins the accept
 * thread, and only then shuts the sockets and joins their threads, so that no connection can be
 * added behind its back.
 */
#include "httpfake/raw.h"
#include "httpfake/server.h"

#include "Connections.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace httpfake {

namespace {

// The flag is written and read under the lock, so a pause that has just checked it cannot miss the
// notification that follows.
struct Stop {
    std::mutex lock;
    std::condition_variable changed;
    bool stopping = false;
};

// Owns the socket and the SSL object from construction on and releases both when it goes, whether
// or not the script closed it earlier.
class Connection : public RawConnection {
public:
    Connection(int fd, SSL* ssl, Stop& stop) : fd_(fd), ssl_(ssl), stop_(stop) { }
    ~Connection() override { close(); }

    std::string readRequest() override
    {
        // All that was read is returned, including bytes that came after the body; nothing is kept
        // for a later call. For "POST / HTTP/1.1" with only "Content-Length: 5", end is 34 and the
        // second loop waits for 34 + 4 + 5 = 43 bytes.
        std::string data;
        size_t end;
        while ((end = data.find("\r\n\r\n")) == std::string::npos)
            if (!More(&data))
                return "";
        std::string lower = data.substr(0, end);
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        // The line break in front keeps a name such as "x-content-length" from matching. The 17
        // skipped characters are that break and the name with its colon; strtoull passes over the
        // space after it.
        size_t at = lower.find("\r\ncontent-length:");
        size_t length = at == std::string::npos ? 0 : size_t(strtoull(lower.c_str() + at + 17, nullptr, 10));
        while (data.size() < end + 4 + length)
            if (!More(&data))
                return "";
        return data;
    }

    bool readSome(std::string* out) override { return More(out, true); }

    bool write(const std::string& bytes) override
    {
        // The TLS layer writes with write(2): a client that has gone raises
        // SIGPIPE, held back here for this thread and taken, so that the
        // write fails instead of ending the test.
        sigset_t pipe, before;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, &before);
        size_t done = 0;
        // A send may take only part of the bytes, so the loop goes on from done until all are out,
        // the peer fails or a stop is seen.
        while (done < bytes.size() && fd_ >= 0 && !Stopping()) {
            long n = ssl_ ? SSL_write(ssl_, bytes.data() + done, int(bytes.size() - done))
                          : ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        const timespec now{0, 0};
        // A SIGPIPE still pending would be delivered the moment the old mask returns, so it is
        // taken first; the zero timeout keeps this from waiting when there is none.
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) { }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return done == bytes.size();
    }

    bool pause(std::chrono::milliseconds duration) override
    {
        std::unique_lock<std::mutex> g(stop_.lock);
        // wait_for gives the flag's value at the end: a full wait gives true, a stop false, and a
        // pause begun after the stop returns at once.
        return !stop_.changed.wait_for(g, duration, [this] { return stop_.stopping; });
    }

    void close() override
    {
        // May run twice, once from the script and once from the destructor, so each handle is
        // cleared after its release. SSL_free leaves a descriptor set with SSL_set_fd open, so it
        // is closed separately.
        if (ssl_) {
            SSL_free(ssl_);
            ssl_ = nullptr;
        }
        if (fd_ >= 0) {
            ::shutdown(fd_, SHUT_RDWR);
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    bool Stopping()
    {
        std::lock_guard<std::mutex> g(stop_.lock);
        return stop_.stopping;
    }

    // Appends what comes; once is true: returns after one short wait even
    // when nothing came.
    bool More(std::string* data, bool once = false)
    {
        char buffer[16384];
        while (fd_ >= 0 && !Stopping()) {
            // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling
            // while some are pending could wait for data that is already here.
            if (!ssl_ || SSL_pending(ssl_) == 0) {
                pollfd p{fd_, POLLIN, 0};
                // The short timeout lets the loop look at the stop flag about every 50 ms while
                // the peer is silent.
                if (poll(&p, 1, 50) == 0) {
                    if (once)
                        return true;
                    continue;
                }
            }
            long n = ssl_ ? SSL_read(ssl_, buffer, sizeof buffer) : ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return false;
            data->append(buffer, size_t(n));
            return true;
        }
        return false;
    }

    int fd_;
    SSL* ssl_;
    Stop& stop_;
};

} // namespace

// A listener of -1 means not running. The TLS context is made by the first start that needs it and
// kept over later stops and starts.
struct RawServer::Impl {
    RawScript script;
    bool tls;
    SSL_CTX* ctx = nullptr;
    int listener = -1;
    std::uint16_t port = 0;
    Stop stop;
    std::atomic<int> accepted{0};
    std::thread acceptThread;
    Connections connections;

    void Serve(int fd)
    {
        SSL* ssl = nullptr;
        bool ready = true;
        if (tls) {
            ssl = SSL_new(ctx);
            SSL_set_fd(ssl, fd);
            ready = SSL_accept(ssl) == 1;
            ERR_clear_error();
        }
        {
            // The connection closes the socket; leave the list first so that
            // a stop never shuts down a number that was given out again.
            Connection c(fd, ssl, stop);
            // After a failed handshake the script is not run, but the Connection still frees the
            // SSL object and the socket.
            if (ready)
                script(c);
            connections.remove(fd);
        }
    }

    void AcceptLoop()
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> g(stop.lock);
                if (stop.stopping)
                    return;
            }
            pollfd p{listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            // Counted before the handshake, so a client that refuses the certificate counts as
            // well.
            ++accepted;
            connections.add(fd, [this, fd] { Serve(fd); });
        }
    }
};

RawServer::RawServer(RawScript script, bool tls) : m(new Impl)
{
    m->script = std::move(script);
    m->tls = tls;
}

RawServer::~RawServer()
{
    // The connection threads use the context, so they must have ended before it is freed.
    stop();
    if (m->ctx)
        SSL_CTX_free(m->ctx);
}

bool RawServer::start(std::uint16_t port)
{
    if (m->listener >= 0)
        return false;
    if (m->tls && !m->ctx) {
        const TestCa& ca = TestCa::Get();
        if (ca.certFile.empty())
            return false;
        m->ctx = SSL_CTX_new(TLS_server_method());
        if (!m->ctx || SSL_CTX_use_certificate_chain_file(m->ctx, ca.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(m->ctx, ca.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return false;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    // With port 0 the system picks the port, and getsockname reads back which one it was.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    m->listener = fd;
    m->port = ntohs(at.sin_port);
    {
        std::lock_guard<std::mutex> g(m->stop.lock);
        // Cleared before the thread starts; after an earlier stop the accept loop would otherwise
        // return at once.
        m->stop.stopping = false;
    }
    m->acceptThread = std::thread([this] { m->AcceptLoop(); });
    return true;
}

std::uint16_t RawServer::port() const { return m->listener >= 0 ? m->port : 0; }

int RawServer::accepted() const { return m->accepted; }

void RawServer::stop()
{
    // A second stop, or one without a start, does nothing. It must not be called from a script,
    // because it joins the threads that scripts run on.
    if (m->listener < 0)
        return;
    {
        std::lock_guard<std::mutex> g(m->stop.lock);
        m->stop.stopping = true;
    }
    m->stop.changed.notify_all();
    m->acceptThread.join();
    m->connections.stopAll();
    ::close(m->listener);
    m->listener = -1;
    m->port = 0;
}

} // namespace httpfake
