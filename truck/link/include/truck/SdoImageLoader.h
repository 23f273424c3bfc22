// The loader of the devices that take their software by CANopen SDO block
// download: its load-file reader, which turns the S3 records of an S-record
// file into a plain image (the data bytes in file order, 889 bytes per chunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "truck/CanDeviceEntry.h"
#include "truck/LoadImage.h"
#include "truck/SdoRequests.h"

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

    // Through the vehicle manager's mailbox, with a reply slot of its own:
    // the reply wait of 20 s, and the program-control writes (object 0x1F51
    // sub-index 1: 0 stop, 1 start) to node N on identifier 0x600 + N.
    bool WaitReplyLong();
    bool StopProgramDirect(std::uint8_t node);
    bool StartProgramDirect(std::uint8_t node);
    // The version readers (object 0x100A sub 0): versionText is "????" until
    // an answer gives the characters of reply bytes 6 to 9 in order, in
    // reverse order, or in order without the bytes of value 0. An abort or
    // a reply that is no upload response is no answer.
    bool ReadVersionText(CanDeviceEntry& entry);
    bool ReadVersionTextReversed(CanDeviceEntry& entry);
    bool ReadVersionTextNoZeros(CanDeviceEntry& entry);
    // The presence check of the type 'D' devices: their reversed version
    // text, trimmed, sorts after "1.3", holds a "?", or did not come.
    bool PassesVersionGate(const CanDeviceEntry& entry);
    // The load (object 0x1F50 sub 1 by block download, 889-byte chunks
    // through the block buffer), one attempt: true when every chunk and the
    // end were acknowledged and the device was restarted. On a failure
    // "Acknowledge timeout. <name> not loaded" and a program stop, except
    // when the device refused the initiation for local control
    // (localControlAbort). A memory-link error shows its message first.
    bool StopProgram(std::uint8_t node);
    // Whether an image may be loaded: data present, within the largest image
    // taken; a refused image is reported. LoadImage asks first; a caller
    // that stops the device's program before the load asks before that.
    static bool AcceptImage(const MemFile& image);
    bool LoadImage(MemFile& image, const CanDeviceEntry& entry);
    bool InitiateBlockDownload(std::uint8_t node, std::uint32_t size);
    bool EndBlockDownload(std::uint8_t node, int n);
    bool localControlAbort = false;
    static constexpr std::uint32_t kLocalControlAbort = 0x08000021;

    // The frame of an SDO request of this family to node: identifier 0x600 + node.
    static void SdoFrame(std::uint8_t node, const sdo::Request& request, std::uint8_t (&frame)[10]);

    std::uint8_t imageBuffer[kChunkSize] = {};
    LinkProgress* progress = nullptr;
    std::uint8_t reply[10] = {};
    // The millisecond clock of the reply deadline (a steady clock by default).
    std::function<std::uint64_t()> clock;

private:
    std::size_t m_staged = 0;
};
