// Reading a symbol file of 5,000 blocks of 8 signals each: time per import
// and the process's peak memory (goal: under 2 s).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <w32/testing.h>

#include "suite/signals/editor/SYMImporter.h"

int main()
{
    w32::testing::TempDir dir("symbench");
    const std::string path = dir.file("big.sym");
    {
        // The inner scope closes the stream, so the file is fully written before the first import
        // starts.
        std::ofstream out(path);
        out << "FormatVersion=5.0\n{SEND}\n";
        // Identifiers run from 100h to 1487h (256 + 4999 = 5255), so no two blocks share one.
        for (int b = 0; b < 5000; ++b) {
            out << "[Message" << b << "]\nID=" << std::hex << (0x100 + b) << std::dec << "h\n"
                << "Picture=AAAAAAAABBBBBBBBCCCCCCCCDDDDDDDDEEEEEEEEFFFFFFFFGGGGGGGGHHHHHHHH\nTimeout=100\n";
            // One signal for each letter of the picture, where a letter fills eight places.
            for (char c = 'A'; c <= 'H'; ++c)
                out << c << "=\"Signal " << c << b << "\" unsigned /u:km/h /f:0,5 /o:-40 /min:0 /max:200\n";
        }
    }
    std::vector<double> seconds;
    size_t messages = 0;
    for (int run = 0; run < 5; ++run) {
        // A fresh importer per run, so no run profits from the one before; writing the file is not
        // timed.
        const auto start = std::chrono::steady_clock::now();
        SYMImporter importer(path);
        const bool ok = importer.initialize();
        messages = importer.getMsgList().size();
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!ok || messages != 5000) {
            std::printf("import failed: %zu messages\n%s", messages, importer.getError().c_str());
            return 1;
        }
    }
    // Ascending order puts the best time first, the worst last and the median of the five at index
    // 2.
    std::sort(seconds.begin(), seconds.end());
    rusage usage{};
    // Linux gives ru_maxrss in KiB, hence the division by 1024; the peak covers the whole process.
    getrusage(RUSAGE_SELF, &usage);
    std::printf("SYM import, 5000 blocks of 8 signals (%zu messages): median %.3f s, best %.3f s, worst %.3f s; "
                "peak memory %ld MiB (goal: under 2 s)\n",
                messages, seconds[seconds.size() / 2], seconds.front(), seconds.back(), usage.ru_maxrss / 1024);
    return 0;
}
