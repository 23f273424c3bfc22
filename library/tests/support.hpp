// Test support for kvxwin: an isolated folder per test program (registry,
// runtime and system folders, where kvxconf.ini is found), a raw gateway peer
// on a free TCP port, and a driver for helper processes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kvxtest {

// Makes the program's isolated locations (w32/testing.h: every W32_* folder in
// one temporary root, removed at exit) and returns the root. Call before the
// first KVX call.
std::string isolate(const char *name);
// The folder isolate() made.
const std::string &folder();

// Writes kvxconf.ini into the system folder (replacing it).
void write_ini(const std::string &text);
void remove_ini();

// A TCP peer that stands in for a gateway: it accepts one connection, sends
// exactly the bytes it is given and collects what it receives.
class RawPeer {
public:
    explicit RawPeer(std::uint16_t port = 0); // listens on 127.0.0.1; 0 picks a free port
    ~RawPeer();
    bool listening() const { return listen_fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    bool accept(int timeout_ms = 2000);
    void send(const std::string &bytes);
    // Everything received within timeout_ms until `until` appears (or all so far when empty).
    std::string received(int timeout_ms = 500, const std::string &until = "");
    void close_connection(bool reset = false);

private:
    int listen_fd_ = -1, fd_ = -1;
    std::uint16_t port_ = 0;
    std::string got_;
};

// Starts program with args (no shell), its standard output into a pipe whose
// reading end goes to *out_fd; the process id, or -1.
pid_t spawn_with_output(const std::string &program, std::vector<std::string> args, int *out_fd);

// A helper process running kvx_peer, driven line by line.
class PeerProcess {
public:
    explicit PeerProcess(const std::string &program);
    ~PeerProcess();
    std::string call(const std::string &command);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    std::string pending_;
};

// The DWORD values under HKEY_LOCAL_MACHINE\<subkey> by name (a driver's
// device-number map); empty when the key does not exist.
std::map<std::string, std::uint32_t> read_dword_values(const char *subkey);

// The path of the kvx_peer program, from the command line of the test.
extern std::string peer_program;

} // namespace kvxtest
