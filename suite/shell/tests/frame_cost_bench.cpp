// Tessaloop on a full 1 Mbit/s bus: its cost per frame and the lateness of
// its 10 ms periodic send, each against the bare use of the same library, in
// one run.
//
// The simulated bus runs in a helper process (this program started again with
// --bus-peer), so that the processor time of this process is the monitor's
// alone. Two nodes of the helper make the traffic and watch it: one sends the
// shortest standard frames (identifiers 0 to 0x7FE, no data bytes) at the
// rate of a full bus, 1,000,000 / 48 = 20,833 a second, two every 96 us; the
// other takes the time of arrival of every frame with identifier 0x7FF, the
// periodic frame of both senders measured.
//
//   1. bare: a channel of the library read by one thread (wait for the
//      receive event, then take messages until none is left) while a second
//      thread sends one 8-byte frame on it every 10 ms at its due time
//      (sleep_until on a fixed schedule).
//   2. Tessaloop: the main window with the channel open at 1000 kbit/s, one
//      message view, a trace running into a file and a send page sending the
//      same frame every 10 ms (infinite), with the toolkit's loop running.
//
// The two sides take turns of a few seconds (bare, Tessaloop, Tessaloop,
// bare, ...), each turn set up afresh and ended before the next, so that what
// else the loaded machine does during the run falls on both alike; both run in
// this process (each turn prints the sets of its threads). The helper stands
// in for the bus's hardware, which takes no processor from the monitor: given
// three processors or more, it runs on a third of them (at least one) and
// this process on the rest. Sharing them, the helper's bus thread, woken for
// every frame, waited now and then behind the monitor's busy threads (the
// window's repaint, the receive batches) for up to a scheduler slice, some
// 3 ms, and a frame passing the bus then was late by that: the p99 of the
// monitor's periodic send measured the bus's wait, not the send. Cost per frame: the processor time of this process over a
// side's measured turns, divided by the frames the bus carried in them.
// Lateness of a periodic frame: its arrival at the watching node after its
// slot of the 10 ms grid, less the smallest such figure of its turn (the
// sender's fixed offset); a side's p99 is taken over all its turns. Goals:
// Tessaloop's cost at most 1.25 times the bare receiver's, and the p99 of its
// send's lateness at most 1.5 times the bare sender's. A run one of whose
// turns had its threads (this process's and the helper's) wait for a
// processor held by other work beyond a tenth of its time is printed, not
// judged. In the test suite (SUITE_BENCH_IN_SUITE, set by its ctest entry) a
// missed goal is printed and the program ends 0. Each turn prints the
// run-queue time of those threads too and the share of the processors others
// had: the run-queue time alone holds the wake-ups of idle processors, tens
// of thousands a second here.
//
// Round by round, the ratio of the two turns' p99 and the median of those are
// printed too: on a loaded machine one stall in a turn decides its p99.
//
//     suite_shell_frame_cost_bench [seconds [rounds]]   (6 rounds of 2 s turns; in the
//                                                       suite one round of 1 s turns)
#include "suite/shell/tests/shell_test_support.h"

#include "suite/shell/src/MessagePanel.h"
#include "suite/shell/src/SendMessage_frame.h"
#include "suite/trace/Trace_frame.h"

#include <canbus/bus.h>
#include <canbus/node.h>
#include <w32/bench.h>

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <wx/checkbox.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBusRate = 1e6 / 48; // shortest standard frames on a full 1 Mbit/s bus
constexpr unsigned kPeriodicId = 0x7FF;
constexpr double kPeriodMs = 10;
constexpr double kCostGoal = 1.25;
constexpr double kLatenessGoal = 1.5;
constexpr double kStarvedBound = 0.10;

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- the helper process

// The bus and its two nodes; commands on standard input, one a line:
//   load        the load node starts sending at the bus rate
//   sent        answers "sent N": load frames sent so far
//   times       answers "times N t1 ... tN": arrival times (steady clock, ns)
//               of the periodic frames since the last "times"
//   stats       answers "stats DROPPED": copies the bus dropped for slow nodes
//   quit        ends (so does the end of the input)
// The processors of a list such as "2,3" (none for an empty one).
std::vector<int> processorList(const std::string& text)
{
    std::vector<int> out;
    std::istringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!item.empty())
            out.push_back(std::atoi(item.c_str()));
    return out;
}

std::string listOf(const std::vector<int>& processors)
{
    std::string out;
    for (int p : processors)
        out += (out.empty() ? "" : ",") + std::to_string(p);
    return out;
}

// Keeps the calling thread, and the threads it starts later, to processors.
void keepTo(const std::vector<int>& processors)
{
    if (processors.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int p : processors)
        CPU_SET(p, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Every processor the run was given, and the helper's share of them (empty:
// the helper shares this process's processors).
std::vector<int> g_allProcessors;
std::vector<int> g_busProcessors;

int runPeer(const std::vector<int>& processors)
{
    keepTo(processors);
    std::signal(SIGPIPE, SIG_IGN);
    canbus::Bus bus;
    if (!bus.start(0))
        return 1;
    canbus::Node load, watch;
    if (!load.connect(bus.port()) || !watch.connect(bus.port()))
        return 1;
    std::atomic<bool> stop{false}, loading{false};
    std::atomic<long> sent{0};
    std::mutex timesLock;
    std::vector<int64_t> times;

    std::thread watcher([&] {
        while (!stop) {
            std::optional<canbus::Frame> f = watch.read_frame(100);
            if (!f) {
                if (watch.closed())
                    return;
                continue;
            }
            if (f->id == kPeriodicId && !f->extended) {
                const int64_t t = nowNs();
                std::lock_guard<std::mutex> lock(timesLock);
                times.push_back(t);
            }
        }
    });
    std::thread loader([&] {
        while (!stop && !loading)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const auto t0 = Clock::now();
        const auto step = std::chrono::microseconds(96);
        long n = 0;
        for (long k = 1; !stop; ++k) {
            std::this_thread::sleep_until(t0 + k * step);
            const long due = static_cast<long>(std::chrono::duration<double>(Clock::now() - t0).count() * kBusRate);
            for (; n < due && !stop; ++n) {
                canbus::Frame f;
                f.id = static_cast<uint32_t>(n % kPeriodicId);
                if (!load.send(f)) {
                    stop = true;
                    break;
                }
                sent.store(n + 1, std::memory_order_relaxed);
            }
        }
    });

    std::printf("port %u\n", bus.port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "load") {
            loading = true;
            std::printf("ok\n");
        } else if (line == "sent") {
            std::printf("sent %ld\n", sent.load());
        } else if (line == "times") {
            std::vector<int64_t> out;
            {
                std::lock_guard<std::mutex> lock(timesLock);
                out.swap(times);
            }
            std::printf("times %zu", out.size());
            for (int64_t t : out)
                std::printf(" %lld", static_cast<long long>(t));
            std::printf("\n");
        } else if (line == "stats") {
            std::printf("stats %llu\n", static_cast<unsigned long long>(bus.stats().dropped));
        } else if (line == "quit") {
            break;
        }
        std::fflush(stdout);
    }
    stop = true;
    loader.join();
    load.close();
    watch.close();
    watcher.join();
    bus.stop();
    return 0;
}

// The helper, seen from the benchmark.
class Peer {
public:
    Peer()
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char self[] = "/proc/self/exe";
        char flag[] = "--bus-peer";
        std::string processors = listOf(g_busProcessors);
        char* argv[] = {self, flag, processors.data(), nullptr};
        if (posix_spawn(&m_pid, self, &actions, nullptr, argv, environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_to = fdopen(in[1], "w");
        m_from = fdopen(out[0], "r");
        const std::string first = reply();
        if (first.rfind("port ", 0) == 0)
            m_port = static_cast<uint16_t>(std::atoi(first.c_str() + 5));
    }
    ~Peer()
    {
        if (m_to) {
            std::fputs("quit\n", m_to);
            std::fclose(m_to);
        }
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
        if (m_from)
            std::fclose(m_from);
    }
    uint16_t port() const { return m_port; }
    int pid() const { return m_pid; }
    std::string ask(const std::string& command)
    {
        std::fprintf(m_to, "%s\n", command.c_str());
        std::fflush(m_to);
        return reply();
    }
    long number(const std::string& command)
    {
        std::istringstream in(ask(command));
        std::string word;
        long n = -1;
        in >> word >> n;
        return n;
    }
    std::vector<int64_t> times()
    {
        std::istringstream in(ask("times"));
        std::string word;
        size_t n = 0;
        in >> word >> n;
        std::vector<int64_t> out(n);
        for (int64_t& t : out)
            in >> t;
        return out;
    }

private:
    std::string reply()
    {
        std::string line;
        if (!m_from)
            return line;
        char buf[4096];
        while (std::fgets(buf, sizeof buf, m_from)) {
            line += buf;
            if (!line.empty() && line.back() == '\n')
                break;
        }
        return line;
    }

    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    uint16_t m_port = 0;
};

// ---------------------------------------------------------------- figures

struct Phase {
    w32::testing::ProcessorShare share;
    double cpuSeconds = 0;
    long frames = 0; // carried by the bus in the measured stretch
    std::vector<double> lateness; // ms, one per periodic frame
    double costUs() const { return frames > 0 ? cpuSeconds * 1e6 / static_cast<double>(frames) : 0; }
};

// Lateness of each arrival against its slot of the 10 ms grid, less the
// smallest (the sender's fixed offset). Both senders keep a fixed grid and
// skip no slot (a late page sends the frames it owes at once), so the n-th
// arrival belongs to the n-th slot.
std::vector<double> latenessOf(const std::vector<int64_t>& times)
{
    std::vector<double> out;
    if (times.size() < 2)
        return out;
    const double period = kPeriodMs * 1e6;
    for (size_t i = 0; i < times.size(); ++i)
        out.push_back((static_cast<double>(times[i] - times.front()) - static_cast<double>(i) * period) / 1e6);
    const double least = *std::min_element(out.begin(), out.end());
    for (double& v : out)
        v -= least;
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * static_cast<double>(v.size())) - 1))];
}

void measure(Peer& peer, double seconds, Phase& phase, const std::function<void(double)>& wait)
{
    const long before = peer.number("sent");
    phase.share = w32::testing::ProcessorShare({peer.pid()}, g_allProcessors);
    wait(seconds);
    phase.share.stop();
    phase.frames = peer.number("sent") - before;
    phase.cpuSeconds = phase.share.cpuSeconds();
}

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
void loopFor(double seconds) { suitetest::runLoopFor(std::chrono::milliseconds(static_cast<long>(seconds * 1000))); }

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// The processors each thread of this process may run on, as the kernel keeps
// them ("2-7"), and how many threads have each set.
std::string threadCores()
{
    std::map<std::string, int> sets;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Cpus_allowed_list:", 0) == 0) {
                const size_t at = line.find_first_not_of(" \t", 18);
                ++sets[at == std::string::npos ? "" : line.substr(at)];
            }
    }
    std::string out;
    for (const auto& [cores, threads] : sets)
        out += (out.empty() ? "" : ", ") + std::to_string(threads) + " threads on " + cores;
    return out;
}

double g_seconds = 2;
int g_rounds = 6;
int g_verdict = 0;

// The figures of one side over all its turns.
struct Side {
    std::vector<Phase> turns;
    std::vector<std::string> cores; // of the process's threads, each turn
    double cpuSeconds() const
    {
        double sum = 0;
        for (const Phase& t : turns)
            sum += t.cpuSeconds;
        return sum;
    }
    long frames() const
    {
        long sum = 0;
        for (const Phase& t : turns)
            sum += t.frames;
        return sum;
    }
    double costUs() const { return frames() > 0 ? cpuSeconds() * 1e6 / static_cast<double>(frames()) : 0; }
    // Each turn's lateness counted from that turn's own offset.
    std::vector<double> lateness() const
    {
        std::vector<double> all;
        for (const Phase& t : turns)
            all.insert(all.end(), t.lateness.begin(), t.lateness.end());
        return all;
    }
    // The turn that waited longest for a processor.
    const Phase& starved() const
    {
        return *std::max_element(turns.begin(), turns.end(), [](const Phase& a, const Phase& b) {
            return a.share.waitShare() < b.share.waitShare();
        });
    }
};

// 1. The bare receiver and paced sender on one channel of the library.
void bareTurn(Peer& peer, Side& side, long& received)
{
    const int h = KVX_OpenChannel("CHAN01");
    ASSERT_GE(h, 0);
    std::mutex handle;
    std::atomic<bool> stop{false};
    std::atomic<long> count{0};
    std::thread reader([&] {
        while (!stop) {
            if (KVX_WaitForEvent(h, 150, KVX_WAIT_RECEIVE) < 0)
                break;
            for (;;) {
                std::lock_guard<std::mutex> lock(handle);
                const KVX_MSG* m = KVX_Handle(h);
                if (!m)
                    break;
                if (m->type == KVX_MT_STD_DATA)
                    count.fetch_add(1, std::memory_order_relaxed);
            }
        }
    });
    std::thread sender([&] {
        KVX_CAN_MSG f{};
        f.id = kPeriodicId;
        f.length = 8;
        const auto t0 = Clock::now();
        for (long i = 1; !stop; ++i) {
            std::this_thread::sleep_until(t0 + i * std::chrono::duration<double, std::milli>(kPeriodMs));
            std::lock_guard<std::mutex> lock(handle);
            KVX_SendMsg(h, 0, &f);
        }
    });
    sleepFor(1);
    side.cores.push_back(threadCores());
    peer.times();
    Phase phase;
    measure(peer, g_seconds, phase, sleepFor);
    phase.lateness = latenessOf(peer.times());
    side.turns.push_back(std::move(phase));
    stop = true;
    sender.join();
    reader.join();
    received += count.load();
    KVX_CloseChannel(h);
}

// What Tessaloop's last turn showed.
struct Shown {
    std::string received;
    uintmax_t traceBytes = 0;
};

// 2. Tessaloop: the main window, one view, a trace and a 10 ms send page.
void tessaloopTurn(Peer& peer, Side& side, Shown& shown)
{
    const std::filesystem::path dir = shelltest::freshProject("frame_cost");
    const std::string traceFile = (dir / "full_bus.trace").string();
    std::filesystem::remove(traceFile);
    globalSerializer.remove("trace", true);
    globalSerializer.store("trace.file", traceFile);
    globalSerializer.store("trace.singleTrace", false);
    globalSerializer.store("trace.start.activate", false);
    globalSerializer.store("trace.stop.activate", false);
    globalSerializer.remove("sendmsg", true);

    auto* frame = new shelltest::Probe(nullptr);
    frame->Show();
    suitetest::pump();
    shelltest::openChannel(frame, "CHAN00", "1000");
    ASSERT_TRUE(frame->getChannel());
    // The notebook's last page ("...") adds a view; the others are views.
    if (frame->m_notebookViews->GetPageCount() < 2)
        suitetest::menu(frame->GetEventHandler(), ID_MENU_ADD_VIEW);
    ASSERT_EQ(frame->m_notebookViews->GetPageCount(), 2u) << "one view";
    ASSERT_NE(frame->viewAt(0), nullptr);
    suitetest::menu(frame->GetEventHandler(), ID_MENU_CONFIGURE_TRACE);
    ASSERT_NE(frame->getTraceFrame(), nullptr);
    suitetest::click(frame->getTraceFrame(), ID_TRACE_ACTIVATE); // no triggers: it starts at once
    suitetest::menu(frame->GetEventHandler(), ID_MENU_SEND_MESSAGE);
    SendMessage_frame* send = frame->getSendFrame();
    ASSERT_NE(send, nullptr);
    MessagePanel* page = send->pages().front();
    suitetest::find<wxTextCtrl>(page, ID_MSG_IDENTIFIER)->SetValue("7FF");
    suitetest::find<wxSpinCtrl>(page, ID_MSG_LENGTH)->SetValue(8);
    suitetest::command(page, ID_MSG_LENGTH, wxEVT_SPINCTRL);
    suitetest::find<wxCheckBox>(page, ID_MSG_INFINITE)->SetValue(true);
    suitetest::command(page, ID_MSG_INFINITE, wxEVT_CHECKBOX);
    std::vector<wxSpinCtrl*> spins;
    for (wxWindow* w : suitetest::descendants(page))
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(w); spin && spin->GetId() != ID_MSG_LENGTH)
            spins.push_back(spin);
    ASSERT_EQ(spins.size(), 2u);
    spins[1]->SetValue(static_cast<int>(kPeriodMs));
    send->Hide();
    frame->Raise();
    suitetest::click(page, ID_MSG_START);
    ASSERT_TRUE(page->isSending());

    loopFor(1);
    ASSERT_TRUE(std::filesystem::exists(traceFile)) << "the trace runs";
    side.cores.push_back(threadCores());
    peer.times();
    Phase phase;
    measure(peer, g_seconds, phase, loopFor);
    phase.lateness = latenessOf(peer.times());
    side.turns.push_back(std::move(phase));
    suitetest::click(page, ID_MSG_STOP);
    loopFor(0.6); // the counters show the last frames
    shown.received = suitetest::text(frame->m_staticReceived);
    std::error_code ec;
    shown.traceBytes = std::filesystem::file_size(traceFile, ec);
    frame->closeEverything();
    suitetest::destroyNow(frame);
    suitetest::pump();
}

std::string describeTurns(const Side& side)
{
    std::string out;
    char line[300];
    for (size_t i = 0; i < side.turns.size(); ++i) {
        const Phase& t = side.turns[i];
        std::snprintf(line, sizeof line,
                      "    turn %zu: %6.2f us a frame, p99 lateness %7.3f ms, waited %3.0f %% (queued %3.0f %%, others "
                      "had %3.0f %% of the processors); %s\n",
                      i + 1, t.costUs(), percentile(t.lateness, 0.99), 100 * t.share.waitShare(),
                      100 * t.share.queuedSeconds() / std::max(t.share.wallSeconds(), 1e-9),
                      100 * t.share.othersShare(), side.cores[i].c_str());
        out += line;
    }
    return out;
}

// ---------------------------------------------------------------- the run

// The two sides take turns (bare, Tessaloop, Tessaloop, bare, ...), so that
// what else the machine does in the run falls on both alike; both run in this
// process, on the processors it was given.
TEST(FrameCostBench, TessaloopAgainstTheBareLibraryOnAFullBus)
{
    Peer peer;
    ASSERT_NE(peer.port(), 0) << "the bus helper did not start";
    const std::string net = "InterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(peer.port()) + "\n";
    suitetest::writeFile(suitetest::BusFixture::configPath(), "[CHAN00]\n" + net + "[CHAN01]\n" + net);
    const std::string loadBefore = loadAverage();
    ASSERT_EQ(peer.ask("load"), "ok\n");

    Side bare, tessaloop;
    long bareReceived = 0;
    Shown shown;
    for (int round = 0; round < g_rounds; ++round)
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == (round % 2 == 0))
                bareTurn(peer, bare, bareReceived);
            else
                tessaloopTurn(peer, tessaloop, shown);
            ASSERT_FALSE(HasFatalFailure());
        }
    const long dropped = peer.number("stats");
    const std::string loadAfter = loadAverage();

    const double costRatio = bare.costUs() > 0 ? tessaloop.costUs() / bare.costUs() : 0;
    const std::vector<double> bareLateness = bare.lateness(), tessaloopLateness = tessaloop.lateness();
    const double bareP99 = percentile(bareLateness, 0.99), tessaloopP99 = percentile(tessaloopLateness, 0.99);
    const double latenessRatio = bareP99 > 0 ? tessaloopP99 / bareP99 : 0;
    const double measured = g_seconds * g_rounds;
    // Each round's two turns, next to each other in time, side by side: a
    // stall of the machine that falls in one turn moves one round's ratio,
    // not the median of them.
    std::vector<double> roundRatios;
    for (int r = 0; r < g_rounds; ++r) {
        const double b = percentile(bare.turns[r].lateness, 0.99);
        if (b > 0)
            roundRatios.push_back(percentile(tessaloop.turns[r].lateness, 0.99) / b);
    }
    std::string rounds;
    for (double q : roundRatios) {
        char figure[32];
        std::snprintf(figure, sizeof figure, "%s%.2f", rounds.empty() ? "" : " ", q);
        rounds += figure;
    }

    std::printf("machine: %u cores, load average %s before, %s after\n", std::thread::hardware_concurrency(),
                loadBefore.c_str(), loadAfter.c_str());
    std::printf("full bus: %.0f frames/s offered; %d turns of %.0f s a side, taking turns\n", kBusRate, g_rounds,
                g_seconds);
    if (g_busProcessors.empty())
        std::printf("processors: %s, shared by the bus helper and this process\n", listOf(g_allProcessors).c_str());
    else
        std::printf("processors: the bus helper on %s, this process on %s\n", listOf(g_busProcessors).c_str(),
                    listOf(w32::testing::AllowedProcessorNumbers()).c_str());
    std::printf("bare receiver:  %7.2f us a frame (%.3f s processor for %ld frames, %.0f %% of a core); %ld "
                "received in all\n%s",
                bare.costUs(), bare.cpuSeconds(), bare.frames(), 100 * bare.cpuSeconds() / measured, bareReceived,
                describeTurns(bare).c_str());
    std::printf("Tessaloop:      %7.2f us a frame (%.3f s processor for %ld frames, %.0f %% of a core); "
                "last turn's received counter %s, trace file %ju bytes\n%s",
                tessaloop.costUs(), tessaloop.cpuSeconds(), tessaloop.frames(), 100 * tessaloop.cpuSeconds() / measured,
                shown.received.c_str(), shown.traceBytes, describeTurns(tessaloop).c_str());
    std::printf("bus copies dropped for slow nodes: %ld\n", dropped);
    std::printf("10 ms send, bare paced sender: %zu frames, lateness p50 %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                bareLateness.size(), percentile(bareLateness, 0.5), bareP99, percentile(bareLateness, 1.0));
    std::printf("10 ms send, Tessaloop page:    %zu frames, lateness p50 %.3f ms, p99 %.3f ms, worst %.3f ms\n",
                tessaloopLateness.size(), percentile(tessaloopLateness, 0.5), tessaloopP99,
                percentile(tessaloopLateness, 1.0));
    std::printf("ratio cost per frame, Tessaloop / bare receiver: %.2f (goal at most %.2f)\n", costRatio, kCostGoal);
    std::printf("ratio send p99 lateness, Tessaloop / bare sender: %.2f (goal at most %.1f); round by round %s, "
                "median %.2f\n",
                latenessRatio, kLatenessGoal, rounds.c_str(), percentile(roundRatios, 0.5));

    // Judged on the turn that waited longest for a processor.
    const bool holds = costRatio > 0 && costRatio <= kCostGoal && latenessRatio > 0 && latenessRatio <= kLatenessGoal;
    const Phase& worse = bare.starved().share.waitShare() >= tessaloop.starved().share.waitShare()
                             ? bare.starved()
                             : tessaloop.starved();
    g_verdict = w32::testing::JudgeGoal(holds, worse.share, kStarvedBound);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "--bus-peer") == 0)
        return runPeer(processorList(argc > 2 ? argv[2] : ""));
    g_allProcessors = w32::testing::AllowedProcessorNumbers();
    if (g_allProcessors.size() >= 3) {
        const size_t bus = std::max<size_t>(1, g_allProcessors.size() / 3);
        g_busProcessors.assign(g_allProcessors.begin(), g_allProcessors.begin() + static_cast<long>(bus));
        keepTo(std::vector<int>(g_allProcessors.begin() + static_cast<long>(bus), g_allProcessors.end()));
    }
    ::testing::InitGoogleTest(&argc, argv);
    // In the test suite the run shows that both sides work: one round of the
    // shortest turns.
    if (std::getenv("SUITE_BENCH_IN_SUITE")) {
        g_seconds = 1;
        g_rounds = 1;
    }
    if (argc > 1)
        g_seconds = std::max(1.0, std::atof(argv[1]));
    if (argc > 2)
        g_rounds = std::max(1, std::atoi(argv[2]));
    const int failed = RUN_ALL_TESTS();
    // In the test suite (SUITE_BENCH_IN_SUITE set) other tests share the
    // machine: a missed goal is printed and does not fail the suite.
    if (!failed && g_verdict != 0 && std::getenv("SUITE_BENCH_IN_SUITE")) {
        std::printf("run in the test suite, beside other tests: the miss is printed, not failed\n");
        return 0;
    }
    return failed ? failed : g_verdict;
}
