// The disk: a descriptor file or a sparse file with its descriptor inside,
// its flat, zero, sparse and stream extents and its parent chain; reads and
// writes across the extents, creation and removal.
#include "VmdkEngine.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/ByteOrder.h"

namespace vddk {
namespace {

// Text-only split, with no file system access: "a.vmdk" gives ".", "/a.vmdk" gives "/" and
// "d/a.vmdk" gives "d". The root case is handled apart because cutting at slash 0 would leave an
// empty string.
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

// Cuts at the last dot, so "a.b.vmdk" gives "a.b". Create builds extent names from it: "disk.vmdk"
// leads to "disk-flat.vmdk" or "disk-s001.vmdk".
std::string Stem(const std::string& name)
{
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// In a VMDK descriptor a parent CID of ffffffff means that there is no parent, so a disk must not
// get that value as its own CID: a child could not refer to it. If getrandom fails or comes up
// short, time and process id are mixed instead.
uint32_t RandomCid()
{
    uint32_t v = 0;
    if (getrandom(&v, sizeof v, 0) != sizeof v)
        v = uint32_t(time(nullptr)) ^ uint32_t(getpid());
    return v == 0xFFFFFFFF ? 1 : v;
}

// An extent that Create plans. The list is complete before a file is made, because the descriptor
// text is formatted from it first.
struct ExtentSpec {
    std::string type;
    std::string file; // name only, in the descriptor's folder
    uint64_t sectors;
};

} // namespace

// ---------------------------------------------------------------- extents

namespace {

// An extent whose sectors lie in order as plain bytes in one file, beginning m_offset sectors into
// it. Sector s of the extent is at byte (m_offset + s) * kSector, the formula that Read, Write and
// PlainFd's caller share.
class FlatExtent : public Extent {
public:
    // *out is set on success alone. The file must already cover offset + sectors, rounded up to a
    // whole sector; a shorter one is refused here rather than at the first read past its end.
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
        // How many of the wanted bytes the file had at opening. With 512-byte sectors, a 1000-byte
        // file passes Open as 2 sectors; a read of sector 1 starts at 512 with held = 488, and the
        // last 24 bytes come out as zeros.
        const uint64_t held = at >= m_fileSize ? 0 : std::min(bytes, m_fileSize - at);
        if (held == bytes)
            return m_file.ReadAt(at, buf, bytes);
        size_t got = 0;
        // A short count is no error by itself here, since the end of the file may fall inside the
        // request. The comparison of got with held then tells the expected tail from a file that
        // has shrunk.
        if (VixError err = m_file.ReadUpTo(at, buf, size_t(bytes), &got))
            return err;
        if (got < held)
            return Fail(VIX_E_DISK_OUTOFRANGE, m_file.Path() + " ends before offset " + std::to_string(at + got) +
                                                   ": it held " + std::to_string(m_fileSize) + " bytes when opened");
        // Starts at got, not held: the file may have grown since it was opened, for instance by a
        // write to its last partial sector, and those bytes are real data.
        memset(buf + got, 0, size_t(bytes - got));
        return VIX_OK;
    }
    VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t, const ParentRead&) override
    {
        // Set before the write, so that a write that fails half way is still synced at Close.
        m_written = true;
        return m_file.WriteAt((m_offset + sector) * kSector, buf, count * kSector);
    }
    // Gives out the descriptor with the extent's first sector in the file; m_file keeps ownership.
    // Writes made through the descriptor bypass Write, so the intent to write has to be recorded
    // here or Close would skip the sync.
    int PlainFd(bool forWrite, uint64_t* firstSector) override
    {
        if (!m_file.IsOpen())
            return -1;
        m_written = m_written || forWrite;
        *firstSector = m_offset;
        return m_file.Fd();
    }
    // A written extent is on stable storage when its disk is closed, as a
    // sparse one is.
    VixError Close() override
    {
        // The sync needs the file still open, so it comes before the close, and its error is what
        // the caller gets. A second Close finds the file closed and returns VIX_OK.
        VixError err = m_written && m_file.IsOpen() ? m_file.Sync() : VIX_OK;
        m_file.Close();
        m_written = false;
        return err;
    }

private:
    File m_file;
    // In sectors, not bytes, as the descriptor's extent line gives it.
    uint64_t m_offset = 0;
    // Stays as it was at opening; Read measures a later loss of data against it, so it must not
    // follow the file's current size.
    uint64_t m_fileSize = 0; // bytes of the file when opened
    bool m_written = false;
};

// A stretch of the disk with no file behind it. OpenDescriptor therefore skips the path checks for
// this type, and a write has nowhere to go and fails.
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

// ---------------------------------------------------------------- disk

bool ResolveExtentPath(const std::string& descriptorPath, const std::string& name, std::string* out)
{
    if (name.empty() || name[0] == '/')
        return false;
    size_t start = 0;
    // Looks at the name one component at a time. Just a component that is exactly ".." is refused:
    // "sub/../x" fails, while "a..b.vmdk" and "sub/x.vmdk" pass. This is a check of the text;
    // links are followed later, in Confine.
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
    // realpath needs the file to exist, so a missing extent or parent is reported from here. The
    // result is allocated by the C library and has to be freed.
    char* resolved = realpath(file.c_str(), nullptr);
    if (resolved == nullptr)
        return FromErrno(errno, "cannot open " + file);
    std::string p = resolved;
    free(resolved);
    // The slash after root matters: without it root "/vm/a" would also accept "/vm/ab/x". Root "/"
    // needs its own test, because the prefix would become "//", which no real path starts with.
    if (!(root == "/" || p == root || p.compare(0, root.size() + 1, root + "/") == 0))
        return Fail(VIX_E_INVALID_ARG, what + " leads to " + p + ", outside " + root);
    *real = p;
    return VIX_OK;
}

// The extent of a descriptor line, its file found (none for a zero extent).
VixError OpenExtent(const std::string& path, const DescriptorExtent& e, const std::string& file, bool writable,
                    std::unique_ptr<Extent>* ext)
{
    if (e.type == "FLAT" || e.type == "VMFS")
        return FlatExtent::Open(file, e.sectors, e.offset, writable, ext);
    if (e.type == "SPARSE") {
        std::unique_ptr<SparseExtent> s;
        if (VixError err = SparseExtent::Open(file, writable, &s))
            return err;
        // The file may hold more sectors than its line in the descriptor, but not fewer, or part
        // of the disk's range would have nothing behind it.
        if (s->Sectors() < e.sectors)
            return Fail(VIX_E_DISK_NEEDSREPAIR, file + " holds fewer sectors than its extent line says");
        if (s->Header().flags & kFlagCompressed) {
            if (writable)
                return Fail(VIX_E_NOT_SUPPORTED, file + ": compressed extents are read only");
        }
        *ext = std::move(s);
        return VIX_OK;
    }
    if (e.type == "ZERO") {
        *ext = std::make_unique<ZeroExtent>(e.sectors);
        return VIX_OK;
    }
    return Fail(VIX_E_NOT_SUPPORTED, path + ": extents of type " + e.type + " are not supported");
}

} // namespace

// Fixes the folder that the whole chain must stay in: within if given, else the folder of path.
// The same root is handed down to each parent. With within given, path itself must also lie there,
// and its real path is used from then on.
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

// Opens one disk and, through OpenParent, the disks under it; the two call each other, with depth
// one higher at each level. root and seen are shared by the chain, and *out is set when everything
// below has opened too.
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
    // Files are compared by identity rather than by path, so a second name for the same file is
    // caught as a loop. If the identity can't be had the test is skipped, and the depth limit
    // still ends the recursion.
    if (probe.Identity(&id) && !seen->insert(id).second)
        return Fail(VIX_E_DISK_PARTIALCHAIN, path + " is its own parent");
    uint64_t size;
    if (VixError err = probe.Size(&size))
        return err;
    // Stays zero for a file shorter than 4 bytes, which then matches no magic and goes on to the
    // descriptor parser.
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
        bool streamWriter = false;
        if (VixError err = disk->OpenSparse(&streamWriter))
            return err;
        // No parent step is needed on this way out: OpenSparse refuses a stream-optimized disk
        // with a parent when it is opened for writing.
        if (streamWriter) {
            *out = std::move(disk);
            return VIX_OK;
        }
    } else if (VixError err = disk->OpenDescriptor(probe, size, root)) {
        return err;
    }
    if (disk->m_desc.HasParent())
        if (VixError err = disk->OpenParent(depth, root, seen))
            return err;
    *out = std::move(disk);
    return VIX_OK;
}

// Opens a file that is its own single extent. It is opened read only first, since its header
// decides whether a writer may have it and which one. *streamWriter is set to true when a
// StreamWriter takes over, and is left alone otherwise.
VixError Disk::OpenSparse(bool* streamWriter)
{
    const std::string& path = m_path;
    std::unique_ptr<SparseExtent> sparse;
    // Stream-optimized files are read only; the writer takes over an empty one.
    VixError err = SparseExtent::Open(path, false, &sparse);
    if (err)
        return err;
    std::string text;
    if (VixError e = sparse->ReadEmbeddedDescriptor(&text))
        return e;
    if (!text.empty()) {
        std::string why = ParseDescriptor(text, &m_desc);
        if (!why.empty())
            return Fail(VIX_E_DISK_NEEDSREPAIR, path + ": embedded descriptor: " + why);
    } else {
        // A sparse file may come without a descriptor inside; the type is then told from the
        // compression flag.
        m_desc.createType = (sparse->Header().flags & kFlagCompressed) ? "streamOptimized" : "monolithicSparse";
    }
    bool stream = (sparse->Header().flags & kFlagCompressed) != 0;
    if (m_writable && stream) {
        if (!sparse->IsEmpty())
            return Fail(VIX_E_NOT_SUPPORTED, path + ": a stream-optimized disk with data cannot be written");
        if (m_desc.HasParent())
            return Fail(VIX_E_NOT_SUPPORTED, path + ": a stream-optimized disk cannot have a parent");
        // Copied before the reset, which destroys the header it is read from. The reset itself
        // lets go of the file before the writer opens it.
        uint64_t capacity = sparse->Header().capacity;
        sparse.reset();
        std::unique_ptr<StreamWriter> w;
        if (VixError e = StreamWriter::Start(path, capacity, std::string(), false, &w))
            return e;
        m_capacity = capacity;
        // m_starts, m_extents and m_readOnlyExtent run in parallel: entry i of each describes the
        // same extent, so the three must be extended together.
        m_starts.push_back(0);
        m_extents.push_back(std::move(w));
        m_readOnlyExtent.push_back(false);
        *streamWriter = true;
        return VIX_OK;
    }
    if (m_writable) {
        // The read-only extent is given up before the same file is opened again for writing.
        sparse.reset();
        if (VixError e = SparseExtent::Open(path, true, &sparse))
            return e;
    }
    m_capacity = sparse->Header().capacity;
    m_starts.push_back(0);
    m_extents.push_back(std::move(sparse));
    m_readOnlyExtent.push_back(false);
    return VIX_OK;
}

// Reads the file as descriptor text and lays its extents end to end in the order of their lines.
// probe is the open file from OpenChain and is closed here once the text is in memory.
VixError Disk::OpenDescriptor(File& probe, uint64_t size, const std::string& root)
{
    const std::string& path = m_path;
    // Checked before the text is allocated, so a big file of some other kind is not read into
    // memory whole.
    if (size > kMaxDescriptorBytes)
        return Fail(VIX_E_INCORRECT_FILE_TYPE, path + " is neither a sparse disk nor a disk descriptor");
    std::string text(size, '\0');
    if (size)
        if (VixError err = probe.ReadAt(0, text.data(), size))
            return err;
    probe.Close();
    std::string why = ParseDescriptor(text, &m_desc);
    if (!why.empty())
        return Fail(VIX_E_INCORRECT_FILE_TYPE, path + ": " + why);
    const std::string& ct = m_desc.createType;
    if (ct == "vmfsSparse" || ct == "vmfsThin" || ct == "vmfsRaw" || ct == "vmfsRawDeviceMap" ||
        ct == "vmfsPassthroughRawDeviceMap" || ct == "fullDevice" || ct == "partitionedDevice")
        return Fail(VIX_E_NOT_SUPPORTED, path + ": disks of type " + ct + " are not supported");
    for (const auto& e : m_desc.extents) {
        std::string file;
        if (e.type != "ZERO" && !ResolveExtentPath(path, e.file, &file))
            return Fail(VIX_E_INVALID_ARG, path + ": extent file \"" + e.file + "\" is not in the descriptor's folder");
        // Confine also replaces file by its real path, so what OpenExtent opens is the path that
        // was checked.
        if (e.type != "ZERO")
            if (VixError err = Confine(root, file, path + ": extent file \"" + e.file + "\"", &file))
                return err;
        // One read-only extent does not make the disk read only: its file is opened for reading,
        // and writes are refused for that extent alone, in Transfer and PlainRange.
        bool readOnly = e.access != "RW";
        if (e.access == "NOACCESS")
            return Fail(VIX_E_NOT_SUPPORTED, path + ": extent \"" + e.file + "\" has no access");
        std::unique_ptr<Extent> ext;
        if (VixError err = OpenExtent(path, e, file, m_writable && !readOnly, &ext))
            return err;
        // An extent starts where the ones before it end. Lines of 100 and 50 sectors give starts 0
        // and 100 and a capacity of 150.
        m_starts.push_back(m_capacity);
        m_capacity += e.sectors;
        m_extents.push_back(std::move(ext));
        m_readOnlyExtent.push_back(readOnly);
    }
    return VIX_OK;
}

VixError Disk::OpenParent(int depth, const std::string& root, std::set<std::pair<uint64_t, uint64_t>>* seen)
{
    const std::string& path = m_path;
    const std::string& hint = m_desc.parentFileNameHint;
    if (hint.empty())
        return Fail(VIX_E_DISK_PARTIALCHAIN, path + " names a parent disk without its file name");
    // A relative hint counts from the child's folder. Confine then turns it into a real path, so a
    // hint in the parent is resolved from the folder where the parent really lies.
    std::string parentPath = hint[0] == '/' ? hint : Folder(path) + "/" + hint;
    if (VixError err = Confine(root, parentPath, path + ": parent \"" + hint + "\"", &parentPath))
        return err;
    // Parents are opened for reading even if this disk is writable; new data goes to this disk's
    // own extents.
    if (VixError err = OpenChain(parentPath, false, depth + 1, root, seen, &m_parent))
        return err;
    // The child stores just its differences, which fit one state of the parent. The CID recorded
    // at the child's creation has to match, and it can be compared only after the parent's
    // descriptor is loaded.
    if (m_parent->m_desc.cid != m_desc.parentCid)
        return Fail(VIX_E_DISK_PARTIALCHAIN, path + ": the parent " + hint + " has changed since this disk was made");
    Disk* parent = m_parent.get();
    // The extents call this for sectors they don't hold. The raw pointer stays good as long as
    // m_parent owns the disk. The parent's Read uses its own m_parentRead in turn, so a request
    // can go down the whole chain.
    m_parentRead = [parent](uint64_t sector, uint64_t count, uint8_t* buf) -> VixError {
        // A parent may be smaller than its child; what lies past its end reads as zeros. With a
        // parent of 100 sectors, a request for 20 from sector 90 reads 10 and clears 10.
        uint64_t inside = sector < parent->Capacity() ? std::min(count, parent->Capacity() - sector) : 0;
        if (inside)
            if (VixError err = parent->Read(sector, inside, buf))
                return err;
        memset(buf + inside * kSector, 0, (count - inside) * kSector);
        return VIX_OK;
    };
    return VIX_OK;
}

// Finds the last extent whose start is not above sector. With starts 0, 100 and 100 (the middle
// one empty), sector 100 gives index 2, so empty extents are passed over. The end of the disk is
// not checked here: a sector beyond it maps to the last extent, so callers compare with m_capacity
// first.
VixError Disk::Locate(uint64_t sector, size_t* index, uint64_t* within) const
{
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), sector);
    if (it == m_starts.begin())
        return Fail(VIX_E_DISK_OUTOFRANGE, "sector " + std::to_string(sector) + " is outside the disk");
    *index = size_t(it - m_starts.begin()) - 1;
    *within = sector - m_starts[*index];
    return VIX_OK;
}

// Counts the sectors from sector on that are known to hold nothing, at most limit. 0 means that
// nothing can be promised, not that data is there.
uint64_t Disk::EmptyRun(uint64_t sector, uint64_t limit) const
{
    // With a parent, a hole in this disk may show the parent's data, so no run can be called
    // empty.
    if (m_parent || sector >= m_capacity)
        return 0;
    // limit is cut to what is left of the disk before the addition, so a huge limit can't overflow
    // it.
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
        // The run goes on into the next extent just when this one was empty to its end. With
        // extents of 100 and 50 sectors, the second holding data from its sector 20, a start at 40
        // gives 60 + 20 = 80.
        if (run < room)
            break;
    }
    return at - sector;
}

VixError Disk::Read(uint64_t sector, uint64_t count, uint8_t* buf) { return Transfer(sector, count, buf, false); }

VixError Disk::Write(uint64_t sector, uint64_t count, const uint8_t* buf)
{
    // A closed disk is let through, so that Transfer reports it as closed rather than as read
    // only.
    if (!m_closed && !m_writable)
        return Fail(VIX_E_FILE_READ_ONLY, m_path + " is open for reading only");
    // The cast lets reads and writes share one loop; Transfer hands the buffer to Extent::Write,
    // which takes it as const.
    return Transfer(sector, count, const_cast<uint8_t*>(buf), true);
}

// Splits a transfer at the extent seams; a write never changes buf.
VixError Disk::PlainRange(uint64_t sector, uint64_t count, bool forWrite, int* fd, uint64_t* offset, uint64_t* run)
{
    if (m_closed)
        return Fail(VIX_E_FAIL, m_path + " is closed");
    // Unlike Transfer, this refuses a count of 0, as there would be no range to describe. The
    // subtraction is done after sector is known to be below the capacity, so it can't wrap.
    if (count == 0 || sector >= m_capacity || count > m_capacity - sector)
        return Fail(VIX_E_DISK_OUTOFRANGE, "sectors " + std::to_string(sector) + "+" + std::to_string(count) +
                                               " lie outside the disk of " + std::to_string(m_capacity) + " sectors");
    size_t i;
    uint64_t within;
    if (VixError err = Locate(sector, &i, &within))
        return err;
    // Must come before PlainFd, which marks the extent as written when forWrite is set.
    if (forWrite && (!m_writable || m_readOnlyExtent[i]))
        return Fail(VIX_E_NOT_SUPPORTED, m_path + ": extent " + std::to_string(i + 1) + " is not written here");
    // For flat extents of 100 and 50 sectors, both at file offset 0, a request for 30 sectors from
    // 90 gives byte offset 90 * kSector in the first file and a run of 10. The caller asks again
    // from sector 100 for the other 20.
    uint64_t first = 0;
    const int file = m_extents[i]->PlainFd(forWrite, &first);
    if (file < 0)
        return Fail(VIX_E_NOT_SUPPORTED, m_path + ": extent " + std::to_string(i + 1) + " is not flat");
    *fd = file;
    *offset = (first + within) * kSector;
    *run = std::min(count, m_extents[i]->Sectors() - within);
    return VIX_OK;
}

// The common path of Read and Write: finds the extent, moves what fits in it, then goes on with
// the next. Flat extents of 100 and 50 sectors split a transfer of 30 from sector 90 into 10 and
// 20. When a later step fails, the earlier ones have already been carried out.
VixError Disk::Transfer(uint64_t sector, uint64_t count, uint8_t* buf, bool write)
{
    if (m_closed)
        return Fail(VIX_E_FAIL, m_path + " is closed");
    // Written as a subtraction because sector + count could wrap. A count of 0 right at the end of
    // the disk is valid and does nothing.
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
        // Without this the loop would not advance, as count would stay the same.
        if (n == 0)
            return Fail(VIX_E_DISK_OUTOFRANGE, "empty extent");
        // The extent gets two positions: within for its own data, and sector, counted from the
        // start of the disk, for the parent, whose extents may be divided differently.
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

VixError Disk::Close()
{
    if (m_closed)
        return VIX_OK;
    // Set first, so a repeated call returns VIX_OK, even after a close that reported an error.
    m_closed = true;
    VixError first = VIX_OK;
    for (auto& e : m_extents) {
        // A failure does not stop the loop: the remaining extents still have to finish their
        // metadata or sync. The first error is the one returned.
        VixError err = e->Close();
        if (err && !first)
            first = err;
    }
    if (m_parent)
        m_parent->Close();
    return first;
}

// Checks the parameters and plans the extents first, and touches the disk afterwards. From then on
// a failure removes the files made so far, so a creation ends with a complete disk or with an
// attempt to leave nothing behind.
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
        // The extent is the disk file itself, with the descriptor embedded, so there is no
        // separate text file to write.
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
        // Cuts the capacity into pieces of kSplitExtentSectors, the last one taking the rest: two
        // and a half pieces give disk-s001.vmdk to disk-s003.vmdk. A capacity of 0 gives no
        // extents, just a descriptor.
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

    // A file is entered here only after this call has created it. If creation fails because the
    // name is taken, that file is not in the list and abandon leaves it alone.
    std::vector<std::string> made;
    auto abandon = [&](VixError err) {
        for (const auto& f : made)
            unlink(f.c_str());
        return err;
    };
    // Asked before a file exists, so a cancellation here has nothing to remove.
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
                // The descriptor text is empty because the extents of a split disk are described
                // by the separate descriptor file.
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
            // Held at 99 while extents are being made; 100 is reported once, at the end. Four
            // extents give 25, 50, 75 and 99.
            if (progress && !progress(int(std::min<size_t>(99, 100 * (i + 1) / specs.size()))))
                return abandon(Fail(VIX_E_CANCELLED, "the creation of " + path + " was cancelled"));
        }
    }
    // Refusing even this last report cancels the creation and removes the finished files.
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
    // A sparse file has its data inside, so it has no other files to look up. A file too large for
    // a descriptor, or one that doesn't parse, is likewise removed alone.
    if (!(head[0] == 'K' && head[1] == 'D' && head[2] == 'M' && head[3] == 'V') && size <= kMaxDescriptorBytes) {
        std::string text(size, '\0');
        if (size)
            if (VixError err = probe.ReadAt(0, text.data(), size))
                return err;
        Descriptor d;
        if (ParseDescriptor(text, &d).empty()) {
            for (const auto& e : d.extents) {
                std::string file;
                // path is left out of the list since it is removed last, on its own. Parents are
                // not listed: just extent lines are followed.
                if (e.type != "ZERO" && ResolveExtentPath(path, e.file, &file) && file != path)
                    files.push_back(file);
            }
        }
    }
    probe.Close();
    VixError first = VIX_OK;
    for (const auto& f : files)
        if (unlink(f.c_str()) != 0 && errno != ENOENT && !first)
            first = FromErrno(errno, "cannot remove " + f);
    if (unlink(path.c_str()) != 0 && !first)
        first = FromErrno(errno, "cannot remove " + path);
    return first;
}

} // namespace vddk
