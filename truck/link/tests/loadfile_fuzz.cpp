// Fuzz target: any text through the load-file readers of the devices and of
// the vehicle manager, and any bytes through the flash-block builder.
#include <cstddef>
#include <cstdint>
#include <string>

#include "truck/ErgIf.h"
#include "truck/FrameImageLoader.h"
#include "truck/LinkGlobals.h"
#include "truck/SdoImageLoader.h"

// Runs one input as text through the S-record and Intel hex readers, then as raw bytes through the
// flash-block builder. Each step builds its own reader, file and image, so no reading position or
// partial result passes to the next. Return values are ignored: a crash or sanitizer report is the
// finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = [] {
        SetLinkMessageHandler([](const std::string&, unsigned) { return LINK_IDOK; });
        SetLinkSleepHandler([](unsigned) {});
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
    // The communication type is a global, so it is set before the reader runs.
    for (int commType : {2, 4}) {
        g_commType = commType;
        LoadFile file(text);
        MemFile image;
        CErgIf erg;
        erg.ReadSRecordFile(image, file);
    }
    {
        MemFile blocks;
        CErgIf().BuildFlashBlocks(data, size, blocks, LoadEnd::WholeRecords(size, 1));
    }
    return 0;
}
