// Differencing VHD chains for tests: a dynamic or fixed VHD of our own
// writer holding a pattern, and a differencing child written by hand that
// owns some sectors and names its parent through one locator.
#pragma once

#include "dux/formats/tests/TestSupport.h"
#include "dux/formats/Helpers.h"
#include "dux/formats/VhdFile.h"
#include "support/ByteOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace disk_test {

struct OwnRange {
    uint64_t first;
    uint32_t count;
};

// The identity in the footer of the VHD at path (its last sector); zeros
// when there is no such file.
inline void VhdIdentity(const std::string& path, uint8_t id[16])
{
    std::memset(id, 0, 16);
    std::vector<uint8_t> file = ReadAll(path);
    if (file.size() >= 512)
        std::memcpy(id, file.data() + file.size() - 512 + 68, 16);
}

// Writes a differencing VHD by hand: footer type 4, a dynamic header with one
// "W2ru" locator, and blocks whose bitmaps mark the sectors given as its own.
// It records the identity of the parent its locator names, when that exists.
inline void MakeVhdChild(const std::string& path, const std::wstring& locator, uint64_t capacity,
                         const std::vector<OwnRange>& own, uint32_t seed)
{
    const uint32_t spb = 4096;
    uint32_t entries = uint32_t((capacity + spb - 1) / spb);
    VHD_FOOTER footer;
    ASSERT_TRUE(BuildVhdFooter(&footer, capacity));
    footer.diskType = VHD_DISK_DIFFERENCING;
    footer.dataOffset = 512;
    footer.checksum = VhdFooterChecksum(footer);

    VHD_DYNAMIC_HEADER header{};
    std::memcpy(header.cookie, "cxsparse", 8);
    header.dataOffset = VHD_NO_DATA_OFFSET;
    header.tableOffset = 1536;
    header.headerVersion = VHD_FORMAT_VERSION;
    header.maxTableEntries = entries;
    header.blockSize = spb * 512;
    const char* name = "parent.vhd";
    for (int i = 0; name[i]; ++i)
        header.parentUnicodeName[i] = uint16_t(name[i]);
    std::vector<uint8_t> loc = dux_formats::WideToUtf16LE(locator);
    uint64_t batBytes = (uint64_t(entries) * 4 + 511) / 512 * 512;
    uint64_t locatorOffset = 1536 + batBytes;
    header.parentLocators[0] = {VHD_PLATFORM_W2RU, 512, uint32_t(loc.size()), 0, locatorOffset};
    std::string parent = dux_formats::WideToUtf8(locator);
    std::replace(parent.begin(), parent.end(), '\\', '/');
    VhdIdentity(path.substr(0, path.rfind('/') + 1) + parent, header.parentUniqueId);
    header.checksum = VhdDynamicHeaderChecksum(header);

    std::vector<uint8_t> file(size_t(locatorOffset + 512), 0);
    std::vector<uint32_t> bat(entries, VHD_UNUSED_BLOCK);
    std::memcpy(file.data() + locatorOffset, loc.data(), loc.size());
    for (const auto& r : own) {
        for (uint64_t s = r.first; s < r.first + r.count; ++s) {
            uint32_t block = uint32_t(s / spb), bit = uint32_t(s % spb);
            if (bat[block] == VHD_UNUSED_BLOCK) {
                bat[block] = uint32_t(file.size() / 512);
                file.resize(file.size() + 512 + size_t(spb) * 512, 0);
            }
            uint8_t* bitmap = file.data() + size_t(bat[block]) * 512;
            bitmap[bit / 8] |= uint8_t(0x80 >> (bit % 8));
            FillPattern(bitmap + 512 + size_t(bit) * 512, 512, s * 512, seed);
        }
    }
    for (uint32_t i = 0; i < entries; ++i)
        support::store_be32(file.data() + 1536 + 4 * i, bat[i]);
    VHD_FOOTER diskFooter = footer;
    SwapVhdFooter(&diskFooter);
    VHD_DYNAMIC_HEADER diskHeader = header;
    SwapVhdDynamicHeader(&diskHeader);
    std::memcpy(file.data(), &diskFooter, 512);
    std::memcpy(file.data() + 512, &diskHeader, 1024);
    file.insert(file.end(), reinterpret_cast<uint8_t*>(&diskFooter), reinterpret_cast<uint8_t*>(&diskFooter) + 512);
    WriteAll(path, file);
}

// A VHD of our own writer holding the pattern of seed in every sector.
inline void MakeVhd(const std::wstring& path, ImageFileType type, uint64_t capacity, uint32_t seed)
{
    CVHDFile vhd;
    ASSERT_EQ(vhd.Create(path.c_str(), capacity, type, nullptr, nullptr).Code(), 0);
    std::vector<uint8_t> buf(128 * 512);
    for (uint64_t s = 0; s < capacity; s += 128) {
        uint32_t n = uint32_t(std::min<uint64_t>(128, capacity - s));
        FillPattern(buf.data(), size_t(n) * 512, s * 512, seed);
        ASSERT_EQ(vhd.Write(buf.data(), s, n, false).Code(), 0);
    }
    ASSERT_EQ(vhd.Flush().Code(), 0);
}

} // namespace disk_test
