// kvxpci: the driver host. It loads the driver, puts one simulated PCI card
// on its bus per --card, attaches each card's controllers to the simulated
// CAN bus, and serves \\.\kvxpcidevN until it is stopped (SIGINT or SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "host_serve.h"
#include "pcicard/card.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kvxpci --bus-port PORT [--card BUS:SLOT[:KIND[:CONTROLLERS[:SERIAL]]]]...\n"
                         "              [--check-transmission 0|1]\n"
                         "  KIND 0 or 1 (bridge kind, default 0), CONTROLLERS 1 to 4 (default 4),\n"
                         "  SERIAL the card's serial number (default 12345); one card on bus 0, slot 5\n"
                         "  when none is given\n");
    return 2;
}

// Parses BUS:SLOT[:KIND[:CONTROLLERS[:SERIAL]]] with decimal or 0x numbers.
bool parse_card(const std::string &text, pcicard::Options &o)
{
    // Fields left out keep these defaults: "2:13:1" fills the first three and leaves four
    // controllers and serial number 12345.
    unsigned long v[5] = {0, 0, 0, 4, 12345};
    int n = 0;
    const char *p = text.c_str();
    while (*p && n < 5) {
        char *end;
        v[n++] = std::strtoul(p, &end, 0);
        // end == p means that no digits were read, as for the empty second field of "0::1".
        if (end == p || (*end && *end != ':'))
            return false;
        p = *end ? end + 1 : end;
    }
    // BUS and SLOT are required, and text left over after five fields is refused. The serial
    // number is tested before its cast because unsigned long may have 64 bits, and the cast would
    // drop the upper ones.
    if (n < 2 || *p || v[0] > 255 || v[1] > 31 || v[2] > 1 || v[3] < 1 || v[3] > 4 || v[4] > 0xFFFFFFFFul)
        return false;
    o.bus_number = static_cast<std::uint8_t>(v[0]);
    o.slot = static_cast<std::uint8_t>(v[1]);
    // The bridge kind is expressed through the length of BAR 0; the two values equal
    // KVXPCI_BRIDGE1_LENGTH and KVXPCI_BRIDGE0_LENGTH.
    o.bar0_length = v[2] == 1 ? 128 : 4096;
    // Controllers fill the places from 0 upwards without gaps, so a count of 2 fits places 0 and
    // 1.
    for (unsigned i = 0; i < v[3]; ++i)
        o.controllers[i].fitted = true;
    o.serial = static_cast<std::uint32_t>(v[4]);
    o.log_accesses = false;
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Stays out of range unless --bus-port is given, so leaving the option out ends in the usage
    // text.
    long port = -1;
    unsigned long check = 1;
    std::vector<pcicard::Options> cards;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--bus-port" && i + 1 < argc) {
            port = std::strtol(argv[++i], nullptr, 10);
        } else if (a == "--card" && i + 1 < argc) {
            pcicard::Options o;
            if (!parse_card(argv[++i], o))
                return usage();
            cards.push_back(o);
        } else if (a == "--check-transmission" && i + 1 < argc) {
            check = std::strtoul(argv[++i], nullptr, 10);
        } else {
            return usage();
        }
    }
    if (port <= 0 || port > 65535 || check > 1)
        return usage();
    if (cards.empty()) {
        pcicard::Options o;
        parse_card("0:5", o);
        cards.push_back(o);
    }

    kvxhost::CatchStopSignals();

    NTSTATUS st = KvxPciHostLoad(static_cast<ULONG>(check));
    if (!NT_SUCCESS(st)) {
        std::fprintf(stderr, "kvxpci: the driver did not load (0x%08X)\n", static_cast<unsigned>(st));
        return 1;
    }
    // Owns the cards while Serve runs, since the driver was given their backends. The pointers
    // keep each card at a fixed address when the vector grows.
    std::vector<std::unique_ptr<pcicard::Card>> installed;
    for (const auto &o : cards) {
        auto card = std::make_unique<pcicard::Card>(o);
        if (!card->attach(static_cast<std::uint16_t>(port))) {
            std::fprintf(stderr, "kvxpci: no bus on port %ld\n", port);
            // The driver is unloaded before the return destroys this card and those already
            // installed.
            KmdfHostUnloadDriver();
            return 1;
        }
        WDFDEVICE device;
        st = KmdfHostAddPciDevice(card->backend(), &device);
        if (!NT_SUCCESS(st)) {
            std::fprintf(stderr, "kvxpci: card on bus %u slot %u did not start (0x%08X)\n", o.bus_number, o.slot,
                         static_cast<unsigned>(st));
            KmdfHostUnloadDriver();
            return 1;
        }
        installed.push_back(std::move(card));
    }
    return kvxhost::Serve();
}
