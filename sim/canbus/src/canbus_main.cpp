// canbus: the simulated CAN bus as a program.
//
//   canbus run   [--port N] [--fault F]...             serve in the foreground until SIGINT/SIGTERM
//   canbus start [--port N] [--dir D] [--fault F]...   serve in the background; prints the port
//   canbus port  [--dir D]                             prints the port of the bus started in D
//   canbus stop  [--dir D]                             stops the bus started in D
//
// Port 0 (the default) picks a free port. The background bus keeps its process
// id and port in D/canbus.pid and D/canbus.port (see simpeer/program.h).
#include <memory>

#include <canbus/bus.h>
#include "simpeer/program.h"

int main(int argc, char** argv)
{
    canbus::Fault fault;
    simpeer::Program program;
    program.name = "canbus";
    program.usage = "faults: info=SOURCE.KIND:TEXT (the text answered for that information request)";
    program.fault = [&](const std::string& text) { return canbus::parse_fault(text, fault); };
    program.make = [&] {
        auto bus = std::make_unique<canbus::Bus>();
        bus->set_fault(fault);
        return bus;
    };
    return simpeer::run_program(program, argc, argv);
}
