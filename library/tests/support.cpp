/*
 * Gives the kvxwin tests their surroundings: separate file locations with an ini file, a TCP
 * listener in the role of the gateway, child processes driven over pipes, and a reader for
 * registry values. A test program calls isolate first, because the ini functions work under the
 * locations it names. A RawPeer listens from its construction, and the test then accepts one
 * connection and exchanges raw bytes on it. A PeerProcess takes one command line at a time and
 * gives back one answer line. Both release their descriptors in the destructor.
 */
#include "support.hpp"

#include <windows.h>
#include <w32/testing.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

extern char **environ;

namespace kvxtest {

std::string peer_program;

// On success the caller owns the read end and the child, and has to close the one and wait for the
// other. If no pipe can be made, out_fd is left untouched.
pid_t spawn_with_output(const std::string &program, std::vector<std::string> args, int *out_fd)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // Inserted before the pointers are taken, since the insertion may move the strings that argv
    // points into.
    args.insert(args.begin(), program);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or reading would not come to an end when the child
    // exits.
    close(out[1]);
    *out_fd = out[0];
    return pid;
}

std::string isolate(const char *name)
{
    const std::string &root = w32::testing::processLocations(name).root();
    signal(SIGPIPE, SIG_IGN);
    return root;
}

const std::string &folder() { return w32::testing::processLocations().root(); }

void write_ini(const std::string &text)
{
    std::string path = w32::testing::processLocations().systemDir() + "/kvxconf.ini";
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the rename. The rename then replaces the file in one step, and a reader finds either
    // the old text or the new one.
    std::ofstream(path + ".tmp") << text;
    std::rename((path + ".tmp").c_str(), path.c_str());
}

void remove_ini() { std::remove((w32::testing::processLocations().systemDir() + "/kvxconf.ini").c_str()); }

RawPeer::RawPeer(std::uint16_t port)
{
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With port 0 the system picks a free port, so a failure is unexpected and throws. A fixed
    // port may be in use, and the peer then stays without a listening socket.
    if (bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || listen(listen_fd_, 4) != 0) {
        if (port == 0)
            throw std::runtime_error("listen");
        ::close(listen_fd_);
        listen_fd_ = -1;
        return;
    }
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RawPeer::~RawPeer()
{
    close_connection();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

// The system completes a connection while it waits in the listen queue. A test can therefore open
// its channel first and accept afterwards on the same thread.
bool RawPeer::accept(int timeout_ms)
{
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
        return false;
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    return fd_ >= 0;
}

void RawPeer::send(const std::string &bytes)
{
    // A send may take just part of the bytes, so the rest is offered again from where it stopped.
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("send");
        done += static_cast<size_t>(n);
    }
}

// Returns whatever has come once the end text is found, the time is up or the connection ends.
// Bytes after the end text are part of the result, not kept for the next call. An empty end text
// means reading on until the time is up or the connection ends.
std::string RawPeer::received(int timeout_ms, const std::string &until)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (fd_ >= 0 && (until.empty() || got_.find(until) == std::string::npos)) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, left) <= 0)
            break;
        char buf[4096];
        ssize_t n = recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got_.append(buf, static_cast<size_t>(n));
    }
    std::string out;
    out.swap(got_);
    return out;
}

void RawPeer::close_connection(bool reset)
{
    if (fd_ < 0)
        return;
    if (reset) {
        linger l{1, 0}; // close with a reset instead of an orderly end
        setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    // Marks the connection as gone, so a second call, such as the one from the destructor, does
    // nothing.
    fd_ = -1;
}

PeerProcess::PeerProcess(const std::string &program)
{
    int in[2], out[2];
    // Close-on-exec keeps a second child from inheriting the pipe ends of the first. The copies
    // made as descriptors 0 and 1 do not carry the flag and stay open in the child.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0)
        throw std::runtime_error("spawn " + program);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
}

// Asks the child to exit and gives it about two seconds (100 checks, 20 ms apart) before killing
// it. The last waitpid collects the killed child so that no zombie remains.
PeerProcess::~PeerProcess()
{
    if (to_ >= 0) {
        std::string bye = "exit\n";
        if (write(to_, bye.data(), bye.size()) < 0) { }
        ::close(to_);
    }
    if (from_ >= 0)
        ::close(from_);
    if (pid_ > 0) {
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_)
                return;
            usleep(20000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

// Failures come back as text in angle brackets, which fails the comparison in the test and shows
// the reason there. Bytes beyond the first line stay in pending_ for the next call.
std::string PeerProcess::call(const std::string &command)
{
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return "<write failed>";
    for (;;) {
        auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string answer = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return answer;
        }
        pollfd p{from_, POLLIN, 0};
        // The 20 seconds begin anew with each piece that arrives and lie well above the 3 seconds
        // the tests give to recv.
        if (poll(&p, 1, 20000) <= 0)
            return "<no answer>";
        char buf[512];
        ssize_t n = read(from_, buf, sizeof buf);
        if (n <= 0)
            return "<peer ended>";
        pending_.append(buf, static_cast<size_t>(n));
    }
}

// A key that cannot be opened gives an empty map, the same as a key without values.
std::map<std::string, std::uint32_t> read_dword_values(const char *subkey)
{
    std::map<std::string, std::uint32_t> values;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD i = 0;; ++i) {
        char name[128];
        // Set afresh in each pass, because RegEnumValueA overwrites the sizes with the lengths it
        // found.
        DWORD name_len = sizeof name, data = 0, size = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &name_len, NULL, &type, (BYTE *)&data, &size) != ERROR_SUCCESS)
            break;
        values[name] = data;
    }
    RegCloseKey(key);
    return values;
}

} // namespace kvxtest
