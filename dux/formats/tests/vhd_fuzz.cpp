// Fuzz target for the VHD footer, dynamic header, block table and parent locator.
#include "dux/formats/VhdFile.h"
#include "dux/formats/tests/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CVHDFile image(1);
    disk_fuzz::RunImage(image, "input.vhd", data, size);
    return 0;
}
