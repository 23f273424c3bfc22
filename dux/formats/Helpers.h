// Text and buffer helpers shared by the image formats and the endpoints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The system's text for an error code (errno on this system); "Unknown error"
// when there is none.
std::string format_error(uint32_t code);
std::wstring format_error_w(uint32_t code);

// Wide printf into a 4096-character buffer; a longer result is truncated.
void FormatWString(std::wstring& out, const wchar_t* format, ...);

// True when all size bytes are zero.
bool IsZeroBuffer(const void* data, size_t size);

// The part after the last "/" or "\"; the whole path when it has neither.
std::wstring GetFileNameFromPath(const std::wstring& path);
// The text before the last "." anywhere in the path; the whole path without one.
std::wstring RemoveExtension(const std::wstring& path);
// name, or name + "_" + the smallest N >= 1 that is not in names (exact compare).
std::wstring MakeUniqueName(const std::wstring& name, const std::vector<std::wstring>& names);

// The allocation map over a table of equal blocks: how many sectors from
// first on (at most limit, never past capacity) lie in blocks of perBlock
// sectors that held(block) says hold nothing.
template <typename Held>
uint64_t UnheldBlockRun(uint64_t first, uint64_t limit, uint64_t capacity, uint64_t perBlock, Held held)
{
    if (perBlock == 0 || first >= capacity)
        return 0;
    const uint64_t end = first + (limit < capacity - first ? limit : capacity - first);
    uint64_t at = first;
    while (at < end) {
        uint64_t block = at / perBlock;
        if (held(block))
            break;
        uint64_t next = (block + 1) * perBlock;
        at = next < end ? next : end;
    }
    return at - first;
}

// The byte offset in the image file of sector first, where the sectors
// [first, first + count) lie in blocks of perBlock sectors whose bytes follow
// each other in the file (at(block) gives a block's first byte, UINT64_MAX for
// a block the file does not hold): then the sectors are one plain run of the
// file. UINT64_MAX otherwise.
template <typename At>
uint64_t ContiguousBlocksOffset(uint64_t first, uint64_t count, uint64_t perBlock, uint32_t sectorSize, At at)
{
    if (perBlock == 0 || count == 0)
        return UINT64_MAX;
    const uint64_t block = first / perBlock, last = (first + count - 1) / perBlock;
    const uint64_t base = at(block);
    const uint64_t blockBytes = perBlock * sectorSize;
    if (base == UINT64_MAX)
        return UINT64_MAX;
    for (uint64_t b = block + 1; b <= last; ++b)
        if (at(b) != base + (b - block) * blockBytes)
            return UINT64_MAX;
    return base + (first % perBlock) * sectorSize;
}
