// Benchmark: frames from one kvxwin channel to another through the simulated
// bus (two gateway channels on 127.0.0.1), one way, as fast as they go.
// Prints frames per second and loss; asserts nothing.
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <canbus/bus.h>
#include "kvxwin.h"
#include "support.hpp"

// The calling thread sends on tx while a second thread drains rx. They share only the three
// atomics, and the reader is joined before the totals are printed.
int main(int argc, char **argv)
{
    const long frames = argc > 1 ? std::atol(argv[1]) : 300000;
    kvxtest::isolate("kvx_bench");
    canbus::Bus bus;
    if (!bus.start(0)) {
        std::fprintf(stderr, "cannot start the bus\n");
        return 1;
    }
    const std::string port = std::to_string(bus.port());
    kvxtest::write_ini("[tx]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port +
                       "\n[rx]\nInterfaceType=SKORNET\nIpAddress=127.0.0.1\nIpPort=" + port + "\n");
    // KVX_InitLibrary runs again before the second open, the same order the gateway tests keep.
    KVX_InitLibrary(static_cast<int>(getpid()));
    const int tx = KVX_OpenChannel("tx");
    KVX_InitLibrary(static_cast<int>(getpid()));
    const int rx = KVX_OpenChannel("rx");
    if (tx < 0 || rx < 0) {
        std::fprintf(stderr, "open failed: %d %d\n", tx, rx);
        return 1;
    }

    std::atomic<long> received{0}, out_of_order{0};
    std::atomic<bool> done{false};
    std::thread reader([&] {
        long expected = 0;
        auto last_progress = std::chrono::steady_clock::now();
        // The loop ends when all frames are in, when the wait fails, or when the sender is done
        // and nothing has come for two seconds. Without the last case a lost frame would keep the
        // reader here forever.
        while (received < frames) {
            // The 100 ms limit lets the thread look at done again even when no frame comes.
            int w = KVX_WaitForEvent(rx, 100, KVX_WAIT_RECEIVE);
            if (w < 0)
                break;
            bool progress = false;
            while (KVX_MSG *m = KVX_Handle(rx)) {
                if (m->type != KVX_MT_STD_DATA)
                    continue;
                KVX_CAN_MSG f;
                std::memcpy(&f, m->payload, sizeof f);
                // Identifiers carry the low 11 bits of the frame number, so after 0x7FF the
                // expected value 0x800 is masked to 0. A gap counts once whatever its size:
                // expecting 5 and getting 7 adds one, and 8 is expected next.
                if (f.id != static_cast<unsigned>(expected & 0x7FF))
                    ++out_of_order; // a frame before it was lost, or came late
                expected = f.id + 1;
                ++received;
                progress = true;
            }
            auto now = std::chrono::steady_clock::now();
            if (progress)
                last_progress = now;
            else if (done && now - last_progress > std::chrono::seconds(2))
                break;
        }
    });

    long retries = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < frames; ++i) {
        KVX_CAN_MSG f{};
        f.id = static_cast<unsigned>(i & 0x7FF);
        f.length = 0; // the shortest frame
        int rc;
        // Both codes mean try again with the same frame; another error leaves this loop and ends
        // the sending below.
        while ((rc = KVX_SendMsg(tx, 0, &f)) == KVX_ERR_NO_INTERFACE_PRESENT || rc == KVX_ERR_CAN_NO_TRANSMIT_BUF) {
            ++retries; // the send buffer is full: the bus has not taken the text yet
            sched_yield();
        }
        if (rc != 0) {
            std::fprintf(stderr, "send failed: %d\n", rc);
            break;
        }
    }
    auto t_sent = std::chrono::steady_clock::now();
    // Set after the last send, since the reader may give up on silence from here on.
    done = true;
    reader.join();
    // Taken after the join, so when frames are lost the total time includes the reader's two
    // seconds of silence.
    auto t_end = std::chrono::steady_clock::now();

    double secs = std::chrono::duration<double>(t_end - t0).count();
    double send_secs = std::chrono::duration<double>(t_sent - t0).count();
    cpu_set_t cpus;
    // Counts the processors this thread may run on, not those of the machine; 0 means the query
    // failed.
    int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("cores available: %d\n", cores);
    std::printf("frames sent: %ld in %.3f s (%.0f frames/s offered)\n", frames, send_secs, frames / send_secs);
    std::printf("frames received: %ld in %.3f s: %.0f frames/s one way\n", received.load(), secs,
                received.load() / secs);
    std::printf("lost: %ld, out of order: %ld, send retries (full send buffer): %ld\n", frames - received.load(),
                out_of_order.load(), retries);
    canbus::BusStats st = bus.stats();
    std::printf("bus: %llu frames taken, %llu copies queued, %llu copies dropped (receiver behind)\n",
                static_cast<unsigned long long>(st.frames), static_cast<unsigned long long>(st.deliveries),
                static_cast<unsigned long long>(st.dropped));
    KVX_CloseChannel(tx);
    KVX_CloseChannel(rx);
    bus.stop();
    return 0;
}
