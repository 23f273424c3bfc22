// proxmoxsim: the simulated Proxmox VE node as a program (port 8006 unless
// --port says otherwise), with one VM, one storage and one node to list.
#include "proxmoxsim/proxmoxsim.h"
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    std::string user = "root", password = "secret", dir = "/tmp";
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "proxmoxsim";
    program.default_port = 8006;
    program.usage = "  --user U --password P --volume-dir D\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--user")
            user = value;
        else if (option == "--password")
            password = value;
        else if (option == "--volume-dir")
            dir = value;
        else
            return false;
        return true;
    };
    faults.attach(program);
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto sim = std::make_unique<proxmoxsim::ProxmoxSim>();
        sim->with([&](proxmoxsim::Model& m) {
            m.user = user;
            m.password = password;
            m.volumeDir = dir;
            m.storages.push_back({"local", "pve1", uint64_t(100) << 30, false, {}});
            proxmoxsim::Vm vm;
            vm.vmid = 100;
            vm.name = "web01";
            vm.node = "pve1";
            vm.status = "running";
            vm.config = {{"bios", "seabios"}, {"ostype", "l26"}};
            m.vms.push_back(vm);
            return 0;
        });
        faults.applyTo(sim->http());
        return sim;
    };
    return simpeer::run_program(program, argc, argv);
}
