// A server that speaks bytes, not HTTP: each connection (after the TLS
// handshake with the test CA's certificate, when asked for) is handed to a
// script that reads and writes what it likes. Tests use it for the peers a
// client must survive: one that closes before reading, one that sends a byte
// a second, one that accepts and never answers, one with a malformed reply.
#pragma once

#include "simpeer/peer.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace httpfake {

class RawConnection {
public:
    virtual ~RawConnection() = default;
    // The request head and, when it gives a Content-Length, its body; "" when
    // the peer closed first or the server stops.
    virtual std::string readRequest() = 0;
    // What arrives within a short wait, appended to *out (perhaps nothing);
    // false once the peer closed or the server stops.
    virtual bool readSome(std::string* out) = 0;
    // False once the peer is gone or the server stops.
    virtual bool write(const std::string& bytes) = 0;
    // Waits up to that long; false when the server stops meanwhile.
    virtual bool pause(std::chrono::milliseconds duration) = 0;
    // Closes the connection now (a TLS connection without its close notice).
    virtual void close() = 0;
};

using RawScript = std::function<void(RawConnection&)>;

class RawServer : public simpeer::Peer {
public:
    explicit RawServer(RawScript script, bool tls = true);
    ~RawServer() override;

    bool start(std::uint16_t port = 0) override;
    std::uint16_t port() const override;
    // Ends every script's waits and reads, and the connections.
    void stop() override;
    // Connections accepted so far.
    int accepted() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace httpfake
