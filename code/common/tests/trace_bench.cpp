// Trace lines written per second by the text trace writer.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <boost/make_shared.hpp>

#include "channel/Channel.h"
#include "trace/TraceListener.h"

int main()
{
    namespace fs = std::filesystem;
    fs::path file = fs::temp_directory_path() / ("tarnix_trace_bench_" + std::to_string(::getpid()) + ".trace");
    auto channel = boost::make_shared<tarnix::channel::Channel>();
    KVX_MSG m{};
    m.type = KVX_MT_STD_DATA;
    KVX_CAN_MSG f{0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::memcpy(m.payload, &f, sizeof f);
    const int lines = 200000;
    auto start = std::chrono::steady_clock::now();
    {
        tarnix::listeners::TraceListener w(channel, false);
        w.initialize(file.string(), true, tarnix::time::GlobalStartupTime);
        for (int i = 0; i < lines; ++i) {
            m.ts_sec = static_cast<unsigned>(i / 1000);
            m.ts_nsec = static_cast<unsigned>(i % 1000) * 1000000u;
            w.messageReceived(&m);
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("trace lines written per second: %.0f\n", lines / s);
    fs::remove(file);
    return 0;
}
