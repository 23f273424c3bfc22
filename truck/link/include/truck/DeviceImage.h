// What one software load puts on a device, and where: checked whole before
// anything on the device is erased or its mode changed. Every loader of the
// program reads its load file into one of these first and loads only what it
// accepts, and it accepts only an image read to its file's proper end: its
// checks take the reader's proof (WholeFile), without which the image is
// refused as partial.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "truck/WholeFile.h"

class DeviceImage {
public:
    // Addresses first up to end (not included).
    struct Area {
        std::uint64_t first;
        std::uint64_t end;
    };
    enum class Fault { kNone, kPartial, kNoData, kOutside, kOverlap, kTooLarge };

    // A device whose memory map is the areas given; the image holds at most
    // limit bytes, by default the size of the map.
    explicit DeviceImage(std::vector<Area> map, std::uint64_t limit = 0);
    // A device that places a plain image itself (an SDO download of one
    // domain, a camera's software file): only its size is checked.
    static DeviceImage Plain(std::uint64_t limit);
    // Records at any 32-bit address, whose addresses place nothing on the
    // device (the image is their data in turn): only records over one another
    // and an image over limit bytes are refused.
    static DeviceImage AnyAddress(std::uint64_t limit);
    // Accept() of a plain image of that many bytes.
    static bool AcceptPlain(std::uint64_t bytes, std::uint64_t limit, const std::optional<WholeFile>& whole);

    // count bytes at address (records of no bytes count for nothing).
    void Add(std::uint64_t address, std::uint64_t count);
    // count bytes after the last ones added.
    void Append(std::uint64_t count) { Add(m_next, count); }

    // kPartial without the proof that the file was read to its end.
    Fault Check(const std::optional<WholeFile>& whole) const;
    // Check, and a fault's message with the error icon (LinkMessageBox);
    // true when the image may be loaded.
    bool Accept(const std::optional<WholeFile>& whole) const;
    std::uint64_t Bytes() const { return m_bytes; }

    static const char* FaultText(Fault fault);

private:
    std::vector<Area> m_map; // sorted, touching areas joined
    std::uint64_t m_limit = 0;
    std::vector<Area> m_spans;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_next = 0;
    bool m_plain = false;
};
