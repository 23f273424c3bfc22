// The sector copy between two opened disk endpoints that both converters
// run: chunk by chunk, all-zero chunks flagged to the output, progress on
// every change of the whole percentage, read and write failures handed to
// the caller's retry decision.
#pragma once

#include "dux/endpoints/IDisk.h"

#include <cstdint>
#include <functional>

enum class CopyEnd {
    Completed,
    Cancelled,
    ReadFailed, // error: the read's, or 3 when the input ended early
    WriteFailed, // error: the write's
    Unsupported, // the two sector sizes cannot be mapped onto each other (code 7)
};

struct CopyHooks {
    std::function<bool()> cancelled; // polled before every chunk
    std::function<bool(const dux::Error& failure)> retryRead; // true: read the same chunk again
    std::function<bool(const dux::Error& failure)> retryWrite; // true: write the same chunk again
    std::function<void(uint32_t percent)> progress; // each time the whole percentage changes
    // True when the input's sectors are known to read as zeros (a hole of its
    // file): the chunk is then not read, and is written flagged all-zero.
    std::function<bool(uint64_t firstSector, uint32_t count)> knownZero;
};

// The holes of an input file whose bytes are the disk's bytes at the same
// offsets (raw images, fixed VHD), found with SEEK_DATA.
class FileHoles {
public:
    explicit FileHoles(const std::wstring& path);
    // Over a descriptor the caller keeps open (it is not closed here).
    explicit FileHoles(int fd) : m_fd(fd), m_owned(false) { }
    ~FileHoles();
    FileHoles(const FileHoles&) = delete;
    FileHoles& operator=(const FileHoles&) = delete;

    // True when [offset, offset + length) holds no data.
    bool IsHole(uint64_t offset, uint64_t length);
    // The hook for CopyHooks::knownZero over sectors of sectorSize bytes.
    std::function<bool(uint64_t, uint32_t)> Hook(uint32_t sectorSize);
    // Bytes from offset on (at most limit) that lie in a hole of the file, 0
    // where data starts at offset or the file tells nothing of its holes; and
    // bytes from offset on that hold data (limit where the file tells nothing).
    uint64_t HoleRun(uint64_t offset, uint64_t limit);
    uint64_t DataRun(uint64_t offset, uint64_t limit);
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_owned = true;
    uint64_t m_holeFrom = 0, m_holeEnd = 0; // the last hole found
    uint64_t m_dataFrom = 0, m_dataEnd = 0; // the last stretch of data found
};

// True for the image types whose file holds the disk at its own offsets.
bool HasDiskLayout(ImageFileType type);

struct CopyOutcome {
    CopyEnd end = CopyEnd::Completed;
    dux::Error error = {}; // why the copy ended, where it failed
    bool earlyEnd = false; // the input delivered nothing before its last sector
    uint64_t position = 0; // input sectors copied
    uint64_t total = 0; // input sectors
};

// Sectors of sectorSize bytes in a chunk of bytes, at least one.
uint32_t ChunkSectors(uint32_t bytes, uint32_t sectorSize = 512);

// The output capacity in its own sectors for an input of inputSectors of
// inputSectorSize bytes; positions are mapped through bytes the same way.
uint64_t OutputSectors(uint64_t inputSectors, uint32_t inputSectorSize, uint32_t outputSectorSize = 512);

// Copies every sector of input into output in chunks of chunkSectors input
// sectors. The output is neither flushed nor deleted here.
CopyOutcome CopyDisk(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks);
