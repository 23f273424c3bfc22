// Programming the vehicle manager's own software (and that of the modules on
// the USB adapter): load files into memory images, erase, program.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <fstream>
#include <istream>
#include <iterator>
#include <optional>
#include <vector>

#include "LoadRecords.h"
#include "truck/Comm.h"
#include "truck/DeviceContract.h"
#include "truck/DeviceImage.h"
#include "truck/ErgIf.h"
#include "truck/LinkGlobals.h"
#include "truck/LoadImage.h"
#include "truck/UsbLink.h"
#include "support/ByteOrder.h"

namespace {

// The legacy routines as loaded: their bank-register operands may be patched.
std::array<std::uint8_t, legacy::kEraseLength> s_eraseRoutine = legacy::kEraseRoutine;
// Both arrays are writable copies of constant tables. UseAltBankRegister changes them in place and
// the upload code sends these copies, so a patch applies to every CErgIf object in the process.
std::array<std::uint8_t, legacy::kProgramLength> s_programRoutine = legacy::kProgramRoutine;

// Records written last, after everything else is in place: on page 0x3E the
// one covering 0x818A, on 64 KB page 0x7F the one covering offset 0x41FD.
constexpr std::uint16_t kHeldAddress = 0x818A;
constexpr std::uint16_t kHeldOffset = 0x41FD;

constexpr const char* kUnableToProgram = "Unable to program software.";

// Writes the full kSize bytes even when r.count is small. The fixed length lets the rest of the
// code find the number of records by dividing the image length by kSize.
void WriteImageRecord(MemFile& out, const VmImageRecord& r)
{
    std::uint8_t b[VmImageRecord::kSize];
    r.Encode(b);
    out.Write(b, sizeof b);
}

// A short read returns false and leaves r as it was, so a tail cut inside a record is dropped here
// rather than decoded. The cut itself is caught in AcceptImage, which looks at the total length.
bool ReadImageRecord(MemFile& in, VmImageRecord& r)
{
    std::uint8_t b[VmImageRecord::kSize];
    if (in.Read(b, sizeof b) != sizeof b)
        return false;
    r = VmImageRecord::Decode(b);
    return true;
}

// Rewinds first, so it does not matter where an earlier reader such as ProgramFpga left the
// position. The records come back in file order, and the image is left at its end.
std::vector<VmImageRecord> ReadAllRecords(MemFile& image)
{
    image.SeekToBegin();
    std::vector<VmImageRecord> all;
    VmImageRecord r;
    while (ReadImageRecord(image, r))
        all.push_back(r);
    return all;
}

// The progress window of one entry point, closed on every way out.
struct Progress {
    Progress(const std::string& caption, const std::string& status, int high = 100)
    {
        CurrentLinkProgress().Open(caption, status);
        CurrentLinkProgress().SetRange(0, high);
        CurrentLinkProgress().SetPos(0);
    }
    ~Progress() { CurrentLinkProgress().Close(); }
    void status(const std::string& text, int high)
    {
        CurrentLinkProgress().SetStatus(text);
        CurrentLinkProgress().SetRange(0, high);
        CurrentLinkProgress().SetPos(0);
    }
    void at(int position) { CurrentLinkProgress().SetPos(position); }
};

// Integer percentage, rounded down: 35 of 400 records gives 8. A total of zero counts as finished,
// which avoids the division by zero. The product is formed in int, so done has to stay below about
// 21 million.
int Percent(int done, int total) { return total > 0 ? done * 100 / total : 100; }

// Once the flash is erased, a load that ends without the image written
// whole says what it leaves (a link lost meanwhile is the caller's to say).
struct ErasedUntilLoaded {
    bool loaded = false;
    // Runs when the load function returns. A path that has written everything must set loaded
    // first, or the user is told that the load is incomplete. With an exception in flight it stays
    // silent, because the caller reports that one.
    ~ErasedUntilLoaded()
    {
        if (!loaded && std::uncaught_exceptions() == 0)
            LinkMessageBox(CErgIf::kNotLoadedWhole, LINK_MB_ICONSTOP);
    }
};

} // namespace

// Layout: count, page, address with the low byte first, then the data from offset 4. A record of
// 32 bytes for page 0x3E at 0x8180 starts 20 3E 80 81. Decode must mirror any change made here.
void VmImageRecord::Encode(std::uint8_t (&out)[kSize]) const
{
    out[0] = count;
    out[1] = page;
    support::store_le16(out + 2, address);
    std::memcpy(out + 4, data, kData);
}

// The caller must supply a whole encoded record, since all kData data bytes are copied whatever
// the count says.
VmImageRecord VmImageRecord::Decode(const std::uint8_t* b)
{
    VmImageRecord r;
    // A count byte above kData is cut to kData. Later loops run over r.data up to r.count, so
    // without this limit a damaged image would make them read past the array.
    r.count = std::min<std::uint8_t>(b[0], kData);
    r.page = b[1];
    r.address = support::load_le16(b + 2);
    std::memcpy(r.data, b + 4, kData);
    return r;
}

// Must run before the routines are uploaded, because a copy already in the controller is not
// touched. Running it twice changes nothing more, and nothing here puts the first operands back.
void CErgIf::UseAltBankRegister()
{
    for (std::size_t i : legacy::kEraseBankOperands)
        s_eraseRoutine[i] = std::uint8_t(legacy::kAltBankRegister);
    for (std::size_t i : legacy::kProgramBankOperands)
        s_programRoutine[i] = std::uint8_t(legacy::kAltBankRegister);
}

const std::uint8_t* CErgIf::LegacyEraseRoutine() { return s_eraseRoutine.data(); }
const std::uint8_t* CErgIf::LegacyProgramRoutine() { return s_programRoutine.data(); }

// ------------------------------------------------------------ load files

bool CErgIf::LoadFile(const std::string& path, const std::string& version)
{
    // Only one of the two is loaded in the end: blocks for the long-frame module, image for the
    // other comm types. For that module an S-record file passes through image first and is then
    // repacked into blocks.
    MemFile image, blocks;
    ::LoadFile text("");
    // A module's ".bin" file is its binary image itself.
    const bool binaryImage =
        g_commType == CommType::kLongFrameModule && path.size() >= 4 &&
        (path.compare(path.size() - 4, 4, ".bin") == 0 || path.compare(path.size() - 4, 4, ".BIN") == 0);
    if (!binaryImage && ::LoadFile::Open(path, text)) {
        if (!ReadSRecordFile(image, text)) {
            LinkMessageBox("Software load file incomplete. ", LINK_MB_ICONSTOP);
            return false;
        }
        if (g_commType == CommType::kLongFrameModule) {
            // For this comm type ReadSRecordFile has written records of varying length, not
            // VmImageRecords. BuildFlashBlocks expects exactly that form, and it receives the end
            // mark of image so that blocks can carry it on.
            const std::vector<std::uint8_t>& records = image.Data();
            if (records.empty()) {
                LinkMessageBox("Unable to read file", LINK_MB_ICONSTOP);
                return false;
            }
            if (!BuildFlashBlocks(records.data(), records.size(), blocks, image.Whole())) {
                LinkMessageBox("Software load file incomplete. ", LINK_MB_ICONSTOP);
                return false;
            }
        }
    } else {
        // This branch is reached for a binary path or when the text file did not open. The size
        // fault is asked for first, so a file refused for its length gets its own message and is
        // not retried as a binary.
        if (text.TooLarge()) {
            LinkMessageBox(DeviceImage::FaultText(DeviceImage::Fault::kTooLarge), LINK_MB_ICONSTOP);
            return false;
        }
        if (g_commType != CommType::kLongFrameModule) {
            LinkMessageBox("Unable to Open File " + path, LINK_MB_ICONSTOP);
            return false;
        }
        // When the S-record file cannot be opened, its binary twin is tried: "unit.s19" becomes
        // "unit.bin". A path without ".s19" in it is used unchanged.
        std::string binary = path;
        const std::size_t dot = binary.find(".s19");
        if (dot != std::string::npos)
            binary.replace(dot, 4, ".bin");
        if (!ReadBinaryFile(blocks, binary))
            return false;
    }

    // Nothing on the controller changes before the image is known to fit.
    if (g_commType == CommType::kLongFrameModule ? !AcceptBlocks(blocks) : !AcceptImage(image))
        return false;
    switch (g_commType) {
    case CommType::kLegacyVm: {
        if (!g_pComm)
            return false;
        g_pComm->EnableRts();
        // The destructor drops RTS on each way out of this case, including a CommErr that leaves
        // ProgramSoftware, which lets a lost link through as an exception. g_pComm is looked at
        // again at that time.
        struct RtsOff {
            ~RtsOff()
            {
                if (g_pComm)
                    g_pComm->DisableRts();
            }
        } rtsOff;
        Connect(true);
        // A false result does not end the load: after the message the software itself is still
        // programmed.
        if (!ProgramFpga(image, image.GetLength()))
            LinkMessageBox("Incorrect FPGA data size. ", LINK_MB_ICONSTOP);
        return ProgramSoftware(image, version);
    }
    case CommType::kLongFrameModule:
        // Created on first use and kept in the member for later loads. The unlock has to come
        // first, then 800 ms of waiting, then the connection over which EraseAndLoad works.
        if (!m_pUsbLink)
            m_pUsbLink = new CUsbLink();
        m_pUsbLink->SendUnlock();
        LinkSleep(800);
        m_pUsbLink->Connect();
        return EraseAndLoad(blocks, version);
    case CommType::kModule: return LoadTruckSoftware(image, version);
    default: return ProgramSoftware(image, version);
    }
}

// Turns the text into records in one of two forms. The long-frame module gets count, page, address
// and data at their natural length; other types get fixed VmImageRecords. Only a good end record
// gives true, and only then is the output sealed as whole.
bool CErgIf::ReadSRecordFile(MemFile& out, ::LoadFile& file)
{
    LinkProgress* bar = nullptr;
    loadrec::ReadProgress progress(bar, file.GetLength(), "Loading Software...");
    LinkSleep(100);
    std::string line;
    while (file.ReadString(line)) {
        progress.Line(line.size());
        if (line.size() < 2 || line[0] != 'S')
            continue;
        const char type = line[1];
        if (type == '7' || type == '8' || type == '9') {
            // The end record proves the file whole; a broken one is a
            // broken record like any other.
            const std::optional<WholeFile> whole = LoadEnd::EndRecord(line, LoadEnd::Format::kSRecord);
            if (!whole) {
                LinkMessageBox("Program load file checksum error. ", LINK_MB_ICONSTOP);
                return false;
            }
            out.Seal(whole);
            return true;
        }
        // S0 headers and the S5 and S6 counts hold no bytes to load, so they are passed over
        // without a check of their contents.
        if (type < '1' || type > '3')
            continue;
        std::uint32_t address = 0;
        std::uint8_t data[255];
        std::size_t count = 0;
        // The second argument is the number of address bytes: 2 for S1, 3 for S2 and 4 for S3. The
        // length field of an S-record is one byte, so 255 data bytes is enough room for any line.
        if (!loadrec::ReadSRecord(line, type - '0' + 1, address, data, sizeof data, count)) {
            LinkMessageBox(type == '3' ? "Program Load File Checksum Error " : "Program load file checksum error. ",
                           LINK_MB_ICONSTOP);
            return false;
        }
        std::uint8_t page = type == '1' ? 0 : std::uint8_t(address >> 16);
        std::uint16_t at = std::uint16_t(address);
        if (g_commType == CommType::kLongFrameModule) {
            // These addresses lie in the area that EraseAndLoad neither erases nor programs, so
            // the data is left out of the image from the start.
            if (type == '3' && page == 0 && at < 0x4000)
                continue;
            std::uint8_t head[4] = {std::uint8_t(count), page, 0, 0};
            support::store_le16(head + 2, at);
            out.Write(head, 4);
            out.Write(data, count);
            continue;
        }
        // S3 addresses count 64 KB pages, while image records count 16 KB pages seen at 0x8000.
        // Address 0x000F0180 has page 0x0F and offset 0x0180, and becomes page 0x3C, address
        // 0x8180.
        if (type == '3') {
            page = std::uint8_t(page * 4);
            at = std::uint16_t(at | 0x8000);
        }
        // Drops records that start above 0xB800 on the last page. One that starts exactly there
        // stays, and the load functions later trim against the real boot size.
        if (page == 0x3F && at > 0xB800)
            continue;
        // An image record holds 32 data bytes: a longer record becomes
        // several, at the addresses that follow.
        for (std::size_t first = 0; first < count; first += VmImageRecord::kData) {
            // A line of 80 bytes at 0x8000 gives records of 32 bytes at 0x8000, 32 at 0x8020 and
            // 16 at 0x8040. The page is the same for all the pieces, and a line without data gives
            // no record.
            VmImageRecord r;
            r.count = std::uint8_t(std::min(VmImageRecord::kData, count - first));
            r.page = page;
            r.address = std::uint16_t(at + first);
            std::memcpy(r.data, data + first, r.count);
            WriteImageRecord(out, r);
        }
    }
    // The text ran out before an end record, so the file may have been cut short. The caller
    // reports it as incomplete.
    return false;
}

// The file is not a plain memory dump: it holds the same count, page, address and data records
// that BuildFlashBlocks takes from a converted S-record file. An empty file is refused before that
// step.
bool CErgIf::ReadBinaryFile(MemFile& out, const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    const FileRead read = ReadUserFile(path, ::LoadFile::kMaxLength, bytes);
    if (!read) {
        LinkMessageBox(read.fault == FileRead::Fault::kOpen ? "Unable to Open File " + path : read.Text(path),
                       LINK_MB_ICONSTOP);
        return false;
    }
    Progress bar("Loading Software...", "Verifying software load file",
                 int(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF)));
    if (bytes.empty()) {
        LinkMessageBox("Unable to read file");
        return false;
    }
    if (!BuildFlashBlocks(bytes.data(), bytes.size(), out, read.whole)) {
        LinkMessageBox("Software load file incomplete. ", LINK_MB_ICONSTOP);
        return false;
    }
    return true;
}

// Joins records of varying length into blocks of one fixed size, each with a 4-byte header of
// count, page and address. Data is joined only while the addresses continue: after 16 bytes at
// 0x4000, a record at 0x4010 goes on in the same block and one at 0x4020 starts another. On false,
// out may already hold some blocks and must not be used.
bool CErgIf::BuildFlashBlocks(const std::uint8_t* records, std::size_t length, MemFile& out,
                              const std::optional<WholeFile>& whole)
{
    out.Clear();
    std::uint8_t block[kFlashBlockSize];
    std::uint32_t blockStart = 0;
    std::size_t blockCount = 0;
    bool open = false;
    // Writes the whole block, padding included, because readers step through the data by
    // kFlashBlockSize. With no block open it does nothing, so it can be called before the first
    // record and again at the end.
    auto flush = [&]() {
        if (!open)
            return;
        block[0] = std::uint8_t(blockCount);
        block[1] = std::uint8_t(blockStart >> 16);
        support::store_le16(block + 2, std::uint16_t(blockStart));
        out.Write(block, sizeof block);
        open = false;
    };
    auto start = [&](std::uint32_t address) {
        // The part behind the data stays 0xFF, the value of erased flash. EraseAndLoad programs
        // only the number of bytes given in the header, so the padding is not sent as data.
        std::memset(block, 0xFF, sizeof block);
        blockStart = address;
        blockCount = 0;
        open = true;
    };
    std::size_t pos = 0;
    while (pos + 4 <= length) {
        const std::size_t count = records[pos];
        std::uint32_t address = std::uint32_t(records[pos + 1]) << 16 | support::load_le16(records + pos + 2);
        // A record whose data runs past the end is not taken.
        if (pos + 4 + count > length)
            return false;
        const std::uint8_t* data = records + pos + 4;
        pos += 4 + count;
        if (!open || address != blockStart + blockCount) {
            flush();
            start(address);
        }
        // What does not fit fills the block; the rest starts the next one.
        for (std::size_t left = count; left > 0;) {
            if (blockCount == kFlashBlockData) {
                flush();
                start(address);
            }
            // Takes what still fits. address moves along with data, so when the block is full the
            // next one starts at the address of the first byte that was left over.
            const std::size_t n = std::min(left, kFlashBlockData - blockCount);
            std::memcpy(block + 4 + blockCount, data, n);
            blockCount += n;
            data += n;
            address += std::uint32_t(n);
            left -= n;
        }
    }
    // One to three bytes that cannot form a record header remain, which means that the input was
    // cut or is not in this format.
    if (pos != length)
        return false;
    flush();
    out.SeekToBegin();
    out.Seal(whole);
    return true;
}

// ------------------------------------------------------------ the image's check

namespace {

// Where a record's bytes go, as one address: the 16 KB page and window
// address, or (comm type 3) the 64 KB page and offset that the load writes.
constexpr std::uint64_t kNowhere = 1ull << 40; // outside every map

// For comm type 3 this must give the same page and offset as the conversion in LoadTruckSoftware,
// or the check would pass judgement on addresses other than those written. A record with no valid
// place gets the kNowhere bit, which puts it above every area in ControllerMap.
std::uint64_t RecordTarget(const VmImageRecord& r)
{
    if (g_commType == CommType::kModule) {
        // Unpaged addresses below 0x4000 are registers and RAM; a paged
        // address outside the window has no place in the page.
        if (r.page == 0 ? r.address < 0x4000 : r.address < 0x8000 || r.address >= 0xC000)
            return kNowhere | r.page << 16 | r.address;
        // Unpaged addresses stand for the top pages: 0xC100 takes page 0xFF, and so 64 KB page
        // 0x7F, offset 0xC100. A paged example is 0x3E at 0x818A: 0x3E >> 2 is 0x0F, giving page
        // 0x4F, and the low two bits (2) select the quarter from 0x8000, giving offset 0x818A.
        const std::uint8_t p = r.page != 0 ? r.page : r.address < 0x8000 ? 0xFD : r.address < 0xC000 ? 0xFE : 0xFF;
        return std::uint64_t((p >> 2) | 0x40) << 16 | ((r.address & 0x3FFFu) | (p & 3u) << 14);
    }
    return std::uint64_t(r.page) << 16 | r.address;
}

std::vector<DeviceImage::Area> ControllerMap()
{
    std::vector<DeviceImage::Area> map;
    switch (g_commType) {
    // clang-format off
    case CommType::kLegacyVm: map.push_back({0, 0x1000000}); break; // the external flash's pages as the records name them
    case CommType::kModule: map.push_back({0x400000, 0x800000}); break; // 64 KB pages 0x40-0x7F
    // clang-format on
    default: {
        // The 16 KB pages of the controller's flash, seen at 0x8000-0xBFFF.
        const unsigned first = g_flashSize == 512 ? 0x20 : g_flashSize == 128 ? 0x38 : 0x30;
        // The page sits above bit 16 and each area covers only the window, so a record that runs
        // over 0xBFFF leaves its area and does not slide into the next page. The first page must
        // agree with the one EraseS12Flash starts from.
        for (unsigned page = first; page <= 0x3F; ++page)
            map.push_back({std::uint64_t(page) << 16 | 0x8000, std::uint64_t(page) << 16 | 0xC000});
    }
    }
    return map;
}

} // namespace

// Adds up where the bytes would go, without talking to the controller or moving the read position
// of the image. DeviceImage then decides, given the areas, the records and whether the file is
// whole.
bool CErgIf::AcceptImage(const MemFile& image) const
{
    DeviceImage checked(ControllerMap());
    const std::vector<std::uint8_t>& d = image.Data();
    // An upload copy cut inside a record is no whole image.
    const std::optional<WholeFile> whole =
        LoadEnd::Both(image.Whole(), LoadEnd::WholeRecords(d.size(), VmImageRecord::kSize));
    for (std::size_t at = 0; at + VmImageRecord::kSize <= d.size(); at += VmImageRecord::kSize) {
        const VmImageRecord r = VmImageRecord::Decode(&d[at]);
        checked.Add(RecordTarget(r), r.count);
    }
    return checked.Accept(whole);
}

bool CErgIf::AcceptBlocks(const MemFile& blocks) const
{
    // A module's 32-bit flash up to 0x40000; below 0x4000 (its boot
    // loader) nothing is programmed.
    DeviceImage checked({{0, 0x40000}});
    const std::vector<std::uint8_t>& d = blocks.Data();
    const std::optional<WholeFile> whole =
        LoadEnd::Both(blocks.Whole(), LoadEnd::WholeRecords(d.size(), kFlashBlockSize));
    // The last block may be short, so its byte count is also limited by what is present: with 10
    // bytes left, at most 6 count as data. The loop condition guarantees the 4 header bytes, which
    // keeps available - 4 from wrapping below zero.
    for (std::size_t at = 0; at + 4 <= d.size(); at += kFlashBlockSize) {
        const std::size_t available = std::min(kFlashBlockSize, d.size() - at);
        const std::uint32_t address = std::uint32_t(d[at + 1]) << 16 | support::load_le16(&d[at + 2]);
        checked.Add(address, std::min<std::size_t>({d[at], kFlashBlockData, available - 4}));
    }
    return checked.Accept(whole);
}

// ------------------------------------------------------------ erase

bool CErgIf::EraseSoftware() { return EraseLegacyFlash(false); }

// Uploads the erase routine, starts it and then asks it for its status. linkLostRaises concerns
// only the call itself: a CommErr there is passed on when it is true and becomes false otherwise.
// A failed upload returns false in both cases.
bool CErgIf::EraseLegacyFlash(bool linkLostRaises)
{
    if (!WriteBytes(legacy::kRoutineAddress, s_eraseRoutine.data(), int(s_eraseRoutine.size())))
        return false;
    try {
        std::uint8_t frame[3] = {0, 0, 0xFF};
        // Call frames carry addresses with the high byte first, the opposite of the image records.
        support::store_be16(frame, legacy::kRoutineAddress);
        SendCallFrame(frame, 3);
    } catch (const CComm::CommErr&) {
        if (linkLostRaises)
            throw;
        return false;
    }
    Progress bar("Loading truck software...", "Erasing truck software...");
    // The routine answers each 0x00 with its status: 1 once the flash is erased.
    auto poll = [] {
        // A failed write or read gives -1, which the loops below treat like "not erased yet". A
        // single lost answer therefore costs one round and does not end the erase.
        std::uint8_t status = 0;
        if (!g_pComm || !g_pComm->WriteByte(0x00, false) || !g_pComm->ReadByte(&status, false))
            return -1;
        return int(status);
    };
    poll();
    bool erased = false;
    // 33 rounds of 150 ms give the routine about five seconds, and the bar reaches 99. After that
    // comes one last question a full second later, before the erase is given up.
    for (int round = 1; round <= 33 && !erased; ++round) {
        LinkSleep(150);
        bar.at(3 * round);
        erased = poll() == 1;
    }
    if (!erased) {
        LinkSleep(1000);
        erased = poll() == 1;
    }
    if (!erased) {
        LinkMessageBox("Unable to Erase Truck Software.", LINK_MB_ICONSTOP);
        return false;
    }
    bar.at(100);
    LinkSleep(200);
    return true;
}

bool CErgIf::EraseFlash() { return EraseS12Flash(false); }

// An adapter or module leaves the whole job to the USB link. Otherwise the flash is erased page by
// page over the serial line, in large blocks where possible and in sectors near the areas that
// must stay.
bool CErgIf::EraseS12Flash(bool linkLostRaises)
{
    if (g_usbAdapterPort || g_commType == CommType::kModule)
        return m_pUsbLink && m_pUsbLink->ErasePagedFlash();
    if (!CheckBootSize())
        return false;

    const std::uint8_t firstPage = g_flashSize == 512 ? 0x20 : g_flashSize == 128 ? 0x38 : 0x30;
    Progress bar("Loading Truck Software...", "Erasing Truck Software...");
    // First window address of the boot loader on page 0x3F: a boot size of 0x800 gives 0xB800.
    // m_bootSize is used only after CheckBootSize has succeeded.
    const std::uint32_t bootStart = 0xC000u - m_bootSize;
    const std::uint16_t busyWord = std::uint16_t(m_statusBase + 8);
    // Polls the busy word 5 ms apart; false at the 200th read that is not 0.
    auto erased = [&](bool waitFirst) {
        for (int reads = 1;; ++reads) {
            if (waitFirst)
                LinkSleep(5);
            if (ReadWord(busyWord) == 0)
                return true;
            if (reads == 200)
                return false;
            if (!waitFirst)
                LinkSleep(5);
        }
    };
    try {
        bool failed = false;
        std::uint8_t page = firstPage;
        while (page < 0x40) {
            bar.at(Percent(page - firstPage, 0x40 - firstPage));
            // A block erase takes four pages at once and would wipe the areas that have to stay.
            // With 512 KB, pages 0x20 to 0x37 go as six blocks and 0x38 to 0x3F by sectors,
            // because page 0x3B also has a part to keep. The other sizes use sectors only from
            // 0x3C.
            const bool sectors = (g_flashSize == 512 && page > 0x37) || page >= 0x3C;
            if (!sectors) {
                // Address 0x8000 only names the window, so the page register must be set before
                // the words are sent. Otherwise the block of the previously selected page would be
                // erased again.
                const std::uint16_t words[3] = {0x0041, 0x8000, kBlockEraseGuard};
                if (!WriteByte(m_pageSelectAddress, page) || !WriteWords(m_eraseRoutine, words, 3))
                    return false;
                if (!erased(false)) {
                    LinkMessageBox("FlashErase timeout");
                    return false;
                }
                page = std::uint8_t(page + 4);
                continue;
            }
            // 32 sectors of 512 bytes make up a page. The page is selected once, at the first
            // sector, and stays selected for the others.
            for (std::uint32_t address = 0x8000; address < 0xC000; address += 0x200) {
                if (address == 0x8000 && !WriteByte(m_pageSelectAddress, page))
                    return false;
                // The usual end of the erase. With a boot size of 0x800, the 28 sectors from
                // 0x8000 to 0xB600 are erased and the function leaves at 0xB800. The return below
                // the loop is reached only if no sector lies at or above bootStart.
                if (page == 0x3F && address >= bootStart)
                    return !failed; // the boot loader stays
                if (page == 0x3B && g_flashSize == 512 && address >= bootStart)
                    continue;
                const std::uint16_t words[3] = {0x0040, std::uint16_t(address), kSectorEraseGuard};
                if (!WriteWords(m_eraseRoutine, words, 3))
                    return false;
                if (!erased(true)) {
                    LinkMessageBox("FlashErase timeout");
                    // A sector that times out is remembered and the erase goes on, so the result
                    // is false only at the end. A block that times out stops the erase at once.
                    failed = true;
                }
            }
            ++page;
        }
        return !failed;
    } catch (const CComm::CommErr&) {
        if (linkLostRaises)
            throw;
        return false;
    }
}

// ------------------------------------------------------------ program

bool CErgIf::ProgramSoftware(MemFile& image, const std::string& version)
{
    // Checked here too, ahead of the erase, so that a call which does not come through LoadFile
    // also refuses a bad image while the old software is still in place.
    if (!AcceptImage(image))
        return false;
    // A controller that does not answer the erase is a lost link, as later
    // in the load: the caller says so (it used to end here without a word).
    if (!(g_commType == CommType::kLegacyVm ? EraseLegacyFlash(true) : EraseS12Flash(true)))
        return false;
    // Placed after the erase, since before it there is nothing missing to report. It is declared
    // before the bar, so on return the progress window closes first and the message comes after
    // it.
    ErasedUntilLoaded erased;
    Progress bar("Loading Truck Software...", "Programming with Software Version " + version);
    const int total = int(image.GetLength() / VmImageRecord::kSize);
    std::uint16_t routine = m_programRoutine;
    if (g_commType == CommType::kLegacyVm) {
        // The program routine goes to the same address as the erase routine and overwrites it, so
        // this may happen only once the erase has finished.
        if (!WriteBytes(legacy::kRoutineAddress, s_programRoutine.data(), int(s_programRoutine.size())))
            return false;
        routine = legacy::kRoutineAddress;
    }
    const std::vector<VmImageRecord> all = ReadAllRecords(image);
    const std::uint32_t bootStart = 0xC000u - m_bootSize;
    // The end is exclusive: 16 bytes at 0x8180 cover 0x818A, while 10 bytes end at 0x8189 and do
    // not. The sum is formed in int and does not wrap at 16 bits.
    auto covers = [](const VmImageRecord& r, std::uint8_t page, std::uint16_t at) {
        return r.page == page && r.address <= at && r.address + r.count > at;
    };

    if (g_usbAdapterPort || g_commType == CommType::kModule) {
        const std::uint16_t counter = std::uint16_t(m_statusBase + 62);
        try {
            std::vector<VmImageRecord> records;
            for (VmImageRecord r : all) {
                // Records wholly inside the boot loader are dropped and one that reaches into it
                // is shortened: with bootStart at 0xB800, 32 bytes at 0xB7F0 become 16. r is a
                // copy, so the image stays as loaded. The full list is built and its pages checked
                // before the first record is sent.
                if (r.page == 0x3F && r.address >= bootStart)
                    continue;
                // The boot loader's area is never programmed.
                if (r.page == 0x3F && r.address + r.count > bootStart)
                    r.count = std::uint8_t(bootStart - r.address);
                if (r.page < 0x20 || r.page > 0x3F) {
                    LinkMessageBox("The software does not appear to be for this truck.", LINK_MB_ICONSTOP);
                    return false;
                }
                records.push_back(r);
            }
            // The controller's count must start at zero, because the wait at the end compares it
            // with the number of records sent in this load.
            if (!m_pUsbLink || !WriteWord(counter, 0))
                throw CComm::CommErr{};
            std::optional<VmImageRecord> held;
            int done = 0;
            for (const VmImageRecord& r : records) {
                if (!held && covers(r, 0x3E, kHeldAddress)) {
                    held = r;
                    continue;
                }
                if (!m_pUsbLink->ProgramRecord(r.page, r.address, r.data, r.count))
                    throw CComm::CommErr{};
                LinkSleep(1);
                // Looking at the counter after each 35th record finds a failure early without a
                // read for each record. A value above 0x8000 is taken as an error, not as a count.
                if (++done % 35 == 0) {
                    if (ReadWord(counter) > 0x8000)
                        throw CComm::CommErr{};
                    bar.at(Percent(done, total));
                }
            }
            // The held record goes out only after all the others have been sent, so a load that
            // breaks off earlier leaves its address unwritten. It is part of records, and so of
            // the count awaited below.
            const VmImageRecord last = held.value_or(VmImageRecord{});
            if (!m_pUsbLink->ProgramRecord(last.page, last.address, last.data, last.count))
                throw CComm::CommErr{};
            // The controller counts the records it has written; it must come
            // to all of them (a bounded wait: a stuck count is a failure).
            for (int reads = 1;; ++reads) {
                const std::uint16_t written = ReadWord(counter);
                if (written == records.size())
                    break;
                // At most 1000 reads, 1 ms apart, before the load is given up.
                if (written > 0x8000 || reads >= 1000)
                    throw CComm::CommErr{};
                LinkSleep(1);
            }
            bar.at(100);
            erased.loaded = true;
            return true;
        } catch (const CComm::CommErr&) {
            LinkMessageBox(kUnableToProgram, LINK_MB_ICONSTOP);
            return false;
        }
    }

    // Serial: the records stream through the program routine, a new call
    // wherever the addresses do not continue.
    if (!g_pComm)
        return false;
    CComm& port = *g_pComm;
    bool called = false;
    std::uint32_t expected = 0;
    std::uint8_t lastPage = 0;
    // Sends one record and checks the echo of each byte. called, lastPage and expected carry over
    // from one record to the next, so records that follow on directly need no new call frame.
    auto stream = [&](const VmImageRecord& r) {
        if (!called || r.address != expected || r.page != lastPage) {
            if (called && g_commType == CommType::kS12Vm && (expected & 1)) {
                // The routine writes words: complete the last one.
                std::uint8_t echo = 0;
                port.WriteByte(0xFF);
                port.ReadByte(&echo);
                if (echo != 0xFF) {
                    LinkMessageBox("Unable to Load Software", LINK_MB_ICONSTOP);
                    return false;
                }
            }
            // Frame layout: routine address, target address, page, then fixed bytes. Both
            // addresses have the high byte first.
            std::uint8_t frame[9] = {0, 0, 0, 0, r.page, 0x00, 0xFF, 0xFF, 0x20};
            support::store_be16(frame + 2, r.address);
            support::store_be16(frame, routine);
            // A controller silent at the call is a lost link, as silence
            // anywhere in the stream: the caller tells the user.
            SendCallFrame(frame, 9);
            called = true;
            lastPage = r.page;
            expected = r.address;
        }
        // Advances by the full count even when bytes in the boot area are skipped below. Anything
        // that continues from there lies in the boot area as well and is skipped too, so the
        // stream does not get out of step.
        expected = std::uint16_t(expected + r.count);
        for (int i = 0; i < r.count; ++i) {
            // The boot loader's area is never programmed.
            if (g_commType == CommType::kS12Vm && r.page == 0x3F && std::uint32_t(r.address + i) >= bootStart)
                continue;
            // The next byte is sent only after the echo of this one has been compared. That paces
            // the stream to the controller and stops the load at the first wrong byte.
            std::uint8_t echo = 0;
            port.WriteByte(r.data[i]);
            port.ReadByte(&echo);
            if (echo != r.data[i]) {
                LinkMessageBox(kUnableToProgram, LINK_MB_ICONSTOP);
                return false;
            }
        }
        return true;
    };
    std::optional<VmImageRecord> held;
    int done = 0;
    for (const VmImageRecord& r : all) {
        ++done;
        // Only this comm type holds a record back. The legacy controller receives the records
        // strictly in file order.
        if (g_commType == CommType::kS12Vm && !held && covers(r, 0x3E, kHeldAddress)) {
            held = r;
            continue;
        }
        if (!stream(r))
            return false;
        bar.at(Percent(done, total));
    }
    // Without a held record an empty one is streamed. It has no data to send, but it can still
    // start a new call, and with that complete an odd last word.
    if (g_commType == CommType::kS12Vm && !stream(held.value_or(VmImageRecord{})))
        return false;
    bar.at(100);
    erased.loaded = true;
    return true;
}

bool CErgIf::LoadTruckSoftware(MemFile& image, const std::string& version)
{
    if (!AcceptImage(image) || !CheckBootSize())
        return false;
    // The controller must be in its boot loader before the erase, since the software that was
    // running is about to be wiped. The image and the boot size are checked before this step,
    // while a refusal still changes nothing.
    ResetToBootLoader();
    if (!m_pUsbLink || !m_pUsbLink->EraseGlobalFlash())
        return false;
    LinkSleep(50);
    ErasedUntilLoaded erased;
    const std::vector<VmImageRecord> all = ReadAllRecords(image);
    Progress bar("Loading Truck Software...", "Loading Truck with Software Version " + version, int(all.size()));
    // Last offset that may be written, inclusive: 0xF7FF for a boot size of 0x800. In
    // ProgramSoftware, bootStart is instead the first address that may not be written, so the
    // comparisons differ by one.
    const std::uint32_t bootOffset = 0xFFFFu - m_bootSize;
    // A record is written when the status byte at 0x0106 reads 0x80 after it.
    auto write = [&](std::uint8_t page, std::uint16_t offset, const VmImageRecord& r) {
        if (m_pUsbLink->ProgramRecord(page, offset, r.data, r.count)) {
            LinkSleep(2);
            std::uint8_t status = 0;
            if (m_pUsbLink->ReadMemory(0, 0x0106, &status, 1) && status == 0x80)
                return true;
        }
        LinkMessageBox("Flash Error");
        return false;
    };
    std::optional<VmImageRecord> held;
    for (std::size_t i = 0; i < all.size(); ++i) {
        bar.at(int(i));
        VmImageRecord r = all[i];
        std::uint8_t p = r.page;
        if (p == 0)
            p = r.address < 0x8000 ? 0xFD : r.address < 0xC000 ? 0xFE : 0xFF;
        // Four 16 KB pages make one 64 KB page, and the low two bits choose the quarter. Unpaged
        // 0x41FD takes page 0xFD and becomes page 0x7F, offset 0x41FD, which is the offset held
        // back below.
        const std::uint8_t page = std::uint8_t((p >> 2) | 0x40);
        const std::uint16_t offset = std::uint16_t((r.address & 0x3FFF) | ((p & 3) << 14));
        if (page == 0x7F) {
            if (offset > bootOffset)
                continue;
            // The boot loader's area is never programmed.
            if (r.count > 0 && std::uint32_t(offset) + r.count - 1 > bootOffset)
                r.count = std::uint8_t(bootOffset + 1 - offset);
            if (!held && offset <= kHeldOffset && offset + r.count > kHeldOffset) {
                // The converted page and offset replace those of the file, because the final write
                // takes them from the held record and does not convert again.
                r.page = page;
                r.address = offset;
                held = r;
                continue;
            }
        }
        if (!write(page, offset, r))
            return false;
    }
    // Runs only after all other records were written and confirmed. If no record covered the held
    // offset, nothing more is sent.
    if (held && !write(held->page, held->address, *held))
        return false;
    bar.at(int(all.size()));
    erased.loaded = true;
    return true;
}

bool CErgIf::EraseAndLoad(MemFile& blocks, const std::string& version)
{
    if (!AcceptBlocks(blocks) || !m_pUsbLink)
        return false;
    Progress bar("Loading Truck Software...", "Erasing Flash Memory", (0x40000 - 0x4000) / 2048);
    // Erases 120 sectors of 2048 bytes, from 0x4000 up to 0x40000. The area below is not touched
    // here, and blocks that start there are skipped in the load.
    for (std::uint32_t address = 0x4000; address < 0x40000; address += 2048) {
        if (!m_pUsbLink->EraseSector32(address)) {
            LinkMessageBox("Erase Failure");
            return false;
        }
        bar.at(int((address - 0x4000) / 2048));
    }
    ErasedUntilLoaded erased;
    const std::vector<std::uint8_t>& data = blocks.Data();
    // Rounds up, so a short last block is counted too. The loop then limits it to the bytes
    // present and stops if not even its header is complete.
    const std::size_t count = (data.size() + kFlashBlockSize - 1) / kFlashBlockSize;
    bar.status("Loading with Software Version " + version, int(count));
    auto program = [&](const std::uint8_t* block, std::size_t available) {
        const std::uint32_t address = std::uint32_t(block[1]) << 16 | support::load_le16(block + 2);
        // Never more bytes than the block holds.
        const int n = int(std::min<std::size_t>({block[0], kFlashBlockData, available - 4}));
        if (m_pUsbLink->ProgramFlash32(address, block + 4, n))
            return true;
        LinkMessageBox("Flash Error");
        return false;
    };
    const std::uint8_t* held = nullptr;
    std::size_t heldAvailable = 0;
    for (std::size_t i = 0; i < count; ++i) {
        bar.at(int(i));
        const std::uint8_t* block = data.data() + i * kFlashBlockSize;
        const std::size_t available = std::min(kFlashBlockSize, data.size() - i * kFlashBlockSize);
        if (available < 4)
            break;
        const std::uint32_t address = std::uint32_t(block[1]) << 16 | support::load_le16(block + 2);
        if (address < 0x4000)
            continue;
        // The block at the very start of the erased area is written last. If the load breaks off
        // before that, the start stays erased. held points into the data of blocks, which must not
        // change until the block has been written.
        if (address == 0x4000) {
            held = block;
            heldAvailable = available;
            continue;
        }
        if (!program(block, available))
            return false;
    }
    if (held && !program(held, heldAvailable))
        return false;
    bar.at(int(count));
    erased.loaded = true;
    return true;
}

// ------------------------------------------------------------ legacy FPGA

bool CErgIf::ProgramFpga(MemFile& image, std::size_t length)
{
    Progress bar("Loading Truck Software...", "Programming FPGA device ");
    const std::size_t records = length / VmImageRecord::kSize;
    image.SeekToBegin();
    VmImageRecord r;
    bool any = false;
    for (std::size_t i = 0; i < records && ReadImageRecord(image, r); ++i) {
        any = true;
        if (r.page == 0 && r.address == 0x4000)
            break;
    }
    if (!any)
        return false;
    // The first two data bytes give the length of the FPGA data, high byte first. Only the three
    // lengths tested below are accepted, so records that hold something else are refused before
    // the device is touched.
    const std::size_t size = support::load_be16(r.data);
    if (size != 5302 && size != 8838 && size != 13286)
        return false;
    // The first record supplies 30 bytes after the length, and each following one 32, whatever its
    // count or address says. For 5302 bytes, 165 more records give 5310, and the resize below cuts
    // off the last 8.
    std::vector<std::uint8_t> bytes(r.data + 2, r.data + VmImageRecord::kData);
    while (bytes.size() < size) {
        // The image must be whole: no bytes that the file does not hold.
        if (!ReadImageRecord(image, r)) {
            image.SeekToBegin();
            return false;
        }
        bytes.insert(bytes.end(), r.data, r.data + VmImageRecord::kData);
    }
    bytes.resize(size);
    image.SeekToBegin();
    if (!PulseFpgaProgram())
        return false;
    bar.status("Programming FPGA device ", int(size));
    // The data goes out in 20 equal parts, all to the same address 0x4000. Rounding leaves a rest:
    // 5302 / 20 is 265, so 5300 bytes are sent in the loop and the last 2 after it.
    const std::size_t chunk = size / 20;
    std::size_t sent = 0;
    for (int i = 0; i < 20; ++i, sent += chunk) {
        if (!WriteBytes(0x4000, bytes.data() + sent, int(chunk)))
            return false;
        bar.at(int(sent + chunk));
    }
    if (sent < size && !WriteBytes(0x4000, bytes.data() + sent, int(size - sent)))
        return false;
    bar.at(int(size));
    return true;
}

// Sets bit 3 at 0xB026, then takes bit 3 at 0xB000 low and high again. It must come before the
// FPGA data or the helper block is sent. A lost link gives false, not an exception.
bool CErgIf::PulseFpgaProgram()
{
    try {
        if (!WriteByte(0xB026, std::uint8_t(ReadByte(0xB026) | 0x08)))
            return false;
        // Both writes are built from this one reading, so the other bits keep their values and bit
        // 3 ends up set, whatever it was before. If the first write fails, the second is not sent.
        const std::uint8_t control = ReadByte(0xB000);
        return WriteByte(0xB000, std::uint8_t(control & ~0x08)) && WriteByte(0xB000, std::uint8_t(control | 0x08));
    } catch (const CComm::CommErr&) {
        return false;
    }
}

// Checks that an FPGA image is stored, pulses the FPGA, uploads the helper block and starts it, in
// that order. Each failure before the final wait returns false without a message.
bool CErgIf::LoadHelperBlock()
{
    try {
        if (ReadWord(0xC000) == 0xFFFF)
            return false; // no FPGA image stored
        if (!PulseFpgaProgram())
            return false;
        if (!WriteBytes(legacy::kHelperAddress, legacy::kHelperBlock.data(), int(legacy::kHelperBlock.size())))
            return false;
        // The high byte of the address is fixed at 0x00, so kHelperAddress has to lie below 0x100
        // for this call to reach the block.
        const std::uint8_t frame[3] = {0x00, std::uint8_t(legacy::kHelperAddress), 0x38};
        SendCallFrame(frame, 3);
        g_pComm->WriteByte(0x00);
    } catch (const CComm::CommErr&) {
        return false;
    }
    LinkSleep(100);
    return true;
}
