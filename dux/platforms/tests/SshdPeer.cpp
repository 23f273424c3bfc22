#include "dux/platforms/tests/SshdPeer.h"

#include "simpeer/owner.h"
#include <w32/listener.h>
#include <w32/testing.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sshd_peer {

namespace {

int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::string RandomText(size_t n)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device rd;
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += letters[rd() % 36];
    return s;
}

} // namespace

std::string Sshd::Skip()
{
    if (geteuid() != 0)
        return "the OpenSSH peer adds a local account: run as root";
    if (access("/usr/sbin/sshd", X_OK) != 0)
        return "no /usr/sbin/sshd (package openssh-server)";
    for (const char* tool : {"ssh-keygen", "useradd", "userdel", "chpasswd"})
        if (w32::testing::findProgram(tool).empty() && access((std::string("/usr/sbin/") + tool).c_str(), X_OK) != 0)
            return std::string("no ") + tool;
    return {};
}

Sshd::Sshd()
{
    // The account's home is inside: it must be able to get there.
    chmod(m_dir.c_str(), 0755);
}

Sshd::~Sshd()
{
    Stop();
    if (m_userAdded)
        Run("userdel -f " + m_user);
}

bool Sshd::Start(Auth auth, bool logSftp)
{
    if (!Skip().empty())
        return false;
    if (!m_userAdded) {
        m_user = "duxssh" + RandomText(6);
        m_password = "Pw-" + RandomText(10) + "&=+%";
        m_home = m_dir + "/home";
        if (Run("useradd -M -d '" + m_home + "' -s /bin/sh " + m_user) != 0)
            return false;
        m_userAdded = true;
        // Removed also when the test program does not end by itself (again
        // while another program holds the account files).
        w32::testing::runAtProgramEnd(
            {"sh", "-c",
             "for i in 1 2 3 4 5 6 7 8 9 10; do id -u \"$0\" || exit 0; userdel -f \"$0\" && exit 0; sleep 1; done",
             m_user});
        // The account's password hashed with the fewest SHA-512 rounds (1,000),
        // not the system's default method: the server hashes it again at
        // every log-on by password, and the tests log on many times.
        if (Run("echo '" + m_user + ":" + m_password + "' | chpasswd -c SHA512 -s 1000") != 0)
            return false;
        // The home holds the disk files, the stub qm and the accepted client key.
        Run("mkdir -p '" + m_home + "/bin' '" + m_home + "/.ssh' '" + m_home + "/images'");
        std::ofstream(m_home + "/bin/qm") << "#!/bin/sh\necho \"$@\" >> \"$HOME/qm.calls\"\necho rescanned\n";
        // The SFTP server logs every request into the account's home.
        std::ofstream(m_home + "/bin/sftp-logged")
            << "#!/bin/sh\nexec /usr/lib/openssh/sftp-server -e -l DEBUG3 2>>\"$HOME/sftp.log\"\n";
        Run("chmod 755 '" + m_home + "/bin/qm' '" + m_home + "/bin/sftp-logged'");
        std::ofstream(m_home + "/.ssh/environment") << "PATH=" << m_home << "/bin:/usr/bin:/bin\n";
        m_clientKey = m_dir + "/client_key";
        Run("ssh-keygen -q -t ed25519 -N '' -f '" + m_clientKey + "'");
        Run("cp '" + m_clientKey + ".pub' '" + m_home + "/.ssh/authorized_keys'");
        Run("chown -R " + m_user + " '" + m_home + "'");
        Run("chmod 700 '" + m_home + "'");
        Run("ssh-keygen -q -t ed25519 -N '' -f '" + m_dir + "/host_key'");
        Run("ssh-keygen -q -t ed25519 -N '' -f '" + m_dir + "/other_key'");
    }
    m_port = w32::testing::freeLoopbackPort();
    std::string hostPub = w32::testing::readFile(m_dir + "/host_key.pub");
    std::string otherPub = w32::testing::readFile(m_dir + "/other_key.pub");
    std::string entry = "[127.0.0.1]:" + std::to_string(m_port) + " ";
    m_knownHosts = m_dir + "/known_hosts";
    m_otherKnownHosts = m_dir + "/other_known_hosts";
    std::ofstream(m_knownHosts) << entry << hostPub;
    std::ofstream(m_otherKnownHosts) << entry << otherPub;

    std::string config = m_dir + "/sshd_config";
    {
        std::ofstream c(config);
        c << "Port " << m_port << "\nListenAddress 127.0.0.1\n"
          << "HostKey " << m_dir << "/host_key\n"
          << "PidFile " << m_dir << "/sshd.pid\n"
          << "AuthorizedKeysFile .ssh/authorized_keys\n"
          << "StrictModes no\nPermitUserEnvironment PATH\nUsePAM yes\n"
          << "AllowUsers " << m_user << "\n"
          << "Subsystem sftp " << (logSftp ? m_home + "/bin/sftp-logged" : "/usr/lib/openssh/sftp-server") << "\n"
          << "LogLevel VERBOSE\n";
        switch (auth) {
        case Auth::Password:
            c << "AuthenticationMethods password publickey\nPasswordAuthentication yes\nKbdInteractiveAuthentication "
                 "no\n";
            break;
        case Auth::KeyboardInteractive:
            c << "AuthenticationMethods keyboard-interactive publickey\nPasswordAuthentication no\n"
                 "KbdInteractiveAuthentication yes\n";
            break;
        case Auth::PublicKeyOnly:
            c << "AuthenticationMethods publickey\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n";
            break;
        }
        // Key login is allowed next to the tested method for tools that need it.
        if (auth != Auth::PublicKeyOnly)
            c << "PubkeyAuthentication yes\n";
    }
    m_logPath = m_dir + "/sshd.log";
    mkdir("/run/sshd", 0755); // the privilege-separation folder
    pid_t pid = fork();
    if (pid == 0) {
        execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", config.c_str(), "-E", m_logPath.c_str(), (char*)nullptr);
        _exit(127);
    }
    m_pid = pid;
    simpeer::end_with_this_process(pid); // it ends with the test program, however it ends
    // Until it listens or ends; a loaded machine may take seconds to start it.
    // Ready when sshd itself holds the listener: another program may have
    // taken the port after it was found free (sshd then ends).
    for (int i = 0; i < 800; ++i) {
        if (w32::testing::listensOnLoopback(m_pid, m_port)) {
            simpeer::tell_listening(m_pid);
            return true;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

void Sshd::Stop()
{
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    m_port = 0;
}

std::string Sshd::QmCalls() const { return w32::testing::readFile(m_home + "/qm.calls"); }
std::string Sshd::SftpLog() const { return w32::testing::readFile(m_home + "/sftp.log"); }

} // namespace sshd_peer
