// Benchmark: CAN frames through kvxwin on each back end against a gateway
// node of the simulated bus, both ways: the gateway channel ("SKORNET"), a
// KVX-USB channel (the host program kvxusb with its simulated interface) and a
// KVX-PCI channel (the host program kvxpci with its simulated card). For each:
// frames offered at the rate of a full 1 Mbit/s bus and flat out, to the
// channel and from it; frames per second, frames lost and reported lost,
// frames out of order, sends refused (and retried), and the ratio to the
// gateway path.
//
// The frames are standard data frames without data bytes, identifiers 0, 1,
// 2, ... (mod 2048). On the wire such a frame is 47 bits from start of frame
// to the end of the interframe space, plus its stuff bits: the seven dominant
// bits from the remote bit to the length code always force one, so a full
// 1 Mbit/s bus carries at most 1,000,000 / 48 = 20,833 of them a second
// (20,421 for the identifiers 0 to 2047 in turn, 49.0 bits on average). The
// paced runs offer the larger figure.
//
// Goal: every channel carries a full bus each way: in both paced runs every
// frame arrives, in order, at 98 % of the bus rate or more. The goal's
// outcome is printed; at the CI size (21,000 frames a run, what ctest runs)
// a run fails when any channel misses it or delivers a frame out of order.
// A channel whose paced runs waited for a processor (this process's threads
// and its driver host's) beyond a tenth of their time is not judged on
// its rate: the figure then tells of the machine's other work. Below that,
// the rate asked of it is the goal's less the share of the time it waited.
//
//     kvxwin_backend_bench [frames [kvxusb kvxpci [back ends]]]
//         frames: 100000 a run (21000 at the CI size); back ends: any of
//         gateway,usb,pci (all)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <w32/bench.h>

#include <canbus/bus.h>
#include "kvxwin.h"
#include "support.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr long kCiFrames = 21000; // a run at the CI size
constexpr double kGoalShare = 0.98; // of the bus rate, in the paced runs

// Bits of a standard data frame without data bytes with identifier id on the
// wire: start of frame to the end of the interframe space, stuff bits included.
int frame_bits(unsigned id)
{
    int bits[34], n = 0;
    auto put = [&](unsigned value, int width) {
        for (int i = width - 1; i >= 0; --i)
            bits[n++] = (value >> i) & 1;
    };
    put(0, 1); // start of frame
    put(id & 0x7FF, 11);
    put(0, 3); // remote bit, identifier extension, reserved bit
    put(0, 4); // length code
    unsigned crc = 0; // CRC-15, polynomial 0x4599
    for (int i = 0; i < n; ++i) {
        unsigned next = bits[i] ^ ((crc >> 14) & 1);
        crc = (crc << 1) & 0x7FFF;
        if (next)
            crc ^= 0x4599;
    }
    put(crc, 15);
    int stuff = 0, run = 0, last = -1;
    for (int i = 0; i < n; ++i) {
        run = bits[i] == last ? run + 1 : 1;
        last = bits[i];
        if (run == 5) { // the stuff bit is the opposite level and starts the next run
            ++stuff;
            last = !last;
            run = 1;
        }
    }
    return n + stuff + 1 + 2 + 7 + 3; // CRC delimiter, acknowledge slot and delimiter, end of frame, interframe space
}

struct Run {
    double fps = 0; // frames received per second of the run
    long lost = 0;
    long reported = 0; // frames the channel reported lost (overrun records)
    long overruns = 0; // overrun records, with a count or without (a controller's FIFO)
    long disorder = 0; // frames not following the one before (no loss announced between)
    long refused = 0; // sends the channel refused (busy answers, each retried)
};

// To the channel paced and flat out, from the channel paced and flat out.
struct Figures {
    Run runs[4];
    double round_trip_us = 0; // one request to the channel's back end and its answer
    // The larger share of a paced run's time that the threads of this
    // process and of the driver host waited for a processor, and its figures.
    double waitShare = 0;
    std::string share;
};

// A paced run whose threads waited for a processor beyond this share of its
// time measured the machine's other work, not the channel: its rate is
// printed and not judged.
constexpr double kStarvedBound = 0.10;

// Reads channel h until n frames came or nothing came for a second after the
// sender finished; frames carry the identifiers 0, 1, 2, ... (mod 2048), and
// one that does not follow the frame before it counts as out of order unless
// a loss was announced between them.
struct Counter {
    std::atomic<long> received{0}, reported{0}, overruns{0}, disorder{0};
    std::atomic<bool> sender_done{false};
    void run(int h, long n)
    {
        auto last = clock_type::now();
        unsigned expected = 0;
        bool gap = false;
        while (received < n) {
            if (KVX_WaitForEvent(h, 50, KVX_WAIT_RECEIVE) < 0)
                break;
            bool progress = false;
            while (KVX_MSG *m = KVX_Handle(h)) {
                if (m->type == KVX_MT_REMOVED)
                    return;
                if (m->type == KVX_MT_STD_DATA) {
                    KVX_CAN_MSG f;
                    std::memcpy(&f, m->payload, sizeof f);
                    if (f.id != expected && !gap)
                        ++disorder;
                    expected = (f.id + 1) & 0x7FF;
                    gap = false;
                    ++received;
                    progress = true;
                } else if (m->type == KVX_MT_OVERRUN) {
                    reported += m->payload[1] & 0x7F;
                    ++overruns;
                    gap = true;
                }
            }
            auto now = clock_type::now();
            if (progress)
                last = now;
            else if (sender_done && now - last > std::chrono::seconds(1))
                break;
        }
    }
};

// Sends n shortest frames on h, at `rate` frames a second (0: flat out);
// busy answers of the channel are counted and retried.
long send_frames(int h, long n, double rate)
{
    long refused = 0;
    auto t0 = clock_type::now();
    for (long i = 0; i < n; ++i) {
        if (rate > 0 && i % 64 == 0) {
            auto due = t0 + std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(i / rate));
            std::this_thread::sleep_until(due);
        }
        KVX_CAN_MSG f{};
        f.id = static_cast<unsigned>(i & 0x7FF);
        int rc;
        while ((rc = KVX_SendMsg(h, 0, &f)) != 0) {
            if (rc != KVX_ERR_NO_INTERFACE_PRESENT && rc != KVX_ERR_CAN_NO_TRANSMIT_BUF && rc != -31 && rc != -32 &&
                rc != -33 && rc != -40) {
                std::fprintf(stderr, "send failed: %d\n", rc);
                return refused;
            }
            ++refused;
            std::this_thread::yield();
        }
    }
    return refused;
}

Run one_way(int from, int to, long n, double rate)
{
    while (KVX_Handle(to)) { }
    Counter c;
    std::thread reader([&] { c.run(to, n); });
    auto t0 = clock_type::now();
    long refused = send_frames(from, n, rate);
    c.sender_done = true;
    reader.join();
    double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
    Run r;
    r.lost = n - c.received.load();
    r.reported = c.reported.load();
    r.overruns = c.overruns.load();
    r.disorder = c.disorder.load();
    r.refused = refused;
    // The reader's last second of waiting for stragglers is not part of the run.
    if (r.lost > 0 && secs > 1.0)
        secs -= 1.0;
    r.fps = c.received.load() / secs;
    return r;
}

int open(const char *section)
{
    KVX_InitLibrary(static_cast<int>(getpid()));
    return KVX_OpenChannel(section);
}

// A driver host program, running until destroyed.
class Host {
public:
    Host(const std::string &program, std::vector<std::string> args)
    {
        int out = -1;
        pid_ = kvxtest::spawn_with_output(program, std::move(args), &out);
        char line[16] = {};
        ready_ = pid_ > 0 && read(out, line, sizeof line - 1) > 0 && std::string(line) == "ready\n";
        if (out >= 0)
            close(out);
    }
    ~Host()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

bool measure(int kind, long n, double rate, const std::string &usb_host, const std::string &pci_host, Figures &out)
{
    canbus::Bus bus;
    if (!bus.start(0))
        return false;
    const std::string port = std::to_string(bus.port());
    const std::string net = "InterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port + "\n";
    std::unique_ptr<Host> host;
    std::string dev = net;
    if (kind == 1) {
        host = std::make_unique<Host>(usb_host, std::vector<std::string>{"--bus-port", port, "--serial", "0012345"});
        dev = "InterfaceType=KVX-USB\nSerialNumber=12345\n";
    } else if (kind == 2) {
        host = std::make_unique<Host>(pci_host, std::vector<std::string>{"--bus-port", port, "--card", "2:13:0:1"});
        dev = "InterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=0\n";
    }
    if (host && !host->ready()) {
        std::fprintf(stderr, "the driver host did not start\n");
        return false;
    }
    kvxtest::write_ini("[dev]\n" + dev + "[peer]\n" + net);
    int h = open("dev"), peer = open("peer");
    if (h < 0 || peer < 0) {
        std::fprintf(stderr, "open failed: %d %d\n", h, peer);
        return false;
    }
    if (kind != 0) {
        // 1 Mbit/s: the channel's default timing is 500 kbit/s, which carries
        // half the frames of a full 1 Mbit/s bus.
        if (KVX_INIT_PARAMS *p = KVX_GetInitParamsPtr(h)) {
            p->btr0 = 0x00;
            p->btr1 = 0x14;
        }
        KVX_CANInit(h, 0);
        if (kind == 2)
            KVX_Control(h, 5); // received frames on
    }
    {
        constexpr int calls = 5000;
        auto t0 = clock_type::now();
        for (int i = 0; i < calls; ++i)
            KVX_GetMSGQueueCnt(h);
        out.round_trip_us = std::chrono::duration<double, std::micro>(clock_type::now() - t0).count() / calls;
    }
    // The paced runs, which the goal judges, are measured for the processor
    // they had: this process's threads and the driver host's.
    std::vector<int> helpers;
    if (host)
        helpers.push_back(host->pid());
    w32::testing::ProcessorShare paced(helpers);
    out.runs[0] = one_way(peer, h, n, rate);
    paced.stop();
    out.runs[1] = one_way(peer, h, n, 0);
    w32::testing::ProcessorShare pacedBack(helpers);
    out.runs[2] = one_way(h, peer, n, rate);
    pacedBack.stop();
    out.runs[3] = one_way(h, peer, n, 0);
    out.waitShare = std::max(paced.waitShare(), pacedBack.waitShare());
    out.share = (paced.waitShare() >= pacedBack.waitShare() ? paced : pacedBack).describe();
    KVX_CloseChannel(h);
    KVX_CloseChannel(peer);
    host.reset();
    bus.stop();
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    std::string self = argv[0], dir = self.substr(0, self.rfind('/') + 1);
    const std::string usb_host = argc > 2 ? argv[2] : dir + "kvxusb";
    const std::string pci_host = argc > 3 ? argv[3] : dir + "kvxpci";
    const std::string wanted = argc > 4 ? argv[4] : "gateway,usb,pci";
    kvxtest::isolate("kvx_backend_bench");

    int shortest = 1000, all_bits = 0;
    for (unsigned id = 0; id < 2048; ++id) {
        int b = frame_bits(id);
        shortest = std::min(shortest, b);
        all_bits += b;
    }
    const double bus_rate = 1e6 / shortest, sequence_rate = 2048 * 1e6 / all_bits;

    const char *names[] = {"SKORNET (gateway)", "KVX-USB", "KVX-PCI"};
    const char *keys[] = {"gateway", "usb", "pci"};
    Figures figures[3];
    bool run[3] = {}, ok[3] = {};
    for (int k = 0; k < 3; ++k) {
        run[k] = ("," + wanted + ",").find(std::string(",") + keys[k] + ",") != std::string::npos;
        if (run[k])
            ok[k] = measure(k, n, bus_rate, usb_host, pci_host, figures[k]);
    }
    cpu_set_t cpus;
    int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    double load = 0;
    getloadavg(&load, 1);
    std::printf("cores available: %d, load %.1f; %ld shortest frames a run; a full 1 Mbit/s bus: %.0f frames/s "
                "(%d bits each; %.0f for the identifiers in turn), offered paced\n",
                cores, load, n, bus_rate, shortest, sequence_rate);
    std::printf("%-18s %-22s %10s %7s %8s %8s %8s %8s %9s\n", "back end", "run", "frames/s", "lost", "reported",
                "overruns", "disorder", "refused", "x gateway");
    const char *runs[] = {"to channel, paced", "to channel, flat out", "from channel, paced", "from channel, flat out"};
    bool met = true, failed = false, sound = true;
    std::string judgedMet, judgedMissed, notJudged; // channel names, comma separated
    auto add = [](std::string &list, const char *name) { list += (list.empty() ? "" : ", ") + std::string(name); };
    for (int k = 0; k < 3; ++k) {
        if (!run[k])
            continue;
        if (!ok[k]) {
            std::printf("%-18s failed to run\n", names[k]);
            failed = true;
            continue;
        }
        std::printf("%-18s %-22s %7.1f us\n", names[k], "request round trip", figures[k].round_trip_us);
        const Run *r = figures[k].runs;
        const Run *g = figures[0].runs;
        for (int i = 0; i < 4; ++i)
            std::printf("%-18s %-22s %10.0f %7ld %8ld %8ld %8ld %8ld %9.2f\n", names[k], runs[i], r[i].fps, r[i].lost,
                        r[i].reported, r[i].overruns, r[i].disorder, r[i].refused,
                        ok[0] && g[i].fps > 0 ? r[i].fps / g[i].fps : 0.0);
        // The rate a paced run must reach: the goal's, less the share of the
        // run its threads waited for a processor that others held (a run
        // that waited 9 % of its time cannot offer its frames on time for
        // that 9 %); on an idle machine the goal's own.
        const double wanted = (kGoalShare - figures[k].waitShare) * bus_rate;
        bool carried = true;
        for (int i : {0, 2})
            carried = carried && r[i].lost == 0 && r[i].disorder == 0 && r[i].fps >= wanted;
        // Every run: what arrives is in order. (Losses are printed beside the
        // overrun counts reported; a count that saturates can report fewer.)
        for (int i = 0; i < 4; ++i)
            sound = sound && r[i].disorder == 0;
        const bool starved = figures[k].waitShare > kStarvedBound;
        std::printf("%-18s goal (a full bus each way: paced runs complete, in order, >= %.0f frames/s): %s\n", names[k],
                    wanted,
                    carried   ? "met"
                    : starved ? "missed, not judged (the processor was busy)"
                              : "MISSED");
        std::printf("%-18s %-22s %s\n", names[k], "paced runs", figures[k].share.c_str());
        met = met && (carried || starved);
        add(carried ? judgedMet : starved ? notJudged : judgedMissed, names[k]);
    }
    const bool ci_size = n == kCiFrames;
    // The summary names the channels it judged: one that was not judged (the
    // processor was busy) is neither met nor missed.
    std::string summary;
    if (!judgedMissed.empty())
        summary = "goal missed by " + judgedMissed + (judgedMet.empty() ? "" : "; met by " + judgedMet);
    else if (!judgedMet.empty())
        summary = "goal met by " + judgedMet;
    else
        summary = "goal not judged";
    if (!notJudged.empty())
        summary += "; not judged (the processor was busy): " + notJudged;
    std::printf("%s%s\n", summary.c_str(),
                ci_size ? " (CI size: the judged channels decide the exit status)"
                        : " (not the CI size: printed only)");
    if (!sound)
        std::printf("a frame arrived out of order\n");
    return failed || (ci_size && (!met || !sound)) ? 1 : 0;
}
