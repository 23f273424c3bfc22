// azuresim: the simulated token endpoint and Resource Manager as a program, on
// a free port unless --port says otherwise. The application's secret is
// AZURESIM_CLIENT_SECRET (the model's own when unset), so that it does not
// show in the process list.
#include "azuresim/azuresim.h"
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string tenant, clientId;
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "azuresim";
    program.usage = "  --tenant T --client-id ID (the secret is AZURESIM_CLIENT_SECRET)\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--tenant" && !value.empty())
            tenant = value;
        else if (option == "--client-id" && !value.empty())
            clientId = value;
        else
            return false;
        return true;
    };
    faults.attach(program);
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto sim = std::make_unique<azuresim::AzureSim>();
        sim->with([&](azuresim::Model& m) {
            if (!tenant.empty())
                m.tenant = tenant;
            if (!clientId.empty())
                m.clientId = clientId;
            if (const char* secret = std::getenv("AZURESIM_CLIENT_SECRET"); secret && *secret)
                m.clientSecret = secret;
            return 0;
        });
        faults.applyTo(sim->http());
        return sim;
    };
    return simpeer::run_program(program, argc, argv);
}
