// The legacy project readers over outside input: the same bytes read as a
// monitor project and as a filter project.

#include <cstdint>

#include "fuzz_scratch.h"
#include "legacy/ProjectScripts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!fuzzscratch::write(data, size))
        return 0;
    MPF_SCRIPT monitor;
    MpfScript::readFile(&monitor, fuzzscratch::file());
    FPF_SCRIPT filter;
    FpfScript::readFile(&filter, fuzzscratch::file());
    return 0;
}
