// The payload of a VHDX file as plain runs of the file: blocks held whole
// whose places follow each other (every block of a fixed file, the blocks a
// dynamic file was given in order) are moved by the system.
#include "dux/formats/Helpers.h"
#include "dux/formats/VhdxFile.h"
#include "dux/texts/Logger.h"

uint64_t CVHDXFile::PlainOffset(uint64_t firstSector, uint64_t count)
{
    uint64_t fileSize = 0;
    // A differencing file reads its parent where it holds nothing, and the
    // writes of an unreplayed log lie over the payload.
    if (!IsOpen() || !m_parentLocator.empty() || !m_logPieces.empty() || m_chunkRatio == 0 ||
        firstSector > GetCapacityInSectors() || count > GetCapacityInSectors() - firstSector || !SettleWrites() ||
        !m_file.GetSize(&fileSize))
        return UINT64_MAX;
    const uint64_t offset =
        ContiguousBlocksOffset(firstSector, count, SectorsPerBlock(), m_logicalSectorSize, [this](uint64_t block) {
            const uint64_t entry = BatEntry(DataEntryIndex(block));
            const uint64_t at = entry & VHDX_BAT_OFFSET_MASK;
            return (entry & VHDX_BAT_STATE_MASK) == VHDX_BLOCK_FULLY_PRESENT && at != 0 ? at : UINT64_MAX;
        });
    // A block placed past the end of the file is for the reads to report.
    if (offset == UINT64_MAX || offset + count * m_logicalSectorSize > fileSize)
        return UINT64_MAX;
    return offset;
}

int CVHDXFile::PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset)
{
    const uint64_t at = PlainOffset(firstSector, count);
    if (at == UINT64_MAX || !m_file.Settle())
        return -1;
    *offset = at;
    return m_file.Fd();
}

int32_t CVHDXFile::WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count)
{
    // Blocks not yet placed are placed by Write, which gives them their room.
    const uint64_t at = PlainOffset(firstSector, count);
    if (at == UINT64_MAX)
        return ImageStatus::NotSupported;
    bool refused = false;
    if (m_file.CopyFrom(fd, fileOffset, at, uint64_t(count) * m_logicalSectorSize, &refused))
        return ImageStatus::Success;
    if (refused)
        return ImageStatus::NotSupported;
    NoteWriteFailure(L"cannot write " + std::to_wstring(uint64_t(count) * m_logicalSectorSize) + L" bytes at offset " +
                     std::to_wstring(at) + L" of");
    SetError(IDS_IMAGE_CONVERTER_ERROR_FILE_IO);
    return ImageStatus::CreateFailed;
}
