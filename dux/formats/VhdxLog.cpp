// The active log of a VHDX file that was not closed cleanly, replayed in
// memory over the reads of a read-only file.
//
// The log region is a ring of 4 KiB sectors. An entry starts with a sector
// whose first bytes are "loge" (its header: length, tail, sequence number,
// descriptor count, log GUID, file sizes), goes on with the rest of its
// descriptors (32 bytes each, "desc" for a data sector, "zero" for a range
// that reads as zeros) and ends with one data sector ("data") per "desc"
// descriptor. Its checksum (CRC-32C with the field itself zero) covers the
// whole entry. The active sequence runs from the tail named by the newest
// valid entry to that entry, each entry right behind the one before with the
// next sequence number.
//
// Every sector of an entry but its first starts with "desc", "zero" or
// "data", never with "loge": an entry that claims to reach over the next
// "loge" sector is not valid. So the entries whose checksums are computed
// never overlap, and the replay reads each byte of the log a bounded number
// of times, whatever lengths a damaged log claims: its cost is linear in the
// log's size.
#include "dux/formats/VhdxFile.h"

#include "dux/texts/Logger.h"
#include "support/ByteOrder.h"
#include "support/Crc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

using dux_formats::Guid;

namespace {

constexpr uint64_t kEntryHeaderBytes = 64;
constexpr uint64_t kDescriptorBytes = 32;
constexpr uint64_t kZeros = UINT64_MAX; // a piece that reads as zeros

bool Signature(const uint8_t* at, const char (&text)[5]) { return std::memcmp(at, text, 4) == 0; }

// The sectors of an entry's header and descriptors; its data sectors follow.
uint64_t DescriptorSectors(uint64_t descriptors)
{
    return (kEntryHeaderBytes + kDescriptorBytes * descriptors + VHDX_LOG_SECTOR - 1) / VHDX_LOG_SECTOR;
}

std::string Format(const char* format, unsigned long long a, unsigned long long b = 0)
{
    char text[160];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// The log region as read: sector k of the entry that starts at slot s is
// slot (s + k) mod slots. Descriptors never cross a sector (the header's 64
// bytes and 126 descriptors fill the first one).
struct LogRing {
    const uint8_t* bytes;
    uint64_t slots;
    const uint8_t* Sector(uint64_t slot, uint64_t k) const { return bytes + ((slot + k) % slots) * VHDX_LOG_SECTOR; }
    const uint8_t* At(uint64_t slot, uint64_t offset) const
    {
        return Sector(slot, offset / VHDX_LOG_SECTOR) + offset % VHDX_LOG_SECTOR;
    }
    // The entry's checksum: its sectors in ring order, the field at byte 4 as zero.
    uint32_t Checksum(uint64_t slot, uint64_t sectors) const
    {
        static const uint8_t zero[4] = {};
        const uint8_t* first = Sector(slot, 0);
        uint32_t crc = support::crc32c(first, 4);
        crc = support::crc32c(zero, 4, crc);
        const uint64_t direct = std::min(sectors, slots - slot); // before the ring wraps
        crc = support::crc32c(first + 8, size_t(direct * VHDX_LOG_SECTOR - 8), crc);
        if (direct < sectors)
            crc = support::crc32c(bytes, size_t((sectors - direct) * VHDX_LOG_SECTOR), crc);
        return crc;
    }
};

struct LogEntry {
    uint64_t slot = 0;
    uint64_t sequence = 0;
    uint64_t sectors = 0;
    uint64_t tail = 0;
    uint64_t flushedFileOffset = 0;
    uint64_t lastFileOffset = 0;
    uint64_t descriptors = 0;
    uint64_t dataSectors = 0;
};

// Checks the entry whose header is at slot, reaching at most room sectors
// (up to the next header); empty when it is valid, else why not.
std::string CheckEntry(const LogRing& ring, uint64_t slot, uint64_t room, const Guid& logGuid, LogEntry* e)
{
    VHDX_LOG_ENTRY_HEADER head;
    VhdxLogEntryHeaderFromDisk(ring.Sector(slot, 0), &head);
    const uint64_t length = head.entryLength;
    if (length == 0 || length % VHDX_LOG_SECTOR != 0 || length > ring.slots * VHDX_LOG_SECTOR)
        return Format("its length %llu is not a whole number of log sectors within the log", length);
    if (!(head.logGuid == logGuid))
        return "it belongs to another log";
    e->slot = slot;
    e->sectors = length / VHDX_LOG_SECTOR;
    if (e->sectors > room)
        return Format("its length %llu reaches over the next entry", length);
    e->sequence = head.sequenceNumber;
    e->tail = head.tail;
    e->flushedFileOffset = head.flushedFileOffset;
    e->lastFileOffset = head.lastFileOffset;
    e->descriptors = head.descriptorCount;
    if (e->tail % VHDX_LOG_SECTOR != 0 || e->tail >= ring.slots * VHDX_LOG_SECTOR)
        return Format("its tail %llu lies outside the log", e->tail);
    const uint64_t descriptorSectors = DescriptorSectors(e->descriptors);
    if (descriptorSectors > e->sectors)
        return Format("its %llu descriptors do not fit its length %llu", e->descriptors, length);
    uint64_t dataSector = descriptorSectors;
    for (uint64_t i = 0; i < e->descriptors; ++i) {
        VHDX_LOG_DESCRIPTOR d;
        VhdxLogDescriptorFromDisk(ring.At(slot, kEntryHeaderBytes + kDescriptorBytes * i), &d);
        if (d.sequenceNumber != e->sequence || d.fileOffset % VHDX_LOG_SECTOR != 0)
            return Format("its descriptor %llu is damaged", i);
        if (d.kind == VHDX_LOG_DESCRIPTOR::Zero) {
            if (d.zeroLength % VHDX_LOG_SECTOR != 0 || d.zeroLength > UINT64_MAX - d.fileOffset)
                return Format("its descriptor %llu is damaged", i);
        } else if (d.kind == VHDX_LOG_DESCRIPTOR::Data) {
            if (dataSector >= e->sectors || d.fileOffset > UINT64_MAX - VHDX_LOG_SECTOR)
                return Format("its data sector %llu lies beyond its length %llu", dataSector, length);
            const uint8_t* sector = ring.Sector(slot, dataSector);
            if (!Signature(sector, "data") || support::load_le32(sector + 4) != uint32_t(e->sequence >> 32) ||
                support::load_le32(sector + 4092) != uint32_t(e->sequence))
                return Format("its data sector %llu is not the one of its descriptor %llu", dataSector, i);
            ++dataSector;
        } else {
            return Format("its descriptor %llu is of no known kind", i);
        }
    }
    e->dataSectors = dataSector - descriptorSectors;
    if (ring.Checksum(slot, e->sectors) != head.checksum)
        return "its checksum does not match";
    return {};
}

} // namespace

bool CVHDXFile::ReplayLog(const VHDX_HEADER& header, std::string* reason)
{
    const uint64_t length = header.logLength;
    uint64_t fileSize = 0;
    if (length == 0 || length % VHDX_LOG_SECTOR != 0 || length > VHDX_MAX_LOG_LENGTH || !m_file.GetSize(&fileSize) ||
        header.logOffset > fileSize || length > fileSize - header.logOffset) {
        *reason = Format("the log of %llu bytes at %llu does not fit the file", length, header.logOffset);
        report_error(LogLevel::Error, -1,
                     "ERROR: CVHDXFile::ReplayLog: Log of %llu bytes at %llu does not fit the file.",
                     static_cast<unsigned long long>(length), static_cast<unsigned long long>(header.logOffset));
        return false;
    }
    std::vector<uint8_t> logBytes(static_cast<size_t>(length));
    if (!readStructFromFile(header.logOffset, logBytes.data(), logBytes.size())) {
        *reason = Format("the log of %llu bytes at %llu cannot be read", length, header.logOffset);
        return false;
    }
    const LogRing ring{logBytes.data(), length / VHDX_LOG_SECTOR};

    // Every entry header, and the room up to the next one round the ring.
    std::vector<uint64_t> heads;
    for (uint64_t slot = 0; slot < ring.slots; ++slot)
        if (Signature(ring.Sector(slot, 0), "loge"))
            heads.push_back(slot);
    std::vector<LogEntry> entries;
    std::vector<int64_t> entryAt(size_t(ring.slots), -1);
    std::string firstRefusal;
    for (size_t i = 0; i < heads.size(); ++i) {
        const uint64_t room = i + 1 < heads.size() ? heads[i + 1] - heads[i] : heads.front() + ring.slots - heads[i];
        LogEntry e;
        std::string why = CheckEntry(ring, heads[i], room, header.logGuid, &e);
        if (why.empty()) {
            entryAt[size_t(e.slot)] = int64_t(entries.size());
            entries.push_back(e);
        } else if (firstRefusal.empty()) {
            firstRefusal = Format("the entry at byte %llu of the log is not valid: ", heads[i] * VHDX_LOG_SECTOR) + why;
        }
    }
    if (entries.empty()) {
        *reason = "no entry of the log is valid" + (firstRefusal.empty() ? std::string() : " (" + firstRefusal + ")");
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ReplayLog: No valid log entry.");
        return false;
    }
    size_t head = 0;
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].sequence > entries[head].sequence)
            head = i;

    // The active sequence: from the newest entry's tail to that entry.
    std::vector<size_t> sequence;
    uint64_t slot = entries[head].tail / VHDX_LOG_SECTOR;
    for (uint64_t steps = 0; steps <= ring.slots; ++steps) {
        const int64_t at = entryAt[size_t(slot)];
        if (at < 0 || (!sequence.empty() && entries[size_t(at)].sequence != entries[sequence.back()].sequence + 1)) {
            *reason = Format("the log sequence is broken at byte %llu of the log", slot * VHDX_LOG_SECTOR);
            if (at < 0 && !firstRefusal.empty())
                *reason += " (" + firstRefusal + ")";
            report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ReplayLog: Log sequence is broken at %llu.",
                         static_cast<unsigned long long>(slot) * VHDX_LOG_SECTOR);
            return false;
        }
        // The entry was written once the file held this much: a file that is
        // shorter now lost part of what the log's writes lie over.
        if (entries[size_t(at)].flushedFileOffset > fileSize) {
            *reason = Format("the entry at byte %llu of the log needs the file to hold ", slot * VHDX_LOG_SECTOR) +
                      Format("%llu bytes, and it holds %llu (the file was cut)", entries[size_t(at)].flushedFileOffset,
                             fileSize);
            report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ReplayLog: %s.", reason->c_str());
            return false;
        }
        sequence.push_back(size_t(at));
        if (size_t(at) == head)
            break;
        slot = (slot + entries[size_t(at)].sectors) % ring.slots;
    }
    if (sequence.back() != head) {
        *reason = "the log sequence does not reach its newest entry";
        report_error(LogLevel::Error, -1, "ERROR: CVHDXFile::ReplayLog: Log sequence does not reach its newest entry.");
        return false;
    }

    // The writes, in log order: a later one lies over an earlier one.
    const uint64_t virtualSize = std::max(fileSize, entries[head].lastFileOffset);
    uint64_t dataSectors = 0;
    for (size_t at : sequence)
        dataSectors += entries[at].dataSectors;
    m_logData.reserve(size_t(dataSectors * VHDX_LOG_SECTOR));
    // What the log made the file longer by reads as zeros until a write of
    // the log lies over it.
    if (virtualSize > fileSize)
        LayLogPiece(fileSize, virtualSize, kZeros);
    for (size_t at : sequence) {
        const LogEntry& e = entries[at];
        uint64_t dataSector = DescriptorSectors(e.descriptors);
        for (uint64_t i = 0; i < e.descriptors; ++i) {
            VHDX_LOG_DESCRIPTOR d;
            VhdxLogDescriptorFromDisk(ring.At(e.slot, kEntryHeaderBytes + kDescriptorBytes * i), &d);
            const uint64_t fileOffset = d.fileOffset;
            const bool zero = d.kind == VHDX_LOG_DESCRIPTOR::Zero;
            const uint64_t bytes = zero ? d.zeroLength : VHDX_LOG_SECTOR;
            if (fileOffset > virtualSize || bytes > virtualSize - fileOffset) {
                *reason = Format("a log write at %llu lies beyond the file's %llu bytes", fileOffset, virtualSize);
                report_error(LogLevel::Error, -1,
                             "ERROR: CVHDXFile::ReplayLog: Log write at %llu lies beyond the file.",
                             static_cast<unsigned long long>(fileOffset));
                m_logPieces.clear();
                m_logData.clear();
                return false;
            }
            if (bytes == 0)
                continue;
            uint64_t source = kZeros;
            if (!zero) {
                // The sector's first 8 and last 4 bytes are kept in its descriptor.
                const uint8_t* sector = ring.Sector(e.slot, dataSector++);
                source = m_logData.size();
                m_logData.insert(m_logData.end(), std::begin(d.leadingBytes), std::end(d.leadingBytes));
                m_logData.insert(m_logData.end(), sector + 8, sector + 4092);
                m_logData.insert(m_logData.end(), std::begin(d.trailingBytes), std::end(d.trailingBytes));
            }
            LayLogPiece(fileOffset, fileOffset + bytes, source);
        }
    }
    m_replayedSize = virtualSize;
    return true;
}

// Pieces never overlap: what the new one covers is cut out of the others.
void CVHDXFile::LayLogPiece(uint64_t from, uint64_t to, uint64_t source)
{
    auto shifted = [](const LogPiece& piece, uint64_t by) {
        return LogPiece{piece.end, piece.data == kZeros ? kZeros : piece.data + by};
    };
    auto it = m_logPieces.lower_bound(from);
    if (it != m_logPieces.begin()) {
        auto before = std::prev(it);
        if (before->second.end > from) {
            if (before->second.end > to)
                m_logPieces.emplace(to, shifted(before->second, to - before->first));
            before->second.end = from;
        }
    }
    while (it != m_logPieces.end() && it->first < to) {
        if (it->second.end > to)
            m_logPieces.emplace(to, shifted(it->second, to - it->first));
        it = m_logPieces.erase(it);
    }
    m_logPieces.emplace(from, LogPiece{to, source});
}

void CVHDXFile::OverlayLog(uint64_t offset, uint8_t* out, size_t bytes) const
{
    const uint64_t end = offset + bytes;
    auto it = m_logPieces.upper_bound(offset);
    if (it != m_logPieces.begin())
        --it;
    for (; it != m_logPieces.end() && it->first < end; ++it) {
        const uint64_t from = std::max(offset, it->first), to = std::min(end, it->second.end);
        if (from >= to)
            continue;
        if (it->second.data == kZeros)
            std::memset(out + (from - offset), 0, size_t(to - from));
        else
            std::memcpy(out + (from - offset), m_logData.data() + it->second.data + (from - it->first),
                        size_t(to - from));
    }
}
