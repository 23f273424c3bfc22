// Runs the simulator program as a child and reads the address it prints.
#include <vcsim/vcsim.h>

#include "httpfake/server.h"
#include "simpeer/owner.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vcsim {

Simulator::Simulator() = default;

Simulator::~Simulator() { stop(); }

std::string Simulator::program() { return VCSIM_PROGRAM; }

std::string Simulator::caFile() { return httpfake::TestCa::Get().caFile; }

std::string Simulator::url() const
{
    return port_ ? "https://127.0.0.1:" + std::to_string(port_) + "/sdk" : std::string();
}

bool Simulator::start(std::uint16_t port)
{
    if (pid_ > 0)
        return false;
    const httpfake::TestCa& ca = httpfake::TestCa::Get();
    if (ca.certFile.empty()) {
        error_ = "no test certificate";
        return false;
    }
    int out[2];
    if (pipe(out) != 0)
        return false;
    const std::string listen = "127.0.0.1:" + std::to_string(port);
    const std::string vms = std::to_string(vms_);
    const std::string prog = program();
    std::string readOnly;
    for (const std::string& name : readOnly_)
        readOnly += (readOnly.empty() ? "" : ",") + name;
    pid_ = fork();
    if (pid_ == 0) {
        // Only the address line is read; the program's log goes nowhere (a
        // closed pipe would end it at its first log line).
        // The engine takes the signals a peer program blocks for itself.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        close(out[0]);
        close(out[1]);
        const char* argv[] = {prog.c_str(),
                              "-l",
                              listen.c_str(),
                              "-cert",
                              ca.certFile.c_str(),
                              "-key",
                              ca.keyFile.c_str(),
                              "-vms",
                              vms.c_str(),
                              "-user",
                              user_.c_str(),
                              "-password",
                              password_.c_str(),
                              "-readonly",
                              readOnly.c_str(),
                              vpx_ ? "-vpx" : nullptr,
                              nullptr};
        execv(prog.c_str(), const_cast<char* const*>(argv));
        _exit(127);
    }
    close(out[1]);
    if (pid_ < 0) {
        close(out[0]);
        return false;
    }
    // The engine ends with the process that runs it (a test program, or the
    // vcsim program), however that ends.
    simpeer::end_with_this_process(pid_);
    // The first line is "URL https://127.0.0.1:PORT/sdk"; a large inventory
    // takes a while to build.
    std::string text;
    char buf[512];
    while (text.find('\n') == std::string::npos) {
        pollfd p{out[0], POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            break;
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(out[0]);
    const std::string key = "URL https://127.0.0.1:";
    if (text.compare(0, key.size(), key) != 0) {
        error_ = text;
        stop();
        return false;
    }
    port_ = static_cast<std::uint16_t>(std::stoi(text.substr(key.size())));
    // "\tdatastore NAME FOLDER" after the address, for each datastore.
    datastores_.clear();
    const std::string line = text.substr(0, text.find('\n'));
    const std::string tag = "\tdatastore ";
    for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
        const size_t name = at + tag.size(), space = line.find(' ', name);
        const size_t end = std::min(line.find('\t', name), line.size());
        if (space != std::string::npos && space < end)
            datastores_.emplace_back(line.substr(name, space - name), line.substr(space + 1, end - space - 1));
    }
    simpeer::tell_listening(pid_);
    return true;
}

void Simulator::stop()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    port_ = 0;
    datastores_.clear();
}

} // namespace vcsim
