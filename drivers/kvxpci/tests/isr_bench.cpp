// Frames from the simulated card's receive FIFO through the interrupt
// service routine and the ring to the client's reads: records per second,
// paced (the FIFO never overflows) and saturated (frames injected as fast as
// they come, overruns and ring losses counted).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "host.h"
#include "pci_client.hpp"
#include "pcicard/card.h"
#include "support.hpp"

namespace {

// Main brings up the host with one card, prepares channel 0 and calls run twice on the same
// client, paced first and then saturated. In run the calling thread injects frames while a second
// thread reads records and sorts them into the counts. The counts need no lock, because they are
// returned only after the reader has been joined.
struct Counts {
    long frames = 0, overruns = 0, losses = 0;
};

Counts run(pcicard::Card &card, pcitest::Client &c, int n, bool paced, double &seconds)
{
    std::atomic<bool> done{false};
    Counts counts;
    std::thread reader([&] {
        for (;;) {
            auto r = c.read(0);
            if (r.ok) {
                // An overrun record with payload 1, 0x80 counts as a controller overrun and one
                // with other values as a ring loss; further record types are dropped uncounted.
                if (r.rec.type == KVX_MT_STD_DATA)
                    counts.frames++;
                else if (r.rec.type == KVX_MT_OVERRUN)
                    (r.rec.payload[0] == 1 && r.rec.payload[1] == 0x80 ? counts.overruns : counts.losses)++;
                continue;
            }
            // The flag is looked at only after a read has failed, so records still queued when it
            // is set are drained first.
            if (done)
                break;
            std::this_thread::yield();
        }
    });
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
        // This thread is the only one injecting, so waiting for fewer than four frames keeps the
        // FIFO at four or less.
        if (paced)
            while (card.fifo_frames(0) >= 4)
                std::this_thread::yield();
        // The mask keeps the identifier within 11 bits: frame 2047 has 0x7FF and frame 2048 starts
        // again at 0.
        card.inject_frame(
            0, canbus::Frame{static_cast<std::uint32_t>(i & 0x7FF), false, false, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
    }
    while (card.fifo_frames(0) > 0)
        std::this_thread::yield();
    // An empty FIFO does not mean the client has read everything, so the last records get time to
    // arrive. The pause is part of the measured seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    reader.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return counts;
}

} // namespace

int main()
{
    kvxtest::isolate("kvxpci_bench");
    if (!NT_SUCCESS(KvxPciHostLoad(0)))
        return 1;
    pcicard::Options o;
    o.bus_number = 2;
    o.slot = 13;
    o.controllers[0].fitted = true;
    o.log_accesses = false;
    pcicard::Card card(o);
    WDFDEVICE device;
    if (!NT_SUCCESS(KmdfHostAddPciDevice(card.backend(), &device)))
        return 1;
    pcitest::Client c(0);
    // The order matters: attach, initialise, then control. The first non-zero result ends the
    // chain and the program.
    if (c.open(0, 2, 13) != 0 || c.run(0, pcitest::init_request()) != 0 ||
        c.run(0, pcitest::record(KVX_REQ_CONTROL, 2, {5})) != 0)
        return 1;
    const int n = 20000;
    for (bool paced : {true, false}) {
        double s = 0;
        Counts k = run(card, c, n, paced, s);
        std::printf("%s: %d frames injected, %ld read, %ld controller overruns, %ld ring loss reports, "
                    "%.3f s, %.0f frames/s\n",
                    paced ? "paced" : "saturated", n, k.frames, k.overruns, k.losses, s, k.frames / s);
    }
    c.close();
    KmdfHostRemoveDevice(device);
    KmdfHostUnloadDriver();
    return 0;
}
