// The CANopen mailbox object of the connected-devices dialog: reaches the
// CANopen devices behind the vehicle manager and loads their software.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "truck/SdoRequests.h"
#include "truck/CanDeviceEntry.h"
#include "truck/LoadImage.h"

// The vehicle-manager address of the mailbox, from its device table.
extern std::uint16_t g_vmMailboxAddress;

// Mailbox layout (offsets from g_vmMailboxAddress): request command, request
// frame (10 bytes), reply status, reply frame (10 bytes), block buffer address
// (word). A frame is the identifier (bits 10..3, then bits 2..0 over the data
// length), then the 8 data bytes.
namespace mailbox {
constexpr std::uint16_t kCommand = 0;
constexpr std::uint16_t kRequest = 1;
constexpr std::uint16_t kStatus = 11;
constexpr std::uint16_t kReply = 12;
constexpr std::uint16_t kBlockBuffer = 22;
// Records of the command-frame block in transfer that the vehicle manager
// has passed on to the device (streamed loads).
constexpr std::uint16_t kPassedCount = 24;
constexpr std::uint8_t kSend = 1;
constexpr std::uint8_t kSendBlock = 6;
constexpr std::uint8_t kCollectBlock = 7;
constexpr std::uint8_t kEndUpload = 8;
constexpr unsigned kReplyTimeoutMs = 12000;
constexpr unsigned kLongReplyTimeoutMs = 20000;
constexpr std::size_t kChunk = 889; // 127 segments of 7 bytes
// What a load or upload shows when the memory link is lost in its middle.
constexpr const char* kCommError = "Communications Error, Download Aborted.";

// Polls the mailbox for a reply frame until timeoutMs have passed on clock
// (a steady clock when empty). False at the deadline, on an abort (reply
// byte 2 is 0x80) and when the mailbox cannot be read or cleared. Reply
// byte 2 is cleared first, so that bit 7 after a false result tells an abort
// from a time-out.
bool WaitReply(std::uint8_t (&reply)[10], unsigned timeoutMs, const std::function<std::uint64_t()>& clock);
// Milliseconds on clock, or on a steady clock when it is empty.
std::uint64_t NowMs(const std::function<std::uint64_t()>& clock);
} // namespace mailbox

class CMailboxCanopen {
public:
    // The frame of an SDO request (truck/SdoRequests.h) of the programmed
    // family to node: identifier 0x600 + (node | 0x20), length 8.
    static void SdoFrame(std::uint8_t node, const sdo::Request& request, std::uint8_t (&frame)[10]);
    // Writes the frame and then the command byte.
    bool SendRequest(const std::uint8_t (&frame)[10], std::uint8_t command = mailbox::kSend);
    // Polls for the reply until the 12 s deadline. False at the deadline, on
    // an abort (reply byte 2 is 0x80) and when the mailbox cannot be read or
    // cleared. Reply byte 2 is cleared first, so that bit 7 after a false
    // result tells an abort from a time-out.
    bool WaitReply();

    // False unless the reply is an expedited upload response (a segmented
    // one carries a size, not the value); with the size indicated only the
    // bytes it states are taken, the others read as 0.
    bool ExpeditedUpload(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t& value);
    // Sends the request and waits for its reply.
    bool Exchange(std::uint8_t node, const sdo::Request& request);

    bool ResetNode(std::uint8_t node);

    // Sets kind from the entry's node: 'F' when its revision number
    // (0x1018 sub 3) is 2; else, when its identity (0x1018 sub 0) reads 1
    // or is refused, 'E' when 0x3FFF answers and 'N' when it does not; '0'
    // otherwise. Only answers count: a silent device is '0'.
    void ProbeDeviceKind(const CanDeviceEntry& entry);
    // The type '8' version: node reset, kind probe, then 0x2011 sub 2, 3, 6
    // ("%d.%d.%d", kind 'F') or 0x346A and 0x346B ("%02d.%1d"; "%03d" of the
    // second for type '7'). versionText stays "????" when a read fails.
    bool ReadDeviceVersion(CanDeviceEntry& entry);
    void EnterPreOperational(std::uint8_t node);
    void StopNode(std::uint8_t node);
    bool WriteProgramGuard(std::uint8_t node);
    bool InitiateImageDownload(std::uint8_t node, std::uint32_t size);
    bool EndBlockDownload(std::uint8_t node, int unused);
    // Block download of size bytes to the object: initiate, 889-byte chunks
    // through the block buffer, end. True when the end was acknowledged.
    bool BlockDownload(std::uint8_t node, std::uint16_t index, std::uint8_t sub, const std::uint8_t* data,
                       std::size_t size);

    // Block upload of object 0x332A: initiate with block size 127 and ask
    // for the first block; take one block into dest (889 bytes at most):
    // 1 more blocks follow, 0 the last block is done, -1 failure; end.
    // When the server's initiate announces its CRC, the end frame's CRC
    // must be that of the bytes received; a mismatch aborts the transfer
    // (kAbortCrc) and the last block gives -1.
    bool InitiateBlockUpload(std::uint8_t node, std::uint8_t sub);
    int ReceiveUploadBlock(std::uint8_t node, int& bytes, std::uint8_t* dest);
    void EndBlockUpload(std::uint8_t node);
    static constexpr std::uint32_t kAbortCrc = 0x05040004; // CRC error (block mode)

    // The chunks of a block download already initiated, then its end frame.
    // The progress position moves from progressBase by each chunk.
    bool SendBlocks(std::uint8_t node, const std::uint8_t* data, std::size_t size, std::size_t progressBase = 0);

    // The amplifiers' own objects: the upload mode (0x3327) and the reset of
    // their parameters to defaults (0x332F, then 0x3180; no replies taken).
    bool WriteUploadMode(std::uint8_t node, std::uint8_t value);
    void ResetParameterDefaults(std::uint8_t node);

    // The image-file path of the amplifiers: a file of two parts (sizes
    // first), part 1 regrouped into groups of at most six sections, each
    // part sent by block download to object 0x3329 after the program guard;
    // then the amplifier is restarted with its parameters at their defaults.
    bool LoadImageFile(const std::string& path, std::uint8_t node, const std::string& deviceName);
    bool LoadImage(std::uint8_t node, const std::string& deviceName, const std::vector<std::uint8_t>& image);
    // One part from the cursor, which moves past it; true when it arrived.
    bool TransferImagePart(std::uint8_t node, const std::uint8_t*& cursor, const std::uint8_t* end, int part);
    std::uint32_t ImagePartSize(int parts, int part) const;
    void RestartAndResetDefaults(std::uint8_t node);
    // The number of groups part 1 is split into: 0 when it has at most six
    // sections, -1 when its section table cannot be taken (over twelve
    // sections, a table beyond the part, an end before its start).
    int CountSectionGroups(const std::uint8_t* part1, std::size_t length);
    int ComputeGroupSizes();
    bool GroupSizesMatch() const;
    void RegroupImage(const std::uint8_t* source, std::size_t length, std::vector<std::uint8_t>& out);
    void WriteSecondGroupHeader(const std::uint8_t* source, std::vector<std::uint8_t>& out);

    // Reads both parts of an amplifier's software (object 0x332A) into a
    // file of the image-file format.
    bool UploadSoftware(std::ostream& file, std::uint8_t node, const std::string& deviceName,
                        const std::string& version);

    int sectionCount = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sections; // start, end (inclusive)
    std::vector<std::uint32_t> groupSizes;
    std::uint32_t imageSize1 = 0;
    std::uint32_t imageSize2 = 0;
    int partCount = 0;
    std::uint32_t partRemaining = 0;
    std::uint32_t secondHeaderLength = 0;
    std::uint32_t secondTableLength = 0;
    std::size_t imageSent = 0; // bytes of the image load sent so far (progress)
    // The most an upload takes of one part.
    static constexpr std::uint32_t kMaxUploadPart = 16u << 20;

    // NMT stop and enter pre-operational to every device of deviceNodes.
    void StopAll();
    void EnterPreOperationalAll();

    // Program download (program 1 operating system, 2 application).
    bool LoadPackage(const std::string& path, std::uint8_t node);
    bool LoadProgram(MemFile& image, std::uint8_t node, int program);
    bool ReadSoftwareIdentification(std::uint32_t& value, int program, std::uint8_t node);
    bool StopProgram(int program, std::uint8_t node);
    bool StartProgram(int program, std::uint8_t node);
    bool ClearProgram(int program, std::uint8_t node);
    bool VerifyProgramRunning(int program, std::uint8_t node);
    bool StartAndVerifyProgram(int program, std::uint8_t node);
    bool InitiateProgramDownload(int program, std::uint32_t size, std::uint8_t node);
    bool CheckFlashStatus(int program, std::uint8_t node);

    // The NMT node bytes of the device table's devices.
    std::vector<std::uint8_t> deviceNodes;

    std::uint8_t reply[10] = {};
    std::uint16_t blockBuffer = 0;
    std::uint32_t uploadedBytes = 0;
    // The block upload under way: its sub-index, whether the server sends
    // a CRC, and the CRC of the bytes received so far.
    std::uint8_t uploadSub = 0;
    bool uploadCrc = false;
    std::uint16_t uploadCrcValue = 0;
    // The selected device's protocol: 'F' (program download), 'E', 'N' or
    // '0', as its probe found it.
    char kind = '0';

    // The millisecond clock of the reply deadline (a steady clock by default).
    std::function<std::uint64_t()> clock;

    // The largest package entry taken: images are a few hundred kilobytes.
    static constexpr std::size_t kMaxPackageEntry = 16u << 20;
    // The largest package taken, all its entries together (an operating
    // system and an application image of the largest size).
    static constexpr std::uint64_t kMaxPackageTotal = 2 * std::uint64_t{kMaxPackageEntry};

    // Reads a software package (zip): the ".bin" entries into the
    // operating-system stream, the ".cpkg" entries into the application
    // stream, in archive order. True when every entry was read.
    bool ExtractPackage(const std::string& path, MemFile& osStream, MemFile& appStream);
};
