/*
 * Reads and writes the memory of a truck's controller and calls its routines, over a serial line
 * or, when UsbPath holds, through a CUsbLink. Connecting finds the controller type: DetectS12
 * recognises one kind and reads the address table that supplies its routine and register
 * addresses, and the serial path treats the others as the legacy kind. The type is kept in the
 * global g_commType and steers the later calls, so a connection must come first. Link errors
 * travel as CommErr, which the connection methods often turn into false.
 */
#include "truck/ErgIf.h"

#include <cstring>
#include <string>

#include "support/ByteOrder.h"
#include "truck/Comm.h"
#include "truck/DeviceContract.h"
#include "truck/LinkGlobals.h"
#include "truck/UsbLink.h"

namespace {

const DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

// The legacy controller's bootstrap program that serves the request protocol
// once loaded, and its EEPROM routine loaded at 0x0080.
const auto& kLegacyBootstrap = legacy::kBootstrap;
const auto& kLegacyEepromRoutine = legacy::kEepromRoutine;

// A missing port throws the same error as a failed link, so callers need one handler.
CComm& port()
{
    if (!g_pComm)
        throw CComm::CommErr{};
    return *g_pComm;
}

} // namespace

CErgIf::CErgIf() = default;

CErgIf::~CErgIf() { delete m_pUsbLink; }

bool CErgIf::UsbPath() const
{
    return g_usbAdapterPort || g_commType == CommType::kModule || g_commType == CommType::kLongFrameModule;
}

// ------------------------------------------------------------ serial pieces

void CErgIf::SendCommandByte(std::uint8_t c)
{
    CComm& p = port();
    // Mark parity sets the ninth bit, which tells a command from data. Space parity is put back
    // afterwards, as the data bytes that follow need it.
    p.SetParity(CComm::PARITY_MARK);
    p.WriteByte(c);
    std::uint8_t answer = 0;
    p.ReadByte(&answer);
    p.SetParity(CComm::PARITY_SPACE);
    // The controller answers a command with its complement: 0x80 brings 0x7F, and the sum is 0xFF.
    if (std::uint8_t(c + answer) != 0xFF)
        p.RaiseError();
}

// Sends a data byte and requires the same byte back. The line must already be at space parity, as
// SendCommandByte leaves it.
void CErgIf::WriteSpaceEchoed(std::uint8_t b)
{
    CComm& p = port();
    p.WriteByte(b);
    std::uint8_t echo = 0;
    p.ReadByte(&echo);
    if (echo != b)
        p.RaiseError();
}

void CErgIf::SendAddress(std::uint16_t a)
{
    // High byte first: 0xB600 goes out as B6, then 00.
    WriteSpaceEchoed(std::uint8_t(a >> 8));
    WriteSpaceEchoed(std::uint8_t(a));
}

void CErgIf::SendFrameBytes(int count, const std::uint8_t* bytes)
{
    SendCommandByte(0x80);
    for (int i = 0; i < count; ++i) {
        // The echo is read to keep the line in step, but it is not compared.
        port().WriteByte(bytes[i]);
        std::uint8_t echo;
        port().ReadByte(&echo);
    }
}

// The first two bytes are the routine's address and the rest its arguments; 0xC0 closes the frame
// and starts the call.
void CErgIf::SendCallFrame(const std::uint8_t* bytes, int count)
{
    SendFrameBytes(count, bytes);
    SendCommandByte(0xC0);
}

// Does not read the echo of the value: ConnectSerialAttempt uses this to write the baud code,
// which changes the rate the controller talks at.
bool CErgIf::WriteByteUnchecked(std::uint16_t address, std::uint8_t value)
{
    try {
        SendCommandByte(0x80);
        SendAddress(address);
        SendCommandByte(0x00);
        port().WriteByte(value);
        return true;
    } catch (const CComm::CommErr&) {
        return false;
    }
}

bool CErgIf::ProbeBaud(std::uint32_t baud)
{
    CComm& p = port();
    p.SetBaudRate(baud);
    p.Purge(kPurgeAll);
    return StartAnswered(true);
}

// Sends the opening command and looks for its complement. b starts at 0, so silence reads as no
// answer.
bool CErgIf::StartAnswered(bool throwOnError)
{
    CComm& p = port();
    p.SetParity(CComm::PARITY_MARK);
    std::uint8_t b = 0;
    if (p.WriteByte(0x80, throwOnError))
        p.ReadByte(&b, throwOnError);
    p.SetParity(CComm::PARITY_SPACE);
    return b == 0x7F;
}

// ------------------------------------------------------------ memory

bool CErgIf::InEepromWindow(std::uint16_t a, bool byteWrite) const
{
    // Addresses in the window have to go through the EEPROM routine instead of a plain write. On
    // the legacy controller that is 0xB600 to 0xB7FF, plus 0xB03F when a single byte is written.
    if (g_commType == CommType::kLegacyVm)
        return (a >= 0xB600 && a <= 0xB7FF) || (byteWrite && a == 0xB03F);
    return a >= 0x0400 && a <= 0x0FFF;
}

// On newer controllers each byte is a separate call with address and value as words: two bytes at
// 0x0FBA give calls for 0x0FBA and 0x0FBB. A failure stops there, with the earlier bytes already
// written.
bool CErgIf::WriteEeprom(std::uint16_t address, const std::uint8_t* data, int count)
{
    if (g_commType != CommType::kLegacyVm) {
        for (int i = 0; i < count; ++i) {
            const std::uint16_t words[2] = {std::uint16_t(address + i), data[i]};
            if (!WriteWords(m_eepromRoutine, words, 2))
                return false;
        }
        return true;
    }
    // The routine is loaded again for each write, so nothing depends on what was left at 0x0080.
    if (!WriteBytes(0x0080, kLegacyEepromRoutine.data(), int(kLegacyEepromRoutine.size())))
        return false;
    // The routine's address 0x0080, then the target, high byte first: 0xB60E fills bytes 2 and 3
    // with B6 0E.
    std::uint8_t call[8] = {0x00, 0x80, 0, 0, 0, 0, 0, 0};
    support::store_be16(call + 2, address);
    SendCallFrame(call, 8);
    // The next byte goes out after the echo of the one before, which holds the stream to the
    // controller's pace.
    for (int i = 0; i < count; ++i)
        WriteSpaceEchoed(data[i]);
    return true;
}

bool CErgIf::WriteByte(std::uint16_t address, std::uint8_t value)
{
    if (InEepromWindow(address, true))
        return WriteEeprom(address, &value, 1);
    return WriteBytes(address, &value, 1);
}

bool CErgIf::WriteWord(std::uint16_t address, std::uint16_t value)
{
    std::uint8_t b[2] = {0, 0};
    support::store_be16(b, value);
    if (InEepromWindow(address, false))
        return WriteEeprom(address, b, 2);
    return WriteBytes(address, b, 2);
}

std::uint8_t CErgIf::ReadByte(std::uint16_t address, std::uint8_t page)
{
    std::uint8_t b = 0;
    // A read that failed has no byte to give: callers write masked bytes back.
    if (!ReadBytes(address, &b, 1, page))
        throw CComm::CommErr{};
    return b;
}

std::uint16_t CErgIf::ReadWord(std::uint16_t address, std::uint8_t page)
{
    std::uint8_t b[2] = {};
    if (!ReadBytes(address, b, 2, page))
        throw CComm::CommErr{};
    return support::load_be16(b);
}

// The command 0x00 after the address means write, and 0x40 means read. On the serial path a
// failure is thrown; on the USB path it comes back as false, as does a link that has not been
// created.
bool CErgIf::WriteBytes(std::uint16_t address, const std::uint8_t* data, int count)
{
    if (UsbPath())
        return m_pUsbLink && m_pUsbLink->WriteMemory(0, address, data, count) != 0;
    SendCommandByte(0x80);
    SendAddress(address);
    SendCommandByte(0x00);
    for (int i = 0; i < count; ++i)
        WriteSpaceEchoed(data[i]);
    return true;
}

bool CErgIf::ReadBytes(std::uint16_t address, std::uint8_t* buffer, int count, std::uint8_t page)
{
    // The page is passed on here; the serial path below does not use it.
    if (UsbPath())
        return m_pUsbLink && m_pUsbLink->ReadMemory(page, address, buffer, count) != 0;
    CComm& p = port();
    SendCommandByte(0x80);
    SendAddress(address);
    SendCommandByte(0x40);
    for (int i = 0; i < count; ++i) {
        p.ReadByte(&buffer[i]);
        // The roles are reversed when reading: the controller sends, and this echo confirms the
        // byte.
        p.WriteByte(buffer[i]);
    }
    std::uint8_t last;
    // One more byte follows the last echo. It is read and dropped so that it is not taken for the
    // answer to the next command.
    p.ReadByte(&last);
    return true;
}

// Calls the routine at the address with the words as arguments; it does not store them there. A
// count of 0 is a call without arguments, and words may then be null on the serial path.
bool CErgIf::WriteWords(std::uint16_t address, const std::uint16_t* words, int count)
{
    if (UsbPath())
        return m_pUsbLink && m_pUsbLink->WriteWords(address, words, count) != 0;
    SendCommandByte(0x80);
    SendAddress(address);
    for (int i = 0; i < count; ++i) {
        WriteSpaceEchoed(std::uint8_t(words[i] >> 8));
        WriteSpaceEchoed(std::uint8_t(words[i]));
    }
    SendCommandByte(0xC0);
    port().WriteByte(0x00);
    std::uint8_t ignored;
    port().ReadByte(&ignored);
    return true;
}

// Works through the USB link alone; on a serial connection it returns false.
bool CErgIf::ReadMemory32(std::uint32_t address, std::uint8_t* buffer, int count)
{
    return UsbPath() && m_pUsbLink && m_pUsbLink->ReadMemory32(address, buffer, count) != 0;
}

bool CErgIf::WriteMemory32(std::uint32_t address, const std::uint8_t* data, int count)
{
    return UsbPath() && m_pUsbLink && m_pUsbLink->WriteMemory32(address, data, count) != 0;
}

bool CErgIf::RunVmCommand(std::uint8_t page, std::uint16_t* out)
{
    if (g_usbAdapterPort)
        return m_pUsbLink && m_pUsbLink->RunVmCommand(page, out);
    // The page has to be selected first, because the routine checks whatever page shows in the
    // range 0x8000 to 0xC000.
    WriteByte(m_pageSelectAddress, page);
    const std::uint16_t range[2] = {0x8000, 0xC000};
    WriteWords(m_blankCheckRoutine, range, 2);
    const std::uint16_t w = ReadWord(std::uint16_t(m_statusBase + 2));
    // The status word is where the check stopped. The range's end means the whole page is blank;
    // any other value goes to *out, which is otherwise left alone.
    if (w == 0xC000)
        return true;
    *out = w;
    return false;
}

// ------------------------------------------------------------ connection

bool CErgIf::ReadAddressTable()
{
    // Unknown until the table has been read whole.
    m_bootSize = 0;
    try {
        const std::uint16_t t = std::uint16_t(m_tableBase);
        // Offsets count bytes and each entry is a big-endian word, so at(22) is read from the
        // table base plus 22.
        auto at = [&](int offset) { return ReadWord(std::uint16_t(t + offset)); };
        m_infoWordAddress = at(0);
        m_moduleInfoBase = at(2);
        m_restartAddress = at(6);
        m_programRoutine = at(18);
        m_eepromRoutine = at(8);
        m_eraseRoutine = at(14);
        m_blankCheckRoutine = at(12);
        m_pageSelectAddress = at(26);
        m_statusBase = at(28);
        m_unlockAddress = at(22);
        std::uint16_t id = at(38);
        std::string text;
        bool ended = false;
        // At most 20 characters are read. Without a terminating zero among them the text is not
        // trusted, and g_flashSize keeps its value.
        for (int i = 0; i < 20; ++i) {
            const std::uint8_t c = ReadByte(std::uint16_t(id + i));
            if (c == 0) {
                ended = true;
                break;
            }
            text += char(c);
        }
        if (ended) {
            const std::string tail = text.size() >= 3 ? text.substr(text.size() - 3) : text;
            // The size comes from the last three characters: a text ending in "128" gives 128, and
            // one with neither known ending gives 256.
            g_flashSize = tail == "128" ? 128 : tail == "512" ? 512 : 256;
        }
        // The entry is the boot loader's start, and its size runs to the top of memory: 0xF000
        // gives 0x1000. An entry of 0 wraps to size 0, which CheckBootSize refuses.
        m_bootSize = std::uint16_t(0x10000 - at(30));
        return true;
    } catch (const CComm::CommErr&) {
        return false;
    }
}

// Takes sizes from 1 to 0x4000. Since 0 also means that the table was not read, this has to pass
// before the size is relied on.
bool CErgIf::CheckBootSize() const
{
    if (m_bootSize != 0 && m_bootSize <= 0x4000)
        return true;
    LinkMessageBox(kBootSizeRefused, LINK_MB_ICONSTOP);
    return false;
}

// Returns false for a controller of another kind as well as for a link error, so
// ConnectSerialAttempt can call it at one rate after another.
bool CErgIf::DetectS12()
{
    try {
        const std::uint16_t id = ReadWord(std::uint16_t(m_tableBase + 38));
        std::uint8_t text[12] = {};
        if (!ReadBytes(id, text, 12))
            return false;
        if (std::memcmp(text, "PC9S12", 6) != 0)
            return false;
    } catch (const CComm::CommErr&) {
        return false;
    }
    const int commType = g_commType;
    g_commType = CommType::kS12Vm;
    // A controller whose address table cannot be read is not taken: its
    // routines and its boot loader's size would be unknown.
    if (!ReadAddressTable()) {
        g_commType = commType;
        return false;
    }
    // Depends on g_flashSize, which ReadAddressTable has just set. The serial number address lies
    // two bytes lower: 0x0FBA gives 0x0FB8.
    m_modelAddress = g_flashSize == 512 ? 0x07BA : 0x0FBA;
    m_serialAddress = std::uint16_t(m_modelAddress - 2);
    return true;
}

// High half first, low half two bytes on. ResetToBootLoader writes the unlock value before its
// restart, and Synchronize writes 0 before its own.
void CErgIf::WriteUnlockWords(std::uint32_t value)
{
    WriteWord(m_unlockAddress, std::uint16_t(value >> 16));
    WriteWord(std::uint16_t(m_unlockAddress + 2), std::uint16_t(value));
}

// Unlike WriteWords, it reads no byte after the last one, since the controller is restarting by
// then.
void CErgIf::SerialRestartCall()
{
    SendCommandByte(0x80);
    SendAddress(m_restartAddress);
    SendCommandByte(0xC0);
    port().WriteByte(0x00);
}

// After the restart the port drops to 7200 to meet the boot loader, then has it switch to 115200
// and follows. With an adapter, a reconnection after one second takes the place of the rate
// change.
bool CErgIf::ResetToBootLoader()
{
    try {
        WriteUnlockWords(kVmUnlockValue);
        if (g_usbAdapterPort || g_commType == CommType::kModule) {
            WriteWords(m_restartAddress, nullptr, 0);
            LinkSleep(1000);
            return m_pUsbLink && m_pUsbLink->Connect();
        }
        CComm& p = port();
        SerialRestartCall();
        LinkSleep(100);
        p.SetBaudRate(7200);
        LinkSleep(100);
        for (int i = 0; i < 2; ++i) {
            p.ClearErrors();
            p.Purge(kPurgeAll);
        }
        SendCommandByte(0x80);
        SendAddress(0x00C8);
        SendCommandByte(0x00);
        WriteSpaceEchoed(0x00);
        p.WriteByte(0x0D); // divisor for 115200 baud; its echo comes at the old rate
        // Gives the divisor byte and its echo time to pass before the port changes its own rate;
        // the purge then drops the old echo.
        LinkSleep(400);
        p.Purge(kPurgeAll);
        p.SetBaudRate(115200);
        m_baudRate = 115200;
        p.WriteByte(0x5A);
        std::uint8_t ignored;
        // A missing answer to this first byte at the new rate does not throw and does not change
        // the result.
        p.ReadByte(&ignored, false);
        return true;
    } catch (const CComm::CommErr&) {
        return false;
    }
}

// Like the adapter branch of ResetToBootLoader, but waits 100 ms and has no serial fallback.
bool CErgIf::EnterProgramMode()
{
    try {
        WriteUnlockWords(kVmUnlockValue);
        WriteWords(m_restartAddress, nullptr, 0);
        LinkSleep(100);
        return m_pUsbLink && m_pUsbLink->Connect();
    } catch (const CComm::CommErr&) {
        return false;
    }
}

bool CErgIf::PingUsbLink()
{
    try {
        return m_pUsbLink && m_pUsbLink->Connect();
    } catch (const CComm::CommErr&) {
        return false;
    }
}

// Sends a run of zeros at 7200 and a run of 0xFC at 19200, then returns to 7200 and looks for an
// answer there.
bool CErgIf::WakeSerial()
{
    CComm& p = port();
    try {
        const std::uint8_t zeros[20] = {};
        std::uint8_t fc[20];
        std::memset(fc, 0xFC, sizeof fc);
        p.SetBaudRate(7200);
        LinkSleep(20);
        p.Purge(kPurgeAll);
        p.SetParity(CComm::PARITY_SPACE);
        p.Write(zeros, 20);
        p.SetBaudRate(19200);
        p.SetParity(CComm::PARITY_NONE);
        LinkSleep(20);
        p.Purge(kPurgeAll);
        p.Write(fc, 20);
        p.SetBaudRate(7200);
        p.Purge(kPurgeAll);
        LinkSleep(20);
        return StartAnswered(true);
    } catch (const CComm::CommErr&) {
        try {
            // This purge can throw as well; it is caught so that the caller just sees false.
            p.Purge(kPurgeAll);
        } catch (const CComm::CommErr&) { }
        LinkSleep(20);
        return false;
    }
}

namespace {
// The progress window of a connection attempt, closed however the attempt ends.
struct ConnectProgress {
    explicit ConnectProgress(bool show) : shown(show)
    {
        if (shown)
            CurrentLinkProgress().Open("Connecting to truck...", "Booting microprocessor...");
    }
    ~ConnectProgress()
    {
        if (shown)
            CurrentLinkProgress().Close();
    }
    bool shown;
};
} // namespace

bool CErgIf::ConnectSerial(std::uint32_t baud, std::uint8_t baudCode, bool showProgress)
{
    ConnectProgress progress(showProgress);
    bool connected = false;
    LinkRunBusy([&] { connected = ConnectSerialAttempt(baud, baudCode); });
    return connected;
}

// Tries a controller recognised by DetectS12 at 115200, then at 7200, then loads the legacy
// bootstrap, and last tries to wake the line. baudCode must be the controller's setting for baud,
// since the two ends change rate separately.
bool CErgIf::ConnectSerialAttempt(std::uint32_t baud, std::uint8_t baudCode)
{
    CComm& p = port();
    p.ClearBreak();
    p.SetParity(CComm::PARITY_NONE);
    p.SetBaudRate(115200);
    LinkSleep(100);
    p.Purge(kPurgeAll);
    if (DetectS12())
        return ResetToBootLoader();
    p.SetBaudRate(7200);
    LinkSleep(100);
    p.Purge(kPurgeAll);
    if (DetectS12())
        return ResetToBootLoader();

    // From here the controller is taken as legacy, unless the DetectS12 call at the end finds
    // otherwise.
    g_commType = CommType::kLegacyVm;
    m_modelAddress = 0xB60E;
    m_serialAddress = 0xB610;
    p.ClearRts();
    LinkSleep(50);
    p.SetRts();
    LinkSleep(50);
    p.ClearRts();
    LinkSleep(50);
    p.SetRts();
    LinkSleep(100);
    // Drops whatever came in while RTS was switched, before the bootstrap is sent.
    p.Purge(kPurgeAll);
    p.WriteByte(0xFF);
    if (!p.Write(kLegacyBootstrap.data(), int(kLegacyBootstrap.size()), false))
        return false;
    std::uint8_t echo[250];
    // Drains the echoes of the bootstrap; they are not compared, and fewer than 250 is no failure.
    p.Read(echo, 250, false);
    LinkSleep(100);
    p.ClearErrors();
    p.Purge(kPurgeAll);
    LinkSleep(100);

    if (WriteByteUnchecked(0xB02B, baudCode)) {
        // The controller changes rate first. The port waits, clears the line and then follows.
        LinkSleep(400);
        p.Purge(kPurgeAll);
        LinkSleep(100);
        p.SetBaudRate(baud);
        return true;
    }
    if (WakeSerial() && DetectS12())
        return ResetToBootLoader();
    return false;
}

bool CErgIf::Connect(bool showProgress)
{
    // A truck that does not answer keeps each attempt waiting for its
    // reads: the attempts run as busy work, the windows stay painted.
    // One window over both rates' attempts, opened and closed here, where
    // the program's windows live.
    ConnectProgress progress(showProgress && !UsbPath());
    bool connected = false;
    LinkRunBusy([&] { connected = ConnectAttempts(); });
    return connected;
}

bool CErgIf::ConnectAttempts()
{
    if (UsbPath()) {
        // Created once and kept for later connections; the destructor deletes it.
        if (!m_pUsbLink)
            m_pUsbLink = new CUsbLink();
        m_pUsbLink->Connect();
        DetectS12();
        m_pUsbLink->EnterBootLoader();
        LinkSleep(2000);
        // Connected only when the adapter answers after the restart.
        return m_pUsbLink->Connect();
    }
    ConnectSerialAttempt(m_baudRate, 0);
    if (g_commType == CommType::kS12Vm)
        return true;
    port().Purge(kPurgeAll);
    // The line itself is asked, not the result of the attempt. Without an answer, the slower rate
    // and its code 1 are tried.
    if (!StartAnswered(false)) {
        m_baudRate = 57600;
        ConnectSerialAttempt(57600, 1);
    }
    if (ReadByte(0xB03F) & 0x02) {
        WriteByte(0xB035, 0x0F);
        // WriteByte sends this address through the EEPROM routine, while 0xB035 gets a plain
        // write.
        WriteByte(0xB03F, 0x0D);
    }
    WriteByte(0xB035, 0x10);
    return true;
}

// Puts the controller back to running its own software, in a way that depends on the connection
// type. The connection may be at another rate afterwards, which is why Restart probes for it.
void CErgIf::Synchronize()
{
    CComm& p = port();
    if (g_commType == CommType::kLongFrameModule) {
        if (m_pUsbLink)
            m_pUsbLink->ClearUnlock();
        LinkSleep(500);
        return;
    }
    if (g_usbAdapterPort || g_commType == CommType::kModule) {
        try {
            if (m_pUsbLink)
                m_pUsbLink->ExitProgramMode();
        } catch (const CComm::CommErr&) { }
        // About 6 seconds in short sleeps, while the module restarts.
        for (int i = 0; i < 100; ++i)
            LinkSleep(60);
        p.ClearErrors();
        p.Purge(kPurgeAll);
        if (!m_pUsbLink || !m_pUsbLink->Connect())
            LinkMessageBox("Unable to Synchronize with VM");
        return;
    }
    if (g_commType == CommType::kS12Vm) {
        // The boot loader is entered first, so that the unlock words can be cleared and a second
        // restart then leads to the normal software.
        ResetToBootLoader();
        LinkSleep(2000);
        WriteUnlockWords(0);
        SerialRestartCall();
        LinkSleep(2000);
        for (int i = 0; i < 2; ++i) {
            p.ClearErrors();
            p.Purge(kPurgeAll);
        }
        return;
    }
    // Clears bit 3 and keeps the others: 0xFF becomes 0xF7. ReadByte throws on a failed read, so
    // no made-up value is written back.
    WriteByte(0xB000, std::uint8_t(ReadByte(0xB000) & ~0x08));
    std::uint16_t vector;
    try {
        vector = ReadWord(0xFFFE);
    } catch (const CComm::CommErr&) {
        // One reconnection is tried; if the second read fails too, its error goes to the caller.
        Connect(false);
        vector = ReadWord(0xFFFE);
    }
    SendCommandByte(0x80);
    SendAddress(vector);
    // RTS is switched off before 0xC0 starts the program at the vector.
    p.DisableRts();
    SendCommandByte(0xC0);
    p.WriteByte(0x00);
    LinkSleep(100);
}

bool CErgIf::Restart()
{
    LinkProgress& progress = CurrentLinkProgress();
    // Closes the progress window on each way out, also when Synchronize or the purge throws.
    struct Closer {
        LinkProgress& p;
        ~Closer() { p.Close(); }
    } closer{progress};
    progress.Open("Restart ", "Restarting software...");
    progress.SetRange(0, 100);
    int position = 0;
    progress.SetPos(++position);
    Synchronize();
    port().Purge(kPurgeAll);
    // 99 steps of 20 ms give the controller about 2 seconds, and take the bar from 1 to 100.
    for (int i = 0; i < 99; ++i) {
        progress.SetPos(++position);
        LinkSleep(20);
    }
    if (UsbPath())
        return m_pUsbLink && m_pUsbLink->Connect();
    if (g_commType == CommType::kS12Vm)
        return true;
    // A rate the controller does not answer at is no link error here: the
    // next rate is tried.
    auto answers = [this](std::uint32_t baud) {
        try {
            return ProbeBaud(baud);
        } catch (CComm::CommErr&) {
            return false;
        }
    };
    if (answers(115200))
        return true;
    // Tried from fast to slow, and the port stays at the rate that answered. The status text is
    // set just for these slower rates.
    for (std::uint32_t baud : {57600u, 28800u})
        if (answers(baud)) {
            LinkSetStatusText("Connected, baud = " + std::to_string(baud));
            return true;
        }
    LinkMessageBox("Unable to restart, May need to re-key the truck.");
    return false;
}
