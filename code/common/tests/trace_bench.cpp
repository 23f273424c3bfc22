// Trace lines written per second by the text trace writer, and parsed per
// second by the trace replay source reading the same file back.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <boost/make_shared.hpp>

#include "channel/Channel.h"
#include "replay/TraceCanRecordProvider.h"
#include "trace/TraceListener.h"

// Measures trace writing first, then parsing of the file just written, and prints both rates. The
// reading half depends on the writer having been destroyed, and the temporary file is removed on
// both exits.
int main()
{
    namespace fs = std::filesystem;
    // The process id keeps simultaneous runs from sharing a file.
    fs::path file = fs::temp_directory_path() / ("tarnix_trace_bench_" + std::to_string(::getpid()) + ".trace");
    auto channel = boost::make_shared<tarnix::channel::Channel>();
    KVX_MSG m{};
    m.type = KVX_MT_STD_DATA;
    KVX_CAN_MSG f{0x123, 8, {1, 2, 3, 4, 5, 6, 7, 8}};
    std::memcpy(m.payload, &f, sizeof f);
    const int lines = 200000;
    auto start = std::chrono::steady_clock::now();
    {
        // The inner scope destroys the writer before the clock is read, so closing the trace
        // counts towards the writing time.
        tarnix::listeners::TraceListener w(channel, false);
        w.initialize(file.string(), true, tarnix::time::GlobalStartupTime);
        for (int i = 0; i < lines; ++i) {
            // Messages are one millisecond apart: i = 1234 gives 1 s and 234000000 ns.
            m.ts_sec = static_cast<unsigned>(i / 1000);
            m.ts_nsec = static_cast<unsigned>(i % 1000) * 1000000u;
            w.messageReceived(&m);
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("trace lines written per second: %.0f\n", lines / s);

    tarnix::utils::TraceCanRecordProvider reader(true, true);
    start = std::chrono::steady_clock::now();
    if (reader.initRecordProvider(file.string()) != 0) {
        std::printf("trace file not readable\n");
        fs::remove(file);
        return 1;
    }
    long frames = 0;
    tarnix::utils::CanRecord r;
    // Stops at the end record or at the first non-zero result; other record types are read but not
    // counted.
    while (reader.getNextRecord(r) == 0 && r.getType() != tarnix::utils::CanRecord::END)
        frames += r.getType() == tarnix::utils::CanRecord::FRAME;
    s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The rate divides by frames actually read, so a count below 200000 shows that reading ended
    // early.
    std::printf("trace lines parsed per second: %.0f (%ld frames)\n", frames / s, frames);
    fs::remove(file);
    return 0;
}
