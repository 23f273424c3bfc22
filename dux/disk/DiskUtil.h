// Small building blocks of the image formats: byte order, GUIDs, CRC-32C,
// UTF-16 and UTF-8 conversion, and positioned file I/O on this system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace dux_disk {

inline uint16_t LoadBE16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline uint32_t LoadBE32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint64_t LoadBE64(const uint8_t* p) { return uint64_t(LoadBE32(p)) << 32 | LoadBE32(p + 4); }
inline void StoreBE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void StoreBE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}
inline void StoreBE64(uint8_t* p, uint64_t v) { StoreBE32(p, uint32_t(v >> 32)); StoreBE32(p + 4, uint32_t(v)); }

inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t LoadLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadLE64(const uint8_t* p) { return uint64_t(LoadLE32(p)) | uint64_t(LoadLE32(p + 4)) << 32; }
inline void StoreLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void StoreLE32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void StoreLE64(uint8_t* p, uint64_t v) { StoreLE32(p, uint32_t(v)); StoreLE32(p + 4, uint32_t(v >> 32)); }

// A GUID in its fields; stored either in the Windows layout (first three
// fields little-endian) or in canonical (big-endian) byte order.
struct Guid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool IsZero() const;
    bool operator==(const Guid& other) const;
    void ToLE(uint8_t* out) const;
    static Guid FromLE(const uint8_t* in);
    void ToBE(uint8_t* out) const;
    static Guid FromBE(const uint8_t* in);
    // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (braces optional); false on bad text.
    static bool Parse(const std::wstring& text, Guid* out);
    std::string ToString() const;
    // A new random (version 4) GUID; false when no random source is available.
    static bool Create(Guid* out);
};

uint32_t Crc32c(const void* data, size_t size);

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);
std::vector<uint8_t> WideToUtf16LE(const std::wstring& text);
std::wstring Utf16LEToWide(const uint8_t* data, size_t bytes);
std::wstring Utf16BEToWide(const uint8_t* data, size_t bytes);

// A file of this system, read and written at explicit offsets. Errors are
// errno values; the last one is kept in LastError().
class DiskFile {
public:
    DiskFile() = default;
    ~DiskFile() { Close(); }
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    bool OpenExisting(const std::wstring& path, bool writable);
    // Creates a file that must not exist yet, open for reading and writing.
    bool CreateNew(const std::wstring& path);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }

    // Transfers exactly size bytes at offset; a short transfer fails (shortTransfer set).
    bool ReadAt(uint64_t offset, void* buffer, size_t size);
    bool WriteAt(uint64_t offset, const void* buffer, size_t size);
    // Reads up to size bytes at offset, stopping at the end of the file.
    bool ReadSome(uint64_t offset, void* buffer, size_t size, size_t* done);
    bool GetSize(uint64_t* size);
    bool SetSize(uint64_t size);
    bool Sync();

    // A stretch of a file this object created that is known to read as zeros
    // because nothing has been written there yet (a hole, or space beyond the
    // end). A WriteAt into it leaves only the part after the write; Close
    // forgets it.
    void SetFreshRange(uint64_t from, uint64_t to);
    // WriteAt for image data: where the write lies wholly in the fresh stretch,
    // pieces that are all zeros are left as holes (they read as zeros already)
    // and only the rest is written, in as few calls as the data allows.
    // Everything from the start of the fresh stretch to the end of the write
    // then counts as written. Zero pieces at the end of the file do not
    // extend it: the caller sizes the file. Elsewhere it is WriteAt.
    bool WriteData(uint64_t offset, const void* buffer, size_t size);
    // For files that Sync ends: every few MiB written, the system is asked to
    // start writing them back, so that the final Sync finds little left.
    void SetEarlyWriteBack(bool on) { m_earlyWriteBack = on; }
    // Device and inode of the open file, to recognise the same file twice.
    bool Identity(uint64_t* device, uint64_t* inode);

    int LastError() const { return m_error; }
    bool LastWasShort() const { return m_short; }

private:
    // The checks every write starts with: an open file, offsets in range.
    bool WritableAt(uint64_t offset, size_t size);
    bool Transfer(uint64_t offset, const uint8_t* data, size_t size);

    int m_fd = -1;
    int m_error = 0;
    bool m_short = false;
    uint64_t m_freshFrom = 0, m_freshTo = 0;  // empty when equal
    bool m_earlyWriteBack = false;
    uint64_t m_unsynced = 0;  // bytes written since write-back was last started
};

bool DeletePath(const std::wstring& path);

// The text after the last "." of the file name, in lower case; false when the
// name has no extension (no ".", or only one in a folder name).
bool LowerExtension(const std::wstring& path, std::wstring* extension);

// Resolves the relative parent path stored in a differencing image (".\name"
// or "..\..\name", separated by "\") against the folder of the child.
enum class ParentPathError { None, FilePath, RelativePath };
ParentPathError ResolveParentPath(const std::wstring& childPath, const std::wstring& relative,
                                  std::wstring* parentPath);
bool PathExists(const std::wstring& path);

}  // namespace dux_disk
