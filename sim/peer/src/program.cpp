#include "simpeer/program.h"

#include "simpeer/owner.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace simpeer {

namespace {

struct CommandLine {
    std::string command;
    std::uint16_t port = 0;
    std::string dir;
};

int usage(const Program& p)
{
    const char* n = p.name.c_str();
    std::fprintf(stderr,
                 "usage: %s run [--port N] [--fault F]... [options]\n"
                 "       %s start [--port N] [--dir D] [--fault F]... [options]\n"
                 "       %s port [--dir D]\n"
                 "       %s stop [--dir D]\n",
                 n, n, n, n);
    if (!p.usage.empty())
        std::fprintf(stderr, "%s\n", p.usage.c_str());
    return 2;
}

// The peer's details, each line ended.
void print_details(const std::string& details)
{
    if (details.empty())
        return;
    std::fputs(details.c_str(), stdout);
    if (details.back() != '\n')
        std::fputc('\n', stdout);
}

// The port and pid files of the peer this process serves as after start.
std::vector<std::string>& started_files()
{
    static std::vector<std::string>* files = new std::vector<std::string>; // outlives the exit handlers
    return *files;
}

std::string file_of(const Program& p, const std::string& dir, const char* kind)
{
    return dir + "/" + p.name + "." + kind;
}

// Serves until SIGINT or SIGTERM; ready(port, details) is called once the peer listens.
template <class Ready> int serve(const Program& p, std::uint16_t port, Ready ready)
{
    // Blocked before the peer's threads start, so that they inherit the mask
    // and the signal reaches the sigwait below.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // A peer that a test (or any starter that names itself) started ends
    // with its owner, as on SIGTERM: it never outlives the program that
    // started it, however that program ends.
    std::string error;
    if (!follow_owner(error)) {
        std::fprintf(stderr, "%s: %s\n", p.name.c_str(), error.c_str());
        return 1;
    }

    std::unique_ptr<Peer> peer = p.make();
    if (!peer || !peer->start(port)) {
        std::fprintf(stderr, "%s: cannot listen on port %u: %s\n", p.name.c_str(), unsigned(port),
                     std::strerror(errno));
        return 1;
    }
    tell_listening(getpid());
    ready(peer->port(), p.details ? p.details() : std::string());
    int received = 0;
    sigwait(&signals, &received);
    peer->stop();
    return 0;
}

int read_port(const Program& p, const std::string& dir)
{
    std::ifstream in(file_of(p, dir, "port"));
    int port = 0;
    if (!(in >> port))
        return -1;
    return port;
}

// The pid of the peer started in dir, or 0 when none runs: the running peer
// holds a lock on its pid file.
pid_t running_pid(const Program& p, const std::string& dir)
{
    const std::string path = file_of(p, dir, "pid");
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    pid_t pid = 0;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        char text[32] = {};
        if (pread(fd, text, sizeof text - 1, 0) > 0)
            pid = static_cast<pid_t>(std::atol(text));
    }
    close(fd);
    return pid;
}

// The folder must be ours and no link: the pid and port files of another
// user's folder in /tmp are not to be trusted or written.
bool own_folder(const std::string& dir)
{
    mkdir(dir.c_str(), 0700);
    struct stat st { };
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

int start(const Program& p, std::uint16_t port, const std::string& dir)
{
    const char* n = p.name.c_str();
    if (!own_folder(dir)) {
        std::fprintf(stderr, "%s: %s is not a folder of this user\n", n, dir.c_str());
        return 1;
    }
    if (running_pid(p, dir) > 0) {
        std::fprintf(stderr, "%s: already runs in %s (port %d)\n", n, dir.c_str(), read_port(p, dir));
        return 1;
    }
    // Close-on-exec, so that a program the peer runs (the engine of a
    // simulator) does not hold the pipe and keep this start waiting.
    int pipe_fd[2];
    if (pipe2(pipe_fd, O_CLOEXEC) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(pipe_fd[0]);
        // A process group of its own, away from the terminal's signals, but
        // the session of whoever started it: the scheduler shares the
        // processors between sessions, and a peer in a session of its own
        // waited up to hundreds of milliseconds for a processor beside a
        // loaded session of test programs, past the time-outs of the
        // programs that talk to it.
        setpgid(0, 0);
        signal(SIGHUP, SIG_IGN);
        if (fork() > 0)
            _exit(0);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        const std::string pid_path = file_of(p, dir, "pid");
        const std::string port_path = file_of(p, dir, "port");
        int lock_fd = open(pid_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
            _exit(1);
        // Registered before the peer is made: run after everything the peer
        // made for its life is gone (exit runs these in reverse order).
        started_files() = {port_path, pid_path};
        std::atexit([] {
            for (const std::string& path : started_files())
                unlink(path.c_str());
        });
        int rc = serve(p, port, [&](std::uint16_t listening, const std::string& details) {
            std::string text = std::to_string(getpid()) + "\n";
            if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, text.data(), text.size(), 0) < 0)
                _exit(1);
            const std::string port_tmp = port_path + ".tmp";
            std::ofstream(port_tmp) << listening << "\n";
            std::rename(port_tmp.c_str(), port_path.c_str());
            std::uint16_t value = listening;
            if (write(pipe_fd[1], &value, sizeof value) < 0 ||
                (!details.empty() && write(pipe_fd[1], details.data(), details.size()) < 0))
                _exit(1);
            close(pipe_fd[1]);
        });
        // A normal end, so that what the peer made for its life (the test
        // CA's folder of an HTTPS peer) is removed with it, before the files
        // that say it runs.
        std::fflush(nullptr);
        std::exit(rc);
    }
    close(pipe_fd[1]);
    waitpid(child, nullptr, 0);
    std::uint16_t value = 0;
    ssize_t got = read(pipe_fd[0], &value, sizeof value);
    std::string details;
    char buf[256];
    for (ssize_t more; got == sizeof value && (more = read(pipe_fd[0], buf, sizeof buf)) > 0;)
        details.append(buf, static_cast<std::size_t>(more));
    close(pipe_fd[0]);
    if (got != sizeof value) {
        std::fprintf(stderr, "%s: did not start\n", n);
        return 1;
    }
    std::printf("%u\n", unsigned(value));
    print_details(details);
    return 0;
}

int stop(const Program& p, const std::string& dir)
{
    pid_t pid = running_pid(p, dir);
    if (pid <= 0) {
        std::fprintf(stderr, "%s: none runs in %s\n", p.name.c_str(), dir.c_str());
        return 1;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (running_pid(p, dir) != pid)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "%s: pid %d did not stop\n", p.name.c_str(), static_cast<int>(pid));
    return 1;
}

// Reads the command line; false when it is wrong.
bool parse(const Program& p, int argc, char** argv, CommandLine& out)
{
    int first = 2;
    if (argc >= 2 && argv[1][0] != '-') {
        out.command = argv[1];
    } else if (p.run_without_command) {
        out.command = "run";
        first = 1;
    } else {
        return false;
    }
    out.port = p.default_port;
    out.dir = default_dir();
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return false;
        const std::string value = argv[++i];
        if (a == "--port") {
            char* end = nullptr;
            errno = 0;
            unsigned long v = std::strtoul(value.c_str(), &end, 10);
            if (value.empty() || *end || errno || v > 65535)
                return false;
            out.port = static_cast<std::uint16_t>(v);
        } else if (a == "--dir") {
            out.dir = value;
        } else if (a == "--fault") {
            if (!p.fault || !p.fault(value))
                return false;
        } else if (!p.option || !p.option(a, value)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string default_dir()
{
    if (const char* d = std::getenv("W32_RUNTIME_DIR"); d && *d)
        return d;
    if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d)
        return std::string(d) + "/fieldtools";
    return "/tmp/fieldtools-" + std::to_string(getuid());
}

int run_program(const Program& p, int argc, char** argv)
{
    CommandLine cl;
    if (!parse(p, argc, argv, cl))
        return usage(p);
    if (cl.command == "run")
        return serve(p, cl.port, [&](std::uint16_t port, const std::string& details) {
            const std::string line = p.listening ? p.listening(port) : std::to_string(port);
            std::printf("%s\n", line.c_str());
            print_details(details);
            std::fflush(stdout);
        });
    if (cl.command == "start")
        return start(p, cl.port, cl.dir);
    if (cl.command == "port") {
        int port = running_pid(p, cl.dir) > 0 ? read_port(p, cl.dir) : -1;
        if (port < 0) {
            std::fprintf(stderr, "%s: none runs in %s\n", p.name.c_str(), cl.dir.c_str());
            return 1;
        }
        std::printf("%d\n", port);
        return 0;
    }
    if (cl.command == "stop")
        return stop(p, cl.dir);
    return usage(p);
}

} // namespace simpeer
