#include "truck/FrameImageLoader.h"

#include <cstring>

#include "LoadRecords.h"

namespace {

constexpr std::size_t kSRecordSize = 6;
constexpr std::size_t kIntelRecordSize = 5;

}  // namespace

void CFrameImageLoader::Reset()
{
    m_blockAddress = kAddressUnset;
    m_staged = 0;
    block[4] = 0;
    block[5] = 0;
}

void CFrameImageLoader::FlushBlock(MemFile& image, std::size_t count, std::size_t size)
{
    auto write = [&](std::size_t records, std::size_t recordSize) {
        for (int i = 0; i < 4; ++i)
            block[i] = static_cast<std::uint8_t>(m_blockAddress >> (8 * i));
        block[4] = static_cast<std::uint8_t>(records);
        block[5] = static_cast<std::uint8_t>(recordSize);
        image.Write(block, kBlockSize);
        m_blockAddress += static_cast<std::uint32_t>(records * recordSize);
    };
    if (count == 0 || size == 0)
        return;
    if (count < size) {
        write(1, count);
        return;
    }
    const std::size_t records = count / size;
    const std::size_t rest = count % size;
    write(records, size);
    if (rest != 0) {
        std::memmove(block + kBlockHead, block + kBlockHead + records * size, rest);
        write(1, rest);
    }
}

void CFrameImageLoader::StageRecord(MemFile& image, std::uint32_t address, const std::uint8_t* data,
                                    std::size_t count, std::size_t size)
{
    // 255 records of the record size fill a block.
    const std::size_t full = 255 * size;
    if (m_staged == 0 && address != m_blockAddress) {
        m_blockAddress = address;
    } else if (m_staged != 0 && address != m_blockAddress + m_staged) {
        FlushBlock(image, m_staged, size);
        m_staged = 0;
        m_blockAddress = address;
    }
    for (std::size_t i = 0; i < count; ++i) {
        block[kBlockHead + m_staged++] = data[i];
        if (m_staged == full) {
            FlushBlock(image, m_staged, size);
            m_staged = 0;
        }
    }
}

bool CFrameImageLoader::ReadSRecordBlocks(MemFile& image, LoadFile& file)
{
    Reset();
    bool result = false;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            bar.Line(line.size());
            if (line.size() < 2 || line[0] != 'S')
                continue;
            const char type = line[1];
            if (type == '8' || type == '9') {
                result = true;
                break;
            }
            if (type != '1' && type != '2')
                continue;
            std::uint32_t address;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            const bool valid = loadrec::ReadSRecord(line, type == '1' ? 2 : 3, address, data, count);
            if (valid && m_blockAddress == kAddressUnset)
                m_blockAddress = address;
            if (!valid) {
                loadrec::ChecksumError();
                break;
            }
            StageRecord(image, address, data, count, kSRecordSize);
        }
    }
    FlushBlock(image, m_staged, kSRecordSize);
    m_staged = 0;
    return result;
}

namespace {

// The sum of the record's bytes from the byte count up to and including the
// checksum is 0 modulo 256 in a valid Intel-hex record. The data bytes go to
// data; false when the record is malformed or its checksum is wrong.
bool ReadIntelRecord(const std::string& line, std::uint32_t& offset,
                     std::uint8_t (&data)[loadrec::kRecordBuffer], std::size_t& count)
{
    std::uint32_t byteCount, type;
    if (!loadrec::Hex(line, 1, 2, byteCount) || !loadrec::Hex(line, 3, 4, offset) ||
        !loadrec::Hex(line, 7, 2, type) || byteCount > loadrec::kRecordBuffer)
        return false;
    count = byteCount;
    std::uint32_t sum = byteCount + (offset >> 8) + (offset & 0xFF) + type;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t byte;
        if (!loadrec::Hex(line, 9 + 2 * i, 2, byte))
            return false;
        data[i] = static_cast<std::uint8_t>(byte);
        sum += byte;
    }
    std::uint32_t checksum;
    if (!loadrec::Hex(line, 9 + 2 * count, 2, checksum))
        return false;
    return checksum == ((0x100 - (sum & 0xFF)) & 0xFF);
}

}  // namespace

bool CFrameImageLoader::ReadIntelHexBlocks(MemFile& image, LoadFile& file)
{
    Reset();
    bool result = false;
    std::uint32_t upper = 0;
    {
        loadrec::ReadProgress bar(progress, file.GetLength());
        std::string line;
        while (file.ReadString(line)) {
            if (line.empty() || line[0] != ':') {
                bar.Skip(line.size());
                continue;
            }
            bar.Line(line.size());
            std::uint32_t type;
            if (!loadrec::Hex(line, 7, 2, type)) {
                loadrec::ChecksumError();
                break;
            }
            if (type == 0x01) {
                result = true;
                break;
            }
            if (type != 0x00 && type != 0x02 && type != 0x04)
                continue;
            std::uint32_t offset;
            std::uint8_t data[loadrec::kRecordBuffer];
            std::size_t count;
            const bool valid = ReadIntelRecord(line, offset, data, count);
            if (valid && type == 0x00 && m_blockAddress == kAddressUnset)
                m_blockAddress = upper + offset;
            if (!valid || (type != 0x00 && count != 2)) {
                loadrec::ChecksumError();
                break;
            }
            if (type == 0x04) {
                upper = (std::uint32_t{data[0]} << 8 | data[1]) << 16;
            } else if (type == 0x02) {
                // A segment base: the segment times 16.
                upper = (std::uint32_t{data[0]} << 8 | data[1]) << 4;
            } else {
                StageRecord(image, upper + offset, data, count, kIntelRecordSize);
            }
        }
    }
    FlushBlock(image, m_staged, kIntelRecordSize);
    m_staged = 0;
    return result;
}
