/*
 * Opens, reads, writes, creates and removes VMDK disks made of local files. A Disk is a list of
 * extents laid end to end: Transfer splits a request among them, and a grain that a sparse extent
 * lacks is read through the parent disk if there is one. Extents do their input and output through
 * File. Failures return a code and leave their text in thread-local state for LastDetail. Written
 * disks need Close: it syncs the files, and for a stream it writes the tables and the footer
 * without which the disk does not open again.
 */
#include "vddk/VmdkDisk.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sched.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

#include "support/ByteOrder.h"

namespace vddk {
namespace {

// The text belongs to the thread that failed, so threads working on different disks do not
// overwrite each other's message. A later success does not clear it.
thread_local VixError t_lastCode = VIX_OK;
thread_local std::string t_lastDetail;

VixError FromErrno(int err, const std::string& what)
{
    VixError code = VIX_E_FILE_ERROR;
    switch (err) {
    case ENOENT: code = VIX_E_FILE_NOT_FOUND; break;
    case EEXIST: code = VIX_E_FILE_ALREADY_EXISTS; break;
    case EACCES:
    case EPERM: code = VIX_E_FILE_ACCESS_ERROR; break;
    case EROFS: code = VIX_E_FILE_READ_ONLY; break;
    case ENOSPC: code = VIX_E_DISK_FULL; break;
    case ENOMEM: code = VIX_E_OUT_OF_MEMORY; break;
    default: break;
    }
    return Fail(code, what + ": " + strerror(err));
}

bool AllZero(const uint8_t* p, size_t n)
{
    // 64 bytes at a time (the OR of eight words vectorises), then the rest.
    size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        uint64_t w[8];
        memcpy(w, p + i, 64);
        if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0)
            return false;
    }
    for (; i < n; ++i)
        if (p[i])
            return false;
    return true;
}

// Rounds up: CeilDiv(1025, 512) is 1536 / 512 = 3, and CeilDiv(0, b) is 0. b must not be 0, and a
// + b - 1 has to fit in 64 bits.
uint64_t CeilDiv(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

// "a/b.vmdk" gives "a", "/b.vmdk" gives "/" rather than an empty string, and a bare "b.vmdk" gives
// ".", so a slash and a name can be added to the result.
std::string Folder(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Stem(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

uint32_t RandomCid()
{
    uint32_t v = 0;
    // When getrandom does not deliver all four bytes, the time mixed with the process id takes
    // their place. 0xFFFFFFFF is replaced because as a parent CID it means that a disk has no
    // parent, so a child could not name this disk by it.
    if (getrandom(&v, sizeof v, 0) != sizeof v)
        v = uint32_t(time(nullptr)) ^ uint32_t(getpid());
    return v == 0xFFFFFFFF ? 1 : v;
}

struct ExtentSpec {
    std::string type;
    std::string file; // name only, in the descriptor's folder
    uint64_t sectors;
};

} // namespace

VixError Fail(VixError code, const std::string& detail)
{
    t_lastCode = code;
    t_lastDetail = detail;
    return code;
}

// The text is given only for the code it was recorded with. For another code it would describe a
// different failure, so the result is empty.
std::string LastDetail(VixError code) { return code == t_lastCode ? t_lastDetail : std::string(); }

// ---------------------------------------------------------------- File

namespace {

// What a file that is not a regular file is, for the refusal.
std::string KindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "not a regular file";
}

VixError NotRegular(const std::string& path, mode_t mode)
{
    std::string kind = KindOf(mode);
    return Fail(VIX_E_INCORRECT_FILE_TYPE,
                path + " is " + kind + (kind == "not a regular file" ? "" : ", not a regular file"));
}

} // namespace

VixError File::Open(const std::string& path, bool writable)
{
    Close();
    // Disks and extents are regular files. A named pipe would block the open
    // (and every read) until some writer came, and a device is not a disk
    // file: both are refused before the open, and the open does not wait (a
    // file swapped in between is seen by the second look).
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return FromErrno(errno, "cannot open " + path);
    if (!S_ISREG(st.st_mode))
        return NotRegular(path, st.st_mode);
    m_fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        return FromErrno(errno, "cannot open " + path);
    if (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Close();
        return NotRegular(path, st.st_mode);
    }
    // O_NONBLOCK was needed for the open alone, so the file goes back to ordinary mode. If the
    // flags cannot be read or set, the open still succeeds.
    int flags = fcntl(m_fd, F_GETFL);
    if (flags >= 0)
        fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK);
    m_path = path;
    return VIX_OK;
}

// O_EXCL makes the check and the creation one step: an existing name, even a dangling link, gives
// EEXIST and is left as it is. A caller may therefore unlink the path after a success here,
// because the file is its own.
VixError File::CreateNew(const std::string& path)
{
    Close();
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return FromErrno(errno, "cannot create " + path);
    m_path = path;
    return VIX_OK;
}

void File::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// All or nothing: the loop goes on after short reads and interrupted calls until size bytes are
// there, and an end of file before that is an error. pread takes the offset with each call, so
// there is no file position to keep. After a failure buf may be partly filled.
VixError File::ReadAt(uint64_t offset, void* buf, size_t size) const
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = pread(m_fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, "cannot read " + m_path);
        if (n == 0)
            return Fail(VIX_E_DISK_OUTOFRANGE, m_path + " ends before offset " + std::to_string(offset));
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    return VIX_OK;
}

// Unlike in ReadAt, the end of the file is no error here: *got tells how many bytes came, and the
// caller decides what a short count means.
VixError File::ReadUpTo(uint64_t offset, void* buf, size_t size, size_t* got) const
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    *got = 0;
    while (*got < size) {
        ssize_t n = pread(m_fd, p + *got, size - *got, off_t(offset + *got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return FromErrno(errno, "cannot read " + m_path);
        if (n == 0)
            break;
        *got += size_t(n);
    }
    return VIX_OK;
}

VixError File::WriteAt(uint64_t offset, const void* buf, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    const size_t total = size;
    while (size > 0) {
        ssize_t n = pwrite(m_fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // A pwrite that returns 0 sets no errno, and trying again could loop for ever, so it is
        // reported as a full disk.
        if (n <= 0)
            return FromErrno(n < 0 ? errno : ENOSPC, "cannot write " + m_path);
        p += n;
        size -= size_t(n);
        offset += uint64_t(n);
    }
    // Every extent written is synced when its disk closes: every few MiB the
    // system is asked to start writing back, so that the sync finds little
    // left. A hint only; the sync reports the errors.
    if ((m_unsynced += total) >= kWriteBackStep) {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
    return VIX_OK;
}

VixError File::Size(uint64_t* size) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return FromErrno(errno, "cannot stat " + m_path);
    *size = uint64_t(st.st_size);
    return VIX_OK;
}

VixError File::SetSize(uint64_t size)
{
    if (ftruncate(m_fd, off_t(size)) != 0)
        return FromErrno(errno, "cannot size " + m_path);
    return VIX_OK;
}

VixError File::Sync()
{
    if (fsync(m_fd) != 0)
        return FromErrno(errno, "cannot flush " + m_path);
    return VIX_OK;
}

// Device and inode number name the file itself, whatever path or link led to it. OpenChain
// compares these pairs to find a parent chain that comes back to a disk already opened.
bool File::Identity(std::pair<uint64_t, uint64_t>* id) const
{
    struct stat st;
    if (fstat(m_fd, &st) != 0)
        return false;
    *id = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
    return true;
}

// ---------------------------------------------------------------- extents

namespace {

// Sectors stored as plain bytes in order: sector s of the extent is at byte (m_offset + s) *
// kSector of the file. There are no grains that could be missing, so the disk sector and the
// parent reader passed to Read and Write are ignored.
class FlatExtent : public Extent {
public:
    static VixError Open(const std::string& path, uint64_t sectors, uint64_t offset, bool writable,
                         std::unique_ptr<Extent>* out)
    {
        auto e = std::make_unique<FlatExtent>();
        if (VixError err = e->m_file.Open(path, writable))
            return err;
        uint64_t size;
        if (VixError err = e->m_file.Size(&size))
            return err;
        // A file whose size is not whole sectors holds its last partial
        // sector: the tail past its end reads as zeros.
        if (offset > kMaxCapacity || CeilDiv(size, kSector) < offset + sectors)
            return Fail(VIX_E_DISK_NEEDSREPAIR, path + " is shorter than its extent (" + std::to_string(size) +
                                                    " bytes, " + std::to_string(offset + sectors) +
                                                    " sectors expected)");
        e->m_sectors = sectors;
        e->m_offset = offset;
        e->m_fileSize = size;
        *out = std::move(e);
        return VIX_OK;
    }
    VixError Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t, const ParentRead&) override
    {
        // Every byte the file held when it was opened must still be there:
        // a file cut since fails the read. Only the tail of a last partial
        // sector lies past its end, and reads as zeros.
        const uint64_t at = (m_offset + sector) * kSector, bytes = count * kSector;
        // Example: a file of 1000 bytes holds 2 sectors, the second one partial. Reading sector 1
        // with m_offset 0 gives at = 512, bytes = 512 and held = 488, so 488 bytes come from the
        // file and the last 24 are set to zero.
        const uint64_t held = at >= m_fileSize ? 0 : std::min(bytes, m_fileSize - at);
        if (held == bytes)
            return m_file.ReadAt(at, buf, bytes);
        size_t got = 0;
        if (VixError err = m_file.ReadUpTo(at, buf, size_t(bytes), &got))
            return err;
        if (got < held)
            return Fail(VIX_E_DISK_OUTOFRANGE, m_file.Path() + " ends before offset " + std::to_string(at + got) +
                                                   ": it held " + std::to_string(m_fileSize) + " bytes when opened");
        memset(buf + got, 0, size_t(bytes - got));
        return VIX_OK;
    }
    VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t, const ParentRead&) override
    {
        m_written = true;
        return m_file.WriteAt((m_offset + sector) * kSector, buf, count * kSector);
    }
    int PlainFd(bool forWrite, uint64_t* firstSector) override
    {
        if (!m_file.IsOpen())
            return -1;
        // Writes through the descriptor given out do not pass through Write, so the extent is
        // marked as written now and Close will sync it. A request for reading leaves the mark as
        // it was.
        m_written = m_written || forWrite;
        *firstSector = m_offset;
        return m_file.Fd();
    }
    // A written extent is on stable storage when its disk is closed, as a
    // sparse one is.
    VixError Close() override
    {
        VixError err = m_written && m_file.IsOpen() ? m_file.Sync() : VIX_OK;
        m_file.Close();
        m_written = false;
        return err;
    }

private:
    File m_file;
    uint64_t m_offset = 0;
    uint64_t m_fileSize = 0; // bytes of the file when opened
    bool m_written = false;
};

class ZeroExtent : public Extent {
public:
    explicit ZeroExtent(uint64_t sectors) { m_sectors = sectors; }
    VixError Read(uint64_t, uint64_t count, uint8_t* buf, uint64_t, const ParentRead&) override
    {
        memset(buf, 0, count * kSector);
        return VIX_OK;
    }
    VixError Write(uint64_t, uint64_t, const uint8_t*, uint64_t, const ParentRead&) override
    {
        return Fail(VIX_E_NOT_SUPPORTED, "a ZERO extent cannot be written");
    }
};

} // namespace

// ---------------------------------------------------------------- sparse extent

VixError SparseExtent::Open(const std::string& path, bool writable, std::unique_ptr<SparseExtent>* out)
{
    auto e = std::make_unique<SparseExtent>();
    if (VixError err = e->m_file.Open(path, writable))
        return err;
    if (VixError err = e->m_file.Size(&e->m_fileSize))
        return err;
    uint8_t raw[kSector];
    if (e->m_fileSize < kSector)
        return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": the sparse header is cut short");
    if (VixError err = e->m_file.ReadAt(0, raw, kSector))
        return err;
    HeaderToCpu(raw, &e->m_header);
    bool footer = false;
    if (e->m_header.magic == kSparseMagic && e->m_header.gdOffset == kGdAtEnd) {
        // Stream-optimized: the footer (a header copy with the real directory
        // offset) sits before the end-of-stream marker.
        if (e->m_fileSize < 3 * kSector)
            return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": stream-optimized file without its footer");
        uint8_t tail[3 * kSector];
        // The size is cut down to whole sectors, then the last three are read: footer marker,
        // footer, end-of-stream marker. A file of 10240 bytes has 20 sectors, so these are sectors
        // 17, 18 and 19.
        if (VixError err = e->m_file.ReadAt(e->m_fileSize / kSector * kSector - 3 * kSector, tail, sizeof tail))
            return err;
        // A marker starts with an 8-byte number and a 4-byte size, and its type follows at byte
        // 12. The type and the footer's magic must both fit, and the footer must name a real
        // directory offset. A stream whose writer did not reach Close is refused here.
        uint32_t markerType = support::load_le32(tail + 12);
        SparseHeader f;
        HeaderToCpu(tail + kSector, &f);
        if (markerType != kMarkerFooter || f.magic != kSparseMagic || f.gdOffset == kGdAtEnd)
            return Fail(VIX_E_DISK_NEEDSREPAIR,
                        path + ": stream-optimized file without a valid footer (not closed after writing?)");
        e->m_header = f;
        footer = true;
    }
    std::string why = CheckHeader(e->m_header, e->m_fileSize, footer);
    if (!why.empty())
        return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": " + why);
    const SparseHeader& h = e->m_header;
    if (writable && (h.flags & kFlagCompressed))
        return Fail(VIX_E_NOT_SUPPORTED, path + ": compressed extents are not written in place");
    e->m_writable = writable;
    e->m_sectors = h.capacity;
    // With 512 entries a grain table takes 2048 bytes, which is 4 sectors. With 128-sector grains
    // it covers 65536 sectors, so a capacity of 100000 sectors needs gts = 2 tables.
    e->m_gtSectors = CeilDiv(uint64_t(h.numGtesPerGt) * 4, kSector);
    uint64_t gts = CeilDiv(h.capacity, h.grainSize * h.numGtesPerGt);
    auto loadGd = [&](uint64_t offset, std::vector<uint32_t>* gd) -> VixError {
        std::vector<uint8_t> raw(gts * 4);
        if (VixError err = e->m_file.ReadAt(offset * kSector, raw.data(), raw.size()))
            return err;
        gd->resize(gts);
        for (uint64_t i = 0; i < gts; ++i) {
            const uint8_t* p = &raw[i * 4];
            uint32_t v = support::load_le32(p);
            // 0 means that the table does not exist, and it is kept. Other values must leave room
            // for a whole table inside the file: with 4-sector tables in a file of 100 sectors, 96
            // is the last one accepted.
            if (v != 0 && (v > e->m_fileSize / kSector || (uint64_t(v) + e->m_gtSectors) * kSector > e->m_fileSize))
                return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": grain table " + std::to_string(i) + " at sector " +
                                                        std::to_string(v) + " lies outside the file");
            (*gd)[i] = v;
        }
        return VIX_OK;
    };
    if (gts > 0) {
        if (VixError err = loadGd(h.gdOffset, &e->m_gd))
            return err;
        // The second directory matters for writing alone: reads go through m_gd, while SetGrain
        // updates both. An empty m_rgd tells SetGrain that there is no second copy to keep in
        // step.
        if (writable && (h.flags & kFlagRedundantGt) && h.rgdOffset != 0) {
            if (h.rgdOffset > e->m_fileSize / kSector || h.rgdOffset * kSector + gts * 4 > e->m_fileSize)
                return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": redundant grain directory lies outside the file");
            if (VixError err = loadGd(h.rgdOffset, &e->m_rgd))
                return err;
        }
    }
    // New grains and tables are appended from here. Rounding up keeps them off a partial sector at
    // the end of the file.
    e->m_nextSector = CeilDiv(e->m_fileSize, kSector);
    *out = std::move(e);
    return VIX_OK;
}

VixError SparseExtent::Create(const std::string& path, uint64_t capacity, const std::string& descriptor,
                              std::unique_ptr<SparseExtent>* out)
{
    // Layout in sectors: header, descriptor, redundant directory, its tables, directory, its
    // tables, then padding to a whole grain. With 20 descriptor sectors, 2 tables of 4 sectors and
    // 128-sector grains: rgdOffset 21, rgtStart 22, gdOffset 30, gtStart 31, end of the tables 39,
    // overHead 128.
    SparseHeader h;
    h.magic = kSparseMagic;
    h.version = 1;
    h.flags = kFlagNewlineDetect | kFlagRedundantGt;
    h.capacity = capacity;
    h.grainSize = kNewGrainSectors;
    h.numGtesPerGt = kNewGtesPerGt;
    uint64_t descSectors =
        descriptor.empty() ? 0 : std::max<uint64_t>(kNewDescriptorSectors, CeilDiv(descriptor.size(), kSector));
    h.descriptorOffset = descriptor.empty() ? 0 : 1;
    h.descriptorSize = descSectors;
    uint64_t gts = CeilDiv(capacity, h.grainSize * h.numGtesPerGt);
    uint64_t gdSectors = CeilDiv(gts * 4, kSector);
    uint64_t gtSectors = CeilDiv(uint64_t(h.numGtesPerGt) * 4, kSector);
    h.rgdOffset = 1 + descSectors;
    uint64_t rgtStart = h.rgdOffset + gdSectors;
    h.gdOffset = rgtStart + gts * gtSectors;
    uint64_t gtStart = h.gdOffset + gdSectors;
    h.overHead = CeilDiv(gtStart + gts * gtSectors, h.grainSize) * h.grainSize;
    // Places of tables and grains are stored as 32-bit sector numbers, so the metadata must end
    // below that limit. The check comes before the file is made, so a refusal leaves nothing
    // behind.
    if (gts * 4 > kMaxGdBytes || h.overHead + gts > 0xFFFFFFFFull)
        return Fail(VIX_E_INVALID_ARG,
                    "capacity " + std::to_string(capacity) + " sectors is too large for a sparse disk");

    auto e = std::make_unique<SparseExtent>();
    if (VixError err = e->m_file.CreateNew(path))
        return err;
    uint8_t raw[kSector];
    HeaderToLe(h, raw);
    VixError err = e->m_file.WriteAt(0, raw, kSector);
    if (!err && !descriptor.empty()) {
        std::vector<uint8_t> text(descSectors * kSector, 0);
        memcpy(text.data(), descriptor.data(), descriptor.size());
        err = e->m_file.WriteAt(kSector, text.data(), text.size());
    }
    e->m_gd.resize(gts);
    e->m_rgd.resize(gts);
    std::vector<uint8_t> gd(gdSectors * kSector, 0), rgd(gdSectors * kSector, 0);
    for (uint64_t i = 0; i < gts; ++i) {
        e->m_rgd[i] = uint32_t(rgtStart + i * gtSectors);
        e->m_gd[i] = uint32_t(gtStart + i * gtSectors);
        for (int b = 0; b < 4; ++b) {
            rgd[i * 4 + b] = uint8_t(e->m_rgd[i] >> (8 * b));
            gd[i * 4 + b] = uint8_t(e->m_gd[i] >> (8 * b));
        }
    }
    if (!err && gts)
        err = e->m_file.WriteAt(h.rgdOffset * kSector, rgd.data(), rgd.size());
    if (!err && gts)
        err = e->m_file.WriteAt(h.gdOffset * kSector, gd.data(), gd.size());
    // The grain tables are holes of the file: zero entries.
    if (!err)
        err = e->m_file.SetSize(h.overHead * kSector);
    if (err) {
        e->m_file.Close();
        unlink(path.c_str());
        return err;
    }
    e->m_header = h;
    e->m_writable = true;
    e->m_sectors = capacity;
    e->m_gtSectors = gtSectors;
    e->m_fileSize = h.overHead * kSector;
    e->m_nextSector = h.overHead;
    *out = std::move(e);
    return VIX_OK;
}

VixError SparseExtent::ReadEmbeddedDescriptor(std::string* text)
{
    text->clear();
    if (m_header.descriptorOffset == 0 || m_header.descriptorSize == 0)
        return VIX_OK;
    std::vector<char> buf(m_header.descriptorSize * kSector);
    if (VixError err = m_file.ReadAt(m_header.descriptorOffset * kSector, buf.data(), buf.size()))
        return err;
    text->assign(buf.data(), strnlen(buf.data(), buf.size()));
    return VIX_OK;
}

// Looks at the directory alone: StreamWriter leaves an entry at 0 when none of its grains held
// data, so one entry other than 0 means stored data.
bool SparseExtent::IsEmpty() const
{
    // Only called on stream-optimized extents, whose tables are all in use.
    for (uint32_t v : m_gd)
        if (v != 0)
            return false;
    return true;
}

VixError SparseExtent::LoadGt(uint64_t gtIndex)
{
    if (gtIndex == m_cachedGt)
        return VIX_OK;
    m_gt.assign(m_header.numGtesPerGt, 0);
    // The mark is cleared before the read, so that after a failed read the zeroed m_gt is not
    // taken for a loaded table with no grains.
    m_cachedGt = ~uint64_t(0);
    uint32_t at = m_gd[gtIndex];
    if (at != 0) {
        std::vector<uint8_t> raw(size_t(m_header.numGtesPerGt) * 4);
        if (VixError err = m_file.ReadAt(uint64_t(at) * kSector, raw.data(), raw.size()))
            return err;
        for (size_t i = 0; i < m_gt.size(); ++i) {
            const uint8_t* p = &raw[i * 4];
            m_gt[i] = support::load_le32(p);
        }
    }
    m_cachedGt = gtIndex;
    return VIX_OK;
}

VixError SparseExtent::GrainOf(uint64_t grain, uint32_t* gte)
{
    // With 512 entries per table, grain 1000 is entry 488 of table 1. *gte is the raw entry: 0 for
    // a grain not stored, 1 for a zeroed grain if the header has that flag, else the sector where
    // the grain begins.
    uint64_t gtIndex = grain / m_header.numGtesPerGt;
    if (gtIndex >= m_gd.size())
        return Fail(VIX_E_DISK_OUTOFRANGE,
                    m_file.Path() + ": grain " + std::to_string(grain) + " beyond the directory");
    if (VixError err = LoadGt(gtIndex))
        return err;
    *gte = m_gt[grain % m_header.numGtesPerGt];
    return VIX_OK;
}

// Counts the sectors from sector on, up to limit, that have no stored data. It stops at the first
// grain that has some or cannot be judged, so a read error shortens the run instead of failing.
// The answer says nothing about a parent, which Disk::EmptyRun checks before it asks.
uint64_t SparseExtent::EmptyRun(uint64_t sector, uint64_t limit)
{
    const uint64_t gs = m_header.grainSize, perGt = m_header.numGtesPerGt;
    if (gs == 0 || perGt == 0)
        return 0;
    const uint64_t end = sector + std::min(limit, m_sectors > sector ? m_sectors - sector : 0);
    uint64_t at = sector;
    while (at < end) {
        uint64_t grain = at / gs, gtIndex = grain / perGt;
        if (gtIndex >= m_gd.size())
            break;
        if (m_gd[gtIndex] == 0) {
            // With 512 entries and 128-sector grains, a missing table 0 takes at from sector 100
            // straight to 65536, without reading any table.
            at = std::min(end, (gtIndex + 1) * perGt * gs); // a whole table of no grains
            continue;
        }
        uint32_t gte = 0;
        if (GrainOf(grain, &gte) != VIX_OK || !(gte == 0 || (gte == 1 && (m_header.flags & kFlagZeroedGrain))))
            break;
        at = std::min(end, (grain + 1) * gs);
    }
    return at - sector;
}

VixError SparseExtent::ReadCompressed(uint32_t gte, uint64_t grain)
{
    // The last inflated grain is kept, because a grain has to be inflated from its start: reading
    // 128 sectors of one grain one by one costs one inflation, not 128.
    if (m_inflatedGrain == grain)
        return VIX_OK;
    const uint64_t grainBytes = m_header.grainSize * kSector;
    uint64_t at = uint64_t(gte) * kSector;
    size_t dataOffset = 0;
    uint64_t length;
    if (m_header.flags & kFlagMarkers) {
        uint8_t marker[12];
        if (VixError err = m_file.ReadAt(at, marker, sizeof marker))
            return err;
        // The marker holds the grain's first sector in 8 bytes and the length of the compressed
        // data in the next 4. The length comes from the file, so it is bounded before memory is
        // taken: at most 135168 bytes for a grain of 65536.
        length = support::load_le32(marker + 8);
        dataOffset = 12;
        if (length == 0 || length > grainBytes * 2 + 4096)
            return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": compressed grain " + std::to_string(grain) + " of " +
                                                    std::to_string(length) + " bytes");
    } else {
        length = std::min<uint64_t>(grainBytes * 2 + 4096, m_fileSize > at ? m_fileSize - at : 0);
    }
    m_compressed.resize(length);
    if (VixError err = m_file.ReadAt(at + dataOffset, m_compressed.data(), length))
        return err;
    // Zeroed first, because a short last grain fills only the front. The mark stays cleared until
    // inflation succeeds, or a later read could take incomplete data for the cached grain.
    m_inflated.assign(grainBytes, 0);
    m_inflatedGrain = ~uint64_t(0);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return Fail(VIX_E_OUT_OF_MEMORY, "cannot start decompression");
    zs.next_in = m_compressed.data();
    zs.avail_in = uInt(length);
    zs.next_out = m_inflated.data();
    zs.avail_out = uInt(grainBytes);
    int rc = inflate(&zs, Z_FINISH);
    uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    // The last grain of a disk may hold only the sectors inside the capacity.
    uint64_t needed = std::min(grainBytes, (m_header.capacity - grain * m_header.grainSize) * kSector);
    // For a capacity of 200 and 128-sector grains, grain 1 needs 72 sectors, which is 36864 bytes.
    // Less than that is an error, while more, up to a whole grain, is accepted.
    if (rc != Z_STREAM_END || produced < needed)
        return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": compressed grain " + std::to_string(grain) +
                                                " does not inflate to a whole grain");
    m_inflatedGrain = grain;
    return VIX_OK;
}

// sector counts from the start of this extent and diskSector from the start of the disk; the
// parent is asked by diskSector, so both must advance together. One grain is handled at a time: 10
// sectors from 125 with 128-sector grains become 3 sectors of grain 0 and 7 of grain 1.
VixError SparseExtent::Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t diskSector,
                            const ParentRead& parent)
{
    const uint64_t gs = m_header.grainSize;
    while (count > 0) {
        uint64_t grain = sector / gs, within = sector % gs;
        uint64_t n = std::min(count, gs - within);
        uint32_t gte;
        if (VixError err = GrainOf(grain, &gte))
            return err;
        // Entry 0 means that this disk has no data of its own here: the parent's shows through, or
        // zeros without one. The zeroed entry 1 gives zeros even over a parent.
        if (gte == 0) {
            if (parent) {
                if (VixError err = parent(diskSector, n, buf))
                    return err;
            } else {
                memset(buf, 0, n * kSector);
            }
        } else if (gte == 1 && (m_header.flags & kFlagZeroedGrain)) {
            memset(buf, 0, n * kSector);
        } else if (uint64_t(gte) >= CeilDiv(m_fileSize, kSector)) {
            return Fail(VIX_E_DISK_NEEDSREPAIR, m_file.Path() + ": grain " + std::to_string(grain) + " at sector " +
                                                    std::to_string(gte) + " lies outside the file");
        } else if (m_header.flags & kFlagCompressed) {
            if (VixError err = ReadCompressed(gte, grain))
                return err;
            memcpy(buf, m_inflated.data() + within * kSector, n * kSector);
        } else {
            if (VixError err = m_file.ReadAt((uint64_t(gte) + within) * kSector, buf, n * kSector))
                return err;
        }
        buf += n * kSector;
        sector += n;
        diskSector += n;
        count -= n;
    }
    return VIX_OK;
}

// Makes the tables point at a grain that Write has already put in the file. The order is data,
// then a missing table, then its directory entry, then the grain's entry, so no entry is written
// before the thing it points at. The redundant copy is updated first, the one that reads use
// second.
VixError SparseExtent::SetGrain(uint64_t grain, uint32_t sectorOffset)
{
    uint64_t gtIndex = grain / m_header.numGtesPerGt, entry = grain % m_header.numGtesPerGt;
    auto ensureTable = [&](std::vector<uint32_t>& gd, uint64_t gdOffset) -> VixError {
        if (gd[gtIndex] != 0)
            return VIX_OK;
        // A table the directory does not have yet goes to the end of the file.
        uint64_t at = m_nextSector;
        std::vector<uint8_t> zero(m_gtSectors * kSector, 0);
        if (VixError err = m_file.WriteAt(at * kSector, zero.data(), zero.size()))
            return err;
        m_nextSector += m_gtSectors;
        m_fileSize = std::max(m_fileSize, m_nextSector * kSector);
        uint8_t le[4];
        for (int b = 0; b < 4; ++b)
            le[b] = uint8_t(at >> (8 * b));
        if (VixError err = m_file.WriteAt(gdOffset * kSector + gtIndex * 4, le, 4))
            return err;
        gd[gtIndex] = uint32_t(at);
        return VIX_OK;
    };
    uint8_t le[4];
    for (int b = 0; b < 4; ++b)
        le[b] = uint8_t(sectorOffset >> (8 * b));
    if (!m_rgd.empty()) {
        if (VixError err = ensureTable(m_rgd, m_header.rgdOffset))
            return err;
        if (VixError err = m_file.WriteAt(uint64_t(m_rgd[gtIndex]) * kSector + entry * 4, le, 4))
            return err;
    }
    if (VixError err = ensureTable(m_gd, m_header.gdOffset))
        return err;
    if (VixError err = m_file.WriteAt(uint64_t(m_gd[gtIndex]) * kSector + entry * 4, le, 4))
        return err;
    // Without this LoadGt would go on serving the old entry, and the next write to this grain
    // would store it a second time.
    if (m_cachedGt == gtIndex)
        m_gt[entry] = sectorOffset;
    return VIX_OK;
}

// Data for a stored grain is written over its old place. A grain not stored yet is built whole in
// m_grainBuf, appended at m_nextSector and then entered in the tables, so the file grows by whole
// grains.
VixError SparseExtent::Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t diskSector,
                             const ParentRead& parent)
{
    if (!m_writable)
        return Fail(VIX_E_FILE_READ_ONLY, m_file.Path() + " is open for reading only");
    const uint64_t gs = m_header.grainSize;
    while (count > 0) {
        uint64_t grain = sector / gs, within = sector % gs;
        uint64_t n = std::min(count, gs - within);
        uint32_t gte;
        if (VixError err = GrainOf(grain, &gte))
            return err;
        bool zeroed = gte == 1 && (m_header.flags & kFlagZeroedGrain);
        // With a parent, zeros over entry 0 have to be stored, or the parent's data would still be
        // read there.
        if (gte == 0 || zeroed) {
            // Zeros over a grain that reads as zeros allocate nothing.
            if (AllZero(buf, n * kSector) && (zeroed || !parent)) {
                buf += n * kSector;
                sector += n;
                diskSector += n;
                count -= n;
                continue;
            }
            m_grainBuf.assign(gs * kSector, 0);
            uint64_t grainDisk = diskSector - within;
            uint64_t grainSectors = std::min(gs, m_sectors - grain * gs);
            // A partial write must fetch the rest of the grain first, since the parent is not
            // asked again once the entry is set. In an extent of 200 sectors with 128-sector
            // grains, 72 sectors fill grain 1 and need no fetch.
            if (gte == 0 && parent && n < grainSectors) {
                if (VixError err = parent(grainDisk, grainSectors, m_grainBuf.data()))
                    return err;
            }
            memcpy(m_grainBuf.data() + within * kSector, buf, n * kSector);
            uint64_t at = m_nextSector;
            if (at + gs > 0xFFFFFFFFull)
                return Fail(VIX_E_DISK_FULL, m_file.Path() + " is full (sparse extents end at 2 TiB)");
            if (VixError err = m_file.WriteAt(at * kSector, m_grainBuf.data(), gs * kSector))
                return err;
            m_nextSector += gs;
            m_fileSize = std::max(m_fileSize, m_nextSector * kSector);
            if (VixError err = SetGrain(grain, uint32_t(at)))
                return err;
        } else {
            if (VixError err = m_file.WriteAt((uint64_t(gte) + within) * kSector, buf, n * kSector))
                return err;
        }
        buf += n * kSector;
        sector += n;
        diskSector += n;
        count -= n;
    }
    return VIX_OK;
}

VixError SparseExtent::Close()
{
    VixError err = VIX_OK;
    if (m_writable && m_file.IsOpen())
        err = m_file.Sync();
    m_file.Close();
    return err;
}

// ---------------------------------------------------------------- stream writer

VixError StreamWriter::Start(const std::string& path, uint64_t capacity, const std::string& descriptor, bool create,
                             std::unique_ptr<StreamWriter>* out)
{
    // With create, a new file gets a header and the descriptor. Without it an existing stream is
    // taken over, and the descriptor argument is not used. Both ways end with the file cut to its
    // metadata, which drops an old directory and footer, and with m_pos at the first sector for
    // grains.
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
        // The directory's place is not known until the last grain is written, so this header says
        // that it is at the end, and Close puts the real offset in the footer.
        h.gdOffset = kGdAtEnd;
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
        h.gdOffset = kGdAtEnd;
        HeaderToLe(h, raw);
        if (VixError err = w->m_file.WriteAt(0, raw, kSector))
            return err;
    }
    w->m_sectors = h.capacity;
    w->m_pos = h.overHead;
    w->m_buffer.resize(h.grainSize * kSector);
    w->m_gd.assign(CeilDiv(h.capacity, h.grainSize * h.numGtesPerGt), 0);
    if (VixError err = w->m_file.SetSize(w->m_pos * kSector))
        return err;
    *out = std::move(w);
    return VIX_OK;
}

VixError StreamWriter::Read(uint64_t, uint64_t, uint8_t*, uint64_t, const ParentRead&)
{
    return Fail(VIX_E_NOT_SUPPORTED, "a stream-optimized disk being written cannot be read");
}

// The stream is written in pieces of about this size: grains are small once
// compressed, and one write each would cost more than their compression.
constexpr size_t kStreamWriteBatch = 1u << 20;

// Appends to m_out and pads with zeros to whole sectors: 1012 bytes become 1024, which is 2
// sectors. m_pos moves at once, before the bytes reach the file, so it is the sector that the next
// piece will get. Callers that need a piece's place note m_pos before they call Put.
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
    // m_pos is the end of the buffered bytes, so their start lies m_out.size() before it: with
    // m_pos 300 and 102400 bytes buffered, the write begins at sector 100.
    VixError err = m_file.WriteAt(m_pos * kSector - m_out.size(), m_out.data(), m_out.size());
    m_out.clear();
    return err;
}

// Writes the table of the grains put so far behind them and notes its place in m_gd. An m_gtIndex
// below 0 means that no table is open, so a stream without data gets none and its directory
// entries stay 0.
VixError StreamWriter::EmitGt()
{
    if (m_gtIndex < 0)
        return VIX_OK;
    uint64_t gtSectors = CeilDiv(uint64_t(m_header.numGtesPerGt) * 4, kSector);
    uint8_t marker[kSector];
    MarkerToLe(Marker{gtSectors, 0, kMarkerGt}, marker);
    if (VixError err = Put(marker, kSector))
        return err;
    std::vector<uint8_t> raw(gtSectors * kSector, 0);
    for (size_t i = 0; i < m_gt.size(); ++i)
        for (int b = 0; b < 4; ++b)
            raw[i * 4 + b] = uint8_t(m_gt[i] >> (8 * b));
    // Taken after the marker was put, so the directory points at the table itself and not at its
    // marker.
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

    GrainDeflater() { ready = deflateInit(&zs, Z_BEST_SPEED) == Z_OK; }
    ~GrainDeflater()
    {
        if (ready)
            deflateEnd(&zs);
    }
    // Copying is ruled out because zlib's state points back to its own z_stream, so a copied
    // object would share state that belongs to another one.
    GrainDeflater(const GrainDeflater&) = delete;
    GrainDeflater& operator=(const GrainDeflater&) = delete;
    bool Deflate(const std::vector<uint8_t>& in, size_t& clen)
    {
        if (!ready || deflateReset(&zs) != Z_OK)
            return false;
        // deflateBound gives the largest size this input can come to, so one deflate call with
        // Z_FINISH is enough, and a result other than Z_STREAM_END is a failure.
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
    // From Submit until done is set, in, deflater, clen and ok belong to the worker that takes the
    // slot; outside that time they belong to the writer's thread. Workers do not touch grain.
    struct Slot {
        std::vector<uint8_t> in;
        GrainDeflater deflater;
        int64_t grain = -1;
        size_t clen = 0;
        bool ok = false;
        bool done = false;
    };

    GrainPipeline(unsigned workers, size_t grainBytes) : m_slots(2 * workers)
    {
        for (Slot& slot : m_slots)
            slot.in.assign(grainBytes, 0);
        for (unsigned i = 0; i < workers; ++i)
            m_workers.emplace_back([this] { Work(); });
    }
    // Workers finish the grain in hand and leave; grains still queued are dropped.
    // StreamWriter::Close therefore retires the waiting grains first, unless an error has already
    // ended the stream.
    ~GrainPipeline()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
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
        // The first free slot follows those in use: with 8 slots, m_head 6 and m_count 3 give
        // index 1. In a full ring this would be the oldest slot, whose grain is still to be
        // written.
        const size_t index = (m_head + m_count) % m_slots.size();
        Slot& slot = m_slots[index];
        // This needs no lock, as no worker knows the slot until its index is queued. Taking the
        // lock afterwards makes these changes visible to the worker.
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
        // There must be a grain in the ring, or there is nothing to wait for. Waiting for the
        // oldest one, not for whichever is finished first, is what keeps the grains in order.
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
        // The affinity mask counts the processors this process may use, which can be fewer than
        // the machine has. If it cannot be read, one is assumed; the result is then 0 and
        // FlushGrain compresses on the caller's thread.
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
            if (m_stop)
                return;
            Slot& slot = m_slots[m_queue.front()];
            m_queue.pop_front();
            // Compression runs without the lock, or the workers would take turns. The slot's index
            // has left the queue by then, so no other worker picks it up.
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

// Defined here, where GrainDeflater and GrainPipeline are complete types, because a unique_ptr
// cannot delete an object whose type is merely declared.
StreamWriter::~StreamWriter() = default;

// out holds the compressed data from byte 12 on; the bytes before it are filled in here with the
// grain's first sector and the length. Grains must come in rising order, since the open table is
// written out as soon as a grain of another table arrives.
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
    m_gt[size_t(grain % m_header.numGtesPerGt)] = uint32_t(m_pos);
    return Put(out.data(), 12 + clen);
}

// A worker's failure surfaces here, on the writer's thread, which can be several grains after the
// write that brought the data. Pop comes last because PutGrain still uses the slot's buffer.
VixError StreamWriter::RetireOldest()
{
    GrainPipeline::Slot& slot = m_pipeline->WaitOldest();
    VixError err = slot.ok ? PutGrain(slot.grain, slot.deflater.out, slot.clen)
                           : Fail(VIX_E_FAIL, "cannot compress grain " + std::to_string(slot.grain));
    m_pipeline->Pop();
    return err;
}

VixError StreamWriter::FlushGrain()
{
    if (m_grain < 0 || !m_dirty)
        return VIX_OK;
    m_dirty = false;
    // A grain of zeros is left out of the file. Its table entry stays 0, which reads as zeros,
    // since a stream written here has no parent.
    if (AllZero(m_buffer.data(), m_buffer.size()))
        return VIX_OK;
    if (!m_pipelineChosen) {
        // Made at the first grain with data: an empty disk starts no thread.
        m_pipelineChosen = true;
        if (unsigned workers = GrainPipeline::Workers())
            m_pipeline = std::make_unique<GrainPipeline>(workers, m_buffer.size());
    }
    if (m_pipeline) {
        if (m_pipeline->Full())
            if (VixError err = RetireOldest())
                return err;
        // m_buffer comes back holding the bytes of an older grain, so Write clears it before the
        // next grain is copied in.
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

// Collects one grain at a time in m_buffer. Several writes may fill the same grain, but once a
// later one has begun, the earlier one has been handed on and cannot be changed. With 128-sector
// grains, writing sector 300 after sector 100 leaves grain 1 out of the file.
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

// The stream ends with the last grains, the last table, the directory, the footer marker, the
// footer and the end-of-stream marker. SparseExtent::Open finds the footer by counting three
// sectors back from the end, so nothing may follow. After an error the later writes are skipped,
// but the file is still closed.
VixError StreamWriter::Close()
{
    // A second call returns VIX_OK whatever the first one returned, so the first result is the one
    // to look at.
    if (m_closed)
        return VIX_OK;
    m_closed = true;
    VixError err = FlushGrain();
    while (!err && m_pipeline && !m_pipeline->Empty())
        err = RetireOldest();
    m_pipeline.reset();
    if (!err)
        err = EmitGt();
    uint64_t gdSectors = CeilDiv(m_gd.size() * 4, kSector);
    uint8_t sector[kSector];
    if (!err) {
        MarkerToLe(Marker{gdSectors, 0, kMarkerGd}, sector);
        err = Put(sector, kSector);
    }
    // Noted after the directory's marker was put, so the footer points at the directory itself.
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
        SparseHeader footer = m_header;
        footer.gdOffset = gdAt;
        HeaderToLe(footer, sector);
        err = Put(sector, kSector);
    }
    if (!err) {
        MarkerToLe(Marker{0, 0, kMarkerEos}, sector);
        err = Put(sector, kSector);
    }
    if (!err)
        err = FlushOut();
    if (!err)
        err = m_file.SetSize(m_pos * kSector);
    if (!err)
        err = m_file.Sync();
    m_file.Close();
    return err;
}

// ---------------------------------------------------------------- disk

bool ResolveExtentPath(const std::string& descriptorPath, const std::string& name, std::string* out)
{
    // Judges the name by its text alone: "sub/a.vmdk" and "a..b.vmdk" pass, while "/a.vmdk",
    // "sub/../a.vmdk" and an empty name do not. Where links lead is left to Confine. A refusal
    // does not change *out.
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    *out = Folder(descriptorPath) + "/" + name;
    return true;
}

namespace {

// The real path of file (every link followed), which must lie in the folder
// root (itself a real path): a name that passes the name check can still be
// a link that leads out of the folder, to any file the user may read.
VixError Confine(const std::string& root, const std::string& file, const std::string& what, std::string* real)
{
    char* resolved = realpath(file.c_str(), nullptr);
    if (resolved == nullptr)
        return FromErrno(errno, "cannot open " + file);
    std::string p = resolved;
    free(resolved);
    // The slash added to root keeps "/vm2/a.vmdk" from passing for the root "/vm". The root "/"
    // needs a case of its own, because adding a slash to it gives "//".
    if (!(root == "/" || p == root || p.compare(0, root.size() + 1, root + "/") == 0))
        return Fail(VIX_E_INVALID_ARG, what + " leads to " + p + ", outside " + root);
    *real = p;
    return VIX_OK;
}

} // namespace

// Settles the folder that the extents and parents must stay in, then opens the chain. Without
// within, that is the folder in path; with it, path must lead inside within too, and its real path
// is used from then on.
VixError Disk::Open(const std::string& path, bool writable, std::unique_ptr<Disk>* out, const std::string& within)
{
    std::string root;
    std::string top = path;
    char* resolved = realpath(within.empty() ? Folder(path).c_str() : within.c_str(), nullptr);
    if (resolved == nullptr)
        return FromErrno(errno, "cannot open " + (within.empty() ? path : within));
    root = resolved;
    free(resolved);
    if (!within.empty())
        if (VixError err = Confine(root, path, path, &top))
            return err;
    std::set<std::pair<uint64_t, uint64_t>> seen;
    return OpenChain(top, writable, 0, root, &seen, out);
}

// Opens one disk and then, by calling itself, its parent. The first 4 bytes choose the way: a
// sparse file is an extent itself and may carry a descriptor, while a file without a known magic
// is read as descriptor text that names its extents. *out is set at the end, so a failure in the
// chain yields no disk.
VixError Disk::OpenChain(const std::string& path, bool writable, int depth, const std::string& root,
                         std::set<std::pair<uint64_t, uint64_t>>* seen, std::unique_ptr<Disk>* out)
{
    if (depth > kMaxChainDepth)
        return Fail(VIX_E_DISK_PARTIALCHAIN,
                    path + ": the parent chain is longer than " + std::to_string(kMaxChainDepth) + " disks");
    auto disk = std::make_unique<Disk>();
    disk->m_path = path;
    disk->m_writable = writable;
    File probe;
    if (VixError err = probe.Open(path, false))
        return err;
    std::pair<uint64_t, uint64_t> id;
    // insert reports false for a file already met, so a chain that loops through different names
    // or links ends here and not at the depth limit.
    if (probe.Identity(&id) && !seen->insert(id).second)
        return Fail(VIX_E_DISK_PARTIALCHAIN, path + " is its own parent");
    uint64_t size;
    if (VixError err = probe.Size(&size))
        return err;
    uint8_t head[4] = {};
    if (size >= 4) {
        if (VixError err = probe.ReadAt(0, head, 4))
            return err;
    }
    uint32_t magic = support::load_le32(head);
    if (magic == kCowdMagic)
        return Fail(VIX_E_NOT_SUPPORTED, path + ": ESX sparse (COWD) disks are not supported");

    if (magic == kSparseMagic) {
        probe.Close();
        std::unique_ptr<SparseExtent> sparse;
        // Stream-optimized files are read only; the writer takes over an empty one.
        VixError err = SparseExtent::Open(path, false, &sparse);
        if (err)
            return err;
        std::string text;
        if (VixError e = sparse->ReadEmbeddedDescriptor(&text))
            return e;
        if (!text.empty()) {
            std::string why = ParseDescriptor(text, &disk->m_desc);
            if (!why.empty())
                return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": embedded descriptor: " + why);
        } else {
            disk->m_desc.createType =
                (sparse->Header().flags & kFlagCompressed) ? "streamOptimized" : "monolithicSparse";
        }
        // That a file is compressed shows only once its header is read, so a writable disk is
        // opened twice: for reading to look at it, then by StreamWriter or as a writable sparse
        // extent.
        bool stream = (sparse->Header().flags & kFlagCompressed) != 0;
        if (writable && stream) {
            if (!sparse->IsEmpty())
                return Fail(VIX_E_NOT_SUPPORTED, path + ": a stream-optimized disk with data cannot be written");
            if (disk->m_desc.HasParent())
                return Fail(VIX_E_NOT_SUPPORTED, path + ": a stream-optimized disk cannot have a parent");
            uint64_t capacity = sparse->Header().capacity;
            sparse.reset();
            std::unique_ptr<StreamWriter> w;
            if (VixError e = StreamWriter::Start(path, capacity, std::string(), false, &w))
                return e;
            disk->m_capacity = capacity;
            disk->m_starts.push_back(0);
            disk->m_extents.push_back(std::move(w));
            disk->m_readOnlyExtent.push_back(false);
            *out = std::move(disk);
            return VIX_OK;
        }
        if (writable) {
            sparse.reset();
            if (VixError e = SparseExtent::Open(path, true, &sparse))
                return e;
        }
        disk->m_capacity = sparse->Header().capacity;
        disk->m_starts.push_back(0);
        disk->m_extents.push_back(std::move(sparse));
        disk->m_readOnlyExtent.push_back(false);
    } else {
        if (size > kMaxDescriptorBytes)
            return Fail(VIX_E_INCORRECT_FILE_TYPE, path + " is neither a sparse disk nor a disk descriptor");
        std::string text(size, '\0');
        if (size)
            if (VixError err = probe.ReadAt(0, text.data(), size))
                return err;
        probe.Close();
        std::string why = ParseDescriptor(text, &disk->m_desc);
        if (!why.empty())
            return Fail(VIX_E_INCORRECT_FILE_TYPE, path + ": " + why);
        const std::string& ct = disk->m_desc.createType;
        if (ct == "vmfsSparse" || ct == "vmfsThin" || ct == "vmfsRaw" || ct == "vmfsRawDeviceMap" ||
            ct == "vmfsPassthroughRawDeviceMap" || ct == "fullDevice" || ct == "partitionedDevice")
            return Fail(VIX_E_NOT_SUPPORTED, path + ": disks of type " + ct + " are not supported");
        for (const auto& e : disk->m_desc.extents) {
            std::string file;
            if (e.type != "ZERO" && !ResolveExtentPath(path, e.file, &file))
                return Fail(VIX_E_INVALID_ARG,
                            path + ": extent file \"" + e.file + "\" is not in the descriptor's folder");
            if (e.type != "ZERO")
                if (VixError err = Confine(root, file, path + ": extent file \"" + e.file + "\"", &file))
                    return err;
            // An extent without RW access is opened for reading even in a writable disk. Transfer
            // then refuses writes to it, while the other extents can still be written.
            bool readOnly = e.access != "RW";
            if (e.access == "NOACCESS")
                return Fail(VIX_E_NOT_SUPPORTED, path + ": extent \"" + e.file + "\" has no access");
            bool w = writable && !readOnly;
            std::unique_ptr<Extent> ext;
            if (e.type == "FLAT" || e.type == "VMFS") {
                if (VixError err = FlatExtent::Open(file, e.sectors, e.offset, w, &ext))
                    return err;
            } else if (e.type == "SPARSE") {
                std::unique_ptr<SparseExtent> s;
                if (VixError err = SparseExtent::Open(file, w, &s))
                    return err;
                if (s->Sectors() < e.sectors)
                    return Fail(VIX_E_DISK_NEEDSREPAIR, file + " holds fewer sectors than its extent line says");
                if (s->Header().flags & kFlagCompressed) {
                    if (w)
                        return Fail(VIX_E_NOT_SUPPORTED, file + ": compressed extents are read only");
                }
                ext = std::move(s);
            } else if (e.type == "ZERO") {
                ext = std::make_unique<ZeroExtent>(e.sectors);
            } else {
                return Fail(VIX_E_NOT_SUPPORTED, path + ": extents of type " + e.type + " are not supported");
            }
            // Each extent starts where the capacity so far ends: lines of 100 and 50 sectors give
            // m_starts 0 and 100 and a capacity of 150. m_starts, m_extents and m_readOnlyExtent
            // must grow together, as one index serves all three.
            disk->m_starts.push_back(disk->m_capacity);
            disk->m_capacity += e.sectors;
            disk->m_extents.push_back(std::move(ext));
            disk->m_readOnlyExtent.push_back(readOnly);
        }
    }

    if (disk->m_desc.HasParent()) {
        const std::string& hint = disk->m_desc.parentFileNameHint;
        if (hint.empty())
            return Fail(VIX_E_DISK_PARTIALCHAIN, path + " names a parent disk without its file name");
        std::string parentPath = hint[0] == '/' ? hint : Folder(path) + "/" + hint;
        if (VixError err = Confine(root, parentPath, path + ": parent \"" + hint + "\"", &parentPath))
            return err;
        if (VixError err = OpenChain(parentPath, false, depth + 1, root, seen, &disk->m_parent))
            return err;
        // A child holds only what differs from the parent as it was. If the parent's CID is no
        // longer the one the child noted, the grains taken from it may not belong to this disk, so
        // the chain is refused.
        if (disk->m_parent->m_desc.cid != disk->m_desc.parentCid)
            return Fail(VIX_E_DISK_PARTIALCHAIN,
                        path + ": the parent " + hint + " has changed since this disk was made");
        // The lambda keeps a plain pointer to the parent. It stays valid because m_parent owns
        // that object on the heap, and handing on the child's unique_ptr moves neither disk.
        Disk* parent = disk->m_parent.get();
        disk->m_parentRead = [parent](uint64_t sector, uint64_t count, uint8_t* buf) -> VixError {
            // The child may be larger than its parent: with a parent of 100 sectors, 8 sectors
            // from 96 give 4 from the parent and 4 of zeros.
            uint64_t inside = sector < parent->Capacity() ? std::min(count, parent->Capacity() - sector) : 0;
            if (inside)
                if (VixError err = parent->Read(sector, inside, buf))
                    return err;
            memset(buf + inside * kSector, 0, (count - inside) * kSector);
            return VIX_OK;
        };
    }
    *out = std::move(disk);
    return VIX_OK;
}

VixError Disk::Locate(uint64_t sector, size_t* index, uint64_t* within) const
{
    // upper_bound finds the first start beyond sector, and the extent before it is the one wanted:
    // with starts 0 and 100, sector 100 gives extent 1, within 0. If extents share a start because
    // some are empty, the last of them is taken. The disk's end is not checked here; callers
    // compare with m_capacity first.
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), sector);
    if (it == m_starts.begin())
        return Fail(VIX_E_DISK_OUTOFRANGE, "sector " + std::to_string(sector) + " is outside the disk");
    *index = size_t(it - m_starts.begin()) - 1;
    *within = sector - m_starts[*index];
    return VIX_OK;
}

uint64_t Disk::EmptyRun(uint64_t sector, uint64_t limit) const
{
    // A grain missing here may still have data in a parent, so with a parent no run is claimed. A
    // result of 0 does not prove that there is data.
    if (m_parent || sector >= m_capacity)
        return 0;
    const uint64_t end = sector + std::min(limit, m_capacity - sector);
    uint64_t at = sector;
    while (at < end) {
        size_t index = 0;
        uint64_t within = 0;
        if (Locate(at, &index, &within) != VIX_OK)
            break;
        Extent& extent = *m_extents[index];
        uint64_t room = std::min(end - at, extent.Sectors() - within);
        uint64_t run = extent.EmptyRun(within, room);
        at += run;
        if (run < room)
            break;
    }
    return at - sector;
}

VixError Disk::Read(uint64_t sector, uint64_t count, uint8_t* buf) { return Transfer(sector, count, buf, false); }

VixError Disk::Write(uint64_t sector, uint64_t count, const uint8_t* buf)
{
    if (!m_closed && !m_writable)
        return Fail(VIX_E_FILE_READ_ONLY, m_path + " is open for reading only");
    // The const is cast away because Transfer serves both directions. With write set it passes the
    // buffer on to Extent::Write, which takes it as const again.
    return Transfer(sector, count, const_cast<uint8_t*>(buf), true);
}

// Splits a transfer at the extent seams; a write never changes buf.
VixError Disk::PlainRange(uint64_t sector, uint64_t count, bool forWrite, int* fd, uint64_t* offset, uint64_t* run)
{
    if (m_closed)
        return Fail(VIX_E_FAIL, m_path + " is closed");
    // Subtracting from m_capacity avoids the overflow that sector + count could have. Unlike in
    // Transfer, a count of 0 is refused here.
    if (count == 0 || sector >= m_capacity || count > m_capacity - sector)
        return Fail(VIX_E_DISK_OUTOFRANGE, "sectors " + std::to_string(sector) + "+" + std::to_string(count) +
                                               " lie outside the disk of " + std::to_string(m_capacity) + " sectors");
    size_t i;
    uint64_t within;
    if (VixError err = Locate(sector, &i, &within))
        return err;
    if (forWrite && (!m_writable || m_readOnlyExtent[i]))
        return Fail(VIX_E_NOT_SUPPORTED, m_path + ": extent " + std::to_string(i + 1) + " is not written here");
    uint64_t first = 0;
    const int file = m_extents[i]->PlainFd(forWrite, &first);
    if (file < 0)
        return Fail(VIX_E_NOT_SUPPORTED, m_path + ": extent " + std::to_string(i + 1) + " is not flat");
    *fd = file;
    *offset = (first + within) * kSector;
    *run = std::min(count, m_extents[i]->Sectors() - within);
    // The run stops at the end of its extent: with extents of 100 and 50 sectors, 30 sectors from
    // 90 give a run of 10, and the caller has to ask again from sector 100.
    return VIX_OK;
}

// Read and Write both end here. Each part goes to its extent with two positions, one inside the
// extent and one on the whole disk for the parent. Parts done before an error stay done, so a
// failed write may have changed the front of the range.
VixError Disk::Transfer(uint64_t sector, uint64_t count, uint8_t* buf, bool write)
{
    if (m_closed)
        return Fail(VIX_E_FAIL, m_path + " is closed");
    if (sector > m_capacity || count > m_capacity - sector)
        return Fail(VIX_E_DISK_OUTOFRANGE, "sectors " + std::to_string(sector) + "+" + std::to_string(count) +
                                               " lie outside the disk of " + std::to_string(m_capacity) + " sectors");
    while (count > 0) {
        size_t i;
        uint64_t within;
        if (VixError err = Locate(sector, &i, &within))
            return err;
        if (write && m_readOnlyExtent[i])
            return Fail(VIX_E_FILE_READ_ONLY, m_path + ": extent " + std::to_string(i + 1) + " is read only");
        uint64_t n = std::min(count, m_extents[i]->Sectors() - within);
        // A part of 0 sectors would leave count unchanged, and the loop would not end.
        if (n == 0)
            return Fail(VIX_E_DISK_OUTOFRANGE, "empty extent");
        VixError err = write ? m_extents[i]->Write(within, n, buf, sector, m_parentRead)
                             : m_extents[i]->Read(within, n, buf, sector, m_parentRead);
        if (err)
            return err;
        buf += n * kSector;
        sector += n;
        count -= n;
    }
    return VIX_OK;
}

// Each extent is closed even after another has failed, and the first error is returned. The
// parent's result is not looked at, as it was opened for reading and has no writes to sync.
VixError Disk::Close()
{
    if (m_closed)
        return VIX_OK;
    m_closed = true;
    VixError first = VIX_OK;
    for (auto& e : m_extents) {
        VixError err = e->Close();
        if (err && !first)
            first = err;
    }
    if (m_parent)
        m_parent->Close();
    return first;
}

// Plans first and writes later: the extents are worked out and put in the descriptor text before
// any file is made, so an unknown disk or adapter type leaves nothing behind.
VixError Disk::Create(const std::string& path, const VixDiskLibCreateParams& params,
                      const std::function<bool(int)>& progress)
{
    const uint64_t capacity = params.capacity;
    // A disk of no sectors is a valid disk: its extent holds no grains.
    if (capacity > kMaxCapacity)
        return Fail(VIX_E_INVALID_ARG, "capacity " + std::to_string(capacity) + " sectors is out of range");
    Descriptor d;
    d.cid = RandomCid();
    switch (params.adapterType) {
    case VIXDISKLIB_ADAPTER_IDE: d.adapterType = "ide"; break;
    case VIXDISKLIB_ADAPTER_SCSI_BUSLOGIC: d.adapterType = "buslogic"; break;
    case VIXDISKLIB_ADAPTER_SCSI_LSILOGIC: d.adapterType = "lsilogic"; break;
    default: return Fail(VIX_E_INVALID_ARG, "adapter type " + std::to_string(int(params.adapterType)) + " is unknown");
    }
    d.hwVersion = std::to_string(params.hwVersion ? params.hwVersion : 4);
    IdeGeometry(capacity, &d.cylinders, &d.heads, &d.sectors);

    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return Fail(VIX_E_FILE_ALREADY_EXISTS, path + " exists already");
    const std::string name = BaseName(path), stem = Stem(name), folder = Folder(path);

    std::vector<ExtentSpec> specs;
    bool single = false, stream = false;
    switch (params.diskType) {
    case VIXDISKLIB_DISK_MONOLITHIC_SPARSE:
        d.createType = "monolithicSparse";
        specs.push_back({"SPARSE", name, capacity});
        single = true;
        break;
    case VIXDISKLIB_DISK_STREAM_OPTIMIZED:
        d.createType = "streamOptimized";
        specs.push_back({"SPARSE", name, capacity});
        single = stream = true;
        break;
    case VIXDISKLIB_DISK_MONOLITHIC_FLAT:
        d.createType = "monolithicFlat";
        specs.push_back({"FLAT", stem + "-flat.vmdk", capacity});
        break;
    case VIXDISKLIB_DISK_VMFS_FLAT:
        d.createType = "vmfs";
        specs.push_back({"VMFS", stem + "-flat.vmdk", capacity});
        break;
    case VIXDISKLIB_DISK_SPLIT_SPARSE:
    case VIXDISKLIB_DISK_SPLIT_FLAT: {
        bool sparse = params.diskType == VIXDISKLIB_DISK_SPLIT_SPARSE;
        d.createType = sparse ? "twoGbMaxExtentSparse" : "twoGbMaxExtentFlat";
        uint64_t left = capacity;
        // Each piece takes at most kSplitExtentSectors, the last one what is left. Two and a half
        // times that size gives three files, for sparse pieces of "disk.vmdk" named
        // "disk-s001.vmdk" to "disk-s003.vmdk". A capacity of 0 gives no pieces.
        for (int i = 1; left > 0; ++i) {
            uint64_t n = std::min(left, kSplitExtentSectors);
            char suffix[32];
            snprintf(suffix, sizeof suffix, "-%c%03d.vmdk", sparse ? 's' : 'f', i);
            specs.push_back({sparse ? "SPARSE" : "FLAT", stem + suffix, n});
            left -= n;
        }
        if (specs.size() > kMaxExtents)
            return Fail(VIX_E_INVALID_ARG, "capacity is too large for a split disk");
        break;
    }
    default:
        return Fail(VIX_E_NOT_SUPPORTED, "disk type " + std::to_string(int(params.diskType)) + " is not created here");
    }
    for (const auto& s : specs)
        d.extents.push_back({"RW", s.sectors, s.type, s.file, 0});
    const std::string text = FormatDescriptor(d);

    // made lists the files this call has created, each added after its creation succeeded. abandon
    // removes just those, so a file that was there before and stopped the creation is kept.
    std::vector<std::string> made;
    auto abandon = [&](VixError err) {
        for (const auto& f : made)
            unlink(f.c_str());
        return err;
    };
    if (progress && !progress(0))
        return Fail(VIX_E_CANCELLED, "the creation of " + path + " was cancelled");
    if (single) {
        if (stream) {
            std::unique_ptr<StreamWriter> w;
            if (VixError err = StreamWriter::Start(path, capacity, text, true, &w))
                return err;
            made.push_back(path);
            if (VixError err = w->Close()) // an empty stream: valid as it is
                return abandon(err);
        } else {
            std::unique_ptr<SparseExtent> s;
            if (VixError err = SparseExtent::Create(path, capacity, text, &s))
                return err;
            made.push_back(path);
            if (VixError err = s->Close())
                return abandon(err);
        }
    } else {
        File desc;
        if (VixError err = desc.CreateNew(path))
            return err;
        made.push_back(path);
        if (VixError err = desc.WriteAt(0, text.data(), text.size()))
            return abandon(err);
        desc.Close();
        for (size_t i = 0; i < specs.size(); ++i) {
            const std::string file = folder + "/" + specs[i].file;
            if (specs[i].type == "SPARSE") {
                std::unique_ptr<SparseExtent> s;
                if (VixError err = SparseExtent::Create(file, specs[i].sectors, std::string(), &s))
                    return abandon(err);
                made.push_back(file);
                if (VixError err = s->Close())
                    return abandon(err);
            } else {
                File f;
                if (VixError err = f.CreateNew(file))
                    return abandon(err);
                made.push_back(file);
                if (VixError err = f.SetSize(specs[i].sectors * kSector))
                    return abandon(err);
            }
            // Three extents report 33, 66 and 99: the last is held at 99 because 100 is reported
            // once, after the loop.
            if (progress && !progress(int(std::min<size_t>(99, 100 * (i + 1) / specs.size()))))
                return abandon(Fail(VIX_E_CANCELLED, "the creation of " + path + " was cancelled"));
        }
    }
    if (progress && !progress(100))
        return abandon(Fail(VIX_E_CANCELLED, "the creation of " + path + " was cancelled"));
    return VIX_OK;
}

VixError Disk::Unlink(const std::string& path)
{
    File probe;
    if (VixError err = probe.Open(path, false))
        return err;
    uint64_t size;
    if (VixError err = probe.Size(&size))
        return err;
    uint8_t head[4] = {};
    if (size >= 4)
        if (VixError err = probe.ReadAt(0, head, 4))
            return err;
    std::vector<std::string> files;
    // A sparse file holds its data itself, so its own path is all there is to remove. A file too
    // large for a descriptor, or one that does not parse, is also removed alone.
    if (!(head[0] == 'K' && head[1] == 'D' && head[2] == 'M' && head[3] == 'V') && size <= kMaxDescriptorBytes) {
        std::string text(size, '\0');
        if (size)
            if (VixError err = probe.ReadAt(0, text.data(), size))
                return err;
        Descriptor d;
        if (ParseDescriptor(text, &d).empty()) {
            for (const auto& e : d.extents) {
                std::string file;
                if (e.type != "ZERO" && ResolveExtentPath(path, e.file, &file) && file != path)
                    files.push_back(file);
            }
        }
    }
    probe.Close();
    VixError first = VIX_OK;
    // An extent file that is already gone counts as removed. The loop goes on after a failure and
    // the file at path is still tried at the end; the first failure is the one returned.
    for (const auto& f : files)
        if (unlink(f.c_str()) != 0 && errno != ENOENT && !first)
            first = FromErrno(errno, "cannot remove " + f);
    if (unlink(path.c_str()) != 0 && !first)
        first = FromErrno(errno, "cannot remove " + path);
    return first;
}

} // namespace vddk
