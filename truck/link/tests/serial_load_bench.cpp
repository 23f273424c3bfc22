// The vehicle manager's software load over the serial line
// (CErgIf::ProgramSoftware, S12 controller in its boot loader) against a
// simulated line paced at 115200 baud: every byte takes its 11 bits each way,
// one byte at a time, so the load can go no faster than the wire with one
// echo per byte (115200 / 22 = 5236 bytes/s). Prints the time the line was
// busy against the time the load took (goal: at least 80 % of the wire) and
// the data rate; the flash is checked against the image. The load keeps up
// with the wire only when its threads run as soon as each byte is due: a
// figure taken while they waited for a processor (a machine busy with other
// work) is printed and not judged.
//
//   trucklink_serial_load_bench        CI size: 16 KiB of software (one page)
//   TRUCK_SERIAL_BENCH=full            48 KiB (pages 0x30 to 0x32)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <trucksim/vm.h>
#include <w32/bench.h>

#include "fake_comm.h"
#include "truck/ErgIf.h"
#include "truck/LoadImage.h"

int main()
{
    const char* size = std::getenv("TRUCK_SERIAL_BENCH");
    const int pages = size && std::string(size) == "full" ? 3 : 1;

    LinkState state;
    FakeCommApi api;
    trucksim::VmModel vm;
    trucksim::VmSerialPeer peer(vm);
    api.port.attach(&peer);
    CComm comm;
    CErgIf erg;
    g_pComm = &comm;
    g_pErgIf = &erg;
    if (!comm.Open() || !erg.Connect(false) || !vm.inBootLoader() || g_commType != 2) {
        std::printf("the simulated controller did not connect\n");
        return 1;
    }
    vm.eraseBusyPolls = 3;

    // Records of 32 bytes filling the pages from 0x8000 on, in address order.
    MemFile image;
    std::uint32_t seed = 7;
    int bytes = 0;
    for (int page = 0x30; page < 0x30 + pages; ++page)
        for (std::uint32_t at = 0x8000; at < 0xC000; at += VmImageRecord::kData) {
            std::uint8_t b[VmImageRecord::kSize] = {VmImageRecord::kData, std::uint8_t(page), std::uint8_t(at),
                                                    std::uint8_t(at >> 8)};
            for (std::size_t i = 0; i < VmImageRecord::kData; ++i)
                b[4 + i] = std::uint8_t((seed = seed * 1103515245 + 12345) >> 23);
            image.Write(b, sizeof b);
            bytes += int(VmImageRecord::kData);
        }
    // Whole records, as an upload copy's reader proves them.
    image.Seal(LoadEnd::WholeRecords(image.Data().size(), VmImageRecord::kSize));
    image.SeekToBegin();

    api.port.pace(true);
    const auto start = std::chrono::steady_clock::now();
    w32::testing::ProcessorShare processor;
    const bool ok = erg.ProgramSoftware(image, "bench");
    processor.stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double busy = std::chrono::duration<double>(api.port.lineBusy()).count();
    api.port.pace(false);

    bool equal = ok;
    const std::vector<std::uint8_t>& records = image.Data();
    for (std::size_t r = 0; equal && r < records.size(); r += VmImageRecord::kSize) {
        const std::uint16_t at = std::uint16_t(records[r + 2] | records[r + 3] << 8);
        for (std::size_t i = 0; equal && i < VmImageRecord::kData; ++i)
            equal = vm.peek(std::uint16_t(at + i), records[r + 1]) == records[r + 4 + i];
    }
    std::printf("software load over a line paced at 115200 baud (11 bits a byte): %d bytes of software\n", bytes);
    if (!equal) {
        std::printf("the load failed or the flash differs from the image%s\n", ok ? "" : " (ProgramSoftware false)");
        return 1;
    }
    const double share = busy / seconds;
    std::printf("load %.2f s, line busy %.2f s: %.0f %% of the wire (goal: at least 80 %%)\n", seconds, busy,
                share * 100);
    std::printf("software %.0f bytes/s; one echo per byte allows 5236\n", bytes / seconds);
    // The goal leaves a fifth of the stretch to the program, which takes a
    // little of it itself: a run whose threads waited for a processor 19 %
    // of the stretch reached 79.9 %. Past 15 % of waits, the figure is the
    // machine's.
    return w32::testing::JudgeGoal(share >= 0.8, processor, 0.15);
}
