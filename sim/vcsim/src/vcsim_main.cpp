// vcsim: the simulated vSphere host as a program, over TLS with the test CA's
// server certificate, on a free port unless --port says otherwise. Its
// details lines are the CA file a client trusts and each datastore's folder. The account is --user (by
// default "user") with the password VCSIM_PASSWORD (by default "pass"), so
// that it does not show in the process list. --read-only-datastore NAME (once
// per datastore) adds a local datastore mounted read-only.
#include "simpeer/program.h"
#include <vcsim/vcsim.h>

#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string user = "user", password = "pass";
    if (const char* p = std::getenv("VCSIM_PASSWORD"); p && *p)
        password = p;
    int vms = -1;
    bool vcenter = false;
    std::vector<std::string> readOnly;
    simpeer::Program program;
    program.name = "vcsim";
    program.usage = "  --user U (the password is VCSIM_PASSWORD), --vms N (VMs per host), --vcenter yes|no,\n"
                    "  --read-only-datastore NAME (a datastore mounted read-only; once per datastore)";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--user" && !value.empty()) {
            user = value;
            return true;
        }
        if (option == "--vms") {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), vms);
            return r.ec == std::errc() && r.ptr == value.data() + value.size() && vms >= 0;
        }
        if (option == "--read-only-datastore" && !value.empty() && value.find_first_of(",[] ") == std::string::npos) {
            readOnly.push_back(value);
            return true;
        }
        if (option == "--vcenter" && (value == "yes" || value == "no")) {
            vcenter = value == "yes";
            return true;
        }
        return false;
    };
    vcsim::Simulator* made = nullptr;
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto sim = std::make_unique<vcsim::Simulator>();
        made = sim.get();
        sim->setVmsPerHost(vms);
        sim->setVCenter(vcenter);
        sim->setAccount(user, password);
        sim->setReadOnlyDatastores(readOnly);
        return sim;
    };
    program.details = [&] {
        std::string text = "ca " + vcsim::Simulator::caFile();
        if (made)
            for (const auto& [name, folder] : made->datastores())
                text += "\ndatastore " + name + " " + folder;
        return text;
    };
    return simpeer::run_program(program, argc, argv);
}
