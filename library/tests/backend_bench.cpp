// Benchmark: CAN frames through kvxwin on each back end against a gateway
// node of the simulated bus, both ways: the gateway channel ("SKORNET"), a
// KVX-USB channel (driver host and simulated interface in this process) and a
// KVX-PCI channel (driver host and simulated card). For each: frames offered
// at the rate of a full 1 Mbit/s bus (21,000 shortest frames/s) and flat out,
// to the channel and from it; frames per second, frames lost and the ratio to
// the gateway path. Every back end runs in a child process of its own (one
// driver per host). Asserts nothing.
//
//     kvxwin_backend_bench [frames]      (default 100000 a run)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <kmdf/host.h>

#include "canbus/bus.h"
#include "kvxwin.h"
#include "pcicard/card.h"
#include "support.hpp"
#include "usbif/interface.h"

extern "C" NTSTATUS KvxUsbHostLoad(void);
extern "C" NTSTATUS KvxPciHostLoad(ULONG check_transmission);

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double kBusRate = 21000;  // shortest frames a second on a full 1 Mbit/s bus

struct Run {
    double fps = 0;  // frames received per second of the run
    long lost = 0;
};

// To the channel paced and flat out, from the channel paced and flat out.
struct Figures {
    Run runs[4];
};

// Reads channel h until n frames came or nothing came for a second after the
// sender finished; frames must carry the identifiers 0, 1, 2, ... (mod 2048).
struct Counter {
    std::atomic<long> received{0};
    std::atomic<bool> sender_done{false};
    void run(int h, long n)
    {
        auto last = clock_type::now();
        while (received < n) {
            if (KVX_WaitForEvent(h, 50, KVX_WAIT_RECEIVE) < 0)
                break;
            bool progress = false;
            while (KVX_MSG *m = KVX_Handle(h)) {
                if (m->type == KVX_MT_REMOVED)
                    return;
                if (m->type == KVX_MT_STD_DATA) {
                    ++received;
                    progress = true;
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
// busy answers of the channel are retried.
void send_frames(int h, long n, double rate)
{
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
            if (rc != KVX_ERR_NO_INTERFACE_PRESENT && rc != KVX_ERR_CAN_NO_TRANSMIT_BUF && rc != -32 && rc != -33 &&
                rc != -40) {
                std::fprintf(stderr, "send failed: %d\n", rc);
                return;
            }
            std::this_thread::yield();
        }
    }
}

Run one_way(int from, int to, long n, double rate)
{
    while (KVX_Handle(to)) {
    }
    Counter c;
    std::thread reader([&] { c.run(to, n); });
    auto t0 = clock_type::now();
    send_frames(from, n, rate);
    c.sender_done = true;
    reader.join();
    double secs = std::chrono::duration<double>(clock_type::now() - t0).count();
    Run r;
    r.lost = n - c.received.load();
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

bool measure(const std::string &kind, long n, Figures &out)
{
    kvxtest::isolate("kvx_backend_bench");
    canbus::Bus bus;
    if (!bus.start(0))
        return false;
    const std::string net = "InterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + std::to_string(bus.port()) + "\n";
    std::unique_ptr<usbif::Interface> itf;
    std::unique_ptr<pcicard::Card> card;
    WDFDEVICE device = nullptr;
    std::string dev;
    if (kind == "gateway") {
        dev = net;
    } else if (kind == "usb") {
        if (!NT_SUCCESS(KvxUsbHostLoad()))
            return false;
        itf = std::make_unique<usbif::Interface>();
        if (!itf->attach(bus.port()) || !NT_SUCCESS(KmdfHostAddUsbDevice(itf->backend(), &device)))
            return false;
        dev = "InterfaceType=KVX-USB\nSerialNumber=12345\n";
    } else {
        if (!NT_SUCCESS(KvxPciHostLoad(1)))
            return false;
        pcicard::Options o;
        o.bus_number = 2;
        o.slot = 13;
        o.controllers[0].fitted = true;
        o.log_accesses = false;
        card = std::make_unique<pcicard::Card>(o);
        if (!card->attach(bus.port()) || !NT_SUCCESS(KmdfHostAddPciDevice(card->backend(), &device)))
            return false;
        dev = "InterfaceType=KVX-PCI\nBusNr=2\nSlotNr=13\nChannelNr=0\n";
    }
    kvxtest::write_ini("[dev]\n" + dev + "[peer]\n" + net);
    int h = open("dev"), peer = open("peer");
    if (h < 0 || peer < 0) {
        std::fprintf(stderr, "%s: open failed: %d %d\n", kind.c_str(), h, peer);
        return false;
    }
    if (kind != "gateway") {
        KVX_CANInit(h, 0);
        if (kind == "pci")
            KVX_Control(h, 5);  // received frames on
    }
    out.runs[0] = one_way(peer, h, n, kBusRate);
    out.runs[1] = one_way(peer, h, n, 0);
    out.runs[2] = one_way(h, peer, n, kBusRate);
    out.runs[3] = one_way(h, peer, n, 0);
    KVX_CloseChannel(h);
    KVX_CloseChannel(peer);
    if (device)
        KmdfHostRemoveDevice(device);
    itf.reset();
    card.reset();
    if (kind != "gateway")
        KmdfHostUnloadDriver();
    bus.stop();
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    const long n = argc > 1 ? std::atol(argv[1]) : 100000;
    const char *kinds[] = {"gateway", "usb", "pci"};
    const char *names[] = {"SKORNET (gateway)", "KVX-USB", "KVX-PCI"};
    Figures figures[3];
    bool ok[3] = {};
    for (int k = 0; k < 3; ++k) {
        int fds[2];
        if (pipe(fds) != 0)
            return 1;
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            Figures f;
            bool good = measure(kinds[k], n, f);
            if (good && write(fds[1], &f, sizeof f) != sizeof f)
                good = false;
            _exit(good ? 0 : 1);
        }
        close(fds[1]);
        ok[k] = read(fds[0], &figures[k], sizeof figures[k]) == sizeof figures[k];
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        ok[k] = ok[k] && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    cpu_set_t cpus;
    int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available: %d; %ld shortest frames a run; paced = %.0f frames/s offered\n", cores, n, kBusRate);
    std::printf("%-18s %-22s %12s %8s %10s\n", "back end", "run", "frames/s", "lost", "x gateway");
    const char *runs[] = {"to channel, paced", "to channel, flat out", "from channel, paced", "from channel, flat out"};
    for (int k = 0; k < 3; ++k) {
        if (!ok[k]) {
            std::printf("%-18s failed to run\n", names[k]);
            continue;
        }
        const Run *r = figures[k].runs;
        const Run *g = figures[0].runs;
        for (int i = 0; i < 4; ++i)
            std::printf("%-18s %-22s %12.0f %8ld %10.2f\n", names[k], runs[i], r[i].fps, r[i].lost,
                        ok[0] && g[i].fps > 0 ? r[i].fps / g[i].fps : 0.0);
    }
    return 0;
}
