// Fuzz target for the QCOW2 header, L1 and L2 tables and compressed clusters.
#include "dux/formats/Qcow2File.h"
#include "dux/formats/tests/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CQCOW2V3File image;
    disk_fuzz::RunImage(image, "input.qcow2", data, size);
    return 0;
}
