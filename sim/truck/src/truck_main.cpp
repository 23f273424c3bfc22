// truck: a simulated truck as a program, to try the service program against.
//
//   truck run   --kind K [--port N | --bus N] [--fault F]...   serve in the foreground until SIGINT/SIGTERM
//   truck start --kind K [--port N | --bus N] [--dir D] [--fault F]...
//                                                            serve in the background; prints the port
//   truck port [--dir D] | truck stop [--dir D]
//   truck load-file FILE                                     writes the trial load file of the vm kind
//
// Kinds on a serial line (a network serial line: a Unix socket speaking the
// Telnet Com Port Control Option, in a private folder truck.serial of the pid
// file's folder, or of a temporary one for a run without --dir; run and start
// print its path after the port line, 0 as there is no port; a program's
// ports/COMn linked to it opens it as its port):
//   vm       the vehicle manager with its truck data, 115200 baud
//   legacy   the legacy vehicle manager, waiting for its bootstrap program
//   upm      the UPM relay module behind the USB adapter (long frames), with
//            its factory settings and AIN1 wired as the lift meter; it keeps
//            what is written while it runs
// Kinds on the simulated CAN bus: with --bus N the truck's nodes join the bus
// at port N; without it the truck serves a bus of its own on --port (0, the
// default, picks a free port) and prints that port:
//   pallet   a pallet truck (vehicle manager with its information block, steer amplifier)
//   pallet3700  a pallet truck of the first CANopen-set family: its traction
//            amplifier, hour meters past 10000 h
//   pallet3710  one of the second family: its traction amplifier (vehicle
//            name 3710), pump controller, SIC and OCSS, hour meters past 10000 h
//   brand    a brand-family counterbalanced truck
//   battery  the battery-state module (node 0x42)
//   lithium  the lithium-ion battery's management system (node 0x1C)
// Faults of the vehicle managers: silent (no answers), wrong-answers (a command
// byte answered with its own value), power-off-at=N% (the power goes off, and
// the controller falls silent, once a load has programmed N % of the bytes of
// the trial load file); of the pallet truck: silent.
//
// A vehicle manager keeps its memory, flash included, across a stop and a
// start in the folder of its pid file (truck-vm.memory, truck-legacy.memory):
// a start after a load that the power cut short finds the boot loader.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include <canbus/bus.h>
#include "simpeer/program.h"
#include <trucksim/battery_state.h>
#include <trucksim/brand_truck.h>
#include <trucksim/lithium_battery.h>
#include <trucksim/pallet_families.h>
#include <trucksim/pallet_info.h>
#include <trucksim/pallet_truck.h>
#include "trucksim/com_port.h"
#include <trucksim/trial_load.h>
#include <trucksim/truck_data.h>
#include <trucksim/upm.h>
#include <trucksim/vm.h>

namespace {

struct Options {
    std::string kind;
    std::uint16_t bus = 0; // join the bus at this port; 0 serves a bus of the truck's own
    bool silent = false;
    bool wrongAnswers = false;
    int powerOffAt = -1; // percent of the trial load at which the power goes off
    std::string memoryFile; // where a vehicle manager keeps its memory between runs
    std::string dir; // the pid file's folder, "" for a run without one
};

bool serialKind(const std::string& kind) { return kind == "vm" || kind == "legacy" || kind == "upm"; }
bool busKind(const std::string& kind)
{
    return kind == "pallet" || kind == "pallet3700" || kind == "pallet3710" || kind == "brand" || kind == "battery" ||
           kind == "lithium";
}

// The vehicle manager that a truck setup reads: one truck model (sub-model
// S3) with its serial number, date, OACH and elevated height, drawbar drag
// speed, options (Horn, the Travel Speed choice, the Lift Delay number
// 1..200) and an hour meter, and the check word the controller keeps over
// them: the complement of the sum of the model's, year's and serial number's
// bytes, month, day and option bytes.
void fillVm(trucksim::VmModel& vm)
{
    trucksim::TruckDataBuilder b;
    b.version = 7; // the data version with numeric options
    b.models = {trucksim::BlockModel{0x1038, 0x0930, 0x30, 80, "S1|S2|S3|", 0x0940, 0x0942, ""}};
    b.drawbarAddress = 0x0946;
    b.optionSlots = {0x0920, 0x0921, 0x0930, 0x0940, 0x0941, 0x0942, 0x0943, 0x0944, 0x0945, 0x0946};
    b.choices = {{0x0921, 0x0C, "Travel Speed", "Slow|Fast|", "4|8|"}};
    b.numerics = {{"Lift Delay", 0x0944, 0xFFFF, 1, 200}};
    b.meters = {{0x0950, "6|Key Hours|"}};
    trucksim::InstallTruckData(vm, b.bytes(0x6000), 0x6000, 0);
    vm.setWord(0x0FBA, 0x1038); // the model word of a 256 KB controller
    vm.setWord(0x0900, 12345);
    vm.setWord(0x0904, 2015);
    vm.write(0x0906, 6);
    vm.write(0x0907, 15);
    vm.write(0x0920, 0x21);
    vm.write(0x0921, 0x04); // Slow
    vm.write(0x0930, 0x20);
    vm.setWord(0x0940, 42); // OACH (in)
    vm.setWord(0x0942, 300); // elevated height (in)
    vm.setWord(0x0944, 50); // Lift Delay
    vm.write(0x0946, 50); // drawbar drag speed 5.0
    vm.setWord(0x0950, 0); // 1234 key hours
    vm.setWord(0x0952, 1234);
    unsigned sum = 0;
    for (std::uint16_t a : {0x0FBA, 0x0FBB, 0x0904, 0x0905, 0x0906, 0x0907, 0x0900, 0x0901})
        sum += vm.read(a);
    for (std::uint16_t a : b.optionSlots)
        sum += vm.read(a);
    vm.setWord(0x0910, static_cast<std::uint16_t>(~sum));
}

// A pallet truck of type 5410 with its information block, numbers, driver
// and truck parameters, two hour meters and an error log.
void fillPallet(trucksim::PalletVm& vm)
{
    trucksim::PalletInfoBlock::Typical().load(vm);
    trucksim::SetTypicalPalletValues(vm);
}

class TruckPeer : public simpeer::Peer {
public:
    explicit TruckPeer(const Options& o) : o_(o) { }
    ~TruckPeer() override { stop(); }

    bool start(std::uint16_t port) override
    {
        if (o_.kind == "upm") {
            // The adapter answers the module's memory; the controller behind
            // its short frames is not used.
            vm_ = std::make_unique<trucksim::VmModel>("PC9S12DP256");
            adapter_ = std::make_unique<trucksim::UsbAdapterPeer>(*vm_, true);
            upm_ = std::make_unique<trucksim::UpmModule>(*adapter_);
            upm_->setByte(trucksim::UpmModule::kIoBlock, 3); // AIN1 holds the lift meter
            return serveLine(*adapter_);
        }
        if (serialKind(o_.kind)) {
            vm_ = std::make_unique<trucksim::VmModel>(o_.kind == "legacy" ? "LEGACY" : "PC9S12DP256");
            if (o_.kind == "legacy")
                vm_->makeLegacy();
            else
                fillVm(*vm_);
            serial_ = std::make_unique<trucksim::VmSerialPeer>(*vm_);
            serial_->silent = o_.silent;
            serial_->wrongAnswers = o_.wrongAnswers;
            if (o_.powerOffAt >= 0)
                serial_->silentAtStreamed = int(trucksim::kTrialLoadBytes * std::size_t(o_.powerOffAt) / 100);
            if (std::ifstream in{o_.memoryFile, std::ios::binary}) {
                const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), {}};
                if (!vm_->restoreMemory(image))
                    std::fprintf(stderr, "truck: %s is not a memory of this truck; it starts new\n",
                                 o_.memoryFile.c_str());
            }
            return serveLine(*serial_);
        }
        busPort_ = o_.bus;
        if (busPort_ == 0) {
            bus_ = std::make_unique<canbus::Bus>();
            if (!bus_->start(port))
                return false;
            busPort_ = bus_->port();
        }
        if (o_.kind == "pallet") {
            pallet_ = std::make_unique<trucksim::PalletVm>();
            fillPallet(*pallet_);
            pallet_->silent = o_.silent;
            steer_ = std::make_unique<trucksim::SteerNode>();
            steer_->setHeartbeat(20);
            return pallet_->start(busPort_) && steer_->start(busPort_);
        }
        if (o_.kind == "pallet3700") {
            truck3700_ = std::make_unique<trucksim::Pallet3700Truck>();
            return truck3700_->start(busPort_);
        }
        if (o_.kind == "pallet3710") {
            truck3710_ = std::make_unique<trucksim::Pallet3710Truck>();
            return truck3710_->start(busPort_);
        }
        if (o_.kind == "brand") {
            brand_ = std::make_unique<trucksim::BrandTruck>();
            return brand_->start(busPort_);
        }
        if (o_.kind == "battery") {
            auto module = std::make_unique<trucksim::BatteryStateModule>();
            module->setVersion(1, "3.01");
            module->setVersion(2, "W2.10");
            node_ = std::move(module);
        } else {
            auto battery = std::make_unique<trucksim::LithiumBattery>();
            battery->setVersion(1, 1, 2, 3);
            battery->setVersion(2, 4, 5, 6);
            battery->setVersion(3, 10, 0, 7);
            node_ = std::move(battery);
        }
        return node_->start(busPort_);
    }

    std::uint16_t port() const override { return busPort_; }

    void stop() override
    {
        if (node_)
            node_->stop();
        if (brand_)
            brand_->stop();
        if (truck3700_)
            truck3700_->stop();
        if (truck3710_)
            truck3710_->stop();
        if (steer_)
            steer_->stop();
        if (pallet_)
            pallet_->stop();
        if (bus_)
            bus_->stop();
        if (line_)
            line_->stop();
        if (vm_ && !o_.memoryFile.empty()) {
            // Written to a new file and moved into place: a stop cut short
            // leaves the memory of the run before.
            const std::vector<std::uint8_t> image = vm_->memoryImage();
            const std::string part = o_.memoryFile + ".new";
            std::ofstream out(part, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
            out.close();
            if (out)
                std::rename(part.c_str(), o_.memoryFile.c_str());
        }
        node_.reset();
        brand_.reset();
        truck3700_.reset();
        truck3710_.reset();
        steer_.reset();
        pallet_.reset();
        bus_.reset();
        if (line_ && !o_.dir.empty()) {
            line_.reset(); // removes the socket
            rmdir((o_.dir + "/truck.serial").c_str());
        }
        line_.reset();
        upm_.reset();
        adapter_.reset();
        serial_.reset();
        vm_.reset();
        busPort_ = 0;
    }

    std::string details() const { return line_ ? line_->device() : std::string(); }

private:
    // The line's socket in a folder of this user's alone (mode 0700, no link).
    bool serveLine(trucksim::BytePeer& peer)
    {
        std::string socket;
        if (!o_.dir.empty()) {
            const std::string folder = o_.dir + "/truck.serial";
            mkdir(folder.c_str(), 0700);
            struct stat st { };
            if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
                chmod(folder.c_str(), 0700) != 0) {
                std::fprintf(stderr, "truck: %s is not a folder of this user\n", folder.c_str());
                return false;
            }
            socket = folder + "/line";
        }
        line_ = std::make_unique<trucksim::ComPortPeer>(peer, socket);
        return line_->ok();
    }

    Options o_;
    std::uint16_t busPort_ = 0;
    std::unique_ptr<trucksim::VmModel> vm_;
    std::unique_ptr<trucksim::VmSerialPeer> serial_;
    std::unique_ptr<trucksim::UsbAdapterPeer> adapter_;
    std::unique_ptr<trucksim::UpmModule> upm_;
    std::unique_ptr<trucksim::ComPortPeer> line_;
    std::unique_ptr<canbus::Bus> bus_;
    std::unique_ptr<trucksim::PalletVm> pallet_;
    std::unique_ptr<trucksim::SteerNode> steer_;
    std::unique_ptr<trucksim::BrandTruck> brand_;
    std::unique_ptr<trucksim::Pallet3700Truck> truck3700_;
    std::unique_ptr<trucksim::Pallet3710Truck> truck3710_;
    std::unique_ptr<trucksim::CanopenNode> node_;
};

} // namespace

int main(int argc, char** argv)
{
    Options options;
    TruckPeer* made = nullptr;
    simpeer::Program program;
    program.name = "truck";
    program.usage = "options: --kind vm|legacy|upm (serial line) or "
                    "pallet|pallet3700|pallet3710|brand|battery|lithium (CAN bus), --bus N (join the bus at port N)\n"
                    "faults: silent, wrong-answers, power-off-at=N% (vm, legacy); silent (pallet)\n"
                    "truck load-file FILE writes the trial load file of the vm kind";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--kind" && (serialKind(value) || busKind(value))) {
            options.kind = value;
            return true;
        }
        if (option == "--bus") {
            unsigned n = 0;
            const auto r = std::from_chars(value.data(), value.data() + value.size(), n);
            if (r.ec != std::errc() || r.ptr != value.data() + value.size() || n == 0 || n > 65535)
                return false;
            options.bus = static_cast<std::uint16_t>(n);
            return true;
        }
        return false;
    };
    program.fault = [&](const std::string& text) {
        if (text == "silent")
            options.silent = true;
        else if (text == "wrong-answers")
            options.wrongAnswers = true;
        else if (text.rfind("power-off-at=", 0) == 0 && text.size() > 14 && text.back() == '%') {
            const char* first = text.data() + 13;
            const char* last = text.data() + text.size() - 1;
            int n = -1;
            const auto r = std::from_chars(first, last, n);
            if (r.ec != std::errc() || r.ptr != last || n < 0 || n > 99)
                return false;
            options.powerOffAt = n;
        } else
            return false;
        return true;
    };
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        const bool serial = serialKind(options.kind);
        const bool manager = serial && options.kind != "upm";
        if (options.kind.empty() || (serial && options.bus) || (!manager && options.wrongAnswers) ||
            (options.silent && !manager && options.kind != "pallet") || (!manager && options.powerOffAt >= 0)) {
            std::fprintf(stderr, "truck: --bus and the faults must fit the kind\n");
            return nullptr;
        }
        if (manager && !options.memoryFile.empty())
            options.memoryFile += "/truck-" + options.kind + ".memory";
        else
            options.memoryFile.clear();
        auto peer = std::make_unique<TruckPeer>(options);
        made = peer.get();
        return peer;
    };
    program.details = [&] { return made ? made->details() : std::string(); };
    if (argc >= 2 && std::string(argv[1]) == "load-file") {
        if (argc != 3) {
            std::fprintf(stderr, "truck: load-file FILE\n");
            return 2;
        }
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << trucksim::TrialLoadFile();
        out.close();
        if (!out) {
            std::fprintf(stderr, "truck: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    // The kind is checked here: a background truck that cannot be made only
    // reports that it did not start.
    if (argc >= 2 && (std::string(argv[1]) == "run" || std::string(argv[1]) == "start")) {
        bool kind = false;
        // The folder of the pid file: a background truck's (--dir D, or the
        // default), a foreground one's only when named.
        std::string dir = std::string(argv[1]) == "start" ? simpeer::default_dir() : std::string();
        for (int i = 2; i + 1 < argc; ++i) {
            kind = kind || std::string(argv[i]) == "--kind";
            if (std::string(argv[i]) == "--dir")
                dir = argv[i + 1];
        }
        if (!kind) {
            std::fprintf(stderr, "truck: --kind is needed\n%s\n", program.usage.c_str());
            return 2;
        }
        // The memory file of a serial kind, named once the kind is read.
        options.memoryFile = dir;
        options.dir = dir;
    }
    return simpeer::run_program(program, argc, argv);
}
