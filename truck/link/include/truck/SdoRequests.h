// The requests of the program's CANopen SDO client, one function per kind of
// request: each takes what the request addresses (the object, a block's
// sequence, a toggle) and its typed value, and packs the request's bytes.
// A `sdo::Request` is made only by these functions: the links send nothing
// else to a node's SDO server, so no caller packs a request by hand.
//
//     link.SdoRequest(node, sdo::Download({0x1F51, 1}, std::uint8_t(1)), 50, true);
//     link.SdoRequest(node, sdo::Upload({0x1018, 3}), 50, true);
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sdo {

// An object of a node's dictionary: its index and sub-index.
struct Object {
    std::uint16_t index = 0;
    std::uint8_t sub = 0;
};

// The bytes of one request (its first `Size()` are sent).
class Request {
public:
    const std::uint8_t* Bytes() const { return bytes_.data(); }
    std::uint8_t Size() const { return size_; }
    std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
    // The object an initiate request (or an abort) names.
    Object Addressed() const { return {std::uint16_t(bytes_[1] | bytes_[2] << 8), bytes_[3]}; }

private:
    constexpr Request(std::uint8_t command, std::uint8_t size = 8) : size_(size) { bytes_[0] = command; }
    constexpr Request(std::uint8_t command, Object object, std::uint32_t value, std::uint8_t size = 8)
        : Request(command, size)
    {
        bytes_[1] = std::uint8_t(object.index);
        bytes_[2] = std::uint8_t(object.index >> 8);
        bytes_[3] = object.sub;
        for (int i = 0; i < 4; ++i)
            bytes_[4 + i] = std::uint8_t(value >> (8 * i));
    }

    std::array<std::uint8_t, 8> bytes_{};
    std::uint8_t size_ = 8;

    friend constexpr Request Upload(Object);
    friend constexpr Request UploadShort(Object);
    friend constexpr Request UploadSegment(bool);
    friend constexpr Request UploadSegmentOf(Object, bool);
    friend constexpr Request Download(Object, std::uint8_t);
    friend constexpr Request Download(Object, std::uint16_t);
    friend constexpr Request Download(Object, std::uint32_t);
    friend constexpr Request DownloadUnsized(Object, std::uint32_t);
    friend constexpr Request DownloadLowByte(Object, std::uint32_t);
    friend constexpr Request DownloadLowWord(Object, std::uint32_t);
    friend constexpr Request DownloadTrimmed(Object, std::uint8_t);
    friend constexpr Request DownloadTrimmed(Object, std::uint16_t);
    friend constexpr Request InfoItem(std::uint8_t);
    friend constexpr Request BlockDownloadStart(Object);
    friend constexpr Request BlockDownloadStart(Object, std::uint32_t, bool);
    friend constexpr Request BlockDownloadStartSizeMsbFirst(Object, std::uint32_t);
    friend constexpr Request BlockSegment(std::uint8_t, bool, const std::uint8_t*, std::size_t);
    friend constexpr Request BlockDownloadEnd(unsigned, std::uint16_t);
    friend constexpr Request BlockUploadStart(Object, std::uint8_t, bool);
    friend constexpr Request BlockUploadGo();
    friend constexpr Request BlockUploadAck(std::uint8_t, std::uint8_t);
    friend constexpr Request BlockUploadEnd();
    friend constexpr Request Abort(Object, std::uint32_t);
};

// Initiates an upload of the object (0x40).
constexpr Request Upload(Object object) { return Request(0x40, object, 0); }
// The same initiate in four bytes, without its reserved value bytes, as some
// nodes are asked.
constexpr Request UploadShort(Object object) { return Request(0x40, object, 0, 4); }
// The next segment of a segmented upload, with its toggle bit (0x60, 0x70).
constexpr Request UploadSegment(bool toggle) { return Request(std::uint8_t(toggle ? 0x70 : 0x60)); }
// The same request naming the upload's object in bytes 1 to 3, where they
// are reserved, as some nodes are asked: a node that refuses the segment
// names the object of the request in its abort.
constexpr Request UploadSegmentOf(Object object, bool toggle)
{
    return Request(std::uint8_t(toggle ? 0x70 : 0x60), object, 0);
}

// An expedited download of a value of its type's size: one byte (0x2F), two
// (0x2B) or four (0x23). Any other type is refused, so that the size sent is
// the size of the value the caller holds.
constexpr Request Download(Object object, std::uint8_t value) { return Request(0x2F, object, value); }
constexpr Request Download(Object object, std::uint16_t value) { return Request(0x2B, object, value); }
constexpr Request Download(Object object, std::uint32_t value) { return Request(0x23, object, value); }
template <class T> Request Download(Object, T) = delete;
// An expedited download of four value bytes with no size indicated (0x22).
constexpr Request DownloadUnsized(Object object, std::uint32_t value) { return Request(0x22, object, value); }
template <class T> Request DownloadUnsized(Object, T) = delete;
// A download of one byte (0x2F) or two (0x2B) that carries the whole word it
// was taken from in its value bytes, low byte first: the node reads the bytes
// the command names.
constexpr Request DownloadLowByte(Object object, std::uint32_t word) { return Request(0x2F, object, word); }
constexpr Request DownloadLowWord(Object object, std::uint32_t word) { return Request(0x2B, object, word); }
template <class T> Request DownloadLowByte(Object, T) = delete;
template <class T> Request DownloadLowWord(Object, T) = delete;

// An expedited download of one (0x2F) or two (0x2B) bytes sent without the
// value bytes it does not use: five or six bytes long.
constexpr Request DownloadTrimmed(Object object, std::uint8_t value) { return Request(0x2F, object, value, 5); }
constexpr Request DownloadTrimmed(Object object, std::uint16_t value) { return Request(0x2B, object, value, 6); }
template <class T> Request DownloadTrimmed(Object, T) = delete;

// The two-byte request of an amplifier's information item (0x00, item); the
// answer holds the item's value in its bytes 2 and 3.
constexpr Request InfoItem(std::uint8_t item)
{
    Request r(0x00, 2);
    r.bytes_[1] = item;
    return r;
}

// Initiates a block download with no size and no CRC (0xC0), or with the
// size in bytes, without (0xC2) or with (0xC6) a CRC.
constexpr Request BlockDownloadStart(Object object) { return Request(0xC0, object, 0); }
constexpr Request BlockDownloadStart(Object object, std::uint32_t size, bool crc = false)
{
    return Request(std::uint8_t(crc ? 0xC6 : 0xC2), object, size);
}
// The same with the size (0xC2) most significant byte first, as the nodes
// that read it so are asked.
constexpr Request BlockDownloadStartSizeMsbFirst(Object object, std::uint32_t size)
{
    Request r(0xC2, object, 0);
    for (int i = 0; i < 4; ++i)
        r.bytes_[4 + i] = std::uint8_t(size >> (24 - 8 * i));
    return r;
}
// One segment of a block download: its sequence number (1 to 127), whether
// it is the transfer's last, and up to seven data bytes (the rest zero).
constexpr Request BlockSegment(std::uint8_t sequence, bool last, const std::uint8_t* data, std::size_t count = 7)
{
    Request r(std::uint8_t((sequence & 0x7F) | (last ? 0x80 : 0)));
    for (std::size_t i = 0; i < count && i < 7; ++i)
        r.bytes_[1 + i] = data[i];
    return r;
}
// Ends a block download whose last segment holds `unused` bytes that are not
// data (0xC1 + 4 n), with the transfer's CRC (0 when none was agreed).
constexpr Request BlockDownloadEnd(unsigned unused, std::uint16_t crc = 0)
{
    Request r(std::uint8_t(0xC1 | (unused & 7) << 2));
    r.bytes_[1] = std::uint8_t(crc);
    r.bytes_[2] = std::uint8_t(crc >> 8);
    return r;
}

// Initiates a block upload of the object in blocks of `blockSize` segments,
// with (0xA4) or without (0xA0) a CRC.
constexpr Request BlockUploadStart(Object object, std::uint8_t blockSize, bool crc)
{
    return Request(std::uint8_t(crc ? 0xA4 : 0xA0), object, blockSize);
}
// Starts the node's segments of a block upload (0xA3).
constexpr Request BlockUploadGo() { return Request(0xA3); }
// Acknowledges a block of a block upload: its last sequence received and the
// next block's size (0xA2).
constexpr Request BlockUploadAck(std::uint8_t lastSequence, std::uint8_t blockSize)
{
    Request r(0xA2);
    r.bytes_[1] = lastSequence;
    r.bytes_[2] = blockSize;
    return r;
}
// Ends a block upload (0xA1).
constexpr Request BlockUploadEnd() { return Request(0xA1); }

// Aborts the transfer of the object with a reason code (0x80).
constexpr Request Abort(Object object, std::uint32_t code) { return Request(0x80, object, code); }

} // namespace sdo
