// The reader of a dynamic VHD's footer, header and block table at the start of an S3 object.
#include "dux/platforms/WrapperS3.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string head(reinterpret_cast<const char*>(data), size);
    VhdSourceLayout layout;
    if (!ParseVhdSource(head, layout)) {
        // What is accepted is usable: a block size of whole sectors, a table covering the disk.
        if (layout.sectorsPerBlock == 0 || layout.blockSize != layout.sectorsPerBlock * 512u)
            std::abort();
        if ((layout.sizeInSectors + layout.sectorsPerBlock - 1) / layout.sectorsPerBlock > layout.table.size())
            std::abort();
        if (layout.bitmapSize % 512 != 0 || layout.bitmapSize == 0)
            std::abort();
    }
    return 0;
}
