// The HTTPS (or plain HTTP) server that the fakes of REST services share:
// exact routes on the method and the raw request target (nothing is
// normalised, so "//a" and "/a" are different routes), a table of routes on
// path patterns after them, a log of every request, injected faults, and a
// test CA whose certificate names 127.0.0.1 and localhost.
#pragma once

#include "simpeer/peer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httpfake {

struct Request {
    std::string method;
    std::string target; // as it came, query included
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    // What the pattern route that took the request read from the path.
    std::map<std::string, std::string> params;
    std::string header(const std::string& lowerName) const;
    std::string param(const std::string& name) const;
    // The target before its "?".
    std::string path() const;
};

struct Response {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

// A JSON reply with that status and body.
Response json(int status, std::string body);

// One injected fault. A fault with a method and target applies to that route
// only; count says how many requests it affects (-1: all).
struct Fault {
    enum Kind { Status, MissingMember, NonJson, Drop, Delay } kind = Status;
    int status = 500; // Status: the reply's status
    std::string member; // MissingMember: dotted path removed from the JSON body ("data.ticket")
    int delayMs = 0; // Delay: before the reply
    std::string method, target; // "" for every request; a target ending in "*" is a prefix
    int count = -1;
};

// Reads a fault text: "status=503", "missing=data.ticket", "nonjson", "drop",
// "delay=200", each optionally followed by " @METHOD /target" and " x3" (count).
bool parse_fault(const std::string& text, Fault* out);

using Handler = std::function<Response(const Request&)>;

// One route of a table: a method ("*" takes every method) and a pattern on
// the path (the target before "?"), matched segment by segment: a literal
// segment matches itself, "{name}" any one segment that is not empty, and a
// last "{name...}" the rest of the path, perhaps none of it. Strictly the
// path is taken as it came ("/a//b" is not "/a/b", "%41" is not "A"); a
// loose match leaves out the empty segments ("/a//b/" is "/a/b") and
// percent-decodes the segments before they are compared or read.
struct Route {
    std::string method;
    std::string pattern;
    Handler handler;
    bool loose = false;
};

// Whether the pattern takes the path; what it read goes to *params (a
// "{name...}" as the rest of the path, never decoded).
bool match_pattern(const std::string& pattern, const std::string& path,
                   std::map<std::string, std::string>* params = nullptr, bool loose = false);

// The test certificates, made once per process in a private folder.
struct TestCa {
    std::string caFile; // PEM of the CA that signed the server certificate
    std::string certFile; // server certificate (SAN IP:127.0.0.1, DNS:localhost)
    std::string keyFile; // its key
    std::string untrustedCaFile; // another CA, which signed nothing here
    // The certificates, or an empty record when they could not be made.
    static const TestCa& Get();
};

class Server : public simpeer::Peer {
public:
    explicit Server(bool tls = true);
    ~Server() override;

    // Exact route on method and raw target (query included); exact routes
    // come before the table.
    void route(const std::string& method, const std::string& target, Handler handler);
    // Appends to the table of pattern routes; the first route that takes a
    // request answers it, unless it answers with status 0, which passes the
    // request on to the next route that takes it.
    void routes(std::vector<Route> table);
    // Every request that neither an exact route nor the table takes.
    void fallback(Handler handler);

    void addFault(const Fault& fault);
    void clearFaults();

    std::vector<Request> log() const;
    void clearLog();
    // Connections accepted since the start (TLS or not, served or not).
    int connectionsAccepted() const;
    // From now on each connection is closed after it answered this many
    // requests (the reply says "Connection: close"); 0: never.
    void setRequestsPerConnection(int requests);

    bool start(std::uint16_t port = 0) override;
    std::uint16_t port() const override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// A form body or query decoded (application/x-www-form-urlencoded), and one
// percent-encoded segment.
std::map<std::string, std::string> DecodeForm(const std::string& body);
std::string DecodeSegment(const std::string& text);

} // namespace httpfake
