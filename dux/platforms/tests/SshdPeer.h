// An OpenSSH server for tests: started on 127.0.0.1 and a free port with its
// own host key, configuration and known_hosts, for a throw-away account that
// the fixture adds and removes. Adding an account needs root; Skip() says why
// the peer cannot run here. The server starts a session of its own for every
// connection and every command, so the kernel's automatic session groups
// schedule those processes apart from the tests (docs/building.md).
#pragma once

#include <w32/testing.h>

#include <cstdint>
#include <string>

namespace sshd_peer {

enum class Auth { Password, KeyboardInteractive, PublicKeyOnly };

// The time a client in a test gives this server for one step (an SSH
// session's time-out): on a loaded machine a password log-on through PAM and
// the start of sftp-server took over 30 s (two cores shared by two busy loops
// and three other tests).
constexpr long kLoadedPeerMs = 120000;

class Sshd {
public:
    // Why the peer cannot run on this machine, or "" when it can.
    static std::string Skip();

    Sshd();
    ~Sshd();
    Sshd(const Sshd&) = delete;
    Sshd& operator=(const Sshd&) = delete;

    // Adds the account (with a home folder of its own) and starts the server.
    // logSftp: the SFTP server logs every request (SftpLog); off for speed.
    bool Start(Auth auth, bool logSftp = true);
    void Stop();

    uint16_t port() const { return m_port; }
    const std::string& user() const { return m_user; }
    const std::string& password() const { return m_password; }
    // The account's home: the files the tests reach over SFTP live here.
    const std::string& home() const { return m_home; }
    // A known_hosts file that lists this server's key for [127.0.0.1]:port,
    // and one that lists another key for it.
    const std::string& knownHosts() const { return m_knownHosts; }
    const std::string& otherKnownHosts() const { return m_otherKnownHosts; }
    // A private key whose public half the account accepts (for tools that
    // log in with a key).
    const std::string& clientKey() const { return m_clientKey; }
    // The lines the stub `qm` on the account's PATH recorded, one a call.
    std::string QmCalls() const;
    // What the SFTP server logged (every request, with offsets and lengths).
    std::string SftpLog() const;
    const std::string& log() const { return m_logPath; }

private:
    w32::testing::TempDir m_temp{"sshdpeer"};
    std::string m_dir = m_temp.root().string();
    std::string m_home, m_user, m_password, m_knownHosts, m_otherKnownHosts, m_clientKey, m_logPath;
    uint16_t m_port = 0;
    int m_pid = -1;
    bool m_userAdded = false;
};

} // namespace sshd_peer
