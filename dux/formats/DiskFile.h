// Positioned file I/O on this system for the image formats.
#pragma once

#include "dux/formats/ImageFile.h"
#include "dux/texts/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace dux_formats {

// Moves size bytes of the file fromFd at fromOffset into the file toFd at
// toOffset by the system (copy_file_range), without passing them through this
// process. False with *refused set where the system cannot do it for these two
// files before anything was written, or where the source ended before size
// bytes (the caller's read then reports it); false with *error, the errno
// value, for any other failure (the write's). A large move into a file of
// tmpfs goes in pieces on several threads (MoveFileRangeInParts), where this
// process may run on more than one processor.
bool CopyFileRange(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, bool* refused,
                   int* error);
// CopyFileRange's move on the given number of threads, each taking the next
// piece of the range in turn: the caller's thread by copy_file_range, the
// others by reads straight into a shared mapping of toFd (which must be open
// for reading and writing). Where a piece does not land whole (the source
// ends, a read fails, a page finds no space), the file gets back its old size
// and the whole range is moved by copy_file_range, whose outcome is the
// move's.
bool MoveFileRangeInParts(int fromFd, uint64_t fromOffset, int toFd, uint64_t toOffset, uint64_t size, unsigned parts,
                          bool* refused, int* error);

// Moves of ranges of other files into one regular file of tmpfs, handed to
// a few threads: tmpfs writes one file on one thread at a time, but fills a
// mapping of it on every thread at once, beside that write. One thread moves
// its jobs by the system's move, the others read theirs straight into a
// shared mapping of the file. The caller goes on while they move; every
// other use of the file waits for them first (Wait). The file's descriptor
// stays the caller's and must stay open until Wait returned.
class FileMoves {
public:
    // The moves into fd where they pay: a regular file of tmpfs open for
    // reading and writing, not for appending, with more than one processor
    // for this process; null elsewhere.
    static std::unique_ptr<FileMoves> For(int fd);
    ~FileMoves(); // the moves taken land first
    FileMoves(const FileMoves&) = delete;
    FileMoves& operator=(const FileMoves&) = delete;

    enum class Taken {
        Yes, // under way
        No, // for the caller to move now: the range is not inside the file or
        // the source, or the source is not a regular file or is this one
        Failed, // a move before failed: *failure is its errno
    };
    // Moves that follow one another in both files are gathered into jobs of
    // a few MiB.
    Taken Take(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size, int* failure);
    // Waits until every move taken landed; what no thread has begun yet, the
    // caller moves itself by the system's move (or, from another file
    // system, by reads and writes). 0, or the errno of the first failure,
    // which stays.
    int Wait();
    // The file's size was changed (after Wait): asked again at the next move.
    void SizeChanged();

private:
    struct State;
    explicit FileMoves(std::unique_ptr<State> state);
    std::unique_ptr<State> m;
};

// A file of this system, read and written at explicit offsets. Errors are
// errno values; the last one is kept in LastError(). A subclass may put the
// file elsewhere (a file on another machine) by replacing the open, close and
// raw transfer hooks; everything above them stays the same.
class FileHints;

class DiskFile {
public:
    DiskFile();
    virtual ~DiskFile();
    DiskFile(const DiskFile&) = delete;
    DiskFile& operator=(const DiskFile&) = delete;

    // A block or character device opens with the size it reports (its
    // GetSize); one without a size is refused (ENODATA).
    virtual bool OpenExisting(const std::wstring& path, bool writable);
    // Creates a file that must not exist yet, open for reading and writing.
    virtual bool CreateNew(const std::wstring& path);
    virtual void Close();
    virtual bool IsOpen() const { return m_fd >= 0; }
    // The open file is a block or character device (with a size).
    bool IsDevice() const { return m_device; }
    int Fd() const { return m_fd; }

    // The one read of the file: exactly size bytes at offset, or the failure
    // under code naming the file, the offset and what was missing ("a.vhdx
    // ends at byte 5000, inside the 4096 bytes read at offset 4096"; "cannot
    // read a.vhdx at offset 0: Input/output error"). Nothing is ever made up
    // for bytes the file does not hold: where a format gives meaning to bytes
    // past the end of its file, it reads up to the end and says so itself.
    [[nodiscard]] dux::Error Read(uint64_t offset, void* buffer, size_t size, int32_t code = ImageStatus::ReadFailed);
    // Transfers exactly size bytes at offset; a short transfer fails (shortTransfer set).
    bool WriteAt(uint64_t offset, const void* buffer, size_t size);
    // Read for image data: holes of the file (where its file system keeps
    // them) are filled with zeros without being read, and only the bytes
    // read are tested for zeros: *allZero, when given, is cleared where one
    // of them is not zero and left as it is otherwise. A device or a file of
    // another machine is read and tested whole. A hole lies inside the file:
    // the range must be held by the file as Read's must.
    [[nodiscard]] dux::Error ReadData(uint64_t offset, void* buffer, size_t size, bool* allZero);
    // The name the file's failures give it: the path it was opened or
    // created under, or the one given here (a file of another machine, a
    // file that takes another name when it is done).
    void SetName(const std::wstring& name) { m_name = name; }
    const std::wstring& Name() const { return m_name; }
    bool GetSize(uint64_t* size);
    bool SetSize(uint64_t size);
    bool Sync();

    // A stretch of a file this object created that is known to read as zeros
    // because nothing has been written there yet (a hole, or space beyond the
    // end). A WriteAt into it leaves only the part after the write; Close
    // forgets it.
    void SetFreshRange(uint64_t from, uint64_t to);
    // True when [offset, offset + size) lies wholly in the fresh stretch.
    bool IsFresh(uint64_t offset, uint64_t size) const
    {
        return offset >= m_freshFrom && offset < m_freshTo && size <= m_freshTo - offset;
    }
    // WriteAt for image data: where the write lies wholly in the fresh stretch,
    // pieces that are all zeros are left as holes (they read as zeros already)
    // and only the rest is written, in as few calls as the data allows.
    // Everything from the start of the fresh stretch to the end of the write
    // then counts as written. Zero pieces at the end of the file do not
    // extend it: the caller sizes the file. Elsewhere it is WriteAt.
    bool WriteData(uint64_t offset, const void* buffer, size_t size);
    // Writes size bytes at offset with the bytes of another file from
    // fromOffset on, moved by the system (copy_file_range). *refused is set,
    // and false returned, where the system cannot do it for these two files
    // (another file system, a kind of file it does not copy) before anything
    // was written, or where the source ended before size bytes (the caller's
    // read then reports it); any other failure is the write's.
    bool CopyFrom(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size, bool* refused);
    // For new images: every few MiB written or moved, the system is asked
    // to start writing them back, so that a final Sync (the writer's own, or
    // the system's) finds little left and the disk works while the copy goes
    // on. The moves' asks go through a thread of the file's own.
    void SetEarlyWriteBack(bool on) { m_earlyWriteBack = on; }
    // The size in bytes of the open device fd of this mode (block or
    // character): false when it has none.
    static bool DeviceSize(int fd, unsigned mode, uint64_t* size);
    // Device and inode of the open file, to recognise the same file twice.
    bool Identity(uint64_t* device, uint64_t* inode);

    // Waits for the moves under way (CopyFrom into a file of tmpfs): false
    // (LastError() says why) when one failed, and from then on. Every use of
    // the file through this object does it first; a caller that uses Fd()
    // itself on a file being written calls it before.
    bool Settle();

    int LastError() const { return m_error; }
    // The last error in words: a named pipe, a socket, a folder or a device
    // without a size refused as an image says so; any other error gives the
    // system's reason.
    std::wstring LastErrorText() const;
    bool LastWasShort() const { return m_short; }

protected:
    // The raw transfers: bytes moved (0 at the end of the file), or -1 with
    // errno set.
    virtual long RawRead(void* buffer, size_t size, uint64_t offset);
    virtual long RawWrite(const void* buffer, size_t size, uint64_t offset);
    virtual bool RawSize(uint64_t* size);
    virtual bool RawSetSize(uint64_t size);
    virtual bool RawSync();
    // Forgets the fresh stretch and the write-back count (part of Close).
    void ResetState();

private:
    // Reads up to size bytes at offset, stopping at the end of the file
    // (Read's loop; no format sees a read that may come back short).
    bool ReadSome(uint64_t offset, void* buffer, size_t size, size_t* done);
    // The checks every write starts with: an open file, offsets in range.
    bool WritableAt(uint64_t offset, size_t size);
    bool Transfer(uint64_t offset, const uint8_t* data, size_t size);

    int m_fd = -1;
    std::wstring m_name;
    bool m_device = false; // a block or character device, of m_deviceSize bytes
    uint64_t m_deviceSize = 0;
    int m_error = 0;
    bool m_short = false;
    uint64_t m_freshFrom = 0, m_freshTo = 0; // empty when equal
    // The last hole and the last stretch of data found by ReadData, byte
    // ranges [from, end) of the file; a write forgets them.
    uint64_t m_holeFrom = 0, m_holeEnd = 0, m_dataFrom = 0, m_dataEnd = 0;
    void ForgetHolesAndData() { m_holeFrom = m_holeEnd = m_dataFrom = m_dataEnd = 0; }
    // Bytes of hole from offset on (at most limit), asking the system where
    // the next data starts; 0 where data starts there or nothing is known.
    uint64_t HoleRun(uint64_t offset, uint64_t limit);
    bool m_earlyWriteBack = false;
    uint64_t m_unsynced = 0; // bytes written since write-back was last started
    // The thread that asks for the write-back of moved bytes (made at the
    // first ask).
    std::unique_ptr<FileHints> m_writeBackAsks;
    // Moves of CopyFrom into a file of tmpfs, under way on threads of the
    // file's own (made at the first such move).
    std::unique_ptr<FileMoves> m_moves;
    bool m_movesRefused = false; // this file takes its moves at once
    enum class Later { Queued, No, Failed };
    // Hands the move to the threads where the file takes it that way.
    Later MoveLater(int fromFd, uint64_t fromOffset, uint64_t offset, uint64_t size);
};

// The writes of a new image handed to a thread of their own, in the order
// they were given, so that the copy reads its next chunk while the system
// takes this one: each write's bytes are copied into one of a few buffers (or,
// for WriteKept, read from the caller's buffer later) and the call returns. A
// write that fails makes every later write, and the wait for them, fail;
// nothing given is lost or reordered. While writes wait, only
// the thread touches the file: Wait before any other use of it.
class WriteBehind {
public:
    explicit WriteBehind(DiskFile& file);
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // DiskFile::WriteData (image data) or DiskFile::WriteAt of the bytes;
    // false when an earlier write failed.
    bool Write(uint64_t offset, const void* data, size_t size, bool imageData = true);
    // Write without the copy: the thread takes the bytes from data, which the
    // caller leaves untouched until Release(*mark) has returned. Writes of
    // both kinds keep one order.
    bool WriteKept(uint64_t offset, const void* data, size_t size, bool imageData, uint64_t* mark);
    // Returns once the thread reads the bytes of the writes up to mark no
    // more: written, or dropped unread after a failed write.
    void Release(uint64_t mark);
    // Waits until every write given is done; false when one failed.
    bool Wait();
    // One thread for the writes when the process may run on more than one processor.
    static bool Worthwhile();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

bool DeletePath(const std::wstring& path);

// A failed creation, read, write or positioning of an image over file: the
// image's own text first, then the file's last system error in words (File
// too large, No space left on device), where the text does not say it yet.
dux::Error WithSystemReason(const dux::Error& failure, const DiskFile& file);

// A thread that hands hints about a file to the system one after the
// other, through its own duplicate of the file's descriptor (so that the
// file may close, or another open, meanwhile): at most `most` asks wait, the
// oldest giving way to a new one. A hint only: whatever it gives, the reads,
// writes and syncs decide.
class FileHints {
public:
    using Hint = void (*)(int fd, uint64_t from, uint64_t size);
    // Null where the descriptor cannot be duplicated.
    static std::unique_ptr<FileHints> For(int fd, Hint hint, size_t most);
    ~FileHints();
    FileHints(const FileHints&) = delete;
    FileHints& operator=(const FileHints&) = delete;
    // False when no thread could be had (the caller hints itself).
    bool Ask(uint64_t from, uint64_t size);

private:
    struct State;
    explicit FileHints(std::unique_ptr<State> state);
    std::unique_ptr<State> m;
};

} // namespace dux_formats
