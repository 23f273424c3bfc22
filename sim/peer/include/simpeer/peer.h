// The one shape of a simulated peer that is served on a port: the bus, the
// camera daemon and the peers that follow them. A test makes the peer, starts
// it on a free port, points the code under test at port() and stops it; the
// peer's program (simpeer/program.h) does the same from a command line.
#pragma once

#include <cstdint>

namespace simpeer {

class Peer {
public:
    virtual ~Peer() = default;

    // Listens on port (0 picks a free port) and serves on a thread of its own.
    // False when the port cannot be bound (errno says why) or the peer runs.
    virtual bool start(std::uint16_t port = 0) = 0;
    // The port listened on; 0 while the peer is not started.
    virtual std::uint16_t port() const = 0;
    // Closes every connection and the listener; the peer can be started again.
    virtual void stop() = 0;
};

} // namespace simpeer
