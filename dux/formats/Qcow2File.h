// QCOW2 images: CQCOW2File (version 2) and CQCOW2V3File (version 3, which
// reads version 2 files too). Opened images are read; images created here
// are written. All on-disk fields are big-endian.
#pragma once

#include "dux/formats/CreatedWrites.h"
#include "dux/formats/DiskFile.h"
#include "dux/formats/ImageFile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qcow2 {

constexpr uint32_t kMagic = 0x514649FB;
constexpr uint32_t kMinClusterBits = 9;
constexpr uint32_t kMaxClusterBits = 21;
constexpr uint32_t kNewClusterBits = 16;
constexpr size_t kHeaderV2Size = 72;
constexpr size_t kHeaderV3Size = 104;
// The largest L1 table accepted (bytes), as other tools limit it.
constexpr uint64_t kMaxL1Bytes = 32 * 1048576;
constexpr uint64_t kMaxVirtualSize = uint64_t(1) << 56;
// Incompatible feature bits: only "dirty" (refcounts may be stale) leaves the data readable.
constexpr uint64_t kIncompatDirty = 1;
constexpr uint64_t kL1OffsetMask = 0x00FFFFFFFFFFFE00ull;
constexpr uint64_t kCopied = uint64_t(1) << 63;
constexpr uint64_t kCompressed = uint64_t(1) << 62;
constexpr uint64_t kZeroFlag = 1;

// The header in host byte order; HeaderToCpu/HeaderToBe are the only places
// that convert it.
struct Header {
    uint32_t magic = 0;
    uint32_t version = 0;
    uint64_t backingFileOffset = 0;
    uint32_t backingFileSize = 0;
    uint32_t clusterBits = 0;
    uint64_t size = 0;
    uint32_t cryptMethod = 0;
    uint32_t l1Size = 0;
    uint64_t l1TableOffset = 0;
    uint64_t refcountTableOffset = 0;
    uint32_t refcountTableClusters = 0;
    uint32_t nbSnapshots = 0;
    uint64_t snapshotsOffset = 0;
    uint64_t incompatibleFeatures = 0;
    uint64_t compatibleFeatures = 0;
    uint64_t autoclearFeatures = 0;
    uint32_t refcountOrder = 0;
    uint32_t headerLength = 0;
};
void HeaderToCpu(const uint8_t* raw, Header* out);
void HeaderToBe(const Header& in, uint8_t* raw);

enum class ClusterKind { Unallocated, Standard, Compressed, Zero };

} // namespace qcow2

class CQCOW2File : public IImageFile, protected ImageErrorText {
public:
    CQCOW2File() : CQCOW2File(2) { }
    ~CQCOW2File() override;

    bool IsOpen() override;
    void ReleaseKept(uint64_t kept) override;
    uint64_t GetCapacityInSectors() override;
    uint64_t GetAllocatedSectors() override;
    void Delete() override;
    ImageFileType GetImageType() override { return IMAGE_TYPE_QCOW2_V2; }
    bool GetLastErrorText(wchar_t* buffer, uint32_t capacity) override;
    uint32_t GetBlockSize() override { return m_clusterSize; }
    uint32_t GetSectorSize() override { return 512; }
    // Unallocated and zero clusters (the L1 and L2 tables).
    uint64_t ZeroRunSectors(uint64_t firstSector, uint64_t limit) override;
    // An input's sectors in uncompressed clusters that follow each other in
    // the file (as a writer that appends its clusters in order leaves them).
    int PlainFileRange(uint64_t firstSector, uint64_t count, uint64_t* offset) override;

    dux::Error Create(const wchar_t* path, uint64_t capacityInSectors)
    {
        return Result(NewFile(path, capacityInSectors));
    }
    int32_t WriteRefcountTable();

protected:
    int32_t ParseFile(const wchar_t* path) override;
    int32_t ReadImage(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero) override;
    int32_t WriteImage(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero) override;
    // Where the writes go through the write-behind thread, the data is taken
    // from the caller's buffer there (the tables and counts are copied).
    int32_t WriteImageKept(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero,
                           uint64_t* kept) override;
    int32_t FlushImage() override;
    // The text, and the file's system error behind it (WithSystemReason).
    dux::Error LastError(int32_t status) override;
    // A created image in a file of its own: the clusters the sectors need
    // are placed as Write places them, and the system moves the bytes into
    // them. A new cluster whose part of the bytes is all zeros is left
    // unallocated, as Write leaves it for a chunk of zeros.
    int32_t WriteImageFromFile(int fd, uint64_t fileOffset, uint64_t firstSector, uint32_t count) override;
    // Creates a new image that must not exist and keeps it open for writing.
    virtual int32_t NewFile(const wchar_t* path, uint64_t capacityInSectors);

    explicit CQCOW2File(uint32_t classVersion) : m_classVersion(classVersion), m_file(m_ownFile) { }
    // An image whose file is reached through another DiskFile (not owned),
    // for instance one on another machine.
    CQCOW2File(uint32_t classVersion, dux_formats::DiskFile& file) : m_classVersion(classVersion), m_file(file) { }
    // Whether a new version-2 header is written with the 104 bytes of a
    // version-3 header (its version-3 fields zero).
    bool m_fullHeader = false;
    // Whether a created image's writes go through a thread of their own also
    // when the file is not the image's own (a remote file whose transfers
    // cost the writer's processor).
    bool m_writeBehindAnyFile = false;
    virtual int32_t ReadImpl(void* buffer, uint64_t firstSector, uint32_t count, bool* allZero);
    virtual int32_t WriteImpl(const void* buffer, uint64_t firstSector, uint32_t count, bool allZero);

private:
    void SetDerived(uint32_t clusterBits);
    void Release();
    int32_t CheckHeader(uint64_t fileSize);
    // Kind, file offset and run (sectors from `sector` with the same kind
    // and contiguous data, looked for no further than the cluster holding
    // the last of `want` sectors); false when the lookup fails (text stored).
    bool LookupCluster(uint64_t sector, uint64_t want, qcow2::ClusterKind* kind, uint64_t* offset, uint64_t* run);
    // The status of LookupCluster's last failure: ReadFailed where its table
    // could not be read, InvalidFormat where an entry is wrong.
    int32_t m_lookupFailure = ImageStatus::InvalidFormat;
    bool LoadL2(uint64_t tableOffset);
    int32_t ReadCompressed(uint64_t descriptor, uint8_t* out, uint64_t sector, uint64_t sectors);
    // Where the file's bytes end for the reads: the size at the open for an
    // input, the size now for a created image.
    uint64_t FileEnd();
    // A failed read of the file, its reason stored as the text; its code.
    int32_t ReadFailure(const dux::Error& failure);
    int32_t AllocateClusterRun(uint64_t sector, uint64_t sectors, uint64_t* allocated);
    // The walk of a created image's writes over sectors [sector, sector +
    // count): where no cluster is placed yet, fresh(done, sector, n, &place,
    // &skip) says how many of the n sectors there get new clusters, or,
    // where none (place 0), how many are stepped over; put(done, at, n)
    // then takes the n sectors from done on (sectors after the first) at
    // the file offset at. The first failure of either is the walk's; sectors
    // beyond the disk's tables fail it before anything is placed.
    using NewClusters = std::function<int32_t(uint64_t, uint64_t, uint64_t, uint64_t*, uint64_t*)>;
    using PutBytes = std::function<int32_t(uint64_t, uint64_t, uint64_t)>;
    int32_t PlaceAndPut(uint64_t sector, uint64_t count, const NewClusters& fresh, const PutBytes& put);
    int32_t AllocateNewCluster(bool zeroFill, bool count, uint64_t* offset);
    // Sets the count 1 for a cluster in its refcount block. Counts of
    // consecutive clusters and L2 entries set one after the other are
    // written together (WritePending), before another table is used and by
    // Flush, which must follow the last write anyway.
    int32_t SetRefcountOne(uint64_t cluster);
    int32_t WritePending();
    // The writes of a created image: through the write-behind thread where
    // there is one (data, tables and counts alike, in their order), else
    // straight into the file. Settle waits for them before the file is read,
    // sized, synced or closed; false when one failed.
    // callerBytes: the bytes are the caller's of a WriteKept, which the
    // thread may read later (m_kept the mark of the last one handed over).
    bool WriteOut(uint64_t offset, const void* data, size_t size, bool imageData, bool callerBytes = false);
    bool Settle();
    // Reads bytes [from, to) of the file fd's stretch at offset into the
    // same bytes of m_sourceBytes; false where the read fails or the file
    // ends before them.
    bool ReadSource(int fd, uint64_t offset, size_t from, size_t to);
    // Whether size bytes of the file fd from offset on are all zeros (a
    // sector read first, the rest only where it is zero); false where the
    // read fails or the file ends before them.
    bool SourceIsZero(int fd, uint64_t offset, size_t size, bool* zero);
    // One stretch of WriteFromFile: moved after the writes on the thread, or,
    // when short, read and handed to the thread. Its status, NotSupported
    // where the system cannot move between these files or the source cannot
    // be read (for the caller's read to report).
    int32_t MoveIn(int fd, uint64_t fileOffset, uint64_t offset, uint64_t size);

    const uint32_t m_classVersion;
    dux_formats::DiskFile m_ownFile;
    dux_formats::DiskFile& m_file;
    // A thread only for a created image in its own file (or m_writeBehindAnyFile).
    dux_formats::CreatedWrites m_writes{m_file};
    bool m_keepCallerBytes = false; // inside a WriteKept
    uint64_t m_kept = 0;
    std::vector<uint8_t> m_l1; // file byte order
    std::vector<uint8_t> m_refcount; // file byte order; only for created images
    std::vector<uint8_t> m_zeroCluster;
    std::vector<uint8_t> m_sourceBytes; // of WriteFromFile's source: tested for zeros, or written
    std::vector<uint8_t> m_l2Cache;
    uint64_t m_l2CacheOffset = 0;
    uint32_t m_l2PendingFrom = 0, m_l2PendingEnd = 0; // entries of the cached table not yet written
    uint64_t m_countBlock = 0, m_countFrom = 0, m_countEnd = 0; // counts of 1 not yet written
    uint64_t m_nextCluster = 0;
    std::vector<uint8_t> m_compressed;
    std::vector<uint8_t> m_inflated;
    uint64_t m_inflatedFor = 0; // descriptor of the cluster in m_inflated
    std::wstring m_path;
    qcow2::Header m_header;
    bool m_created = false;
    // Bytes of an opened file when it was opened: data the file held then
    // and no longer has (a file cut during the copy) is a read error.
    uint64_t m_sizeAtOpen = 0;

    uint32_t m_clusterBits = qcow2::kNewClusterBits;
    uint32_t m_clusterSize = 1u << qcow2::kNewClusterBits;
    uint32_t m_sectorsPerCluster = 128;
    uint32_t m_l2Entries = 8192;
    uint32_t m_csizeShift = 54;
    uint64_t m_csizeMask = 255;
    uint64_t m_coffsetMask = (uint64_t(1) << 54) - 1;
    uint32_t m_refcountEntries = 32768;
};

class CQCOW2V3File : public CQCOW2File {
public:
    CQCOW2V3File() : CQCOW2File(3) { }
    ImageFileType GetImageType() override { return IMAGE_TYPE_QCOW2_V3; }
};
