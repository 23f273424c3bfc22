#include "dux/job/DiskCopy.h"

#include "dux/endpoints/LocalDisk.h"
#include "dux/formats/CopyBuffer.h"
#include "dux/formats/ImageFormats.h"
#include "dux/texts/TextCodec.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

// Reads a chunk that holds data piece by piece: pieces in holes of the input
// file are filled with zeros, runs of the others are read. False when the
// chunk is not worth splitting or a read did not go as a whole read would
// (the caller then reads the chunk whole); otherwise status, delivered and
// allZero are those of the chunk.
bool ReadAroundHoles(IDisk& input, const std::function<bool(uint64_t, uint32_t)>& knownZero, uint8_t* buffer,
                     uint64_t position, uint32_t count, uint32_t sectorSize, int32_t& status, uint32_t& delivered,
                     bool& allZero)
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
        int32_t result = input.Read(buffer + size_t(from) * sectorSize, first, to - from, got, runZero);
        zero = zero && runZero;
        return result == 0 && got == to - from && first == position + from;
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
    status = 0;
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
// written again with the same bytes); otherwise the write's status.
int32_t MovePlainRuns(IDisk& output, FileHoles& holes, uint64_t fileOffset, uint64_t position, uint32_t count,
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
        const int32_t moved =
            output.WriteFromFile(holes.Fd(), fileOffset + at, position + at / sectorSize, uint32_t(data / sectorSize));
        if (moved != 0)
            return moved;
        at += data;
    }
    return 0;
}

// One run of CopyDisk. Each turn of the loop goes to one of four copy
// strategies, tried in this order:
//   StepOverEmpty  empty space of the input's allocation map, stepped over
//                  where the output reads as zeros where it is not written;
//   MovePlain      both ends plain files: the system moves the data from the
//                  input's file into the output's, its holes stepped over;
//   FillHole       a chunk in a hole of the input file: zeros, not read;
//   ReadData       a chunk read from the input;
// the last two end in WriteChunk, which writes the chunk into the output.
// A turn has an input side (every call on the input, the chunk boundaries
// decided from it, the chunk read into a buffer) that hands a Step to its
// output side (the cancel poll, the writes, the progress, the retry hooks).
// Where a second thread is safe (ReadsAhead), the input side runs on a reader
// thread, up to kBuffers - 1 chunks ahead of the output side on the calling
// thread; otherwise the two sides of each turn follow each other on the
// calling thread. The steps, and so the calls on both ends, are the same.
class CopyRun {
public:
    CopyRun(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks);
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;

    CopyOutcome Run();

private:
    // What the input side of a turn hands the output side.
    struct Step {
        enum Kind {
            Skip, // sectors of empty space stepped over
            Chunk, // a chunk in its buffer, to be written
            ReadFail, // the chunk's read failed: retried or the end of the copy
            Plain, // a span of the input's file for the system to move
            End, // the input side is through
            Thrown, // the input side threw error
        } kind = End;
        bool sameTurn = false; // the chunk of a declined move: its turn was polled for a cancel
        uint64_t position = 0; // Chunk: where it is written (the reader may move it); Plain: where it starts
        uint32_t sectors = 0; // Skip: stepped over; Chunk: delivered; Plain: the chunk's own
        uint64_t skipped = 0; // Skip
        uint32_t plainCount = 0; // Plain: the span's sectors
        bool allZero = false; // Chunk
        int slot = -1; // Chunk, ReadFail: the buffer, given back once applied
        int32_t status = 0; // ReadFail: the status reported
        bool early = false; // ReadFail: the input ended early
        int fd = -1; // Plain: the input's file
        uint64_t from = 0; // Plain: the span's offset in it
        std::exception_ptr error = nullptr; // Thrown
    };
    // The output side's answer to a step.
    enum class Verdict {
        Done, // applied: the input side goes on after it
        Again, // the same turn once more (a read or a move asked again)
        Stop, // the copy ends with m_outcome
        Declined, // a move the output or the system refused: the chunk is read and written
    };
    // A chunk buffer. Made at the first chunk that uses it: a disk that is
    // all empty space never pays for a buffer of a whole output block. Not
    // cleared when made: each chunk's reads fill what is written of it, and
    // a hole fills it with zeros (once for a run of holes). In huge pages
    // where the system gives them: the kernel's copy of file data into the
    // chunk is most of a read.
    struct Slot {
        dux_formats::CopyBuffer store;
        uint8_t* data = nullptr;
        bool zero = false; // holds only zeros
    };
    static constexpr int kBuffers = 3;

    bool MapSectorSizes();
    bool ReadsAhead() const;
    CopyOutcome RunInline();
    CopyOutcome RunReadAhead();
    void ReaderMain();

    // The input side.
    bool InputTurn();
    uint32_t NextChunk();
    uint64_t EmptyAhead();
    bool PlainSpan(uint32_t count, Step& step);
    Step ReadChunk(uint32_t count, int slot, bool sameTurn);
    void FillHole(Slot& slot, uint32_t count, uint32_t& delivered);
    int32_t ReadData(Slot& slot, uint64_t& position, uint32_t count, uint32_t& delivered, bool& allZero);
    Verdict Hand(Step step);
    int AcquireSlot();

    // The output side.
    Verdict Apply(const Step& step);
    void Advance(uint64_t sectors);
    Verdict MovePlain(const Step& step);
    Verdict AskReadAgain(const Step& step);
    Verdict WriteChunk(const Step& step);

    IDisk& m_input;
    IDisk& m_output;
    const CopyHooks& m_hooks;
    CopyOutcome m_outcome; // of the output side
    const uint32_t m_inSize;
    const uint32_t m_outSize;
    uint32_t m_chunkSectors;
    uint64_t m_remaining; // of the output side
    uint32_t m_lastPercent = 0;
    size_t m_bufferBytes = 0;
    Slot m_slots[kBuffers];

    // The input side's position; the output side's follows it step by step.
    uint64_t m_readPosition = 0;
    uint64_t m_readRemaining;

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
    bool m_plainCopy = false; // of the input side
    std::unique_ptr<FileHoles> m_plainHoles; // of the input file the data is moved from (output side)

    // Between the reader thread and the calling thread: the steps in input
    // order, the buffers free to fill, the answer to the step that waits
    // for one, and the output side's end.
    bool m_threaded = false;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Step> m_steps;
    std::vector<int> m_free;
    std::optional<Verdict> m_verdict;
    bool m_stop = false;
};

CopyRun::CopyRun(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks)
    : m_input(input), m_output(output), m_hooks(hooks), m_outcome{.total = input.GetSectorCount()},
      m_inSize(input.GetSectorSize()), m_outSize(output.GetSectorSize()),
      m_chunkSectors(std::max<uint32_t>(1, chunkSectors)), m_remaining(m_outcome.total),
      m_readRemaining(m_outcome.total),
      m_emptyInMap([&input](uint64_t first, uint32_t n) { return input.ZeroRunSectors(first, n) >= n; })
{ }

// Input sectors map onto output sectors through bytes. A larger output
// sector needs whole output sectors per chunk. False (the outcome says why)
// where the two sizes do not map onto each other.
bool CopyRun::MapSectorSizes()
{
    if (m_inSize != m_outSize) {
        if (m_inSize == 0 || m_outSize == 0 ||
            (m_inSize > m_outSize ? m_inSize % m_outSize : m_outSize % m_inSize) != 0) {
            m_outcome.end = CopyEnd::Unsupported;
            m_outcome.status = ImageStatus::InvalidArgument;
            return false;
        }
        if (m_outSize > m_inSize) {
            uint32_t ratio = m_outSize / m_inSize;
            m_chunkSectors = std::max(ratio, m_chunkSectors / ratio * ratio);
        }
    }
    return true;
}

// A reader thread only where both ends are images of this machine's files
// (LocalDisk), each object used by one thread at a time: an endpoint of a
// host may serve both ends over one session, and the VMDK library's handles
// stay with the thread that opened them, so those inputs are read on the
// calling thread. The caller's knownZero then runs on the reader thread
// alone (the job's is a FileHoles over a descriptor of its own); the other
// hooks stay on the calling thread, and a retry hook that asks the input
// runs while the reader waits for its answer.
bool CopyRun::ReadsAhead() const
{
    if (dynamic_cast<LocalDisk*>(&m_input) == nullptr || dynamic_cast<LocalDisk*>(&m_output) == nullptr)
        return false;
    const ImageFormat* format = FindImageFormat(m_input.GetImageType());
    return format != nullptr && format->family != ImageFamily::Vmdk;
}

CopyOutcome CopyRun::Run()
{
    if (!MapSectorSizes())
        return m_outcome;
    m_skipEmpty = m_output.UnwrittenReadsZero();
    m_skipUnit = m_outSize > m_inSize ? m_outSize / m_inSize : 1;
    m_dataEnds = m_hooks.knownZero ? &m_hooks.knownZero : &m_emptyInMap;
    m_plainCopy = m_skipEmpty && m_inSize == m_outSize;
    m_bufferBytes = size_t(m_chunkSectors) * m_inSize;
    return ReadsAhead() ? RunReadAhead() : RunInline();
}

// Both sides of each turn on the calling thread, the cancel polled first.
CopyOutcome CopyRun::RunInline()
{
    while (m_readRemaining > 0) {
        if (m_hooks.cancelled && m_hooks.cancelled()) {
            m_outcome.end = CopyEnd::Cancelled;
            return m_outcome;
        }
        if (!InputTurn())
            break;
    }
    return m_outcome;
}

// The output side on the calling thread, step by step in input order; each
// turn is polled for a cancel before its step is applied, so that nothing is
// written after a cancel that the loop on one thread would not have written.
// The reader is stopped and joined whatever ends the copy.
CopyOutcome CopyRun::RunReadAhead()
{
    m_threaded = true;
    for (int i = kBuffers - 1; i >= 0; --i)
        m_free.push_back(i);
    std::thread reader([this] { ReaderMain(); });
    struct Join {
        CopyRun& run;
        std::thread& thread;
        ~Join()
        {
            {
                std::lock_guard<std::mutex> lock(run.m_mutex);
                run.m_stop = true;
            }
            run.m_changed.notify_all();
            thread.join();
        }
    } join{*this, reader};
    for (;;) {
        Step step;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_steps.empty(); });
            step = std::move(m_steps.front());
            m_steps.pop_front();
        }
        if (step.kind == Step::End)
            break;
        Verdict verdict = Verdict::Stop;
        if (!step.sameTurn && m_hooks.cancelled && m_hooks.cancelled())
            m_outcome.end = CopyEnd::Cancelled;
        else
            verdict = Apply(step);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (step.slot >= 0)
                m_free.push_back(step.slot);
            if (step.kind == Step::ReadFail || step.kind == Step::Plain)
                m_verdict = verdict;
            if (verdict == Verdict::Stop)
                m_stop = true;
        }
        m_changed.notify_all();
        if (verdict == Verdict::Stop)
            break;
    }
    return m_outcome;
}

void CopyRun::ReaderMain()
{
    try {
        while (InputTurn()) { }
    } catch (...) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_steps.push_back(Step{.kind = Step::Thrown, .error = std::current_exception()});
        }
        m_changed.notify_all();
    }
}

// The input side of one turn, its step handed over; false when the copy ends
// (the input is through, or the output side stopped).
bool CopyRun::InputTurn()
{
    if (m_readRemaining == 0) {
        Hand(Step{.kind = Step::End});
        return false;
    }
    if (m_skipEmpty) {
        if (const uint64_t empty = EmptyAhead(); empty > 0) {
            m_readPosition += empty;
            m_readRemaining -= empty;
            return Hand(Step{.kind = Step::Skip, .skipped = empty}) != Verdict::Stop;
        }
    }
    const uint32_t count = NextChunk();
    bool sameTurn = false;
    Step plain;
    if (m_plainCopy && PlainSpan(count, plain)) {
        switch (Hand(plain)) {
        case Verdict::Done:
            m_readPosition += plain.plainCount;
            m_readRemaining -= plain.plainCount;
            return true;
        case Verdict::Again: return true;
        case Verdict::Stop: return false;
        case Verdict::Declined:
            m_plainCopy = false;
            sameTurn = true;
            break;
        }
    }
    const int slot = AcquireSlot();
    if (slot < 0)
        return false;
    Step chunk = ReadChunk(count, slot, sameTurn);
    if (chunk.kind == Step::Chunk) {
        m_readPosition += chunk.sectors;
        m_readRemaining -= chunk.sectors;
    }
    return Hand(std::move(chunk)) != Verdict::Stop;
}

// On one thread the step is applied at once. Read ahead, it is queued, and
// a step that needs its answer (a failed read, a move) waits for it.
CopyRun::Verdict CopyRun::Hand(Step step)
{
    if (!m_threaded) {
        const Verdict verdict = Apply(step);
        return verdict;
    }
    const bool answered = step.kind == Step::ReadFail || step.kind == Step::Plain;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop)
        return Verdict::Stop;
    m_steps.push_back(std::move(step));
    m_changed.notify_all();
    if (!answered)
        return Verdict::Done;
    m_changed.wait(lock, [this] { return m_verdict.has_value() || m_stop; });
    if (!m_verdict)
        return Verdict::Stop;
    const Verdict verdict = *m_verdict;
    m_verdict.reset();
    return verdict;
}

// A buffer to read the next chunk into: the only one on one thread; read
// ahead, the next free one (-1 once the output side stopped).
int CopyRun::AcquireSlot()
{
    int slot = 0;
    if (m_threaded) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_stop; });
        if (m_stop)
            return -1;
        slot = m_free.back();
        m_free.pop_back();
    }
    Slot& buffer = m_slots[slot];
    if (buffer.data == nullptr) {
        buffer.store.Reset(m_bufferBytes);
        buffer.data = buffer.store.Data();
    }
    return slot;
}

// The sectors of the next chunk from the input side's position on.
uint32_t CopyRun::NextChunk()
{
    // Chunks end on the grid of whole chunks (the output's blocks), also
    // after a stretch stepped over: a chunk never straddles two blocks.
    uint32_t count = uint32_t(std::min<uint64_t>(m_readRemaining, m_chunkSectors - m_readPosition % m_chunkSectors));
    if (m_skipEmpty)
        count = DataBeforeHole(*m_dataEnds, m_readPosition, count, m_inSize, m_skipUnit);
    return count;
}

// The empty space of the allocation map from the position on to step over
// (StepOverEmpty); 0 where the position holds data.
uint64_t CopyRun::EmptyAhead()
{
    uint64_t empty = m_input.ZeroRunSectors(m_readPosition, m_readRemaining);
    empty = std::min(empty, m_readRemaining);
    if (empty < m_readRemaining)
        empty -= empty % m_skipUnit;
    return empty;
}

// The input side of MovePlain. Both ends plain files (a raw input into a raw
// output, blocks that follow each other in an image file): the system moves
// the data itself, without it passing through this process twice. A chunk
// the input does not hold as one run of its file is declined (read and
// written); where the output or the system refuses (another file system, one
// that cannot), the rest of the copy reads and writes as usual. Where the
// chunk is small, a span of whole chunks that the input holds as one run is
// moved in one turn (its holes are stepped over all the same); where the
// input does not hold the span as one run, the chunk alone is asked for.
// False where the chunk is not for the system to move.
bool CopyRun::PlainSpan(uint32_t count, Step& step)
{
    uint64_t from = 0;
    int plainFd = -1;
    uint32_t plainCount = count;
    if (uint64_t(count) * m_inSize < kPlainSpanBytes) {
        const uint64_t span =
            std::max<uint64_t>(m_chunkSectors, kPlainSpanBytes / m_inSize / m_chunkSectors * m_chunkSectors);
        const uint64_t end = std::min(m_outcome.total, (m_readPosition / m_chunkSectors) * m_chunkSectors + span);
        if (end > m_readPosition + count) {
            plainCount = uint32_t(end - m_readPosition);
            plainFd = m_input.PlainFileRange(m_readPosition, plainCount, &from);
        }
    }
    if (plainFd < 0) {
        plainCount = count;
        plainFd = !(m_hooks.knownZero && m_hooks.knownZero(m_readPosition, count))
                      ? m_input.PlainFileRange(m_readPosition, count, &from)
                      : -1;
    }
    if (plainFd < 0)
        return false;
    step = Step{.kind = Step::Plain,
                .position = m_readPosition,
                .sectors = count,
                .plainCount = plainCount,
                .fd = plainFd,
                .from = from};
    return true;
}

// A chunk through a buffer: filled with zeros where it lies in a hole of
// the input file, read otherwise.
CopyRun::Step CopyRun::ReadChunk(uint32_t count, int slot, bool sameTurn)
{
    Step step{.kind = Step::Chunk, .sameTurn = sameTurn, .slot = slot};
    Slot& buffer = m_slots[slot];
    bool allZero = true;
    uint32_t delivered = 0;
    uint64_t position = m_readPosition; // the reader may move it: the write follows
    int32_t status = 0;
    if (m_hooks.knownZero && m_hooks.knownZero(position, count))
        FillHole(buffer, count, delivered);
    else
        status = ReadData(buffer, position, count, delivered, allZero);
    delivered = std::min(delivered, count);
    if (status == 0 && delivered == 0)
        status = ImageStatus::CannotReopen;
    if (status != 0) {
        // Nothing delivered before the last sector: the input ended early.
        // That is a failed read, never the end of the copy.
        step.kind = Step::ReadFail;
        step.early = status == ImageStatus::CannotReopen && delivered == 0;
        step.status = step.early ? ImageStatus::ReadFailed : status;
        return step;
    }
    step.position = position;
    step.sectors = delivered;
    step.allZero = allZero;
    return step;
}

// A hole reads as zeros: the same bytes, without reading them.
void CopyRun::FillHole(Slot& buffer, uint32_t count, uint32_t& delivered)
{
    if (!buffer.zero)
        std::fill(buffer.data, buffer.data + m_bufferBytes, uint8_t(0));
    buffer.zero = true;
    delivered = count;
}

// Reads the chunk at the position into the buffer: around the holes of the
// input file where the hooks know them, whole otherwise. The read's status.
int32_t CopyRun::ReadData(Slot& buffer, uint64_t& position, uint32_t count, uint32_t& delivered, bool& allZero)
{
    int32_t status = 0;
    buffer.zero = false;
    uint8_t* data = buffer.data;
    if (!(m_hooks.knownZero &&
          ReadAroundHoles(m_input, m_hooks.knownZero, data, position, count, m_inSize, status, delivered, allZero)))
        status = m_input.Read(data, position, count, delivered, allZero);
    // A larger output sector takes whole output sectors: a chunk that came
    // short is filled by further reads, so that every write starts on an
    // output sector boundary.
    while (status == 0 && m_outSize > m_inSize && delivered > 0 && delivered < count) {
        uint64_t at = position + delivered;
        uint32_t more = 0;
        bool partZero = true;
        status = m_input.Read(data + size_t(delivered) * m_inSize, at, count - delivered, more, partZero);
        if (status == 0 && more == 0)
            status = ImageStatus::CannotReopen;
        if (status != 0) {
            delivered = 0; // the chunk fails as a whole: nothing of it is written
        } else {
            delivered += std::min(more, count - delivered);
            allZero = allZero && partZero;
        }
    }
    return status;
}

CopyRun::Verdict CopyRun::Apply(const Step& step)
{
    switch (step.kind) {
    case Step::Skip: Advance(step.skipped); return Verdict::Done;
    case Step::Chunk: return WriteChunk(step);
    case Step::ReadFail: return AskReadAgain(step);
    case Step::Plain: return MovePlain(step);
    case Step::Thrown: std::rethrow_exception(step.error);
    case Step::End: break;
    }
    return Verdict::Done;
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

// The output side of MovePlain: the system moves the span, stretch of data by
// stretch of data.
CopyRun::Verdict CopyRun::MovePlain(const Step& step)
{
    if (!m_plainHoles || m_plainHoles->Fd() != step.fd)
        m_plainHoles = std::make_unique<FileHoles>(step.fd);
    const int32_t moved = MovePlainRuns(m_output, *m_plainHoles, step.from, step.position, step.plainCount, m_inSize);
    if (moved == 0) {
        // A span of chunks moves the progress chunk by chunk, as their
        // copies one at a time would.
        Advance(step.sectors);
        for (uint64_t left = step.plainCount - step.sectors; left > 0;) {
            const uint64_t next = std::min<uint64_t>(left, m_chunkSectors);
            Advance(next);
            left -= next;
        }
        return Verdict::Done;
    }
    if (moved != ImageStatus::NotSupported) {
        if (m_hooks.retryWrite && m_hooks.retryWrite(moved))
            return Verdict::Again;
        m_outcome.end = CopyEnd::WriteFailed;
        m_outcome.status = moved;
        return Verdict::Stop;
    }
    return Verdict::Declined;
}

CopyRun::Verdict CopyRun::AskReadAgain(const Step& step)
{
    if (m_hooks.retryRead && m_hooks.retryRead(step.status))
        return Verdict::Again;
    m_outcome.end = CopyEnd::ReadFailed;
    m_outcome.status = step.status;
    m_outcome.earlyEnd = step.early;
    return Verdict::Stop;
}

// Writes the delivered sectors of the chunk's buffer at its position, in
// output sectors, and moves the copy's position past them.
CopyRun::Verdict CopyRun::WriteChunk(const Step& step)
{
    uint8_t* data = m_slots[step.slot].data;
    uint64_t outPosition = step.position;
    uint64_t outCount = step.sectors;
    if (m_inSize != m_outSize) {
        outPosition = step.position * m_inSize / m_outSize;
        outCount = OutputSectors(step.sectors, m_inSize, m_outSize);
        size_t used = size_t(step.sectors) * m_inSize;
        std::fill(data + used, data + size_t(outCount) * m_outSize, uint8_t(0));
    }
    for (;;) {
        int32_t written = m_output.Write(data, outPosition, uint32_t(outCount), step.allZero);
        if (written == 0)
            break;
        if (m_hooks.retryWrite && m_hooks.retryWrite(written))
            continue;
        m_outcome.end = CopyEnd::WriteFailed;
        m_outcome.status = written;
        return Verdict::Stop;
    }
    Advance(step.sectors);
    return Verdict::Done;
}

} // namespace

CopyOutcome CopyDisk(IDisk& input, IDisk& output, uint32_t chunkSectors, const CopyHooks& hooks)
{
    CopyRun run(input, output, chunkSectors, hooks);
    return run.Run();
}
