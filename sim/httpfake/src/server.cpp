#include "httpfake/server.h"

#include "Connections.h"

#include "simpeer/owner.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace httpfake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Names are stored in lower case, so a name passed with capitals finds nothing. An absent header
// and an empty one both give "".
std::string Request::header(const std::string& lowerName) const
{
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string Request::param(const std::string& name) const
{
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// Without a "?" find gives npos and substr takes the whole target; "/a?x=1" gives "/a".
std::string Request::path() const { return target.substr(0, target.find('?')); }

namespace {

// The segments of a path after its first "/", each with the offset it
// starts at; loosely the empty ones are left out.
std::vector<std::pair<std::string, size_t>> SplitPath(const std::string& path, bool loose)
{
    // Strictly, "/a//b" gives "a" at 1, "" at 3 and "b" at 4; loosely the middle one is left out
    // but "b" keeps offset 4, so offsets still point into the path as it came.
    std::vector<std::pair<std::string, size_t>> out;
    size_t at = path.empty() || path[0] != '/' ? 0 : 1;
    if (at == path.size() && !loose)
        return out; // "/" alone
    // The bound is inclusive so that a trailing slash counts: for "/a/" the last round starts at
    // 3, the path's size, and strictly adds an empty segment, which makes "/a/" differ from "/a".
    while (at <= path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos)
            end = path.size();
        if (end > at || !loose)
            out.emplace_back(path.substr(at, end - at), at);
        at = end + 1;
    }
    return out;
}

} // namespace

bool match_pattern(const std::string& pattern, const std::string& path, std::map<std::string, std::string>* params,
                   bool loose)
{
    const auto want = SplitPath(pattern, loose);
    const auto got = SplitPath(path, loose);
    // Collected apart and handed over at the end, so a pattern that fails halfway leaves the
    // caller's params untouched.
    std::map<std::string, std::string> read;
    size_t i = 0;
    for (; i < want.size(); ++i) {
        const std::string& w = want[i].first;
        const bool named = w.size() > 2 && w.front() == '{' && w.back() == '}';
        // "{rest...}" has 9 characters, so the name is the 4 after the brace. With "/v2/{rest...}"
        // the path "/v2/a/b" reads "a/b", cut from the raw path at offset 4, and "/v2" reads "".
        // Setting i to got.size() marks the whole path as used for the check after the loop.
        if (named && i + 1 == want.size() && w.size() > 5 && w.compare(w.size() - 4, 4, "...}") == 0) {
            read[w.substr(1, w.size() - 5)] = i < got.size() ? path.substr(got[i].second) : std::string();
            i = got.size();
            break;
        }
        if (i >= got.size())
            return false;
        // Decoding comes after the split, so "%2F" inside a segment becomes a slash in its value
        // and does not start a new segment.
        const std::string segment = loose ? DecodeSegment(got[i].first) : got[i].first;
        if (named && !segment.empty())
            read[w.substr(1, w.size() - 2)] = segment;
        else if (named || w != segment)
            return false;
    }
    // Segments left over mean that the path is longer than the pattern, which is no match.
    if (i != got.size())
        return false;
    // Replaces the whole map, so nothing read by an earlier route survives into this one.
    if (params)
        *params = std::move(read);
    return true;
}

Response json(int status, std::string body)
{
    Response r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Fills a local fault and copies it to *out at the very end, so a rejected text leaves *out as it
// was. "status=503 @GET /a x2" gives status 503 for GET on "/a", for two requests.
bool parse_fault(const std::string& text, Fault* out)
{
    Fault f;
    std::istringstream in(text);
    std::string word;
    if (!(in >> word))
        return false;
    // Returns what follows the key, or "\x01" when the word starts otherwise. The marker keeps a
    // key with an empty value apart from a key that isn't there.
    auto value = [&](const char* key) -> std::string {
        return word.rfind(key, 0) == 0 ? word.substr(strlen(key)) : std::string("\x01");
    };
    std::string v;
    if ((v = value("status=")) != "\x01") {
        f.kind = Fault::Status;
        f.status = atoi(v.c_str());
        // atoi gives 0 for text that is no number, so this range check rejects "status=abc" as
        // well as numbers outside 100 to 599.
        if (f.status < 100 || f.status > 599)
            return false;
    } else if ((v = value("missing=")) != "\x01" && !v.empty()) {
        f.kind = Fault::MissingMember;
        f.member = v;
    } else if (word == "nonjson") {
        f.kind = Fault::NonJson;
    } else if (word == "drop") {
        f.kind = Fault::Drop;
    } else if ((v = value("delay=")) != "\x01") {
        f.kind = Fault::Delay;
        f.delayMs = atoi(v.c_str());
    } else {
        return false;
    }
    while (in >> word) {
        if (word[0] == '@') {
            f.method = word.substr(1);
            // The target is a word of its own after the method, so a text that ends with "@GET" is
            // refused.
            if (!(in >> f.target))
                return false;
        } else if (word[0] == 'x') {
            f.count = atoi(word.c_str() + 1);
        } else {
            return false;
        }
    }
    *out = f;
    return true;
}

namespace {

// Runs the command through the shell with its output thrown away; 0 means success.
int Sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

bool WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return bool(out);
}

// Owns the certificate folder: the constructor makes it and the destructor removes it with the
// keys inside. The paths in ca are set after every step has succeeded, so an empty certFile is the
// sign of failure.
struct CaFolder {
    std::string dir;
    TestCa ca;
    CaFolder()
    {
        // In the temporary folder of the program's environment: a test's
        // run folder, removed when the test ends however it ends, so that a
        // peer killed before its clean-up leaves nothing behind for good.
        dir = simpeer::make_temp_folder("httpfake-ca-");
        if (dir.empty())
            return;
        // Opens a single quote that each file name below closes, as in "ca.key'", so a folder name
        // with spaces stays one shell word.
        const std::string d = "'" + dir + "/";
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
        // The steps depend on their order: the server certificate is signed with the CA made first
        // and reads ext.cnf for its names. The && chain stops at the first step that fails.
        bool ok = Sh("openssl req -x509 " + ec + " -keyout " + d + "ca.key' -out " + d +
                     "ca.pem' -days 30 -subj '/CN=httpfake test CA'") == 0 &&
                  Sh("openssl req -x509 " + ec + " -keyout " + d + "other.key' -out " + d +
                     "other.pem' -days 30 -subj '/CN=httpfake untrusted CA'") == 0 &&
                  Sh("openssl req " + ec + " -keyout " + d + "server.key' -out " + d +
                     "server.csr' -subj '/CN=localhost'") == 0 &&
                  WriteText(dir + "/ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                                              "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n") &&
                  Sh("openssl x509 -req -in " + d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d +
                     "ca.key' -CAcreateserial -days 30 -extfile " + d + "ext.cnf' -out " + d + "server.pem'") == 0;
        if (!ok)
            return;
        ca.caFile = dir + "/ca.pem";
        ca.certFile = dir + "/server.pem";
        ca.keyFile = dir + "/server.key";
        ca.untrustedCaFile = dir + "/other.pem";
    }
    ~CaFolder()
    {
        if (!dir.empty())
            Sh("rm -rf '" + dir + "'");
    }
};

// Removes a dotted member path from a JSON text; the text unchanged when it
// is no JSON or lacks the member.
std::string RemoveMember(const std::string& body, const std::string& path)
{
    auto j = nlohmann::json::parse(body, nullptr, false);
    // Parsing was told not to throw, so a body that isn't JSON, such as the page of a nonjson
    // fault applied earlier, arrives here as discarded.
    if (j.is_discarded())
        return body;
    nlohmann::json* at = &j;
    std::string rest = path;
    // For "data.ticket" the first round steps into "data" and the second erases "ticket". Each
    // level must be an object; an array on the way leaves the body unchanged.
    for (;;) {
        size_t dot = rest.find('.');
        std::string key = rest.substr(0, dot);
        if (!at->is_object() || !at->contains(key))
            return body;
        if (dot == std::string::npos) {
            at->erase(key);
            break;
        }
        at = &(*at)[key];
        rest = rest.substr(dot + 1);
    }
    // The text is written anew from the parsed value, so its spacing and member order can differ
    // from the handler's.
    return j.dump();
}

} // namespace

const TestCa& TestCa::Get()
{
    // A function-local static is built once, even when several threads ask first together, and
    // destroyed at program exit, which is when the folder goes. A failed attempt is kept too and
    // is not tried again.
    static CaFolder folder;
    return folder.ca;
}

// The lock guards routes, table, fallback, faults and log, which connection threads use while a
// test changes them. The counters and the stopping flag are atomic and need no lock.
struct Server::Impl {
    bool tls;
    mutable std::mutex lock;
    std::map<std::pair<std::string, std::string>, Handler> routes;
    std::vector<Route> table;
    Handler fallback;
    std::vector<Fault> faults;
    std::vector<Request> log;

    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<asio::ssl::context> ssl;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::thread acceptThread;
    std::atomic<bool> stopping{false};
    std::uint16_t port = 0;
    Connections connections;
    std::atomic<int> accepted{0};
    std::atomic<int> requestsPerConnection{0};

    explicit Impl(bool t) : tls(t) { }

    // The fault that applies to this request (its count taken), if any.
    std::vector<Fault> FaultsFor(const Request& r)
    {
        std::vector<Fault> hit;
        std::lock_guard<std::mutex> g(lock);
        // Faults are matched in the order they were added, and one request can collect several. A
        // count of 2 falls to 1 and then 0, after which the fault stays listed but is passed over.
        for (auto& f : faults) {
            if (f.count == 0)
                continue;
            // A target ending in "*" names every target that starts with the rest.
            const bool prefix = !f.target.empty() && f.target.back() == '*';
            const bool targetMatches =
                prefix ? r.target.compare(0, f.target.size() - 1, f.target, 0, f.target.size() - 1) == 0
                       : f.target == r.target;
            // With no method given the target isn't looked at and the fault applies to every
            // request.
            if (!f.method.empty() && (f.method != r.method || !targetMatches))
                continue;
            if (f.count > 0)
                --f.count;
            hit.push_back(f);
        }
        return hit;
    }

    // Handlers run on copies taken under the lock and after its release, so a handler may itself
    // call addFault or log without a deadlock. They can also run on several connection threads at
    // once, so state they share needs a lock of its own.
    Response Answer(Request& r)
    {
        std::vector<Route> candidates;
        Handler h;
        {
            std::lock_guard<std::mutex> g(lock);
            // Logged before routing, so requests that end in a 404 are recorded too, and the
            // logged copy has no params.
            log.push_back(r);
            auto it = routes.find({r.method, r.target});
            if (it != routes.end())
                h = it->second;
            else
                candidates = table;
        }
        if (h)
            return h(r);
        const std::string path = r.path();
        for (const Route& route : candidates) {
            if ((route.method != "*" && route.method != r.method) ||
                !match_pattern(route.pattern, path, &r.params, route.loose))
                continue;
            Response out = route.handler(r);
            if (out.status != 0)
                return out;
        }
        // A route that passed with status 0 has left its params behind; the fallback must not see
        // them.
        r.params.clear();
        {
            std::lock_guard<std::mutex> g(lock);
            h = fallback;
        }
        if (!h)
            return json(404, R"({"errors":"no such route"})");
        return h(r);
    }

    // Answers requests on one connection until the client closes, a read or write fails, a drop
    // fault hits or the reply ends keep-alive. Returning is what ends the connection, as the
    // caller then closes it.
    template <class Stream> void Serve(Stream& stream)
    {
        // Lives outside the loop because a read can take in bytes of the next request; a new
        // buffer for each request would lose them.
        beast::flat_buffer buffer;
        for (int answered = 1;; ++answered) {
            // Image services take chunks of many MiB in one request.
            http::request_parser<http::string_body> parser;
            // Raises the limit to 1 GiB, since Beast's default for requests is far smaller. A
            // larger body fails the read and ends the connection without a reply.
            parser.body_limit(std::uint64_t(1) << 30);
            beast::error_code ec;
            http::read(stream, buffer, parser, ec);
            if (ec)
                return;
            http::request<http::string_body> in = parser.release();
            Request r;
            r.method = std::string(in.method_string());
            r.target = std::string(in.target());
            for (auto& field : in) {
                std::string name(field.name_string());
                std::transform(name.begin(), name.end(), name.begin(), ::tolower);
                // When a header is repeated the last value wins.
                r.headers[name] = std::string(field.value());
            }
            r.body = in.body();
            // Counts are taken before the handler runs, and the handler runs whatever the fault
            // is. A dropped or failed request has therefore still had its effect and stands in the
            // log, as when a real service loses just the reply.
            std::vector<Fault> hit = FaultsFor(r);
            Response out = Answer(r);
            for (const Fault& f : hit) {
                switch (f.kind) {
                case Fault::Status: out.status = f.status; break;
                case Fault::MissingMember: out.body = RemoveMember(out.body, f.member); break;
                case Fault::NonJson:
                    out.contentType = "text/html";
                    out.body = "<html><body>Service unavailable</body></html>";
                    break;
                // Leaves without writing, so the client sees the connection end with no response.
                case Fault::Drop: return;
                // Sleeps on this connection's own thread, so others go on meanwhile, but a stop
                // has to wait until the sleep is over.
                case Fault::Delay: std::this_thread::sleep_for(std::chrono::milliseconds(f.delayMs)); break;
                }
            }
            http::response<http::string_body> reply{http::status(out.status), in.version()};
            reply.set(http::field::server, "httpfake");
            reply.set(http::field::content_type, out.contentType);
            for (auto& [name, value] : out.headers)
                reply.set(name, value);
            const int limit = requestsPerConnection.load();
            // The count starts at 1: with a limit of 2 the first reply keeps the connection and
            // the second, where 2 < 2 is false, closes it. The limit is read for each reply, so a
            // change reaches connections already open.
            reply.keep_alive(in.keep_alive() && (limit <= 0 || answered < limit));
            reply.body() = out.body;
            // Works out the Content-Length from the body, so it has to follow the assignment of
            // the body.
            reply.prepare_payload();
            http::write(stream, reply, ec);
            if (ec || !reply.keep_alive())
                return;
        }
    }

    // The accept loop has put the socket on the connection list already, so
    // that a stop that comes before this thread runs still shuts it down.
    void Connection(tcp::socket socket)
    {
        int fd = socket.native_handle();
        try {
            if (tls) {
                // The stream holds a reference to the socket, which stays owned here and can be
                // closed below in both the TLS and the plain case.
                beast::ssl_stream<tcp::socket&> stream(socket, *ssl);
                beast::error_code ec;
                stream.handshake(asio::ssl::stream_base::server, ec);
                if (!ec) {
                    Serve(stream);
                    stream.shutdown(ec);
                }
            } else {
                Serve(socket);
            }
        } catch (const std::exception&) { }
        {
            // Must come before the close. Once closed, the descriptor's number can be given to
            // another socket, which a stop would then shut down by mistake.
            connections.remove(fd);
        }
        beast::error_code ec;
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    void AcceptLoop()
    {
        while (!stopping) {
            pollfd p{acceptor->native_handle(), POLLIN, 0};
            // Waits at most 50 ms at a time, so the loop notices the stopping flag soon even when
            // no client connects; a plain blocking accept could hold up a stop without end.
            if (poll(&p, 1, 50) <= 0)
                continue;
            beast::error_code ec;
            tcp::socket socket(*io);
            acceptor->accept(socket, ec);
            if (ec)
                continue;
            // Read before the move below, which leaves this socket object without its descriptor.
            const int fd = socket.native_handle();
            ++accepted;
            connections.add(fd, [this, s = std::move(socket)]() mutable { Connection(std::move(s)); });
        }
    }
};

Server::Server(bool tls) : m(new Impl(tls)) { }
// The accept thread must be joined before Impl goes, as destroying a running std::thread ends the
// process.
Server::~Server() { stop(); }

void Server::route(const std::string& method, const std::string& target, Handler handler)
{
    std::lock_guard<std::mutex> g(m->lock);
    // A second handler for the same method and target replaces the first.
    m->routes[{method, target}] = std::move(handler);
}

void Server::routes(std::vector<Route> table)
{
    std::lock_guard<std::mutex> g(m->lock);
    for (Route& route : table)
        m->table.push_back(std::move(route));
}

void Server::fallback(Handler handler)
{
    std::lock_guard<std::mutex> g(m->lock);
    m->fallback = std::move(handler);
}

void Server::addFault(const Fault& fault)
{
    std::lock_guard<std::mutex> g(m->lock);
    m->faults.push_back(fault);
}

void Server::clearFaults()
{
    std::lock_guard<std::mutex> g(m->lock);
    m->faults.clear();
}

std::vector<Request> Server::log() const
{
    std::lock_guard<std::mutex> g(m->lock);
    // Returns a copy made under the lock, so the caller can walk through it while requests keep
    // coming.
    return m->log;
}

void Server::clearLog()
{
    std::lock_guard<std::mutex> g(m->lock);
    m->log.clear();
}

int Server::connectionsAccepted() const { return m->accepted.load(); }

void Server::setRequestsPerConnection(int requests) { m->requestsPerConnection = requests; }

bool Server::start(std::uint16_t port)
{
    // The acceptor stands for "running": start, stop and port all go by it. A second start without
    // a stop returns false and leaves the running server alone.
    if (m->acceptor)
        return false;
    try {
        m->io = std::make_unique<asio::io_context>();
        if (m->tls) {
            const TestCa& ca = TestCa::Get();
            // Returns before an acceptor exists, so the server still counts as stopped and a stop
            // does nothing.
            if (ca.certFile.empty())
                return false;
            m->ssl = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            m->ssl->use_certificate_chain_file(ca.certFile);
            m->ssl->use_private_key_file(ca.keyFile, asio::ssl::context::pem);
        }
        m->acceptor = std::make_unique<tcp::acceptor>(*m->io);
        tcp::endpoint at(asio::ip::make_address("127.0.0.1"), port);
        m->acceptor->open(at.protocol());
        m->acceptor->set_option(tcp::acceptor::reuse_address(true));
        m->acceptor->bind(at);
        m->acceptor->listen();
        // With port 0 the system picks a free one, so the real number is asked for after the bind.
        m->port = m->acceptor->local_endpoint().port();
    } catch (const std::exception&) {
        // A failure, such as a port already taken, must not leave a half-made acceptor, or the
        // server would look as if it were running.
        m->acceptor.reset();
        return false;
    }
    // Cleared before the thread starts, or a server started again after a stop would leave its
    // accept loop at once.
    m->stopping = false;
    m->acceptThread = std::thread([this] { m->AcceptLoop(); });
    return true;
}

std::uint16_t Server::port() const { return m->acceptor ? m->port : 0; }

// Does nothing on a server that isn't running, so the destructor can call it after an explicit
// stop. It joins the connection threads and so must not be called from a handler, which would wait
// for itself.
void Server::stop()
{
    if (!m->acceptor)
        return;
    m->stopping = true;
    // Joined first so that no connection is added after stopAll has taken its list, and so that
    // the acceptor is closed when no thread uses it.
    m->acceptThread.join();
    m->connections.stopAll();
    beast::error_code ec;
    m->acceptor->close(ec);
    m->acceptor.reset();
    m->port = 0;
}

std::string DecodeSegment(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the "%": "%41b" becomes "Ab", while the cut-off "%4" at the
        // end stays as it is. A "+" is not touched here.
        if (text[i] == '%' && i + 2 < text.size()) {
            int v = 0;
            std::istringstream(text.substr(i + 1, 2)) >> std::hex >> v;
            out += char(v);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::map<std::string, std::string> DecodeForm(const std::string& body)
{
    std::map<std::string, std::string> out;
    std::istringstream in(body);
    std::string pair;
    while (std::getline(in, pair, '&')) {
        size_t eq = pair.find('=');
        // Splits at the first "=", so "a=b=c" gives "b=c" for "a"; a pair without one gets an
        // empty value.
        std::string key = pair.substr(0, eq), value = eq == std::string::npos ? "" : pair.substr(eq + 1);
        // Done before the percent-decoding, so that an encoded plus survives: "x+y%2B" becomes "x
        // y+".
        std::replace(value.begin(), value.end(), '+', ' ');
        // A repeated key keeps its last value.
        out[DecodeSegment(key)] = DecodeSegment(value);
    }
    return out;
}

} // namespace httpfake
