// Fuzz target for the VMDK descriptor readers (the converter's and the disk
// library's), the sparse header, the grain directory and tables, and the
// stream-optimized markers and compressed grains.
#include "vddk/VmdkDisk.h"
#include "vddk/VmdkFormat.h"
#include "dux/formats/VmwareFile.h"
#include "dux/formats/tests/fuzz_support.h"

// The most of an input the descriptor readers are given on their own: a
// descriptor is a few lines (the image's own reader stops where it does).
constexpr size_t kDescriptorBytes = 16 << 10;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), std::min(size, kDescriptorBytes));
    vddk::Descriptor d;
    vddk::ParseDescriptor(text, &d);
    CDescriptorFile record;
    CDescriptorReader reader(&record, "\n\r");
    for (char c : text)
        reader.Feed(c);
    if (size >= 512) {
        vddk::SparseHeader h;
        vddk::HeaderToCpu(data, &h);
        vddk::CheckHeader(h, size, false);
    }
    VMwareFile image;
    disk_fuzz::RunImage(image, "input.vmdk", data, size);
    return 0;
}
