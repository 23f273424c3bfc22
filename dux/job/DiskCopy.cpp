#include "dux/job/DiskCopy.h"

#include "dux/formats/CopyBuffer.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/TextCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

uint32_t ChunkSectors(uint32_t bytes, uint32_t sectorSize)
{
    if (sectorSize == 0)
        sectorSize = 512;
    return std::max<uint32_t>(1, bytes / sectorSize);
}

FileHoles::FileHoles(const std::wstring& path)
{
    m_fd = open(dux_formats::WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
}

FileHoles::~FileHoles()
{
    if (m_fd >= 0 && m_owned)
        close(m_fd);
}

uint64_t FileHoles::HoleRun(uint64_t offset, uint64_t limit)
{
    if (m_fd < 0 || limit == 0)
        return 0;
    if (offset >= m_holeFrom && offset < m_holeEnd)
        return std::min(limit, m_holeEnd - offset);
    if (offset >= m_dataFrom && offset < m_dataEnd)
        return 0;
    off_t data = lseek(m_fd, off_t(offset), SEEK_DATA);
    if (data < 0) {
        off_t size = errno == ENXIO ? lseek(m_fd, 0, SEEK_END) : -1;
        if (size <= off_t(offset))
            return 0; // no hole information, or past the end: the reads decide
        data = size;
    }
    if (uint64_t(data) > offset) {
        m_holeFrom = offset;
        m_holeEnd = uint64_t(data);
        return std::min(limit, m_holeEnd - offset);
    }
    off_t hole = lseek(m_fd, off_t(offset), SEEK_HOLE);
    if (hole > off_t(offset)) {
        m_dataFrom = offset;
        m_dataEnd = uint64_t(hole);
    }
    return 0;
}

uint64_t FileHoles::DataRun(uint64_t offset, uint64_t limit)
{
    if (HoleRun(offset, limit) > 0)
        return 0;
    if (offset >= m_dataFrom && offset < m_dataEnd)
        return std::min(limit, m_dataEnd - offset);
    return limit;
}

bool FileHoles::IsHole(uint64_t offset, uint64_t length)
{
    if (m_fd < 0 || length == 0)
        return false;
    if (offset >= m_holeFrom && offset + length <= m_holeEnd)
        return true;
    if (offset >= m_dataFrom && offset < m_dataEnd)
        return false;
    off_t data = lseek(m_fd, off_t(offset), SEEK_DATA);
    uint64_t end;
    if (data < 0) {
        if (errno != ENXIO)
            return false; // no hole information: read the data
        off_t size = lseek(m_fd, 0, SEEK_END);
        if (size < 0)
            return false;
        end = uint64_t(size); // nothing but hole up to the end of the file
        if (offset + length > end)
            return false; // beyond the end the image reader decides
    } else {
        end = uint64_t(data);
    }
    if (end <= offset) {
        // Data starts here: where it ends, the next probe asks again.
        off_t hole = lseek(m_fd, off_t(offset), SEEK_HOLE);
        if (hole > off_t(offset)) {
            m_dataFrom = offset;
            m_dataEnd = uint64_t(hole);
        }
        return false;
    }
    m_holeFrom = offset;
    m_holeEnd = end;
    return offset + length <= end;
}

std::function<bool(uint64_t, uint32_t)> FileHoles::Hook(uint32_t sectorSize)
{
    return [this, sectorSize](uint64_t first, uint32_t count) {
        return IsHole(first * sectorSize, uint64_t(count) * sectorSize);
    };
}

bool HasDiskLayout(ImageFileType type)
{
    const ImageFormat* format = FindImageFormat(type);
    return format != nullptr && format->diskLayout;
}

uint64_t OutputSectors(uint64_t inputSectors, uint32_t inputSectorSize, uint32_t outputSectorSize)
{
    if (outputSectorSize == 0 || inputSectorSize == outputSectorSize)
        return inputSectors;
    unsigned __int128 bytes = (unsigned __int128)inputSectors * inputSectorSize;
    return uint64_t((bytes + outputSectorSize - 1) / outputSectorSize);
}

namespace {

// Pieces of a chunk tested for holes when the chunk as a whole holds data.
constexpr uint32_t kHolePieceBytes = 65536;

// Bytes the system is asked to move at least per turn of the copy loop where
// the input holds them as one run of its file: an output of small blocks
// (64 KiB of a raw image) would otherwise cost three system calls per block.
// Still small enough that a cancel waits briefly and the progress moves.
constexpr uint64_t kPlainSpanBytes = uint64_t(16) << 20;

// Bytes of the chunk buffers taken in turn where the output keeps a chunk's
// buffer after its write (a write thread reads it there instead of a copy):
// room for the chunks on their way, which, side by side in memory, the thread
// writes as one.
constexpr size_t kKeptBufferBytes = size_t(2) << 20;

// Reads a chunk that holds data piece by piece: pieces in holes of the input
// file are filled with zeros, runs of the others are read. False when the
// chunk is not worth splitting or a read did not go as a whole read would
// (the caller then reads the chunk whole); otherwise delivered and allZero
// are those of the chunk.
bool ReadAroundHoles(IDisk& input, const std::function<bool(uint64_t, uint32_t)>& knownZero, uint8_t* buffer,
                     uint64_t position, uint32_t count, uint32_t sectorSize, uint32_t& delivered, bool& allZero)
{
    const uint32_t piece = std::max<uint32_t>(1, kHolePieceBytes / sectorSize);
    if (count <= piece)
        return false;
    bool zero = true;
    // Reads sectors [from, to) of the chunk in one call.
    auto readRun = [&](uint32_t from, uint32_t to) {
        uint64_t first = position + from; // the reader may move it: then the run did not go as asked
        uint32_t got = 0;
        bool runZero = true;
        const dux::Error result = input.Read(buffer + size_t(from) * sectorSize, first, to - from, got, runZero);
        zero = zero && runZero;
        return !result && got == to - from && first == position + from;
    };
    uint32_t done = 0, runStart = 0;
    bool inRun = false; // a run of data pieces waiting to be read
    while (done < count) {
        uint32_t n = std::min(piece, count - done);
        if (knownZero(position + done, n)) {
            if (inRun && !readRun(runStart, done))
                return false;
            inRun = false;
            std::memset(buffer + size_t(done) * sectorSize, 0, size_t(n) * sectorSize);
        } else if (!inRun) {
            inRun = true;
            runStart = done;
        }
        done += n;
    }
    if (inRun && !readRun(runStart, count))
        return false;
    delivered = count;
    allZero = zero;
    return true;
}

// Where an output leaves unwritten space reading as zeros, a chunk that
// starts with data ends before the first hole of the input after it (on the
// grid of hole pieces, in whole units of sectors): the hole is stepped over
// next, instead of being filled with zeros here and scanned for them by the
// output.
uint32_t DataBeforeHole(const std::function<bool(uint64_t, uint32_t)>& knownZero, uint64_t position, uint32_t count,
                        uint32_t sectorSize, uint64_t unit)
{
    const uint32_t piece = std::max<uint32_t>(1, kHolePieceBytes / sectorSize);
    uint64_t at = position + piece - position % piece; // the first piece after the one the chunk starts in
    if (knownZero(position, uint32_t(std::min<uint64_t>(at - position, count))))
        return count; // a leading hole: the chunk's own reads deal with it
    for (; at < position + count; at += piece) {
        uint32_t n = uint32_t(std::min<uint64_t>(piece, position + count - at));
        if (knownZero(at, n)) {
            uint64_t cut = (at - position) / unit * unit;
            return cut > 0 ? uint32_t(cut) : count;
        }
    }
    return count;
}

// Moves the sectors [position, position + count) of the input, kept as one
// run of its file from fileOffset on, into the output by the system, stretch
// of data by stretch of data: the holes of the input file are stepped over
// (the output reads as zeros where it is not written). 0 when all moved;
// NotSupported where the output or the system refused the first stretch
// (the caller then reads and writes the chunk: what was moved before is
// written again with the same bytes); otherwise the write's failure.
dux::Error MovePlainRuns(IDisk& output, FileHoles& holes, uint64_t fileOffset, uint64_t position, uint32_t count,
                         uint32_t sectorSize)
{
    const uint64_t bytes = uint64_t(count) * sectorSize;
    uint64_t at = 0; // bytes of the run done
    while (at < bytes) {
        // In whole sectors: a hole shrinks to the sectors it covers whole, a
        // stretch of data grows to the sectors it touches.
        uint64_t hole = holes.HoleRun(fileOffset + at, bytes - at) / sectorSize * sectorSize;
        if (hole > 0) {
            at += hole;
            continue;
        }
        uint64_t data = holes.DataRun(fileOffset + at, bytes - at);
        data = std::min(bytes - at, std::max<uint64_t>(sectorSize, (data + sectorSize - 1) / sectorSize * sectorSize));
        dux::Error moved =
            output.WriteFromFile(holes.Fd(), fileOffset + at, position + at / sectorSize, uint32_t(data / sectorSize));
        if (moved)
            return moved;
        at += data;
    }
    return {};
}

// One run of CopyDisk. The loop (Run) hands each turn to one of four copy
// strategies, tried in this order:
//   StepOverEmpty  empty space of the input's allocation map, stepped over
//                  where the output reads as zeros where it is not written;
//   MovePlain      both ends plain files: the system moves the data from the
//                  input's file into the output's, its holes stepped over;
//   FillHole       a chunk in a hole of the input file: zeros, not read;
//   ReadData       a chunk read from the input;
// the last two end in WriteChunk, which writes the chunk into the output.
class CopyRun {
public:
    CopyRun(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks);
    ~CopyRun();
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;

    CopyOutcome Run();

private:
    // What a strategy did with its turn.
    enum class Turn {
        Next, // the loop goes on: the chunk is done, or is tried again
        Stop, // the copy ends with m_outcome
        Declined, // not a chunk for this strategy: the next one takes it
    };

    bool MapSectorSizes();
    void Advance(uint64_t sectors);
    uint32_t NextChunk();
    bool StepOverEmpty();
    Turn MovePlain(uint32_t count);
    uint64_t MappedDataBefore(uint64_t end);
    Turn CopyChunk(uint32_t count);
    void TakeBuffer();
    void FillHole(uint32_t count, uint32_t& delivered);
    dux::Error ReadData(uint64_t& position, uint32_t count, uint32_t& delivered, bool& allZero);
    // The failure of a read that gave nothing at sector before the input's end.
    dux::Error EarlyEnd(uint64_t sector) const;
    Turn WriteChunk(uint64_t position, uint32_t delivered, bool allZero);

    IDisk& m_input;
    IDisk& m_output;
    const CopyHooks& m_hooks;
    CopyOutcome m_outcome;
    const uint32_t m_inSize;
    const uint32_t m_outSize;
    uint32_t m_chunkSectors;

    // Made at the first chunk that is not stepped over: a disk that is all
    // empty space never pays for a buffer of a whole output block.
    // Not cleared when made: each chunk's reads fill what is written of it,
    // and a hole fills it with zeros (once for a run of holes).
    // In huge pages where the system gives them: the kernel's copy of file
    // data into the chunk is most of a read.
    // Several chunk buffers side by side: one the output keeps after its
    // write (WriteKept) is left alone until the output let go of it
    // (ReleaseKept), and the next chunk goes into the next buffer; one it
    // does not keep takes the next chunk again.
    struct ChunkBuffer {
        uint8_t* data = nullptr;
        uint64_t kept = 0; // the output's mark while it keeps the buffer
        bool zero = false; // holds only zeros
    };
    dux_formats::CopyBuffer m_bufferStore;
    std::vector<ChunkBuffer> m_buffers;
    size_t m_current = 0; // the buffer of the next chunk
    uint8_t* m_buffer = nullptr; // its bytes
    size_t m_bufferBytes = 0;
    uint64_t m_remaining;
    uint32_t m_lastPercent = 0;

    // Empty space of the input (its allocation map) costs nothing when the
    // output reads as zeros where it is not written: it is stepped over in
    // one go, in whole output sectors.
    bool m_skipEmpty = false;
    uint64_t m_skipUnit = 1;
    // Where the chunk that starts with data ends: before the next hole of the
    // input file, or else before the next empty stretch of the input's
    // allocation map, so that the reader neither fills that stretch with
    // zeros nor the output scans it for them (it is stepped over next).
    const std::function<bool(uint64_t, uint32_t)> m_emptyInMap;
    const std::function<bool(uint64_t, uint32_t)>* m_dataEnds = nullptr;
    // Only where the chunks hold data alone (empty space is stepped over).
    bool m_plainCopy = false;
    std::unique_ptr<FileHoles> m_plainHoles; // of the input file the data is moved from
    uint64_t m_mappedTried = 0; // the end of the last run of data asked for by the map (MappedDataBefore)
};

CopyRun::CopyRun(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks)
    : m_input(input), m_output(output), m_hooks(hooks), m_outcome{.total = input.GetSectorCount()},
      m_inSize(input.GetSectorSize()), m_outSize(output.GetSectorSize()),
      m_chunkSectors(std::max<uint32_t>(1, chunkSectors)), m_remaining(m_outcome.total),
      m_emptyInMap([&input](uint64_t first, uint32_t n) { return input.ZeroRunSectors(first, n) >= n; })
{ }

// Nothing of the buffers may be read after they are gone.
CopyRun::~CopyRun()
{
    for (const ChunkBuffer& buffer : m_buffers)
        if (buffer.kept != 0)
            m_output.ReleaseKept(buffer.kept);
}

// Input sectors map onto output sectors through bytes. A larger output
// sector needs whole output sectors per chunk. False (the outcome says why)
// where the two sizes do not map onto each other.
bool CopyRun::MapSectorSizes()
{
    if (m_inSize != m_outSize) {
        if (m_inSize == 0 || m_outSize == 0 ||
            (m_inSize > m_outSize ? m_inSize % m_outSize : m_outSize % m_inSize) != 0) {
            m_outcome.end = CopyEnd::Unsupported;
            m_outcome.error = dux::Error(ImageStatus::InvalidArgument, L"sectors of " + std::to_wstring(m_inSize) +
                                                                           L" bytes cannot be copied into "
                                                                           L"sectors of " +
                                                                           std::to_wstring(m_outSize) + L" bytes");
            return false;
        }
        if (m_outSize > m_inSize) {
            uint32_t ratio = m_outSize / m_inSize;
            m_chunkSectors = std::max(ratio, m_chunkSectors / ratio * ratio);
        }
    }
    return true;
}

void CopyRun::Advance(uint64_t sectors)
{
    m_outcome.position += sectors;
    m_remaining -= sectors;
    uint32_t percent = uint32_t(m_outcome.position * 100 / m_outcome.total);
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        if (m_hooks.progress)
            m_hooks.progress(percent);
    }
}

CopyOutcome CopyRun::Run()
{
    if (!MapSectorSizes())
        return m_outcome;
    m_skipEmpty = m_output.UnwrittenReadsZero();
    m_skipUnit = m_outSize > m_inSize ? m_outSize / m_inSize : 1;
    m_dataEnds = m_hooks.knownZero ? &m_hooks.knownZero : &m_emptyInMap;
    m_plainCopy = m_skipEmpty && m_inSize == m_outSize;
    while (m_remaining > 0) {
        if (m_hooks.cancelled && m_hooks.cancelled()) {
            m_outcome.end = CopyEnd::Cancelled;
            return m_outcome;
        }
        if (m_skipEmpty && StepOverEmpty())
            continue;
        if (m_buffers.empty()) {
            m_bufferBytes = size_t(m_chunkSectors) * m_inSize;
            const size_t count = std::clamp<size_t>(kKeptBufferBytes / m_bufferBytes, 2, 64);
            m_bufferStore.Reset(m_bufferBytes * count);
            m_buffers.resize(count);
            for (size_t i = 0; i < count; ++i)
                m_buffers[i].data = m_bufferStore.Data() + i * m_bufferBytes;
        }
        const uint32_t count = NextChunk();
        Turn turn = m_plainCopy ? MovePlain(count) : Turn::Declined;
        if (turn == Turn::Declined)
            turn = CopyChunk(count);
        if (turn == Turn::Stop)
            return m_outcome;
    }
    return m_outcome;
}

// The sectors of the next chunk from the position on.
uint32_t CopyRun::NextChunk()
{
    // Chunks end on the grid of whole chunks (the output's blocks), also
    // after a stretch stepped over: a chunk never straddles two blocks.
    uint32_t count = uint32_t(std::min<uint64_t>(m_remaining, m_chunkSectors - m_outcome.position % m_chunkSectors));
    if (m_skipEmpty)
        count = DataBeforeHole(*m_dataEnds, m_outcome.position, count, m_inSize, m_skipUnit);
    return count;
}

// Steps over the empty space of the allocation map from the position on;
// false where the position holds data.
bool CopyRun::StepOverEmpty()
{
    uint64_t empty = m_input.ZeroRunSectors(m_outcome.position, m_remaining);
    empty = std::min(empty, m_remaining);
    if (empty < m_remaining)
        empty -= empty % m_skipUnit;
    if (empty > 0) {
        Advance(empty);
        return true;
    }
    return false;
}

// Both ends plain files (a raw input into a raw output, blocks that follow
// each other in an image file): the system moves the data itself, without it
// passing through this process twice. A chunk the input does not hold as one
// run of its file is declined (read and written); where the output or the
// system refuses (another file system, one that cannot), the rest of the copy
// reads and writes as usual. Where the chunk is small, a span of whole chunks
// that the input holds as one run is moved in one turn (its holes are stepped
// over all the same); where the input does not hold the span as one run, the
// chunk alone is asked for.
CopyRun::Turn CopyRun::MovePlain(uint32_t count)
{
    uint64_t from = 0;
    int plainFd = -1;
    uint32_t plainCount = count;
    if (uint64_t(count) * m_inSize < kPlainSpanBytes) {
        const uint64_t span =
            std::max<uint64_t>(m_chunkSectors, kPlainSpanBytes / m_inSize / m_chunkSectors * m_chunkSectors);
        const uint64_t end = std::min(m_outcome.total, (m_outcome.position / m_chunkSectors) * m_chunkSectors + span);
        if (end > m_outcome.position + count) {
            plainCount = uint32_t(end - m_outcome.position);
            plainFd = m_input.PlainFileRange(m_outcome.position, plainCount, &from);
            // Where the span holds empty stretches of the input's allocation
            // map (unallocated clusters between runs of data), the whole
            // chunks of data before the first of them may still be one run.
            // Asked once for such a run: where it is not one (an input
            // without plain runs, blocks out of order), its chunks go one by
            // one.
            if (plainFd < 0 && m_outcome.position >= m_mappedTried) {
                const uint64_t data = MappedDataBefore(end);
                m_mappedTried = m_outcome.position + std::max<uint64_t>(data, count);
                if (data > count) {
                    plainCount = uint32_t(data);
                    plainFd = m_input.PlainFileRange(m_outcome.position, plainCount, &from);
                }
            }
        }
    }
    if (plainFd < 0) {
        plainCount = count;
        plainFd = !(m_hooks.knownZero && m_hooks.knownZero(m_outcome.position, count))
                      ? m_input.PlainFileRange(m_outcome.position, count, &from)
                      : -1;
    }
    if (plainFd < 0)
        return Turn::Declined;
    if (!m_plainHoles || m_plainHoles->Fd() != plainFd)
        m_plainHoles = std::make_unique<FileHoles>(plainFd);
    const dux::Error moved = MovePlainRuns(m_output, *m_plainHoles, from, m_outcome.position, plainCount, m_inSize);
    if (!moved) {
        // A span of chunks moves the progress chunk by chunk, as their
        // copies one at a time would.
        Advance(count);
        for (uint64_t left = plainCount - count; left > 0;) {
            const uint64_t step = std::min<uint64_t>(left, m_chunkSectors);
            Advance(step);
            left -= step;
        }
        return Turn::Next;
    }
    if (moved.Code() != ImageStatus::NotSupported) {
        if (m_hooks.retryWrite && m_hooks.retryWrite(moved))
            return Turn::Next;
        m_outcome.end = CopyEnd::WriteFailed;
        m_outcome.error = moved;
        return Turn::Stop;
    }
    m_plainCopy = false;
    return Turn::Declined;
}

// Sectors from the position on, in whole chunks up to end, before the first
// chunk that starts in an empty stretch of the input's allocation map.
uint64_t CopyRun::MappedDataBefore(uint64_t end)
{
    uint64_t at = m_outcome.position;
    while (at < end) {
        const uint64_t next = std::min(end, (at / m_chunkSectors + 1) * m_chunkSectors);
        if (m_input.ZeroRunSectors(at, next - at) > 0)
            break;
        at = next;
    }
    return at - m_outcome.position;
}

// A chunk through the buffer: filled with zeros where it lies in a hole of
// the input file, read otherwise, then written.
CopyRun::Turn CopyRun::CopyChunk(uint32_t count)
{
    TakeBuffer();
    bool allZero = true;
    uint32_t delivered = 0;
    uint64_t position = m_outcome.position; // the reader may move it: the write follows
    dux::Error failure;
    if (m_hooks.knownZero && m_hooks.knownZero(position, count))
        FillHole(count, delivered);
    else
        failure = ReadData(position, count, delivered, allZero);
    delivered = std::min(delivered, count);
    // Nothing delivered before the last sector (a read that says the input
    // has ended, or none at all): the input ended early. That is a failed
    // read, never the end of the copy.
    const bool early = (!failure || failure.Code() == ImageStatus::CannotReopen) && delivered == 0;
    if (early)
        failure = EarlyEnd(position);
    if (failure) {
        if (m_hooks.retryRead && m_hooks.retryRead(failure))
            return Turn::Next;
        m_outcome.end = CopyEnd::ReadFailed;
        m_outcome.error = failure;
        m_outcome.earlyEnd = early;
        return Turn::Stop;
    }
    return WriteChunk(position, delivered, allZero);
}

dux::Error CopyRun::EarlyEnd(uint64_t sector) const
{
    return dux::Error(ImageStatus::ReadFailed, L"the input gave no data at sector " + std::to_wstring(sector) +
                                                   L", before its end at sector " + std::to_wstring(m_outcome.total));
}

// The buffer of the next chunk, once the output no longer reads it.
void CopyRun::TakeBuffer()
{
    ChunkBuffer& buffer = m_buffers[m_current];
    if (buffer.kept != 0) {
        m_output.ReleaseKept(buffer.kept);
        buffer.kept = 0;
    }
    m_buffer = buffer.data;
}

// A hole reads as zeros: the same bytes, without reading them.
void CopyRun::FillHole(uint32_t count, uint32_t& delivered)
{
    ChunkBuffer& buffer = m_buffers[m_current];
    if (!buffer.zero)
        std::fill(m_buffer, m_buffer + m_bufferBytes, uint8_t(0));
    buffer.zero = true;
    delivered = count;
}

// Reads the chunk at the position into the buffer: around the holes of the
// input file where the hooks know them, whole otherwise. The read's failure.
dux::Error CopyRun::ReadData(uint64_t& position, uint32_t count, uint32_t& delivered, bool& allZero)
{
    dux::Error failure;
    m_buffers[m_current].zero = false;
    if (!(m_hooks.knownZero &&
          ReadAroundHoles(m_input, m_hooks.knownZero, m_buffer, position, count, m_inSize, delivered, allZero)))
        failure = m_input.Read(m_buffer, position, count, delivered, allZero);
    // A larger output sector takes whole output sectors: a chunk that came
    // short is filled by further reads, so that every write starts on an
    // output sector boundary.
    while (!failure && m_outSize > m_inSize && delivered > 0 && delivered < count) {
        uint64_t at = position + delivered;
        uint32_t more = 0;
        bool partZero = true;
        failure = m_input.Read(m_buffer + size_t(delivered) * m_inSize, at, count - delivered, more, partZero);
        if (!failure && more == 0)
            failure = dux::Error(ImageStatus::CannotReopen, {}); // the chunk fails as an early end
        if (failure) {
            delivered = 0; // the chunk fails as a whole: nothing of it is written
        } else {
            delivered += std::min(more, count - delivered);
            allZero = allZero && partZero;
        }
    }
    return failure;
}

// Writes the delivered sectors of the buffer at the input's position, in
// output sectors, and moves the copy's position past them.
CopyRun::Turn CopyRun::WriteChunk(uint64_t position, uint32_t delivered, bool allZero)
{
    uint64_t outPosition = position;
    uint64_t outCount = delivered;
    if (m_inSize != m_outSize) {
        outPosition = position * m_inSize / m_outSize;
        outCount = OutputSectors(delivered, m_inSize, m_outSize);
        size_t used = size_t(delivered) * m_inSize;
        std::fill(m_buffer + used, m_buffer + size_t(outCount) * m_outSize, uint8_t(0));
    }
    ChunkBuffer& buffer = m_buffers[m_current];
    dux::Error written;
    for (;;) {
        uint64_t kept = 0;
        written = m_output.WriteKept(m_buffer, outPosition, uint32_t(outCount), allZero, kept);
        buffer.kept = std::max(buffer.kept, kept);
        if (!written || !(m_hooks.retryWrite && m_hooks.retryWrite(written)))
            break;
    }
    if (buffer.kept != 0)
        m_current = (m_current + 1) % m_buffers.size();
    if (written) {
        m_outcome.end = CopyEnd::WriteFailed;
        m_outcome.error = written;
        return Turn::Stop;
    }
    Advance(delivered);
    return Turn::Next;
}

} // namespace

CopyOutcome CopyDisk(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks)
{
    CopyRun run(input, output, chunkSectors, hooks);
    return run.Run();
}
