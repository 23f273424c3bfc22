#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>

#include "support/ByteOrder.h"
#include "support/Crc.h"
#include "truck/Comm.h"
#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/MailboxCanopen.h"

std::uint16_t g_vmMailboxAddress = 0;

namespace {

std::uint16_t At(std::uint16_t offset) { return static_cast<std::uint16_t>(g_vmMailboxAddress + offset); }

// Bytes 0 and 1 hold CAN identifier 0 and a data length of 2; the rest of the frame is zeroed so
// that no stack contents are sent.
void NmtFrame(std::uint8_t command, std::uint8_t node, std::uint8_t (&frame)[10])
{
    frame[0] = 0x00;
    frame[1] = 0x02;
    frame[2] = command;
    frame[3] = node;
    for (int i = 4; i < 10; ++i)
        frame[i] = 0;
}

} // namespace

// An NMT command to one node byte, and the half second it is given.
static void SendNmt(CMailboxCanopen& box, std::uint8_t command, std::uint8_t nodeByte)
{
    std::uint8_t frame[10];
    NmtFrame(command, nodeByte, frame);
    box.SendRequest(frame);
    LinkSleep(500);
}

void CMailboxCanopen::SdoFrame(std::uint8_t node, const sdo::Request& request, std::uint8_t (&frame)[10])
{
    frame[0] = static_cast<std::uint8_t>(0xC4 | node >> 3);
    frame[1] = static_cast<std::uint8_t>(node << 5 | 8);
    std::fill(frame + 2, frame + 10, std::uint8_t(0));
    std::copy(request.Bytes(), request.Bytes() + request.Size(), frame + 2);
}

// The frame goes in before the command byte, and a failed frame write keeps the command from being
// issued on an incomplete request.
bool CMailboxCanopen::SendRequest(const std::uint8_t (&frame)[10], std::uint8_t command)
{
    return g_pErgIf->WriteBytes(At(mailbox::kRequest), frame, 10) &&
           g_pErgIf->WriteByte(At(mailbox::kCommand), command);
}

// Milliseconds on the given clock, or on a steady clock when none is given.
std::uint64_t mailbox::NowMs(const std::function<std::uint64_t()>& clock)
{
    if (clock)
        return clock();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

bool mailbox::WaitReply(std::uint8_t (&reply)[10], unsigned timeoutMs, const std::function<std::uint64_t()>& clock)
{
    auto now = [&clock] { return mailbox::NowMs(clock); };
    // Zeroed so that a time-out cannot be mistaken for an earlier abort: callers read reply[2]
    // after a failure to tell an abort (0x80) from silence (0).
    reply[2] = 0;
    const std::uint64_t deadline = now() + timeoutMs;
    while (now() < deadline) {
        if (g_pErgIf->ReadByte(At(kStatus)) == 1) {
            // A reply that cannot be read or taken is no reply.
            if (!g_pErgIf->ReadBytes(At(kReply), reply, 10)) {
                LinkMessageBox("Unable to Read");
                reply[2] = 0;
                return false;
            }
            // Clearing the status marks the reply as taken; otherwise the next wait would at once
            // pick up this one again.
            if (!g_pErgIf->WriteByte(At(kStatus), 0)) {
                LinkMessageBox("Unable to write");
                return false;
            }
            // An abort also returns false, but its 0x80 stays in reply[2] for the caller's choice
            // of message.
            return reply[2] != 0x80;
        }
        LinkSleep(10);
    }
    return false;
}

bool CMailboxCanopen::WaitReply() { return mailbox::WaitReply(reply, mailbox::kReplyTimeoutMs, clock); }

bool CMailboxCanopen::ExpeditedUpload(std::uint8_t node, std::uint16_t index, std::uint8_t sub, std::uint32_t& value)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::Upload({index, sub}), frame);
    // Only an expedited upload response carries the value.
    if (!SendRequest(frame) || !WaitReply() || (reply[2] & 0xE2) != 0x42)
        return false;
    const int unused = (reply[2] & 0x01) ? (reply[2] >> 2) & 0x03 : 0;
    value = support::load_le32(reply + 6) & (0xFFFFFFFFu >> (8 * unused));
    return true;
}

bool CMailboxCanopen::Exchange(std::uint8_t node, const sdo::Request& request)
{
    std::uint8_t frame[10];
    SdoFrame(node, request, frame);
    return SendRequest(frame) && WaitReply();
}

bool CMailboxCanopen::ResetNode(std::uint8_t node)
{
    std::uint8_t frame[10];
    NmtFrame(0x81, static_cast<std::uint8_t>(node | 0x20), frame);
    SendRequest(frame);
    // The device gets two seconds to restart. The status is cleared only afterwards, so that a
    // message arriving meanwhile is not taken as the answer to the next request.
    LinkSleep(2000);
    return g_pErgIf->WriteByte(At(mailbox::kStatus), 0);
}

// Sorts the device by which objects it answers, and ReadDeviceVersion picks its objects by the
// result. 'F' needs a 2 in the low word of 1018 sub 3. Otherwise, if sub 0 reads 1 or is aborted,
// a readable 3FFF makes it 'E' and an unreadable one 'N'. Anything else, silence included, gives
// '0'.
void CMailboxCanopen::ProbeDeviceKind(const CanDeviceEntry& entry)
{
    std::uint32_t value = 0;
    if (ExpeditedUpload(entry.node, 0x1018, 3, value) && (value & 0xFFFF) == 2) {
        kind = 'F';
        return;
    }
    const bool identity = ExpeditedUpload(entry.node, 0x1018, 0, value);
    if ((identity && (value & 0xFF) == 1) || (!identity && reply[2] == 0x80))
        kind = ExpeditedUpload(entry.node, 0x3FFF, 0, value) ? 'E' : 'N';
    else
        kind = '0';
}

bool CMailboxCanopen::ReadDeviceVersion(CanDeviceEntry& entry)
{
    ResetNode(entry.node);
    ProbeDeviceKind(entry);
    // Set before the reads, so a device that fails any of them keeps this text.
    entry.versionText = "????";
    char text[32];
    if (kind == 'F') {
        std::uint32_t part[3] = {};
        const std::uint8_t subs[3] = {2, 3, 6};
        for (int i = 0; i < 3; ++i)
            if (!ExpeditedUpload(entry.node, 0x2011, subs[i], part[i]))
                return false;
        // Parts 1, 4 and 2 give "1.4.2", but "004" for type '7', which shows the middle part
        // alone.
        if (entry.type == '7')
            std::snprintf(text, sizeof text, "%03d", static_cast<int>(part[1] & 0xFF));
        else
            std::snprintf(text, sizeof text, "%d.%d.%d", static_cast<int>(part[0] & 0xFF),
                          static_cast<int>(part[1] & 0xFF), static_cast<int>(part[2] & 0xFF));
    } else {
        // Used for each kind other than 'F', '0' included. Values 3 and 5 give "03.5", or "005"
        // for type '7'.
        std::uint32_t first = 0, second = 0;
        if (!ExpeditedUpload(entry.node, 0x346A, 0, first) || !ExpeditedUpload(entry.node, 0x346B, 0, second))
            return false;
        if (entry.type == '7')
            std::snprintf(text, sizeof text, "%03d", static_cast<int>(second & 0xFFFF));
        else
            std::snprintf(text, sizeof text, "%02d.%1d", static_cast<int>(first & 0xFFFF),
                          static_cast<int>(second & 0xFFFF));
    }
    entry.versionText = text;
    return true;
}

void CMailboxCanopen::EnterPreOperational(std::uint8_t node)
{
    SendNmt(*this, 0x80, static_cast<std::uint8_t>(node | 0x20));
}

void CMailboxCanopen::StopNode(std::uint8_t node) { SendNmt(*this, 0x02, static_cast<std::uint8_t>(node | 0x20)); }

// The server's command byte says what a reply answers: a reply of another
// kind is no acceptance.
static bool Answered(const std::uint8_t (&reply)[10], std::uint8_t mask, std::uint8_t response)
{
    return (reply[2] & mask) == response;
}

bool CMailboxCanopen::WriteProgramGuard(std::uint8_t node)
{
    return Exchange(node, sdo::Download({0x3329, 0}, std::uint32_t(kProgramGuard))) && Answered(reply, 0xFF, 0x60);
}

bool CMailboxCanopen::InitiateImageDownload(std::uint8_t node, std::uint32_t size)
{
    return Exchange(node, sdo::BlockDownloadStart({0x3329, 0}, size)) && Answered(reply, 0xFB, 0xA0);
}

bool CMailboxCanopen::EndBlockDownload(std::uint8_t node, int unused)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::BlockDownloadEnd(unsigned(unused)), frame);
    if (SendRequest(frame) && WaitReply() && Answered(reply, 0xE3, 0xA1))
        return true;
    LinkMessageBox("SDO Abort during End Block Download.");
    return false;
}

bool CMailboxCanopen::BlockDownload(std::uint8_t node, std::uint16_t index, std::uint8_t sub, const std::uint8_t* data,
                                    std::size_t size)
{
    return Exchange(node, sdo::BlockDownloadStart({index, sub}, static_cast<std::uint32_t>(size))) &&
           Answered(reply, 0xFB, 0xA0) && SendBlocks(node, data, size);
}

// Sends the data of a block download that has already been initiated, then closes it. Each chunk
// is placed in the block buffer, sent by the mailbox command and acknowledged before the next one
// overwrites it. progressBase shifts the progress position for data that follows an earlier part.
bool CMailboxCanopen::SendBlocks(std::uint8_t node, const std::uint8_t* data, std::size_t size,
                                 std::size_t progressBase)
{
    blockBuffer = g_pErgIf->ReadWord(At(mailbox::kBlockBuffer));
    int unused = 0;
    for (std::size_t sent = 0; sent < size;) {
        const std::size_t chunk = std::min(mailbox::kChunk, size - sent);
        CurrentLinkProgress().SetPos(static_cast<int>(progressBase + sent + chunk));
        const bool acknowledged = g_pErgIf->WriteBytes(blockBuffer, data + sent, static_cast<int>(chunk)) &&
                                  g_pErgIf->WriteByte(At(mailbox::kCommand), mailbox::kSendBlock) && WaitReply() &&
                                  Answered(reply, 0xE3, 0xA2);
        if (!acknowledged)
            // The block was not taken: the image did not arrive whole.
            return false;
        sent += chunk;
        if (chunk < mailbox::kChunk)
            unused = (7 - static_cast<int>(chunk % 7)) % 7;
    }
    return EndBlockDownload(node, unused);
}

// List entries go out as they stand, without the 0x20 that StopNode adds, so deviceNodes must hold
// complete node bytes. Each one costs the half second of SendNmt.
void CMailboxCanopen::StopAll()
{
    for (std::uint8_t n : deviceNodes)
        SendNmt(*this, 0x02, n);
}

void CMailboxCanopen::EnterPreOperationalAll()
{
    for (std::uint8_t n : deviceNodes)
        SendNmt(*this, 0x80, n);
}

bool CMailboxCanopen::ReadSoftwareIdentification(std::uint32_t& value, int program, std::uint8_t node)
{
    return ExpeditedUpload(node, 0x1F56, static_cast<std::uint8_t>(program), value);
}

namespace {

struct ControlTexts {
    const char* invalid;
    const char* abort;
    const char* timeout;
};

} // namespace

static bool ProgramControl(CMailboxCanopen& box, std::uint8_t node, int program, std::uint32_t value,
                           const ControlTexts& texts)
{
    if (box.Exchange(node, sdo::Download({0x1F51, static_cast<std::uint8_t>(program)}, std::uint16_t(value)))) {
        if (box.reply[2] & 0x60)
            return true;
        LinkMessageBox(texts.invalid);
    } else {
        LinkMessageBox(box.reply[2] & 0x80 ? texts.abort : texts.timeout);
    }
    return false;
}

bool CMailboxCanopen::StopProgram(int program, std::uint8_t node)
{
    return ProgramControl(*this, node, program, 0,
                          {"Invalid response to Stop request", "Abort SDO received to Stop request",
                           "Stop reqeuest timeout, no response from device."});
}

bool CMailboxCanopen::StartProgram(int program, std::uint8_t node)
{
    return ProgramControl(*this, node, program, 1,
                          {"Invalid response to Start request", "Abort SDO received to Start request",
                           "Start reqeuest timeout, no response from device."});
}

bool CMailboxCanopen::ClearProgram(int program, std::uint8_t node)
{
    return ProgramControl(*this, node, program, 3,
                          {"Invalid response to Clear request", "Abort SDO received to Clear request",
                           "Clear reqeuest timeout, no response from device."});
}

bool CMailboxCanopen::VerifyProgramRunning(int program, std::uint8_t node)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::Upload({0x1F51, static_cast<std::uint8_t>(program)}), frame);
    if (SendRequest(frame) && WaitReply()) {
        if (reply[6] & 0x01)
            return true;
        LinkMessageBox("Invalid response to Verify request");
    } else {
        LinkMessageBox(reply[2] & 0x80 ? "Abort SDO received to Verify request"
                                       : "Verification reqeuest timeout, no response from device.");
    }
    return false;
}

bool CMailboxCanopen::StartAndVerifyProgram(int program, std::uint8_t node)
{
    if (!StartProgram(program, node)) {
        LinkMessageBox("Could not read Start program.");
        return false;
    }
    // Gives the program time to come up before its state is read back.
    LinkSleep(300);
    if (!VerifyProgramRunning(program, node)) {
        LinkMessageBox("Device not started when commanded to do so.");
        return false;
    }
    return true;
}

bool CMailboxCanopen::InitiateProgramDownload(int program, std::uint32_t size, std::uint8_t node)
{
    return Exchange(node, sdo::BlockDownloadStart({0x1F50, static_cast<std::uint8_t>(program)}, size)) &&
           reply[2] == 0xA0 && reply[3] == 0x50 && reply[4] == 0x1F && reply[5] == program;
}

bool CMailboxCanopen::CheckFlashStatus(int program, std::uint8_t node)
{
    // Six answers in progress (or unanswered requests) are waited through;
    // the seventh ends the check.
    for (int attempt = 0;; ++attempt) {
        std::uint8_t frame[10];
        SdoFrame(node, sdo::Upload({0x1F57, static_cast<std::uint8_t>(program)}), frame);
        const bool answered = SendRequest(frame) && WaitReply();
        if (attempt == 6) {
            LinkMessageBox("Device could not flash software. Download failed.");
            return false;
        }
        if (!answered)
            continue;
        const std::uint8_t status = reply[6];
        if (status & 0x01) {
            LinkSleep(500);
            continue;
        }
        switch (status >> 1) {
        case 0: return true;
        case 2: LinkMessageBox("Data/File Format Error during flash."); break;
        case 3: LinkMessageBox("CRC error during flash."); break;
        case 5: LinkMessageBox("Flash write error."); break;
        case 63: LinkMessageBox("Error during flash."); break;
        default: break;
        }
        return false;
    }
}

// Loads one image in a fixed order: pre-operational, read identification, stop, clear, download,
// wait for the flash, read identification again. A failure ends the sequence where it stands. The
// progress window is opened here but left for LoadPackage to close.
bool CMailboxCanopen::LoadProgram(MemFile& image, std::uint8_t node, int program)
{
    LinkProgress& progress = CurrentLinkProgress();
    progress.Open(program == 1 ? "Loading file 1 of 2. This may take a few minutes."
                               : "Loading file 2 of 2. This may take a few minutes.",
                  "Loading software");
    const char* const notLoaded = program == 1 ? "OS not loaded." : "App not loaded.";
    const std::vector<std::uint8_t>& bytes = image.Data();
    // The range is in bytes because SendBlocks reports its position in bytes.
    progress.SetRange(0, static_cast<int>(bytes.size()));
    progress.SetPos(0);
    EnterPreOperational(node);
    std::uint32_t identification = 0;
    if (!ReadSoftwareIdentification(identification, program, node)) {
        LinkMessageBox("Could not read Program Software Identification Object.");
        return false;
    }
    // This identification counts as success with nothing stopped, cleared or sent, so LoadPackage
    // goes on to its next step.
    if (identification == 0xFFFFFFFFu)
        return true;
    if (!StopProgram(program, node)) {
        LinkMessageBox("Could not read Stop program.");
        return false;
    }
    LinkSleep(300);
    if (!ClearProgram(program, node)) {
        LinkMessageBox("Could not read Clear program.");
        return false;
    }
    if (!InitiateProgramDownload(program, static_cast<std::uint32_t>(bytes.size()), node) ||
        !SendBlocks(node, bytes.data(), bytes.size())) {
        LinkMessageBox(notLoaded);
        return false;
    }
    if (!CheckFlashStatus(program, node))
        return false;
    if (!ReadSoftwareIdentification(identification, program, node)) {
        LinkMessageBox("Could not read Program Software Identification Object.");
        return false;
    }
    // After a load the identification must read 0; any other value means that the image was not
    // accepted.
    if (identification != 0) {
        LinkMessageBox("File did not load correctly. Download failed.");
        return false;
    }
    return true;
}

bool CMailboxCanopen::LoadPackage(const std::string& path, std::uint8_t node)
{
    // The lower-case copy serves only the name test; extraction uses the path as given.
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    MemFile os, app;
    // Only a package is loaded here; anything else is refused, not passed over.
    if (lower.find(".zip") == std::string::npos || !ExtractPackage(path, os, app)) {
        LinkMessageBox("Could not extract files from software package.");
        return false;
    }
    // Both images are whole before any device is stopped.
    for (const MemFile* image : {&os, &app})
        if (!DeviceImage::AcceptPlain(image->GetLength(), kMaxPackageEntry, image->Whole()))
            return false;
    bool loaded = false;
    // A lost memory link ends the load as a failure; the progress window
    // still closes and the devices are still sent to pre-operational.
    try {
        StopAll();
        // The second image is sent only if the first one succeeded.
        loaded = LoadProgram(os, node, 1) && LoadProgram(app, node, 2);
        if (loaded) {
            if (StartAndVerifyProgram(1, node))
                LinkMessageBox("Download Success.");
            else
                LinkMessageBox("Download Success. Could not restart software. Please re-key truck.");
        }
    } catch (const CComm::CommErr&) {
        LinkMessageBox(mailbox::kCommError, LINK_MB_ICONSTOP);
        loaded = false;
    }
    CurrentLinkProgress().Close();
    // A try of its own, because these commands use the same link and may throw again; that must
    // not replace the result of the load.
    try {
        EnterPreOperationalAll();
    } catch (const CComm::CommErr&) {
        // The link is gone: the devices cannot be reached now.
    }
    return loaded;
}

bool CMailboxCanopen::InitiateBlockUpload(std::uint8_t node, std::uint8_t sub)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::BlockUploadStart({0x332A, sub}, 127, true), frame);
    if (!SendRequest(frame) || !WaitReply())
        return false;
    uploadSub = sub;
    uploadCrc = (reply[2] & 0xE4) == 0xC4;
    uploadCrcValue = 0;
    SdoFrame(node, sdo::BlockUploadGo(), frame);
    return SendRequest(frame, mailbox::kCollectBlock);
}

int CMailboxCanopen::ReceiveUploadBlock(std::uint8_t node, int& bytes, std::uint8_t* dest)
{
    std::uint16_t source = g_pErgIf->ReadWord(At(mailbox::kBlockBuffer));
    int taken = 0;
    int emptyPolls = 0;
    bool last = false;
    // A count that stops growing before its block is complete (the device
    // went away in the middle of a block) ends the receive after the reply
    // time-out, rather than being polled for ever.
    std::uint64_t stalledSince = mailbox::NowMs(clock);
    for (;;) {
        const std::uint8_t status = g_pErgIf->ReadByte(At(mailbox::kStatus));
        if (status == 0) {
            if (++emptyPolls > 21)
                return -1;
            LinkSleep(200);
            stalledSince = mailbox::NowMs(clock);
            continue;
        }
        emptyPolls = 0;
        int count = status;
        bool complete = false;
        if (status & 0x80) {
            count = status & 0x7F;
            last = true;
        } else if (status == 127) {
            complete = true;
        }
        if (count > taken) {
            const int length = (count - taken) * 7;
            if (!g_pErgIf->ReadBytes(source, dest + taken * 7, length))
                return -1;
            source = static_cast<std::uint16_t>(source + length);
            uploadedBytes += static_cast<std::uint32_t>(length);
            taken = count;
            stalledSince = mailbox::NowMs(clock);
        }
        if (complete || last)
            break;
        if (mailbox::NowMs(clock) - stalledSince >= mailbox::kReplyTimeoutMs)
            return -1;
    }
    bytes = taken * 7;
    const sdo::Request ack = sdo::BlockUploadAck(static_cast<std::uint8_t>(taken), 127);
    if (!g_pErgIf->WriteByte(At(mailbox::kStatus), 0) || !g_pErgIf->WriteBytes(At(3), ack.Bytes(), ack.Size()))
        return -1;
    if (!last) {
        uploadCrcValue = support::crc16_xmodem(dest, static_cast<std::size_t>(bytes), uploadCrcValue);
        return g_pErgIf->WriteByte(At(mailbox::kCommand), mailbox::kCollectBlock) ? 1 : -1;
    }
    if (!g_pErgIf->WriteByte(At(mailbox::kCommand), mailbox::kEndUpload) || !WaitReply())
        return -1;
    const std::uint8_t end = reply[2];
    if ((end >> 5) != 6)
        return -1;
    if ((end & 0x03) == 1)
        // Never more unused bytes than the block holds.
        bytes -= std::min(bytes, (end >> 2) & 0x07);
    uploadCrcValue = support::crc16_xmodem(dest, static_cast<std::size_t>(bytes), uploadCrcValue);
    if (uploadCrc && uploadCrcValue != support::load_le16(reply + 3)) {
        // The bytes are not those the device sent: the transfer is aborted.
        std::uint8_t frame[10];
        SdoFrame(node, sdo::Abort({0x332A, uploadSub}, kAbortCrc), frame);
        SendRequest(frame);
        return -1;
    }
    return 0;
}

void CMailboxCanopen::EndBlockUpload(std::uint8_t node)
{
    std::uint8_t frame[10];
    SdoFrame(node, sdo::BlockUploadEnd(), frame);
    SendRequest(frame);
    LinkSleep(100);
}
