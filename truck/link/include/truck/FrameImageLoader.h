// The loader of the devices that take their software through command frames:
// its load-file readers, which turn S1/S2 records or Intel-hex records into a
// block image of 1536-byte blocks.
//
// Block: load address (4 bytes, least significant first), record count,
// record size, 1530 bytes of data of which count times size are valid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "truck/CanDeviceEntry.h"
#include "truck/LoadImage.h"

class LinkProgress;

class CFrameImageLoader {
public:
    static constexpr std::size_t kBlockSize = 1536;
    static constexpr std::size_t kBlockHead = 6;
    static constexpr std::size_t kBlockData = kBlockSize - kBlockHead; // 1530
    static constexpr std::uint32_t kAddressUnset = 0xFFFFFFFFu;

    // S1 and S2 records, record size 6; true at an S8 or S9 record.
    bool ReadSRecordBlocks(MemFile& image, LoadFile& file);
    // Intel-hex records, record size 5; true at the end-of-file record.
    bool ReadIntelHexBlocks(MemFile& image, LoadFile& file);
    // Writes the first count staged bytes as one block of whole records and,
    // when count is not a multiple of size, one more block with the rest.
    void FlushBlock(MemFile& image, std::size_t count, std::size_t size);

    // Waits up to 5 s for the device's reply through the mailbox, in 10 ms
    // polls. Reply byte 2: 3 true; 0 busy (the deadline moves to the
    // milliseconds of bytes 4-5, rounded down to seconds, plus 1 s); 2 false;
    // other values true, except that a value of 9 or more from an
    // identifier 0x680-0x6FF is no reply. A reply that cannot be read or
    // taken fails the wait.
    bool WaitFrameReply();
    // The attention frame to the entry's canId, command 1, and its reply.
    bool SendAttention(const CanDeviceEntry& entry);

    // The version readers of the command-frame types: '6' (0x100A over the
    // first three characters of versionText), '7' and the types without a
    // reader of their own (0x2009 sub 2 and 3), '5' (0x5F01 sub 0x0E and
    // 0x0F), '3' (version with a letter), '1' (0x4002, two tries). False at
    // the first request without an upload response; versionText then keeps
    // "????".
    bool ReadVersionText(CanDeviceEntry& entry);
    bool ReadVersion2009(CanDeviceEntry& entry);
    bool ReadVersion5F01(CanDeviceEntry& entry);
    bool ReadVersionWithLetter(CanDeviceEntry& entry);
    bool ReadVersion4002(CanDeviceEntry& entry);
    // The reader of the entry's type.
    bool ReadVersion(CanDeviceEntry& entry);

    // Loads a block image into a device of any command-frame type but '5':
    // the opening frames, each block's data staged in the block buffer (a
    // block of equal bytes as one record, which the vehicle manager repeats)
    // with its header, the closing frames. An image whose length is no
    // positive multiple of 1536, or with a block whose records do not fit
    // its 1530 data bytes, is refused with "Bad file size" before anything
    // is sent; a missing reply ends the load with "Acknowledge timeout.
    // <name> not loaded".
    bool LoadBlocks(MemFile& image, const CanDeviceEntry& entry);
    // The same for type '5' devices, streamed: each block's data goes into
    // the block buffer while the vehicle manager is still passing the
    // previous block on, as far as the records it has passed (offset 24)
    // have freed the buffer, the rest once all have passed. A passed-on
    // count that stops growing for 5 s ends the load as failed.
    bool LoadBlocksStreamed(MemFile& image, const CanDeviceEntry& entry);
    static constexpr unsigned kPassedCountLimitMs = 5000;
    // Uploads a device of any command-frame type but '5' into image as a
    // block image (records of 6 bytes below type '5', of 5 from it; a type
    // '6' device's blocks up to 0xFFFF are not kept, the others 0x10000
    // lower). False at a missing reply, at another answer than a header or
    // the end ("Upload failed."), when a block's records do not arrive
    // within 5 s, and at a header whose records do not fit 1530 bytes.
    bool UploadBlocks(MemFile& image, const CanDeviceEntry& entry);
    // The same for type '5' devices: 32-bit block addresses, no close frame
    // first, mode byte 0, records of 5.
    bool UploadBlocksWide(MemFile& image, const CanDeviceEntry& entry);
    // The mode byte of the process-wide frame table (the uploads set it).
    static std::uint8_t modeByte;

    std::uint8_t block[kBlockSize] = {};
    LinkProgress* progress = nullptr;
    std::uint8_t reply[10] = {};
    // The millisecond clock of the reply deadline (a steady clock by default).
    std::function<std::uint64_t()> clock;

private:
    bool UploadImage(MemFile& image, const CanDeviceEntry& entry, bool wide);
    bool StageWhilePassing(std::uint16_t buffer, const std::uint8_t* records, std::size_t staged, bool fill,
                           std::size_t previousCount, std::size_t previousSize);
    void Reset();
    // Stages one record's bytes at its address, flushing on a gap and at each
    // full block of records.
    void StageRecord(MemFile& image, std::uint32_t address, const std::uint8_t* data, std::size_t count,
                     std::size_t size);

    std::uint32_t m_blockAddress = kAddressUnset;
    std::size_t m_staged = 0;
};
