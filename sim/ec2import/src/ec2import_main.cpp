// ec2import: the EC2 front of the import and export tasks as a program, before
// the moto_server of --moto (127.0.0.1:5000 unless given), on a free port
// unless --port says otherwise; --volume-dir names the folder of the volumes'
// VHD images that exports write.
#include <ec2import/front.h>
#include "httpfake/program.h"
#include "simpeer/program.h"

#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::string moto = "127.0.0.1:5000";
    std::string volumes;
    httpfake::ProgramFaults faults;
    simpeer::Program program;
    program.name = "ec2import";
    program.usage = "  --moto HOST:PORT (the moto_server behind the front)\n"
                    "  --volume-dir D (D/<volume id>.vhd: what an export of that root volume writes)\n";
    program.option = [&](const std::string& option, const std::string& value) {
        if (option == "--volume-dir" && !value.empty()) {
            volumes = value;
            return true;
        }
        if (option != "--moto" || value.find(':') == std::string::npos)
            return false;
        moto = value;
        return true;
    };
    faults.attach(program);
    program.make = [&]() -> std::unique_ptr<simpeer::Peer> {
        auto front = std::make_unique<ec2import::Front>(moto);
        if (!volumes.empty())
            front->volumeImages(volumes);
        faults.applyTo(front->http());
        return front;
    };
    return simpeer::run_program(program, argc, argv);
}
