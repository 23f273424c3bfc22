// Every simulated peer served on a port, started and stopped the one way:
// through its library (start, port, stop) and through its program (run,
// start, port, stop, --fault), with one fault of each peer seen on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <w32/testing.h>

#include "azuresim/azuresim.h"
#include <canbus/bus.h>
#include <canbus/node.h>
#include <ec2import/front.h>
#include "ovirtsim/ovirtsim.h"
#include "simpeer/peer.h"
#include "tkmd/daemon.h"
#include "vboxweb/service.h"
#include "proxmoxsim/proxmoxsim.h"
#include <simcam/camera.h>
#include <vcsim/vcsim.h>
#include "shell.h"

namespace {

// ------------------------------------------------------------ helpers

// A connected socket to 127.0.0.1:port, or -1.
int Connect(std::uint16_t port)
{
    // SOCK_CLOEXEC keeps this descriptor out of the programs the tests start, so a child can't
    // hold the connection open after the test has closed it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    // A refused connect still leaves a socket behind, so it is closed here. The caller gets either
    // an open descriptor that it must close itself, or -1 and nothing to clean up.
    if (fd >= 0)
        close(fd);
    return -1;
}

// A completed TCP connect is the whole check. Nothing is sent, so true means that something
// listens on the port, not that it answers its protocol.
bool Accepts(std::uint16_t port)
{
    int fd = Connect(port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

using simpeer_test::Result;
using simpeer_test::Shell;

// The bus answers an interface version request with the fault's text.
bool BusAnswersVersion(std::uint16_t port, const std::string& expected)
{
    canbus::Node node;
    if (!node.connect(port))
        return false;
    KVX_MSG request{};
    request.type = KVX_REQ_INFO;
    // The length covers exactly the two payload bytes set below; the rest of the record stays zero
    // from the initialisation.
    request.length = 2;
    request.payload[0] = KVX_INFO_SRC_INTERFACE;
    request.payload[1] = KVX_INFO_VERSION;
    if (!node.send_record(request))
        return false;
    // Other records may arrive before the answer, so up to ten are read and those of another type
    // are skipped. A read that brings nothing ends the search at once.
    for (int i = 0; i < 10; ++i) {
        auto reply = node.read(2000);
        if (!reply)
            return false;
        // The text begins after two leading payload bytes and runs to its zero byte. The whole
        // text must be equal, so "0.9" does not match "0.9.1".
        if (reply->type == KVX_MT_INFO)
            return std::string(reinterpret_cast<const char*>(reply->payload + 2)) == expected;
    }
    return false;
}

// The daemon answers a request with the fault's status (bytes 8-11 of the
// reply, big-endian).
bool DaemonAnswersStatus(std::uint16_t port, std::int32_t expected)
{
    int fd = Connect(port);
    if (fd < 0)
        return false;
    // The array is written as single characters so that it has no terminating zero: sizeof is then
    // exactly the 18 bytes to send.
    const unsigned char request[18] = {'s', 't', 'a', 'r', 0, 0, 0, 1, 0, 0, 0, 0, 's', 't', 'o', 'p', '\r', '\n'};
    unsigned char reply[16] = {};
    // A peer that never answers costs five seconds and a failed check instead of hanging the test
    // run.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would end
    // the whole test program. MSG_WAITALL collects all 16 bytes even when the reply comes in
    // pieces, and a reply cut short by a close or the timeout makes ok false.
    bool ok = send(fd, request, sizeof request, MSG_NOSIGNAL) == sizeof request &&
              recv(fd, reply, sizeof reply, MSG_WAITALL) == sizeof reply;
    close(fd);
    // The bytes are joined unsigned and converted to signed last: FF FF FF F9 gives 0xFFFFFFF9,
    // which is -7. The buffer starts zeroed, so this is well defined even after a failed read, and
    // ok then decides the result.
    const std::int32_t status = static_cast<std::int32_t>(
        std::uint32_t{reply[8]} << 24 | std::uint32_t{reply[9]} << 16 | std::uint32_t{reply[10]} << 8 | reply[11]);
    return ok && status == expected;
}

// The camera answers a state request with the fault's error.
bool CameraAnswersError(std::uint16_t port)
{
    int fd = Connect(port);
    if (fd < 0)
        return false;
    // The newline ends the request, and the reply is likewise read up to its first newline.
    const std::string request = "{\"call\":\"state\",\"password\":\"\"}\n";
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buf[256];
    // The newline is looked for before each recv, so a complete reply is never followed by another
    // wait. A closed connection (0) or a timeout (-1) ends the loop too, and what arrived until
    // then is judged.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
        for (ssize_t n; reply.find('\n') == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    close(fd);
    // The key alone is looked for; which error the camera reports does not matter here.
    return reply.find("\"error\"") != std::string::npos;
}

// A logon to the simulated VirtualBox web service; true when its reply
// carries text (a fault string, say).
bool WebServiceAnswers(std::uint16_t port, const std::string& text)
{
    int fd = Connect(port);
    if (fd < 0)
        return false;
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope "
        "xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:vbox=\"http://www.virtualbox.org/\">"
        "<SOAP-ENV:Body><vbox:IWebsessionManager_logon><username>vbox</username><password>secret</password>"
        "</vbox:IWebsessionManager_logon></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    // Content-Length is computed from the body, so the envelope can be edited freely. "Connection:
    // close" asks the service to close after its reply, which is what ends the read loop below.
    const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
                                "Content-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            reply.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    // The search covers the status line and headers as well as the body. An empty text would be
    // found even in an empty reply, so callers pass a distinctive one.
    return reply.find(text) != std::string::npos;
}

// An HTTP peer answers a GET of target with that status (asked with curl; a
// program's certificate comes from a CA of its own process).
bool AnswersStatus(const std::string& scheme, std::uint16_t port, const std::string& target,
                   const std::string& expected)
{
    // The body is thrown away and the status code is the only output, for instance "503". When no
    // connection is made curl prints "000", which equals no status expected here.
    const std::string command = "curl -sk -o /dev/null -w '%{http_code}' " + scheme +
                                "://127.0.0.1:" + std::to_string(port) + target + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return false;
    // fread goes on until the end of the output or seven bytes, so a code that arrives in pieces
    // is still read whole. The exit status of curl is not used: the printed code decides.
    char code[8] = {};
    size_t n = fread(code, 1, sizeof code - 1, p);
    pclose(p);
    return std::string(code, n) == expected;
}

// ------------------------------------------------------------ the peers

struct PeerCase {
    // Also the stem of the .pid and .port files that the program keeps in its --dir folder, so it
    // has to match the program's own name for them.
    const char* name;
    const char* program_variable; // the environment variable naming the program
    // Returns a new, stopped peer on each call. Null marks a peer that exists only as a program,
    // which ThroughTheLibrary passes over.
    std::function<std::unique_ptr<simpeer::Peer>()> make;
    std::string fault; // one --fault of the program; "" for a peer without faults
    std::function<bool(std::uint16_t)> faulty; // true when the fault shows on the wire (or, without, it serves)
    // One test puts this text into a shell command and another splits it at single spaces, so its
    // words can hold neither spaces nor quotes. The default lets a row leave it out.
    std::string options = ""; // the program's own options that every start and run needs
};

// The table behind ThroughTheLibrary, ThroughTheProgram and RunServesUntilTerminated; a new row is
// picked up by all three. The library test uses only name and make, so fault and faulty are
// exercised through the programs alone.
std::vector<PeerCase> Peers()
{
    return {
        {"canbus", "CANBUS", [] { return std::make_unique<canbus::Bus>(); }, "info=1.1:0.9",
         [](std::uint16_t port) { return BusAnswersVersion(port, "0.9"); }},
        {"tkmd", "TKMD", [] { return std::make_unique<tkmd::Daemon>(tkmd::Daemon::Options{}, false); }, "status=-7",
         [](std::uint16_t port) { return DaemonAnswersStatus(port, -7); }},
        {"vboxweb", "VBOXWEB", [] { return std::make_unique<vboxweb::Service>(); },
         "IWebsessionManager_logon:Maintenance",
         [](std::uint16_t port) { return WebServiceAnswers(port, "Maintenance"); }},
        {"proxmoxsim", "PROXMOXSIM", [] { return std::make_unique<proxmoxsim::ProxmoxSim>(); }, "status=503",
         [](std::uint16_t port) { return AnswersStatus("https", port, "/api2/json/version/", "503"); }},
        {"azuresim", "AZURESIM", [] { return std::make_unique<azuresim::AzureSim>(); }, "status=503",
         [](std::uint16_t port) {
             return AnswersStatus("https", port, "/subscriptions?api-version=2022-09-01", "503");
         }},
        {"ovirtsim", "OVIRTSIM", [] { return std::make_unique<ovirtsim::OvirtSim>(); }, "status=503",
         [](std::uint16_t port) { return AnswersStatus("https", port, "/ovirt-engine/api", "503"); }},
        // No moto_server behind it: the front answers 502 where the fault does not.
        {"ec2import", "EC2IMPORT", [] { return std::make_unique<ec2import::Front>("127.0.0.1:1"); }, "status=503",
         [](std::uint16_t port) { return AnswersStatus("http", port, "/bucket/key", "503"); }},
        {"vcsim", "VCSIM", [] { return std::make_unique<vcsim::Simulator>(); }, "",
         [](std::uint16_t port) { return AnswersStatus("https", port, "/about", "200"); }},
        // A program alone (its peer lives in the program); a silent truck
        // still serves its bus, and the truck's own test sees the silence.
        {"truck", "TRUCK", nullptr, "silent", [](std::uint16_t port) { return Accepts(port); }, "--kind pallet"},
        {"ifmcam", "IFMCAM", [] { return std::make_unique<simcam::Camera>(); }, "state:error",
         [](std::uint16_t port) { return CameraAnswersError(port); }},
    };
}

// Takes one peer object through its whole life: stopped, running, refusing a second start, stopped
// with a client still connected, stopped again, and restarted. The steps build on each other, so
// their order matters.
TEST(SimPeers, ThroughTheLibrary)
{
    for (const auto& c : Peers()) {
        SCOPED_TRACE(c.name);
        if (!c.make)
            continue;
        auto peer = c.make();
        // Port 0 stands for "not serving", both before the first start and after a stop.
        EXPECT_EQ(peer->port(), 0) << "made stopped";
        ASSERT_TRUE(peer->start());
        // Kept in a variable because port() goes back to 0 on stop, while the later checks still
        // need the old number.
        const std::uint16_t port = peer->port();
        // A failed ASSERT returns from the test, so the peers further down the table are then not
        // tried; a failed EXPECT lets the loop go on.
        ASSERT_NE(port, 0);
        EXPECT_TRUE(Accepts(port));
        EXPECT_FALSE(peer->start()) << "a running peer is not started twice";

        // A second object asks for the port the first one holds. Its failed start must also leave
        // it reporting port 0, as if it had never been started.
        auto other = c.make();
        EXPECT_FALSE(other->start(port)) << "the port is taken";
        EXPECT_EQ(other->port(), 0);

        // This connection is opened before the stop and left idle, to see what the stop does to
        // clients that are already connected.
        const int held = Connect(port);
        ASSERT_GE(held, 0);
        peer->stop();
        EXPECT_EQ(peer->port(), 0);
        EXPECT_FALSE(Accepts(port));
        char byte = 0;
        timeval tv{5, 0};
        setsockopt(held, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // 0 is an orderly close and an error such as a reset also counts as closed. EAGAIN or
        // EWOULDBLOCK means that the five seconds ran out with the connection still open, which
        // fails the check.
        const ssize_t got = recv(held, &byte, 1, 0);
        EXPECT_TRUE(got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) << "stop closes the connections";
        close(held);
        peer->stop(); // a second stop does nothing

        // Port 0 may bring a different number this time, so the port is asked for anew and not
        // taken from the variable above.
        ASSERT_TRUE(peer->start(0)) << "a stopped peer starts again";
        EXPECT_TRUE(Accepts(peer->port()));
        peer->stop();
    }
}

TEST(SimPeers, LibraryFaultDescriptions)
{
    canbus::Fault bus_fault;
    ASSERT_TRUE(canbus::parse_fault("info=1.1:0.9", bus_fault));
    // Parsed into the same object on purpose: the "0.9" of the line above has to survive this
    // second description, and the refused ones below, for the wire check to pass. An empty text
    // after the colon is valid.
    ASSERT_TRUE(canbus::parse_fault("info=1.2:", bus_fault));
    // In turn: a missing second number, a number out of range, one that is not a number, an
    // unknown word and an empty description.
    for (const char* bad : {"info=1:0.9", "info=1.300:x", "info=x.1:y", "silence", ""})
        EXPECT_FALSE(canbus::parse_fault(bad, bus_fault)) << bad;
    canbus::Bus bus;
    bus.set_fault(bus_fault);
    ASSERT_TRUE(bus.start());
    EXPECT_TRUE(BusAnswersVersion(bus.port(), "0.9"));

    tkmd::Fault daemon_fault;
    ASSERT_TRUE(tkmd::ParseFault("status=-7", daemon_fault));
    // Added to the status parsed above, not replacing it: the daemon is still expected to answer
    // -7 at the end of this test.
    ASSERT_TRUE(tkmd::ParseFault("split=3", daemon_fault));
    for (const char* bad : {"delay=-1", "delay=", "split=x", "sing", ""})
        EXPECT_FALSE(tkmd::ParseFault(bad, daemon_fault)) << bad;
    vboxweb::Fault web_fault;
    // "#2" becomes nth and everything after the colon becomes text, spaces included.
    ASSERT_TRUE(vboxweb::parse_fault("IMachine_attachDevice#2:Port is busy", web_fault));
    EXPECT_EQ(web_fault.nth, 2);
    EXPECT_EQ(web_fault.text, "Port is busy");
    ASSERT_TRUE(vboxweb::parse_fault("short-write#3", web_fault));
    ASSERT_TRUE(vboxweb::parse_fault("basestorage-result=-5", web_fault));
    EXPECT_EQ(web_fault.resultCode, -5);
    for (const char* bad : {"nothing", "IMachine_attachDevice#0", "short-write=1", "basestorage-result=", ""})
        EXPECT_FALSE(vboxweb::parse_fault(bad, web_fault)) << bad;
    vboxweb::Service service;
    // The logon is not among the calls these descriptions name, so it must succeed and return its
    // session as usual.
    service.AddFault(web_fault);
    ASSERT_TRUE(service.start());
    EXPECT_TRUE(WebServiceAnswers(service.port(), "<returnval>vbox-1</returnval>"));

    tkmd::Daemon daemon(tkmd::Daemon::Options{}, false);
    // kAnyCommand makes the fault apply whatever the command, so the request sent by
    // DaemonAnswersStatus meets it.
    daemon.SetFault(tkmd::kAnyCommand, daemon_fault);
    ASSERT_TRUE(daemon.start());
    EXPECT_TRUE(DaemonAnswersStatus(daemon.port(), -7));
}

// The start, port and stop commands are separate processes that find the same peer through the
// folder given with --dir. The start command returns while its peer goes on serving in the
// background.
TEST(SimPeers, ThroughTheProgram)
{
    std::vector<std::string> unnamed; // peers whose program no variable names
    for (const auto& c : Peers()) {
        SCOPED_TRACE(c.name);
        const char* program = std::getenv(c.program_variable);
        if (!program) {
            unnamed.push_back(c.program_variable);
            continue;
        }
        // A folder for each peer keeps its .pid and .port files apart from the others', so the
        // refusal of a second start below can only come from this peer.
        w32::testing::TempDir dir("sim_peers");
        const std::string p = std::string(program) + " ";
        const std::string in_dir = " --dir " + dir.root().string();
        // For truck this gives " --fault silent --kind pallet"; for vcsim, with neither fault nor
        // options, just a space.
        const std::string with_fault = (c.fault.empty() ? "" : " --fault " + c.fault) + " " + c.options;

        // Shell reads until its pipe is closed at every end, so this returns only if the
        // background peer does not keep the output it inherited from start.
        Result started = Shell(p + "start --port 0" + with_fault + in_dir);
        ASSERT_EQ(started.status, 0) << started.out;
        // atoi stops at the first character that is not a digit, so lines printed after the port
        // do no harm. Output that does not begin with a number gives 0 and fails the next check.
        const int port = std::atoi(started.out.c_str());
        ASSERT_GT(port, 0) << started.out;
        EXPECT_TRUE(std::filesystem::exists(dir.file(std::string(c.name) + ".pid")));
        // The peer keeps the session of whoever started it, in a process
        // group of its own: the scheduler shares the processors between
        // sessions, and a peer alone in a session waited hundreds of
        // milliseconds for a processor beside a loaded session of tests.
        pid_t pid = 0;
        std::ifstream(dir.file(std::string(c.name) + ".pid")) >> pid;
        // A file that is missing or empty leaves pid at 0, which getsid takes to mean the calling
        // process. Without this check the session comparison below would then pass for the wrong
        // process.
        ASSERT_GT(pid, 0);
        EXPECT_EQ(getsid(pid), getsid(0));
        EXPECT_NE(getpgid(pid), getpgrp());

        Result asked = Shell(p + "port" + in_dir);
        EXPECT_EQ(asked.status, 0);
        EXPECT_EQ(std::atoi(asked.out.c_str()), port);
        // The options are repeated because every start needs them, and port 0 rules out a port
        // clash as the cause of the refusal.
        EXPECT_NE(Shell(p + "start --port 0 " + c.options + in_dir).status, 0)
            << "a second peer in the same folder is refused";
        // Asked after the refused second start, so it also shows that the first peer was not
        // disturbed by it.
        EXPECT_TRUE(c.faulty(static_cast<std::uint16_t>(port))) << "the --fault of start";

        // The port is tried right after this returns, so stop has to wait until the peer no longer
        // listens.
        EXPECT_EQ(Shell(p + "stop" + in_dir).status, 0);
        EXPECT_FALSE(Accepts(static_cast<std::uint16_t>(port)));
        EXPECT_FALSE(std::filesystem::exists(dir.file(std::string(c.name) + ".port")));
        EXPECT_NE(Shell(p + "port" + in_dir).status, 0);
        EXPECT_NE(Shell(p + "stop" + in_dir).status, 0);

        // Status 2 is the answer to a wrong command line, checked exactly where the failures above
        // only had to be nonzero. The needed options are given so that the fault name is the only
        // mistake. A peer without faults must refuse it too.
        EXPECT_EQ(Shell(p + "start --fault no-such-fault " + c.options + in_dir).status, 2);
        // 70000 lies above 65535, the highest port, and must be refused rather than cut down to 16
        // bits.
        EXPECT_EQ(Shell(p + "start --port 70000 " + c.options + in_dir).status, 2);
        EXPECT_EQ(Shell(p + "frobnicate" + in_dir).status, 2);
    }
    // A peer whose program is not named is left out; the others still run.
    if (!unnamed.empty())
        GTEST_SKIP() << "no program named by " << testing::PrintToString(unnamed);
}

// With run the program stays a direct child of the test, so its first output line is read from a
// pipe and its exit status comes from waitpid. No folder is involved.
TEST(SimPeers, RunServesUntilTerminated)
{
    std::vector<std::string> unnamed; // peers whose program no variable names
    for (const auto& c : Peers()) {
        SCOPED_TRACE(c.name);
        const char* program = std::getenv(c.program_variable);
        if (!program) {
            unnamed.push_back(c.program_variable);
            continue;
        }
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        // These strings own the text that argv points into, so the list must be complete before
        // argv is built: a later insertion could move them.
        std::vector<std::string> words = {program, "run", "--port", "0"};
        if (!c.fault.empty())
            words.insert(words.end(), {"--fault", c.fault});
        // For "--kind pallet" the first turn takes positions 0 to 5, the next starts at 7, finds
        // no further space and takes the rest up to 13, and at becomes 14, which ends the loop.
        // Empty options add no word.
        for (std::size_t at = 0, end; at < c.options.size(); at = end + 1) {
            end = c.options.find(' ', at);
            if (end == std::string::npos)
                end = c.options.size();
            words.push_back(c.options.substr(at, end - at));
        }
        std::vector<char*> argv;
        for (std::string& w : words)
            argv.push_back(w.data());
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        const pid_t pid = fork();
        // Everything the child needs was prepared before the fork. It leaves with _exit when execv
        // fails, so that the test program's exit handlers and buffered output do not run a second
        // time in the copy.
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            execv(program, argv.data());
            _exit(127);
        }
        // With the parent's writing end closed, a child that dies before printing gives an end of
        // file below; otherwise fgets would wait forever.
        close(out[1]);
        FILE* from = fdopen(out[0], "r");
        char line[128] = {};
        ASSERT_NE(std::fgets(line, sizeof line, from), nullptr);
        // The line ends with the port: "20000" or "tkmd listening on 127.0.0.1:20000".
        const std::string text = line;
        const auto digits = text.find_last_not_of("0123456789\n");
        const int port = std::atoi(text.c_str() + (digits == std::string::npos ? 0 : digits + 1));
        ASSERT_GT(port, 0) << text;
        EXPECT_TRUE(c.faulty(static_cast<std::uint16_t>(port)));
        kill(pid, SIGTERM);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The program must catch SIGTERM and return 0. Being ended by the signal itself is not a
        // normal exit and fails here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The reading end stays open until the child is gone, because a peer that writes further
        // lines would otherwise be hit by SIGPIPE.
        std::fclose(from);
        EXPECT_FALSE(Accepts(static_cast<std::uint16_t>(port)));
    }
    // A peer whose program is not named is left out; the others still run.
    if (!unnamed.empty())
        GTEST_SKIP() << "no program named by " << testing::PrintToString(unnamed);
}

} // namespace

// The account of an HTTP fake's program comes from the environment, not the
// command line: the secret set there logs on, another is refused.
TEST(SimPeers, ProgramsTakeTheirSecretFromTheEnvironment)
{
    struct Case {
        const char* name;
        const char* program_variable;
        const char* secret_variable;
        // Called twice for each peer, with the right secret and with another, so the two requests
        // differ in nothing else.
        std::function<std::string(int port, const std::string& secret)> logon; // curl arguments
    } cases[] = {
        {"azuresim", "AZURESIM", "AZURESIM_CLIENT_SECRET",
         [](int port, const std::string& secret) {
             // Serves as the address and as the resource asked for, and can only be put together
             // once the port is known. The single quotes around the form below keep its & signs
             // from the shell.
             const std::string at = "https://127.0.0.1:" + std::to_string(port);
             return "-d 'grant_type=client_credentials&client_id=11111111-2222-3333-4444-555555555555&client_secret=" +
                    secret + "&resource=" + at + "' " + at + "/contoso-tenant/oauth2/token";
         }},
        {"ovirtsim", "OVIRTSIM", "OVIRTSIM_PASSWORD",
         [](int port, const std::string& secret) {
             // --path-as-is makes curl send the path as written here, double slashes included.
             return "--path-as-is -d 'grant_type=password&scope=ovirt-app-api&username=admin@internal&password=" +
                    secret + "' https://127.0.0.1:" + std::to_string(port) + "/ovirt-engine//sso//oauth//token";
         }},
    };
    std::vector<std::string> unnamed; // peers whose program no variable names
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* program = std::getenv(c.program_variable);
        if (!program) {
            unnamed.push_back(c.program_variable);
            continue;
        }
        w32::testing::TempDir dir("sim_peers");
        const std::string in_dir = " --dir " + dir.root().string();
        // An assignment in front of a command sets the variable for that command alone, so the
        // environment of the tests and of later peers stays unchanged.
        Result started = Shell(std::string(c.secret_variable) + "=from-env " + program + " start --port 0" + in_dir);
        ASSERT_EQ(started.status, 0) << started.out;
        const int port = std::atoi(started.out.c_str());
        ASSERT_GT(port, 0) << started.out;
        // Shell mixes stderr into the output, so -s is needed to keep curl's progress out of it;
        // what remains is the bare status code to compare.
        const std::string curl = "curl -sk -o /dev/null -w '%{http_code}' ";
        EXPECT_EQ(Shell(curl + c.logon(port, "from-env")).out, "200");
        // Without this refusal the 200 above would prove little, as a peer that accepts any secret
        // would pass too.
        EXPECT_EQ(Shell(curl + c.logon(port, "secret")).out, "401");
        EXPECT_EQ(Shell(std::string(program) + " stop" + in_dir).status, 0);
    }
    // A peer whose program is not named is left out; the others still run.
    if (!unnamed.empty())
        GTEST_SKIP() << "no program named by " << testing::PrintToString(unnamed);
}

// The HTTPS peers' programs print the CA file a client trusts after the
// port; it verifies their certificate, and its folder goes with the peer. The
// Azure program serves a subscription to try: VMs with their disks, in
// their LUN order, and the disks' records.
TEST(SimPeers, HttpsProgramsNameTheirCaAndServeWhatATrialNeeds)
{
    struct Case {
        const char* name;
        const char* program_variable;
        // The curl argument ends with a space and already carries the CA option, so a check only
        // appends its own. A failed ASSERT inside a check leaves just that check, and the loop
        // still goes on to stop the peer.
        std::function<void(const std::string& curl, int port)> check; // what the peer serves
    } cases[] = {
        {"azuresim", "AZURESIM",
         [](const std::string& curl, int port) {
             const std::string at = "https://127.0.0.1:" + std::to_string(port);
             // The secret is percent-encoded because characters such as %, +, & and = have a
             // meaning of their own in a form body; the peer must decode it before comparing.
             const Result token = Shell(curl +
                                        "-d 'grant_type=client_credentials&client_id=11111111-2222-3333-"
                                        "4444-555555555555&client_secret=" +
                                        std::string("s3cr%25t%2B%2F%3D%26~._") + "&resource=" + at + "' " + at +
                                        "/contoso-tenant/oauth2/token");
             // The last argument turns parse exceptions off: text that is not JSON gives a value
             // that is no object, and the next check then shows the raw output.
             const auto reply = nlohmann::json::parse(token.out, nullptr, false);
             ASSERT_TRUE(reply.is_object() && reply.contains("access_token")) << token.out;
             // Holds everything up to the host and port, so each request below adds only its path.
             const std::string bearer =
                 curl + "-H 'Authorization: Bearer " + reply["access_token"].get<std::string>() + "' " + at;
             const std::string sub = "/subscriptions/00000000-0000-0000-0000-000000000001";
             const auto vms = nlohmann::json::parse(
                 Shell(bearer + sub + "/providers/Microsoft.Compute/virtualMachines?api-version=2021-03-01").out,
                 nullptr, false);
             ASSERT_TRUE(vms.contains("value")) << vms.dump();
             std::vector<std::string> listed;
             for (const auto& vm : vms["value"]) {
                 // Each VM becomes one line: its name, its OS disk, then number=name for each data
                 // disk in the order of the reply. A single comparison thus covers the order of
                 // VMs, their disks and the LUNs; "web:web-os" is a VM without data disks.
                 std::string line = vm["name"].get<std::string>() + ":";
                 const auto& storage = vm["properties"]["storageProfile"];
                 line += storage["osDisk"]["name"].get<std::string>();
                 for (const auto& d : storage["dataDisks"])
                     line += " " + std::to_string(d["lun"].get<int>()) + "=" + d["name"].get<std::string>();
                 listed.push_back(line);
             }
             EXPECT_EQ(listed, (std::vector<std::string>{"db:db-os 0=db-data0 1=db-data1", "web:web-os"}));
             const auto disk =
                 nlohmann::json::parse(Shell(bearer + sub +
                                             "/resourceGroups/rg-one/providers/Microsoft.Compute/disks/db-data1"
                                             "?api-version=2020-12-01")
                                           .out,
                                       nullptr, false);
             EXPECT_EQ(disk.value("name", ""), "db-data1") << disk.dump();
             const auto accounts = Shell(bearer + sub +
                                         "/providers/Microsoft.Storage/storageAccounts?api-version="
                                         "2021-04-01")
                                       .out;
             // The quotes are part of the search, so a longer name that merely contains this one
             // does not count.
             EXPECT_NE(accounts.find("\"duxtrial\""), std::string::npos) << accounts;
         }},
        {"ovirtsim", "OVIRTSIM",
         [](const std::string& curl, int port) {
             // 60 is curl's exit status for a certificate it cannot verify. No logon is made, and
             // an HTTP error status would not change the exit status, so only the certificate
             // matters here.
             EXPECT_NE(Shell(curl + "https://127.0.0.1:" + std::to_string(port) + "/ovirt-engine/api").status, 60);
         }},
        {"proxmoxsim", "PROXMOXSIM",
         [](const std::string& curl, int port) {
             // This is the account the program uses when nothing else is set, so the check relies
             // on PROXMOXSIM_PASSWORD being absent from the tests' environment.
             const Result ticket =
                 Shell(curl + "-d 'username=root&password=secret&realm=pam' https://127.0.0.1:" + std::to_string(port) +
                       "/api2/extjs/access/ticket");
             EXPECT_NE(ticket.out.find("\"ticket\""), std::string::npos) << ticket.out;
         }},
    };
    std::vector<std::string> unnamed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const char* program = std::getenv(c.program_variable);
        if (!program) {
            unnamed.push_back(c.program_variable);
            continue;
        }
        w32::testing::TempDir dir("sim_peers");
        const std::string in_dir = " --dir " + dir.root().string();
        const Result started = Shell(std::string(program) + " start --port 0" + in_dir);
        ASSERT_EQ(started.status, 0) << started.out;
        const int port = std::atoi(started.out.c_str());
        ASSERT_GT(port, 0) << started.out;
        const size_t at = started.out.find("\nca ");
        ASSERT_NE(at, std::string::npos) << started.out;
        // For "20000\nca /x/ca.pem\n" at is 5, the path starts at 9 and the next newline is at 18,
        // so 18 - 5 - 4 = 9 characters are taken. The search starts at at + 1 to pass the newline
        // that at itself points to.
        const std::string ca = started.out.substr(at + 4, started.out.find('\n', at + 1) - at - 4);
        ASSERT_TRUE(std::filesystem::is_regular_file(ca)) << ca;
        // Checked against the CA printed, not taken on trust (-k).
        c.check("curl -s --cacert '" + ca + "' ", port);
        EXPECT_EQ(Shell(std::string(program) + " stop" + in_dir).status, 0);
        // Looked at only after the stop: the file had to exist while the peer ran, and the whole
        // folder around it has to be gone now.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(ca).parent_path())) << ca;
    }
    // The skip comes after the loop so that every named program is tried first. A failure recorded
    // in the loop still makes the test count as failed, not skipped.
    if (!unnamed.empty())
        GTEST_SKIP() << "no program named by " << testing::PrintToString(unnamed);
}
