// The vehicle manager's CANopen mailbox and the CANopen devices behind it.
// The program writes a 10-byte frame and a command byte into the mailbox;
// the simulated vehicle manager hands the frame to the device it addresses
// and puts the device's reply back at once.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <trucksim/vm.h>

namespace trucksim {

// One CANopen device: SDO server (expedited transfers, block download and
// block upload of domains), NMT state, and the faults tests inject.
class CanopenDevice {
public:
    explicit CanopenDevice(std::uint8_t node) : node(node) { }

    // Object dictionary: values of the expedited objects and domains.
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t> values;
    std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint8_t>> domains;

    // Program download: the answers to the flash status (0x1F57) in turn,
    // 0 (done) when none is left; the software identification (0x1F56) that a
    // program gets when its image (0x1F50) has arrived.
    std::vector<std::uint8_t> flashStatus;
    std::uint32_t identificationAfterLoad = 0;

    // The image parts downloaded to object 0x3329, in turn. A download there
    // is refused unless the program guard was written to it first; a reset
    // clears the guard.
    std::vector<std::vector<std::uint8_t>> imageParts;

    std::uint8_t node;
    std::uint8_t nmtState = 0x05; // operational
    int resets = 0;

    // Expedited uploads of these objects indicate their size in bytes (1 to
    // 4; 0: no size indicated); the bytes above it still carry the rest of
    // the stored value.
    std::map<std::pair<std::uint16_t, std::uint8_t>, int> valueSizes;
    // An upload of a domain (not a value) answers as a segmented transfer
    // would start: 0x41 with the domain's size in bytes 4-7.

    // Block upload CRC: the device supports it (used when the client asks
    // for it too) and sends it in the end frame.
    bool uploadCrc = false;
    // The aborts the client sent: object and abort code.
    std::vector<std::pair<std::pair<std::uint16_t, std::uint8_t>, std::uint32_t>> clientAborts;

    // Faults: no answer at all; an abort (0x80) for one object; a reply with a
    // wrong command byte; a block upload end frame whose CRC is not that of
    // the bytes sent.
    bool silent = false;
    std::pair<std::uint16_t, std::uint8_t> abortObject{0xFFFF, 0xFF};
    std::uint32_t abortCode = 0x08000020; // the code of abortObject's aborts
    int abortsLeft = -1; // how many requests of abortObject are aborted (-1: all)
    // The count of unused bytes the last block download's end frame gave.
    int lastEndUnused = -1;
    bool wrongEcho = false;
    bool corruptUploadCrc = false;

    // Answers one SDO request; false when no reply goes back.
    bool onSdo(const std::uint8_t (&request)[8], std::uint8_t (&reply)[8]);
    // Takes one block of 127 segments (889 bytes) of a block download.
    bool onBlock(const std::uint8_t* data, std::uint8_t (&reply)[8]);

    // Block upload: fills the block area with the next block of up to 127
    // segments and gives the reply status (segments, bit 7 on the last
    // block); the end frame once the last block is acknowledged.
    std::uint8_t nextUploadBlock(std::uint8_t* area);
    void uploadEnd(std::uint8_t (&reply)[8]);

private:
    std::vector<std::uint8_t> m_upload;
    std::size_t m_uploadPos = 0;
    bool m_uploadCrc = false;
    std::pair<std::uint16_t, std::uint8_t> m_object{};
    std::uint32_t m_size = 0;
    std::vector<std::uint8_t> m_received;
};

// A device of the command-frame family on its own identifier: answers each
// frame with byte 2 = 3 (done), takes the block the vehicle manager passes on
// after a data frame (commands 2 and 4: the staged records; 3 and 5: the
// first record repeated) into its flash.
class FrameDevice {
public:
    std::map<std::uint32_t, std::uint8_t> flash;
    // The first bytes of the frames received, and the transfer commands.
    std::vector<std::uint8_t> frames;
    std::vector<std::uint8_t> transfers;

    // Faults: no answer at all; the first reply busy for busyMs; reply 2
    // (failed) to the frame whose first byte is failFrame.
    bool silent = false;
    unsigned busyMs = 0;
    int failFrame = -1;

    // What an upload gives: its blocks in turn. After
    // each header the next frame makes the device send the block's records
    // into the block area (the count of records arrived at offset 11, no
    // reply frame); the next frame after that gets the next header, or 8
    // when none is left (addresses of 32 bits, the top byte last). arrivedCount
    // overrides that count (a fault).
    struct UploadBlock {
        std::uint32_t address;
        std::uint8_t count, size;
        std::vector<std::uint8_t> data;
    };
    std::vector<UploadBlock> uploadBlocks;
    int arrivedCount = -1;
    // Set by onFrame when records are to go into the block area.
    std::vector<std::uint8_t> pendingArea;
    int pendingCount = -1;

    // Answers a frame (command 1) or a transfer (2-5) of the block area;
    // false when no reply goes back.
    bool onFrame(const std::uint8_t (&frame)[8], std::uint8_t (&reply)[8]);
    bool onTransfer(std::uint8_t command, const std::vector<std::uint8_t>& area, std::uint8_t (&reply)[8]);
    // The record count and size of the last block header.
    std::uint8_t headerCount() const { return m_count; }
    std::uint8_t headerSize() const { return m_size; }

private:
    std::uint8_t m_count = 0, m_size = 0;
    std::uint32_t m_address = 0;
    std::size_t m_uploadIndex = 0;
    bool m_dataDue = false;
    void Header(std::uint8_t (&reply)[8]);
};

class VmMailbox {
public:
    // The mailbox at address in the model's memory, its block buffer at
    // blockBuffer (889 bytes).
    VmMailbox(VmModel& vm, std::uint16_t address, std::uint16_t blockBuffer);
    ~VmMailbox();

    CanopenDevice& addDevice(std::uint8_t node);
    CanopenDevice* device(std::uint8_t node);
    FrameDevice& addFrameDevice(std::uint16_t canId);

    // NMT commands seen: (command, node byte).
    std::vector<std::pair<std::uint8_t, std::uint8_t>> nmt;

    // Passing a staged block on to a command-frame device. 0: at once, when
    // the transfer command is written. Otherwise that many records per read
    // of the passed-on count (offset 24) or of the reply status, each taken
    // from the block buffer when it is passed on (a fill block's one record
    // when the command came); the device gets the block, and its reply goes
    // back, when the last record has passed. passStallAt stops the passing
    // after that many records of a block (a fault).
    int passPerPoll = 0;
    int passStallAt = -1;
    int largestPassedCount = 0; // the most records passed on of one block
    int writesWhilePassing = 0; // block-buffer bytes written while a block was passed on

    // The start-up handshake: after the program writes 0x3F to the status
    // byte (offset 11), the mailbox answers 1 there once the controller has
    // restarted into its application. The first failHandshakes of these
    // attempts get no answer (a fault).
    int failHandshakes = 0;
    int handshakes = 0; // attempts seen (0x3F written)
    // A controller that never keeps the CAN-connection byte the program
    // writes there (-1: none): it reads back 0.
    int unkeptByteAt = -1;
    int unkeptWrites = 0; // the program's writes there

private:
    void command(std::uint8_t code);
    void fetched(std::uint16_t address);
    void passRecords();
    void putReply(std::uint16_t id, const std::uint8_t (&data)[8]);

    VmModel& m_vm;
    std::uint16_t m_address;
    std::uint16_t m_blockBuffer;
    std::map<std::uint8_t, CanopenDevice> m_devices;
    std::map<std::uint16_t, FrameDevice> m_frameDevices;

    // The block being passed on to a command-frame device.
    struct Passing {
        std::uint16_t id = 0;
        std::uint8_t command = 0;
        std::size_t count = 0, size = 0, passed = 0;
        std::vector<std::uint8_t> area, fillRecord;
    };
    std::optional<Passing> m_passing;
    bool m_handshakeArmed = false;
    int m_restartsAtArming = 0;
};

} // namespace trucksim
