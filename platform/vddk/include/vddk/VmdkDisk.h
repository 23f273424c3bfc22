// The disk engine behind the library's C interface: a VMDK disk is a
// descriptor and its extents (flat, sparse, stream-optimized or zero), with
// an optional parent disk whose data shows through unallocated grains.
#pragma once

#include "vddk/VmdkFormat.h"
#include "vixDiskLib.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vddk {

// The reason of the last failure on this thread, shown by GetErrorText with
// the code it belongs to.
// Exported by the disk library so that the volume library shares them.
VIXDISKLIB_API VixError Fail(VixError code, const std::string& detail);
VIXDISKLIB_API std::string LastDetail(VixError code);

// A file read and written at explicit offsets.
class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    VixError Open(const std::string& path, bool writable);
    VixError CreateNew(const std::string& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    VixError ReadAt(uint64_t offset, void* buf, size_t size) const;
    // Reads what the file holds at offset, up to size bytes (*got): fewer
    // where it ends first. Nothing is filled in for the caller.
    VixError ReadUpTo(uint64_t offset, void* buf, size_t size, size_t* got) const;
    VixError WriteAt(uint64_t offset, const void* buf, size_t size);
    VixError Size(uint64_t* size) const;
    VixError SetSize(uint64_t size);
    VixError Sync();
    bool Identity(std::pair<uint64_t, uint64_t>* id) const;
    const std::string& Path() const { return m_path; }
    int Fd() const { return m_fd; }

private:
    static constexpr uint64_t kWriteBackStep = 32 << 20;

    int m_fd = -1;
    std::string m_path;
    uint64_t m_unsynced = 0; // bytes written since write-back was last started
};

// Reads sectors of the parent disk (at disk positions); null when the disk
// has no parent and unallocated grains read as zeros.
using ParentRead = std::function<VixError(uint64_t sector, uint64_t count, uint8_t* buf)>;

class Extent {
public:
    virtual ~Extent() = default;
    uint64_t Sectors() const { return m_sectors; }
    // sector is relative to the extent; diskSector is the same place in the disk.
    virtual VixError Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t diskSector,
                          const ParentRead& parent) = 0;
    virtual VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t diskSector,
                           const ParentRead& parent) = 0;
    virtual VixError Close() { return VIX_OK; }
    virtual bool HasParentHoles() const { return false; }
    // Sectors from sector on (at most limit) that hold no grain; 0 for
    // extents that hold every sector.
    virtual uint64_t EmptyRun(uint64_t sector, uint64_t limit) { return 0; }
    // Where the extent keeps its sectors as plain bytes of its file in order
    // (a flat extent): that file's descriptor, with *firstSector the file's
    // sector of the extent's first; -1 elsewhere. forWrite: the caller writes
    // into it (the extent then counts as written).
    virtual int PlainFd(bool forWrite, uint64_t* firstSector) { return -1; }

protected:
    uint64_t m_sectors = 0;
};

// A hosted sparse extent (KDMV), also compressed and stream-optimized ones.
// Exposed for the parser tests and the fuzz target.
class SparseExtent : public Extent {
public:
    // Opens the extent; a writable one must not be compressed.
    static VixError Open(const std::string& path, bool writable, std::unique_ptr<SparseExtent>* out);
    // Creates a new extent with preallocated redundant and primary grain tables.
    static VixError Create(const std::string& path, uint64_t capacity, const std::string& descriptor,
                           std::unique_ptr<SparseExtent>* out);

    VixError Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t diskSector,
                  const ParentRead& parent) override;
    VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t diskSector,
                   const ParentRead& parent) override;
    VixError Close() override;
    bool HasParentHoles() const override { return true; }
    uint64_t EmptyRun(uint64_t sector, uint64_t limit) override;

    const SparseHeader& Header() const { return m_header; }
    // The embedded descriptor text (empty when the extent has none).
    VixError ReadEmbeddedDescriptor(std::string* text);
    // True when no grain table names a grain (an empty stream-optimized disk).
    bool IsEmpty() const;

private:
    // The part of a run of sectors that lies in one grain.
    struct GrainPiece {
        uint64_t grain = 0; // the grain's number
        uint64_t within = 0; // the part's first sector inside the grain
        uint64_t sectors = 0; // the part's sectors
        uint64_t done = 0; // the run's sectors before the part
        uint64_t diskSector = 0; // the part's first sector in the whole disk
        uint32_t gte = 0; // the grain's table entry
    };
    // Walks the run of `count` sectors from `sector` (the disk's diskSector)
    // grain by grain, handing each part with its table entry to `piece`; the
    // first error ends the walk.
    template <class Piece> VixError ForEachGrain(uint64_t sector, uint64_t count, uint64_t diskSector, Piece&& piece);
    VixError LoadGt(uint64_t gtIndex);
    VixError GrainOf(uint64_t grain, uint32_t* gte);
    VixError SetGrain(uint64_t grain, uint32_t sectorOffset);
    VixError ReadCompressed(uint32_t gte, uint64_t grain);

    File m_file;
    SparseHeader m_header;
    bool m_writable = false;
    uint64_t m_fileSize = 0;
    uint64_t m_gtSectors = 0;
    std::vector<uint32_t> m_gd;
    std::vector<uint32_t> m_rgd;
    uint64_t m_cachedGt = ~uint64_t(0);
    std::vector<uint32_t> m_gt;
    uint64_t m_inflatedGrain = ~uint64_t(0);
    std::vector<uint8_t> m_inflated;
    std::vector<uint8_t> m_compressed;
    std::vector<uint8_t> m_grainBuf;
    uint64_t m_nextSector = 0; // where the next grain or table goes
};

// Writes a stream-optimized extent in order: compressed grains with their
// markers, a grain table after each run of tables, and at Close the grain
// directory, the footer and the end-of-stream marker.
class StreamWriter : public Extent {
public:
    // Starts the extent at path: creates it, or takes over an existing one
    // that holds no grain yet (its header and descriptor are kept).
    static VixError Start(const std::string& path, uint64_t capacity, const std::string& descriptor, bool create,
                          std::unique_ptr<StreamWriter>* out);

    VixError Read(uint64_t sector, uint64_t count, uint8_t* buf, uint64_t diskSector,
                  const ParentRead& parent) override;
    VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf, uint64_t diskSector,
                   const ParentRead& parent) override;
    VixError Close() override;
    ~StreamWriter() override;

private:
    struct GrainDeflater; // a compressor kept from grain to grain
    class GrainPipeline; // grains compressed on worker threads
    VixError FlushGrain();
    // Writes a compressed grain (12 bytes of marker room, then clen bytes)
    // and enters it in its grain table.
    VixError PutGrain(int64_t grain, std::vector<uint8_t>& out, size_t clen);
    // Writes the oldest grain the workers took.
    VixError RetireOldest();
    VixError EmitGt();
    VixError Put(const void* data, size_t bytes); // at m_pos, padded to a sector
    VixError FlushOut(); // writes what Put gathered

    File m_file;
    SparseHeader m_header;
    uint64_t m_pos = 0; // next sector
    int64_t m_grain = -1;
    bool m_dirty = false;
    std::vector<uint8_t> m_buffer;
    int64_t m_gtIndex = -1;
    std::vector<uint32_t> m_gt;
    std::vector<uint32_t> m_gd;
    bool m_closed = false;
    std::unique_ptr<GrainDeflater> m_deflater;
    std::unique_ptr<GrainPipeline> m_pipeline;
    bool m_pipelineChosen = false;
    std::vector<uint8_t> m_out; // the bytes of the stream before m_pos not written yet
};

class Disk {
public:
    // Opens the disk at path (a descriptor file or a sparse file with its
    // descriptor inside) and its parent chain. Every extent and parent file,
    // its links followed, must lie in the folder within (by default the
    // folder of path); a given folder holds path too. Every file opened is a
    // regular file.
    static VixError Open(const std::string& path, bool writable, std::unique_ptr<Disk>* out,
                         const std::string& within = std::string());
    // Creates a disk; diskType is a VixDiskLibDiskType.
    static VixError Create(const std::string& path, const VixDiskLibCreateParams& params,
                           const std::function<bool(int)>& progress);
    // Removes the descriptor and every extent file of the disk at path.
    static VixError Unlink(const std::string& path);

    VixError Read(uint64_t sector, uint64_t count, uint8_t* buf);
    VixError Write(uint64_t sector, uint64_t count, const uint8_t* buf);
    VixError Close();
    // Sectors from sector on (at most limit) that read as zeros because no
    // extent holds a grain there; 0 for a disk with a parent.
    uint64_t EmptyRun(uint64_t sector, uint64_t limit) const;
    // The file of the flat extent that holds sector (which the disk opened
    // through the checks of Open): its descriptor, valid until Close, the
    // byte offset of sector in it and *run, the sectors from sector on (at
    // most count) in that extent. VIX_E_NOT_SUPPORTED where the extent is not
    // flat, or forWrite and the disk or the extent is not writable.
    VixError PlainRange(uint64_t sector, uint64_t count, bool forWrite, int* fd, uint64_t* offset, uint64_t* run);

    uint64_t Capacity() const { return m_capacity; }
    const Descriptor& Desc() const { return m_desc; }
    const std::string& Path() const { return m_path; }
    int Links() const { return 1 + (m_parent ? m_parent->Links() : 0); }

private:
    static VixError OpenChain(const std::string& path, bool writable, int depth, const std::string& root,
                              std::set<std::pair<uint64_t, uint64_t>>* seen, std::unique_ptr<Disk>* out);
    // The steps of OpenChain on the disk of m_path: a sparse file and its
    // embedded descriptor (*streamWriter: an empty stream-optimized disk
    // opened for writing, taken over by its writer), the extents of a
    // descriptor file of size bytes, the parent chain below the disk.
    VixError OpenSparse(bool* streamWriter);
    VixError OpenDescriptor(File& probe, uint64_t size, const std::string& root);
    VixError OpenParent(int depth, const std::string& root, std::set<std::pair<uint64_t, uint64_t>>* seen);
    VixError Locate(uint64_t sector, size_t* index, uint64_t* within) const;
    VixError Transfer(uint64_t sector, uint64_t count, uint8_t* buf, bool write);

    std::string m_path;
    Descriptor m_desc;
    bool m_writable = false;
    uint64_t m_capacity = 0;
    std::vector<uint64_t> m_starts;
    std::vector<std::unique_ptr<Extent>> m_extents;
    std::vector<bool> m_readOnlyExtent;
    std::unique_ptr<Disk> m_parent;
    ParentRead m_parentRead;
    bool m_closed = false;
};

// Resolves an extent or parent file name against the folder of the
// descriptor that names it; false when the name leaves that folder.
bool ResolveExtentPath(const std::string& descriptorPath, const std::string& name, std::string* out);

} // namespace vddk
