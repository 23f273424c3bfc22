// An endpoint over bytes in memory, whose reads may deliver fewer sectors
// than asked and whose writes keep what they get.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <algorithm>
#include <cstring>
#include <string>

// Sector n is the 512 bytes at n * 512 of one string, which Read and Write share.
class MemoryDisk : public IDisk {
public:
    explicit MemoryDisk(std::string data, uint32_t maxDelivered = 0) : bytes(std::move(data)), most(maxDelivered) { }

    dux::Error CreateInputImage(const std::wstring&, IJobWindow*) override { return {}; }
    dux::Error CreateOutputImage(std::wstring&, uint64_t, ImageFileType, IJobWindow*) override { return {}; }
    dux::Error ToRepeat() override { return dux::Error(1, L"a disk in memory is not opened again"); }
    dux::Error Read(void* buffer, uint64_t& first, uint32_t count, uint32_t& delivered, bool& allZero) override
    {
        // A most of 0 sets no limit; otherwise a read of 16384 sectors with most 6000 delivers
        // 6000.
        delivered = most != 0 ? std::min(count, most) : count;
        // Past the end the inner min makes the difference 0 instead of letting it wrap, so the
        // read succeeds with nothing delivered.
        delivered = uint32_t(std::min<uint64_t>(delivered, GetSectorCount() - std::min(first, GetSectorCount())));
        std::memcpy(buffer, bytes.data() + first * 512, size_t(delivered) * 512);
        // What the buffer held beyond the delivered sectors must not travel.
        std::memset(static_cast<char*>(buffer) + size_t(delivered) * 512, 0x5a, size_t(count - delivered) * 512);
        // allZero is read as well as written: a caller that passes false gets false back without a
        // scan.
        for (size_t i = 0; i < size_t(delivered) * 512 && allZero; ++i)
            allZero = bytes[first * 512 + i] == 0;
        return {};
    }
    dux::Error Write(const void* buffer, uint64_t first, uint32_t count, bool) override
    {
        // Growth fills any gap with zeros: 2 sectors written at 10 into an empty disk leave 12
        // sectors, or 6144 bytes.
        if (bytes.size() < (first + count) * 512)
            bytes.resize((first + count) * 512);
        std::memcpy(&bytes[first * 512], buffer, size_t(count) * 512);
        return {};
    }
    uint64_t GetSectorCount() override { return bytes.size() / 512; }
    uint32_t GetSectorSize() override { return 512; }

    std::string bytes;
    uint32_t most;
};
