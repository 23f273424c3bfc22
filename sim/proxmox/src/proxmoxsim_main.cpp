// proxmoxsim: the simulated Proxmox VE node as a program (port 8006 unless
// --port says otherwise), with one VM, one storage and one node to list. The
// node's disk files are those of an SSH server on the same machine: the
// account of --user, whose password is PROXMOXSIM_PASSWORD (--password still
// takes one, shown in the process list), keeps the volumes in --volume-dir,
// and its qm writes its calls into --qm-calls, which the node reads to rescan
// as a node does. The line after the port names the CA file a client trusts.
#include "proxmoxsim/proxmoxsim.h"
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    std::string user = "root", password = "secret", dir = "/tmp", qmCalls;
    if (const char* p = std::getenv("PROXMOXSIM_PASSWORD"); p && *p)
        password = p;
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "proxmoxsim";
    program.default_port = 8006;
    program.usage = "  --user U --volume-dir D --qm-calls F (the password is PROXMOXSIM_PASSWORD)\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--user")
            user = value;
        else if (option == "--password")
            password = value;
        else if (option == "--volume-dir")
            dir = value;
        else if (option == "--qm-calls")
            qmCalls = value;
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
            m.qmCalls = qmCalls;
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
    program.details = [] { return "ca " + httpfake::TestCa::Get().caFile; };
    return simpeer::run_program(program, argc, argv);
}
