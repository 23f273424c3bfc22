// canbus: the simulated CAN bus as a program.
//
//   canbus run   [--port N]             serve in the foreground until SIGINT/SIGTERM
//   canbus start [--port N] [--dir D]   serve in the background; prints the port
//   canbus port  [--dir D]              prints the port of the bus started in D
//   canbus stop  [--dir D]              stops the bus started in D
//
// Port 0 (the default) picks a free port. The background bus keeps its process
// id and port in D/canbus.pid and D/canbus.port; D defaults to the runtime
// folder ($W32_RUNTIME_DIR, else $XDG_RUNTIME_DIR/fieldtools, else
// /tmp/fieldtools-UID).
#include <fcntl.h>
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

#include "canbus/bus.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void on_signal(int) { g_stop = 1; }

std::string default_dir()
{
    if (const char *d = std::getenv("W32_RUNTIME_DIR"); d && *d)
        return d;
    if (const char *d = std::getenv("XDG_RUNTIME_DIR"); d && *d)
        return std::string(d) + "/fieldtools";
    return "/tmp/fieldtools-" + std::to_string(getuid());
}

int usage()
{
    std::fprintf(stderr,
                 "usage: canbus run [--port N]\n"
                 "       canbus start [--port N] [--dir D]\n"
                 "       canbus port [--dir D]\n"
                 "       canbus stop [--dir D]\n");
    return 2;
}

// Serves until a signal arrives; ready(port) is called once the bus listens.
template <class Ready>
int serve(unsigned port, Ready ready)
{
    struct sigaction sa{};
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    canbus::Bus bus;
    if (!bus.start(static_cast<std::uint16_t>(port))) {
        std::fprintf(stderr, "canbus: cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
        return 1;
    }
    ready(bus.port());
    while (!g_stop)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    bus.stop();
    return 0;
}

int read_port(const std::string &dir)
{
    std::ifstream in(dir + "/canbus.port");
    int port = 0;
    if (!(in >> port))
        return -1;
    return port;
}

// The pid of the bus started in dir, or 0 when none runs: the running bus
// holds a lock on its pid file.
pid_t running_pid(const std::string &dir)
{
    std::string path = dir + "/canbus.pid";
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
bool own_folder(const std::string &dir)
{
    mkdir(dir.c_str(), 0700);
    struct stat st{};
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid();
}

int start(unsigned port, const std::string &dir)
{
    if (!own_folder(dir)) {
        std::fprintf(stderr, "canbus: %s is not a folder of this user\n", dir.c_str());
        return 1;
    }
    if (running_pid(dir) > 0) {
        std::fprintf(stderr, "canbus: a bus already runs (port %d)\n", read_port(dir));
        return 1;
    }
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0)
        return 1;
    pid_t child = fork();
    if (child < 0)
        return 1;
    if (child == 0) {
        close(pipe_fd[0]);
        setsid();
        if (fork() > 0)
            _exit(0);
        int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        dup2(null_fd, 2);
        std::string pid_path = dir + "/canbus.pid";
        int lock_fd = open(pid_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0)
            _exit(1);
        int rc = serve(port, [&](std::uint16_t p) {
            std::string text = std::to_string(getpid()) + "\n";
            if (ftruncate(lock_fd, 0) != 0 || pwrite(lock_fd, text.data(), text.size(), 0) < 0)
                _exit(1);
            std::string port_tmp = dir + "/canbus.port.tmp";
            std::ofstream(port_tmp) << p << "\n";
            std::rename(port_tmp.c_str(), (dir + "/canbus.port").c_str());
            std::uint16_t value = p;
            if (write(pipe_fd[1], &value, sizeof value) < 0)
                _exit(1);
            close(pipe_fd[1]);
        });
        unlink((dir + "/canbus.port").c_str());
        unlink(pid_path.c_str());
        _exit(rc);
    }
    close(pipe_fd[1]);
    waitpid(child, nullptr, 0);
    std::uint16_t value = 0;
    ssize_t got = read(pipe_fd[0], &value, sizeof value);
    close(pipe_fd[0]);
    if (got != sizeof value) {
        std::fprintf(stderr, "canbus: the bus did not start\n");
        return 1;
    }
    std::printf("%u\n", value);
    return 0;
}

int stop(const std::string &dir)
{
    pid_t pid = running_pid(dir);
    if (pid <= 0) {
        std::fprintf(stderr, "canbus: no bus runs in %s\n", dir.c_str());
        return 1;
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (running_pid(dir) != pid)
            return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "canbus: the bus (pid %d) did not stop\n", static_cast<int>(pid));
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return usage();
    std::string cmd = argv[1];
    unsigned port = 0;
    std::string dir = default_dir();
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            char *end = nullptr;
            unsigned long v = std::strtoul(argv[++i], &end, 10);
            if (*end || v > 65535)
                return usage();
            port = static_cast<unsigned>(v);
        } else if (a == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else {
            return usage();
        }
    }
    if (cmd == "run")
        return serve(port, [](std::uint16_t p) {
            std::printf("%u\n", p);
            std::fflush(stdout);
        });
    if (cmd == "start")
        return start(port, dir);
    if (cmd == "port") {
        int p = running_pid(dir) > 0 ? read_port(dir) : -1;
        if (p < 0) {
            std::fprintf(stderr, "canbus: no bus runs in %s\n", dir.c_str());
            return 1;
        }
        std::printf("%d\n", p);
        return 0;
    }
    if (cmd == "stop")
        return stop(dir);
    return usage();
}
