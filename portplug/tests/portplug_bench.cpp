// portplug_bench: for each plug-in, frames per second through write, echo
// and read, and reception from a bus node sending at 1,000 frames/s (a full
// 125 kbit/s bus) and at 21,000 frames/s (a full 1 Mbit/s bus), with the
// frames lost and how many of them the adapter's full receive queue dropped.
//
//   portplug_bench [--seconds N] [--frames N]
//
// Defaults are a short run (1 s of reception, 2,000 echoed frames); the full
// figure is --seconds 10.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <canadapters/control.hpp>

#include "host_support.hpp"

namespace {

using clk = std::chrono::steady_clock;

double seconds_since(clk::time_point t0) { return std::chrono::duration<double>(clk::now() - t0).count(); }

int up(const porthost::PortApi& api)
{
    int port = -1;
    if (api.open(0, &port) != 0 || api.bitrateSet(port, 125000) != 0 || api.busOn(port) != 0)
        return -1;
    return port;
}

void echo_rate(const porthost::PortApi& api, int port, int frames)
{
    api.echo(port, 1);
    unsigned char d[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int back = 0;
    auto t0 = clk::now();
    for (int i = 0; i < frames; ++i) {
        api.write(port, static_cast<unsigned>(i & 0x7FF), d, 8, 0);
        unsigned id;
        unsigned char in[8];
        int l, t;
        if (api.read(port, &id, in, &l, &t) == 0)
            ++back;
    }
    double s = seconds_since(t0);
    std::printf("  write+echo+read: %d frames in %.3f s: %.0f frames/s (%d echoed back)\n", frames, s, frames / s,
                back);
    api.echo(port, 0);
}

void reception(const porthost::PortApi& api, int port, double seconds, int rate)
{
    canbus::Node node;
    if (!node.connect(porthost::bus().port())) {
        std::printf("  no node\n");
        return;
    }
    const int total = static_cast<int>(seconds * rate);
    const int per_ms = rate / 1000;
    const std::uint64_t dropped_before = canadapters::dropped_frames();
    std::atomic<bool> sending{true};
    std::atomic<int> got{0};
    std::thread reader([&] {
        auto quiet = clk::now();
        while (sending || seconds_since(quiet) < 0.5) {
            unsigned id;
            unsigned char in[8];
            int l, t;
            if (api.read(port, &id, in, &l, &t) == 0) {
                ++got;
                quiet = clk::now();
            } else {
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        }
    });
    auto t0 = clk::now();
    // per_ms frames every millisecond, on a time line from the start.
    for (int i = 0; i < total; ++i) {
        if (i % per_ms == 0)
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(1000LL * (i / per_ms)));
        node.send(porthost::make_frame(static_cast<std::uint32_t>(i & 0x7FF), 0, 8));
    }
    const double sent_in = seconds_since(t0);
    sending = false;
    reader.join();
    std::printf("  reception at %d frames/s for %.0f s: %d sent in %.2f s, %d read, %d lost (%llu dropped by a full "
                "adapter queue)\n",
                rate, seconds, total, sent_in, got.load(), total - got.load(),
                static_cast<unsigned long long>(canadapters::dropped_frames() - dropped_before));
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 1;
    int frames = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--frames"))
            frames = std::atoi(argv[i + 1]);
    }
    porthost::bus();
    for (const char* target : {"PortPlug_Korvel", "PortPlug_PCAN", "PortPlug_IXXAT", "PortPlug_Brindle"}) {
        canadapters::reset();
        const porthost::PortApi* api = porthost::load_plugin(target);
        std::printf("%s\n", target);
        if (!api || api->libraryInit() != 0) {
            std::printf("  cannot load\n");
            return 1;
        }
        int port = up(*api);
        if (port < 0) {
            std::printf("  cannot go bus-on\n");
            return 1;
        }
        echo_rate(*api, port, frames);
        reception(*api, port, seconds, 1000);
        reception(*api, port, seconds, 21000);
        api->busOff(port);
        api->close(port);
    }
    canadapters::reset();
    return 0;
}
