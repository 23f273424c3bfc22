// The --fault of an HTTP fake's program (simpeer/program.h): every text read
// with parse_fault, and each fault added to the fake's server once it is made.
#pragma once

#include "httpfake/server.h"
#include "simpeer/program.h"

#include <string>
#include <vector>

namespace httpfake {

class ProgramFaults {
public:
    // Reads the program's --fault texts and adds the fault words to its usage.
    void attach(simpeer::Program& program)
    {
        program.usage += "  faults: status=N, missing=a.b, nonjson, drop, delay=MS [@METHOD /target] [xN]";
        program.fault = [this](const std::string& text) {
            Fault f;
            if (!parse_fault(text, &f))
                return false;
            faults_.push_back(f);
            return true;
        };
    }
    void applyTo(Server& server) const
    {
        for (const Fault& f : faults_)
            server.addFault(f);
    }

private:
    std::vector<Fault> faults_;
};

} // namespace httpfake
