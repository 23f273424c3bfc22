// The loader of the devices that take their software through command frames:
// its load-file readers, which turn S1/S2 records or Intel-hex records into a
// block image of 1536-byte blocks.
//
// Block: load address (4 bytes, least significant first), record count,
// record size, 1530 bytes of data of which count times size are valid.
#pragma once

#include <cstddef>
#include <cstdint>

#include "truck/LoadImage.h"

class LinkProgress;

class CFrameImageLoader {
public:
    static constexpr std::size_t kBlockSize = 1536;
    static constexpr std::size_t kBlockHead = 6;
    static constexpr std::size_t kBlockData = kBlockSize - kBlockHead;  // 1530
    static constexpr std::uint32_t kAddressUnset = 0xFFFFFFFFu;

    // S1 and S2 records, record size 6; true at an S8 or S9 record.
    bool ReadSRecordBlocks(MemFile& image, LoadFile& file);
    // Intel-hex records, record size 5; true at the end-of-file record.
    bool ReadIntelHexBlocks(MemFile& image, LoadFile& file);
    // Writes the first count staged bytes as one block of whole records and,
    // when count is not a multiple of size, one more block with the rest.
    void FlushBlock(MemFile& image, std::size_t count, std::size_t size);

    std::uint8_t block[kBlockSize] = {};
    LinkProgress* progress = nullptr;

private:
    void Reset();
    // Stages one record's bytes at its address, flushing on a gap and at each
    // full block of records.
    void StageRecord(MemFile& image, std::uint32_t address, const std::uint8_t* data,
                     std::size_t count, std::size_t size);

    std::uint32_t m_blockAddress = kAddressUnset;
    std::size_t m_staged = 0;
};
