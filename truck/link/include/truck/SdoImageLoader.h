// The loader of the devices that take their software by CANopen SDO block
// download: its load-file reader, which turns the S3 records of an S-record
// file into a plain image (the data bytes in file order, 889 bytes per chunk).
#pragma once

#include <cstddef>
#include <cstdint>

#include "truck/LoadImage.h"

class LinkProgress;

class CSdoImageLoader {
public:
    // 127 segments of 7 bytes: the chunk sent per SDO block.
    static constexpr std::size_t kChunkSize = 889;

    // Reads S3 records into the image file. True at an S7, S8 or S9 record
    // with every record before it valid.
    bool ReadSRecordImage(MemFile& image, LoadFile& file);
    // Appends the first count bytes of imageBuffer to the image file.
    void FlushImageBuffer(MemFile& image, std::size_t count, int recordSize);

    std::uint8_t imageBuffer[kChunkSize] = {};
    LinkProgress* progress = nullptr;

private:
    std::size_t m_staged = 0;
};
