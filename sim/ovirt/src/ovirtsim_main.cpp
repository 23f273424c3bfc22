// ovirtsim: the simulated engine with its image service as a program, on a
// free port unless --port says otherwise. The password of the account is
// OVIRTSIM_PASSWORD (the model's own when unset), so that it does not show in
// the process list. The line after the port names the CA file a client
// trusts.
#include "ovirtsim/ovirtsim.h"
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string user;
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "ovirtsim";
    program.usage = "  --user U (the password is OVIRTSIM_PASSWORD)\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option != "--user" || value.empty())
            return false;
        user = value;
        return true;
    };
    faults.attach(program);
    ovirtsim::OvirtSim* made = nullptr;
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto sim = std::make_unique<ovirtsim::OvirtSim>();
        made = sim.get();
        sim->with([&](ovirtsim::Model& m) {
            if (!user.empty())
                m.user = user;
            if (const char* password = std::getenv("OVIRTSIM_PASSWORD"); password && *password)
                m.password = password;
            return 0;
        });
        faults.applyTo(sim->http());
        return sim;
    };
    // The CA file a client trusts, after the port; then the folder of the
    // disks' files ("<disk id>.img", the bytes uploaded).
    program.details = [&] {
        std::string text = "ca " + httpfake::TestCa::Get().caFile;
        if (made)
            text += "\ndisks " + made->diskFolder();
        return text;
    };
    return simpeer::run_program(program, argc, argv);
}
