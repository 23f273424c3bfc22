// The stream-optimized extent's writer: compressed grains in order, on
// worker threads where the machine has them, and the tables behind them.
#include "VmdkEngine.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <sched.h>
#include <thread>
#include <zlib.h>

#include "support/ByteOrder.h"

namespace vddk {

// Prepares a new file, or an existing one to be written again from its first grain. In both cases
// the stream starts at overHead and whatever lay behind that is cut off.
VixError StreamWriter::Start(const std::string& path, uint64_t capacity, const std::string& descriptor, bool create,
                             std::unique_ptr<StreamWriter>* out)
{
    auto w = std::make_unique<StreamWriter>();
    SparseHeader& h = w->m_header;
    if (create) {
        h.magic = kSparseMagic;
        h.version = 3;
        h.flags = kFlagNewlineDetect | kFlagCompressed | kFlagMarkers;
        h.capacity = capacity;
        h.grainSize = kNewGrainSectors;
        h.numGtesPerGt = kNewGtesPerGt;
        h.descriptorOffset = 1;
        h.descriptorSize = std::max<uint64_t>(kNewDescriptorSectors, CeilDiv(descriptor.size(), kSector));
        h.rgdOffset = 0;
        // The directory's place is known only when all grains are written, so the header carries
        // this mark and Close puts the real offset in the footer.
        h.gdOffset = kGdAtEnd;
        // Grains start at a grain boundary: 1 header and 20 descriptor sectors with 128-sector
        // grains give 128.
        h.overHead = CeilDiv(1 + h.descriptorSize, h.grainSize) * h.grainSize;
        h.compressAlgorithm = kCompressDeflate;
        uint64_t gts = CeilDiv(capacity, h.grainSize * h.numGtesPerGt);
        if (gts * 4 > kMaxGdBytes)
            return Fail(VIX_E_INVALID_ARG, "capacity " + std::to_string(capacity) + " sectors is too large");
        if (VixError err = w->m_file.CreateNew(path))
            return err;
        uint8_t raw[kSector];
        HeaderToLe(h, raw);
        std::vector<uint8_t> text(h.descriptorSize * kSector, 0);
        memcpy(text.data(), descriptor.data(), descriptor.size());
        VixError err = w->m_file.WriteAt(0, raw, kSector);
        if (!err)
            err = w->m_file.WriteAt(kSector, text.data(), text.size());
        if (err) {
            w->m_file.Close();
            unlink(path.c_str());
            return err;
        }
    } else {
        if (VixError err = w->m_file.Open(path, true))
            return err;
        uint8_t raw[kSector];
        if (VixError err = w->m_file.ReadAt(0, raw, kSector))
            return err;
        HeaderToCpu(raw, &h);
        // The caller checked the header; the old end of the stream is rewritten.
        if (h.overHead < 1 || h.overHead > kMaxCapacity)
            return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": metadata size " + std::to_string(h.overHead));
        // With the mark set and the old stream cut off, SparseExtent::Open refuses the file until
        // Close has written a new footer.
        h.gdOffset = kGdAtEnd;
        HeaderToLe(h, raw);
        if (VixError err = w->m_file.WriteAt(0, raw, kSector))
            return err;
    }
    w->m_sectors = h.capacity;
    // m_pos is the sector where the next piece of the stream goes, counting the bytes that still
    // wait in m_out.
    w->m_pos = h.overHead;
    w->m_buffer.resize(h.grainSize * kSector);
    w->m_gd.assign(CeilDiv(h.capacity, h.grainSize * h.numGtesPerGt), 0);
    if (VixError err = w->m_file.SetSize(w->m_pos * kSector))
        return err;
    *out = std::move(w);
    return VIX_OK;
}

// Grains on their way may be in m_buffer, with a worker or in m_out, and their tables are not
// complete before Close.
VixError StreamWriter::Read(uint64_t, uint64_t, uint8_t*, uint64_t, const ParentRead&)
{
    return Fail(VIX_E_NOT_SUPPORTED, "a stream-optimized disk being written cannot be read");
}

// The stream is written in pieces of about this size: grains are small once
// compressed, and one write each would cost more than their compression.
constexpr size_t kStreamWriteBatch = 1u << 20;

// Appends a piece padded with zeros to whole sectors. m_pos moves at once, though the bytes may
// wait in m_out. With 512-byte sectors, 5012 bytes take 10 sectors, 108 bytes of them padding.
VixError StreamWriter::Put(const void* data, size_t bytes)
{
    size_t padded = size_t(CeilDiv(bytes, kSector) * kSector);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (m_out.capacity() < kStreamWriteBatch)
        m_out.reserve(kStreamWriteBatch + m_buffer.size() + 4 * kSector);
    m_out.insert(m_out.end(), p, p + bytes);
    m_out.resize(m_out.size() + (padded - bytes), 0);
    m_pos += padded / kSector;
    return m_out.size() >= kStreamWriteBatch ? FlushOut() : VIX_OK;
}

VixError StreamWriter::FlushOut()
{
    if (m_out.empty())
        return VIX_OK;
    // m_pos is the end of the waiting bytes, so they start m_out.size() before it. With m_pos at
    // 2176 and 1 MiB waiting (2048 sectors), the write goes to sector 128.
    VixError err = m_file.WriteAt(m_pos * kSector - m_out.size(), m_out.data(), m_out.size());
    m_out.clear();
    return err;
}

// Writes the table collected so far behind its grains. An m_gtIndex of -1 means none is open.
// Tables without any grain are not written and keep 0 in the directory.
VixError StreamWriter::EmitGt()
{
    if (m_gtIndex < 0)
        return VIX_OK;
    uint64_t gtSectors = CeilDiv(uint64_t(m_header.numGtesPerGt) * 4, kSector);
    uint8_t marker[kSector];
    // The first field is the number of sectors that follow. The size of 0 sets the marker apart
    // from a grain's, which holds the compressed length there.
    MarkerToLe(Marker{gtSectors, 0, kMarkerGt}, marker);
    if (VixError err = Put(marker, kSector))
        return err;
    std::vector<uint8_t> raw(gtSectors * kSector, 0);
    for (size_t i = 0; i < m_gt.size(); ++i)
        for (int b = 0; b < 4; ++b)
            raw[i * 4 + b] = uint8_t(m_gt[i] >> (8 * b));
    // Taken after the marker was put, so that the directory points at the table itself, as LoadGt
    // expects.
    m_gd[size_t(m_gtIndex)] = uint32_t(m_pos);
    if (VixError err = Put(raw.data(), raw.size()))
        return err;
    m_gtIndex = -1;
    return VIX_OK;
}

// The same zlib stream as a one-shot compress at the fastest level, kept and
// reset between grains, so that its state is not made and freed per grain.
struct StreamWriter::GrainDeflater {
    z_stream zs{};
    bool ready = false;
    std::vector<uint8_t> out; // 12 bytes of grain marker, then the compressed data

    // A constructor has no result to return, so a failed start is kept in ready and reported by
    // Deflate.
    GrainDeflater() { ready = deflateInit(&zs, Z_BEST_SPEED) == Z_OK; }
    ~GrainDeflater()
    {
        if (ready)
            deflateEnd(&zs);
    }
    // zlib's state belongs to this one z_stream: a copy would share it, and both destructors would
    // free it.
    GrainDeflater(const GrainDeflater&) = delete;
    GrainDeflater& operator=(const GrainDeflater&) = delete;
    // Compresses in behind 12 bytes left free for the marker, which PutGrain fills in, so marker
    // and data go out as one piece. clen is the length without the marker.
    bool Deflate(const std::vector<uint8_t>& in, size_t& clen)
    {
        if (!ready || deflateReset(&zs) != Z_OK)
            return false;
        // deflateBound gives the largest size the result can have, so a single call with Z_FINISH
        // is enough.
        out.resize(12 + deflateBound(&zs, uLong(in.size())));
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = uInt(in.size());
        zs.next_out = out.data() + 12;
        zs.avail_out = uInt(out.size() - 12);
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END)
            return false;
        clen = size_t(zs.total_out);
        return true;
    }
};

// Grains compressed on worker threads and handed back in the order they were
// given, so that the stream is the one a single compressor writes. Each slot
// holds a grain's bytes and a compressor of its own; the slots form a ring of
// twice as many grains as there are workers.
class StreamWriter::GrainPipeline {
public:
    // A slot belongs to the writer's thread until it is queued, then to the worker that takes it,
    // and to the writer again once done is set. Of its fields, done is the one both threads watch,
    // under m_lock.
    struct Slot {
        std::vector<uint8_t> in;
        GrainDeflater deflater;
        int64_t grain = -1;
        size_t clen = 0;
        bool ok = false;
        bool done = false;
    };

    // The slots are made at their final number, as their compressors cannot be copied. Each starts
    // with a buffer of a grain's size, because Submit trades it for the writer's.
    GrainPipeline(unsigned workers, size_t grainBytes) : m_slots(2 * workers)
    {
        for (Slot& slot : m_slots)
            slot.in.assign(grainBytes, 0);
        // The threads start in the body, when all the members they use exist.
        for (unsigned i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { Work(); });
    }
    // Workers finish the grain they are on and leave queued ones undone, so grains that are still
    // wanted have to be taken back first, as Close does.
    ~GrainPipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Set under the lock, so that a worker between its test and its wait cannot miss the
            // wake-up.
            m_stop = true;
        }
        m_work.notify_all();
        for (std::thread& t : m_workers)
            t.join();
    }

    bool Full() const { return m_count == m_slots.size(); }
    bool Empty() const { return m_count == 0; }
    // Hands the grain's bytes to a worker; buffer gets the free slot's buffer
    // in exchange (a grain's size). Not when Full().
    void Submit(int64_t grain, std::vector<uint8_t>& buffer)
    {
        const size_t index = (m_head + m_count) % m_slots.size();
        Slot& slot = m_slots[index];
        // No lock is needed yet: the slot is free, and no worker looks at it before its index is
        // queued. Releasing the lock below makes the bytes visible to the worker.
        slot.in.swap(buffer);
        slot.grain = grain;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            slot.done = false;
            m_queue.push_back(index);
        }
        ++m_count;
        m_work.notify_one();
    }
    // The oldest grain given, once compressed; it stays valid until Pop.
    Slot& WaitOldest()
    {
        // Waits for the head of the ring even if later grains are finished already, which keeps
        // the stream in order. The ring must not be empty.
        Slot& slot = m_slots[m_head];
        std::unique_lock<std::mutex> lock(m_lock);
        m_finished.wait(lock, [&] { return slot.done; });
        return slot;
    }
    void Pop()
    {
        m_head = (m_head + 1) % m_slots.size();
        --m_count;
    }

    // Worker threads for a writer in this process: one per processor it may
    // run on, at most 8; none when it has one only.
    static unsigned Workers()
    {
        // The affinity mask counts, not the processors of the machine: a process bound to one gets
        // no workers. With 16 allowed there are 8 workers and 16 slots. If the call fails, one
        // processor is assumed.
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return cpus > 1 ? unsigned(std::min(cpus, 8)) : 0;
    }

private:
    void Work()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_work.wait(lock, [&] { return m_stop || !m_queue.empty(); });
            // The stop is tested before the queue, so that shutting down does not wait for the
            // queued grains.
            if (m_stop)
                return;
            Slot& slot = m_slots[m_queue.front()];
            m_queue.pop_front();
            // Compression runs without the lock, or the workers would take turns instead of
            // working side by side.
            lock.unlock();
            slot.ok = slot.deflater.Deflate(slot.in, slot.clen);
            lock.lock();
            slot.done = true;
            m_finished.notify_all();
        }
    }

    std::vector<Slot> m_slots;
    size_t m_head = 0, m_count = 0; // the ring of grains given and not taken back (the writer's thread)
    std::mutex m_lock;
    std::condition_variable m_work, m_finished;
    std::deque<size_t> m_queue; // slots waiting for a worker
    bool m_stop = false;
    std::vector<std::thread> m_workers;
};

// Defined here, where GrainPipeline and GrainDeflater are complete types, which their owning
// pointers need to delete them.
StreamWriter::~StreamWriter() = default;

// Puts one compressed grain and notes its place. Grains must come in rising order, because a table
// is written as soon as a grain of another one arrives: with 512 entries, grain 512 sends out
// table 0 first.
VixError StreamWriter::PutGrain(int64_t grain, std::vector<uint8_t>& out, size_t clen)
{
    int64_t gtIndex = grain / m_header.numGtesPerGt;
    if (gtIndex != m_gtIndex) {
        if (VixError err = EmitGt())
            return err;
        m_gtIndex = gtIndex;
        m_gt.assign(m_header.numGtesPerGt, 0);
    }
    uint64_t lba = uint64_t(grain) * m_header.grainSize;
    for (int b = 0; b < 8; ++b)
        out[b] = uint8_t(lba >> (8 * b));
    for (int b = 0; b < 4; ++b)
        out[8 + b] = uint8_t(uint32_t(clen) >> (8 * b));
    if (m_pos > 0xFFFFFFFFull)
        return Fail(VIX_E_DISK_FULL, m_file.Path() + " is full (stream-optimized extents end at 2 TiB)");
    // Noted before Put moves m_pos. The entry points at the marker, where ReadCompressed starts.
    m_gt[size_t(grain % m_header.numGtesPerGt)] = uint32_t(m_pos);
    return Put(out.data(), 12 + clen);
}

VixError StreamWriter::RetireOldest()
{
    GrainPipeline::Slot& slot = m_pipeline->WaitOldest();
    VixError err = slot.ok ? PutGrain(slot.grain, slot.deflater.out, slot.clen)
                           : Fail(VIX_E_FAIL, "cannot compress grain " + std::to_string(slot.grain));
    // The slot is given back after PutGrain has copied its output, since a later Submit lets a
    // worker overwrite it. It is given back on failure too.
    m_pipeline->Pop();
    return err;
}

// Sends the current grain on its way, to a worker or straight to the stream. A grain of zeros is
// not stored: its entry stays 0, which reads as zeros.
VixError StreamWriter::FlushGrain()
{
    if (m_grain < 0 || !m_dirty)
        return VIX_OK;
    // Cleared first, so that the same grain is not stored twice.
    m_dirty = false;
    if (AllZero(m_buffer.data(), m_buffer.size()))
        return VIX_OK;
    if (!m_pipelineChosen) {
        // Made at the first grain with data: an empty disk starts no thread.
        m_pipelineChosen = true;
        if (unsigned workers = GrainPipeline::Workers())
            m_pipeline = std::make_unique<GrainPipeline>(workers, m_buffer.size());
    }
    if (m_pipeline) {
        // A full ring makes the writer wait for its oldest grain, which bounds the memory in use.
        // An error in an earlier grain can therefore come out of a later Write.
        if (m_pipeline->Full())
            if (VixError err = RetireOldest())
                return err;
        // After the exchange m_buffer holds bytes of an older grain; Write clears it before the
        // next grain goes in.
        m_pipeline->Submit(m_grain, m_buffer);
        return VIX_OK;
    }
    if (!m_deflater)
        m_deflater = std::make_unique<GrainDeflater>();
    size_t clen = 0;
    if (!m_deflater->Deflate(m_buffer, clen))
        return Fail(VIX_E_FAIL, "cannot compress grain " + std::to_string(m_grain));
    return PutGrain(m_grain, m_deflater->out, clen);
}

// Gathers sectors in m_buffer and flushes when a later grain begins. Inside the current grain the
// order is free, but no earlier grain can follow: with 128-sector grains, sector 200 (grain 1) is
// refused after sector 256 (grain 2).
VixError StreamWriter::Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t, const ParentRead&)
{
    if (m_closed)
        return Fail(VIX_E_FAIL, m_file.Path() + " is closed");
    const uint64_t gs = m_header.grainSize;
    while (count > 0) {
        int64_t grain = int64_t(sector / gs);
        uint64_t within = sector % gs;
        uint64_t n = std::min(count, gs - within);
        if (grain < m_grain)
            return Fail(VIX_E_NOT_SUPPORTED, "stream-optimized disks are written in order: sector " +
                                                 std::to_string(sector) + " lies before grain " +
                                                 std::to_string(m_grain));
        if (grain > m_grain) {
            if (VixError err = FlushGrain())
                return err;
            m_grain = grain;
            std::fill(m_buffer.begin(), m_buffer.end(), 0);
        }
        memcpy(m_buffer.data() + within * kSector, buf, n * kSector);
        m_dirty = true;
        buf += n * kSector;
        sector += n;
        count -= n;
    }
    return VIX_OK;
}

// Finishes the stream in the order a reader needs: last grains, last table, directory, footer, end
// marker. After an error the remaining steps are skipped, but the workers are still ended and the
// file closed.
VixError StreamWriter::Close()
{
    if (m_closed)
        return VIX_OK;
    // Set before any work, so that a second Close does not write the tail again; it returns VIX_OK
    // whatever the first one returned.
    m_closed = true;
    VixError err = FlushGrain();
    while (!err && m_pipeline && !m_pipeline->Empty())
        err = RetireOldest();
    // Joins the workers. After an error, the grains still in the ring are dropped here.
    m_pipeline.reset();
    // The last table is still open at this point, as no grain of a further table came to send it
    // out.
    if (!err)
        err = EmitGt();
    uint64_t gdSectors = CeilDiv(m_gd.size() * 4, kSector);
    uint8_t sector[kSector];
    if (!err) {
        MarkerToLe(Marker{gdSectors, 0, kMarkerGd}, sector);
        err = Put(sector, kSector);
    }
    // The sector behind the directory's marker, which is the offset the footer must give.
    uint64_t gdAt = m_pos;
    if (!err && !m_gd.empty()) {
        std::vector<uint8_t> raw(gdSectors * kSector, 0);
        for (size_t i = 0; i < m_gd.size(); ++i)
            for (int b = 0; b < 4; ++b)
                raw[i * 4 + b] = uint8_t(m_gd[i] >> (8 * b));
        err = Put(raw.data(), raw.size());
    }
    if (!err) {
        MarkerToLe(Marker{1, 0, kMarkerFooter}, sector);
        err = Put(sector, kSector);
    }
    if (!err) {
        // The footer is the header with the real directory offset; a reader uses it in place of
        // the one at sector 0.
        SparseHeader footer = m_header;
        footer.gdOffset = gdAt;
        HeaderToLe(footer, sector);
        err = Put(sector, kSector);
    }
    if (!err) {
        // The end marker completes the last three sectors, in the order in which
        // SparseExtent::Open reads them back.
        MarkerToLe(Marker{0, 0, kMarkerEos}, sector);
        err = Put(sector, kSector);
    }
    if (!err)
        err = FlushOut();
    if (!err)
        err = m_file.SetSize(m_pos * kSector);
    // The sync comes before the close, so that a write the system had put off and then failed is
    // still reported.
    if (!err)
        err = m_file.Sync();
    m_file.Close();
    return err;
}

} // namespace vddk
