// Fuzz target for the VDI pre-header, header and block map.
#include "dux/disk/VdiFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VDIFile image;
    disk_fuzz::RunImage(image, "input.vdi", data, size);
    return 0;
}
