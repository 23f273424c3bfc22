// One file on an SSH host over SFTP (protocol version 3), on its own channel
// of an open SshSession, with the transfers pipelined: a read sends every
// request it needs (and, while the reads follow one another, requests for
// what comes next) before it waits for the first answer; a write queues its
// requests (handed to the channel 256 KiB at a time, and before anything
// waits for an answer; a write that continues the last request waiting joins
// it, up to the request size) and returns, the answers being collected while later
// requests go out. A write the server refused fails the next call (and Drain), so no
// failure is lost. Requests are as large as the server allows
// (limits@openssh.com), else 32768 bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_CHANNEL LIBSSH2_CHANNEL;

namespace dux_ssh {

class SftpFile {
public:
    // Open flags (SSH_FXF_*).
    static constexpr uint32_t kRead = 0x01, kWrite = 0x02, kCreate = 0x08, kTruncate = 0x10;
    // Status codes of the protocol (SSH_FX_*) that callers look at.
    static constexpr uint32_t kOk = 0, kEof = 1, kNoSuchFile = 2, kPermissionDenied = 3, kFailure = 4;

    SftpFile() = default;
    ~SftpFile();
    SftpFile(const SftpFile&) = delete;
    SftpFile& operator=(const SftpFile&) = delete;

    enum class OpenStep { Ok, NoSubsystem, OpenRefused };
    // Starts the SFTP subsystem on a new channel of session and opens path
    // (8-bit) with flags and, for a created file, mode. On failure nothing
    // stays open; Status() and Error() say why.
    OpenStep Open(LIBSSH2_SESSION* session, const std::string& path, uint32_t flags, uint32_t mode);
    // Closes the handle (after the outstanding answers) and the channel.
    void Close();
    bool IsOpen() const { return m_channel != nullptr; }

    // Reads up to size bytes at offset: the bytes read (fewer only at the end
    // of the file), or -1.
    int64_t Read(void* buffer, size_t size, uint64_t offset);
    // Sends size bytes for offset; false when this or an earlier write failed.
    bool Write(const void* buffer, size_t size, uint64_t offset);
    // Waits for the answers of every write sent; false when one failed.
    bool Drain();
    // The file's size and kind (a regular file or something else, such as a
    // block device), asked of the open handle, or of path (links followed)
    // when one is given; after the answers of the writes sent.
    struct Attributes {
        bool hasSize = false;
        uint64_t size = 0;
        bool regular = false; // known to be a regular file
    };
    bool Stat(Attributes* out, const std::string& path = {});
    // Sets the file's size (grows it as a hole, or cuts it).
    bool SetSize(uint64_t size);

    // The last failure: the protocol status (or kFailure for a broken
    // channel) and a text.
    uint32_t Status() const { return m_status; }
    const std::string& Error() const { return m_error; }
    // Request sizes in use (after Open).
    uint32_t ReadPiece() const { return m_readPiece; }
    uint32_t WritePiece() const { return m_writePiece; }

private:
    struct ReadRequest {
        uint32_t id;
        uint64_t offset;
        uint32_t length;
        bool arrived = false;
        bool eof = false;
        uint32_t status = 0;
        std::vector<uint8_t> data;
        size_t used = 0; // bytes of data already handed out
    };
    struct Reply {
        uint8_t type = 0;
        uint32_t id = 0;
        std::vector<uint8_t> body; // after the id
    };

    // Sends packet after the write requests that wait in m_pending.
    bool Send(const std::vector<uint8_t>& packet);
    bool SendPending();
    bool SendBytes(const uint8_t* data, size_t size);
    bool ReceivePacket(std::vector<uint8_t>& packet);
    // Receives one answer and files it: a write's status, a read's data, or
    // the answer to the call being waited for (returned in *reply).
    bool ReceiveOne(uint32_t waitFor, Reply* reply, bool* got);
    // Sends a request and waits for its answer, filing the others.
    bool Call(std::vector<uint8_t>& packet, Reply* reply);
    std::vector<uint8_t> Start(uint8_t type, uint32_t* id);
    void PutHandle(std::vector<uint8_t>& packet) const;
    bool Fail(uint32_t status, const std::string& text);
    bool StatusOk(const Reply& reply, const char* what);
    bool IssueRead(uint64_t offset, uint32_t length);
    // Forgets the reads asked for ahead (their answers are dropped on arrival).
    void DropReads();
    void AskLimits();

    LIBSSH2_CHANNEL* m_channel = nullptr;
    std::string m_handle;
    uint32_t m_nextId = 1;
    uint32_t m_readPiece = 32768, m_writePiece = 32768;
    std::deque<ReadRequest> m_reads; // in offset order, one after the other
    uint64_t m_readBytes = 0; // asked for by m_reads
    uint64_t m_lastReadEnd = UINT64_MAX;
    uint64_t m_ahead = 0; // read-ahead of the current run of sequential reads
    std::set<uint32_t> m_writes; // ids of writes without an answer
    std::set<uint32_t> m_dropped; // ids of reads whose answers are not wanted
    bool m_broken = false; // the channel or a write failed: every call fails
    uint32_t m_status = 0;
    std::string m_error;
    std::vector<uint8_t> m_packet; // receive buffer
    std::vector<uint8_t> m_request; // the header of a write request being built
    std::vector<uint8_t> m_pending; // write requests not handed to the channel yet
    // The last write request in m_pending, which a write that continues it may join.
    static constexpr size_t kNoJoin = SIZE_MAX;
    size_t m_joinAt = kNoJoin; // where it starts in m_pending
    size_t m_joinLengthField = 0; // its data length field, from its start
    uint32_t m_joinLength = 0; // its data bytes
    uint64_t m_joinEnd = 0; // the file offset after them
};

} // namespace dux_ssh
