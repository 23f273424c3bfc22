#include <algorithm>
#include <chrono>

#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/DeviceContract.h"
#include "truck/MailboxCanopen.h"

std::uint16_t g_vmMailboxAddress = 0;

namespace {

std::uint16_t At(std::uint16_t offset) { return static_cast<std::uint16_t>(g_vmMailboxAddress + offset); }

void NmtFrame(std::uint8_t command, std::uint8_t node, std::uint8_t (&frame)[10])
{
    frame[0] = 0x00;
    frame[1] = 0x02;
    frame[2] = command;
    frame[3] = node;
    for (int i = 4; i < 10; ++i)
        frame[i] = 0;
}

}  // namespace

void CMailboxCanopen::SdoFrame(std::uint8_t node, std::uint8_t command, std::uint16_t index, std::uint8_t sub,
                               std::uint32_t data, std::uint8_t (&frame)[10])
{
    frame[0] = static_cast<std::uint8_t>(0xC4 | node >> 3);
    frame[1] = static_cast<std::uint8_t>(node << 5 | 8);
    frame[2] = command;
    frame[3] = static_cast<std::uint8_t>(index);
    frame[4] = static_cast<std::uint8_t>(index >> 8);
    frame[5] = sub;
    for (int i = 0; i < 4; ++i)
        frame[6 + i] = static_cast<std::uint8_t>(data >> (8 * i));
}

bool CMailboxCanopen::SendRequest(const std::uint8_t (&frame)[10], std::uint8_t command)
{
    return g_pErgIf->WriteBytes(At(mailbox::kRequest), frame, 10) &&
           g_pErgIf->WriteByte(At(mailbox::kCommand), command);
}

bool CMailboxCanopen::WaitReply()
{
    auto now = [this]() -> std::uint64_t {
        if (clock)
            return clock();
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    };
    reply[2] = 0;
    const std::uint64_t deadline = now() + mailbox::kReplyTimeoutMs;
    while (now() < deadline) {
        if (g_pErgIf->ReadByte(At(mailbox::kStatus)) == 1) {
            // A reply that cannot be read or taken is no reply.
            if (!g_pErgIf->ReadBytes(At(mailbox::kReply), reply, 10)) {
                LinkMessageBox("Unable to Read");
                reply[2] = 0;
                return false;
            }
            if (!g_pErgIf->WriteByte(At(mailbox::kStatus), 0)) {
                LinkMessageBox("Unable to write");
                return false;
            }
            return reply[2] != 0x80;
        }
        LinkSleep(10);
    }
    return false;
}

bool CMailboxCanopen::ExpeditedUpload(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t& value)
{
    std::uint8_t frame[10];
    SdoFrame(node, 0x40, index, sub, 0, frame);
    // Only an upload response carries the value.
    if (!SendRequest(frame) || !WaitReply() || (reply[2] & 0xE0) != 0x40)
        return false;
    value = reply[6] | reply[7] << 8 | reply[8] << 16 | std::uint32_t(reply[9]) << 24;
    return true;
}

bool CMailboxCanopen::ExpeditedDownload(std::uint8_t node, std::uint8_t command, std::uint16_t index,
                                        std::uint8_t sub, std::uint32_t value)
{
    std::uint8_t frame[10];
    SdoFrame(node, command, index, sub, value, frame);
    return SendRequest(frame) && WaitReply();
}

bool CMailboxCanopen::ResetNode(std::uint8_t node)
{
    std::uint8_t frame[10];
    NmtFrame(0x81, static_cast<std::uint8_t>(node | 0x20), frame);
    SendRequest(frame);
    LinkSleep(2000);
    return g_pErgIf->WriteByte(At(mailbox::kStatus), 0);
}

void CMailboxCanopen::EnterPreOperational(std::uint8_t node)
{
    std::uint8_t frame[10];
    NmtFrame(0x80, static_cast<std::uint8_t>(node | 0x20), frame);
    SendRequest(frame);
    LinkSleep(500);
}

void CMailboxCanopen::StopNode(std::uint8_t node)
{
    std::uint8_t frame[10];
    NmtFrame(0x02, static_cast<std::uint8_t>(node | 0x20), frame);
    SendRequest(frame);
    LinkSleep(500);
}

bool CMailboxCanopen::WriteProgramGuard(std::uint8_t node)
{
    return ExpeditedDownload(node, 0x23, 0x3329, 0, kProgramGuard);
}

bool CMailboxCanopen::InitiateImageDownload(std::uint8_t node, std::uint32_t size)
{
    return ExpeditedDownload(node, 0xC2, 0x3329, 0, size);
}

bool CMailboxCanopen::EndBlockDownload(std::uint8_t node, int unused)
{
    std::uint8_t frame[10];
    SdoFrame(node, static_cast<std::uint8_t>(0xC1 | unused << 2), 0, 0, 0, frame);
    if (SendRequest(frame) && WaitReply())
        return true;
    LinkMessageBox("SDO Abort during End Block Download.");
    return false;
}

bool CMailboxCanopen::BlockDownload(std::uint8_t node, std::uint16_t index, std::uint8_t sub,
                                    const std::uint8_t* data, std::size_t size)
{
    if (!ExpeditedDownload(node, 0xC2, index, sub, static_cast<std::uint32_t>(size)))
        return false;
    blockBuffer = g_pErgIf->ReadWord(At(mailbox::kBlockBuffer));
    int unused = 0;
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t chunk = std::min(mailbox::kChunk, size - sent);
        CurrentLinkProgress().SetPos(static_cast<int>(sent + chunk));
        const bool acknowledged = g_pErgIf->WriteBytes(blockBuffer, data + sent, static_cast<int>(chunk)) &&
                                  g_pErgIf->WriteByte(At(mailbox::kCommand), mailbox::kSendBlock) && WaitReply();
        if (!acknowledged)
            // The block was not taken: the image did not arrive whole.
            return false;
        sent += chunk;
        if (chunk < mailbox::kChunk)
            unused = (7 - static_cast<int>(chunk % 7)) % 7;
    }
    return EndBlockDownload(node, unused);
}
