// vboxweb: the simulated VirtualBox web service as a program.
#include "vboxweb/service.h"

#include "simpeer/program.h"

int main(int argc, char** argv)
{
    vboxweb::Options options;
    simpeer::Program program;
    program.name = "vboxweb";
    program.default_port = 18083;
    program.usage =
        "  --user U --password P     the account of the logon (vbox / secret)\n"
        "  --folder F                the default machine folder\n"
        "  --data D                  where the media files are kept\n"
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
        else
            return false;
        return true;
    };
    program.fault = [&](const std::string& text) {
        vboxweb::Fault fault;
        if (!vboxweb::parse_fault(text, fault))
            return false;
        options.faults.push_back(fault);
        return true;
    };
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> { return std::make_unique<vboxweb::Service>(options); };
    return simpeer::run_program(program, argc, argv);
}
