// kvxusb: the driver host. It loads the driver, plugs in one simulated USB
// interface per serial number, attaches their CAN side to the simulated bus,
// and serves \\.\kvxusbdevN until it is stopped (SIGINT or SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "host_serve.h"
#include "usbif/interface.h"

namespace {

// Returns 2, the exit code for wrong arguments, so that main can return the call directly.
int usage()
{
    std::fprintf(stderr, "usage: kvxusb --bus-port PORT [--serial SERIAL]... [--product-id ID]\n"
                         "  serves one simulated interface per serial number (default 0012345)\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    long port = -1;
    std::vector<std::string> serials;
    unsigned long product = usbif::kNewerProductId;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last, without its value, fails the i + 1 test in each branch and ends in
        // usage().
        if (a == "--bus-port" && i + 1 < argc)
            port = std::strtol(argv[++i], nullptr, 10);
        else if (a == "--serial" && i + 1 < argc)
            serials.push_back(argv[++i]);
        else if (a == "--product-id" && i + 1 < argc)
            product = std::strtoul(argv[++i], nullptr, 0);
        else
            return usage();
    }
    // strtol gives 0 for text that is not a number, so such a port is refused too. These limits
    // also mean that the casts to 16 bits below lose nothing.
    if (port <= 0 || port > 65535 || product > 0xFFFF)
        return usage();
    if (serials.empty())
        serials.push_back("0012345");

    kvxhost::CatchStopSignals();

    NTSTATUS st = KvxUsbHostLoad();
    if (!NT_SUCCESS(st)) {
        std::fprintf(stderr, "kvxusb: the driver did not load (0x%08X)\n", static_cast<unsigned>(st));
        return 1;
    }
    // Each interface is held by pointer, so its address stays the same when the vector grows while
    // the host uses its backend.
    std::vector<std::unique_ptr<usbif::Interface>> interfaces;
    for (const auto &serial : serials) {
        usbif::Options o;
        o.serial = serial;
        o.product_id = static_cast<std::uint16_t>(product);
        auto itf = std::make_unique<usbif::Interface>(o);
        // The CAN side is attached before the device is plugged in, so the driver does not start
        // an interface that has no bus.
        if (!itf->attach(static_cast<std::uint16_t>(port))) {
            std::fprintf(stderr, "kvxusb: no bus on port %ld\n", port);
            KmdfHostUnloadDriver();
            return 1;
        }
        WDFDEVICE device;
        st = KmdfHostAddUsbDevice(itf->backend(), &device);
        if (!NT_SUCCESS(st)) {
            std::fprintf(stderr, "kvxusb: interface %s did not start (0x%08X)\n", serial.c_str(),
                         static_cast<unsigned>(st));
            // One failed interface ends the whole program. The driver is unloaded first, while
            // this interface and the earlier ones still exist, because they are destroyed only on
            // return.
            KmdfHostUnloadDriver();
            return 1;
        }
        interfaces.push_back(std::move(itf));
    }
    return kvxhost::Serve();
}
