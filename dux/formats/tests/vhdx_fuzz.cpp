// Fuzz target for the VHDX identifier, headers, region tables, metadata,
// parent locator and block table.
#include "dux/formats/VhdxFile.h"
#include "dux/formats/tests/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CVHDXFile image(true);
    disk_fuzz::RunImage(image, "input.vhdx", data, size);
    return 0;
}
