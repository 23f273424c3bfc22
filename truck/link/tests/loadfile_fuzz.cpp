// Fuzz target: any text through the three load-file readers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/FrameImageLoader.h"
#include "truck/LinkGlobals.h"
#include "truck/SdoImageLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
        return true;
    }();
    (void)quiet;
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        LoadFile file(text);
        MemFile image;
        CSdoImageLoader loader;
        loader.ReadSRecordImage(image, file);
    }
    {
        LoadFile file(text);
        MemFile image;
        CFrameImageLoader loader;
        loader.ReadSRecordBlocks(image, file);
    }
    {
        LoadFile file(text);
        MemFile image;
        CFrameImageLoader loader;
        loader.ReadIntelHexBlocks(image, file);
    }
    return 0;
}
