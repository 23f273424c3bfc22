// Fuzz target for the VDI pre-header, header and block map.
#include "dux/formats/VdiFile.h"
#include "dux/formats/tests/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VDIFile image;
    disk_fuzz::RunImage(image, "input.vdi", data, size);
    return 0;
}
