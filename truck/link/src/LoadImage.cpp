/*
 * Supplies the in-memory image and the line-by-line text source that load-file readers work on,
 * plus their S-record check and progress steps. LoadFile::Open takes in the file's text at once,
 * and ReadString then moves a position through it. MemFile reads and writes share one position, so
 * a read carries on where the last access ended.
 */
#include "truck/LoadImage.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "LoadRecords.h"

void MemFile::Write(const void* data, std::size_t count)
{
    // Comes before the empty check, so even a write of nothing drops what m_whole held.
    m_whole.reset();
    if (count == 0)
        return; // an empty source may have no address
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    std::memcpy(m_data.data() + m_pos, data, count);
    m_pos += count;
}

std::size_t MemFile::Read(void* data, std::size_t count)
{
    // The inner min keeps the unsigned subtraction from wrapping when the position lies past the
    // end; n is then 0.
    const std::size_t n = std::min(count, m_data.size() - std::min(m_pos, m_data.size()));
    std::memcpy(data, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
}

bool LoadFile::Open(const std::string& path, LoadFile& file)
{
    // Emptied first, so a failed open leaves no text from an earlier file behind.
    file = LoadFile("");
    std::string text;
    const FileRead read = ReadUserFile(path, kMaxLength, text);
    if (!read) {
        file.m_tooLarge = read.fault == FileRead::Fault::kTooLarge;
        return false;
    }
    file = LoadFile(std::move(text));
    file.m_whole = read.whole;
    return true;
}

bool LoadFile::ReadString(std::string& line)
{
    if (m_pos >= m_text.size())
        return false;
    std::size_t end = m_text.find('\n', m_pos);
    // For "AB\r\n" read from 0 the line feed is at 3, so next is 4 and the line becomes "AB". A
    // last line without a line feed is still returned.
    const std::size_t next = end == std::string::npos ? m_text.size() : end + 1;
    if (end == std::string::npos)
        end = m_text.size();
    if (end > m_pos && m_text[end - 1] == '\r')
        --end;
    line.assign(m_text, m_pos, end - m_pos);
    m_pos = next;
    return true;
}

namespace loadrec {

ReadProgress::ReadProgress(LinkProgress*& slot, std::uint64_t length, const char* caption)
    : m_slot(slot), m_total(length), m_hundredth(length / 100)
{
    m_slot = &CurrentLinkProgress();
    m_slot->Open(caption, "Verifying software load file");
    m_slot->SetRange(0, 100);
    m_slot->SetPos(0);
}

ReadProgress::~ReadProgress()
{
    m_slot->Close();
    m_slot = nullptr;
}

void ReadProgress::Line(std::size_t chars)
{
    // The 2 stands for the line ending. In a file of 1000 bytes a hundredth is 10, so a
    // 44-character line adds 46, moves one step and leaves 36 for later calls.
    m_count += chars + 2;
    // A file of under 100 bytes has no hundredth to step by.
    if (m_hundredth != 0 && m_count >= m_hundredth) {
        m_slot->SetPos(++m_pos);
        m_count -= m_hundredth;
    }
}

bool ReadSRecord(const std::string& line, int addressBytes, std::uint32_t& address, std::uint8_t* data,
                 std::size_t capacity, std::size_t& count)
{
    std::uint32_t byteCount;
    if (!Hex(line, 2, 2, byteCount) || byteCount < static_cast<std::uint32_t>(addressBytes) + 1)
        return false;
    // The count byte covers address, data and checksum. For S1 05 0010 01 02 this gives 5 - 2 - 1
    // = 2 data bytes; the sum 05+00+10+01+02 is 18 hex, so the checksum must be E7.
    count = byteCount - addressBytes - 1;
    if (count > capacity || line.size() < 4 + 2 * std::size_t{byteCount})
        return false;
    std::uint32_t sum = byteCount;
    if (!Hex(line, 4, 2 * addressBytes, address))
        return false;
    for (int i = 0; i < addressBytes; ++i)
        sum += address >> (8 * i) & 0xFF;
    const std::size_t first = 4 + 2 * addressBytes;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t byte;
        if (!Hex(line, first + 2 * i, 2, byte))
            return false;
        data[i] = static_cast<std::uint8_t>(byte);
        sum += byte;
    }
    std::uint32_t checksum;
    if (!Hex(line, line.size() - 2, 2, checksum))
        return false;
    return checksum == (~sum & 0xFF);
}

bool ChecksumError()
{
    LinkMessageBox(kChecksumError, LINK_MB_ICONSTOP);
    return false;
}

} // namespace loadrec
