#include <trucksim/mailbox.h>

#include "support/ByteOrder.h"

#include <algorithm>
#include <array>

#include "truck/DeviceContract.h"
#include "trucksim/sdo_crc.h"

namespace trucksim {

namespace {

// One SDO block is 127 segments of 7 bytes, 889 bytes in all.
constexpr std::size_t kBlockBytes = 127 * 7;
constexpr std::size_t kFrameBlockBytes = 1530; // the data of one command-frame block

void Abort(const std::uint8_t (&request)[8], std::uint8_t (&reply)[8], std::uint32_t code)
{
    // Bytes 1 to 3 repeat the object of the request, so the client can tell what was refused.
    reply[0] = 0x80;
    reply[1] = request[1];
    reply[2] = request[2];
    reply[3] = request[3];
    support::store_le32(reply + 4, code);
}

} // namespace

// Answers one SDO request; false means that no reply goes out. The simulated faults come first and
// in this order: silence, the set abort, then the wrong response. A request that meets one of them
// does not reach the normal handling, so it changes no value or transfer.
bool CanopenDevice::onSdo(const std::uint8_t (&rq)[8], std::uint8_t (&reply)[8])
{
    if (silent)
        return false;
    std::fill(std::begin(reply), std::end(reply), 0);
    const std::uint8_t cs = rq[0];
    const auto object = std::make_pair(support::load_le16(&rq[1]), rq[3]);
    // A block download's end refers to the object of its initiate.
    if ((object == abortObject || ((cs & 0xE3) == 0xC1 && m_object == abortObject)) && abortsLeft != 0) {
        // A positive count runs down with each refusal, so 2 refuses two requests. A negative
        // count is not decremented and refuses without end.
        if (abortsLeft > 0)
            --abortsLeft;
        Abort(rq, reply, abortCode);
        return true;
    }
    if (wrongEcho) {
        reply[0] = 0x20; // a download-segment response: no answer to any request here
        return true;
    }
    const std::uint32_t data = support::load_le32(&rq[4]);
    // Most responses repeat the object, so it is copied once here and the branches below fill in
    // the rest.
    std::copy(rq + 1, rq + 4, reply + 1);
    if (cs == 0xA1)
        return false; // the client's end of a block upload has no answer
    if (cs == 0x80) {
        clientAborts.emplace_back(object, data); // an abort has no answer
        return false;
    }
    if ((cs & 0xE3) == 0xA0) {
        const auto it = domains.find(object);
        if (it == domains.end()) {
            Abort(rq, reply, 0x06020000);
            return true;
        }
        m_upload = it->second;
        m_uploadPos = 0;
        // A CRC is used if the device offers it and the client asks for it in bit 2. The response
        // is then 0xC6 instead of 0xC2, and uploadEnd() follows the same flag.
        m_uploadCrc = uploadCrc && (cs & 0x04);
        reply[0] = m_uploadCrc ? 0xC6 : 0xC2;
        support::store_le32(reply + 4, static_cast<std::uint32_t>(m_upload.size()));
    } else if (cs == 0x40 && object.first == 0x1F57) {
        reply[0] = 0x4F;
        // Each read takes one status off the front of the list. Once the list is empty the reply
        // keeps its zero byte, so further reads give 0.
        if (!flashStatus.empty()) {
            reply[4] = flashStatus.front();
            flashStatus.erase(flashStatus.begin());
        }
    } else if (cs == 0x40) {
        // Plain values take precedence over domains. An object found only as a domain is answered
        // with its size and no data.
        const auto it = values.find(object);
        if (it == values.end()) {
            const auto domain = domains.find(object);
            if (domain == domains.end()) {
                Abort(rq, reply, 0x06020000);
                return true;
            }
            reply[0] = 0x41; // segmented, size indicated
            support::store_le32(reply + 4, static_cast<std::uint32_t>(domain->second.size()));
            return true;
        }
        const auto size = valueSizes.find(object);
        if (size == valueSizes.end())
            reply[0] = 0x43;
        else
            reply[0] = size->second == 0 ? 0x42 : static_cast<std::uint8_t>(0x43 | (4 - size->second) << 2);
        support::store_le32(reply + 4, it->second);
    } else if ((cs & 0xE0) == 0x20) {
        // Expedited download: 4 - n bytes when the size is indicated.
        const int n = (cs & 0x01) ? (cs >> 2 & 3) : 0;
        // Unused bytes are masked off, so 0x2B, with n = 2, keeps the low 16 bits. The case n = 0
        // is handled apart because shifting a 32-bit value by 32 is undefined.
        const std::uint32_t mask = n == 0 ? 0xFFFFFFFFu : (1u << (8 * (4 - n))) - 1;
        values[object] = data & mask;
        reply[0] = 0x60;
    } else if ((cs & 0xE0) == 0xC0 && (cs & 0x01) == 0) {
        // Object 0x3329 accepts a block download only while its sub-index 0 holds the guard value.
        // command() erases that value on a node reset, so it must be written again afterwards.
        const auto guard = values.find({0x3329, 0});
        if (object.first == 0x3329 && (guard == values.end() || guard->second != kProgramGuard)) {
            Abort(rq, reply, 0x08000022);
            return true;
        }
        m_object = object;
        // Zero stands for a size the client did not give; the end of the download then relies on
        // the unused count.
        m_size = (cs & 0x02) ? data : 0;
        m_received.clear();
        reply[0] = 0xA0;
        reply[4] = 127;
    } else if ((cs & 0xE3) == 0xC1) {
        const std::size_t unused = cs >> 2 & 7;
        lastEndUnused = static_cast<int>(unused);
        // onBlock() appends whole blocks of 889 bytes, whatever the real length. With an announced
        // size of 10 the data is cut to 10 bytes; without one only the unused count is taken off,
        // so one block with 4 unused leaves 885.
        std::size_t length = m_received.size();
        if (m_size != 0)
            length = std::min<std::size_t>(length, m_size);
        else if (length >= unused)
            length -= unused;
        m_received.resize(length);
        domains[m_object] = m_received;
        // Loading 0x1F50 makes the same sub-index of 0x1F56 read as the new identification.
        if (m_object.first == 0x1F50)
            values[{0x1F56, m_object.second}] = identificationAfterLoad;
        // The parts are collected in order of arrival, since the domain entry above holds just the
        // latest download of an object.
        if (m_object.first == 0x3329)
            imageParts.push_back(m_received);
        reply[0] = 0xA1;
    } else {
        Abort(rq, reply, 0x05040001);
    }
    return true;
}

// Takes one full block for the download that onSdo() started; data must point to 889 readable
// bytes. The abort reply leaves bytes 1 to 3 at zero.
bool CanopenDevice::onBlock(const std::uint8_t* data, std::uint8_t (&reply)[8])
{
    if (silent)
        return false;
    std::fill(std::begin(reply), std::end(reply), 0);
    if (m_object == abortObject && abortsLeft != 0) {
        reply[0] = 0x80;
        support::store_le32(reply + 4, abortCode);
        return true;
    }
    m_received.insert(m_received.end(), data, data + kBlockBytes);
    reply[0] = 0xA2;
    reply[1] = 127;
    reply[2] = 127;
    return true;
}

// Copies the next part of the upload into area, which must have room for 889 bytes, and returns
// the segment count with bit 7 set on the last block. For 900 bytes the first call returns 127 and
// the second, with 11 bytes left, returns 0x82. An empty upload gives 0x80.
std::uint8_t CanopenDevice::nextUploadBlock(std::uint8_t* area)
{
    const std::size_t left = m_upload.size() - m_uploadPos;
    const std::size_t segments = std::min<std::size_t>(127, (left + 6) / 7);
    const std::size_t bytes = std::min(left, segments * 7);
    std::fill(area, area + segments * 7, 0);
    std::copy(m_upload.begin() + m_uploadPos, m_upload.begin() + m_uploadPos + bytes, area);
    m_uploadPos += bytes;
    const bool last = m_uploadPos == m_upload.size() && (segments < 127 || left == bytes);
    return static_cast<std::uint8_t>(segments | (last ? 0x80 : 0));
}

void CanopenDevice::uploadEnd(std::uint8_t (&reply)[8])
{
    std::fill(std::begin(reply), std::end(reply), 0);
    // The outer modulo turns 7 into 0 when the length is a multiple of seven. For 900 bytes the
    // last segment holds 4, so 3 are unused and the command is 0xCD.
    const std::size_t unused = m_upload.empty() ? 0 : (7 - m_upload.size() % 7) % 7;
    reply[0] = static_cast<std::uint8_t>(0xC1 | unused << 2);
    if (m_uploadCrc) {
        // corruptUploadCrc flips a single bit, so the client gets a CRC that does not match the
        // data.
        const std::uint16_t crc =
            static_cast<std::uint16_t>(SdoBlockCrc(m_upload.data(), m_upload.size()) ^ (corruptUploadCrc ? 0x0100 : 0));
        support::store_le16(&reply[1], crc);
    }
}

VmMailbox::VmMailbox(VmModel& vm, std::uint16_t address, std::uint16_t blockBuffer)
    : m_vm(vm), m_address(address), m_blockBuffer(blockBuffer)
{
    // The address of the block buffer is stored as a word inside the mailbox, at offset 22.
    m_vm.setWord(static_cast<std::uint16_t>(address + 22), blockBuffer);
    m_vm.onWrite = [this](std::uint16_t a, std::uint8_t v) {
        // The command byte triggers the work at once, so the program must have written the frame
        // at offsets 1 to 10 before it.
        if (a == m_address)
            command(v);
        // Simulates a byte that does not hold its value: a non-zero write is counted and set back
        // to zero.
        if (a == unkeptByteAt && v != 0) {
            ++unkeptWrites;
            m_vm.write(a, 0);
        }
        // Records are read from the buffer as they pass, so a write during that time could change
        // data not yet taken. Such writes are counted here.
        if (m_passing && a >= m_blockBuffer && a < m_blockBuffer + kFrameBlockBytes)
            ++writesWhilePassing;
        if (a == m_address + 11 && v == 0x3F) {
            ++handshakes;
            // The first failHandshakes attempts stay unanswered: with 2, the third is the first to
            // be armed. The restart count is kept so that fetched() can tell a later restart from
            // an earlier one.
            m_handshakeArmed = handshakes > failHandshakes;
            m_restartsAtArming = m_vm.restarts();
        }
    };
    m_vm.onFetch = [this](std::uint16_t a) { fetched(a); };
}

VmMailbox::~VmMailbox()
{
    // Both hooks capture this and must not outlive the mailbox. Clearing them also removes hooks
    // that were chained on top later.
    m_vm.onWrite = nullptr;
    m_vm.onFetch = nullptr;
}

void VmMailbox::fetched(std::uint16_t a)
{
    const std::uint16_t status = static_cast<std::uint16_t>(m_address + 11);
    // The handshake is answered once, when the program reads the status byte after a restart and
    // outside the boot loader.
    if (a == status && m_handshakeArmed && m_vm.restarts() > m_restartsAtArming && !m_vm.inBootLoader()) {
        m_handshakeArmed = false;
        m_vm.write(status, 1);
    }
    // Polling the status byte or the passed count is what moves a transfer forward; without reads
    // it stands still.
    if (m_passing && (a == status || a == m_address + 24))
        passRecords();
}

// Moves up to passPerPoll records and finishes the transfer once all have passed. With 10 records
// and 4 per poll the count reads 4, 8 and then 10, and the reply follows in that third call. At
// passStallAt it returns early and the transfer stays pending until another command replaces or
// drops it.
void VmMailbox::passRecords()
{
    Passing& p = *m_passing;
    for (int i = 0; i < passPerPoll && p.passed < p.count; ++i) {
        if (passStallAt >= 0 && p.passed >= static_cast<std::size_t>(passStallAt))
            return;
        for (std::size_t b = 0; b < p.size; ++b) {
            const std::size_t at = p.passed * p.size + b;
            // Record data is read from the buffer now, not when the command was given. A fill uses
            // the record saved at that time instead.
            p.area[at] =
                p.fillRecord.empty() ? m_vm.read(static_cast<std::uint16_t>(m_blockBuffer + at)) : p.fillRecord[b];
        }
        ++p.passed;
        largestPassedCount = std::max(largestPassedCount, static_cast<int>(p.passed));
        m_vm.write(static_cast<std::uint16_t>(m_address + 24), static_cast<std::uint8_t>(p.passed));
    }
    if (p.passed < p.count)
        return;
    // p refers into m_passing, so its content is moved out before the reset destroys it.
    const Passing done = std::move(p);
    m_passing.reset();
    std::uint8_t reply[8];
    if (m_frameDevices[done.id].onTransfer(done.command, done.area, reply))
        putReply(done.id, reply);
}

// Asking again for a node that exists returns the same device with its state intact.
CanopenDevice& VmMailbox::addDevice(std::uint8_t node) { return m_devices.try_emplace(node, node).first->second; }

FrameDevice& VmMailbox::addFrameDevice(std::uint16_t canId) { return m_frameDevices[canId]; }

// Handles one command frame; false means no reply frame. A busy answer is given once, and the
// frame it answers is not acted on, so the client has to send it again.
bool FrameDevice::onFrame(const std::uint8_t (&frame)[8], std::uint8_t (&reply)[8])
{
    if (silent)
        return false;
    frames.push_back(frame[0]);
    std::fill(std::begin(reply), std::end(reply), 0);
    if (busyMs != 0) {
        support::store_le16(&reply[2], static_cast<std::uint16_t>(busyMs));
        busyMs = 0;
        return true; // busy: the frame is not answered further
    }
    if (frame[0] == 0xFE && frame[2] == 0x55) {
        // Starts the upload over from the first block and answers with that block's header.
        m_uploadIndex = 0;
        m_dataDue = false;
        Header(reply);
        return true;
    }
    if (frame[0] == 0x03 && m_uploadIndex < uploadBlocks.size()) {
        // Each upload block takes two 0x03 frames. The first leaves the data in pendingArea and
        // pendingCount for command() to deliver and gives no reply; the second moves on and
        // answers with the next header. arrivedCount, when not negative, replaces the block's own
        // count.
        if (!m_dataDue) {
            const UploadBlock& b = uploadBlocks[m_uploadIndex];
            pendingArea = b.data;
            pendingCount = arrivedCount >= 0 ? arrivedCount : b.count;
            m_dataDue = true;
            return false;
        }
        m_dataDue = false;
        ++m_uploadIndex;
        Header(reply);
        return true;
    }
    if (frame[0] == 0x07) {
        // Remembers where and how much the next onTransfer() writes.
        m_count = frame[2];
        m_size = frame[3];
        m_address = support::load_le32(&frame[4]);
    }
    reply[0] = failFrame == frame[0] ? 2 : 3;
    return true;
}

void FrameDevice::Header(std::uint8_t (&reply)[8])
{
    // Code 8 tells the client that no block is left. Otherwise the reply has the same layout as
    // the 0x07 frame received above: count, size, address.
    if (m_uploadIndex >= uploadBlocks.size()) {
        reply[0] = 8;
        return;
    }
    const UploadBlock& b = uploadBlocks[m_uploadIndex];
    reply[0] = 7;
    reply[2] = b.count;
    reply[3] = b.size;
    support::store_le32(&reply[4], b.address);
}

// Writes count times size bytes to flash at the address from the last 0x07 frame. Commands 3 and 5
// repeat the first record: with size 4 and count 3, area[0] to area[3] are written three times. A
// size of zero makes the loop empty, so the modulo is not reached.
bool FrameDevice::onTransfer(std::uint8_t command, const std::vector<std::uint8_t>& area, std::uint8_t (&reply)[8])
{
    if (silent)
        return false;
    transfers.push_back(command);
    const bool fill = command == 3 || command == 5;
    const std::size_t bytes = std::size_t(m_count) * m_size;
    for (std::size_t i = 0; i < bytes && i < area.size(); ++i)
        flash[m_address + static_cast<std::uint32_t>(i)] = area[fill ? i % m_size : i];
    std::fill(std::begin(reply), std::end(reply), 0);
    reply[0] = 3;
    return true;
}

CanopenDevice* VmMailbox::device(std::uint8_t node)
{
    const auto it = m_devices.find(node);
    return it == m_devices.end() ? nullptr : &it->second;
}

void VmMailbox::putReply(std::uint16_t id, const std::uint8_t (&data)[8])
{
    // The id is split as in a frame header: 0x585 becomes 0xB0 and 0xA8, where the low bits 8 are
    // the data length.
    const std::uint16_t r = static_cast<std::uint16_t>(m_address + 12);
    m_vm.write(r, static_cast<std::uint8_t>(id >> 3));
    m_vm.write(static_cast<std::uint16_t>(r + 1), static_cast<std::uint8_t>((id & 7) << 5 | 8));
    for (int i = 0; i < 8; ++i)
        m_vm.write(static_cast<std::uint16_t>(r + 2 + i), data[i]);
    // The status byte is set last, so a program that waits for it finds the whole reply in place.
    m_vm.write(static_cast<std::uint16_t>(m_address + 11), 1);
}

void VmMailbox::command(std::uint8_t code)
{
    std::uint8_t frame[10];
    for (int i = 0; i < 10; ++i)
        frame[i] = m_vm.read(static_cast<std::uint16_t>(m_address + 1 + i));
    // Joins the 11-bit id from two bytes: 0xC0 and 0xA0 give 0x605. The frame's data starts at
    // frame[2].
    const std::uint16_t id = static_cast<std::uint16_t>(frame[0] << 3 | frame[1] >> 5);
    if (id == 0) {
        nmt.emplace_back(frame[2], frame[3]);
        if (CanopenDevice* d = device(frame[3] & 0x1F)) {
            if (frame[2] == 0x81 || frame[2] == 0x82) {
                ++d->resets;
                // A reset drops the guard value, so onSdo() refuses block downloads to 0x3329
                // until it is written again.
                d->values.erase({0x3329, 0});
            }
            // Command 1 makes the node operational (0x05) and 2 stops it (0x04); the others,
            // resets included, leave it pre-operational (0x7F).
            d->nmtState = frame[2] == 0x01 ? 0x05 : frame[2] == 0x02 ? 0x04 : 0x7F;
        }
        return;
    }
    const auto frameDevice = m_frameDevices.find(id);
    if (frameDevice != m_frameDevices.end()) {
        std::uint8_t reply[8];
        bool answered = false;
        FrameDevice& fd = frameDevice->second;
        if (code == 1) {
            m_passing.reset(); // a block left stalled by an earlier load
            std::uint8_t request[8];
            std::copy(frame + 2, frame + 10, request);
            answered = fd.onFrame(request, reply);
            if (fd.pendingCount >= 0) {
                for (std::size_t i = 0; i < fd.pendingArea.size() && i < kFrameBlockBytes; ++i)
                    m_vm.write(static_cast<std::uint16_t>(m_blockBuffer + i), fd.pendingArea[i]);
                // For upload data the status byte carries the record count. onFrame() returned
                // false in this case, so putReply() does not overwrite it, and the -1 below keeps
                // the data from being delivered twice.
                m_vm.write(static_cast<std::uint16_t>(m_address + 11), static_cast<std::uint8_t>(fd.pendingCount));
                fd.pendingCount = -1;
            }
        } else if (code >= 2 && code <= 5 && passPerPoll > 0) {
            Passing p;
            p.id = id;
            p.command = code;
            p.count = fd.headerCount();
            p.size = fd.headerSize();
            p.area.assign(kFrameBlockBytes, 0);
            // A fill needs just its first record, which is saved now so that later writes to the
            // buffer do not alter it.
            if (code == 3 || code == 5)
                for (std::size_t b = 0; b < p.size && b < kFrameBlockBytes; ++b)
                    p.fillRecord.push_back(m_vm.read(static_cast<std::uint16_t>(m_blockBuffer + b)));
            // The count is cut to whole records that fit the buffer: 8 records of 200 bytes become
            // 7.
            if (p.count * p.size > kFrameBlockBytes)
                p.count = kFrameBlockBytes / std::max<std::size_t>(p.size, 1);
            m_passing = std::move(p);
            // No reply yet; passRecords() sends it when the last record has passed.
            return;
        } else if (code >= 2 && code <= 5) {
            std::vector<std::uint8_t> area(kFrameBlockBytes);
            for (std::size_t i = 0; i < area.size(); ++i)
                area[i] = m_vm.read(static_cast<std::uint16_t>(m_blockBuffer + i));
            answered = frameDevice->second.onTransfer(code, area, reply);
        }
        if (answered)
            putReply(id, reply);
        return;
    }
    if (id < 0x600 || id > 0x67F)
        return;
    // The low five bits select the device, so 0x605 reaches node 5.
    CanopenDevice* d = device(static_cast<std::uint8_t>((id - 0x600) & 0x1F));
    if (d == nullptr)
        return;
    std::uint8_t reply[8];
    bool answered = false;
    if (code == 1) {
        std::uint8_t request[8];
        std::copy(frame + 2, frame + 10, request);
        answered = d->onSdo(request, reply);
    } else if (code == 6) {
        std::vector<std::uint8_t> block(kBlockBytes);
        for (std::size_t i = 0; i < kBlockBytes; ++i)
            block[i] = m_vm.read(static_cast<std::uint16_t>(m_blockBuffer + i));
        answered = d->onBlock(block.data(), reply);
    } else if (code == 7 && !d->silent) {
        std::vector<std::uint8_t> block(kBlockBytes);
        const std::uint8_t status = d->nextUploadBlock(block.data());
        for (std::size_t i = 0; i < kBlockBytes; ++i)
            m_vm.write(static_cast<std::uint16_t>(m_blockBuffer + i), block[i]);
        // Written after the data, so the block is complete when the program sees the status. A
        // silent device leaves both untouched.
        m_vm.write(static_cast<std::uint16_t>(m_address + 11), status);
    } else if (code == 8 && !d->silent) {
        d->uploadEnd(reply);
        answered = true;
    }
    // The response id lies 0x80 below the request id: 0x605 is answered from 0x585.
    if (answered)
        putReply(static_cast<std::uint16_t>(0x580 + (id - 0x600)), reply);
}

} // namespace trucksim
