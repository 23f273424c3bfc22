/*
 * Speaks version 3 of the SFTP protocol over a libssh2 channel for one open file, keeping many
 * reads and writes in flight at once. Requests are matched to answers by id: ReceiveOne takes one
 * packet and files it under the queued reads, the unanswered writes, the dropped reads or the call
 * being waited for. Read asks ahead when reads follow one another, while Write gathers requests in
 * m_pending and returns before the server confirms them, so Drain is what tells whether they
 * succeeded. Once m_broken is set the channel is not used for further transfers, and Close makes
 * the object ready for another Open.
 */
#include "dux/platforms/SftpFile.h"

#include "support/ByteOrder.h"

#include <libssh2.h>

#include <algorithm>
#include <cstring>

namespace dux_ssh {

namespace {

// Packet types of the protocol (SSH_FXP_*).
enum : uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kReadPacket = 5,
    kWritePacket = 6,
    kFstat = 8,
    kStat = 17,
    kFsetstat = 10,
    kExtended = 200,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kAttrs = 105,
    kExtendedReply = 201,
};
constexpr uint32_t kAttrSize = 0x01, kAttrOwner = 0x02, kAttrPermissions = 0x04, kAttrTimes = 0x08,
                   kAttrExtended = 0x80000000u;
constexpr char kLimits[] = "limits@openssh.com";

// The receive window of the channel: room for every answer the reads may
// have outstanding, so that the server never waits for us to make room.
constexpr unsigned kWindow = 32u << 20;
// Reads ask for at most this much ahead of the caller.
constexpr uint64_t kMaxAhead = 8u << 20;
// Limit on m_readBytes, the summed lengths of the requests in m_reads, whether answered or not. It
// is tested before a request is added, so the sum can pass it by less than one request.
constexpr uint64_t kMaxReadBytes = 12u << 20;
// Writes without an answer, at most.
constexpr size_t kMaxWrites = 64;
// Requests larger than this are not made even when a server allows them.
constexpr uint64_t kLargestPiece = 256u << 10;
// Write requests are handed to the channel together once this many bytes of
// them wait: the channel cuts what it is given into packets of its largest
// size, where one request at a time would end each in a packet of a few bytes.
constexpr size_t kSendBatch = 256u << 10;
// An answer longer than this is no answer of ours: the channel is broken.
constexpr uint32_t kLongestPacket = 1u << 20;

void Put32(std::vector<uint8_t>& p, uint32_t v)
{
    p.resize(p.size() + 4);
    support::store_be32(p.data() + p.size() - 4, v);
}
void Put64(std::vector<uint8_t>& p, uint64_t v)
{
    p.resize(p.size() + 8);
    support::store_be64(p.data() + p.size() - 8, v);
}
// The protocol's string form: a 32-bit length, then the bytes without a terminator.
void PutString(std::vector<uint8_t>& p, const void* data, size_t size)
{
    Put32(p, uint32_t(size));
    const auto* b = static_cast<const uint8_t*>(data);
    p.insert(p.end(), b, b + size);
}
// A 32-bit field of a packet being built, at byte at.
void PutAt(std::vector<uint8_t>& p, size_t at, uint32_t v) { support::store_be32(p.data() + at, v); }
uint32_t LoadAt(const std::vector<uint8_t>& p, size_t at) { return support::load_be32(p.data() + at); }
// Fills in the length field that Start left at the front.
void Seal(std::vector<uint8_t>& p) { PutAt(p, 0, uint32_t(p.size() - 4)); }

// A bounded reader of an answer's fields.
struct Fields {
    // Points into the packet without owning it, so the packet must outlive the reader. Once a
    // field runs short, ok stays false, which lets callers read several fields and test ok once at
    // the end.
    const uint8_t* p;
    size_t left;
    bool ok = true;
    // The next n bytes, or null (and not ok) where fewer are left.
    const uint8_t* Take(size_t n)
    {
        if (left < n) {
            ok = false;
            return nullptr;
        }
        const uint8_t* at = p;
        p += n;
        left -= n;
        return at;
    }
    uint32_t U32()
    {
        const uint8_t* b = Take(4);
        return b ? support::load_be32(b) : 0;
    }
    uint64_t U64()
    {
        const uint8_t* b = Take(8);
        return b ? support::load_be64(b) : 0;
    }
    std::string String()
    {
        const uint32_t n = U32();
        // When the length itself could not be read, nothing more is taken.
        const uint8_t* b = ok ? Take(n) : nullptr;
        return b ? std::string(reinterpret_cast<const char*>(b), n) : std::string();
    }
};

std::string StatusText(uint32_t code)
{
    switch (code) {
    case SftpFile::kEof: return "end of file";
    case SftpFile::kNoSuchFile: return "no such file";
    case SftpFile::kPermissionDenied: return "permission denied";
    case SftpFile::kFailure: return "failure";
    default: return "status " + std::to_string(code);
    }
}

} // namespace

SftpFile::~SftpFile() { Close(); }

// Returns false in all cases, so callers can record an error and leave in one statement.
bool SftpFile::Fail(uint32_t status, const std::string& text)
{
    m_status = status;
    m_error = text;
    return false;
}

// Begins a packet with four bytes kept free for the length, the type and, where id is given, a
// fresh request id. Seal must fill in the length once the packet is complete; Call does that
// itself.
std::vector<uint8_t> SftpFile::Start(uint8_t type, uint32_t* id)
{
    std::vector<uint8_t> p;
    p.reserve(64);
    Put32(p, 0);
    p.push_back(type);
    if (id) {
        *id = m_nextId++;
        Put32(p, *id);
    }
    return p;
}

void SftpFile::PutHandle(std::vector<uint8_t>& p) const { PutString(p, m_handle.data(), m_handle.size()); }

// Writes still waiting go out first, so the server receives the requests in the order they were
// made.
bool SftpFile::Send(const std::vector<uint8_t>& packet)
{
    return SendPending() && SendBytes(packet.data(), packet.size());
}

bool SftpFile::SendPending()
{
    // m_joinAt is a position inside m_pending and means nothing once that buffer is emptied.
    m_joinAt = kNoJoin;
    if (m_pending.empty())
        return true;
    bool ok = SendBytes(m_pending.data(), m_pending.size());
    m_pending.clear();
    return ok;
}

bool SftpFile::SendBytes(const uint8_t* data, size_t size)
{
    size_t done = 0;
    while (done < size) {
        // libssh2 may accept only part of the data, hence the loop. A negative result is final,
        // LIBSSH2_ERROR_EAGAIN included, so the session has to be in blocking mode.
        ssize_t n = libssh2_channel_write(m_channel, reinterpret_cast<const char*>(data) + done, size - done);
        if (n < 0) {
            m_broken = true;
            return Fail(kFailure, "the SFTP channel failed while sending (libssh2 " + std::to_string(n) + ")");
        }
        done += size_t(n);
    }
    return true;
}

// Leaves the packet without its length field, so packet[0] is the type.
bool SftpFile::ReceivePacket(std::vector<uint8_t>& packet)
{
    auto readExactly = [this](uint8_t* to, size_t size) {
        size_t done = 0;
        int empty = 0; // reads that returned nothing (a blocking read waits for data or the end)
        while (done < size) {
            ssize_t n = libssh2_channel_read(m_channel, reinterpret_cast<char*>(to) + done, size - done);
            // A read of zero bytes is not yet the end; the loop gives up when the channel reports
            // end of file or after more than 1000 such reads, instead of spinning forever.
            if (n < 0 || (n == 0 && (libssh2_channel_eof(m_channel) || ++empty > 1000))) {
                m_broken = true;
                return Fail(kFailure,
                            n < 0 ? "the SFTP channel failed while receiving (libssh2 " + std::to_string(n) + ")"
                                  : std::string("the SFTP server closed the channel"));
            }
            done += size_t(n);
        }
        return true;
    };
    // An answer may wait for requests not sent yet.
    if (!SendPending())
        return false;
    uint8_t head[4];
    if (!readExactly(head, 4))
        return false;
    const uint32_t length = support::load_be32(head);
    // Checked before the buffer is sized, so a wrong length cannot cause a huge allocation. At
    // least one byte is needed for the type.
    if (length < 1 || length > kLongestPacket) {
        m_broken = true;
        return Fail(kFailure, "the SFTP server sent a packet of " + std::to_string(length) + " bytes");
    }
    packet.resize(length);
    return readExactly(packet.data(), length);
}

// Receives one packet and files it by its id, since answers may come in another order than the
// requests. The packet may belong to another request than the caller's, so callers loop until what
// they need has arrived. *got is set only for waitFor; with a null reply, got is not touched.
bool SftpFile::ReceiveOne(uint32_t waitFor, Reply* reply, bool* got)
{
    if (!ReceivePacket(m_packet))
        return false;
    if (m_packet.size() < 5) {
        m_broken = true;
        return Fail(kFailure, "the SFTP server sent a packet without a request id");
    }
    const uint8_t type = m_packet[0];
    Fields f{m_packet.data() + 1, m_packet.size() - 1};
    const uint32_t id = f.U32();
    // Write has already reported success for this data, so a refusal cannot be tied to its caller
    // any more. It breaks the channel, and later calls fail with the recorded error.
    if (auto w = m_writes.find(id); w != m_writes.end()) {
        m_writes.erase(w);
        uint32_t code = type == kStatus ? f.U32() : kFailure;
        if (!f.ok || code != kOk) {
            m_broken = true;
            return Fail(code == kOk ? kFailure : code,
                        "an SFTP write was refused: " + StatusText(code) + " " + f.String());
        }
        return true;
    }
    // The answer to a read that is no longer wanted: its content is thrown away and its id
    // forgotten.
    if (auto d = m_dropped.find(id); d != m_dropped.end()) {
        m_dropped.erase(d);
        return true;
    }
    for (ReadRequest& r : m_reads) {
        if (r.id != id)
            continue;
        r.arrived = true;
        if (type == kData) {
            uint32_t n = f.U32();
            // More data than was asked for is refused; less is accepted here, and Read asks for
            // the rest.
            if (!f.ok || n > f.left || n > r.length) {
                m_broken = true;
                return Fail(kFailure, "the SFTP server answered a read with a malformed packet");
            }
            r.data.assign(f.p, f.p + n);
        } else if (type == kStatus) {
            r.status = f.U32();
            r.eof = r.status == kEof;
            if (!r.eof && r.status == kOk)
                r.status = kFailure; // a read must give data or a failure
        } else {
            r.status = kFailure;
        }
        return true;
    }
    if (reply && id == waitFor) {
        reply->type = type;
        reply->id = id;
        reply->body.assign(f.p, f.p + f.left);
        *got = true;
        return true;
    }
    // An id that belongs to no request means both sides have lost step, and no later answer could
    // be relied on.
    m_broken = true;
    return Fail(kFailure, "the SFTP server answered request " + std::to_string(id) + ", which was not made");
}

// Sends a request and waits for its own answer, filing the answers to reads and writes that arrive
// before it. True means only that an answer came; the caller has to look at its type and status.
bool SftpFile::Call(std::vector<uint8_t>& packet, Reply* reply)
{
    Seal(packet);
    // Reads the id back from behind the length (4 bytes) and the type (1 byte), so the packet must
    // have been begun by Start with an id.
    Fields f{packet.data() + 5, packet.size() - 5};
    const uint32_t id = f.U32();
    if (!Send(packet))
        return false;
    bool got = false;
    while (!got)
        if (!ReceiveOne(id, reply, &got))
            return false;
    return true;
}

bool SftpFile::StatusOk(const Reply& reply, const char* what)
{
    Fields f{reply.body.data(), reply.body.size()};
    if (reply.type != kStatus)
        return Fail(kFailure, std::string(what) + ": unexpected answer type " + std::to_string(reply.type));
    uint32_t code = f.U32();
    std::string message = f.String();
    if (!f.ok)
        return Fail(kFailure, std::string(what) + ": malformed status");
    if (code != kOk)
        return Fail(code, std::string(what) + ": " + StatusText(code) + (message.empty() ? "" : " (" + message + ")"));
    return true;
}

// Sets the request sizes from the server's own limits. If the request is refused or the answer is
// malformed, the sizes set by Open stay; a failed channel shows in m_broken, which Open tests
// next.
void SftpFile::AskLimits()
{
    uint32_t id = 0;
    std::vector<uint8_t> p = Start(kExtended, &id);
    PutString(p, kLimits, sizeof kLimits - 1);
    Reply reply;
    if (!Call(p, &reply) || reply.type != kExtendedReply)
        return;
    Fields f{reply.body.data(), reply.body.size()};
    const uint64_t packet = f.U64(), read = f.U64(), write = f.U64();
    if (!f.ok)
        return;
    // A zero limit is no limit; the header of a write takes room in its packet.
    if (read != 0)
        m_readPiece = uint32_t(std::min(read, kLargestPiece));
    else
        m_readPiece = uint32_t(kLargestPiece);
    uint64_t w = write != 0 ? write : kLargestPiece;
    // With a packet limit of 262144 and a write limit of 261120, 262144 - 1024 = 261120 leaves the
    // write size at 261120. A packet limit of 1024 or less, zero included, does not lower it.
    if (packet > 1024)
        w = std::min(w, packet - 1024);
    m_writePiece = uint32_t(std::min(w, kLargestPiece));
    m_readPiece = std::max<uint32_t>(m_readPiece, 512);
    m_writePiece = std::max<uint32_t>(m_writePiece, 512);
}

// Opens the channel, starts the subsystem, agrees on the version, asks for limits and then opens
// the file; each step needs the one before. NoSubsystem covers a failure anywhere up to the answer
// to the open request, while OpenRefused means SFTP works but gave no usable handle for this file.
SftpFile::OpenStep SftpFile::Open(LIBSSH2_SESSION* session, const std::string& path, uint32_t flags, uint32_t mode)
{
    Close();
    m_status = 0;
    m_error.clear();
    auto sessionError = [session] {
        char* text = nullptr;
        int length = 0;
        libssh2_session_last_error(session, &text, &length, 0);
        // The text belongs to the session and may change with its next call, so it is copied.
        return text ? std::string(text, size_t(length)) : std::string();
    };
    if (!session) {
        Fail(kFailure, "no SSH session");
        return OpenStep::NoSubsystem;
    }
    m_channel = libssh2_channel_open_ex(session, "session", sizeof "session" - 1, kWindow,
                                        LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
    if (!m_channel) {
        Fail(kFailure, sessionError());
        return OpenStep::NoSubsystem;
    }
    // Discards what the server writes to stderr, which would otherwise stay unread and use up the
    // receive window.
    libssh2_channel_handle_extended_data2(m_channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE);
    // Frees the channel and clears m_broken but keeps the status and error text, so the caller can
    // still learn why the open failed.
    auto abandon = [this](OpenStep step) {
        libssh2_channel_free(m_channel);
        m_channel = nullptr;
        m_broken = false;
        return step;
    };
    if (libssh2_channel_process_startup(m_channel, "subsystem", sizeof "subsystem" - 1, "sftp", 4) != 0) {
        Fail(kFailure, sessionError());
        return abandon(OpenStep::NoSubsystem);
    }
    // The first packet carries the protocol version where other requests have their id, hence the
    // null id.
    std::vector<uint8_t> init = Start(kInit, nullptr);
    Put32(init, 3);
    Seal(init);
    bool limits = false;
    if (!Send(init) || !ReceivePacket(m_packet))
        return abandon(OpenStep::NoSubsystem);
    {
        Fields f{m_packet.data(), m_packet.size()};
        f.p += 1;
        f.left -= 1;
        const uint32_t version = f.U32();
        if (m_packet[0] != kVersion || !f.ok || version < 3) {
            Fail(kFailure, "the SFTP server does not speak version 3");
            return abandon(OpenStep::NoSubsystem);
        }
        // The rest of the answer is pairs of extension name and data. A string that does not fit
        // consumes no bytes, so testing f.ok is what ends the loop on a malformed list.
        while (f.ok && f.left > 0) {
            std::string name = f.String();
            f.String();
            limits = limits || name == kLimits;
        }
    }
    // Sizes used with a server that does not announce the limits extension.
    m_readPiece = m_writePiece = 32768;
    if (limits)
        AskLimits();
    if (m_broken)
        return abandon(OpenStep::NoSubsystem);

    uint32_t id = 0;
    std::vector<uint8_t> p = Start(kOpen, &id);
    PutString(p, path.data(), path.size());
    Put32(p, flags);
    // The attributes start with flags that say which fields follow: the mode when the file may be
    // created, otherwise none.
    if (flags & kCreate) {
        Put32(p, kAttrPermissions);
        Put32(p, mode);
    } else {
        Put32(p, 0);
    }
    Reply reply;
    if (!Call(p, &reply))
        return abandon(OpenStep::NoSubsystem);
    if (reply.type != kHandle) {
        // Called to record the server's reason; its result is not needed. A status of OK is no
        // handle either, so the next test turns it into a failure.
        StatusOk(reply, "open");
        if (m_status == kOk)
            Fail(kFailure, "open: no handle");
        return abandon(OpenStep::OpenRefused);
    }
    Fields f{reply.body.data(), reply.body.size()};
    m_handle = f.String();
    if (!f.ok || m_handle.empty()) {
        Fail(kFailure, "open: malformed handle");
        return abandon(OpenStep::OpenRefused);
    }
    return OpenStep::Ok;
}

// Drops reads, waits for the writes, closes the handle and then the channel, in that order,
// because the handle must stay valid until the writes are answered. On a broken channel no more
// requests are sent and the memory is just freed. Nothing is returned: a write refused here shows
// only in the recorded status and error, so callers that need the result call Drain first.
void SftpFile::Close()
{
    if (!m_channel)
        return;
    if (!m_broken) {
        DropReads();
        Drain();
    }
    if (!m_broken && !m_handle.empty()) {
        uint32_t id = 0;
        std::vector<uint8_t> p = Start(kClose, &id);
        PutHandle(p);
        Reply reply;
        Call(p, &reply);
    }
    if (!m_broken)
        libssh2_channel_close(m_channel);
    libssh2_channel_free(m_channel);
    m_channel = nullptr;
    m_handle.clear();
    m_reads.clear();
    m_readBytes = 0;
    m_lastReadEnd = UINT64_MAX;
    m_ahead = 0;
    m_writes.clear();
    m_dropped.clear();
    m_pending.clear();
    m_joinAt = kNoJoin;
    m_broken = false;
}

// Sends one read at once and appends it to m_reads. On failure nothing is appended and m_readBytes
// stays as it was.
bool SftpFile::IssueRead(uint64_t offset, uint32_t length)
{
    uint32_t id = 0;
    std::vector<uint8_t> p = Start(kReadPacket, &id);
    PutHandle(p);
    Put64(p, offset);
    Put32(p, length);
    Seal(p);
    if (!Send(p))
        return false;
    ReadRequest r;
    r.id = id;
    r.offset = offset;
    r.length = length;
    m_reads.push_back(std::move(r));
    m_readBytes += length;
    return true;
}

// Forgets the queued reads. Ids without an answer move to m_dropped, because the server will still
// answer them and ReceiveOne would take an unknown id for a broken channel. Resetting
// m_lastReadEnd makes the next read count as a fresh start without read-ahead.
void SftpFile::DropReads()
{
    for (const ReadRequest& r : m_reads)
        if (!r.arrived)
            m_dropped.insert(r.id);
    m_reads.clear();
    m_readBytes = 0;
    m_lastReadEnd = UINT64_MAX;
    m_ahead = 0;
}

// Returns the number of bytes read, fewer than size only at the end of the file, or -1 on failure.
// m_reads holds requests that adjoin one another in file order; the front one is copied out first,
// and its used field marks how far.
int64_t SftpFile::Read(void* buffer, size_t size, uint64_t offset)
{
    if (!m_channel || m_broken) {
        // A broken channel keeps the error recorded when it broke.
        if (!m_channel)
            Fail(kFailure, "the file is not open");
        return -1;
    }
    if (size == 0)
        return 0;
    // The reads asked for ahead serve this one when it starts inside them.
    if (!m_reads.empty()) {
        const uint64_t next = m_reads.front().offset + m_reads.front().used;
        const uint64_t end = m_reads.back().offset + m_reads.back().length;
        // Going back before the unread data, or past what was asked for, makes the queue useless.
        if (offset < next || offset >= end) {
            DropReads();
        } else {
            // Passes over requests that end at or before the offset. It stops before the queue is
            // empty, since offset lies below the end of the last one.
            while (m_reads.front().offset + m_reads.front().length <= offset) {
                if (!m_reads.front().arrived)
                    m_dropped.insert(m_reads.front().id);
                m_readBytes -= m_reads.front().length;
                m_reads.pop_front();
            }
            m_reads.front().used = size_t(offset - m_reads.front().offset);
        }
    }
    // Reads that follow one another ask further ahead, up to kMaxAhead.
    if (offset == m_lastReadEnd)
        m_ahead = std::min<uint64_t>(kMaxAhead, std::max<uint64_t>(m_ahead * 2, size));
    else
        m_ahead = 0;
    // Reads of 64 KiB in sequence ask for nothing ahead on the first, 64 KiB on the second and 128
    // KiB on the third, and reach the 8 MiB limit on the ninth.
    const uint64_t target = offset + size + m_ahead;
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        uint64_t next = m_reads.empty() ? offset + done : m_reads.back().offset + m_reads.back().length;
        // An empty queue gets a request whatever the byte count says, so m_reads.front() exists
        // below.
        while (next < target && (m_reads.empty() || m_readBytes < kMaxReadBytes)) {
            const uint32_t n = uint32_t(std::min<uint64_t>(m_readPiece, target - next));
            if (!IssueRead(next, n))
                return -1;
            next += n;
        }
        ReadRequest& r = m_reads.front();
        if (!r.arrived) {
            // The packet may answer another request or a write, so the loop comes back to test the
            // front one again.
            if (!ReceiveOne(0, nullptr, nullptr))
                return -1;
            continue;
        }
        // Bytes copied before this point are still returned; at the very end of the file the
        // result is 0.
        if (r.eof)
            break;
        // A refused read leaves the channel usable, but bytes already copied in this call are not
        // reported.
        if (r.status != kOk) {
            Fail(r.status, "an SFTP read at offset " + std::to_string(r.offset) + " failed: " + StatusText(r.status));
            DropReads();
            return -1;
        }
        if (r.used >= r.data.size()) {
            if (r.data.size() < r.length) {
                // A short answer before the end of the file: the rest is
                // asked for again, in the place of this request.
                const uint64_t from = r.offset + std::max<uint64_t>(r.used, r.data.size());
                // If 32768 bytes were asked for at offset 0 and 20000 came, from is 20000 and rest
                // is 12768. Both are worked out before pop_front, which destroys r.
                const uint32_t rest = uint32_t(r.offset + r.length - from);
                m_readBytes -= r.length;
                m_reads.pop_front();
                // IssueRead appends at the back, so the later requests are set aside and put back
                // behind the new one to keep file order. They are put back even when sending
                // fails.
                std::deque<ReadRequest> later;
                later.swap(m_reads);
                const uint64_t bytes = m_readBytes;
                m_readBytes = 0;
                bool sent = IssueRead(from, rest);
                for (ReadRequest& l : later)
                    m_reads.push_back(std::move(l));
                m_readBytes += bytes;
                if (!sent)
                    return -1;
                continue;
            }
            m_readBytes -= r.length;
            m_reads.pop_front();
            continue;
        }
        const size_t n = std::min(r.data.size() - r.used, size - done);
        std::memcpy(out + done, r.data.data() + r.used, n);
        r.used += n;
        done += n;
        // Compared with the length asked for, not with the data received: a short answer stays at
        // the front so that its missing part is requested on the next pass. A partly used request
        // stays for the next call.
        if (r.used >= r.length) {
            m_readBytes -= r.length;
            m_reads.pop_front();
        }
    }
    if (done < size) {
        // The end of the file: nothing asked for beyond it is of use.
        DropReads();
        return int64_t(done);
    }
    // Set after a full read only; a next read at exactly this offset counts as sequential.
    m_lastReadEnd = offset + done;
    return int64_t(done);
}

// Copies the data into requests and returns without waiting for their answers, so the buffer may
// be reused at once. True does not mean the server has stored the data; a refusal appears in a
// later call, at the latest in Drain.
bool SftpFile::Write(const void* buffer, size_t size, uint64_t offset)
{
    if (!m_channel || m_broken) {
        if (!m_channel)
            Fail(kFailure, "the file is not open");
        return false;
    }
    // Data read ahead may be what this write replaces.
    if (!m_reads.empty())
        DropReads();
    m_lastReadEnd = UINT64_MAX;
    const auto* in = static_cast<const uint8_t*>(buffer);
    size_t done = 0;
    // A write that continues the last request still waiting to be sent fills
    // it up to the largest request, and the rest goes into new ones: the
    // server takes fewer, larger writes, each as large as it allows.
    if (m_joinAt != kNoJoin && offset == m_joinEnd && m_joinLength < m_writePiece) {
        // With requests of 32768 bytes, a waiting one of 10000 and a new write of 30000, n is
        // 22768: the waiting request becomes full and 7232 bytes go into a new one.
        const size_t n = std::min<size_t>(size, m_writePiece - m_joinLength);
        m_joinLength += uint32_t(n);
        m_joinEnd += n;
        // The packet length and the data length both have to grow. The data can simply be appended
        // because the request at m_joinAt is the last one in m_pending.
        PutAt(m_pending, m_joinAt, uint32_t(LoadAt(m_pending, m_joinAt) + n));
        PutAt(m_pending, m_joinAt + m_joinLengthField, m_joinLength);
        m_pending.insert(m_pending.end(), in, in + n);
        done = n;
        if (done == size)
            return !m_broken;
    }
    while (done < size) {
        // Waiting here cannot stall on requests still held back, because ReceivePacket sends
        // m_pending before it reads.
        while (m_writes.size() >= kMaxWrites)
            if (!ReceiveOne(0, nullptr, nullptr))
                return false;
        // The requests waiting go to the channel together once they are many.
        if (m_pending.size() >= kSendBatch && !SendPending())
            return false;
        const size_t n = std::min<size_t>(m_writePiece, size - done);
        // The header is built apart and the request put together at the end
        // of the requests waiting to be sent: the data is copied once.
        const uint32_t id = m_nextId++;
        m_request.clear();
        Put32(m_request, 0);
        m_request.push_back(kWritePacket);
        Put32(m_request, id);
        PutHandle(m_request);
        Put64(m_request, offset + done);
        const size_t lengthField = m_request.size();
        Put32(m_request, uint32_t(n));
        // Counts the n data bytes that are appended only later, and leaves out the length field
        // itself.
        PutAt(m_request, 0, uint32_t(m_request.size() - 4 + n));
        // m_pending is below kSendBatch at this point, so a full batch, one more request and some
        // room for its header are reserved to avoid regrowing while a batch fills.
        if (m_pending.capacity() < kSendBatch + m_writePiece + 64)
            m_pending.reserve(kSendBatch + m_writePiece + 64);
        m_joinAt = m_pending.size();
        m_joinLengthField = lengthField;
        m_joinLength = uint32_t(n);
        m_joinEnd = offset + done + n;
        m_pending.insert(m_pending.end(), m_request.begin(), m_request.end());
        m_pending.insert(m_pending.end(), in + done, in + done + n);
        // Noted before the request is sent, so its answer finds the id.
        m_writes.insert(id);
        done += n;
    }
    return !m_broken;
}

// Waits until each write is answered and returns true if none was refused. It also sends what is
// still in m_pending, since those ids are in m_writes too. False as well when no file is open.
bool SftpFile::Drain()
{
    while (m_channel && !m_broken && !m_writes.empty())
        if (!ReceiveOne(0, nullptr, nullptr))
            return false;
    return m_channel && !m_broken;
}

// Asks about the open file when path is empty, otherwise about the path. *out is written only on
// success.
bool SftpFile::Stat(Attributes* out, const std::string& path)
{
    if (!m_channel || m_broken)
        return m_channel ? false : Fail(kFailure, "the file is not open");
    // Waits for earlier writes, so the size reported includes them.
    if (!Drain())
        return false;
    uint32_t id = 0;
    std::vector<uint8_t> p = Start(path.empty() ? kFstat : kStat, &id);
    if (path.empty())
        PutHandle(p);
    else
        PutString(p, path.data(), path.size());
    Reply reply;
    if (!Call(p, &reply))
        return false;
    if (reply.type != kAttrs) {
        StatusOk(reply, "stat");
        return m_status == kOk ? Fail(kFailure, "stat: no attributes") : false;
    }
    Fields f{reply.body.data(), reply.body.size()};
    // Fields are present only where their flag is set and come in a fixed order, so the two owner
    // numbers must be read past to reach the permissions. What follows the permissions is left
    // unread.
    const uint32_t flags = f.U32();
    uint64_t bytes = 0;
    uint32_t permissions = 0;
    if (flags & kAttrSize)
        bytes = f.U64();
    if (flags & kAttrOwner) {
        f.U32();
        f.U32();
    }
    if (flags & kAttrPermissions)
        permissions = f.U32();
    (void)kAttrTimes;
    (void)kAttrExtended;
    if (!f.ok)
        return Fail(kFailure, "stat: malformed attributes");
    out->hasSize = (flags & kAttrSize) != 0;
    out->size = bytes;
    // The upper mode bits give the file type: 0100644 is a regular file, 0040755 a directory.
    // Without permissions in the answer, regular is false.
    out->regular = (flags & kAttrPermissions) && (permissions & 0170000) == 0100000;
    return true;
}

// Sets the length of the open file and waits for the answer. Call sends the waiting writes first,
// so they reach the server before the change of size.
bool SftpFile::SetSize(uint64_t size)
{
    if (!m_channel || m_broken)
        return m_channel ? false : Fail(kFailure, "the file is not open");
    uint32_t id = 0;
    std::vector<uint8_t> p = Start(kFsetstat, &id);
    PutHandle(p);
    Put32(p, kAttrSize);
    Put64(p, size);
    Reply reply;
    return Call(p, &reply) && StatusOk(reply, "set size");
}

} // namespace dux_ssh
