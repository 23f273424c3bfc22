// vboxweb: the simulated VirtualBox web service as a program.
#include "vboxweb/service.h"

#include "simpeer/program.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// "LOCATION=FILE": a hard-disk medium at LOCATION holding the bytes of FILE.
struct MediumOption {
    // The location is handed to the service as it stands. The file is opened only when
    // program.make runs, so a wrong path passes option parsing and fails there.
    std::string location, file;
};

// "NAME=LOCATION[|LOCATION...]": a powered-off machine with those media.
bool ReadMachine(const std::string& value, vboxweb::MachineSpec& machine)
{
    // The first '=' ends the name, so a name cannot hold one but a location can. An empty name is
    // refused; an empty list is not.
    const size_t eq = value.find('=');
    if (eq == 0 || eq == std::string::npos)
        return false;
    machine.name = value.substr(0, eq);
    // From "vm=a||b" come the attachments a and b: the empty piece has bar equal to at and is
    // skipped. For "vm=" at starts at the size, one pass finds nothing, and the machine has no
    // media.
    for (size_t at = eq + 1; at <= value.size();) {
        size_t bar = value.find('|', at);
        if (bar == std::string::npos)
            bar = value.size();
        if (bar > at)
            machine.attachments.push_back({"HardDisk", value.substr(at, bar - at)});
        at = bar + 1;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    vboxweb::Options options;
    std::vector<MediumOption> media;
    std::vector<vboxweb::MachineSpec> machines;
    simpeer::Program program;
    program.name = "vboxweb";
    program.default_port = 18083;
    program.usage = "  --user U --password P     the account of the logon (vbox / secret)\n"
                    "  --folder F                the default machine folder\n"
                    "  --data D                  where the media files are kept\n"
                    "  --medium LOCATION=FILE    a hard-disk medium holding the bytes of FILE\n"
                    "  --machine NAME=LOC[|LOC]  a powered-off machine with those media attached\n"
                    "faults: OPERATION[#N][:TEXT], short-write[#N], basestorage-result=CODE[#N]\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--user")
            options.user = value;
        else if (option == "--password")
            options.password = value;
        else if (option == "--folder")
            options.defaultMachineFolder = value;
        else if (option == "--data")
            options.dataDir = value;
        else if (option == "--medium") {
            // The last '=' splits here, so the location may hold one and the file path may not:
            // "x=y.vdi=/tmp/d" gives the location x=y.vdi and the file /tmp/d. Neither side may be
            // empty.
            const size_t eq = value.rfind('=');
            if (eq == 0 || eq == std::string::npos || eq + 1 == value.size())
                return false;
            media.push_back({value.substr(0, eq), value.substr(eq + 1)});
        } else if (option == "--machine") {
            vboxweb::MachineSpec machine;
            if (!ReadMachine(value, machine))
                return false;
            machines.push_back(machine);
        } else {
            return false;
        }
        return true;
    };
    program.fault = [&](const std::string& text) {
        vboxweb::Fault fault;
        if (!vboxweb::parse_fault(text, fault))
            return false;
        options.faults.push_back(fault);
        return true;
    };
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        // The media files' folder is made when it is not there yet; a medium
        // whose bytes cannot be read or written there stops the start.
        std::error_code made;
        if (!options.dataDir.empty())
            std::filesystem::create_directories(options.dataDir, made);
        auto service = std::make_unique<vboxweb::Service>(options);
        for (const MediumOption& m : media) {
            std::ifstream in(m.file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "vboxweb: cannot read %s\n", m.file.c_str());
                return nullptr;
            }
            // The extra parentheses keep this from being read as a function declaration.
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            service->AddMedium({m.location, int64_t(bytes.size())});
            // Opening with in and out neither creates nor empties the file, so it must exist by
            // now, hence AddMedium comes first, and bytes beyond those written stay.
            std::ofstream out(service->MediumFile(m.location), std::ios::binary | std::ios::in | std::ios::out);
            // A failed open also ends here, since writing to a failed stream leaves it failed. The
            // flush brings a late write error out now, while it can still stop the start.
            if (!out.write(bytes.data(), std::streamsize(bytes.size())) || !out.flush()) {
                std::fprintf(stderr, "vboxweb: cannot write the medium %s into %s\n", m.location.c_str(),
                             service->MediumFile(m.location).c_str());
                return nullptr;
            }
        }
        // Machines follow the media so that the locations they attach are already added.
        for (const vboxweb::MachineSpec& machine : machines)
            service->AddMachine(machine);
        return service;
    };
    return simpeer::run_program(program, argc, argv);
}
