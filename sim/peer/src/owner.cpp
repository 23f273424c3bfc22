#include "simpeer/owner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace simpeer {

namespace {

// The C library's declarations of these lack C linkage in C++ on some
// systems: the calls themselves.
int open_pidfd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
int send_by_pidfd(int pidfd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

// Waits until the process of pidfd ends, or ms pass (-1: no bound); true
// when it ended.
bool ended(int pidfd, int ms)
{
    pollfd p{pidfd, POLLIN, 0};
    int rc;
    while ((rc = poll(&p, 1, ms)) < 0 && errno == EINTR) { }
    return rc > 0;
}

// Sends sig to child, or to its process group when it leads one; only
// while it runs (its pid, once it ended, may be another process's).
void signal_child(pid_t child, int pidfd, int sig)
{
    if (ended(pidfd, 0))
        return;
    if (getpgid(child) == child)
        kill(-child, sig);
    else
        send_by_pidfd(pidfd, sig);
}

// The watcher: a copy of a process that may have threads, so only calls that
// are safe after fork.
[[noreturn]] void watch(pid_t child, int owner, int kid)
{
    // Outside the owner's tree: a test runner that ends a timed-out test
    // with its children ends this one too, and the child would stay.
    if (_Fork() != 0)
        _exit(0);
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        sigaction(sig, &ignore, nullptr);
    // Nothing of the owner's stays open here: a listener or a pipe end held
    // by this copy would keep a peer's port or a reader's end of file.
    const int low = owner < kid ? owner : kid, high = owner < kid ? kid : owner;
    if (low > 0)
        close_range(0, static_cast<unsigned>(low) - 1, 0);
    if (high > low + 1)
        close_range(static_cast<unsigned>(low) + 1, static_cast<unsigned>(high) - 1, 0);
    close_range(static_cast<unsigned>(high) + 1, ~0U, 0);
    pollfd both[2] = {{owner, POLLIN, 0}, {kid, POLLIN, 0}};
    while (poll(both, 2, -1) < 0 && errno == EINTR) { }
    if (!(both[1].revents & POLLIN)) {
        signal_child(child, kid, SIGTERM);
        if (!ended(kid, 500))
            signal_child(child, kid, SIGKILL);
    }
    _exit(0);
}

// The owner named by SIMPEER_OWNER: 0 when unset or empty, -1 when it names
// no process id.
long owner_of_environment()
{
    const char* text = std::getenv(owner_variable);
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    errno = 0;
    const long pid = std::strtol(text, &end, 10);
    if (*end || errno || pid <= 0 || pid != static_cast<pid_t>(pid))
        return -1;
    return pid;
}

} // namespace

void tell_listening(pid_t peer)
{
    const char* fifo = std::getenv(listening_variable);
    const long owner = owner_of_environment();
    if (!fifo || !*fifo || owner <= 0)
        return;
    // One line, within the pipe's atomic size: "peer owner".
    const std::string line = std::to_string(peer) + " " + std::to_string(owner) + "\n";
    const int fd = open(fifo, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    // The owner is held before the watcher hears of the peer, so that it
    // cannot end the peer in between; the owner itself tells first, then
    // stops.
    const bool self = owner == getpid();
    if (!self)
        kill(static_cast<pid_t>(owner), SIGSTOP);
    while (write(fd, line.data(), line.size()) < 0 && errno == EINTR) { }
    close(fd);
    if (self)
        kill(getpid(), SIGSTOP);
}

bool follow_owner(std::string& error)
{
    const long pid = owner_of_environment();
    if (pid == 0)
        return true;
    const char* text = std::getenv(owner_variable);
    if (pid < 0) {
        error = std::string(owner_variable) + " is no process id: " + text;
        return false;
    }
    const int fd = open_pidfd(static_cast<pid_t>(pid));
    if (fd < 0 || ended(fd, 0)) {
        error = "the owner " + std::string(text) + " does not run";
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::thread([fd] {
        ended(fd, -1);
        kill(getpid(), SIGTERM);
        // A stop that hangs does not keep the peer past its owner.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        _exit(1);
    }).detach();
    return true;
}

bool end_with_this_process(pid_t child)
{
    if (child <= 0)
        return false;
    const int owner = open_pidfd(getpid());
    const int kid = owner < 0 ? -1 : open_pidfd(child);
    pid_t watcher = kid < 0 ? -1 : fork();
    if (watcher == 0)
        watch(child, owner, kid);
    if (watcher > 0) {
        int status = 0;
        while (waitpid(watcher, &status, 0) < 0 && errno == EINTR) { }
    }
    if (kid >= 0)
        close(kid);
    if (owner >= 0)
        close(owner);
    return watcher > 0;
}

std::string make_temp_folder(const std::string& prefix)
{
    std::error_code error;
    std::string pattern = (std::filesystem::temp_directory_path(error) / (prefix + "XXXXXX")).string();
    if (error)
        pattern = "/tmp/" + prefix + "XXXXXX";
    return mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace simpeer
