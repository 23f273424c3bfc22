// What the console's runs against simulated hosts share: the program run in
// a folder of its own with the settings of the simulated hosts in its
// environment, disk data written and compared with qemu-img.
#pragma once

#include "dux/console/tests/RunProgram.h"

#include "httpfake/server.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace console_test {

// The bound of the program's wait for a VM made on a simulated Proxmox node
// (DUX_PROXMOX_CREATE_WAIT_S), which has it at once: the program looks at the
// node after a tenth of it.
constexpr int kCreateWaitSeconds = 10;

inline int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline bool HaveQemu()
{
    return !w32::testing::findProgram("qemu-img").empty() && !w32::testing::findProgram("qemu-io").empty();
}

// Bytes of a disk of n MiB: a pattern per 64 KiB block with a seed of its
// own, every fourth block left zero.
inline std::string DiskBytes(size_t mib, int seed)
{
    std::string data(mib << 20, '\0');
    for (size_t block = 0; block < data.size() / 65536; ++block) {
        if (block % 4 == 3)
            continue;
        for (size_t i = 0; i < 65536; i += 512)
            data[block * 65536 + i] = char(seed * 31 + block + i / 512 + 1);
    }
    return data;
}

// "key=value" items of the command line.
inline std::vector<std::string> Convert(std::vector<std::string> items)
{
    items.insert(items.begin(), "convert");
    return items;
}

// What the console prints for one copy of sectors in chunks of chunk
// sectors that succeeds: the phrase, each new percentage, the result line.
inline std::string CopyOutput(uint64_t sectors, uint64_t chunk)
{
    std::string text = "Converting...\n";
    uint64_t last = 0;
    for (uint64_t at = 0; at < sectors;) {
        at += std::min(chunk, sectors - at);
        const uint64_t percent = at * 100 / sectors;
        if (percent != last)
            text += std::to_string(percent) + (percent == 100 ? " %" : " %\r");
        last = percent;
    }
    return text + "\nConverted successfully!\n";
}

// Every simulated HTTPS host of the tests is signed by the test CA.
inline void TrustTestCa()
{
    const std::string& ca = httpfake::TestCa::Get().caFile;
    setenv("DUX_OVIRT_CA_FILE", ca.c_str(), 1);
    setenv("DUX_PROXMOX_CA_FILE", ca.c_str(), 1);
}

// What a failed run printed, with the error and warning lines of its log.
inline std::string Lines(const RunResult& run)
{
    std::string log;
    std::istringstream lines(run.log);
    for (std::string line; std::getline(lines, line);)
        if (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)
            log += line + "\n";
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" + run.err + "\nlog:\n" +
           log;
}

} // namespace console_test
