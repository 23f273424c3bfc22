/*
 * Talks to the vehicle manager over a serial adapter in two framings: short frames with a page and
 * a 16-bit address, and long frames with a 32-bit field. Requests pass through SendShort or
 * SendLong, which number them, then through a send routine that frames, writes and repeats them
 * until the matching acknowledge arrives. The transmit and receive buffers and the sequence number
 * are shared by the whole process, so a reply must be used before the next request. Connect resets
 * the sequence and should precede other traffic. The erase routines at the end are built on these
 * memory and word transfers.
 */
#include "truck/UsbLink.h"

#include <cstring>

#include <windows.h>

#include "support/ByteOrder.h"
#include "truck/Comm.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"

namespace {

// Process-wide: one request is in flight at a time whichever CUsbLink sends it.
std::uint8_t s_sequence = 0xFF;
// Sized for the worst case: two start bytes, then 7 header bytes, 255 payload bytes and the CRC,
// 263 in total, each doubled if it is 0x7E.
std::uint8_t s_tx[2 + 2 * 263];
int s_txLength = 0;
// The longest reply is the long read's: 8 bytes before the length byte, the length, 255 data bytes
// and the CRC make 265.
std::uint8_t s_rx[265 + 16];
std::uint8_t s_ackByte2 = 0; // byte 2 of the last acknowledge as it came

const DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

bool longAck() { return g_commType == CommType::kLongFrameModule; }
// The long acknowledge has one byte more before its data, which also shifts the offsets in
// ReadMemory32.
int ackLength() { return longAck() ? 10 : 9; }

} // namespace

CUsbLink::CUsbLink()
{
    if (g_pComm)
        g_pComm->Open();
}

CUsbLink::~CUsbLink()
{
    // An exception that leaves a destructor ends the program, so a link error while closing is
    // dropped.
    try {
        if (g_pComm && CComm::IsOpen())
            g_pComm->Close();
    } catch (const CComm::CommErr&) { }
}

// Gives the bytes as they went on the wire, with start bytes, stuffing and CRC, for the last frame
// built by whichever link object.
std::vector<std::uint8_t> CUsbLink::LastSent() { return std::vector<std::uint8_t>(s_tx, s_tx + s_txLength); }

// The start bytes 7E FF are neither stuffed nor counted in the CRC. A 0x7E in the frame or in the
// CRC itself is followed by 00, so the pair 7E FF can only mean a start.
void CUsbLink::BuildWire(const std::uint8_t* frame, int count)
{
    s_txLength = 0;
    s_tx[s_txLength++] = 0x7E;
    s_tx[s_txLength++] = 0xFF;
    std::uint8_t crc = 0;
    auto put = [](std::uint8_t b) {
        s_tx[s_txLength++] = b;
        if (b == 0x7E)
            s_tx[s_txLength++] = 0x00;
    };
    for (int i = 0; i < count; ++i) {
        // The CRC runs over the plain byte, before stuffing, so the added zeros do not enter it.
        crc = Crc8Update(crc, frame[i]);
        put(frame[i]);
    }
    put(crc);
}

// Sends up to 11 times with the same sequence number, so a repeat can be told from a new request.
// Without wait, 1 means only that the port took the bytes.
int CUsbLink::SendFrame(std::uint8_t sequence, std::uint8_t* frame, bool wait)
{
    frame[1] = sequence;
    BuildWire(frame, 6 + frame[5]);
    for (int attempt = 0; attempt < 11; ++attempt) {
        // A port that is not open writes nothing: that is no frame sent.
        if (!g_pComm || !g_pComm->Write(s_tx, s_txLength, true))
            return 0;
        if (!wait || ReadAck(sequence))
            return 1;
    }
    return 0;
}

int CUsbLink::SendFrame4(std::uint8_t sequence, std::uint8_t* frame, bool wait)
{
    // The high nibble carries the target and the low one the command: target 2 with command 5
    // gives 0x25.
    frame[0] = std::uint8_t((g_usbTarget << 4) | (frame[0] & 0x0F));
    frame[1] = sequence;
    BuildWire(frame, 7 + frame[6]);
    for (int sends = 1;; ++sends) {
        if (!g_pComm || !g_pComm->Write(s_tx, s_txLength, false))
            return 0;
        if (!wait || ReadAck(sequence))
            return 1;
        // From the 11th unanswered send on, the user is asked after each further one; OK buys a
        // single repeat, so this can go on as long as the user agrees.
        if (sends >= 11 && LinkMessageBox("Communications Failure...Try Again?", LINK_MB_OKCANCEL) != LINK_IDOK)
            return 0;
    }
}

bool CUsbLink::ReadAck(std::uint8_t sequence)
{
    if (!g_pComm)
        return false;
    const int n = g_pComm->Read(s_rx, ackLength(), false);
    // A short read leaves older bytes in the buffer, so the start and sequence bytes are compared
    // only when this read filled them.
    if (n <= 4)
        return false;
    // Kept because the mask below alters the byte, while the CRC of a long read covers it as it
    // came.
    s_ackByte2 = s_rx[2];
    if (longAck())
        s_rx[2] &= 0x0F;
    return s_rx[0] == 0x7E && s_rx[1] == 0xFF && s_rx[2] == CMD_ACK && s_rx[3] == sequence;
}

// The caller must keep n within kShortPayload; it is not checked here. The sequence is raised
// before use, so the first request after Connect carries 0.
int CUsbLink::SendShort(std::uint8_t command, std::uint8_t page, std::uint16_t address, const std::uint8_t* payload,
                        int n, bool wait)
{
    std::uint8_t frame[6 + kShortPayload + 1] = {command, 0, page, 0, 0, std::uint8_t(n)};
    support::store_be16(frame + 3, address);
    if (n > 0)
        std::memcpy(frame + 6, payload, std::size_t(n));
    return SendFrame(++s_sequence, frame, wait);
}

int CUsbLink::SendLong(std::uint8_t command, std::uint32_t field, bool msbFirst, const std::uint8_t* payload, int n,
                       bool wait)
{
    std::uint8_t frame[7 + kLongPayload + 1] = {command, 0};
    // For 0x00C08000 the wire order is 00 C0 80 00 with msbFirst and 00 80 C0 00 without. Reads
    // and writes use the second, programming and erasing the first.
    for (int i = 0; i < 4; ++i)
        frame[2 + i] = std::uint8_t(field >> (8 * (msbFirst ? 3 - i : i)));
    frame[6] = std::uint8_t(n);
    if (n > 0)
        std::memcpy(frame + 7, payload, std::size_t(n));
    return SendFrame4(++s_sequence, frame, wait);
}

bool CUsbLink::Connect()
{
    if (!g_pComm)
        return false;
    // Old bytes in either direction are dropped first, or a leftover acknowledge could be read as
    // the answer to this request.
    g_pComm->Purge(kPurgeAll);
    s_sequence = 0xFF;
    if (g_commType == CommType::kLongFrameModule) {
        std::uint8_t frame[8] = {CMD_CONNECT4};
        return SendFrame4(s_sequence, frame, true) == 1;
    }
    std::uint8_t frame[7] = {CMD_CONNECT};
    return SendFrame(s_sequence, frame, true) == 1;
}

// Repeats the sequence number of the other side's frame, leaves s_sequence alone and expects no
// answer.
int CUsbLink::SendAck(std::uint8_t sequence)
{
    if (g_commType == CommType::kLongFrameModule) {
        std::uint8_t frame[8] = {CMD_ACK};
        return SendFrame4(sequence, frame, false);
    }
    std::uint8_t frame[7] = {CMD_ACK};
    return SendFrame(sequence, frame, false);
}

// A read of 100 bytes is done as 60 and 40. The data comes in a frame of its own after the
// acknowledge and must be acknowledged in turn. On failure the buffer may already hold the earlier
// chunks.
int CUsbLink::ReadMemory(std::uint8_t page, std::uint16_t address, std::uint8_t* buffer, int count)
{
    while (count > 0) {
        const int chunk = count < 60 ? count : 60;
        const std::uint8_t n = std::uint8_t(chunk);
        if (!SendShort(CMD_READ, page, address, &n, 1, true))
            return 0;
        // Eight bytes precede the data and one CRC byte follows it.
        const int want = chunk + 9;
        if (g_pComm->Read(s_rx, want, false) != want) {
            g_pComm->ClearErrors();
            return 0;
        }
        if (s_rx[0] != 0x7E || s_rx[1] != 0xFF || s_rx[7] != chunk)
            return 0;
        if (Crc8(s_rx + 2, std::size_t(6 + chunk)) != s_rx[8 + chunk])
            return 0;
        std::memcpy(buffer, s_rx + 8, std::size_t(chunk));
        if (!SendAck(s_rx[3]))
            return 0;
        address = std::uint16_t(address + chunk);
        buffer += chunk;
        count -= chunk;
    }
    return 1;
}

std::uint16_t CUsbLink::ReadWord(std::uint8_t page, std::uint16_t address)
{
    // A failed read gives 0xFFFF: no status word any caller waits for.
    std::uint8_t b[2] = {0xFF, 0xFF};
    if (!ReadMemory(page, address, b, 2))
        return 0xFFFF;
    return support::load_be16(b);
}

// The page stays the same across chunks; only the address advances. After a failure the chunks
// already acknowledged remain written.
int CUsbLink::WriteMemory(std::uint8_t page, std::uint16_t address, const std::uint8_t* data, int count)
{
    while (count > 0) {
        const int chunk = count < 60 ? count : 60;
        if (!SendShort(CMD_WRITE, page, address, data, chunk, true))
            return 0;
        address = std::uint16_t(address + chunk);
        data += chunk;
        count -= chunk;
    }
    return 1;
}

// Goes out as one frame or not at all: an oversized record is refused, not split as in
// WriteMemory.
int CUsbLink::ProgramRecord(std::uint8_t page, std::uint16_t address, const std::uint8_t* data, int count)
{
    if (count < 0 || count > kShortPayload)
        return 0;
    return SendShort(CMD_PROGRAM, page, address, data, count, true);
}

// The target address travels at the head of the payload, and the frame's own page and address stay
// 0. The limit of 31 words makes 2 + 62 = 64 bytes. A count of 0 is valid and sends the address
// alone, as the restart calls below do.
int CUsbLink::WriteWords(std::uint16_t address, const std::uint16_t* words, int count)
{
    if (count < 0 || count > 31)
        return 0;
    std::uint8_t payload[kShortPayload];
    support::store_be16(payload, address);
    for (int i = 0; i < count; ++i)
        support::store_be16(payload + 2 + 2 * i, words[i]);
    return SendShort(CMD_WORDS, 0, 0, payload, 2 + 2 * count, true);
}

int CUsbLink::ReadMemory32(std::uint32_t address, std::uint8_t* buffer, int count)
{
    const int lengthAt = longAck() ? 8 : 7;
    const int ackLen = ackLength();
    while (count > 0) {
        const int chunk = count < kLongPayload ? count : kLongPayload;
        const std::uint8_t n = std::uint8_t(chunk);
        if (!SendLong(CMD_READ32, address, false, &n, 1, true))
            return 0;
        if (s_rx[lengthAt] != chunk)
            return 0;
        // The acknowledge held the first data byte; the rest and the CRC follow.
        const int more = lengthAt + 2 + chunk - ackLen;
        if (g_pComm->Read(s_rx + ackLen, more, false) != more)
            return 0;
        s_rx[2] = s_ackByte2;
        if (Crc8(s_rx + 2, std::size_t(lengthAt - 1 + chunk)) != s_rx[lengthAt + 1 + chunk])
            return 0;
        std::memcpy(buffer, s_rx + lengthAt + 1, std::size_t(chunk));
        address += std::uint32_t(chunk);
        buffer += chunk;
        count -= chunk;
    }
    return 1;
}

int CUsbLink::WriteMemory32(std::uint32_t address, const std::uint8_t* data, int count)
{
    while (count > 0) {
        const int chunk = count < kLongPayload ? count : kLongPayload;
        if (!SendLong(CMD_WRITE32, address, false, data, chunk, true))
            return 0;
        address += std::uint32_t(chunk);
        data += chunk;
        count -= chunk;
    }
    return 1;
}

// Turns any exception into 0, so a caller sees a link error the same way as a missing acknowledge.
int CUsbLink::ProgramFlash32(std::uint32_t address, const std::uint8_t* data, int count)
{
    if (count < 0 || count > kLongPayload)
        return 0;
    try {
        return SendLong(CMD_PROGRAM32, address, true, data, count, true);
    } catch (...) {
        return 0;
    }
}

int CUsbLink::EraseSector32(std::uint32_t address) { return SendLong(CMD_ERASE32, address, true, nullptr, 0, true); }

// Neither this nor ClearUnlock waits for an acknowledge; 1 means only that the frame was written.
int CUsbLink::SendUnlock() { return SendLong(CMD_UNLOCK, kVmUnlockValue, false, nullptr, 0, false); }

int CUsbLink::ClearUnlock() { return SendLong(CMD_UNLOCK, ~kVmUnlockValue, false, nullptr, 0, false); }

// Valid only straight after a send that got its acknowledge, since the next read overwrites s_rx.
static std::uint32_t ackStatus() { return support::load_le32(s_rx + 4); }

// A result of 0 can be a failed exchange as well as a status of zero.
std::uint32_t CUsbLink::ReadStatus() { return SendLong(CMD_STATUS, 0, false, nullptr, 0, true) ? ackStatus() : 0; }

std::uint32_t CUsbLink::SendLock()
{
    return SendLong(CMD_LOCK, ~kVmUnlockValue, false, nullptr, 0, true) ? ackStatus() : 0;
}

// The unlock value must be in memory before the restart is requested. The result is that of the
// restart request alone.
int CUsbLink::EnterBootLoader()
{
    if (!g_pErgIf)
        return 0;
    std::uint8_t unlock[4] = {0, 0, 0, 0};
    support::store_be32(unlock, kVmUnlockValue);
    WriteMemory(0, g_pErgIf->m_unlockAddress, unlock, 4);
    return WriteWords(g_pErgIf->m_restartAddress, nullptr, 0);
}

int CUsbLink::ExitProgramMode()
{
    if (g_commType == CommType::kLongFrameModule) {
        const int r = ClearUnlock();
        // The clearing frame is not acknowledged, so it gets 100 ms to take effect before the
        // caller goes on.
        LinkSleep(100);
        return r;
    }
    if (!g_pErgIf)
        return 0;
    const std::uint8_t zeros[4] = {};
    WriteMemory(0, g_pErgIf->m_unlockAddress, zeros, 4);
    return WriteWords(g_pErgIf->m_restartAddress, nullptr, 0);
}

// Selects the page, starts the routine over 0x8000 to 0xC000 and reads back a word. 0xC000, the
// end of the range, means success. Another value goes to out; if the link fails, out is left
// untouched, so a caller can preset it to tell the two apart.
bool CUsbLink::RunVmCommand(std::uint8_t page, std::uint16_t* out)
{
    if (!g_pErgIf)
        return false;
    if (!WriteMemory(0, g_pErgIf->m_pageSelectAddress, &page, 1))
        return false;
    const std::uint16_t range[2] = {0x8000, 0xC000};
    if (!WriteWords(g_pErgIf->m_blankCheckRoutine, range, 2))
        return false;
    std::uint8_t b[2];
    if (!ReadMemory(0, std::uint16_t(g_pErgIf->m_statusBase + 2), b, 2))
        return false;
    const std::uint16_t w = support::load_be16(b);
    if (w == 0xC000)
        return true;
    *out = w;
    return false;
}

namespace {

// Opens the progress window and closes it on every way out.
struct EraseProgress {
    EraseProgress(int high)
    {
        CurrentLinkProgress().Open("Loading Truck Software...", "Erasing Truck Software...");
        CurrentLinkProgress().SetRange(0, high);
    }
    ~EraseProgress() { CurrentLinkProgress().Close(); }
    void at(int position) { CurrentLinkProgress().SetPos(position); }
};

} // namespace

// Works in two stages: single sectors from page 0x3E down to the lowest sector page and then in
// 0x3F, followed by whole blocks for the lower pages. With a flash size of 128 the pages run 0x3E,
// 0x3D, 0x3C, 0x3F, and one block at 0x38 follows.
bool CUsbLink::ErasePagedFlash()
{
    if (!g_pErgIf)
        return false;
    const CErgIf& vm = *g_pErgIf;
    if (!vm.CheckBootSize())
        return false;
    EraseProgress progress(122);
    const std::uint8_t firstBlockPage = g_flashSize == 128 ? 0x38 : g_flashSize == 512 ? 0x20 : 0x30;
    const std::uint8_t lowestSectorPage = g_flashSize == 512 ? 0x38 : 0x3C;
    const std::uint16_t counterAddress = std::uint16_t(vm.m_statusBase + 60);
    const std::uint8_t zeros[2] = {};
    // A write the adapter or the controller does not take ends the erase
    // with the erase's message, not silently.
    auto unanswered = [] {
        LinkMessageBox("Unable to erase flash.", LINK_MB_ICONSTOP);
        return false;
    };
    // The counter must start at 0, because issued does and the two are compared after every erase.
    if (!WriteMemory(firstBlockPage, counterAddress, zeros, 2))
        return unanswered();

    std::uint8_t page = 0x3E;
    if (!WriteMemory(0, vm.m_pageSelectAddress, &page, 1))
        return unanswered();
    // A boot size of 0x1000 gives 0xB000; sectors from there up are kept.
    const std::uint32_t bootStart = 0xC000u - vm.m_bootSize;
    std::uint32_t address = 0x8000;
    std::uint16_t issued = 0, counter = 0;
    // Polls the routine's counter until it has counted every erase issued.
    auto counted = [&](std::uint8_t counterPage, unsigned everyMs, int limit) {
        for (int polls = 1;; ++polls) {
            LinkSleep(everyMs);
            counter = ReadWord(counterPage, counterAddress);
            if (counter == issued)
                return true;
            // The 0xFFFF of a failed ReadWord falls under this limit, so a lost link ends the
            // polling at once. A lower value that does not match is polled again up to the limit.
            if (counter > 0x8000 || polls >= limit) {
                LinkMessageBox("Unable to erase flash.", LINK_MB_ICONSTOP);
                return false;
            }
        }
    };
    for (;;) {
        // With this flash size page 0x3B keeps its top as well; moving the address to the window's
        // end makes the next test change the page.
        if (g_flashSize == 512 && page == 0x3B && address >= bootStart)
            address = 0xC000;
        if (address >= 0xC000) {
            --page;
            if (page < lowestSectorPage)
                page = 0x3F;
            if (!WriteMemory(0, vm.m_pageSelectAddress, &page, 1))
                return unanswered();
            address = 0x8000;
        }
        // Checked on the page just selected too: a boot loader of the whole
        // page leaves none of it to erase.
        if (page == 0x3F && address >= bootStart)
            break; // the boot loader at the top of page 0x3F stays
        const std::uint16_t words[3] = {0x0040, std::uint16_t(address), kSectorEraseGuard};
        if (!WriteWords(vm.m_eraseRoutine, words, 3))
            return unanswered();
        progress.at(counter);
        ++issued;
        if (!counted(page, 1, 10))
            return false;
        address += g_flashSize == 512 ? 0x400 : 0x200;
    }

    // The steps of 8 or 4 pages stop below the sector stage's pages: size 512 erases blocks 0x20,
    // 0x28 and 0x30.
    const std::uint16_t words[3] = {0x0041, 0x8000, kBlockEraseGuard};
    for (std::uint8_t block = firstBlockPage; block < lowestSectorPage;
         block = std::uint8_t(block + (g_flashSize == 512 ? 8 : 4))) {
        if (!WriteMemory(0, vm.m_pageSelectAddress, &block, 1) || !WriteWords(vm.m_eraseRoutine, words, 3))
            return unanswered();
        ++issued;
        if (!counted(0x3F, 10, 100))
            return false;
        progress.at(counter);
    }
    return true;
}

bool CUsbLink::EraseGlobalFlash()
{
    if (!g_pErgIf)
        return false;
    const std::uint16_t routine = g_pErgIf->m_eraseRoutine;
    EraseProgress progress(508);
    enum Check { NONE, READ, DONE }; // what the status byte at 0x0106 must show
    // Sends the value as two words, high half first: 0x0A7C0400 goes as 0x0A7C and 0x0400. NONE
    // cannot fail, READ needs an answered status read, and DONE also needs the status to be
    // exactly 0x80.
    auto step = [&](std::uint32_t value, unsigned waitMs, Check check) {
        const std::uint16_t words[2] = {std::uint16_t(value >> 16), std::uint16_t(value)};
        WriteWords(routine, words, 2);
        LinkSleep(waitMs);
        std::uint8_t status = 0;
        const bool read = ReadMemory(0, 0x0106, &status, 1) != 0;
        if ((check != NONE && !read) || (check == DONE && status != 0x80)) {
            LinkMessageBox("Erase Failure");
            return false;
        }
        return true;
    };
    step(0x09780000u, 1, NONE);
    progress.at(128);
    if (!step(0x097A0000u, 1, READ))
        return false;
    progress.at(256);
    // The last value is 0x0A7C0000 + 251 * 0x400 = 0x0A7FEC00, so the loop requests nothing from
    // 0x0A7FF000 up. The progress ends at 507 of 508.
    for (std::uint32_t i = 0; i < 252; ++i) {
        if (!step(0x0A7C0000u + i * 0x400u, 20, DONE))
            return false;
        progress.at(int(256 + i));
    }
    return true;
}
