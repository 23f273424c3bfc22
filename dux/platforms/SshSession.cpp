#include "dux/platforms/SshSession.h"

#include <libssh2.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dux_ssh {

const char* const kKexMethods = "curve25519-sha256,ecdh-sha2-nistp256,diffie-hellman-group14-sha1";
const char* const kHostKeyMethods = "ssh-ed25519,ecdsa-sha2-nistp256,rsa-sha2-256,ssh-rsa";
const char* const kCipherMethods = "aes128-ctr,aes256-ctr";

std::string MacOrder(double sha256Cost, double sha512Cost)
{
    // SHA-1 stays last: it is there for old hosts only.
    return sha512Cost < sha256Cost ? "hmac-sha2-512,hmac-sha2-256,hmac-sha1" : "hmac-sha2-256,hmac-sha2-512,hmac-sha1";
}

namespace {
// libssh2_init and libssh2_exit keep a plain count: sessions that start or
// end on several threads at once (an upload's two connections) take turns.
std::mutex g_libraryCount;
int LibraryInit()
{
    std::lock_guard<std::mutex> held(g_libraryCount);
    return libssh2_init(0);
}
void LibraryExit()
{
    std::lock_guard<std::mutex> held(g_libraryCount);
    libssh2_exit();
}
} // namespace

namespace {
// Seconds this process takes to authenticate a packet-sized piece many times
// with the digest, the best of a few rounds.
double MacCost(const EVP_MD* digest, int rounds)
{
    static const std::vector<unsigned char> piece(32768, 0x5a);
    const unsigned char key[64] = {1};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    double best = -1;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 8; ++i)
            HMAC(digest, key, int(sizeof key), piece.data(), piece.size(), out, &length);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = best < 0 ? took : std::min(best, took);
    }
    return best;
}
} // namespace

const std::string& MacMethods()
{
    // Which of the two is cheaper depends on the processor (instructions
    // for one hash and not the other, the word size): it is measured once,
    // in turns so that both see the same load. About a millisecond.
    static std::once_flag once;
    static std::string order;
    std::call_once(once, [] {
        double sha256 = 0, sha512 = 0;
        for (int turn = 0; turn < 3; ++turn) {
            double a = MacCost(EVP_sha256(), 1), b = MacCost(EVP_sha512(), 1);
            sha256 = turn == 0 ? a : std::min(sha256, a);
            sha512 = turn == 0 ? b : std::min(sha512, b);
        }
        order = MacOrder(sha256, sha512);
    });
    return order;
}

// The session's outgoing bytes, taken from its thread and written to the
// socket by a thread of this one: the session's thread then spends its time
// on the cipher and MAC, while the socket calls (on a local peer also the
// receiving side of TCP, which runs in the sender's call) run beside it.
// Bytes go out in the order they were taken; a failed send fails every later
// one with its error.
class SocketSender {
public:
    SocketSender(int fd, LIBSSH2_SESSION* session) : m_fd(fd), m_session(session), m_thread([this] { Run(); }) { }
    ~SocketSender() { Finish(); }
    SocketSender(const SocketSender&) = delete;
    SocketSender& operator=(const SocketSender&) = delete;

    // On the session's thread: takes every byte (waiting, at most the
    // session's time-out, while much is queued), or gives -errno as a
    // socket's send would. The socket's waits take the same time-out.
    ssize_t Take(const void* data, size_t size)
    {
        const long timeoutMs = libssh2_session_get_timeout(m_session); // 0: none
        std::unique_lock<std::mutex> lock(m_mutex);
        m_timeoutMs = timeoutMs > 0 ? timeoutMs : -1;
        auto room = [this] { return m_error != 0 || m_done || m_queued.size() < kQueueLimit; };
        if (timeoutMs > 0)
            m_room.wait_for(lock, std::chrono::milliseconds(timeoutMs), room);
        else
            m_room.wait(lock, room);
        if (m_error != 0)
            return -m_error;
        if (m_done)
            return -EPIPE;
        if (!room())
            return -ETIMEDOUT;
        const bool wasEmpty = m_queued.empty();
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_queued.insert(m_queued.end(), bytes, bytes + size);
        m_bulk = size >= kBulkPacket;
        // A wake-up of the thread costs more than the send of a packet: it is
        // woken for the first bytes, and while it lingers for a batch, once the
        // batch is there or a packet that is no transfer's comes.
        if (wasEmpty || (m_lingering && (!m_bulk || m_queued.size() >= kBatch)))
            m_work.notify_one();
        return ssize_t(size);
    }

    // Sends what is queued (each wait bounded by the time-out) and ends the thread.
    void Finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_work.notify_one();
        m_room.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Bytes queued beyond this make Take wait for the socket.
    static constexpr size_t kQueueLimit = 512u << 10;
    // While the session sends packets of this size or more (a transfer), the
    // thread waits up to kLinger for a batch before it sends; a smaller packet
    // (a request that waits for its answer) goes out at once.
    static constexpr size_t kBulkPacket = 16u << 10;
    static constexpr size_t kBatch = 128u << 10;
    static constexpr std::chrono::microseconds kLinger{500};

    void Run()
    {
        std::vector<uint8_t> sending;
        sending.reserve(2 * kQueueLimit);
        long timeoutMs = -1;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_work.wait(lock, [this] { return m_done || !m_queued.empty(); });
                if (m_queued.empty())
                    return;
                if (m_bulk && !m_done && m_queued.size() < kBatch) {
                    m_lingering = true;
                    m_work.wait_for(lock, kLinger, [this] { return m_done || !m_bulk || m_queued.size() >= kBatch; });
                    m_lingering = false;
                }
                sending.swap(m_queued);
                timeoutMs = m_timeoutMs;
            }
            m_room.notify_all();
            const int error = SendAll(sending.data(), sending.size(), timeoutMs);
            sending.clear();
            if (error != 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_error = error;
                m_queued.clear();
                m_room.notify_all();
                return;
            }
        }
    }

    // 0, or the errno of the failed send (ETIMEDOUT: the peer took nothing
    // for the time-out). The session keeps its socket non-blocking.
    int SendAll(const uint8_t* data, size_t size, long timeoutMs) const
    {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::send(m_fd, data + done, size - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{m_fd, POLLOUT, 0};
                const int ready = ::poll(&p, 1, int(timeoutMs));
                if (ready > 0 || (ready < 0 && errno == EINTR))
                    continue;
                return ready == 0 ? ETIMEDOUT : errno;
            }
            return n < 0 ? errno : EPIPE;
        }
        return 0;
    }

    const int m_fd;
    LIBSSH2_SESSION* const m_session;
    long m_timeoutMs = -1; // of the last Take, -1 for none
    std::mutex m_mutex;
    std::condition_variable m_work; // the thread waits for bytes
    std::condition_variable m_room; // Take waits for room
    std::vector<uint8_t> m_queued;
    bool m_bulk = false; // the last packet taken was one of a transfer
    bool m_lingering = false; // the thread waits for a batch
    bool m_done = false;
    int m_error = 0;
    std::thread m_thread;
};

namespace {

// The session's send callback: the sender is the session's abstract pointer.
ssize_t SendThroughSender(int, const void* buffer, size_t length, int, void** abstract)
{
    return static_cast<SocketSender*>(*abstract)->Take(buffer, length);
}

// A connect bounded by timeoutMs; the socket is left blocking.
int ConnectWithin(const addrinfo* ai, long timeoutMs, int* error)
{
    int fd = ::socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        rc = poll(&p, 1, int(timeoutMs));
        if (rc == 1) {
            int soError = 0;
            socklen_t len = sizeof soError;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        } else {
            errno = rc == 0 ? ETIMEDOUT : errno;
            rc = -1;
        }
    }
    if (rc != 0) {
        *error = errno;
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, flags);
    return fd;
}

int KnownHostType(int hostKeyType)
{
    switch (hostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
#ifdef LIBSSH2_HOSTKEY_TYPE_ECDSA_256
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
#endif
#ifdef LIBSSH2_HOSTKEY_TYPE_ED25519
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
#endif
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
    }
}

// True when the session's host key is listed for host:port in the file.
bool HostKeyKnown(LIBSSH2_SESSION* session, const std::string& host, uint16_t port, const std::string& file)
{
    size_t keyLength = 0;
    int keyType = 0;
    const char* key = libssh2_session_hostkey(session, &keyLength, &keyType);
    if (!key)
        return false;
    LIBSSH2_KNOWNHOSTS* hosts = libssh2_knownhost_init(session);
    if (!hosts)
        return false;
    std::string path = file;
    if (path.empty()) {
        const char* home = getenv("HOME");
        path = std::string(home ? home : "") + "/.ssh/known_hosts";
    }
    bool known = false;
    if (libssh2_knownhost_readfile(hosts, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0) {
        libssh2_knownhost* found = nullptr;
        int check = libssh2_knownhost_checkp(
            hosts, host.c_str(), port, key, keyLength,
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | KnownHostType(keyType), &found);
        known = check == LIBSSH2_KNOWNHOST_CHECK_MATCH;
    }
    libssh2_knownhost_free(hosts);
    return known;
}

void KbdInteractiveCallback(const char*, int, const char*, int, int numPrompts,
                            const LIBSSH2_USERAUTH_KBDINT_PROMPT* prompts, LIBSSH2_USERAUTH_KBDINT_RESPONSE* responses,
                            void** abstract)
{
    const std::string* password = static_cast<const std::string*>(*abstract);
    bool echo[16] = {};
    for (int i = 0; i < numPrompts && i < 16; ++i)
        echo[i] = prompts[i].echo != 0;
    if (!password || numPrompts > 16 || !AnswersPrompts(numPrompts, echo))
        return;
    // The session frees the responses with its allocator, the C runtime's.
    char* copy = static_cast<char*>(malloc(password->size() + 1));
    if (!copy)
        return;
    memcpy(copy, password->data(), password->size() + 1);
    responses[0].text = copy;
    responses[0].length = unsigned(password->size());
}

} // namespace

bool AnswersPrompts(int promptCount, const bool* echo) { return promptCount == 1 && !echo[0]; }

SshSession::SshSession() = default;
SshSession::~SshSession() { Disconnect("Normal shutdown"); }

std::string SshSession::LastErrorText() const
{
    if (!m_session)
        return {};
    char* text = nullptr;
    int length = 0;
    libssh2_session_last_error(m_session, &text, &length, 0);
    return text ? std::string(text, size_t(length)) : std::string();
}

ConnectResult SshSession::Connect(const std::string& host, const std::string& user, const std::string& password,
                                  const SshSettings& settings)
{
    ConnectResult result;
    auto fail = [&](Step step, int error, std::string message) {
        result.step = step;
        result.error = error;
        result.message = std::move(message);
        return result;
    };
    if (m_session)
        Disconnect("Normal shutdown");
    if (LibraryInit() != 0)
        return fail(Step::InitFailed, 0, "libssh2_init failed");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    std::string service = std::to_string(settings.port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (rc != 0 || !list) {
        LibraryExit();
        return fail(Step::DnsFailed, rc, gai_strerror(rc));
    }
    int fd = -1, error = 0;
    for (addrinfo* ai = list; ai && fd < 0; ai = ai->ai_next)
        fd = ConnectWithin(ai, settings.timeoutMs, &error);
    freeaddrinfo(list);
    if (fd < 0) {
        LibraryExit();
        return fail(Step::ConnectFailed, error, strerror(error));
    }

    LIBSSH2_SESSION* session = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
    if (!session) {
        ::close(fd);
        LibraryExit();
        return fail(Step::InitFailed, 0, "libssh2_session_init failed");
    }
    auto teardown = [&](const char* reason) {
        if (reason)
            libssh2_session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, reason, "");
        libssh2_session_free(session);
        ::close(fd);
        LibraryExit();
    };
    auto lastError = [&] {
        char* text = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &text, &length, 0);
        return text ? std::string(text, size_t(length)) : std::string();
    };
    if (settings.settleMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.settleMs));
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, settings.timeoutMs);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_KEX, kKexMethods);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, kHostKeyMethods);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_CRYPT_CS, kCipherMethods);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_CRYPT_SC, kCipherMethods);
    libssh2_session_method_pref(session, LIBSSH2_METHOD_MAC_CS, MacMethods().c_str());
    libssh2_session_method_pref(session, LIBSSH2_METHOD_MAC_SC, MacMethods().c_str());

    rc = libssh2_session_handshake(session, fd);
    if (rc != 0) {
        std::string text = lastError();
        teardown(nullptr);
        return fail(Step::HandshakeFailed, rc, text);
    }
    if (!HostKeyKnown(session, host, settings.port, settings.knownHostsPath)) {
        teardown("Host key not trusted");
        return fail(Step::HostKeyRejected, 0, "the host key is unknown or has changed");
    }

    m_password = password;
    const char* methods = libssh2_userauth_list(session, user.c_str(), unsigned(user.size()));
    bool authenticated = libssh2_userauth_authenticated(session) != 0;
    if (!authenticated) {
        std::string list = methods ? methods : "";
        if (list.empty() || list.find("password") != std::string::npos) {
            authenticated = libssh2_userauth_password_ex(session, user.c_str(), unsigned(user.size()), password.c_str(),
                                                         unsigned(password.size()), nullptr) == 0;
        } else if (list.find("keyboard-interactive") != std::string::npos) {
            *libssh2_session_abstract(session) = &m_password;
            authenticated = libssh2_userauth_keyboard_interactive_ex(session, user.c_str(), unsigned(user.size()),
                                                                     KbdInteractiveCallback) == 0;
            *libssh2_session_abstract(session) = nullptr;
        }
    }
    if (!authenticated) {
        std::string text = lastError();
        m_password.clear();
        teardown("Auth failed");
        return fail(Step::AuthFailed, 0, text);
    }
    // Small requests (an open, a stat) go out at once instead of waiting for
    // the acknowledgement of the data before them.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_sender = std::make_unique<SocketSender>(fd, session);
    *libssh2_session_abstract(session) = m_sender.get();
    libssh2_session_callback_set(session, LIBSSH2_CALLBACK_SEND, reinterpret_cast<void*>(&SendThroughSender));
    m_session = session;
    m_socket = fd;
    return result;
}

bool SshSession::EndIfStalled()
{
    if (!m_session)
        return false;
    switch (libssh2_session_last_errno(m_session)) {
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT: ::shutdown(m_socket, SHUT_RDWR); return true;
    default: return false;
    }
}

void SshSession::Disconnect(const char* reason)
{
    if (!m_session)
        return;
    EndIfStalled();
    libssh2_session_disconnect_ex(m_session, SSH_DISCONNECT_BY_APPLICATION, reason, "");
    libssh2_session_free(m_session);
    // What the session sent last (its disconnect message) goes out before the socket closes.
    m_sender.reset();
    ::close(m_socket);
    LibraryExit();
    m_session = nullptr;
    m_socket = -1;
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_password.clear();
}

SshSession::ExecResult SshSession::Exec(const std::string& command, std::string* out, int* exitStatus)
{
    LIBSSH2_CHANNEL* channel = nullptr;
    const ExecResult started = ExecStart(command, &channel);
    if (started == ExecResult::Ran)
        ExecFinish(channel, out, exitStatus);
    return started;
}

SshSession::ExecResult SshSession::ExecStart(const std::string& command, LIBSSH2_CHANNEL** started)
{
    *started = nullptr;
    if (!m_session)
        return ExecResult::NoChannel;
    LIBSSH2_CHANNEL* channel =
        libssh2_channel_open_ex(m_session, "session", sizeof "session" - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
    if (!channel)
        return ExecResult::NoChannel;
    if (libssh2_channel_process_startup(channel, "exec", sizeof "exec" - 1, command.c_str(),
                                        unsigned(command.size())) != 0) {
        libssh2_channel_close(channel);
        libssh2_channel_free(channel);
        return ExecResult::NotStarted;
    }
    *started = channel;
    return ExecResult::Ran;
}

void SshSession::ExecFinish(LIBSSH2_CHANNEL* channel, std::string* out, int* exitStatus)
{
    char buffer[1024];
    for (;;) {
        ssize_t n = libssh2_channel_read(channel, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (out)
            out->append(buffer, size_t(n));
    }
    libssh2_channel_close(channel);
    libssh2_channel_wait_closed(channel);
    if (exitStatus)
        *exitStatus = libssh2_channel_get_exit_status(channel);
    libssh2_channel_free(channel);
}

} // namespace dux_ssh
