// Fuzz target for the VHD footer, dynamic header, block table and parent locator.
#include "dux/disk/VhdFile.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CVHDFile image(1);
    disk_fuzz::RunImage(image, "input.vhd", data, size);
    return 0;
}
