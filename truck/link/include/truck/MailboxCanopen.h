// The CANopen mailbox object of the connected-devices dialog: reaches the
// CANopen devices behind the vehicle manager and loads their software.
#pragma once

#include <cstddef>
#include <string>

#include "truck/LoadImage.h"

class CMailboxCanopen {
public:
    // The largest package entry taken: images are a few hundred kilobytes.
    static constexpr std::size_t kMaxPackageEntry = 16u << 20;

    // Reads a software package (zip): the ".bin" entries into the
    // operating-system stream, the ".cpkg" entries into the application
    // stream, in archive order. True when every entry was read.
    bool ExtractPackage(const std::string& path, MemFile& osStream, MemFile& appStream);
};
