// One way to run a simulated peer as a program. Every peer program has the
// same subcommands:
//
//   NAME run   [--port N] [--fault F]... [options]             serve in the foreground until SIGINT/SIGTERM
//   NAME start [--port N] [--dir D] [--fault F]... [options]   serve in the background; prints the port
//   NAME port  [--dir D]                                       prints the port of the peer started in D
//   NAME stop  [--dir D]                                       stops the peer started in D
//
// A background peer keeps its process id and port in D/NAME.pid and
// D/NAME.port; D defaults to the runtime folder ($W32_RUNTIME_DIR, else
// $XDG_RUNTIME_DIR/fieldtools, else /tmp/fieldtools-UID) and must be a folder
// of this user. The running peer holds a lock on its pid file, so a peer that
// died is never taken for a running one.
//
// When SIMPEER_OWNER names a process (the test kit sets it in every test
// program), run and start serve only while that process runs and end as on
// SIGTERM once it ends, however it ends (simpeer/owner.h); without it a started
// peer serves on after the command that started it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "simpeer/peer.h"

namespace simpeer {

struct Program {
    std::string name; // in messages and in the names of the pid and port files
    std::uint16_t default_port = 0; // of run and start when --port is not given
    bool run_without_command = false; // a command line that starts with an option runs the peer
    std::string usage; // the peer's own options and fault words, for the usage text

    // Takes one of the peer's own options with its value; false when it is
    // none of them or the value is wrong.
    std::function<bool(const std::string& option, const std::string& value)> option;
    // Reads one --fault text into the peer's fault description; false when
    // the text is not a fault of this peer.
    std::function<bool(const std::string& text)> fault;
    // Makes the peer, not started, from the options and faults read. Called
    // in the serving process, after the command line was read.
    std::function<std::unique_ptr<Peer>()> make;
    // The line run prints once the peer listens; the port alone when empty.
    std::function<std::string(std::uint16_t port)> listening;
    // Lines that run and start print after the port line once the peer
    // serves (what a user needs besides the port, such as a terminal's
    // device); nothing when empty or unset.
    std::function<std::string()> details;
};

// Runs the command line; the program's exit status (2 for a wrong command line).
int run_program(const Program& program, int argc, char** argv);

// The folder of the pid and port files when --dir is not given.
std::string default_dir();

} // namespace simpeer
