// One SSH connection over libssh2 for the platform clients that reach a
// hypervisor host by SSH (disk files over SFTP, remote commands): TCP connect
// with a time-out, handshake with strong algorithms first, the host key checked
// against a known_hosts file, then password or keyboard-interactive login.
// The caller logs each step in its own words from the step and message.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace dux_ssh {

class SocketSender;

struct SshSettings {
    // Port of the host's SSH server.
    uint16_t port = 22;
    // known_hosts file holding the host keys that are trusted; "" is
    // ~/.ssh/known_hosts. A host without a matching key is refused.
    std::string knownHostsPath;
    // Time-out of every blocking call of the session, and of the TCP connect.
    long timeoutMs = 20000;
    // Pause between the TCP connect and the session's start.
    int settleMs = 300;
};

// Method preferences, strongest first; the weaker ones remain for old hosts.
extern const char* const kKexMethods;
extern const char* const kHostKeyMethods;
extern const char* const kCipherMethods;
// The MACs the server is offered: of the SHA-2 ones, the one this machine
// computes cheaper first (measured once per process), then the other, then
// SHA-1 for old hosts.
const std::string& MacMethods();
// That order for the measured cost of each SHA-2 MAC (any unit).
std::string MacOrder(double sha256Cost, double sha512Cost);

enum class Step {
    Ok,
    DnsFailed, // getaddrinfo failed
    ConnectFailed, // no address connected (error: errno)
    InitFailed, // libssh2_init or session_init failed
    HandshakeFailed, // handshake failed (error: libssh2 code)
    HostKeyRejected, // unknown or changed host key
    AuthFailed, // no accepted method, or the credentials were refused
};

struct ConnectResult {
    Step step = Step::Ok;
    int error = 0; // errno or libssh2 code, by step
    std::string message; // the session's last error text, or ours
};

// One open session. Not copyable; the destructor disconnects.
class SshSession {
public:
    SshSession();
    ~SshSession();
    SshSession(const SshSession&) = delete;
    SshSession& operator=(const SshSession&) = delete;

    // Opens a session with host (an address or name, 8-bit) and logs in with
    // user and password (UTF-8). On failure nothing stays open.
    ConnectResult Connect(const std::string& host, const std::string& user, const std::string& password,
                          const SshSettings& settings);
    // Sends the disconnect message with reason 11 and text, frees the session,
    // closes the socket. Nothing when not open.
    void Disconnect(const char* reason);
    bool IsOpen() const { return m_session != nullptr; }

    LIBSSH2_SESSION* session() const { return m_session; }
    int socket() const { return m_socket; }
    // The session's last error text ("" when none).
    std::string LastErrorText() const;
    // After a call that ran out of time or lost its socket the session cannot
    // recover: this shuts the socket, so that every later call (closing a
    // file, ending the SFTP channel) fails at once instead of waiting a
    // time-out of its own. True when it did; false for a sound session.
    bool EndIfStalled();

    // Runs command in a new channel, reading its standard output into *out
    // (when not null) and its exit status into *exitStatus.
    enum class ExecResult { Ran, NoChannel, NotStarted };
    ExecResult Exec(const std::string& command, std::string* out, int* exitStatus);
    // Exec in two halves: the command is started on a channel of its own
    // (*channel, when Ran), and the session's other channels may be used
    // while it runs; ExecFinish reads its output and exit status as Exec
    // does and frees the channel.
    ExecResult ExecStart(const std::string& command, LIBSSH2_CHANNEL** channel);
    static void ExecFinish(LIBSSH2_CHANNEL* channel, std::string* out, int* exitStatus);

private:
    LIBSSH2_SESSION* m_session = nullptr;
    int m_socket = -1;
    // Sends what the session hands to its socket, on a thread of its own.
    std::unique_ptr<SocketSender> m_sender;
    std::string m_password; // reachable from the keyboard-interactive callback
};

// The keyboard-interactive answer rule: exactly one prompt that does not echo
// gets the password; anything else (a second factor, a visible question) is
// left unanswered, so that login fails. Exposed for tests.
bool AnswersPrompts(int promptCount, const bool* echo);

} // namespace dux_ssh
